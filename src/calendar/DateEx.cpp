/*
 * Keeps year, month, day, weekday and serial day number in step, and does day arithmetic and
 * comparison on the serial. SetDate goes from calendar fields to the serial and Recalc goes the
 * other way; both take the weekday as serial % 7, which works because serial 1 is a Monday. A date
 * outside the calendar ends in the cleared state, which the day, month and year steps then
 * preserve. The text forms and the search for a working day build on this, with the holiday rules
 * taken from korvid's holiday functions.
 */
#include "calendar/DateEx.h"

#include "calendar/Holidays.h"

#include <algorithm>
#include <cstdio>

namespace {

// CP932 bytes of the Japanese pieces of the text forms.
constexpr const char* kWeekdayNames[] = {
    "\x93\xfa", // 日
    "\x8c\x8e", // 月
    "\x89\xce", // 火
    "\x90\x85", // 水
    "\x96\xd8", // 木
    "\x8b\xe0", // 金
    "\x93\x79", // 土
};
constexpr const char* kUnknownWeekday = "\x81\x48"; // ？
constexpr const char* kNen = "\x94\x4e";            // 年
constexpr const char* kGatsu = "\x8c\x8e";          // 月
constexpr const char* kNichi = "\x93\xfa";          // 日
constexpr const char* kDai = "\x91\xe6";            // 第
constexpr const char* kYou = "\x97\x6a";            // 曜

constexpr int kSunday = 0;
constexpr int kMonday = 1;
constexpr int kSaturday = 6;
constexpr int kDaysIn400Years = 146097;

int LastSerial()
{
    static const int lLast = CDateEx::DateToSerial(CDateEx::kMaxYear, 12, 31);
    return lLast;
}

std::string Number(const char* format, int n)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, n);
    return buffer;
}

} // namespace

CDateEx::CDateEx()
{
    Clear();
}

CDateEx::CDateEx(int nYear, int nMonth, int nDay)
{
    Clear();
    SetDate(nYear, nMonth, nDay);
}

CDateEx::CDateEx(int lSerial)
{
    // The members have no initial values of their own, so a refused serial must still leave a
    // defined, cleared state.
    Clear();
    if (lSerial >= 0 && lSerial <= LastSerial()) {
        m_lSerial = lSerial;
        Recalc();
    }
}

