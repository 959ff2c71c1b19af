// Counting a day's board entries: the day edges, and the same answer as
// comparing every start's local date, also where clocks change.
#include "DataTestSupport.h"

#include "data/MessStore.h"
#include "support/ZoneGuard.h"

#include <gtest/gtest.h>

#include <vector>

using datatest::Entry;
using datatest::Local;
using datatest::Note;
using korvid::TimeValue;
using testsupport::ZoneGuard;

namespace {

// Walks from the lower bound while the start's local date is the day's.
std::vector<std::string> ByDateWalk(const CMessStore& store, TimeValue day)
{
    // This is the answer CountSchedule is compared with. The walk starts at the given time, not at
    // midnight, so for a day passed as 07:00:13 both must leave out that date's earlier entries.
    std::vector<std::string> texts;
    // The store is in start order, so the first start on another date ends the day. Notes are
    // passed over without ending the walk.
    for (auto it = store.LowerBound(day); it != store.end() && korvid::SameLocalDate(it->m_tmStart, day); ++it)
        if (it->m_nState == CMessData::StateBoard)
            texts.push_back(it->m_strText.str());
    return texts;
}

std::vector<std::string> Counted(const CMessStore& store, TimeValue day)
{
    std::vector<std::string> texts;
    // The row is compared before the text is added, so rows must run 0, 1, 2 without gaps, and a
    // note between two entries must not use up a number.
    std::size_t n = CountSchedule(store, day, [&](const CMessData& rec, std::size_t row) {
        EXPECT_EQ(row, texts.size());
        texts.push_back(rec.m_strText.str());
    });
    EXPECT_EQ(n, texts.size());
    EXPECT_EQ(CountSchedule(store, day), n);
    return texts;
}

} // namespace

TEST(CountSchedule, CountsTheBoardEntriesOfTheDayInStoreOrder)
{
    // Records go in out of order. The two entries at nine have the same start and must come out in
    // the order they were inserted; the one with start 0 must turn up on none of the days asked
    // for.
    CMessStore store;
    store.Insert(Entry(0, "todo"));
    store.Insert(Entry(Local(2002, 6, 24, 23, 59, 59), "day before"));
    store.Insert(Entry(Local(2002, 6, 25, 9), "nine"));
    store.Insert(Entry(Local(2002, 6, 25, 0), "midnight"));
    store.Insert(Note(Local(2002, 6, 25, 8), "a note", {}));
    store.Insert(Entry(Local(2002, 6, 25, 9), "nine again"));
    store.Insert(Entry(Local(2002, 6, 25, 23, 59, 59), "last second"));
    store.Insert(Entry(Local(2002, 6, 26, 0), "next day"));

    EXPECT_EQ(Counted(store, Local(2002, 6, 25)),
              (std::vector<std::string> {"midnight", "nine", "nine again", "last second"}));
    EXPECT_EQ(Counted(store, Local(2002, 6, 24)), (std::vector<std::string> {"day before"}));
    EXPECT_EQ(Counted(store, Local(2002, 6, 26)), (std::vector<std::string> {"next day"}));
    EXPECT_TRUE(Counted(store, Local(2002, 6, 27)).empty());
    EXPECT_EQ(CountSchedule(CMessStore(), Local(2002, 6, 25)), 0u);
}

TEST(CountSchedule, SameAnswerAsComparingLocalDatesInZonesWithAndWithoutDst)
{
    // Days around clock changes, one of them at midnight (Sao Paulo, 2018
    // and 2019), and around the 2038 and 2106 edges.
    struct Span {
        int y, mo, d, nDays;
    } spans[] = {{2018, 10, 30, 10}, {2019, 2, 12, 10}, {2024, 3, 8, 5}, {2024, 10, 25, 10},
                 {2038, 1, 17, 4}, {2106, 2, 4, 3}};
    for (const char* zone : {"Asia/Tokyo", "America/Sao_Paulo", "Europe/Berlin", "America/New_York"}) {
        // The guard has to come before the calls to Local and ToLocal, which work in the zone set
        // at that moment.
        ZoneGuard guard(zone);
        CMessStore store;
        std::vector<TimeValue> days;
        for (const Span& span : spans) {
            const TimeValue first = Local(span.y, span.mo, span.d);
            // A record every 20 minutes and at every second around each hour.
            for (TimeValue t = first; t < first + span.nDays * 86400; t += 1200) {
                // The largest of the three times is tested, so none of them can pass the upper
                // limit.
                if (!korvid::FitsStoredTime(t + 1))
                    break;
                for (TimeValue s : {t - 1, t, t + 1}) {
                    std::string text = std::to_string(s);
                    // Of three seconds in a row exactly one divides by 3, so each group adds one
                    // note and two board entries.
                    if (s % 3 == 0)
                        store.Insert(Note(s, text, {}));
                    else
                        store.Insert(Entry(s, text));
                }
            }
            for (int i = 0; i < span.nDays; ++i) {
                // Steps of 86400 seconds drift by an hour after a clock change, but noon then
                // becomes 11:00 or 13:00 and stays on the right date. Local turns that date back
                // into its own start.
                const TimeValue noon = first + i * 86400 + 12 * 3600;
                const korvid::LocalTime lt = korvid::ToLocal(noon);
                days.push_back(Local(lt.year, lt.month, lt.day));
                days.push_back(noon - 5 * 3600 + 13); // not a midnight
            }
        }
        for (TimeValue day : days)
            EXPECT_EQ(Counted(store, day), ByDateWalk(store, day))
                << zone << " " << korvid::FormatTime(day, "%Y-%m-%d %H:%M:%S");
    }
}
