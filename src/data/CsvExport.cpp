#include "data/CsvExport.h"

#include "calendar/DateEx.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

using korvid::TimeValue;

namespace {

// "%a" of the "C" locale.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

int DateKey(int nYear, int nMonth, int nDay)
{
    return nYear * 10000 + nMonth * 100 + nDay;
}

// The date's 00:00, or the time after a gap at 00:00. Only 1970-01-01 east
// of Greenwich has no storable 00:00 (its times begin at 1); dates after
// 2106-02-07, and days a zone skipped, have no times at all.
TimeValue DayStart(int nYear, int nMonth, int nDay)
{
    if (auto t = korvid::MakeLocalTime(nYear, nMonth, nDay))
        return *t;
    return nYear <= 1970 ? 1 : korvid::kMaxStoredTime + 1;
}

void AppendHourMinute(std::string& out, int nHour, int nMinute)
{
    const char text[] = {char('0' + nHour / 10), char('0' + nHour % 10), ':',
                         char('0' + nMinute / 10), char('0' + nMinute % 10)};
    out.append(text, sizeof text);
}

// One local day. Where its clock runs straight from 00:00:00 to 23:59:59
// (nearly every day), its times are [start, start + 86400) and a time's clock
// reading is its distance from the start: no time needs breaking down, which
// would be most of the export's work.
struct DayClock {
    int nYear, nMonth, nDay, nWeekday;
    int nKey;
    TimeValue start = 0;
    bool bStraight = false;

    DayClock(int y, int m, int d, int w)
        : nYear(y), nMonth(m), nDay(d), nWeekday(w), nKey(DateKey(y, m, d)), start(DayStart(y, m, d))
    {
        auto keyOf = [](const korvid::LocalTime& lt) { return DateKey(lt.year, lt.month, lt.day); };
        const korvid::LocalTime first = korvid::ToLocal(start), last = korvid::ToLocal(start + 86399);
        bStraight = keyOf(first) == nKey && first.hour == 0 && first.minute == 0 && first.second == 0
                 && keyOf(last) == nKey && last.hour == 23 && last.minute == 59 && last.second == 59
                 && keyOf(korvid::ToLocal(start - 1)) < nKey  // no second 00:00 before it
                 && keyOf(korvid::ToLocal(start + 86400)) > nKey; // no second 23:00 after it
    }
    bool Holds(TimeValue t) const { return bStraight && t >= start && t < start + 86400; }

    // Where the walk over the day's records begins. Where the clock jumps,
    // the day may begin before the start that was found (a 00:00 that came
    // twice): a day earlier.
    TimeValue WalkFrom() const { return bStraight ? start : start - 86400; }

    // Where a dated record, met on the walk, stands to the day: before it
    // (passed over), on it, or after it (the walk ends).
    enum Place { Before, On, After };
    Place PlaceOf(TimeValue t) const
    {
        if (Holds(t))
            return On;
        if (bStraight)
            return After;
        const korvid::LocalTime lt = korvid::ToLocal(t);
        const int nStartKey = DateKey(lt.year, lt.month, lt.day);
        return nStartKey < nKey ? Before : nStartKey > nKey ? After : On;
    }

    // "%H:%M" of t, which may lie on another day (an end time).
    void AppendClock(std::string& out, TimeValue t) const
    {
        if (Holds(t)) {
            const TimeValue s = t - start;
            AppendHourMinute(out, static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60));
            return;
        }
        const korvid::LocalTime lt = korvid::ToLocal(t);
        AppendHourMinute(out, lt.hour, lt.minute);
    }
};

