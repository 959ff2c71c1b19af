// The record book: every change journaled at once and told once, writing
// only after the load, failed writes reported once per kind of failure,
// what could not be written kept in a file of its own and taken back in,
// and a write killed before its rename taken at the next load.
#include "DataTestSupport.h"

#include "data/Journal.h"
#include "data/RecordBook.h"

#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using datatest::kKeepAll;
using datatest::Entry;
using datatest::Local;
using datatest::TempDir;
using korvid::TimeValue;

namespace {


// A store of the given texts, as its file's bytes.
std::string FileOf(std::initializer_list<const char*> texts)
{
    // Every text becomes an undated entry (start 0), so the records share one start and come out
    // of the file in the order given.
    CMessStore store;
    for (const char* text : texts)
        store.Insert(Entry(0, text));
    return store.ToBytes({}).value();
}

// Holds one book on a temporary folder and records what the book reports. SetUp sets the path but
// does not call Load, because what a book does before its load is itself under test; each test
// that needs a loaded book loads it first.
class RecordBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with paths
        // built from an empty folder name.
        ASSERT_FALSE(m_dir.Path().empty());
        m_book.SetPath(m_dir.File("MessData.dat"));
        m_book.SetUnsavedFolder(m_dir.File("unsaved"));
        m_book.SetFailureReporter(
            [this](const std::string& path, CRecordBook::FailureKind kind, const std::string& error) {
                m_failures.push_back({path, kind, error});
            });
        // The listener is handed a reference; m_told stores copies, so an entry keeps the text and
        // state the record had when told, even after later edits.
        m_book.Listen([this](const CMessData& rec) { m_told.push_back(rec); });
    }

    // The texts of the data file alone as it is on disk now, in file order.
    std::vector<std::string> FileTexts() const
    {
        // Reads past the journal on purpose: a change that is only journaled does not show up
        // here, which lets a test tell a fold from a journal write.
        std::vector<std::string> texts;
        CMessStore::ReadRecords(datatest::ReadBytes(m_book.Path()),
                                [&](CMessData&& rec) { texts.push_back(rec.m_strText.str()); });
        return texts;
    }
    // What the next start would read: the data file with its journal.
    std::vector<std::string> DiskTexts()
    {
        // Journal writes end on the writer's thread, so the read must wait for those already asked
        // for; without the Flush a change just made could be absent from the result.
        m_book.Flush();
        // A fresh store takes the records, so the answer comes from the bytes on disk and not from
        // what m_book holds in memory.
        CMessStore store;
        journal::LoadReadOnly(m_book.Path(), datatest::ReadBytes(m_book.Path()), store);
        std::vector<std::string> texts;
        for (const CMessData& rec : store)
            texts.push_back(rec.m_strText.str());
        return texts;
    }

    // Declared ahead of the book, so it is destroyed after it: the folder is still there while the
    // book ends.
    TempDir m_dir;
    CRecordBook m_book;
    struct Failure {
        std::string path;
        CRecordBook::FailureKind kind;
        std::string error;
    };
    // One element per call of the reporter, not per failed write; the tests compare its size with
    // the number of failures they cause.
    std::vector<Failure> m_failures;
    std::vector<CMessData> m_told;
};

