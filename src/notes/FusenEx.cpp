#include "notes/FusenEx.h"

#include "platform/TimeValue.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"
#include "ui/SenderTip.h"
#include "ui/WindowSystem.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

namespace {

// Corner grips reach this far along the edges, as a sizing frame's do.
constexpr int kCornerGrip = 16;

// What a screen reader is given of a note's text: a very large note would
// otherwise be copied whole into a description nobody listens to the end of.
constexpr std::size_t kAccessibleTextBytes = 4096;

// Our own fixed texts, held as CP932 like everything the note composes.
std::string Cp932(const char* utf8)
{
    return korvid::Utf8ToCp932(utf8).value_or(std::string());
}

// A note for a screen reader: a window (not a bare pane) named by its
// sender and time, its text as description.
QAccessibleInterface* NoteAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("CFusenEx") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

CFusenEx::CFusenEx(INoteHost& host, CMessData data, int nSlot, bool bTopmost, bool bOrdinaryWindow)
    : QWidget(nullptr, (bOrdinaryWindow ? Qt::Window : Qt::Tool) | Qt::FramelessWindowHint
                           | (bTopmost ? Qt::WindowStaysOnTopHint : Qt::Widget))
    , m_host(host)
{
    static const bool bAccessible = [] {
        QAccessible::installFactory(NoteAccessible);
        return true;
    }();
    (void)bAccessible;
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false); // a tray program outlives its notes
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true); // sizing cursors over the frame
    setMinimumSize(2 * kFrame + 2 * kCornerGrip, 2 * kFrame + 16);

    m_font = m_host.NoteFont();
    m_host.TakeSlot(nSlot, this);
    m_data = std::move(data);
    m_data.m_nNo = nSlot;
    m_data.m_nState = CMessData::StateNote;
    m_bTopmost = bTopmost;

    // The window's title and a screen reader's name: sender and time; the
    // text is its description.
    const QString from = m_data.m_strFrom.empty() ? QStringLiteral("付箋") : FromCp932(m_data.m_strFrom) + QStringLiteral("さんの付箋");
    const QString title = from + QLatin1Char(' ') + QString::fromStdString(korvid::FormatTime(m_data.m_tmSend, "%m/%d %H:%M"));
    m_strTitle = title;
    setWindowTitle(title);
    setAccessibleName(title);
    setAccessibleDescription(FromCp932(korvid::Cp932Prefix(m_data.m_strText.view(), kAccessibleTextBytes)));
    m_nLineHeight = std::max(QFontMetrics(m_font, this).lineSpacing(), 1);
}

CFusenEx::~CFusenEx()
{
    m_host.ReleaseSlot(m_data.m_nNo, this);
}

CFusenEx* CFusenEx::Open(INoteHost& host, CMessData data)
{
    return Create(host, std::move(data), std::nullopt, true, true);
}

CFusenEx* CFusenEx::Restore(INoteHost& host, CMessData data, const QRect& rc, bool bTopmost,
                            bool bReportRefusal)
{
    return Create(host, std::move(data), rc, bTopmost, bReportRefusal);
}

CFusenEx* CFusenEx::Create(INoteHost& host, CMessData data, const std::optional<QRect>& rc,
                           bool bTopmost, bool bReportRefusal)
{
    const int nSlot = host.FreeSlot();
    if (nSlot < 0) {
        if (bReportRefusal)
            host.RefuseNote();
        return nullptr;
    }
    // Weston's X window manager leaves a tool window out of its desktop,
    // where the X server had it when it was mapped: after the raise Qt gives
    // a tool window before mapping it, at weston's frame corner (32,32) for
    // every note, and no later move reaches it. An ordinary window it places
    // where the window asks, so there a note is an ordinary window.
    const bool bOrdinaryWindow = WindowManagerName() == QLatin1String("Weston WM");
    auto* note = new CFusenEx(host, std::move(data), nSlot, bTopmost, bOrdinaryWindow);
    // A note saved on a screen that is gone would be out of reach: it goes
    // to its slot like a new one.
    const QRect rcPlace = rc && host.IsOnScreen(*rc) ? *rc : host.SlotRect(nSlot);
    note->setGeometry(rcPlace);
    note->show();
    note->activateWindow();
    // A new note is news: a screen reader hears it arrive (Qt 6.4 has no
    // announcement event; an alert is what it offers).
    if (!rc) {
        QAccessibleEvent arrived(note, QAccessible::Alert);
        QAccessible::updateAccessibility(&arrived);
    }
    if (bOrdinaryWindow)
        note->AwaitPlacement(rcPlace.topLeft());
    return note;
}

