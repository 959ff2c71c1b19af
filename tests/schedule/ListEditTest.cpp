// The board's two lists: shortening texts, editing cells in place, the data
// menu and the double-click, each with what it does to the records and the
// data file.
#include "BoardTestSupport.h"

#include <algorithm>

#include "ui/QtCodePage.h"

#include <QMenu>

namespace {

using namespace boardtest;

// Works the board's time list and to-do list through cell edits, menu commands and mouse events,
// then compares what the cells show with the records in the store and in the file. A test adds its
// records, opens the board, and only then reaches the lists, since both accessors dereference the
// open board. Edits start at a point inside a cell and end with Return, Escape or a click
// elsewhere. Menu commands act on the selected row. Dated entries are found by the start of their
// day, to-dos by the date 0.
class ListEditTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        m_day = Local(2002, 9, 10);
    }

    // Both accessors dereference m_pBoard unchecked, so they may be called only after OpenBoard().
    CTimeList& Times() { return *m_pBoard->TimeList(); }
    CTodoList& Todo() { return *m_pBoard->TodoList(); }

    // Looks the action up by the id kept in its data, so the wording of the menu does not matter
    // here. An unknown id records a failure without ending the test and returns null, which the
    // caller has to check.
    static QAction* Command(QMenu& menu, int nId)
    {
        for (QAction* action : menu.actions())
            if (action->data().toInt() == nId)
                return action;
        ADD_FAILURE() << "no command " << nId;
        return nullptr;
    }

    // Runs a command of the data menu on row nRow of a list.
    static void RunCommand(CBoardListView& list, int nRow, int nId)
    {
        // The selection comes before the menu is built, because the menu's actions are enabled or
        // greyed according to the row selected at that moment.
        list.SelectRow(nRow);
        // Created without a parent, the menu has no other owner and is freed here.
        const std::unique_ptr<QMenu> menu(list.CreateContextMenu(nullptr));
        if (QAction* action = Command(*menu, nId)) {
            // A fatal assertion leaves only this helper: the calling test goes on, and its later
            // checks may fail as a consequence.
            ASSERT_TRUE(action->isEnabled());
            action->trigger();
        }
    }

    // Midnight of the day the board opens on, in seconds; m_day + 9 * 3600 is nine o'clock that
    // day.
    TimeValue m_day;
};

// Tries many widths on texts that mix one-byte, two-byte and surrogate-pair characters. The result
// must be a true beginning of the text plus three dots, and no longer beginning may fit.
TEST_F(ListEditTest, FitTextKeepsTheLongestBeginningThatFitsAndCutsBetweenCharacters)
{
    CSchDlg& board = OpenBoard();
    const CBoardListView& list = *board.TodoList();
    const QFontMetrics fm(list.font());
    const QString dots = QStringLiteral("...");

    // A text exactly as wide as the space is returned without dots, and an empty text stays empty
    // even at width 0.
    const QString fits = QStringLiteral("短い");
    EXPECT_EQ(list.FitText(fm, fits, fm.horizontalAdvance(fits)), fits);
    EXPECT_EQ(list.FitText(fm, QString(), 0), QString());

    // Each double-byte character is kept whole or dropped whole, whatever the width.
    const QString texts[] = {QStringLiteral("会議室の予約を忘れずに"), QStringLiteral("ab日本語cdの予定ef"),
                             QStringLiteral("絵文字😀😀😀😀😀😀"), QStringLiteral("abcdefghijklmnopqrstuvwxyz"),
                             QString(300, QChar(0x3042)) + QStringLiteral("終わり")};
    for (const QString& text : texts) {
        const auto bytes = korvid::Utf8ToCp932(text.toStdString()); // none for the emoji
        // The loop stops short of the full width, so the text never fits whole and the dots are
        // expected each time.
        for (int w = 1; w < fm.horizontalAdvance(text); w += 3) {
            const QString fitted = list.FitText(fm, text, w);
            ASSERT_TRUE(fitted.endsWith(dots)) << w;
            const QString kept = fitted.chopped(3);
            // One character is kept even at a width of 1, where it cannot fit together with the
            // dots.
            ASSERT_FALSE(kept.isEmpty());
            ASSERT_TRUE(text.startsWith(kept));
            // Ending on a high surrogate would mean that an emoji was cut in half.
            EXPECT_FALSE(kept.back().isHighSurrogate()) << w;
            if (bytes) {
                // The kept part must also be a beginning of the text in the records' encoding,
                // byte for byte; half of a double-byte character would break this.
                const auto keptBytes = ToCp932(kept);
                ASSERT_TRUE(keptBytes.has_value());
                EXPECT_EQ(bytes->compare(0, keptBytes->size(), *keptBytes), 0);
            }
            // The longest that fits: one character more would not.
            if (kept.size() > 1 || fm.horizontalAdvance(kept) + fm.horizontalAdvance(dots) <= w) {
                // The condition above leaves out the single character that is kept although it is
                // too wide; everything longer must really fit.
                EXPECT_LE(fm.horizontalAdvance(kept) + fm.horizontalAdvance(dots), w) << w;
                // The next character takes two units if it is a surrogate pair. With "絵文字" kept,
                // the unit at index 3 opens an emoji, so the longer beginning to measure has 5
                // units, not 4.
                const qsizetype next = kept.size() + (text.at(kept.size()).isHighSurrogate() ? 2 : 1);
                EXPECT_GT(fm.horizontalAdvance(text.left(next)) + fm.horizontalAdvance(dots), w) << w;
            }
        }
    }
}