// Walks one book through each kind of change and compares the disk after nearly every step, then
// the data file after the save, and at the end the whole sequence of notifications.
TEST_F(RecordBookTest, EveryChangeIsJournaledAtOnceAndToldOnceAndFoldedOnSave)
{
    datatest::WriteBytes(m_book.Path(), FileOf({}));
    m_book.Load(kKeepAll, {});
    // Taken after the load, as the state to compare with once the changes are made: the bytes must
    // still be the same just before Save.
    const std::string loaded = datatest::ReadBytes(m_book.Path());
    const TimeValue day = Local(2002, 6, 25);
    auto a = m_book.Add(Entry(day + 9 * 3600, "a"));
    const auto b = m_book.Add(Entry(day + 10 * 3600, "b"));
    auto note = m_book.Add(datatest::Note(day + 11 * 3600, "note", {1, 2, 3, 4}));
    EXPECT_EQ(DiskTexts(), (std::vector<std::string> {"a", "b", "note"}));

    // Later in the day: "a" moves behind "b", in the store and on disk.
    a = m_book.SetTimes(a, day + 10 * 3600 + 60, day + 12 * 3600);
    EXPECT_EQ(DiskTexts(), (std::vector<std::string> {"b", "a", "note"}));
    // The iterator SetTimes returned is used from here on, since a new start gives the record
    // another place in the order.
    EXPECT_EQ(a->m_tmEnd, day + 12 * 3600);

    m_book.SetText(a, "a2");
    EXPECT_EQ(DiskTexts(), (std::vector<std::string> {"b", "a2", "note"}));

    // This writes the slot number straight into the record, past the book, so it is neither
    // journaled nor told; the list of notifications below has no entry for it.
    CMessStore::Edit(note).m_nNo = 7;
    m_book.MoveToBoard(note);
    EXPECT_EQ(note->m_nState, CMessData::StateBoard);
    EXPECT_EQ(note->m_nNo, 7); // the slot is not the book's to clear

    m_book.Remove(m_book.Find(*b));
    EXPECT_EQ(DiskTexts(), (std::vector<std::string> {"a2", "note"}));
    // The changes went into the journal: the data file was not rewritten.
    EXPECT_EQ(datatest::ReadBytes(m_book.Path()), loaded);

    // Saving folds the journal into the data file: nothing of the journal
    // applies to the new file any more.
    EXPECT_TRUE(m_book.Save());
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {"a2", "note"}));
    // Replays the journal against the stamp of the data file just written. Applied with no entries
    // means the journal belongs to the new file and is empty, not that it was refused as belonging
    // to another one.
    CMessStore none;
    const journal::ReplayResult replay = journal::Replay(datatest::ReadBytes(journal::PathFor(m_book.Path())),
                                                         journal::StampOf(datatest::ReadBytes(m_book.Path())), none);
    EXPECT_EQ(replay.status, journal::ReplayResult::Applied);
    EXPECT_EQ(replay.nEntries, 0u);
    EXPECT_EQ(DiskTexts(), (std::vector<std::string> {"a2", "note"}));

    std::vector<std::pair<std::string, int>> told;
    for (const CMessData& rec : m_told)
        told.emplace_back(rec.m_strText, rec.m_nState);
    // One entry per change, in order: three adds, the new times of "a", its new text, the note put
    // on the board, the removal of "b". State 1 is a note and 2 a board entry, so "note" appears
    // once with each. Neither the slot edit nor the save adds an entry.
    const std::vector<std::pair<std::string, int>> expected {
        {"a", 2}, {"b", 2}, {"note", 1}, {"a", 2}, {"a2", 2}, {"note", 2}, {"b", 2}};
    EXPECT_EQ(told, expected);
    EXPECT_TRUE(m_failures.empty());
}

