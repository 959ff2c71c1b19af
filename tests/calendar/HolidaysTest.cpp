/*
 * Checks the Japanese holidays that CDateEx reports, and the move from a day off to a working day
 * that builds on them. The dates lean on years in which the rules changed, among them 2003, 2007,
 * 2016 and 2019 to 2021, and include days that must not be holidays. Whole years are compared as
 * one text, single days by code and name. Names come back in CP932 and are turned into UTF-8
 * before comparing.
 */
#include "calendar/DateEx.h"
#include "calendar/Holidays.h"

#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <string>

using korvid::Cp932ToUtf8;

namespace {

// Digits and hyphens are the same bytes in CP932 and UTF-8, so this text needs no conversion.
std::string Text(const CDateEx& date)
{
    return date.Format(2, true, '-');
}

// Every holiday of a year as "YYYY-MM-DD<TAB>name" lines, in date order.
std::string HolidaysOfYear(int nYear)
{
    std::string strLines;
    // NextDay() carries the date into the next year, which ends the loop; after 31 December 9999
    // the cleared date has year 0 and ends it too.
    for (CDateEx date(nYear, 1, 1); date.GetYear() == nYear; date.NextDay()) {
        if (date.IsHoliday())
            strLines += Text(date) + "\t" + Cp932ToUtf8(date.GetHolidayName()) + "\n";
    }
    return strLines;
}

// May 4 is a Sunday and no holiday; Sunday 23 November gives its Monday.
const char* const kHolidays2003 =
    "2003-01-01\t元旦\n"
    "2003-01-13\t成人の日\n"
    "2003-02-11\t建国記念日\n"
    "2003-03-21\t春分の日\n"
    "2003-04-29\tみどりの日\n"
    "2003-05-03\t憲法記念日\n"
    "2003-05-05\tこどもの日\n"
    "2003-07-21\t海の日\n"
    "2003-09-15\t敬老の日\n"
    "2003-09-23\t秋分の日\n"
    "2003-10-13\t体育の日\n"
    "2003-11-03\t文化の日\n"
    "2003-11-23\t勤労感謝の日\n"
    "2003-11-24\t振替休日\n"
    "2003-12-23\t天皇誕生日\n";

// 3 May is a Sunday and the two days after it are holidays themselves, so its substitute moves on
// to 6 May. 22 September becomes a holiday because it lies between the 21st and the 23rd.
const char* const kHolidays2026 =
    "2026-01-01\t元旦\n"
    "2026-01-12\t成人の日\n"
    "2026-02-11\t建国記念日\n"
    "2026-02-23\t天皇誕生日\n"
    "2026-03-20\t春分の日\n"
    "2026-04-29\t昭和の日\n"
    "2026-05-03\t憲法記念日\n"
    "2026-05-04\tみどりの日\n"
    "2026-05-05\tこどもの日\n"
    "2026-05-06\t振替休日\n"
    "2026-07-20\t海の日\n"
    "2026-08-11\t山の日\n"
    "2026-09-21\t敬老の日\n"
    "2026-09-22\t国民の休日\n"
    "2026-09-23\t秋分の日\n"
    "2026-10-12\tスポーツの日\n"
    "2026-11-03\t文化の日\n"
    "2026-11-23\t勤労感謝の日\n";

// Here two days separate 20 and 23 September, so neither becomes a citizens' holiday. 21 March is
// a Sunday and gives its Monday.
const char* const kHolidays2027 =
    "2027-01-01\t元旦\n"
    "2027-01-11\t成人の日\n"
    "2027-02-11\t建国記念日\n"
    "2027-02-23\t天皇誕生日\n"
    "2027-03-21\t春分の日\n"
    "2027-03-22\t振替休日\n"
    "2027-04-29\t昭和の日\n"
    "2027-05-03\t憲法記念日\n"
    "2027-05-04\tみどりの日\n"
    "2027-05-05\tこどもの日\n"
    "2027-07-19\t海の日\n"
    "2027-08-11\t山の日\n"
    "2027-09-20\t敬老の日\n"
    "2027-09-23\t秋分の日\n"
    "2027-10-11\tスポーツの日\n"
    "2027-11-03\t文化の日\n"
    "2027-11-23\t勤労感謝の日\n";

} // namespace

