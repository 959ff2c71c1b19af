/*
 * Pins the limits of local time values: impossible dates and times outside the stored range give
 * an empty optional, and same-day checks compare the full date.
 */
#include "platform/TimeValue.h"

#include <gtest/gtest.h>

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