TEST_F(RecordBookTest, ChangesOfARecordAreToldBeforehandWhileItIsAsItWas)
{
    m_book.Load(kKeepAll, {});
    const TimeValue day = Local(2002, 6, 25);
    const auto rec = m_book.Add(Entry(0, "todo"));
    // What the record was when a listener was told beforehand.
    std::vector<std::string> before;
    const int nId =
        m_book.ListenBefore([&] { before.push_back(rec->m_strText + "/" + std::to_string(rec->m_nState)); });
    const struct {
        const char* change;
        std::function<void()> make;
        const char* seen;
    } cases[] = {
        {"text", [&] { m_book.SetText(rec, "todo2"); }, "todo/2"},
        {"note", [&] { m_book.MoveToNote(rec, 3, {}); }, "todo2/2"},
        {"board", [&] { m_book.MoveToBoard(rec); }, "todo2/1"},
        {"end", [&] { m_book.SetTimes(rec, 0, 60); }, "todo2/2"},
        {"added", [&] { m_book.Add(Entry(day, "other")); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        before.clear();
        c.make();
        // Comparing the whole list also catches a listener told twice for one change, which a look
        // at the last element would miss.
        EXPECT_EQ(before, c.seen ? std::vector<std::string> {c.seen} : std::vector<std::string> {});
    }
    // A new start moves the record: told while it is still where it was.
    auto moved = m_book.Add(Entry(0, "moved"));
    std::vector<TimeValue> starts;
    // The lambda holds moved by reference and runs inside SetTimes, before the assignment from its
    // result, so it reads the old position and finds start 0.
    const int nMoved = m_book.ListenBefore([&] { starts.push_back(moved->m_tmStart); });
    moved = m_book.SetTimes(moved, day, day + 60);
    EXPECT_EQ(starts, (std::vector<TimeValue> {0}));
    // This listener has to leave before the removals below; they would call it again, and starts
    // is checked at the end to hold one element.
    m_book.Unlisten(nMoved);

    // Removed: told before; a listener that left is told nothing.
    before.clear();
    // The listener dereferences rec during this call, so the record must still exist when it is
    // told.
    m_book.Remove(rec);
    EXPECT_EQ(before, (std::vector<std::string> {"todo2/2"}));
    // After the removal rec points to no record. The listener reads through it, so it must be gone
    // before the next Remove.
    m_book.Unlisten(nId);
    m_book.Remove(moved);
    EXPECT_EQ(before.size(), 1u);
    EXPECT_EQ(starts.size(), 1u);
}

TEST_F(RecordBookTest, NothingIsWrittenBeforeTheLoad)
{
    // Gives the unloaded book a file it could spoil. The early Add and Save must leave these bytes
    // as they are and make no journal.
    datatest::WriteBytes(m_book.Path(), std::string(4, '\0'));
    m_book.Add(Entry(0, "early"));
    EXPECT_FALSE(m_book.Save());
    // Lets any write that had been queued come to its end, so the checks below cannot pass merely
    // because they ran too early.
    m_book.Flush();
    EXPECT_EQ(datatest::ReadBytes(m_book.Path()), std::string(4, '\0'));
    EXPECT_FALSE(std::filesystem::exists(journal::PathFor(m_book.Path())));

    // The load keeps the record added before it, and from here on saving is allowed: "early"
    // reaches the data file now.
    m_book.Load(kKeepAll, {});
    EXPECT_TRUE(m_book.Save());
    EXPECT_EQ(FileTexts(), (std::vector<std::string> {"early"}));
}

TEST_F(RecordBookTest, AFailedSaveIsReportedOncePerFailureAndTheRecordsStay)
{
    m_book.Load(kKeepAll, {});
    const std::string good = m_book.Path();
    // A plain file where a folder is needed makes every write below it fail whatever the user's
    // rights are, so the test also holds when run as root.
    datatest::WriteBytes(m_dir.File("blocker"), "x");
    const std::string bad = m_dir.File("blocker/MessData.dat"); // its folder is a file
    m_book.SetPath(bad);
    for (const char* text : {"1", "2", "3"})
        m_book.Add(Entry(0, text));
    m_book.Flush();
    // Three adds meet the same obstacle, yet there is one report, and it names the data file's
    // path.
    ASSERT_EQ(m_failures.size(), 1u);
    EXPECT_EQ(m_failures[0].path, bad);
    EXPECT_FALSE(m_failures[0].error.empty());
    // A failed write takes nothing away from memory: all three records are still there to be saved
    // once the path is good.
    EXPECT_EQ(m_book.Records().size(), 3u);
    EXPECT_TRUE(m_book.HasUnsaved()) << "the next start reads the new path";

    m_book.SetPath(good);
    EXPECT_TRUE(m_book.Save());
    EXPECT_EQ(FileTexts().size(), 3u);
    EXPECT_FALSE(m_book.HasUnsaved());
    // Going back to the bad path after a save that worked starts a new run of failures, so the
    // count goes from one to two.
    m_book.SetPath(bad);
    EXPECT_FALSE(m_book.Save());
    EXPECT_EQ(m_failures.size(), 2u); // the same failure again after a success is news

    // A new path that takes no file while its journal could be written: the
    // changes go on into the old journal, not where the next start reads.
    m_book.SetPath(good);
    // This must succeed for the part below to mean anything: it leaves the book with a working
    // journal at the good path before the path changes again.
    ASSERT_TRUE(m_book.Save());
    // A folder stands where the data file should go, so the file cannot be put in place, although
    // a journal could be created beside it.
    const std::string folder = m_dir.File("folder.dat");
    std::filesystem::create_directory(folder);
    m_book.SetPath(folder);
    m_book.Add(Entry(0, "4"));
    m_book.Flush();
    EXPECT_TRUE(m_book.HasUnsaved());
    // No journal may appear beside a data file that could not be written; the book still counts
    // the change as unsaved.
    EXPECT_FALSE(std::filesystem::exists(journal::PathFor(folder)));
    const std::string kept = m_book.SaveUnsaved(m_dir.File("unsaved"));
    std::size_t nKept = 0;
    CMessStore::ReadRecords(datatest::ReadBytes(kept), [&](CMessData&&) { ++nKept; });
    // The three earlier records plus "4": the unsaved file holds the whole book, not just the
    // change that found no place.
    EXPECT_EQ(nKept, 4u);
}

TEST_F(RecordBookTest, ListenersMayLeaveWhileBeingTold)
{
    m_book.Load(kKeepAll, {});
    int nTold = 0;
    // Declared ahead of the lambda and captured by reference, because the id is known only after
    // Listen returns, while the lambda needs it when called later.
    int nId = -1;
    nId = m_book.Listen([&](const CMessData&) {
        ++nTold;
        m_book.Unlisten(nId);
    });
    m_book.Add(Entry(0, "1"));
    m_book.Add(Entry(0, "2"));
    // The listener removes itself during the first Add and so misses the second. The fixture's own
    // listener still hears both, so leaving in the middle of a round does not disturb the others.
    EXPECT_EQ(nTold, 1);
    EXPECT_EQ(m_told.size(), 2u);
}

TEST_F(RecordBookTest, ASaveKilledBeforeItsRenameIsTakenAtTheNextLoad)
{
    // Thrown in place of the rename to act as the death of the process: the temporary file has
    // been written but has not taken the data file's place.
    struct Killed {};
    // Holds one record more than the data file, so the loaded texts show which of the two files
    // was used.
    const std::string newer = FileOf({"a", "b", "acknowledged"});
    const struct {
        const char* what;
        std::string temp; // what the killed save left
        std::vector<std::string> loaded;
    } cases[] = {
        {"complete", newer, {"a", "b", "acknowledged"}},
        {"cut in a record", newer.substr(0, newer.size() - 3), {"a", "b"}},
        {"cut to nothing", "", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew each round, as the load of an earlier round may have put the newer content
        // in its place.
        datatest::WriteBytes(m_book.Path(), FileOf({"a", "b"}));
        // Only rename is replaced; the other calls are the system's own, so the temporary file
        // really is on disk when the exception comes.
        korvid::FileCalls calls = korvid::SystemFileCalls();
        calls.rename = [](const char*, const char*) -> int { throw Killed(); };
        EXPECT_THROW(korvid::WriteFileAtomically(m_book.Path(), c.temp, nullptr, calls), Killed);

        CRecordBook next;
        next.SetPath(m_book.Path());
        // The status is Ok in all three cases: a temporary file that was cut short is passed over
        // and does not make the good data file count as damaged.
        EXPECT_EQ(next.Load(kKeepAll, {}).status, CMessStore::LoadResult::Ok);
        std::vector<std::string> texts;
        for (const CMessData& rec : next.Records())
            texts.push_back(rec.m_strText.str());
        EXPECT_EQ(texts, c.loaded);
        // The temporary file is gone after the load whether it was taken or not, so it cannot be
        // picked up by a later start.
        EXPECT_FALSE(std::filesystem::exists(korvid::TempPathFor(m_book.Path())));
    }
}

TEST_F(RecordBookTest, WhatCouldNotBeSavedIsKeptAndTakenBackWithoutDuplicates)
{
    // The data file cannot be read: the run's records wait for the end, untold.
    std::filesystem::create_directory(m_book.Path());
    // A folder at the data file's path cannot be read as a file. The book still accepts records in
    // memory, but Save refuses.
    EXPECT_EQ(m_book.Load(kKeepAll, {}).status, CMessStore::LoadResult::Unreadable);
    EXPECT_FALSE(m_book.Save());
    EXPECT_FALSE(m_book.HasUnsaved()) << "a save with nothing changed has nothing to keep";
    m_book.Add(Entry(Local(2002, 6, 25, 9), "old"));
    m_book.Add(datatest::Note(Local(2002, 6, 25, 10), "note", {1, 2, 3, 4}));
    EXPECT_TRUE(m_failures.empty());
    EXPECT_TRUE(m_book.HasUnsaved());
    const std::string folder = m_dir.File("unsaved");
    // Returns the path of the file it wrote. After that the records count as kept, so HasUnsaved
    // turns false and a second call has nothing to write.
    const std::string kept = m_book.SaveUnsaved(folder);
    ASSERT_FALSE(kept.empty());
    EXPECT_FALSE(m_book.HasUnsaved());
    EXPECT_EQ(m_book.SaveUnsaved(folder), "") << "nothing new to keep";
    EXPECT_TRUE(std::filesystem::is_directory(m_book.Path()));

    // A damaged one next to it: what it holds is taken, the file stays.
    std::string cut = FileOf({"cut 1", "cut 2"});
    // The first byte now says three records where the file holds two, which makes it damaged while
    // both records can still be read.
    cut[0] = 3;
    // The far date in the name puts this file behind the one just kept in the list UnsavedFiles
    // gives.
    const std::string damaged = folder + "/unsaved-29991231-000000.dat";
    datatest::WriteBytes(damaged, cut);
    ASSERT_EQ(CRecordBook::UnsavedFiles(folder), (std::vector<std::string> {kept, damaged}));

    // The next run has a good file that already holds "old".
    CRecordBook next;
    next.SetPath(m_dir.File("Good.dat"));
    datatest::WriteBytes(next.Path(), FileOf({}));
    next.Load(kKeepAll, {});
    next.Add(Entry(Local(2002, 6, 25, 9), "old"));
    std::vector<std::string> made;
    // Collects the records the merge hands to the callback. After the first file it holds "note"
    // alone: the duplicate "old" is not passed on.
    const auto makeNote = [&](CMessData& rec) { made.push_back(rec.m_strText.str()); };
    const CRecordBook::MergeResult first = next.MergeFile(kept, kKeepAll, makeNote);
    EXPECT_TRUE(first.bRead);
    // The kept file has two records; "old" equals one already in the book, so just the note is
    // added.
    EXPECT_EQ(first.nAdded, 1u);
    EXPECT_TRUE(first.bRemoved);
    EXPECT_EQ(made, (std::vector<std::string> {"note"}));
    // Both readable records are taken, but the damaged file is left in the folder, unlike the
    // sound one, which is removed once merged.
    const CRecordBook::MergeResult second = next.MergeFile(damaged, kKeepAll, makeNote);
    EXPECT_EQ(second.nAdded, 2u);
    EXPECT_FALSE(second.bRemoved);
    EXPECT_TRUE(next.Save());
    std::vector<std::string> saved;
    CMessStore::ReadRecords(datatest::ReadBytes(next.Path()),
                            [&](CMessData&& rec) { saved.push_back(rec.m_strText.str()); });
    // The cut records were merged last but come first, since they are undated (start 0) and sort
    // before the two at nine and ten o'clock.
    EXPECT_EQ(saved, (std::vector<std::string> {"cut 1", "cut 2", "old", "note"}));
    EXPECT_EQ(CRecordBook::UnsavedFiles(folder), (std::vector<std::string> {damaged}));

    // Taken into a run that cannot write its own file, the file stays.
    EXPECT_FALSE(m_book.MergeFile(damaged, kKeepAll, {}).bRemoved);
    EXPECT_FALSE(m_book.MergeFile(m_dir.File("missing.dat"), kKeepAll, {}).bRead);
}

// Runs body in a child of its own mount namespace, with a 16 KiB tmpfs at
// full/ and a read-only one at ro/ under dir; its exit status comes back.
// -1: namespaces or tmpfs are not allowed here.
int InMountNamespace(const std::filesystem::path& dir, const std::function<int()>& body)
{
    // The mount points are made before the fork, on the ordinary disk; the file systems mounted
    // over them are visible in the child alone.
    std::filesystem::create_directories(dir / "full");
    std::filesystem::create_directories(dir / "ro");
    // The mounts stay confined to a child process. It also starts with a single thread, which
    // unshare requires for a new user namespace, whatever threads the test program runs.
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Read before unshare: inside a new user namespace without a mapping, these calls would
        // give the overflow ids and not the caller's own.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        // A privileged process gets a mount namespace directly. Otherwise a user namespace is made
        // along with it, in which the child may mount; 77 tells the parent that neither is
        // allowed.
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                ::_exit(77);
            // The kernel lets an unprivileged process write gid_map only after setgroups is
            // denied, so this comes first. Each stream is a temporary that closes at the end of
            // its statement, so the writes reach the kernel in this order.
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        // Making the whole tree private must come before the tmpfs mounts, or they could spread to
        // the parent's namespace where mounts are shared.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", (dir / "full").c_str(), "tmpfs", 0, "size=16k") != 0
            || ::mount("tmpfs", (dir / "ro").c_str(), "tmpfs", MS_RDONLY, "size=16k") != 0)
            ::_exit(77);
        ::_exit(body());
    }
    int status = 0;
    // A child that crashed or could not be waited for gives 100, so callers that expect 0 fail
    // instead of skipping.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 100;
    // Since 77 stands for "not allowed here", body must not return it for a result of its own.
    return WEXITSTATUS(status) == 77 ? -1 : WEXITSTATUS(status);
}

TEST_F(RecordBookTest, OneReportPerKindOfFailureOnAFullDiskAReadOnlyDiskAndABadFolder)
{
    const std::filesystem::path dir = m_dir.Path();
    // Assertions made in the child would not count in the parent, so the child writes its findings
    // to this file, which lies outside the two mounts, and the parent compares it.
    const std::string report = m_dir.File("report");
    const int nStatus = InMountNamespace(dir, [&] {
        // Fill the small disk, leaving the data file's last good content.
        const std::string full = (dir / "full/MessData.dat").string();
        datatest::WriteBytes(full, FileOf({"before"}));
        std::ofstream filler((dir / "full/filler").string(), std::ios::binary);
        // Four times the size of the disk, so the write runs out of room by design; the stream's
        // error is ignored, as only the lack of space matters.
        filler << std::string(64 * 1024, 'x');
        filler.close();

        CRecordBook book;
        std::ostringstream out;
        book.SetFailureReporter([&](const std::string& path, CRecordBook::FailureKind kind,
                                    const std::string&) {
            // Each report becomes the folder's name and the number of the kind, such as "full:0".
            // The journal and the data file share a folder, so a second report for the other one
            // would show as a repeated "full:0".
            out << std::filesystem::path(path).parent_path().filename().string() << ':'
                << static_cast<int>(kind) << ' ';
        });
        book.SetPath(full);
        book.SetUnsavedFolder((dir / "unsaved").string());
        book.Load(kKeepAll, {});
        for (int n = 0; n < 6; ++n)
            book.Add(Entry(0, "on a full disk"));
        book.SetPath((dir / "ro/MessData.dat").string());
        book.Add(Entry(0, "on a read-only disk"));
        book.Add(Entry(0, "on a read-only disk"));
        // The filler is a plain file, so a path below it fails for a reason that is neither lack
        // of space nor lack of rights.
        book.SetPath((dir / "full/filler/MessData.dat").string());
        book.Add(Entry(0, "under a file"));
        // Back on the first disk, which is still full. No successful write has come in between, so
        // this failure must add nothing to the report.
        book.SetPath(full);
        book.Add(Entry(0, "on a full disk again"));
        book.Flush();
        out << "| " << book.HasUnsaved() << ' ' << datatest::ReadBytes(full).size() << " | ";
        // Written to the ordinary disk, so it succeeds. It must hold 11 records: "before", six
        // from the full disk, two from the read-only one, one under the file and one on the full
        // disk again.
        const std::string kept = book.SaveUnsaved((dir / "unsaved").string());
        std::size_t nKept = 0;
        CMessStore::ReadRecords(datatest::ReadBytes(kept), [&](CMessData&&) { ++nKept; });
        out << nKept << ' ' << std::filesystem::exists(korvid::TempPathFor(full));
        // The stream closes at the end of this statement. That matters because the child leaves
        // through _exit, which flushes no open streams.
        std::ofstream(report) << out.str();
        return 0;
    });
    if (nStatus < 0)
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    ASSERT_EQ(nStatus, 0);
    // NoSpace, NotAllowed (EROFS), Other (ENOTDIR); the full disk is not told
    // twice, though its journal failed first and its data file last.
    EXPECT_EQ(datatest::ReadBytes(report),
              "full:0 ro:1 filler:2 | 1 " + std::to_string(FileOf({"before"}).size()) + " | 11 0");
}

TEST_F(RecordBookTest, BoardListsGiveTheirRowsWithoutChangingWritingOrTelling)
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
    // Gives every record the same slot number, so a listing that numbered its rows would show up
    // as something other than 42.
    for (auto it = m_book.Records().begin(); it != m_book.Records().end(); ++it)
        CMessStore::Edit(m_book.Find(*it)).m_nNo = 42;
    // The adds above may still be on their way to the journal; if they landed after the bytes were
    // read, the final comparison would fail without any fault of the listings.
    m_book.Flush();
    const std::string journalPath = journal::PathFor(m_book.Path());
    const std::string bytes = datatest::ReadBytes(m_book.Path()) + "|" + datatest::ReadBytes(journalPath);
    m_told.clear();

    std::vector<std::pair<std::string, int>> rows;
    auto collect = [&](const CMessData& rec) { rows.emplace_back(rec.m_strText, rec.m_nNo); };
    // The two undated board entries count and the undated note does not. The day's list likewise
    // leaves out "note10", and the entry at nine on the next day falls outside it.
    EXPECT_EQ(m_book.ListUndated(collect), 2u);
    EXPECT_EQ(m_book.ListDay(day, collect), 2u);
    // Rows are not numbered in the records any more: they are found by identity.
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>> {
                        {"todo1", 42}, {"todo2", 42}, {"nine", 42}, {"eleven", 42}}));
    EXPECT_TRUE(m_told.empty());
    // Waits for any write a listing might have asked for, so that it would be seen in the bytes.
    m_book.Flush();
    EXPECT_EQ(datatest::ReadBytes(m_book.Path()) + "|" + datatest::ReadBytes(journalPath), bytes);
}

