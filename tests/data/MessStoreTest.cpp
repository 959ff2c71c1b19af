// The message store: file bytes, order, lookup, retention, note blocks, saving.
#include "DataTestSupport.h"

#include "data/MessStore.h"
#include "support/RewriteInPlace.h"

#include <gtest/gtest.h>
#include "platform/FileMapping.h"
#include <thread>
#include <sys/wait.h>
#include <fcntl.h>
#include <cstring>
#include <csignal>
#include <chrono>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <unistd.h>

using datatest::kKeepAll;
using datatest::Entry;
using datatest::Local;
using datatest::Note;
using datatest::SameStored;
using korvid::TimeValue;

namespace {


// The store is not const because writing can change it: a block answered by the query is also kept
// in the record. If the store cannot be written, the failure is recorded and an empty string lets
// the test run on.
std::string Bytes(CMessStore& store, const CMessStore::NoteQuery& query = {})
{
    std::optional<std::string> bytes = store.ToBytes(query);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::string());
}

// Lists the texts in store order, so one comparison checks both which records there are and how
// they are sorted.
std::vector<std::string> Texts(const CMessStore& store)
{
    std::vector<std::string> texts;
    for (const CMessData& rec : store)
        texts.push_back(rec.m_strText.str());
    return texts;
}

} // namespace

TEST(MessStore, FileBytesOfTheExamples)
{
    CMessStore store;
    // An empty store is nothing but its count, four zero bytes.
    EXPECT_EQ(Bytes(store), std::string(4, '\0'));
    CMessStore empty;
    auto result = empty.LoadBytes(std::string(4, '\0'), kKeepAll, {});
    EXPECT_EQ(result.status, CMessStore::LoadResult::Ok);
    EXPECT_TRUE(empty.empty());

    store.Insert(CMessData(0x3D17B280, "", "", "abc", 0, 0, CMessData::StateBoard, 0));
    // The 26 bytes are 4 for the count, 4 for the send time with the lowest byte first, 1 each for
    // the two empty names, 1 + 3 for the text and 4 each for start, end and state. The length is
    // passed because the bytes contain zeros, and the literal is split before "abc" because those
    // letters would continue the hex escape.
    EXPECT_EQ(Bytes(store), std::string("\x01\x00\x00\x00" "\x80\xB2\x17\x3D" "\x00" "\x00"
                                        "\x03" "abc" "\x00\x00\x00\x00" "\x00\x00\x00\x00"
                                        "\x02\x00\x00\x00", 26));
}

TEST(MessStore, OrderIsByStartWithEqualStartsInInsertionOrderThroughTheFile)
{
    const TimeValue t = Local(2002, 6, 25, 9);
    CMessStore store;
    store.Insert(Entry(t, "b1"));
    store.Insert(Entry(t + 60, "c"));
    store.Insert(Entry(0, "todo1"));
    store.Insert(Entry(t, "b2"));
    store.Insert(Note(t, "b3", {1, 2, 3, 4}));
    store.Insert(Entry(0, "todo2"));
    store.Insert(Entry(t - 60, "a"));
    const std::vector<std::string> expected {"todo1", "todo2", "a", "b1", "b2", "b3", "c"};
    EXPECT_EQ(Texts(store), expected);

    CMessStore back;
    // Equal starts are loaded in file order, and the file is written in store order, so the order
    // survives the round trip.
    back.LoadBytes(Bytes(store), kKeepAll, [](CMessData&) {});
    EXPECT_EQ(Texts(back), expected);
}

