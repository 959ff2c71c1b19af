#include "data/CsvExport.h"

#include "calendar/DateEx.h"
#include "platform/AtomicFile.h"

#include <cstdio>

using korvid::TimeValue;

namespace {

// "%a" of the "C" locale.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

int DateKey(int nYear, int nMonth, int nDay)
{
    return nYear * 10000 + nMonth * 100 + nDay;
}

// A time no later than the first second of the date. Only 1970-01-01 east of
// Greenwich has no storable 00:00 before it; dates after 2106-02-07, and days
// a zone skipped, have none at all and so no records.
TimeValue DayStart(int nYear, int nMonth, int nDay)
{
    if (auto t = korvid::MakeLocalTime(nYear, nMonth, nDay))
        return *t;
    return nYear <= 1970 ? 1 : korvid::kMaxStoredTime + 1;
}

void AppendHourMinute(std::string& out, TimeValue t)
{
    const korvid::LocalTime lt = korvid::ToLocal(t);
    const char text[] = {char('0' + lt.hour / 10), char('0' + lt.hour % 10), ':',
                         char('0' + lt.minute / 10), char('0' + lt.minute % 10)};
    out.append(text, sizeof text);
}

// A field that holds a separator, a quote or a line break is quoted, its
// quotes doubled (RFC 4180). CP932 trail bytes are never one of these four.
void AppendField(std::string& out, const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void AppendDay(std::string& out, const CMessStore& store, int nYear, int nMonth, int nDay,
               int nWeekday)
{
    char head[32];
    std::snprintf(head, sizeof head, "%04d/%02d/%02d,%s,", nYear, nMonth, nDay, kWeekdays[nWeekday]);
    out += head;
    const int nKey = DateKey(nYear, nMonth, nDay);
    bool bFirst = true;
    for (auto it = store.LowerBound(DayStart(nYear, nMonth, nDay)); it != store.end(); ++it) {
        const CMessData& rec = *it;
        if (rec.m_tmStart == 0)
            continue; // undated, met where 1970-01-01 00:00 is time 0
        const korvid::LocalTime start = korvid::ToLocal(rec.m_tmStart);
        const int nStartKey = DateKey(start.year, start.month, start.day);
        if (nStartKey < nKey)
            continue; // DayStart may be early, never late
        if (nStartKey > nKey)
            break;
        if (!bFirst)
            out += ",,";
        bFirst = false;
        AppendHourMinute(out, rec.m_tmStart);
        out += ',';
        AppendHourMinute(out, rec.m_tmEnd);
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
    std::string out;
    AppendDay(out, store, lt.year, lt.month, lt.day, lt.weekday);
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
    int nWeekday = first.GetDayOfWeek();
    for (int nDay = 1; nDay <= nDays; ++nDay, nWeekday = (nWeekday + 1) % 7)
        AppendDay(out, store, nYear, nMonth, nDay, nWeekday);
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
    result.bOk = korvid::WriteFileAtomicallyInExistingFolder(path, MakeCsvMonth(store, nYear, nMonth),
                                                             &result.strError);
    return result;
}