TEST_F(RecordBookTest, AnEndTimeChangeKeepsThePlaceAmongEqualStartsAndAnEntryCanBecomeANote)
{
    m_book.Load(kKeepAll, {});
    const TimeValue nine = Local(2002, 6, 25, 9);
    auto first = m_book.Add(Entry(nine, "first"));
    m_book.Add(Entry(nine, "second"));
    // The start is unchanged, so the record keeps its place ahead of "second"; taking it out and
    // inserting it again could put it behind its equal.
    first = m_book.SetTimes(first, nine, nine + 7200);
    EXPECT_EQ(DiskTexts(), (std::vector<std::string> {"first", "second"}));
    EXPECT_EQ(first->m_tmEnd, nine + 7200);

    m_book.MoveToNote(first, 5, {false, {10, 20, 240, 100}});
    EXPECT_EQ(first->m_nState, CMessData::StateNote);
    EXPECT_EQ(first->m_nNo, 5);
    ASSERT_FALSE(m_told.empty());
    EXPECT_EQ(m_told.back().m_nState, CMessData::StateNote);
    // Folds the journal, because the check below reads the data file alone and must find the
    // note's state and block there.
    ASSERT_TRUE(m_book.Save());
    std::vector<CMessData> stored;
    CMessStore::ReadRecords(datatest::ReadBytes(m_book.Path()),
                            [&](CMessData&& rec) { stored.push_back(rec); });
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].m_nState, CMessData::StateNote);
    EXPECT_EQ(stored[0].m_note, (NoteBlock {false, {10, 20, 240, 100}}));
}

} // namespace

