/*
 * Checks how korvid writes, settles and sets aside files, on real files in a fresh folder for
 * every test. A fault is made by taking SystemFileCalls(), replacing a function or two with a
 * lambda that sets errno and returns -1, and passing the struct to WriteFileAtomically; the calls
 * left alone still reach the system. The outcome is then judged by the error text, the target's
 * FileState and the folder's sorted names, where a leftover temporary file shows up. Throwing
 * Killed from such a lambda imitates a process that dies there, and SettleInterruptedWrite then
 * works on what remains.
 */
#include "platform/AtomicFile.h"
#include "platform/TimeValue.h"

#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, just as an empty file does; only bExists in
// FileState tells the two apart.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a caller could tell about a file: gone, or its bytes, inode, mode and time.
struct FileState {
    bool bExists = false;
    std::string bytes;
    ino_t ino = 0;
    mode_t mode = 0;
    timespec mtime {};

    // Two missing files compare equal because both keep the defaults, which the new-file half of
    // the failed-step test relies on. For files that exist, the inode shows a replacement and the
    // time, down to nanoseconds, a rewrite, even when the bytes are the same.
    bool operator==(const FileState& o) const
    {
        return bExists == o.bExists && bytes == o.bytes && ino == o.ino && mode == o.mode
            && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// GoogleTest finds this through the namespace of FileState and uses it when a comparison of two
// states fails. The mode still has its file type bits, so a regular file with 0640 prints as
// 100640.
void PrintTo(const FileState& s, std::ostream* os)
{
    if (!s.bExists)
        *os << "(no file)";
    else
        *os << "\"" << s.bytes << "\" inode " << s.ino << " mode " << std::oct << s.mode;
}

FileState StateOf(const std::string& path)
{
    FileState state;
    struct stat st;
    // stat follows symbolic links, so a link reports the state of the file it leads to, and a
    // dangling link counts as no file.
    if (::stat(path.c_str(), &st) != 0)
        return state;
    state = {true, Read(path), st.st_ino, st.st_mode, st.st_mtim};
    return state;
}

// A folder of the test's own, removed afterwards.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so it needs a string it may change.
        // m_dir is set only once the folder exists, since the ASSERT leaves SetUp on failure.
        std::string pattern = (fs::temp_directory_path() / "korvid-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // A test may have taken the write permission from the folder, and its entries could not be
        // removed without it. Both calls report into ec instead of throwing, so cleaning up cannot
        // fail a test.
        fs::permissions(m_dir, fs::perms::owner_all, ec);
        fs::remove_all(m_dir, ec);
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, and the tests compare whole lists. The sort is
        // by character code, so capitals come before small letters.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
};

// Puts the real clock back however the test ends.
struct FixedClock {
    // The lambda holds its own copy of t, so the clock stands still at that moment until the
    // destructor runs.
    explicit FixedClock(korvid::TimeValue t)
    {
        korvid::SetClockForTesting([t] { return t; });
    }
    ~FixedClock() { korvid::SetClockForTesting({}); }
};

} // namespace

// With the clock fixed, both copies get the same time stamp, so the second has to find another
// name. The target is read at the end to show that KeepFileAside copies the file and leaves the
// original where it was.
TEST_F(AtomicFileTest, KeptAsideCopiesNeverOverwriteEachOther)
{
    const fs::path& dir = m_dir;
    const std::string path = (dir / "MessData.dat").string();
    std::string first, second;
    {
        // Two damaged files in the same second.
        FixedClock clock(korvid::TimeValue(1025000000));
        ASSERT_TRUE(korvid::WriteFileAtomically(path, "first"));
        first = korvid::KeepFileAside(path);
        ASSERT_TRUE(korvid::WriteFileAtomically(path, "second"));
        second = korvid::KeepFileAside(path);
    }

    // 1025000000 is 10:13:20 UTC on 25 June 2002, while the name says 19:13:20: the stamp is
    // expected in a zone nine hours ahead of UTC. The second copy's name is only required to
    // differ.
    EXPECT_EQ(first, path + ".damaged-20020625-191320");
    EXPECT_NE(second, first);
    EXPECT_EQ(Read(first), "first");
    EXPECT_EQ(Read(second), "second");
    EXPECT_EQ(Read(path), "second");
    // Only the three files: no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
    // With no file to copy, the result is an empty name.
    EXPECT_EQ(korvid::KeepFileAside((dir / "missing").string()), "");
}

// Breaks one step of the write at a time, first with no target and then over an existing one. The
// write must return false, name the step that failed, and leave the target and the folder's list
// of names unchanged.
TEST_F(AtomicFileTest, FailedStepIsReportedAndLeavesTheTargetAsItWas)
{
    const std::string path = (m_dir / "MessData.dat").string();
    // TEMP stands for the temporary file's name.
    const struct {
        const char* step;
        std::function<void(korvid::FileCalls&)> breakIt;
        std::string error;
    } cases[] = {
        {"temporary file",
         [](korvid::FileCalls& c) {
             c.openTemp = [](const char*) {
                 errno = ENOSPC;
                 return -1;
             };
         },
         "cannot create a temporary file in " + m_dir.string() + ": No space left on device"},
        {"write",
         [](korvid::FileCalls& c) {
             c.write = [](int, const void*, std::size_t) {
                 errno = ENOSPC;
                 return ssize_t(-1);
             };
         },
         "cannot write TEMP: No space left on device"},
        {"write after a short one",
         [](korvid::FileCalls& c) {
             // The first call really writes one byte and reports it, so the writer has to come
             // back for the rest and meets the error there. The counter lives in the lambda, which
             // is why it is mutable.
             c.write = [n = 0](int fd, const void* data, std::size_t) mutable {
                 if (n++ == 0)
                     return ::write(fd, data, 1);
                 errno = EIO;
                 return ssize_t(-1);
             };
         },
         "cannot write TEMP: Input/output error"},
        {"fsync",
         [](korvid::FileCalls& c) {
             c.fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         },
         "cannot write TEMP: Input/output error"},
        {"close",
         [](korvid::FileCalls& c) {
             // The descriptor is really closed before the failure is reported; otherwise each run
             // of this case would leave one open.
             c.close = [](int fd) {
                 ::close(fd);
                 errno = EDQUOT;
                 return -1;
             };
         },
         "cannot close TEMP: Disk quota exceeded"},
        {"rename",
         [](korvid::FileCalls& c) {
             c.rename = [](const char*, const char*) {
                 errno = EXDEV;
                 return -1;
             };
         },
         "cannot rename onto " + path + ": Invalid cross-device link"},
    };
    for (bool bTargetExists : {false, true}) {
        if (bTargetExists) {
            ASSERT_TRUE(korvid::WriteFileAtomically(path, "old content"));
            // 0640 differs from the 0600 that a new file gets, so a target replaced by a fresh
            // file would show in its mode too.
            ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        }
        // Taken once for all the cases: none of them may change anything, so damage done by one
        // case also fails those after it.
        const FileState before = StateOf(path);
        const std::vector<std::string> names = Names();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.step) + (bTargetExists ? ", over a file" : ", new file"));
            const std::string temp = path + ".saving";
            korvid::FileCalls calls = korvid::SystemFileCalls();
            c.breakIt(calls);
            std::string error;
            EXPECT_FALSE(korvid::WriteFileAtomically(path, "new content", &error, calls));
            std::string expected = c.error;
            // Errors about the folder or the rename have no TEMP in them and are compared as they
            // stand. The others get the real name, the target's path with .saving added.
            if (auto at = expected.find("TEMP"); at != std::string::npos)
                expected.replace(at, 4, temp);
            EXPECT_EQ(error, expected);
            EXPECT_EQ(StateOf(path), before);
            EXPECT_EQ(Names(), names) << "no temporary file is left";
        }
    }
}

