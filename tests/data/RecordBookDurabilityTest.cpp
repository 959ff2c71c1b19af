// When a change is on disk: a message is said durable only once the journal
// (or the run's own file) holds it; a journal that cannot be written costs
// no change of any kind; a data file swapped while the book runs is left
// alone.
#include "DataTestSupport.h"

#include "data/Journal.h"
#include "data/Outbox.h"
#include "data/RecordBook.h"
#include "data/Reminders.h"
#include "platform/AtomicFile.h"
#include "support/FaultDisk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using datatest::kKeepAll;
using datatest::Entry;
using datatest::Lines;
using datatest::Local;
using datatest::Note;
using datatest::TempDir;
using korvid::TimeValue;

namespace {

const TimeValue kNine = Local(2002, 6, 25, 9);

std::vector<std::string> LinesOfFile(const std::string& path)
{
    CMessStore store;
    EXPECT_EQ(store.LoadBytes(datatest::ReadBytes(path), kKeepAll, {}).status, CMessStore::LoadResult::Ok)
        << path;
    return Lines(store);
}

// What the next start reads from the data file and journal at path.
std::vector<std::string> OnDisk(const std::string& path)
{
    CMessStore store;
    journal::LoadReadOnly(path, datatest::ReadBytes(path), store);
    return Lines(store);
}

std::string FileOf(const std::vector<CMessData>& records)
{
    CMessStore store;
    for (const CMessData& rec : records)
        store.Insert(rec);
    return store.ToBytes({}).value();
}

// A book on dir/MessData.dat holding a TODO, an entry and a note, its
// failures counted.
struct Fixture {
    explicit Fixture(const TempDir& dir)
        : path(dir.File("MessData.dat"))
    {
        datatest::WriteBytes(path, FileOf({Entry(0, "todo"), Entry(kNine, "entry"),
                                           Note(kNine + 60, "note", {1, 2, 3, 4})}));
        book.SetPath(path);
        book.SetUnsavedFolder(dir.File("unsaved"));
        book.SetFailureReporter([this](const std::string& where, CRecordBook::FailureKind kind,
                                       const std::string&) { failures.emplace_back(where, kind); });
        book.Load(kKeepAll, {});
    }
    CRecordBook::iterator Find(const char* text)
    {
        for (auto it = book.Records().begin(); it != book.Records().end(); ++it)
            if (it->m_strText == text)
                return book.Find(*it);
        ADD_FAILURE() << "no record " << text;
        return book.end();
    }
    // WhenDurable's answer after the writes asked for so far have ended;
    // the writer's early word is counted in nOnDisk.
    std::optional<bool> Durable()
    {
        std::optional<bool> answer;
        book.WhenDurable([&](bool bDurable) { answer = bDurable; }, [this] { ++nOnDisk; });
        book.Flush();
        return answer;
    }

