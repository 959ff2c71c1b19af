#include "app/Korvid.h"

#include "app/AboutDlg.h"
#include "app/MainFrm.h"
#include "app/Profile.h"
#include "app/Prompts.h"
#include "notes/FusenEx.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <cstdio>

// The resources live in a static library: without this reference the
// linker would drop them.
static void InitResources()
{
    Q_INIT_RESOURCE(korvid);
}

namespace {

CKorvidApp* g_pInstance = nullptr;

// A note shows this record when it is a copy of it (the slot may differ).
bool SameMessage(const CMessData& a, const CMessData& b)
{
    return a.m_tmSend == b.m_tmSend && a.m_tmStart == b.m_tmStart && a.m_tmEnd == b.m_tmEnd
        && a.m_strFrom == b.m_strFrom && a.m_strTo == b.m_strTo && a.m_strText == b.m_strText;
}

QString FromPath(const std::string& path)
{
    return QString::fromStdString(path);
}

} // namespace

CKorvidApp::CKorvidApp(QObject* parent)
    : CKorvidApp(Options(), parent)
{
}

CKorvidApp::CKorvidApp(Options options, QObject* parent)
    : QObject(parent)
    , m_strFontName(CProfile::DefaultFontName())
    , m_options(std::move(options))
{
    InitResources();
    g_pInstance = this;
}

CKorvidApp::~CKorvidApp()
{
    // Notes free their own slot when they go.
    for (CFusenEx*& pFusen : m_pFusen)
        delete pFusen;
    m_pMainWnd.reset();
    if (g_pInstance == this)
        g_pInstance = nullptr;
}

CKorvidApp* CKorvidApp::Instance()
{
    return g_pInstance;
}

bool CKorvidApp::InitInstance()
{
    m_pMainWnd = std::make_unique<CMainFrame>(*this);
    if (m_pMainWnd->Create() != CMainFrame::CreateResult::Ok)
        return false;

    const QSize screen = ScreenSize();
    m_nFusenCols = screen.width() / kFusenWidth;
    m_nFusenRows = screen.height() / kFusenHeight;
    std::fill(std::begin(m_pFusen), std::end(m_pFusen), nullptr);
    m_pSchDlg = nullptr;

    if (!CheckVersion())
        return false;

    m_bDataEnabled = true;
    SerializeData(false);
    return true;
}

bool CKorvidApp::CheckVersion()
{
    if (CProfile::ReadVersion() != QLatin1String(CProfile::kOldVersion))
        return true;
    const auto answer = CPrompts::Current().Ask(
        nullptr,
        QStringLiteral("ヴァージョンアップにあったっては、付箋をすべてスケジュール表に格納してから行ってください。"
                       "付箋が残っているとデータ全体が破壊されます。"),
        CPrompts::Icon::Error, QMessageBox::Ok | QMessageBox::Cancel);
    if (answer != QMessageBox::Ok)
        return false; // "1.20" is not written: the warning comes again next time
    CProfile::WriteVersion(QLatin1String(CProfile::kCurrentVersion));
    return true;
}

int CKorvidApp::ExitInstance()
{
    m_bExiting = true;
    SerializeData(true);
    return 0;
}

void CKorvidApp::EndRun()
{
    QCoreApplication::exit(0);
}

std::string CKorvidApp::DataFilePath() const
{
    return m_strDataPath.empty() ? CProfile::DefaultDataPath() : m_strDataPath;
}

std::string CKorvidApp::AddressFilePath() const
{
    return m_strAddressPath.empty() ? CProfile::DefaultAddressPath() : m_strAddressPath;
}

std::string CKorvidApp::CsvFilePath() const
{
    return m_strCsvPath.empty() ? CProfile::DefaultCsvPath() : m_strCsvPath;
}

void CKorvidApp::SerializeData(bool bStoring)
{
    if (!m_bDataEnabled)
        return;
    const std::string path = DataFilePath();

    if (!bStoring) {
        const RetentionWindow window =
            ComputeRetentionWindow(korvid::Now(), m_nPreHoji, m_nLastHoji);
        int nRefused = 0;
        const CMessStore::LoadResult result =
            m_setMessData.Load(path, window, [&nRefused](CMessData& rec) {
                const NoteRect& rc = rec.m_note.rcWindow;
                const QRect rect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
                if (CFusenEx* pFusen = CFusenEx::Restore(rec, rect, rec.m_note.bTopmost, false)) {
                    rec.m_nNo = pFusen->Slot();
                } else {
                    // No slot left (a smaller screen): the record waits on the board.
                    rec.m_nState = CMessData::StateBoard;
                    rec.m_nNo = 0;
                    ++nRefused;
                }
            });
        // One box for all the notes that found no slot, not one per note.
        if (nRefused > 0)
            ShowMessage(nullptr,
                        QStringLiteral("これ以上は付箋を作成できません\n"
                                       "%1 件の付箋はスケジュールボードに移しました。")
                            .arg(nRefused),
                        CPrompts::Icon::Error);
        if (result.status == CMessStore::LoadResult::Damaged) {
            ShowMessage(nullptr,
                        QStringLiteral("データの読み込みに一部失敗しました。"
                                       "データが一部欠落している可能性があります。"),
                        CPrompts::Icon::Error);
        } else if (result.status == CMessStore::LoadResult::Unreadable) {
            // Writing would replace a file we could not read: it is left alone.
            m_strUnreadablePath = path;
            ShowMessage(nullptr,
                        QStringLiteral("データファイルを読み込めません。"
                                       "このファイルには書き込みません。\n")
                            + FromPath(path),
                        CPrompts::Icon::Error);
        }
        return;
    }

    if (path == m_strUnreadablePath)
        return; // told at start-up
    const CMessStore::SaveResult result =
        m_setMessData.Save(path, [this](const CMessData& rec) -> std::optional<NoteBlock> {
            if (rec.m_nNo < 0 || rec.m_nNo >= kFusenTableSize)
                return std::nullopt;
            const CFusenEx* pFusen = m_pFusen[rec.m_nNo];
            if (!pFusen || !SameMessage(pFusen->Data(), rec))
                return std::nullopt;
            return pFusen->CurrentBlock();
        });
    if (result.bOk) {
        m_strLastSaveError.clear();
        return;
    }
    ReportSaveFailure(path, result.strError);
}

