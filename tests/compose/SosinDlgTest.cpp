// The compose dialog: presets, number checks, the record it makes, and what
// OK carries out with each combination of its three boxes.
#include "app/AppTestSupport.h"
#include "compose/OutboxQueue.h"
#include "compose/SosinDlg.h"
#include "data/AddressFile.h"
#include "data/Outbox.h"
#include "data/RecordBook.h"
#include "net/NetAddress.h"
#include "net/SecureContacts.h"
#include "net/SockSrv.h"
#include "net/TlsLink.h"
#include "net/presence/PresenceDatagram.h"
#include "net/presence/PresenceModel.h"
#include "notes/FusenEx.h"
#include "notes/NoteTable.h"
#include "support/UnresolvableHost.h"
#include "ui/DialogTemplate.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

using apptest::Cp932;
using apptest::WaitUntil;
using testsupport::Local;

// Two groups with a destination each, and a group without address inside.
CAteSet AddressBook()
{
    // In each entry the fourth value is the parent's ID and the last its own. 本社 hangs from the
    // root, 営業部 from 本社 and 山田 from 営業部, so 山田 sits at depth three. An entry with an empty address
    // is a group.
    return {
        CAteData(Cp932("本社"), "", 0, kAteRootId, "02062409:00:00"),
        CAteData(Cp932("営業部"), "", 0, "02062409:00:00", "02062409:00:01"),
        CAteData(Cp932("山田"), "127.0.0.1", 0, "02062409:00:01", "02062409:00:02"),
        CAteData(Cp932("支店"), "", 0, kAteRootId, "02062409:00:03"),
        CAteData(Cp932("鈴木"), testsupport::UnresolvableHost(), 0, "02062409:00:03", "02062409:00:04"),
    };
}

// Surrounds a compose dialog with what it needs: an address file, a record book, a note table and
// a real server on loopback that collects what is sent. A test may first set the optional services
// (outbox, presence, trust, the absent-colleague setting), then calls Open(), picks a destination
// with Choose(), and runs accept() or Execute(). It judges the result by m_prompts, m_received,
// the record file and Kept().
class SosinDlgTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(WriteAddressFile(AddressPath(), AddressBook()));
        m_book.SetPath(DataPath());
        // The range runs from 0 to the greatest stored time, so no dated record in these tests
        // falls outside it.
        m_book.Load({0, korvid::kMaxStoredTime}, {});
        m_pBookUnderTest = &m_book;
        // On 127.0.0.1 only: 127.0.0.2 stands for a PC where Korvid does not run.
        ASSERT_TRUE(m_server.Listen(0, CNetAddress::Parse("127.0.0.1")));
        QObject::connect(&m_server, &CSockSrv::messageReceived,
                         [this](const CMessData& rec, const QString&, const CSockClt::StoreReply& reply) {
                             // The record is stored before the answer goes out, so whoever acts on
                             // the answer already finds it in m_received. The group test counts on
                             // this order when it checks m_received without waiting.
                             m_received.push_back(rec);
                             reply(true);
                         });
        // With the clock fixed, a send time can be compared exactly: MakeMessData() must give
        // 2002/06/20 09:15. TearDown() puts the clock back, or later tests in the same process
        // would run in 2002.
        korvid::SetClockForTesting([] { return Local(2002, 6, 20, 9, 15); });
    }

    void TearDown() override
    {
        // The dialog goes first because it was given a reference to the note table and raw
        // pointers to the outbox and the presence model. Destroying one of those earlier would
        // leave it holding a dangling pointer.
        m_dlg.reset();
        m_pNotes.reset();
        m_pOutbox.reset();
        m_pPresence.reset();
        korvid::SetClockForTesting({});
        AppTest::TearDown();
    }

    std::string AddressPath() const { return m_dir.filePath("AtenaData.dat").toStdString(); }

    // A dialog as the program opens it, shown (which reads the address book).
    CSosinDlg& Open(const std::function<void(CSosinDlg&)>& preset = {}, QSize screen = {1024, 768})
    {
        // When a test opens a second dialog, the old one must be gone before the next line
        // replaces the note table it refers to.
        m_dlg.reset();
        // The screen size decides how many notes fit. The default leaves room for them, while a
        // test that needs a table without a free slot passes a tiny screen.
        m_pNotes = std::make_unique<CNoteTable>(m_book, QRect(QPoint(0, 0), screen));
        // The services are read from the fixture's members at this point, so a test must set
        // m_pOutbox, m_pPresence, m_pTrust and the two absent-send functions before it calls
        // Open(). Those left alone go in as null or empty. The port is the one the system gave the
        // server, since it listened on port 0.
        m_dlg = std::make_unique<CSosinDlg>(CSosinDlg::Services {.records = m_book,
                                                                 .notes = *m_pNotes,
                                                                 .strSender = Cp932("佐藤"),
                                                                 .strAddressPath = AddressPath(),
                                                                 .nPort = m_server.Port(),
                                                                 .pOutbox = m_pOutbox.get(),
                                                                 .pPresence = m_pPresence.get(),
                                                                 .pTrust = m_pTrust,
                                                                 .absentSend = m_absentSend,
                                                                 .rememberAbsentSend = m_rememberAbsentSend});
        // The preset fills the dialog's members before show(), so that the controls open with
        // those values. Once the dialog is shown, tests that go through accept() change the
        // controls instead.
        if (preset)
            preset(*m_dlg);
        m_dlg->show();
        return *m_dlg;
    }

    // These casts are not checked at run time, so the ID passed must belong to a control of the
    // type returned. A dialog must be open as well, because m_dlg is dereferenced.
    QLineEdit* Edit(int nId) const { return static_cast<QLineEdit*>(m_dlg->Control(nId)); }
    QCheckBox* Box(int nId) const { return static_cast<QCheckBox*>(m_dlg->Control(nId)); }
    QPlainTextEdit* Message() const
    {
        return static_cast<QPlainTextEdit*>(m_dlg->Control(CSosinDlg::IDC_MESSAGE));
    }

    // Selects the tree item of the entry named name (UTF-8).
    void Choose(const char* name)
    {
        // Apart from the recursion flag the match is exact, so the name must be the item's whole
        // label. With presence running, a group's label carries a count, and the caller has to
        // pass "営業部 0/2" rather than "営業部".
        const auto items = m_dlg->Tree()->findItems(QString::fromUtf8(name), Qt::MatchRecursive);
        // A failed ASSERT here leaves Choose() but not the test that called it, which then goes on
        // without a selection.
        ASSERT_EQ(items.size(), 1) << name;
        m_dlg->Tree()->setCurrentItem(items[0]);
    }

    std::string OutboxPath() const { return m_dir.filePath("Outbox.dat").toStdString(); }
    // Reads the file through a COutbox of its own, so it shows what has reached the disk and not
    // what m_pOutbox holds in memory.
    std::vector<CMessData> Kept() const
    {
        std::vector<CMessData> kept;
        EXPECT_TRUE(COutbox(OutboxPath()).Read(kept));
        return kept;
    }

    CRecordBook m_book;
    std::unique_ptr<COutboxQueue> m_pOutbox; // none unless a test makes one
    std::unique_ptr<CPresenceModel> m_pPresence; // likewise
    // Not owned. A test points it at a local object, and must destroy the dialog and clear this
    // pointer before that object goes out of scope.
    IPeerTrust* m_pTrust = nullptr;                // likewise
    // Supplies the remembered choice for absent colleagues. While it is empty the dialog asks the
    // user.
    std::function<AbsentSend()> m_absentSend;
    // Receives the choice when the user ticks the box in that question. An untouched box must not
    // lead to a call.
    std::function<void(AbsentSend)> m_rememberAbsentSend;
    std::unique_ptr<CNoteTable> m_pNotes;
    std::unique_ptr<CSosinDlg> m_dlg;
    CSockSrv m_server;
    std::vector<CMessData> m_received;
};