    std::string path;
    CRecordBook book;
    std::atomic<int> nOnDisk {0};
    std::vector<std::pair<std::string, CRecordBook::FailureKind>> failures;
};

// TMPDIR set for a while: the system's temporary folder is the book's last
// fallback for its own file.
class TmpDirGuard {
public:
    explicit TmpDirGuard(const std::string& value)
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpDirGuard()
    {
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> m_old;
};

} // namespace

TEST(RecordBookDurability, AMessageIsSaidDurableOnlyOnceTheJournalHoldsIt)
{
    TempDir dir;
    Fixture f(dir);
    std::atomic<int> nWoken {0};
    f.book.SetWaker([&] { ++nWoken; });
    const CMessData message(Local(2002, 6, 25, 10), "pc2", "pc1", "acknowledged", 0, 0,
                            CMessData::StateBoard, 0);
    f.book.Add(message);
    std::vector<std::pair<bool, bool>> answers; // durable, and on disk when told
    const auto onDisk = [&] {
        const std::vector<std::string> disk = OnDisk(f.path);
        return std::count(disk.begin(), disk.end(), "acknowledged/2/0-0") == 1;
    };
    // The writer's word comes first, on its own thread, before any Pump.
    std::atomic<bool> bWriterSaid {false};
    std::atomic<bool> bOnDiskThen {false};
    const std::thread::id owner = std::this_thread::get_id();
    f.book.WhenDurable([&](bool bDurable) { answers.emplace_back(bDurable, onDisk()); },
                       [&] {
                           bOnDiskThen = std::this_thread::get_id() != owner && onDisk();
                           bWriterSaid = true;
                       });
    EXPECT_TRUE(answers.empty()) << "told on the owner's thread, from Pump";
    for (int n = 0; n < 500 && !bWriterSaid; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(bWriterSaid);
    EXPECT_TRUE(bOnDiskThen) << "said on the writer's thread once the journal holds it";
    EXPECT_TRUE(answers.empty());

    // The owner pumps when the writer wakes it, as the program's event loop does.
    for (int n = 0; n < 500 && answers.empty(); ++n) {
        if (nWoken > 0)
            f.book.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(answers, (std::vector<std::pair<bool, bool>> {{true, true}}));

    // Asked again with nothing new: answered at once.
    EXPECT_EQ(f.Durable(), true);
    std::optional<bool> now;
    f.book.WhenDurable([&](bool bDurable) { now = bDurable; });
    EXPECT_EQ(now, true);

    // Killed here, without a save: the next start has it.
    CRecordBook next;
    next.SetPath(f.path);
    next.Load(kKeepAll, {});
    EXPECT_EQ(Lines(next.Records()), Lines(f.book.Records()));
    EXPECT_TRUE(f.failures.empty());
}

TEST(RecordBookDurability, AJournalThatCannotBeWrittenLosesNoChangeOfAnyKind)
{
    const struct {
        const char* kind;
        std::function<void(Fixture&)> change;
    } cases[] = {
        {"Add", [](Fixture& f) { f.book.Add(Entry(kNine + 30, "added")); }},
        {"Remove", [](Fixture& f) { f.book.Remove(f.Find("todo")); }},
        {"MoveToBoard", [](Fixture& f) { f.book.MoveToBoard(f.Find("note")); }},
        {"MoveToNote", [](Fixture& f) { f.book.MoveToNote(f.Find("entry"), 4, {true, {7, 8, 9, 10}}); }},
        {"SetNoteBlock", [](Fixture& f) { f.book.SetNoteBlock(f.Find("note"), {false, {50, 60, 70, 80}}); }},
        {"SetText", [](Fixture& f) { f.book.SetText(f.Find("entry"), "edited"); }},
        {"SetTimes same start", [](Fixture& f) { f.book.SetTimes(f.Find("entry"), kNine, kNine + 7200); }},
        {"SetTimes new start", [](Fixture& f) { f.book.SetTimes(f.Find("todo"), kNine - 3600, kNine); }},
    };
    const std::pair<bool, bool> ways[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    for (const auto& [bLater, bOwnFile] : ways) {
        for (const auto& c : cases) {
            // The journal never made, or broken once in use; the own file
            // written, or not even that.
            SCOPED_TRACE(std::string(c.kind) + (bLater ? ", the journal broken once in use" : "")
                         + (bOwnFile ? "" : ", no own file either"));
            TempDir dir;
            TempDir exit;
            Fixture f(dir);
            if (bLater) {
                f.book.Add(Entry(kNine + 90, "journaled"));
                ASSERT_EQ(f.Durable(), true);
                std::filesystem::remove(journal::PathFor(f.path));
            }
            const std::vector<std::string> before = Lines(f.book.Records());
            const int nOnDiskBefore = f.nOnDisk;
            // The journal's place is taken by a folder.
            std::filesystem::create_directory(journal::PathFor(f.path));
            std::optional<TmpDirGuard> tmp;
            if (!bOwnFile) {
                datatest::WriteBytes(dir.File("plain"), "x");
                f.book.SetUnsavedFolder(dir.File("plain/unsaved"));
                tmp.emplace(dir.File("plain"));
            }
            c.change(f);
            const std::vector<std::string> after = Lines(f.book.Records());
            ASSERT_NE(after, before);

            EXPECT_EQ(f.Durable(), bOwnFile);
            EXPECT_EQ(f.nOnDisk, nOnDiskBefore) << "the writer never vouches for a journal that failed";
            ASSERT_FALSE(f.failures.empty());
            EXPECT_EQ(f.failures[0].first, journal::PathFor(f.path));
            EXPECT_EQ(f.failures.size(), bOwnFile ? 1u : 2u);
            if (!bOwnFile) {
                EXPECT_EQ(f.failures[1].second, CRecordBook::FailureKind::Undurable);
            }
            const std::vector<std::string> own = CRecordBook::UnsavedFiles(dir.File("unsaved"));
            ASSERT_EQ(own.size(), bOwnFile ? 1u : 0u);
            if (bOwnFile) {
                EXPECT_EQ(LinesOfFile(own[0]), after);
            }
            EXPECT_TRUE(f.book.HasUnsaved());

            // At the end, what the run holds goes into the unsaved file.
            tmp.reset();
            const std::string kept = f.book.SaveUnsaved(exit.Path().string());
            ASSERT_FALSE(kept.empty());
            EXPECT_EQ(LinesOfFile(kept), after);
            EXPECT_EQ(CRecordBook::UnsavedFiles(dir.File("unsaved")).size()
                          + CRecordBook::UnsavedFiles(exit.Path()).size(),
                      1u)
                << "one unsaved file per run";
            EXPECT_FALSE(f.book.HasUnsaved());
        }
    }
}

TEST(RecordBookDurability, ADataFileSwappedWhileRunningIsLeftAloneAndTheJournalGoesOn)
{
    const struct {
        const char* what;
        std::function<void(const std::string& path)> swap;
    } cases[] = {
        {"another file in its place",
         [](const std::string& path) {
             datatest::WriteBytes(path + ".other", FileOf({Entry(0, "someone else's")}));
             ASSERT_EQ(::chmod((path + ".other").c_str(), 0), 0);
             std::filesystem::rename(path + ".other", path);
         }},
        {"its owner may not read it", [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Fixture f(dir);
        const std::string loaded = datatest::ReadBytes(f.path);
        f.book.Add(Entry(0, "before"));
        ASSERT_EQ(f.Durable(), true);
        c.swap(f.path);
        struct stat st {};
        ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
        const std::string bytes = datatest::ReadBytes(f.path);

        // A fold at idle finds it, says so once, and leaves it; the change
        // before it is durable in the journal all the same.
        f.book.Add(Entry(0, "during"));
        f.book.Fold();
        EXPECT_EQ(f.Durable(), true);
        EXPECT_FALSE(f.book.Save());
        f.book.Add(Entry(0, "after"));
        EXPECT_EQ(f.Durable(), true);
        EXPECT_FALSE(f.book.Save());
        ASSERT_EQ(f.failures.size(), 1u);
        EXPECT_EQ(f.failures[0].first, f.path);
        EXPECT_EQ(f.failures[0].second, CRecordBook::FailureKind::Replaced);

        struct stat now {};
        ASSERT_EQ(::stat(f.path.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, st.st_ino);
        EXPECT_EQ(now.st_mode, st.st_mode);
        EXPECT_EQ(datatest::ReadBytes(f.path), bytes);

        // The journal holds every change, for the file the book loaded.
        CMessStore replayed;
        replayed.LoadBytes(loaded, kKeepAll, {});
        journal::Replay(datatest::ReadBytes(journal::PathFor(f.path)), journal::StampOf(loaded), replayed);
        EXPECT_EQ(Lines(replayed), Lines(f.book.Records()));
        EXPECT_EQ(Lines(replayed).size(), 6u);

        EXPECT_TRUE(f.book.HasUnsaved());
        const std::string kept = f.book.SaveUnsaved(dir.File("unsaved"));
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(LinesOfFile(kept), Lines(f.book.Records()));
    }
}

TEST(RecordBookDurability, AJournalRemovedWhileRunningIsNotWrittenWhereNoStartReadsIt)
{
    TempDir dir;
    Fixture f(dir);
    f.book.Add(Entry(0, "journaled"));
    ASSERT_EQ(f.Durable(), true);
    const std::string journalPath = journal::PathFor(f.path);
    std::filesystem::remove(journalPath);

    f.book.Add(Entry(0, "after the removal"));
    EXPECT_EQ(f.Durable(), true) << "in the own file";
    const std::vector<std::string> own = CRecordBook::UnsavedFiles(dir.File("unsaved"));
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(LinesOfFile(own[0]), Lines(f.book.Records()));
    ASSERT_EQ(f.failures.size(), 1u);
    EXPECT_EQ(f.failures[0].first, journalPath);
    EXPECT_TRUE(f.book.HasUnsaved());

    // A fold puts everything into the data file and starts a new journal.
    EXPECT_TRUE(f.book.Save());
    EXPECT_FALSE(f.book.HasUnsaved());
    f.book.Add(Entry(0, "into the new journal"));
    EXPECT_EQ(f.Durable(), true);
    EXPECT_EQ(OnDisk(f.path), Lines(f.book.Records()));
    EXPECT_EQ(Lines(f.book.Records()).size(), 6u);
    EXPECT_TRUE(CRecordBook::UnsavedFiles(dir.File("unsaved")).empty()) << "not needed any more";
}

TEST(RecordBookDurability, AfterANewPathThatTakesNothingTheOldJournalVouchesForNothing)
{
    TempDir dir;
    Fixture f(dir);
    f.book.Add(Entry(0, "journaled"));
    ASSERT_EQ(f.Durable(), true);
    const int nOnDiskBefore = f.nOnDisk;
    datatest::WriteBytes(dir.File("plain"), "x");
    f.book.SetPath(dir.File("plain/MessData.dat")); // its folder cannot be made

    // The next start reads the new path: what the old journal takes is not
    // where it looks.
    f.book.Add(Entry(0, "after the new path"));
    EXPECT_EQ(f.Durable(), true) << "in the own file";
    EXPECT_EQ(f.nOnDisk, nOnDiskBefore);
    const std::vector<std::string> own = CRecordBook::UnsavedFiles(dir.File("unsaved"));
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(LinesOfFile(own[0]), Lines(f.book.Records()));
    EXPECT_TRUE(f.book.HasUnsaved());
}

TEST(RecordBookDurability, AFoldWhoseMarkFindsNoRoomLeavesTheDataFileAsItWasAndIsTold)
{
    TempDir dir;
    testsupport::CFaultDisk disk({dir.Path().string()});
    const korvid::CDiskIoScope scope(disk);
    Fixture f(dir);
    disk.TakeAsDurable();
    f.book.Add(Entry(0, "before the fold"));
    ASSERT_EQ(f.Durable(), true);
    const std::string before = datatest::ReadBytes(f.path);

    // The new data file took the last free pages: the journal's mark finds none.
    disk.Refuse(journal::PathFor(f.path), ENOSPC, true);
    EXPECT_FALSE(f.book.Save());
    disk.Refuse("", 0);
    EXPECT_EQ(datatest::ReadBytes(f.path), before) << "the old file stays beside the journal naming it";
    ASSERT_EQ(f.failures.size(), 1u);
    EXPECT_EQ(f.failures[0], std::make_pair(f.path, CRecordBook::FailureKind::NoSpace));

    f.book.Add(Entry(0, "after the fold"));
    ASSERT_EQ(f.Durable(), true);
    const std::vector<std::string> held = Lines(f.book.Records());
    disk.PowerCut(true); // killed now, with the names as they are
    EXPECT_EQ(OnDisk(f.path), held);
    EXPECT_FALSE(std::filesystem::exists(korvid::TempPathFor(f.path)));
}

TEST(RecordBookDurability, AJournalWithRoomAgainTakesTheNextChangeAndTheOwnFileGoes)
{
    TempDir dir;
    testsupport::CFaultDisk disk({dir.Path().string()});
    const korvid::CDiskIoScope scope(disk);
    Fixture f(dir);
    disk.TakeAsDurable();
    f.book.Add(Entry(0, "before"));
    ASSERT_EQ(f.Durable(), true);

    disk.Refuse(journal::PathFor(f.path), ENOSPC, true);
    f.book.Add(Entry(0, "disk full"));
    ASSERT_EQ(f.Durable(), true) << "the own file holds it";
    ASSERT_EQ(CRecordBook::UnsavedFiles(dir.File("unsaved")).size(), 1u);

    // Room again, and no fold: the next append carries both changes.
    disk.Refuse("", 0);
    f.book.Add(Entry(0, "room again"));
    ASSERT_EQ(f.Durable(), true);
    EXPECT_FALSE(f.book.HasUnsaved());
    f.book.Flush(); // the own file's removal, asked for once the append ended
    EXPECT_TRUE(CRecordBook::UnsavedFiles(dir.File("unsaved")).empty());
    const std::vector<std::string> held = Lines(f.book.Records());
    disk.PowerCut(true);
    EXPECT_EQ(OnDisk(f.path), held);
}

TEST(RecordBookDurability, ChangesNoJournalTookDoNotPutTheJournalsAfterThemOnDiskEarly)
{
    TempDir dir;
    testsupport::CFaultDisk disk({dir.Path().string()});
    const korvid::CDiskIoScope scope(disk);
    Fixture f(dir);
    std::filesystem::create_directories(dir.File("locked"));
    disk.Refuse(dir.File("locked"), EACCES);
    f.book.SetPath(dir.File("locked/MessData.dat"));
    f.book.Flush(); // the failure is known
    // A burst of messages while only the own file takes them.
    for (int n = 0; n < 12; ++n)
        f.book.Add(Entry(0, "burst " + std::to_string(n)));
    ASSERT_EQ(f.Durable(), true);
    disk.Refuse("", 0);
    f.book.SetPath(dir.File("MessData2.dat"));

    // The machine stops at the next disk call: the next change is on disk nowhere.
    disk.CrashAt(disk.Calls() + 1);
    f.book.Add(Entry(0, "after"));
    std::optional<bool> answer;
    f.book.WhenDurable([&](bool bDurable) { answer = bDurable; });
    f.book.Flush();
    EXPECT_EQ(answer, false) << "said durable while on disk nowhere";
}

TEST(RecordBookDurability, AStartRemovesTheTemporaryFilesOfWritesAKilledRunLeft)
{
    TempDir dir;
    const TmpDirGuard tmp(dir.File("tmp"));
    std::filesystem::create_directories(dir.File("unsaved"));
    std::filesystem::create_directories(dir.File("tmp"));
    const std::vector<std::string> leftOver {
        dir.File("unsaved/unsaved-20270101-000000.dat.saving"),
        dir.File("tmp/unsaved-20270101-000001-2.dat.saving"),
        dir.File("MessData.dat.journal.saving"),
        dir.File("Outbox.dat.saving"),
        dir.File("Reminders.txt.saving"),
    };
    const std::vector<std::string> kept {
        dir.File("unsaved/unsaved-20270101-000002.dat"), // what a run could not save
        dir.File("unsaved/notes.txt.saving"),             // not the book's
    };
    for (const std::string& path : leftOver)
        datatest::WriteBytes(path, "half");
    for (const std::string& path : kept)
        datatest::WriteBytes(path, "whole");
    datatest::WriteBytes(dir.File("Outbox.dat.lock"), "");

    Fixture f(dir);
    std::vector<CMessData> outbox;
    EXPECT_TRUE(COutbox(dir.File("Outbox.dat")).Read(outbox));
    reminders::CLog log;
    EXPECT_TRUE(log.Load(dir.File("Reminders.txt")));
    for (const std::string& path : leftOver)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const std::string& path : kept)
        EXPECT_EQ(datatest::ReadBytes(path), "whole") << path;
}
