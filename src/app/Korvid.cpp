#include "app/Korvid.h"

#include "app/AboutDlg.h"
#include "app/MainFrm.h"
#include "app/Profile.h"
#include "compose/OutboxQueue.h"
#include "compose/SosinDlg.h"
#include "data/AddressFile.h"
#include "data/CsvExport.h"
#include "data/Journal.h"
#include "data/Outbox.h"
#include "net/presence/PresenceModel.h"
#include "net/SockSrv.h"
#include "platform/CodePage.h"
#include "platform/FileMapping.h"
#include "notes/NoteTable.h"
#include "ui/PairDlg.h"
#include "ui/QtCodePage.h"
#include "schedule/ReminderClock.h"
#include "schedule/SchDlg.h"
#include "ui/Prompts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QSystemTrayIcon>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QProcess>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <malloc.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>

// The resources live in a static library: without this reference the
// linker would drop them.
static void InitResources()
{
    Q_INIT_RESOURCE(korvid);
}

namespace {

QString FromPath(const std::string& path)
{
    return QString::fromStdString(path);
}

// Out of the taskbar (or where there is none) a minimised dialog is lost.
void BringForward(QDialog& dialog)
{
    dialog.setWindowState(dialog.windowState() & ~Qt::WindowMinimized);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
}

// Our dialogs ask for no minimise button, but some window managers (openbox)
// draw one anyway: a dialog minimised there comes straight back.
class CKeepRestored : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && event->type() == QEvent::WindowStateChange && dialog->isMinimized())
            QTimer::singleShot(0, dialog, [dialog] { BringForward(*dialog); });
        return false;
    }
};

// Makes the key in folder, by the program maker (run as "maker --make-key
// folder", its error on its output) or, without one, here; the error, empty
// when the key is there.
std::string MakeKey(const std::string& folder, const std::string& maker)
{
    std::string error;
    if (maker.empty()) {
        CTlsLink(folder).Id(&error);
    } else {
        int pipeFds[2];
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
            char arg1[] = "--make-key";
            std::string folderArg = folder;
            char* argv[] = {const_cast<char*>(maker.c_str()), arg1, folderArg.data(), nullptr};
            if (::posix_spawn(&pid, maker.c_str(), &actions, nullptr, argv, environ) != 0)
                pid = -1;
            ::close(pipeFds[1]);
            char buffer[512];
            ssize_t n;
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    error.append(buffer, static_cast<std::size_t>(n));
            ::close(pipeFds[0]);
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pid <= 0)
            error = "この PC の鍵を作るプログラム " + maker + " を起動できません";
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (error.empty())
                error = "この PC の鍵を作れませんでした";
        } else {
            error.clear();
        }
    }
    return error;
}

} // namespace

CKorvidApp::CKorvidApp(QObject* parent)
    : CKorvidApp(Options(), parent)
{
}

CKorvidApp::CKorvidApp(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    InitResources();
    m_records.SetPath(DataFilePath());
    m_records.SetUnsavedFolder(UnsavedFolder());
    m_records.SetFailureReporter(
        [this](const std::string& path, CRecordBook::FailureKind kind, const std::string& error) {
            ReportSaveFailure(path, kind, error);
        });
    // The writer's thread says a write ended; its outcome is taken here.
    m_records.SetWaker([this] {
        QMetaObject::invokeMethod(this, [this] { m_records.Pump(); }, Qt::QueuedConnection);
    });
}

CKorvidApp::~CKorvidApp()
{
    if (m_keyMaker.joinable())
        m_keyMaker.join(); // a key being made is a few milliseconds away
    if (m_pKey)
        m_pKey->SetUnusableHandler({});
    m_pReminders.reset();
    m_pNotes.reset();
    m_pMainWnd.reset();
}

bool CKorvidApp::InitInstance()
{
    // Reading the font list is a third of a start with notes; it runs beside
    // the reading of the settings and the data file, and the first note
    // waits for it (WaitForFontList).
    m_fontListRead = std::async(std::launch::async, [] {
        QFontDatabase::hasFamily(QString());
        // The font configuration is parsed in this thread's own malloc arena,
        // which outlives the thread: the parse's freed buffers go back now.
        // (One arena for all threads would make the two readers wait on
        // each other.)
        malloc_trim(0);
    });
    OpenKey();
    m_pMainWnd = std::make_unique<CMainFrame>(*this);
    if (m_pMainWnd->Create() != CMainFrame::CreateResult::Ok)
        return false;

    m_pNotes = std::make_unique<CNoteTable>(m_records, ScreenRect());
    m_pNotes->SetKeepFree([this] { return m_pMainWnd ? m_pMainWnd->TrayIconRect() : QRect(); });
    // A panel that starts after us (at login) takes its part of the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && m_options.sizeScreen.isEmpty())
        connect(screen, &QScreen::availableGeometryChanged, this,
                [this] { m_pNotes->SetScreen(ScreenRect()); });
    m_pNotes->SetFont(m_settings.m_strFontName, m_settings.m_nFontSize);
    m_pNotes->SetForwarder([this](const CMessData& rec) { Forward(rec); });
    m_pNotes->SetConfirmer([this](const CMessData& rec) { ConfirmSender(rec); });
    m_pSchDlg = nullptr;
    TellPinLoad(m_trust.LoadPins(PinPath()));
    if (const int nBad = m_pContacts->UnreadableLines(); nBad > 0)
        CPrompts::Current().NotifyKeyed(
            QStringLiteral("contacts"),
            QStringLiteral("暗号化して送受信した相手の記録 %1 に読めない行が %2 行ありました。その相手の鍵は覚えていないため、"
                           "次に届いたときの鍵を新たに覚えます。元のファイルは、次に書き直す前に別の名前で残します。")
                .arg(FromPath(m_pContacts->Path()))
                .arg(nBad),
            CPrompts::Icon::Warning);
    ApplyTrust(CProfile::ReadTrust());
    m_pOutbox = std::make_unique<COutboxQueue>(OutboxPath(), SendPort(), m_options.outboxWaits);
    // Senders ask the pins and the roster first, then what the link saw.
    m_pOutbox->SetPeerTrust(&m_trust);
    m_pMainWnd->WatchOutbox(*m_pOutbox);
    StartPresence();

    if (!CheckVersion())
        return false;

    SerializeData(false);
    // Senders are answered while the user thinks about a start-up question.
    m_pMainWnd->SockSrv()->ResumeAccepting();
    TellLoadOutcome();

    // Reminders that fell due while the program was not running come up
    // now, after the load's own questions.
    m_pReminders = std::make_unique<CReminderClock>(
        CReminderClock::Services {
            .records = m_records, .notes = *m_pNotes, .strLogPath = ReminderPath(), .notify = {}, .pAlarm = {}},
        m_settings.m_nRemindMinutes);
    m_pReminders->Start();

    // Changes go into the journal; a quiet while after the last one, it is
    // folded into the data file (and at the end of the run, or when it has
    // grown). A single shot: nothing wakes the program while nothing happens.
    m_pFoldTimer = new QTimer(this);
    m_pFoldTimer->setSingleShot(true);
    m_pFoldTimer->setInterval(kFoldAfterQuietMs);
    connect(m_pFoldTimer, &QTimer::timeout, this, [this] { m_records.Fold(); });
    m_records.Listen([this](const CMessData&) { m_pFoldTimer->start(); });
    return true;
}

