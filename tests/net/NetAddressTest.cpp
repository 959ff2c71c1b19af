// Addresses and networks of the receive settings.
#include "net/NetAddress.h"

#include <gtest/gtest.h>

namespace {

// Checks that address text is parsed strictly, that an accept list matches peers by prefix, and
// that an address reduces to its network. Addr turns valid text into an address for the
// comparisons, while text expected to fail goes straight to Parse, since Addr would record a
// failure for it. The tables run each row through the same calls and put its text in the failure
// message.
CNetAddress Addr(const char* text)
{
    const auto address = CNetAddress::Parse(text);
    EXPECT_TRUE(address.has_value()) << text;
    // EXPECT_TRUE doesn't stop the test, so a failed parse yields a default address here instead
    // of reading an empty optional.
    return address.value_or(CNetAddress());
}

} // namespace

TEST(NetAddress, ReadsBothFamiliesAndTellsAMappedIPv4AsIPv4)
{
    EXPECT_EQ(Addr("192.168.1.5").ToString(), "192.168.1.5");
    EXPECT_EQ(Addr("::ffff:192.168.1.5"), Addr("192.168.1.5"));
    EXPECT_TRUE(Addr("::ffff:192.168.1.5").IsV4());
    EXPECT_EQ(Addr("FD00:0:0::10").ToString(), "fd00::10");
    EXPECT_FALSE(Addr("fd00::10").IsV4());
    // Near misses are refused, not repaired: a missing or too large octet, a trailing space, a
    // zone suffix.
    for (const char* bad : {"", "host.example", "192.168.1", "192.168.1.256", "1.2.3.4 ", "::g", "fe80::1%eth0"})
        EXPECT_FALSE(CNetAddress::Parse(bad).has_value()) << bad;
}

TEST(NetAddress, AcceptListLetsInItsHostsAndNetworksOnly)
{
    const struct {
        const char* list;
        const char* peer;
        bool bAllowed;
    } cases[] = {
        {"", "203.0.113.9", true}, // empty: everyone
        {"", "2001:db8::1", true},
        {"192.168.1.0/24", "192.168.1.200", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"192.168.1.0/24", "::ffff:192.168.1.7", true}, // as a dual-stack socket reports it
        {"192.168.1.7/24", "192.168.1.9", true},         // host bits ignored
        {"10.0.0.5", "10.0.0.5", true},                  // a host
        {"10.0.0.5", "10.0.0.6", false},
        {"10.0.0.5/32", "10.0.0.4", false},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"0.0.0.0/0", "198.51.100.1", true},
        {"0.0.0.0/0", "2001:db8::1", false}, // every IPv4 host, no IPv6 one
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe80::1", false},
        {"2001:db8::1", "2001:db8::1", true},
        {"2001:db8::/127", "2001:db8::2", false},
        {"::/0", "10.1.1.1", true}, // all of IPv6 holds the mapped IPv4 too
        {"10.0.0.0/8, 192.168.1.0/24;fd00::/8  127.0.0.1", "192.168.1.3", true},
        {"10.0.0.0/8, 192.168.1.0/24;fd00::/8  127.0.0.1", "127.0.0.1", true},
        {"10.0.0.0/8, 192.168.1.0/24;fd00::/8  127.0.0.1", "127.0.0.2", false},
    };
    for (const auto& c : cases) {
        const auto list = CAcceptList::Parse(c.list);
        // Must be an ASSERT, as the next line dereferences the list.
        ASSERT_TRUE(list.has_value()) << c.list;
        EXPECT_EQ(list->Allows(Addr(c.peer)), c.bAllowed) << c.list << " / " << c.peer;
    }
}

TEST(NetAddress, ABadEntryRefusesTheWholeListAndIsNamed)
{
    for (const char* bad : {"192.168.1.0/33", "fd00::/129", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/8x",
                            "office.example", "192.168.1.0/24,10.0.0.0/8/8"}) {
        // Fresh for each entry, so a name left by an earlier one can't satisfy the check below.
        std::string strBad;
        EXPECT_FALSE(CAcceptList::Parse(bad, &strBad).has_value()) << bad;
        EXPECT_FALSE(strBad.empty()) << bad;
    }
    std::string strBad;
    EXPECT_FALSE(CAcceptList::Parse("192.168.1.0/24, 10.0.0.300", &strBad).has_value());
    // Just the failing entry is named, without the good one before it or the space after the
    // comma.
    EXPECT_EQ(strBad, "10.0.0.300");
}

TEST(NetAddress, TheNetworkOfAnAddressIsItsSlash64OrItsIPv4Prefix)
{
    // With prefix 20 the third octet is masked by 240, and 1 & 240 is 0, hence 192.168.0.0.
    const struct {
        const char* address;
        int nV4Prefix;
        const char* network;
    } cases[] = {
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", 32, "2001:db8:1:2::"},
        {"2001:db8:1:2::1", 8, "2001:db8:1:2::"}, // the IPv4 prefix is for IPv4 only
        {"192.168.1.77", 32, "192.168.1.77"},
        {"192.168.1.77", 24, "192.168.1.0"},
        {"192.168.1.77", 20, "192.168.0.0"},
        {"192.168.1.77", 0, "0.0.0.0"},
        {"::ffff:10.1.2.3", 16, "10.1.0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Addr(c.address).Network(c.nV4Prefix).ToString(), c.network) << c.address << " /" << c.nV4Prefix;
    // These differ only after the fourth group, beyond the first 64 bits; the next pair differs
    // within it.
    EXPECT_EQ(Addr("2001:db8:1:2::1").Network(32), Addr("2001:db8:1:2:ffff::9").Network(32));
    EXPECT_NE(Addr("2001:db8:1:2::1").Network(32), Addr("2001:db8:1:3::1").Network(32));
}
