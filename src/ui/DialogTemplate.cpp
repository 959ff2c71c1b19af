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
#include <QTreeWidget>
#include <algorithm>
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
    const int nWidth52 =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize((nWidth52 / 26 + 1) / 2, metrics.height());
}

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

    QHash<int, QWidget*> byId;
    QLabel* pLabel = nullptr; // the text just before, for the field after it
    const ControlTemplate* pField = nullptr; // the field just before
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
            auto* button = new QPushButton(text, dialog);
            button->setAutoDefault(false);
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
        pLabel = ctl.kind == ControlTemplate::Static && !bUnit ? static_cast<QLabel*>(widget) : nullptr;
        const bool bField = ctl.kind == ControlTemplate::Edit || ctl.kind == ControlTemplate::MultiEdit
                            || ctl.kind == ControlTemplate::Tree || ctl.kind == ControlTemplate::UpDown
                            || ctl.kind == ControlTemplate::Custom;
        pField = bField ? &ctl : nullptr;
    }
    return byId;
}

bool ScanInt(const QString& text, int& nValue)
{
    const QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* pDigits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (*pDigits < '0' || *pDigits > '9')
        return false;
    char* pEnd = nullptr;
    errno = 0;
    const long value = std::strtol(p, &pEnd, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    while (*pEnd == ' ' || *pEnd == '\t')
        ++pEnd;
    if (*pEnd != '\0')
        return false;
    nValue = static_cast<int>(value);
    return true;
}