void CKorvidApp::ApplySettings(const CSettings& settings)
{
    m_settings = settings;
    m_records.SetPath(DataFilePath());
    m_records.SetUnsavedFolder(UnsavedFolder());
    if (m_pNotes)
        m_pNotes->SetFont(m_settings.m_strFontName, m_settings.m_nFontSize);
    if (m_pReminders)
        m_pReminders->SetLead(m_settings.m_nRemindMinutes);
    // A new sender name is announced at once.
    if (m_pPresence) {
        CPresenceModel::Options options = m_pPresence->CurrentOptions();
        options.strName = korvid::Cp932ToUtf8(m_settings.m_strSender);
        m_pPresence->SetOptions(options);
    }
}

bool CKorvidApp::CheckVersion()
{
    if (CProfile::ReadVersion() != QLatin1String(CProfile::kOldVersion))
        return true;
    // Without a data file (nor its journal) there are no notes an older run
    // left: the layout is confirmed as OK would. A link counts as a file, even
    // a dangling one (a share not mounted yet), and so does a path that cannot
    // be looked at.
    const auto present = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
    };
    if (!present(DataFilePath()) && !present(journal::PathFor(DataFilePath()))) {
        if (!CProfile::WriteVersion(QLatin1String(CProfile::kCurrentVersion)))
            TellProfileNotWritten();
        return true;
    }
    const auto answer = CPrompts::Current().Ask(
        nullptr,
        QStringLiteral("ヴァージョンアップにあったっては、付箋をすべてスケジュール表に格納してから行ってください。"
                       "付箋が残っているとデータ全体が破壊されます。"),
        CPrompts::Icon::Error, QMessageBox::Ok | QMessageBox::Cancel);
    if (answer != QMessageBox::Ok)
        return false; // "1.20" is not written: the warning comes again next time
    if (!CProfile::WriteVersion(QLatin1String(CProfile::kCurrentVersion)))
        TellProfileNotWritten();
    return true;
}

std::string CKorvidApp::KeyFolder() const
{
    return m_options.strUnsavedFolder.empty() ? CProfile::DataFolder() : m_options.strUnsavedFolder;
}

void CKorvidApp::OpenKey()
{
    m_pContacts = std::make_unique<CSecureContacts>(KeyFolder() + "/SecureContacts.txt");
    m_pContacts->SetAnnouncement([this](const std::string& host) {
        return m_pPresence && m_pPresence->AnnouncesTls(host);
    });
    m_trust.SetContacts(m_pContacts.get());
    // Only the ID is read here, from Key.id: OpenSSL is loaded at the first
    // TLS connection. A first start has the key made by a program of its
    // own, a moment after the start (a TLS connection before it is done
    // makes it here).
    m_pKey = std::make_shared<CTlsLink>(KeyFolder());
    CTlsLink::SetDefault(m_pKey);
    // Key.id may name a key that no longer opens: colleagues then fail to
    // send here, and only this user can mend it.
    m_pKey->SetUnusableHandler([this](const std::string& strError) {
        QMetaObject::invokeMethod(this, [this, strError] { TellKeyUnusable(strError); }, Qt::QueuedConnection);
    });
    if (m_pKey->KnownId())
        return;
    QTimer::singleShot(kKeyAfterStart, this, [this] {
        if (m_keyMaker.joinable() || m_bExiting)
            return;
        m_keyMaker = std::thread([this, folder = KeyFolder(), maker = m_options.strKeyMaker] {
            const std::string error = MakeKey(folder, maker);
            QMetaObject::invokeMethod(this, [this, error] { OnKeyMade(error); }, Qt::QueuedConnection);
        });
    });
}

CKeyId CKorvidApp::OwnKeyId() const
{
    // Read from Key.id: asking for the ID never loads OpenSSL.
    const auto id = m_pKey ? m_pKey->KnownId() : std::nullopt;
    return id.value_or(CKeyId());
}

