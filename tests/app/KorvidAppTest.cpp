// The application object: first run, version check, data load and save,
// the note grid, and messages received through a real loopback socket.
#include "AppTestSupport.h"
#include "app/MainFrm.h"
#include "app/Profile.h"
#include "app/SettingsDlg.h"
#include "compose/SosinDlg.h"
#include "data/AddressFile.h"
#include "data/Journal.h"
#include "data/RecordBook.h"
#include "net/SockSrv.h"
#include "net/WireFormat.h"
#include "notes/FusenEx.h"
#include "notes/NoteTable.h"
#include "platform/InstanceLock.h"
#include "schedule/BoardList.h"
#include "schedule/SchDlg.h"
#include "schedule/TimeList.h"
#include "schedule/TodoList.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QDateTime>
#include <QTimer>
#include <QDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QToolTip>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

namespace {

using apptest::Cp932;
using apptest::WaitUntil;

// Tests compare this text as a whole with the boxes shown, so a change of wording in the
// application has to be made here too.
const QString kVersionWarning =
    QStringLiteral("ヴァージョンアップにあったっては、付箋をすべてスケジュール表に格納してから行ってください。"
                   "付箋が残っているとデータ全体が破壊されます。");

// The creation time and sender are fixed, so two records made here differ just in text and start.
// Tests that send two messages over the socket give them different texts, because a repeat of the
// same message is not stored twice. A start of 0 means undated, and the end is set equal to the
// start.
CMessData Message(const char* text, korvid::TimeValue tmStart = 0)
{
    return CMessData(korvid::MakeLocalTime(2024, 5, 1, 9, 30).value(), Cp932("佐藤"),
                     "127.0.0.1", Cp932(text), tmStart, tmStart, CMessData::StateNote, 0);
}

// A data file with one note record at a saved rectangle.
std::string NoteFileBytes(const NoteRect& rc)
{
    // Goes through CMessStore itself, so the bytes have the format the application reads. They are
    // returned rather than written, which lets a test damage them first or compare them with the
    // file afterwards.
    CMessStore store;
    CMessData rec = Message("保存された付箋");
    rec.m_note = NoteBlock {.bTopmost = false, .rcWindow = rc};
    store.Insert(rec);
    return store.ToBytes({}).value();
}

// Start brings up a program past its first-run questions, Send reaches it over loopback, and
// SetDataPath moves its file while it runs. Data files a test wants loaded have to be on disk
// before Start, because InitInstance reads them.
class KorvidAppTest : public apptest::AppTest {
protected:
    // Starts a returning user's program on a free port.
    CKorvidApp& Start(QSize screen = QSize(1024, 768))
    {
        // This profile has a sender and version 1.20, so neither the settings dialog nor the
        // version warning comes up. A test about those questions writes its own profile and calls
        // MakeApp instead.
        WriteProfile();
        // MakeApp destroys the application before it, so a reference from an earlier Start must
        // not be used after this.
        CKorvidApp& app = MakeApp(screen);
        // EXPECT rather than ASSERT, since ASSERT needs a function returning void. A failed start
        // is recorded and the test goes on.
        EXPECT_TRUE(app.InitInstance());
        return app;
    }

    // Sends one message to the running program the way another workstation does.
    std::unique_ptr<QTcpSocket> Send(const CMessData& rec)
    {
        // The caller gets the socket and should hold it while the message is on its way:
        // destroying it closes the connection.
        auto socket = std::make_unique<QTcpSocket>();
        // MakeApp asks for port 0, so the system picks the port and the number has to be read back
        // from the running server.
        socket->connectToHost(QHostAddress::LocalHost, m_pApp->MainFrame()->SockSrv()->Port());
        EXPECT_TRUE(socket->waitForConnected(5000));
        socket->write(QByteArray::fromStdString(EncodeWireMessage(rec).value()));
        // QTcpSocket buffers writes; waiting here gets the bytes out without relying on a later
        // turn of the event loop.
        EXPECT_TRUE(socket->waitForBytesWritten(5000));
        return socket;
    }

    // There is no note table when a start ended early, and that counts as zero notes.
    int OpenNotes() const { return m_pApp->Notes() ? m_pApp->Notes()->OpenCount() : 0; }