// Opens the dialog in three ways and checks what each leaves in the controls: from scratch, with a
// dated record, and with a record that has no date. The date decides whether the four time fields
// can be edited.
TEST_F(SosinDlgTest, OpenersPresetTheDialog)
{
    // From the tray: empty date, time fields off, send and schedule ticked.
    CSosinDlg& dlg = Open();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("メッセージ作成"));
    EXPECT_EQ(Edit(CSosinDlg::IDC_DATE)->text(), QString());
    EXPECT_TRUE(Edit(CSosinDlg::IDC_DATE)->isReadOnly());
    for (int nId : {CSosinDlg::IDC_FROMHOUR, CSosinDlg::IDC_FROMMINUTE, CSosinDlg::IDC_TOHOUR,
                    CSosinDlg::IDC_TOMINUTE}) {
        EXPECT_FALSE(Edit(nId)->isEnabled()) << nId;
        EXPECT_EQ(Edit(nId)->text(), "0") << nId;
        // The number fields keep the input method off, since with it on, digits could be entered
        // as full-width characters. The message field below needs it on for Japanese text.
        EXPECT_FALSE(Edit(nId)->testAttribute(Qt::WA_InputMethodEnabled)) << nId;
    }
    EXPECT_TRUE(Message()->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(Box(CSosinDlg::IDC_SEND)->isChecked());
    EXPECT_FALSE(Box(CSosinDlg::IDC_FUSEN)->isChecked());
    EXPECT_TRUE(Box(CSosinDlg::IDC_SCHEDULE)->isChecked());
    EXPECT_EQ(Edit(CSosinDlg::IDC_FROMHOUR)->toolTip(), QStringLiteral("２４時間制で入力してください。"));
    EXPECT_EQ(Edit(CSosinDlg::IDC_TOHOUR)->toolTip(), Edit(CSosinDlg::IDC_FROMHOUR)->toolTip());
    EXPECT_EQ(Edit(CSosinDlg::IDC_FROMMINUTE)->toolTip(), QString());
    // The address book as a tree, nothing chosen.
    EXPECT_EQ(dlg.Tree()->topLevelItemCount(), 2);
    // Follows the parent IDs down from the root: 本社, then 営業部, then 山田.
    EXPECT_EQ(dlg.Tree()->topLevelItem(0)->child(0)->child(0)->text(0), QStringLiteral("山田"));
    EXPECT_FALSE(dlg.m_pSelectedId.has_value());

    // Forwarding a dated record: text, date and both times.
    const CMessData dated(1, "", "", Cp932("会議\r\n三階"), Local(2002, 6, 24, 13, 30),
                          Local(2002, 6, 24, 9, 5), CMessData::StateBoard, 3);
    Open([&](CSosinDlg& d) { d.SetMessData(dated); });
    // The record stores its line break as CR LF, and the edit control shows it as a single line
    // feed.
    EXPECT_EQ(Message()->toPlainText(), QStringLiteral("会議\n三階"));
    EXPECT_EQ(Edit(CSosinDlg::IDC_DATE)->text(), "2002/06/24");
    const std::pair<int, const char*> times[] = {{CSosinDlg::IDC_FROMHOUR, "13"},
                                                  {CSosinDlg::IDC_FROMMINUTE, "30"},
                                                  {CSosinDlg::IDC_TOHOUR, "9"},
                                                  {CSosinDlg::IDC_TOMINUTE, "5"}};
    for (const auto& [nId, text] : times) {
        EXPECT_TRUE(Edit(nId)->isEnabled()) << nId;
        // Hours and minutes appear without a leading zero: 09:05 gives "9" and "5". The end lies
        // before the 13:30 start here and is shown unchanged.
        EXPECT_EQ(Edit(nId)->text(), text) << nId;
    }

    // Forwarding a TODO entry: no date, time fields off.
    Open([&](CSosinDlg& d) { d.SetMessData(CMessData(1, "", "", "todo", 0, 0, 2, 0)); });
    EXPECT_EQ(Edit(CSosinDlg::IDC_DATE)->text(), QString());
    EXPECT_FALSE(Edit(CSosinDlg::IDC_FROMHOUR)->isEnabled());
}

