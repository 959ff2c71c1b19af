#include "app/MainFrm.h"

#include "addr/AtesakiDlg.h"
#include "app/Korvid.h"
#include "app/Profile.h"
#include "compose/OutboxDlg.h"
#include "compose/OutboxQueue.h"
#include "compose/SosinDlg.h"
#include "app/SettingsDlg.h"
#include "net/SockSrv.h"
#include "net/presence/PresenceModel.h"
#include "platform/InstanceLock.h"
#include "ui/IconPixels.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"

#include "TrayIcon.h" // drawn at build time from res/icons/tray.svg

#include <QCursor>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTimer>
#include <QIcon>
#include <QMenu>

#include <cerrno>
#include <cstdio>

namespace {

struct MenuItem {
    int nId;
    const char* pszText;
    bool bEnabled;
};

constexpr MenuItem kMainMenu[] = {
    {CMainFrame::ID_SCHEDULE, "スケジュール", true},
    {CMainFrame::ID_SEND, "送　　　　信", true},
    {CMainFrame::ID_OUTBOX, "未送信メッセージ (0)", false},
    {CMainFrame::ID_SETTINGS, "設　　　　定", true},
    {CMainFrame::ID_EDIT_ATESAKI, "宛先の編集", true},
    {CMainFrame::ID_EXIT, "終　　　　了", true},
};

constexpr MenuItem kHelpMenu[] = {
    {CMainFrame::ID_APP_ABOUT, "バージョン情報...", true},
    {CMainFrame::ID_HELP_INDEX, "ヘルプ...", true},
};

template <std::size_t N> std::unique_ptr<QMenu> MakeMenu(const MenuItem (&items)[N])
{
    auto menu = std::make_unique<QMenu>();
    for (const MenuItem& item : items) {
        QAction* action = menu->addAction(QString::fromUtf8(item.pszText));
        action->setData(item.nId);
        action->setEnabled(item.bEnabled);
    }
    return menu;
}

} // namespace

CMainFrame::CMainFrame(CKorvidApp& app)
    : m_app(app)
    , m_pSockSrv(std::make_unique<CSockSrv>())
{
    BuildMenus();
    m_refusalLog.setSingleShot(true);
    m_refusalLog.setInterval(kRefusalLogInterval);
    connect(&m_refusalLog, &QTimer::timeout, this, &CMainFrame::LogRefusals);
    connect(m_pSockSrv.get(), &CSockSrv::refused, this, [this] {
        if (!m_refusalLog.isActive())
            m_refusalLog.start();
    });
}

CMainFrame::~CMainFrame()
{
    if (m_pTrayIcon)
        m_pTrayIcon->hide();
}

void CMainFrame::BuildMenus()
{
    m_pMainMenu = MakeMenu(kMainMenu);
    m_pHelpMenu = MakeMenu(kHelpMenu);
    for (QMenu* menu : {m_pMainMenu.get(), m_pHelpMenu.get()}) {
        menu->installEventFilter(this);
        connect(menu, &QMenu::aboutToShow, this, [this] { m_menuOpened.start(); });
    }
    connect(Action(ID_SCHEDULE), &QAction::triggered, this, [this] { m_app.OpenBoard(); });
    connect(Action(ID_SEND), &QAction::triggered, this, [this] { m_app.Compose(); });
    connect(Action(ID_SETTINGS), &QAction::triggered, this, &CMainFrame::OnSettings);
    connect(Action(ID_OUTBOX), &QAction::triggered, this, &CMainFrame::OnOutbox);
    connect(Action(ID_EXIT), &QAction::triggered, this, &CMainFrame::OnExit);
    connect(Action(ID_EDIT_ATESAKI), &QAction::triggered, this, &CMainFrame::OnEditAtesaki);
    connect(Action(ID_APP_ABOUT), &QAction::triggered, this, [this] { m_app.ShowAbout(); });
    connect(Action(ID_HELP_INDEX), &QAction::triggered, this, [this] { m_app.WinHelp(); });
}

QMenu* CMainFrame::Menu(int nMenuId) const
{
    switch (nMenuId) {
    case IDR_MAINMENU: return m_pMainMenu.get();
    case IDR_HELPMENU: return m_pHelpMenu.get();
    default: return nullptr;
    }
}