    // As the settings dialog changes it.
    static void SetDataPath(CKorvidApp& app, const std::string& path)
    {
        // Works on a copy of the present settings, so the other values are applied again
        // unchanged.
        CSettings settings = app.Settings();
        settings.m_strDataPath = path;
        app.ApplySettings(settings);
    }
};

TEST_F(KorvidAppTest, FirstRunPresetsTheDialogAndWritesTheProfile)
{
    // Sender and DataDir are left out on purpose: the missing sender makes this a first run, while
    // AddressDir and PreHoji show that stored values reach the dialog.
    WriteProfileText("[DataProfile]\nAddressDir=/srv/korvid/AtenaData.dat\nPreHoji=7\n");
    int nDialogs = 0;
    CKorvidApp& app = MakeApp(QSize(1024, 768), [&](QDialog& dialog) {
        ++nDialogs;
        // The cast to a reference throws if some other dialog is opened, so the test cannot pass
        // on the wrong one.
        auto& dlg = dynamic_cast<CSettingsDlg&>(dialog);
        // The sender starts empty; a stored path stays, missing ones are the defaults.
        EXPECT_EQ(dlg.m_settings.m_strSender, "");
        EXPECT_EQ(dlg.m_settings.m_strDataPath, CProfile::DefaultDataPath());
        EXPECT_EQ(dlg.m_settings.m_strAddressPath, "/srv/korvid/AtenaData.dat");
        EXPECT_EQ(dlg.m_settings.m_strCsvPath, CProfile::DefaultCsvPath());
        // 7 comes from the profile, while the 25 below is the default for a key that is not there.
        EXPECT_EQ(dlg.m_settings.m_nPreHoji, 7);
        EXPECT_EQ(dlg.m_settings.m_nLastHoji, 25);
        EXPECT_EQ(dlg.m_settings.m_strFontName, Cp932("ＭＳ Ｐゴシック"));
        EXPECT_EQ(dlg.m_settings.m_nFontSize, 100);
        EXPECT_TRUE(m_prompts.m_shown.empty()); // the dialog comes before the warning
        // Stands in for the user's typing: the application takes m_settings over once the dialog
        // returns Accepted. The data path has to move into the test's folder here, or the run
        // would go on with the default file.
        dlg.m_settings.m_strSender = Cp932("山田");
        dlg.m_settings.m_strDataPath = DataPath();
        return int(QDialog::Accepted);
    });
    // Just the tails are compared, because the folders before them depend on the account running
    // the tests.
    EXPECT_TRUE(CProfile::DefaultDataPath().ends_with("/Plovantis/Korvid/MessData.dat"));
    EXPECT_TRUE(CProfile::DefaultAddressPath().ends_with("/Plovantis/Korvid/AtenaData.dat"));
    EXPECT_TRUE(CProfile::DefaultCsvPath().ends_with("/KorvidData.csv"));

    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(nDialogs, 1);
    EXPECT_TRUE(m_prompts.m_shown.empty()); // no data yet: no layout warning

    EXPECT_EQ(app.Settings().m_strSender, Cp932("山田"));
    EXPECT_EQ(app.Settings().m_strDataPath, DataPath());
    EXPECT_EQ(app.Settings().m_nPreHoji, 7);
    const QString text = ProfileText();
    EXPECT_TRUE(text.contains("Sender=山田"));
    // CsvDir was not in the profile, so finding it now shows that accepted settings are written
    // out with their defaults filled in.
    EXPECT_TRUE(text.contains("CsvDir=" + QString::fromStdString(CProfile::DefaultCsvPath())));
    EXPECT_TRUE(text.contains("VerNo=1.20"));
    EXPECT_TRUE(app.MainFrame()->TrayIcon()->isVisible());
}

TEST_F(KorvidAppTest, CancellingTheFirstRunDialogEndsTheProgram)
{
    // The default file lies outside the test's folder and may be real data, so it is watched by
    // its modification time and not touched. A null QDateTime stands for a missing file, which
    // makes missing before and missing after compare equal.
    const QFileInfo defaultData(QString::fromStdString(CProfile::DefaultDataPath()));
    const QDateTime before = defaultData.exists() ? defaultData.lastModified() : QDateTime();
    CKorvidApp& app = MakeApp(QSize(1024, 768), [](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(m_prompts.m_shown.empty());
    EXPECT_EQ(app.MainFrame()->TrayIcon(), nullptr);
    EXPECT_FALSE(QFile::exists(ProfilePath()));
    // Shutdown after a refused start is the risky step: the settings were not accepted, and an
    // empty path would lead a save to the default file.
    app.ExitInstance();
    // The default data file (the path that an empty setting means) is untouched.
    const QFileInfo after(defaultData.filePath());
    // Uses a second QFileInfo because the first one caches what it read before the run.
    EXPECT_EQ(after.exists() ? after.lastModified() : QDateTime(), before);
}

TEST_F(KorvidAppTest, VersionWarningOkWritesTheVersionAndLoadsTheData)
{
    // No VerNo is stored, and a data file exists: the two together bring up the warning.
    WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\n")
                         .arg(QString::fromStdString(DataPath())));
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), NoteFileBytes({100, 120, 330, 200})));
    m_prompts.m_answers = {QMessageBox::Ok};
    CKorvidApp& app = MakeApp();
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(m_prompts.Texts(), QStringList {kVersionWarning});
    EXPECT_TRUE(ProfileText().contains("[VersionProfile]\nVerNo=1.20"));
    EXPECT_EQ(app.Records().Records().size(), 1u);
    EXPECT_EQ(OpenNotes(), 1);

    // Confirmed once, never asked again.
    m_prompts.m_shown.clear();
    m_pApp.reset();
    // MakeApp and not Start, because Start would write a profile with VerNo=1.20 itself and hide
    // whether the first run had stored it.
    ASSERT_TRUE(MakeApp().InitInstance());
    EXPECT_TRUE(m_prompts.m_shown.empty());
}

TEST_F(KorvidAppTest, VersionWarningComesOnlyWhenThereIsDataToLose)
{
    const std::string journalPath = DataPath() + ".journal";
    // The data file itself is missing in these cases. A journal alone can still hold records, and
    // a dangling link may point to data that is just not reachable now, so both count as data;
    // with neither, the version is confirmed without asking.
    const struct {
        const char* name;
        std::function<void()> prepare;
        bool bWarned;
    } cases[] = {
        {"no data yet", [] {}, false},
        {"a journal alone", [&] { ASSERT_TRUE(korvid::WriteFileAtomically(journalPath, "x")); }, true},
        {"a link to a file not there yet",
         [&] { ASSERT_EQ(::symlink(m_dir.filePath("share/MessData.dat").toUtf8().constData(),
                                   DataPath().c_str()), 0); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the pass before left. On a link this removes the link itself, not its
        // target.
        QFile::remove(QString::fromStdString(DataPath()));
        QFile::remove(QString::fromStdString(journalPath));
        // Written anew for each case, since the silent confirmation in the first one adds
        // VerNo=1.20 and would keep the later ones from asking.
        WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\n")
                             .arg(QString::fromStdString(DataPath())));
        // An ASSERT that fails inside prepare leaves just the lambda; the checks below still run
        // and report on the unprepared case.
        c.prepare();
        m_prompts.m_shown.clear();
        m_prompts.m_answers = {QMessageBox::Cancel};
        CKorvidApp& app = MakeApp();
        // The prepared answer is Cancel, so a start that asks must fail and one that does not ask
        // must succeed.
        EXPECT_EQ(app.InitInstance(), !c.bWarned);
        EXPECT_EQ(m_prompts.Texts(), c.bWarned ? QStringList {kVersionWarning} : QStringList {});
        // Confirmed silently as OK would, or left for the next start to ask again.
        EXPECT_EQ(ProfileText().contains("VerNo=1.20"), !c.bWarned);
        // The application has to be gone before the next pass removes and prepares files. The
        // reset inside MakeApp would come after that, and a late write could disturb them.
        m_pApp.reset();
    }
}

TEST_F(KorvidAppTest, VersionWarningCancelledNeitherReadsNorWritesTheData)
{
    // An older version number is stored here, so the warning is shown to depend on the value and
    // not just on a missing key.
    WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\n"
                                    "[VersionProfile]\nVerNo=1.10\n")
                         .arg(QString::fromStdString(DataPath())));
    const std::string bytes = NoteFileBytes({100, 120, 330, 200});
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), bytes));
    m_prompts.m_answers = {QMessageBox::Cancel};
    CKorvidApp& app = MakeApp();
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(m_prompts.Texts(), QStringList {kVersionWarning});
    EXPECT_TRUE(app.Records().Records().empty());
    EXPECT_EQ(OpenNotes(), 0);
    EXPECT_TRUE(ProfileText().contains("VerNo=1.10"));

    app.ExitInstance();
    // After the refusal the store is empty while the file holds one note. Neither the shutdown nor
    // this direct request to save may write, or the empty store would replace that note.
    app.SerializeData(true);
    std::string after;
    ASSERT_EQ(korvid::ReadWholeFile(DataPath(), after), korvid::ReadResult::Ok);
    EXPECT_EQ(after, bytes);
}

