#pragma once
// Time values: seconds since 1970-01-01 00:00:00 UTC, 0 meaning "no time".
// Files and the wire hold them as 4 unsigned bytes, so the valid range is
// 0 .. 2^32-1 (up to 2106); memory holds 64 bits so nothing wraps silently.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvid {

using TimeValue = std::int64_t;

constexpr TimeValue kMaxStoredTime = 0xFFFFFFFFLL;

constexpr bool FitsStoredTime(TimeValue t) { return t >= 0 && t <= kMaxStoredTime; }

// A local calendar time broken down; month 1-12, weekday 0 = Sunday.
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;
};

LocalTime ToLocal(TimeValue t);

// Builds a time from local fields (daylight saving decided by the local
// rules). Empty when the fields are out of range or the result does not fit
// the stored 4 bytes.
std::optional<TimeValue> MakeLocalTime(int year, int month, int day, int hour = 0,
                                       int minute = 0, int second = 0);

// strftime in the "C" locale, whatever the user's locale is.
std::string FormatTime(TimeValue t, const char* format);

// Two times fall on the same date when their "%x" texts are equal.
bool SameLocalDate(TimeValue a, TimeValue b);

// "Now", replaceable by tests.
TimeValue Now();
void SetClockForTesting(std::function<TimeValue()> clock); // empty restores the real clock

} // namespace korvid
