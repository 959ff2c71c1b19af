// CDnsSd opens the Avahi client library only when a system bus may be there:
// one that is surely missing fails as "no daemon" with nothing mapped, one
// that cannot be ruled out without connecting still reaches Avahi.
#include "net/presence/DnsSd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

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

class BusAddress {
public:
    explicit BusAddress(const char* address)
    {
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
            m_old = old, m_bHad = true;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
    }
    ~BusAddress()
    {
        if (m_bHad)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_old.c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

private:
    std::string m_old;
    bool m_bHad = false;
};

} // namespace

// One test, in this order: the library once opened stays for the process.
TEST(DnsSd, OpensTheClientLibraryOnlyWhereABusMayBe)
{
    if (!CDnsSd::Built())
        GTEST_SKIP() << "built without Avahi";
    ASSERT_FALSE(AvahiMapped()) << "linked, not opened when needed";
    for (const char* missing : {"unix:path=/nonexistent/korvid-test-bus",
                                "unix:path=/nonexistent/a,guid=00;unix:path=/nonexistent/b"}) {
        SCOPED_TRACE(missing);
        BusAddress bus(missing);
        CDnsSd dnsSd;
        EXPECT_FALSE(dnsSd.Start("テスト", "1.20", 7788, false, true));
        EXPECT_EQ(dnsSd.ErrorString().toStdString(), "Avahi のデーモンが動いていません");
        EXPECT_FALSE(dnsSd.IsRunning());
        EXPECT_FALSE(AvahiMapped());
    }
    // An abstract socket cannot be looked for: Avahi itself is asked, and
    // finds no bus there (a named abstract socket nobody listens on).
    BusAddress bus("unix:abstract=korvid-test-no-bus-here;unix:path=/nonexistent/c");
    CDnsSd dnsSd;
    EXPECT_FALSE(dnsSd.Start("テスト", "1.20", 7788, false, true));
    EXPECT_FALSE(dnsSd.ErrorString().isEmpty());
    EXPECT_TRUE(AvahiMapped());
}