TEST_F(KorvidAppTest, StartUpKeepsOnlyTheMonthsOfTheRetentionWindow)
{
    using testsupport::Local;
    // With today at 25 June 2002 and one month kept on each side, the window runs from 25 May to
    // 25 July.
    korvid::SetClockForTesting([] { return Local(2002, 6, 25, 12, 0); });
    // The test clock is shared by the whole process. The destructor puts the real one back even
    // when an ASSERT leaves the test early.
    struct ClockGuard {
        ~ClockGuard() { korvid::SetClockForTesting({}); }
    } clockGuard;

    // Cases on both edges: 25 May 0:00 is kept and 24 May 23:00 is dropped; 25 July 0:00 is kept
    // but 9:00 that morning is dropped, so the upper limit is the midnight that begins the last
    // day. An undated entry and a note on the screen stay whatever their date.
    const struct {
        const char* text;
        korvid::TimeValue tmStart;
        int nState;
        bool bKept;
    } records[] = {
        {"TODO", 0, CMessData::StateBoard, true},
        {"前日", Local(2002, 5, 24, 23, 0), CMessData::StateBoard, false},
        {"初日", Local(2002, 5, 25), CMessData::StateBoard, true},
        {"最終日", Local(2002, 7, 25), CMessData::StateBoard, true},
        {"最終日の朝", Local(2002, 7, 25, 9, 0), CMessData::StateBoard, false},
        {"古い付箋", Local(1999, 1, 4, 9, 0), CMessData::StateNote, true}, // on the screen
    };
    CMessStore store;
    for (const auto& r : records) {
        CMessData rec = Message(r.text, r.tmStart);
        // Message makes notes, and a note is exempt from the window, so the state has to be
        // replaced for the board entries.
        rec.m_nState = r.nState;
        store.Insert(rec);
    }
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), store.ToBytes({}).value()));
    WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\nPreHoji=1\nLastHoji=1\n"
                                    "[VersionProfile]\nVerNo=1.20\n")
                         .arg(QString::fromStdString(DataPath())));
    CKorvidApp& app = MakeApp();
    ASSERT_TRUE(app.InitInstance());

    std::vector<std::string> expected;
    for (const auto& r : records)
        if (r.bKept)
            expected.push_back(Cp932(r.text));
    std::vector<std::string> kept;
    for (const CMessData& rec : app.Records().Records())
        kept.push_back(rec.m_strText.str());
    // Both lists are sorted because the order in the store need not be that of the table.
    std::sort(expected.begin(), expected.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(OpenNotes(), 1);
    app.ExitInstance();
    // Read back from disk after the shutdown: the dropped records are gone from the file as well,
    // not just from memory.
    EXPECT_EQ(FileRecords().size(), expected.size());
}

TEST_F(KorvidAppTest, NoteGridFollowsTheScreen)
{
    // A slot is 230 by 80. 1024 / 230 gives 4 columns and 768 / 80 gives 9 rows, so 36 slots. 1920
    // by 1080 gives 8 by 13 = 104, cut to the limit of 100. A screen 229 wide has no room for one
    // column and so no usable slot.
    const struct {
        QSize screen;
        int nCols, nRows, nUsable;
    } cases[] = {{{1024, 768}, 4, 9, 36}, {{1920, 1080}, 8, 13, 100}, {{229, 768}, 0, 9, 0}};
    for (const auto& c : cases) {
        m_pApp.reset();
        CKorvidApp& app = Start(c.screen);
        EXPECT_EQ(app.Notes()->Cols(), c.nCols) << c.screen.width();
        EXPECT_EQ(app.Notes()->Rows(), c.nRows) << c.screen.width();
        EXPECT_EQ(app.Notes()->UsableSlots(), c.nUsable) << c.screen.width();
    }
    m_pApp.reset();
    CKorvidApp& app = Start(QSize(1024, 768));
    // Slots start at the top right, 1024 - 230 = 794, and go down. With 9 rows, slot 9 begins the
    // next column to the left, 794 - 230 = 564.
    EXPECT_EQ(app.Notes()->SlotRect(0), QRect(794, 0, 230, 80));
    EXPECT_EQ(app.Notes()->SlotRect(1), QRect(794, 80, 230, 80));
    EXPECT_EQ(app.Notes()->SlotRect(9), QRect(564, 0, 230, 80));
}

TEST_F(KorvidAppTest, TwoMessagesBackToBackMakeTwoNotesAndTwoSavedRecords)
{
    CKorvidApp& app = Start();
    // Seen right after the application stored each message.
    std::vector<std::size_t> recordsOnDisk;
    // Qt calls directly connected slots in the order of connection, so this one, connected after
    // the start, follows those made during it. FileRecords waits for pending writes and then reads
    // the disk, so each count is what had been saved by then.
    QObject::connect(app.MainFrame()->SockSrv(), &CSockSrv::messageReceived, &app,
                     [&] { recordsOnDisk.push_back(FileRecords().size()); });

    auto first = Send(Message("一通目"));
    auto second = Send(Message("二通目", korvid::MakeLocalTime(2024, 5, 2, 10, 0).value()));
    ASSERT_TRUE(WaitUntil([&] { return app.Records().Records().size() == 2; }));

    // 1 and then 2: the first message was in the file before the second was handled, not both in
    // one later write.
    EXPECT_EQ(recordsOnDisk, (std::vector<std::size_t> {1, 2}));
    ASSERT_EQ(OpenNotes(), 2);
    std::vector<int> usedSlots;
    for (const CMessData& rec : app.Records().Records()) {
        EXPECT_EQ(rec.m_nState, CMessData::StateNote);
        // For a record in the note state, m_nNo is the slot of its window and the key to look it
        // up in the note table.
        ASSERT_NE(app.Notes()->Note(rec.m_nNo), nullptr);
        EXPECT_EQ(app.Notes()->Note(rec.m_nNo)->Data().m_strText, rec.m_strText);
        usedSlots.push_back(rec.m_nNo);
    }
    std::sort(usedSlots.begin(), usedSlots.end());
    // The file keeps each record with its own note's place.
    const std::vector<CMessData> records = FileRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].m_strText, Cp932("一通目"));
    // NoteRect holds left, top, right and bottom, unlike the width and height of QRect: slot 0 at
    // 794 with a width of 230 ends at 1024. The second note lies right below it, from 80 to 160.
    EXPECT_EQ(records[0].m_note.rcWindow, (NoteRect {794, 0, 1024, 80}));
    EXPECT_EQ(records[1].m_strText, Cp932("二通目"));
    EXPECT_EQ(records[1].m_note.rcWindow, (NoteRect {794, 80, 1024, 160}));
    EXPECT_EQ(usedSlots, (std::vector<int> {0, 1}));
    EXPECT_TRUE(m_prompts.m_shown.empty()) << m_prompts.Texts().join("|").toStdString();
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
    // The record that found no slot changes its state instead of being refused, so the message is
    // not lost.
    EXPECT_EQ(records[1].m_nState, CMessData::StateBoard);
    EXPECT_EQ(records[1].m_strText, Cp932("あふれる"));
    EXPECT_TRUE(m_prompts.Texts().contains(QStringLiteral("これ以上は付箋を作成できません")));
}