void CFusenEx::AwaitPlacement(const QPoint& ptAsked)
{
    // Weston moves the note's frame in the X server to where it placed the
    // note only when the note draws after being placed; till then the
    // server, and so what is saved, has the note at the frame's corner. The
    // note draws again until the server has it where it asked to be (a
    // note at 0,0 weston places as it likes: that ends with the tries).
    static constexpr int kTries = 100;
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timer, ptAsked, nLeft = kTries]() mutable {
        const std::optional<QRect> rcServer = ServerWindowRect(*this);
        const bool bPlaced = rcServer && rcServer->topLeft() == ptAsked;
        if (bPlaced || --nLeft <= 0) {
            timer->deleteLater();
            if (bPlaced)
                m_host.NoteMoved(m_data, CurrentBlock());
            return;
        }
        update();
    });
    timer->start(100);
}

NoteBlock CFusenEx::CurrentBlock() const
{
    NoteBlock block;
    block.bTopmost = m_bTopmost;
    block.rcWindow = ToDevicePixels(WindowRect(), devicePixelRatioF());
    return block;
}

NoteRect CFusenEx::ToDevicePixels(const QRect& rc, qreal ratio)
{
    const auto device = [ratio](int n) { return static_cast<std::int32_t>(std::lround(n * ratio)); };
    const std::int32_t left = device(rc.x());
    const std::int32_t top = device(rc.y());
    return {left, top, left + device(rc.width()), top + device(rc.height())};
}

QRect CFusenEx::FromDevicePixels(const NoteRect& rc, qreal ratio)
{
    // In floating point, and kept far from the ends of int: the corners of a
    // damaged file's note may lie the whole range of int apart.
    static constexpr double kLimit = 1 << 30;
    const auto logical = [ratio](double n) {
        return static_cast<int>(std::clamp(std::round(n / ratio), -kLimit, kLimit));
    };
    return QRect(logical(rc.left), logical(rc.top), logical(double(rc.right) - rc.left),
                 logical(double(rc.bottom) - rc.top));
}

QRect CFusenEx::WindowRect() const
{
    // Qt's geometry of a restored note can be stale (0,0, even 1x1) after the
    // window manager has placed it; the server knows where it really is.
    return ServerWindowRect(*this).value_or(frameGeometry());
}

QRect CFusenEx::InnerRect() const
{
    return rect().adjusted(kFrame, kFrame + BandHeight(), -kFrame, -kFrame);
}

int CFusenEx::BandHeight() const
{
    return m_strMark.isEmpty() ? 0 : QFontMetrics(BandFont(), this).height() + 4;
}

QFont CFusenEx::BandFont() const
{
    QFont font = m_font;
    font.setBold(true);
    return font;
}

void CFusenEx::SetSenderTrust(const CSenderTrust& trust)
{
    m_trust = trust;
    m_strMark = SenderMark(trust, m_data.m_strFrom);
    // A screen reader hears the mark with the sender's name.
    QString title = m_strTitle;
    if (!m_strMark.isEmpty())
        title += QStringLiteral(" ［%1］").arg(m_strMark);
    setWindowTitle(title);
    setAccessibleName(title);
    RecalcLayout();
    update();
}

QRect CFusenEx::ClientRect() const
{
    QRect rc = InnerRect();
    if (BarShown())
        rc.setRight(rc.right() - m_pScrollBar->width());
    return rc;
}

