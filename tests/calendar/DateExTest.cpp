/*
 * Checks CDateEx, a calendar date for years 1 to 9999 that carries year, month and day together
 * with a serial day number, 1 being 1 January of year 1. Impossible input clears the value instead
 * of bending it to a nearby day. Tables of cases go through ExpectDate and ExpectCleared, which
 * check the parts of a value together, and one walk over the whole calendar compares dates and
 * serials in both directions.
 */
#include "calendar/DateEx.h"

#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <climits>

using korvid::Cp932ToUtf8;

namespace {

struct Ymd {
    int y, m, d;
};

// Comparing the serial with the one worked out from the expected parts catches a value whose
// fields and serial disagree.
void ExpectDate(const CDateEx& date, Ymd expected)
{
    EXPECT_TRUE(date.IsValid());
    EXPECT_EQ(date.GetYear(), expected.y);
    EXPECT_EQ(date.GetMonth(), expected.m);
    EXPECT_EQ(date.GetDay(), expected.d);
    EXPECT_EQ(date.GetSerial(), CDateEx::DateToSerial(expected.y, expected.m, expected.d));
}

// Weekday and serial are -1 rather than 0, because weekday 0 is Sunday.
void ExpectCleared(const CDateEx& date)
{
    EXPECT_FALSE(date.IsValid());
    EXPECT_EQ(date.GetYear(), 0);
    EXPECT_EQ(date.GetMonth(), 0);
    EXPECT_EQ(date.GetDay(), 0);
    EXPECT_EQ(date.GetDayOfWeek(), -1);
    EXPECT_EQ(date.GetSerial(), -1);
}

} // namespace

