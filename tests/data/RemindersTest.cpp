// Reminders of dated entries: their keys, the file of those handled, which
// are due at a review, the next one's time; and korvidctl agenda.
#include "DataTestSupport.h"

#include "data/RecordBook.h"
#include "data/Reminders.h"

#include <gtest/gtest.h>

namespace {

using datatest::Local;
using korvid::TimeValue;
using reminders::Decision;

// A time on the one day all these tests use, 3 June 2030, which is also the date given to
// korvidctl below.
TimeValue At(int nHour, int nMinute)
{
    return Local(2030, 6, 3, nHour, nMinute);
}

// Send time, sender and receiver are the same for every record made here, so their keys can differ
// only in start and ordinal.
CMessData Dated(TimeValue tmStart, TimeValue tmEnd, int nState = CMessData::StateBoard, const char* text = "x")
{
    return CMessData(Local(2030, 6, 1, 8, 0), "from", "to", text, tmStart, tmEnd, nState, 0);
}

TEST(Reminders, KeyKeepsWhatAnEditCannotChangeAndTheStart)
{
    CMessStore store;
    const auto first = store.Insert(Dated(At(10, 0), At(11, 0)));
    const auto twin = store.Insert(Dated(At(10, 0), At(11, 0)));
    store.Insert(Dated(At(9, 0), At(10, 0))); // other starts do not count
    // The twins agree in everything the key takes from a record, so the ordinal alone tells them
    // apart: 0 for the first, 1 for the second. The 9:00 entry is already in the store and must
    // not shift that count.
    const reminders::Key key = reminders::KeyOf(store, first);
    EXPECT_EQ(key.nOrdinal, 0u);
    EXPECT_EQ(reminders::KeyOf(store, twin).nOrdinal, 1u);

    CMessData edited = *first;
    edited.m_strText = "edited";
    edited.m_tmEnd = At(12, 0);
    EXPECT_EQ(reminders::KeyOf(store, store.Replace(first, edited)), key);
    edited.m_tmStart = At(14, 0);
    // The record in the store still starts at 10:00, so it has to be looked up by the old start
    // although the copy already says 14:00. Alone at its new start, it gets ordinal 0.
    const reminders::Key moved = reminders::KeyOf(store, store.Replace(store.Find(edited.m_nId, At(10, 0)), edited));
    EXPECT_NE(moved, key);
    EXPECT_EQ(moved.nOrdinal, 0u);
    EXPECT_EQ(moved.tmSend, key.tmSend);
    EXPECT_EQ(moved.nFromTo, key.nFromTo);
}

TEST(Reminders, LogFileKeepsTheRecentOnesAndSkipsWhatItCannotRead)
{
    reminders::CLog log;
    log.Add({At(10, 0), 1000, 0xABCDEFull, 2});
    log.Add({At(10, 0) - 3 * 86400, 1000, 1, 0}); // too old to matter
    // The second key starts 71 hours before the time given here and is left out. A line holds
    // start, send time, sender and receiver as 16 hex digits, and ordinal.
    const std::string bytes = log.ToBytes(At(9, 0));
    EXPECT_EQ(bytes, "korvid-reminders 1\n" + std::to_string(At(10, 0)) + " 1000 0000000000abcdef 2\n");

    // Rejected are a line that is no key, one with three fields, one whose third field is not hex,
    // and one with a fifth field. The last line counts though it has no line end, and its ancient
    // start 5 stays because reading applies no age limit.
    const reminders::CLog read =
        reminders::CLog::FromBytes(bytes + "garbage\n1 2 3\n1 2 zz 4\n1 2 3 4 extra\n5 6 7 8");
    EXPECT_EQ(read.size(), 2u);
    EXPECT_TRUE(read.Contains({At(10, 0), 1000, 0xABCDEFull, 2}));
    EXPECT_TRUE(read.Contains({5, 6, 7, 8}));
    // Without the right first line the whole file is ignored, even a line that would be a good
    // key.
    EXPECT_EQ(reminders::CLog::FromBytes("another file\n1 2 3 4\n").size(), 0u);

    datatest::TempDir dir;
    const std::string path = dir.File("folder/Reminders.txt");
    reminders::CLog loaded;
    // A missing file is a normal first start: Load succeeds and the log is empty.
    EXPECT_TRUE(loaded.Load(path)); // none yet
    EXPECT_EQ(loaded.size(), 0u);
    ASSERT_TRUE(log.Save(path, At(9, 0)));
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_TRUE(loaded.Contains({At(10, 0), 1000, 0xABCDEFull, 2}));
}

TEST(Reminders, LeadsOfTheProfile)
{
    // The first seven values are accepted as they are; any other, even a near one such as 2 or -2,
    // becomes 10.
    const struct {
        int nRead;
        int nLead;
    } cases[] = {{-1, -1}, {0, 0}, {1, 1}, {5, 5}, {10, 10}, {15, 15}, {30, 30},
                 {-2, 10}, {2, 10}, {20, 10}, {60, 10}, {100000, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(reminders::LeadOrDefault(c.nRead), c.nLead) << c.nRead;
}

// One record in the store, reviewed at 10:00 with a lead of 10 minutes; the
// last review was at tmFrom.
TEST(Reminders, ReviewShowsWhatFellDueUnlessEndedAndWhatCameLateUnlessStarted)
{
    const TimeValue now = At(10, 0);
    // An entry is due at its start less the lead. A start at 10:10 is due at 10:00, which is now
    // and counts; 10:11 is due at 10:01 and waits. The bound is 12 hours back, inclusive: a start
    // at 22:10 yesterday was due at 22:00 and is shown, one at 22:09 was due at 21:59 and gets no
    // decision.
    const struct {
        const char* what;
        TimeValue tmStart, tmEnd;
        int nState;
        TimeValue tmFrom;
        // Whether the record arrived since the last review. A start at 10:05 was due at 9:55,
        // before a last review at 9:59, yet a new record is still shown.
        bool bNew;
        int nKind; // -1: no decision
    } cases[] = {
        {"due this minute", At(10, 10), At(11, 0), CMessData::StateBoard, At(9, 59), false, Decision::Show},
        {"due in a minute", At(10, 11), At(11, 0), CMessData::StateBoard, At(9, 59), false, -1},
        {"fell due while asleep, running", At(9, 30), At(11, 0), CMessData::StateBoard, At(8, 0), false, Decision::Show},
        {"fell due while asleep, ended", At(9, 30), At(9, 55), CMessData::StateBoard, At(8, 0), false, Decision::Pass},
        {"no end, started", At(9, 59), 0, CMessData::StateBoard, At(8, 0), false, Decision::Pass},
        {"no end, not started", At(10, 5), 0, CMessData::StateBoard, At(8, 0), false, Decision::Show},
        {"due past the bound", At(10, 0) - 12 * 3600 + 9 * 60, At(23, 0), CMessData::StateBoard, 0, false, -1},
        {"due at the bound", At(10, 0) - 12 * 3600 + 10 * 60, At(23, 0), CMessData::StateBoard, 0, false, Decision::Show},
        {"came late, not started", At(10, 5), At(11, 0), CMessData::StateBoard, At(9, 59), true, Decision::Show},
        {"came late, started", At(9, 55), At(11, 0), CMessData::StateBoard, At(9, 0), true, Decision::Pass},
        {"due before the last review", At(9, 55), At(11, 0), CMessData::StateBoard, At(9, 50), false, Decision::Pass},
        {"on screen as a note", At(10, 5), At(11, 0), CMessData::StateNote, At(9, 0), false, Decision::MarkNote},
        {"note of an ended entry", At(9, 0), At(9, 30), CMessData::StateNote, At(8, 0), false, Decision::Pass},
        {"deleted", At(10, 5), At(11, 0), CMessData::StateNone, At(9, 0), false, -1},
    };
    for (const auto& c : cases) {
        CMessStore store;
        // It is in the store in every case, so a decision made for it would spoil the counts
        // below.
        store.Insert(Dated(0, 0)); // a TODO is never due
        const auto it = store.Insert(Dated(c.tmStart, c.tmEnd, c.nState));
        const auto isNew = [&](const CMessData& rec) { return c.bNew && rec.m_nId == it->m_nId; };
        const std::vector<Decision> decisions = reminders::Review(store, {}, 10, c.tmFrom, now, isNew);
        if (c.nKind < 0) {
            EXPECT_TRUE(decisions.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(decisions.size(), 1u) << c.what;
        EXPECT_EQ(decisions[0].kind, c.nKind) << c.what;
        EXPECT_EQ(decisions[0].it, it) << c.what;

        // Once handled, never again; and none at all without a lead.
        reminders::CLog log;
        // Pass and MarkNote are logged just like Show; otherwise the same entry would come up
        // again at the next review.
        log.Add(decisions[0].key);
        EXPECT_TRUE(reminders::Review(store, log, 10, c.tmFrom, now, isNew).empty()) << c.what;
        EXPECT_TRUE(reminders::Review(store, {}, reminders::kNone, c.tmFrom, now, isNew).empty()) << c.what;
    }
}

TEST(Reminders, NextDueIsTheFirstUnhandledAfterNow)
{
    CMessStore store;
    store.Insert(Dated(At(10, 5), At(11, 0)));                 // due already
    const auto handled = store.Insert(Dated(At(11, 0), At(12, 0)));
    store.Insert(Dated(At(11, 30), At(12, 0), CMessData::StateNone));
    store.Insert(Dated(At(12, 0), At(13, 0), CMessData::StateNote));
    store.Insert(Dated(At(13, 0), At(14, 0)));
    reminders::CLog log;
    log.Add(reminders::KeyOf(store, handled));
    // With a lead of 10 the entries are due at 9:55 (past), 10:50 (handled), 11:20 (deleted),
    // 11:50 and 12:50. The 11:50 one is a note, and notes count here.
    EXPECT_EQ(reminders::NextDue(store, log, 10, At(10, 0)), At(11, 50));
    // Due exactly now is not after now: without a lead the 12:00 entry is skipped and 13:00 comes
    // next.
    EXPECT_EQ(reminders::NextDue(store, log, 0, At(12, 0)), At(13, 0));
    // The 13:00 entry is due at 12:50, again exactly now, so nothing is left and the result is 0.
    EXPECT_EQ(reminders::NextDue(store, log, 10, At(12, 50)), 0);
    EXPECT_EQ(reminders::NextDue(store, log, reminders::kNone, At(10, 0)), 0);
}

TEST(KorvidctlAgenda, TheDaysEntriesInTheBoardsOrderWithTheJournalApplied)
{
    if (!std::getenv("KORVIDCTL"))
        GTEST_SKIP() << "KORVIDCTL is not set";
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    {
        CRecordBook book;
        book.SetPath(path);
        book.Load(datatest::kKeepAll, {});
        // "山田" and "会議\r\n3F" in CP932.
        book.Add(CMessData(1, "\x8E\x52\x93\x63", "", "\x89\xEF\x8B\x63\r\n3F", At(14, 0), At(15, 30),
                           CMessData::StateBoard, 0));
        book.Add(Dated(At(9, 0), 0, CMessData::StateBoard, "first\tof two"));
        book.Add(Dated(At(9, 0), At(9, 30), CMessData::StateNote, "second of two"));
        // It runs into the asked day but starts at 23:59 the day before, and only the start
        // decides which day lists it.
        book.Add(Dated(At(0, 0) - 60, At(0, 0) + 3600, CMessData::StateBoard, "the day before"));
        // Starts at the very midnight that ends the day, which already belongs to the next one.
        book.Add(Dated(At(0, 0) + 86400, At(0, 0) + 90000, CMessData::StateBoard, "the day after"));
        book.Add(Dated(0, 0, CMessData::StateBoard, "todo"));
        ASSERT_TRUE(book.Save());
        // Killed after this: the change is in the journal only.
        book.Add(Dated(At(12, 0), At(13, 0), CMessData::StateBoard, "journaled"));
        book.Flush();
    }
    const std::string quoted = " --data '" + path + "'";
    const datatest::CtlRun run = datatest::Korvidctl("agenda 2030-06-03" + quoted);
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strErr, "");
    // Entries go by start, and the two at 9:00 keep the order they were added in. Tabs separate
    // the columns, so a tab in the text is printed as a space, and so are CR and LF, one space
    // each. An entry without an end leaves the place after the dash empty.
    EXPECT_EQ(run.strOut, "09:00-\tfrom\tfirst of two\n"
                          "09:00-09:30\tfrom\tsecond of two\n"
                          "12:00-13:00\tfrom\tjournaled\n"
                          "14:00-15:30\t山田\t会議  3F\n");
    EXPECT_EQ(datatest::Korvidctl("agenda 2030-06-02" + quoted).strOut, "23:59-01:00\tfrom\tthe day before\n");

    // An unpadded date, a day that does not exist, a word, a second date and an unknown option are
    // all usage errors, exit code 2.
    for (const char* bad : {"2030-6-3", "2030-02-30", "tomorrow", "2030-06-03 2030-06-04", "--json"})
        EXPECT_EQ(datatest::Korvidctl(std::string("agenda ") + bad + quoted).nExit, 2) << bad;
    // Leaving out the date is allowed, so this fails for the missing data file, with 1 instead of
    // 2.
    EXPECT_EQ(datatest::Korvidctl("agenda --data '" + dir.File("missing.dat") + "'").nExit, 1);
}

} // namespace