// A bad number must stop OK with exactly one message and leave the dialog open. A number out of
// range ("24", "-1") gets the range text with a warning icon. Text that is no integer at all
// ("5分", or an empty field) gets the plain text without an icon.
TEST_F(SosinDlgTest, NumberFieldsAreCheckedInOrderAndKeepTheDialogOpen)
{
    const struct {
        int nId;
        const char* text;
        const char* message;
        CPrompts::Icon icon;
    } cases[] = {
        {CSosinDlg::IDC_FROMHOUR, "24", "0 から 23 までの整数を入力してください。", CPrompts::Icon::Warning},
        {CSosinDlg::IDC_FROMMINUTE, "60", "0 から 59 までの整数を入力してください。", CPrompts::Icon::Warning},
        {CSosinDlg::IDC_TOHOUR, "-1", "0 から 23 までの整数を入力してください。", CPrompts::Icon::Warning},
        {CSosinDlg::IDC_TOMINUTE, "5分", "整数を入力してください。", CPrompts::Icon::None},
        {CSosinDlg::IDC_FROMHOUR, "", "整数を入力してください。", CPrompts::Icon::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Checked even while disabled (no date).
        Open([](CSosinDlg& d) { d.m_strMessage = "x"; });
        // With a text and a destination in place, the number is the one thing wrong with the
        // input.
        Choose("山田");
        Edit(CSosinDlg::IDC_FROMMINUTE)->setText("7"); // a good field before the bad one is taken
        Edit(c.nId)->setText(QString::fromUtf8(c.text));
        // Forgets anything said while the dialog was being set up, so that the count below covers
        // accept() alone.
        m_prompts.m_shown.clear();
        m_dlg->accept();
        EXPECT_TRUE(m_dlg->isVisible());
        EXPECT_NE(m_dlg->result(), QDialog::Accepted);
        ASSERT_EQ(m_prompts.m_shown.size(), 1u);
        EXPECT_EQ(m_prompts.m_shown[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(m_prompts.m_shown[0].icon, c.icon);
        // The rejected text is left selected, so the next keystroke replaces it.
        EXPECT_EQ(Edit(c.nId)->selectedText(), QString::fromUtf8(c.text));
    }
    // Bounds themselves pass; an end before the start is taken as it is.
    Open([](CSosinDlg& d) { d.m_timeSchedule = Local(2002, 6, 24); d.m_strMessage = "x"; });
    Choose("山田");
    // Blanks around the number and a leading plus sign are accepted: " 23 " is read as 23, and
    // "+0" below as 0.
    Edit(CSosinDlg::IDC_FROMHOUR)->setText(" 23 ");
    Edit(CSosinDlg::IDC_FROMMINUTE)->setText("59");
    Edit(CSosinDlg::IDC_TOHOUR)->setText("0");
    Edit(CSosinDlg::IDC_TOMINUTE)->setText("+0");
    m_dlg->accept();
    EXPECT_EQ(m_dlg->result(), QDialog::Accepted);
    const CMessData rec = m_dlg->MakeMessData();
    // Both times take the date of m_timeSchedule. Hour 23 and minute 59 give 23:59 on 24 June, and
    // 0 and 0 give midnight at the start of that same day. The end is not moved on to the 25th.
    EXPECT_EQ(rec.m_tmStart, Local(2002, 6, 24, 23, 59));
    EXPECT_EQ(rec.m_tmEnd, Local(2002, 6, 24));
}

// The record takes its address from the chosen entry alone. A group, or no choice, gives an empty
// address, and MakeMessData() raises no objection. Finding the members of a group and checking for
// a missing addressee belong to accept() and Execute().
TEST_F(SosinDlgTest, MakeMessDataTakesTheChosenEntrysAddressAsItIs)
{
    const struct {
        const char* chosen; // "" none
        const char* address;
    } cases[] = {{"山田", "127.0.0.1"}, {"営業部", ""}, {"本社", ""}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        CSosinDlg& dlg = Open([](CSosinDlg& d) { d.m_strMessage = Cp932("本文"); });
        if (*c.chosen)
            Choose(c.chosen);
        const CMessData rec = dlg.MakeMessData();
        EXPECT_EQ(rec.m_strTo, c.address);
        EXPECT_EQ(rec.m_strText, Cp932("本文"));
        // The sender is left out of the record made here. The copy that goes over the wire carries
        // it, while the local copies stay without one.
        EXPECT_EQ(rec.m_strFrom, "");
        EXPECT_EQ(rec.m_tmSend, Local(2002, 6, 20, 9, 15));
        EXPECT_EQ(rec.m_tmStart, 0);
        EXPECT_EQ(rec.m_tmEnd, 0);
        EXPECT_EQ(rec.m_nNo, 0);
    }
}

// Runs through the eight combinations of the three boxes, using one bit of the counter for each.
// Round 5 is binary 101: send and board are ticked, the note is not. Each ticked box must have its
// effect and each unticked one must have none.
TEST_F(SosinDlgTest, EachCombinationOfTheBoxesSendsNotesAndRegistersAsTicked)
{
    for (int nBoxes = 0; nBoxes < 8; ++nBoxes) {
        const bool bSend = nBoxes & 1, bFusen = nBoxes & 2, bSchedule = nBoxes & 4;
        SCOPED_TRACE(::testing::Message() << "send " << bSend << " note " << bFusen << " board " << bSchedule);
        m_received.clear();
        m_prompts.m_shown.clear();
        // The record book lives on through the rounds, so what a round adds is measured against
        // the count before it.
        const std::size_t nRecordsBefore = m_book.Records().size();
        // The round number makes the text unique. The file keeps the copies of earlier rounds, and
        // the loop further down picks out this round's by their text.
        const std::string text = Cp932("連絡") + std::to_string(nBoxes);
        Open([&](CSosinDlg& d) {
            d.m_timeSchedule = Local(2002, 6, 24);
            d.m_nFromHour = 10;
            d.m_nToHour = 11;
            d.m_strMessage = text;
            d.m_bSend = bSend;
            d.m_bFusen = bFusen;
            d.m_bSchedule = bSchedule;
        });
        Choose("山田");
        m_dlg->accept();
        ASSERT_EQ(m_dlg->result(), QDialog::Accepted);
        // accept() checks the input and closes the dialog. Sending, making the note and filing the
        // records happen in Execute(), which the caller runs afterwards.
        m_dlg->Execute();

        if (bSend) {
            // The result of a send arrives through the event loop, some time after Execute() has
            // returned, so the test has to wait for it.
            ASSERT_TRUE(WaitUntil([&] { return !m_prompts.m_shown.empty(); }));
            EXPECT_EQ(m_prompts.m_shown[0].text, QStringLiteral("送信しました"));
            EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Information);
            // The success box must not be modal, or it would hold up the user's other work each
            // time a message is delivered.
            EXPECT_FALSE(m_prompts.m_shown[0].bModal);
            ASSERT_TRUE(WaitUntil([&] { return m_received.size() == 1; }));
            EXPECT_EQ(m_received[0].m_strText, text);
            EXPECT_EQ(m_received[0].m_strFrom, Cp932("佐藤"));
            EXPECT_EQ(m_received[0].m_tmStart, Local(2002, 6, 24, 10, 0));
        } else {
            EXPECT_TRUE(m_prompts.m_shown.empty());
            EXPECT_TRUE(m_received.empty());
        }
        // Open() made a new note table for this round, so notes from earlier rounds are not
        // counted.
        EXPECT_EQ(m_pNotes->OpenCount(), bFusen ? 1 : 0);
        // The local copies, saved at once, without a sender.
        std::vector<int> states;
        for (const CMessData& rec : FileRecords()) {
            if (rec.m_strText != text)
                continue;
            states.push_back(rec.m_nState);
            EXPECT_EQ(rec.m_strFrom, "");
            EXPECT_EQ(rec.m_tmStart, Local(2002, 6, 24, 10, 0));
        }
        std::vector<int> expected;
        if (bFusen)
            expected.push_back(CMessData::StateNote);
        if (bSchedule)
            expected.push_back(CMessData::StateBoard);
        // The file's order does not matter here, so the states are sorted first. The expected list
        // is written note first, then board, which matches as long as StateNote is the smaller
        // value.
        std::sort(states.begin(), states.end());
        EXPECT_EQ(states, expected);
        // The book in memory must have grown by as many records as were found in the file: two
        // when both note and board are ticked, none when neither is.
        EXPECT_EQ(m_book.Records().size(), nRecordsBefore + expected.size());
        if (bFusen) {
            CFusenEx* note = m_pNotes->Note(0);
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(note->Data().m_strText, text);
        }
    }
}

// Each refusal must show one error, leave the typed text untouched and move the focus to the
// control that needs attention. The third text holds several characters that cannot be sent, and
// the message names the first, 😀. The fourth case has sending off, which shows that the character
// check also guards the local copies.
TEST_F(SosinDlgTest, OkKeepsTheTypedTextWhenSomethingIsMissingOrCannotBeSent)
{
    const struct {
        const char* typed;
        bool bSend;
        bool bChoose;
        const char* message;
        int nFocus;
    } cases[] = {
        {"", true, true, "メッセージの入力がありません。", CSosinDlg::IDC_MESSAGE},
        {"宛先なし", true, false, "宛名が選択されていません。", CSosinDlg::IDC_TREE},
        {"絵文字😀と한글", true, true,
         "メッセージに送れない文字「😀」が含まれています。この文字を消すか、別の文字に置き換えてください。",
         CSosinDlg::IDC_MESSAGE},
        {"記録だけ😀", false, false,
         "メッセージに送れない文字「😀」が含まれています。この文字を消すか、別の文字に置き換えてください。",
         CSosinDlg::IDC_MESSAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        CSosinDlg& dlg = Open();
        Message()->setPlainText(QString::fromUtf8(c.typed));
        Box(CSosinDlg::IDC_SEND)->setChecked(c.bSend);
        if (c.bChoose)
            Choose("山田");
        m_prompts.m_shown.clear();
        dlg.accept();
        EXPECT_TRUE(dlg.isVisible());
        ASSERT_EQ(m_prompts.m_shown.size(), 1u);
        EXPECT_EQ(m_prompts.m_shown[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
        EXPECT_EQ(Message()->toPlainText(), QString::fromUtf8(c.typed));
        // For a missing destination the focus goes to the tree, and for a problem with the text to
        // the message field.
        EXPECT_EQ(dlg.focusWidget(), dlg.Control(c.nFocus));
    }
    EXPECT_TRUE(FileRecords().empty());
    EXPECT_TRUE(m_received.empty());
}

// The limit of 958 bytes is shared by sender, address and text, and the result is what remains.
// With a sender of 5, an address of 10 and 943 letters, 958 - 5 - 10 - 943 leaves 0. A negative
// result is the number of bytes over. The text counts as converted for sending: a line break takes
// 2 bytes, a full-width character 2, and a tab or half-width kana 1.
TEST(WireTextBytesLeft, CountsTheTextAsTheWireCarriesIt)
{
    const QString x943(943, QLatin1Char('x'));
    const struct {
        const char* what;
        std::size_t nSender, nAddress;
        QString text;
        int nLeft;
    } cases[] = {
        {"nothing at all", 0, 0, QString(), 958},
        {"exactly at the limit", 5, 10, x943, 0},
        {"one over", 5, 10, x943 + QLatin1Char('x'), -1},
        {"a longer sender leaves less", 12, 10, x943, -7},
        {"a longer address leaves less", 5, 312, QString(), 641},
        {"a line break is CR LF", 5, 10, x943.left(941) + QLatin1Char('\n'), 0},
        {"a line break one over", 5, 10, x943.left(942) + QLatin1Char('\n'), -1},
        {"a tab goes as one space", 5, 10, x943.left(942) + QLatin1Char('\t'), 0},
        {"a full-width character is two", 5, 10, x943.left(941) + QStringLiteral("あ"), 0},
        {"a half-width kana is one", 5, 10, x943.left(942) + QStringLiteral("ｱ"), 0},
        {"a character CP932 cannot hold counts two", 5, 10, x943.left(941) + QStringLiteral("😀"), 0},
        {"and among others", 0, 0, QStringLiteral("한😀あ"), 952},
    };
    // For the last row, three characters of 2 bytes each leave 958 - 6 = 952. 😀 takes two UTF-16
    // units in a QString and must still count as one character of 2 bytes.
    for (const auto& c : cases)
        EXPECT_EQ(WireTextBytesLeft(c.text, c.nSender, c.nAddress), c.nLeft) << c.what;
}

TEST_F(SosinDlgTest, TheCountFollowsTheTextAndTheDestination)
{
    CSosinDlg& dlg = Open();
    auto* label = static_cast<QLabel*>(dlg.Control(CSosinDlg::IDC_BYTESLEFT));
    // Taken while the count is still positive, to compare with the colour once the text is too
    // long and again after it fits.
    const QColor normal = label->palette().color(QPalette::WindowText);
    // The sender 佐藤 takes 4 bytes; with nothing chosen the address none.
    EXPECT_EQ(label->text(), QStringLiteral("あと 954 バイト"));
    EXPECT_TRUE(label->isVisible());
    const struct {
        const char* chosen;
        const char* shown;
    } destinations[] = {
        {"山田", "あと 945 バイト"}, // 127.0.0.1
        {"本社", "あと 945 バイト"}, // a group: 山田 is in a group inside it
        {"支店", "あと 642 バイト"}, // 鈴木's 312 bytes
    };
    for (const auto& d : destinations) {
        Choose(d.chosen);
        EXPECT_EQ(label->text(), QString::fromUtf8(d.shown)) << d.chosen;
    }
    // As the user types.
    Message()->setPlainText(QString(641, QLatin1Char('x')));
    EXPECT_EQ(label->text(), QStringLiteral("あと 1 バイト"));
    // One byte was left and a line break needs two, so the count becomes -1 and the label changes
    // to saying how many bytes are too many.
    Message()->insertPlainText(QStringLiteral("\n"));
    EXPECT_EQ(label->text(), QStringLiteral("1 バイト多すぎます"));
    EXPECT_NE(label->palette().color(QPalette::WindowText), normal);
    // The same text fits again once the address is shorter: 945 - 641 - 2 = 302. The label must
    // return to its normal colour too, not just change its number.
    Choose("山田");
    EXPECT_EQ(label->text(), QStringLiteral("あと 302 バイト"));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), normal);
}

// Checks the exact boundary where OK starts to refuse. The limit matters for sending alone, so the
// same overlong text is accepted once the send box is cleared.
TEST_F(SosinDlgTest, OkRefusesATextOneByteTooLongToSendAndKeepsIt)
{
    // 943 letters and a line break of 2 bytes make 945, which is 958 less 4 for the sender 佐藤 and
    // 9 for the address 127.0.0.1.
    const QString atLimit = QString(943, QLatin1Char('x')) + QLatin1Char('\n'); // 945 bytes to 山田
    const struct {
        const char* what;
        QString typed;
        bool bSend;
        bool bAccepted;
    } cases[] = {
        {"at the limit", atLimit, true, true},
        {"one over", atLimit + QLatin1Char('y'), true, false},
        {"one over, kept as a note only", atLimit + QLatin1Char('y'), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSosinDlg& dlg = Open([](CSosinDlg& d) { d.m_bFusen = true; });
        Message()->setPlainText(c.typed);
        Box(CSosinDlg::IDC_SEND)->setChecked(c.bSend);
        Choose("山田");
        m_prompts.m_shown.clear();
        dlg.accept();
        if (c.bAccepted) {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_TRUE(m_prompts.m_shown.empty());
            continue;
        }
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        ASSERT_EQ(m_prompts.m_shown.size(), 1u);
        // The box tells how many bytes are too many and offers both ways out: shortening the text
        // or clearing the send box.
        EXPECT_EQ(m_prompts.m_shown[0].text,
                  QStringLiteral("メッセージが 1 バイト長すぎて送れません。"
                                 "短くするか、「メッセージを送信」を外してください。"));
        EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
        EXPECT_EQ(Message()->toPlainText(), c.typed);
        EXPECT_EQ(dlg.focusWidget(), Message());
    }
}

TEST_F(SosinDlgTest, TabGoesFromTheTextThroughTheDestinationTimesAndBoxesToTheButtons)
{
    // The date is needed because without one the four time fields are disabled, and Tab passes
    // over disabled controls.
    CSosinDlg& dlg = Open([](CSosinDlg& d) { d.m_timeSchedule = Local(2002, 6, 24); });
    const std::vector<QWidget*> expected = {
        dlg.Control(CSosinDlg::IDC_TREE),       dlg.Control(CSosinDlg::IDC_FROMHOUR),
        dlg.Control(CSosinDlg::IDC_FROMMINUTE), dlg.Control(CSosinDlg::IDC_TOHOUR),
        dlg.Control(CSosinDlg::IDC_TOMINUTE),   dlg.Control(CSosinDlg::IDC_SEND),
        dlg.Control(CSosinDlg::IDC_FUSEN),      dlg.Control(CSosinDlg::IDC_SCHEDULE),
        dlg.Control(CDialogTemplate::kIdOk),    dlg.Control(CDialogTemplate::kIdCancel),
        Message(), // and round again
    };
    // The walk starts in the text, so the first step also shows that Tab leaves the message field
    // instead of typing a tab character there.
    ASSERT_EQ(dlg.focusWidget(), Message()); // where the dialog opens
    std::vector<QWidget*> walked;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // Each key press goes to whichever control has the focus at that moment, just as typing
        // would. Eleven presses visit ten controls and come back to the text.
        QApplication::sendEvent(dlg.focusWidget(), &tab);
        walked.push_back(dlg.focusWidget());
    }
    EXPECT_EQ(walked, expected);
    // The date is only shown: a click may reach it, Tab never does.
    EXPECT_EQ(Edit(CSosinDlg::IDC_DATE)->focusPolicy(), Qt::ClickFocus);
}

// Execute() may be called without accept(), so it repeats the checks itself. An empty text stops
// the whole action. A missing addressee stops only the sending.
TEST_F(SosinDlgTest, ExecuteStillChecksForCallersThatSkipTheDialog)
{
    // No text: nothing at all.
    Open([](CSosinDlg& d) { d.m_bFusen = true; });
    m_dlg->Execute();
    EXPECT_EQ(m_prompts.Texts(), QStringList {QStringLiteral("メッセージの入力がありません。")});
    EXPECT_EQ(m_pNotes->OpenCount(), 0);
    EXPECT_TRUE(m_book.Records().empty());

    // No addressee: told, and the note and the TODO entry are still made.
    m_prompts.m_shown.clear();
    // Send and schedule are ticked by default, so this asks for three things, and the one that
    // needs an addressee fails.
    Open([](CSosinDlg& d) { d.m_strMessage = "x"; d.m_bFusen = true; });
    m_dlg->Execute();
    EXPECT_EQ(m_prompts.Texts(), QStringList {QStringLiteral("宛名が選択されていません。")});
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
    EXPECT_EQ(m_pNotes->OpenCount(), 1);
    EXPECT_EQ(FileRecords().size(), 2u);

    // Nothing ticked: nothing happens and nothing is said.
    m_prompts.m_shown.clear();
    Open([](CSosinDlg& d) { d.m_strMessage = "x"; d.m_bSend = d.m_bSchedule = false; });
    m_dlg->Execute();
    EXPECT_TRUE(m_prompts.m_shown.empty());
    // Still the two records of the step before: with nothing ticked, Execute() adds none.
    EXPECT_EQ(FileRecords().size(), 2u);
}

// When the note table has no room, the user is told and the text is filed on the board instead, so
// it is not lost.
TEST_F(SosinDlgTest, ANoteWithoutFreeSlotIsKeptOnTheBoard)
{
    Open([](CSosinDlg& d) { d.m_strMessage = Cp932("あふれる"); d.m_bSend = d.m_bSchedule = false;
                             d.m_bFusen = true; },
         QSize(100, 50)); // no slot at all
    m_dlg->Execute();
    EXPECT_EQ(m_prompts.Texts(), QStringList {QStringLiteral("これ以上は付箋を作成できません")});
    const std::vector<CMessData> records = FileRecords();
    ASSERT_EQ(records.size(), 1u);
    // The record must have the board state. Filed as a note, it would claim a note that was never
    // opened.
    EXPECT_EQ(records[0].m_nState, CMessData::StateBoard);
}

// An address that cannot be resolved will not work later either, so the box offers to reopen the
// text and does not offer the outbox, although there is one.
TEST_F(SosinDlgTest, SendFailuresAreToldAfterTheLocalCopiesAreMadeAndKeepTheText)
{
    // A name nobody knows, with an outbox at hand: the board entry is made
    // all the same, the box says who and what, and does not offer to send
    // again what cannot go; its default (Enter) opens the text again.
    m_pOutbox = std::make_unique<COutboxQueue>(OutboxPath(), m_server.Port());
    Open([](CSosinDlg& d) { d.m_strMessage = Cp932("会議の件は明日の十時からです"); });
    Choose("鈴木");
    m_dlg->Execute();
    // Checked before the event loop has run, which shows that the board entry does not wait for
    // the result of the send.
    EXPECT_EQ(FileRecords().size(), 1u);
    // Looking up an unknown name can take long, depending on the resolver, hence the generous
    // limit of 30 seconds.
    ASSERT_TRUE(WaitUntil([&] { return !m_prompts.m_shown.empty(); }, 30000));
    const QString text = m_prompts.m_shown[0].text;
    // The box quotes the first 12 characters of the text followed by "…". The full text has 14 and
    // loses its final です. A short text is quoted whole, without the mark.
    EXPECT_TRUE(text.startsWith(QStringLiteral("鈴木さんへの「会議の件は明日の十時から…」を送れませんでした。\n")
                                + CSockClt::OutcomeText(CSockClt::Outcome::NoHost)))
        << text.toStdString();
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
    EXPECT_EQ(m_prompts.m_shown[0].key, QStringLiteral("書き直す"));
    ASSERT_EQ(m_prompts.m_choices.size(), 1u);
    // Runs the action behind the box's button, as if the user had pressed 書き直す.
    m_prompts.m_choices[0]();
    CSosinDlg* pAgain = nullptr;
    // The fixture does not own the reopened dialog, so it has to be found among the visible
    // top-level windows, leaving out the one the test opened itself.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CSosinDlg*>(w); d && d != m_dlg.get() && d->isVisible())
            pAgain = d;
    ASSERT_NE(pAgain, nullptr) << "the text is open again";
    EXPECT_EQ(static_cast<QPlainTextEdit*>(pAgain->Control(CSosinDlg::IDC_MESSAGE))->toPlainText(),
              QStringLiteral("会議の件は明日の十時からです"));
    EXPECT_TRUE(Kept().empty()) << "never kept to be sent again";
    pAgain->close();
    // A deferred delete waits for the event loop. Running it here makes sure that a dialog which
    // deletes itself on closing is gone before TearDown() destroys the services it uses.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A colleague known by its key whose PC shows another: the box names both
// IDs, nothing went, and 後で再送 keeps the message.
TEST_F(SosinDlgTest, AnotherKeyIsToldWithBothIdsAndTheMessageCanBeKept)
{
    auto pReceiverKey = std::make_shared<CTlsLink>(m_dir.filePath("receiver").toStdString());
    const auto receiverId = pReceiverKey->Id();
    // This link exists just long enough to yield an ID that differs from the one the server will
    // show.
    const auto knownId = CTlsLink(m_dir.filePath("known").toStdString()).Id();
    auto pSenderKey = std::make_shared<CTlsLink>(m_dir.filePath("sender").toStdString());
    // The IDs are optional values. They are checked here because the code below dereferences them.
    ASSERT_TRUE(receiverId && knownId && pSenderKey->Id());
    m_server.SetTlsLink(pReceiverKey);
    // The default link is shared by the whole process. The test clears it at its end, or later
    // tests would also send with this key.
    CTlsLink::SetDefault(pSenderKey);
    CSecureContacts trust("");
    // Sets up the clash: the address is known by one key while the server there presents another.
    trust.Replace("127.0.0.1", *knownId);
    m_pTrust = &trust;
    m_pOutbox = std::make_unique<COutboxQueue>(OutboxPath(), m_server.Port());
    Open([](CSosinDlg& d) { d.m_strMessage = Cp932("鍵の違う相手へ"); });
    Choose("山田");
    m_dlg->Execute();
    ASSERT_TRUE(WaitUntil([&] { return !m_prompts.m_shown.empty(); }));
    const QString text = m_prompts.m_shown[0].text;
    // With both IDs in the box, the user can compare the key on record with the one shown before
    // deciding.
    EXPECT_TRUE(text.contains(QString::fromStdString(knownId->Text()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(receiverId->Text()))) << text.toStdString();
    EXPECT_EQ(m_prompts.m_shown[0].key, QStringLiteral("後で再送"));
    ASSERT_EQ(m_prompts.m_choices.size(), 1u);
    m_prompts.m_choices[0]();
    ASSERT_EQ(Kept().size(), 1u);
    EXPECT_TRUE(m_received.empty());
    // The dialog was given a pointer to trust, which is a local of this test. It has to go before
    // trust does, and m_pTrust is cleared so that nothing else picks it up.
    m_dlg.reset();
    m_pTrust = nullptr;
    CTlsLink::SetDefault(nullptr);
}

// A single failed message is put in the outbox when the user asks for it. For a group, the members
// whose PC refused the connection are put there without asking, and one summary reports how each
// member fared.
TEST_F(SosinDlgTest, AFailedSendOffersToKeepItAndAGroupKeepsWhoDidNotAnswer)
{
    m_pOutbox = std::make_unique<COutboxQueue>(OutboxPath(), m_server.Port());
    ASSERT_TRUE(WriteAddressFile(
        AddressPath(), {CAteData(Cp932("全員"), "", 0, kAteRootId, "02062409:00:00"),
                        CAteData(Cp932("山田"), "127.0.0.1", 0, "02062409:00:00", "02062409:00:01"),
                        CAteData(Cp932("二課"), "", 0, "02062409:00:00", "02062409:00:02"),
                        CAteData(Cp932("高橋"), "127.0.0.2", 0, "02062409:00:02", "02062409:00:03"),
                        CAteData(Cp932("鈴木"), testsupport::UnresolvableHost(), 0, "02062409:00:02", "02062409:00:04")}));
    // One PC where Korvid does not run: 後で再送 is the default, and keeps the message.
    Open([](CSosinDlg& d) { d.m_strMessage = Cp932("あとで"); });
    Choose("高橋");
    m_dlg->Execute();
    ASSERT_TRUE(WaitUntil([&] { return !m_prompts.m_shown.empty(); }, 30000));
    EXPECT_TRUE(m_prompts.m_shown[0].text.startsWith(QStringLiteral("高橋さんへの「あとで」を送れませんでした。")))
        << m_prompts.m_shown[0].text.toStdString();
    EXPECT_TRUE(m_prompts.m_shown[0].text.contains(CSockClt::OutcomeText(CSockClt::Outcome::Refused)));
    EXPECT_EQ(m_prompts.m_shown[0].key, QStringLiteral("後で再送"));
    EXPECT_TRUE(Kept().empty()) << "kept only when the user asks";
    ASSERT_EQ(m_prompts.m_choices.size(), 1u);
    m_prompts.m_choices[0]();
    ASSERT_EQ(Kept().size(), 1u);
    EXPECT_EQ(Kept()[0].m_strText, Cp932("あとで"));
    EXPECT_EQ(Kept()[0].m_strFrom, Cp932("佐藤"));
    ASSERT_EQ(m_pOutbox->Messages().size(), 1u);
    // The reason for the dialog's failed try stays with the message in the outbox, so the user
    // sees why it is waiting there.
    EXPECT_EQ(m_pOutbox->StatusOf(m_pOutbox->Messages()[0]).lastOutcome, CSockClt::Outcome::Refused)
        << "the outbox window tells why";

    // A group of three, nested: one delivered, one kept, one that can never
    // go as addressed. One summary, the board entry made once.
    m_prompts.m_shown.clear();
    // The stored button actions are cleared along with the texts. Otherwise the first one would
    // still belong to the box of the single message.
    m_prompts.m_choices.clear();
    const std::size_t nRecordsBefore = m_book.Records().size();
    Open([](CSosinDlg& d) {
        d.m_strMessage = Cp932("全員に");
        d.m_bSchedule = true;
    });
    Choose("全員");
    m_dlg->Execute();
    ASSERT_TRUE(WaitUntil([&] { return !m_prompts.m_shown.empty(); }, 30000));
    // The three members finish at different times, and the box must wait for the last of them
    // instead of reporting one by one.
    ASSERT_EQ(m_prompts.m_shown.size(), 1u) << "one summary for the group";
    const QString summary = m_prompts.m_shown[0].text;
    EXPECT_TRUE(summary.startsWith(QStringLiteral("グループ「全員」への「全員に」は 3 件のうち 1 件に送信しました。"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("届いた宛先：\n山田"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("（未送信メッセージに残し、後で再送します）：\n高橋"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("送れなかった宛先：\n鈴木（"))) << summary.toStdString();
    // 鈴木 cannot be reached at this address, so rewriting is the useful default. 高橋 needs no
    // button, because that message is already in the outbox.
    EXPECT_EQ(m_prompts.m_shown[0].key, QStringLiteral("書き直す")) << "the text is offered again";
    EXPECT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_book.Records().size(), nRecordsBefore + 1) << "the board entry is made once";
    const std::vector<CMessData> kept = Kept();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [&](const CMessData& rec) { return rec.m_strTo.str() == "127.0.0.2"; }),
              2);
    for (const CMessData& rec : m_pOutbox->Messages())
        EXPECT_EQ(m_pOutbox->StatusOf(rec).lastOutcome, CSockClt::Outcome::Refused) << "each with its own reason";
}

// Twelve members fail together, and their names make 72 characters before any separators. That is
// too long for one line of the box, so the summary has to break it, and must do so without
// splitting a name.
TEST_F(SosinDlgTest, AGroupSummaryBreaksLinesOnlyBetweenNames)
{
    m_pOutbox = std::make_unique<COutboxQueue>(OutboxPath(), m_server.Port());
    CAteSet book {CAteData(Cp932("総務部"), "", 0, kAteRootId, "02062409:00:00")};
    QStringList names;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("長谷川%1太郎").arg(QStringLiteral("一二三四五六七八九十百千").at(i));
        names << name;
        // Each entry needs an ID of its own. The counter is padded to two digits, so 3 becomes
        // "02062409:01:03". The members share one address where nothing listens, and so they fail
        // in the same way.
        book.insert(CAteData(Cp932(name.toUtf8().constData()), "127.0.0.2", 0, "02062409:00:00",
                             QStringLiteral("02062409:01:%1").arg(i, 2, 10, QLatin1Char('0')).toStdString()));
    }
    ASSERT_TRUE(WriteAddressFile(AddressPath(), book));
    Open([](CSosinDlg& d) { d.m_strMessage = "x"; });
    Choose("総務部");
    m_dlg->Execute();
    ASSERT_TRUE(WaitUntil([&] { return !m_prompts.m_shown.empty(); }, 30000));
    const QStringList lines = m_prompts.m_shown[0].text.split(QLatin1Char('\n'));
    for (const QString& name : names)
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(name); }))
            << name.toStdString() << " whole on a line";
    for (const QString& line : lines)
        EXPECT_LE(line.size(), 40) << "short enough not to be wrapped: " << line.toStdString();
}

// Each level of nesting moves a name to the right and leaves it less of the column. The deepest
// name must still fit.
TEST_F(SosinDlgTest, NestedNamesInTheTreeAreShownWhole)
{
    ASSERT_TRUE(WriteAddressFile(
        AddressPath(), {CAteData(Cp932("総務部"), "", 0, kAteRootId, "02062409:00:00"),
                        CAteData(Cp932("第二課"), "", 0, "02062409:00:00", "02062409:00:01"),
                        CAteData(Cp932("受付係の長谷川さん"), "127.0.0.1", 0, "02062409:00:01", "02062409:00:02")}));
    Open();
    QTreeWidget* tree = m_dlg->Tree();
    const auto items = tree->findItems(QStringLiteral("受付係の長谷川さん"), Qt::MatchRecursive);
    ASSERT_EQ(items.size(), 1);
    // The rectangle starts after the item's indentation, so the column width less its left edge is
    // the room left for the text.
    const QRect rect = tree->visualItemRect(items[0]);
    const int nText = tree->fontMetrics().horizontalAdvance(items[0]->text(0));
    EXPECT_GE(tree->columnWidth(0) - rect.left(), nText) << "the column holds the nested name whole";
    EXPECT_EQ(tree->textElideMode(), Qt::ElideNone);
}

} // namespace

