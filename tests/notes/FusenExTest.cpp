// Sticky notes: slot grid, composed text, scrolling, painting and commands.
#include "notes/NotesTestSupport.h"
#include "notes/FusenEx.h"
#include "notes/NoteLines.h"
#include "notes/NoteTable.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using apptest::Cp932;
using korvid::TimeValue;
using testsupport::Local;

CMessData Record(const std::string& text, TimeValue tmStart = 0, TimeValue tmEnd = 0,
                 const std::string& from = {})
{
    return CMessData(Local(2002, 6, 20, 9, 15), from, {}, text, tmStart, tmEnd,
                     CMessData::StateNote, 0);
}

const QColor kPaleYellow(255, 255, 200);

// A note makes its scroll bar only once its text overflows.
bool BarShown(const QWidget* note)
{
    const auto* bar = note->findChild<QScrollBar*>();
    return bar && !bar->isHidden();
}

class FusenExTest : public notestest::NotesTest {
protected:
    void SetUp() override
    {
        NotesTest::SetUp();
        MakeNotes(QSize(1024, 768));
    }

    CFusenEx* Open(const CMessData& rec) { return CFusenEx::Open(*m_pNotes, rec); }

    // A note with its record in the store, as a received message makes it.
    CFusenEx* AddNote(const CMessData& rec)
    {
        const int nBefore = CountNotes();
        m_pNotes->AddNoteRecord(rec);
        EXPECT_EQ(CountNotes(), nBefore + 1);
        for (int i = 0; i < CNoteTable::kFusenTableSize; ++i)
            if (CFusenEx* pNote = m_pNotes->Note(i); pNote && pNote->Data().m_strText == rec.m_strText)
                return pNote;
        return nullptr;
    }

    int CountNotes() const { return m_pNotes->OpenCount(); }

    // The note windows there are, whatever other windows an earlier test
    // left to be deleted.
    static long NoteWindows()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::count_if(windows.begin(), windows.end(),
                             [](const QWidget* w) { return qobject_cast<const CFusenEx*>(w) != nullptr; });
    }

    const CMessStore& Store() const { return m_pBook->Records(); }

    static void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    static QAction* MenuAction(QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions())
            if (action->text() == text)
                return action;
        ADD_FAILURE() << "no menu item " << text.toStdString();
        return nullptr;
    }

    static void RunCommand(CFusenEx* pNote, const QString& text)
    {
        const std::unique_ptr<QMenu> menu(pNote->CreateContextMenu(nullptr));
        if (QAction* action = MenuAction(*menu, text))
            action->trigger();
    }

    // Sends a mouse event at a point given in the note's coordinates now.
    static void Mouse(CFusenEx* pNote, QEvent::Type type, QPoint local, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
    {
        const QPoint global = pNote->geometry().topLeft() + local;
        QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(pNote, &event);
    }

    // The close event the window manager's close (Alt+F4) delivers.
    static void CloseFromWindowManager(QWidget* pWidget)
    {
        QCloseEvent event;
        QApplication::sendEvent(pWidget->windowHandle(), &event);
    }
};