TEST_F(KorvidAppTest, ScheduleOpensOneBoardThatFollowsTheNotesRegisteredWhileItIsOpen)
{
    // Fixes today at 10 April, a different month from the meeting on 20 May, so that the jump of
    // the board's selection can be seen.
    korvid::SetClockForTesting([] { return testsupport::Local(2024, 4, 10, 9, 0); });
    struct RealClockAfter {
        ~RealClockAfter() { korvid::SetClockForTesting({}); }
    } realClockAfter;
    // Declared before the application because the dialog callback captures it by reference; the
    // test fills it in later, once the notes exist.
    std::function<void(CSchDlg&)> whileOpen;
    int nBoards = 0;
    WriteProfile();
    // The screen holds two columns and one row, which is just enough for the two notes below. The
    // callback runs in place of the dialog's own loop, so the board counts as open for as long as
    // the callback has not returned.
    CKorvidApp& app = MakeApp(QSize(460, 80), [&](QDialog& dialog) {
        if (auto* board = dynamic_cast<CSchDlg*>(&dialog)) {
            ++nBoards;
            if (whileOpen)
                whileOpen(*board);
        }
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(app.InitInstance());
    QAction* schedule = app.MainFrame()->Action(CMainFrame::ID_SCHEDULE);
    const korvid::TimeValue start = testsupport::Local(2024, 5, 20, 10, 0);
    app.AddNoteRecord(Message("会議", start));
    app.AddNoteRecord(Message("買い物"));
    ASSERT_EQ(OpenNotes(), 2);

    whileOpen = [&](CSchDlg& board) {
        EXPECT_EQ(app.m_pSchDlg, &board);
        EXPECT_EQ(board.m_tmSelect, testsupport::Local(2024, 4, 10));
        // Triggered from inside the open board. A second board would come back into the callback
        // and raise nBoards.
        schedule->trigger(); // a second board is not made
        EXPECT_EQ(nBoards, 1);

        // A dated note shows its month and day; an undated one the TODO list.
        app.Notes()->Note(0)->Register();
        // The start is 10:00, but the selection is a day and so is compared with its midnight.
        EXPECT_EQ(board.m_tmSelect, testsupport::Local(2024, 5, 20));
        ASSERT_EQ(board.TimeList()->ItemCount(), 1);
        EXPECT_EQ(board.TimeList()->ItemText(0, 2), QStringLiteral("会議　from佐藤"));
        EXPECT_EQ(board.TodoList()->ItemCount(), 0);
        app.Notes()->Note(1)->Register();
        ASSERT_EQ(board.TodoList()->ItemCount(), 1);
        EXPECT_EQ(board.TodoList()->ItemText(0, 1), QStringLiteral("買い物　from佐藤"));
        // Deferred deletions normally wait for the event loop. Running them here has objects given
        // up by Register destroyed while the board is still open, where a pointer kept to them
        // would show.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    schedule->trigger();
    EXPECT_EQ(nBoards, 1);
    EXPECT_EQ(app.m_pSchDlg, nullptr);

    // Closed, whatever its result: the command opens it again.
    whileOpen = {};
    schedule->trigger();
    EXPECT_EQ(nBoards, 2);
}

TEST_F(KorvidAppTest, ComposeFromTheTrayAndForwardFromANoteSendThroughTheAddressBook)
{
    const std::string addressPath = m_dir.filePath("AtenaData.dat").toStdString();
    ASSERT_TRUE(WriteAddressFile(
        addressPath, {CAteData(Cp932("自分"), "127.0.0.1", 0, kAteRootId, "02062409:00:00")}));
    WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\nAddressDir=%2\n"
                                    "[VersionProfile]\nVerNo=1.20\n")
                         .arg(QString::fromStdString(DataPath()), QString::fromStdString(addressPath)));
    // The user picks the one entry and presses OK; what the dialog was preset
    // with is kept.
    struct Preset {
        std::string text;
        korvid::TimeValue date;
        bool bSend, bFusen, bSchedule;
    };
    std::vector<Preset> presets;
    CKorvidApp& app = MakeApp(QSize(1024, 768), [&](QDialog& dialog) {
        auto& dlg = dynamic_cast<CSosinDlg&>(dialog);
        dlg.show();
        presets.push_back({dlg.m_strMessage, dlg.m_timeSchedule, dlg.m_bSend, dlg.m_bFusen, dlg.m_bSchedule});
        // An empty text means the dialog was opened from the tray. A forwarded text is left as it
        // is, so that what arrives is what the note held.
        if (dlg.m_strMessage.empty())
            static_cast<QPlainTextEdit*>(dlg.Control(CSosinDlg::IDC_MESSAGE))->setPlainText("tray");
        dlg.Tree()->setCurrentItem(dlg.Tree()->topLevelItem(0));
        dlg.accept();
        return dlg.result();
    });
    ASSERT_TRUE(app.InitInstance());

    // From the tray: default boxes; the message comes back to this very
    // program (it listens where it sends) and a TODO entry is kept.
    app.MainFrame()->Action(CMainFrame::ID_SEND)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return OpenNotes() == 1; }));
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_TRUE(presets[0].bSend && presets[0].bSchedule && !presets[0].bFusen);
    EXPECT_EQ(presets[0].date, 0);
    CFusenEx* pNote = app.Notes()->Note(0);
    EXPECT_EQ(pNote->Data().m_strText, "tray");
    EXPECT_EQ(pNote->Data().m_strFrom, Cp932("山田"));
    // The outcome box comes separately from the received note, so it needs its own wait before the
    // next send begins.
    ASSERT_TRUE(WaitUntil([&] { return m_prompts.Texts().contains(QStringLiteral("送信しました")); }));

    // Forward: the note's text and date, send only; the note stays open.
    CMessData dated = pNote->Data();
    // Changes a copy; the open note stays undated. The date in the second preset can thus have
    // come from the record handed to Forward alone.
    dated.m_tmStart = korvid::MakeLocalTime(2024, 5, 2, 10, 0).value();
    dated.m_tmEnd = dated.m_tmStart + 3600;
    app.Notes()->Forward(dated);
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[1].text, "tray");
    EXPECT_EQ(presets[1].date, dated.m_tmStart);
    EXPECT_TRUE(presets[1].bSend && !presets[1].bSchedule && !presets[1].bFusen);
    ASSERT_TRUE(WaitUntil([&] { return OpenNotes() == 2; }));
    // The same window still stands in slot 0, so forwarding neither closed nor replaced it.
    EXPECT_EQ(app.Notes()->Note(0), pNote);

    std::vector<int> states;
    for (const CMessData& rec : FileRecords())
        states.push_back(rec.m_nState);
    std::sort(states.begin(), states.end());
    EXPECT_EQ(states, (std::vector<int> {CMessData::StateNote, CMessData::StateNote,
                                         CMessData::StateBoard}));
}

