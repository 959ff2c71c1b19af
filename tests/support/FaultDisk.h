#pragma once
// Disk calls for a test that fails one of them, or stops the machine at one
// of them, and knows which bytes and names had been made durable: a file's
// bytes as they were at its last fsync or fdatasync, a folder's names as they
// were at the folder's last fsync. Real files are written meanwhile, but
// nothing is synced for real (the test keeps its own account).
#include "platform/DiskIo.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

class CFaultDisk : public korvid::CDiskIo {
public:
    // folders: the ones whose files a crash takes back to what was durable;
    // what they hold now counts as durable.
    explicit CFaultDisk(std::vector<std::string> folders) : m_folders(std::move(folders))
    {
        for (const std::string& folder : m_folders) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            SnapFolder(folder, true);
        }
    }

    // What the folders hold now is durable (files a test wrote itself).
    void TakeAsDurable()
    {
        const std::lock_guard lock(m_mutex);
        for (const std::string& folder : m_folders)
            SnapFolder(folder, true);
    }
    // Call n (from 1) fails with nErrno, doing nothing.
    void FailAt(std::uint64_t n, int nErrno)
    {
        const std::lock_guard lock(m_mutex);
        m_nFailAt = n;
        m_nFailErrno = nErrno;
    }
    // At call n the machine stops: that call and every later one fail with
    // EIO, doing nothing.
    void CrashAt(std::uint64_t n)
    {
        const std::lock_guard lock(m_mutex);
        m_nCrashAt = n;
    }
    // Calls under prefix fail with nErrno while set (0: no more): a folder the
    // user may not write, or (bWritesOnly: only write and pwrite) a full disk.
    void Refuse(std::string prefix, int nErrno, bool bWritesOnly = false)
    {
        const std::lock_guard lock(m_mutex);
        m_strRefused = std::move(prefix);
        m_nRefusedErrno = nErrno;
        m_bRefuseWritesOnly = bWritesOnly;
    }
    std::uint64_t Calls()
    {
        const std::lock_guard lock(m_mutex);
        return m_nCalls;
    }
    bool Crashed()
    {
        const std::lock_guard lock(m_mutex);
        return m_bCrashed;
    }
    bool Failed()
    {
        const std::lock_guard lock(m_mutex);
        return m_bFailed;
    }
    // What the call that failed or crashed was.
    std::string FaultCall()
    {
        const std::lock_guard lock(m_mutex);
        return m_strFaultCall;
    }
    // Every call so far, one line each: what it was and on which file.
    std::vector<std::string> Trace()
    {
        const std::lock_guard lock(m_mutex);
        return m_trace;
    }
    // Puts the tracked folders back as a power cut now may leave them: only
    // the bytes that were made durable, under the names that were (or, with
    // bNamesAsNow, under the names as they are now: a file system that wrote
    // its names ahead of the bytes).
    void PowerCut(bool bNamesAsNow = false)
    {
        const std::lock_guard lock(m_mutex);
        m_bCrashed = true;
        for (const std::string& folder : m_folders) {
            if (bNamesAsNow)
                SnapFolder(folder, false);
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
                if (!entry.is_directory(ec))
                    std::filesystem::remove(entry.path(), ec);
            for (const auto& [name, nUid] : m_names[folder])
                std::ofstream(folder + "/" + name, std::ios::binary) << m_durable[nUid];
        }
    }

    int Open(const char* path, int flags, mode_t mode) override
    {
        const std::lock_guard lock(m_mutex);
        if (int nErrno = Point("open", path, false))
            return Fail(nErrno);
        struct stat before {};
        const bool bNew = ::lstat(path, &before) != 0;
        // Bytes there before the test are durable; read before O_TRUNC takes them.
        std::string old;
        const bool bUnseen = !bNew && S_ISREG(before.st_mode) && !m_live.contains(before.st_ino);
        if (bUnseen) {
            std::ifstream in(path, std::ios::binary);
            old.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const int fd = ::open(path, flags, mode);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            if (bNew)
                m_live.erase(st.st_ino);
            const std::uint64_t nUid = Uid(st.st_ino, -1, true);
            if (bUnseen)
                m_durable[nUid] = std::move(old);
        }
        return fd;
    }
    int Close(int fd) override { return ::close(fd); }
    ssize_t Write(int fd, const void* data, std::size_t size) override
    {
        const std::lock_guard lock(m_mutex);
        if (int nErrno = Point("write", PathOf(fd), true))
            return Fail(nErrno);
        return ::write(fd, data, size);
    }
    ssize_t PWrite(int fd, const void* data, std::size_t size, off_t at) override
    {
        const std::lock_guard lock(m_mutex);
        if (int nErrno = Point("pwrite", PathOf(fd), true))
            return Fail(nErrno);
        return ::pwrite(fd, data, size, at);
    }
    int FSync(int fd) override { return Sync("fsync", fd); }
    int FDataSync(int fd) override { return Sync("fdatasync", fd); }
    int SyncFileRange(int fd, off_t, off_t, unsigned) override
    {
        const std::lock_guard lock(m_mutex);
        if (int nErrno = Point("sync_file_range", PathOf(fd), false))
            return Fail(nErrno);
        return 0; // only starts the writing: nothing is durable by it
    }
    int Rename(const char* from, const char* to) override
    {
        const std::lock_guard lock(m_mutex);
        if (int nErrno = Point("rename", std::string(from) + " -> " + to, false))
            return Fail(nErrno);
        struct stat victim {}, moved {};
        const bool bVictim = ::lstat(to, &victim) == 0 && ::lstat(from, &moved) == 0
                          && victim.st_ino != moved.st_ino;
        const int rc = ::rename(from, to);
        if (rc == 0 && bVictim)
            m_live.erase(victim.st_ino); // its number may come again for a new file
        return rc;
    }
    int Unlink(const char* path) override
    {
        const std::lock_guard lock(m_mutex);
        if (int nErrno = Point("unlink", path, false))
            return Fail(nErrno);
        struct stat st {};
        const bool bThere = ::lstat(path, &st) == 0;
        const int rc = ::unlink(path);
        if (rc == 0 && bThere)
            m_live.erase(st.st_ino);
        return rc;
    }
    int FTruncate(int fd, off_t size) override
    {
        const std::lock_guard lock(m_mutex);
        if (int nErrno = Point("ftruncate", PathOf(fd), false))
            return Fail(nErrno);
        return ::ftruncate(fd, size);
    }

