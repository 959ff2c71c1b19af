// The application object: first run, version check, data load and save,
// the note grid, and messages received through a real loopback socket.
#include "AppTestSupport.h"
#include "app/MainFrm.h"
#include "app/PeerHost.h"
#include "app/Profile.h"
#include "net/SockSrv.h"
#include "net/WireFormat.h"
#include "notes/FusenEx.h"

#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QDialog>
#include <QFileInfo>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

namespace {

using apptest::Cp932;
using apptest::WaitUntil;

const QString kVersionWarning =
    QStringLiteral("ヴァージョンアップにあったっては、付箋をすべてスケジュール表に格納してから行ってください。"
                   "付箋が残っているとデータ全体が破壊されます。");

CMessData Message(const char* text, korvid::TimeValue tmStart = 0)
{
    return CMessData(korvid::MakeLocalTime(2024, 5, 1, 9, 30).value(), Cp932("佐藤"),
                     "127.0.0.1", Cp932(text), tmStart, tmStart, CMessData::StateNote, 0);
}

// A data file with one note record at a saved rectangle.
std::string NoteFileBytes(const NoteRect& rc)
{
    CMessStore store;
    CMessData rec = Message("保存された付箋");
    rec.m_note = NoteBlock {.bTopmost = false, .rcWindow = rc};
    store.Insert(rec);
    return store.ToBytes({}).value();
}

class KorvidAppTest : public apptest::AppTest {
protected:
    // Starts a returning user's program on a free port.
    CKorvidApp& Start(QSize screen = QSize(1024, 768))
    {
        WriteProfile();
        CKorvidApp& app = MakeApp(screen);
        EXPECT_TRUE(app.InitInstance());
        return app;
    }

    // Sends one message to the running program the way another workstation does.
    std::unique_ptr<QTcpSocket> Send(const CMessData& rec)
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_pApp->MainFrame()->SockSrv()->Port());
        EXPECT_TRUE(socket->waitForConnected(5000));
        socket->write(QByteArray::fromStdString(EncodeWireMessage(rec).value()));
        EXPECT_TRUE(socket->waitForBytesWritten(5000));
        return socket;
    }

    int OpenNotes() const
    {
        return static_cast<int>(std::count_if(std::begin(m_pApp->m_pFusen),
                                              std::end(m_pApp->m_pFusen),
                                              [](CFusenEx* p) { return p != nullptr; }));
    }
};

