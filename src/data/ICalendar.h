#pragma once
// The schedule board as an iCalendar file (RFC 5545), so that any calendar
// program opens it: each dated board entry a VEVENT in the local time zone,
// each TODO entry (no date) a VTODO. Notes on the screen are not on the
// board and are left out. UTF-8, CRLF, lines folded at 75 octets.
#include "data/MessData.h"
#include "platform/TimeValue.h"

#include <string>
#include <vector>

struct ICalendarOptions {
    korvid::TimeValue tmStamp = 0; // DTSTAMP of every component: when exported
    std::string strZone;           // TZID; empty: LocalZoneName()
};

// The local zone's name as the system has it: TZ (without a leading ':'),
// /etc/timezone, or the zoneinfo name /etc/localtime points to; "UTC" when
// none says.
std::string LocalZoneName();

// The whole VCALENDAR. The zone is described by a VTIMEZONE of the local
// rules' offset changes around the exported dates, so the file stands on
// its own whatever the reader's zone database knows.
std::string ToICalendar(const std::vector<CMessData>& records, const ICalendarOptions& options);

// A TEXT value escaped as RFC 5545 asks (backslash, semicolon, comma, line
// breaks), and a content line folded at 75 octets between UTF-8 characters,
// with its CRLF.
std::string EscapeICalendarText(const std::string& utf8);
std::string FoldICalendarLine(const std::string& line);