CDateEx::CDateEx(std::string_view strText, int nYearPos, int nMonthPos, int nDayPos)
{
    Clear();
    // The sign is tested first, because a negative position cast to size_t would become huge.
    auto fits = [&](int nPos, int nLength) {
        return nPos >= 0 && static_cast<std::size_t>(nPos) + nLength <= strText.size();
    };
    if (strText.size() < 8 || !fits(nYearPos, 4) || !fits(nMonthPos, 2) || !fits(nDayPos, 2))
        return;
    auto number = [&](int nPos, int nLength) {
        int n = 0;
        for (char c : strText.substr(nPos, nLength)) {
            // Reading stops at the first non-digit, so one-digit parts work: "2002/6/24" with 0,
            // 5, 7 reads "6/" as 6. A piece that starts with a non-digit gives 0, which SetDate
            // refuses.
            if (c < '0' || c > '9')
                break;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    SetDate(number(nYearPos, 4), number(nMonthPos, 2), number(nDayPos, 2));
}

void CDateEx::SetDate(int nYear, int nMonth, int nDay)
{
    // The month is checked before DaysInMonth is asked; 29 February 2023 fails on the last test
    // and clears the value.
    if (nYear < 1 || nYear > kMaxYear || nMonth < 1 || nMonth > 12 || nDay < 1
        || nDay > DaysInMonth(nYear, nMonth)) {
        Clear();
        return;
    }
    m_nYear = nYear;
    m_nMonth = nMonth;
    m_nDay = nDay;
    m_lSerial = DateToSerial(nYear, nMonth, nDay);
    m_nDayOfWeek = m_lSerial % 7;
}

void CDateEx::Clear()
{
    m_nYear = m_nMonth = m_nDay = 0;
    m_nDayOfWeek = -1;
    m_lSerial = -1;
}

bool CDateEx::IsValid() const
{
    // The day must be checked as well as the serial, since a serial of 0 yields day 0.
    return m_lSerial >= 0 && m_nYear >= 1 && m_nMonth >= 1 && m_nMonth <= 12 && m_nDay >= 1
        && m_nDay <= DaysInMonth(m_nYear, m_nMonth);
}

int CDateEx::GetDaysInMonth() const
{
    return DaysInMonth(m_nYear, m_nMonth);
}

void CDateEx::Recalc()
{
    SerialToDate(m_lSerial, m_nYear, m_nMonth, m_nDay);
    m_nDayOfWeek = m_lSerial % 7;
}

void CDateEx::AddDays(int n)
{
    StepDays(n);
}

void CDateEx::SubDays(int n)
{
    // Widened before the negation, because the lowest int has no positive counterpart in 32 bits.
    StepDays(-static_cast<long long>(n));
}

void CDateEx::StepDays(long long n)
{
    // A cleared value stays cleared: its serial of -1 is no day to count from.
    if (!IsValid())
        return;
    // The sum is made in 64 bits, so a huge step is caught by the range check instead of
    // overflowing.
    long long lSerial = m_lSerial + n;
    if (lSerial < 1 || lSerial > LastSerial()) {
        Clear();
        return;
    }
    m_lSerial = static_cast<int>(lSerial);
    Recalc();
}

void CDateEx::NextMonth()
{
    int nYear = m_nYear, nMonth = m_nMonth + 1;
    if (nMonth > 12) {
        nMonth = 1;
        ++nYear;
    }
    // The lowered day is not remembered: 31 January 2023 goes to 28 February and then to 28 March.
    // From December 9999 the year becomes 10000 and SetDate clears the value.
    SetDate(nYear, nMonth, std::min(m_nDay, DaysInMonth(nYear, nMonth)));
}

void CDateEx::PrevMonth()
{
    int nYear = m_nYear, nMonth = m_nMonth - 1;
    if (nMonth < 1) {
        nMonth = 12;
        --nYear;
    }
    // January of year 1 leads to year 0, which SetDate refuses, so the value is cleared.
    SetDate(nYear, nMonth, std::min(m_nDay, DaysInMonth(nYear, nMonth)));
}

void CDateEx::NextYear()
{
    // In the last year the date stays as it is. 29 February 2024 becomes 28 February 2025.
    int nYear = std::min(m_nYear + 1, kMaxYear);
    SetDate(nYear, m_nMonth, std::min(m_nDay, DaysInMonth(nYear, m_nMonth)));
}

void CDateEx::PrevYear()
{
    int nYear = std::max(m_nYear - 1, 1);
    SetDate(nYear, m_nMonth, std::min(m_nDay, DaysInMonth(nYear, m_nMonth)));
}

void CDateEx::FirstOfMonth()
{
    SetDate(m_nYear, m_nMonth, 1);
}

void CDateEx::LastOfMonth()
{
    SetDate(m_nYear, m_nMonth, DaysInMonth(m_nYear, m_nMonth));
}

bool CDateEx::IsBetween(const CDateEx& from, const CDateEx& to) const
{
    // Both ends count as inside. A cleared end has serial -1, so a cleared "to" admits no valid
    // day.
    return from.m_lSerial <= m_lSerial && m_lSerial <= to.m_lSerial;
}

int CDateEx::GetWeekOfMonth() const
{
    // Counts which occurrence of its weekday the day is, not the calendar row: day 24 gives 23 / 7
    // + 1 = 4.
    return IsValid() ? (m_nDay - 1) / 7 + 1 : 0;
}

bool CDateEx::IsLeapYear(int nYear)
{
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

int CDateEx::DaysInMonth(int nYear, int nMonth)
{
    switch (nMonth) {
    case 2:
        return IsLeapYear(nYear) ? 29 : 28;
    case 4: case 6: case 9: case 11:
        return 30;
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return 31;
    default:
        return 0;
    }
}

int CDateEx::DateToSerial(int nYear, int nMonth, int nDay)
{
    // Whole years before this one. For 24 June 2002, 2001 years give 730365 + 500 - 20 + 5 =
    // 730850 days; the day adds 24 and January to May add 151, making 731025. The arguments are
    // not checked here.
    long long y = std::max(nYear - 1, 0);
    long long lSerial = y * 365 + y / 4 - y / 100 + y / 400 + nDay;
    for (int m = 1; m < nMonth && m <= 12; ++m)
        lSerial += DaysInMonth(nYear, m);
    return static_cast<int>(lSerial);
}

void CDateEx::SerialToDate(int lSerial, int& nYear, int& nMonth, int& nDay)
{
    // The walk over year and month lengths stops in year 1, January, for a
    // serial of 0 or less; the closed form below agrees with it from 1 on.
    if (lSerial < 1) {
        nYear = 1;
        nMonth = 1;
        nDay = lSerial;
        return;
    }
    // Counted from 0, so that the divisions below split whole cycles cleanly.
    int d = lSerial - 1;
    int n400 = d / kDaysIn400Years;
    d %= kDaysIn400Years;
    // The fourth century of a cycle is one day longer, so its last day would divide to 4. Serial
    // 146097 has d = 146096, and 146096 / 36524 = 4 is held at 3, which leads to 31 December 400
    // rather than into year 401.
    int n100 = std::min(d / 36524, 3);
    d -= n100 * 36524;
    int n4 = d / 1461;
    d %= 1461;
    // The same cap for the leap day that ends a four-year group: 1460 / 365 = 4 is held at 3.
    int n1 = std::min(d / 365, 3);
    d -= n1 * 365;
    nYear = n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1;
    nMonth = 1;
    // d is now less than the length of the year, so the walk ends by December.
    while (d >= DaysInMonth(nYear, nMonth)) {
        d -= DaysInMonth(nYear, nMonth);
        ++nMonth;
    }
    nDay = d + 1;
}

std::string CDateEx::WeekdayName(int nIndex)
{
    return nIndex >= 0 && nIndex <= 6 ? kWeekdayNames[nIndex] : kUnknownWeekday;
}

std::string CDateEx::GetWeekdayName() const
{
    return WeekdayName(m_nDayOfWeek);
}

std::string CDateEx::Format(int nType, bool bZeroPad, char chSep) const
{
    const char* part = bZeroPad ? "%2.2d" : "%d";
    std::string strYear4 = Number("%4.4d", m_nYear);
    std::string strYear2 = Number("%2.2d", m_nYear % 100);
    std::string strMonth = Number(part, m_nMonth);
    std::string strDay = Number(part, m_nDay);
    std::string strText;
    switch (nType) {
    case 1:
        strText = strYear2 + Number("%2.2d", m_nMonth) + Number("%2.2d", m_nDay);
        break;
    case 2:
    case 3:
        strText = (nType == 2 ? strYear4 : strYear2) + chSep + strMonth + chSep + strDay;
        // A NUL separator ends the text, as it would end a C string.
        strText.resize(strText.find('\0') == std::string::npos ? strText.size()
                                                                : strText.find('\0'));
        break;
    case 4: case 5: case 6: case 7: case 8: case 9:
        strText = (nType <= 6 ? strYear4 : strYear2) + kNen + strMonth + kGatsu + strDay + kNichi;
        // Within each group of three the remainder picks the ending: 4 and 7 have none, 5 and 8
        // add the weekday in parentheses, 6 and 9 add its occurrence in the month in brackets. 24
        // June 2002 is the fourth Monday, so type 6 ends in [第4月曜].
        if (nType % 3 == 2)
            strText += "(" + GetWeekdayName() + ")";
        else if (nType % 3 == 0)
            strText += std::string("[") + kDai + std::to_string(GetWeekOfMonth())
                + GetWeekdayName() + kYou + "]";
        break;
    case 10:
        strText = strYear2 + kNen + strMonth + kGatsu;
        break;
    default:
        strText = strYear4 + Number("%2.2d", m_nMonth) + Number("%2.2d", m_nDay);
        break;
    }
    return strText;
}

int CDateEx::GetHoliday() const
{
    return korvid::HolidayCodeOf(m_nYear, m_nMonth, m_nDay);
}

std::string CDateEx::GetHolidayName() const
{
    return korvid::HolidayName(GetHoliday());
}

bool CDateEx::ShiftToWorkday(int nDirection, bool bSaturdayOff)
{
    if ((nDirection != 1 && nDirection != 2) || !IsValid())
        return false;
    // The search runs on a copy, so a failed one leaves this date untouched.
    CDateEx date = *this;
    auto dayBeforeIsHoliday = [&] {
        CDateEx before = date;
        before.PrevDay();
        return before.IsHoliday();
    };
    if (nDirection == 1) {
        // Backward from a Sunday, two days reach Friday when Saturday is off; otherwise one day
        // reaches Saturday.
        int nStep = bSaturdayOff ? 2 : 1;
        auto skipWeekend = [&] {
            if (date.GetDayOfWeek() == kSunday)
                date.SubDays(nStep);
            else if (date.GetDayOfWeek() == kSaturday && bSaturdayOff)
                date.PrevDay();
        };
        if (date.GetDayOfWeek() == kMonday && dayBeforeIsHoliday())
            date.PrevDay(); // onto the Sunday, which skipWeekend then leaves
        skipWeekend();
        // Each step back may land on a weekend, and leaving that may land on another holiday, so
        // both tests repeat until neither applies. A date that runs off the calendar is cleared
        // and ends the loop.
        while (date.IsHoliday()) {
            date.PrevDay();
            skipWeekend();
        }
    } else {
        auto skipWeekend = [&] {
            if (date.GetDayOfWeek() == kSaturday && bSaturdayOff)
                date.NextDay();
            // Not an else: a Saturday just moved to Sunday must be carried on. If Sunday 5 May
            // 2002 is a holiday, Saturday the 4th goes to the 5th and then to Tuesday the 7th.
            if (date.GetDayOfWeek() == kSunday)
                date.AddDays(date.IsHoliday() ? 2 : 1); // over its substitute Monday
        };
        if (date.GetDayOfWeek() == kMonday && dayBeforeIsHoliday())
            date.NextDay();
        skipWeekend();
        while (date.IsHoliday()) {
            date.NextDay();
            skipWeekend();
        }
    }
    // Stepping off either end of the calendar leaves the date where it was.
    if (!date.IsValid() || date.m_lSerial == m_lSerial)
        return false;
    *this = date;
    return true;
}