QAction* CMainFrame::Action(int nCommandId) const
{
    for (QMenu* menu : {m_pMainMenu.get(), m_pHelpMenu.get()}) {
        for (QAction* action : menu->actions()) {
            if (action->data().toInt() == nCommandId)
                return action;
        }
    }
    return nullptr;
}

QString CMainFrame::TrayTip(const std::string& strSenderCp932)
{
    const std::string tip = *korvid::Utf8ToCp932(kTipPrefix) + strSenderCp932;
    return FromCp932(korvid::Cp932Prefix(tip, kTipBytes));
}

bool CMainFrame::RunFirstSettings(CSettings& settings)
{
    // The sender starts empty; the paths show what is stored or, where
    // nothing is, the default files, so that OK alone gives a working setup.
    CSettings preset = settings;
    preset.m_strSender.clear();
    if (preset.m_strDataPath.empty())
        preset.m_strDataPath = CProfile::DefaultDataPath();
    if (preset.m_strAddressPath.empty())
        preset.m_strAddressPath = CProfile::DefaultAddressPath();
    if (preset.m_strCsvPath.empty())
        preset.m_strCsvPath = CProfile::DefaultCsvPath();

    CSettingsDlg dlg;
    dlg.m_settings = preset;
    dlg.m_receive = CProfile::ReadReceive();
    dlg.m_trust = CProfile::ReadTrust();
    dlg.m_strOwnId = QString::fromStdString(m_app.OwnKeyId().Text());
    if (m_app.ExecDialog(dlg) != QDialog::Accepted)
        return false;
    settings = dlg.m_settings;
    // The receive values go into the user's profile only when changed: the
    // system's defaults keep applying to a user who never set them.
    if (!CProfile::Write(settings) || !CProfile::WriteReceive(dlg.m_receive) || !CProfile::WriteTrust(dlg.m_trust))
        TellProfileNotWritten();
    return true;
}

CMainFrame::CreateResult CMainFrame::Create()
{
    CSettings settings = CProfile::Read();
    if (settings.m_strSender.empty() && !RunFirstSettings(settings))
        return CreateResult::Cancelled;
    m_app.ApplySettings(settings);

    QString strBadSetting;
    auto receive = CProfile::ParseReceive(CProfile::ReadReceive(), &strBadSetting);
    if (!receive) {
        // Not a reason to miss messages: today's way holds until it is put right.
        CPrompts::Current().Notify(strBadSetting
                                       + QStringLiteral("\n\n設定が直るまで、すべてのアドレスで"
                                                        "すべての相手から受信します。"),
                                   CPrompts::Icon::Warning);
        receive.emplace();
    }
    // Taken only now: of two starts that both asked for the first settings,
    // the one that comes here first is the one running.
    m_pInstanceLock = std::make_unique<korvid::CInstanceLock>(m_app.LockPath());
    QString strWhy;
    if (!ApplyReceive(*receive, &strWhy)) {
        TellListenFailed(strWhy);
        return CreateResult::ListenFailed;
    }
    // Messages wait in the queue until the data file is loaded (and a version
    // warning answered); a sender is told of delivery only once it is on disk.
    m_pSockSrv->PauseAccepting();
    // Colleagues of the address book and those presence hears keep their
    // part of the port whoever else fills it.
    m_pSockSrv->SetKnownHosts([this](const CNetAddress& address) {
        const CPresenceModel* pPresence = m_app.Presence();
        return pPresence && pPresence->IsKnown(address);
    });
    connect(m_pSockSrv.get(), &CSockSrv::messageReceived, &m_app, &CKorvidApp::ReceiveMessage,
            Qt::DirectConnection);

    m_pTrayIcon = std::make_unique<QSystemTrayIcon>(IconFromPixels(kTrayIcon));
    m_pTrayIcon->setToolTip(TrayTip(m_app.Settings().m_strSender));
    CPrompts::SetTrayIcon(m_pTrayIcon.get());
    // The icon carries the main menu: the tray opens it on a right press, and
    // a StatusNotifierItem host shows it as its own.
    m_pTrayIcon->setContextMenu(m_pMainMenu.get());
    connect(m_pTrayIcon.get(), &QSystemTrayIcon::activated, this, &CMainFrame::OnTrayActivated);
    // Shown even when no tray is there yet: a tray that starts later embeds it.
    m_pTrayIcon->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(m_app.TrayWaitMs(), this, &CMainFrame::TellNoTray);
    return CreateResult::Ok;
}