namespace {

// Enter in the tree, a number field or a check box must act as OK and leave the boxes as they
// were. Two places keep Enter for themselves: a focused キャンセル closes without accepting, and the
// message field starts a new line.
TEST_F(SosinDlgTest, EnterPressesOkFromEveryFieldButTheTextAndTicksNoBox)
{
    const int fields[] = {CSosinDlg::IDC_TREE, CSosinDlg::IDC_FROMHOUR, CSosinDlg::IDC_SEND,
                          CSosinDlg::IDC_SCHEDULE};
    for (int nId : fields) {
        SCOPED_TRACE(nId);
        // Sending is off because nothing is chosen in the tree. With it on, OK would stop at the
        // missing addressee and the dialog would stay open.
        CSosinDlg& dlg = Open([](CSosinDlg& d) {
            d.m_strMessage = Cp932("予定");
            d.m_bSend = false;
            d.m_bFusen = false;
            d.m_bSchedule = true;
        });
        // Keyboard focus needs an active window, so the dialog is activated before the field is
        // given the focus.
        QApplication::setActiveWindow(&dlg);
        QWidget* field = dlg.Control(nId);
        field->setFocus();
        const bool bSend = Box(CSosinDlg::IDC_SEND)->isChecked();
        const bool bSchedule = Box(CSosinDlg::IDC_SCHEDULE)->isChecked();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &enter);
        // The release is sent as well as the press, so that a box reacting to either of them would
        // be caught.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &release);
        EXPECT_EQ(Box(CSosinDlg::IDC_SEND)->isChecked(), bSend);
        EXPECT_EQ(Box(CSosinDlg::IDC_SCHEDULE)->isChecked(), bSchedule);
        EXPECT_EQ(dlg.result(), int(QDialog::Accepted));
        EXPECT_FALSE(dlg.isVisible());
    }

