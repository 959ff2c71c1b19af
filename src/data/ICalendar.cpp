#include "data/ICalendar.h"

#include "data/MessageId.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <set>
#include <unistd.h>

using korvid::TimeValue;

namespace {

constexpr TimeValue kDay = 86400;

// The local rules at one moment.
struct Offset {
    long nSeconds = 0; // east of UTC
    bool bDst = false;
    std::string strName; // "JST", "CEST"
    bool operator==(const Offset&) const = default;
};

Offset OffsetAt(TimeValue t)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm {};
    localtime_r(&tt, &tm);
    return {tm.tm_gmtoff, tm.tm_isdst > 0, tm.tm_zone ? tm.tm_zone : ""};
}

// The UTC fields of t as "YYYYMMDDTHHMMSS".
std::string Fields(TimeValue t)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm {};
    gmtime_r(&tt, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%S", &tm);
    return buffer;
}

std::string UtcTime(TimeValue t)
{
    return Fields(t) + "Z";
}

std::string LocalTime(TimeValue t)
{
    return Fields(t + OffsetAt(t).nSeconds);
}

std::string OffsetText(long nSeconds)
{
    const long n = nSeconds < 0 ? -nSeconds : nSeconds;
    char buffer[64];
    if (n % 60 != 0)
        std::snprintf(buffer, sizeof buffer, "%c%02ld%02ld%02ld", nSeconds < 0 ? '-' : '+', n / 3600,
                      n / 60 % 60, n % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%c%02ld%02ld", nSeconds < 0 ? '-' : '+', n / 3600,
                      n / 60 % 60);
    return buffer;
}

// The first moment in (from, to] whose rules differ from those at from.
TimeValue ChangeAt(TimeValue from, TimeValue to)
{
    const Offset before = OffsetAt(from);
    while (to - from > 1) {
        const TimeValue mid = from + (to - from) / 2;
        if (OffsetAt(mid) == before)
            from = mid;
        else
            to = mid;
    }
    return to;
}

std::string Line(const std::string& line)
{
    return FoldICalendarLine(line);
}

// The zone as its rules went from a year before the first date to a year
// after the last: one observance for the start and one for each change.
std::string TimeZone(const std::string& strZone, TimeValue first, TimeValue last)
{
    std::string out = "BEGIN:VTIMEZONE\r\n" + Line("TZID:" + strZone);
    auto observance = [&out](TimeValue at, const Offset& before, const Offset& after) {
        const std::string kind = after.bDst ? "DAYLIGHT" : "STANDARD";
        out += "BEGIN:" + kind + "\r\n";
        out += "DTSTART:" + Fields(at + before.nSeconds) + "\r\n"; // local time, as it was before
        out += "TZOFFSETFROM:" + OffsetText(before.nSeconds) + "\r\n";
        out += "TZOFFSETTO:" + OffsetText(after.nSeconds) + "\r\n";
        if (!after.strName.empty())
            out += Line("TZNAME:" + EscapeICalendarText(after.strName));
        out += "END:" + kind + "\r\n";
    };
    const TimeValue from = first - 366 * kDay;
    const TimeValue to = last + 366 * kDay;
    Offset current = OffsetAt(from);
    observance(from, current, current);
    // Rules change at most a few times a year: a day's step finds each change.
    for (TimeValue t = from; t < to; t += kDay) {
        const Offset next = OffsetAt(t + kDay);
        if (next == current)
            continue;
        const TimeValue at = ChangeAt(t, t + kDay);
        observance(at, current, OffsetAt(at));
        current = OffsetAt(at);
        t = at - kDay; // a second change within the same day is found too
    }
    return out + "END:VTIMEZONE\r\n";
}

// The same record gives the same UID in every export, so that a calendar
// program updates what it imported before instead of adding it again. Only
// what an edit cannot change goes into it (send time, sender, addressee, and
// the order among records that share them): an edited entry keeps its UID.
std::string Uid(const CMessData& rec, std::set<std::string>& taken)
{
    char buffer[64];
    const CMessageId id = CMessageId::Of(rec);
    std::snprintf(buffer, sizeof buffer, "%llx-%08x", static_cast<unsigned long long>(id.SendTime()),
                  id.OriginHash32());
    std::string uid = std::string(buffer) + "@korvid";
    for (int n = 2; !taken.insert(uid).second; ++n)
        uid = std::string(buffer) + "-" + std::to_string(n) + "@korvid";
    return uid;
}

// The first line that says something.
std::string Summary(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of("\r\n \t");
    if (begin == std::string::npos)
        return "Korvid";
    return text.substr(begin, text.find_first_of("\r\n", begin) - begin);
}

