// A store's life run again and again, with each disk call of it in turn
// failed (no space, an I/O error, no permission) and, apart from that, with
// the machine stopped at it, keeping only what had been made durable. After
// each run the next start must load every file, hold every change that was
// said durable (or the user was told and an unsaved file holds it), and
// find no temporary file. KORVID_STORE_FAULTS=long runs a longer life;
// KORVID_STORE_FAULTS_TRACE=1 lists the calls of the life untouched, and
// KORVID_STORE_FAULTS_AT=N tries call N alone and lists the calls of its runs.
#include "data/DataTestSupport.h"
#include "data/Journal.h"
#include "data/Outbox.h"
#include "data/RecordBook.h"
#include "data/Reminders.h"
#include "support/FaultDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using datatest::kKeepAll;
using datatest::Lines;
using datatest::Local;
using testsupport::CFaultDisk;

namespace {

namespace fs = std::filesystem;

const korvid::TimeValue kNine = Local(2002, 6, 25, 9);

struct Fault {
    enum Kind { None, Fail, Crash } kind = None;
    std::uint64_t nAt = 0;
    int nErrno = 0;
    bool bNamesAsNow = false; // the power cut keeps the names as they are, not as synced
};

// The folders of one run.
struct Place {
    explicit Place(const fs::path& root)
        : data((root / "data").string())
        , data2((root / "data2").string())
        , bad((root / "bad").string())
        , unsaved((root / "unsaved").string())
        , tmp((root / "tmp").string())
    {
    }
    std::vector<std::string> Folders() const { return {data, data2, bad, unsaved, tmp}; }
    std::string data, data2, bad, unsaved, tmp;
};

// What a run left for the next start to prove.
struct Outcome {
    std::uint64_t nCalls = 0;
    std::uint64_t nExitAt = 0; // the calls made before the exit began
    bool bFaulted = false;
    std::string strFaultCall;
    std::vector<std::string> trace;
    std::vector<std::vector<std::string>> states; // the store after each change, the first before any
    std::size_t nAcked = 0;   // the last change said durable before the fault
    bool bTold = false;       // a failure was reported (before a crash)
    std::string strPath;      // the data file the next start reads
    std::optional<CMessData> outboxKept; // said written to the outbox
};

class CLife {
public:
    CLife(CFaultDisk& disk, const Place& place, Fault fault, std::uint64_t nExitAt, int nRounds)
        : m_disk(disk), m_place(place), m_fault(fault), m_nExitAt(nExitAt), m_nRounds(nRounds)
    {
    }

    Outcome Run()
    {
        {
            CRecordBook book;
            m_pBook = &book;
            SetPath(m_place.data + "/MessData.dat");
            book.SetUnsavedFolder(m_place.unsaved);
            book.SetFailureReporter([this](const std::string&, CRecordBook::FailureKind, const std::string&) {
                if (!m_disk.Crashed())
                    m_out.bTold = true;
            });
            book.Load(kKeepAll, {});
            m_out.states.push_back(Lines(book.Records()));
            for (int nRound = 0; nRound < m_nRounds; ++nRound)
                Round(nRound);
            m_out.nExitAt = m_disk.Calls();
            // A failure before the exit is followed by a kill: every change
            // said durable must be so without the exit's writes.
            if (m_fault.kind != Fault::Fail || m_fault.nAt > m_nExitAt)
                Exit();
            else
                book.Flush();
            m_pBook = nullptr;
        }
        m_disk.PowerCut(m_fault.bNamesAsNow);
        m_out.nCalls = m_disk.Calls();
        m_out.bFaulted = m_fault.kind == Fault::Fail ? m_disk.Failed()
                                                     : m_fault.kind == Fault::Crash && m_out.nCalls >= m_fault.nAt;
        m_out.strFaultCall = m_disk.FaultCall();
        m_out.trace = m_disk.Trace();
        return m_out;
    }

private:
    CRecordBook& Book() { return *m_pBook; }

    // As the settings dialog does: the profile names the new path once the
    // book has written to it.
    void SetPath(const std::string& path)
    {
        Book().SetPath(path);
        if (!m_disk.Crashed())
            m_out.strPath = path;
    }

    // Each change is asked after, as the receiver asks before it answers.
    void Changed(bool bPump = true)
    {
        m_out.states.push_back(Lines(Book().Records()));
        const std::size_t nChange = m_out.states.size() - 1;
        Book().WhenDurable([this, nChange](bool bDurable) {
            if (bDurable && !m_disk.Crashed())
                m_out.nAcked = std::max(m_out.nAcked, nChange);
        });
        if (bPump)
            Book().Pump();
    }

