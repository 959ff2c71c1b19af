// The address book: the file as a tree, the right-click menu and its three
// commands, and what OK and Cancel do to the file.
#include "AddrTestSupport.h"
#include "addr/AteEditDlg.h"
#include "addr/AtesakiDlg.h"
#include "data/AddressFile.h"
#include "net/presence/PresenceModel.h"
#include "platform/AtomicFile.h"
#include "support/TestPrompts.h"
#include "support/WaitUntil.h"
#include "ui/DialogTemplate.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <arpa/inet.h>
#include <deque>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

using addrtest::Cp932;
using addrtest::Dump;
using addrtest::Entry;
using testsupport::WaitUntil;

// 2002-06-25 09:30:15 in Tokyo, the id 02062509:30:15.
const korvid::TimeValue kNow = testsupport::Local(2002, 6, 25, 9, 30, 15);

// Drives the real address book dialog on AtenaData.dat in a temporary folder, with the clock held
// at kNow. Open replaces the modal run of the entry dialog by a runner that types the next of
// m_answers and notes in m_shown what the fields held before. Edits gather in m_setAtesaki and
// reach the file on OK, so the tests compare the tree through Dump and the file through
// AddressBytes.
class AtesakiDlgTest : public ::testing::Test {
protected:
    // Only pointers are kept, so the texts must outlive the queue; the tests pass literals.
    struct Answer {
        const char* name; // UTF-8; the entry dialog ends with OK
        const char* address;
    };
    struct Shown {
        QString name, address; // what the entry dialog showed
    };

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The ids of new entries and the name of a damaged file's copy are made from the time, and
        // a fixed clock lets the tests compare them in full.
        korvid::SetClockForTesting([] { return kNow; });
    }
    void TearDown() override
    {
        // The dialog goes first, while the clock, the folder and the prompts it was opened with
        // are still in place.
        m_pDlg.reset();
        korvid::SetClockForTesting({});
    }

    std::string Path() const { return m_dir.filePath("AtenaData.dat").toStdString(); }
    void WriteBytes(const std::string& bytes) { ASSERT_TRUE(korvid::WriteFileAtomically(Path(), bytes)); }
    std::string FileBytes() const
    {
        std::string bytes;
        return korvid::ReadWholeFile(Path(), bytes) == korvid::ReadResult::Ok ? bytes : "<none>";
    }

    CAtesakiDlg& Open(const std::string& path = {})
    {
        // Without this reset the new dialog would be built while the old one is still alive, since
        // the assignment evaluates its right side first.
        m_pDlg.reset();
        m_pDlg = std::make_unique<CAtesakiDlg>(path.empty() ? Path() : path);
        // The entry dialog is shown, filled and ended as a user would; an
        // empty queue of answers cancels it.
        m_pDlg->SetEditRunner([this](CAteEditDlg& dlg) {
            dlg.show();
            auto edit = [&dlg](int nId) { return static_cast<QLineEdit*>(dlg.Control(nId)); };
            // Noted before anything is typed, and for a cancelled run too, so m_shown counts each
            // opening of the entry dialog.
            m_shown.push_back({edit(CAteEditDlg::IDC_NAME)->text(), edit(CAteEditDlg::IDC_ADDRESS)->text()});
            if (m_answers.empty()) {
                dlg.reject();
            } else {
                edit(CAteEditDlg::IDC_NAME)->setText(QString::fromUtf8(m_answers.front().name));
                edit(CAteEditDlg::IDC_ADDRESS)->setText(QString::fromUtf8(m_answers.front().address));
                // Taken off before accept, so an answer serves one run; a test can check for an
                // empty queue to see that its command ran.
                m_answers.pop_front();
                dlg.accept();
            }
            return dlg.result();
        });
        // Shown without exec, so control returns to the test, which then plays the user.
        m_pDlg->show();
        QApplication::setActiveWindow(m_pDlg.get());
        return *m_pDlg;
    }

    // The label must match in full and exactly once at any depth. With no match the check fails
    // and the result is null, so callers that go on to use the item should assert it first.
    QTreeWidgetItem* Item(const char* label)
    {
        const auto found = m_pDlg->Tree()->findItems(QString::fromUtf8(label), Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_EQ(found.size(), 1) << label;
        return found.value(0);
    }
    void Select(const char* label) { m_pDlg->Tree()->setCurrentItem(Item(label)); }
    void Add(const char* name, const char* address)
    {
        // The answer has to be queued before OnAdd, because the runner consumes it inside that
        // call.
        m_answers.push_back({name, address});
        m_pDlg->OnAdd();
    }
    // The buttons carry their id in decimal as object name, which is how they are found here.
    void Click(int nId) { static_cast<QPushButton*>(m_pDlg->findChild<QWidget*>(QString::number(nId)))->click(); }
    // The state of update, add and delete as the menu would show them now.
    std::string MenuState()
    {
        // The enabled states are brought up to date for the current selection first. The signs
        // then read update, add, delete: "++-" means that only delete is greyed.
        m_pDlg->UpdateMenu();
        std::string state;
        for (int nId : {CAtesakiDlg::ID_ATE_UPDATE, CAtesakiDlg::ID_ATE_ADD, CAtesakiDlg::ID_ATE_DELETE})
            state += m_pDlg->Action(nId)->isEnabled() ? '+' : '-';
        return state;
    }

    QTemporaryDir m_dir;
    CTestPrompts m_prompts;
    std::unique_ptr<CAtesakiDlg> m_pDlg;
    std::deque<Answer> m_answers;
    std::vector<Shown> m_shown;
};

