#pragma once
// The one seam for every prompt the program raises: message boxes and the
// file, font and colour dialogs. The program uses the real dialogs; tests
// install a CPrompts subclass that answers in advance and records the calls.
#include <QColor>
#include <QFont>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QSystemTrayIcon;
class QWidget;

class CPrompts {
public:
    enum class Icon { None, Information, Warning, Error };

    virtual ~CPrompts() = default;

    // Modal message box with the caption "Korvid"; returns the button pressed.
    virtual QMessageBox::StandardButton Ask(QWidget* parent, const QString& text, Icon icon,
                                            QMessageBox::StandardButtons buttons);
    // Message box with OK only that returns at once (for socket events, so a
    // flood of messages never stacks modal loops).
    virtual void Notify(const QString& text, Icon icon);
    // The same for a notice that may come again and again (a flood of
    // messages, say): while the box of key is open, it takes the new text
    // instead of a second box opening.
    virtual void NotifyKeyed(const QString& key, const QString& text, Icon icon);
    virtual bool IsNoticeOpen(const QString& key) const;
    // Closes the box of key, if it is open: what it said no longer holds.
    virtual void CloseNotice(const QString& key);
    // A notice with a second button beside OK (後で再送, say), the default
    // one (Enter); onChoice runs if that one is pressed. Returns at once.
    // Every notice stands above the window in front.
    virtual void NotifyWithChoice(const QString& text, Icon icon, const QString& choice,
                                  std::function<void()> onChoice);
    // A yes/no question with a check box under the text (次から確認しない,
    // say) that returns at once; onAnswer gets the answer and the box's tick
    // when the user closes it (Esc and the window's close are no). Yes is
    // the default button.
    virtual void AskWithCheck(const QString& text, Icon icon, const QString& check,
                              std::function<void(bool bYes, bool bChecked)> onAnswer);
    // A passing notice that needs no answer: the tray's message (a desktop
    // notification where one runs) while the icon is in a tray, else one
    // box that the next such notice takes over.
    virtual void Inform(const QString& text);
    // The icon Inform shows its messages at; none until the tray icon exists.
    static void SetTrayIcon(QSystemTrayIcon* pIcon);
    // File chooser; empty when cancelled.
    virtual QString ChooseFile(QWidget* parent, const QString& defaultSuffix,
                               const QString& initialPath);
    virtual std::optional<QFont> ChooseFont(QWidget* parent, const QFont& initial);
    virtual std::optional<QColor> ChooseColor(QWidget* parent, const QColor& initial);

    // The prompts in use; tests replace them (nullptr restores the real ones).
    static CPrompts& Current();
    static void SetCurrent(CPrompts* prompts);

private:
    QHash<QString, QPointer<QMessageBox>> m_notices; // open keyed boxes
};

// Shorthand for the common modal OK box.
inline void ShowMessage(QWidget* parent, const QString& text,
                        CPrompts::Icon icon = CPrompts::Icon::None)
{
    CPrompts::Current().Ask(parent, text, icon, QMessageBox::Ok);
}
