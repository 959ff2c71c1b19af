#include "data/Retention.h"

#include "calendar/DateEx.h"

using korvid::TimeValue;

namespace {

// Local midnight at the start of date, or tmOutside when that midnight cannot
// be held as a stored time (before 1970, after 2106, or stepped off the
// calendar).
TimeValue MidnightOf(const CDateEx& date, TimeValue tmOutside)
{
    if (date.IsValid()) {
        if (auto tm = korvid::MakeLocalTime(date.GetYear(), date.GetMonth(), date.GetDay()))
            return *tm;
    }
    return tmOutside;
}

} // namespace

RetentionWindow ComputeRetentionWindow(TimeValue today, int nPreMonths, int nLastMonths)
{
    korvid::LocalTime local = korvid::ToLocal(today);
    CDateEx dateStart(local.year, local.month, local.day);
    CDateEx dateEnd = dateStart;
    // Once a date has left the range of stored times further steps change
    // nothing, so a huge month count from the profile costs no time.
    for (int i = 0; i < nPreMonths && dateStart.IsValid() && dateStart.GetYear() >= 1970; ++i)
        dateStart.PrevMonth();
    for (int i = 0; i < nLastMonths && dateEnd.IsValid() && dateEnd.GetYear() <= 2106; ++i)
        dateEnd.NextMonth();

    RetentionWindow window;
    window.start = MidnightOf(dateStart, 0);
    window.end = MidnightOf(dateEnd, korvid::kMaxStoredTime);
    return window;
}