// The ids rise in the order listed and the set sorts by them, so begin is 本社 and rbegin is 支社. The
// parent field links the tree: 総務 names the id of 本社, and 山田 and 鈴木 name that of 総務.
const CAteSet kBook {
    Entry("本社", "", "ROOT", "02062409:00:00"),
    Entry("総務", "", "02062409:00:00", "02062409:00:01"),
    Entry("山田", "pc-yamada", "02062409:00:01", "02062409:00:02"),
    Entry("鈴木", "10.0.0.7", "02062409:00:01", "02062409:00:03"),
    Entry("支社", "branch-gw", "ROOT", "02062409:00:04"),
};
// At the top level the picture is a house whatever the address, as 支社 with branch-gw shows. Below
// it, an entry without an address is a group and one with an address a person.
const char* const kBookTree = "H 本社\n  G 総務\n    P 山田\n    P 鈴木\nH 支社\n";

TEST_F(AtesakiDlgTest, OpensWithTheFileAsATreeInItsTemplate)
{
    WriteBytes(AddressBytes(kBook));
    CAtesakiDlg& dlg = Open();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("宛名の登録"));
    const QFont font = CDialogTemplate::DialogFont();
    // Sizes are expected in dialog units and converted with the dialog's font, so they hold for
    // whatever font the machine has.
    EXPECT_EQ(dlg.size(), CDialogTemplate::ToPixels(font, QRect(0, 0, 111, 213)).size());
    EXPECT_EQ(dlg.Tree()->geometry(), CDialogTemplate::ToPixels(font, QRect(13, 15, 81, 158)));
    EXPECT_TRUE(dlg.Tree()->isHeaderHidden());
    const struct {
        int nId;
        QRect rcUnits;
        const char* text;
    } buttons[] = {{CDialogTemplate::kIdOk, {13, 181, 35, 14}, "OK"},
                   {CDialogTemplate::kIdCancel, {51, 181, 36, 14}, "キャンセル"}};
    for (const auto& b : buttons) {
        auto* button = dlg.findChild<QPushButton*>(QString::number(b.nId));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(b.text));
        EXPECT_EQ(button->geometry(), CDialogTemplate::ToPixels(font, b.rcUnits));
    }
    EXPECT_EQ(Dump(*dlg.Tree()), QString::fromUtf8(kBookTree));
    EXPECT_EQ(dlg.m_setAtesaki.size(), kBook.size());
    QStringList texts;
    for (const QAction* action : dlg.ContextMenu()->actions())
        texts << action->text();
    EXPECT_EQ(texts, QStringList({QStringLiteral("内容の更新"), QStringLiteral("　追　　加"), QStringLiteral("　削　　除")}));
    // A missing file is an empty book, without a word.
    m_pDlg.reset();
    CAtesakiDlg& empty = Open(m_dir.filePath("none.dat").toStdString());
    EXPECT_EQ(empty.Tree()->topLevelItemCount(), 0);
    // A complaint about the file may be shown only after the dialog has opened, so the event loop
    // gets a turn before the test concludes that there was none.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_prompts.m_shown.empty());
}