TEST(MessStore, UndatedRecordsAreListedInStoreOrderThroughEveryChange)
{
    // What the index must hold: the store's own records of start 0, walked
    // from the front.
    const auto walked = [](const CMessStore& store) {
        // Start 0 sorts first, so the walk can stop at the first dated record.
        std::vector<const CMessData*> recs;
        for (auto it = store.begin(); it != store.end() && it->m_tmStart == 0; ++it)
            recs.push_back(&*it);
        return recs;
    };
    const auto indexed = [&](const CMessStore& store) {
        std::vector<const CMessData*> recs;
        std::vector<std::string> texts;
        for (CMessStore::iterator it : store.Undated()) {
            recs.push_back(&*it);
            texts.push_back(it->m_strText.str());
        }
        // Addresses are compared, not texts: an index that pointed at equal records of another
        // store would fail here. Each call below therefore checks the index against the store as
        // well as against its list of texts.
        EXPECT_EQ(recs, walked(store));
        return texts;
    };
    const TimeValue t = Local(2002, 6, 25, 9);
    CMessStore store;
    std::vector<CMessStore::iterator> added;
    // The first letter decides the start: "u" gives 0, "d" gives t. The iterators are kept in
    // insertion order, so added[2] is "u2".
    for (const char* text : {"u1", "d1", "u2", "u3", "d2", "u4"})
        added.push_back(store.Insert(Entry(text[0] == 'u' ? 0 : t, text)));
    store.Insert(Note(0, "n1", {1, 2, 3, 4}));
    EXPECT_EQ(indexed(store), (std::vector<std::string> {"u1", "u2", "u3", "u4", "n1"}));

    // The three erases take a record from the middle of the index, one that is not in it, and its
    // first. The iterators kept from the insertions have to stay usable while other records go.
    store.Erase(added[2]); // u2
    store.Erase(added[1]); // d1
    store.Erase(added[0]); // the first
    EXPECT_EQ(indexed(store), (std::vector<std::string> {"u3", "u4", "n1"}));

    // A file read into a store that holds records puts its own after them.
    CMessStore other;
    other.Insert(Entry(0, "f1"));
    other.Insert(Entry(t, "f2"));
    // Loading adds to what the store holds. "f1" goes behind the undated records already there,
    // and the dated "f2" does not enter the index.
    store.LoadBytes(Bytes(other), kKeepAll, {});
    EXPECT_EQ(indexed(store), (std::vector<std::string> {"u3", "u4", "n1", "f1"}));

    // A copy indexes its own records; the original's stay its own.
    CMessStore copy = store;
    // The iterator comes from the copy's own index and must lead to the copy's own record. Had the
    // index been copied as it was, this erase would reach into the original.
    copy.Erase(copy.Undated().front());
    EXPECT_EQ(indexed(copy), (std::vector<std::string> {"u4", "n1", "f1"}));
    EXPECT_EQ(indexed(store), (std::vector<std::string> {"u3", "u4", "n1", "f1"}));
    // Assignment replaces both records and index, so "u3", erased from the copy above, is back.
    copy = store;
    EXPECT_EQ(indexed(copy), (std::vector<std::string> {"u3", "u4", "n1", "f1"}));
    CMessStore moved = std::move(copy);
    // Inserting after the move shows that the index is still kept up in the store that took the
    // records over.
    moved.Insert(Entry(0, "u5"));
    EXPECT_EQ(indexed(moved), (std::vector<std::string> {"u3", "u4", "n1", "f1", "u5"}));

    store.Clear();
    EXPECT_TRUE(store.Undated().empty());
}

TEST(MessStore, RecordsAreFoundByTheirIdentityWhateverTheyBecame)
{
    // Identity here means m_nId. The test gives two records equal fields, changes the start of one
    // twice and looks it up each time with a copy taken before the changes.
    const TimeValue day = Local(2002, 6, 25, 9, 30);
    CMessStore store;
    auto undated = store.Insert(Entry(0, "undated"));
    auto dated = store.Insert(Entry(day, "dated"));
    auto twin = store.Insert(Entry(day, "dated")); // equal in every field
    CMessStore other;
    other.Insert(Entry(0, "from a file"));
    store.LoadBytes(Bytes(other), kKeepAll, {});

    // Every record, inserted or read, has an identity of its own.
    std::vector<std::uint32_t> ids;
    for (const CMessData& rec : store)
        ids.push_back(rec.m_nId);
    // Sorting puts equal ids side by side, where adjacent_find would see them, and the smallest id
    // in front, so a single check shows that no stored record has the id 0.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_NE(ids.front(), 0u);

    // A copy finds its own record, not its twin, also with a stale start.
    const CMessData copy = *twin;
    EXPECT_EQ(store.Find(copy), twin);
    EXPECT_EQ(store.Find(*dated), dated);
    CMessData changed = *twin;
    // The changed record is a copy of the stored one and so carries the same id, which Replace
    // keeps.
    changed.m_tmStart = day + 86400;
    changed.m_strText = "moved";
    // The start decides the place in the store, so a replaced record may move; the returned
    // iterator is the one to use from here on.
    twin = store.Replace(twin, changed);
    EXPECT_EQ(twin->m_nId, copy.m_nId);
    // The copy still says 09:30 on the old day while the stored record starts 86400 seconds later,
    // so searching only among records with the copy's start would miss it.
    EXPECT_EQ(store.Find(copy), twin) << "found by identity after its start changed";
    changed.m_tmStart = 0;
    twin = store.Replace(twin, changed);
    EXPECT_EQ(store.Find(copy), twin);
    // With start 0 the record joins the undated ones, behind "undated" and the one read from the
    // file.
    EXPECT_EQ(store.Undated().back(), twin);

    // Gone, or never in a store: nothing.
    const CMessData gone = *undated;
    store.Erase(undated);
    EXPECT_EQ(store.Find(gone), store.end());
    // Its fields equal those of a stored record, but it was never inserted, so it matches none.
    EXPECT_EQ(store.Find(Entry(day, "dated")), store.end());
}

