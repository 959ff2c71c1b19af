// The message layout on the wire; CTest runs these with TZ=Asia/Tokyo.
#include "net/WireFormat.h"

#include "platform/CodePage.h"
#include "platform/TimeValue.h"
#include "support/TextAndTime.h"
#include "support/ZoneGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using korvid::TimeValue;

namespace {

using testsupport::Local;

CMessData Record(std::string from, std::string to, std::string text, TimeValue tmSend,
                 TimeValue tmStart = 0, TimeValue tmEnd = 0)
{
    return CMessData(tmSend, std::move(from), std::move(to), std::move(text), tmStart, tmEnd,
                     CMessData::StateBoard, 7);
}

std::string Encode(const CMessData& rec)
{
    auto wire = EncodeWireMessage(rec);
    EXPECT_TRUE(wire.has_value());
    return wire.value_or("");
}

using ScopedTimeZone = testsupport::ZoneGuard;

} // namespace

TEST(WireFormat, WorkedLayoutByteForByte)
{
    CMessData rec = Record("sender", "host", "nine byte", Local(2002, 6, 24, 14, 35));
    std::string wire = Encode(rec);
    EXPECT_EQ(wire, "sender\thost\tnine byte\t200206241435\t197001010900\t197001010900\t");
    ASSERT_EQ(wire.size(), 61u);
    for (std::size_t tab : {7u, 12u, 22u, 35u, 48u, 61u})
        EXPECT_EQ(wire[tab - 1], '\t') << "byte " << tab;
    EXPECT_EQ(WireMessageEnd(wire), 61u);
}

TEST(WireFormat, RoundTripKeepsFieldsAndMakesANote)
{
    std::string text = korvid::Utf8ToCp932("会議は\r\n三時から").value();
    CMessData sent = Record("", "192.168.0.5", text, Local(2024, 3, 1, 9, 5),
                            Local(2024, 3, 8, 13, 0), Local(2024, 3, 8, 14, 30));
    std::string wire = Encode(sent);
    EXPECT_EQ(wire.front(), '\t'); // empty sender: the first byte is the tab
    EXPECT_NE(wire.find("\r\n"), std::string::npos);

    WireParse got = DecodeWireMessage(wire);
    ASSERT_EQ(got.status, WireParse::Ok);
    EXPECT_EQ(got.rec.m_strFrom, "");
    EXPECT_EQ(got.rec.m_strTo, "192.168.0.5");
    EXPECT_EQ(got.rec.m_strText, text);
    EXPECT_EQ(got.rec.m_tmSend, sent.m_tmSend);
    EXPECT_EQ(got.rec.m_tmStart, sent.m_tmStart);
    EXPECT_EQ(got.rec.m_tmEnd, sent.m_tmEnd);
    EXPECT_EQ(got.rec.m_nState, CMessData::StateNote);
    EXPECT_EQ(got.rec.m_nNo, 0);
}

TEST(WireFormat, ZeroTimeSurvivesAndSecondsAreDropped)
{
    CMessData sent = Record("a", "b", "c", Local(2002, 6, 24, 14, 35, 59));
    WireParse got = DecodeWireMessage(Encode(sent));
    ASSERT_EQ(got.status, WireParse::Ok);
    EXPECT_EQ(got.rec.m_tmSend, Local(2002, 6, 24, 14, 35, 0));
    EXPECT_EQ(got.rec.m_tmStart, 0);
    EXPECT_EQ(got.rec.m_tmEnd, 0);
}

TEST(WireFormat, ZeroTimeWestOfGreenwichStaysTwelveDigitsAndComesBack)
{
    // Where the zero instant is still 1969 locally it is written like any
    // other time, and read back as zero on a machine of the same zone.
    ScopedTimeZone zone("America/New_York");
    std::string wire = Encode(Record("a", "b", "c", Local(2020, 1, 2, 3, 4)));
    EXPECT_EQ(wire, "a\tb\tc\t202001020304\t196912311900\t196912311900\t");
    WireParse got = DecodeWireMessage(wire);
    ASSERT_EQ(got.status, WireParse::Ok);
    EXPECT_EQ(got.rec.m_tmStart, 0);
    EXPECT_EQ(got.rec.m_tmEnd, 0);
}