void CKorvidApp::TellKeyUnusable(const std::string& strError)
{
    std::fprintf(stderr, "korvid: the key cannot be used: %s\n", strError.c_str());
    const bool bTold = !m_strKeyError.empty(); // a start that found no key said so
    m_strKeyError = strError;
    if (m_bExiting || bTold)
        return;
    CPrompts::Current().NotifyKeyed(
        QStringLiteral("key"),
        QStringLiteral("%1\nほかの Korvid との暗号化した送受信ができません。相手からの送信も届きません。\n"
                       "鍵のファイルを元に戻してください。戻せないときは、%2 の Key.pem、Key.crt、Key.id を削除して"
                       " Korvid を起動し直すと、新しい鍵が作られます（ID が変わるため、相手の画面には鍵が変わったと"
                       "表示されます）。")
            .arg(QString::fromStdString(strError), FromPath(KeyFolder())),
        CPrompts::Icon::Warning);
}

void CKorvidApp::OnKeyMade(const std::string& strError)
{
    if (m_keyMaker.joinable())
        m_keyMaker.join();
    if (!strError.empty() || !m_pKey->KnownId()) {
        const bool bTold = !m_strKeyError.empty(); // a connection found the key unusable first
        m_strKeyError = strError.empty() ? std::string("この PC の鍵を読めません") : strError;
        std::fprintf(stderr, "korvid: no key: %s\n", m_strKeyError.c_str());
        if (!m_bExiting && !bTold)
            CPrompts::Current().Notify(QStringLiteral("%1\nほかの Korvid との暗号化した送受信はできません"
                                                      "（暗号化しない送受信はこれまでどおりです）。")
                                           .arg(QString::fromStdString(m_strKeyError)),
                                       CPrompts::Icon::Warning);
        return;
    }
    // Announced from now on: colleagues send to this one over TLS.
    if (m_pPresence) {
        CPresenceModel::Options options = m_pPresence->CurrentOptions();
        options.bTls = true;
        m_pPresence->SetOptions(options);
    }
}

void CKorvidApp::StartPresence()
{
    const CProfile::PresenceSettings values = CProfile::ReadPresence();
    CPresenceModel::Options options;
    options.bAnnounce = values.bAnnounce;
    options.bBrowse = values.bBrowse;
    options.interval = std::chrono::seconds(values.nIntervalSeconds);
    options.nListenPort = m_options.nPort;
    options.nPeerPort = SendPort();
    options.nMessagePort = SendPort();
    options.strName = korvid::Cp932ToUtf8(m_settings.m_strSender);
    options.strVersion = CProfile::kCurrentVersion;
    options.bTls = m_pKey && m_pKey->KnownId(); // else once the key is made
    // A test's program on a free port has nothing to publish.
    options.bDnsSd = m_options.nPort != 0;
    if (const auto receive = CProfile::ParseReceive(CProfile::ReadReceive(), nullptr))
        options.acceptList = receive->acceptList;
    m_pPresence = std::make_unique<CPresenceModel>();
    m_pPresence->SetStateFile(QString::fromStdString(CProfile::DefaultPresencePath()));
    // What waits for a host goes as soon as it is seen; the queue finds
    // what was written to a name that leads there itself.
    connect(m_pPresence.get(), &CPresenceModel::hostSeen, this, [this](const QStringList& hosts) {
        if (m_pOutbox && !hosts.isEmpty())
            m_pOutbox->PeerSeen(hosts.first().toStdString());
    });
    UpdatePresenceHosts();
    if (!m_pPresence->Start(options))
        std::fprintf(stderr, "korvid: presence on UDP %u is off: %s\n", unsigned(options.nListenPort),
                     qPrintable(m_pPresence->ErrorString()));
    // Said once; the address book says it too when nobody is found.
    if (!m_pPresence->DnsSdError().isEmpty())
        std::fprintf(stderr, "korvid: DNS-SD is not used (%s): presence goes by UDP %u alone\n",
                     m_pPresence->DnsSdError().toUtf8().constData(), unsigned(options.nPeerPort));
}

void CKorvidApp::UpdatePresenceHosts()
{
    if (!m_pPresence)
        return;
    CAteSet set;
    ReadAddressFile(AddressFilePath(), set);
    std::vector<std::string> hosts;
    for (const CAteData& entry : set)
        if (!entry.IsGroup())
            hosts.push_back(korvid::Cp932ToUtf8(entry.m_strAddress));
    m_pPresence->SetHosts(hosts);
}

int CKorvidApp::ExitInstance()
{
    m_bExiting = true;
    // The others see this PC leave at once.
    if (m_pPresence)
        m_pPresence->Stop();
    SerializeData(true);
    KeepUnsaved();
    return 0;
}

void CKorvidApp::EndRun()
{
    QCoreApplication::exit(0);
}

std::string CKorvidApp::DataFilePath() const
{
    return m_settings.m_strDataPath.empty() ? CProfile::DefaultDataPath()
                                               : m_settings.m_strDataPath;
}

std::string CKorvidApp::AddressFilePath() const
{
    return m_settings.m_strAddressPath.empty() ? CProfile::DefaultAddressPath()
                                               : m_settings.m_strAddressPath;
}

std::string CKorvidApp::UnsavedFolder() const
{
    return m_options.strUnsavedFolder.empty() ? CProfile::DataFolder() : m_options.strUnsavedFolder;
}

std::string CKorvidApp::LockPath() const
{
    return m_options.strLockPath.empty() ? CProfile::DefaultLockPath() : m_options.strLockPath;
}