    CRecordBook::iterator Find(const std::string& text)
    {
        for (auto it = Book().Records().begin(); it != Book().Records().end(); ++it)
            if (it->m_strText == text)
                return Book().Find(*it);
        ADD_FAILURE() << "no record " << text;
        return Book().end();
    }

    void Add(const std::string& text, korvid::TimeValue tmStart, bool bPump = true)
    {
        Book().Add(datatest::Entry(tmStart, text));
        Changed(bPump);
    }

    void Round(int nRound)
    {
        const std::string r = "r" + std::to_string(nRound) + " ";
        const korvid::TimeValue day = kNine + nRound * 86400;
        // Entries made here and messages received.
        for (int i = 0; i < 3; ++i)
            Add(r + "entry " + std::to_string(i), day + i * 3600);
        Book().Add(CMessData(day - 600, "sender", "me", r + "received", day + 7200, day + 10800,
                             CMessData::StateBoard, 0));
        Changed();
        Book().Flush();
        // Edited, to a note and back, deleted.
        Book().SetText(Find(r + "entry 0"), r + "edited");
        Changed();
        Book().SetTimes(Find(r + "edited"), day + 1800, day + 5400);
        Changed();
        Book().MoveToNote(Find(r + "entry 1"), 1, NoteBlock {true, {10, 20, 200, 120}});
        Changed();
        Book().SetNoteBlock(Find(r + "entry 1"), NoteBlock {false, {30, 40, 220, 140}});
        Changed();
        Book().MoveToBoard(Find(r + "entry 1"));
        Changed();
        Book().Remove(Find(r + "entry 2"));
        Changed();
        Book().Flush();
        // The outbox and the reminders beside the store.
        const CMessData kept(day, "me", "peer", r + "kept", 0, 0, CMessData::StateBoard, 0);
        if (COutbox(m_place.data + "/Outbox.dat").Add({kept}) && !m_disk.Crashed())
            m_out.outboxKept = kept;
        reminders::CLog log;
        log.Add(reminders::Key {day, day - 600, 42, 0});
        log.Save(m_place.data + "/Reminders.txt", day);
        Book().Fold();
        Book().Flush();
        // The disk is full for a while: the journal fails, then takes
        // everything again.
        m_disk.Refuse("/", ENOSPC, true);
        Add(r + "full 0", day + 3 * 3600);
        Add(r + "full 1", day + 4 * 3600);
        Book().Flush();
        m_disk.Refuse("", 0);
        Add(r + "after full", day + 5 * 3600);
        Book().Flush();
        // A new data path that takes nothing; a burst of messages meanwhile;
        // then one that does.
        m_disk.Refuse(m_place.bad, EACCES);
        SetPath(m_place.bad + "/MessData.dat");
        Book().Flush();
        for (int i = 0; i < 12; ++i)
            Add(r + "burst " + std::to_string(i), day + 6 * 3600 + i * 60, false);
        Book().Flush();
        m_disk.Refuse("", 0);
        const std::string other = (nRound % 2 == 0 ? m_place.data2 : m_place.data) + "/MessData.dat";
        SetPath(other);
        Book().Flush();
        for (int i = 0; i < 3; ++i)
            Add(r + "moved " + std::to_string(i), day + 7 * 3600 + i * 60);
        Book().Flush();
        // A fold on the new path, and changes after it.
        Book().Fold();
        Book().Flush();
        Add(r + "late 0", day + 8 * 3600);
        Book().SetText(Find(r + "late 0"), r + "late edited");
        Changed();
        Book().Flush();
    }

    // As the program ends: the store saved, what it could not save kept.
    void Exit()
    {
        Book().Save();
        if (!Book().HasUnsaved())
            return;
        if (Book().SaveUnsaved(m_place.unsaved).empty())
            Book().SaveUnsaved(m_place.tmp);
    }