TEST_F(KorvidAppTest, TheBoardsCsvButtonWritesTheMonthToTheCsvFileOfTheSettings)
{
    const QString csv = m_dir.filePath("out.csv");
    WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\nCsvDir=%2\n"
                                    "[VersionProfile]\nVerNo=1.20\n")
                         .arg(QString::fromStdString(DataPath()), csv));
    CKorvidApp& app = MakeApp(QSize(1024, 768), [&](QDialog& dialog) {
        // The button is looked up by its object name. A dialog without such a child is just
        // closed.
        if (auto* button = dialog.findChild<QPushButton*>(QStringLiteral("1032"))) {
            // click() does nothing on a disabled button, so this check tells that case apart from
            // a failed export.
            EXPECT_TRUE(button->isEnabled());
            button->click();
        }
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(app.InitInstance());
    app.MainFrame()->Action(CMainFrame::ID_SCHEDULE)->trigger();
    EXPECT_TRUE(m_prompts.Texts().contains(QStringLiteral("作成完了！")));
    EXPECT_TRUE(QFile::exists(csv));

    // A folder that is not there: told, and no success.
    m_prompts.m_shown.clear();
    CSettings settings = app.Settings();
    settings.m_strCsvPath = m_dir.filePath("no/such/folder/out.csv").toStdString();
    app.ApplySettings(settings);
    app.MainFrame()->Action(CMainFrame::ID_SCHEDULE)->trigger();
    // The list was cleared before the second try, so exactly one box means the error was told and
    // no success box followed it.
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_NE(m_prompts.m_shown[0].text, QStringLiteral("作成完了！"));
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
}

TEST_F(KorvidAppTest, FailedSaveIsReportedOncePerFailureAndTheDataIsKept)
{
    CKorvidApp& app = Start();
    // A folder that cannot be made: its parent is a file.
    ASSERT_TRUE(korvid::WriteFileAtomically(m_dir.filePath("blocker").toStdString(), "x"));
    // A path below a plain file cannot be created whoever runs the test, while a folder closed by
    // permissions would still be open to root.
    SetDataPath(app, m_dir.filePath("blocker/MessData.dat").toStdString());

    // Three records ask for three saves that fail, and just one box is expected below for the
    // whole run of failures.
    for (const char* text : {"一", "二", "三"})
        app.AddNoteRecord(Message(text));
    EXPECT_EQ(app.Records().Records().size(), 3u);
    app.Records().Flush(); // the writes end on their own thread
    ASSERT_EQ(m_prompts.m_shown.size(), 1u) << m_prompts.Texts().join("|").toStdString();
    EXPECT_FALSE(m_prompts.m_shown[0].bModal); // can come from a socket event
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
    EXPECT_TRUE(m_prompts.m_shown[0].text.contains("blocker/MessData.dat"));
    EXPECT_TRUE(m_prompts.m_shown[0].text.endsWith(QString::fromStdString(UnsavedFolder())))
        << "says where the data goes";

    // Once a save works again everything is written, and a new failure is told again.
    SetDataPath(app, DataPath());
    // A save that succeeds writes the three records held in memory and also ends the run of
    // failures, so that the next failure is reported anew.
    app.SerializeData(true);
    EXPECT_EQ(FileRecords().size(), 3u);
    SetDataPath(app, m_dir.filePath("blocker/MessData.dat").toStdString());
    app.SerializeData(true);
    // The count includes the first box: one for each of the two runs of failures.
    EXPECT_EQ(m_prompts.m_shown.size(), 2u);
}

TEST_F(KorvidAppTest, RestoredNotesKeepTheirPlaceAndShutdownSavesWhereTheyAreNow)
{
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), NoteFileBytes({100, 120, 330, 200})));
    CKorvidApp& app = Start();
    ASSERT_EQ(app.Records().Records().size(), 1u);
    const CMessData& rec = *app.Records().Records().begin();
    ASSERT_EQ(rec.m_nState, CMessData::StateNote);
    CFusenEx* pFusen = app.Notes()->Note(rec.m_nNo);
    ASSERT_NE(pFusen, nullptr);
    // The saved rectangle is used as it is; it matches no slot of the grid, so the note was not
    // placed afresh.
    EXPECT_EQ(pFusen->CurrentBlock().rcWindow, (NoteRect {100, 120, 330, 200}));
    EXPECT_FALSE(pFusen->IsTopmost());

    // Just the window moves; the record is not told. The new place reaches the file because the
    // shutdown asks the open notes where they are: 300 + 230 = 530 and 310 + 80 = 390.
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
    CFusenEx* pFusen = app.Notes()->Note(app.Records().Records().begin()->m_nNo);
    ASSERT_NE(pFusen, nullptr);
    pFusen->move(300, 310);

    // The way the exit command and SIGTERM end the run.
    QTimer::singleShot(0, &app, &CKorvidApp::EndRun);
    QApplication::exec();
    app.ExitInstance();

    const std::vector<CMessData> records = FileRecords();
    ASSERT_EQ(records.size(), 1u);
    // If ending the loop closed the notes, ExitInstance would have no window left to take the
    // state and the moved rectangle from.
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
    // The screen has one slot for three saved notes. The first record gets it, and the two after
    // it become board entries.
    CKorvidApp& app = Start(QSize(230, 80));
    EXPECT_EQ(OpenNotes(), 1);
    ASSERT_EQ(app.Records().Records().size(), 3u);
    EXPECT_EQ(std::next(app.Records().Records().begin())->m_nState, CMessData::StateBoard);
    EXPECT_EQ(std::prev(app.Records().Records().end())->m_nState, CMessData::StateBoard);
    // One message for all the refused notes, not one per note.
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_TRUE(m_prompts.m_shown[0].text.startsWith(QStringLiteral("これ以上は付箋を作成できません")));
    // The box gives the number of notes refused: three saved, less the one shown.
    EXPECT_TRUE(m_prompts.m_shown[0].text.contains(QStringLiteral("2 件")));
}

