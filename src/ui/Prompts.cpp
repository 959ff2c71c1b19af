#include "ui/Prompts.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QIcon>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <optional>
#include <utility>

namespace {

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

// The buttons speak Japanese whatever translations are installed, and
// carry no pictures, like the buttons of the program's own dialogs.
void NameButtons(QMessageBox& box)
{
    static const std::pair<QMessageBox::StandardButton, const char*> kNames[] = {
        {QMessageBox::Ok, "OK"},
        {QMessageBox::Cancel, "キャンセル"},
        {QMessageBox::Yes, "はい"},
        {QMessageBox::No, "いいえ"},
    };
    for (const auto& [button, name] : kNames) {
        if (QAbstractButton* pButton = box.button(button)) {
            pButton->setText(QString::fromUtf8(name));
            pButton->setIcon(QIcon());
        }
    }
}

// A box that tells something must be seen: it stands above the notes,
// which stay on top of other windows.
void PrepareBox(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    NameButtons(box);
}

// A notice waits for its OK without stopping anything: QMessageBox makes
// itself application modal, which would hold the tray menus and the notes.
// It stands above the window in front (the board opened just after OK,
// say): a window manager keeps a window above the one it is transient for,
// where a new window that did not get the focus may go to the bottom. It is
// not that window's child, so it stays when that one closes; and a modal
// window in front does not block it.
void ShowNotice(QMessageBox& box)
{
    box.setWindowModality(Qt::NonModal);
    box.setAttribute(Qt::WA_DeleteOnClose);
    QWidget* pFront = QApplication::activeModalWidget();
    if (!pFront)
        pFront = QApplication::activeWindow();
    if (pFront && pFront != &box && pFront->windowHandle()) {
        box.winId(); // makes the window the transient parent is set on
        box.windowHandle()->setTransientParent(pFront->windowHandle());
    }
    box.show();
    box.raise();
    box.activateWindow();
}

// Prompts are modal to their parent window only: the notes and the tray
// icon stay usable while one is open.
int RunModal(QDialog& dialog)
{
    dialog.setWindowModality(Qt::WindowModal);
    return dialog.exec();
}

} // namespace

QMessageBox::StandardButton CPrompts::Ask(QWidget* parent, const QString& text, Icon icon,
                                          QMessageBox::StandardButtons buttons)
{
    QMessageBox box(ToQtIcon(icon), QStringLiteral("Korvid"), text, buttons, parent);
    PrepareBox(box);
    return static_cast<QMessageBox::StandardButton>(RunModal(box));
}

void CPrompts::Notify(const QString& text, Icon icon)
{
    auto* box = new QMessageBox(ToQtIcon(icon), QStringLiteral("Korvid"), text, QMessageBox::Ok);
    PrepareBox(*box);
    ShowNotice(*box);
}

namespace {

constexpr int kNoticeRefreshMs = 250;

// The pace of a box's texts, kept beside it (a child, gone with it).
class CNoticePace : public QObject {
public:
    using QObject::QObject;
    bool bHeld = false;
    std::optional<QString> pending;
};

CNoticePace& PaceOf(QMessageBox& box)
{
    for (QObject* child : box.children())
        if (auto* pace = dynamic_cast<CNoticePace*>(child))
            return *pace;
    return *new CNoticePace(&box);
}

// A new text lays the box out anew, which for a flood of messages past the
// last slot was most of what each message cost: the box takes a new text at
// once, then at most one every kNoticeRefreshMs, the newest of those that
// came meanwhile.
void RefreshNotice(QMessageBox& box, const QString& text)
{
    CNoticePace& pace = PaceOf(box);
    if (pace.bHeld) {
        pace.pending = text;
        return;
    }
    if (box.text() != text)
        box.setText(text);
    pace.bHeld = true;
    QTimer::singleShot(kNoticeRefreshMs, &pace, [pBox = &box, pPace = &pace] {
        pPace->bHeld = false;
        if (std::optional<QString> pending = std::exchange(pPace->pending, std::nullopt))
            RefreshNotice(*pBox, *pending);
    });
}

} // namespace

