// The journal beside the data file: a journal cut by a kill, the fold marks
// that say which data file its entries are already in, and a journal that
// belongs to another data file.
#include "DataTestSupport.h"

#include "data/Journal.h"
#include "data/RecordBook.h"
#include "platform/AtomicFile.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

using datatest::kKeepAll;
using datatest::Entry;
using datatest::Lines;
using datatest::Local;
using datatest::TempDir;
using korvid::TimeValue;

namespace {

// The start time shared by most dated entries here. Entries with start 0 have no date and come
// before these in a store.
const TimeValue kNine = Local(2002, 6, 25, 9);

// Records with the same start stay in the order given, so the sequence of the vector matters to
// tests that compare whole lists.
CMessStore StoreOf(const std::vector<CMessData>& records)
{
    CMessStore store;
    for (const CMessData& rec : records)
        store.Insert(rec);
    return store;
}

// The result serves both as the contents of a data file and as the input of journal::StampOf,
// which ties a journal to exactly these bytes.
std::string BytesOf(CMessStore store)
{
    return store.ToBytes({}).value();
}

// What the next start reads from the data file and journal at path.
std::vector<std::string> OnDisk(const std::string& path, journal::ReplayResult* replay = nullptr)
{
    // A fresh store is filled from the files alone, so nothing a running CRecordBook still holds
    // in memory can hide a change that did not reach the disk. The replay pointer may be null when
    // only the records matter.
    CMessStore store;
    const journal::ReadOnlyResult read = journal::LoadReadOnly(path, datatest::ReadBytes(path), store);
    if (replay)
        *replay = read.journal;
    return Lines(store);
}

std::vector<std::string> Replayed(const std::string& data, const std::string& journalBytes,
                                  journal::ReplayResult& result)
{
    CMessStore store;
    // The data file's records go in first, since journal entries change or remove records that
    // must already be there. The stamp comes from the same bytes and lets Replay find where in the
    // journal to begin.
    store.LoadBytes(data, kKeepAll, {});
    result = journal::Replay(journalBytes, journal::StampOf(data), store);
    return Lines(store);
}

std::string AddEntry(const CMessData& rec)
{
    // Starting from an empty string gives the bytes of one entry alone, which tests can join to a
    // header or cut at any point. EXPECT is used because ASSERT needs a function that returns
    // nothing.
    std::string entry;
    EXPECT_TRUE(journal::AppendAdd(entry, rec));
    return entry;
}

} // namespace

