// The board by keyboard alone: the keys go to whatever has the focus, as a
// user's would, from the moment the board opens.
#include "BoardTestSupport.h"

#include "support/WaitUntil.h"

#include <QMenu>
#include <QTimer>

namespace {

using namespace boardtest;

class BoardKeyboardTest : public BoardTest {
protected:
    CSchDlg& OpenActive()
    {
        CSchDlg& board = OpenBoard();
        QApplication::setActiveWindow(&board);
        EXPECT_TRUE(testsupport::WaitUntil([] { return QApplication::focusWidget() != nullptr; }, 3000));
        return board;
    }

    // A key pressed where the focus is.
    static void Press(int nKey, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QKeyEvent press(QEvent::KeyPress, nKey, mods, text);
        QApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, nKey, mods, text);
        if (QApplication::focusWidget())
            QApplication::sendEvent(QApplication::focusWidget(), &release);
        QCoreApplication::processEvents();
    }
    static void Type(const QString& text)
    {
        for (const QChar ch : text)
            Press(0, Qt::NoModifier, QString(ch));
    }
    // Tab until pred holds of the focus; false when a round of the dialog's
    // tab chain did not get there.
    static bool TabTo(const std::function<bool(QWidget*)>& pred)
    {
        for (int i = 0; i < 80; ++i) {
            if (pred(QApplication::focusWidget()))
                return true;
            Press(Qt::Key_Tab);
        }
        return false;
    }
    // Opens the data menu with the keys and picks the command nDown rows
    // below its first one.
    static void MenuCommand(int nKey, Qt::KeyboardModifiers mods, int nDown)
    {
        bool bOpened = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QMenu* menu = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible())
                    menu = m;
            if (!menu)
                return;
            poll.stop();
            bOpened = true;
            for (int i = 0; i < nDown; ++i) {
                QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                QApplication::sendEvent(menu, &down);
            }
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(menu, &enter);
        });
        poll.start();
        Press(nKey, mods);
        EXPECT_TRUE(bOpened);
    }
};

TEST_F(BoardKeyboardTest, ADayIsPickedWithTheArrowsAndWrittenWithEnter)
{
    CSchDlg& board = OpenActive(); // 2002-09-10
    ASSERT_TRUE(TabTo([&](QWidget* w) { return w == DayCell(10); }));
    const struct {
        int nKey;
        TimeValue day;
    } steps[] = {
        {Qt::Key_Right, Local(2002, 9, 11)},  {Qt::Key_Down, Local(2002, 9, 18)},
        {Qt::Key_Left, Local(2002, 9, 17)},   {Qt::Key_Up, Local(2002, 9, 10)},
        {Qt::Key_Up, Local(2002, 9, 3)},      {Qt::Key_Up, Local(2002, 8, 27)},
        {Qt::Key_PageDown, Local(2002, 9, 27)}, {Qt::Key_PageDown, Local(2002, 10, 27)},
        {Qt::Key_PageUp, Local(2002, 9, 27)},
    };
    for (const auto& s : steps) {
        Press(s.nKey);
        EXPECT_EQ(board.m_tmSelect, s.day);
        const korvid::LocalTime day = korvid::ToLocal(s.day);
        // The focus stays on the selected day, the one cell Tab reaches.
        EXPECT_EQ(QApplication::focusWidget(), DayCell(day.day));
        int nTabStops = 0;
        for (int i = 0; i < CSchDlg::kCells; ++i)
            nTabStops += board.Day(i)->focusPolicy() & Qt::TabFocus ? 1 : 0;
        EXPECT_EQ(nTabStops, 1);
    }
    // The 31st, a month on: November has 30 days.
    board.SelectDate(Local(2002, 10, 31));
    DayCell(31)->setFocus();
    Press(Qt::Key_PageDown);
    EXPECT_EQ(board.m_tmSelect, Local(2002, 11, 30));

    m_answer = Write("鍵盤で書いた");
    Press(Qt::Key_Return);
    ASSERT_EQ(m_composed.size(), 1u);
    EXPECT_EQ(m_composed[0].date, Local(2002, 11, 30));
    EXPECT_EQ(DayCell(30)->m_nCount, 1);
    EXPECT_EQ(board.TimeList()->ItemText(0, CTimeList::ColText), QStringLiteral("鍵盤で書いた"));
}

