#include "schedule/BtnDate.h"

#include "calendar/DateEx.h"
#include "schedule/SchDlg.h"
#include "ui/QtCodePage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionFocusRect>
#include <QFontMetricsF>
#include <QHash>
#include <QStaticText>
#include <QPainter>
#include <array>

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
    // The keys of the last few fonts: a cell draws in two, one after the
    // other, and a font's key is slow to make.
    struct FontKey {
        QFont font;
        QString key;
    };
    static std::array<FontKey, 4> fontKeys;
    static std::size_t nNextKey = 0;
    const QString* pFontKey = nullptr;
    for (const FontKey& k : fontKeys)
        if (!k.key.isEmpty() && k.font == font)
            pFontKey = &k.key;
    if (!pFontKey) {
        FontKey& k = fontKeys[nNextKey++ % fontKeys.size()];
        k = {font, font.key() + QLatin1Char('\n')};
        pFontKey = &k.key;
    }
    const QString key = *pFontKey + text;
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
    // The board gives the selected day's cell the focus (see SelectDate).
    setFocusPolicy(Qt::NoFocus);
    InstallAccessibility();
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
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = fill.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void CBtnDate::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left: m_board.StepDays(-1); break;
    case Qt::Key_Right: m_board.StepDays(1); break;
    case Qt::Key_Up: m_board.StepDays(-7); break;
    case Qt::Key_Down: m_board.StepDays(7); break;
    case Qt::Key_PageUp: m_board.StepMonths(-1); break;
    case Qt::Key_PageDown: m_board.StepMonths(1); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: OnDoubleClicked(); break;
    default: QAbstractButton::keyPressEvent(event); return;
    }
    event->accept();
}

void CBtnDate::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void CBtnDate::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

QString CBtnDate::SpokenName() const
{
    if (m_strDay.isEmpty())
        return QStringLiteral("日付なし");
    const korvid::LocalTime day = korvid::ToLocal(m_tmDate);
    const CDateEx date(day.year, day.month, day.day);
    const std::string holiday = date.GetHolidayName();
    QString name = QStringLiteral("%1年%2月%3日 ").arg(day.year).arg(day.month).arg(day.day);
    name += holiday.empty() ? FromCp932(date.GetWeekdayName()) + QStringLiteral("曜日")
                            : FromCp932(date.GetWeekdayName()) + QStringLiteral("曜日 ")
                                  + FromCp932(holiday);
    name += m_nCount > 0 ? QStringLiteral(" %1件").arg(m_nCount) : QStringLiteral(" 予定なし");
    return name;
}

namespace {

// A day cell for a screen reader: a button named by its date whose state
// says whether it is the selected day; press selects it.
class CBtnDateAccessible : public QAccessibleWidget {
public:
    explicit CBtnDateAccessible(CBtnDate* cell)
        : QAccessibleWidget(cell, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }
    CBtnDate* Cell() const { return static_cast<CBtnDate*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: return Cell()->SpokenName();
        case QAccessible::Description:
            return Cell()->m_strDay.isEmpty() ? QString()
                                              : QStringLiteral("クリックで選択、ダブルクリックかEnterで予定を入力");
        default: return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.checkable = true;
        st.checked = Cell()->m_bSelect;
        st.selectable = true;
        st.selected = Cell()->m_bSelect;
        return st;
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (!Cell()->m_strDay.isEmpty())
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            Cell()->OnClicked();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* DayCellFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("CBtnDate") && object && object->isWidgetType())
        return new CBtnDateAccessible(static_cast<CBtnDate*>(object));
    return nullptr;
}

} // namespace

void CBtnDate::InstallAccessibility()
{
    static const bool bInstalled = [] {
        QAccessible::installFactory(DayCellFactory);
        return true;
    }();
    (void)bInstalled;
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