TEST(MessStore, WindowDropsOnlyBoardRecordsAndNotesAreMadeForKeptNotesInFileOrder)
{
    // Both ends belong to the window: records exactly at the start or the end stay, and one second
    // outside is dropped.
    const RetentionWindow window {Local(2002, 1, 10), Local(2002, 3, 10)};
    CMessStore source;
    source.Insert(Entry(0, "undated"));
    source.Insert(Entry(Local(2002, 1, 9, 23, 59, 59), "before start"));
    source.Insert(Entry(Local(2002, 1, 10), "at start"));
    // This note and the one from 2050 lie far outside the window and still have to be kept, since
    // only board records are dropped by date.
    source.Insert(Note(Local(1990, 5, 5), "old note", {10, 20, 30, 40}, false));
    source.Insert(Entry(Local(2002, 3, 10), "at end"));
    source.Insert(Entry(Local(2002, 3, 10, 0, 0, 1), "after end"));
    source.Insert(Note(Local(2050, 5, 5), "future note", {50, 60, 70, 80}));
    source.Insert(Note(0, "undated note", {1, 1, 2, 2}));

    std::vector<std::string> made;
    CMessStore store;
    // The callback runs for kept notes only and gets the record by reference, so what it writes
    // must end up in the store.
    auto result = store.LoadBytes(Bytes(source), window, [&](CMessData& rec) {
        made.push_back(rec.m_strText.str());
        // The numbers follow the order of the calls: 11 for "undated note", 12 for "old note" and
        // 13 for "future note". An offset of 10 keeps them apart from plain counting.
        rec.m_nNo = static_cast<std::int32_t>(made.size()) + 10;
    });
    EXPECT_EQ(result.status, CMessStore::LoadResult::Ok);
    // Of the eight records only the two board entries a second outside the window are dropped.
    EXPECT_EQ(result.nKept, 6u);
    EXPECT_EQ(result.nDropped, 2u);
    EXPECT_EQ(Texts(store), (std::vector<std::string> {"undated", "undated note", "old note",
                                                       "at start", "at end", "future note"}));
    EXPECT_EQ(made, (std::vector<std::string> {"undated note", "old note", "future note"}));
    // The slot the note took is in the stored record, and the block came from the file.
    auto old = std::find_if(store.begin(), store.end(),
                            [](const CMessData& rec) { return rec.m_strText == "old note"; });
    ASSERT_NE(old, store.end());
    EXPECT_EQ(old->m_nNo, 12);
    EXPECT_EQ(old->m_note, (NoteBlock {false, {10, 20, 30, 40}}));
}

