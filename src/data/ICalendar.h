#pragma once
// The schedule board as an iCalendar file (RFC 5545), so that any calendar
// program opens it: each dated board entry a VEVENT in the local time zone,
// each TODO entry (no date) a VTODO. Notes on the screen are not on the
// board and are left out. UTF-8, CRLF, lines folded at 75 octets.
#include "data/MessData.h"
#include "platform/TimeValue.h"

#include <compare>
#include <cstdint>
#include <string>
#include <unordered_map>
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

// The same, made piece by piece from records read one at a time, so that
// neither the records nor the calendar need be held whole. The head (with
// the zone) depends on every record, so each is seen twice, in the same
// order: by Survey, all of them, then by Write. Begin, Write and End append
// their part to out.
class CICalendarWriter {
public:
    explicit CICalendarWriter(const ICalendarOptions& options);
    void Survey(const CMessData& rec);
    void Begin(std::string& out);
    void Write(const CMessData& rec, std::string& out);
    void End(std::string& out);

    struct UidBase {
        korvid::TimeValue tmSend = 0;
        std::uint32_t nHash = 0; // of sender and addressee
        auto operator<=>(const UidBase&) const = default;
    };

private:
    void AppendLocalTime(std::string& out, korvid::TimeValue t);

    std::string m_strZone;
    std::string m_strStampLine;
    std::string m_strTzid; // "TZID=..." parameter
    korvid::TimeValue m_tmFirst;
    korvid::TimeValue m_tmLast;
    std::vector<UidBase> m_bases;             // surveyed; from Begin, those that occur twice or more
    std::vector<std::uint32_t> m_nBaseUses;   // beside m_bases: how many were written
    std::unordered_map<long long, long> m_dayOffsets; // local offset of a day whose rules hold all day
    std::string m_strText, m_strLine, m_strValue; // reused for each record
};

// A TEXT value escaped as RFC 5545 asks (backslash, semicolon, comma, line
// breaks), and a content line folded at 75 octets between UTF-8 characters,
// with its CRLF.
std::string EscapeICalendarText(const std::string& utf8);
std::string FoldICalendarLine(const std::string& line);
