// A snapshot of the store, read on another thread while the store changes:
// it gives the file of the records as they were taken, never a record torn
// by a change or one that came later.
#include "DataTestSupport.h"

#include "data/MessStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using datatest::Entry;
using datatest::Local;
using korvid::TimeValue;

namespace {

// Records over a few weeks with equal starts, undated ones, notes and texts
// long enough to live outside the record: more than one batch and part.
void Fill(CMessStore& store, int nRecords)
{
    const TimeValue t = Local(2024, 6, 1, 9);
    for (int n = 0; n < nRecords; ++n) {
        const TimeValue start = n % 10 == 0 ? 0 : t + (n * 7919 % 40) * 3600;
        CMessData rec = Entry(start, "record " + std::to_string(n) + std::string(n % 3 == 0 ? 40 : 0, 'x'));
        if (n % 50 == 0) {
            rec.m_nState = CMessData::StateNote;
            rec.m_note = {true, {n, 2, 3, 4}};
        }
        store.Insert(rec);
    }
}

// The snapshot's file, in small pieces.
std::string Read(CMessStore::CSnapshot& snapshot)
{
    std::string bytes;
    EXPECT_TRUE(snapshot.ToPieces(512, [&bytes](std::string&& piece) {
        bytes += piece;
        return true;
    }));
    return bytes;
}

} // namespace

TEST(StoreSnapshot, HoldsTheRecordsAsTakenWhateverTheStoreDoesAfter)
{
    struct Case {
        const char* name;
        std::function<void(CMessStore&)> change;
    };
    const TimeValue t = Local(2024, 6, 1, 9);
    const std::vector<Case> cases = {
        {"nothing", [](CMessStore&) {}},
        {"texts edited in place",
         [](CMessStore& store) {
             for (auto it = store.begin(); it != store.end(); ++it) {
                 CMessData rec = *it;
                 rec.m_strText = "edited " + std::string(100, 'y');
                 store.Replace(it, rec);
             }
         }},
        {"records moved to other starts, some undated",
         [t](CMessStore& store) {
             std::vector<CMessStore::iterator> all;
             for (auto it = store.begin(); it != store.end(); ++it)
                 all.push_back(it);
             for (std::size_t n = 0; n < all.size(); n += 3) {
                 CMessData rec = *all[n];
                 rec.m_tmStart = rec.m_tmStart == 0 ? t + 86400 * 30 : 0;
                 store.Replace(all[n], rec);
             }
         }},
        {"every other record removed, then as many added",
         [t](CMessStore& store) {
             for (auto it = store.begin(); it != store.end();) {
                 auto next = std::next(it);
                 store.Erase(it);
                 it = next == store.end() ? next : std::next(next);
             }
             for (int n = 0; n < 600; ++n)
                 store.Insert(Entry(n % 2 ? 0 : t + n * 60, "new " + std::to_string(n) + std::string(30, 'z')));
         }},
        {"records outside a window dropped", [t](CMessStore& store) { store.DropOutside({t + 86400, t + 86400 * 2}); }},
        {"cleared", [](CMessStore& store) { store.Clear(); }},
        {"assigned another store",
         [](CMessStore& store) {
             CMessStore other;
             Fill(other, 10);
             store = other;
         }},
        {"moved away", [](CMessStore& store) { CMessStore taker(std::move(store)); }},
        {"given another store",
         [](CMessStore& store) {
             CMessStore other;
             Fill(other, 10);
             store = std::move(other);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMessStore store;
        Fill(store, 1500);
        const std::string before = *store.ToBytes({});
        std::shared_ptr<CMessStore::CSnapshot> snapshot = store.TakeSnapshot();
        ASSERT_TRUE(snapshot);
        c.change(store);
        EXPECT_EQ(Read(*snapshot), before);
    }
    // And a store that goes before its snapshot is read.
    std::shared_ptr<CMessStore::CSnapshot> orphan;
    std::string before;
    {
        CMessStore store;
        Fill(store, 1500);
        before = *store.ToBytes({});
        orphan = store.TakeSnapshot();
    }
    EXPECT_EQ(Read(*orphan), before);
}

TEST(StoreSnapshot, ReadOnAnotherThreadWhileTheStoreChanges)
{
    const TimeValue t = Local(2024, 6, 1, 9);
    CMessStore store;
    Fill(store, 20000);
    for (int nRound = 0; nRound < 3; ++nRound) {
        SCOPED_TRACE(nRound);
        // Each round starts from the last one's changes: the next walk cuts
        // the store where the last one found parts of equal size.
        const std::string before = *store.ToBytes({});
        // The reader begins before the addresses are gathered, and waits
        // for each part.
        std::shared_ptr<CMessStore::CSnapshot> snapshot = store.OpenSnapshot();
        ASSERT_TRUE(snapshot);
        std::atomic<bool> bDone = false;
        std::string read;
        std::thread reader([&] {
            read = Read(*snapshot);
            bDone = true;
        });
        store.FillSnapshot(*snapshot);
        // Edits, moves, removals and additions until the reader is through.
        int n = 0;
        while (!bDone || n < 2000) {
            auto it = store.LowerBound(t + (n * 104729 % 50) * 3600);
            if (it == store.end())
                it = store.begin();
            CMessData rec = *it;
            switch (n % 4) {
            case 0:
                rec.m_strText = "changed " + std::to_string(n) + std::string(n % 64, 'q');
                store.Replace(it, rec);
                break;
            case 1:
                rec.m_tmStart = t + (n % 97) * 1800;
                store.Replace(it, rec);
                break;
            case 2:
                store.Erase(it);
                break;
            case 3:
                store.Insert(Entry(n % 5 ? t + n * 60 : 0, "added " + std::to_string(n)));
                break;
            }
            ++n;
        }
        reader.join();
        EXPECT_EQ(read, before);
        CMessStore again; // what is left is whole and in order
        EXPECT_EQ(again.LoadBytes(*store.ToBytes({}), datatest::kKeepAll, {}).status, CMessStore::LoadResult::Ok);
    }
}

TEST(StoreSnapshot, NotesAreToldOnceTakenAndATimeTheFileCannotHoldIsRefused)
{
    CMessStore store;
    Fill(store, 300);
    // A note's record changed as it is told: a change after the snapshot.
    const std::string before = *store.ToBytes({});
    int nNotes = 0;
    std::shared_ptr<CMessStore::CSnapshot> snapshot = store.TakeSnapshot([&](CMessStore::iterator it) {
        ++nNotes;
        CMessData rec = *it;
        rec.m_note.rcWindow.left = 777;
        store.Replace(it, rec);
    });
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(nNotes, 6);
    EXPECT_EQ(Read(*snapshot), before);
    EXPECT_NE(*store.ToBytes({}), before);

    CMessData bad = Entry(Local(2024, 6, 2, 9), "bad");
    bad.m_tmEnd = korvid::kMaxStoredTime + 1;
    store.Insert(bad);
    std::string error;
    EXPECT_FALSE(store.TakeSnapshot({}, &error));
    EXPECT_NE(error.find("outside 1970-2106"), std::string::npos) << error;
}