// Whether field holds one of the four bytes. Sixteen bytes a step, with no
// early exit: texts are long and such bytes rare, and a byte-by-byte test
// was the biggest part of a month's export.
bool NeedsQuotes(std::string_view field)
{
    const char* p = field.data();
    const std::size_t n = field.size();
    if (n < 16)
        return std::any_of(p, p + n, [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
    using Bytes = unsigned char __attribute__((vector_size(16)));
    const auto special = [](const char* at) {
        Bytes v;
        std::memcpy(&v, at, sizeof v);
        return (v == ',') | (v == '"') | (v == '\r') | (v == '\n');
    };
    // The last step overlaps the one before it rather than testing a tail.
    auto found = special(p + n - 16);
    for (std::size_t i = 0; i + 16 < n; i += 16)
        found |= special(p + i);
    std::uint64_t half[2];
    std::memcpy(half, &found, sizeof half);
    return (half[0] | half[1]) != 0;
}

// A field that holds a separator, a quote or a line break is quoted, its
// quotes doubled (RFC 4180). CP932 trail bytes are never one of these four.
void AppendField(std::string& out, std::string_view field)
{
    if (!NeedsQuotes(field)) {
        out += field;
        return;
    }
    out += '"';
    for (std::size_t quote; (quote = field.find('"')) != std::string_view::npos;) {
        out += field.substr(0, quote + 1);
        out += '"';
        field.remove_prefix(quote + 1);
    }
    out += field;
    out += '"';
}

// A record met on the walks: its start kept beside it, so that finding and
// ending a day's walk reads no record.
struct Walked {
    TimeValue start;
    const CMessData* rec;
};

// The dated records that the walks of days up to last meet, in store order:
// from the first at or after from to the one at which last's walk ends.
// Stepping through the store's tree is a chain of dependent loads, node by
// node, and was the costliest part of a month: the span is cut into a few
// runs that are stepped in turn, so that their loads overlap.
std::vector<Walked> WalkedRecords(const CMessStore& store, TimeValue from, const DayClock& last)
{
    constexpr int kRuns = 4;
    using It = CMessStore::const_iterator;
    // Runs but the last end before the last day's walk begins: only the
    // last run asks where its records stand.
    It at[kRuns], stop[kRuns];
    at[0] = store.LowerBound(from);
    for (int k = 1; k < kRuns; ++k)
        stop[k - 1] = at[k] = store.LowerBound(from + (last.WalkFrom() - from) / kRuns * k);
    stop[kRuns - 1] = store.end();
    std::vector<Walked> runs[kRuns];
    for (bool bMore = true; bMore;) {
        bMore = false;
        for (int k = 0; k < kRuns; ++k) {
            if (at[k] == stop[k])
                continue;
            const TimeValue t = at[k]->m_tmStart;
            if (k == kRuns - 1 && t != 0 && t >= last.WalkFrom() && last.PlaceOf(t) == DayClock::After) {
                stop[k] = at[k];
                continue;
            }
            if (t != 0) // undated: on no day
                runs[k].push_back({t, &*at[k]});
            ++at[k];
            bMore = true;
        }
    }
    std::size_t nAll = 0;
    for (const std::vector<Walked>& run : runs)
        nAll += run.size();
    runs[0].reserve(nAll);
    for (int k = 1; k < kRuns; ++k)
        runs[0].insert(runs[0].end(), runs[k].begin(), runs[k].end());
    return std::move(runs[0]);
}

// The lines of one day: the records walked in start order from the first
// at or after clock.WalkFrom() until the first after the day.
void AppendDay(std::string& out, const DayClock& clock, const std::vector<Walked>& records)
{
    char head[32];
    std::snprintf(head, sizeof head, "%04d/%02d/%02d,%s,", clock.nYear, clock.nMonth, clock.nDay,
                  kWeekdays[clock.nWeekday]);
    out += head;
    bool bFirst = true;
    auto it = std::lower_bound(records.begin(), records.end(), clock.WalkFrom(),
                               [](const Walked& walked, TimeValue t) { return walked.start < t; });
    for (; it != records.end(); ++it) {
        const DayClock::Place place = clock.PlaceOf(it->start);
        if (place == DayClock::Before)
            continue;
        if (place == DayClock::After)
            break;
        // Asked for a few records ahead: after the walk, and in a large
        // store, a record is seldom still in the cache.
        if (records.end() - it > 4) {
            const CMessData* ahead = it[4].rec;
            __builtin_prefetch(&ahead->m_strFrom);
            __builtin_prefetch(&ahead->m_tmEnd);
            const korvid::RecordString& text = it[2].rec->m_strText;
            __builtin_prefetch(text.data());
            __builtin_prefetch(text.data() + 64);
        }
        const CMessData& rec = *it->rec;
        if (!bFirst)
            out += ",,";
        bFirst = false;
        clock.AppendClock(out, it->start);
        out += ',';
        clock.AppendClock(out, rec.m_tmEnd);
        out += ',';
        AppendField(out, rec.m_strFrom);
        out += ',';
        AppendField(out, rec.m_strText);
        out += "\r\n";
    }
    if (bFirst)
        out += "\r\n";
}

} // namespace

std::string MakeCsvDay(const CMessStore& store, TimeValue day)
{
    const korvid::LocalTime lt = korvid::ToLocal(day);
    const DayClock clock(lt.year, lt.month, lt.day, lt.weekday);
    std::string out;
    AppendDay(out, clock, WalkedRecords(store, clock.WalkFrom(), clock));
    return out;
}

std::string MakeCsvMonth(const CMessStore& store, int nYear, int nMonth)
{
    std::string out;
    const CDateEx first(nYear, nMonth, 1);
    if (!first.IsValid())
        return out;
    // Day by day in the calendar: where clocks change, a day is not 86,400 s.
    const int nDays = first.GetDaysInMonth();
    std::vector<DayClock> days;
    days.reserve(nDays);
    for (int nDay = 1, nWeekday = first.GetDayOfWeek(); nDay <= nDays; ++nDay, nWeekday = (nWeekday + 1) % 7)
        days.emplace_back(nYear, nMonth, nDay, nWeekday);
    TimeValue from = days.front().WalkFrom();
    for (const DayClock& day : days)
        from = std::min(from, day.WalkFrom());
    const std::vector<Walked> records = WalkedRecords(store, from, days.back());

    // One allocation for the usual month: the texts and about what the
    // fixed columns take (17 bytes a day, 18 an entry).
    std::size_t nSize = 17 * nDays;
    for (const Walked& walked : records)
        nSize += 18 + walked.rec->m_strFrom.size() + walked.rec->m_strText.size();
    out.reserve(nSize);
    for (const DayClock& day : days)
        AppendDay(out, day, records);
    return out;
}

std::string CsvExportResult::Message() const
{
    if (bOk)
        return "作成完了！";
    std::string text = "ファイルが作成できませんでした。";
    if (!strPath.empty())
        text += "\n" + strPath + "\n(" + strError + ")";
    return text;
}

CsvExportResult ExportCsvMonth(const std::string& path, const CMessStore& store, int nYear,
                               int nMonth)
{
    CsvExportResult result;
    result.strPath = path;
    // A document the user opens, mails or shares like any other: the umask
    // decides who may read a new one, not the data files' privacy.
    result.bOk = korvid::WriteExportAtomically(path, MakeCsvMonth(store, nYear, nMonth), &result.strError,
                                               0666);
    return result;
}