TEST_F(AtesakiDlgTest, MenuGreysUpdateAndDeleteWithoutASelectionAndDeleteAboveChildren)
{
    WriteBytes(AddressBytes(kBook));
    Open();
    // Nothing is selected after opening, and adding at the top level is still possible.
    EXPECT_EQ(MenuState(), "-+-");
    Select("山田");
    EXPECT_EQ(MenuState(), "+++");
    Select("総務");
    // 総務 still has two members, and deleting it would leave them without a parent.
    EXPECT_EQ(MenuState(), "++-");
    // Called directly, past the greyed action, to show that the handler itself refuses.
    m_pDlg->OnDelete(); // greyed: nothing happens
    EXPECT_EQ(Dump(*m_pDlg->Tree()), QString::fromUtf8(kBookTree));
    // Once its members are gone the group can go.
    for (const char* member : {"山田", "鈴木"}) {
        Select(member);
        m_pDlg->OnDelete();
    }
    Select("総務");
    EXPECT_EQ(MenuState(), "+++");
    m_pDlg->OnDelete();
    EXPECT_EQ(Dump(*m_pDlg->Tree()), QStringLiteral("H 本社\nH 支社\n"));
    // What is left is the first and the last entry of kBook, 本社 and 支社.
    EXPECT_EQ(AddressBytes(m_pDlg->m_setAtesaki), AddressBytes({*kBook.begin(), *kBook.rbegin()}));
    // No confirmation is asked.
    EXPECT_TRUE(m_prompts.m_shown.empty());
}

TEST_F(AtesakiDlgTest, ConfirmingAKeyIsOfferedForADestinationAndRunsOnTheSelectedEntry)
{
    WriteBytes(AddressBytes(kBook));
    Open();
    // The action does not exist until a confirmer is set.
    EXPECT_EQ(m_pDlg->Action(CAtesakiDlg::ID_ATE_CONFIRM), nullptr);
    std::vector<std::string> asked;
    // The entry arrives with its name in CP932 bytes, so the comparison below converts the literal
    // as well.
    m_pDlg->SetConfirmer([&](const CAteData& entry) { asked.push_back(entry.m_strName); });
    QAction* confirm = m_pDlg->Action(CAtesakiDlg::ID_ATE_CONFIRM);
    ASSERT_NE(confirm, nullptr);
    Select("総務");
    m_pDlg->UpdateMenu();
    EXPECT_FALSE(confirm->isEnabled()) << "a group has no key";
    Select("山田");
    m_pDlg->UpdateMenu();
    EXPECT_TRUE(confirm->isEnabled());
    // trigger does nothing on a disabled action, so the menu state had to be refreshed for 山田
    // before.
    confirm->trigger();
    EXPECT_EQ(asked, std::vector<std::string> {Cp932("山田")});
}