void CKorvidApp::ReportSaveFailure(const std::string& strPath, const std::string& strError)
{
    // One message per failure: a save that fails the same way after every
    // received message must not pile up boxes.
    const std::string key = strPath + '\n' + strError;
    if (key == m_strLastSaveError)
        return;
    m_strLastSaveError = key;
    if (m_bExiting) {
        std::fprintf(stderr, "korvid: cannot write %s: %s\n", strPath.c_str(), strError.c_str());
        return;
    }
    CPrompts::Current().Notify(
        QStringLiteral("データファイルに保存できません。"
                       "データはメモリー上に残り、次の保存のときにもう一度書き込みます。\n")
            + FromPath(strPath) + QStringLiteral("\n(") + QString::fromStdString(strError)
            + QLatin1Char(')'),
        CPrompts::Icon::Error);
}

CMessStore::iterator CKorvidApp::FindRecord(int nState, korvid::TimeValue tmDate, int nNo)
{
    return m_setMessData.FindRecord(nState, tmDate, nNo);
}

void CKorvidApp::RemoveRecord(CMessStore::iterator it)
{
    m_setMessData.Erase(it);
    SerializeData(true);
}

void CKorvidApp::AddNoteRecord(CMessData rec)
{
    if (CFusenEx* pFusen = CFusenEx::Open(rec)) {
        rec.m_nState = CMessData::StateNote;
        rec.m_nNo = pFusen->Slot();
        rec.m_note = pFusen->CurrentBlock();
    } else {
        // The note was refused (no free slot); the message is kept on the board.
        rec.m_nState = CMessData::StateBoard;
        rec.m_nNo = 0;
    }
    m_setMessData.Insert(rec);
    SerializeData(true);
    RefreshBoard();
}

QSize CKorvidApp::ScreenSize() const
{
    if (!m_options.sizeScreen.isEmpty())
        return m_options.sizeScreen;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

int CKorvidApp::UsableFusenSlots() const
{
    return std::min(m_nFusenCols * m_nFusenRows, kFusenTableSize);
}

QRect CKorvidApp::FusenSlotRect(int nSlot) const
{
    if (m_nFusenRows <= 0 || nSlot < 0)
        return {};
    QPoint origin;
    if (m_options.sizeScreen.isEmpty()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            origin = screen->geometry().topLeft();
    }
    const int x = ScreenSize().width() - (nSlot / m_nFusenRows + 1) * kFusenWidth;
    const int y = (nSlot % m_nFusenRows) * kFusenHeight;
    return QRect(origin + QPoint(x, y), QSize(kFusenWidth, kFusenHeight));
}

void CKorvidApp::WinHelp()
{
    // The page lives in the resources; the browser needs a file, so it is
    // copied out (afresh each time, so an update of the program shows).
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                         + QStringLiteral("/Plovantis/Korvid/help");
    const QString path = folder + QStringLiteral("/index.html");
    QDir().mkpath(folder);
    QFile::remove(path);
    if (!QFile::copy(QStringLiteral(":/help/index.html"), path)) {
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

int CKorvidApp::ExecDialog(QDialog& dialog)
{
    m_openDialogs.removeAll(nullptr);
    for (const QPointer<QDialog>& open : std::as_const(m_openDialogs)) {
        if (open->metaObject() == dialog.metaObject()) {
            open->raise();
            open->activateWindow();
            return QDialog::Rejected;
        }
    }
    m_openDialogs.append(&dialog);
    int nResult;
    if (m_options.fnExecDialog) {
        nResult = m_options.fnExecDialog(dialog);
    } else {
        // Modal to its own (absent) parent only: the notes and the tray icon
        // keep working while the dialog is open.
        dialog.setWindowModality(Qt::WindowModal);
        nResult = dialog.exec();
    }
    m_openDialogs.removeAll(&dialog);
    return nResult;
}

void CKorvidApp::RefreshBoard()
{
    if (m_pSchDlg)
        emit boardRefreshRequested();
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
