#pragma once
// A note's text broken into lines for a width, in pieces: each paragraph is
// laid out on its own (a longer one than kPieceChars in stretches of about
// that many, each ending where its last whole line ends), its lines counted,
// and its glyphs kept only while the pieces kept hold fewer than
// kCachedChars characters. A note of megabytes then costs its text and a few
// numbers per piece, not Qt's layout of every glyph (tens of bytes a
// character), and painting lays out only the pieces of the lines shown. The
// lines are those of one layout of the whole text.
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <QTextOption>
#include <memory>
#include <vector>

class QPainter;
class QPaintDevice;

class CNoteLines {
public:
    static constexpr qsizetype kPieceChars = 8192;
    static constexpr qsizetype kCachedChars = 64 * 1024;

    // text breaks lines at QChar::LineSeparator; formats are ranges of it.
    void SetText(QString text, const QFont& font, QList<QTextLayout::FormatRange> formats, QPaintDevice* pDevice);
    const QString& Text() const { return m_text; }
    // Breaks the lines for nWidth, each nLineHeight apart; wrap as the text
    // option has it.
    void LayOut(int nWidth, int nLineHeight, QTextOption::WrapMode wrap);
    int LineCount() const { return m_nLines; }
    int Width() const { return m_nWidth; } // -1 before LayOut
    // The lines of one layout: they end at the line separators, as wrap
    // has it, and inside a word too long for a line; line i stands at i line
    // heights.
    static void BreakLines(QTextLayout& layout, int nWidth, int nLineHeight, QTextOption::WrapMode wrap);
    // Draws lines [nFirst, nFirst + nCount), line n at origin + n line heights.
    void Draw(QPainter& painter, const QPointF& origin, int nFirst, int nCount);
    // The text of line n (for tests): as QTextLine::textStart/textLength give it.
    QString LineText(int n);

private:
    struct Piece {
        qsizetype nBegin = 0;
        qsizetype nLength = 0;
        int nFirstLine = 0;
        int nLines = 0;
        std::unique_ptr<QTextLayout> pLayout; // while cached
    };
    std::unique_ptr<QTextLayout> MakeLayout(qsizetype nBegin, qsizetype nLength) const;
    QTextLayout& LayoutOf(Piece& piece);
    Piece& PieceOfLine(int n);

    QString m_text;
    QFont m_font;
    QList<QTextLayout::FormatRange> m_formats;
    QPaintDevice* m_pDevice = nullptr;
    std::vector<Piece> m_pieces;
    int m_nWidth = -1;
    int m_nLineHeight = 1;
    QTextOption::WrapMode m_wrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
    int m_nLines = 0;
    qsizetype m_nCached = 0; // characters of the pieces whose layout is kept
    std::vector<std::size_t> m_cachedOrder; // pieces with a layout, oldest first
};
