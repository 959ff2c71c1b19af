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
    // open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
    std::function<int(const char* path)> openTemp;
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(int fd)> fsync;
    std::function<int(int fd)> close;
    std::function<int(const char* from, const char* to)> rename;
    std::function<int(const char* folder)> openFolder; // open(folder, O_RDONLY | O_DIRECTORY)
};

// The real calls.
const FileCalls& SystemFileCalls();

// The temporary file of a write to path: "<file>.saving" next to the file a
// symbolic link at path leads to. One fixed name per file, so a write that
// was killed leaves one file at most, which the next write replaces.
std::string TempPathFor(const std::string& path);
// path with its symbolic links followed (also one whose target is missing).
std::string FollowLinks(const std::string& path);

// Writes bytes to path so that the file holds either its old or its new
// content, never a half-written one: TempPathFor(path) written, fsynced,
// renamed over the target, fsync of the folder. A symbolic link stays one:
// its target is replaced. A missing folder is created. When the folder
// takes no new file but the file itself may be written, its old content is
// copied to the system's temporary folder and the file is written in place
// (the copy is put back if that fails, and removed once it succeeded).
// Returns false and fills error (an English errno text, for logs and tools)
// on any failure, with errno set; the target is then left as it was, but
// for a failed sync of the folder: it then holds the new content, which a
// power cut may still take back.
bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                         std::string* error = nullptr);
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error,
                         const FileCalls& calls);

// Gives the next piece of bytes to write, valid until the next call; false
// when there are no more.
using ByteSource = std::function<bool(std::string_view& piece)>;
// The same for bytes that come in pieces, written as they come (the giver
// may still be making the next one). beforeRename runs once the new content
// is whole and on disk, before it takes the file's place; false from it
// stops the write and leaves the file as it was. The rename is not waited
// for on disk (SyncFolder): the caller's own record must say which of the
// two files holds what until it is.
bool WriteFileAtomically(const std::string& path, const ByteSource& source,
                         const std::function<bool()>& beforeRename, std::string* error);
// Waits until the names in the folder of path (followed through links) are
// on disk.
bool SyncFolder(const std::string& path);

// The same for an export the user asked for, which can be made again: a
// missing folder is an error (it may be a share that is not mounted just
// now), and the rename is not waited for on disk, so after a power cut the
// file may still hold its old content, though never part of the new. Where
// the file system has files without a name (O_TMPFILE), the new file gets
// its temporary name only once it is written and on disk. A new file gets
// newFileMode less the process's umask, as open(2) would make it; a file
// replaced keeps its permissions.
bool WriteExportAtomically(const std::string& path, std::string_view bytes,
                           std::string* error = nullptr, mode_t newFileMode = 0600);

// What the next start does with the temporary file of a write that was
// interrupted: one that isComplete accepts and that is not older than the
// file is the last write, and is renamed over the file (Taken), unless the
// file exists but cannot be read, which is never written over (Kept); any
// other is removed (Removed).
enum class LeftOver { None, Taken, Removed, Kept };
LeftOver SettleInterruptedWrite(const std::string& path,
                                const std::function<bool(std::string_view bytes)>& isComplete);

// Removes the temporary file a write to path left when it was killed (one
// whose content is not wanted: the write never said it was done). Only for
// a file no other process is writing just now.
void RemoveInterruptedWrite(const std::string& path);

enum class ReadResult { Ok, Missing, Error };

ReadResult ReadWholeFile(const std::string& path, std::string& bytes);

// Keeps a damaged file aside before it is overwritten: copies it to
// "<path>.damaged-YYYYMMDD-HHMMSS[-n]" and returns the new name, or an empty
// string when the copy failed.
std::string KeepFileAside(const std::string& path);

} // namespace korvid