TEST_F(KorvidAppTest, DamagedDataFileIsReportedAndWhatWasReadIsKept)
{
    std::string bytes = NoteFileBytes({100, 120, 330, 200});
    // Changes just the record count at the head of the file; the one record behind it is whole and
    // has to survive.
    bytes[0] = 3; // says three records, holds one
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), bytes));
    CKorvidApp& app = Start();
    EXPECT_EQ(app.Records().Records().size(), 1u);
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_EQ(m_prompts.m_shown[0].text,
              QStringLiteral("データの読み込みに一部失敗しました。"
                             "データが一部欠落している可能性があります。"));
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
}

TEST_F(KorvidAppTest, ADamagedJournalIsToldOnceWithWhatWasLostAndWhereItsCopyIs)
{
    {
        // A book of its own writes the journal without an application. The block ends its life
        // before the file is changed and another book opens it.
        CRecordBook book;
        book.SetPath(DataPath());
        // The widest range of times, so that the load drops nothing for its date.
        book.Load({0, korvid::kMaxStoredTime}, {});
        for (const char* text : {"一件目", "二件目", "三件目"}) {
            CMessData rec = Message(text);
            rec.m_nState = CMessData::StateBoard;
            book.Add(rec);
        }
        book.Flush();
    }
    const std::string journalPath = journal::PathFor(DataPath());
    std::string bytes;
    ASSERT_EQ(korvid::ReadWholeFile(journalPath, bytes), korvid::ReadResult::Ok);
    // Flips one bit inside the second text. The length and the neighbours stay the same, so one
    // change of three is lost and the third can still be read.
    bytes[bytes.find(Cp932("二件目"))] ^= 0x01;
    ASSERT_TRUE(korvid::WriteFileAtomically(journalPath, bytes));

    CKorvidApp& app = Start();
    EXPECT_EQ(app.Records().Records().size(), 2u);
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    const QString text = m_prompts.m_shown[0].text;
    EXPECT_FALSE(m_prompts.m_shown[0].bModal);
    EXPECT_TRUE(text.startsWith(QStringLiteral("変更記録の一部が壊れていたため、1 件の変更を読み込めませんでした。")))
        << text.toStdString();
    std::string kept;
    // The name of the copy has an ending the test cannot know, so the folder is searched for the
    // fixed part in front of it.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(DataPath()).parent_path()))
        if (entry.path().filename().string().starts_with("MessData.dat.journal.damaged-"))
            kept = entry.path().string();
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(text.contains(QString::fromStdString(kept))) << text.toStdString();
    std::string keptBytes;
    ASSERT_EQ(korvid::ReadWholeFile(kept, keptBytes), korvid::ReadResult::Ok);
    // The copy holds the damaged bytes as they were found, before anything was repaired or
    // rewritten.
    EXPECT_EQ(keptBytes, bytes);
    // Keeps what the shutdown prints out of the test's output. Google Test allows one capture of
    // stderr at a time, so each is ended before the next begins.
    testing::internal::CaptureStderr();
    app.ExitInstance();
    testing::internal::GetCapturedStderr();

    // Told once: the next start reads what was read, and no damage.
    m_prompts.m_shown.clear();
    CKorvidApp& next = Start();
    EXPECT_EQ(next.Records().Records().size(), 2u);
    EXPECT_TRUE(m_prompts.m_shown.empty());
    next.ExitInstance();

    // A journal of another data file (one copied over this one) is told too.
    ASSERT_TRUE(std::filesystem::exists(journalPath));
    // Puts an empty data file under a journal that was written for another one. Its changes must
    // not be applied, so no record is expected below.
    ASSERT_TRUE(korvid::WriteFileAtomically(DataPath(), CMessStore().ToBytes({}).value()));
    m_prompts.m_shown.clear();
    testing::internal::CaptureStderr();
    CKorvidApp& copied = Start();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(copied.Records().Records().size(), 0u);
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_FALSE(m_prompts.m_shown[0].bModal);
    EXPECT_TRUE(m_prompts.m_shown[0].text.startsWith(QStringLiteral("変更記録は別のデータファイルのものだったため")));
    EXPECT_TRUE(m_prompts.m_shown[0].text.contains(QString::fromStdString(journalPath + ".unmatched-")));
    copied.ExitInstance();
}

TEST_F(KorvidAppTest, DataFileThatCannotBeReadIsNeverOverwritten)
{
    // A path that exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(DataPath())));
    // An unreadable data file does not stop the start; it is reported once and the program runs
    // without it.
    CKorvidApp& app = Start();
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_TRUE(m_prompts.m_shown[0].text.startsWith("データファイルを読み込めません。"));
    app.AddNoteRecord(Message("一"));
    testing::internal::CaptureStderr();
    app.ExitInstance();
    const std::string err = testing::internal::GetCapturedStderr();
    // Still the box from the start: what happens at the shutdown is told on stderr and not in a
    // second box.
    EXPECT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(DataPath())).isDir());
    // The run's message is kept aside, and said so.
    const std::vector<std::string> kept = CRecordBook::UnsavedFiles(UnsavedFolder());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(err.find("kept in " + kept[0]), std::string::npos) << err;
    std::string bytes;
    ASSERT_EQ(korvid::ReadWholeFile(kept[0], bytes), korvid::ReadResult::Ok);
    std::vector<std::string> texts;
    // The kept file has the format of a data file, so the store's own reader can take the records
    // out of it.
    CMessStore::ReadRecords(bytes, [&](CMessData&& rec) { texts.push_back(rec.m_strText.str()); });
    EXPECT_EQ(texts, (std::vector<std::string> {Cp932("一")}));
}

