#include "ui/DialogTemplate.h"

#include "ui/UpDown.h"

#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTreeWidget>
#include <algorithm>
#include <vector>
#include <cerrno>
#include <climits>
#include <cstdlib>

QFont CDialogTemplate::DialogFont()
{
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPointSize(9);
    return font;
}

QSize CDialogTemplate::BaseUnits(const QFont& font)
{
    // The average width over the Latin letters, rounded, as the old
    // platform measured it.
    const QFontMetrics metrics(font);
    // Dividing by 26 gives twice the average of the 52 letters; adding 1 and halving then rounds
    // it. A total of 338 pixels gives 13, then 14 / 2 = 7, for an average of 6.5.
    const int nWidth52 =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize((nWidth52 / 26 + 1) / 2, metrics.height());
}

// The edges are rounded, not the width and height, so controls that touch in dialog units also
// touch in pixels. With a base width of 6, x = 7 and width 50 give left (42 + 2) / 4 = 11 and
// right (342 + 2) / 4 = 86, hence a width of 75.
QRect CDialogTemplate::ToPixels(const QFont& font, const QRect& rcUnits)
{
    const QSize base = BaseUnits(font);
    auto px = [](int units, int base, int divisor) { return (units * base + divisor / 2) / divisor; };
    const int left = px(rcUnits.x(), base.width(), 4);
    const int top = px(rcUnits.y(), base.height(), 8);
    const int right = px(rcUnits.x() + rcUnits.width(), base.width(), 4);
    const int bottom = px(rcUnits.y() + rcUnits.height(), base.height(), 8);
    return QRect(left, top, right - left, bottom - top);
}

namespace {

// A dialog bigger than the screen it opens on (a large scale, a small
// screen) scrolls instead of reaching off the screen: on its first showing
// its controls move, as they stand and in their Tab order, into a scroll
// area as big as the screen allows.
class CScreenFit : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            Fit(static_cast<QDialog*>(watched));
        return false;
    }

private:
    static void Fit(QDialog* dialog)
    {
        QScreen* screen = dialog->screen();
        if (!screen || dialog->findChild<QScrollArea*>(QStringLiteral("screenFit"), Qt::FindDirectChildrenOnly))
            return;
        // Room for the window manager's frame and title.
        const QRect avail = screen->availableGeometry();
        const QSize room = avail.size() - QSize(16, 48);
        const QSize want = dialog->size();
        if (want.width() <= room.width() && want.height() <= room.height())
            return;
        std::vector<QWidget*> chain; // the Tab order, to be kept
        for (QWidget* w = dialog->nextInFocusChain(); w && w != dialog; w = w->nextInFocusChain())
            if (dialog->isAncestorOf(w))
                chain.push_back(w);
        QWidget* focus = dialog->focusWidget();
        auto* content = new QWidget;
        content->setFixedSize(want);
        const QObjectList children = dialog->children();
        for (QObject* child : children) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w || w->isWindow())
                continue;
            const bool bShown = !w->isHidden();
            const QRect rc = w->geometry();
            w->setParent(content);
            w->setGeometry(rc);
            w->setVisible(bShown);
        }
        auto* area = new QScrollArea(dialog);
        area->setObjectName(QStringLiteral("screenFit"));
        area->setFrameShape(QFrame::NoFrame);
        area->setWidget(content);
        const QSize size(std::min(want.width(), room.width()), std::min(want.height(), room.height()));
        dialog->setFixedSize(size);
        area->setGeometry(QRect(QPoint(0, 0), size));
        area->show();
        for (std::size_t i = 1; i < chain.size(); ++i)
            QWidget::setTabOrder(chain[i - 1], chain[i]);
        if (focus)
            focus->setFocus();
        dialog->move(avail.left() + (avail.width() - size.width()) / 2,
                     avail.top() + std::max(0, (avail.height() - size.height() - 32) / 2));
    }
};

} // namespace