TEST(MessStore, RetentionWindowFromTodayAtItsEdges)
{
    // Each case gives today, the months to go back and ahead, a start, and whether a record with
    // that start is kept.
    struct Case {
        TimeValue today;
        int nPre, nLast;
        TimeValue tmStart;
        bool bKept;
    } cases[] = {
        {Local(2002, 6, 25, 14), 25, 25, Local(2004, 7, 25, 0), true},
        {Local(2002, 6, 25, 14), 25, 25, Local(2004, 7, 25, 9), false},
        {Local(2002, 6, 25, 14), 25, 25, Local(2000, 5, 25, 0), true},
        {Local(2002, 6, 25, 14), 25, 25, Local(2000, 5, 24, 23, 59, 59), false},
        // March 31 back two months: February 28, then January 28.
        {Local(2002, 3, 31, 8), 2, 0, Local(2002, 1, 28, 0), true},
        {Local(2002, 3, 31, 8), 2, 0, Local(2002, 1, 27, 23, 59, 59), false},
        {Local(2002, 3, 31, 8), 2, 0, Local(2002, 3, 31, 0), true},
        {Local(2002, 3, 31, 8), 2, 0, Local(2002, 3, 31, 0, 0, 1), false},
        // A window reaching past 2038.
        {Local(2037, 12, 1, 8), 0, 25, Local(2040, 1, 1, 0), true},
    };
    for (const Case& c : cases) {
        CMessStore source;
        source.Insert(Entry(c.tmStart, "dated"));
        // The undated record is kept in every case, so the count is 2 when the dated one stays and
        // 1 when it goes.
        source.Insert(Entry(0, "undated"));
        CMessStore store;
        // The window ignores the time of day: from 25 June 2002, 14:00, 25 months each way give 25
        // May 2000 to 25 July 2004, both at midnight. The last day thus counts only at 00:00, and
        // with 0 months ahead a record one second into today is already dropped.
        auto result = store.LoadBytes(Bytes(source), ComputeRetentionWindow(c.today, c.nPre, c.nLast), {});
        EXPECT_EQ(result.nKept, c.bKept ? 2u : 1u) << korvid::FormatTime(c.tmStart, "%Y-%m-%d %H:%M:%S");
    }
}

TEST(MessStore, NoteBlockComesFromTheRecordsOwnLiveNoteElseFromTheRecord)
{
    const TimeValue t = Local(2002, 6, 25, 9);
    CMessStore store;
    auto a = store.Insert(Note(t, "a", {100, 200, 330, 280}));
    auto b = store.Insert(Note(t, "b", {5, 6, 7, 8}, false));
    store.Insert(Entry(t, "board"));
    // Edit gives write access to a record in the store. The number ties the record to its live
    // note, and the query below looks at nothing else.
    CMessStore::Edit(a).m_nNo = 0;
    CMessStore::Edit(b).m_nNo = 1;

    // Only note 0 is open, and it has moved.
    const NoteBlock moved {false, {110, 210, 340, 290}};
    std::vector<std::string> asked;
    // Stands in for the open notes: it returns a block for number 0 and nullopt for the others,
    // and notes down who was asked.
    auto query = [&](const CMessData& rec) -> std::optional<NoteBlock> {
        asked.push_back(rec.m_strText.str());
        if (rec.m_nNo == 0)
            return moved;
        return std::nullopt;
    };
    CMessStore back;
    back.LoadBytes(Bytes(store, query), kKeepAll, {});
    EXPECT_EQ(asked, (std::vector<std::string> {"a", "b"})) << "state-2 records are not asked";
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back.begin()->m_note, moved);
    // Note "b" got no answer, so the block it was inserted with is written.
    EXPECT_EQ(std::next(back.begin())->m_note, (NoteBlock {false, {5, 6, 7, 8}}));

    // Note 0 closes: its last live block is what is written from now on.
    EXPECT_EQ(a->m_note, moved);
    CMessStore again;
    // Nobody answers this time. The moved block can only come from the record itself, where the
    // earlier write stored it.
    again.LoadBytes(Bytes(store, [](const CMessData&) { return std::nullopt; }), kKeepAll, {});
    EXPECT_EQ(again.begin()->m_note, moved);
    EXPECT_EQ(std::next(again.begin())->m_note, (NoteBlock {false, {5, 6, 7, 8}}));
}

