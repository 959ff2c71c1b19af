/*
 * Converts between stored seconds and local calendar fields through the C library, and formats
 * times independently of the user's locale. Now asks a replaceable clock first, which tests set.
 */
#include "platform/TimeValue.h"

#include <climits>
#include <ctime>
#include <locale.h>

namespace korvid {
namespace {

std::function<TimeValue()>& ClockOverride()
{
    static std::function<TimeValue()> clock;
    return clock;
}

locale_t CLocale()
{
    // Created on the first call and kept for the life of the process, so formatting does not build
    // a locale each time.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

} // namespace

LocalTime ToLocal(TimeValue t)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm {};
    localtime_r(&tt, &tm);
    // tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            tm.tm_wday};
}

std::optional<TimeValue> MakeLocalTime(int year, int month, int day, int hour, int minute,
                                       int second)
{
    // Only the outer limits are checked here; 31 April passes and is caught after mktime.
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31
        || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // mktime normalises 31 February to 3 March: refuse such a date instead.
    if (tm.tm_mday != day || tm.tm_mon != month - 1)
        return std::nullopt;
    // Also refuses times before 1970, and the -1 that mktime returns on failure.
    if (!FitsStoredTime(t))
        return std::nullopt;
    return static_cast<TimeValue>(t);
}

std::string FormatTime(TimeValue t, const char* format)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm {};
    localtime_r(&tt, &tm);
    char buffer[256];
    // The result is 0 when the text and its terminator exceed 256 bytes, which gives an empty
    // string.
    std::size_t n = strftime_l(buffer, sizeof buffer, format, &tm, CLocale());
    return std::string(buffer, n);
}

bool SameLocalDate(TimeValue a, TimeValue b)
{
    // The same as comparing the "%x" texts, without their two-digit year
    // taking 2006 and 2106 for one date.
    LocalTime la = ToLocal(a), lb = ToLocal(b);
    return la.year == lb.year && la.month == lb.month && la.day == lb.day;
}

TimeValue Now()
{
    // An empty function tests false, so the system clock is used.
    if (auto& clock = ClockOverride())
        return clock();
    return static_cast<TimeValue>(std::time(nullptr));
}

void SetClockForTesting(std::function<TimeValue()> clock)
{
    ClockOverride() = std::move(clock);
}

} // namespace korvid
