// Reminders of dated entries in the running program: a wall clock the test
// sets and an alarm it rings, a real record book and note table.
#include "notes/NotesTestSupport.h"
#include "data/RecordBook.h"
#include "data/Settings.h"
#include "notes/FusenEx.h"
#include "notes/NoteTable.h"
#include "schedule/ReminderClock.h"

#include <QImage>
#include <gtest/gtest.h>
#include <memory>

namespace {

using apptest::Cp932;
using korvid::TimeValue;
using testsupport::Local;

// The system's alarm stood in for: the test says when it rings (the time
// came, the machine woke, the clock was set).
class CFakeAlarm : public CWallAlarm {
public:
    void ArmAt(TimeValue tmWall) override { m_tmArmed = tmWall; }
    void Ring() { emit rang(); }
    TimeValue m_tmArmed = -1;
};

TimeValue At(int nHour, int nMinute, int nSecond = 0)
{
    return Local(2030, 6, 3, nHour, nMinute, nSecond);
}

CMessData Entry(const char* text, TimeValue tmStart, TimeValue tmEnd)
{
    return CMessData(Local(2030, 6, 1, 8, 0), Cp932("佐藤"), Cp932("山田"), Cp932(text), tmStart, tmEnd,
                     CMessData::StateBoard, 0);
}

class ReminderClockTest : public notestest::NotesTest {
protected:
    void SetUp() override
    {
        NotesTest::SetUp();
        korvid::SetClockForTesting([this] { return m_now; });
        MakeNotes(QSize(1024, 768));
    }

    void TearDown() override
    {
        m_pClock.reset(); // it refers to the book and the notes
        NotesTest::TearDown();
        korvid::SetClockForTesting({});
    }

    void MakeNotes(QSize screen)
    {
        m_pClock.reset(); // it refers to the book and the notes
        NotesTest::MakeNotes(screen);
    }

    // A program (re)started at m_now with the reminder file of the test.
    void StartClock(int nLead = 10)
    {
        m_pClock.reset();
        auto alarm = std::make_unique<CFakeAlarm>();
        m_pAlarm = alarm.get();
        m_pClock = std::make_unique<CReminderClock>(
            CReminderClock::Services {.records = *m_pBook,
                                      .notes = *m_pNotes,
                                      .strLogPath = ReminderPath(),
                                      .notify = {},
                                      .pAlarm = std::move(alarm)},
            nLead);
        m_pClock->Start();
    }

    // The clock moves on to t without the alarm (asleep, or before it is due).
    void RingAt(TimeValue t)
    {
        m_now = t;
        m_pAlarm->Ring();
    }

    // Changes post a review: it runs once the loop turns.
    static void Settle() { QCoreApplication::processEvents(); }

    CFusenEx* NoteOf(const char* text) const
    {
        for (int i = 0; i < CNoteTable::kFusenTableSize; ++i)
            if (CFusenEx* pNote = m_pNotes->Note(i); pNote && pNote->Data().m_strText == Cp932(text))
                return pNote;
        return nullptr;
    }

    const CMessData* RecordOf(const char* text) const
    {
        for (const CMessData& rec : m_pBook->Records())
            if (rec.m_strText == Cp932(text))
                return &rec;
        return nullptr;
    }

