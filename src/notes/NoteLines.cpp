/*
 * Splits a note's text into pieces, counts the lines of each and draws just the lines asked for.
 * SetText stores the text and discards earlier results. LayOut then cuts the pieces and records
 * where their lines start in the whole note. Draw and LineText find a line's piece through
 * PieceOfLine and get its layout from LayoutOf, which rebuilds one that was dropped and may evict
 * older ones. Rebuilding gives the same lines because MakeLayout reuses the stored width, line
 * height and wrap mode.
 */
#include "notes/NoteLines.h"

#include <QPainter>
#include <algorithm>

void CNoteLines::SetText(QString text, const QFont& font, QList<QTextLayout::FormatRange> formats,
                         QPaintDevice* pDevice)
{
    m_text = std::move(text);
    m_font = font;
    m_formats = std::move(formats);
    // Not owned, and used again whenever a dropped layout is rebuilt, so the device must outlive
    // later Draw and LineText calls.
    m_pDevice = pDevice;
    m_pieces.clear();
    m_cachedOrder.clear();
    m_nCached = 0;
    m_nLines = 0;
    m_nWidth = -1;
}

void CNoteLines::BreakLines(QTextLayout& layout, int nWidth, int nLineHeight, QTextOption::WrapMode wrap)
{
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(wrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(nWidth, 1));
        line.setPosition(QPointF(0, line.lineNumber() * nLineHeight));
    }
    layout.endLayout();
}

std::unique_ptr<QTextLayout> CNoteLines::MakeLayout(qsizetype nBegin, qsizetype nLength) const
{
    auto pLayout = std::make_unique<QTextLayout>(m_text.mid(nBegin, nLength), m_font, m_pDevice);
    QList<QTextLayout::FormatRange> formats;
    for (const QTextLayout::FormatRange& range : m_formats) {
        // Ranges count from the start of the whole text, so they are clipped to the piece and
        // shifted. A range at 100 of length 200, in a piece at 200 of length 50, becomes start 0,
        // length 50.
        const qsizetype nStart = std::max<qsizetype>(range.start, nBegin);
        const qsizetype nEnd = std::min<qsizetype>(range.start + range.length, nBegin + nLength);
        if (nStart < nEnd)
            formats.push_back({static_cast<int>(nStart - nBegin), static_cast<int>(nEnd - nStart), range.format});
    }
    if (!formats.isEmpty())
        pLayout->setFormats(formats);
    pLayout->setCacheEnabled(true); // or the glyphs go, and painting shapes again
    BreakLines(*pLayout, m_nWidth, m_nLineHeight, m_wrap);
    return pLayout;
}

QTextLayout& CNoteLines::LayoutOf(Piece& piece)
{
    if (!piece.pLayout) {
        piece.pLayout = MakeLayout(piece.nBegin, piece.nLength);
        // piece must be an element of m_pieces, as its index comes from its address. The returned
        // reference holds until a later call evicts that layout.
        m_cachedOrder.push_back(static_cast<std::size_t>(&piece - m_pieces.data()));
        m_nCached += piece.nLength;
        // The oldest go first, never the one just made.
        while (m_nCached > kCachedChars && m_cachedOrder.size() > 1) {
            Piece& old = m_pieces[m_cachedOrder.front()];
            m_cachedOrder.erase(m_cachedOrder.begin());
            m_nCached -= old.nLength;
            old.pLayout.reset();
        }
    }
    return *piece.pLayout;
}