// Types the same inputs into the start and the end cell of one entry. Accepted forms may lack the
// colon, use full-width digits or have blanks around them: "930" is stored as 9:30 and "12" as
// 12:00. A one-digit minute or five digits are refused.
TEST_F(ListEditTest, TimeCellsTakeTimesOfDayAndRefuseTheRest)
{
    const struct {
        const char* typed;
        int nHour, nMinute; // -1: refused
    } cases[] = {
        {"9:30", 9, 30},  {"09:30", 9, 30}, {"０９：３０", 9, 30}, {"1030", 10, 30},
        {"930", 9, 30},   {"12", 12, 0},    {"23:59", 23, 59},    {" 7:05 ", 7, 5},
        {"24:00", -1, 0}, {"-1:00", -1, 0}, {"ab", -1, 0},       {"12:60", -1, 0},
        {"9:5", -1, 0},   {"12345", -1, 0},
    };
    Add(m_day + 8 * 3600, "朝");
    OpenBoard();
    for (int nCol : {CTimeList::ColStart, CTimeList::ColEnd}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << nCol << " " << c.typed);
            m_prompts.m_shown.clear();
            // A copy, not a pointer, as the edit changes the record itself. Accepted values carry
            // over from case to case, so a refused one is compared with the value just before it,
            // not with the 8:00 from the setup.
            const CMessData before = *Entry(m_day, 0);
            EditCell(Times(), 0, nCol, QString::fromUtf8(c.typed));
            const CMessData after = *Entry(m_day, 0);
            const TimeValue stored = nCol == CTimeList::ColStart ? after.m_tmStart : after.m_tmEnd;
            if (c.nHour < 0) {
                EXPECT_EQ(stored, nCol == CTimeList::ColStart ? before.m_tmStart : before.m_tmEnd);
                ASSERT_EQ(m_prompts.Texts(), QStringList {QStringLiteral("２４時間制で入力してください。")});
            } else {
                EXPECT_EQ(stored, Local(2002, 9, 10, c.nHour, c.nMinute));
                EXPECT_TRUE(m_prompts.m_shown.empty());
                EXPECT_EQ(FileRecords().at(0).m_tmStart, after.m_tmStart);
                EXPECT_EQ(FileRecords().at(0).m_tmEnd, after.m_tmEnd);
            }
            // The cell shows what is stored, not what was typed.
            EXPECT_EQ(Times().ItemText(0, nCol), QString::fromStdString(korvid::FormatTime(stored, "%H:%M")));
            // The row ends up unselected whether the time was stored or refused.
            EXPECT_EQ(Times().SelectedRow(), -1);
        }
    }
}

