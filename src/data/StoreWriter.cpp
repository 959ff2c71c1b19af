#include "data/StoreWriter.h"

#include "platform/AtomicFile.h"
#include "platform/DiskIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace store {

namespace {

std::string ErrnoText(int nErrno)
{
    return std::strerror(nErrno);
}

// Whether a file may not be read. Its mode counts even where the caller may
// read anything (root): its owner made it so, and a write would undo that.
bool Unreadable(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IRUSR) == 0
        || ::access(path.c_str(), R_OK) != 0;
}

// Whether path still names the file open at fd.
bool StillAt(int fd, const std::string& path)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

// The pieces of a data file, made on one thread and written on another as
// they come.
class CPieces {
public:
    // False once the writer wants no more.
    bool Add(std::string piece)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_bStopped)
                return false;
            m_pieces.push_back(std::move(piece));
        }
        m_cv.notify_one();
        return true;
    }
    // No more pieces; bWhole false: the maker stopped, the file is not whole.
    void Finish(bool bWhole)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_bFinished = true;
            m_bWhole = bWhole;
        }
        m_cv.notify_one();
    }
    // The next piece, waiting for it; false once there are no more.
    bool Next(std::string& piece)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bFinished || !m_pieces.empty(); });
        if (m_pieces.empty())
            return false;
        piece = std::move(m_pieces.front());
        m_pieces.pop_front();
        return true;
    }
    bool Whole()
    {
        const std::lock_guard lock(m_mutex);
        return m_bFinished && m_bWhole;
    }
    // A piece written: its buffer makes a later one. Only a few are kept,
    // the maker is seldom far ahead.
    void GiveBack(std::string piece)
    {
        const std::lock_guard lock(m_mutex);
        if (m_spare.size() < 2)
            m_spare.push_back(std::move(piece));
    }
    // A buffer given back, or an empty string.
    std::string Spare()
    {
        const std::lock_guard lock(m_mutex);
        if (m_spare.empty())
            return {};
        std::string buffer = std::move(m_spare.back());
        m_spare.pop_back();
        return buffer;
    }
    // The rest is not wanted: the maker stops at its next piece.
    void Stop()
    {
        const std::lock_guard lock(m_mutex);
        m_bStopped = true;
        m_pieces.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_pieces;
    std::vector<std::string> m_spare;
    bool m_bFinished = false;
    bool m_bWhole = false;
    bool m_bStopped = false;
};

} // namespace

bool IdOf(const std::string& path, FileId& id)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

CStoreWriter::CStoreWriter(std::function<void()> waker)
    : m_waker(std::move(waker))
    , m_thread([this] { Run(); })
{
}

CStoreWriter::~CStoreWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_cvWork.notify_all();
    m_thread.join();
    if (m_fdJournal >= 0)
        korvid::Disk().Close(m_fdJournal);
}

std::uint64_t CStoreWriter::Queue(Job job)
{
    std::uint64_t nSeq;
    {
        const std::lock_guard lock(m_mutex);
        nSeq = job.nSeq = ++m_nQueued;
        m_jobs.push_back(std::move(job));
    }
    m_cvWork.notify_one();
    return nSeq;
}

void CStoreWriter::WhenWritten(std::uint64_t nChange, std::function<void()> onDisk)
{
    const std::lock_guard lock(m_onDiskMutex);
    if (nChange > m_nOnDiskDone)
        m_onDisk.emplace_back(nChange, std::move(onDisk));
}

void CStoreWriter::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    m_cvIdle.wait(lock, [this] { return m_nDone == m_nQueued; });
}

std::vector<Outcome> CStoreWriter::Take()
{
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_outcomes, {});
}

