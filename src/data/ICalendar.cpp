#include "data/ICalendar.h"

#include "data/MessageId.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <string_view>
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

// The bytes that go into a TEXT value as they are.
constexpr auto kPlainText = [] {
    std::array<bool, 256> plain {};
    for (int c = 0x20; c < 0x100; ++c)
        plain[c] = c != 0x7F && c != '\\' && c != ';' && c != ',';
    plain['\t'] = true;
    return plain;
}();

void AppendEscaped(std::string& out, std::string_view utf8)
{
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t end = i;
        while (end < utf8.size() && kPlainText[static_cast<unsigned char>(utf8[end])])
            ++end;
        out.append(utf8, i, end - i);
        if (end == utf8.size())
            break;
        switch (utf8[end]) {
        case '\\': out += "\\\\"; break;
        case ';': out += "\\;"; break;
        case ',': out += "\\,"; break;
        case '\r':
            if (end + 1 < utf8.size() && utf8[end + 1] == '\n')
                ++end;
            out += "\\n";
            break;
        case '\n': out += "\\n"; break;
        default: break; // other control characters are not allowed in a TEXT value
        }
        i = end + 1;
    }
}

void AppendFolded(std::string& out, std::string_view line)
{
    constexpr std::size_t kMaxOctets = 75;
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
    out.append(line, begin, std::string_view::npos);
    out += "\r\n";
}

// v in lower-case hex, at least nDigits long, as printf's "%0*llx" writes it.
void AppendHex(std::string& out, unsigned long long v, int nDigits)
{
    char buffer[16];
    int n = 0;
    do {
        buffer[n++] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v != 0 || n < nDigits);
    while (n > 0)
        out += buffer[--n];
}

// The UTC fields of t as "YYYYMMDDTHHMMSS", as Fields gives them, without
// the C library for the years 1970 to 9999.
void AppendFields(std::string& out, TimeValue t)
{
    if (t < 0 || t >= 253402300800LL) {
        out += Fields(t);
        return;
    }
    const long long nDays = t / kDay;
    const long long nSecs = t % kDay;
    // Civil date of a day count (days from 1970-01-01), in 400-year eras.
    const long long z = nDays + 719468;
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char buffer[16];
    const auto two = [](char* p, long long v) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
    };
    two(buffer, y / 100);
    two(buffer + 2, y % 100);
    two(buffer + 4, m);
    two(buffer + 6, d);
    buffer[8] = 'T';
    two(buffer + 9, nSecs / 3600);
    two(buffer + 11, nSecs / 60 % 60);
    two(buffer + 13, nSecs % 60);
    out.append(buffer, 15);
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
// the order among records that share them): an edited entry keeps its UID,
// "<send time>-<32-bit origin hash>@korvid", the second and later of the
// same ones with "-2", "-3", ... before the "@".
CICalendarWriter::UidBase UidBaseOf(const CMessData& rec)
{
    const CMessageId id = CMessageId::Of(rec);
    return {id.SendTime(), id.OriginHash32()};
}