TEST(MessStore, SaveWritesTheWholeFileAndReportsFailureKeepingTheStore)
{
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    CMessStore store;
    // Inserted first but sorted second, which is why the checks below reach it with std::next.
    store.Insert(Note(Local(2100, 1, 1, 10), "2100", {1, 2, 3, 4}));
    store.Insert(Entry(Local(2002, 6, 25, 10), "entry"));
    auto saved = store.Save(path, {});
    ASSERT_TRUE(saved.bOk) << saved.strError;
    EXPECT_TRUE(saved.strKeptAside.empty());
    // Saving gives exactly the bytes of ToBytes, with nothing added around them.
    EXPECT_EQ(datatest::ReadBytes(path), Bytes(store));

    CMessStore back;
    auto loaded = back.Load(path, kKeepAll, {});
    EXPECT_EQ(loaded.status, CMessStore::LoadResult::Ok);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(SameStored(*std::next(back.begin()), *std::next(store.begin())));
    // The file has four bytes for a start, and this one is past the range of a signed 32-bit time,
    // so it has to be read back as unsigned.
    EXPECT_EQ(std::next(back.begin())->m_tmStart, Local(2100, 1, 1, 10));

    // The parent of the path is a regular file: the save fails and says so.
    datatest::WriteBytes(dir.File("plain"), "x");
    // A regular file cannot be a folder, so this path fails for any user, which a test built on
    // file permissions would not ensure when run as root.
    auto failed = store.Save(dir.File("plain") + "/MessData.dat", {});
    EXPECT_FALSE(failed.bOk);
    EXPECT_FALSE(failed.strError.empty());
    EXPECT_EQ(store.size(), 2u);
    // The failed save leaves nothing behind that blocks a later one to a good path.
    EXPECT_TRUE(store.Save(path, {}).bOk);
    EXPECT_EQ(datatest::ReadBytes(path), Bytes(store));

    // A record whose time the file cannot hold: nothing written, reported.
    const std::string before = datatest::ReadBytes(path);
    auto bad = store.Insert(Entry(Local(2002, 6, 26), "bad"));
    // One second past the largest time the file can hold. A single record like this refuses the
    // whole save; it is not left out and the rest written.
    CMessStore::Edit(bad).m_tmEnd = korvid::kMaxStoredTime + 1;
    auto refused = store.Save(path, {});
    EXPECT_FALSE(refused.bOk);
    EXPECT_FALSE(refused.strError.empty());
    // The old file has to be untouched, so the check must come before anything is replaced.
    EXPECT_EQ(datatest::ReadBytes(path), before);
    EXPECT_EQ(store.size(), 3u);

    // An empty path writes nothing and is not a success.
    EXPECT_FALSE(CMessStore().Save("", {}).bOk);
}

TEST(MessStore, DamagedFileIsKeptAsideOnceBeforeTheFirstSave)
{
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    CMessStore source;
    source.Insert(Entry(0, "one"));
    source.Insert(Entry(0, "two"));
    std::string damaged = Bytes(source);
    damaged[0] = 3; // says three records, holds two and a cut third
    damaged += std::string("\x01\x02\x03", 3);
    datatest::WriteBytes(path, damaged);

    CMessStore store;
    auto loaded = store.Load(path, kKeepAll, {});
    EXPECT_EQ(loaded.status, CMessStore::LoadResult::Damaged);
    // Whole records ahead of the damage are loaded, so the save below would lose only what could
    // not be read, and the copy set aside still has that.
    EXPECT_EQ(loaded.nKept, 2u);

    // The damaged file is kept under another name in the same folder, byte for byte, and the path
    // then gets the two records that were read.
    auto first = store.Save(path, {});
    ASSERT_TRUE(first.bOk) << first.strError;
    ASSERT_FALSE(first.strKeptAside.empty());
    EXPECT_EQ(std::filesystem::path(first.strKeptAside).parent_path(), dir.Path());
    EXPECT_EQ(datatest::ReadBytes(first.strKeptAside), damaged);
    EXPECT_EQ(datatest::ReadBytes(path), Bytes(store));

    // The file at the path is now the store's own, so a second save has nothing to set aside.
    auto second = store.Save(path, {});
    EXPECT_TRUE(second.bOk);
    EXPECT_TRUE(second.strKeptAside.empty());
    // Two entries, the data file and the one copy: no second copy and no temporary file remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              2);

    // A clean file keeps nothing aside.
    CMessStore clean;
    EXPECT_EQ(clean.Load(path, kKeepAll, {}).status, CMessStore::LoadResult::Ok);
    EXPECT_TRUE(clean.Save(path, {}).strKeptAside.empty());
}