// Both century cases are tried: 1900 divides by 100 but not by 400 and has no 29 February, while
// 2000 divides by 400 and has one.
TEST(DateEx, SetDateAcceptsOnlyRealDays)
{
    struct Case {
        Ymd date;
        bool valid;
    } cases[] = {
        {{2001, 2, 29}, false}, {{2002, 13, 1}, false}, {{2000, 2, 29}, true},
        {{1900, 2, 29}, false}, {{2004, 2, 29}, true},  {{2002, 4, 31}, false},
        {{2002, 6, 0}, false},  {{2002, 0, 1}, false},  {{0, 1, 1}, false},
        {{1, 1, 1}, true},      {{9999, 12, 31}, true}, {{10000, 1, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.date.y << "-" << c.date.m << "-" << c.date.d);
        // Starting from a real day shows that a refused SetDate clears the old value instead of
        // keeping it.
        CDateEx date(2002, 6, 24);
        date.SetDate(c.date.y, c.date.m, c.date.d);
        if (c.valid)
            ExpectDate(date, c.date);
        else
            ExpectCleared(date);
    }
}

TEST(DateEx, SerialAndWeekdayOfKnownDays)
{
    CDateEx first(1, 1, 1), day(2002, 6, 24);
    EXPECT_EQ(first.GetSerial(), 1);
    EXPECT_EQ(first.GetDayOfWeek(), 1); // Monday
    // 731025 is 104432 * 7 + 1, and remainder 1 is Monday, as for serial 1.
    EXPECT_EQ(day.GetSerial(), 731025);
    EXPECT_EQ(day.GetDayOfWeek(), 1);
    EXPECT_EQ(CDateEx(2026, 1, 1).GetDayOfWeek(), 4); // Thursday

    // Serial 0 is a case of its own: it is not valid, yet it reads as year 1, month 1, day 0
    // instead of being cleared like a negative serial.
    CDateEx zero(0);
    EXPECT_FALSE(zero.IsValid());
    EXPECT_EQ(zero.GetYear(), 1);
    EXPECT_EQ(zero.GetMonth(), 1);
    EXPECT_EQ(zero.GetDay(), 0);
    ExpectCleared(CDateEx(-5));
    ExpectDate(CDateEx(731025), {2002, 6, 24});
}

// The closed forms against a plain day-by-day walk over the whole calendar.
TEST(DateEx, SerialsMatchADayByDayWalk)
{
    int y = 1, m = 1, d = 1, nWeekday = 1; // 1 January of year 1 is a Monday
    for (int lSerial = 1; y <= CDateEx::kMaxYear; ++lSerial) {
        CDateEx byDate(y, m, d), bySerial(lSerial);
        // FAIL() leaves the test at the first wrong day, so one mistake is not reported again for
        // each later day.
        if (byDate.GetSerial() != lSerial || byDate.GetDayOfWeek() != nWeekday
            || bySerial.GetYear() != y || bySerial.GetMonth() != m || bySerial.GetDay() != d
            || bySerial.GetDayOfWeek() != nWeekday) {
            FAIL() << y << "-" << m << "-" << d << " serial " << lSerial << " gives serial "
                   << byDate.GetSerial() << ", weekday " << byDate.GetDayOfWeek() << "; serial "
                   << lSerial << " gives " << bySerial.GetYear() << "-" << bySerial.GetMonth()
                   << "-" << bySerial.GetDay();
        }
        nWeekday = (nWeekday + 1) % 7;
        // The month length is worked out here without CDateEx, so an error in its leap rule cannot
        // hide itself.
        int nLength = (m == 2) ? (((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 29 : 28)
                    : (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
        if (++d > nLength) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
}

// A month or year step keeps the day if the new month has it and otherwise takes that month's last
// day, so 31 January 2004 goes to 29 February. A year step past either end of the calendar leaves
// the date alone, while a month step back from January of year 1 clears it.
TEST(DateEx, MonthAndYearSteps)
{
    enum Op { kNextMonth, kPrevMonth, kNextYear, kPrevYear, kFirst, kLast };
    struct Case {
        Ymd from;
        Op op;
        Ymd to;
    } cases[] = {
        {{2004, 1, 31}, kNextMonth, {2004, 2, 29}},
        {{2003, 1, 31}, kNextMonth, {2003, 2, 28}},
        {{2002, 12, 15}, kNextMonth, {2003, 1, 15}},
        {{2002, 1, 1}, kPrevMonth, {2001, 12, 1}},
        {{2002, 5, 31}, kPrevMonth, {2002, 4, 30}},
        {{2004, 2, 29}, kNextYear, {2005, 2, 28}},
        {{2004, 2, 29}, kPrevYear, {2003, 2, 28}},
        {{9999, 6, 1}, kNextYear, {9999, 6, 1}},
        {{1, 3, 1}, kPrevYear, {1, 3, 1}},
        {{2004, 2, 10}, kFirst, {2004, 2, 1}},
        {{2004, 2, 10}, kLast, {2004, 2, 29}},
        {{1900, 2, 10}, kLast, {1900, 2, 28}},
    };
    auto apply = [](CDateEx& date, Op op) {
        switch (op) {
        case kNextMonth: date.NextMonth(); break;
        case kPrevMonth: date.PrevMonth(); break;
        case kNextYear: date.NextYear(); break;
        case kPrevYear: date.PrevYear(); break;
        case kFirst: date.FirstOfMonth(); break;
        case kLast: date.LastOfMonth(); break;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.y << "-" << c.from.m << "-" << c.from.d
                                        << " op " << c.op);
        CDateEx date(c.from.y, c.from.m, c.from.d);
        apply(date, c.op);
        ExpectDate(date, c.to);
        EXPECT_EQ(date.GetDayOfWeek(), date.GetSerial() % 7);
    }
    // A cleared value has to stay cleared under each step; setting just its day to 1, for
    // instance, would leave half a date.
    for (Op op : {kNextMonth, kPrevMonth, kNextYear, kPrevYear, kFirst, kLast}) {
        CDateEx cleared;
        apply(cleared, op);
        ExpectCleared(cleared);
    }
    // Stepping off year 1 clears the value.
    CDateEx first(1, 1, 15);
    first.PrevMonth();
    ExpectCleared(first);
}

TEST(DateEx, DaySteps)
{
    CDateEx date(2002, 6, 24);
    date.AddDays(365);
    ExpectDate(date, {2003, 6, 24});
    date.SubDays(365 + 24);
    ExpectDate(date, {2002, 5, 31});

    CDateEx leap(2000, 2, 28);
    leap.NextDay();
    ExpectDate(leap, {2000, 2, 29});
    CDateEx march(2001, 3, 1);
    march.PrevDay();
    ExpectDate(march, {2001, 2, 28});

    CDateEx first(1, 1, 1);
    first.PrevDay();
    ExpectCleared(first);
    CDateEx last(9999, 12, 31);
    last.NextDay();
    ExpectCleared(last);
    CDateEx far(2002, 6, 24);
    // INT_MIN has no positive counterpart in an int, so SubDays cannot simply negate its argument
    // and add.
    far.SubDays(INT_MIN);
    ExpectCleared(far);

    // A cleared value does not turn into a day of year 1.
    CDateEx cleared;
    // The serial of a cleared value is -1, so plain addition would give 4, which is 4 January of
    // year 1.
    cleared.AddDays(5);
    ExpectCleared(cleared);
}

// Weeks are counted in sevens from the 1st, whatever weekday that is: day 7 gives 1, day 8 gives
// 2, day 29 gives 5. IsBetween counts both end days as inside.
TEST(DateEx, WeekOfMonthAndBetween)
{
    struct Case {
        int day, week;
    } cases[] = {{1, 1}, {7, 1}, {8, 2}, {28, 4}, {29, 5}, {31, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(CDateEx(2002, 3, c.day).GetWeekOfMonth(), c.week) << c.day;
    EXPECT_EQ(CDateEx().GetWeekOfMonth(), 0);

    CDateEx from(2002, 6, 1), to(2002, 6, 30);
    EXPECT_TRUE(CDateEx(2002, 6, 1).IsBetween(from, to));
    EXPECT_TRUE(CDateEx(2002, 6, 30).IsBetween(from, to));
    EXPECT_FALSE(CDateEx(2002, 7, 1).IsBetween(from, to));
    EXPECT_FALSE(CDateEx(2002, 5, 31).IsBetween(from, to));
}

// The three numbers are the offsets of a four-digit year and of a two-digit month and day. In
// "20020624" a year at 5 would need 9 characters where there are 8. In "2002062" a day at 5 would
// fit, but the text is refused for its length alone.
TEST(DateEx, TextConstructor)
{
    struct Case {
        const char* text;
        int year, month, day;
        bool valid;
    } cases[] = {
        {"20020624", 0, 4, 6, true},
        {"2002/06/24", 0, 5, 8, true},
        {"xx2002-6-24", 2, 7, 9, true}, // "6-" reads as 6
        {"2002062", 0, 4, 5, false},    // shorter than 8
        {"20020624", 5, 4, 6, false},   // year runs past the end
        {"20020624", 0, 4, 7, false},   // day runs past the end
        {"20020624", -1, 4, 6, false},
        {"abcd0624", 0, 4, 6, false}, // year 0
        {"20021324", 0, 4, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CDateEx date(c.text, c.year, c.month, c.day);
        if (c.valid)
            ExpectDate(date, {2002, 6, 24});
        else
            ExpectCleared(date);
    }
}

TEST(DateEx, WeekdayNames)
{
    const char* names[] = {"？", "日", "月", "火", "水", "木", "金", "土", "？"};
    // The loop starts one below Sunday, hence names[i + 1]; -1 and 7 lie outside the week and give
    // the question mark.
    for (int i = -1; i <= 7; ++i)
        EXPECT_EQ(Cp932ToUtf8(CDateEx::WeekdayName(i)), names[i + 1]) << i;
    EXPECT_EQ(Cp932ToUtf8(CDateEx(2002, 6, 29).GetWeekdayName()), "土");
    EXPECT_EQ(Cp932ToUtf8(CDateEx().GetWeekdayName()), "？");
}

// Types 1 to 10 have their own forms; the numbers outside them give year, month and day without
// separators. The flag pads month and day with a zero, but type 1 and the fallback are padded
// either way. 24 June 2002 is the fourth Monday, since (24 - 1) / 7 + 1 is 4.
TEST(DateEx, FormatForms)
{
    CDateEx day(2002, 6, 24);
    struct Case {
        int type;
        char sep;
        const char* padded;
        const char* plain;
    } cases[] = {
        {1, '/', "020624", "020624"},
        {2, '/', "2002/06/24", "2002/6/24"},
        {3, '-', "02-06-24", "02-6-24"},
        {4, '/', "2002年06月24日", "2002年6月24日"},
        {5, '/', "2002年06月24日(月)", "2002年6月24日(月)"},
        {6, '/', "2002年06月24日[第4月曜]", "2002年6月24日[第4月曜]"},
        {7, '/', "02年06月24日", "02年6月24日"},
        {8, '/', "02年06月24日(月)", "02年6月24日(月)"},
        {9, '/', "02年06月24日[第4月曜]", "02年6月24日[第4月曜]"},
        {10, '/', "02年06月", "02年6月"},
        {0, '/', "20020624", "20020624"},
        {11, '/', "20020624", "20020624"},
        {-1, '/', "20020624", "20020624"},
        {2, '\0', "2002", "2002"}, // a NUL separator ends the text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Cp932ToUtf8(day.Format(c.type, true, c.sep)), c.padded);
        EXPECT_EQ(Cp932ToUtf8(day.Format(c.type, false, c.sep)), c.plain);
    }
    EXPECT_EQ(Cp932ToUtf8(CDateEx(5, 1, 2).Format(2, true, '.')), "0005.01.02");
    // A two-digit year keeps its zeros even when padding is off: 2100 gives 00.
    EXPECT_EQ(Cp932ToUtf8(CDateEx(2100, 1, 2).Format(8, false, '/')), "00年1月2日(土)");
    EXPECT_EQ(Cp932ToUtf8(CDateEx().Format(6, true, '/')), "0000年00月00日[第0？曜]");
}