// The first line that says something.
std::string_view Summary(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()
           && (text[begin] == '\r' || text[begin] == '\n' || text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    if (begin == text.size())
        return "Korvid";
    std::size_t end = begin;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    return text.substr(begin, end - begin);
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
    AppendEscaped(out, utf8);
    return out;
}

std::string FoldICalendarLine(const std::string& line)
{
    std::string out;
    AppendFolded(out, line);
    return out;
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

CICalendarWriter::CICalendarWriter(const ICalendarOptions& options)
    : m_strZone(options.strZone.empty() ? LocalZoneName() : options.strZone),
      m_strStampLine("DTSTAMP:" + UtcTime(options.tmStamp) + "\r\n"),
      m_strTzid(TzidParameter(m_strZone)),
      m_tmFirst(std::numeric_limits<TimeValue>::max()),
      m_tmLast(std::numeric_limits<TimeValue>::min())
{
}

void CICalendarWriter::Survey(const CMessData& rec)
{
    if (rec.m_nState != CMessData::StateBoard)
        return;
    m_bases.push_back(UidBaseOf(rec));
    if (rec.m_tmStart == 0)
        return;
    m_tmFirst = std::min(m_tmFirst, rec.m_tmStart);
    m_tmLast = std::max({m_tmLast, rec.m_tmStart, rec.m_tmEnd});
}

void CICalendarWriter::Begin(std::string& out)
{
    // Only the bases that several records share need counting.
    std::sort(m_bases.begin(), m_bases.end());
    std::vector<UidBase> shared;
    for (std::size_t i = 0; i + 1 < m_bases.size(); ++i)
        if (m_bases[i] == m_bases[i + 1] && (shared.empty() || shared.back() != m_bases[i]))
            shared.push_back(m_bases[i]);
    m_bases = std::move(shared);
    m_bases.shrink_to_fit();
    m_nBaseUses.assign(m_bases.size(), 0);

    out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Plovantis//Korvid//JA\r\n"
           "CALSCALE:GREGORIAN\r\nX-WR-CALNAME:Korvid\r\n";
    AppendFolded(out, "X-WR-TIMEZONE:" + m_strZone);
    if (m_tmFirst <= m_tmLast)
        out += TimeZone(m_strZone, m_tmFirst, m_tmLast);
}

void CICalendarWriter::AppendLocalTime(std::string& out, TimeValue t)
{
    // The rules of a day, looked up once: localtime_r for every time was
    // most of an export's cost. A day whose rules change within it is
    // looked up time by time.
    constexpr long kMixed = std::numeric_limits<long>::min();
    const long long nDay = t >= 0 ? t / kDay : -((-t + kDay - 1) / kDay);
    auto [it, bNew] = m_dayOffsets.try_emplace(nDay, kMixed);
    if (bNew) {
        const long nStart = OffsetAt(nDay * kDay).nSeconds;
        if (OffsetAt(nDay * kDay + kDay - 1).nSeconds == nStart)
            it->second = nStart;
    }
    AppendFields(out, t + (it->second != kMixed ? it->second : OffsetAt(t).nSeconds));
}

void CICalendarWriter::Write(const CMessData& rec, std::string& out)
{
    if (rec.m_nState != CMessData::StateBoard)
        return; // a note is on the screen, not on the board
    const bool bEvent = rec.m_tmStart != 0;
    const char* kind = bEvent ? "VEVENT\r\n" : "VTODO\r\n";
    out += "BEGIN:";
    out += kind;

    // UID:<base>[-n]@korvid
    const UidBase base = UidBaseOf(rec);
    m_strLine.assign("UID:");
    AppendHex(m_strLine, static_cast<unsigned long long>(base.tmSend), 1);
    m_strLine += '-';
    AppendHex(m_strLine, base.nHash, 8);
    if (const auto shared = std::lower_bound(m_bases.begin(), m_bases.end(), base);
        shared != m_bases.end() && *shared == base) {
        const std::uint32_t n = ++m_nBaseUses[shared - m_bases.begin()];
        if (n >= 2) {
            m_strLine += '-';
            m_strLine += std::to_string(n);
        }
    }
    m_strLine += "@korvid";
    AppendFolded(out, m_strLine);

    out += m_strStampLine;
    if (rec.m_tmSend != 0) {
        out += "CREATED:";
        AppendFields(out, rec.m_tmSend);
        out += "Z\r\n";
    }
    if (bEvent) {
        m_strLine.assign("DTSTART;");
        m_strLine += m_strTzid;
        m_strLine += ':';
        AppendLocalTime(m_strLine, rec.m_tmStart);
        AppendFolded(out, m_strLine);
        // An end that is not after the start is left out: the event is
        // then the moment of its start.
        if (rec.m_tmEnd > rec.m_tmStart) {
            m_strLine.assign("DTEND;");
            m_strLine += m_strTzid;
            m_strLine += ':';
            AppendLocalTime(m_strLine, rec.m_tmEnd);
            AppendFolded(out, m_strLine);
        }
    } else {
        out += "STATUS:NEEDS-ACTION\r\n";
    }
    m_strText = korvid::Cp932ToUtf8(rec.m_strText.view());
    m_strLine.assign("SUMMARY:");
    AppendEscaped(m_strLine, Summary(m_strText));
    AppendFolded(out, m_strLine);
    m_strLine.assign("DESCRIPTION:");
    // Escaped whole: a text that ends in CR makes one break with the first
    // LF that follows.
    m_strValue = korvid::Cp932ToUtf8(rec.m_strFrom.view());
    if (!m_strValue.empty()) {
        m_strValue.insert(0, "\n\nfrom: ");
        m_strValue.insert(0, m_strText);
        AppendEscaped(m_strLine, m_strValue);
    } else {
        AppendEscaped(m_strLine, m_strText);
    }
    AppendFolded(out, m_strLine);
    out += "END:";
    out += kind;
}

void CICalendarWriter::End(std::string& out)
{
    out += "END:VCALENDAR\r\n";
}

std::string ToICalendar(const std::vector<CMessData>& records, const ICalendarOptions& options)
{
    CICalendarWriter writer(options);
    for (const CMessData& rec : records)
        writer.Survey(rec);
    std::string out;
    writer.Begin(out);
    for (const CMessData& rec : records)
        writer.Write(rec, out);
    writer.End(out);
    return out;
}