TEST_F(KorvidAppTest, FirstRunPresetsTheDialogAndWritesTheProfile)
{
    WriteProfileText("[DataProfile]\nAddressDir=/srv/korvid/AtenaData.dat\nPreHoji=7\n");
    int nDialogs = 0;
    CKorvidApp& app = MakeApp(QSize(1024, 768), [&](QDialog& dialog) {
        ++nDialogs;
        auto& dlg = dynamic_cast<CPeerHost&>(dialog);
        // The sender starts empty; a stored path stays, missing ones are the defaults.
        EXPECT_EQ(dlg.m_strSender, "");
        EXPECT_EQ(dlg.m_strDataPath, CProfile::DefaultDataPath());
        EXPECT_EQ(dlg.m_strAddressPath, "/srv/korvid/AtenaData.dat");
        EXPECT_EQ(dlg.m_strCsvPath, CProfile::DefaultCsvPath());
        EXPECT_EQ(dlg.m_nPreHoji, 7);
        EXPECT_EQ(dlg.m_nLastHoji, 25);
        EXPECT_EQ(dlg.m_strFontName, Cp932("ＭＳ Ｐゴシック"));
        EXPECT_EQ(dlg.m_nFontSize, 100);
        EXPECT_TRUE(m_prompts.m_shown.empty()); // the dialog comes before the warning
        dlg.m_strSender = Cp932("山田");
        dlg.m_strDataPath = DataPath();
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(CProfile::DefaultDataPath().ends_with("/Plovantis/Korvid/MessData.dat"));
    EXPECT_TRUE(CProfile::DefaultAddressPath().ends_with("/Plovantis/Korvid/AtenaData.dat"));
    EXPECT_TRUE(CProfile::DefaultCsvPath().ends_with("/KorvidData.csv"));

    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(nDialogs, 1);
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_EQ(m_prompts.m_shown[0].text, kVersionWarning);
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);

    EXPECT_EQ(app.m_strSender, Cp932("山田"));
    EXPECT_EQ(app.m_strDataPath, DataPath());
    EXPECT_EQ(app.m_nPreHoji, 7);
    const QString text = ProfileText();
    EXPECT_TRUE(text.contains("Sender=山田"));
    EXPECT_TRUE(text.contains("CsvDir=" + QString::fromStdString(CProfile::DefaultCsvPath())));
    EXPECT_TRUE(text.contains("VerNo=1.20"));
    EXPECT_TRUE(app.MainFrame()->TrayIcon()->isVisible());
}

TEST_F(KorvidAppTest, CancellingTheFirstRunDialogEndsTheProgram)
{
    const QFileInfo defaultData(QString::fromStdString(CProfile::DefaultDataPath()));
    const QDateTime before = defaultData.exists() ? defaultData.lastModified() : QDateTime();
    CKorvidApp& app = MakeApp(QSize(1024, 768), [](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(m_prompts.m_shown.empty());
    EXPECT_EQ(app.MainFrame()->TrayIcon(), nullptr);
    EXPECT_FALSE(QFile::exists(ProfilePath()));
    app.ExitInstance();
    // The default data file (the path that an empty setting means) is untouched.
    const QFileInfo after(defaultData.filePath());
    EXPECT_EQ(after.exists() ? after.lastModified() : QDateTime(), before);
}

TEST_F(KorvidAppTest, VersionWarningOkWritesTheVersionAndLoadsTheData)
{
    WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\n")
                         .arg(QString::fromStdString(DataPath())));
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), NoteFileBytes({100, 120, 330, 200})));
    m_prompts.m_answers = {QMessageBox::Ok};
    CKorvidApp& app = MakeApp();
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(m_prompts.Texts(), QStringList {kVersionWarning});
    EXPECT_TRUE(ProfileText().contains("[VersionProfile]\nVerNo=1.20"));
    EXPECT_EQ(app.m_setMessData.size(), 1u);
    EXPECT_EQ(OpenNotes(), 1);

    // Confirmed once, never asked again.
    m_prompts.m_shown.clear();
    m_pApp.reset();
    ASSERT_TRUE(MakeApp().InitInstance());
    EXPECT_TRUE(m_prompts.m_shown.empty());
}

TEST_F(KorvidAppTest, VersionWarningCancelledNeitherReadsNorWritesTheData)
{
    WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\n"
                                    "[VersionProfile]\nVerNo=1.10\n")
                         .arg(QString::fromStdString(DataPath())));
    const std::string bytes = NoteFileBytes({100, 120, 330, 200});
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), bytes));
    m_prompts.m_answers = {QMessageBox::Cancel};
    CKorvidApp& app = MakeApp();
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(m_prompts.Texts(), QStringList {kVersionWarning});
    EXPECT_TRUE(app.m_setMessData.empty());
    EXPECT_EQ(OpenNotes(), 0);
    EXPECT_TRUE(ProfileText().contains("VerNo=1.10"));

    app.ExitInstance();
    app.SerializeData(true);
    std::string after;
    ASSERT_EQ(korvid::ReadWholeFile(DataPath(), after), korvid::ReadResult::Ok);
    EXPECT_EQ(after, bytes);
}

TEST_F(KorvidAppTest, NoteGridFollowsTheScreen)
{
    const struct {
        QSize screen;
        int nCols, nRows, nUsable;
    } cases[] = {{{1024, 768}, 4, 9, 36}, {{1920, 1080}, 8, 13, 100}, {{229, 768}, 0, 9, 0}};
    for (const auto& c : cases) {
        m_pApp.reset();
        CKorvidApp& app = Start(c.screen);
        EXPECT_EQ(app.m_nFusenCols, c.nCols) << c.screen.width();
        EXPECT_EQ(app.m_nFusenRows, c.nRows) << c.screen.width();
        EXPECT_EQ(app.UsableFusenSlots(), c.nUsable) << c.screen.width();
    }
    m_pApp.reset();
    CKorvidApp& app = Start(QSize(1024, 768));
    EXPECT_EQ(app.FusenSlotRect(0), QRect(794, 0, 230, 80));
    EXPECT_EQ(app.FusenSlotRect(1), QRect(794, 80, 230, 80));
    EXPECT_EQ(app.FusenSlotRect(9), QRect(564, 0, 230, 80));
}