    // A focused キャンセル takes Enter itself: nothing is sent or filed.
    {
        CSosinDlg& dlg = Open([](CSosinDlg& d) { d.m_strMessage = Cp932("予定"); });
        QApplication::setActiveWindow(&dlg);
        QWidget* cancel = dlg.Control(CDialogTemplate::kIdCancel);
        cancel->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(cancel, &enter);
        // Rejected shows that the focused button took the key. Had it reached OK, the missing
        // addressee would have kept the dialog open with an error.
        EXPECT_EQ(dlg.result(), int(QDialog::Rejected));
        EXPECT_FALSE(dlg.isVisible());
    }

    // In the text, Enter breaks the line.
    CSosinDlg& dlg = Open();
    QApplication::setActiveWindow(&dlg);
    Message()->setFocus();
    Message()->setPlainText(QStringLiteral("一行目"));
    // Setting the text leaves the cursor at the start, and the line break would end up before 一行目.
    Message()->moveCursor(QTextCursor::End);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(Message(), &enter);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(Message()->toPlainText(), QStringLiteral("一行目\n"));
}

// Presence as the program has it: 田中 (127.0.0.3) said goodbye, so is 不在;
// 山田 (127.0.0.1) was never heard, so is 不明. 田中's PC listens all the
// same, so that any try at it would be seen there.
class AbsentSendTest : public SosinDlgTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the lines below replace its address file and need
        // its server's port. The new file is read when a dialog is opened.
        SosinDlgTest::SetUp();
        ASSERT_TRUE(WriteAddressFile(
            AddressPath(), {CAteData(Cp932("営業部"), "", 0, kAteRootId, "02062409:00:00"),
                            CAteData(Cp932("山田"), "127.0.0.1", 0, "02062409:00:00", "02062409:00:01"),
                            CAteData(Cp932("田中"), "127.0.0.3", 0, "02062409:00:00", "02062409:00:02")}));
        // The second server shares the port of the first and differs only in its address, because
        // the dialog is given a single port for its destinations.
        ASSERT_TRUE(m_away.Listen(m_server.Port(), CNetAddress::Parse("127.0.0.3")));
        QObject::connect(&m_away, &CSockSrv::messageReceived,
                         [this](const CMessData& rec, const QString&, const CSockClt::StoreReply& reply) {
                             m_receivedAway.push_back(rec);
                             reply(true);
                         });
        m_pOutbox = std::make_unique<COutboxQueue>(OutboxPath(), m_server.Port());
        m_pPresence = std::make_unique<CPresenceModel>();
        m_pPresence->SetHosts({"127.0.0.1", "127.0.0.3"});
        CPresenceModel::Options options;
        // Port 0 lets the system pick a free one. Say() asks the model for the result, so parallel
        // test runs do not collide.
        options.nListenPort = 0;
        options.nPeerPort = 9; // discard: the model's own hellos go nowhere
        options.strName = "me";
        options.bDnsSd = false;
        ASSERT_TRUE(m_pPresence->Start(options));
        Say(presence::Kind::Hello);
        // Waiting for Present before saying goodbye fixes the order of the two datagrams, and
        // shows that Absent really comes from the goodbye.
        ASSERT_TRUE(WaitUntil([&] { return m_pPresence->StateOf("127.0.0.3") == presence::State::Present; }));
        Say(presence::Kind::Goodbye);
        ASSERT_TRUE(WaitUntil([&] { return m_pPresence->StateOf("127.0.0.3") == presence::State::Absent; }));
        ASSERT_EQ(m_pPresence->StateOf("127.0.0.1"), presence::State::Unknown);
        // Collects the choices the dialog wants remembered. m_absentSend stays empty, so the
        // dialog asks until a test supplies an answer.
        m_rememberAbsentSend = [this](AbsentSend value) { m_remembered.push_back(value); };
    }

    // A datagram from 田中's PC.
    void Say(presence::Kind kind) const
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.3", &addr.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        presence::Datagram d;
        d.kind = kind;
        d.strName = "田中";
        const auto bytes = presence::Encode(d);
        ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        // The same structure is reused for the destination. Its port was still 0 at the bind,
        // which let the system choose the source port.
        addr.sin_port = htons(m_pPresence->ListenPort());
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(fd);
    }

    void SendTo(const char* name, const char* text)
    {
        // The board entry is switched off so that these tests deal with sending alone. accept() is
        // skipped, and the name must be the label as the tree shows it.
        Open([text](CSosinDlg& d) {
            d.m_strMessage = Cp932(text);
            d.m_bSchedule = false;
        });
        Choose(name);
        m_dlg->Execute();
    }

    // The questions asked about absent colleagues.
    QStringList Questions() const
    {
        // A question about an absent colleague is recognised by its checkbox label. Results and
        // notices in the same list lack it and are left out.
        QStringList asked;
        for (const auto& shown : m_prompts.m_shown)
            if (shown.key == QStringLiteral("次から確認しない"))
                asked << shown.text;
        return asked;
    }

    CSockSrv m_away;
    std::vector<CMessData> m_receivedAway;
    std::vector<AbsentSend> m_remembered;
};