void CMainFrame::TellListenFailed(const QString& strWhy) const
{
    if (m_pSockSrv->ErrorNumber() == EADDRINUSE
        && m_pInstanceLock->GetState() == korvid::CInstanceLock::State::HeldElsewhere) {
        ShowMessage(nullptr,
                    QStringLiteral("Korvid はすでに起動しています。\n"
                                   "システムトレイ（通知領域）の Korvid のアイコンから使ってください。"),
                    CPrompts::Icon::Information);
        return;
    }
    QString strReason = strWhy;
    if (strReason.isEmpty()) {
        strReason = m_pSockSrv->ErrorNumber() == EADDRINUSE
                      ? QStringLiteral("\nポート %1 はほかのプログラムが使っています。").arg(m_app.ListenPort())
                      : QStringLiteral("\n（ポート %1：%2）").arg(m_app.ListenPort()).arg(m_pSockSrv->ErrorString());
    }
    ShowMessage(nullptr, QStringLiteral("サーバー・ソケットがオープンできません。") + strReason);
}

QMenu* CMainFrame::MenuFor(QSystemTrayIcon::ActivationReason reason) const
{
    switch (reason) {
    case QSystemTrayIcon::Trigger: return m_pHelpMenu.get();
    case QSystemTrayIcon::Context: return m_pMainMenu.get();
    default: return nullptr; // double click, middle click
    }
}

QRect CMainFrame::TrayIconRect() const
{
    if (m_pTrayIcon && m_pTrayIcon->isVisible())
        if (const QRect rc = m_pTrayIcon->geometry(); rc.isValid())
            return rc;
    // A panel's icons are at most this big; the pointer was on it.
    constexpr int kIconSpan = 48;
    if (m_lastIconPress)
        return QRect(*m_lastIconPress - QPoint(kIconSpan / 2, kIconSpan / 2), QSize(kIconSpan, kIconSpan));
    return {};
}

void CMainFrame::OnTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    m_lastIconPress = QCursor::pos();
    // The main menu is the icon's own: the tray or its host opens it.
    QMenu* menu = MenuFor(reason);
    if (menu && !(m_pTrayIcon && menu == m_pTrayIcon->contextMenu()))
        menu->popup(QCursor::pos());
}

