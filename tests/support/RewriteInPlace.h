#pragma once
// Another program writing over a file in place, as a backup copied over it
// does: a child opens it O_WRONLY|O_TRUNC and writes nBytes of fill. Its open
// is held back while this process keeps a lease it has not let go.
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

struct Rewrite {
    bool bForked = false;
    bool bInTime = false; // the child ended within the deadline (else it was killed)
    bool bWrote = false;  // and wrote every byte
};

inline Rewrite RewriteInPlace(const std::string& path, std::size_t nBytes, char fill,
                              std::chrono::seconds deadline = std::chrono::seconds(15))
{
    Rewrite result;
    const pid_t child = ::fork();
    if (child < 0)
        return result;
    if (child == 0) {
        static char other[4096];
        std::memset(other, fill, sizeof other);
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        bool bOk = fd >= 0;
        for (std::size_t n = 0; bOk && n < nBytes; n += sizeof other)
            bOk = ::write(fd, other, sizeof other) == static_cast<ssize_t>(sizeof other);
        ::_exit(bOk ? 0 : 1);
    }
    result.bForked = true;
    int nStatus = -1;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (::waitpid(child, &nStatus, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    result.bInTime = std::chrono::steady_clock::now() < end;
    if (!result.bInTime) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &nStatus, 0);
    }
    result.bWrote = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    return result;
}

} // namespace testsupport