TEST_F(AtesakiDlgTest, RightButtonOpensTheMenuForTheItemSelectedBefore)
{
    WriteBytes(AddressBytes(kBook));
    CAtesakiDlg& dlg = Open();
    // An item in a closed branch has no visible rectangle, and the clicks below aim at the centre
    // of one.
    dlg.Tree()->expandAll();
    QWidget* viewport = dlg.Tree()->viewport();
    // A press and release as the window system delivers them: through the
    // dialog's window, which follows a right press with the menu request.
    auto pressAt = [&](QPoint pos, Qt::MouseButton button) {
        // The event goes to the dialog's window, so its local position is counted from the dialog
        // and not from the viewport.
        const QPointF local = viewport->mapTo(&dlg, pos);
        const QPointF global = viewport->mapToGlobal(pos);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // The button counts as held in a press but no longer in the release, as with real
            // mouse events.
            QMouseEvent event(type, local, local, global, button,
                              type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(dlg.windowHandle(), &event);
        }
    };
    auto press = [&](const char* label, Qt::MouseButton button) {
        pressAt(dlg.Tree()->visualItemRect(Item(label)).center(), button);
    };
    // The left click selects 総務 through the same event path that the right click uses next.
    press("総務", Qt::LeftButton);
    ASSERT_EQ(dlg.Tree()->selectedItems(), QList<QTreeWidgetItem*>({Item("総務")}));
    // On a leaf, but for the group selected before: delete stays greyed.
    press("支社", Qt::RightButton);
    EXPECT_EQ(dlg.Tree()->selectedItems(), QList<QTreeWidgetItem*>({Item("総務")}));
    // The menu is waited for, since it may not be open yet when the right click has been
    // delivered.
    ASSERT_TRUE(WaitUntil([&] { return dlg.ContextMenu()->isVisible(); }));
    EXPECT_TRUE(dlg.Action(CAtesakiDlg::ID_ATE_UPDATE)->isEnabled());
    // 支社 under the mouse has no children and would leave delete enabled, so a greyed delete proves
    // that the menu is for 総務.
    EXPECT_FALSE(dlg.Action(CAtesakiDlg::ID_ATE_DELETE)->isEnabled());
    // Queued first, because trigger runs the entry dialog before it returns.
    m_answers.push_back({"総務課", ""});
    dlg.Action(CAtesakiDlg::ID_ATE_UPDATE)->trigger();
    dlg.ContextMenu()->hide();
    EXPECT_EQ(Dump(*dlg.Tree()), QString::fromUtf8("H 本社\n  G 総務課\n    P 山田\n    P 鈴木\nH 支社\n"));
    // A click below the items clears the selection: the way to add at the top.
    pressAt(QPoint(20, viewport->height() - 5), Qt::LeftButton);
    EXPECT_TRUE(dlg.Tree()->selectedItems().isEmpty());
}

// Adds at the top level, under a destination and once cancelled, then checks the tree, the bytes
// written and the tree read back from them.
TEST_F(AtesakiDlgTest, AddGoesUnderTheSelectedItemOrToTheTopWithTheHouse)
{
    WriteBytes(AddressBytes(kBook));
    Open();
    Add("営業所", "");       // nothing selected: top level, house, even as a group
    Select("鈴木");
    Add("鈴木の端末", "pc-suzuki2"); // under a destination
    Add("会議室", "");       // the selection stays: a second child of 鈴木
    Select("支社");
    m_pDlg->OnAdd();         // cancelled: nothing added
    EXPECT_EQ(Dump(*m_pDlg->Tree()),
              QString::fromUtf8("H 本社\n  G 総務\n    P 山田\n    P 鈴木\n      P 鈴木の端末\n      G 会議室\n"
                                "H 支社\nH 営業所\n"));
    // Each dialog opened empty.
    ASSERT_EQ(m_shown.size(), 4u);
    // Four openings: three that added an entry and the cancelled one, which is noted too.
    for (const Shown& shown : m_shown)
        EXPECT_TRUE(shown.name.isEmpty() && shown.address.isEmpty());
    // Three entries in the same second: each its own id, in the order of adding.
    CAteSet expected = kBook;
    // The clock stands at 09:30:15 for all three, so the first takes that id and the next two move
    // on to second 16 and 17. Both later entries name 02062409:00:03, the id of 鈴木, as their
    // parent.
    expected.insert(Entry("営業所", "", "ROOT", "02062509:30:15"));
    expected.insert(Entry("鈴木の端末", "pc-suzuki2", "02062409:00:03", "02062509:30:16"));
    expected.insert(Entry("会議室", "", "02062409:00:03", "02062509:30:17"));
    Click(CDialogTemplate::kIdOk);
    EXPECT_EQ(m_pDlg->result(), QDialog::Accepted);
    EXPECT_EQ(FileBytes(), AddressBytes(expected));
    // Read back, the same tree.
    Open();
    // Siblings come back in the order of their ids: 営業所 from the 25th stands after 支社 from the
    // 24th, just as it did when it was added.
    EXPECT_EQ(Dump(*m_pDlg->Tree()),
              QString::fromUtf8("H 本社\n  G 総務\n    P 山田\n    P 鈴木\n      P 鈴木の端末\n      G 会議室\n"
                                "H 支社\nH 営業所\n"));
}

