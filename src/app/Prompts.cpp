/*
 * Shows message boxes and Qt's file, font and colour choosers through one replaceable object,
 * which callers fetch with Current(). Ask and Notify share the icon mapping and the button naming,
 * but Ask waits for the answer while Notify returns at once. The choosers wait too, and report a
 * cancelled dialog as an empty string or nullopt.
 */
#include "app/Prompts.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QPushButton>
#include <utility>

namespace {

// Not owned here; null means that the built-in object is in use.
CPrompts* g_pCurrent = nullptr;

QMessageBox::Icon ToQtIcon(CPrompts::Icon icon)
{
    switch (icon) {
    case CPrompts::Icon::Information: return QMessageBox::Information;
    case CPrompts::Icon::Warning: return QMessageBox::Warning;
    case CPrompts::Icon::Error: return QMessageBox::Critical;
    case CPrompts::Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The buttons speak Japanese whatever translations are installed.
void NameButtons(QMessageBox& box)
{
    static const std::pair<QMessageBox::StandardButton, const char*> kNames[] = {
        {QMessageBox::Ok, "OK"},
        {QMessageBox::Cancel, "キャンセル"},
        {QMessageBox::Yes, "はい"},
        {QMessageBox::No, "いいえ"},
    };
    for (const auto& [button, name] : kNames) {
        // button() gives null for a standard button the box was not built with, so those rows are
        // skipped.
        if (QAbstractButton* pButton = box.button(button))
            pButton->setText(QString::fromUtf8(name));
    }
}

} // namespace

QMessageBox::StandardButton CPrompts::Ask(QWidget* parent, const QString& text, Icon icon,
                                          QMessageBox::StandardButtons buttons)
{
    QMessageBox box(ToQtIcon(icon), QStringLiteral("Korvid"), text, buttons, parent);
    // Left to itself, Qt guesses the format and may render text that holds tags as rich text.
    box.setTextFormat(Qt::PlainText);
    NameButtons(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void CPrompts::Notify(const QString& text, Icon icon)
{
    auto* box = new QMessageBox(ToQtIcon(icon), QStringLiteral("Korvid"), text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    NameButtons(*box);
    // No pointer to the box is kept, so closing it must also free it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
}

QString CPrompts::ChooseFile(QWidget* parent, const QString& defaultSuffix,
                             const QString& initialPath)
{
    QFileDialog dialog(parent, QStringLiteral("Korvid"), initialPath);
    dialog.setAcceptMode(QFileDialog::AcceptSave); // a new file may be named
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt adds this only to a name typed without a suffix.
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(initialPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

std::optional<QFont> CPrompts::ChooseFont(QWidget* parent, const QFont& initial)
{
    bool ok = false;
    QFont font = QFontDialog::getFont(&ok, initial, parent, QStringLiteral("Korvid"));
    if (!ok)
        return std::nullopt;
    return font;
}

std::optional<QColor> CPrompts::ChooseColor(QWidget* parent, const QColor& initial)
{
    QColor color = QColorDialog::getColor(initial, parent, QStringLiteral("Korvid"));
    // A cancelled colour dialog is known only by its invalid colour; there is no ok flag as with
    // getFont.
    if (!color.isValid())
        return std::nullopt;
    return color;
}

CPrompts& CPrompts::Current()
{
    static CPrompts real;
    return g_pCurrent ? *g_pCurrent : real;
}

// The caller keeps ownership, so the object must live until it is replaced; null brings back the
// built-in one.
void CPrompts::SetCurrent(CPrompts* prompts)
{
    g_pCurrent = prompts;
}