std::string CKorvidApp::ReminderPath() const
{
    return m_options.strReminderPath.empty() ? CProfile::DataFolder() + "Reminders.txt"
                                             : m_options.strReminderPath;
}

std::string CKorvidApp::CsvFilePath() const
{
    return m_settings.m_strCsvPath.empty() ? CProfile::DefaultCsvPath()
                                               : m_settings.m_strCsvPath;
}

void CKorvidApp::SerializeData(bool bStoring)
{
    if (bStoring) {
        m_records.Save();
        return;
    }
    if (!m_pNotes)
        return;
    const RetentionWindow window =
        ComputeRetentionWindow(korvid::Now(), m_settings.m_nPreHoji, m_settings.m_nLastHoji);
    m_nRefusedNotes = 0;
    m_loadResult = m_records.Load(window, [this](CMessData& rec) { RestoreNote(rec); });
    WaitForFontList();
}

void CKorvidApp::TellLoadOutcome()
{
    const CRecordBook::LoadResult& result = m_loadResult;
    if (result.status == CMessStore::LoadResult::Damaged) {
        ShowMessage(nullptr,
                    QStringLiteral("データの読み込みに一部失敗しました。"
                                   "データが一部欠落している可能性があります。"),
                    CPrompts::Icon::Error);
    } else if (result.status == CMessStore::LoadResult::Unreadable) {
        // Writing would replace a file we could not read: it is left alone.
        ShowMessage(nullptr,
                    QStringLiteral("データファイルを読み込めません。"
                                   "このファイルには書き込みません。\n")
                        + FromPath(m_records.Path())
                        + QStringLiteral("\nこの実行で受け取ったデータは、次のフォルダーへ"
                                         "unsaved-日付-時刻.dat として保存します。\n")
                        + FromPath(UnsavedFolder()),
                    CPrompts::Icon::Error);
    }
    TellJournalOutcome(result);
    // Taken in only where they can be written back.
    if (result.status != CMessStore::LoadResult::Unreadable) {
        const RetentionWindow window =
            ComputeRetentionWindow(korvid::Now(), m_settings.m_nPreHoji, m_settings.m_nLastHoji);
        OfferUnsaved(window);
    }
    // One box for all the notes that found no slot, not one per note.
    if (m_nRefusedNotes > 0)
        ShowMessage(nullptr,
                    QStringLiteral("これ以上は付箋を作成できません\n"
                                   "%1 件の付箋はスケジュールボードに移しました。")
                        .arg(m_nRefusedNotes),
                    CPrompts::Icon::Error);
}

void CKorvidApp::TellJournalOutcome(const CRecordBook::LoadResult& result)
{
    const std::string strJournal = journal::PathFor(m_records.Path());
    const QString readBack = QStringLiteral("\n(内容は korvidctl dump-journal で確認できます)");
    if (!result.strJournalAside.empty()) {
        std::fprintf(stderr, "korvid: the journal %s was written for another data file; it is kept as %s\n",
                     strJournal.c_str(), result.strJournalAside.c_str());
        CPrompts::Current().Notify(
            QStringLiteral("変更記録は別のデータファイルのものだったため、このデータファイルには反映しませんでした。\n")
                + FromPath(strJournal) + QStringLiteral("\n\n変更記録は次のファイルに移しました。\n")
                + FromPath(result.strJournalAside) + readBack,
            CPrompts::Icon::Warning);
        return;
    }
    const journal::ReplayResult& replay = result.journal;
    if (!replay.bDamaged)
        return;
    const std::string& kept = result.strJournalKept;
    std::fprintf(stderr, "korvid: the journal %s is damaged; %zu changes cannot be read, the others are applied; %s%s\n",
                 strJournal.c_str(), replay.nUnreadable, kept.empty() ? "it could not be copied aside" : "a copy is kept as ",
                 kept.c_str());
    // Damage only where the data file already holds the changes: nothing to tell.
    if (replay.nUnreadable == 0 && !replay.bHeaderDamaged && !result.bJournalNotKept)
        return;
    QString text = replay.nUnreadable > 0
        ? QStringLiteral("変更記録の一部が壊れていたため、%1 件の変更を読み込めませんでした。"
                         "読み込めた変更はすべて反映しました。\n").arg(replay.nUnreadable)
        : QStringLiteral("変更記録の先頭が壊れていました。記録されていた変更は、このデータファイルへの変更として"
                         "反映しました。\n");
    text += FromPath(strJournal);
    if (result.bJournalNotKept)
        text += QStringLiteral("\n\n壊れた変更記録を別の名前で保存できなかったため、そのまま残します。"
                               "この実行の変更は、終了するときに次のフォルダーへ unsaved-日付-時刻.dat として保存します。\n")
              + FromPath(UnsavedFolder());
    else
        text += QStringLiteral("\n\n壊れていた変更記録は次のファイルに保存しました。\n") + FromPath(kept) + readBack;
    CPrompts::Current().Notify(text, CPrompts::Icon::Warning);
}

void CKorvidApp::RestoreNote(CMessData& rec)
{
    WaitForFontList();
    if (!m_pNotes->RestoreNote(rec))
        ++m_nRefusedNotes;
}