void CPrompts::NotifyKeyed(const QString& key, const QString& text, Icon icon)
{
    if (const QPointer<QMessageBox> open = m_notices.value(key)) {
        RefreshNotice(*open, text);
        return;
    }
    auto* box = new QMessageBox(ToQtIcon(icon), QStringLiteral("Korvid"), text, QMessageBox::Ok);
    PrepareBox(*box);
    m_notices.insert(key, box);
    ShowNotice(*box);
}

void CPrompts::NotifyWithChoice(const QString& text, Icon icon, const QString& choice,
                                std::function<void()> onChoice)
{
    auto* box = new QMessageBox(ToQtIcon(icon), QStringLiteral("Korvid"), text, QMessageBox::Ok);
    QPushButton* pChoice = box->addButton(choice, QMessageBox::AcceptRole);
    PrepareBox(*box);
    // The choice keeps what the user wrote: Enter takes it, OK is the loss.
    // Esc and the window's close are OK: with two accepting buttons the box
    // would otherwise not close at all.
    box->setDefaultButton(pChoice);
    box->setEscapeButton(QMessageBox::Ok);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [pChoice, onChoice = std::move(onChoice)](QAbstractButton* pButton) {
                         if (pButton == pChoice && onChoice)
                             onChoice();
                     });
    ShowNotice(*box);
}

void CPrompts::AskWithCheck(const QString& text, Icon icon, const QString& check,
                            std::function<void(bool bYes, bool bChecked)> onAnswer)
{
    auto* box = new QMessageBox(ToQtIcon(icon), QStringLiteral("Korvid"), text, QMessageBox::Yes | QMessageBox::No);
    box->setCheckBox(new QCheckBox(check, box));
    PrepareBox(*box);
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::No);
    // finished, not buttonClicked: the window's close answers too, as no.
    QObject::connect(box, &QMessageBox::finished, box, [box, onAnswer = std::move(onAnswer)](int) {
        if (onAnswer)
            onAnswer(box->clickedButton() == box->button(QMessageBox::Yes), box->checkBox()->isChecked());
    });
    ShowNotice(*box);
}

namespace {
QPointer<QSystemTrayIcon> g_pTrayIcon;
}

void CPrompts::SetTrayIcon(QSystemTrayIcon* pIcon)
{
    g_pTrayIcon = pIcon;
}

void CPrompts::Inform(const QString& text)
{
    if (g_pTrayIcon && g_pTrayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()
        && QSystemTrayIcon::supportsMessages()) {
        // With the icon's own picture: a tray that shows the message's icon
        // in the icon's place keeps showing Korvid's, not an information bulb.
        g_pTrayIcon->showMessage(QStringLiteral("Korvid"), text, g_pTrayIcon->icon(), 8000);
        return;
    }
    // Without a tray: one box, which the next passing notice takes over.
    NotifyKeyed(QStringLiteral("inform"), text, Icon::Information);
}

bool CPrompts::IsNoticeOpen(const QString& key) const
{
    return !m_notices.value(key).isNull();
}

void CPrompts::CloseNotice(const QString& key)
{
    if (const QPointer<QMessageBox> open = m_notices.take(key))
        open->close();
}

QString CPrompts::ChooseFile(QWidget* parent, const QString& defaultSuffix,
                             const QString& initialPath)
{
    QFileDialog dialog(parent, QStringLiteral("Korvid"), initialPath);
    // The file may not exist yet, and choosing an existing one replaces
    // nothing: no question about overwriting it.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(initialPath);
    if (RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

std::optional<QFont> CPrompts::ChooseFont(QWidget* parent, const QFont& initial)
{
    QFontDialog dialog(initial, parent);
    dialog.setWindowTitle(QStringLiteral("Korvid"));
    if (RunModal(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFont();
}

std::optional<QColor> CPrompts::ChooseColor(QWidget* parent, const QColor& initial)
{
    QColorDialog dialog(initial, parent);
    dialog.setWindowTitle(QStringLiteral("Korvid"));
    // Asked for by a note, which stays on top: the dialog must not hide behind it.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (RunModal(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedColor();
}

CPrompts& CPrompts::Current()
{
    static CPrompts real;
    return g_pCurrent ? *g_pCurrent : real;
}

void CPrompts::SetCurrent(CPrompts* prompts)
{
    g_pCurrent = prompts;
}