TEST_F(KorvidAppTest, TwoMessagesBackToBackMakeTwoNotesAndTwoSavedRecords)
{
    CKorvidApp& app = Start();
    // Seen right after the application stored each message.
    std::vector<std::size_t> recordsOnDisk;
    QObject::connect(app.MainFrame()->SockSrv(), &CSockSrv::messageReceived, &app,
                     [&] { recordsOnDisk.push_back(FileRecords().size()); });

    auto first = Send(Message("一通目"));
    auto second = Send(Message("二通目", korvid::MakeLocalTime(2024, 5, 2, 10, 0).value()));
    ASSERT_TRUE(WaitUntil([&] { return app.m_setMessData.size() == 2; }));

    EXPECT_EQ(recordsOnDisk, (std::vector<std::size_t> {1, 2}));
    ASSERT_EQ(OpenNotes(), 2);
    std::vector<int> usedSlots;
    for (const CMessData& rec : app.m_setMessData) {
        EXPECT_EQ(rec.m_nState, CMessData::StateNote);
        ASSERT_NE(app.m_pFusen[rec.m_nNo], nullptr);
        EXPECT_EQ(app.m_pFusen[rec.m_nNo]->Data().m_strText, rec.m_strText);
        usedSlots.push_back(rec.m_nNo);
    }
    std::sort(usedSlots.begin(), usedSlots.end());
    // The file keeps each record with its own note's place.
    const std::vector<CMessData> records = FileRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].m_strText, Cp932("一通目"));
    EXPECT_EQ(records[0].m_note.rcWindow, (NoteRect {794, 0, 1024, 80}));
    EXPECT_EQ(records[1].m_strText, Cp932("二通目"));
    EXPECT_EQ(records[1].m_note.rcWindow, (NoteRect {794, 80, 1024, 160}));
    EXPECT_EQ(usedSlots, (std::vector<int> {0, 1}));
    EXPECT_TRUE(m_prompts.m_shown.empty());
}

TEST_F(KorvidAppTest, MessageWithoutFreeSlotIsKeptOnTheBoard)
{
    CKorvidApp& app = Start(QSize(230, 80)); // one slot
    app.AddNoteRecord(Message("付箋になる"));
    app.AddNoteRecord(Message("あふれる"));

    EXPECT_EQ(OpenNotes(), 1);
    const std::vector<CMessData> records = FileRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].m_nState, CMessData::StateNote);
    EXPECT_EQ(records[0].m_strText, Cp932("付箋になる"));
    EXPECT_EQ(records[1].m_nState, CMessData::StateBoard);
    EXPECT_EQ(records[1].m_strText, Cp932("あふれる"));
    EXPECT_TRUE(m_prompts.Texts().contains(QStringLiteral("これ以上は付箋を作成できません")));
}

TEST_F(KorvidAppTest, FailedSaveIsReportedOncePerFailureAndTheDataIsKept)
{
    CKorvidApp& app = Start();
    // A folder that cannot be made: its parent is a file.
    ASSERT_TRUE(korvid::WriteFileAtomically(m_dir.filePath("blocker").toStdString(), "x"));
    app.m_strDataPath = m_dir.filePath("blocker/MessData.dat").toStdString();

    for (const char* text : {"一", "二", "三"})
        app.AddNoteRecord(Message(text));
    EXPECT_EQ(app.m_setMessData.size(), 3u);
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_FALSE(m_prompts.m_shown[0].bModal); // can come from a socket event
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
    EXPECT_TRUE(m_prompts.m_shown[0].text.contains("blocker/MessData.dat"));

    // Once a save works again everything is written, and a new failure is told again.
    app.m_strDataPath = DataPath();
    app.SerializeData(true);
    EXPECT_EQ(FileRecords().size(), 3u);
    app.m_strDataPath = m_dir.filePath("blocker/MessData.dat").toStdString();
    app.SerializeData(true);
    EXPECT_EQ(m_prompts.m_shown.size(), 2u);
}

TEST_F(KorvidAppTest, RestoredNotesKeepTheirPlaceAndShutdownSavesWhereTheyAreNow)
{
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), NoteFileBytes({100, 120, 330, 200})));
    CKorvidApp& app = Start();
    ASSERT_EQ(app.m_setMessData.size(), 1u);
    const CMessData& rec = *app.m_setMessData.begin();
    ASSERT_EQ(rec.m_nState, CMessData::StateNote);
    CFusenEx* pFusen = app.m_pFusen[rec.m_nNo];
    ASSERT_NE(pFusen, nullptr);
    EXPECT_EQ(pFusen->CurrentBlock().rcWindow, (NoteRect {100, 120, 330, 200}));
    EXPECT_FALSE(pFusen->IsTopmost());

    pFusen->move(300, 310);
    app.ExitInstance();
    const std::vector<CMessData> records = FileRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_note.rcWindow, (NoteRect {300, 310, 530, 390}));
}