void CKorvidApp::OfferUnsaved(const RetentionWindow& window)
{
    const std::vector<std::string> files = CRecordBook::UnsavedFiles(UnsavedFolder());
    if (files.empty())
        return;
    QString names;
    for (const std::string& file : files)
        names += QLatin1Char('\n') + FromPath(file);
    const auto answer = CPrompts::Current().Ask(
        nullptr,
        QStringLiteral("前回までにデータファイルへ保存できなかったデータが残っています。")
            + names
            + QStringLiteral("\n\nデータに取り込みますか？\n"
                             "「いいえ」を選ぶとファイルはそのまま残り、次の起動のときにもう一度確認します。"),
        CPrompts::Icon::Warning, QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    for (const std::string& file : files)
        m_records.MergeFile(file, window, [this](CMessData& rec) { RestoreNote(rec); });
}

void CKorvidApp::KeepUnsaved()
{
    if (!m_records.HasUnsaved())
        return;
    std::string error;
    std::string kept = m_records.SaveUnsaved(UnsavedFolder(), &error);
    if (kept.empty()) {
        // The data folder may be on the same full disk.
        std::error_code ec;
        const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
        if (!ec)
            kept = m_records.SaveUnsaved(tmp.string());
    }
    if (kept.empty()) {
        std::fprintf(stderr, "korvid: the data could not be saved to %s nor kept in %s: %s\n",
                     m_records.Path().c_str(), UnsavedFolder().c_str(), error.c_str());
        return;
    }
    std::fprintf(stderr, "korvid: the data could not be saved to %s; it is kept in %s\n",
                 m_records.Path().c_str(), kept.c_str());
}

void CKorvidApp::ReportSaveFailure(const std::string& strPath, CRecordBook::FailureKind kind,
                                   const std::string& strError)
{
    if (m_bExiting) {
        std::fprintf(stderr, "korvid: cannot write %s: %s\n", strPath.c_str(), strError.c_str());
        return;
    }
    QString why;
    switch (kind) {
    case CRecordBook::FailureKind::NoSpace:
        why = QStringLiteral("ディスクに空きがないため、データファイルに保存できません。\n");
        break;
    case CRecordBook::FailureKind::NotAllowed:
        why = QStringLiteral("書き込みが許可されていないため、データファイルに保存できません。\n");
        break;
    case CRecordBook::FailureKind::Other:
        why = QStringLiteral("データファイルに保存できません。\n");
        break;
    case CRecordBook::FailureKind::Replaced:
        CPrompts::Current().Notify(
            QStringLiteral("データファイルが別のファイルに置き換えられたか、読み込めなくなりました。"
                           "このファイルには書き込みません。\n")
                + FromPath(strPath)
                + QStringLiteral("\n\n変更はこれまでどおり変更記録 (")
                + FromPath(journal::PathFor(m_records.Path()))
                + QStringLiteral(") に保存し、終了するときに次のフォルダーへ unsaved-日付-時刻.dat "
                                 "として保存します。次の起動のときに取り込むかどうかを確認します。\n")
                + FromPath(UnsavedFolder()),
            CPrompts::Icon::Error);
        return;
    case CRecordBook::FailureKind::Undurable:
        CPrompts::Current().Notify(
            QStringLiteral("受信したメッセージと変更をディスクに保存できません。\n")
                + FromPath(strPath) + QStringLiteral("\n(") + QString::fromStdString(strError)
                + QStringLiteral(")\n\n保存できない間に届いたメッセージは受け取らず、送信元には"
                                 "送信先が応答しないと伝わります。空きができれば、送信元はもう一度送信できます。"),
            CPrompts::Icon::Error);
        return;
    }
    CPrompts::Current().Notify(
        why + FromPath(strPath) + QStringLiteral("\n(") + QString::fromStdString(strError)
            + QStringLiteral(")\n\n保存できるようになるまで、変更は次のフォルダーに unsaved-日付-時刻.dat "
                             "として保存します。次の起動のときに取り込むかどうかを確認します。\n")
            + FromPath(UnsavedFolder()),
        CPrompts::Icon::Error);
}

// The fonts are first used by the notes of the load (messages are accepted
// only after it). Asked while the font list is still being read, fontconfig
// would load its whole configuration a second time: a fifth of the start's
// work.
void CKorvidApp::WaitForFontList()
{
    if (m_fontListRead.valid())
        m_fontListRead.get();
}

void CKorvidApp::AddNoteRecord(CMessData rec)
{
    if (m_pNotes)
        m_pNotes->AddNoteRecord(std::move(rec));
}

std::string CKorvidApp::OutboxPath() const
{
    return UnsavedFolder() + (UnsavedFolder().ends_with('/') ? "" : "/") + "Outbox.dat";
}

bool CKorvidApp::HoldsAlready(const CMessData& rec)
{
    // A sender that did not hear of delivery sends the same message again:
    // the same sender, addressee, send time and text, among the records of
    // its start (an edited start makes it new again).
    return m_retries.Holds(rec);
}

std::string CKorvidApp::PinPath() const
{
    return UnsavedFolder() + (UnsavedFolder().ends_with('/') ? "" : "/") + "Pins.txt";
}

// Pairings the pin file no longer gives are trusted no more: the user must
// know which file to look at, and pair those colleagues again.
void CKorvidApp::TellPinLoad(const CTrustStore::PinLoad& load)
{
    if (!load.bUnreadable && load.nBad == 0)
        return;
    const QString path = FromPath(PinPath());
    QString text;
    if (load.bUnreadable)
        text = QStringLiteral("ペアリングで確認した鍵の記録 %1 を読めません。確認済みの相手も未確認として表示されます。"
                              "この実行の間、このファイルには書き込みません。")
                   .arg(path);
    else if (!load.strAside.empty())
        text = QStringLiteral("ペアリングで確認した鍵の記録 %1 に読めない行が %2 行ありました。"
                              "元のファイルは次の名前で残しました。その相手とは、もう一度確認してください。\n%3")
                   .arg(path)
                   .arg(load.nBad)
                   .arg(FromPath(load.strAside));
    else
        text = QStringLiteral("ペアリングで確認した鍵の記録 %1 に読めない行が %2 行ありました。"
                              "元のファイルを別の名前で残せなかったため、この実行の間、このファイルには書き込みません。")
                   .arg(path)
                   .arg(load.nBad);
    std::fprintf(stderr, "korvid: %s: %d lines cannot be read%s%s\n", PinPath().c_str(), load.nBad,
                 load.strAside.empty() ? "" : "; a copy is kept as ", load.strAside.c_str());
    CPrompts::Current().NotifyKeyed(QStringLiteral("pins"), text, CPrompts::Icon::Warning);
}

void CKorvidApp::ApplyTrust(const CProfile::TrustSettings& settings)
{
    m_trustSettings = settings;
    if (m_pMainWnd && m_pMainWnd->SockSrv())
        m_pMainWnd->ApplyAcceptList();
    std::vector<CRoster::Problem> problems;
    const std::string path = settings.strRosterPath.toStdString();
    m_trust.SetRoster(CRoster::Load(path, &problems));
    static const QString kKey = QStringLiteral("roster");
    if (problems.empty()) {
        CPrompts::Current().CloseNotice(kKey);
        return;
    }
    QString text = QStringLiteral("名簿 %1 ").arg(settings.strRosterPath);
    if (problems.front().nLine == 0) {
        text += QStringLiteral("を読めません（%1）。名簿の ID はどれも信頼されません。")
                    .arg(QString::fromStdString(problems.front().strWhy));
    } else {
        text += QStringLiteral("の次の行は読めないので、信頼していません。名簿を直してください。\n");
        constexpr std::size_t kShown = 10;
        for (std::size_t i = 0; i < problems.size() && i < kShown; ++i)
            text += QStringLiteral("\n%1 行目：%2").arg(problems[i].nLine).arg(QString::fromStdString(problems[i].strWhy));
        if (problems.size() > kShown)
            text += QStringLiteral("\nほか %1 行").arg(problems.size() - kShown);
    }
    CPrompts::Current().NotifyKeyed(kKey, text, CPrompts::Icon::Warning);
}

bool CKorvidApp::TakesPlainFrom(const QString& strAddress) const
{
    switch (m_trustSettings.eRequire) {
    case CProfile::RequireTrusted::No: return true;
    case CProfile::RequireTrusted::Yes: return false;
    case CProfile::RequireTrusted::AcceptList: break;
    }
    const auto address = CNetAddress::Parse(strAddress.toStdString());
    return address && !m_plainAcceptList.IsEmpty() && m_plainAcceptList.Allows(*address);
}

void CKorvidApp::ReceiveMessage(const CMessData& rec, const QString& strFromAddress,
                                const CSockClt::StoreReply& reply, const CKeyId& key)
{
    if (!m_pNotes) {
        reply(false);
        return;
    }
    if (key.IsEmpty() && !TakesPlainFrom(strFromAddress)) {
        // The sender sees the reset, never 送信しました. Logged, not shown:
        // an office that set this expects it, and a flood must not stack boxes.
        if (m_nPlainRefused++ % 100 == 0)
            std::fprintf(stderr, "korvid: a message without encryption from %s refused (RequireTrusted); %u so far\n",
                         strFromAddress.toStdString().c_str(), m_nPlainRefused);
        reply(false);
        return;
    }
    // The host is evidently up: what waits for it goes now.
    if (m_pOutbox)
        m_pOutbox->PeerSeen(strFromAddress.toStdString());
    if (HoldsAlready(rec)) {
        // Delivered once it is on disk, which it is or is about to be.
        m_records.WhenDurable(reply, reply.OnDisk());
        return;
    }
    const std::string strAddress = strFromAddress.toStdString();
    const CSenderTrust trust = m_trust.Judge(key, strAddress, rec.m_strFrom);
    // A sender that spoke TLS is sent to over TLS only, with the key known
    // for it (a changed one is not taken: see CTrustStore::SecureContact).
    if (!key.IsEmpty())
        m_trust.SecureContact(strAddress, key);
    m_pNotes->AddNoteRecord(rec, strAddress, trust);
    m_records.WhenDurable(reply, reply.OnDisk());
    if (trust.kind == CSenderTrust::Kind::Changed && m_toldChangedKeys.insert(trust.strKeyId).second) {
        CPrompts::Current().NotifyKeyed(
            QStringLiteral("changed-key ") + QString::fromStdString(trust.strKeyId),
            QStringLiteral("%1（%2）から、前と違う鍵でメッセージが届きました。"
                           "途中の別の PC がなりすましているおそれがあるので、信頼していません。"
                           "その付箋には印が付いています。\n\n今の鍵：%3\n前の鍵：%4\n\n"
                           "相手が PC を入れ替えたのなら、相手に確かめてから、付箋の右クリックの"
                           "「送信者を確認…」で新しい鍵を登録できます。")
                .arg(rec.m_strFrom.empty() ? QStringLiteral("名前のない送信者") : FromCp932(rec.m_strFrom) + QStringLiteral("さん"),
                     strFromAddress, QString::fromStdString(trust.strKeyId),
                     QString::fromStdString(trust.strKnownKeyId)),
            CPrompts::Icon::Warning);
    }
}

void CKorvidApp::ConfirmSender(const CMessData& rec)
{
    const CSenderTrust* trust = m_records.SenderTrust(rec.m_nId);
    const auto key = trust ? CKeyId::Parse(trust->strKeyId) : std::nullopt;
    if (!key) {
        ShowMessage(nullptr, QStringLiteral("この付箋の送信者は鍵を持っていないので、確認できません。"),
                    CPrompts::Icon::Information);
        return;
    }
    QString about = QStringLiteral("「%1」さん（%2）から届いた付箋の送信者を確かめます。")
                        .arg(FromCp932(rec.m_strFrom), QString::fromStdString(m_records.SenderAddress(rec.m_nId)));
    if (trust->kind == CSenderTrust::Kind::Changed)
        about += QStringLiteral("\nこの相手の鍵は前と変わっています（前の鍵：%1）。")
                     .arg(QString::fromStdString(trust->strKnownKeyId));
    // The entry of the address the message came from, else of the name it claimed.
    const std::string strSeenAt = m_records.SenderAddress(rec.m_nId);
    CAteSet set;
    ReadAddressFile(AddressFilePath(), set);
    std::vector<CPairDlg::Entry> entries;
    int nPreset = -1;
    bool bByAddress = false;
    for (const CAteData& entry : set) {
        if (entry.IsGroup())
            continue;
        if (!bByAddress && !strSeenAt.empty() && SameHost(entry.m_strAddress, strSeenAt)) {
            nPreset = int(entries.size());
            bByAddress = true;
        } else if (nPreset < 0 && !rec.m_strFrom.empty() && NameKey(entry.m_strName) == NameKey(rec.m_strFrom)) {
            nPreset = int(entries.size());
        }
        entries.push_back({entry.m_strId, entry.m_strName, entry.m_strAddress});
    }
    RunPairing(*key, strSeenAt, about, std::move(entries), nPreset, nullptr);
}

void CKorvidApp::ConfirmEntry(const CAteData& entry, QWidget* parent)
{
    const std::string strAddress = entry.m_strAddress;
    const auto key = m_trust.ExpectedKey(strAddress);
    if (!key) {
        ShowMessage(parent,
                    QStringLiteral("%1（%2）の鍵はまだわかりません。相手から一度メッセージを受け取るか、"
                                   "相手の Korvid が在席を知らせてから確かめてください。")
                        .arg(FromCp932(entry.m_strName), FromCp932(strAddress)),
                    CPrompts::Icon::Information);
        return;
    }
    RunPairing(*key, {}, QStringLiteral("宛先「%1」（%2）の鍵を確かめます。")
                             .arg(FromCp932(entry.m_strName), FromCp932(strAddress)),
               {{entry.m_strId, entry.m_strName, entry.m_strAddress}}, 0, parent);
}

void CKorvidApp::UpdatePinsFromAddressBook()
{
    CAteSet set;
    const AddressReadResult read = ReadAddressFile(AddressFilePath(), set);
    // Only a file read whole says who is gone.
    if (read.status != AddressReadResult::Ok)
        return;
    std::string strError;
    if (!m_trust.UpdatePins(
            [&](CTrustStore::Pin& pin) {
                CAteData key;
                key.m_strId = pin.strEntryId;
                const auto it = set.find(key);
                if (it == set.end() || it->IsGroup())
                    return false;
                pin.strName = it->m_strName;
                pin.strAddress = it->m_strAddress;
                return true;
            },
            &strError))
        std::fprintf(stderr, "korvid: %s: %s\n", PinPath().c_str(), strError.c_str());
}

bool CKorvidApp::RunPairing(const CKeyId& peer, const std::string& strSeenAt, const QString& strAbout,
                            std::vector<CPairDlg::Entry> entries, int nPreset, QWidget* parent)
{
    const CKeyId own = OwnKeyId();
    if (own.IsEmpty()) {
        ShowMessage(parent, QStringLiteral("この PC の鍵がないので、確認できません。"), CPrompts::Icon::Warning);
        return false;
    }
    if (entries.empty()) {
        ShowMessage(parent,
                    QStringLiteral("確かめた鍵はアドレス帳の宛先に結び付けて覚えます。先にこの相手をアドレス帳に登録してください。"),
                    CPrompts::Icon::Information);
        return false;
    }
    CPairDlg dlg(own, peer, std::move(entries), nPreset, strAbout, parent);
    if (ExecDialog(dlg, Instances::Many) != QDialog::Accepted || !dlg.ChosenEntry())
        return false;
    const CPairDlg::Entry& chosen = *dlg.ChosenEntry();
    std::string strError;
    if (!m_trust.AddPin({peer, chosen.strId, chosen.strAddress, strSeenAt, chosen.strName}, &strError))
        ShowMessage(parent,
                    QStringLiteral("確かめた鍵を保存できません。この実行の間だけ信頼します。\n%1\n%2")
                        .arg(QString::fromStdString(PinPath()), QString::fromStdString(strError)),
                    CPrompts::Icon::Error);
    Rejudge(peer);
    return true;
}

void CKorvidApp::Rejudge(const CKeyId& key)
{
    if (!m_pNotes)
        return;
    const std::string strKey = key.Text();
    std::vector<CMessData> judged;
    for (const CMessData& rec : m_records.Records()) {
        const CSenderTrust* trust = m_records.SenderTrust(rec.m_nId);
        if (trust && trust->strKeyId == strKey)
            judged.push_back(rec);
    }
    for (const CMessData& rec : judged)
        m_pNotes->SetSenderTrust(rec, m_trust.Judge(key, m_records.SenderAddress(rec.m_nId), rec.m_strFrom));
}

quint16 CKorvidApp::SendPort() const
{
    const CSockSrv* server = m_pMainWnd ? m_pMainWnd->SockSrv() : nullptr;
    return server && server->Port() != 0 ? server->Port() : kDefaultPort;
}

QRect CKorvidApp::ScreenRect() const
{
    if (!m_options.sizeScreen.isEmpty())
        return QRect(QPoint(0, 0), m_options.sizeScreen);
    // What the panels leave free: the top-right slot must not cover a tray
    // in the top-right corner.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void CKorvidApp::WinHelp()
{
    // The page lives in the resources; the browser needs a file, so it is
    // written out afresh each time (so an update of the program shows), and
    // put in place by a rename: another program's copy in progress, or a
    // browser reading the last one, never sees half a page or none.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                         + QStringLiteral("/Plovantis/Korvid/help");
    const QString path = folder + QStringLiteral("/index.html");
    QDir().mkpath(folder);
    QFile page(QStringLiteral(":/help/index.html"));
    QSaveFile copy(path);
    if (!page.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly)
        || copy.write(page.readAll()) != page.size() || !copy.commit()) {
        TellHelpFailed(path);
        return;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                    | QFile::ReadOther);

    const QString opener = m_strHelpOpener.isEmpty()
                             ? QString()
                             : QStandardPaths::findExecutable(m_strHelpOpener);
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            TellHelpFailed(path);
        return;
    }
    // xdg-open tells by its exit status whether a browser took the page
    // (QDesktopServices only knows that it started). It may run as long as
    // the browser it started, so it is never killed: the object is left
    // behind when the program ends first.
    auto* process = new QProcess;
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this,
            [this, process, path](int nExitCode, QProcess::ExitStatus status) {
                if (status != QProcess::NormalExit || nExitCode != 0)
                    TellHelpFailed(path);
                process->deleteLater();
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, path](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return;
                TellHelpFailed(path);
                process->deleteLater();
            });
    process->start(opener, {path});
}

