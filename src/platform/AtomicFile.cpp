#include "platform/AtomicFile.h"

#include "platform/DiskIo.h"
#include "platform/TimeValue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace korvid {
namespace {

bool Fail(std::string* error, const std::string& what)
{
    if (error)
        *error = what + ": " + std::strerror(errno);
    return false;
}

bool WriteAll(const FileCalls& calls, int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = calls.write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The process's umask, read without changing it (umask(2) can only set it,
// and another thread may be creating a file meanwhile).
mode_t CurrentUmask()
{
    std::string status;
    if (ReadWholeFile("/proc/self/status", status) == ReadResult::Ok) {
        constexpr std::string_view kField = "\nUmask:";
        const std::size_t at = status.find(kField);
        if (at != std::string::npos)
            return static_cast<mode_t>(std::strtoul(status.c_str() + at + kField.size(), nullptr, 8)) & 0777;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

const FileCalls& SystemFileCalls()
{
    // Through the disk calls in use, looked up at each call: a test may put
    // its own in place after this was first asked for.
    static const FileCalls calls {
        .openTemp =
            [](const char* path) {
                // O_NOFOLLOW: a link planted under the temporary name is not written through.
                return Disk().Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
            },
        .write = [](int fd, const void* data, std::size_t size) { return Disk().Write(fd, data, size); },
        .fsync = [](int fd) { return Disk().FSync(fd); },
        .close = [](int fd) { return Disk().Close(fd); },
        .rename = [](const char* from, const char* to) { return Disk().Rename(from, to); },
        .openFolder =
            [](const char* folder) { return Disk().Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); },
    };
    return calls;
}

std::string FollowLinks(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::path p(path);
    for (int n = 0; n < 40; ++n) { // the kernel's own limit of links in a row
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            break;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec)
            break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p.lexically_normal().string();
}

std::string TempPathFor(const std::string& path)
{
    return FollowLinks(path) + ".saving";
}

namespace {

enum class InPlace { NotTried, Written, Failed };

bool WriteAt0(const FileCalls& calls, int fd, std::string_view bytes)
{
    return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(calls, fd, bytes)
        && Disk().FTruncate(fd, static_cast<off_t>(bytes.size())) == 0 && calls.fsync(fd) == 0;
}

// The folder takes no new file: the file itself is rewritten, with its old
// content kept in the system's temporary folder until the new one is safe.
InPlace WriteInPlace(const std::string& target, std::string_view bytes, std::string* error,
                     const FileCalls& calls)
{
    const int fd = Disk().Open(target.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return InPlace::NotTried;
    std::string old;
    if (ReadWholeFile(target, old) != ReadResult::Ok) {
        const int saved = errno;
        Disk().Close(fd);
        errno = saved;
        Fail(error, "cannot read " + target);
        return InPlace::Failed;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    std::string copy = (tmp / (fs::path(target).filename().string() + ".before-write-XXXXXX")).string();
    const int copyFd = ec ? (errno = ec.value(), -1) : ::mkstemp(copy.data());
    bool bCopied = copyFd >= 0 && WriteAll(SystemFileCalls(), copyFd, old) && Disk().FSync(copyFd) == 0;
    if (copyFd >= 0)
        bCopied = Disk().Close(copyFd) == 0 && bCopied;
    if (!bCopied) {
        const int saved = errno;
        if (copyFd >= 0)
            Disk().Unlink(copy.c_str());
        Disk().Close(fd);
        errno = saved;
        Fail(error, "cannot keep a copy of " + target + " before writing it in place");
        return InPlace::Failed;
    }
    if (WriteAt0(calls, fd, bytes) && calls.close(fd) == 0) {
        Disk().Unlink(copy.c_str());
        return InPlace::Written;
    }
    const int saved = errno;
    // Put the old content back; the copy stays when even that fails.
    const int again = Disk().Open(target.c_str(), O_WRONLY | O_CLOEXEC, 0);
    const bool bRestored = again >= 0 && WriteAt0(SystemFileCalls(), again, old);
    if (again >= 0)
        Disk().Close(again);
    Disk().Close(fd); // may already be closed by the failed close: EBADF is harmless
    if (bRestored)
        Disk().Unlink(copy.c_str());
    errno = saved;
    Fail(error, bRestored ? "cannot write " + target
                          : "cannot write " + target + " (its old content is in " + copy + ")");
    return InPlace::Failed;
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error)
{
    return WriteFileAtomically(path, bytes, error, SystemFileCalls());
}

namespace {

enum class Unnamed { NotTried, Written, Failed };

// An export written to a file without a name (O_TMPFILE) that gets the
// temporary name only once it is complete and on disk, and is then renamed
// over the target. What survives a crash is what the named way leaves: the
// old file or the whole new one, as no name points at the new file before
// its fsync. Cheaper on disk: the fsync of a file that has no name yet does
// not write the folder as well (ext4 without a journal does that for a new
// name), which the export does not wait for anyway. NotTried where the file
// system has no such files (a network share): the named way follows.
Unnamed ExportUnnamed(const std::string& target, const std::string& folder, const std::string& temp,
                      std::string_view bytes, std::string* error, mode_t newMode)
{
    const int fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0)
        return Unnamed::NotTried;
    struct stat st;
    ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? ((st.st_mode & 07777) | S_IRUSR | S_IWUSR) : newMode);
    if (!WriteAll(SystemFileCalls(), fd, bytes) || ::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        Fail(error, "cannot write " + temp);
        return Unnamed::Failed;
    }
    // The name: one left by an export that was killed is replaced (a link
    // planted there is removed, not followed).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    bool bNamed = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!bNamed && errno == EEXIST && ::unlink(temp.c_str()) == 0)
        bNamed = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
    const int saved = errno;
    ::close(fd);
    if (!bNamed) {
        errno = saved;
        return Unnamed::NotTried; // no /proc, say: the named way writes it again
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int renameErrno = errno;
        ::unlink(temp.c_str());
        errno = renameErrno;
        Fail(error, "cannot rename onto " + target);
        return Unnamed::Failed;
    }
    return Unnamed::Written;
}

// bExport: an export the user asked for, which can be made again: a missing
// folder is an error (it may be a share not mounted just now), and the
// rename is not waited for on disk. newMode: the permissions of a new file.
ByteSource OnePiece(std::string_view bytes)
{
    return [bytes, bGiven = false](std::string_view& piece) mutable {
        if (bGiven)
            return false;
        piece = bytes;
        return bGiven = true;
    };
}

// Every piece source gives, gathered.
std::string Gather(const ByteSource& source)
{
    std::string bytes;
    std::string_view piece;
    while (source(piece))
        bytes += piece;
    return bytes;
}

// whole: the bytes, or (streamed set) nothing: they come from streamed.
bool Replace(const std::string& path, std::string_view whole, const ByteSource* streamed,
             const std::function<bool()>& beforeRename, std::string* error, const FileCalls& calls, bool bExport,
             mode_t newMode, bool bSyncFolder = true)
{
    if (path.empty()) {
        errno = ENOENT;
        return Fail(error, "empty path");
    }
    namespace fs = std::filesystem;
    const std::string target = FollowLinks(path);
    fs::path folder = fs::path(target).parent_path();
    if (folder.empty())
        folder = ".";
    if (!bExport) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            errno = ec.value();
            return Fail(error, "cannot create " + folder.string());
        }
    }

    const std::string temp = target + ".saving";
    const ByteSource onePiece = OnePiece(whole);
    const ByteSource* pSource = streamed ? streamed : &onePiece;
    if (bExport && !streamed) {
        switch (ExportUnnamed(target, folder.string(), temp, whole, error, newMode)) {
        case Unnamed::Written: return true;
        case Unnamed::Failed: return false;
        case Unnamed::NotTried: break;
        }
    }
    const int fd = calls.openTemp(temp.c_str());
    if (fd < 0) {
        const int saved = errno;
        if (saved == EACCES || saved == EPERM) {
            const std::string gathered = streamed ? Gather(*streamed) : std::string();
            switch (WriteInPlace(target, streamed ? std::string_view(gathered) : whole, error, calls)) {
            case InPlace::Written: return true;
            case InPlace::Failed: return false;
            case InPlace::NotTried: break;
            }
        }
        errno = saved;
        return Fail(error, "cannot create a temporary file in " + folder.string());
    }
    // Keep the permissions of the file being replaced, else the new file's.
    struct stat st;
    ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? ((st.st_mode & 07777) | S_IRUSR | S_IWUSR) : newMode);

    bool bWritten = true;
    std::string_view piece;
    off_t nAt = 0;
    while (bWritten && (*pSource)(piece)) {
        bWritten = WriteAll(calls, fd, piece);
        // A file given in pieces is large: each piece starts for the disk
        // while the next is made, so that the fsync waits for the last only.
        if (bWritten && streamed)
            Disk().SyncFileRange(fd, nAt, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
        nAt += static_cast<off_t>(piece.size());
    }
    if (!bWritten || calls.fsync(fd) != 0) {
        int saved = errno;
        while ((*pSource)(piece)) {
        } // the rest is not wanted, but its giver may wait to hand it over
        calls.close(fd);
        Disk().Unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot write " + temp);
    }
    if (calls.close(fd) != 0) {
        int saved = errno;
        Disk().Unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot close " + temp);
    }
    if (beforeRename && !beforeRename()) {
        int saved = errno;
        Disk().Unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot prepare the rename onto " + target);
    }
    if (calls.rename(temp.c_str(), target.c_str()) != 0) {
        int saved = errno;
        Disk().Unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot rename onto " + target);
    }
    if (bExport || !bSyncFolder)
        return true;
    // Until the folder is synced the new name may be lost: a write that
    // cannot say it is durable has failed, though the file holds the new
    // content now. A file system without a sync of folders has nothing more.
    const int dirFd = calls.openFolder(folder.c_str());
    if (dirFd < 0)
        return Fail(error, "cannot open the folder " + folder.string() + " to sync it");
    const bool bSynced = calls.fsync(dirFd) == 0 || errno == EINVAL || errno == ENOTSUP;
    const int saved = errno;
    calls.close(dirFd);
    errno = saved;
    return bSynced || Fail(error, "cannot sync the folder " + folder.string());
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error,
                         const FileCalls& calls)
{
    return Replace(path, bytes, nullptr, {}, error, calls, false, 0600);
}

bool WriteFileAtomically(const std::string& path, const ByteSource& source,
                         const std::function<bool()>& beforeRename, std::string* error)
{
    return Replace(path, {}, &source, beforeRename, error, SystemFileCalls(), false, 0600, false);
}

bool WriteExportAtomically(const std::string& path, std::string_view bytes, std::string* error,
                           mode_t newFileMode)
{
    return Replace(path, bytes, nullptr, {}, error, SystemFileCalls(), true, newFileMode & ~CurrentUmask());
}

bool SyncFolder(const std::string& path)
{
    std::string folder = std::filesystem::path(FollowLinks(path)).parent_path().string();
    if (folder.empty())
        folder = ".";
    return SyncFolderAt(folder.c_str());
}

LeftOver SettleInterruptedWrite(const std::string& path,
                                const std::function<bool(std::string_view bytes)>& isComplete)
{
    const std::string target = FollowLinks(path);
    const std::string temp = target + ".saving";
    struct stat tempSt;
    if (::lstat(temp.c_str(), &tempSt) != 0)
        return LeftOver::None;
    std::string bytes;
    if (!S_ISREG(tempSt.st_mode) || ReadWholeFile(temp, bytes) != ReadResult::Ok
        || !isComplete(bytes)) {
        Disk().Unlink(temp.c_str());
        return LeftOver::Removed;
    }
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        // A file written after the temporary one already holds what it held.
        const auto newer = [](const timespec& a, const timespec& b) {
            return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
        };
        if (newer(st.st_mtim, tempSt.st_mtim)) {
            Disk().Unlink(temp.c_str());
            return LeftOver::Removed;
        }
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return LeftOver::Kept;
        ::close(fd);
    }
    if (Disk().Rename(temp.c_str(), target.c_str()) != 0)
        return LeftOver::Kept;
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    SyncFolderAt(folder.empty() ? "." : folder.c_str());
    return LeftOver::Taken;
}

void RemoveInterruptedWrite(const std::string& path)
{
    const std::string temp = TempPathFor(path);
    struct stat st;
    if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        Disk().Unlink(temp.c_str());
}

ReadResult ReadWholeFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    if (path.empty())
        return ReadResult::Missing;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Error;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return ReadResult::Error;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

std::string KeepFileAside(const std::string& path)
{
    std::string bytes;
    if (ReadWholeFile(path, bytes) != ReadResult::Ok)
        return {};
    std::string base = path + ".damaged-" + FormatTime(Now(), "%Y%m%d-%H%M%S");
    std::string candidate = base;
    for (int n = 1; std::filesystem::exists(candidate); ++n)
        candidate = base + "-" + std::to_string(n);
    return WriteFileAtomically(candidate, bytes) ? candidate : std::string();
}

} // namespace korvid
