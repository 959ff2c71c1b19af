#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace korvid {

// The system calls WriteFileAtomically makes, each with the meaning (and
// errno) of the POSIX call; tests replace one to make that step fail.
struct FileCalls {
    std::function<int(char* pattern)> mkstemp;
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(int fd)> fsync;
    std::function<int(int fd)> close;
    std::function<int(const char* from, const char* to)> rename;
    std::function<int(const char* folder)> openFolder; // open(folder, O_RDONLY | O_DIRECTORY)
};

// The real calls.
const FileCalls& SystemFileCalls();

// Writes bytes to path so that the file holds either its old or its new
// content, never a half-written one: temporary file in the same folder,
// fsync, rename over the target, fsync of the folder. A missing folder is
// created. Returns false and fills error (an English errno text, for logs
// and tools) on any failure; the target is then left as it was.
bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                         std::string* error = nullptr);
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error,
                         const FileCalls& calls);

// The same for an export the user asked for, which can be made again: a
// missing folder is an error (it may be a share that is not mounted just
// now), and the rename is not waited for on disk, so after a power cut the
// file may still hold its old content, though never part of the new.
bool WriteExportAtomically(const std::string& path, std::string_view bytes,
                           std::string* error = nullptr);

enum class ReadResult { Ok, Missing, Error };

ReadResult ReadWholeFile(const std::string& path, std::string& bytes);

// Keeps a damaged file aside before it is overwritten: copies it to
// "<path>.damaged-YYYYMMDD-HHMMSS[-n]" and returns the new name, or an empty
// string when the copy failed.
std::string KeepFileAside(const std::string& path);

} // namespace korvid
