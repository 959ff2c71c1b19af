// The schedule board: the month grid with its counts, month browsing, the
// two lists filled from the records, the openers of the compose dialog, the
// CSV button, and how the board follows changes made elsewhere.
#include "BoardTestSupport.h"

#include "ui/DialogTemplate.h"
#include "ui/UpDown.h"

#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

namespace {

using namespace boardtest;

class SchDlgTest : public BoardTest {};

TEST_F(SchDlgTest, GridPutsTheDaysOfTheMonthInTheirCells)
{
    // Cells are numbered from 0, seven to a row with Sunday first. The last cell is the first plus
    // the days less one: February 2024 begins on a Thursday, cell 4, and its 29 days end in cell 4
    // + 29 - 1 = 32.
    const struct {
        int nYear, nMonth;
        int nFirstCell, nLastCell; // of the 1st and of the last day
    } months[] = {
        {2002, 9, 0, 29},  // begins on a Sunday
        {2009, 2, 0, 27},  // 28 days from a Sunday: the last two rows blank
        {2002, 6, 6, 35},  // begins on a Saturday: the sixth row is used
        {2024, 2, 4, 32},  // leap day
    };
    CSchDlg& board = OpenBoard();
    for (const auto& m : months) {
        SCOPED_TRACE(testing::Message() << m.nYear << "-" << m.nMonth);
        // The time of day is passed on purpose: the selection must come out as midnight of the
        // 15th, since the cells' dates are midnights too.
        board.SelectDate(Local(m.nYear, m.nMonth, 15, 18, 30));
        EXPECT_EQ(board.m_tmSelect, Local(m.nYear, m.nMonth, 15));
        const TimeValue first = Local(m.nYear, m.nMonth, 1);
        const TimeValue next = m.nMonth == 12 ? Local(m.nYear + 1, 1, 1) : Local(m.nYear, m.nMonth + 1, 1);
        for (int i = 0; i < CSchDlg::kCells; ++i) {
            const CBtnDate& cell = *board.Day(i);
            if (i < m.nFirstCell || i > m.nLastCell) {
                // Blank: the 1st of the month before it, the 1st of the next after it.
                EXPECT_TRUE(cell.m_strDay.isEmpty()) << i;
                // For June 2002 the six cells before the 1st hold 1 June itself, not days of May,
                // and the cells from 36 on hold 1 July. So a blank cell may carry the same date as
                // a real one, and its empty text is what tells them apart.
                EXPECT_EQ(cell.m_tmDate, i < m.nFirstCell ? first : next) << i;
                EXPECT_FALSE(cell.m_bSelect) << i;
                continue;
            }
            const int nDay = i - m.nFirstCell + 1;
            EXPECT_EQ(cell.m_strDay, QString::number(nDay)) << i;
            EXPECT_EQ(cell.m_tmDate, Local(m.nYear, m.nMonth, nDay)) << i;
            EXPECT_EQ(cell.m_bSelect, nDay == 15) << i;
        }
    }
    // These rest on the last row of the table, February 2024, being the month still shown; a row
    // added after it changes both texts.
    EXPECT_EQ(board.MonthEdit()->text(), QStringLiteral("02  Feb"));
    EXPECT_EQ(board.YearEdit()->text(), QStringLiteral("2024"));
}

TEST_F(SchDlgTest, CountsAndListsShowOnlyTheBoardsEntries)
{
    CSchDlg& empty = OpenBoard();
    for (int i = 0; i < CSchDlg::kCells; ++i)
        EXPECT_EQ(empty.Day(i)->m_nCount, 0);
    EXPECT_EQ(empty.TimeList()->ItemCount(), 0);
    EXPECT_EQ(empty.TodoList()->ItemCount(), 0);

    // The entries are added out of time order so that the sorting shows. Midnight on the 11th,
    // 23:59 on the 30th and midnight on 1 October probe the day and month limits, and the two in
    // StateNote must be neither counted nor listed.
    Add(Local(2002, 9, 10, 13, 0), "打ち合わせ", "佐藤");
    Add(Local(2002, 9, 10, 9, 0), "朝礼");
    Add(Local(2002, 9, 10, 13, 0), "同じ時刻");
    Add(Local(2002, 9, 10, 11, 0), "付箋のまま", "", CMessData::StateNote);
    Add(Local(2002, 9, 11, 0, 0), "真夜中");
    Add(Local(2002, 9, 30, 23, 59), "月末");
    Add(Local(2002, 10, 1, 0, 0), "翌月");
    Add(0, "買い物");
    Add(0, "付箋のTODO", "", CMessData::StateNote);
    Add(0, "電話", "鈴木");

    CSchDlg& board = OpenBoard();
    std::vector<int> counts;
    for (int nDay = 1; nDay <= 30; ++nDay)
        counts.push_back(DayCell(nDay)->m_nCount);
    std::vector<int> expected(30, 0);
    // The index is the day less one. The 10th has four entries in the book but counts three,
    // because the one in StateNote is left out.
    expected[9] = 3;
    expected[10] = 1;
    expected[29] = 1;
    EXPECT_EQ(counts, expected);

    // Today's entries by start time, equal starts in the order they came.
    const CTimeList& times = *board.TimeList();
    ASSERT_EQ(times.ItemCount(), 3);
    // The entries are added with a start only; the list shows an end one hour later. The sender,
    // where there is one, is joined to the text in the same column.
    const QString rows[3][3] = {{"09:00", "10:00", "朝礼"},
                                {"13:00", "14:00", "打ち合わせ　from佐藤"},
                                {"13:00", "14:00", "同じ時刻"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(times.ItemText(r, c), rows[r][c]) << r << "," << c;
    EXPECT_EQ(Entry(Local(2002, 9, 10), 2)->m_strText,
              Cp932("同じ時刻"));

    const CTodoList& todo = *board.TodoList();
    ASSERT_EQ(todo.ItemCount(), 2);
    // The first column is when the entry was made, not the day it is for, which an undated entry
    // doesn't have.
    EXPECT_EQ(todo.ItemText(0, 0), QStringLiteral("02/08/30 08:15"));
    EXPECT_EQ(todo.ItemText(0, 1), QStringLiteral("買い物"));
    EXPECT_EQ(todo.ItemText(1, 1), QStringLiteral("電話　from鈴木"));

    // Another day: its entries; the TODO list stays as it is.
    board.SelectDate(Local(2002, 9, 30));
    ASSERT_EQ(times.ItemCount(), 1);
    EXPECT_EQ(times.ItemText(0, 0), QStringLiteral("23:59"));
    EXPECT_EQ(todo.ItemCount(), 2);
}

TEST_F(SchDlgTest, EachCellIsItsOwnDateWhereTheClockChanges)
{
    // The clocks of New York go forward on 10 March 2024 (a 23-hour day) and
    // back on 3 November 2024 (25 hours).
    const TimeZone newYork("America/New_York");
    // Each entry would land on the wrong day if cells were 24 hours apart. Counted that way from 1
    // March, the cell of the 12th would begin at 01:00 and 00:30 would fall to the 11th; 23:30 on
    // 3 November is 24.5 hours after its midnight and would fall to the 4th.
    Add(Local(2024, 3, 12, 0, 30), "三月");
    Add(Local(2024, 11, 3, 23, 30), "十一月");
    CSchDlg& board = OpenBoard();
    // Each tuple is the month, its number of days and the day on which the one entry must be
    // counted.
    for (const auto& [nMonth, nDays, nCounted] : {std::tuple {3, 31, 12}, std::tuple {11, 30, 3}}) {
        SCOPED_TRACE(nMonth);
        board.SelectDate(Local(2024, nMonth, 20));
        for (int nDay = 1; nDay <= nDays; ++nDay) {
            const CBtnDate* cell = DayCell(nDay);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->m_tmDate, Local(2024, nMonth, nDay)) << nDay;
            EXPECT_EQ(cell->m_nCount, nDay == nCounted ? 1 : 0) << nDay;
        }
    }
}

TEST_F(SchDlgTest, MonthStepsCountFromTheOpeningMonthAndStopAtTheEnds)
{
    CSchDlg& board = OpenBoard(); // opened on 2002-09-10
    EXPECT_EQ(board.MonthEdit()->text(), QStringLiteral("09  Sep"));
    EXPECT_EQ(board.YearEdit()->text(), QStringLiteral("2002"));
    // A step is a distance from the month the board opened on, not from the month shown. After
    // step 3 gives December 2002, step 4 gives January 2003, not April. The pairs lie on both
    // sides of a year's end, one and two years away.
    const struct {
        int nStep, nYear, nMonth;
    } steps[] = {{3, 2002, 12}, {4, 2003, 1}, {15, 2003, 12}, {16, 2004, 1},
                 {-8, 2002, 1}, {-9, 2001, 12}, {-20, 2001, 1}, {-21, 2000, 12}};
    for (const auto& s : steps) {
        board.OnMonthScroll(s.nStep);
        EXPECT_EQ(board.m_tmSelect, Local(s.nYear, s.nMonth, 1)) << s.nStep;
    }

    // By the arrows: 29 months on is the end; 30 months back the other end.
    Add(Local(2005, 2, 1, 10, 0), "二月一日");
    CUpDown& spin = *board.SpinMonth();
    // Puts the arrows back to the opening month, so that the clicks below count from a known
    // place.
    spin.SetPos(0);
    // More clicks than the 29 steps there are, so the surplus ones must leave the board on
    // September 2002 + 29 months = February 2005.
    for (int i = 0; i < 40; ++i)
        spin.RightArrow()->click();
    EXPECT_EQ(spin.Pos(), CSchDlg::kLastStep);
    EXPECT_FALSE(spin.RightArrow()->isEnabled());
    EXPECT_EQ(board.MonthEdit()->text(), QStringLiteral("02  Feb"));
    EXPECT_EQ(board.YearEdit()->text(), QStringLiteral("2005"));
    EXPECT_EQ(board.m_tmSelect, Local(2005, 2, 1));
    EXPECT_TRUE(DayCell(1)->m_bSelect);
    ASSERT_EQ(board.TimeList()->ItemCount(), 1); // the entries of the 1st
    EXPECT_EQ(board.TimeList()->ItemText(0, 2), QStringLiteral("二月一日"));

    // From 29 down to -30 is 59 steps; 70 presses run past the end, which is March 2000. The keys
    // go to the control itself here, where the clicks above went to its arrow.
    for (int i = 0; i < 70; ++i)
        Key(&spin, Qt::Key_Left);
    EXPECT_EQ(spin.Pos(), CSchDlg::kFirstStep);
    EXPECT_FALSE(spin.LeftArrow()->isEnabled());
    EXPECT_EQ(board.m_tmSelect, Local(2000, 3, 1));

    // Selecting a day elsewhere does not move the arrows' position.
    board.SelectDate(Local(2010, 5, 5));
    EXPECT_EQ(spin.Pos(), CSchDlg::kFirstStep);
    // The step is taken from position -30 to -29, so the board goes to April 2000 and not to June
    // 2010, the month after the one shown.
    spin.RightArrow()->click();
    EXPECT_EQ(board.m_tmSelect, Local(2000, 4, 1));
}

TEST_F(SchDlgTest, LeftAndRightStepTheMonthFromAListButMoveTheCursorInAnOpenCell)
{
    Add(Local(2002, 9, 10, 9, 0), "朝礼");
    Add(0, "電話");
    CSchDlg& board = OpenBoard();
    const struct {
        CBoardListView* list;
        int nTextCol;
    } lists[] = {{board.TimeList(), CTimeList::ColText}, {board.TodoList(), CTodoList::ColText}};
    for (const auto& l : lists) {
        SCOPED_TRACE(l.nTextCol);
        // The first pass leaves the arrows at -1 and another day selected. Both are put back, or
        // the second list would start from the wrong month.
        board.SpinMonth()->SetPos(0);
        board.SelectDate(Local(2002, 9, 10));
        // An edit leaves the focus on the list.
        EditCell(*l.list, 0, l.nTextCol, QStringLiteral("書き換え"));
        Key(l.list, Qt::Key_Right);
        EXPECT_EQ(board.m_tmSelect, Local(2002, 10, 1));
        // The key must be used up by the month step; a list that also handled it could scroll
        // sideways.
        EXPECT_EQ(l.list->horizontalScrollBar()->value(), 0);
        // Two steps back from October, position 1, pass the opening month and end in August at
        // position -1.
        Key(l.list, Qt::Key_Left);
        Key(l.list, Qt::Key_Left);
        EXPECT_EQ(board.m_tmSelect, Local(2002, 8, 1));
        EXPECT_EQ(board.SpinMonth()->Pos(), -1);

        // Back to the day that has an entry: in August the time list has no row 0 to open for
        // editing.
        board.SelectDate(Local(2002, 9, 10));
        ASSERT_TRUE(l.list->BeginLabelEdit(0, CellPoint(*l.list, 0, l.nTextCol)));
        QLineEdit* editor = l.list->Editor();
        // Away from both ends of the text, so that Left has room to move and the change from 2 to
        // 1 shows who took the key.
        editor->setCursorPosition(2);
        Key(editor, Qt::Key_Left);
        EXPECT_EQ(editor->cursorPosition(), 1);
        EXPECT_TRUE(l.list->IsEditing());
        EXPECT_EQ(board.m_tmSelect, Local(2002, 9, 10));
        // Closes the cell, so that the next pass doesn't begin with an edit still open.
        Key(editor, Qt::Key_Escape);
    }
}

TEST_F(SchDlgTest, ClickSelectsADayAndBlankCellsDoNothing)
{
    Add(Local(2002, 9, 20, 15, 0), "来客");
    CSchDlg& board = OpenBoard();
    // With an answer ready, a compose dialog opened by mistake would store an entry, and the count
    // of records at the end would show it.
    m_answer = Write("書いたもの");

    CBtnDate* day20 = DayCell(20);
    Mouse(day20, QEvent::MouseButtonPress, QPoint(10, 10));
    Mouse(day20, QEvent::MouseButtonRelease, QPoint(10, 10));
    EXPECT_EQ(board.m_tmSelect, Local(2002, 9, 20));
    EXPECT_TRUE(day20->m_bSelect);
    EXPECT_FALSE(DayCell(10)->m_bSelect);
    ASSERT_EQ(board.TimeList()->ItemCount(), 1);

    // Cell 41 lies after the 30th.
    CBtnDate* blank = board.Day(41);
    ASSERT_TRUE(blank->m_strDay.isEmpty());
    // The order in which Qt delivers a real double click: the second press arrives as the double
    // click event, followed by its own release.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        Mouse(blank, type, QPoint(10, 10));
    EXPECT_EQ(board.m_tmSelect, Local(2002, 9, 20));
    EXPECT_TRUE(m_composed.empty());
    EXPECT_EQ(Store().size(), 1u);
}

TEST_F(SchDlgTest, AnotherDayIsListedFromItsFirstEntry)
{
    // Two days with more entries than the list shows at once.
    for (int n = 0; n < 40; ++n) {
        // One entry a minute, from 08:00 to 08:39, so each has its own place in the sorted list.
        Add(Local(2002, 9, 10, 8, 0) + n * 60, "朝の予定");
        Add(Local(2002, 9, 20, 8, 0) + n * 60, "来客");
    }
    CSchDlg& board = OpenBoard();
    CTimeList& list = *board.TimeList();
    ASSERT_EQ(list.ItemCount(), 40);
    list.verticalScrollBar()->setValue(25);
    // A scroll bar cuts a value down to its maximum. If all the rows fitted, it would stay at 0
    // and the checks below would prove nothing.
    ASSERT_GT(list.verticalScrollBar()->value(), 0);
    // The same day listed again (an entry changed elsewhere) stays put.
    Add(Local(2002, 9, 10, 23, 0), "夜の予定");
    EXPECT_GT(list.verticalScrollBar()->value(), 0);
    // The board is on the 10th, so the 20th is a change of day. Going back to the 10th then shows
    // that its earlier scroll position isn't restored.
    for (int nDay : {20, 10}) {
        SCOPED_TRACE(nDay);
        Mouse(DayCell(nDay), QEvent::MouseButtonPress, QPoint(10, 10));
        Mouse(DayCell(nDay), QEvent::MouseButtonRelease, QPoint(10, 10));
        EXPECT_EQ(list.verticalScrollBar()->value(), 0);
    }
}

TEST_F(SchDlgTest, DoubleClickOnADayWritesAnEntryForIt)
{
    CSchDlg& board = OpenBoard();
    CBtnDate* day20 = DayCell(20);

    // Cancelled: nothing changes.
    Mouse(day20, QEvent::MouseButtonDblClick, QPoint(10, 10));
    ASSERT_EQ(m_composed.size(), 1u);
    EXPECT_EQ(m_composed[0].date, Local(2002, 9, 20));
    // No press was sent before the double click, so nothing has selected the 20th. The dialog gets
    // the date of the cell clicked, not the selected one, and the selection moves once an entry is
    // stored.
    EXPECT_EQ(board.m_tmSelect, Local(2002, 9, 10));
    EXPECT_EQ(day20->m_nCount, 0);
    EXPECT_TRUE(Store().empty());

    m_answer = Write("二十日の予定");
    Mouse(day20, QEvent::MouseButtonDblClick, QPoint(10, 10));
    ASSERT_EQ(m_composed.size(), 2u);
    EXPECT_EQ(board.m_tmSelect, Local(2002, 9, 20));
    EXPECT_EQ(DayCell(20)->m_nCount, 1);
    ASSERT_EQ(board.TimeList()->ItemCount(), 1);
    EXPECT_EQ(board.TimeList()->ItemText(0, 2), QStringLiteral("二十日の予定"));
    EXPECT_EQ(FileTexts(), std::vector<std::string> {Cp932("二十日の予定")});
}

TEST_F(SchDlgTest, MakeTodoComposesWithoutADateAndListsTheEntry)
{
    CSchDlg& board = OpenBoard();
    auto* button = static_cast<QPushButton*>(board.Control(CSchDlg::IDC_MAKE_TODO));
    button->click();
    ASSERT_EQ(m_composed.size(), 1u);
    EXPECT_EQ(m_composed[0].date, 0);
    // Only the board is ticked: OK with a text is enough.
    EXPECT_FALSE(m_composed[0].bSend);
    EXPECT_FALSE(m_composed[0].bFusen);
    EXPECT_TRUE(m_composed[0].bSchedule);
    EXPECT_EQ(board.TodoList()->ItemCount(), 0);

    m_answer = [](CSosinDlg& dlg) {
        dlg.m_strMessage = Cp932("やること");
        dlg.Execute();
        return int(QDialog::Accepted);
    };
    button->click();
    ASSERT_EQ(board.TodoList()->ItemCount(), 1);
    EXPECT_EQ(board.TodoList()->ItemText(0, 1), QStringLiteral("やること"));
    for (int i = 0; i < CSchDlg::kCells; ++i)
        EXPECT_EQ(board.Day(i)->m_nCount, 0); // undated entries count on no day
}

TEST_F(SchDlgTest, CsvButtonWritesTheShownMonthAndTellsTheOutcome)
{
    // The button's state follows whether m_exportCsv was set when the board opened, which is why
    // the board is opened again after it is set.
    EXPECT_FALSE(OpenBoard().Control(CSchDlg::IDC_CSV_OUT)->isEnabled()); // no writer

    std::vector<std::pair<int, int>> months;
    // Empty means the file was written; a text is the error to show. The writer captures it by
    // reference, so setting it between the clicks changes the second outcome.
    std::optional<QString> outcome;
    m_exportCsv = [&](int nYear, int nMonth) {
        months.emplace_back(nYear, nMonth);
        return outcome;
    };
    CSchDlg& board = OpenBoard();
    auto* button = static_cast<QPushButton*>(board.Control(CSchDlg::IDC_CSV_OUT));
    ASSERT_TRUE(button->isEnabled());
    board.OnMonthScroll(-3);
    button->click();
    outcome = QStringLiteral("ファイルが作成できませんでした。");
    // The arrows still stand at -3, which is June 2002. The export must take the month from the
    // selected day and so ask for January 2003.
    board.SelectDate(Local(2003, 1, 31));
    button->click();

    EXPECT_EQ(months, (std::vector<std::pair<int, int>> {{2002, 6}, {2003, 1}}));
    ASSERT_EQ(m_prompts.m_shown.size(), 2u);
    EXPECT_EQ(m_prompts.m_shown[0].text, QStringLiteral("作成完了！"));
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Information);
    EXPECT_EQ(m_prompts.m_shown[1].text, QStringLiteral("ファイルが作成できませんでした。"));
    EXPECT_EQ(m_prompts.m_shown[1].icon, CPrompts::Icon::Error);
}

TEST_F(SchDlgTest, TemplateHasItsControlsFontsTipsAndColumns)
{
    CSchDlg& board = OpenBoard();
    EXPECT_EQ(board.windowTitle(), QStringLiteral("スケジュール表"));
    const QFont font = CDialogTemplate::DialogFont();
    EXPECT_EQ(board.size(), CDialogTemplate::ToPixels(font, QRect(0, 0, 386, 313)).size());
    // Positions are in dialog units, turned into pixels for the dialog's font. Day cells are 30
    // units square from (25, 47): 1077 at (205, 137) is column 6 of row 3, cell 3 * 7 + 6 = 27,
    // and 1098 at (205, 197) is cell 41.
    const struct {
        int nId;
        QRect units;
    } controls[] = {
        {1013, {252, 26, 127, 202}}, {1014, {14, 244, 230, 62}}, {1015, {142, 9, 20, 22}},
        {1016, {26, 17, 35, 12}},    {1017, {69, 8, 72, 22}},    {1026, {290, 247, 59, 19}},
        {1032, {175, 11, 44, 19}},   {1023, {25, 47, 30, 30}},   {1051, {55, 47, 30, 30}},
        {1077, {205, 137, 30, 30}},  {1085, {25, 167, 30, 30}},  {1098, {205, 197, 30, 30}},
    };
    for (const auto& c : controls) {
        ASSERT_NE(board.Control(c.nId), nullptr) << c.nId;
        EXPECT_EQ(board.Control(c.nId)->geometry(), CDialogTemplate::ToPixels(font, c.units)) << c.nId;
    }
    EXPECT_EQ(board.Day(0), board.Control(1023));
    EXPECT_EQ(board.Day(27), board.Control(1077));
    // The control numbers don't run on with the cells: cell 27 is 1077 but cell 28 is 1085, so a
    // number can't be had by adding the cell to 1023.
    EXPECT_EQ(board.Day(28), board.Control(1085));
    EXPECT_EQ(board.MonthEdit()->font().family(), QStringLiteral("Times New Roman"));
    EXPECT_EQ(board.MonthEdit()->font().pointSize(), 20);
    EXPECT_EQ(board.YearEdit()->font().family(), QStringLiteral("Impact"));
    EXPECT_EQ(board.YearEdit()->font().pointSize(), 10);
    EXPECT_TRUE(board.YearEdit()->isReadOnly() && board.MonthEdit()->isReadOnly());
    EXPECT_EQ(board.SpinMonth()->Min(), -30);
    EXPECT_EQ(board.SpinMonth()->Max(), 29);

    // Tips where the control takes input; none on a day cell or the year.
    EXPECT_EQ(board.Control(1013)->toolTip(), QStringLiteral("右クリックでメニュー表示,ダブルクリックで付箋化"));
    EXPECT_EQ(board.Control(1014)->toolTip(), QStringLiteral("右クリックでメニュー表示、ダブルクリックで付箋化"));
    EXPECT_EQ(board.Control(1015)->toolTip(), QStringLiteral("右矢印で次月　左矢印で前月"));
    EXPECT_EQ(board.Control(1026)->toolTip(), QStringLiteral("スケジュールデータの入力は日付ボタンをダブルクリック"));
    EXPECT_TRUE(board.Control(1016)->toolTip().isEmpty());
    EXPECT_TRUE(board.Control(1023)->toolTip().isEmpty());

    // Joins each column's heading and its width in pixels into one text, so that a single
    // comparison covers their order, names and widths.
    const auto headings = [](const CBoardListView& list) {
        QStringList texts;
        for (int i = 0; i < list.ColumnCount(); ++i)
            texts << QStringLiteral("%1/%2").arg(list.ColumnHeading(i)).arg(list.header()->sectionSize(i));
        return texts;
    };
    EXPECT_EQ(headings(*board.TodoList()), (QStringList {"作成日/100", "内容/250"}));
    EXPECT_EQ(headings(*board.TimeList()), (QStringList {"（自）/50", "（至）/50", "スケジュール/350"}));
}

TEST_F(SchDlgTest, ChangesMadeElsewhereShowAtOnceOrWhenAnOpenEditEnds)
{
    Add(0, "古いTODO");
    CSchDlg& board = OpenBoard();

    // A dated entry registered elsewhere brings its month and day.
    Add(Local(2003, 4, 8, 10, 0), "届いた予定");
    EXPECT_EQ(board.m_tmSelect, Local(2003, 4, 8));
    EXPECT_EQ(DayCell(8)->m_nCount, 1);
    ASSERT_EQ(board.TimeList()->ItemCount(), 1);

    // While a TODO is being edited, an undated entry from elsewhere waits.
    CTodoList& todo = *board.TodoList();
    ASSERT_TRUE(todo.BeginLabelEdit(0, CellPoint(todo, 0, CTodoList::ColText)));
    todo.Editor()->setText(QStringLiteral("書き直したTODO"));
    Add(0, "新しいTODO");
    EXPECT_TRUE(todo.IsEditing());
    // The new entry is already in the book, but filling the list now would take the open editor
    // away with the text typed so far.
    EXPECT_EQ(todo.ItemCount(), 1);
    // Return stores the typed text and ends the edit, and the waiting refill follows. It must come
    // in that order for row 0 to show the new wording.
    Key(todo.Editor(), Qt::Key_Return);
    ASSERT_EQ(todo.ItemCount(), 2);
    EXPECT_EQ(todo.ItemText(0, 1), QStringLiteral("書き直したTODO"));
    EXPECT_EQ(todo.ItemText(1, 1), QStringLiteral("新しいTODO"));
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {Cp932("書き直したTODO"), Cp932("新しいTODO"),
                                                      Cp932("届いた予定")}));

    // Browsing away while a cell is open stores what was typed first.
    ASSERT_TRUE(todo.BeginLabelEdit(1, CellPoint(todo, 1, CTodoList::ColText)));
    todo.Editor()->setText(QStringLiteral("月を変える前に"));
    board.SpinMonth()->RightArrow()->click();
    EXPECT_FALSE(todo.IsEditing());
    EXPECT_EQ(todo.ItemText(1, 1), QStringLiteral("月を変える前に"));
}

