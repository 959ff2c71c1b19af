#include "schedule/BtnDate.h"

#include "calendar/DateEx.h"
#include "schedule/SchDlg.h"

#include <QMouseEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QStaticText>
#include <QPainter>

const QColor CBtnDate::kEntryFill(250, 204, 104);
const QColor CBtnDate::kEmptyFill(153, 204, 204);
const QColor CBtnDate::kSaturday(0, 109, 160);

namespace {

const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);

// The day-number font, resolved once for the cells' screen: a font looked up
// by its name on every paint (and its substitute found again) is slow.
const QFont& DayFont(const QPaintDevice* pDevice)
{
    static const QFont font = [pDevice] {
        QFont f(QStringLiteral("Times New Roman"));
        f.setPointSize(15);
        return QFont(f, pDevice);
    }();
    return font;
}

// Text centred in rc on one line, placed as QPainter::drawText(rc,
// Qt::AlignCenter, text) places it. The cells show the same few texts (day
// numbers, counts) again and again: each is laid out once, then reused.
void DrawCentred(QPainter& p, const QFont& font, const QRect& rc, const QString& text)
{
    struct Laid {
        QStaticText text;
        qreal width;
    };
    static QHash<QString, Laid> cache; // by font and text
    static QFont lastFont;
    static QString lastKey;
    if (lastKey.isEmpty() || !(font == lastFont)) {
        lastFont = font;
        lastKey = font.key() + QLatin1Char('\n');
    }
    const QString key = lastKey + text;
    auto it = cache.find(key);
    if (it == cache.end()) {
        QStaticText laid(text);
        laid.setTextFormat(Qt::PlainText);
        laid.prepare(QTransform(), font);
        it = cache.insert(key, {laid, QFontMetricsF(font).horizontalAdvance(text)});
    }
    const QFontMetricsF fm(font);
    const qreal x = rc.x() + (rc.width() - it->width) / 2;
    const qreal y = rc.y() + (rc.height() - (fm.ascent() + fm.descent())) / 2;
    p.setFont(font);
    p.drawStaticText(QPointF(x, y), it->text);
}

// A one-pixel frame along the inside of rc: top and left in one colour,
// bottom and right in the other (which owns the two far corners).
void Frame3d(QPainter& p, const QRect& rc, const QColor& topLeft, const QColor& bottomRight)
{
    p.fillRect(rc.left(), rc.top(), rc.width() - 1, 1, topLeft);
    p.fillRect(rc.left(), rc.top(), 1, rc.height() - 1, topLeft);
    p.fillRect(rc.right(), rc.top(), 1, rc.height(), bottomRight);
    p.fillRect(rc.left(), rc.bottom(), rc.width(), 1, bottomRight);
}

} // namespace

CBtnDate::CBtnDate(CSchDlg& board, QWidget* parent)
    : QAbstractButton(parent)
    , m_board(board)
{
    // The selection is the board's, drawn by the cells; a cell never shows focus.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(this, &QAbstractButton::clicked, this, &CBtnDate::OnClicked);
}

QColor CBtnDate::DayColor(korvid::TimeValue tmDate)
{
    const korvid::LocalTime day = korvid::ToLocal(tmDate);
    QColor color = day.weekday == 0 ? kRed : day.weekday == 6 ? kSaturday : kBlack;
    CDateEx date(day.year, day.month, day.day);
    if (date.GetHoliday() != 0)
        color = kRed;
    CDateEx before = date;
    before.PrevDay();
    if (before.GetDayOfWeek() == 0 && before.GetHoliday() != 0)
        color = kRed; // the substitute holiday
    return color;
}

QRect CBtnDate::DayRect() const
{
    // Upper left, left of the count's column and above its line.
    const int nInset = m_bSelect ? 3 : 1;
    return QRect(QPoint(nInset, nInset), QPoint(width() - 22, height() - 17));
}

QRect CBtnDate::CountRect() const
{
    const int nInset = m_bSelect ? 3 : 1;
    return QRect(QPoint(nInset, nInset + 20), QPoint(width() - 2, height() - 2));
}

void CBtnDate::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect rc = rect();
    // The ring between the frames and the fill shows the dialog behind.
    p.fillRect(rc, palette().window());
    const QRect fill = rc.adjusted(4, 4, -4, -4);
    if (m_bSelect) {
        p.fillRect(fill, kWhite);
        Frame3d(p, rc, kBlack, kBlack);
        Frame3d(p, rc.adjusted(1, 1, -1, -1), kRed, kRed);
    } else {
        p.fillRect(fill, m_nCount > 0 ? kEntryFill : kEmptyFill);
        Frame3d(p, rc, kWhite, kBlack);
        Frame3d(p, rc.adjusted(1, 1, -1, -1), kWhite, kBlack);
    }
    if (m_strDay.isEmpty())
        return;

    const QColor color = DayColor(m_tmDate);
    p.setPen(color);
    DrawCentred(p, DayFont(this), DayRect(), m_strDay);
    if (m_nCount > 0)
        DrawCentred(p, font(), CountRect(), QStringLiteral("%1 件").arg(m_nCount));
}

void CBtnDate::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The first press of the pair has already selected the day.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        OnDoubleClicked();
        return;
    }
    QAbstractButton::mouseDoubleClickEvent(event);
}

void CBtnDate::OnClicked()
{
    if (!m_strDay.isEmpty())
        m_board.SelectDate(m_tmDate);
}

void CBtnDate::OnDoubleClicked()
{
    if (m_strDay.isEmpty())
        return;
    // Copied: the board may refill the cells while the dialog is open.
    const korvid::TimeValue tmDate = m_tmDate;
    if (m_board.ComposeOn(tmDate) == QDialog::Accepted)
        m_board.SelectDate(tmDate);
}