TEST_F(AbsentSendTest, AskedOnceAndKeptAtOnceWithoutATryThenSentWhenSeen)
{
    // An answer is a pair: yes or no, then whether the box was ticked. Here it is yes without the
    // tick, so the message is kept but the choice is not remembered.
    m_prompts.m_checkedAnswers = {{true, false}};
    SendTo("田中", "戻ったら");
    ASSERT_EQ(Questions().size(), 1);
    EXPECT_TRUE(Questions()[0].startsWith(
        QStringLiteral("田中さんは不在です。送信せずに未送信メッセージに入れて、戻ったら送りますか？")))
        << Questions()[0].toStdString();
    // Kept before any socket event could have run: no try was made.
    ASSERT_EQ(Kept().size(), 1u);
    EXPECT_EQ(Kept()[0].m_strTo.str(), "127.0.0.3");
    EXPECT_EQ(Kept()[0].m_strText, Cp932("戻ったら"));
    const COutboxQueue::Status status = m_pOutbox->StatusOf(m_pOutbox->Messages()[0]);
    // A message put aside for an absent colleague differs from one kept after a failure: it has no
    // failed tries and no outcome, since nothing was attempted.
    EXPECT_EQ(status.nFailed, 0);
    EXPECT_FALSE(status.lastOutcome.has_value()) << "the outbox window shows it as not tried";
    EXPECT_TRUE(m_prompts.Texts().contains(
        QStringLiteral("田中さんへの「戻ったら」は未送信メッセージに入れました。相手が戻ったら送ります。")))
        << m_prompts.Texts().join('|').toStdString();
    EXPECT_TRUE(m_remembered.empty()) << "the box was not ticked";
    // Gives a connection that might have been started the chance to reach 田中's server before the
    // test concludes that nothing went.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_receivedAway.empty());

    // 田中 comes back: presence sees the host and the message goes.
    QObject::connect(m_pPresence.get(), &CPresenceModel::hostSeen, m_pOutbox.get(), [this](const QStringList& hosts) {
        for (const QString& host : hosts)
            m_pOutbox->PeerSeen(host.toStdString());
    });
    // The connection made above passes the hosts seen by the presence model to the outbox. This
    // hello therefore sets the message going, without waiting for a scheduled try.
    Say(presence::Kind::Hello);
    ASSERT_TRUE(WaitUntil([&] { return m_receivedAway.size() == 1 && Kept().empty(); }));
    EXPECT_EQ(m_receivedAway[0].m_strText, Cp932("戻ったら"));
}