TEST_F(KorvidAppTest, DataKeptAtTheEndIsOfferedBackAtTheNextStart)
{
    CKorvidApp& app = Start();
    ASSERT_TRUE(korvid::WriteFileAtomically(m_dir.filePath("blocker").toStdString(), "x"));
    SetDataPath(app, m_dir.filePath("blocker/MessData.dat").toStdString());
    for (const char* text : {"一", "二"})
        app.AddNoteRecord(Message(text));
    testing::internal::CaptureStderr();
    app.ExitInstance();
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> kept = CRecordBook::UnsavedFiles(UnsavedFolder());
    ASSERT_EQ(kept.size(), 1u);

    // "No" leaves the file for the next start; "Yes" takes its records in.
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "yes" : "no");
        m_prompts.m_shown.clear();
        m_prompts.m_answers = {answer};
        // Start writes the profile again with the usual data path, so this run can save although
        // the one before could not.
        CKorvidApp& next = Start();
        ASSERT_EQ(m_prompts.m_shown.size(), 1u);
        EXPECT_TRUE(m_prompts.m_shown[0].bModal);
        EXPECT_TRUE(m_prompts.m_shown[0].text.contains(QString::fromStdString(kept[0])));
        const bool bYes = answer == QMessageBox::Yes;
        EXPECT_EQ(next.Records().Records().size(), bYes ? 2u : 0u);
        EXPECT_EQ(OpenNotes(), bYes ? 2 : 0);
        EXPECT_EQ(FileRecords().size(), bYes ? 2u : 0u);
        // The kept file goes away once its records have been taken in, and not before.
        EXPECT_EQ(CRecordBook::UnsavedFiles(UnsavedFolder()).size(), bYes ? 0u : 1u);
        next.ExitInstance();
    }
}

// How a sender's connection ended: the receiver's orderly close (stored),
// a reset, or nothing yet.
enum class Answer { None, Stored, Reset };
// recv gives 0 for an orderly close and an error for a reset; EAGAIN just means nothing has come
// yet. MSG_DONTWAIT is needed because the server runs on this same thread: a blocking read would
// stop the event loop that has to answer.
Answer AnswerTo(int fd)
{
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 ? Answer::Stored : n < 0 && errno != EAGAIN ? Answer::Reset : Answer::None;
}

// A plain socket, so that the test can shut its sending half and still see how the receiver ends
// the connection. The caller owns the descriptor and has to close it.
int SendRaw(quint16 nPort, const CMessData& rec)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Blocking here is fine without the event loop: the kernel completes the connection for a
    // listening socket before the server accepts it.
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    const std::string bytes = EncodeWireMessage(rec).value();
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::shutdown(fd, SHUT_WR);
    return fd;
}

TEST_F(KorvidAppTest, AMessageSentWhileAStartUpQuestionWaitsIsAcknowledgedOnceStored)
{
    // A run that could not write leaves a file, so the next start asks.
    CKorvidApp& app = Start();
    ASSERT_TRUE(korvid::WriteFileAtomically(m_dir.filePath("blocker").toStdString(), "x"));
    SetDataPath(app, m_dir.filePath("blocker/MessData.dat").toStdString());
    app.AddNoteRecord(Message("前の実行"));
    testing::internal::CaptureStderr();
    app.ExitInstance();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(CRecordBook::UnsavedFiles(UnsavedFolder()).size(), 1u);

    // While the question waits, a colleague's message comes and is
    // acknowledged as soon as it is on disk; the answer then merges.
    Answer answer = Answer::None;
    m_prompts.m_answers = {QMessageBox::Yes};
    // Runs inside Start, while InitInstance is still waiting for the answer. The application is
    // reached through m_pApp because "next" has no value yet.
    m_prompts.m_whileAsking = [&](const QString&) {
        const int fd = SendRaw(m_pApp->MainFrame()->SockSrv()->Port(), Message("質問の間に"));
        // The waiting turns the event loop, which lets the server receive and store while the
        // question is still open.
        EXPECT_TRUE(WaitUntil([&] { return (answer = AnswerTo(fd)) != Answer::None; }));
        ::close(fd);
    };
    CKorvidApp& next = Start();
    EXPECT_EQ(answer, Answer::Stored);
    std::vector<std::string> texts;
    for (const CMessData& rec : FileRecords())
        texts.push_back(rec.m_strText.str());
    std::vector<std::string> expected {Cp932("前の実行"), Cp932("質問の間に")};
    std::sort(texts.begin(), texts.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected); // once each: no duplicate
    EXPECT_EQ(next.Records().Records().size(), 2u);
    next.ExitInstance();
}

TEST_F(KorvidAppTest, EmptyDataPathMeansTheDefaultFile)
{
    // InitInstance is not called: ApplySettings alone has to resolve the paths, and no file is
    // loaded.
    CKorvidApp& app = MakeApp();
    CSettings settings;
    app.ApplySettings(settings);
    EXPECT_EQ(app.DataFilePath(), CProfile::DefaultDataPath());
    EXPECT_EQ(app.AddressFilePath(), CProfile::DefaultAddressPath());
    EXPECT_EQ(app.CsvFilePath(), CProfile::DefaultCsvPath());
    EXPECT_EQ(app.Records().Path(), CProfile::DefaultDataPath());
    settings.m_strDataPath = "/x/MessData.dat";
    settings.m_strCsvPath = "/x/out.csv";
    app.ApplySettings(settings);
    EXPECT_EQ(app.DataFilePath(), "/x/MessData.dat");
    EXPECT_EQ(app.CsvFilePath(), "/x/out.csv");
    EXPECT_EQ(app.Records().Path(), "/x/MessData.dat");
}

