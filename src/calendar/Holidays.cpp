/*
 * Works out which Japanese holiday a date is. HolidayCodeOf turns away impossible dates, asks
 * NamedHolidayCodeOf for a holiday with a date of its own, and only then tries the two derived
 * kinds. Those look at neighbouring days by serial number, and NamedHolidayAt turns each serial
 * back into a date for NamedHolidayCodeOf. They never ask HolidayCodeOf, so the rules cannot
 * recurse and one derived holiday cannot give rise to another.
 */
#include "calendar/Holidays.h"

#include "calendar/DateEx.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace korvid {
namespace {

// Indexed by HolidayCode, so the order has to follow the enum. The assert below catches a missing
// or extra entry, but not two that are swapped.
constexpr const char* kHolidayNames[] = {
    "",
    "\x8c\xb3\x92\x55",                         // 1 元旦
    "\x90\xac\x90\x6c\x82\xcc\x93\xfa",         // 2 成人の日
    "\x8c\x9a\x8d\x91\x8b\x4c\x94\x4f\x93\xfa", // 3 建国記念日
    "\x8f\x74\x95\xaa\x82\xcc\x93\xfa",         // 4 春分の日
    "\x82\xdd\x82\xc7\x82\xe8\x82\xcc\x93\xfa", // 5 みどりの日
    "\x8c\x9b\x96\x40\x8b\x4c\x94\x4f\x93\xfa", // 6 憲法記念日
    "\x8d\x91\x96\xaf\x82\xcc\x8b\x78\x93\xfa", // 7 国民の休日
    "\x82\xb1\x82\xc7\x82\xe0\x82\xcc\x93\xfa", // 8 こどもの日
    "\x8c\x68\x98\x56\x82\xcc\x93\xfa",         // 9 敬老の日
    "\x8f\x48\x95\xaa\x82\xcc\x93\xfa",         // 10 秋分の日
    "\x91\xcc\x88\xe7\x82\xcc\x93\xfa",         // 11 体育の日
    "\x95\xb6\x89\xbb\x82\xcc\x93\xfa",         // 12 文化の日
    "\x8b\xce\x98\x4a\x8a\xb4\x8e\xd3\x82\xcc\x93\xfa", // 13 勤労感謝の日
    "\x93\x56\x8d\x63\x92\x61\x90\xb6\x93\xfa", // 14 天皇誕生日
    "\x8a\x43\x82\xcc\x93\xfa",                 // 15 海の日
    "\x90\x55\x91\xd6\x8b\x78\x93\xfa",         // 16 振替休日
    "\x8f\xba\x98\x61\x82\xcc\x93\xfa",         // 17 昭和の日
    "\x8e\x52\x82\xcc\x93\xfa",                 // 18 山の日
    "\x83\x58\x83\x7c\x81\x5b\x83\x63\x82\xcc\x93\xfa",         // 19 スポーツの日
    "\x93\x56\x8d\x63\x82\xcc\x91\xa6\x88\xca\x82\xcc\x93\xfa", // 20 天皇の即位の日
    // 21 即位礼正殿の儀の行われる日
    "\x91\xa6\x88\xca\x97\xe7\x90\xb3\x93\x61\x82\xcc\x8b\x56\x82\xcc\x8d\x73\x82\xed\x82\xea\x82\xe9\x93\xfa",
};
static_assert(std::size(kHolidayNames) == kLastHolidayCode + 1);

constexpr int kSunday = 0;
constexpr int kMonday = 1;

bool Listed(int nYear, std::initializer_list<int> years)
{
    return std::find(years.begin(), years.end(), nYear) != years.end();
}

// Day of March: 20 in 1996..2050 but for the listed years, else 21.
int VernalEquinoxDay(int nYear)
{
    if (nYear < 1996 || nYear > 2050
        || Listed(nYear, {1998, 1999, 2002, 2003, 2006, 2007, 2010, 2011, 2014, 2015, 2018, 2019,
                          2022, 2023, 2027, 2031, 2035, 2039, 2043, 2047}))
        return 21;
    return 20;
}

// Day of September: 22 in the listed years of 2012..2049, else 23.
int AutumnalEquinoxDay(int nYear)
{
    if (Listed(nYear, {2012, 2016, 2020, 2024, 2028, 2032, 2036, 2040, 2044, 2045, 2048, 2049}))
        return 22;
    return 23;
}

int Weekday(int lSerial)
{
    // Relies on serials that divide by 7 being Sundays; NthMonday and the substitute rule count on
    // the same numbering.
    return lSerial % 7;
}

// Day of the month of the nth Monday.
int NthMonday(int nYear, int nMonth, int n)
{
    int nFirstWeekday = Weekday(CDateEx::DateToSerial(nYear, nMonth, 1));
    // (8 - weekday) % 7 is the distance from the 1st to the first Monday: 0 when the 1st is a
    // Monday, 1 when it is a Sunday. January 2020 began on a Wednesday (3), so its first Monday is
    // 1 + 5 = 6 and its second is 13.
    return 1 + (8 - nFirstWeekday) % 7 + 7 * (n - 1);
}

int NamedHolidayAt(int lSerial)
{
    int nYear, nMonth, nDay;
    // Going through the serial lets callers step to the day before or after across the end of a
    // month: 30 April 2019 lies between 29 April and 1 May.
    CDateEx::SerialToDate(lSerial, nYear, nMonth, nDay);
    return NamedHolidayCodeOf(nYear, nMonth, nDay);
}

bool IsSubstituteHoliday(int nYear, int lSerial)
{
    if (nYear <= 2006)
        return Weekday(lSerial) == kMonday && NamedHolidayAt(lSerial - 1) != kNoHoliday;
    // From 2007 the substitute moves past the named holidays that follow the
    // Sunday, so look back over the run of named holidays for a Sunday.
    for (int l = lSerial - 1; l >= 1 && NamedHolidayAt(l) != kNoHoliday; --l) {
        // For 6 May 2009 the loop passes 5 and 4 May, both named, and stops at Sunday 3 May: a
        // substitute. A day that follows an ordinary one never enters the loop.
        if (Weekday(l) == kSunday)
            return true;
    }
    return false;
}

// Asked after the substitute test: before 2007 neither a Sunday nor a
// substitute holiday could be a citizens' holiday.
bool IsCitizensHoliday(int nYear, int nMonth, int nDay, int lSerial)
{
    if (nYear < 2007 && Weekday(lSerial) == kSunday)
        return false;
    if (nYear < 2003)
        return nMonth == 5 && nDay == 4;
    // 22 September 2009 qualifies, between the third Monday (21) and the equinox (23). That the
    // day itself is unnamed is not tested here: HolidayCodeOf has already returned for named days.
    return NamedHolidayAt(lSerial - 1) != kNoHoliday && NamedHolidayAt(lSerial + 1) != kNoHoliday;
}

} // namespace

