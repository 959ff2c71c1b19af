#include "data/Retention.h"

#include <gtest/gtest.h>

using korvid::MakeLocalTime;
using korvid::TimeValue;

namespace {

TimeValue At(int y, int m, int d, int h = 0, int min = 0)
{
    return *MakeLocalTime(y, m, d, h, min);
}

} // namespace

TEST(RetentionWindow, WindowRunsFromMidnightToMidnight)
{
    RetentionWindow window = ComputeRetentionWindow(At(2002, 6, 25, 15, 30), 25, 25);
    EXPECT_EQ(window.start, At(2000, 5, 25));
    EXPECT_EQ(window.end, At(2004, 7, 25));
    EXPECT_TRUE(window.Keeps(At(2004, 7, 25)));
    EXPECT_FALSE(window.Keeps(At(2004, 7, 25, 9)));
    EXPECT_TRUE(window.Keeps(At(2000, 5, 25)));
    EXPECT_FALSE(window.Keeps(At(2000, 5, 24, 23, 59)));
    EXPECT_TRUE(window.Keeps(0)); // no date: kept whatever its age
}

TEST(RetentionWindow, LoweredDayCarriesIntoTheNextStep)
{
    struct Case {
        int y, m, d, pre, last;
        int sy, sm, sd, ey, em, ed;
    } cases[] = {
        {2003, 3, 31, 2, 1, 2003, 1, 28, 2003, 4, 30}, // via 28 February
        {2004, 3, 31, 2, 1, 2004, 1, 29, 2004, 4, 30}, // via 29 February
        {2002, 1, 31, 1, 13, 2001, 12, 31, 2003, 2, 28},
        {2002, 6, 25, 0, 0, 2002, 6, 25, 2002, 6, 25},
        {2002, 6, 25, -3, -3, 2002, 6, 25, 2002, 6, 25}, // nothing to step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        RetentionWindow window = ComputeRetentionWindow(At(c.y, c.m, c.d, 23, 59), c.pre, c.last);
        EXPECT_EQ(window.start, At(c.sy, c.sm, c.sd));
        EXPECT_EQ(window.end, At(c.ey, c.em, c.ed));
    }
}

TEST(RetentionWindow, WindowBeyondStoredTimesKeepsEverything)
{
    // A month count far beyond the settings dialog's range (the profile can
    // hold any number) reaches past what a stored time can hold.
    RetentionWindow window = ComputeRetentionWindow(At(2002, 6, 25), 2000000000, 2000000000);
    EXPECT_EQ(window.start, 0);
    EXPECT_EQ(window.end, korvid::kMaxStoredTime);
    EXPECT_TRUE(window.Keeps(1));
    EXPECT_TRUE(window.Keeps(korvid::kMaxStoredTime));
}