// The first table covers the answers given in the box: yes keeps the message, no tries it at once,
// and either is remembered only when the box is ticked. The second loop supplies a stored choice
// and expects the same two results without a question.
TEST_F(AbsentSendTest, TheRememberedAnswerIsKeptAndUsedWithoutAsking)
{
    const struct {
        bool bYes, bTicked;
        std::vector<AbsentSend> remembered;
        bool bKept; // else tried at once
    } cases[] = {
        {true, true, {AbsentSend::Keep}, true},
        {false, true, {AbsentSend::Try}, false},
        {false, false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bYes << c.bTicked);
        m_remembered.clear();
        m_receivedAway.clear();
        m_prompts.m_shown.clear();
        m_prompts.m_checkedAnswers = {{c.bYes, c.bTicked}};
        SendTo("田中", "確認");
        EXPECT_EQ(Questions().size(), 1);
        EXPECT_EQ(m_remembered, c.remembered);
        if (c.bKept) {
            EXPECT_EQ(Kept().size(), 1u);
        } else {
            // 田中 counts as absent, but the server there is listening, so a message that is tried
            // does arrive.
            ASSERT_TRUE(WaitUntil([&] { return m_receivedAway.size() == 1; }));
        }
        // The loop runs over a copy because Delete() changes the list being walked. Emptying the
        // outbox lets the next round count from zero.
        for (const CMessData& rec : std::vector<CMessData>(m_pOutbox->Messages()))
            ASSERT_TRUE(m_pOutbox->Delete(rec));
    }

    // Once remembered, nobody is asked: keep keeps, try tries.
    for (const AbsentSend stored : {AbsentSend::Keep, AbsentSend::Try}) {
        m_receivedAway.clear();
        m_prompts.m_shown.clear();
        // Set before SendTo(), since Open() hands the function to the dialog it creates.
        m_absentSend = [stored] { return stored; };
        SendTo("田中", "覚えた");
        EXPECT_TRUE(Questions().isEmpty());
        if (stored == AbsentSend::Keep) {
            EXPECT_EQ(Kept().size(), 1u);
            EXPECT_TRUE(m_receivedAway.empty());
        } else {
            ASSERT_TRUE(WaitUntil([&] { return m_receivedAway.size() == 1; }));
            EXPECT_EQ(Kept().size(), 1u) << "only the first is kept";
        }
    }
}