// The text has 16 bytes, so at three a time it takes six writes (five of three and one of one),
// each preceded by an interrupted call: twelve calls in all. Treating EINTR as an error, or a
// short count as the whole, would fail the test.
TEST_F(AtomicFileTest, ShortAndInterruptedWritesAreCarriedOn)
{
    const std::string path = (m_dir / "MessData.dat").string();
    korvid::FileCalls calls = korvid::SystemFileCalls();
    // Every other call is interrupted, the others write three bytes at most.
    calls.write = [n = 0](int fd, const void* data, std::size_t size) mutable {
        if (n++ % 2 == 0) {
            errno = EINTR;
            return ssize_t(-1);
        }
        return ::write(fd, data, std::min<std::size_t>(size, 3));
    };
    std::string error;
    EXPECT_TRUE(korvid::WriteFileAtomically(path, "all of the bytes", &error, calls)) << error;
    EXPECT_EQ(Read(path), "all of the bytes");
    EXPECT_EQ(Names(), (std::vector<std::string> {"MessData.dat"}));
}

// Here false does not mean that the old file is still there: the new bytes must already be
// readable under the target's name, and the temporary file must be gone.
TEST_F(AtomicFileTest, FolderSyncThatFailsIsReportedWithTheNewFileInPlace)
{
    // The rename has already replaced the file, but a power cut may still
    // take its name back: the write is not said to be durable.
    const std::string path = (m_dir / "MessData.dat").string();
    ASSERT_TRUE(korvid::WriteFileAtomically(path, "old content"));
    const struct {
        const char* step;
        std::function<void(korvid::FileCalls&)> breakIt;
        std::string error;
    } cases[] = {
        {"open",
         [](korvid::FileCalls& c) {
             c.openFolder = [](const char*) {
                 errno = EACCES;
                 return -1;
             };
         },
         "cannot open the folder " + m_dir.string() + " to sync it: Permission denied"},
        {"fsync",
         [](korvid::FileCalls& c) {
             // The same function syncs the file and its folder. Only a directory's descriptor
             // fails here, because a failure on the file would stop the write before the rename
             // and give another error.
             c.fsync = [](int fd) {
                 struct stat st;
                 if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
                     errno = EIO;
                     return -1;
                 }
                 return ::fsync(fd);
             };
         },
         "cannot sync the folder " + m_dir.string() + ": Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        korvid::FileCalls calls = korvid::SystemFileCalls();
        c.breakIt(calls);
        // The bytes differ from case to case, so reading them back proves that this write arrived
        // and not the one before.
        const std::string bytes = std::string("new content after the folder's ") + c.step;
        std::string error;
        EXPECT_FALSE(korvid::WriteFileAtomically(path, bytes, &error, calls));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Read(path), bytes);
        EXPECT_EQ(Names(), (std::vector<std::string> {"MessData.dat"}));
    }
}