// Comparing the text of a whole year shows a surplus holiday as well as a missing one.
TEST(Holidays, WholeYears2003And2026And2027)
{
    EXPECT_EQ(HolidaysOfYear(2003), kHolidays2003);
    EXPECT_EQ(HolidaysOfYear(2026), kHolidays2026);
    EXPECT_EQ(HolidaysOfYear(2027), kHolidays2027);
}

// Many entries sit on the two sides of a change: 成人の日 is 15 January in 1999 but the second Monday,
// the 10th, in 2000, and 11 August is an ordinary day in 2015 and 山の日 in 2016.
TEST(Holidays, CodesAndNamesOfSingleDays)
{
    using namespace korvid;
    struct Case {
        int y, m, d;
        int code;
        const char* name;
    } cases[] = {
        // The old rules, kept up to 2002.
        {2000, 1, 10, kSeijinNoHi, "成人の日"}, // second Monday
        {2000, 1, 15, kNoHoliday, ""},
        {1999, 1, 15, kSeijinNoHi, "成人の日"},
        {2000, 10, 9, kTaiikuNoHi, "体育の日"},
        {1999, 10, 10, kTaiikuNoHi, "体育の日"},
        {2002, 3, 20, kNoHoliday, ""},
        {2002, 3, 21, kShunbunNoHi, "春分の日"},
        {2034, 3, 20, kShunbunNoHi, "春分の日"},
        {2039, 3, 21, kShunbunNoHi, "春分の日"},
        {1990, 3, 21, kShunbunNoHi, "春分の日"}, // outside the table
        {2011, 9, 23, kShuubunNoHi, "秋分の日"},
        {2012, 9, 22, kShuubunNoHi, "秋分の日"},
        {2050, 9, 22, kNoHoliday, ""},
        {2050, 9, 23, kShuubunNoHi, "秋分の日"},
        {2006, 4, 29, kMidoriNoHi, "みどりの日"},
        {2001, 7, 20, kUmiNoHi, "海の日"},
        {2001, 9, 15, kKeirouNoHi, "敬老の日"}, // a Saturday
        {2002, 12, 23, kTennouTanjoubi, "天皇誕生日"},
        {1995, 1, 1, kGanjitsu, "元旦"},
        {1995, 2, 11, kKenkokuKinenbi, "建国記念日"},
        {2002, 11, 4, kFurikaeKyujitsu, "振替休日"}, // Monday after Sunday 3 November
        {2002, 9, 16, kFurikaeKyujitsu, "振替休日"},
        // From 2003: third Mondays.
        {2004, 7, 19, kUmiNoHi, "海の日"},
        {2004, 7, 20, kNoHoliday, ""},
        {2004, 9, 20, kKeirouNoHi, "敬老の日"},
        {2004, 9, 15, kNoHoliday, ""},
        // From 2007: 昭和の日, みどりの日 on 4 May, substitutes past other holidays.
        {2007, 4, 29, kShouwaNoHi, "昭和の日"},
        {2007, 4, 30, kFurikaeKyujitsu, "振替休日"},
        {2007, 5, 4, kMidoriNoHi, "みどりの日"},
        {2008, 5, 6, kFurikaeKyujitsu, "振替休日"}, // for Sunday 4 May
        {2009, 9, 22, kKokuminNoKyujitsu, "国民の休日"},
        {2015, 9, 22, kKokuminNoKyujitsu, "国民の休日"},
        {2015, 8, 11, kNoHoliday, ""},
        {2016, 8, 11, kYamaNoHi, "山の日"},
        {2018, 12, 23, kTennouTanjoubi, "天皇誕生日"},
        {2018, 12, 24, kFurikaeKyujitsu, "振替休日"},
        // 2019: the change of emperor.
        {2019, 2, 23, kNoHoliday, ""},
        {2019, 12, 23, kNoHoliday, ""},
        {2019, 10, 14, kTaiikuNoHi, "体育の日"},
        {2019, 10, 22, kSokuireiSeidenNoGi, "即位礼正殿の儀の行われる日"},
        {2020, 2, 23, kTennouTanjoubi, "天皇誕生日"},
        {2020, 2, 24, kFurikaeKyujitsu, "振替休日"},
        // 2020 and 2021: the Olympic dates, no October holiday.
        {2020, 7, 20, kNoHoliday, ""},
        {2020, 7, 23, kUmiNoHi, "海の日"},
        {2020, 7, 24, kSupootsuNoHi, "スポーツの日"},
        {2020, 8, 10, kYamaNoHi, "山の日"},
        {2020, 8, 11, kNoHoliday, ""},
        {2020, 10, 12, kNoHoliday, ""},
        {2021, 7, 19, kNoHoliday, ""},
        {2021, 7, 22, kUmiNoHi, "海の日"},
        {2021, 7, 23, kSupootsuNoHi, "スポーツの日"},
        {2021, 8, 8, kYamaNoHi, "山の日"},
        {2021, 8, 9, kFurikaeKyujitsu, "振替休日"},
        {2021, 8, 11, kNoHoliday, ""},
        {2021, 10, 11, kNoHoliday, ""},
        {2022, 10, 10, kSupootsuNoHi, "スポーツの日"},
        {2002, 6, 24, kNoHoliday, ""},
    };
    for (const Case& c : cases) {
        CDateEx date(c.y, c.m, c.d);
        SCOPED_TRACE(Text(date));
        // Code and name are checked separately, so a wrong name for a right code is found as well.
        EXPECT_EQ(date.GetHoliday(), c.code);
        EXPECT_EQ(Cp932ToUtf8(date.GetHolidayName()), c.name);
    }
    // Neither value is a real day. Serial 0 reads as day 0 of January in year 1 and must not match
    // a holiday rule.
    EXPECT_EQ(CDateEx().GetHoliday(), kNoHoliday);
    EXPECT_EQ(CDateEx(0).GetHoliday(), kNoHoliday);
}