TEST_F(FusenExTest, SlotGridFillsColumnsFromTheRightAndRefusesWhenFull)
{
    struct Case {
        QSize screen;
        int nSlots;
        std::vector<std::pair<int, QPoint>> positions;
    };
    const Case cases[] = {
        {QSize(1024, 768), 36, {{0, {794, 0}}, {1, {794, 80}}, {8, {794, 640}}, {9, {564, 0}},
                                {35, {104, 640}}}},
        // 8 x 13 = 104 cells, but the table has 100 entries.
        {QSize(1920, 1080), 100, {{0, {1690, 0}}, {13, {1460, 0}}, {99, {80, 640}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.width());
        MakeNotes(c.screen);
        m_prompts.m_shown.clear();
        m_prompts.m_openNotices.clear();
        std::vector<CFusenEx*> notes;
        for (int i = 0; i < c.nSlots; ++i) {
            CFusenEx* pNote = Open(Record("n" + std::to_string(i)));
            ASSERT_NE(pNote, nullptr) << i;
            EXPECT_EQ(pNote->Slot(), i);
            EXPECT_EQ(pNote->Data().m_nState, CMessData::StateNote);
            EXPECT_EQ(m_pNotes->Note(i), pNote);
            EXPECT_EQ(pNote->size(), QSize(230, 80));
            notes.push_back(pNote);
        }
        for (const auto& [nSlot, pos] : c.positions)
            EXPECT_EQ(notes[nSlot]->pos(), pos) << "slot " << nSlot;
        EXPECT_TRUE(m_prompts.m_shown.empty());

        // Refusals while the box is open: one box, which counts them.
        EXPECT_EQ(Open(Record("one too many")), nullptr);
        ASSERT_EQ(m_prompts.m_shown.size(), 1u);
        EXPECT_EQ(m_prompts.m_shown[0].text, QStringLiteral("これ以上は付箋を作成できません"));
        EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
        EXPECT_FALSE(m_prompts.m_shown[0].bModal);
        EXPECT_EQ(CFusenEx::Restore(*m_pNotes, Record("restored"), QRect(10, 10, 230, 80), true), nullptr);
        for (int i = 0; i < 298; ++i)
            EXPECT_EQ(Open(Record("flood")), nullptr);
        ASSERT_EQ(m_prompts.m_shown.size(), 1u);
        EXPECT_EQ(m_prompts.m_shown[0].text,
                  QStringLiteral("これ以上は付箋を作成できません\n"
                                 "300 件のメッセージはスケジュールボードに移しました。"));
        // Once that box is closed, the next refusal opens a new one, counted afresh.
        m_prompts.m_openNotices.clear();
        m_prompts.m_shown.clear();
        EXPECT_EQ(Open(Record("later")), nullptr);
        ASSERT_EQ(m_prompts.m_shown.size(), 1u);
        EXPECT_EQ(m_prompts.m_shown[0].text, QStringLiteral("これ以上は付箋を作成できません"));
        EXPECT_EQ(CountNotes(), c.nSlots);
        EXPECT_EQ(NoteWindows(), c.nSlots);

        // A closed note frees its slot at once; the lowest free slot is next.
        notes[5]->close();
        FlushDeletes();
        EXPECT_EQ(m_pNotes->Note(5), nullptr);
        CFusenEx* pNext = Open(Record("next"));
        ASSERT_NE(pNext, nullptr);
        EXPECT_EQ(pNext->Slot(), 5);
        EXPECT_EQ(pNext->pos(), notes[4]->pos() + QPoint(0, 80));
    }
}

TEST_F(FusenExTest, PanelThatComesLaterMovesTheGridOfNewNotesOnly)
{
    CFusenEx* pFirst = Open(Record("before"));
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->geometry(), QRect(794, 0, 230, 80));

    // A panel 100 pixels high along the top: one row fewer.
    m_pNotes->SetScreen(QRect(0, 100, 1024, 668));
    EXPECT_EQ(m_pNotes->UsableSlots(), 32);
    EXPECT_EQ(pFirst->geometry(), QRect(794, 0, 230, 80)); // an open note stays
    CFusenEx* pSecond = Open(Record("after"));
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pSecond->Slot(), 1);
    EXPECT_EQ(pSecond->geometry(), QRect(794, 180, 230, 80));
    EXPECT_EQ(m_pNotes->SlotRect(8), QRect(564, 100, 230, 80));
}

TEST_F(FusenExTest, ComposedTextHasHeaderTextAndFooter)
{
    struct Case {
        CMessData rec;
        const char* expected; // UTF-8
    };
    const Case cases[] = {
        {Record(Cp932("会議"), Local(2002, 6, 24, 10, 0), Local(2002, 6, 24, 11, 30), "ABC"),
         "日程：02/06/24\r\n 10:00 ～ 11:30\r\n会議\r\nfrom: ABC at:02/06/20 09:15"},
        {Record("abc"), "TODO:\r\nabc\r\n at:02/06/20 09:15"},
        {Record("a&b\r\nline 2", 0, 0, Cp932("山田")),
         "TODO:\r\na&b\r\nline 2\r\nfrom: 山田 at:02/06/20 09:15"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFusenEx::ComposeNoteText(c.rec), Cp932(c.expected)) << c.expected;
    }
    CFusenEx* pNote = Open(cases[0].rec);
    ASSERT_NE(pNote, nullptr);
    EXPECT_EQ(pNote->NoteText(), Cp932(cases[0].expected));
}

TEST_F(FusenExTest, LinesBreakBetweenWordsAndInsideWordsTooLongForALine)
{
    CFusenEx* pNote = Open(Record("x"));
    ASSERT_NE(pNote, nullptr);
    const QFontMetrics fm(pNote->NoteFont());
    struct Case {
        const char* text;  // UTF-8
        const char* fits;  // the line is just wider than this
        const char* lines; // expected, "|" between lines, blanks trimmed
    };
    const Case cases[] = {
        {"abc def ghi", "abc def", "abc def|ghi"},
        {"0123456789", "0123", "0123|4567|89"}, // nothing of a long word is lost
        {"ID: 0123456789", "0123", "ID:|0123|4567|89"},
        {"ab\r\ncd\ref\ngh", "abcdefghij", "ab|cd|ef|gh"},
        {"\r\n\r\nabc", "abc", "||abc"},
        {"あいうえお", "あいう", "あいう|えお"},
        {"aあb", "", "a|あ|b"}, // wider than the line: one character a line
    };
    for (const Case& c : cases) {
        const QString text = CFusenEx::DrawingText(Cp932(c.text));
        const int nWidth = fm.horizontalAdvance(QString::fromUtf8(c.fits)) + 1;
        QTextLayout layout(text, pNote->NoteFont());
        CFusenEx::LayOutText(layout, nWidth, fm.lineSpacing());
        QStringList lines;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
            EXPECT_EQ(line.y(), i * fm.lineSpacing());
        }
        EXPECT_EQ(lines.join(QLatin1Char('|')).toStdString(), c.lines) << c.text;
    }
}

