#pragma once
// The retention window applied when the data file is read: dated board
// entries outside [start, end] are dropped.
#include "platform/TimeValue.h"

struct RetentionWindow {
    korvid::TimeValue start = 0; // local midnight of today stepped back nPre months
    korvid::TimeValue end = 0;   // local midnight of today stepped forward nLast months

    bool Keeps(korvid::TimeValue tmStart) const
    {
        return tmStart == 0 || (start <= tmStart && tmStart <= end);
    }
};

// Month steps are those of CDateEx::PrevMonth/NextMonth (the lowered day
// carries into the next step). today is a time on the current local date.
RetentionWindow ComputeRetentionWindow(korvid::TimeValue today, int nPreMonths, int nLastMonths);