TEST(Holidays, FourthOfMayBetweenTheTwoHolidays)
{
    // Up to 2006 the day between 3 and 5 May was 国民の休日 unless it was a
    // Sunday (no holiday) or a Monday (the substitute for Sunday 3 May); from
    // 2007 it is みどりの日, and a Sunday 4 May moves the substitute to 6 May.
    struct Case {
        // 4 May 1987 is the Monday after a Sunday holiday and so a substitute; 4 May 1988 is a
        // Wednesday between two holidays and takes the other name.
        int y, m, d;
        const char* name;
    } cases[] = {
        {1986, 5, 4, ""}, {1987, 5, 4, "振替休日"}, {1988, 5, 4, "国民の休日"},
        {1989, 5, 4, "国民の休日"}, {1990, 5, 4, "国民の休日"}, {1991, 5, 4, "国民の休日"},
        {1992, 5, 4, "振替休日"}, {1993, 5, 4, "国民の休日"}, {1994, 5, 4, "国民の休日"},
        {1995, 5, 4, "国民の休日"}, {1996, 5, 4, "国民の休日"}, {1997, 5, 4, ""},
        {1998, 5, 4, "振替休日"}, {1999, 5, 4, "国民の休日"}, {2000, 5, 4, "国民の休日"},
        {2001, 5, 4, "国民の休日"}, {2002, 5, 4, "国民の休日"}, {2003, 5, 4, ""},
        {2004, 5, 4, "国民の休日"}, {2005, 5, 4, "国民の休日"}, {2006, 5, 4, "国民の休日"},
        {2007, 5, 4, "みどりの日"}, {2008, 5, 4, "みどりの日"}, {2009, 5, 4, "みどりの日"},
        // The days around a Sunday 4 May before 2007.
        {1997, 5, 3, "憲法記念日"}, {1997, 5, 5, "こどもの日"}, {1997, 5, 6, ""},
        {2003, 5, 5, "こどもの日"}, {2003, 5, 6, ""},
        {2008, 5, 5, "こどもの日"}, {2008, 5, 6, "振替休日"},
    };
    for (const Case& c : cases) {
        CDateEx date(c.y, c.m, c.d);
        SCOPED_TRACE(Text(date));
        EXPECT_EQ(Cp932ToUtf8(date.GetHolidayName()), c.name);
        // An empty name in the table also means that IsHoliday() must be false.
        EXPECT_EQ(date.IsHoliday(), *c.name != '\0');
    }
}