namespace {

// The three parts of a note's text: what comes before the message, the
// message, what follows it.
struct NoteParts {
    std::string strHead;
    std::string_view text;
    std::string strFoot;
};

NoteParts PartsOf(const CMessData& data)
{
    using korvid::FormatTime;
    static const std::string strSchedule = Cp932("日程：");
    static const std::string strUntil = Cp932(" ～ ");
    NoteParts parts {.strHead = {}, .text = data.m_strText.view(), .strFoot = "\r\n"};
    if (data.m_tmStart != 0) {
        parts.strHead += strSchedule + FormatTime(data.m_tmStart, "%y/%m/%d") + "\r\n";
        parts.strHead += " " + FormatTime(data.m_tmStart, "%H:%M") + strUntil
                       + FormatTime(data.m_tmEnd, "%H:%M") + "\r\n";
    } else {
        parts.strHead += "TODO:\r\n";
    }
    if (!data.m_strFrom.empty())
        parts.strFoot += "from: " + data.m_strFrom;
    parts.strFoot += " at:" + FormatTime(data.m_tmSend, "%y/%m/%d %H:%M");
    return parts;
}

// The characters bytes of CP932 make (a lead byte and its trail are one).
qsizetype Cp932Chars(std::string_view bytes)
{
    qsizetype n = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i, ++n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < bytes.size())
            ++i;
    }
    return n;
}

// Appends the CP932 bytes as painted, in stretches, so that a note of
// megabytes never has its whole text in UTF-8 as well. A stretch ends after
// a byte below 0x40 (a character of its own whatever came before) that is
// not a CR, so no CR LF is parted.
void AppendDrawingText(QString& out, std::string_view bytes)
{
    constexpr std::size_t kStretch = 64 * 1024;
    for (std::size_t nBegin = 0; nBegin < bytes.size();) {
        std::size_t nEnd = std::min(nBegin + kStretch, bytes.size());
        while (nEnd < bytes.size()
               && (static_cast<unsigned char>(bytes[nEnd - 1]) >= 0x40 || bytes[nEnd - 1] == '\r'))
            ++nEnd;
        QString stretch = FromCp932(bytes.substr(nBegin, nEnd - nBegin));
        // Text layout breaks lines at the line separator only.
        stretch.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
        stretch.replace(QLatin1Char('\r'), QChar::LineSeparator);
        stretch.replace(QLatin1Char('\n'), QChar::LineSeparator);
        out += stretch;
        nBegin = nEnd;
    }
}

} // namespace

std::string CFusenEx::ComposeNoteText(const CMessData& data)
{
    const NoteParts parts = PartsOf(data);
    std::string note;
    note.reserve(parts.strHead.size() + parts.text.size() + parts.strFoot.size());
    note += parts.strHead;
    note += parts.text;
    note += parts.strFoot;
    return note;
}

QString CFusenEx::DrawingText(const std::string& strNote)
{
    QString text;
    AppendDrawingText(text, strNote);
    return text;
}

QString CFusenEx::DrawingText(const CMessData& data)
{
    // Made from the record's parts, never from the whole text in CP932 too.
    const NoteParts parts = PartsOf(data);
    QString text;
    text.reserve(Cp932Chars(parts.strHead) + Cp932Chars(parts.text) + Cp932Chars(parts.strFoot));
    AppendDrawingText(text, parts.strHead);
    AppendDrawingText(text, parts.text);
    AppendDrawingText(text, parts.strFoot);
    if (text.capacity() - text.size() > text.size() / 8 + 64)
        text.squeeze(); // bytes the estimate took for characters
    return text;
}

namespace {

// Breaking a word too long for a line costs time that grows with the square
// of the word; a text with a "word" of this many characters (no real word
// is so long: a file made to stall the program) is broken anywhere instead,
// which is linear and gives the same lines for that word.
constexpr qsizetype kLongestWord = 1000;

bool HasRunawayWord(const QString& text)
{
    qsizetype nRun = 0;
    for (const QChar ch : text) {
        // Japanese text may break between any two characters: no run there.
        nRun = ch.isSpace() || ch.unicode() >= 0x2E80 ? 0 : nRun + 1;
        if (nRun > kLongestWord)
            return true;
    }
    return false;
}

} // namespace