// Absent and unknown are treated differently: only a host that said goodbye is put aside, and one
// never heard from is tried. In a group this is decided for each member, so one answer holds back
// 田中 while 山田 is still sent to.
TEST_F(AbsentSendTest, AnUnknownHostIsTriedAndAGroupKeepsOnlyItsAbsentMembers)
{
    // 不明: an old workstation may be there, so it is tried without a question.
    SendTo("山田", "古い機械へ");
    ASSERT_TRUE(WaitUntil([&] { return m_received.size() == 1; }));
    EXPECT_TRUE(Questions().isEmpty());
    EXPECT_TRUE(Kept().empty());

    m_prompts.m_shown.clear();
    m_prompts.m_checkedAnswers = {{true, false}};
    SendTo("営業部 0/2", "全員に"); // the name with how many are there
    ASSERT_EQ(Questions().size(), 1);
    EXPECT_TRUE(Questions()[0].startsWith(QStringLiteral("田中さんは不在です。この宛先には送信せずに")))
        << Questions()[0].toStdString();
    // Already on disk when Execute() returns, while the send to 山田 is still to finish.
    ASSERT_EQ(Kept().size(), 1u);
    EXPECT_EQ(Kept()[0].m_strTo.str(), "127.0.0.3");
    ASSERT_TRUE(WaitUntil([&] { return m_received.size() == 2; }));
    // The question is the first box and the summary the second, which comes once 山田's send has
    // ended.
    ASSERT_TRUE(WaitUntil([&] { return m_prompts.m_shown.size() == 2; }));
    const QString summary = m_prompts.m_shown[1].text;
    // The name appears without the count the tree adds to it. The absent member is part of the
    // total of 2 but not of the 1 that was sent.
    EXPECT_TRUE(summary.startsWith(QStringLiteral("グループ「営業部」への「全員に」は 2 件のうち 1 件に送信しました。")))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("届いた宛先：\n山田"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("不在の宛先（未送信メッセージに入れ、戻ったら送ります）：\n田中")))
        << summary.toStdString();
    EXPECT_TRUE(m_receivedAway.empty());
}

} // namespace