TEST(JournalTest, AJournalCutInItsLastEntryGivesTheStateBeforeItAndIsContinuedAfterTheLastWholeEntry)
{
    // Two records equal in every field: an entry names the second by its ordinal.
    const CMessData twin = Entry(kNine, "twin");
    const std::string data = BytesOf(StoreOf({Entry(0, "todo"), twin, twin}));
    // The part of the journal that must survive every cut: the header, an added note and an edit
    // of the first twin, which makes two whole entries.
    std::string earlier = journal::Header(journal::StampOf(data));
    earlier += AddEntry(datatest::Note(kNine + 60, "note", {1, 2, 3, 4}));
    CMessData edited = twin;
    edited.m_strText = "first twin";
    ASSERT_TRUE(journal::AppendReplace(earlier, twin, 0, edited));

    CMessData moved = twin;
    // An hour earlier puts the record in another place in the store, so replaying this entry
    // changes the order as well as the start time.
    moved.m_tmStart = kNine - 3600;
    const struct {
        const char* kind;
        std::string last;
    } cases[] = {
        {"add", AddEntry(Entry(kNine, "last"))},
        {"remove", [&] {
             std::string e;
             EXPECT_TRUE(journal::AppendRemove(e, Entry(0, "todo"), 0));
             return e;
         }()},
        {"replace with a new start", [&] {
             std::string e;
             // Ordinal 0 counts among records equal to twin when the entry is replayed. The
             // earlier entry has already changed the first one, so only the second is left and has
             // become number 0.
             EXPECT_TRUE(journal::AppendReplace(e, twin, 0, moved)); // the twin left unedited
             return e;
         }()},
    };
    const CMessData after = Entry(kNine + 120, "after");
    for (const auto& c : cases) {
        journal::ReplayResult result;
        // Before any cut, the last entry is shown to change the state and to be counted as the
        // third. Otherwise the comparisons with the earlier state below would pass whether it was
        // applied or not.
        const std::vector<std::string> before = Replayed(data, earlier, result);
        ASSERT_EQ(result.nEntries, 2u);
        ASSERT_NE(Replayed(data, earlier + c.last, result), before) << c.kind;
        ASSERT_EQ(result.nEntries, 3u);

        // Runs over each cut from no bytes to all but the last one. At 0 the journal simply ends
        // after its second entry and is not torn; from 1 on it is torn, and in both cases the good
        // bytes end at the same place.
        for (std::size_t nCut = 0; nCut < c.last.size(); ++nCut) {
            SCOPED_TRACE(std::string(c.kind) + " cut after " + std::to_string(nCut) + " bytes");
            const std::string cut = earlier + c.last.substr(0, nCut);
            EXPECT_EQ(Replayed(data, cut, result), before);
            EXPECT_EQ(result.status, journal::ReplayResult::Applied);
            EXPECT_EQ(result.nEntries, 2u);
            EXPECT_EQ(result.nGoodBytes, earlier.size());
            EXPECT_EQ(result.bTorn, nCut > 0);

            // The next start reads the same and writes its next entry where
            // the last whole one ends: the torn bytes are gone.
            TempDir dir;
            const std::string path = dir.File("MessData.dat");
            datatest::WriteBytes(path, data);
            datatest::WriteBytes(journal::PathFor(path), cut);
            CRecordBook book;
            book.SetPath(path);
            book.Load(kKeepAll, {});
            EXPECT_EQ(Lines(book.Records()), before);
            book.Add(after);
            book.Flush();
            // Comparing the whole file shows that the new entry follows the last whole one
            // directly. Were it written after the torn bytes, the journal would hold a broken
            // entry in its middle.
            EXPECT_EQ(datatest::ReadBytes(journal::PathFor(path)), earlier + AddEntry(after));
            std::vector<std::string> expected = before;
            // The new entry has the latest start, two minutes past nine against one minute for the
            // note, so it belongs at the end of the list.
            expected.push_back(Lines(StoreOf({after})).front());
            EXPECT_EQ(OnDisk(path), expected);
        }
    }
}

TEST(JournalTest, AFoldStoppedBeforeItsNewJournalAppliesOnlyWhatFollowsItsMark)
{
    TempDir dir;
    const std::string path = dir.File("MessData.dat");
    const std::string original = BytesOf(StoreOf({Entry(0, "a"), Entry(kNine, "b")}));
    datatest::WriteBytes(path, original);
    CRecordBook book;
    book.SetPath(path);
    book.Load(kKeepAll, {});
    book.Add(Entry(kNine, "added"));
    // The first record is "a", as its start of 0 sorts before the dated ones. The journal now
    // holds two entries, an add and an edit, and the state is "a2", "b", "added".
    book.SetText(book.Find(*book.Records().begin()), "a2");
    const std::vector<std::string> state = Lines(book.Records());
    book.Flush();
    EXPECT_EQ(OnDisk(path), state);

    // The fold writes its mark, then the data file, then starts the journal
    // anew. A kill just after the data file's rename leaves the old journal
    // and its mark beside the new data file: nothing may apply twice.
    const std::string journalPath = journal::PathFor(path);
    // Has to be read before Save, which adds the fold mark to this file.
    const std::string oldJournal = datatest::ReadBytes(journalPath);
    ASSERT_TRUE(book.Save());
    const std::string snapshot = datatest::ReadBytes(path);
    std::string killed = oldJournal;
    // The mark carries the stamp of the new data file. A start that finds that file begins after
    // the mark, while one that finds the old file begins at the header.
    journal::AppendFold(killed, journal::StampOf(snapshot));
    {
        TempDir other;
        const std::string otherPath = other.File("MessData.dat");
        datatest::WriteBytes(otherPath, snapshot);
        datatest::WriteBytes(journal::PathFor(otherPath), killed);
        journal::ReplayResult replay;
        EXPECT_EQ(OnDisk(otherPath, &replay), state) << "nothing applied twice";
        EXPECT_EQ(replay.status, journal::ReplayResult::Applied);
        // Both entries stand before the mark and are already in the snapshot, so none is left to
        // apply. Applied again, the add would give a second "added", and the edit would look for
        // an "a" that is now "a2".
        EXPECT_EQ(replay.nEntries, 0u);
        EXPECT_EQ(replay.nMissed, 0u);
    }
    // A short journal is kept as it is, the mark at its end: the same state.
    EXPECT_EQ(datatest::ReadBytes(journalPath), killed);

    // Killed before the rename instead: the next start takes the complete
    // temporary file, and the mark still says where to begin. Killed before
    // the mark: the old file and the whole journal stay, the temporary file
    // goes, and no journal is set aside.
    for (const std::string& journalBytes : {killed, oldJournal}) {
        SCOPED_TRACE(journalBytes == killed ? "marked" : "not marked yet");
        TempDir other;
        const std::string otherPath = other.File("MessData.dat");
        datatest::WriteBytes(otherPath, original);
        // The complete new data file waits under its temporary name beside the original. Whether
        // the journal has a mark with its stamp decides between them; both ways must lead to the
        // same records.
        datatest::WriteBytes(korvid::TempPathFor(otherPath), snapshot);
        datatest::WriteBytes(journal::PathFor(otherPath), journalBytes);
        CRecordBook next;
        next.SetPath(otherPath);
        const CRecordBook::LoadResult loaded = next.Load(kKeepAll, {});
        EXPECT_EQ(Lines(next.Records()), state);
        EXPECT_EQ(loaded.strJournalAside, "");
        // With the mark, the temporary file has taken the data file's place. Without it the
        // original stays, and the two journal entries bring it to the same state.
        EXPECT_EQ(datatest::ReadBytes(otherPath), journalBytes == killed ? snapshot : original);
        EXPECT_FALSE(std::filesystem::exists(korvid::TempPathFor(otherPath)));
    }

    // The next change follows the mark.
    book.Add(Entry(0, "next"));
    book.Flush();
    // The old bytes are still the beginning of the file, so the change was added after the mark
    // and the journal was not written anew.
    EXPECT_EQ(datatest::ReadBytes(journalPath).rfind(killed, 0), 0u);
    std::vector<std::string> next = state;
    // "next" has start 0 like "a2" and came later, so it stands directly after it and before the
    // dated records.
    next.insert(next.begin() + 1, Lines(StoreOf({Entry(0, "next")})).front());
    EXPECT_EQ(OnDisk(path), next);
}