std::string Description(const std::string& text, const std::string& from)
{
    return from.empty() ? text : text + "\n\nfrom: " + from;
}

std::string TzidParameter(const std::string& strZone)
{
    // A parameter value with these characters must be quoted.
    if (strZone.find_first_of(":;,") == std::string::npos)
        return "TZID=" + strZone;
    std::string quoted = strZone;
    quoted.erase(std::remove(quoted.begin(), quoted.end(), '"'), quoted.end());
    return "TZID=\"" + quoted + "\"";
}

std::string FirstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

} // namespace

std::string EscapeICalendarText(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ';': out += "\\;"; break;
        case ',': out += "\\,"; break;
        case '\r':
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n')
                ++i;
            out += "\\n";
            break;
        case '\n': out += "\\n"; break;
        case '\t': out += c; break;
        default:
            // Other control characters are not allowed in a TEXT value.
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
                out += c;
        }
    }
    return out;
}

std::string FoldICalendarLine(const std::string& line)
{
    constexpr std::size_t kMaxOctets = 75;
    std::string out;
    std::size_t begin = 0;
    std::size_t room = kMaxOctets;
    while (line.size() - begin > room) {
        std::size_t end = begin + room;
        // Never between the bytes of one UTF-8 character.
        while (end > begin && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
            --end;
        out.append(line, begin, end - begin);
        out += "\r\n ";
        begin = end;
        room = kMaxOctets - 1; // the leading space counts
    }
    out.append(line, begin, std::string::npos);
    return out + "\r\n";
}

std::string LocalZoneName()
{
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        if (const std::size_t at = name.find("zoneinfo/"); at != std::string::npos)
            name.erase(0, at + 9);
        if (!name.empty())
            return name;
    }
    if (std::string name = FirstLine("/etc/timezone"); !name.empty())
        return name;
    char target[512];
    const ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0) {
        const std::string path(target, static_cast<std::size_t>(n));
        if (const std::size_t at = path.find("zoneinfo/"); at != std::string::npos)
            return path.substr(at + 9);
    }
    return "UTC";
}

std::string ToICalendar(const std::vector<CMessData>& records, const ICalendarOptions& options)
{
    const std::string strZone = options.strZone.empty() ? LocalZoneName() : options.strZone;
    TimeValue first = std::numeric_limits<TimeValue>::max();
    TimeValue last = std::numeric_limits<TimeValue>::min();
    for (const CMessData& rec : records) {
        if (rec.m_nState != CMessData::StateBoard || rec.m_tmStart == 0)
            continue;
        first = std::min(first, rec.m_tmStart);
        last = std::max({last, rec.m_tmStart, rec.m_tmEnd});
    }

    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Plovantis//Korvid//JA\r\n"
                      "CALSCALE:GREGORIAN\r\nX-WR-CALNAME:Korvid\r\n"
                    + Line("X-WR-TIMEZONE:" + strZone);
    if (first <= last)
        out += TimeZone(strZone, first, last);
    std::set<std::string> uids;
    for (const CMessData& rec : records) {
        if (rec.m_nState != CMessData::StateBoard)
            continue; // a note is on the screen, not on the board
        const bool bEvent = rec.m_tmStart != 0;
        const std::string text = korvid::Cp932ToUtf8(rec.m_strText);
        const std::string kind = bEvent ? "VEVENT" : "VTODO";
        out += "BEGIN:" + kind + "\r\n";
        out += Line("UID:" + Uid(rec, uids));
        out += "DTSTAMP:" + UtcTime(options.tmStamp) + "\r\n";
        if (rec.m_tmSend != 0)
            out += "CREATED:" + UtcTime(rec.m_tmSend) + "\r\n";
        if (bEvent) {
            out += Line("DTSTART;" + TzidParameter(strZone) + ":" + LocalTime(rec.m_tmStart));
            // An end that is not after the start is left out: the event is
            // then the moment of its start.
            if (rec.m_tmEnd > rec.m_tmStart)
                out += Line("DTEND;" + TzidParameter(strZone) + ":" + LocalTime(rec.m_tmEnd));
        } else {
            out += "STATUS:NEEDS-ACTION\r\n";
        }
        out += Line("SUMMARY:" + EscapeICalendarText(Summary(text)));
        out += Line("DESCRIPTION:"
                    + EscapeICalendarText(Description(text, korvid::Cp932ToUtf8(rec.m_strFrom))));
        out += "END:" + kind + "\r\n";
    }
    return out + "END:VCALENDAR\r\n";
}
