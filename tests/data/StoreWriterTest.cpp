// The writer thread: appends that wait together go to the journal in one
// write, in the order they were given.
#include "DataTestSupport.h"

#include "data/Journal.h"
#include "data/StoreWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The fold mark a fold of bytes puts into the journal.
std::string MarkOf(const std::string& bytes)
{
    std::string mark;
    journal::AppendFold(mark, journal::StampOf(bytes));
    return mark;
}

} // namespace

TEST(StoreWriter, AppendsThatWaitTogetherShareOneWriteInTheirOrder)
{
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    const std::string fifo = dir.File("damaged");
    datatest::WriteBytes(path, std::string(4, '\0'));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    store::CStoreWriter writer({});
    store::Job open;
    open.kind = store::Job::OpenJournal;
    open.strPath = journal::PathFor(path);
    open.bytes = journal::Header(journal::StampOf(std::string(4, '\0')));
    writer.Queue(open);
    // A fold that first copies aside a file which is a pipe: the writer waits
    // there until the pipe is written, while the appends queue up.
    store::Job fold;
    fold.kind = store::Job::Fold;
    fold.strPath = path;
    CMessStore empty; // its file is a count of 0
    fold.snapshot = empty.TakeSnapshot();
    fold.strKeepAside = fifo;
    writer.Queue(fold);
    std::string entries;
    std::uint64_t nLast = 0;
    for (int n = 0; n < 50; ++n) {
        store::Job append;
        append.kind = store::Job::Append;
        EXPECT_TRUE(journal::AppendAdd(append.bytes, datatest::Entry(0, "message " + std::to_string(n))));
        entries += append.bytes;
        nLast = writer.Queue(append);
    }
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    writer.WaitIdle();

    const std::vector<store::Outcome> outcomes = writer.Take();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].kind, store::Job::OpenJournal);
    EXPECT_EQ(outcomes[1].kind, store::Job::Fold);
    EXPECT_EQ(outcomes[2].kind, store::Job::Append);
    EXPECT_EQ(outcomes[2].nSeq, nLast);
    for (const store::Outcome& outcome : outcomes)
        EXPECT_TRUE(outcome.bOk) << outcome.strError;
    EXPECT_EQ(datatest::ReadBytes(journal::PathFor(path)), journal::Header(journal::StampOf(std::string(4, '\0'))) + MarkOf(std::string(4, '\0')) + entries);
}

// The journal the last run left is opened a moment after it was read. Gone
// or cut short by then, it is not written on: entries after its old length
// would follow zeros, and the next start would set the journal aside.
TEST(StoreWriter, AKeptJournalIsWrittenOnOnlyWhileItIsWhole)
{
    const std::string header = journal::Header(journal::StampOf(std::string(4, '\0')));
    std::string kept = header;
    ASSERT_TRUE(journal::AppendAdd(kept, datatest::Entry(0, "kept")));
    std::string added;
    ASSERT_TRUE(journal::AppendAdd(added, datatest::Entry(0, "added")));
    struct Case {
        const char* name;
        std::optional<std::string> there; // the file when the writer opens it
        bool bWritten;
    };
    const Case cases[] = {
        {"whole, with a torn entry after it", kept + added.substr(0, 5), true},
        {"removed", std::nullopt, false},
        {"cut short", header, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        datatest::TempDir dir;
        const std::string path = journal::PathFor(dir.File("MessData.dat"));
        if (c.there)
            datatest::WriteBytes(path, *c.there);
        store::CStoreWriter writer({});
        store::Job open;
        open.kind = store::Job::OpenJournal;
        open.strPath = path;
        open.nKeep = kept.size();
        writer.Queue(open);
        store::Job append;
        append.kind = store::Job::Append;
        append.bytes = added;
        writer.Queue(append);
        writer.WaitIdle();

        const std::vector<store::Outcome> outcomes = writer.Take();
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(outcomes[0].bOk, c.bWritten);
        EXPECT_EQ(outcomes[1].bOk, c.bWritten);
        if (c.bWritten)
            EXPECT_EQ(datatest::ReadBytes(path), kept + added);
        else if (c.there)
            EXPECT_EQ(datatest::ReadBytes(path), *c.there);
        else
            EXPECT_NE(::access(path.c_str(), F_OK), 0);
    }
}