TEST_F(KorvidAppTest, ReceiveSettingsApplyAtStartAndABadOneIsToldAndNotUsed)
{
    // The machine's default lets only another host in.
    WriteSystemProfileText(QStringLiteral("[ReceiveProfile]\nAcceptFrom=127.0.0.2\n"));
    // The user's profile has no AcceptFrom, so QSettings falls back to the one of the system.
    CKorvidApp& app = Start();
    {
        auto socket = Send(Message("よそから"));
        // The message was written in full, so the refusal shows in the server closing the
        // connection and in its count, not in an error while sending.
        EXPECT_TRUE(WaitUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
    }
    EXPECT_EQ(app.MainFrame()->SockSrv()->RefusalCounts().nNotAllowed, 1u);
    EXPECT_TRUE(app.Records().Records().empty());

    // The user's own value, unreadable: said once, and everyone is let in.
    m_pApp.reset();
    // The value is quoted because QSettings reads an unquoted comma as a list. Its first part is
    // valid and just the second cannot be read.
    WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\n[VersionProfile]\nVerNo=1.20\n"
                                    "[ReceiveProfile]\nAcceptFrom=\"127.0.0.0/8, みんな\"\n")
                         .arg(QString::fromStdString(DataPath())));
    CKorvidApp& second = MakeApp();
    ASSERT_TRUE(second.InitInstance());
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_TRUE(m_prompts.m_shown[0].text.contains(QStringLiteral("「みんな」")));
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Warning);
    auto socket = Send(Message("届く"));
    EXPECT_TRUE(WaitUntil([&] { return second.Records().Records().size() == 1; }));
}

TEST_F(KorvidAppTest, AMessageSentAgainAfterALostAcknowledgementMakesOneNote)
{
    CKorvidApp& app = Start();
    const CMessData message = Message("一度だけ");
    // Encoded once, so both rounds send the very same bytes, as a sender does that missed the
    // first answer.
    const std::string wire = EncodeWireMessage(message).value();
    for (int i = 0; i < 2; ++i) {
        // As a sender does: the message, our half shut, then the receiver's end.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(app.MainFrame()->SockSrv()->Port());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // MSG_NOSIGNAL turns a connection closed early into an error return; SIGPIPE would end the
        // whole test program.
        ASSERT_EQ(::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL), ssize_t(wire.size()));
        ::shutdown(fd, SHUT_WR);
        ssize_t nEnd = -1;
        int nError = 0;
        EXPECT_TRUE(WaitUntil([&] {
            char c;
            nEnd = ::recv(fd, &c, 1, MSG_DONTWAIT);
            // errno is copied at once, since the event loop that runs between two tries may change
            // it.
            nError = errno;
            return nEnd == 0 || (nEnd < 0 && nError != EAGAIN);
        }));
        // Both times the sender hears of delivery: an orderly close.
        EXPECT_EQ(nEnd, 0) << "the end was " << std::strerror(nError);
        ::close(fd);
    }
    EXPECT_EQ(app.Records().Records().size(), 1u);
    EXPECT_EQ(OpenNotes(), 1);
    // Another message of the same sender and time, with another text, is new.
    CMessData other = message;
    other.m_strText = Cp932("別の");
    auto socket = Send(other);
    EXPECT_TRUE(WaitUntil([&] { return app.Records().Records().size() == 2; }));
}

TEST_F(KorvidAppTest, NoteAndBoardKnowTheHostAMessageCameFrom)
{
    CKorvidApp& app = Start();
    auto socket = Send(Message("どこから"));
    ASSERT_TRUE(WaitUntil([&] { return OpenNotes() == 1; }));
    // A copy, because the record is changed when the note is filed on the board; its id is needed
    // after that.
    const CMessData rec = *app.Records().Records().begin();
    CFusenEx* pNote = app.Notes()->Note(rec.m_nNo);
    ASSERT_NE(pNote, nullptr);
    // Sent straight to the note, so the test does not depend on the mouse or on the tooltip delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), pNote->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(pNote, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("送信者：佐藤（127.0.0.1）\n暗号化なし・未確認"));
    QToolTip::hideText();

    // Filed on the board, the record keeps it; a record made here has none.
    app.Notes()->RegisterOnBoard(pNote->Data());
    EXPECT_EQ(app.Records().SenderAddress(rec.m_nId), "127.0.0.1");
    app.AddNoteRecord(Message("ここで書いた"));
    for (const CMessData& each : app.Records().Records()) {
        if (each.m_nId != rec.m_nId) {
            EXPECT_EQ(app.Records().SenderAddress(each.m_nId), "");
        }
    }
}

TEST_F(KorvidAppTest, PortAlreadyTakenEndsTheStartAndSaysWhoHasIt)
{
    // Holds a port the system picked, so the application below is sure to find it taken.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::Any, 0));
    WriteProfile();
    const QString strInUse = QStringLiteral("サーバー・ソケットがオープンできません。\n"
                                            "ポート %1 はほかのプログラムが使っています。")
                                 .arg(other.serverPort());
    const QString strRunning = QStringLiteral("Korvid はすでに起動しています。\n"
                                              "システムトレイ（通知領域）の Korvid のアイコンから使ってください。");
    // The port is taken in all three cases; what changes the message is whether the lock is held.
    // The last case repeats the first after the lock was let go, to show that an ended run leaves
    // no trace that would be taken for a running one.
    const struct {
        const char* name;
        bool bKorvidRuns; // another process of ours holds the lock
        QString text;
        CPrompts::Icon icon;
    } cases[] = {
        {"another program", false, strInUse, CPrompts::Icon::None},
        {"korvid itself", true, strRunning, CPrompts::Icon::Information},
        // The lock of a run that has ended (killed or not) is gone with it.
        {"korvid ended", false, strInUse, CPrompts::Icon::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_prompts.m_shown.clear();
        // Belongs to one pass: the lock is released when the pass ends, and that is how the third
        // case finds it free.
        std::optional<korvid::CInstanceLock> running;
        if (c.bKorvidRuns)
            running.emplace(LockPath());
        // Filled in by hand because MakeApp asks for port 0, which could not collide with another
        // program.
        CKorvidApp::Options options;
        options.nPort = other.serverPort();
        options.sizeScreen = QSize(1024, 768);
        options.strLockPath = LockPath();
        options.strReminderPath = ReminderPath();
        m_pApp = std::make_unique<CKorvidApp>(options);
        EXPECT_FALSE(m_pApp->InitInstance());
        ASSERT_EQ(m_prompts.m_shown.size(), 1u);
        EXPECT_EQ(m_prompts.m_shown[0].text, c.text);
        EXPECT_EQ(m_prompts.m_shown[0].icon, c.icon);
        EXPECT_EQ(m_pApp->MainFrame()->TrayIcon(), nullptr);
        // The start ends before data is loaded, so a second program leaves the records to the one
        // that has the port.
        EXPECT_TRUE(m_pApp->Records().Records().empty());
        m_pApp.reset();
    }
}

} // namespace