TEST_F(ListEditTest, AStartTimeMovesTheEntryInTheStoreAndItsRowStaysUntilTheDayIsListedAgain)
{
    Add(m_day + 9 * 3600, "先");
    Add(m_day + 10 * 3600, "後");
    CSchDlg& board = OpenBoard();
    // Moving the first entry from 9:00 to 11:00 puts it behind the 10:00 one in the file, while
    // the list keeps it in row 0. From here on, row numbers and file positions differ.
    EditCell(Times(), 0, CTimeList::ColStart, QStringLiteral("11:00"));
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {Cp932("後"), Cp932("先")}));
    EXPECT_EQ(Times().ItemText(0, 2), QStringLiteral("先"));
    EXPECT_EQ(Times().ItemText(0, 0), QStringLiteral("11:00"));

    // The rows still find their entries: an end before the start is kept as typed.
    EditCell(Times(), 0, CTimeList::ColEnd, QStringLiteral("08:00"));
    // Row 0 is now the second record of the file; an edit that used the row number as a position
    // would change the wrong entry.
    EXPECT_EQ(FileRecords().at(1).m_tmEnd, m_day + 8 * 3600);
    EditCell(Times(), 1, CTimeList::ColText, QStringLiteral("後に"));
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {Cp932("後に"), Cp932("先")}));

    // Selecting the same day again fills the list anew in the order of the store, so the two rows
    // change places.
    board.SelectDate(m_day);
    EXPECT_EQ(Times().ItemText(0, 2), QStringLiteral("後に"));
    EXPECT_EQ(Times().ItemText(1, 2), QStringLiteral("先"));
}

// Runs one sequence on both lists: cancel, empty text, a character that cannot be encoded, a
// stored text, and a click outside. The cell shows text and sender joined, but only the text may
// be edited, or the sender would end up in the stored text.
TEST_F(ListEditTest, TextCellsEditTheBareTextAndEscapeOrAnEmptyBoxStoreNothing)
{
    Add(m_day + 9 * 3600, "打ち合わせ", "佐藤");
    Add(0, "電話する", "鈴木");
    OpenBoard();
    const struct {
        CBoardListView* list;
        int nCol;
        QString text, from;
    } cases[] = {
        {&Times(), CTimeList::ColText, QStringLiteral("打ち合わせ"), QStringLiteral("　from佐藤")},
        {&Todo(), CTodoList::ColText, QStringLiteral("電話する"), QStringLiteral("　from鈴木")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        CBoardListView& list = *c.list;
        // Taken anew for each list, because the first pass has already changed the file.
        const std::vector<std::string> file = FileTexts();
        EXPECT_EQ(list.ItemText(0, c.nCol), c.text + c.from);

        // The box holds the text without its sender.
        ASSERT_TRUE(list.BeginLabelEdit(0, CellPoint(list, 0, c.nCol)));
        EXPECT_EQ(list.EditColumn(), c.nCol);
        EXPECT_EQ(list.Editor()->text(), c.text);
        list.Editor()->setText(QStringLiteral("取り消す"));
        Key(list.Editor(), Qt::Key_Escape);
        EXPECT_FALSE(list.IsEditing());
        EXPECT_EQ(list.SelectedRow(), -1);
        EditCell(list, 0, c.nCol, QString());
        EXPECT_EQ(FileTexts(), file);
        EXPECT_EQ(list.ItemText(0, c.nCol), c.text + c.from);

        // A character the records cannot hold is named, and nothing stored.
        m_prompts.m_shown.clear();
        // The emoji has no code in CP932. The whole input is refused; the two characters before it
        // are not stored either.
        EditCell(list, 0, c.nCol, QStringLiteral("予定😀"));
        EXPECT_EQ(FileTexts(), file);
        ASSERT_EQ(m_prompts.m_shown.size(), 1u);
        EXPECT_TRUE(m_prompts.m_shown[0].text.contains(QStringLiteral("😀")));
        EXPECT_EQ(list.ItemText(0, c.nCol), c.text + c.from);

        // Stored: the sender stays with the entry and in the cell.
        list.SelectRow(0);
        // The row was selected just before, so the check for -1 below shows that storing clears
        // the selection.
        EditCell(list, 0, c.nCol, QStringLiteral("新しい文"));
        EXPECT_EQ(list.ItemText(0, c.nCol), QStringLiteral("新しい文") + c.from);
        EXPECT_EQ(list.SelectedRow(), -1);

        // A click on the board's background stores too.
        ASSERT_TRUE(list.BeginLabelEdit(0, CellPoint(list, 0, c.nCol)));
        list.Editor()->setText(QStringLiteral("背景で確定"));
        // The press goes to the board widget itself, at a point outside the list, and ends the
        // edit as Return would.
        Mouse(m_pBoard.get(), QEvent::MouseButtonPress, QPoint(2, 2));
        EXPECT_FALSE(list.IsEditing());
        EXPECT_EQ(list.ItemText(0, c.nCol), QStringLiteral("背景で確定") + c.from);
        // Puts the earlier text back, so that both entries hold the same one for the check after
        // the loop.
        list.BeginLabelEdit(0, CellPoint(list, 0, c.nCol));
        list.Editor()->setText(QStringLiteral("新しい文"));
        Key(list.Editor(), Qt::Key_Return);
    }
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {Cp932("新しい文"), Cp932("新しい文")}));
}