void CMainFrame::TellNoTray()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // The command stands on a line of its own, so the box never breaks the
    // package name at its hyphens.
    const QString key = QStringLiteral("notray");
    CPrompts::Current().NotifyKeyed(
        key,
        QStringLiteral("システムトレイ（通知領域）が見つかりません。\n"
                       "メッセージはこのまま付箋として受信します。Korvid のアイコンと"
                       "メニュー（設定・終了など）は、トレイが使えるようになるとすぐに現れます。\n\n"
                       "トレイを使えるようにするには：\n"
                       "・GNOME では、拡張機能「AppIndicator and KStatusNotifierItem Support」を"
                       "次のコマンドで入れ、ログインし直して「拡張機能」で有効にしてください。\n"
                       "    sudo apt install gnome-shell-extension-appindicator\n"
                       "・そのほかのデスクトップでは、パネルに「システムトレイ」"
                       "（「通知領域」）を追加してください。"),
        CPrompts::Icon::Information);
    // Once a tray comes the notice no longer holds: it closes itself.
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, [watch, key] {
        if (!CPrompts::Current().IsNoticeOpen(key)) {
            watch->deleteLater();
        } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
            CPrompts::Current().CloseNotice(key);
            watch->deleteLater();
        }
    });
    watch->start(500);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // The menu opens under the cursor at the first press of a double click;
    // the second press must not pick the item it lands on.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (m_menuOpened.isValid()
            && m_menuOpened.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval())
            return true;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CMainFrame::OnSettings()
{
    CSettingsDlg dlg;
    dlg.m_settings = m_app.Settings();
    const CProfile::ReceiveSettings receive = CProfile::ReadReceive();
    dlg.m_receive = receive;
    const CProfile::TrustSettings trust = m_app.TrustSettings();
    dlg.m_trust = trust;
    dlg.m_strOwnId = QString::fromStdString(m_app.OwnKeyId().Text());
    if (m_app.ExecDialog(dlg) != QDialog::Accepted)
        return;
    // Applied first: a new data path holds the store before the profile
    // names it, so that a start after a kill between the two finds the data.
    // The tip, the open notes and the store stay as they are; new paths are
    // used from the next read or write on.
    m_app.ApplySettings(dlg.m_settings);
    bool bWritten = CProfile::Write(dlg.m_settings);
    if (dlg.m_receive != receive) {
        // The dialog read both values; only the socket can still refuse.
        QString strWhy;
        const auto policy = CProfile::ParseReceive(dlg.m_receive, &strWhy);
        if (policy && ApplyReceive(*policy, &strWhy))
            bWritten = CProfile::WriteReceive(dlg.m_receive) && bWritten;
        else
            ShowMessage(nullptr,
                        QStringLiteral("受信するアドレスで受信できません。受信の設定は元のままです。") + strWhy,
                        CPrompts::Icon::Warning);
    }
    if (dlg.m_trust != trust) {
        m_app.ApplyTrust(dlg.m_trust);
        bWritten = CProfile::WriteTrust(dlg.m_trust) && bWritten;
    }
    if (!bWritten)
        TellProfileNotWritten();
}

bool CMainFrame::ApplyReceive(const CProfile::ReceivePolicy& policy, QString* pError)
{
    const bool bListening = m_pSockSrv->Port() != 0;
    if (!bListening || policy.listenAddress != m_listenAddress) {
        const quint16 nPort = bListening ? m_pSockSrv->Port() : m_app.ListenPort();
        m_pSockSrv->StopListening();
        if (!m_pSockSrv->Listen(nPort, policy.listenAddress)) {
            // The address an admin chose is named: it may not be this machine's.
            if (pError && policy.listenAddress)
                *pError = QStringLiteral("\n（%1、ポート %2：%3）")
                              .arg(QString::fromStdString(policy.listenAddress->ToString()))
                              .arg(nPort)
                              .arg(m_pSockSrv->ErrorString());
            if (bListening)
                m_pSockSrv->Listen(nPort, m_listenAddress); // back to where it was
            return false;
        }
        m_listenAddress = policy.listenAddress;
    }
    m_acceptList = policy.acceptList;
    m_app.SetPlainAcceptList(policy.acceptList);
    ApplyAcceptList();
    CSockSrv::Limits limits = m_pSockSrv->CurrentLimits();
    limits.nV4Prefix = policy.nV4Prefix;
    m_pSockSrv->SetLimits(limits);
    if (CPresenceModel* pPresence = m_app.Presence()) {
        CPresenceModel::Options options = pPresence->CurrentOptions();
        options.acceptList = policy.acceptList;
        pPresence->SetOptions(options);
    }
    return true;
}

void CMainFrame::ApplyAcceptList()
{
    const bool bPlainOnly = m_app.TrustSettings().eRequire == CProfile::RequireTrusted::AcceptList;
    m_pSockSrv->SetAcceptList(bPlainOnly ? CAcceptList() : m_acceptList);
}

void CMainFrame::LogRefusals()
{
    const CSockSrv::Refusals& counts = m_pSockSrv->RefusalCounts();
    std::fprintf(stderr,
                 "korvid: connections reset since the start: %llu from outside the accept-list, "
                 "%llu past a host's open connections, %llu past a stranger network's, "
                 "%llu past all open connections, %llu messages past a host's rate\n",
                 static_cast<unsigned long long>(counts.nNotAllowed),
                 static_cast<unsigned long long>(counts.nHostFull),
                 static_cast<unsigned long long>(counts.nNetworkFull),
                 static_cast<unsigned long long>(counts.nTotalFull),
                 static_cast<unsigned long long>(counts.nOverRate));
}