    TimeValue m_now = At(9, 0);
    std::unique_ptr<CReminderClock> m_pClock;
    CFakeAlarm* m_pAlarm = nullptr;
};

TEST_F(ReminderClockTest, AReminderComesUpAtItsMinuteOnceAndNeverAgain)
{
    m_pBook->Add(Entry("定例会議", At(10, 0), At(11, 0)));
    StartClock();
    EXPECT_EQ(m_pNotes->OpenCount(), 0);
    EXPECT_EQ(m_pAlarm->m_tmArmed, At(9, 50));

    // A ring a second early (the clock was set) changes nothing.
    RingAt(At(9, 49, 59));
    EXPECT_EQ(m_pNotes->OpenCount(), 0);
    EXPECT_EQ(m_pAlarm->m_tmArmed, At(9, 50));

    RingAt(At(9, 50));
    CFusenEx* pNote = NoteOf("定例会議");
    ASSERT_NE(pNote, nullptr);
    EXPECT_TRUE(pNote->IsDue());
    EXPECT_EQ(RecordOf("定例会議")->m_nState, CMessData::StateNote);
    EXPECT_EQ(m_pAlarm->m_tmArmed, 0); // nothing more to remind of

    // Filed back to the board, it stays there: in this run and the next.
    pNote->Register();
    Settle();
    RingAt(At(9, 55));
    EXPECT_EQ(m_pNotes->OpenCount(), 0);
    StartClock();
    EXPECT_EQ(m_pNotes->OpenCount(), 0);
    EXPECT_EQ(RecordOf("定例会議")->m_nState, CMessData::StateBoard);
    EXPECT_TRUE(m_prompts.m_shown.empty());
}

TEST_F(ReminderClockTest, OnesMissedWhileOffComeUpOnceAtStartIfTheEntryHasNotEnded)
{
    m_now = At(10, 5);
    m_pBook->Add(Entry("始まっている", At(10, 0), At(11, 0)));
    m_pBook->Add(Entry("終わった", At(9, 0), At(9, 30)));
    m_pBook->Add(Entry("終わりのない", At(10, 1), 0));       // has started, so has ended
    m_pBook->Add(Entry("昨日から", At(10, 5) - 13 * 3600, At(18, 0))); // due past the bound
    m_pBook->Add(Entry("まだ先", At(13, 0), At(14, 0)));
    StartClock();
    EXPECT_NE(NoteOf("始まっている"), nullptr);
    EXPECT_EQ(m_pNotes->OpenCount(), 1);
    EXPECT_EQ(m_pAlarm->m_tmArmed, At(12, 50));

    NoteOf("始まっている")->Register();
    Settle();
    m_now = At(10, 6);
    StartClock();
    EXPECT_EQ(m_pNotes->OpenCount(), 0);
}

TEST_F(ReminderClockTest, ASuspendAcrossAReminderShowsItOnResumeIfTheEntryHasNotEnded)
{
    m_pBook->Add(Entry("寝ている間", At(10, 0), At(11, 0)));
    m_pBook->Add(Entry("寝ている間に終わった", At(9, 40), At(10, 10)));
    m_pBook->Add(Entry("午後", At(13, 0), At(14, 0)));
    StartClock();
    EXPECT_EQ(m_pAlarm->m_tmArmed, At(9, 30));

    // Asleep from 9:00 to 10:20: the wall clock jumps, the alarm rings late.
    RingAt(At(10, 20));
    EXPECT_NE(NoteOf("寝ている間"), nullptr);
    EXPECT_EQ(NoteOf("寝ている間に終わった"), nullptr);
    EXPECT_EQ(m_pNotes->OpenCount(), 1);
    EXPECT_EQ(m_pAlarm->m_tmArmed, At(12, 50));

    // A clock set back rings too: nothing comes twice.
    RingAt(At(9, 0));
    RingAt(At(10, 21));
    EXPECT_EQ(m_pNotes->OpenCount(), 1);
}

TEST_F(ReminderClockTest, ANewStartIsANewReminderAndOneComingInLateIsShownIfNotStarted)
{
    m_pBook->Add(Entry("打ち合わせ", At(10, 0), At(11, 0)));
    StartClock();
    RingAt(At(9, 50));
    ASSERT_NE(NoteOf("打ち合わせ"), nullptr);
    NoteOf("打ち合わせ")->Register();
    Settle();

    // Put off to the afternoon: a reminder for the new start.
    m_now = At(9, 52);
    m_pBook->SetTimes(m_pBook->Find(*RecordOf("打ち合わせ")), At(14, 0), At(15, 0));
    Settle();
    EXPECT_EQ(m_pAlarm->m_tmArmed, At(13, 50));
    RingAt(At(13, 50));
    EXPECT_NE(NoteOf("打ち合わせ"), nullptr);

    // Entries that come in with their reminder's time past (since the last
    // review, at 13:50): shown at once unless they have started. The text is
    // edited meanwhile: no new reminder.
    m_now = At(14, 30);
    m_pBook->Add(Entry("すぐ始まる", At(14, 35), At(15, 0)));
    m_pBook->Add(Entry("もう始まった", At(14, 28), At(15, 0)));
    m_pBook->SetText(m_pBook->Find(*RecordOf("打ち合わせ")), Cp932("打ち合わせ（変更）"));
    Settle();
    EXPECT_NE(NoteOf("すぐ始まる"), nullptr);
    EXPECT_EQ(NoteOf("もう始まった"), nullptr);
    EXPECT_EQ(m_pNotes->OpenCount(), 2);

    // The one passed over stays passed over after a restart.
    StartClock();
    EXPECT_EQ(NoteOf("もう始まった"), nullptr);
}

TEST_F(ReminderClockTest, ANoteAlreadyOnScreenIsMarkedAndTheMarkLastsARestart)
{
    m_pNotes->AddNoteRecord(Entry("届いた予定", At(10, 0), At(11, 0)));
    StartClock();
    CFusenEx* pNote = NoteOf("届いた予定");
    ASSERT_NE(pNote, nullptr);
    EXPECT_FALSE(pNote->IsDue());
    pNote->resize(CNoteTable::kFusenWidth, CNoteTable::kFusenHeight);
    const QImage plain = pNote->grab().toImage();

    RingAt(At(9, 50));
    EXPECT_TRUE(pNote->IsDue());
    EXPECT_EQ(m_pNotes->OpenCount(), 1);
    // Only the hours change: strong and red.
    const QImage due = pNote->grab().toImage();
    ASSERT_EQ(due.size(), plain.size());
    int nRedPixels = 0;
    for (int y = 0; y < due.height(); ++y)
        for (int x = 0; x < due.width(); ++x)
            if (due.pixelColor(x, y) != plain.pixelColor(x, y)) {
                const QColor c = due.pixelColor(x, y);
                nRedPixels += c.red() > c.green() + 60 ? 1 : 0;
            }
    EXPECT_GT(nRedPixels, 20);

    // A new run's note of the record is marked from the file.
    m_pClock.reset();
    m_pNotes.reset();
    m_pNotes = std::make_unique<CNoteTable>(*m_pBook, QRect(0, 0, 1024, 768));
    CMessData rec = *RecordOf("届いた予定");
    m_pNotes->RestoreNote(rec);
    m_now = At(9, 58);
    StartClock();
    ASSERT_NE(NoteOf("届いた予定"), nullptr);
    EXPECT_TRUE(NoteOf("届いた予定")->IsDue());
}

TEST_F(ReminderClockTest, WithNoFreeSlotANoticeSaysItOnceAndTheEntryStaysOnTheBoard)
{
    MakeNotes(QSize(200, 60)); // not one slot
    m_pBook->Add(Entry("満員", At(10, 0), At(11, 0)));
    StartClock();
    RingAt(At(9, 50));
    // The reminder's own notice, not the note table's refusal box.
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_EQ(m_prompts.m_shown[0].key, QStringLiteral("reminder"));
    EXPECT_FALSE(m_prompts.m_shown[0].bModal);
    EXPECT_TRUE(m_prompts.m_shown[0].text.startsWith(QStringLiteral("日程：30/06/03 10:00 ～ 11:00\n満員\nfrom: 佐藤")))
        << m_prompts.m_shown[0].text.toStdString();
    EXPECT_EQ(RecordOf("満員")->m_nState, CMessData::StateBoard);

    m_prompts.m_openNotices.clear(); // the user closed it
    RingAt(At(9, 51));
    StartClock();
    EXPECT_EQ(m_prompts.m_shown.size(), 1u);
}

TEST_F(ReminderClockTest, NoneMeansNoReminderUntilALeadIsChosen)
{
    m_pBook->Add(Entry("会議", At(10, 0), At(11, 0)));
    StartClock(reminders::kNone);
    EXPECT_EQ(m_pAlarm->m_tmArmed, 0);
    RingAt(At(9, 55));
    EXPECT_EQ(m_pNotes->OpenCount(), 0);

    m_pClock->SetLead(5);
    Settle();
    EXPECT_NE(NoteOf("会議"), nullptr);
}

// Several reminders without a note share one notice while it is open.
TEST_F(ReminderClockTest, TheProgramsNoticeListsTheRemindersWhileItIsOpen)
{
    CReminderClock::Notice(QStringLiteral("日程：1"), QStringLiteral("一"));
    CReminderClock::Notice(QStringLiteral("日程：2"), QStringLiteral("二"));
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_EQ(m_prompts.m_shown[0].text, QStringLiteral("日程：1\n一\n\n日程：2\n二"));
    m_prompts.m_openNotices.clear();
    CReminderClock::Notice(QStringLiteral("日程：3"), QStringLiteral("三"));
    ASSERT_EQ(m_prompts.m_shown.size(), 2u);
    EXPECT_EQ(m_prompts.m_shown[1].text, QStringLiteral("日程：3\n三"));
}

} // namespace