TEST_F(ListEditTest, TheCreationTimeOfATodoCannotBeChanged)
{
    Add(0, "やること");
    OpenBoard();
    const std::vector<CMessData> before = FileRecords();
    // The typed value has the format the cell shows, so it is the column that is refused and not
    // the form of the input.
    EditCell(Todo(), 0, CTodoList::ColCreated, QStringLiteral("99/01/01 00:00"));
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_EQ(m_prompts.m_shown[0].text, QStringLiteral("送信日付は変更できません。"));
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::None);
    EXPECT_EQ(FileRecords().at(0).m_tmSend, before.at(0).m_tmSend);
    EXPECT_EQ(Todo().ItemText(0, 0), QStringLiteral("02/08/30 08:15"));
}

TEST_F(ListEditTest, AnEditIsOnlyForTheCellUnderTheMouse)
{
    Add(m_day + 9 * 3600, "予定");
    OpenBoard();
    // From the keyboard, with the mouse away from the row, nothing opens.
    EXPECT_FALSE(Times().BeginLabelEdit(0, QPoint(5, Times().viewport()->height() - 2)));
    EXPECT_FALSE(Times().IsEditing());
    EXPECT_EQ(Times().Editor(), nullptr);

    // A click on the selected row opens the cell clicked, a moment later.
    Times().SelectRow(0);
    // The entry was added without an end; its cell shows 10:00, one hour after the start.
    const QPoint pt = CellPoint(Times(), 0, CTimeList::ColEnd);
    Mouse(Times().viewport(), QEvent::MouseButtonPress, pt);
    Mouse(Times().viewport(), QEvent::MouseButtonRelease, pt);
    // The edit opens with a delay after the release, so the test has to let the event loop run,
    // for at most three seconds.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Times().IsEditing(); }, 3000));
    EXPECT_EQ(Times().EditColumn(), CTimeList::ColEnd);
    EXPECT_EQ(Times().Editor()->text(), QStringLiteral("10:00"));
    EXPECT_EQ(Times().Editor()->geometry().left(), Times().header()->sectionViewportPosition(CTimeList::ColEnd));
    Key(Times().Editor(), Qt::Key_Escape);
}