namespace {

TEST_F(RecordBookTest, AnEditLandsOnTheRecordItBeganOnThroughEveryKindOfChange)
{
    m_book.Load(kKeepAll, {});
    const TimeValue nine = Local(2002, 6, 25, 9);
    m_book.Add(Entry(nine, "twin"));
    // A copy, not a reference: it keeps the id along with the old text and start, while the record
    // in the book moves on.
    const CMessData mine = *m_book.Add(Entry(nine, "twin")); // what a window keeps
    // The record's address. Comparing it after each case shows that the record itself was changed
    // and moved, not replaced by a new one.
    const CMessData* const where = &*m_book.Find(mine);
    // The changes add up on one record: the text becomes "mine" in the first case and stays, and
    // the start stays at nine less a minute from the third case until the last one clears it.
    const struct {
        const char* change;
        std::function<void(CRecordBook::iterator)> make;
        const char* text;
        TimeValue tmStart;
        std::int32_t nState;
    } cases[] = {
        {"text", [&](CRecordBook::iterator it) { m_book.SetText(it, "mine"); }, "mine", nine, 2},
        {"end", [&](CRecordBook::iterator it) { m_book.SetTimes(it, nine, nine + 60); }, "mine", nine, 2},
        {"start", [&](CRecordBook::iterator it) { m_book.SetTimes(it, nine - 60, nine); }, "mine", nine - 60, 2},
        {"note", [&](CRecordBook::iterator it) { m_book.MoveToNote(it, 2, {}); }, "mine", nine - 60, 1},
        {"block", [&](CRecordBook::iterator it) { m_book.SetNoteBlock(it, {false, {1, 2, 3, 4}}); }, "mine",
         nine - 60, 1},
        {"board", [&](CRecordBook::iterator it) { m_book.MoveToBoard(it); }, "mine", nine - 60, 2},
        {"undated", [&](CRecordBook::iterator it) { m_book.SetTimes(it, 0, 0); }, "mine", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // A message equal to the record as it was arrives while it is edited.
        m_book.Add(Entry(nine, "twin"));
        // From the fourth case on, the copy says nine while the record starts a minute earlier, so
        // Find has to go by the id and may not rely on the start or the text.
        const auto it = m_book.Find(mine); // the window's copy: its start may be stale
        ASSERT_NE(it, m_book.end());
        c.make(it);
        const auto found = m_book.Find(mine);
        ASSERT_NE(found, m_book.end());
        EXPECT_EQ(&*found, where);
        EXPECT_EQ(found->m_nId, mine.m_nId);
        EXPECT_EQ(found->m_strText, c.text);
        EXPECT_EQ(found->m_tmStart, c.tmStart);
        EXPECT_EQ(found->m_nState, c.nState);
    }
    std::set<std::uint32_t> ids;
    for (const CMessData& rec : m_book.Records())
        ids.insert(rec.m_nId);
    // Nine records, nine different ids, none of them 0: the two at the beginning and one more twin
    // in each of the seven cases.
    EXPECT_EQ(ids.size(), m_book.Records().size());
    EXPECT_EQ(ids.count(0), 0u);
    // The first twin and the seven that arrived during the edits; the record under edit no longer
    // counts, as its text is "mine".
    EXPECT_EQ(std::count_if(m_book.Records().begin(), m_book.Records().end(),
                            [](const CMessData& rec) { return rec.m_strText == "twin"; }),
              8);

    m_book.Remove(m_book.Find(mine));
    // Eight records still have the text and start of the copy, yet none is taken for it: a removed
    // record is not found through its equals.
    EXPECT_EQ(m_book.Find(mine), m_book.end());
    // The journal agrees: the next start reads what the book holds.
    EXPECT_EQ(DiskTexts(), std::vector<std::string>(8, "twin"));
}

} // namespace

namespace {

TEST_F(RecordBookTest, FoldsAskedForOneAfterAnotherEachFindTheFileTheLastOneWrote)
{
    // Runs with and without a file at the start, since in the first case the fold creates the data
    // file and in the second it replaces one.
    const struct {
        const char* what;
        bool bFileBefore;
    } cases[] = {{"no data file yet", false}, {"a data file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        CRecordBook book;
        book.SetPath(dir.File("MessData.dat"));
        std::vector<CRecordBook::FailureKind> failures;
        book.SetFailureReporter([&](const std::string&, CRecordBook::FailureKind kind, const std::string&) {
            failures.push_back(kind);
        });
        if (c.bFileBefore)
            datatest::WriteBytes(book.Path(), FileOf({"before"}));
        book.Load(kKeepAll, {});
        book.Add(Entry(0, "first"));
        book.Fold(); // at idle; the next one follows before its outcome is taken
        book.Add(Entry(0, "second"));
        // The file on disk is now the one the fold wrote. A book that still expected the file it
        // loaded would take its own work for a swapped file, report it as Replaced and refuse to
        // save.
        EXPECT_TRUE(book.Save());
        EXPECT_TRUE(failures.empty());
        EXPECT_FALSE(book.HasUnsaved());
        std::vector<std::string> texts;
        CMessStore::ReadRecords(datatest::ReadBytes(book.Path()),
                                [&](CMessData&& rec) { texts.push_back(rec.m_strText.str()); });
        // The entries are undated and keep the order they were added in, so the last text is
        // "second" in both cases, with or without "before" in front.
        EXPECT_EQ(texts.back(), "second");
    }
}

TEST_F(RecordBookTest, ChangesMadeWhileAFoldWritesAreNeitherInItsFileNorLost)
{
    const TimeValue day = Local(2024, 6, 3);
    {
        CMessStore store;
        for (int n = 0; n < 30000; ++n)
            store.Insert(Entry(n % 7 ? day + (n % 500) * 600 : 0, "record " + std::to_string(n) + std::string(n % 40, 'x')));
        datatest::WriteBytes(m_book.Path(), store.ToBytes({}).value());
    }
    m_book.Load(kKeepAll, {});
    m_book.Add(Entry(day, "before the fold"));
    const auto texts = [this] {
        std::vector<std::string> all;
        for (const CMessData& rec : m_book.Records())
            all.push_back(rec.m_strText.str());
        return all;
    };
    const std::vector<std::string> folded = texts();
    m_book.Fold();
    // While the writer makes and writes the file: every kind of change, on
    // records it has read and on ones it has not yet.
    int n = 0;
    for (auto it = m_book.Records().begin(); it != m_book.Records().end(); ++n) {
        const auto here = m_book.Find(*it);
        it = std::next(it, 97);
        switch (n % 4) {
        case 0: m_book.SetText(here, "edited " + std::to_string(n)); break;
        case 1: m_book.Remove(here); break;
        case 2: m_book.SetTimes(here, day + 86400 + n * 60, day + 86400 + n * 60 + 600); break;
        case 3: m_book.Add(Entry(day + n * 30, "added " + std::to_string(n))); break;
        }
        if (std::distance(it, m_book.Records().end()) < 97)
            break;
    }
    m_book.Flush();
    EXPECT_EQ(FileTexts(), folded); // the store as it was asked to fold, whole
    EXPECT_EQ(DiskTexts(), texts());
    EXPECT_TRUE(m_failures.empty());
}

} // namespace

namespace {

TEST_F(RecordBookTest, ADamagedFileThatCouldNotBeKeptAsideIsNeverWrittenOver)
{
    const std::filesystem::path dir = m_dir.Path();
    const std::string report = m_dir.File("report");
    std::string damaged = FileOf({"one", "two"});
    damaged[0] = 3; // three records said, two there
    const int nStatus = InMountNamespace(dir, [&] {
        const std::string path = (dir / "full/MessData.dat").string();
        datatest::WriteBytes(path, damaged);
        std::ofstream filler((dir / "full/filler").string(), std::ios::binary);
        // Leaves no room for a copy of the damaged file, while the damaged file itself is already
        // in place.
        filler << std::string(64 * 1024, 'x');
        filler.close();

        CRecordBook book;
        book.SetPath(path);
        book.SetUnsavedFolder((dir / "unsaved").string());
        std::ostringstream out;
        out << book.Load(kKeepAll, {}).status << ' ';
        book.Add(Entry(0, "three"));
        // The operands of << are evaluated from left to right since C++17, so the save is tried
        // before the file is read back and compared.
        out << book.Save() << ' ' << (datatest::ReadBytes(path) == damaged) << ' ';
        std::filesystem::remove(dir / "full/filler"); // room again
        out << book.Save() << " |";
        for (const auto& entry : std::filesystem::directory_iterator(dir / "full")) {
            const std::string name = entry.path().filename().string();
            // A prefix test: rfind from position 0 can match only at the beginning of the name.
            // Each copy prints one 1 or 0, so the single 1 in the expected report means one copy
            // with the same bytes as the damaged file.
            if (name.rfind("MessData.dat.damaged-", 0) == 0)
                out << ' ' << (datatest::ReadBytes(entry.path().string()) == damaged);
        }
        std::ofstream(report) << out.str();
        return 0;
    });
    if (nStatus < 0)
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    ASSERT_EQ(nStatus, 0);
    // Damaged; the first fold fails (no room to copy it) and writes nothing;
    // the next one copies it aside, once, before writing.
    EXPECT_EQ(datatest::ReadBytes(report), "2 0 1 1 | 1");
}

} // namespace

TEST(RecordsSenderAddress, EachRecordKeepsItsOwnThroughRemovalsAroundIt)
{
    // Kept in identity order, emptied on removal and swept once half are
    // empty: every lookup must still find its own record's address.
    store::CRecords records;
    std::vector<CMessStore::iterator> its;
    for (int i = 0; i < 40; ++i)
        its.push_back(records.Insert(Entry(0, "r" + std::to_string(i))));
    for (int i = 39; i >= 0; i -= 2) // out of order: some land before others
        records.SetSenderAddress(its[i]->m_nId, "10.0.0." + std::to_string(i));
    for (int i = 0; i < 40; i += 2)
        records.SetSenderAddress(its[i]->m_nId, "10.0.0." + std::to_string(i));
    std::vector<std::uint32_t> ids;
    for (auto it : its)
        ids.push_back(it->m_nId);
    for (int i = 0; i < 30; ++i) // past half: the emptied ones are swept
        records.Erase(its[i]);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(records.SenderAddress(ids[i]), i < 30 ? "" : "10.0.0." + std::to_string(i)) << i;
    records.SetSenderAddress(ids[35], "10.0.0.99"); // a new address replaces the old
    EXPECT_EQ(records.SenderAddress(ids[35]), "10.0.0.99");
    EXPECT_EQ(records.SenderAddress(ids[39]), "10.0.0.39");
}
