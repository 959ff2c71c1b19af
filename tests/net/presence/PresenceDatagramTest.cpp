// The presence datagram read from hostile bytes, and the table and rate
// limiter behind the states shown.
#include "net/presence/PresenceDatagram.h"
#include "net/presence/PresenceTable.h"

#include <gtest/gtest.h>

#include <string>

using namespace presence;
using namespace std::chrono_literals;

namespace {

// Copies what Encode returns into a std::string, so that a test can cut, patch or extend the
// datagram byte by byte before it gives it to Decode.
std::string Bytes(const Datagram& d)
{
    const auto v = Encode(d);
    return std::string(v.begin(), v.end());
}

// Sets only the kind, the name and the version text. The port and the capabilities keep the
// defaults of Datagram, so a test that checks those sets them itself.
Datagram Hello(std::string name = "山田", Kind kind = Kind::Hello)
{
    Datagram d;
    d.kind = kind;
    d.strName = std::move(name);
    d.strVersion = "1.20";
    return d;
}

// The result of Parse is unwrapped without a check, so the text must be a valid address.
CNetAddress Addr(const char* text)
{
    return CNetAddress::Parse(text).value();
}

} // namespace

TEST(PresenceDatagram, WhatIsWrittenReadsBackFieldForField)
{
    for (const Kind kind : {Kind::Hello, Kind::Reply, Kind::Goodbye, Kind::Probe}) {
        Datagram d = Hello("営業部 山田", kind);
        d.nPort = 17789;
        // The highest and lowest bits are set, so a lost byte shows, and so does a reader whose
        // byte order differs from the writer's: it would give 0x01000080.
        d.nCapabilities = 0x80000001u;
        const auto back = Decode(Bytes(d));
        ASSERT_TRUE(back) << static_cast<int>(kind);
        EXPECT_EQ(back->kind, kind);
        EXPECT_EQ(back->strName, d.strName);
        EXPECT_EQ(back->strVersion, "1.20");
        EXPECT_EQ(back->nPort, 17789);
        EXPECT_EQ(back->nCapabilities, 0x80000001u);
    }
}

TEST(PresenceDatagram, ALongNameIsCutOnACharacterAndTheDatagramStaysBounded)
{
    std::string name;
    for (int i = 0; i < 40; ++i)
        name += "山"; // 3 bytes each: 64 falls inside the 22nd
    const std::string bytes = Bytes(Hello(name));
    EXPECT_LE(bytes.size(), kMaxDatagram);
    const auto back = Decode(bytes);
    ASSERT_TRUE(back);
    // 21 characters of 3 bytes make 63 bytes. The 22nd would take bytes 64 to 66 and cross the
    // bound of 64, so it is dropped whole.
    EXPECT_EQ(back->strName.size(), 63u);
    EXPECT_EQ(name.compare(0, 63, back->strName), 0);
}

TEST(PresenceDatagram, HostileBytesAreRefused)
{
    const std::string good = Bytes(Hello("abc"));
    // Works on a copy, so one case cannot spoil the next. The offsets used below are 3 for the
    // version, 4 for the kind, 5 for the flags, 6 and 7 for the port and 12 for the name length.
    auto with = [&](std::size_t at, char c) {
        std::string s = good;
        s[at] = c;
        return s;
    };
    auto named = [](std::string name) {
        // A name the writer would never send, put in by hand.
        std::string s = Bytes(Hello(""));
        // With an empty name the text would begin at offset 13, right after its length byte.
        // Inserting there and then setting the length keeps the version text readable behind it,
        // so the name itself is what is wrong.
        s.insert(13, name);
        s[12] = static_cast<char>(name.size());
        return s;
    };
    const struct {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header only", good.substr(0, 12)},
        {"cut in the name", good.substr(0, 14)},
        {"cut before the version", good.substr(0, good.size() - 5)},
        {"another magic", with(0, 'X')},
        {"version 0", with(3, 0)},
        {"kind 0", with(4, 0)},
        {"kind past the last", with(4, 5)},
        {"port 0", with(6, 0).replace(7, 1, 1, '\0')},
        {"name length past the end", with(12, static_cast<char>(200))},
        {"name length past its bound", named(std::string(65, 'a'))},
        {"trailing bytes in version 1", good + "x"},
        {"flags in version 1", with(5, 0x18)},
        {"longer than any datagram", std::string("KVP\x02\x01", 5) + std::string(kMaxDatagram, '\0')},
        {"name not UTF-8", named("\xff\xfe")},
        {"name with an overlong slash", named("\xc0\xaf")},
        {"name with a surrogate", named("\xed\xa0\x80")},
        {"name cut in a character", named("\xe5\xb1")},
        {"name with a newline", named("a\nb")},
        {"name with a C1 control", named("\xc2\x85")},
        {"version not ASCII", [&] { std::string s = good; s[s.size() - 1] = '\x80'; return s; }()},
    };
    // A cut at 14, for example, leaves a length byte of 3 followed by the single byte "a", and
    // Decode must notice that before it reads on.
    for (const auto& c : cases)
        EXPECT_FALSE(Decode(c.bytes)) << c.why;
}