private:
    static int Fail(int nErrno)
    {
        errno = nErrno;
        return -1;
    }

    static std::string PathOf(int fd)
    {
        char buffer[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    // Counts a call; the errno it fails with, or 0.
    int Point(const char* what, const std::string& path, bool bWrites)
    {
        ++m_nCalls;
        m_trace.push_back(std::string(what) + " " + path);
        if (m_bCrashed)
            return EIO;
        if (m_nCalls == m_nCrashAt) {
            m_bCrashed = true;
            m_strFaultCall = std::string(what) + " " + path;
            return EIO;
        }
        if (m_nCalls == m_nFailAt) {
            m_bFailed = true;
            m_strFaultCall = std::string(what) + " " + path;
            return m_nFailErrno;
        }
        if (m_nRefusedErrno != 0 && path.starts_with(m_strRefused) && (bWrites || !m_bRefuseWritesOnly))
            return m_nRefusedErrno;
        return 0;
    }

    std::uint64_t Uid(ino_t nIno, int fd, bool bNew)
    {
        const auto it = m_live.find(nIno);
        if (it != m_live.end())
            return it->second;
        const std::uint64_t nUid = ++m_nLastUid;
        m_live[nIno] = nUid;
        // A file first seen here that was not just made holds what it held
        // before the test: durable.
        m_durable[nUid] = bNew || fd < 0 ? std::string() : Content(fd);
        return nUid;
    }

    static std::string Content(int fd)
    {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        std::ifstream in(self, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    int Sync(const char* what, int fd)
    {
        const std::lock_guard lock(m_mutex);
        if (int nErrno = Point(what, PathOf(fd), false))
            return Fail(nErrno);
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return -1;
        if (S_ISDIR(st.st_mode)) {
            SnapFolder(PathOf(fd), false);
        } else if (S_ISREG(st.st_mode)) {
            m_durable[Uid(st.st_ino, fd, false)] = Content(fd);
        }
        return 0;
    }

    // The folder's names are durable as they are now. bStart: so are the
    // bytes of its files.
    void SnapFolder(const std::string& folder, bool bStart)
    {
        std::map<std::string, std::uint64_t> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            // A file made behind the calls' back and never synced holds nothing durable.
            const std::uint64_t nUid = Uid(st.st_ino, -1, true);
            names[entry.path().filename().string()] = nUid;
            if (bStart) {
                std::ifstream in(entry.path(), std::ios::binary);
                m_durable[nUid].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        for (const std::string& tracked : m_folders)
            if (std::filesystem::equivalent(tracked, folder, ec))
                m_names[tracked] = std::move(names);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_folders;
    std::uint64_t m_nCalls = 0;
    std::uint64_t m_nFailAt = 0;
    int m_nFailErrno = 0;
    std::uint64_t m_nCrashAt = 0;
    bool m_bCrashed = false;
    bool m_bFailed = false;
    std::string m_strFaultCall;
    std::vector<std::string> m_trace;
    std::string m_strRefused;
    int m_nRefusedErrno = 0;
    bool m_bRefuseWritesOnly = false;
    std::uint64_t m_nLastUid = 0;
    std::map<ino_t, std::uint64_t> m_live;             // the file an inode is now
    std::map<std::uint64_t, std::string> m_durable;    // each file's durable bytes
    std::map<std::string, std::map<std::string, std::uint64_t>> m_names; // each folder's durable names
};

} // namespace testsupport