// The first two days are a plain weekend, so they have no name. 30 April and 2 May are holidays
// because each lies between two others, 1 May being one in 2019. 5 May is a Sunday, which makes
// the 6th a substitute.
TEST(Holidays, GoldenWeekOf2019IsTenDaysOff)
{
    const char* names[] = {"", "", "昭和の日", "国民の休日", "天皇の即位の日", "国民の休日",
                           "憲法記念日", "みどりの日", "こどもの日", "振替休日"};
    CDateEx date(2019, 4, 27);
    for (const char* name : names) {
        SCOPED_TRACE(Text(date));
        bool bWeekend = date.GetDayOfWeek() == 0 || date.GetDayOfWeek() == 6;
        EXPECT_TRUE(bWeekend || date.IsHoliday());
        EXPECT_EQ(Cp932ToUtf8(date.GetHolidayName()), name);
        date.NextDay();
    }
    EXPECT_FALSE(date.IsHoliday()); // Tuesday 7 May
}

// Direction 1 goes back and 2 goes forward, over Sundays, holidays and, if saturdayOff is set,
// Saturdays. Going back from 6 May 2026, the 6th to the 3rd are holidays and the 2nd is a
// Saturday: the move ends on Friday 1 May, or on the 2nd when Saturdays are worked. The call
// returns true when the date has moved.
TEST(Holidays, ShiftToWorkday)
{
    struct Case {
        int y, m, d;
        int direction;
        bool saturdayOff;
        int ey, em, ed;
    } cases[] = {
        {2003, 1, 13, 1, true, 2003, 1, 10},   // holiday Monday back to Friday
        {2002, 11, 3, 2, false, 2002, 11, 5},  // over the substitute Monday
        {2001, 9, 15, 2, false, 2001, 9, 17},  // Saturday holiday, then Sunday
        {2002, 6, 29, 1, true, 2002, 6, 28},   // Saturday off
        {2002, 6, 29, 2, true, 2002, 7, 1},
        {2002, 6, 30, 1, false, 2002, 6, 29},  // Saturday is a working day
        {2002, 11, 4, 1, false, 2002, 11, 2},  // substitute Monday, back over its Sunday
        {2026, 5, 6, 1, true, 2026, 5, 1},     // substitute on a Wednesday
        {2026, 5, 6, 1, false, 2026, 5, 2},
        {2026, 5, 2, 2, true, 2026, 5, 7},
        {2019, 4, 27, 2, true, 2019, 5, 7},
        {2019, 5, 6, 1, true, 2019, 4, 26},
        {2026, 9, 21, 2, false, 2026, 9, 24},  // over the citizens' holiday
    };
    for (const Case& c : cases) {
        CDateEx date(c.y, c.m, c.d);
        SCOPED_TRACE(Text(date) + " direction " + std::to_string(c.direction));
        EXPECT_TRUE(date.ShiftToWorkday(c.direction, c.saturdayOff));
        EXPECT_EQ(Text(date), Text(CDateEx(c.ey, c.em, c.ed)));
    }

    // Nothing moves when the day is a working day already or the direction is neither 1 nor 2,
    // even on a day off such as Sunday 3 November 2002. The call then returns false and the date
    // is left as it was.
    struct Unchanged {
        int y, m, d, direction;
        bool saturdayOff;
    } unchanged[] = {
        {2002, 6, 24, 1, true}, {2002, 6, 24, 2, true}, // a working Monday
        {2002, 11, 3, 0, true}, {2002, 11, 3, 3, false}, // no such direction
        {2002, 6, 29, 2, false},                          // Saturday, not off
    };
    for (const Unchanged& c : unchanged) {
        CDateEx date(c.y, c.m, c.d);
        SCOPED_TRACE(Text(date) + " direction " + std::to_string(c.direction));
        EXPECT_FALSE(date.ShiftToWorkday(c.direction, c.saturdayOff));
        EXPECT_EQ(Text(date), Text(CDateEx(c.y, c.m, c.d)));
    }
    CDateEx cleared;
    // A cleared value has no weekday and no neighbouring days to search, so the call must return
    // false and leave it cleared.
    EXPECT_FALSE(cleared.ShiftToWorkday(2, true));
    EXPECT_FALSE(cleared.IsValid());
}