TEST_F(FusenExTest, ScrollRangeCoversTheTextAndStepsAreClamped)
{
    // Lines that just fill the page: nothing to scroll, so no bar.
    {
        CFusenEx* pProbe = Open(Record("probe"));
        ASSERT_NE(pProbe, nullptr);
        const int nPage = pProbe->LinesPerPage();
        ASSERT_GE(nPage, 3);
        std::string strText = "1";
        for (int i = 2; i <= nPage - 2; ++i) // with TODO: and the footer
            strText += "\r\n" + std::to_string(i);
        CFusenEx* pFull = Open(Record(strText));
        ASSERT_NE(pFull, nullptr);
        EXPECT_EQ(pFull->ScrollMax(), nPage);
        EXPECT_FALSE(BarShown(pFull));
        EXPECT_EQ(pFull->ClientRect().width(), pProbe->ClientRect().width());
        // A line less of room: the bar comes, and goes again with the room.
        const QSize size = pFull->size();
        pFull->resize(size.width(), size.height() - QFontMetrics(pFull->NoteFont()).lineSpacing());
        EXPECT_TRUE(BarShown(pFull));
        EXPECT_LT(pFull->ClientRect().width(), pProbe->ClientRect().width());
        pFull->resize(size);
        EXPECT_FALSE(BarShown(pFull));
        EXPECT_EQ(pFull->ClientRect().width(), pProbe->ClientRect().width());
    }

    // One long line: the range is its wrapped lines plus header and footer.
    std::string strLong;
    for (int i = 0; i < 90; ++i)
        strLong += Cp932("あ");
    for (TimeValue tmStart : {TimeValue(0), Local(2002, 6, 24, 10, 0)}) {
        CFusenEx* pNote = Open(Record(strLong, tmStart, tmStart));
        ASSERT_NE(pNote, nullptr);
        const QFontMetrics fm(pNote->NoteFont());
        const QRect rc = pNote->ClientRect();
        int nPerLine = 1;
        while (fm.horizontalAdvance(QString(nPerLine + 1, QChar(0x3042))) <= rc.width())
            ++nPerLine;
        const int nText = (90 + nPerLine - 1) / nPerLine;
        EXPECT_EQ(pNote->ScrollMax(), nText + (tmStart ? 3 : 2));
        ASSERT_GT(pNote->ScrollMax(), pNote->LinesPerPage());
        EXPECT_EQ(pNote->LinesPerPage(), rc.height() / fm.lineSpacing());
        auto* pBar = pNote->findChild<QScrollBar*>();
        ASSERT_NE(pBar, nullptr);
        EXPECT_FALSE(pBar->isHidden());
        EXPECT_LE(rc.right(), pBar->geometry().left()); // the bar narrows the text
        pNote->close();
    }

    // Every line of a text with line breaks counts, so the end is reachable.
    std::string strLines;
    for (int i = 1; i <= 12; ++i)
        strLines += "line " + std::to_string(i) + "\r\n";
    CFusenEx* pNote = Open(Record(strLines));
    ASSERT_NE(pNote, nullptr);
    const int nMax = pNote->ScrollMax();
    const int nPage = pNote->LinesPerPage();
    EXPECT_EQ(nMax, 1 + 12 + 1 + 1); // TODO:, the lines, the empty last one, the footer
    ASSERT_GT(nPage, 1);
    ASSERT_LT(nPage, nMax);

    using Code = CFusenEx::ScrollCode;
    struct Step {
        Code code;
        int nThumb;
        int nExpected;
    };
    const Step steps[] = {
        {Code::LineUp, 0, 0},
        {Code::LineDown, 0, 1},
        {Code::PageDown, 0, 1 + nPage},
        {Code::ThumbTrack, 4, 4},
        {Code::ThumbPosition, 9, 4}, // releasing the thumb changes nothing further
        {Code::Top, 0, 4},
        {Code::Bottom, 0, 4},
        {Code::EndScroll, 0, 4},
        {Code::ThumbTrack, nMax + 10, nMax - 1},
        {Code::PageDown, 0, nMax - 1}, // the last line stays at the top
        {Code::LineDown, 0, nMax - 1},
        {Code::PageUp, 0, nMax - 1 - nPage},
        {Code::ThumbTrack, -5, 0},
    };
    for (const Step& s : steps) {
        pNote->OnVScroll(s.code, s.nThumb);
        EXPECT_EQ(pNote->TopLine(), s.nExpected) << static_cast<int>(s.code) << " " << s.nThumb;
    }

    // The scroll bar and the wheel go the same way.
    auto* pBar = pNote->findChild<QScrollBar*>();
    ASSERT_NE(pBar, nullptr);
    pBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(pNote->TopLine(), 1);
    pBar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(pNote->TopLine(), 1 + nPage);
    EXPECT_EQ(pBar->value(), 1 + nPage);
    const QPoint inside(50, 40);
    QWheelEvent wheel(QPointF(inside), QPointF(pNote->mapToGlobal(inside)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pNote, &wheel);
    EXPECT_EQ(pNote->TopLine(), std::min(1 + nPage + QApplication::wheelScrollLines(), nMax - 1));
}

TEST_F(FusenExTest, PaintsPaleYellowWithBlackTextAndScrollsThePicture)
{
    CFusenEx* pNote = Open(Record("abc"));
    ASSERT_NE(pNote, nullptr);
    const QImage image = pNote->grab().toImage();
    ASSERT_EQ(image.size(), QSize(230, 80));
    const QRect rc = pNote->ClientRect();
    // Bottom right of the client area: below the three short lines.
    EXPECT_EQ(image.pixelColor(rc.right() - 2, rc.bottom() - 2), kPaleYellow);
    EXPECT_EQ(image.pixelColor(rc.right() - 2, rc.center().y()), kPaleYellow);
    bool bBlack = false;
    for (int y = rc.top(); y <= rc.bottom() && !bBlack; ++y)
        for (int x = rc.left(); x <= rc.right() && !bBlack; ++x)
            bBlack = qGray(image.pixel(x, y)) < 60;
    EXPECT_TRUE(bBlack) << "no dark text pixels";

    // Text that fits: a scrolled position skips nothing.
    EXPECT_FALSE(BarShown(pNote));
    pNote->OnVScroll(CFusenEx::ScrollCode::LineDown);
    EXPECT_EQ(pNote->TopLine(), 1);
    EXPECT_EQ(pNote->grab().toImage(), image);

    // Text that does not fit: one line down moves the picture up by exactly
    // one line, words wrapped as before.
    std::string strLines;
    for (int i = 1; i <= 8; ++i)
        strLines += "The quick brown fox jumps over the lazy dog " + std::to_string(i) + ".\r\n";
    CFusenEx* pLong = Open(Record(strLines));
    ASSERT_NE(pLong, nullptr);
    pLong->resize(230, 160);
    const QRect rcLong = pLong->ClientRect();
    const int nLine = QFontMetrics(pLong->NoteFont()).lineSpacing();
    ASSERT_GE(pLong->LinesPerPage(), 6);
    ASSERT_LT(pLong->LinesPerPage(), pLong->ScrollMax());
    const QImage top = pLong->grab().toImage();
    for (int nDown = 1; nDown <= 2; ++nDown) {
        pLong->OnVScroll(CFusenEx::ScrollCode::LineDown);
        const QImage scrolled = pLong->grab().toImage();
        // From the second line shown: the first may lose what the line
        // scrolled away drew below its own box.
        for (int y = rcLong.top() + nLine; y < rcLong.top() + (pLong->LinesPerPage() - nDown) * nLine; ++y)
            for (int x = rcLong.left(); x <= rcLong.right(); ++x)
                ASSERT_EQ(scrolled.pixel(x, y), top.pixel(x, y + nDown * nLine))
                    << nDown << " down at " << x << "," << y;
    }
    pLong->OnVScroll(CFusenEx::ScrollCode::PageUp);
    EXPECT_EQ(pLong->grab().toImage(), top);
    // At the last position only the footer line is left at the top.
    pLong->OnVScroll(CFusenEx::ScrollCode::ThumbTrack, pLong->ScrollMax());
    const QImage end = pLong->grab().toImage();
    for (int y = rcLong.top() + nLine; y <= rcLong.bottom(); y += 3)
        for (int x = rcLong.left(); x <= rcLong.right(); x += 3)
            ASSERT_EQ(end.pixelColor(x, y), kPaleYellow) << x << "," << y;
}

TEST_F(FusenExTest, MenuHasTheTextsAndColourAndPinWork)
{
    CFusenEx* pNote = AddNote(Record("colours"));
    ASSERT_NE(pNote, nullptr);
    {
        const std::unique_ptr<QMenu> menu(pNote->CreateContextMenu(nullptr));
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        EXPECT_EQ(texts, QStringList({QStringLiteral("スケジュール登録"),
                                      QStringLiteral("   転　送 ...."), QStringLiteral("-"),
                                      QStringLiteral("消去（付箋のみ）"),
                                      QStringLiteral("消去（データ共）"), QStringLiteral("-"),
                                      QStringLiteral("　　色の変更 ...."),
                                      QStringLiteral("　最前面に固定")}));
        EXPECT_TRUE(MenuAction(*menu, QStringLiteral("   転　送 ...."))->isEnabled());
        EXPECT_TRUE(MenuAction(*menu, QStringLiteral("　最前面に固定"))->isChecked());
    }

    // Colour: cancelled changes nothing; a chosen colour fills the note.
    m_prompts.m_colors = {std::nullopt, QColor(180, 220, 255)};
    RunCommand(pNote, QStringLiteral("　　色の変更 ...."));
    EXPECT_EQ(pNote->BackColor(), kPaleYellow);
    RunCommand(pNote, QStringLiteral("　　色の変更 ...."));
    EXPECT_EQ(pNote->BackColor(), QColor(180, 220, 255));
    const QRect rc = pNote->ClientRect();
    EXPECT_EQ(pNote->grab().toImage().pixelColor(rc.right() - 2, rc.center().y()),
              QColor(180, 220, 255));

    // Pin off: to the bottom band, saved as 0; on again: to the top.
    RunCommand(pNote, QStringLiteral("　最前面に固定"));
    EXPECT_FALSE(pNote->IsTopmost());
    EXPECT_TRUE(pNote->windowFlags() & Qt::WindowStaysOnBottomHint);
    EXPECT_FALSE(pNote->windowFlags() & Qt::WindowStaysOnTopHint);
    {
        const std::unique_ptr<QMenu> menu(pNote->CreateContextMenu(nullptr));
        EXPECT_FALSE(MenuAction(*menu, QStringLiteral("　最前面に固定"))->isChecked());
    }
    m_pBook->Save();
    auto records = FileRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].m_note.bTopmost);
    RunCommand(pNote, QStringLiteral("　最前面に固定"));
    EXPECT_TRUE(pNote->IsTopmost());
    EXPECT_TRUE(pNote->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(pNote->windowFlags() & Qt::WindowStaysOnBottomHint);
    EXPECT_EQ(NoteWindows(), 1); // no window was re-created
}