void CMainFrame::WatchOutbox(COutboxQueue& outbox)
{
    const auto showCount = [this](int nCount) {
        Action(ID_OUTBOX)->setText(QStringLiteral("未送信メッセージ (%1)").arg(nCount));
        Action(ID_OUTBOX)->setEnabled(nCount > 0);
    };
    showCount(static_cast<int>(outbox.Messages().size()));
    connect(&outbox, &COutboxQueue::changed, this, showCount);
    // Who and what, by the address book as it is when it is told.
    const auto about = [this](const CMessData& rec) {
        const QString name = NameInBook(m_app.AddressFilePath(), rec.m_strTo.str());
        return MessageSubject(name.isEmpty() ? FromCp932(rec.m_strTo) : name, rec);
    };
    connect(&outbox, &COutboxQueue::delivered, this, [about](const CMessData& rec) {
        CPrompts::Current().Inform(QStringLiteral("未送信だったメッセージを送信しました：") + about(rec));
    });
    // Stays until seen; a second one joins the open box, which then lists
    // each, so none is out of sight before the box is closed.
    connect(&outbox, &COutboxQueue::gaveUp, this, [this, about](const CMessData& rec, CSockClt::Outcome outcome) {
        const QString key = QStringLiteral("outbox-gave-up");
        if (!CPrompts::Current().IsNoticeOpen(key))
            m_gaveUp.clear();
        m_gaveUp << QStringLiteral("%1を送れませんでした。\n%2").arg(about(rec), CSockClt::OutcomeText(outcome));
        CPrompts::Current().NotifyKeyed(key,
                                        m_gaveUp.join(QStringLiteral("\n\n"))
                                            + QStringLiteral("\n\n自動の再送はやめました。トレイのメニューの"
                                                             "「未送信メッセージ」から、送り直すか削除してください。"),
                                        CPrompts::Icon::Warning);
    });
    // A key that is not the colleague's is told once a run for each key
    // shown; the message stays kept, and is never sent to that key.
    connect(&outbox, &COutboxQueue::keyRefused, this,
            [this, about](const CMessData& rec, const CSockClt::KeyClash& clash) {
                const std::string once = rec.m_strTo.str() + "\t" + clash.shown.Text();
                if (!m_keyClashesTold.insert(once).second)
                    return;
                CPrompts::Current().NotifyKeyed(
                    QStringLiteral("outbox-key-refused"),
                    QStringLiteral("%1を送りませんでした。\n%2\nメッセージは未送信メッセージに残してあります。")
                        .arg(about(rec), CSockClt::OutcomeText(CSockClt::Outcome::KeyChanged, clash)),
                    CPrompts::Icon::Warning);
            });
    connect(&outbox, &COutboxQueue::failed, this, [](const QString& strError) {
        CPrompts::Current().NotifyKeyed(QStringLiteral("outbox-failed"),
                                        QStringLiteral("未送信メッセージのファイルが読み書きできません。\n%1").arg(strError),
                                        CPrompts::Icon::Error);
    });
}

void CMainFrame::OnOutbox()
{
    if (COutboxQueue* pOutbox = m_app.Outbox()) {
        COutboxDlg dlg(*pOutbox, m_app.AddressFilePath());
        m_app.ExecDialog(dlg);
    }
}

void CMainFrame::OnEditAtesaki()
{
    // The dialog writes the address file itself on OK and stays open while
    // it cannot; Cancel drops every change.
    CAtesakiDlg dlg(m_app.AddressFilePath());
    // The file may have changed since (korvidctl, another copy's dialog).
    m_app.UpdatePresenceHosts();
    dlg.SetPresence(m_app.Presence());
    dlg.SetConfirmer([this, &dlg](const CAteData& entry) { m_app.ConfirmEntry(entry, &dlg); });
    if (m_app.ExecDialog(dlg) == QDialog::Accepted) {
        m_app.UpdatePresenceHosts();
        m_app.UpdatePinsFromAddressBook();
    }
}

void CMainFrame::OnExit()
{
    // The icon goes first; the data file is written by the shutdown.
    if (m_pTrayIcon)
        m_pTrayIcon->hide();
    emit m_app.quitRequested();
}