TEST(JournalTest, OnlyTheEntriesAfterTheLastMarkOfTheDataFileFoundApply)
{
    const std::string oldData = BytesOf(StoreOf({Entry(0, "old")}));
    const std::string folded = BytesOf(StoreOf({Entry(0, "old"), Entry(0, "before mark")}));
    // The header names the old data file and the mark names the folded one, so one journal can be
    // replayed onto either of them.
    std::string bytes = journal::Header(journal::StampOf(oldData));
    bytes += AddEntry(Entry(0, "before mark"));
    journal::AppendFold(bytes, journal::StampOf(folded));
    bytes += AddEntry(Entry(0, "after mark"));
    const struct {
        const char* found;
        std::string data;
        std::vector<const char*> texts;
    } cases[] = {
        // The fold's file was renamed in place: its mark says where to begin.
        {"the fold's file", folded, {"old", "before mark", "after mark"}},
        // The fold's write failed: every entry follows on the old file.
        {"the old file", oldData, {"old", "before mark", "after mark"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.found);
        journal::ReplayResult result;
        std::vector<std::string> expected;
        for (const char* text : c.texts)
            expected.push_back(std::string(text) + "/2/0-0");
        EXPECT_EQ(Replayed(c.data, bytes, result), expected);
        EXPECT_EQ(result.status, journal::ReplayResult::Applied);
        // Both files lead to the same three records, so the count is what shows the route: one
        // entry after the mark on the folded file, both entries on the old one. The mark itself is
        // not counted.
        EXPECT_EQ(result.nEntries, c.data == folded ? 1u : 2u);
    }
}

TEST(JournalTest, AJournalOfAnotherDataFileIsSetAsideAndNotApplied)
{
    TempDir dir;
    const std::string path = dir.File("MessData.dat");
    const std::string journalPath = journal::PathFor(path);
    const std::string copied = BytesOf(StoreOf({Entry(0, "copied over")}));
    // This header carries the stamp of a store that is not the one on disk, and there is no fold
    // mark, so nothing in the journal names the data file found.
    std::string journalOfAnother = journal::Header(journal::StampOf(BytesOf(StoreOf({Entry(0, "mine")}))));
    journalOfAnother += AddEntry(Entry(0, "journaled"));
    datatest::WriteBytes(path, copied);
    datatest::WriteBytes(journalPath, journalOfAnother);
    CRecordBook book;
    book.SetPath(path);
    const CRecordBook::LoadResult loaded = book.Load(kKeepAll, {});
    EXPECT_EQ(loaded.journal.status, journal::ReplayResult::Unmatched);
    EXPECT_EQ(Lines(book.Records()), (std::vector<std::string> {"copied over/2/0-0"}));
    ASSERT_FALSE(loaded.strJournalAside.empty());
    // Only the beginning of the name is checked, as the part after the dash is chosen when the
    // file is set aside. The contents must be the old journal byte for byte.
    EXPECT_EQ(loaded.strJournalAside.rfind(journalPath + ".unmatched-", 0), 0u);
    EXPECT_EQ(datatest::ReadBytes(loaded.strJournalAside), journalOfAnother);
    EXPECT_FALSE(std::filesystem::exists(journalPath));

    // The run's changes start a journal of the file found.
    book.Add(Entry(0, "new"));
    book.Flush();
    // "journaled" must not turn up here: the new journal holds only what was added in this run,
    // and the one set aside stays as it was.
    EXPECT_EQ(OnDisk(path), (std::vector<std::string> {"copied over/2/0-0", "new/2/0-0"}));
    EXPECT_EQ(datatest::ReadBytes(loaded.strJournalAside), journalOfAnother);
}

namespace {

// The offset of an entry's text in a journal: where a flipped byte still
// leaves a record that reads, so that only the entry's check tells.
std::size_t TextAt(const std::string& bytes, const std::string& text)
{
    const std::size_t at = bytes.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return at;
}

void Flip(std::string& bytes, std::size_t at, std::size_t n = 4)
{
    // Flipping bit 0x20 changes the case of an ASCII letter, so "three" becomes "THREe" with the
    // default of four bytes. A second flip would restore it. The caller has to make sure that all
    // n bytes lie inside the string.
    for (std::size_t i = 0; i < n; ++i)
        bytes[at + i] ^= 0x20;
}

void SetU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    // Lowest byte first, the order in which an entry's length is stored: 30 becomes 1E 00 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

} // namespace

TEST(JournalTest, DamageCostsOnlyTheEntriesItHitsAndIsCounted)
{
    const std::string data = BytesOf(StoreOf({Entry(0, "old")}));
    std::string journalBytes = journal::Header(journal::StampOf(data));
    // An entry begins with its length in four bytes, followed by its check. The offsets let the
    // cases below damage either one on purpose: starts[1] is the length of "two", starts[0] + 4
    // the check of "one".
    std::vector<std::size_t> starts; // of each entry
    for (const char* text : {"one", "two", "three", "four", "five"}) {
        starts.push_back(journalBytes.size());
        journalBytes += AddEntry(Entry(kNine, std::string(text) + " message"));
    }
    CMessData edited = Entry(kNine, "five message");
    edited.m_strText = "five edited";
    starts.push_back(journalBytes.size());
    // The sixth and last entry edits the fifth. When it is damaged, "five message" stays as it was
    // added, which is why that case expects the unedited text.
    ASSERT_TRUE(journal::AppendReplace(journalBytes, Entry(kNine, "five message"), 0, edited));

    // A fold mark after the damage: the data file found holds what came before it.
    const std::string folded = BytesOf(StoreOf({Entry(0, "old"), Entry(kNine, "one message"),
                                                Entry(kNine, "two message")}));
    std::string beforeMark = journal::Header(journal::StampOf(data));
    beforeMark += AddEntry(Entry(kNine, "one message"));
    const std::size_t nDamagedAt = beforeMark.size();
    beforeMark += AddEntry(Entry(kNine, "two message"));
    journal::AppendFold(beforeMark, journal::StampOf(folded));
    beforeMark += AddEntry(Entry(kNine, "three message"));
    // The search runs only from the second entry on, so its start has to be added back to get an
    // offset in the whole journal.
    Flip(beforeMark, TextAt(beforeMark.substr(nDamagedAt), "two") + nDamagedAt);

    // Damages a copy, so that each case starts from the intact journal and holds just its own
    // damage.
    const auto with = [&](const std::function<void(std::string&)>& damage) {
        std::string bytes = journalBytes;
        damage(bytes);
        return bytes;
    };
    // Entries behind the damage must still apply, also when the damaged field is the length that
    // would lead to the next entry. A broken header costs no entry: all six apply, and the damage
    // is reported in a flag of its own.
    const struct {
        const char* what;
        std::string data, journal;
        std::vector<const char*> texts;
        std::size_t nUnreadable;
        bool bHeaderDamaged;
    } cases[] = {
        {"four bytes flipped in a record's text", data,
         with([&](std::string& b) { Flip(b, TextAt(b, "three")); }),
         {"old", "one message", "two message", "four message", "five edited"}, 1, false},
        {"an absurd length", data, with([&](std::string& b) { SetU32(b, starts[1], 0xFFFFFFF0u); }),
         {"old", "one message", "three message", "four message", "five edited"}, 1, false},
        {"a length that runs into the next entry", data, with([&](std::string& b) { SetU32(b, starts[1], 30); }),
         {"old", "one message", "three message", "four message", "five edited"}, 1, false},
        {"two entries in a row", data, with([&](std::string& b) {
             Flip(b, TextAt(b, "two"));
             Flip(b, TextAt(b, "three"));
         }),
         {"old", "one message", "four message", "five edited"}, 2, false},
        {"the last entry", data, with([&](std::string& b) { Flip(b, TextAt(b, "five edited")); }),
         {"old", "five message", "four message", "one message", "three message", "two message"}, 1, false},
        {"the first entry's check", data, with([&](std::string& b) { Flip(b, starts[0] + 4, 1); }),
         {"old", "two message", "three message", "four message", "five edited"}, 1, false},
        {"the header", data, with([&](std::string& b) { Flip(b, 6, 1); }),
         {"old", "one message", "two message", "three message", "four message", "five edited"}, 0, true},
        {"before the fold mark", folded, beforeMark, {"old", "one message", "two message", "three message"}, 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> expected;
        // "old" is the only record without a date, so it comes first in the store. The sorts leave
        // it in place and thereby check its position too; the others share one start and are
        // compared without regard to order.
        for (const char* text : c.texts)
            expected.push_back(Lines(StoreOf({Entry(std::string(text) == "old" ? 0 : kNine, text)})).front());
        std::sort(expected.begin() + 1, expected.end()); // the order of one start is the order they came
        journal::ReplayResult result;
        std::vector<std::string> replayed = Replayed(c.data, c.journal, result);
        std::sort(replayed.begin() + 1, replayed.end());
        EXPECT_EQ(replayed, expected);
        EXPECT_EQ(result.status, journal::ReplayResult::Applied);
        EXPECT_TRUE(result.bDamaged);
        // Damage is told apart from a torn end, even where it hits the last entry: that entry has
        // its full length, only its contents are wrong.
        EXPECT_FALSE(result.bTorn);
        EXPECT_EQ(result.nUnreadable, c.nUnreadable);
        EXPECT_EQ(result.bHeaderDamaged, c.bHeaderDamaged);
        // What a start goes on with holds the same, without the damage.
        journal::ReplayResult again;
        // The salvaged journal is replayed onto the same data file, so it has to match that file's
        // stamp. Its good bytes reach to its very end, which rules out anything unreadable left
        // behind.
        std::vector<std::string> salvaged = Replayed(c.data, result.strSalvaged, again);
        std::sort(salvaged.begin() + 1, salvaged.end());
        EXPECT_EQ(salvaged, expected);
        EXPECT_FALSE(again.bDamaged);
        EXPECT_EQ(again.nGoodBytes, result.strSalvaged.size());
    }

    // A damaged header names no file: a temporary file is never taken on its word.
    std::string headless = journalBytes;
    Flip(headless, 6, 1);
    // A stamp is known through the header or through a fold mark. The last check finds the folded
    // file by its mark, although an entry before that mark is damaged.
    EXPECT_TRUE(journal::Knows(journalBytes, journal::StampOf(data)));
    EXPECT_FALSE(journal::Knows(headless, journal::StampOf(data)));
    EXPECT_TRUE(journal::Knows(beforeMark, journal::StampOf(folded)));
}

TEST(JournalTest, ADamagedJournalIsCopiedAsideAndItsReadableChangesGoOn)
{
    TempDir dir;
    const std::string path = dir.File("MessData.dat");
    const std::string journalPath = journal::PathFor(path);
    std::vector<std::string> texts;
    {
        CRecordBook book;
        book.SetPath(path);
        book.Load(kKeepAll, {});
        for (int i = 0; i < 30; ++i) {
            texts.push_back("message " + std::to_string(100 + i));
            book.Add(Entry(kNine + i, texts.back()));
        }
        book.Flush();
    }
    std::string damaged = datatest::ReadBytes(journalPath);
    // The offset skips "message " and hits the three digits and the byte after them, all within
    // the eleventh entry.
    Flip(damaged, TextAt(damaged, "message 110") + 8);
    datatest::WriteBytes(journalPath, damaged);
    // Index 10 is "message 110", the one change that cannot be read any more. The other 29 must
    // remain.
    texts.erase(texts.begin() + 10);

    CRecordBook book;
    book.SetPath(path);
    const CRecordBook::LoadResult loaded = book.Load(kKeepAll, {});
    EXPECT_EQ(loaded.journal.nUnreadable, 1u);
    EXPECT_EQ(loaded.journal.nEntries, 29u);
    ASSERT_EQ(loaded.strJournalKept.rfind(journalPath + ".damaged-", 0), 0u) << loaded.strJournalKept;
    EXPECT_EQ(datatest::ReadBytes(loaded.strJournalKept), damaged);
    book.Add(Entry(kNine + 100, "after the start"));
    book.Flush();
    texts.push_back("after the start");

    std::vector<std::string> expected;
    // Rebuilds each start time after the gap: indexes 0 to 9 keep their own number, 10 to 28 are
    // one higher because "message 110" is gone, and 29 is the entry added later at 100. So index
    // 10 is "message 111" at kNine + 11.
    for (std::size_t i = 0; i < texts.size(); ++i)
        expected.push_back(Lines(StoreOf({Entry(kNine + (i < 10 ? i : i < 29 ? i + 1 : 100), texts[i])})).front());
    // The next start reads every change that could be read, and no damage.
    journal::ReplayResult next;
    EXPECT_EQ(OnDisk(path, &next), expected);
    EXPECT_FALSE(next.bDamaged);
    EXPECT_FALSE(next.bTorn);
    EXPECT_EQ(datatest::ReadBytes(loaded.strJournalKept), damaged);
}

TEST(JournalTest, ADamagedJournalThatCannotBeCopiedIsLeftAloneAndTheRunKeepsItsChangesElsewhere)
{
    TempDir dir;
    const std::string folder = dir.File("data");
    const std::string path = folder + "/MessData.dat";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(dir.File("unsaved"));
    {
        CRecordBook book;
        book.SetPath(path);
        book.Load(kKeepAll, {});
        for (const char* text : {"one", "two", "three"})
            book.Add(Entry(0, text));
        book.Flush();
    }
    std::string damaged = datatest::ReadBytes(journal::PathFor(path));
    // Three bytes cover just the word "two" in its entry.
    Flip(damaged, TextAt(damaged, "two"), 3);
    datatest::WriteBytes(journal::PathFor(path), damaged);

    // Root may write to a folder whatever its mode says, so the steps that depend on a refused
    // write run without those rights.
    testsupport::AsUnprivileged(dir.Path(), [&] {
        ASSERT_EQ(::chmod(folder.c_str(), 0500), 0); // no copy can be made beside it
        CRecordBook book;
        book.SetPath(path);
        book.SetUnsavedFolder(dir.File("unsaved"));
        const CRecordBook::LoadResult loaded = book.Load(kKeepAll, {});
        EXPECT_TRUE(loaded.bJournalNotKept);
        EXPECT_EQ(loaded.strJournalKept, "");
        EXPECT_EQ(Lines(book.Records()), (std::vector<std::string> {"one/2/0-0", "three/2/0-0"}));
        book.Add(Entry(0, "four"));
        book.Flush();
        // The change cannot go into the damaged journal, which must stay as it is for lack of a
        // copy, so the book reports it as unsaved and writes to the other folder.
        EXPECT_TRUE(book.HasUnsaved());
        EXPECT_EQ(datatest::ReadBytes(journal::PathFor(path)), damaged);
        const std::vector<std::string> kept = CRecordBook::UnsavedFiles(dir.File("unsaved"));
        ASSERT_EQ(kept.size(), 1u);
        CMessStore store;
        // The kept file loads by itself, without a journal: it holds the records that could be
        // read as well as the new one.
        store.LoadBytes(datatest::ReadBytes(kept[0]), kKeepAll, {});
        EXPECT_EQ(Lines(store), (std::vector<std::string> {"one/2/0-0", "three/2/0-0", "four/2/0-0"}));
        // Without write permission on the folder its files could not be deleted, and TempDir would
        // leave them behind, as it ignores errors when it cleans up.
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    });
}