TEST_F(FusenExTest, NoteErasedWhileItsColourDialogIsOpenIsLeftAlone)
{
    // The notes stay usable while the colour dialog runs: the user may erase
    // the very note that asked for it before the dialog returns.
    struct ErasingPrompts : CTestPrompts {
        QPointer<CFusenEx> pNote;
        std::optional<QColor> ChooseColor(QWidget*, const QColor&) override
        {
            pNote->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return QColor(180, 220, 255);
        }
    } prompts;
    prompts.pNote = AddNote(Record("erased meanwhile"));
    ASSERT_FALSE(prompts.pNote.isNull());
    const int nSlot = prompts.pNote->Slot();

    RunCommand(prompts.pNote, QStringLiteral("　　色の変更 ...."));
    EXPECT_TRUE(prompts.pNote.isNull());
    EXPECT_EQ(m_pNotes->Note(nSlot), nullptr);
}

TEST_F(FusenExTest, DragMovesTheNoteAndSetsTheBandFromThePin)
{
    for (bool bPinned : {true, false}) {
        SCOPED_TRACE(bPinned);
        CFusenEx* pNote = AddNote(Record(bPinned ? "pinned" : "loose"));
        ASSERT_NE(pNote, nullptr);
        if (!bPinned)
            pNote->TogglePin();
        const QPoint start = pNote->pos();

        Mouse(pNote, QEvent::MouseButtonPress, {50, 40}, Qt::LeftButton, Qt::LeftButton);
        EXPECT_TRUE(pNote->IsDragging());
        Mouse(pNote, QEvent::MouseMove, {60, 45}, Qt::NoButton, Qt::LeftButton);
        EXPECT_TRUE(pNote->windowFlags() & Qt::WindowStaysOnTopHint); // in front while dragged
        Mouse(pNote, QEvent::MouseMove, {70, 50}, Qt::NoButton, Qt::LeftButton);
        Mouse(pNote, QEvent::MouseButtonRelease, {50, 40}, Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(pNote->IsDragging());
        // Each move is given in the note's coordinates of that moment.
        EXPECT_EQ(pNote->pos(), start + QPoint(30, 15));
        EXPECT_EQ(bool(pNote->windowFlags() & Qt::WindowStaysOnTopHint), bPinned);
        EXPECT_EQ(bool(pNote->windowFlags() & Qt::WindowStaysOnBottomHint), !bPinned);

        // The moved rectangle is in the journal at once (a kill keeps it),
        // and what the data file keeps.
        for (bool bFolded : {false, true}) {
            SCOPED_TRACE(bFolded ? "folded" : "journal");
            if (bFolded)
                m_pBook->Save();
            bool bFound = false;
            for (const CMessData& rec : FileRecords()) {
                if (rec.m_strText != pNote->Data().m_strText)
                    continue;
                bFound = true;
                const QPoint pos = pNote->pos();
                EXPECT_EQ(rec.m_note, (NoteBlock {bPinned, {pos.x(), pos.y(), pos.x() + 230, pos.y() + 80}}));
            }
            EXPECT_TRUE(bFound);
        }
    }
}

TEST_F(FusenExTest, FrameResizesTheNoteAndRecomputesTheLines)
{
    CFusenEx* pNote = Open(Record("resize me"));
    ASSERT_NE(pNote, nullptr);
    const QPoint start = pNote->pos();
    const int nPageBefore = pNote->LinesPerPage();
    const QPoint corner(229, 79);
    Mouse(pNote, QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(pNote->IsDragging());
    Mouse(pNote, QEvent::MouseMove, corner + QPoint(40, 30), Qt::NoButton, Qt::LeftButton);
    Mouse(pNote, QEvent::MouseButtonRelease, corner + QPoint(40, 30), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(pNote->geometry(), QRect(start, QSize(270, 110)));
    EXPECT_GT(pNote->LinesPerPage(), nPageBefore);
    EXPECT_EQ(pNote->CurrentBlock().rcWindow,
              (NoteRect {start.x(), start.y(), start.x() + 270, start.y() + 110}));
}

TEST_F(FusenExTest, CommandsMoveOrRemoveTheRecordAndCloseTheNote)
{
    enum class Effect { ToBoard, Removed };
    struct Case {
        const char* command; // "" double-click, "wm" closed by the window manager
        Effect effect;
    };
    const Case cases[] = {
        {"スケジュール登録", Effect::ToBoard},
        {"", Effect::ToBoard},
        {"消去（付箋のみ）", Effect::ToBoard},
        {"wm", Effect::ToBoard},
        {"消去（データ共）", Effect::Removed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        MakeNotes(QSize(1024, 768));
        // What the book tells its listeners (the board among them).
        std::vector<int> changedStates;
        m_pBook->Listen([&](const CMessData& rec) {
            if (rec.m_strText == "mine")
                changedStates.push_back(rec.m_nState);
        });
        // Another note's record stays as it is.
        CFusenEx* pOther = AddNote(Record("other"));
        QPointer<CFusenEx> pNote = AddNote(Record("mine", Local(2002, 6, 24, 10), Local(2002, 6, 24, 11)));
        ASSERT_TRUE(pOther && pNote);
        const int nSlot = pNote->Slot();
        changedStates.clear();

        if (!*c.command)
            Mouse(pNote, QEvent::MouseButtonDblClick, {50, 40}, Qt::LeftButton, Qt::LeftButton);
        else if (std::string_view(c.command) == "wm")
            CloseFromWindowManager(pNote);
        else
            RunCommand(pNote, QString::fromUtf8(c.command));
        FlushDeletes();
        EXPECT_TRUE(pNote.isNull());
        EXPECT_EQ(m_pNotes->Note(nSlot), nullptr);
        // Told once: as a board entry, or as the note's record that went.
        EXPECT_EQ(changedStates, (std::vector<int> {c.effect == Effect::ToBoard ? CMessData::StateBoard
                                                                              : CMessData::StateNote}));

        const std::vector<CMessData> records = FileRecords();
        std::vector<const CMessData*> mine;
        for (const CMessData& rec : records)
            if (rec.m_strText == "mine")
                mine.push_back(&rec);
        ASSERT_EQ(records.size(), c.effect == Effect::Removed ? 1u : 2u);
        EXPECT_EQ(records[0].m_strText, "other");
        EXPECT_EQ(records[0].m_nState, CMessData::StateNote);
        EXPECT_EQ(Store().size(), records.size());
        if (c.effect == Effect::ToBoard) {
            ASSERT_EQ(mine.size(), 1u);
            EXPECT_EQ(mine[0]->m_nState, CMessData::StateBoard);
            for (const CMessData& rec : Store())
                EXPECT_FALSE(rec.m_nState == CMessData::StateNote && rec.m_nNo == nSlot && rec.m_strText == "mine");
        }
        pOther->close();
        FlushDeletes();
    }
}

TEST_F(FusenExTest, ForwardHandsACopyOfTheRecordOnAndLeavesTheNote)
{
    std::vector<CMessData> forwarded;
    m_pNotes->SetForwarder([&](const CMessData& rec) { forwarded.push_back(rec); });
    QPointer<CFusenEx> pNote = AddNote(Record("forward me", Local(2002, 6, 24, 10), Local(2002, 6, 24, 11)));
    ASSERT_TRUE(pNote);
    RunCommand(pNote, QStringLiteral("   転　送 ...."));
    FlushDeletes();
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].m_strText, "forward me");
    EXPECT_EQ(forwarded[0].m_tmStart, Local(2002, 6, 24, 10));
    EXPECT_TRUE(pNote && pNote->isVisible());
    EXPECT_EQ(Store().begin()->m_nState, CMessData::StateNote);
}

TEST_F(FusenExTest, CommandOnANoteWithoutRecordOnlyClosesIt)
{
    for (const char* command : {"スケジュール登録", "消去（付箋のみ）", "消去（データ共）"}) {
        QPointer<CFusenEx> pNote = Open(Record("no record"));
        ASSERT_TRUE(pNote);
        RunCommand(pNote, QString::fromUtf8(command));
        FlushDeletes();
        EXPECT_TRUE(pNote.isNull()) << command;
        EXPECT_TRUE(Store().empty());
        EXPECT_FALSE(DataFileExists());
        EXPECT_EQ(CountNotes(), 0);
    }
}

TEST_F(FusenExTest, NoNoteLiesOverATrayInsideTheSlotsArea)
{
    // A panel at the top that reserves no edge: its tray icon is where slot 0 would be.
    const QRect tray(990, 2, 28, 28);
    m_pNotes->SetKeepFree([&] { return tray; });
    CFusenEx* pNew = Open(Record("new"));
    ASSERT_NE(pNew, nullptr);
    EXPECT_EQ(pNew->Slot(), 1) << "the slot below the tray";
    EXPECT_FALSE(pNew->geometry().intersects(tray));
    // A note saved over the icon comes back at a free slot instead.
    CFusenEx* pRestored = CFusenEx::Restore(*m_pNotes, Record("saved"), QRect(900, 0, 230, 80), false);
    ASSERT_NE(pRestored, nullptr);
    EXPECT_EQ(pRestored->geometry(), m_pNotes->SlotRect(pRestored->Slot()));
    EXPECT_FALSE(pRestored->geometry().intersects(tray));
}

TEST_F(FusenExTest, RestoreKeepsItsRectangleUnlessItIsOffEveryScreen)
{
    CFusenEx* pFirst = Open(Record("first"));
    ASSERT_NE(pFirst, nullptr);

    // The saved slot 0 is taken: the note takes slot 1 but stands where it was.
    CMessData rec = Record("restored");
    rec.m_nNo = 0;
    CFusenEx* pNote = CFusenEx::Restore(*m_pNotes, rec, QRect(100, 200, 230, 80), false);
    ASSERT_NE(pNote, nullptr);
    EXPECT_EQ(pNote->Slot(), 1);
    EXPECT_EQ(pNote->geometry(), QRect(100, 200, 230, 80));
    EXPECT_FALSE(pNote->IsTopmost());
    EXPECT_FALSE(pNote->windowFlags() & (Qt::WindowStaysOnTopHint | Qt::WindowStaysOnBottomHint));
    EXPECT_EQ(pNote->CurrentBlock(), (NoteBlock {false, {100, 200, 330, 280}}));

    // A rectangle on no screen (or an empty one) puts the note at its slot.
    for (const QRect& rc : {QRect(5000, 5000, 230, 80), QRect(-900, 100, 230, 80),
                            QRect(300, 300, 0, 80)}) {
        CFusenEx* pLost = CFusenEx::Restore(*m_pNotes, Record("lost"), rc, true);
        ASSERT_NE(pLost, nullptr);
        EXPECT_EQ(pLost->geometry(), m_pNotes->SlotRect(pLost->Slot()));
        EXPECT_TRUE(pLost->IsTopmost());
        pLost->close();
        FlushDeletes();
    }
}

TEST_F(FusenExTest, SavedRectanglesAreDevicePixelsSoAScaleFactorKeepsTheSpot)
{
    // Saved under a scale factor of 2, a note comes back where it stood on
    // the screen, and is saved again as it was.
    const struct {
        QRect logical;
        NoteRect device;
    } cases[] = {
        {QRect(397, 15, 230, 80), {794, 30, 1254, 190}},
        {QRect(-40, 0, 115, 41), {-80, 0, 150, 82}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logical.x());
        EXPECT_EQ(CFusenEx::ToDevicePixels(c.logical, 2.0), c.device);
        EXPECT_EQ(CFusenEx::FromDevicePixels(c.device, 2.0), c.logical);
        EXPECT_EQ(CFusenEx::ToDevicePixels(CFusenEx::FromDevicePixels(c.device, 2.0), 2.0), c.device);
        // The same spot unscaled is the device rectangle itself.
        const NoteRect& d = c.device;
        EXPECT_EQ(CFusenEx::FromDevicePixels(d, 1.0), QRect(d.left, d.top, d.right - d.left, d.bottom - d.top));
    }
    // Corners the whole range of int apart make no overflow.
    const QRect huge = CFusenEx::FromDevicePixels({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 1.5);
    EXPECT_GT(huge.width(), 0);
}

TEST_F(FusenExTest, WhatAFileHoldsCannotMakeANoteHugeOrItsTextStall)
{
    // A saved rectangle larger than the screen is cut to the screen.
    CMessData rec = Record("huge");
    rec.m_note = {true, {100, 50, 20100, 20050}};
    ASSERT_TRUE(m_pNotes->RestoreNote(rec));
    CFusenEx* pNote = m_pNotes->Note(rec.m_nNo);
    ASSERT_NE(pNote, nullptr);
    EXPECT_EQ(pNote->size(), QSize(1024, 768));

    // A "word" of 64 KiB is broken anywhere: nothing lost, every line full
    // but the last (the same lines as breaking it inside the word gives).
    const QString word(64 * 1024, QLatin1Char('x'));
    const QFontMetrics fm(pNote->NoteFont());
    const int nPerLine = 17;
    QTextLayout layout(QStringLiteral("ab ") + word, pNote->NoteFont());
    CFusenEx::LayOutText(layout, fm.horizontalAdvance(QString(nPerLine, QLatin1Char('x'))) + 1,
                         fm.lineSpacing());
    ASSERT_GT(layout.lineCount(), 2);
    int nChars = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        nChars += layout.lineAt(i).textLength();
        if (i > 0 && i + 1 < layout.lineCount()) {
            EXPECT_EQ(layout.lineAt(i).textLength(), nPerLine) << i;
        }
    }
    EXPECT_EQ(nChars, 3 + word.size());
}

} // namespace


namespace {

// The lines of one layout of the whole text, separators left out.
QStringList WholeLines(const QString& text, const QFont& font, int nWidth, int nLineHeight,
                       QTextOption::WrapMode wrap)
{
    QTextLayout layout(text, font);
    CNoteLines::BreakLines(layout, nWidth, nLineHeight, wrap);
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        lines << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
    }
    return lines;
}

long StatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').front().toLong();
    return -1;
}

} // namespace