TEST(PresenceDatagram, ALaterVersionIsReadForTheFieldsItShares)
{
    std::string bytes = Bytes(Hello("abc"));
    // Version 2 may carry more bytes at its end, which are skipped. The same kind of tail in a
    // version 1 datagram is refused.
    bytes[3] = 2;
    bytes += "new field";
    const auto back = Decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nVersion, 2);
    EXPECT_EQ(back->strName, "abc");
}

TEST(PresenceTable, HelloGoodbyeAndSilenceGiveTheStates)
{
    CPresenceTable table;
    const CNetAddress a = Addr("10.0.0.1");
    // Each later time is an offset from this one and is passed in, so half a minute of silence is
    // tested without waiting.
    const auto t0 = Clock::now();
    EXPECT_EQ(table.StateOf(a), State::Unknown);
    EXPECT_FALSE(table.Heard(a, Hello("x", Kind::Goodbye), t0)) << "a goodbye of a stranger lists nobody";
    EXPECT_FALSE(table.Heard(a, Hello("x", Kind::Probe), t0)) << "a probe lists nobody";
    EXPECT_EQ(table.StateOf(a), State::Unknown);

    EXPECT_TRUE(table.Heard(a, Hello("x"), t0));
    EXPECT_EQ(table.StateOf(a), State::Present);
    EXPECT_FALSE(table.Heard(a, Hello("x", Kind::Reply), t0 + 10s)) << "nothing shown changed";
    EXPECT_TRUE(table.Heard(a, Hello("y", Kind::Reply), t0 + 11s)) << "a new name is shown";
    EXPECT_TRUE(table.Expire(t0 + 40s, 30s).empty()) << "heard 29 s ago";
    // The reply at 11 s was the last thing heard, so at 42 s the silence is 31 s and passes the
    // limit of 30 s.
    EXPECT_EQ(table.Expire(t0 + 42s, 30s), std::vector<CNetAddress> {a});
    EXPECT_EQ(table.StateOf(a), State::Absent);
    // The name is the same as before, but coming back from Absent is itself a change to show.
    EXPECT_TRUE(table.Heard(a, Hello("y"), t0 + 50s));
    EXPECT_TRUE(table.Heard(a, Hello("y", Kind::Goodbye), t0 + 51s));
    EXPECT_EQ(table.StateOf(a), State::Absent);
    // A goodbye marks the entry Absent and does not erase it, so its name can still be looked up.
    EXPECT_EQ(table.Find(a)->strName, "y");
}

TEST(PresenceTable, AFullTableMakesRoomFromTheAbsentOnly)
{
    CPresenceTable table(2);
    const auto t0 = Clock::now();
    table.Heard(Addr("10.0.0.1"), Hello(), t0);
    table.Heard(Addr("10.0.0.2"), Hello(), t0 + 1s);
    EXPECT_FALSE(table.Heard(Addr("10.0.0.3"), Hello(), t0 + 2s)) << "both present: no room";
    table.Heard(Addr("10.0.0.1"), Hello("", Kind::Goodbye), t0 + 3s);
    EXPECT_TRUE(table.Heard(Addr("10.0.0.3"), Hello(), t0 + 4s));
    // The host that gave up its place is forgotten altogether: it reads Unknown again, not Absent.
    EXPECT_EQ(table.StateOf(Addr("10.0.0.1")), State::Unknown);
    EXPECT_EQ(table.StateOf(Addr("10.0.0.2")), State::Present);
    EXPECT_EQ(table.Peers().size(), 2u);
}

TEST(PresenceRate, EachSourceHasItsBurstThenOnePerRefill)
{
    // A burst of 3, one more for each second, and room for 2 sources.
    CRateLimiter limiter(3, 1s, 2);
    const CNetAddress a = Addr("10.0.0.1");
    const CNetAddress b = Addr("10.0.0.2");
    const auto t0 = Clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.Take(a, t0)) << i;
    EXPECT_FALSE(limiter.Take(a, t0));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.Take(b, t0)) << "another source has its own bucket";
    EXPECT_TRUE(limiter.Take(a, t0 + 1s));
    // The refill at 1 s was spent at once, and half a second earns only half of the next one.
    EXPECT_FALSE(limiter.Take(a, t0 + 1500ms));
    // Full of busy sources: a newcomer waits until one has its bucket back.
    EXPECT_FALSE(limiter.Take(Addr("10.0.0.3"), t0 + 1500ms));
    // Counting from their last takes, both buckets are full again by 4 s. A full bucket holds
    // nothing that a new one would not, so its source can make room.
    EXPECT_TRUE(limiter.Take(Addr("10.0.0.3"), t0 + 10s));
    EXPECT_LE(limiter.SourceCount(), 2u);
}
