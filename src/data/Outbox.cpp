#include "data/Outbox.h"

#include "data/MessStore.h"
#include "platform/AtomicFile.h"
#include "platform/DiskIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Held while one process reads, changes and writes the file.
class FileLock {
public:
    explicit FileLock(const std::string& path)
    {
        std::error_code ignored; // the open below says what went wrong
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        m_fd = korvid::Disk().Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            int rc;
            do
                rc = ::flock(m_fd, LOCK_EX);
            while (rc != 0 && errno == EINTR);
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            korvid::Disk().Close(m_fd); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A write killed before its rename left its temporary file: removed when
// no writer holds the lock (one that does may be writing it just now).
void RemoveLeftOver(const std::string& path)
{
    const std::string temp = korvid::TempPathFor(path);
    if (::access(temp.c_str(), F_OK) != 0)
        return;
    const int fd = korvid::Disk().Open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        korvid::RemoveInterruptedWrite(path);
    korvid::Disk().Close(fd);
}

// Call it right after the failure, before another call can change errno.
std::string ErrnoText()
{
    return std::strerror(errno);
}

} // namespace

COutbox::COutbox(std::string strPath) : m_strPath(std::move(strPath)) {}

bool COutbox::Read(std::vector<CMessData>& out, std::string* error) const
{
    out.clear();
    RemoveLeftOver(m_strPath);
    // Not through a stream: the resident program would page in the
    // library's locale machinery for this one read at start.
    std::string bytes;
    switch (korvid::ReadWholeFile(m_strPath, bytes)) {
    case korvid::ReadResult::Missing:
        return true;
    case korvid::ReadResult::Error:
        if (error)
            *error = ErrnoText();
        return false;
    case korvid::ReadResult::Ok:
        break;
    }
    // The file is only ever replaced whole: what it holds is all there is.
    CMessStore::ReadRecords(bytes, [&](CMessData&& rec) { out.push_back(std::move(rec)); });
    std::stable_sort(out.begin(), out.end(),
                     [](const CMessData& a, const CMessData& b) { return a.m_tmSend < b.m_tmSend; });
    return true;
}

template <class Edit> bool COutbox::Change(const Edit& edit, std::string* error)
{
    // The lock is on a neighbour file because each write replaces the data file itself. It is held
    // until Change returns, so no other Change can slip in between read and write.
    const FileLock lock(m_strPath + ".lock");
    if (!lock.Held()) {
        if (error)
            *error = ErrnoText();
        return false;
    }
    std::vector<CMessData> kept;
    if (!Read(kept, error))
        return false;
    if (!edit(kept))
        return true; // nothing to write
    CMessStore store;
    for (CMessData rec : kept) {
        rec.m_nState = CMessData::StateBoard; // no note block in the file
        store.Insert(rec);
    }
    // A time that does not fit fails here, before the old file is touched.
    const auto bytes = store.ToBytes({}, error);
    return bytes && korvid::WriteFileAtomically(m_strPath, *bytes, error);
}

bool COutbox::Add(const std::vector<CMessData>& recs, std::string* error)
{
    return Change(
        [&](std::vector<CMessData>& kept) {
            bool bChanged = false;
            for (const CMessData& rec : recs) {
                // kept already includes what this loop added, so a message given twice in recs is
                // stored once.
                const bool bKept = std::any_of(kept.begin(), kept.end(),
                                               [&](const CMessData& k) { return SameMessage(k, rec); });
                if (!bKept) {
                    kept.push_back(rec);
                    bChanged = true;
                }
            }
            return bChanged;
        },
        error);
}

bool COutbox::Remove(const CMessData& rec, std::string* error)
{
    return Change(
        [&](std::vector<CMessData>& kept) {
            // Erases every match; with none, nothing is written and Remove still returns true.
            return std::erase_if(kept, [&](const CMessData& k) { return SameMessage(k, rec); }) > 0;
        },
        error);
}