void CFusenEx::LayOutText(QTextLayout& layout, int nWidth, int nLineHeight)
{
    CNoteLines::BreakLines(layout, nWidth, nLineHeight,
                           HasRunawayWord(layout.text()) ? QTextOption::WrapAnywhere
                                                         : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

namespace {

// The second line of a dated note: its hours.
QList<QTextLayout::FormatRange> DueFormats(const QString& text)
{
    const qsizetype nBegin = text.indexOf(QChar::LineSeparator) + 1;
    const qsizetype nEnd = text.indexOf(QChar::LineSeparator, nBegin);
    if (nBegin <= 0 || nEnd < 0)
        return {};
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    format.setForeground(QColor(192, 0, 0));
    return {{static_cast<int>(nBegin), static_cast<int>(nEnd - nBegin), format}};
}

} // namespace

void CFusenEx::SetDue(bool bDue)
{
    if (bDue == m_bDue || m_data.m_tmStart == 0)
        return;
    m_bDue = bDue;
    m_bLinesText = false;
    RecalcLayout();
    update();
}

CNoteLines& CFusenEx::LinesFor(int nWidth)
{
    // Shaping is most of what a note costs: the text is laid out again only
    // when the width it is broken for changes.
    if (!m_bLinesText) {
        QString text = DrawingText(m_data);
        m_data.m_strText.ReleasePages(); // read once, kept as the text above
        QList<QTextLayout::FormatRange> formats = m_bDue ? DueFormats(text) : QList<QTextLayout::FormatRange>();
        m_lines.SetText(std::move(text), m_font, std::move(formats), this);
        m_bLinesText = true;
    }
    if (m_lines.Width() != nWidth)
        m_lines.LayOut(nWidth, m_nLineHeight,
                       HasRunawayWord(m_lines.Text()) ? QTextOption::WrapAnywhere
                                                      : QTextOption::WrapAtWordBoundaryOrAnywhere);
    return m_lines;
}

void CFusenEx::RecalcLayout()
{
    const int nLineHeight = m_nLineHeight;

    // The bar narrows the client area when it shows, which can only add
    // lines, so the second pass settles it.
    const QRect rcInner = InnerRect();
    const int nBarWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_pScrollBar);
    bool bBar = BarShown();
    for (int nPass = 0; nPass < 2; ++nPass) {
        const CNoteLines& layout = LinesFor(rcInner.width() - (bBar ? nBarWidth : 0));
        m_nLinesPerPage = std::max(rcInner.height(), 0) / nLineHeight;
        m_si.nMin = 0;
        m_si.nMax = layout.LineCount(); // header, text and footer as painted
        m_si.nPage = m_nLinesPerPage;
        m_si.nPos = m_nTopLine;
        const bool bNeeded = NeedsScrollBar();
        if (bNeeded == bBar)
            break;
        bBar = bNeeded;
    }
    UpdateScrollBar();
}

bool CFusenEx::NeedsScrollBar() const
{
    // As painting skips lines: only when they do not all fit.
    return m_si.nPage < m_si.nMax;
}

bool CFusenEx::BarShown() const
{
    return m_pScrollBar && !m_pScrollBar->isHidden();
}

void CFusenEx::UpdateScrollBar()
{
    // Made when a note's text first overflows: most never need one.
    if (!m_pScrollBar) {
        if (!NeedsScrollBar())
            return;
        m_pScrollBar = new QScrollBar(Qt::Vertical, this);
        m_pScrollBar->setCursor(Qt::ArrowCursor);
        // Its own menu offers Top and Bottom, which a note does not scroll to.
        m_pScrollBar->setContextMenuPolicy(Qt::NoContextMenu);
        m_pScrollBar->installEventFilter(this);
        connect(m_pScrollBar, &QScrollBar::actionTriggered, this, &CFusenEx::OnScrollBarAction);
    }
    const int nBarWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_pScrollBar);
    m_pScrollBar->setGeometry(width() - kFrame - nBarWidth, kFrame + BandHeight(), nBarWidth,
                              std::max(height() - 2 * kFrame - BandHeight(), 0));
    // The thumb can go no further than a full last page; the position kept in
    // m_si may (up to nMax - 1).
    const int nPage = std::max(m_si.nPage, 1);
    const int nBarMax = std::max(m_si.nMax - nPage + 1, 0);
    const QSignalBlocker blocker(m_pScrollBar);
    m_pScrollBar->setRange(0, nBarMax);
    m_pScrollBar->setPageStep(nPage);
    m_pScrollBar->setSingleStep(1);
    m_pScrollBar->setValue(std::min(m_si.nPos, nBarMax));
    m_pScrollBar->setVisible(NeedsScrollBar());
}