    CFaultDisk& m_disk;
    const Place& m_place;
    Fault m_fault;
    std::uint64_t m_nExitAt;
    int m_nRounds;
    CRecordBook* m_pBook = nullptr;
    Outcome m_out;
};

struct Verdict {
    bool bLost = false, bUnloadable = false, bLeftover = false;
    std::string strWhy;
};

std::vector<std::string> LinesOfBytes(const std::string& bytes, bool& bOk)
{
    CMessStore store;
    bOk = store.LoadBytes(bytes, kKeepAll, {}).status == CMessStore::LoadResult::Ok;
    return Lines(store);
}

// The next start, on the files the run left.
Verdict Check(const Place& place, const Outcome& out)
{
    Verdict v;
    std::vector<std::string> loaded;
    {
        CRecordBook next;
        next.SetPath(out.strPath);
        next.SetUnsavedFolder(place.unsaved);
        const CRecordBook::LoadResult result = next.Load(kKeepAll, {});
        loaded = Lines(next.Records());
        if (result.status == CMessStore::LoadResult::Damaged || result.status == CMessStore::LoadResult::Unreadable
            || result.journal.status == journal::ReplayResult::Unmatched
            || result.journal.bDamaged) {
            v.bUnloadable = true;
            v.strWhy += " the data file or its journal does not load;";
        }
    }
    // The rest of a start: the outbox and the reminders read.
    std::vector<CMessData> outbox;
    reminders::CLog log;
    if (!COutbox(place.data + "/Outbox.dat").Read(outbox) || !log.Load(place.data + "/Reminders.txt")) {
        v.bUnloadable = true;
        v.strWhy += " the outbox or the reminders cannot be read;";
    }
    // Every file in every folder loads; none is left half-written where a
    // start looks (a crash while a new path was being written leaves its
    // temporary files there until that path is chosen again).
    const std::string strDataFolder = fs::path(out.strPath).parent_path().string();
    for (const std::string& folder : place.Folders()) {
        const bool bStartLooks = folder == strDataFolder || folder == place.data || folder == place.unsaved
                              || folder == place.tmp;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            const std::string path = entry.path().string();
            bool bOk = true;
            if (name.ends_with(".saving") || name.find(".before-write-") != std::string::npos) {
                // The data file's and journal's of a path the start does not read.
                if (!bStartLooks || (name.starts_with("MessData.dat") && folder != strDataFolder))
                    continue;
                v.bLeftover = true;
                v.strWhy += " left: " + name + ";";
                continue;
            }
            if (name.find(".unmatched-") != std::string::npos || name.find(".damaged-") != std::string::npos) {
                bOk = false;
            } else if (name.ends_with(".dat") && name != "Outbox.dat") {
                CMessStore store;
                journal::ReadOnlyResult read = journal::LoadReadOnly(path, datatest::ReadBytes(path), store);
                bOk = read.file.status == CMessStore::LoadResult::Ok
                   && read.journal.status != journal::ReplayResult::Unmatched
                   && !read.journal.bDamaged && !read.bJournalUnreadable;
            } else if (name == "Outbox.dat") {
                std::vector<CMessData> kept;
                bOk = COutbox(path).Read(kept);
            } else if (name == "Reminders.txt") {
                reminders::CLog log;
                bOk = log.Load(path);
            }
            if (!bOk) {
                v.bUnloadable = true;
                v.strWhy += " does not load: " + path + ";";
            }
        }
    }
    // Every change said durable: the state the start loads is one after it.
    const auto later = [&](const std::vector<std::string>& state) {
        for (std::size_t k = out.nAcked; k < out.states.size(); ++k)
            if (out.states[k] == state)
                return true;
        return false;
    };
    bool bHeld = later(loaded);
    if (!bHeld && out.bTold) {
        std::vector<std::string> files = CRecordBook::UnsavedFiles(place.unsaved);
        for (const std::string& file : CRecordBook::UnsavedFiles(place.tmp))
            files.push_back(file);
        for (const std::string& file : files) {
            bool bOk = false;
            if (later(LinesOfBytes(datatest::ReadBytes(file), bOk)) && bOk)
                bHeld = true;
        }
    }
    if (!bHeld) {
        v.bLost = true;
        v.strWhy += " changes said durable up to #" + std::to_string(out.nAcked) + " of "
                  + std::to_string(out.states.size() - 1) + " are not where the next start reads them ("
                  + std::to_string(loaded.size()) + " records loaded from " + out.strPath + ")"
                  + (out.bTold ? ", nor in an unsaved file;" : ", and no one was told;");
    }
    if (out.outboxKept) {
        std::vector<CMessData> kept;
        COutbox(place.data + "/Outbox.dat").Read(kept);
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const CMessData& k) { return COutbox::SameMessage(k, *out.outboxKept); })) {
            v.bLost = true;
            v.strWhy += " the outbox lost a message it said it kept;";
        }
    }
    return v;
}

