// The lock that tells a second start that Korvid already runs: it must be
// seen by another holder and vanish with its process however that ends.
#include "platform/InstanceLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using State = korvid::CInstanceLock::State;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "korvid-lock-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = (m_dir / "korvid.lock").string();
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    fs::path m_dir;
    std::string m_path;
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndFreeOnceItIsGone)
{
    std::optional<korvid::CInstanceLock> first(std::in_place, m_path);
    EXPECT_EQ(first->GetState(), State::Held);
    EXPECT_EQ(fs::status(m_path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    {
        const korvid::CInstanceLock second(m_path);
        EXPECT_EQ(second.GetState(), State::HeldElsewhere);
    }
    EXPECT_EQ(first->GetState(), State::Held); // a failed try leaves the holder's lock alone
    first.reset();
    EXPECT_EQ(korvid::CInstanceLock(m_path).GetState(), State::Held);
}

TEST_F(InstanceLockTest, AKilledHolderLeavesNoStaleLock)
{
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const korvid::CInstanceLock lock(m_path);
        const char state = lock.GetState() == State::Held ? 'H' : '-';
        (void)!::write(toParent[1], &state, 1);
        ::pause(); // until killed
        ::_exit(0);
    }
    ::close(toParent[1]);
    char state = 0;
    ASSERT_EQ(::read(toParent[0], &state, 1), 1);
    ::close(toParent[0]);
    EXPECT_EQ(state, 'H');
    EXPECT_EQ(korvid::CInstanceLock(m_path).GetState(), State::HeldElsewhere);

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(fs::exists(m_path)); // the file stays; only the lock goes
    EXPECT_EQ(korvid::CInstanceLock(m_path).GetState(), State::Held);
}

TEST_F(InstanceLockTest, AFileThatCannotBeOpenedTellsNothing)
{
    // No folder, or a symbolic link planted at the path.
    EXPECT_EQ(korvid::CInstanceLock((m_dir / "none" / "korvid.lock").string()).GetState(),
              State::Unavailable);
    fs::create_symlink(m_dir / "elsewhere", m_path);
    EXPECT_EQ(korvid::CInstanceLock(m_path).GetState(), State::Unavailable);
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere"));
}

} // namespace