void CStoreWriter::Run()
{
    while (true) {
        std::vector<Job> batch;
        {
            std::unique_lock lock(m_mutex);
            m_cvWork.wait(lock, [this] { return m_bStop || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // stopping, and nothing left to write
            // The appends that wait together share one write and one fdatasync.
            do {
                batch.push_back(std::move(m_jobs.front()));
                m_jobs.pop_front();
            } while (batch.front().kind == Job::Append && !m_jobs.empty()
                     && m_jobs.front().kind == Job::Append);
        }
        Do(batch);
    }
}

void CStoreWriter::Do(std::vector<Job>& batch)
{
    Outcome outcome;
    const Job& job = batch.front();
    switch (job.kind) {
    case Job::OpenJournal:
        outcome = OpenJournal(job);
        break;
    case Job::Append: {
        std::string bytes;
        for (const Job& append : batch)
            bytes += append.bytes;
        outcome = Append(bytes);
        break;
    }
    case Job::Fold:
        outcome = Fold(job);
        break;
    case Job::WriteWhole:
        outcome = WriteWhole(job);
        break;
    case Job::Remove:
        outcome.bOk = korvid::Disk().Unlink(job.strPath.c_str()) == 0 || errno == ENOENT;
        break;
    }
    outcome.kind = job.kind;
    outcome.nSeq = batch.back().nSeq;
    outcome.nChange = batch.back().nChange;
    const bool bOnDisk = outcome.bOk && (job.kind == Job::Append || job.kind == Job::Fold);
    std::vector<std::function<void()>> onDisk;
    {
        const std::lock_guard lock(m_onDiskMutex);
        m_nOnDiskDone = std::max(m_nOnDiskDone, outcome.nChange);
        for (; !m_onDisk.empty() && m_onDisk.front().first <= outcome.nChange; m_onDisk.pop_front())
            if (bOnDisk)
                onDisk.push_back(std::move(m_onDisk.front().second));
    }
    for (const auto& call : onDisk)
        call();
    {
        const std::lock_guard lock(m_mutex);
        m_outcomes.push_back(std::move(outcome));
        m_nDone = batch.back().nSeq;
    }
    m_cvIdle.notify_all();
    if (m_waker)
        m_waker();
}

Outcome CStoreWriter::OpenJournal(const Job& job)
{
    Outcome outcome;
    if (m_fdJournal >= 0)
        korvid::Disk().Close(m_fdJournal);
    m_fdJournal = -1;
    m_unwritten.clear();
    m_strJournal = job.strPath;
    if (job.nKeep == 0) {
        // A new journal appears whole or not at all: a header cut by a kill
        // would make the next start set the journal aside.
        if (!korvid::WriteFileAtomically(job.strPath, job.bytes, &outcome.strError)) {
            outcome.nErrno = errno;
            m_unwritten = job.bytes; // the header goes first once the disk takes it
            m_nGood = 0;
            return outcome;
        }
        m_nGood = static_cast<off_t>(job.bytes.size());
    } else {
        m_nGood = static_cast<off_t>(job.nKeep);
    }
    if (!OpenForAppend(outcome.nErrno)) {
        outcome.strError = ErrnoText(outcome.nErrno);
        return outcome;
    }
    outcome.bOk = true;
    return outcome;
}

bool CStoreWriter::OpenForAppend(int& nErrno)
{
    m_fdJournal =
        korvid::Disk().Open(m_strJournal.c_str(), O_WRONLY | O_CLOEXEC | (m_nGood == 0 ? O_CREAT : 0), 0600);
    if (m_fdJournal < 0) {
        nErrno = errno;
        return false;
    }
    // A journal removed or cut short under us is not ours: writing on after
    // our length would leave zeros where its start was.
    struct stat st {};
    const bool bOurs = ::fstat(m_fdJournal, &st) == 0 && st.st_size >= m_nGood;
    // The cut takes away a torn entry at the end (a kill during its write),
    // or an older journal's entries, which must not follow ours. A journal
    // made here has a name only once its folder is synced: the fdatasync of
    // its entries does not carry that.
    if (bOurs && CutBack() && (m_nGood != 0 || korvid::SyncFolder(m_strJournal)))
        return true;
    nErrno = bOurs ? errno : ENOENT;
    korvid::Disk().Close(m_fdJournal);
    m_fdJournal = -1;
    return false;
}

bool CStoreWriter::WriteJournal(std::string_view bytes, int& nErrno)
{
    if (m_fdJournal < 0) {
        // One that could not be opened or made yet. A new journal's header
        // is the first of the unwritten bytes.
        if (!OpenForAppend(nErrno))
            return false;
    } else if (!StillAt(m_fdJournal, m_strJournal)) {
        // Removed or replaced under us: the next start would not read what
        // goes in here. The next fold starts a journal anew.
        nErrno = ENOENT;
        return false;
    }
    off_t nAt = m_nGood;
    while (!bytes.empty()) {
        const ssize_t n = korvid::Disk().PWrite(m_fdJournal, bytes.data(), bytes.size(), nAt);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            nErrno = errno;
            CutBack();
            return false;
        }
        nAt += n;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (korvid::Disk().FDataSync(m_fdJournal) != 0) {
        nErrno = errno;
        CutBack();
        return false;
    }
    m_nGood = nAt;
    return true;
}

bool CStoreWriter::CutBack()
{
    return korvid::Disk().FTruncate(m_fdJournal, m_nGood) == 0;
}

Outcome CStoreWriter::Append(const std::string& bytes)
{
    Outcome outcome;
    m_unwritten += bytes;
    if (!WriteJournal(m_unwritten, outcome.nErrno)) {
        outcome.strError = ErrnoText(outcome.nErrno);
        return outcome;
    }
    m_unwritten.clear();
    outcome.bOk = true;
    return outcome;
}

Outcome CStoreWriter::Fold(const Job& job)
{
    Outcome outcome;
    outcome.strPath = job.strPath;
    // Never over a file that is not the one the book knows, nor over one it
    // cannot read: someone else put it there.
    FileId now;
    const bool bThere = IdOf(job.strPath, now);
    // A fold queued before the last one's outcome was taken expects the file
    // as it was before that one: what this thread wrote itself is known too.
    const bool bOwn = bThere && job.strPath == m_strFolded && now == m_folded;
    const bool bForeign = !bOwn
        && (job.guard == Job::Guard::Known ? !(now == job.expected) : job.guard == Job::Guard::Absent);
    if (bThere && job.guard != Job::Guard::None
        && (bForeign || Unreadable(job.strPath))) {
        outcome.bReplaced = true;
        outcome.strError = "another file, or one that cannot be read, is in its place";
        return outcome;
    }
    if (!job.strKeepAside.empty() && job.strKeepAside != m_strKeptAside && bThere) {
        if (korvid::KeepFileAside(job.strKeepAside).empty()) {
            outcome.nErrno = errno;
            outcome.strError = "cannot keep the damaged file aside";
            return outcome;
        }
        m_strKeptAside = job.strKeepAside; // once: the next fold finds the new file there
    }
    // The pieces go to disk as they come, stamped on the way. The mark says
    // which data file the journal's entries so far are in, should the fold
    // be stopped before the journal starts anew; it must be on disk before
    // the new file takes the old one's place. It is written beside the new
    // file's fsync, on a thread of its own: the two wait for the disk at once.
    // The snapshot is turned into pieces on a thread of their own, while
    // this one writes those already made.
    CPieces pieces;
    std::string strUnstorable;
    const auto make = [&pieces, &job, &strUnstorable] {
        // The pieces written go back to be made again: a fold's pages are
        // touched once, and the next piece is made in memory still cached.
        pieces.Finish(job.snapshot->ToPieces(
            kFoldPiece, [&pieces](std::string&& piece) { return pieces.Add(std::move(piece)); },
            &strUnstorable, [&pieces] { return pieces.Spare(); }));
    };
    std::thread making;
    try {
        making = std::thread(make);
    } catch (const std::system_error&) {
        make(); // no thread to be had: all of them first, then written
    }
    journal::CStamper stamper;
    journal::FileStamp stamp;
    std::string piece;
    std::thread marking;
    // The journal open is the one beside the file folded into (not one
    // beside the file of an earlier path).
    const bool bOwnJournal = journal::PathFor(job.strPath) == m_strJournal;
    int nMarkErrno = 0;
    bool bMarked = false;
    bool bStamped = false;
    const korvid::ByteSource source = [&](std::string_view& next) {
        if (!piece.empty())
            pieces.GiveBack(std::move(piece)); // written by now
        piece.clear();
        if (pieces.Next(piece)) {
            stamper.Add(piece);
            outcome.nWritten += piece.size();
            next = piece;
            return true;
        }
        if (pieces.Whole() && !marking.joinable() && !bStamped) {
            stamp = stamper.Stamp();
            bStamped = true;
            if (!bOwnJournal)
                return false;
            marking = std::thread([this, &stamp, &nMarkErrno, &bMarked] {
                std::string entry;
                journal::AppendFold(entry, stamp);
                bMarked = WriteJournal(m_unwritten + entry, nMarkErrno);
                if (bMarked)
                    m_unwritten.clear();
            });
        }
        return false;
    };
    // The new file takes the old one's place only once the mark is on disk:
    // without it, the journal, whose header names the old file, would be
    // set aside at the next start with every change after the fold.
    const auto marked = [&] {
        if (!bOwnJournal) {
            // A new path: its journal starts anew after the rename. One left
            // there from an earlier use goes first: beside the new file it
            // would be set aside at the next start as another file's.
            if (!bStamped)
                return false;
            const std::string stale = journal::PathFor(job.strPath);
            return korvid::Disk().Unlink(stale.c_str()) == 0 || errno == ENOENT;
        }
        if (!marking.joinable())
            return false; // the pieces are not a whole file
        marking.join();
        // A journal removed or replaced under us is read by no start: the
        // new one after the rename comes before anything else is appended.
        if (bMarked || nMarkErrno == ENOENT)
            return true;
        errno = nMarkErrno;
        return false;
    };
    const bool bWritten = korvid::WriteFileAtomically(job.strPath, source, marked, &outcome.strError);
    const int nErrno = errno;
    pieces.Stop(); // a write that failed early leaves the rest unmade
    if (making.joinable())
        making.join();
    if (marking.joinable())
        marking.join();
    if (!bWritten) {
        outcome.nErrno = nErrno;
        if (nMarkErrno != 0 && nMarkErrno != ENOENT)
            outcome.strError = "cannot write the fold's mark into the journal: " + ErrnoText(nMarkErrno);
        if (!strUnstorable.empty()) {
            outcome.nErrno = EOVERFLOW;
            outcome.strError = strUnstorable;
        }
        return outcome;
    }
    IdOf(job.strPath, outcome.written);
    m_strFolded = job.strPath;
    m_folded = outcome.written;
    outcome.bOk = true;
    // Everything the journal held is in the data file now. Until the rename
    // is on disk either file may be found, and the journal with its mark
    // applies to both: the next entries simply follow the mark. Once the
    // journal has grown, the folder is synced and the journal starts anew,
    // in place when it is the same file: cut first, then the new header (a
    // kill in between leaves an empty journal, with nothing to apply); no
    // sync, the next append's fdatasync carries the header with it.
    const std::string strJournal = journal::PathFor(job.strPath);
    const std::string header = journal::Header(stamp);
    const bool bSameJournal = m_fdJournal >= 0 && strJournal == m_strJournal && StillAt(m_fdJournal, strJournal);
    if (bSameJournal && m_unwritten.empty() && m_nGood <= kJournalKept)
        return outcome;
    if (!korvid::SyncFolder(job.strPath)) {
        outcome.bOk = false;
        outcome.nErrno = errno;
        outcome.strError = std::string("cannot sync the data file's folder: ") + std::strerror(errno);
        return outcome;
    }
    if (bSameJournal && korvid::Disk().FTruncate(m_fdJournal, 0) == 0
        && korvid::Disk().PWrite(m_fdJournal, header.data(), header.size(), 0)
            == static_cast<ssize_t>(header.size())) {
        m_nGood = static_cast<off_t>(header.size());
        m_unwritten.clear();
        return outcome;
    }
    Job open;
    open.strPath = strJournal;
    open.bytes = header;
    OpenJournal(open);
    return outcome;
}

Outcome CStoreWriter::WriteWhole(const Job& job)
{
    Outcome outcome;
    for (const std::string& path : job.paths) {
        outcome.strError.clear();
        if (korvid::WriteFileAtomically(path, job.bytes, &outcome.strError)) {
            outcome.bOk = true;
            outcome.strPath = path;
            return outcome;
        }
        outcome.nErrno = errno;
    }
    return outcome;
}

} // namespace store
