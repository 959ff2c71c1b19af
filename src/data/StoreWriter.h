#pragma once
// The thread that writes the record book's files, so that no window waits on
// a disk. Jobs run in the order they were given; appends to the journal that
// wait together are written with one write and one fdatasync (group commit).
// Each job's outcome comes back through Take(), in order; the waker is called
// on the writer's thread whenever there are outcomes to take.
#include "data/Journal.h"
#include "data/MessStore.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace store {

// Which file a path names: a write never replaces a file other than the one
// the book read or wrote last.
struct FileId {
    dev_t nDev = 0;
    ino_t nIno = 0;
    bool operator==(const FileId&) const = default;
};

struct Job {
    enum Kind {
        // Opens the journal at path: keeps its first nKeep bytes, or (nKeep
        // 0) makes a new one that begins with bytes (its header).
        OpenJournal,
        Append,    // bytes at the end of the journal, durable
        // Writes the snapshot (the whole store) over the data file at path,
        // unless path names a file other than expected or one that cannot
        // be read; once it is on disk a fold mark with its stamp goes into
        // the journal, then it takes the data file's place, then the journal
        // starts anew for the new data file.
        Fold,
        WriteWhole, // bytes to the first of paths that takes them (a fallback file)
        Remove,     // path, if it exists
    } kind = Append;
    std::string strPath;
    std::vector<std::string> paths;
    std::string bytes;
    std::size_t nKeep = 0;
    // What a fold may write over: any file (a path the user just chose), only
    // the file expected (or none), or only no file (none was there).
    enum class Guard { None, Known, Absent } guard = Guard::None;
    FileId expected;
    std::string strKeepAside; // a damaged data file, copied aside before the fold
    std::shared_ptr<CMessStore::CSnapshot> snapshot; // of a fold: the store when it was asked for
    // The owner's last change when it was queued: what an append or a fold
    // puts on disk up to, a whole-file write holds. Never less than an
    // earlier job's.
    std::uint64_t nChange = 0;
    std::uint64_t nSeq = 0; // set by Queue: which job it is
};

struct Outcome {
    Job::Kind kind = Job::Append;
    std::uint64_t nSeq = 0;    // the last job this outcome covers
    std::uint64_t nChange = 0; // that job's change
    bool bOk = false;
    bool bReplaced = false; // a fold found another file (or an unreadable one) at the path
    int nErrno = 0;
    std::string strError;   // an English errno text
    std::string strPath;    // the file written (WriteWhole, Fold)
    FileId written;         // what the path names after a fold
    std::size_t nWritten = 0; // the bytes a fold wrote
};

// The identity of the file at path; false when there is none or it cannot be told.
bool IdOf(const std::string& path, FileId& id);

class CStoreWriter {
public:
    // A journal up to this long is kept across a fold, its entries before the
    // fold's mark included, which saves the fold a sync of the folder.
    static constexpr off_t kJournalKept = 256 * 1024;
    // A fold turns the store into the data file's bytes in pieces of this
    // size, on a thread of its own while this one writes them. Freed here,
    // they raise malloc's threshold for fresh pages, so the next fold's
    // pieces come from the heap they went back to (measured: 1 MB beat
    // 48 kB, 256 kB and 4 MB).
    static constexpr std::size_t kFoldPiece = 1024 * 1024;

    explicit CStoreWriter(std::function<void()> waker);
    ~CStoreWriter(); // runs the jobs still queued, then ends the thread
    CStoreWriter(const CStoreWriter&) = delete;
    CStoreWriter& operator=(const CStoreWriter&) = delete;

    std::uint64_t Queue(Job job);
    // Calls onDisk on the writer's thread as soon as an append or fold has
    // put every change up to nChange on disk, before its outcome is taken;
    // never when the job that held it fails or has run already.
    void WhenWritten(std::uint64_t nChange, std::function<void()> onDisk);
    // Blocks until every job queued so far has run.
    void WaitIdle();
    std::vector<Outcome> Take();

private:
    void Run();
    void Do(std::vector<Job>& batch);
    Outcome OpenJournal(const Job& job);
    Outcome Append(const std::string& bytes);
    Outcome Fold(const Job& job);
    Outcome WriteWhole(const Job& job);
    bool WriteJournal(std::string_view bytes, int& nErrno);
    // Opens the journal to write after its first m_nGood bytes, which must
    // still be there; one with none yet is made.
    bool OpenForAppend(int& nErrno);
    // Cuts the journal back to its last whole entry. After a failed write,
    // a failed cut may be let be: the next append writes from the same
    // place, starting with the bytes that failed, so what stays is written
    // over or is a torn entry, where a replay stops.
    bool CutBack();

    std::function<void()> m_waker;
    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvIdle;
    std::deque<Job> m_jobs;
    std::vector<Outcome> m_outcomes;
    // Apart from the jobs' mutex, which the writer holds as it wakes: a
    // message's connection is handed over right after its append is queued.
    std::mutex m_onDiskMutex;
    std::deque<std::pair<std::uint64_t, std::function<void()>>> m_onDisk; // by change, in order
    std::uint64_t m_nOnDiskDone = 0; // the last change whose calls were made or dropped
    std::uint64_t m_nQueued = 0;
    std::uint64_t m_nDone = 0;
    bool m_bStop = false;

    // The writer thread's own.
    int m_fdJournal = -1;
    std::string m_strJournal;
    off_t m_nGood = 0;        // the journal's length up to its last durable entry
    std::string m_unwritten;  // appends that failed, tried again before the next ones
    std::string m_strFolded;  // the data file the last fold wrote, and which file it is
    FileId m_folded;
    std::string m_strKeptAside; // the damaged data file already copied aside

    std::thread m_thread; // last: starts once the rest is ready
};

} // namespace store