TEST(WireFormat, TabInsideAFieldBecomesASpace)
{
    std::string wire = Encode(Record("A\tB", "h\tst", "x\ty\t", Local(2002, 6, 24, 14, 35)));
    EXPECT_EQ(wire.substr(0, 14), "A B\th st\tx y \t");
    WireParse got = DecodeWireMessage(wire);
    ASSERT_EQ(got.status, WireParse::Ok);
    EXPECT_EQ(got.rec.m_strFrom, "A B");
    EXPECT_EQ(got.rec.m_strText, "x y ");
}

TEST(WireFormat, LengthLimitCountsBytes)
{
    // 42 fixed bytes (what the compose dialog counts with); sender and address take 2 more.
    static_assert(kWireOverhead == 42);
    TimeValue now = Local(2024, 5, 5, 10, 0);
    std::string fits = Encode(Record("s", "h", std::string(956, 'x'), now));
    std::string over = Encode(Record("s", "h", std::string(957, 'x'), now));
    EXPECT_EQ(fits.size(), 1000u);
    EXPECT_TRUE(WireMessageFits(fits));
    EXPECT_EQ(over.size(), 1001u);
    EXPECT_FALSE(WireMessageFits(over));

    // 500 double-byte characters are 1000 bytes of text.
    std::string wide;
    for (int i = 0; i < 500; ++i)
        wide += korvid::Utf8ToCp932("あ").value();
    EXPECT_FALSE(WireMessageFits(Encode(Record("", "", wide, now))));
}

TEST(WireFormat, EncodeRefusesTimesThatDoNotFit)
{
    TimeValue ok = Local(2024, 5, 5, 10, 0);
    EXPECT_FALSE(EncodeWireMessage(Record("a", "b", "c", -1)).has_value());
    EXPECT_FALSE(EncodeWireMessage(Record("a", "b", "c", ok, korvid::kMaxStoredTime + 1, ok)));
    EXPECT_FALSE(EncodeWireMessage(Record("a", "b", "c", ok, ok, -86400)));
}

TEST(WireFormat, BytesAfterTheSixthTabAreIgnored)
{
    std::string wire = "a\tb\tc\t200206241435\t197001010900\t197001010900\t";
    std::string padded = wire + "trailing\tjunk";
    EXPECT_EQ(WireMessageEnd(padded), wire.size());
    WireParse got = DecodeWireMessage(padded);
    ASSERT_EQ(got.status, WireParse::Ok);
    EXPECT_EQ(got.rec.m_strText, "c");
}

TEST(WireFormat, NeverReadsPastTheGivenBytes)
{
    const std::string buffer = "a\tb\tc\t200206241435\t197001010900\t197001010900\t";
    std::string_view cut(buffer.data(), buffer.size() - 1);
    EXPECT_EQ(WireMessageEnd(cut), std::string_view::npos);
    EXPECT_EQ(DecodeWireMessage(cut).status, WireParse::Incomplete);
    // The last time field cut short to 11 digits plus a tab is a bad time.
    std::string shorter = buffer.substr(0, buffer.size() - 2) + "\t";
    EXPECT_EQ(DecodeWireMessage(shorter).status, WireParse::BadTime);
}