// Fixes the file format byte by byte, while other tests rely on AddressBytes. The count takes 4
// bytes and each text has a length byte before it: 1 for the empty address, 4 for the name, 5 for
// the parent and 15 for the id, 29 in all. The length must be passed because the literal contains
// zero bytes, and the pieces are split so that a hex escape does not swallow the letters after it.
TEST_F(AtesakiDlgTest, OkWritesTheBytesOfTheBook)
{
    Open();
    Add("abc", "");
    Click(CDialogTemplate::kIdOk);
    // The count, then the example group: address, name, parent, id.
    EXPECT_EQ(FileBytes(), std::string("\x01\x00\x00\x00"
                                       "\x00" "\x03" "abc" "\x04" "ROOT" "\x0E" "02062509:30:15",
                                       29));
}

TEST_F(AtesakiDlgTest, UpdateChangesNameAndAddressAndLeavesThePictureTillNextTime)
{
    WriteBytes(AddressBytes(kBook));
    Open();
    Select("総務");
    // The queue is empty, so the runner rejects; the entry must still be called 総務 when the next
    // run shows it.
    m_pDlg->OnUpdate(); // cancelled
    m_answers.push_back({"総務部", "soumu-pc"});
    m_pDlg->OnUpdate();
    ASSERT_EQ(m_shown.size(), 2u);
    // Index 1 is the second opening; index 0 was the cancelled one.
    EXPECT_EQ(m_shown[1].name, QStringLiteral("総務"));
    EXPECT_EQ(m_shown[1].address, QString());
    // The group got an address: its picture changes only when the tree is built again.
    EXPECT_EQ(Dump(*m_pDlg->Tree()), QString::fromUtf8("H 本社\n  G 総務部\n    P 山田\n    P 鈴木\nH 支社\n"));
    // The tips follow at once, the members' too.
    const QTreeWidgetItem* group = m_pDlg->Tree()->topLevelItem(0)->child(0);
    EXPECT_EQ(group->toolTip(0), QStringLiteral("本社の総務部さん（soumu-pc）"));
    EXPECT_EQ(group->child(0)->toolTip(0), QStringLiteral("総務部の山田さん（pc-yamada）"));
    // The set compares by id, so an entry with nothing but the id is enough to find the stored
    // one.
    const CAteData& entry = *m_pDlg->m_setAtesaki.find(Entry("", "", "", "02062409:00:01"));
    EXPECT_EQ(entry.m_strName, Cp932("総務部"));
    EXPECT_EQ(entry.m_strAddress, "soumu-pc");
    // An update leaves the entry's place in the tree alone.
    EXPECT_EQ(entry.m_strParentId, "02062409:00:00");
    Click(CDialogTemplate::kIdOk);
    Open();
    // Read again, the entry has an address and so gets the person picture, though it still has
    // members below it.
    EXPECT_EQ(Dump(*m_pDlg->Tree()), QString::fromUtf8("H 本社\n  P 総務部\n    P 山田\n    P 鈴木\nH 支社\n"));
}

// Add, delete and update are each used once before Cancel, so a command that wrote to the file at
// once would show up in the bytes.
TEST_F(AtesakiDlgTest, CancelWritesNothing)
{
    WriteBytes(AddressBytes(kBook));
    Open();
    Add("新しい", "pc-new");
    Select("山田");
    m_pDlg->OnDelete();
    Select("支社");
    m_answers.push_back({"支店", "x"});
    m_pDlg->OnUpdate();
    // The update took its answer, so it did run and Cancel had something to throw away.
    ASSERT_TRUE(m_answers.empty());
    Click(CDialogTemplate::kIdCancel);
    EXPECT_EQ(m_pDlg->result(), QDialog::Rejected);
    EXPECT_EQ(FileBytes(), AddressBytes(kBook));

    // Without a file, none is made.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(Path())));
    Open();
    Add("新しい", "pc-new");
    Click(CDialogTemplate::kIdCancel);
    // The whole folder is listed, so a leftover temporary file would be noticed as well.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList());
}