void CFusenEx::OnVScroll(ScrollCode code, int nThumbPos)
{
    int nStep = 0;
    switch (code) {
    case ScrollCode::LineUp: nStep = -1; break;
    case ScrollCode::LineDown: nStep = 1; break;
    case ScrollCode::PageUp: nStep = -m_si.nPage; break;
    case ScrollCode::PageDown: nStep = m_si.nPage; break;
    case ScrollCode::ThumbTrack: nStep = nThumbPos - m_si.nPos; break;
    case ScrollCode::ThumbPosition:
    case ScrollCode::Top:
    case ScrollCode::Bottom:
    case ScrollCode::EndScroll: break;
    }
    ScrollBy(nStep);
}

void CFusenEx::ScrollBy(int nStep)
{
    const int nPos = m_si.nPos;
    nStep = std::min(nStep, m_si.nMax - 1 - nPos);
    nStep = std::max(nStep, -nPos);
    if (nStep == 0)
        return;
    m_si.nPos = m_nTopLine = nPos + nStep;
    UpdateScrollBar();
    repaint();
}

void CFusenEx::OnScrollBarAction(int action)
{
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: OnVScroll(ScrollCode::LineUp); break;
    case QAbstractSlider::SliderSingleStepAdd: OnVScroll(ScrollCode::LineDown); break;
    case QAbstractSlider::SliderPageStepSub: OnVScroll(ScrollCode::PageUp); break;
    case QAbstractSlider::SliderPageStepAdd: OnVScroll(ScrollCode::PageDown); break;
    case QAbstractSlider::SliderMove:
        OnVScroll(ScrollCode::ThumbTrack, m_pScrollBar->sliderPosition());
        break;
    default: break; // to the top or bottom: a note does not scroll there
    }
    // The bar has already moved its slider; it shows our position instead.
    m_pScrollBar->setSliderPosition(std::min(m_si.nPos, m_pScrollBar->maximum()));
}

void CFusenEx::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_crBack);
    // The sizing frame: one darker line round the edge.
    painter.setPen(m_crBack.darker(150));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    if (!m_strMark.isEmpty()) {
        // Who vouches for the sender, above the text: green for a key the
        // office or a pairing confirmed, amber for one nobody vouched for,
        // red for a changed key and a plain message claiming a keyed name.
        const QRect band(kFrame, kFrame, width() - 2 * kFrame, BandHeight());
        QColor back(198, 40, 40);
        QColor text(Qt::white);
        if (m_trust.kind == CSenderTrust::Kind::Trusted && !m_trust.bNameDiffers)
            back = QColor(46, 125, 50);
        else if (m_trust.kind == CSenderTrust::Kind::Trusted)
            back = QColor(46, 100, 140);
        else if (m_trust.kind == CSenderTrust::Kind::Unverified && m_trust.strName.empty()) {
            back = QColor(249, 168, 37);
            text = Qt::black;
        }
        painter.fillRect(band, back);
        painter.setPen(text);
        painter.setFont(BandFont());
        const QRect rcText = band.adjusted(3, 0, -3, 0);
        painter.drawText(rcText, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(m_strMark, Qt::ElideRight, rcText.width()));
        painter.setFont(m_font);
    }
    const QRect rc = ClientRect();
    const int nLineHeight = m_nLineHeight;
    // Plain text only: the message came from the network.
    CNoteLines& layout = LinesFor(rc.width());
    const int nFirst = NeedsScrollBar() ? m_nTopLine : 0; // text that fits skips nothing
    const int nShown = std::max(rc.height(), 0) / nLineHeight; // no partial line at the bottom
    painter.setPen(m_crText);
    painter.setClipRect(rc);
    const QPointF origin(rc.left(), rc.top() - nFirst * nLineHeight);
    layout.Draw(painter, origin, nFirst, nShown);
}

void CFusenEx::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    RecalcLayout();
}