void CKorvidApp::TellHelpFailed(const QString& path)
{
    // Not modal: this can come from the end of the opener, at any moment.
    CPrompts::Current().Notify(QStringLiteral("ヘルプを表示できません。"
                                              "ブラウザーで次のファイルを開いてください。\n")
                                   + path,
                               CPrompts::Icon::Error);
}

void CKorvidApp::ShowAbout(QWidget* parent)
{
    CAboutDlg dlg(parent);
    ExecDialog(dlg);
}

int CKorvidApp::Compose(const std::function<void(CSosinDlg&)>& preset)
{
    if (!m_pNotes)
        return QDialog::Rejected;
    UpdatePresenceHosts(); // the tree shows the file as it is now
    CSosinDlg dlg({.records = m_records,
                   .notes = *m_pNotes,
                   .strSender = m_settings.m_strSender,
                   .strAddressPath = AddressFilePath(),
                   .nPort = SendPort(),
                   .pOutbox = m_pOutbox.get(),
                   .pPresence = m_pPresence.get(),
                   .pTrust = &m_trust,
                   .absentSend = [] { return CProfile::ReadAbsentSend(); },
                   .rememberAbsentSend =
                       [](AbsentSend value) {
                           if (!CProfile::WriteAbsentSend(value))
                               TellProfileNotWritten();
                       }});
    if (preset)
        preset(dlg);
    const int nResult = ExecDialog(dlg, Instances::Many);
    if (nResult == QDialog::Accepted)
        dlg.Execute();
    return nResult;
}