TEST_F(FusenExTest, ANoteLaidOutInPiecesHasTheLinesOfOneLayout)
{
    const QFont font = m_pNotes->NoteFont();
    const QFontMetrics fm(font);
    const QChar sep = QChar::LineSeparator;
    QString manyShort, longWords, longJapanese;
    for (int i = 0; i < 3000; ++i)
        manyShort += QStringLiteral("行 %1").arg(i) + (i % 7 ? QString(sep) : QString(sep) + sep);
    for (int i = 0; i < 4000; ++i)
        longWords += QStringLiteral("word%1 ").arg(i % 97);
    for (int i = 0; i < 9000; ++i)
        longJapanese += QChar(0x3042 + i % 80);
    const QString cases[] = {
        QStringLiteral("abc def") + sep + sep + QStringLiteral("ghi"),
        manyShort,
        QStringLiteral("TODO:") + sep + longWords + sep + QStringLiteral("from: x"),
        longJapanese + sep + longWords,
        QStringLiteral("ends with a break") + sep,
    };
    for (const QString& text : cases) {
        for (const int nWidth : {fm.horizontalAdvance(QStringLiteral("abcdefghijkl")), 213}) {
            CNoteLines lines;
            lines.SetText(text, font, {}, nullptr);
            lines.LayOut(nWidth, fm.lineSpacing(), QTextOption::WrapAtWordBoundaryOrAnywhere);
            const QStringList whole =
                WholeLines(text, font, nWidth, fm.lineSpacing(), QTextOption::WrapAtWordBoundaryOrAnywhere);
            ASSERT_EQ(lines.LineCount(), whole.size()) << text.left(40).toStdString() << " at " << nWidth;
            for (int i = 0; i < whole.size(); ++i)
                ASSERT_EQ(lines.LineText(i).remove(sep), whole[i]) << text.left(40).toStdString() << " line " << i;
        }
    }
}