TEST(MessStore, MissingOrUnreadableFileLeavesTheStoreAsItWas)
{
    datatest::TempDir dir;
    CMessStore store;
    store.Insert(Entry(0, "kept"));
    // A missing file has a status of its own, apart from Unreadable below, so a caller can tell a
    // first start from a file it failed to read. An empty path counts as missing.
    EXPECT_EQ(store.Load(dir.File("none.dat"), kKeepAll, {}).status, CMessStore::LoadResult::Missing);
    EXPECT_EQ(store.Load("", kKeepAll, {}).status, CMessStore::LoadResult::Missing);
    // A folder opens but cannot be read: nothing added, no note made.
    bool bMade = false;
    // On Linux a folder can be opened for reading, but read fails on it, so this gets past the
    // open and fails in the step after it.
    EXPECT_EQ(store.Load(dir.Path().string(), kKeepAll, [&](CMessData&) { bMade = true; }).status,
              CMessStore::LoadResult::Unreadable);
    EXPECT_FALSE(bMade);
    EXPECT_EQ(store.size(), 1u);
}

TEST(MessStore, LongTextsStayInTheFileAndOutliveTheStoreAndItsOwnSaves)
{
    // The records' longer fields are the data file's mapped bytes: saving
    // over that file (a fold), removing it or dropping the store must leave
    // every copy of a record as it was.
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    const TimeValue t = Local(2002, 6, 25, 9);
    const std::string longText(300000, 'w');
    {
        // This store is closed before the mappings are counted, so it cannot add to the baseline.
        CMessStore store;
        store.Insert(Entry(t, "short"));
        store.Insert(Entry(t + 60, "a text longer than fifteen bytes"));
        store.Insert(Entry(0, longText));
        ASSERT_TRUE(store.Save(path, {}).bOk);
    }
    // The counter covers the whole process, so the checks below compare with this value and not
    // with zero.
    const std::size_t nMappings = korvid::CFileMapping::LiveMappings();
    std::vector<CMessData> copies;
    {
        CMessStore store;
        ASSERT_EQ(store.Load(path, kKeepAll, {}).status, CMessStore::LoadResult::Ok);
        std::vector<bool> borrowed;
        for (const CMessData& rec : store)
            borrowed.push_back(rec.m_strText.IsBorrowed());
        // In store order: the undated long text, "short" and the 32-byte text. Short texts are
        // copied into the record, the other two point into the mapping.
        EXPECT_EQ(borrowed, (std::vector<bool> {true, false, true}));
        // Both borrowed texts share one mapping of the file.
        EXPECT_EQ(korvid::CFileMapping::LiveMappings(), nMappings + 1);
        // The first save replaces the very file the texts point into; the second has to write them
        // once more when that file is no longer at the path.
        ASSERT_TRUE(store.Save(path, {}).bOk);
        ASSERT_TRUE(store.Save(path, {}).bOk);
        EXPECT_EQ(Texts(store), (std::vector<std::string> {longText, "short", "a text longer than fifteen bytes"}));
        // The copies borrow the same bytes and must keep the mapping alive by themselves once both
        // stores are gone.
        copies.assign(store.begin(), store.end());
        CMessStore again;
        ASSERT_EQ(again.Load(path, kKeepAll, {}).status, CMessStore::LoadResult::Ok);
        EXPECT_EQ(Texts(again), Texts(store));
    }
    // Removing the name does not end a mapping: on Linux the bytes stay until the last user lets
    // go.
    std::filesystem::remove(path);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].m_strText, longText);
    EXPECT_EQ(copies[2].m_strText, "a text longer than fifteen bytes");
    copies.clear();
    // The copies were the last holders, so clearing them ends the mapping and the count is back at
    // the baseline.
    EXPECT_EQ(korvid::CFileMapping::LiveMappings(), nMappings);
}