TEST_F(AtesakiDlgTest, AFailedWriteIsToldAndTheDialogStaysOpenWithItsChanges)
{
    const std::string path = m_dir.filePath("sub/AtenaData.dat").toStdString();
    // The folder "sub" does not exist yet, so loading sees a missing file and stays quiet. The one
    // box expected below therefore comes from saving.
    Open(path);
    Add("abc", "host");
    // A file where the folder should be: the folder cannot be made.
    ASSERT_TRUE(korvid::WriteFileAtomically(m_dir.filePath("sub").toStdString(), "x"));
    Click(CDialogTemplate::kIdOk);
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    // Only the start of the text is compared; what may follow the path is left open.
    EXPECT_TRUE(m_prompts.m_shown[0].text.startsWith(
        QStringLiteral("宛先ファイルに保存できません。変更はこの画面に残っています。\n") + QString::fromStdString(path)))
        << m_prompts.m_shown[0].text.toStdString();
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_NE(m_pDlg->result(), QDialog::Accepted);
    // The entry that could not be saved is still in the book.
    EXPECT_EQ(m_pDlg->m_setAtesaki.size(), 1u);
    // Once the way is clear, OK again saves.
    ASSERT_TRUE(QFile::remove(m_dir.filePath("sub")));
    // The same dialog saves what it kept: nothing is typed again, and the folder is made on the
    // way.
    Click(CDialogTemplate::kIdOk);
    EXPECT_EQ(m_pDlg->result(), QDialog::Accepted);
    std::string bytes;
    ASSERT_EQ(korvid::ReadWholeFile(path, bytes), korvid::ReadResult::Ok);
    EXPECT_EQ(bytes, AddressBytes(m_pDlg->m_setAtesaki));
}

TEST_F(AtesakiDlgTest, ADamagedFileIsToldShownAsReadAndKeptAsideBeforeOkWritesIt)
{
    const std::string whole = AddressBytes(kBook);
    // The id is the last field of an entry, so the cut leaves 11 of its 14 characters. 支社 is lost,
    // while the four entries before it stay whole.
    const std::string damaged = whole.substr(0, whole.size() - 3); // the last entry cut
    WriteBytes(damaged);
    const QString kTold = QStringLiteral("宛先ファイルの読み込みに一部失敗しました。"
                                         "読み込めた宛先だけを表示しています。\n"
                                         "OK で保存するときは、元のファイルを別の名前で残してから書き直します。\n")
                        + QString::fromStdString(Path());
    // Cancel comes first because it must leave the damaged file as it is, and the turn with OK
    // then needs that same file.
    for (bool bOk : {false, true}) {
        m_prompts.m_shown.clear();
        Open();
        // The box can come after Open has returned, so it is waited for.
        ASSERT_TRUE(WaitUntil([&] { return !m_prompts.m_shown.empty(); }));
        EXPECT_EQ(m_prompts.Texts(), QStringList({kTold}));
        // The last entry is missing and the rest of the tree is in place.
        EXPECT_EQ(Dump(*m_pDlg->Tree()), QString::fromUtf8("H 本社\n  G 総務\n    P 山田\n    P 鈴木\n"));
        Add("新", "pc-new");
        Click(bOk ? CDialogTemplate::kIdOk : CDialogTemplate::kIdCancel);
        if (!bOk) {
            // Cancel: neither a copy nor a write.
            EXPECT_EQ(FileBytes(), damaged);
            EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList({"AtenaData.dat"}));
        }
    }
    EXPECT_EQ(m_pDlg->result(), QDialog::Accepted);
    // The rewritten file holds the entries that could be read and the new one; the cut remains of
    // 支社 are not in it.
    EXPECT_EQ(FileBytes(), AddressBytes(m_pDlg->m_setAtesaki));
    EXPECT_EQ(m_pDlg->m_setAtesaki.size(), kBook.size());  // four read, one added
    std::string aside;
    // The copy's name ends in the date and time of the fixed clock, 2002-06-25 09:30:15.
    ASSERT_EQ(korvid::ReadWholeFile(Path() + ".damaged-20020625-093015", aside), korvid::ReadResult::Ok);
    EXPECT_EQ(aside, damaged);
}