TEST(WireFormat, OnlyTheFirst1024BytesCount)
{
    const std::string tail = "\t200206241435\t197001010900\t197001010900\t"; // 40 bytes
    // Sixth tab exactly at byte 1024: complete.
    std::string edge = "s\th\t" + std::string(1024 - 4 - tail.size(), 'x') + tail;
    ASSERT_EQ(edge.size(), 1024u);
    EXPECT_EQ(WireMessageEnd(edge), 1024u);
    EXPECT_EQ(DecodeWireMessage(edge).status, WireParse::Ok);
    // One byte more pushes the sixth tab past what a receiver reads.
    std::string beyond = "s\th\t" + std::string(1025 - 4 - tail.size(), 'x') + tail;
    EXPECT_EQ(WireMessageEnd(beyond), std::string_view::npos);
    EXPECT_EQ(DecodeWireMessage(beyond).status, WireParse::Incomplete);
}

TEST(WireFormat, MalformedInputIsRejected)
{
    const std::string good = "200206241435";
    struct Case {
        const char* what;
        std::string bytes;
        WireParse::Status status;
    };
    std::vector<Case> cases = {
        {"empty", "", WireParse::Incomplete},
        {"five tabs", "a\tb\tc\t200206241435\t197001010900\t197001010900", WireParse::Incomplete},
        {"three tabs", "a\tb\tc\t", WireParse::Incomplete},
        {"no tab", std::string(2000, 'x'), WireParse::Incomplete},
    };
    const std::vector<std::pair<const char*, std::string>> badTimes = {
        {"empty", ""},
        {"11 digits", "20020624143"},
        {"13 digits", "2002062414350"},
        {"letter", "20020624143a"},
        {"sign", "+02006241435"},
        {"space", " 02006241435"},
        {"full-width digits", "２０２４"}, // 12 bytes, none an ASCII digit
        {"month 13", "200213241435"},
        {"month 00", "200200241435"},
        {"day 00", "200206001435"},
        {"day 32", "200201321435"},
        {"30 February", "200202301435"},
        {"29 February 2001", "200102291435"},
        {"hour 24", "200206242435"},
        {"minute 60", "200206241460"},
        {"before 1970, not the zero day", "196912302359"},
        {"after 2106", "210701010000"},
        {"year 0000", "000001010000"},
    };
    for (int field = 0; field < 3; ++field) {
        for (const auto& [what, time] : badTimes) {
            std::string times[3] = {good, good, good};
            times[field] = time;
            cases.push_back({what,
                             "a\tb\tc\t" + times[0] + "\t" + times[1] + "\t" + times[2] + "\t",
                             WireParse::BadTime});
        }
    }
    for (const auto& c : cases) {
        WireParse got = DecodeWireMessage(c.bytes);
        EXPECT_EQ(got.status, c.status) << c.what << ": " << c.bytes;
    }
    // Valid limits on either side of those cases.
    EXPECT_EQ(DecodeWireMessage("\t\t\t200002292359\t197001010900\t210602070000\t").status,
              WireParse::Ok);
}

TEST(WireFormat, ZeroTimeOfASenderWestOfHereReadsAsNoTime)
{
    // Here is UTC+9. A sender's zero time is its local view of the zero
    // instant: on 31 December 1969 west of Greenwich, on 1 January 1970 in
    // UTC+0..+8. Whatever lies before the zero instant here is no time; the
    // rest are real times of a sender east of here.
    const struct {
        const char* written;
        TimeValue read;
    } cases[] = {
        {"196912311900", 0},  // New York
        {"196912310000", 0},  // as far west as it goes
        {"196912312359", 0},
        {"197001010000", 0},  // Greenwich
        {"197001010800", 0},  // UTC+8
        {"197001010859", 0},
        {"197001010900", 0},  // here
        {"197001010901", 60}, // east of here: a real time
        {"197001011000", 3600},
    };
    for (const auto& c : cases) {
        const std::string wire =
            std::string("\t\t\t200206241435\t") + c.written + "\t" + c.written + "\t";
        WireParse got = DecodeWireMessage(wire);
        ASSERT_EQ(got.status, WireParse::Ok) << c.written;
        EXPECT_EQ(got.rec.m_tmStart, c.read) << c.written;
        EXPECT_EQ(got.rec.m_tmEnd, c.read) << c.written;
    }
}
