#include "app/MainFrm.h"

#include "addr/AtesakiDlg.h"
#include "app/Korvid.h"
#include "app/PeerHost.h"
#include "app/Profile.h"
#include "net/SockSrv.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>

namespace {

struct MenuItem {
    int nId;
    const char* pszText;
    bool bEnabled;
};

constexpr MenuItem kMainMenu[] = {
    {CMainFrame::ID_SCHEDULE, "スケジュール", true},
    {CMainFrame::ID_SEND, "送　　　　信", true},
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
    connect(Action(ID_SCHEDULE), &QAction::triggered, this, [this] { m_app.OpenBoard(); });
    connect(Action(ID_SEND), &QAction::triggered, this, [this] { m_app.Compose(); });
    connect(Action(ID_SETTINGS), &QAction::triggered, this, &CMainFrame::OnSettings);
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

    CPeerHost dlg;
    dlg.m_settings = preset;
    if (m_app.ExecDialog(dlg) != QDialog::Accepted)
        return false;
    settings = dlg.m_settings;
    if (!CProfile::Write(settings))
        TellProfileNotWritten();
    return true;
}

CMainFrame::CreateResult CMainFrame::Create()
{
    CSettings settings = CProfile::Read();
    if (settings.m_strSender.empty() && !RunFirstSettings(settings))
        return CreateResult::Cancelled;
    m_app.ApplySettings(settings);

    if (!m_pSockSrv->Listen(m_app.ListenPort())) {
        ShowMessage(nullptr, QStringLiteral("サーバー・ソケットがオープンできません。"));
        return CreateResult::ListenFailed;
    }
    // Messages wait in the queue until the data file is loaded (and a version
    // warning answered): a sender is told of delivery only once it is stored.
    m_pSockSrv->PauseAccepting();
    connect(m_pSockSrv.get(), &CSockSrv::messageReceived, &m_app, &CKorvidApp::AddNoteRecord,
            Qt::DirectConnection);

    m_pTrayIcon = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/icons/tray.svg")));
    m_pTrayIcon->setToolTip(TrayTip(m_app.Settings().m_strSender));
    connect(m_pTrayIcon.get(), &QSystemTrayIcon::activated, this, &CMainFrame::OnTrayActivated);
    // Shown even when no tray is there yet: a tray that starts later embeds it.
    m_pTrayIcon->show();
    return CreateResult::Ok;
}

QMenu* CMainFrame::MenuFor(QSystemTrayIcon::ActivationReason reason) const
{
    switch (reason) {
    case QSystemTrayIcon::Trigger: return m_pHelpMenu.get();
    case QSystemTrayIcon::Context: return m_pMainMenu.get();
    default: return nullptr; // double click, middle click
    }
}

void CMainFrame::OnTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (QMenu* menu = MenuFor(reason))
        menu->popup(QCursor::pos());
}

void CMainFrame::OnSettings()
{
    CPeerHost dlg;
    dlg.m_settings = m_app.Settings();
    if (m_app.ExecDialog(dlg) != QDialog::Accepted)
        return;
    if (!CProfile::Write(dlg.m_settings))
        TellProfileNotWritten();
    // The tip, the open notes and the store stay as they are; new paths are
    // used from the next read or write on.
    m_app.ApplySettings(dlg.m_settings);
}

void CMainFrame::OnEditAtesaki()
{
    // The dialog writes the address file itself on OK and stays open while
    // it cannot; Cancel drops every change.
    CAtesakiDlg dlg(m_app.AddressFilePath());
    m_app.ExecDialog(dlg);
}

void CMainFrame::OnExit()
{
    // The icon goes first; the data file is written by the shutdown.
    if (m_pTrayIcon)
        m_pTrayIcon->hide();
    emit m_app.quitRequested();
}