TEST(MessStore, AFileCutShortWhileItIsReadGivesTheRecordsItHeld)
{
    // Another program cuts the file while it is read: the lease's break
    // keeps the mapped bytes as they were, so the load reads them all.
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    std::vector<std::string> texts;
    {
        CMessStore store;
        // Forty texts of 100000 bytes make about 4 MB, so nearly all of the file lies behind the
        // cut at 4096, which falls within the first text.
        for (int i = 0; i < 40; ++i)
            store.Insert(Entry(Local(2002, 6, 25, 9) + i * 60, std::string(100000, static_cast<char>('a' + i % 26))));
        ASSERT_TRUE(store.Save(path, {}).bOk);
        texts = Texts(store);
    }
    CMessStore store;
    bool bCut = false;
    // The last argument is called during the load, which is what puts the cut in the middle of the
    // reading. The flag makes it happen once.
    const CMessStore::LoadResult result = store.Load(path, kKeepAll, {}, [&](std::string_view) {
        if (!bCut)
            bCut = ::truncate(path.c_str(), 4096) == 0;
    });
    // Without this check the test would also pass if the file had never been cut.
    EXPECT_TRUE(bCut);
    EXPECT_EQ(result.status, CMessStore::LoadResult::Ok);
    EXPECT_EQ(Texts(store), texts);
}

TEST(MessStore, ADataFileRewrittenInPlaceLeavesTheLoadedRecordsAndTheirSaveAsRead)
{
    // Another program writes over the data file (a backup copied over it):
    // its open waits for the records' bytes to be copied, not for
    // lease-break-time; what is saved next is the records, not its bytes.
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    const TimeValue t = Local(2002, 6, 25, 9);
    std::vector<std::string> texts;
    {
        CMessStore store;
        for (int i = 0; i < 30; ++i)
            store.Insert(Entry(t + i * 60, std::string(20000, static_cast<char>('a' + i % 26))));
        ASSERT_TRUE(store.Save(path, {}).bOk);
        texts = Texts(store);
    }
    const auto nSize = static_cast<std::size_t>(std::filesystem::file_size(path));
    CMessStore store;
    ASSERT_EQ(store.Load(path, kKeepAll, {}).status, CMessStore::LoadResult::Ok);
    // A text held in the record's own memory could not be changed by the rewrite, so the test
    // means something only if this one is borrowed.
    ASSERT_TRUE(store.begin()->m_strText.IsBorrowed());
    const testsupport::Rewrite rewrite = testsupport::RewriteInPlace(path, nSize, 'z');
    // Checked one by one, so that a failed start of the other process, a late open and a failed
    // write can be told apart.
    ASSERT_TRUE(rewrite.bForked);
    ASSERT_TRUE(rewrite.bInTime) << "the other program's open waited out the lease";
    ASSERT_TRUE(rewrite.bWrote);
    korvid::CFileMapping::ReleaseAllPages();
    EXPECT_EQ(Texts(store), texts);
    // The path now holds the other program's bytes; the save has to put the loaded texts back, and
    // the second store proves it by reading them.
    ASSERT_TRUE(store.Save(path, {}).bOk);
    CMessStore again;
    ASSERT_EQ(again.Load(path, kKeepAll, {}).status, CMessStore::LoadResult::Ok);
    EXPECT_EQ(Texts(again), texts);
}