TEST_F(KorvidAppTest, EndingTheRunKeepsTheNotesOpenForTheLastSave)
{
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), NoteFileBytes({100, 120, 330, 200})));
    CKorvidApp& app = Start();
    CFusenEx* pFusen = app.m_pFusen[app.m_setMessData.begin()->m_nNo];
    ASSERT_NE(pFusen, nullptr);
    pFusen->move(300, 310);

    // The way the exit command and SIGTERM end the run.
    QTimer::singleShot(0, &app, &CKorvidApp::EndRun);
    QApplication::exec();
    app.ExitInstance();

    const std::vector<CMessData> records = FileRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_nState, CMessData::StateNote);
    EXPECT_EQ(records[0].m_note.rcWindow, (NoteRect {300, 310, 530, 390}));
}

TEST_F(KorvidAppTest, RestoreWithoutFreeSlotMovesTheRecordToTheBoard)
{
    CMessStore store;
    for (const char* text : {"一", "二", "三"}) {
        CMessData rec = Message(text);
        rec.m_note.rcWindow = {0, 0, 230, 80};
        store.Insert(rec);
    }
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), store.ToBytes({}).value()));
    CKorvidApp& app = Start(QSize(230, 80));
    EXPECT_EQ(OpenNotes(), 1);
    ASSERT_EQ(app.m_setMessData.size(), 3u);
    EXPECT_EQ(std::next(app.m_setMessData.begin())->m_nState, CMessData::StateBoard);
    EXPECT_EQ(std::prev(app.m_setMessData.end())->m_nState, CMessData::StateBoard);
    // One message for all the refused notes, not one per note.
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_TRUE(m_prompts.m_shown[0].text.startsWith(QStringLiteral("これ以上は付箋を作成できません")));
    EXPECT_TRUE(m_prompts.m_shown[0].text.contains(QStringLiteral("2 件")));
}

TEST_F(KorvidAppTest, DamagedDataFileIsReportedAndWhatWasReadIsKept)
{
    std::string bytes = NoteFileBytes({100, 120, 330, 200});
    bytes[0] = 3; // says three records, holds one
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), bytes));
    CKorvidApp& app = Start();
    EXPECT_EQ(app.m_setMessData.size(), 1u);
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_EQ(m_prompts.m_shown[0].text,
              QStringLiteral("データの読み込みに一部失敗しました。"
                             "データが一部欠落している可能性があります。"));
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
}

TEST_F(KorvidAppTest, DataFileThatCannotBeReadIsNeverOverwritten)
{
    // A path that exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(DataPath())));
    CKorvidApp& app = Start();
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_TRUE(m_prompts.m_shown[0].text.startsWith("データファイルを読み込めません。"));
    app.AddNoteRecord(Message("一"));
    app.ExitInstance();
    EXPECT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(DataPath())).isDir());
}

TEST_F(KorvidAppTest, EmptyDataPathMeansTheDefaultFile)
{
    CKorvidApp& app = MakeApp();
    app.m_strDataPath.clear();
    app.m_strAddressPath.clear();
    app.m_strCsvPath.clear();
    EXPECT_EQ(app.DataFilePath(), CProfile::DefaultDataPath());
    EXPECT_EQ(app.AddressFilePath(), CProfile::DefaultAddressPath());
    EXPECT_EQ(app.CsvFilePath(), CProfile::DefaultCsvPath());
    app.m_strDataPath = "/x/MessData.dat";
    app.m_strCsvPath = "/x/out.csv";
    EXPECT_EQ(app.DataFilePath(), "/x/MessData.dat");
    EXPECT_EQ(app.CsvFilePath(), "/x/out.csv");
}

TEST_F(KorvidAppTest, PortAlreadyTakenEndsTheStart)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::Any, 0));
    WriteProfile();
    m_pApp = std::make_unique<CKorvidApp>(
        CKorvidApp::Options {.nPort = other.serverPort(), .sizeScreen = QSize(1024, 768), .fnExecDialog = {}});
    EXPECT_FALSE(m_pApp->InitInstance());
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_EQ(m_prompts.m_shown[0].text, QStringLiteral("サーバー・ソケットがオープンできません。"));
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::None);
    EXPECT_EQ(m_pApp->MainFrame()->TrayIcon(), nullptr);
    EXPECT_TRUE(m_pApp->m_setMessData.empty());
}

} // namespace
