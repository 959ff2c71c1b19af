/*
 * Forwards each call to the system function of the same name unless a CDiskIoScope has swapped the
 * process-wide pointer that Disk() reads, so callers fetch the object through Disk() instead of
 * calling the system directly.
 */
#include "platform/DiskIo.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvid {

namespace {

CDiskIo g_plain;
std::atomic<CDiskIo*> g_pDisk {&g_plain};

} // namespace

int CDiskIo::Open(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int CDiskIo::Close(int fd)
{
    return ::close(fd);
}

ssize_t CDiskIo::Write(int fd, const void* data, std::size_t size)
{
    return ::write(fd, data, size);
}

ssize_t CDiskIo::PWrite(int fd, const void* data, std::size_t size, off_t at)
{
    return ::pwrite(fd, data, size, at);
}

int CDiskIo::FSync(int fd)
{
    return ::fsync(fd);
}

int CDiskIo::FDataSync(int fd)
{
    return ::fdatasync(fd);
}

int CDiskIo::SyncFileRange(int fd, off_t at, off_t size, unsigned flags)
{
    return ::sync_file_range(fd, at, size, flags);
}

int CDiskIo::Rename(const char* from, const char* to)
{
    return ::rename(from, to);
}

int CDiskIo::Unlink(const char* path)
{
    return ::unlink(path);
}

int CDiskIo::FTruncate(int fd, off_t size)
{
    return ::ftruncate(fd, size);
}

// The acquire load pairs with the exchange in CDiskIoScope, so a thread that sees a new object
// also sees it fully constructed.
CDiskIo& Disk()
{
    return *g_pDisk.load(std::memory_order_acquire);
}

// Keeping the previous pointer lets scopes nest, provided they end in reverse order.
CDiskIoScope::CDiskIoScope(CDiskIo& io) : m_pBefore(g_pDisk.exchange(&io)) {}

CDiskIoScope::~CDiskIoScope()
{
    g_pDisk.store(m_pBefore);
}

bool SyncFolderAt(const char* folder)
{
    CDiskIo& disk = Disk();
    const int fd = disk.Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bOk = disk.FSync(fd) == 0;
    // Close may overwrite errno; the caller should get the one FSync set.
    const int saved = errno;
    disk.Close(fd);
    errno = saved;
    return bOk;
}

} // namespace korvid