QHash<int, QWidget*> CDialogTemplate::Build(QDialog* dialog, const char* pszCaption,
                                            QSize sizeUnits,
                                            std::span<const ControlTemplate> controls,
                                            const CustomMaker& makeCustom)
{
    const QFont font = DialogFont();
    dialog->setFont(font);
    dialog->setWindowTitle(QString::fromUtf8(pszCaption));
    // A fixed dialog: title and close button, nothing to minimise or maximise;
    // above the notes, which stay on top of other windows.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    dialog->setFixedSize(ToPixels(font, QRect(QPoint(0, 0), sizeUnits)).size());
    dialog->installEventFilter(new CScreenFit(dialog));

    QHash<int, QWidget*> byId;
    QLabel* pLabel = nullptr; // the text just before, for the field after it
    const ControlTemplate* pField = nullptr; // the field just before
    const ControlTemplate* pLabelCtl = nullptr;
    // A heading text right before the label, on its line ("保持する期間").
    QLabel* pHeading = nullptr;
    const ControlTemplate* pHeadingCtl = nullptr;
    // Texts standing on a field's line, before it or after it as its unit:
    // centred on the field's line, not at its top.
    std::vector<std::pair<QLabel*, QWidget*>> besideField;
    const auto sameLine = [](const ControlTemplate& a, const ControlTemplate& b) {
        return std::abs(a.y - b.y) < std::max(a.cy, b.cy) && std::abs((a.y + a.cy) - (b.y + b.cy)) < b.cy;
    };
    for (const ControlTemplate& ctl : controls) {
        const QString text = QString::fromUtf8(ctl.pszText ? ctl.pszText : "");
        QWidget* widget = nullptr;
        switch (ctl.kind) {
        case ControlTemplate::Static: {
            auto* label = new QLabel(text, dialog);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // Text in a box two lines high wraps; a one-line label is never
            // broken into a cut second line but may run a little past its box
            // when the substituted face is wider than the original.
            label->setWordWrap(ctl.cy >= 16);
            widget = label;
            break;
        }
        case ControlTemplate::Icon: {
            // Icons keep their own 32-pixel size, as the old platform drew them.
            auto* label = new QLabel(dialog);
            label->setPixmap(QIcon(text).pixmap(32, 32));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = label;
            break;
        }
        case ControlTemplate::Edit: {
            auto* edit = new QLineEdit(dialog);
            edit->setReadOnly(ctl.flags & ControlTemplate::ReadOnly);
            if (ctl.flags & ControlTemplate::Centered)
                edit->setAlignment(Qt::AlignCenter);
            widget = edit;
            break;
        }
        case ControlTemplate::MultiEdit: {
            auto* edit = new QPlainTextEdit(dialog);
            edit->setTabChangesFocus(true);
            edit->setReadOnly(ctl.flags & ControlTemplate::ReadOnly);
            widget = edit;
            break;
        }
        case ControlTemplate::CheckBox:
            widget = new QCheckBox(text, dialog);
            break;
        case ControlTemplate::GroupBox:
            widget = new QGroupBox(text, dialog);
            break;
        case ControlTemplate::Tree: {
            // One column without a header, buttons and lines down to the
            // top level, a row selected across its whole width.
            auto* tree = new QTreeWidget(dialog);
            tree->setColumnCount(1);
            tree->setHeaderHidden(true);
            tree->setRootIsDecorated(true);
            tree->setSelectionMode(QAbstractItemView::SingleSelection);
            tree->setAllColumnsShowFocus(true);
            widget = tree;
            break;
        }
        case ControlTemplate::UpDown:
            widget = new CUpDown(dialog);
            break;
        case ControlTemplate::Custom:
            widget = makeCustom ? makeCustom(ctl, dialog) : nullptr;
            if (!widget)
                continue;
            break;
        case ControlTemplate::Button:
        case ControlTemplate::DefButton: {
            // A focused button takes Enter itself (キャンセル cancels); from any
            // other control Enter presses the dialog's default button.
            auto* button = new QPushButton(text, dialog);
            button->setAutoDefault(true);
            if (ctl.kind == ControlTemplate::DefButton && ctl.nId == kIdOk)
                button->setDefault(true);
            if (ctl.nId == kIdOk)
                QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
            else if (ctl.nId == kIdCancel)
                QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::reject);
            widget = button;
            break;
        }
        }
        QRect rect = ToPixels(font, QRect(ctl.x, ctl.y, ctl.cx, ctl.cy));
        if (ctl.kind == ControlTemplate::Static && ctl.cy < 16)
            rect.setWidth(std::max(rect.width(), QFontMetrics(font).horizontalAdvance(text) + 1));
        widget->setGeometry(rect);
        if (ctl.nId != 0) {
            widget->setObjectName(QString::number(ctl.nId));
            byId.insert(ctl.nId, widget);
        }
        // A text right before a field is its label: the field's name for a
        // screen reader, and where the label's shortcut takes the focus; a
        // field's unit ("時", "ヶ月") is no label of the next field.
        if (pLabel && ctl.kind != ControlTemplate::Static && ctl.kind != ControlTemplate::Icon
            && ctl.kind != ControlTemplate::GroupBox && !qobject_cast<QAbstractButton*>(widget)) {
            pLabel->setBuddy(widget);
            if (pLabelCtl && sameLine(*pLabelCtl, ctl)) {
                besideField.emplace_back(pLabel, widget);
                if (pHeading && sameLine(*pHeadingCtl, ctl))
                    besideField.emplace_back(pHeading, widget);
            }
            QString name = pLabel->text();
            name.remove(QLatin1Char('&')).remove(QLatin1Char(' ')).remove(QChar(0x3000));
            while (name.endsWith(QStringLiteral("：")) || name.endsWith(QLatin1Char(':')))
                name.chop(1);
            if (widget->accessibleName().isEmpty())
                widget->setAccessibleName(name);
            if (auto* box = qobject_cast<QComboBox*>(widget))
                box->view()->setAccessibleName(name);
        }
        // A text on a field's line, right after it, is the field's unit.
        const bool bUnit = ctl.kind == ControlTemplate::Static && pField
                           && std::abs(ctl.y - pField->y) < pField->cy && ctl.x >= pField->x + pField->cx - 2;
        if (bUnit)
            besideField.emplace_back(static_cast<QLabel*>(widget), byId.value(pField->nId));
        pHeading = ctl.kind == ControlTemplate::Static ? pLabel : nullptr;
        pHeadingCtl = pHeading ? pLabelCtl : nullptr;
        pLabel = ctl.kind == ControlTemplate::Static && !bUnit ? static_cast<QLabel*>(widget) : nullptr;
        pLabelCtl = pLabel ? &ctl : nullptr;
        const bool bField = ctl.kind == ControlTemplate::Edit || ctl.kind == ControlTemplate::MultiEdit
                            || ctl.kind == ControlTemplate::Tree || ctl.kind == ControlTemplate::UpDown
                            || ctl.kind == ControlTemplate::Custom;
        pField = bField ? &ctl : nullptr;
    }
    for (const auto& [label, field] : besideField) {
        if (!field || QFontMetrics(font).horizontalAdvance(label->text()) > label->width())
            continue; // a text of two lines keeps to the top
        label->setWordWrap(false);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setGeometry(label->x(), field->y(), label->width(), field->height());
    }
    return byId;
}

// On failure nValue keeps its old value. " +12 " gives 12, while an empty field, "- 5" and "12a"
// are refused.
bool ScanInt(const QString& text, int& nValue)
{
    const QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    while (*p == ' ' || *p == '\t')
        ++p;
    // A digit must follow the sign directly. The check comes before strtol, which would skip
    // further kinds of white space and return 0 for text without digits.
    const char* pDigits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (*pDigits < '0' || *pDigits > '9')
        return false;
    char* pEnd = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long value = std::strtol(p, &pEnd, 10);
    // Both tests are needed: where long is wider than int, 2147483648 fits a long without ERANGE
    // and only the comparison with INT_MAX stops it.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    while (*pEnd == ' ' || *pEnd == '\t')
        ++pEnd;
    if (*pEnd != '\0')
        return false;
    nValue = static_cast<int>(value);
    return true;
}