// Takes three entries in each list through the menu: the last is transferred, the first deleted,
// and the one in the middle becomes a note. The steps build on each other, as deleting row 0 moves
// the later rows up.
TEST_F(ListEditTest, DataMenuIsGreyedWithoutARowAndItsCommandsWork)
{
    Add(m_day + 9 * 3600, "消す");
    Add(m_day + 10 * 3600, "付箋にする", "佐藤");
    Add(m_day + 11 * 3600, "転送する");
    Add(0, "TODOを消す");
    Add(0, "TODOを付箋に");
    Add(0, "TODOを転送");
    OpenBoard();

    for (CBoardListView* list : {static_cast<CBoardListView*>(&Times()), static_cast<CBoardListView*>(&Todo())}) {
        // Row -1 clears the selection, and the menu still opens with its three commands, all
        // greyed.
        list->SelectRow(-1);
        const std::unique_ptr<QMenu> menu(list->CreateContextMenu(nullptr));
        QStringList texts;
        for (QAction* action : menu->actions()) {
            texts << action->text();
            EXPECT_FALSE(action->isEnabled());
        }
        EXPECT_EQ(texts, (QStringList {"データ削除", "データ転送 ...", "付箋化する"}));
        list->SelectRow(0);
        const std::unique_ptr<QMenu> enabled(list->CreateContextMenu(nullptr));
        for (QAction* action : enabled->actions())
            EXPECT_TRUE(action->isEnabled());
    }

    // 転送: a copy of the entry, to be sent only; the entry stays.
    RunCommand(Times(), 2, CBoardListView::ID_DATA_TRANSFER);
    RunCommand(Todo(), 2, CBoardListView::ID_DATA_TRANSFER);
    ASSERT_EQ(m_composed.size(), 2u);
    EXPECT_EQ(m_composed[0].text, Cp932("転送する"));
    EXPECT_EQ(m_composed[0].date, m_day + 11 * 3600);
    EXPECT_EQ(m_composed[1].text, Cp932("TODOを転送"));
    // A to-do has no date, so its copy carries 0 where the dated entry hands over its start.
    EXPECT_EQ(m_composed[1].date, 0);
    for (const Composed& c : m_composed)
        EXPECT_TRUE(c.bSend && !c.bFusen && !c.bSchedule);
    EXPECT_EQ(Store().size(), 6u);

    // データ削除: gone from the store, the file, the list and the count.
    RunCommand(Times(), 0, CBoardListView::ID_DATA_DELETE);
    RunCommand(Todo(), 0, CBoardListView::ID_DATA_DELETE);
    EXPECT_EQ(Times().ItemCount(), 2);
    EXPECT_EQ(Todo().ItemCount(), 2);
    // The day cell counts the dated entries only: three less the deleted one makes 2, whatever
    // happens to the to-dos.
    EXPECT_EQ(DayCell(10)->m_nCount, 2);
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {Cp932("TODOを付箋に"), Cp932("TODOを転送"),
                                                      Cp932("付箋にする"), Cp932("転送する")}));

    // 付箋化する: a note of the entry, which leaves the board; rows renumbered from 0.
    RunCommand(Times(), 0, CBoardListView::ID_DATA_FUSEN);
    RunCommand(Todo(), 0, CBoardListView::ID_DATA_FUSEN);
    ASSERT_EQ(m_pNotes->OpenCount(), 2);
    EXPECT_EQ(m_pNotes->Note(0)->Data().m_strText, Cp932("付箋にする"));
    EXPECT_EQ(m_pNotes->Note(1)->Data().m_strText, Cp932("TODOを付箋に"));
    ASSERT_EQ(Times().ItemCount(), 1);
    EXPECT_EQ(Times().ItemText(0, 2), QStringLiteral("転送する"));
    ASSERT_EQ(Todo().ItemCount(), 1);
    // This to-do began as the third, became the second by the deletion and is the first now that
    // its neighbour is a note.
    EXPECT_EQ(Entry(0, 0)->m_strText, Cp932("TODOを転送"));
    EXPECT_EQ(DayCell(10)->m_nCount, 1);
    std::vector<std::pair<std::string, int>> states;
    for (const CMessData& rec : FileRecords())
        states.emplace_back(rec.m_strText, rec.m_nState);
    // A note's record stays in the file, in its old place; only its state differs, 1 for a note
    // and 2 for an entry on the board.
    EXPECT_EQ(states, (std::vector<std::pair<std::string, int>> {
                          {Cp932("TODOを付箋に"), 1}, {Cp932("TODOを転送"), 2},
                          {Cp932("付箋にする"), 1}, {Cp932("転送する"), 2}}));

    // The note goes back on the board by its own command, at its place.
    m_pNotes->Note(1)->Register();
    EXPECT_EQ(Todo().ItemText(0, 1), QStringLiteral("TODOを付箋に"));
    EXPECT_EQ(Todo().ItemText(1, 1), QStringLiteral("TODOを転送"));
}