int NamedHolidayCodeOf(int nYear, int nMonth, int nDay)
{
    switch (nMonth) {
    case 1:
        if (nDay == 1)
            return kGanjitsu;
        if (nDay == (nYear >= 2000 ? NthMonday(nYear, 1, 2) : 15))
            return kSeijinNoHi;
        break;
    case 2:
        if (nDay == 11)
            return kKenkokuKinenbi;
        if (nDay == 23 && nYear >= 2020)
            return kTennouTanjoubi;
        break;
    case 3:
        if (nDay == VernalEquinoxDay(nYear))
            return kShunbunNoHi;
        break;
    case 4:
        if (nDay == 29)
            return nYear >= 2007 ? kShouwaNoHi : kMidoriNoHi;
        break;
    case 5:
        if (nDay == 1 && nYear == 2019)
            return kSokuiNoHi;
        if (nDay == 3)
            return kKenpouKinenbi;
        if (nDay == 4 && nYear >= 2007)
            return kMidoriNoHi;
        if (nDay == 5)
            return kKodomoNoHi;
        break;
    case 7: {
        // 2020 and 2021 moved these days for the Olympic Games.
        int nUmi = nYear <= 2002 ? 20 : nYear == 2020 ? 23 : nYear == 2021 ? 22 : NthMonday(nYear, 7, 3);
        if (nDay == nUmi)
            return kUmiNoHi;
        if ((nYear == 2020 && nDay == 24) || (nYear == 2021 && nDay == 23))
            return kSupootsuNoHi;
        break;
    }
    case 8:
        if (nYear >= 2016 && nDay == (nYear == 2020 ? 10 : nYear == 2021 ? 8 : 11))
            return kYamaNoHi;
        break;
    case 9:
        if (nDay == (nYear <= 2002 ? 15 : NthMonday(nYear, 9, 3)))
            return kKeirouNoHi;
        if (nDay == AutumnalEquinoxDay(nYear))
            return kShuubunNoHi;
        break;
    case 10:
        if (nYear == 2019 && nDay == 22)
            return kSokuireiSeidenNoGi;
        // In these two years case 7 returns the sports day in July, so October must give nothing;
        // otherwise its second Monday would count as well.
        if (nYear == 2020 || nYear == 2021)
            break;
        if (nDay == (nYear >= 2000 ? NthMonday(nYear, 10, 2) : 10))
            return nYear >= 2020 ? kSupootsuNoHi : kTaiikuNoHi;
        break;
    case 11:
        if (nDay == 3)
            return kBunkaNoHi;
        if (nDay == 23)
            return kKinrouKanshaNoHi;
        break;
    case 12:
        if (nDay == 23 && nYear <= 2018)
            return kTennouTanjoubi;
        break;
    default:
        break;
    }
    return kNoHoliday;
}

int HolidayCodeOf(int nYear, int nMonth, int nDay)
{
    // Has to come first, as NamedHolidayCodeOf does not check the year: 1 January of year 0 would
    // come back as kGanjitsu.
    if (nYear < 1 || nDay < 1 || nDay > CDateEx::DaysInMonth(nYear, nMonth))
        return kNoHoliday;
    if (int nCode = NamedHolidayCodeOf(nYear, nMonth, nDay))
        return nCode;
    int lSerial = CDateEx::DateToSerial(nYear, nMonth, nDay);
    // The substitute test goes before the citizens' one: 4 May 1998, a Monday after Sunday 3 May,
    // meets both rules and has to come out as 16.
    if (IsSubstituteHoliday(nYear, lSerial))
        return kFurikaeKyujitsu;
    if (IsCitizensHoliday(nYear, nMonth, nDay, lSerial))
        return kKokuminNoKyujitsu;
    return kNoHoliday;
}

std::string HolidayName(int nCode)
{
    return nCode > 0 && nCode <= kLastHolidayCode ? kHolidayNames[nCode] : "";
}

} // namespace korvid
