// The record book: every change saved at once and told once, saving only
// after the load, and failed saves reported once per failure.
#include "DataTestSupport.h"

#include "data/RecordBook.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using datatest::Entry;
using datatest::Local;
using datatest::TempDir;
using korvid::TimeValue;

namespace {

const RetentionWindow kKeepAll {0, korvid::kMaxStoredTime};

class RecordBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.Path().empty());
        m_book.SetPath(m_dir.File("MessData.dat"));
        m_book.SetFailureReporter([this](const std::string& path, const std::string& error) {
            m_failures.emplace_back(path, error);
        });
        m_book.Listen([this](const CMessData& rec) { m_told.push_back(rec); });
    }

    // The texts of the file as it is on disk now, in file order.
    std::vector<std::string> FileTexts() const
    {
        std::vector<std::string> texts;
        CMessStore::ReadRecords(datatest::ReadBytes(m_book.Path()),
                                [&](CMessData&& rec) { texts.push_back(rec.m_strText); });
        return texts;
    }

    TempDir m_dir;
    CRecordBook m_book;
    std::vector<std::pair<std::string, std::string>> m_failures;
    std::vector<CMessData> m_told;
};

TEST_F(RecordBookTest, EveryChangeIsSavedAtOnceAndToldOnce)
{
    m_book.Load(kKeepAll, {});
    const TimeValue day = Local(2002, 6, 25);
    auto a = m_book.Add(Entry(day + 9 * 3600, "a"));
    m_book.Add(Entry(day + 10 * 3600, "b"));
    auto note = m_book.Add(datatest::Note(day + 11 * 3600, "note", {1, 2, 3, 4}));
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {"a", "b", "note"}));

    // Later in the day: "a" moves behind "b", in the store and in the file.
    a = m_book.SetTimes(a, day + 10 * 3600 + 60, day + 12 * 3600);
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {"b", "a", "note"}));
    EXPECT_EQ(a->m_tmEnd, day + 12 * 3600);

    m_book.SetText(a, "a2");
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {"b", "a2", "note"}));

    CMessStore::Edit(note).m_nNo = 7;
    m_book.MoveToBoard(note);
    EXPECT_EQ(note->m_nState, CMessData::StateBoard);
    EXPECT_EQ(note->m_nNo, 7); // the board renumbers its rows itself

    m_book.Remove(m_book.FindRecord(CMessData::StateBoard, day, 0));
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {"a2", "note"}));

    std::vector<std::pair<std::string, int>> told;
    for (const CMessData& rec : m_told)
        told.emplace_back(rec.m_strText, rec.m_nState);
    const std::vector<std::pair<std::string, int>> expected {
        {"a", 2}, {"b", 2}, {"note", 1}, {"a", 2}, {"a2", 2}, {"note", 2}, {"b", 2}};
    EXPECT_EQ(told, expected);
    EXPECT_TRUE(m_failures.empty());
}

TEST_F(RecordBookTest, NothingIsWrittenBeforeTheLoad)
{
    datatest::WriteBytes(m_book.Path(), std::string(4, '\0'));
    m_book.Add(Entry(0, "early"));
    EXPECT_FALSE(m_book.Save());
    EXPECT_EQ(datatest::ReadBytes(m_book.Path()), std::string(4, '\0'));

    m_book.Load(kKeepAll, {});
    EXPECT_TRUE(m_book.Save());
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {"early"}));
}

TEST_F(RecordBookTest, AFailedSaveIsReportedOncePerFailureAndTheRecordsStay)
{
    m_book.Load(kKeepAll, {});
    const std::string good = m_book.Path();
    datatest::WriteBytes(m_dir.File("blocker"), "x");
    const std::string bad = m_dir.File("blocker/MessData.dat"); // its folder is a file
    m_book.SetPath(bad);
    for (const char* text : {"1", "2", "3"})
        m_book.Add(Entry(0, text));
    ASSERT_EQ(m_failures.size(), 1u);
    EXPECT_EQ(m_failures[0].first, bad);
    EXPECT_FALSE(m_failures[0].second.empty());
    EXPECT_EQ(m_book.Records().size(), 3u);

    m_book.SetPath(good);
    EXPECT_TRUE(m_book.Save());
    EXPECT_EQ(FileTexts().size(), 3u);
    m_book.SetPath(bad);
    EXPECT_FALSE(m_book.Save());
    EXPECT_EQ(m_failures.size(), 2u); // the same failure again after a success is news
}