TEST_F(BoardKeyboardTest, ARowIsEditedCellByCellThenDeletedAndMadeANote)
{
    const TimeValue day = Local(2002, 9, 10);
    Add(day + 9 * 3600, "朝礼");
    Add(day + 13 * 3600, "会議", "佐藤");
    Add(0, "電話する");
    CSchDlg& board = OpenActive();
    CTimeList& times = *board.TimeList();
    ASSERT_TRUE(TabTo([&](QWidget* w) { return w == &times; }));

    // Down picks the first row; F2 opens its start, Tab the end, then the text.
    Press(Qt::Key_Down);
    ASSERT_EQ(times.SelectedRow(), 0);
    Press(Qt::Key_F2);
    ASSERT_TRUE(times.IsEditing());
    EXPECT_EQ(times.EditColumn(), CTimeList::ColStart);
    EXPECT_EQ(QApplication::focusWidget(), times.Editor());
    Type(QStringLiteral("8:30"));
    Press(Qt::Key_Tab);
    ASSERT_TRUE(times.IsEditing());
    EXPECT_EQ(times.EditColumn(), CTimeList::ColEnd);
    Type(QStringLiteral("0945"));
    Press(Qt::Key_Tab);
    ASSERT_EQ(times.EditColumn(), CTimeList::ColText);
    EXPECT_EQ(times.Editor()->text(), QStringLiteral("朝礼"));
    Type(QStringLiteral("朝会"));
    Press(Qt::Key_Return);
    EXPECT_FALSE(times.IsEditing());
    EXPECT_EQ(QApplication::focusWidget(), &times);
    CMessData first = *Entry(day, 0);
    EXPECT_EQ(first.m_tmStart, day + 8 * 3600 + 30 * 60);
    EXPECT_EQ(first.m_tmEnd, day + 9 * 3600 + 45 * 60);
    EXPECT_EQ(first.m_strText, Cp932("朝会"));

    // Enter opens the same cell again; Shift+Tab goes back; Escape keeps the entry.
    Press(Qt::Key_Down);
    Press(Qt::Key_Return);
    ASSERT_TRUE(times.IsEditing());
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(times.EditColumn(), CTimeList::ColEnd); // from the text it was opened in
    Press(Qt::Key_Escape);
    EXPECT_FALSE(times.IsEditing());
    EXPECT_EQ(Entry(day, 0)->m_strText, Cp932("朝会"));
    EXPECT_TRUE(board.isVisible()); // Escape in a cell does not close the board

    // Shift+F10: the data menu, its first command ready: データ削除.
    Press(Qt::Key_Down);
    ASSERT_EQ(times.SelectedRow(), 0);
    MenuCommand(Qt::Key_F10, Qt::ShiftModifier, 0);
    ASSERT_EQ(times.ItemCount(), 1);
    EXPECT_EQ(times.ItemText(0, CTimeList::ColText), QStringLiteral("会議　from佐藤"));
    EXPECT_EQ(DayCell(10)->m_nCount, 1);

    // The menu key: 付箋化する, two below.
    Press(Qt::Key_Down);
    ASSERT_EQ(times.SelectedRow(), 0);
    MenuCommand(Qt::Key_Menu, Qt::NoModifier, 2);
    EXPECT_EQ(times.ItemCount(), 0);
    ASSERT_EQ(m_pNotes->OpenCount(), 1);
    EXPECT_EQ(m_pNotes->Note(0)->Data().m_strText, Cp932("会議"));

    // The TODO list: F2 opens the text, not the date that cannot change.
    QApplication::setActiveWindow(&board); // back from the note
    ASSERT_TRUE(testsupport::WaitUntil([] { return QApplication::focusWidget() != nullptr; }, 3000));
    CTodoList& todo = *board.TodoList();
    ASSERT_TRUE(TabTo([&](QWidget* w) { return w == &todo; }));
    Press(Qt::Key_Down);
    Press(Qt::Key_F2);
    ASSERT_TRUE(todo.IsEditing());
    EXPECT_EQ(todo.EditColumn(), CTodoList::ColText);
    Type(QStringLiteral("済み"));
    Press(Qt::Key_Return);
    EXPECT_EQ(Entry(0, 0)->m_strText, Cp932("済み"));
    EXPECT_TRUE(m_prompts.m_shown.empty());
}

} // namespace