Qt::Edges CFusenEx::FrameEdgesAt(const QPoint& pt) const
{
    Qt::Edges edges;
    if (pt.x() < kFrame)
        edges |= Qt::LeftEdge;
    else if (pt.x() >= width() - kFrame)
        edges |= Qt::RightEdge;
    if (pt.y() < kFrame)
        edges |= Qt::TopEdge;
    else if (pt.y() >= height() - kFrame)
        edges |= Qt::BottomEdge;
    if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
        if (pt.y() < kCornerGrip)
            edges |= Qt::TopEdge;
        else if (pt.y() >= height() - kCornerGrip)
            edges |= Qt::BottomEdge;
    }
    if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
        if (pt.x() < kCornerGrip)
            edges |= Qt::LeftEdge;
        else if (pt.x() >= width() - kCornerGrip)
            edges |= Qt::RightEdge;
    }
    return edges;
}

void CFusenEx::UpdateCursor(const QPoint& pt)
{
    const Qt::Edges edges = FrameEdgesAt(pt);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
        shape = Qt::SizeFDiagCursor;
    else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
        shape = Qt::SizeBDiagCursor;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        shape = Qt::SizeVerCursor;
    if (cursor().shape() != shape)
        setCursor(shape);
}

void CFusenEx::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint pt = event->position().toPoint();
    const QPoint ptGlobal = event->globalPosition().toPoint();
    if (const Qt::Edges edges = FrameEdgesAt(pt)) {
        if (windowHandle() && windowHandle()->startSystemResize(edges))
            return;
        m_resizeEdges = edges; // the window manager cannot: resize by hand
        m_rcResizeStart = WindowRect();
        m_ptDragGlobal = ptGlobal;
        return;
    }
    // The whole client area is the handle; the press grabs the mouse.
    m_bDragging = true;
    m_ptDragStart = pt;
    m_ptDragGlobal = ptGlobal;
    m_ptWindowStart = WindowRect().topLeft();
}

void CFusenEx::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint ptGlobal = event->globalPosition().toPoint();
    if (m_bDragging) {
        // In front of everything while dragged, pinned or not, other pinned
        // notes included. Screen coordinates: the window may not have moved
        // yet when the next event comes.
        ApplyZOrder(true);
        move(m_ptWindowStart + (ptGlobal - m_ptDragGlobal));
        return;
    }
    if (m_resizeEdges) {
        const QPoint delta = ptGlobal - m_ptDragGlobal;
        QRect rc = m_rcResizeStart;
        if (m_resizeEdges & Qt::LeftEdge)
            rc.setLeft(std::min(rc.left() + delta.x(), rc.right() + 1 - minimumWidth()));
        if (m_resizeEdges & Qt::RightEdge)
            rc.setRight(std::max(rc.right() + delta.x(), rc.left() - 1 + minimumWidth()));
        if (m_resizeEdges & Qt::TopEdge)
            rc.setTop(std::min(rc.top() + delta.y(), rc.bottom() + 1 - minimumHeight()));
        if (m_resizeEdges & Qt::BottomEdge)
            rc.setBottom(std::max(rc.bottom() + delta.y(), rc.top() - 1 + minimumHeight()));
        setGeometry(rc);
        return;
    }
    if (event->buttons() == Qt::NoButton)
        UpdateCursor(event->position().toPoint());
}

void CFusenEx::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const bool bMoved = m_bDragging || m_resizeEdges;
        if (m_bDragging) {
            m_bDragging = false;
            // An unpinned note drops behind the other windows when let go.
            ApplyZOrder(m_bTopmost);
        }
        m_resizeEdges = {};
        if (bMoved)
            m_host.NoteMoved(m_data, CurrentBlock());
        return;
    }
    if (event->button() == Qt::RightButton && !FrameEdgesAt(event->position().toPoint())) {
        const std::unique_ptr<QMenu> menu(CreateContextMenu(this));
        activateWindow();
        // The commands close the note through deferred deletion only, so the
        // note outlives the menu.
        menu->exec(QCursor::pos());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CFusenEx::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !FrameEdgesAt(event->position().toPoint())) {
        Register();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void CFusenEx::wheelEvent(QWheelEvent* event)
{
    // One wheel notch scrolls by the desktop's wheel lines, and only a note
    // whose text does not fit scrolls at all.
    if (!BarShown()) {
        event->ignore();
        return;
    }
    m_nWheelDelta += event->angleDelta().y();
    const int nNotches = m_nWheelDelta / 120;
    if (nNotches != 0) {
        m_nWheelDelta -= nNotches * 120;
        ScrollBy(-nNotches * QApplication::wheelScrollLines());
    }
    event->accept();
}

bool CFusenEx::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // Asked for when shown: the host learns the address after the note opened.
        const QString tip = SenderTip(m_data.m_strFrom, m_host.SenderAddress(m_data),
                                      m_trust.kind == CSenderTrust::Kind::Plain && m_trust.strName.empty()
                                          ? nullptr
                                          : &m_trust);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        return true;
    }
    return QWidget::event(event);
}