void CNoteLines::LayOut(int nWidth, int nLineHeight, QTextOption::WrapMode wrap)
{
    // Stored before any piece is made, since MakeLayout reads these members.
    m_nWidth = nWidth;
    m_nLineHeight = nLineHeight;
    m_wrap = wrap;
    m_pieces.clear();
    m_cachedOrder.clear();
    m_nCached = 0;
    m_nLines = 0;
    const auto add = [this](qsizetype nBegin, qsizetype nLength, int nLines, std::unique_ptr<QTextLayout> pLayout) {
        m_pieces.push_back({nBegin, nLength, m_nLines, nLines, nullptr});
        m_nLines += nLines;
        if (pLayout) {
            m_pieces.back().pLayout = std::move(pLayout);
            m_cachedOrder.push_back(m_pieces.size() - 1);
            m_nCached += nLength;
        }
    };
    // A piece is a run of whole paragraphs of at most kPieceChars (the line
    // separator between two pieces belongs to neither), or a stretch of a
    // longer paragraph: its lines but the last, which the stretch's end may
    // have cut short; the next stretch begins where that line does.
    const qsizetype nSize = m_text.size();
    const auto paragraphEnd = [this, nSize](qsizetype nFrom) {
        const qsizetype nSep = m_text.indexOf(QChar::LineSeparator, nFrom);
        return nSep < 0 ? nSize : nSep;
    };
    qsizetype nBegin = 0;
    while (true) {
        qsizetype nEnd = paragraphEnd(nBegin);
        if (nEnd - nBegin > kPieceChars) {
            qsizetype nTake = kPieceChars;
            // Keeps a surrogate pair whole, so that no character is split between two stretches.
            if (m_text.at(nBegin + nTake).isLowSurrogate())
                --nTake;
            const std::unique_ptr<QTextLayout> pTrial = MakeLayout(nBegin, nTake);
            const int nLines = pTrial->lineCount();
            // If 8192 characters give 100 lines and the last starts at 8130, the piece keeps 99
            // lines and 8130 characters, and the next begins at 8130. A single line is kept whole,
            // or nBegin would never advance.
            const qsizetype nKept = nLines >= 2 ? pTrial->lineAt(nLines - 1).textStart() : nTake;
            // The trial layout is not cached, because it still holds the cut-off last line.
            add(nBegin, nKept, nLines >= 2 ? nLines - 1 : nLines, nullptr);
            nBegin += nKept;
            continue;
        }
        while (nEnd < nSize) {
            const qsizetype nNext = paragraphEnd(nEnd + 1);
            if (nNext - nBegin > kPieceChars)
                break;
            nEnd = nNext;
        }
        std::unique_ptr<QTextLayout> pLayout = MakeLayout(nBegin, nEnd - nBegin);
        const int nLines = pLayout->lineCount();
        // Kept while there is room: a short note keeps all its glyphs.
        const bool bKeep = m_nCached + (nEnd - nBegin) <= kCachedChars;
        add(nBegin, nEnd - nBegin, nLines, bKeep ? std::move(pLayout) : nullptr);
        if (nEnd >= nSize)
            break;
        nBegin = nEnd + 1; // past the separator, which ends the piece's last line
    }
}

CNoteLines::Piece& CNoteLines::PieceOfLine(int n)
{
    const auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), n,
                                     [](int line, const Piece& piece) { return line < piece.nFirstLine; });
    return *(it - 1);
}

void CNoteLines::Draw(QPainter& painter, const QPointF& origin, int nFirst, int nCount)
{
    const int nEnd = std::min(nFirst + nCount, m_nLines);
    for (int n = std::max(nFirst, 0); n < nEnd;) {
        Piece& piece = PieceOfLine(n);
        QTextLayout& layout = LayoutOf(piece);
        // Line positions inside a layout count from its piece, so the piece's first line supplies
        // the rest of the offset.
        const QPointF at = origin + QPointF(0, piece.nFirstLine * m_nLineHeight);
        for (; n < nEnd && n < piece.nFirstLine + piece.nLines; ++n)
            layout.lineAt(n - piece.nFirstLine).draw(&painter, at);
    }
}

QString CNoteLines::LineText(int n)
{
    if (n < 0 || n >= m_nLines)
        return {};
    Piece& piece = PieceOfLine(n);
    const QTextLine line = LayoutOf(piece).lineAt(n - piece.nFirstLine);
    return m_text.mid(piece.nBegin + line.textStart(), line.textLength());
}