TEST_F(SchDlgTest, TodoRowsShowTheirEntriesAsListedUntilTheListIsFilledAgain)
{
    // More rows than the list shows, so that the last ones are not drawn
    // (and their texts not taken) before the changes below.
    std::vector<CRecordBook::iterator> entries;
    for (int i = 0; i < 60; ++i)
        entries.push_back(Add(0, ("TODO" + std::to_string(i)).c_str(), i % 2 ? "経理" : ""));
    CSchDlg& board = OpenBoard();
    // Lets the list draw its visible rows before anything changes, so that rows already drawn and
    // rows not yet drawn both occur.
    QCoreApplication::processEvents();
    CTodoList& todo = *board.TodoList();
    ASSERT_EQ(todo.ItemCount(), 60);

    // Changed and removed elsewhere while a cell is open: the list is not
    // filled again until the edit ends, and shows the entries as listed.
    ASSERT_TRUE(todo.BeginLabelEdit(0, CellPoint(todo, 0, CTodoList::ColText)));
    m_pBook->SetText(entries[57], Cp932("書き換えた"));
    m_pBook->Remove(entries[58]);
    m_pBook->Remove(entries[59]);
    m_pBook->MoveToNote(entries[56], 3, NoteBlock {});
    EXPECT_TRUE(todo.IsEditing());
    ASSERT_EQ(todo.ItemCount(), 60);
    // Row 55 is untouched and serves as a comparison; the other four must still read as they did
    // when listed. Odd numbers carry the sender.
    for (int i : {55, 56, 57, 58, 59})
        EXPECT_EQ(todo.ItemText(i, CTodoList::ColText),
                  QStringLiteral("TODO%1").arg(i) + (i % 2 ? QStringLiteral("　from経理") : QString()));

    Key(todo.Editor(), Qt::Key_Escape);
    // 60 rows less the two removed and the one made a note. Escape must bring on the waiting
    // refill just as Return does.
    ASSERT_EQ(todo.ItemCount(), 57);
    EXPECT_EQ(todo.ItemText(55, CTodoList::ColText), QStringLiteral("TODO55　from経理"));
    // Entry 57 has moved up into row 56, the place of the one made a note, and now shows its new
    // text; its sender is unchanged.
    EXPECT_EQ(todo.ItemText(56, CTodoList::ColText), QStringLiteral("書き換えた　from経理"));
}

} // namespace