TEST_F(ListEditTest, AnEntryStaysOnTheBoardWhenNoNoteCanBeMade)
{
    MakeBook(QSize(230, 80)); // room for one note
    // Takes up the only slot, so that both attempts below are refused.
    m_pNotes->AddNoteRecord(CMessData(Local(2002, 9, 1), {}, {}, Cp932("場所をとる"), 0, 0,
                                      CMessData::StateNote, 0));
    Add(m_day + 9 * 3600, "予定");
    Add(0, "TODO");
    OpenBoard();
    for (CBoardListView* list : {static_cast<CBoardListView*>(&Times()), static_cast<CBoardListView*>(&Todo())}) {
        m_prompts.m_shown.clear();
        m_prompts.m_openNotices.clear(); // the box of the last refusal was closed
        RunCommand(*list, 0, CBoardListView::ID_DATA_FUSEN);
        EXPECT_EQ(m_prompts.Texts(), QStringList {QStringLiteral("これ以上は付箋を作成できません")});
        EXPECT_EQ(list->ItemCount(), 1);
    }
    EXPECT_EQ(m_pNotes->OpenCount(), 1);
    // The refused entries must keep the board's state 2 in the file as well; a record switched to
    // 1 without a note would be shown nowhere.
    for (const CMessData& rec : FileRecords())
        EXPECT_EQ(rec.m_nState, rec.m_strText == Cp932("場所をとる") ? 1 : 2);
}

TEST_F(ListEditTest, DoubleClickOnARowMakesANoteAndBesideTheRowsNothing)
{
    Add(m_day + 9 * 3600, "予定");
    OpenBoard();
    QWidget* viewport = Times().viewport();
    const QPoint below(5, viewport->height() - 2);
    // Selected first, so that the press below the rows has a selection to clear.
    Times().SelectRow(0);
    Mouse(viewport, QEvent::MouseButtonPress, below);
    EXPECT_EQ(Times().SelectedRow(), -1); // a press beside the rows selects none
    Mouse(viewport, QEvent::MouseButtonRelease, below);
    Mouse(viewport, QEvent::MouseButtonDblClick, below);
    EXPECT_EQ(m_pNotes->OpenCount(), 0);

    const QPoint row = CellPoint(Times(), 0, CTimeList::ColText);
    // The events come in the order Qt sends them for a real double-click: press, release,
    // double-click, release.
    Mouse(viewport, QEvent::MouseButtonPress, row);
    Mouse(viewport, QEvent::MouseButtonRelease, row);
    Mouse(viewport, QEvent::MouseButtonDblClick, row);
    Mouse(viewport, QEvent::MouseButtonRelease, row);
    ASSERT_EQ(m_pNotes->OpenCount(), 1);
    EXPECT_EQ(Times().ItemCount(), 0);
    // The entry has left the list, but its record is still in the file, now as a note.
    EXPECT_EQ(FileRecords().at(0).m_nState, CMessData::StateNote);
}