// TMPDIR for one run: the system's temporary folder is one of the places
// an unsaved file may go.
class TmpDirGuard {
public:
    explicit TmpDirGuard(const std::string& dir)
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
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

struct RunResult {
    Outcome out;
    Verdict verdict;
};

RunResult RunOnce(Fault fault, std::uint64_t nExitAt, int nRounds)
{
    datatest::TempDir root;
    const Place place(root.Path());
    const TmpDirGuard tmp(place.tmp);
    RunResult run;
    {
        CFaultDisk disk(place.Folders());
        if (fault.kind == Fault::Fail)
            disk.FailAt(fault.nAt, fault.nErrno);
        else if (fault.kind == Fault::Crash)
            disk.CrashAt(fault.nAt);
        const korvid::CDiskIoScope scope(disk);
        run.out = CLife(disk, place, fault, nExitAt, nRounds).Run();
    }
    run.verdict = Check(place, run.out);
    return run;
}

std::string ErrnoName(int nErrno)
{
    switch (nErrno) {
    case ENOSPC: return "ENOSPC";
    case EIO: return "EIO";
    case EACCES: return "EACCES";
    default: return std::to_string(nErrno);
    }
}

} // namespace

TEST(StoreFaults, EveryDiskCallFailedOrCutLosesNothingSaidDurable)
{
    const char* length = std::getenv("KORVID_STORE_FAULTS");
    const int nRounds = length && std::string(length) == "long" ? 3 : 1;

    // The life untouched: it must hold up on its own, and says how many calls it makes.
    const RunResult clean = RunOnce({}, 0, nRounds);
    ASSERT_FALSE(clean.verdict.bLost || clean.verdict.bUnloadable || clean.verdict.bLeftover)
        << clean.verdict.strWhy;
    ASSERT_EQ(clean.out.nAcked, clean.out.states.size() - 1) << "every change is said durable in the end";
    const std::uint64_t nPoints = clean.out.nCalls;
    const std::uint64_t nExitAt = clean.out.nExitAt;
    ASSERT_GT(nPoints, 50u);
    if (std::getenv("KORVID_STORE_FAULTS_TRACE"))
        for (std::size_t i = 0; i < clean.out.trace.size(); ++i)
            std::printf("call %zu: %s\n", i + 1, clean.out.trace[i].c_str());

    std::size_t nFailed = 0, nCrashed = 0, nLost = 0, nUnloadable = 0, nLeftover = 0;
    std::vector<std::string> findings;
    const auto tally = [&](const Fault& fault, const RunResult& run) {
        nLost += run.verdict.bLost;
        nUnloadable += run.verdict.bUnloadable;
        nLeftover += run.verdict.bLeftover;
        if ((run.verdict.bLost || run.verdict.bUnloadable || run.verdict.bLeftover) && findings.size() < 40)
            findings.push_back((fault.kind == Fault::Crash ? "crash at " : "fail (" + ErrnoName(fault.nErrno) + ") at ")
                               + std::to_string(fault.nAt) + (fault.bNamesAsNow ? ", names as they were" : "")
                               + " [" + run.out.strFaultCall + "]:" + run.verdict.strWhy);
    };
    const char* only = std::getenv("KORVID_STORE_FAULTS_AT"); // one call, to look into a finding
    for (std::uint64_t n = only ? std::stoull(only) : 1; n <= (only ? std::stoull(only) : nPoints); ++n) {
        // Each fault is followed by a power cut, seen both ways: the names
        // as last synced, and as they were.
        for (const bool bNamesAsNow : {false, true}) {
            for (const int nErrno : {ENOSPC, EIO, EACCES}) {
                const Fault fault {Fault::Fail, n, nErrno, bNamesAsNow};
                const RunResult run = RunOnce(fault, nExitAt, nRounds);
                nFailed += run.out.bFaulted;
                tally(fault, run);
                if (only)
                    for (std::size_t i = 0; i < run.out.trace.size(); ++i)
                        std::printf("%s call %zu: %s\n", ErrnoName(nErrno).c_str(), i + 1,
                                    run.out.trace[i].c_str());
            }
            const Fault fault {Fault::Crash, n, 0, bNamesAsNow};
            const RunResult run = RunOnce(fault, nExitAt, nRounds);
            nCrashed += run.out.bFaulted;
            tally(fault, run);
        }
    }
    for (const std::string& finding : findings)
        std::printf("store_faults: %s\n", finding.c_str());
    std::printf("store_faults io_points=%llu failed=%zu crashed=%zu lost=%zu unloadable=%zu leftover=%zu\n",
                static_cast<unsigned long long>(nPoints), nFailed, nCrashed, nLost, nUnloadable, nLeftover);
    std::fflush(stdout);
    EXPECT_GT(nFailed, 0u);
    EXPECT_GT(nCrashed, 0u);
    EXPECT_EQ(nLost, 0u);
    EXPECT_EQ(nUnloadable, 0u);
    EXPECT_EQ(nLeftover, 0u);
}
