// korvidctl agenda [YYYY-MM-DD] [--data FILE]: the entries of a day, one a
// line, for scripts and status bars: "HH:MM-HH:MM<TAB>sender<TAB>text" in
// UTF-8, in the board's order (start time, then as they came), those shown
// as notes among them. Line breaks and tabs of the text become spaces. The
// data file is the one the program uses (the profile's DataDir, else the
// default file), with its journal applied.
#include "Commands.h"

#include "platform/CodePage.h"
#include "platform/TimeValue.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr const char* kName = "agenda";

std::optional<korvid::TimeValue> ParseDay(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    const int nYear = std::stoi(text.substr(0, 4));
    const int nMonth = std::stoi(text.substr(5, 2));
    const int nDay = std::stoi(text.substr(8, 2));
    const auto day = korvid::MakeLocalTime(nYear, nMonth, nDay);
    // mktime would take 02-30 as 03-02.
    if (!day || korvid::ToLocal(*day).day != nDay)
        return std::nullopt;
    return day;
}

korvid::TimeValue Today()
{
    const korvid::LocalTime now = korvid::ToLocal(korvid::Now());
    return korvid::MakeLocalTime(now.year, now.month, now.day).value_or(0);
}


int Agenda(const CommandArgs& args)
{
    std::optional<korvid::TimeValue> day;
    std::string strData;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--data") {
            if (++i == args.size())
                return UsageError(kName, "--data には FILE が要ります");
            strData = args[i];
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return UsageError(kName, "知らないオプションです: " + args[i]);
        } else if (day) {
            return UsageError(kName, "日付は一つだけです");
        } else if (!(day = ParseDay(args[i]))) {
            return UsageError(kName, "日付は YYYY-MM-DD で書きます");
        }
    }
#ifdef KORVIDCTL_WITH_NET
    if (strData.empty())
        strData = ProfileFile("DataProfile/DataDir", "MessData.dat");
#endif
    if (strData.empty())
        return UsageError(kName, "--data FILE が要ります（この korvidctl はプロファイルを読めません）");

    DataFile data;
    if (!ReadDataFile(strData, data))
        return kExitFailed;
    const korvid::TimeValue tmDay = day.value_or(Today());
    for (auto it = data.store.LowerBound(tmDay);
         it != data.store.end() && korvid::SameLocalDate(it->m_tmStart, tmDay); ++it) {
        if (it->m_nState != CMessData::StateBoard && it->m_nState != CMessData::StateNote)
            continue;
        const std::string end =
            it->m_tmEnd > it->m_tmStart ? korvid::FormatTime(it->m_tmEnd, "%H:%M") : std::string();
        std::printf("%s-%s\t%s\t%s\n", korvid::FormatTime(it->m_tmStart, "%H:%M").c_str(), end.c_str(),
                    OneLine(it->m_strFrom).c_str(), OneLine(it->m_strText).c_str());
    }
    if (data.file.status == CMessStore::LoadResult::Damaged) {
        SayDamaged(strData, data.file.nKept, "件のレコードは");
        return kExitFailed;
    }
    if (data.bJournalDamaged)
        return kExitFailed;
    return 0;
}

KorvidctlCommand cmd(kName, "[YYYY-MM-DD] [--data FILE]",
                     "その日（指定がなければ今日）の予定: 時刻、送信者、本文（UTF-8）", Agenda);

} // namespace