bool CFusenEx::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pScrollBar && event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CFusenEx::ApplyZOrder(bool bTop)
{
    Qt::WindowFlags flags =
        windowFlags() & ~(Qt::WindowStaysOnTopHint | Qt::WindowStaysOnBottomHint);
    flags |= bTop ? Qt::WindowStaysOnTopHint : Qt::WindowStaysOnBottomHint;
    if (flags != windowFlags()) {
        // Changed on the live window: setWindowFlags would hide and re-create it.
        overrideWindowFlags(flags);
        if (QWindow* window = windowHandle())
            window->setFlags(flags);
    }
    // Below, the window manager's layer is all it takes: a lower() on top of
    // it would make xfwm4 restack the note just above the program's topmost
    // window, a pinned note, so over every other program's windows.
    if (bTop)
        raise();
}

QMenu* CFusenEx::CreateContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    connect(menu->addAction(QStringLiteral("スケジュール登録")), &QAction::triggered, this,
            &CFusenEx::Register);
    connect(menu->addAction(QStringLiteral("   転　送 ....")), &QAction::triggered, this,
            &CFusenEx::Forward);
    // A keyed sender nobody vouched for yet (or whose key changed) is
    // confirmed once, by comparing a code with the colleague.
    if (m_trust.kind == CSenderTrust::Kind::Unverified || m_trust.kind == CSenderTrust::Kind::Changed)
        connect(menu->addAction(QStringLiteral("送信者を確認 ....")), &QAction::triggered, this,
                [this] { m_host.ConfirmSender(m_data); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("消去（付箋のみ）")), &QAction::triggered, this,
            &CFusenEx::EraseNote);
    connect(menu->addAction(QStringLiteral("消去（データ共）")), &QAction::triggered, this,
            &CFusenEx::EraseWithData);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("　　色の変更 ....")), &QAction::triggered, this,
            &CFusenEx::ChangeColor);
    QAction* pin = menu->addAction(QStringLiteral("　最前面に固定"));
    pin->setCheckable(true);
    pin->setChecked(m_bTopmost);
    connect(pin, &QAction::triggered, this, &CFusenEx::TogglePin);
    return menu;
}

void CFusenEx::Register()
{
    m_host.RegisterOnBoard(m_data);
    close();
}

void CFusenEx::Forward()
{
    // The note stays open and unchanged; the dialog works on a copy.
    const CMessData copy = m_data;
    m_host.Forward(copy);
}

void CFusenEx::EraseNote()
{
    // The record must not stay in state 1 without its note: the slot goes to
    // the next note, whose record would then be confused with it. On the
    // board it stays reachable.
    Register();
}

void CFusenEx::closeEvent(QCloseEvent* event)
{
    // Closed by the window manager (Alt+F4): the same as erasing the note
    // only. Our own commands close it without a spontaneous event.
    if (event->spontaneous())
        m_host.RegisterOnBoard(m_data);
    QWidget::closeEvent(event);
}

void CFusenEx::EraseWithData()
{
    m_host.EraseRecord(m_data); // also writes the file
    close();
}

void CFusenEx::ChangeColor()
{
    // The note stays usable while the dialog is open, so it may have been
    // erased by the time the dialog returns.
    const QPointer<CFusenEx> self(this);
    const std::optional<QColor> color = CPrompts::Current().ChooseColor(nullptr, QColor());
    if (!self || !color || !color->isValid())
        return;
    m_crBack = QColor(color->rgb()); // opaque, like the colour of a window
    update();
}

void CFusenEx::TogglePin()
{
    m_bTopmost = !m_bTopmost;
    ApplyZOrder(m_bTopmost);
    m_host.NoteMoved(m_data, CurrentBlock());
}