TEST(MessStore, ADataFileThatTakesNoLeaseIsReadIntoTheRecordsOwnMemory)
{
    // Open for writing elsewhere, the file cannot be leased: a write there
    // must not reach the loaded records.
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    {
        CMessStore store;
        store.Insert(Entry(Local(2002, 6, 25, 9), std::string(5000, 'o')));
        ASSERT_TRUE(store.Save(path, {}).bOk);
    }
    const std::size_t nMappings = korvid::CFileMapping::LiveMappings();
    // One round for each way to read the file: loading a store, and the static reader, which hands
    // over each record without a store.
    for (const bool bTool : {false, true}) {
        SCOPED_TRACE(bTool ? "ReadFileRecords" : "Load");
        // Linux grants no read lease while the file is open for writing, so this descriptor is
        // opened before the load and closed only after the write below.
        const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        std::vector<CMessData> records;
        if (bTool) {
            ASSERT_EQ(CMessStore::ReadFileRecords(path, [&](CMessData&& rec) { records.push_back(std::move(rec)); })
                          .status,
                      CMessStore::LoadResult::Ok);
        } else {
            CMessStore store;
            ASSERT_EQ(store.Load(path, kKeepAll, {}).status, CMessStore::LoadResult::Ok);
            // The copies outlive the store, so the write below is checked against records on their
            // own.
            records.assign(store.begin(), store.end());
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_FALSE(records[0].m_strText.IsBorrowed());
        // No borrowed text may mean no mapping left over either.
        EXPECT_EQ(korvid::CFileMapping::LiveMappings(), nMappings);
        const std::string other(static_cast<std::size_t>(std::filesystem::file_size(path)), 'q');
        // Overwrites the whole file in place at its old length, through the descriptor that was
        // open all along. Bytes still shared with the file would turn into "q".
        ASSERT_EQ(::pwrite(writer, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
        ::close(writer);
        EXPECT_EQ(records[0].m_strText, std::string(5000, 'o'));
        // The file now holds nothing but "q", so it is written anew for the next round.
        CMessStore store;
        store.Insert(Entry(Local(2002, 6, 25, 9), std::string(5000, 'o')));
        ASSERT_TRUE(store.Save(path, {}).bOk);
    }
}

TEST(MessStore, FileReadInPiecesGivesWhatItsBytesGive)
{
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    // Reads the same bytes through a file and from memory and expects the same status, count,
    // callbacks and records, for damaged input too.
    auto compare = [&](const std::string& bytes, std::size_t k) {
        datatest::WriteBytes(path, bytes);
        CMessStore fromFile, fromBytes;
        std::vector<std::string> madeFile, madeBytes;
        auto file = fromFile.Load(path, kKeepAll, [&](CMessData& rec) { madeFile.push_back(rec.m_strText.str()); });
        auto mem = fromBytes.LoadBytes(bytes, kKeepAll, [&](CMessData& rec) { madeBytes.push_back(rec.m_strText.str()); });
        EXPECT_EQ(file.status, mem.status) << k << " " << bytes.size();
        EXPECT_EQ(file.nKept, mem.nKept) << k << " " << bytes.size();
        EXPECT_EQ(madeFile, madeBytes) << k;
        // The loop below ends on the first store only, so equal sizes are needed to keep the
        // second iterator in range.
        ASSERT_EQ(fromFile.size(), fromBytes.size()) << k << " " << bytes.size();
        for (auto a = fromFile.begin(), b = fromBytes.begin(); a != fromFile.end(); ++a, ++b)
            EXPECT_TRUE(SameStored(*a, *b)) << k << " " << bytes.size();
    };
    // The file is read 64 KiB at a time: a first record of the right length
    // puts the end of the first piece at each byte of the note that follows
    // in turn; a last record longer than a piece makes the buffer grow.
    const TimeValue t = Local(2002, 6, 25, 9);
    // The note starts at byte 65536 - k, so its first k bytes fall into the first piece. It is 49
    // bytes long: k = 0 to 49 moves the split from its front to its end, and the rest puts it in
    // the first bytes of the next record.
    for (std::size_t k = 0; k < 64; ++k) {
        CMessStore store;
        store.Insert(Entry(0, std::string(65511 - k, 'a'))); // 21 bytes besides its text
        store.Insert(Note(t, "note", {1, 2, 3, 4}));
        store.Insert(Entry(t + 60, std::string(200000, 'z')));
        const std::string bytes = Bytes(store);
        // The text length is stored in 1, 3 or 7 bytes depending on its size, on top of 18 fixed
        // ones: 21 for the first record and 25 for the last. The count and the first record add up
        // to 4 + 21 + 65511 - k = 65536 - k.
        ASSERT_EQ(bytes.size(), 65536 - k + 49 + 200025);
        compare(bytes, k);
        // Leaves 20 of the note's 49 bytes whatever k is, so only the first record is whole. For k
        // below 20 the cut comes after the end of the first piece, otherwise at or before it.
        compare(bytes.substr(0, 65536 - k + 20), k); // cut in the note or the record after it
        // One byte short: the first two records are whole, and the damage shows only at the very
        // end of the large one.
        compare(bytes.substr(0, bytes.size() - 1), k);
    }
}
