#include "platform/TimeValue.h"

#include "support/ZoneGuard.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>

using korvid::MakeLocalTime;

TEST(TimeValue, MakeLocalTimeRefusesWhatTheFilesCannotHold)
{
    EXPECT_FALSE(MakeLocalTime(2002, 2, 31).has_value()) << "no rolling into March";
    EXPECT_FALSE(MakeLocalTime(2002, 13, 1).has_value());
    EXPECT_FALSE(MakeLocalTime(1969, 12, 31).has_value());
    // Tokyo: the last stored second is 2106-02-07 15:28:15.
    ASSERT_TRUE(MakeLocalTime(2106, 2, 7, 15, 28, 15).has_value());
    // 15:28:15 in Tokyo is 06:28:15 UTC, second 4294967295 since 1970 and the largest unsigned
    // 32-bit value.
    EXPECT_EQ(*MakeLocalTime(2106, 2, 7, 15, 28, 15), korvid::kMaxStoredTime);
    EXPECT_FALSE(MakeLocalTime(2106, 2, 7, 15, 28, 16).has_value());
    const auto t2100 = MakeLocalTime(2100, 1, 1);
    ASSERT_TRUE(t2100.has_value());
    EXPECT_EQ(korvid::FormatTime(*t2100, "%Y-%m-%d %H:%M:%S %a %b"), "2100-01-01 00:00:00 Fri Jan");
}

TEST(TimeValue, SameLocalDateTellsCenturiesApart)
{
    // "%x" gives 06/25/06 for both; they are not the same date.
    EXPECT_FALSE(korvid::SameLocalDate(*MakeLocalTime(2006, 6, 25, 9), *MakeLocalTime(2106, 6, 25, 9)));
    EXPECT_TRUE(korvid::SameLocalDate(*MakeLocalTime(2006, 6, 25, 0), *MakeLocalTime(2006, 6, 25, 23, 59, 59)));
    // These are one second apart yet on different dates, since an omitted time means midnight.
    EXPECT_FALSE(korvid::SameLocalDate(*MakeLocalTime(2006, 6, 25, 23, 59, 59), *MakeLocalTime(2006, 6, 26)));
}

// Days are worked out once per zone and kept: every time of a day, asked
// again or asked in another zone first, is what mktime itself says, on the
// days the offset changes too (at 2:00, at midnight, by half an hour).
TEST(TimeValue, MakeLocalTimeAgreesWithTheZoneRulesAcrossChangesOfOffset)
{
    const auto rules = [](int year, int month, int day, int hour, int minute) {
        std::tm tm {};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_isdst = -1;
        return static_cast<korvid::TimeValue>(std::mktime(&tm));
    };
    const struct {
        const char* zone;
        int year, month, day;
    } days[] = {
        {"America/New_York", 2024, 3, 10},   // 2:00 becomes 3:00
        {"America/New_York", 2024, 11, 3},   // 1:00 to 2:00 twice
        {"America/New_York", 2024, 3, 11},   // the day after
        {"America/Sao_Paulo", 2018, 11, 4},  // midnight becomes 1:00
        {"America/Sao_Paulo", 2018, 11, 3},  // the day before it
        {"Australia/Lord_Howe", 2024, 4, 7}, // half an hour back
        {"Europe/London", 2024, 3, 31},
        {"Asia/Tokyo", 2024, 6, 14},
    };
    for (const auto& d : days) {
        SCOPED_TRACE(std::string(d.zone) + " " + std::to_string(d.year) + "-" + std::to_string(d.month) + "-"
                     + std::to_string(d.day));
        {
            // The same day somewhere else first: not what this zone says.
            testsupport::ZoneGuard other(std::string(d.zone) == "Asia/Tokyo" ? "Europe/London" : "Asia/Tokyo");
            ASSERT_TRUE(MakeLocalTime(d.year, d.month, d.day, 12).has_value());
        }
        testsupport::ZoneGuard zone(d.zone);
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& [hour, minute] : {std::pair {0, 0}, {0, 30}, {1, 30}, {2, 0}, {2, 30}, {3, 0}, {12, 0},
                                               {23, 59}}) {
                const auto t = MakeLocalTime(d.year, d.month, d.day, hour, minute);
                ASSERT_TRUE(t.has_value()) << hour << ":" << minute;
                EXPECT_EQ(*t, rules(d.year, d.month, d.day, hour, minute)) << hour << ":" << minute;
            }
    }
}