TEST_F(ListEditTest, HooksOfARowWhoseEntryIsGoneDoNothing)
{
    Add(m_day + 9 * 3600, "予定");
    Add(0, "TODO");
    OpenBoard();
    // Row 5 has no entry.
    for (CBoardListView* list : {static_cast<CBoardListView*>(&Times()), static_cast<CBoardListView*>(&Todo())}) {
        // Each list has one row, so row 5 is past the end. "12:00" would do as a time and as a
        // text, which leaves the missing entry as the only reason to store nothing.
        list->StoreEditText(5, 1, QStringLiteral("12:00"));
        list->DeleteData(5);
        list->MakeFusen(5);
        list->TransferData(5);
    }
    EXPECT_EQ(Store().size(), 2u);
    EXPECT_TRUE(m_composed.empty());
    EXPECT_EQ(m_pNotes->OpenCount(), 0);

    // An entry removed elsewhere while its text is being edited: the
    // typed text is dropped, nothing else is touched.
    ASSERT_TRUE(Times().BeginLabelEdit(0, CellPoint(Times(), 0, CTimeList::ColText)));
    Times().Editor()->setText(QStringLiteral("書きかけ"));
    // Removed through the book, behind the list's back, while the edit box is still open with
    // unsaved text.
    m_pBook->Remove(Entry(m_day, 0));
    Key(Times().Editor(), Qt::Key_Return);
    // Return neither brings the removed entry back nor writes the typed text into the remaining
    // to-do.
    EXPECT_EQ(FileTexts(), std::vector<std::string> {Cp932("TODO")});
    EXPECT_EQ(Times().ItemCount(), 0);
}

// The edit starts on row 0, the 9:00 entry. The message for 8:00 then takes that row, so an edit
// remembered by row number would overwrite the message instead of "一番目".
TEST_F(ListEditTest, AnEditLandsOnItsEntryWhenAMessageArrivesMeanwhileWithEveryNoteSlotTaken)
{
    // One note slot, taken: a message arriving now goes on the board.
    MakeBook(QSize(CNoteTable::kFusenWidth, CNoteTable::kFusenHeight));
    m_pNotes->AddNoteRecord(CMessData(Local(2002, 9, 1), {}, {}, Cp932("付箋"), 0, 0, CMessData::StateNote, 0));
    ASSERT_EQ(m_pNotes->OpenCount(), 1);
    Add(m_day + 9 * 3600, "一番目");
    Add(m_day + 10 * 3600, "二番目");
    OpenBoard();
    ASSERT_TRUE(Times().BeginLabelEdit(0, CellPoint(Times(), 0, CTimeList::ColText)));
    Times().Editor()->setText(QStringLiteral("書き換え"));
    // Earlier that day: it lists before the row being edited, as row 0.
    m_pNotes->AddNoteRecord(CMessData(Local(2002, 9, 2), Cp932("佐藤"), {}, Cp932("届いた"), m_day + 8 * 3600,
                                      m_day + 8 * 3600, CMessData::StateNote, 0));
    Key(Times().Editor(), Qt::Key_Return);
    std::vector<std::string> texts = FileTexts();
    // Both sides are sorted because only the set of texts matters here, not their order in the
    // file.
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected {Cp932("付箋"), Cp932("届いた"), Cp932("書き換え"), Cp932("二番目")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
}

TEST_F(ListEditTest, SelectedRowIsHighlightedToTheRightEdgeAndNotWhileEditing)
{
    Add(m_day + 9 * 3600, "予定");
    OpenBoard();
    CTimeList& list = Times();
    // With such narrow columns, the pixels tested near the right edge lie beyond the last one,
    // where only a highlight of the whole row reaches.
    for (int i = 0; i < list.ColumnCount(); ++i)
        list.header()->resizeSection(i, 40); // narrower than the list
    list.SelectRow(0);
    // The colours expected are those of the active palette group, although the list has no focus.
    list.clearFocus();
    const QColor highlight = list.palette().color(QPalette::Active, QPalette::Highlight);
    const QColor base = list.palette().color(QPalette::Active, QPalette::Base);
    const int y = CellPoint(list, 0, 0).y();
    const int w = list.viewport()->width();
    QImage img = list.viewport()->grab().toImage();
    // The highlight covers the third pixel from the right, while the very last one keeps the
    // background colour.
    EXPECT_EQ(img.pixelColor(w - 3, y), highlight);
    EXPECT_EQ(img.pixelColor(w - 1, y), base);

    ASSERT_TRUE(list.BeginLabelEdit(0, CellPoint(list, 0, 2)));
    img = list.viewport()->grab().toImage();
    // During the edit the same pixel shows the background, so the row's highlight is gone and not
    // merely hidden behind the box.
    EXPECT_EQ(img.pixelColor(w - 3, y), base);
    Key(list.Editor(), Qt::Key_Escape);
}

} // namespace