void CKorvidApp::Forward(const CMessData& rec)
{
    Compose([&rec](CSosinDlg& dlg) {
        dlg.SetMessData(rec);
        dlg.m_bSend = true;
        dlg.m_bFusen = false;
        dlg.m_bSchedule = false;
    });
}

int CKorvidApp::ExecDialog(QDialog& dialog, Instances instances)
{
    m_openDialogs.removeAll(nullptr);
    for (const QPointer<QDialog>& open : std::as_const(m_openDialogs)) {
        if (instances == Instances::OneAtATime && open->metaObject() == dialog.metaObject()) {
            BringForward(*open);
            return QDialog::Rejected;
        }
    }
    m_openDialogs.append(&dialog);
    CKeepRestored keepRestored;
    dialog.installEventFilter(&keepRestored);
    int nResult;
    if (m_options.fnExecDialog) {
        nResult = m_options.fnExecDialog(dialog);
    } else {
        // Modal to its own (absent) parent only: the notes and the tray icon
        // keep working while the dialog is open.
        dialog.setWindowModality(Qt::WindowModal);
        nResult = dialog.exec();
    }
    dialog.removeEventFilter(&keepRestored);
    m_openDialogs.removeAll(&dialog);
    return nResult;
}

void CKorvidApp::OpenBoard()
{
    if (m_pSchDlg) {
        // Only one board: the open one comes to the front.
        m_pSchDlg->raise();
        m_pSchDlg->activateWindow();
        return;
    }
    if (!m_pNotes)
        return;
    CSchDlg board({.records = m_records,
                   .notes = *m_pNotes,
                   .compose = [this](const std::function<void(CSosinDlg&)>& preset) {
                       return Compose(preset);
                   },
                   .exportCsv = [this](int nYear, int nMonth) -> std::optional<QString> {
                       const CsvExportResult result =
                           ExportCsvMonth(CsvFilePath(), m_records.Records(), nYear, nMonth);
                       if (result.bOk)
                           return std::nullopt;
                       return QString::fromStdString(result.Message());
                   }});
    m_pSchDlg = &board;
    ExecDialog(board);
    m_pSchDlg = nullptr;
    // The board read the texts of the days shown and every TODO: the data
    // file's pages they lie in are given back to its cache.
    korvid::CFileMapping::ReleaseAllPages();
}

void CKorvidApp::RegisterFontSubstitutes()
{
    QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"),
                               {QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"),
                                QStringLiteral("VL PGothic"), QStringLiteral("TakaoPGothic")});
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                               {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
    QFont::insertSubstitutions(QStringLiteral("Impact"),
                               {QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("Liberation Sans Narrow"),
                                QStringLiteral("Liberation Sans")});
}