// The writer creates missing folders on the way to its target, but file/sub cannot be made below a
// regular file. The error names the folder that could not be created, not the target.
TEST_F(AtomicFileTest, FolderThatCannotTakeTheFileIsReported)
{
    // Where a folder should be there is a file.
    ASSERT_TRUE(korvid::WriteFileAtomically((m_dir / "file").string(), "x"));
    std::string error;
    EXPECT_FALSE(korvid::WriteFileAtomically((m_dir / "file/sub/MessData.dat").string(), "new", &error));
    EXPECT_EQ(error, "cannot create " + (m_dir / "file/sub").string() + ": Not a directory");
    EXPECT_EQ(Names(), (std::vector<std::string> {"file"}));
}

// Permission bits do not hold root back, so the checks run through AsUnprivileged. With both the
// folder and the file closed to writing, neither a temporary file nor a write in place is
// possible.
TEST_F(AtomicFileTest, ReadOnlyFolderIsReportedAndLeavesTheTargetAsItWas)
{
    const std::string path = (m_dir / "MessData.dat").string();
    ASSERT_TRUE(korvid::WriteFileAtomically(path, "old content"));
    testsupport::AsUnprivileged(m_dir, [&] {
        ASSERT_EQ(::chmod(path.c_str(), 0400), 0); // and the file may not be written either
        // Taken after the file's chmod, since the mode is part of the state. The folder's 0500
        // still allows listing it and reading the file, so the checks below work.
        const FileState before = StateOf(path);
        ASSERT_EQ(::chmod(m_dir.c_str(), 0500), 0);
        std::string error;
        EXPECT_FALSE(korvid::WriteFileAtomically(path, "new content", &error));
        EXPECT_EQ(error, "cannot create a temporary file in " + m_dir.string() + ": Permission denied");
        EXPECT_EQ(StateOf(path), before);
        EXPECT_EQ(Names(), (std::vector<std::string> {"MessData.dat"}));
    });
}

