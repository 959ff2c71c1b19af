// CDnsSd opens the Avahi client library only when a system bus may be there:
// one that is surely missing fails as "no daemon" with nothing mapped, one
// that cannot be ruled out without connecting still reaches Avahi.
#include "net/presence/DnsSd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

bool AvahiMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libavahi-client") != std::string::npos)
            return true;
    return false;
}

// A library once opened stays for the process: each case runs in a child
// of its own, which says by its exit status what it found.
int InChild(const char* busAddress)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress, 1);
        int nResult = AvahiMapped() ? 8 : 0;
        CDnsSd dnsSd;
        if (dnsSd.Start("テスト", "1.20", 7788, false, true))
            nResult |= 1;
        if (dnsSd.ErrorString().toStdString() == "Avahi のデーモンが動いていません")
            nResult |= 2;
        if (AvahiMapped())
            nResult |= 4;
        ::_exit(nResult);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(DnsSd, OpensTheClientLibraryOnlyWhereABusMayBe)
{
    if (!CDnsSd::Built())
        GTEST_SKIP() << "built without Avahi";
    // The answer is the child's: 8 = mapped before Start, 1 = started,
    // 2 = said no daemon runs, 4 = the library mapped after Start.
    const struct {
        const char* address;
        int expected;
    } cases[] = {
        // Socket paths that are not there: no daemon can be reached.
        {"unix:path=/nonexistent/korvid-test-bus", 2},
        {"unix:path=/nonexistent/a,guid=00;unix:path=/nonexistent/b", 2},
        // An abstract socket cannot be looked for: Avahi is asked, and
        // finds no bus (nobody listens on that name).
        {"unix:abstract=korvid-test-no-bus-here;unix:path=/nonexistent/c", 4},
        {"tcp:host=127.0.0.1,port=1", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const int nFound = InChild(c.address);
        // Avahi's own text for a bus it cannot reach may be "no daemon" too.
        EXPECT_EQ(nFound & ~(c.expected == 4 ? 2 : 0), c.expected);
    }
}
