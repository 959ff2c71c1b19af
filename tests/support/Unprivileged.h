#pragma once
// Runs the part of a test that needs a file's mode to hold as a user it
// binds: root reads and writes whatever the mode says, so a guard against an
// unreadable file or a read-only folder would pass untested where the tests
// run as root (as CI does). As root the part runs in a child, in a user
// namespace of its own that maps no user: the files keep their owner, but
// root's power over modes stays outside. Where no namespace can be made, the
// child hands the test's folder to nobody and becomes nobody.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

inline void AsUnprivileged(const std::filesystem::path& folder, const std::function<void()>& body)
{
    if (::geteuid() != 0) {
        body();
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::unshare(CLONE_NEWUSER) != 0) {
            constexpr uid_t kNobody = 65534;
            std::error_code ec;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
                (void)::lchown(entry.path().c_str(), kNobody, kNobody);
            if (::chown(folder.c_str(), kNobody, kNobody) != 0 || ::setgroups(0, nullptr) != 0
                || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                std::fprintf(stderr, "cannot become an unprivileged user\n");
                ::_exit(3);
            }
        }
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the unprivileged part failed (its failures are above), status " << status;
}

} // namespace testsupport