TEST_F(AtesakiDlgTest, AFileThatCannotBeReadIsNeverWrittenOver)
{
    // A folder where the file should be: it opens but cannot be read.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("AtenaData.dat"));
    // Unlike a missing file, which opens as an empty book, this one is reported, and the dialog
    // remembers that it must not save.
    Open();
    ASSERT_TRUE(WaitUntil([&] { return !m_prompts.m_shown.empty(); }));
    EXPECT_EQ(m_prompts.Texts(), QStringList({QStringLiteral("宛先ファイルを読み込めません。このファイルには書き込みません。\n")
                                              + QString::fromStdString(Path())}));
    // Adding still works in memory; it is OK that refuses.
    Add("abc", "");
    Click(CDialogTemplate::kIdOk);
    // The first box came from loading and the second from the refused save.
    ASSERT_EQ(m_prompts.m_shown.size(), 2u);
    EXPECT_EQ(m_prompts.m_shown[1].text,
              QStringLiteral("読み込めなかった宛先ファイルには書き込みません。\n") + QString::fromStdString(Path()));
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_NE(m_pDlg->result(), QDialog::Accepted);
    // The folder still stands in the file's place: saving has not replaced it.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(Path())).isDir());
}

} // namespace

namespace {

// A colleague's datagram to the model, sent from a loopback address of its own.
void Say(const char* from, quint16 nTo, const char* name, presence::Kind kind = presence::Kind::Hello)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &addr.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    presence::Datagram d;
    d.kind = kind;
    d.strName = name;
    const auto bytes = presence::Encode(d);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    addr.sin_port = htons(nTo);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
}

CPresenceModel::Options QuietOptions()
{
    CPresenceModel::Options o;
    // Port 0 lets the system choose a free port, so tests running side by side do not collide; the
    // tests ask ListenPort for the number.
    o.nListenPort = 0;
    o.nPeerPort = 9; // discard: the model's own hellos go nowhere
    o.strName = "me";
    o.bDnsSd = false;
    return o;
}

} // namespace