// Thrown by a system call that stands for the program being killed there.
struct Killed {};

// Kills a write at a chosen step and then settles it as the next start would. A temporary file is
// taken over only if it is complete and the target has not been written since; otherwise it is
// removed and the old content stays.
TEST_F(AtomicFileTest, AKilledWriteLeavesOneTemporaryFileWhichTheNextStartSettles)
{
    using korvid::LeftOver;
    const std::string path = (m_dir / "MessData.dat").string();
    const std::string temp = path + ".saving";
    EXPECT_EQ(korvid::TempPathFor(path), temp);
    // The caller decides what complete means; here the content must end with END. A write killed
    // after two bytes leaves "ne", which fails this.
    const auto complete = [](std::string_view bytes) { return bytes.ends_with("END"); };
    const struct {
        const char* when;
        std::function<void(korvid::FileCalls&)> kill;
        bool bTargetNewer;
        LeftOver settled;
        std::string after; // the file's content once settled
    } cases[] = {
        {"after the fsync, before the rename",
         [](korvid::FileCalls& c) { c.rename = [](const char*, const char*) -> int { throw Killed(); }; },
         false, LeftOver::Taken, "new END"},
        {"in the middle of the write",
         [](korvid::FileCalls& c) {
             c.write = [](int fd, const void* data, std::size_t) -> ssize_t {
                 if (::write(fd, data, 2) != 2)
                     return -1;
                 throw Killed();
             };
         },
         false, LeftOver::Removed, "old END"},
        {"before the rename, and the file written again since",
         [](korvid::FileCalls& c) { c.rename = [](const char*, const char*) -> int { throw Killed(); }; },
         true, LeftOver::Removed, "old END"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        ASSERT_TRUE(korvid::WriteFileAtomically(path, "old END"));
        // Each kill leaves the one temporary file, whatever came before.
        for (int n = 0; n < 3; ++n) {
            korvid::FileCalls calls = korvid::SystemFileCalls();
            c.kill(calls);
            // The second and third rounds start with a .saving file already there, so the writer
            // must cope with its own leftovers instead of failing or adding another name.
            EXPECT_THROW(korvid::WriteFileAtomically(path, "new END", nullptr, calls), Killed);
        }
        EXPECT_EQ(Names(), (std::vector<std::string> {"MessData.dat", "MessData.dat.saving"}));
        if (c.bTargetNewer) {
            // As a later run that wrote the file from another copy of the program.
            timespec times[2] = {{0, UTIME_OMIT}, {StateOf(temp).mtime.tv_sec + 10, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        EXPECT_EQ(korvid::SettleInterruptedWrite(path, complete), c.settled);
        EXPECT_EQ(Read(path), c.after);
        EXPECT_EQ(Names(), (std::vector<std::string> {"MessData.dat"}));
        // Settling again finds nothing to do, so it may be repeated at every start.
        EXPECT_EQ(korvid::SettleInterruptedWrite(path, complete), LeftOver::None);
    }
    // A file that was never there is made from a complete temporary one.
    ASSERT_TRUE(std::filesystem::remove(path));
    korvid::FileCalls calls = korvid::SystemFileCalls();
    calls.rename = [](const char*, const char*) -> int { throw Killed(); };
    EXPECT_THROW(korvid::WriteFileAtomically(path, "first END", nullptr, calls), Killed);
    EXPECT_EQ(korvid::SettleInterruptedWrite(path, complete), LeftOver::Taken);
    EXPECT_EQ(Read(path), "first END");
}

// The temporary file is complete and the check accepts anything, so the only reason left to hold
// back is that the target cannot be read. The expected answer is Kept, neither Taken nor Removed.
TEST_F(AtomicFileTest, ACompleteTemporaryFileNeverReplacesAFileThatCannotBeRead)
{
    const std::string path = (m_dir / "MessData.dat").string();
    ASSERT_TRUE(korvid::WriteFileAtomically(path, "old END"));
    korvid::FileCalls calls = korvid::SystemFileCalls();
    calls.rename = [](const char*, const char*) -> int { throw Killed(); };
    EXPECT_THROW(korvid::WriteFileAtomically(path, "new END", nullptr, calls), Killed);
    testsupport::AsUnprivileged(m_dir, [&] {
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        EXPECT_EQ(korvid::SettleInterruptedWrite(path, [](std::string_view) { return true; }),
                  korvid::LeftOver::Kept);
        // Read gives an empty string for a file it cannot open, so the permission has to return
        // before the content is compared.
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    });
    EXPECT_EQ(Read(path), "old END");
}

TEST_F(AtomicFileTest, ASymbolicLinkStaysALinkAndItsTargetIsReplacedInItsOwnFolder)
{
    fs::create_directories(m_dir / "real");
    fs::create_directories(m_dir / "links");
    const std::string target = (m_dir / "real/MessData.dat").string();
    ASSERT_TRUE(korvid::WriteFileAtomically(target, "old content"));
    // A relative link to an absolute one, and a link to a file not made yet.
    fs::create_symlink(target, m_dir / "links/abs.dat");
    // The chain runs from MessData.dat to abs.dat to the real file. A relative link counts from
    // the folder that holds it, so abs.dat is looked up in links, not in the working directory.
    fs::create_symlink("abs.dat", m_dir / "links/MessData.dat");
    fs::create_symlink("../real/new.dat", m_dir / "links/dangling.dat");
    const ino_t inode = StateOf(target).ino;

    const std::string link = (m_dir / "links/MessData.dat").string();
    EXPECT_EQ(korvid::FollowLinks(link), target);
    std::string error;
    ASSERT_TRUE(korvid::WriteFileAtomically(link, "new content", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(m_dir / "links/abs.dat"));
    EXPECT_EQ(Read(target), "new content");
    EXPECT_NE(StateOf(target).ino, inode) << "replaced by a rename, not rewritten";

    ASSERT_TRUE(korvid::WriteFileAtomically((m_dir / "links/dangling.dat").string(), "made", &error))
        << error;
    EXPECT_EQ(Read(m_dir / "real/new.dat"), "made");
    EXPECT_TRUE(fs::is_symlink(m_dir / "links/dangling.dat"));

    // Listing both folders shows that no .saving file stays beside the links or beside the real
    // files.
    std::vector<std::string> links, real;
    for (const auto& e : fs::directory_iterator(m_dir / "links"))
        links.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(m_dir / "real"))
        real.push_back(e.path().filename().string());
    std::sort(links.begin(), links.end());
    std::sort(real.begin(), real.end());
    EXPECT_EQ(links, (std::vector<std::string> {"MessData.dat", "abs.dat", "dangling.dat"}));
    EXPECT_EQ(real, (std::vector<std::string> {"MessData.dat", "new.dat"}));
}

// The folder takes no new file (the temporary file's open is refused) but
// the file may be written: it is written in place, its old content copied
// to TMPDIR first and put back when the write fails.
TEST_F(AtomicFileTest, AFolderWithoutRoomForATemporaryFileHasItsFileWrittenInPlace)
{
    const std::string path = (m_dir / "folder/MessData.dat").string();
    ASSERT_TRUE(korvid::WriteFileAtomically(path, "the old, longer content"));
    fs::create_directories(m_dir / "tmp");
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer that getenv returned; afterwards oldTmp is
    // only tested for null.
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", (m_dir / "tmp").c_str(), 1);
    const auto refuse = [](korvid::FileCalls& c) {
        c.openTemp = [](const char*) {
            errno = EACCES;
            return -1;
        };
    };
    // An unchanged inode is the proof that the file was written in place and not replaced by a
    // rename. The new content is shorter than the old, so a file that was not cut to length would
    // show the old tail.
    const ino_t inode = StateOf(path).ino;

    korvid::FileCalls calls = korvid::SystemFileCalls();
    refuse(calls);
    std::string error;
    EXPECT_TRUE(korvid::WriteFileAtomically(path, "new", &error, calls)) << error;
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(StateOf(path).ino, inode);
    EXPECT_TRUE(fs::is_empty(m_dir / "tmp")) << "the copy goes once the file is written";

    // A write that fails half-way: the old content is back, and said so.
    calls.write = [](int fd, const void* data, std::size_t) -> ssize_t {
        // One byte really reaches the file before the error, so there is something to undo. The
        // message names the target itself, as no .saving file is involved.
        if (::write(fd, data, 1) != 1)
            return -1;
        errno = ENOSPC;
        return -1;
    };
    EXPECT_FALSE(korvid::WriteFileAtomically(path, "newer content", &error, calls));
    EXPECT_EQ(error, "cannot write " + path + ": No space left on device");
    EXPECT_EQ(Read(path), "new");
    EXPECT_TRUE(fs::is_empty(m_dir / "tmp"));

    // No copy can be kept: nothing is written.
    ::setenv("TMPDIR", (m_dir / "no such folder").c_str(), 1);
    // A fresh set of calls drops the broken write, so only the missing folder for the copy can
    // stop this attempt.
    calls = korvid::SystemFileCalls();
    refuse(calls);
    EXPECT_FALSE(korvid::WriteFileAtomically(path, "newer content", &error, calls));
    EXPECT_TRUE(error.starts_with("cannot keep a copy of " + path)) << error;
    EXPECT_EQ(Read(path), "new");

    // No file to write in place: the temporary file's failure is told.
    EXPECT_FALSE(korvid::WriteFileAtomically((m_dir / "folder/other.dat").string(), "x", &error, calls));
    EXPECT_EQ(error, "cannot create a temporary file in " + (m_dir / "folder").string()
                         + ": Permission denied");
    // The fixture's temp_directory_path reads TMPDIR too, so later tests need it back. The checks
    // since it was changed are all EXPECT, which do not leave the test early. A variable that was
    // unset is unset again, not made empty.
    if (oldTmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// The expected mode is the old one with 0600 added: 0444 becomes 0644 and 0200 becomes 0600, while
// 0705 already has both bits. WriteExportAtomically must follow the same rule.
TEST_F(AtomicFileTest, ARewrittenFileKeepsItsModeButItsOwnerMayAlwaysReadAndWriteIt)
{
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {
        {0640, 0640},
        {0444, 0644},
        {0000, 0600},
        {0200, 0600},
        {0705, 0705},
    };
    const std::string path = (m_dir / "MessData.dat").string();
    for (const bool bExport : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(bExport) + " " + std::to_string(c.before));
            ASSERT_TRUE(korvid::WriteFileAtomically(path, "old"));
            ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
            std::string error;
            EXPECT_TRUE(bExport ? korvid::WriteExportAtomically(path, "new", &error)
                                : korvid::WriteFileAtomically(path, "new", &error))
                << error;
            // The mask drops the file type bits and keeps the permissions with the set-id and
            // sticky bits.
            EXPECT_EQ(StateOf(path).mode & 07777, c.after);
            EXPECT_EQ(Read(path), "new");
        }
    }
    // Without this the file would keep the 0705 of the last case, and the mode of a new file would
    // not be tested.
    fs::remove(path);
    ASSERT_TRUE(korvid::WriteFileAtomically(path, "first"));
    EXPECT_EQ(StateOf(path).mode & 07777, 0600u) << "a new file is its owner's alone";
}