TEST_F(RecordBookTest, ListenersMayLeaveWhileBeingTold)
{
    m_book.Load(kKeepAll, {});
    int nTold = 0;
    int nId = -1;
    nId = m_book.Listen([&](const CMessData&) {
        ++nTold;
        m_book.Unlisten(nId);
    });
    m_book.Add(Entry(0, "1"));
    m_book.Add(Entry(0, "2"));
    EXPECT_EQ(nTold, 1);
    EXPECT_EQ(m_told.size(), 2u);
}

TEST_F(RecordBookTest, BoardListsNumberTheirRowsWithoutSavingOrTelling)
{
    m_book.Load(kKeepAll, {});
    const TimeValue day = Local(2002, 6, 25);
    m_book.Add(Entry(0, "todo1"));
    m_book.Add(datatest::Note(0, "note", {1, 2, 3, 4}));
    m_book.Add(Entry(0, "todo2"));
    m_book.Add(Entry(day + 9 * 3600, "nine"));
    m_book.Add(datatest::Note(day + 10 * 3600, "note10", {1, 2, 3, 4}));
    m_book.Add(Entry(day + 11 * 3600, "eleven"));
    m_book.Add(Entry(day + 86400 + 9 * 3600, "next day"));
    const std::string bytes = datatest::ReadBytes(m_book.Path());
    m_told.clear();

    std::vector<std::pair<std::string, int>> rows;
    auto collect = [&](const CMessData& rec) { rows.emplace_back(rec.m_strText, rec.m_nNo); };
    EXPECT_EQ(m_book.ListUndated(collect), 2u);
    EXPECT_EQ(m_book.ListDay(day, collect), 2u);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>> {
                        {"todo1", 0}, {"todo2", 1}, {"nine", 0}, {"eleven", 1}}));
    EXPECT_EQ(m_book.FindRecord(CMessData::StateBoard, 0, 1)->m_strText, "todo2");
    EXPECT_EQ(m_book.FindRecord(CMessData::StateBoard, day, 1)->m_strText, "eleven");
    EXPECT_TRUE(m_told.empty());
    EXPECT_EQ(datatest::ReadBytes(m_book.Path()), bytes);
}

TEST_F(RecordBookTest, AnEndTimeChangeKeepsThePlaceAmongEqualStartsAndAnEntryCanBecomeANote)
{
    m_book.Load(kKeepAll, {});
    const TimeValue nine = Local(2002, 6, 25, 9);
    auto first = m_book.Add(Entry(nine, "first"));
    m_book.Add(Entry(nine, "second"));
    first = m_book.SetTimes(first, nine, nine + 7200);
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {"first", "second"}));
    EXPECT_EQ(first->m_tmEnd, nine + 7200);

    m_book.MoveToNote(first, 5, {false, {10, 20, 240, 100}});
    EXPECT_EQ(first->m_nState, CMessData::StateNote);
    EXPECT_EQ(first->m_nNo, 5);
    ASSERT_FALSE(m_told.empty());
    EXPECT_EQ(m_told.back().m_nState, CMessData::StateNote);
    std::vector<CMessData> stored;
    CMessStore::ReadRecords(datatest::ReadBytes(m_book.Path()),
                            [&](CMessData&& rec) { stored.push_back(rec); });
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].m_nState, CMessData::StateNote);
    EXPECT_EQ(stored[0].m_note, (NoteBlock {false, {10, 20, 240, 100}}));
}

} // namespace
