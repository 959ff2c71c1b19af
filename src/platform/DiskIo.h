#pragma once
// The calls that change files on disk, made by the store, its journal, the
// unsaved files, the outbox and the reminders file. Each has the meaning (and
// errno) of the POSIX call it is named after; the plain calls are the
// default. A test puts its own in place to fail a call or to see which bytes
// were made durable.
#include <cstddef>
#include <sys/types.h>

namespace korvid {

class CDiskIo {
public:
    virtual ~CDiskIo() = default;
    virtual int Open(const char* path, int flags, mode_t mode);
    virtual int Close(int fd);
    virtual ssize_t Write(int fd, const void* data, std::size_t size);
    virtual ssize_t PWrite(int fd, const void* data, std::size_t size, off_t at);
    virtual int FSync(int fd); // also of a folder, opened with O_DIRECTORY
    virtual int FDataSync(int fd);
    virtual int SyncFileRange(int fd, off_t at, off_t size, unsigned flags);
    virtual int Rename(const char* from, const char* to);
    virtual int Unlink(const char* path);
    virtual int FTruncate(int fd, off_t size);
};

// The calls in use.
CDiskIo& Disk();

// Puts io in place of the calls in use for its lifetime. Set while no other
// thread makes a call (before the store's writer starts, after it ends).
class CDiskIoScope {
public:
    explicit CDiskIoScope(CDiskIo& io);
    ~CDiskIoScope();
    CDiskIoScope(const CDiskIoScope&) = delete;
    CDiskIoScope& operator=(const CDiskIoScope&) = delete;

private:
    CDiskIo* m_pBefore;
};

// Syncs the folder path names (not followed through links): open, fsync, close.
bool SyncFolderAt(const char* folder);

} // namespace korvid
