#pragma once
// The hidden main window: owns the listening socket and the tray icon with
// its two menus, and carries out the menu commands.
#include "app/Profile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string>

class CKorvidApp;
class COutboxQueue;
namespace korvid {
class CInstanceLock;
}
struct CSettings;
class CSockSrv;
class QAction;
class QMenu;

class CMainFrame : public QObject {
    Q_OBJECT
public:
    // Menu and command ids.
    enum {
        IDR_MAINMENU = 131,  // right press on the icon
        IDR_HELPMENU = 140,  // left press on the icon
        ID_SCHEDULE = 32776,
        ID_SEND = 32777,
        ID_SETTINGS = 32778,
        ID_EXIT = 32779,
        ID_EDIT_ATESAKI = 32785,
        ID_OUTBOX = 32790,
        ID_APP_ABOUT = 57664,
        ID_HELP_INDEX = 57666,
    };
    enum class CreateResult { Ok, Cancelled, ListenFailed };

    static constexpr const char* kTipPrefix = "右クリックでメニュー表示　送信者：";
    static constexpr std::size_t kTipBytes = 63; // CP932 bytes the tip may hold

    explicit CMainFrame(CKorvidApp& app);
    ~CMainFrame() override;

    // Reads the settings (asking for them on the first run), opens the
    // listening socket and shows the tray icon.
    CreateResult Create();

    // The menu a tray activation opens, or null for the reasons that open none.
    QMenu* MenuFor(QSystemTrayIcon::ActivationReason reason) const;
    QMenu* Menu(int nMenuId) const;
    QAction* Action(int nCommandId) const;
    QSystemTrayIcon* TrayIcon() const { return m_pTrayIcon.get(); }
    // Where the tray icon is: what the XEmbed tray says, else (a
    // StatusNotifierItem host says nothing) around where it was last
    // pressed; empty while neither is known.
    QRect TrayIconRect() const;
    CSockSrv* SockSrv() const { return m_pSockSrv.get(); }

    // "右クリックでメニュー表示　送信者：" and the sender, cut to what the tip
    // holds without splitting a character.
    static QString TrayTip(const std::string& strSenderCp932);

    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    // No tray yet, some time after the start: tells the user, once, how to
    // get one. The icon shows as soon as a tray comes.
    void TellNoTray();
    void OnSettings();
    // The outbox: its count in the menu, what becomes of its messages told
    // in passing, and its window.
    void WatchOutbox(COutboxQueue& outbox);
    void OnOutbox();
    void OnEditAtesaki();
    void OnExit();
    // Who may connect: the accept-list, or everyone when it limits plain
    // messages only (RequireTrusted=accept-list: a message over TLS is
    // authenticated, judged and marked wherever it comes from).
    void ApplyAcceptList();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Listens where policy says and lets in whom it says; on failure the
    // listener stays as it was and pError says why.
    bool ApplyReceive(const CProfile::ReceivePolicy& policy, QString* pError);

private:
    // Connections reset by a limit are written to the log, at most once a
    // minute, as running counts.
    static constexpr std::chrono::minutes kRefusalLogInterval {1};

    bool RunFirstSettings(CSettings& settings);
    // Why the first listen failed, in the user's words.
    void TellListenFailed(const QString& strWhy) const;
    void BuildMenus();
    void LogRefusals();

    CKorvidApp& m_app;
    std::unique_ptr<CSockSrv> m_pSockSrv;
    // Held from just before listening to the end of the run: a start that
    // finds the port taken tells from it whether that is Korvid.
    std::unique_ptr<korvid::CInstanceLock> m_pInstanceLock;
    std::unique_ptr<QSystemTrayIcon> m_pTrayIcon;
    std::unique_ptr<QMenu> m_pMainMenu;
    std::unique_ptr<QMenu> m_pHelpMenu;
    QElapsedTimer m_menuOpened; // since the last menu opened from the icon
    std::optional<CNetAddress> m_listenAddress; // where the socket listens; none: every address
    CAcceptList m_acceptList;                   // AcceptFrom as in force
    QTimer m_refusalLog;
    QStringList m_gaveUp; // what the open give-up box tells
    std::set<std::string> m_keyClashesTold; // destination and key shown, told once a run
    std::optional<QPoint> m_lastIconPress; // where the pointer was when the icon was last pressed
};