// Plays three colleagues on loopback addresses and checks the mark, tip and accessible text of
// each row, the count on the group, and the way from a found row to an entry in the file.
TEST_F(AtesakiDlgTest, ShowsWhoIsThereAndAddsAColleagueFoundWithOneAction)
{
    WriteBytes(AddressBytes({
        Entry("総務", "", "ROOT", "02062409:00:00"),
        Entry("鈴木", "127.0.0.1", "02062409:00:00", "02062409:00:01"),
        Entry("佐藤", "127.0.0.3", "02062409:00:00", "02062409:00:02"),
        Entry("古い機械", "127.0.0.4", "02062409:00:00", "02062409:00:03"),
    }));
    CPresenceModel model;
    model.SetHosts({"127.0.0.1", "127.0.0.3", "127.0.0.4"});
    ASSERT_TRUE(model.Start(QuietOptions()));
    CAtesakiDlg& dlg = Open();
    dlg.SetPresence(&model);
    Say("127.0.0.1", model.ListenPort(), "鈴木");
    Say("127.0.0.3", model.ListenPort(), "佐藤");
    Say("127.0.0.2", model.ListenPort(), "高橋");
    // All three greetings must have arrived before the goodbye is sent, or 佐藤 could end as
    // present.
    ASSERT_TRUE(WaitUntil([&] { return model.Heard().size() == 3; }));
    Say("127.0.0.3", model.ListenPort(), "佐藤", presence::Kind::Goodbye);
    ASSERT_TRUE(WaitUntil([&] { return model.StateOf("127.0.0.3") == presence::State::Absent; }));

    // 鈴木 greeted, 佐藤 greeted and then said goodbye, and nothing was ever heard from 古い機械: that
    // gives present, absent and unknown.
    const struct {
        const char* label;
        const char* word;
    } rows[] = {{"鈴木", "在席"}, {"佐藤", "不在"}, {"古い機械", "不明"}};
    // Equal icons share a cache key and would fall together in the set, so a size of 3 proves
    // three different marks.
    QSet<qint64> marks;
    for (const auto& row : rows) {
        QTreeWidgetItem* item = Item(row.label);
        ASSERT_TRUE(item);
        const QString word = QString::fromUtf8(row.word);
        EXPECT_TRUE(item->toolTip(0).endsWith(u'\n' + word)) << row.label << " " << item->toolTip(0).toStdString();
        // The state is also given as text, so that a screen reader can tell what the mark shows.
        EXPECT_EQ(item->data(0, Qt::AccessibleTextRole).toString(), QString::fromUtf8(row.label) + u'、' + word);
        marks.insert(item->icon(0).cacheKey());
    }
    EXPECT_EQ(marks.size(), 3) << "each state has a mark of its own";
    EXPECT_FALSE(marks.contains(AddressIcon(AddressImage::Person).cacheKey()));
    // The group's label now carries the count, and Item needs the full text. Absent and unknown
    // members both count as not present, which leaves 1 of 3.
    QTreeWidgetItem* group = Item("総務 1/3");
    EXPECT_TRUE(group->toolTip(0).contains(QStringLiteral("3 人中 1 人が在席"))) << group->toolTip(0).toStdString();

    // 高橋 is not in the book: listed apart, added by one action.
    QTreeWidgetItem* found = dlg.FoundItem();
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->isHidden());
    ASSERT_EQ(found->childCount(), 1);
    EXPECT_EQ(found->child(0)->text(0), QStringLiteral("高橋"));
    dlg.Tree()->setCurrentItem(found->child(0));
    // Plain add stays available on a found row, just as it does with no selection.
    EXPECT_EQ(MenuState(), "-+-") << "a found row is no entry to change or delete";
    dlg.UpdateMenu();
    EXPECT_TRUE(dlg.Action(CAtesakiDlg::ID_ATE_ADD_FOUND)->isEnabled());
    dlg.OnAddFound();
    // 高橋 was the one row in this list, and an empty list is hidden.
    EXPECT_TRUE(found->isHidden());
    // The new entry goes to the top level, although a row was selected when it was added.
    EXPECT_EQ(Item("高橋")->parent(), nullptr);
    Click(CDialogTemplate::kIdOk);
    CAteSet written;
    ASSERT_EQ(ReadAddressFile(Path(), written).status, AddressReadResult::Ok);
    ASSERT_EQ(written.size(), 5u);
    // The new id comes from the fixed clock on the 25th and sorts after the book's ids from the
    // 24th, so the entry is the last in the set.
    const CAteData& added = *written.rbegin();
    // The name came in the datagram as UTF-8 and is stored in CP932 like the rest of the book.
    EXPECT_EQ(added.m_strName, Cp932("高橋"));
    EXPECT_EQ(added.m_strAddress, "127.0.0.2");
    EXPECT_EQ(added.m_strParentId, kAteRootId);
}

// The model gets no hosts and there is no address file, so there is nobody to ask; the dialog must
// say so instead of just showing an empty tree.
TEST_F(AtesakiDlgTest, SaysWhyNobodyIsFound)
{
    CPresenceModel model;
    ASSERT_TRUE(model.Start(QuietOptions()));
    CAtesakiDlg& dlg = Open();
    dlg.SetPresence(&model);
    ASSERT_TRUE(dlg.PresenceNote());
    EXPECT_EQ(dlg.PresenceNote()->text(), QStringLiteral("在席を尋ねる宛先がありません。"));
    EXPECT_TRUE(dlg.PresenceNote()->isVisible());
    // The line needs room of its own, so each button has to start below its last row of pixels.
    const QRect note = dlg.PresenceNote()->geometry();
    for (QPushButton* button : dlg.findChildren<QPushButton*>())
        EXPECT_GT(button->geometry().top(), note.bottom()) << "the buttons stand below the line";
}
