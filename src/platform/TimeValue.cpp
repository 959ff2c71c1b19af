#include "platform/TimeValue.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>

namespace korvid {
namespace {

std::function<TimeValue()>& ClockOverride()
{
    static std::function<TimeValue()> clock;
    return clock;
}

// mktime reads the zone's rules again on every call: a third of receiving a
// message, which holds three times. The local midnight of a day whose next
// midnight is 24 hours later (no change of offset within it) is kept, per
// thread, for the zone it was worked out in; any time of that day is then
// that midnight plus its seconds, as mktime would say.
struct CachedDay {
    int year = 0, month = 0, day = 0;
    std::time_t midnight = 0;
    std::string zone;   // the TZ it holds for
    bool bZoneSet = false;
    bool bUsed = false;
    bool bPlain = false; // false: a day with a change of offset, left to mktime
};

std::time_t Midnight(int year, int month, int day, std::tm& tm)
{
    tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The local midnight of a day without a change of offset, when it has one.
std::optional<std::time_t> PlainDayStart(int year, int month, int day)
{
    const char* zone = std::getenv("TZ");
    thread_local std::array<CachedDay, 4> cache;
    thread_local std::size_t nNext = 0;
    for (const CachedDay& entry : cache)
        if (entry.bUsed && entry.year == year && entry.month == month && entry.day == day
            && entry.bZoneSet == (zone != nullptr) && (!zone || entry.zone == zone)) {
            if (!entry.bPlain)
                return std::nullopt;
            return entry.midnight;
        }
    std::tm tm;
    const std::time_t midnight = Midnight(year, month, day, tm);
    std::tm next;
    const bool bPlain = tm.tm_mday == day && tm.tm_mon == month - 1 && tm.tm_hour == 0 && tm.tm_min == 0
                     && tm.tm_sec == 0 && Midnight(year, month, day + 1, next) - midnight == 24 * 60 * 60;
    CachedDay& entry = cache[nNext++ % cache.size()];
    entry = {year, month, day, midnight, zone ? zone : "", zone != nullptr, true, bPlain};
    if (!bPlain)
        return std::nullopt;
    return midnight;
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
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31
        || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    if (const std::optional<std::time_t> midnight = PlainDayStart(year, month, day)) {
        const TimeValue t = static_cast<TimeValue>(*midnight) + hour * 3600 + minute * 60 + second;
        if (!FitsStoredTime(t))
            return std::nullopt;
        return t;
    }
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
