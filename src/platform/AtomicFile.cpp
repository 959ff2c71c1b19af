#include "platform/AtomicFile.h"

#include "platform/TimeValue.h"

#include <cerrno>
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

} // namespace

const FileCalls& SystemFileCalls()
{
    static const FileCalls calls {
        .mkstemp = ::mkstemp,
        .write = ::write,
        .fsync = ::fsync,
        .close = ::close,
        .rename = ::rename,
        .openFolder = [](const char* folder) { return ::open(folder, O_RDONLY | O_DIRECTORY); },
    };
    return calls;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error)
{
    return WriteFileAtomically(path, bytes, error, SystemFileCalls());
}

namespace {

// Temporary file in the folder, fsync, rename over the target; then, when
// bSyncFolder, fsync of the folder so that the rename itself is on disk.
// A missing folder is made when bMakeFolder.
bool ReplaceThroughTemporary(const std::string& path, std::string_view bytes, std::string* error,
                             const FileCalls& calls, bool bMakeFolder, bool bSyncFolder)
{
    if (path.empty()) {
        errno = ENOENT;
        return Fail(error, "empty path");
    }
    namespace fs = std::filesystem;
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    if (bMakeFolder) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            errno = ec.value();
            return Fail(error, "cannot create " + folder.string());
        }
    }

    std::string temp = path + ".tmpXXXXXX";
    int fd = calls.mkstemp(temp.data());
    if (fd < 0)
        return Fail(error, "cannot create a temporary file in " + folder.string());
    // Keep the permissions of the file being replaced, else rw for the user.
    struct stat st;
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600);

    if (!WriteAll(calls, fd, bytes) || calls.fsync(fd) != 0) {
        int saved = errno;
        calls.close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot write " + temp);
    }
    if (calls.close(fd) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot close " + temp);
    }
    if (calls.rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot rename onto " + path);
    }
    if (!bSyncFolder)
        return true;
    int dirFd = calls.openFolder(folder.c_str());
    if (dirFd >= 0) {
        calls.fsync(dirFd);
        calls.close(dirFd);
    }
    return true;
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error,
                         const FileCalls& calls)
{
    return ReplaceThroughTemporary(path, bytes, error, calls, true, true);
}

bool WriteExportAtomically(const std::string& path, std::string_view bytes, std::string* error)
{
    return ReplaceThroughTemporary(path, bytes, error, SystemFileCalls(), false, false);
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