TEST_F(FusenExTest, ANoteOfEightMegabytesTakesAFewTimesItsSizeInMemory)
{
    // Measured in a child of its own, from the kernel's count of its pages:
    // the peak after the note is up, against what it held before. The
    // layout of every glyph made it 47 times the text, and the record's
    // copies and the file's reading 7 more; what is left is the note's
    // text in UTF-16 (1.5 times this text) and Qt's layouts of its pieces
    // (about 4 times in all); the record itself stays in the file's pages.
    constexpr std::size_t kBytes = 8 * 1024 * 1024;
    const std::string path = m_dir.filePath("big.dat").toStdString();
    {
        std::string text;
        const std::string line = Cp932("あいうえお、かきくけこ。abc def 0123456789\r\n");
        while (text.size() < kBytes)
            text += line;
        text.resize(kBytes);
        CMessStore store;
        CMessData rec = Record("");
        rec.m_strText = text;
        rec.m_nState = CMessData::StateNote;
        rec.m_note = {true, {794, 0, 1024, 80}};
        store.Insert(rec);
        ASSERT_TRUE(store.Save(path, {}).bOk);
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const long nBefore = StatusKb("VmRSS:");
        {
            CRecordBook book;
            book.SetPath(path);
            CNoteTable notes(book, QRect(0, 0, 1024, 768));
            notes.SetFont(CSettings::DefaultFontName(), 90);
            book.Load({0, korvid::kMaxStoredTime}, [&](CMessData& rec) { notes.RestoreNote(rec); });
            CFusenEx* pNote = notes.Note(0);
            if (!pNote || pNote->ScrollMax() < 100000)
                ::_exit(2);
            pNote->repaint(); // painted, and scrolled to the end
            pNote->OnVScroll(CFusenEx::ScrollCode::Bottom);
            pNote->repaint();
            QCoreApplication::processEvents();
            const long nGrowth = StatusKb("VmHWM:") - nBefore;
            std::fprintf(stderr, "an 8 MiB note: %ld kB more at its peak\n", nGrowth);
#if defined(__SANITIZE_ADDRESS__)
            // The sanitizer's shadow and quarantine are no measure: the note is
            // only made and painted there.
            ::_exit(nBefore > 0 ? 0 : 1);
#else
            ::_exit(nBefore > 0 && nGrowth < 5 * long(kBytes / 1024) ? 0 : 1);
#endif
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no note, or not all its lines; 1: took too much memory";
}
