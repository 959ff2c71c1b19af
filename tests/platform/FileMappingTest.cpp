#include "platform/FileMapping.h"
#include "platform/RecordString.h"
#include "support/RewriteInPlace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using korvid::CFileMapping;
using korvid::RecordString;

namespace {

class FileMappingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korvid-mapping-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // A file of bytes, mapped whole.
    CFileMapping MapNew(const std::string& name, const std::string& bytes, bool bLease = true)
    {
        m_path = m_dir + "/" + name;
        std::ofstream(m_path, std::ios::binary) << bytes;
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        CFileMapping mapping = bLease ? CFileMapping::Map(fd, bytes.size()) : CFileMapping::MapUnleased(fd, bytes.size());
        ::close(fd);
        return mapping;
    }

    std::string m_dir, m_path;
};

long StatusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

} // namespace

TEST_F(FileMappingTest, BorrowedStringsKeepTheMappingUntilTheLastGoes)
{
    const std::size_t nBefore = CFileMapping::LiveMappings();
    const std::string bytes = "short" + std::string(40, 'L') + "tail";
    RecordString copy;
    {
        CFileMapping mapping = MapNew("a.dat", bytes);
        ASSERT_TRUE(mapping);
        const std::string_view in = mapping.Bytes();
        const RecordString shortOne = RecordString::Borrow(mapping, in.substr(0, 5));
        const RecordString longOne = RecordString::Borrow(mapping, in.substr(5, 40));
        EXPECT_FALSE(shortOne.IsBorrowed()); // kept inside
        EXPECT_TRUE(longOne.IsBorrowed());
        EXPECT_EQ(longOne.data(), in.data() + 5); // the file's bytes, not a copy
        copy = longOne;
        RecordString assigned("something else entirely, and long");
        assigned = copy;
        EXPECT_TRUE(assigned.IsBorrowed());
        assigned = "owned again"; // an edit takes bytes of its own
        EXPECT_FALSE(assigned.IsBorrowed());
        EXPECT_EQ(CFileMapping::LiveMappings(), nBefore + 1);
    }
    // The handle and the first strings are gone, and so is the file's name.
    std::filesystem::remove(m_path);
    EXPECT_EQ(copy, std::string(40, 'L'));
    EXPECT_EQ(CFileMapping::LiveMappings(), nBefore + 1);
    copy = RecordString();
    EXPECT_EQ(CFileMapping::LiveMappings(), nBefore);
}

TEST_F(FileMappingTest, AFileCutShortKeepsItsBytesUnderTheLeaseAndReadsAsZerosWithout)
{
    const std::size_t nPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::string bytes(3 * nPage, 'x');
    for (const bool bLease : {true, false}) {
        SCOPED_TRACE(bLease ? "leased" : "unleased");
        const CFileMapping mapping = MapNew("cut.dat", bytes, bLease);
        ASSERT_TRUE(mapping);
        // Cut short in place: the break copies the pages before the cut;
        // without the lease the mapping outlives the bytes.
        ASSERT_EQ(::truncate(m_path.c_str(), static_cast<off_t>(nPage)), 0);
        const std::string_view in = mapping.Bytes();
        EXPECT_EQ(in[nPage - 1], 'x');
        EXPECT_FALSE(mapping.Damaged());
        EXPECT_EQ(in[2 * nPage + 7], bLease ? 'x' : '\0'); // no SIGBUS
        EXPECT_EQ(mapping.Damaged(), !bLease);
    }
}

TEST_F(FileMappingTest, AnotherProgramRewritingTheFileIsHeldBackUntilTheBytesAreCopied)
{
    constexpr std::size_t kBytes = 2 * 1024 * 1024 + 100;
    const CFileMapping mapping = MapNew("rewritten.dat", std::string(kBytes, 'x'));
    ASSERT_TRUE(mapping);
    const std::string_view in = mapping.Bytes();
    EXPECT_EQ(in[kBytes / 2], 'x'); // some pages in, some given back, some never read
    mapping.ReleasePages(0, kBytes / 4);
    // While the break comes, one thread reads the bytes and one gives the
    // pages back: neither may see or bring back the child's bytes.
    std::atomic<bool> bDone {false};
    std::atomic<std::size_t> nOther {0};
    std::thread reader([&] {
        while (!bDone.load())
            for (std::size_t n = 0; n < kBytes; n += 512)
                nOther += in[n] != 'x';
    });
    std::thread releaser([&] {
        while (!bDone.load())
            mapping.ReleasePages(0, kBytes);
    });
    auto stop = [&] {
        bDone = true;
        reader.join();
        releaser.join();
    };
    // The child's open waits for the break, not for lease-break-time (45 s).
    const testsupport::Rewrite rewrite = testsupport::RewriteInPlace(m_path, kBytes, 'y');
    stop();
    ASSERT_TRUE(rewrite.bForked);
    ASSERT_TRUE(rewrite.bInTime) << "the child's open waited out the lease";
    EXPECT_EQ(nOther.load(), 0u);
    ASSERT_TRUE(rewrite.bWrote);
    std::string now;
    std::ifstream(m_path, std::ios::binary) >> now;
    EXPECT_EQ(now.substr(0, 10), "yyyyyyyyyy");
    EXPECT_EQ(in.find_first_not_of('x'), std::string_view::npos);
    EXPECT_FALSE(mapping.Damaged());
    // The pages are the program's own now: given back, they would be lost.
    mapping.ReleasePages(0, kBytes);
    CFileMapping::ReleaseAllPages();
    EXPECT_EQ(in.find_first_not_of('x'), std::string_view::npos);
}

TEST_F(FileMappingTest, AFileOpenForWritingIsNotMapped)
{
    // Its writer could change the bytes under the mapping unseen.
    m_path = m_dir + "/open.dat";
    std::ofstream writer(m_path, std::ios::binary);
    writer << std::string(10000, 'w') << std::flush;
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::size_t nBefore = CFileMapping::LiveMappings();
    EXPECT_FALSE(CFileMapping::Map(fd, 10000));
    EXPECT_EQ(CFileMapping::LiveMappings(), nBefore);
    EXPECT_TRUE(CFileMapping::MapUnleased(fd, 10000));
    ::close(fd);
}

TEST_F(FileMappingTest, ReleasedPagesAreNoLongerCountedAsTheProgramsMemory)
{
    constexpr std::size_t kBytes = 8 * 1024 * 1024;
    const CFileMapping mapping = MapNew("big.dat", std::string(kBytes, 'b'));
    ASSERT_TRUE(mapping);
    const long nBefore = StatusKb("RssFile:");
    unsigned sum = 0;
    for (char c : mapping.Bytes())
        sum += static_cast<unsigned char>(c);
    EXPECT_EQ(sum, kBytes * 'b');
    const long nRead = StatusKb("RssFile:");
    EXPECT_GE(nRead - nBefore, long(kBytes / 1024) * 3 / 4);
    mapping.ReleasePages(0, kBytes);
    EXPECT_LE(StatusKb("RssFile:") - nBefore, long(kBytes / 1024) / 8);
    EXPECT_EQ(mapping.Bytes()[kBytes - 1], 'b'); // read again from the file
}
