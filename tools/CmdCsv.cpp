// korvidctl csv DATAFILE YYYY-MM [OUT]: a month of the schedule as the
// board's CSV export writes it (CP932, CR LF), to OUT or to stdout. Every
// record of the file (with its journal applied) counts, with no retention
// window; dates are those of the local time zone.
#include "Commands.h"

#include "calendar/DateEx.h"
#include "data/CsvExport.h"
#include "data/Journal.h"
#include "data/MessStore.h"
#include "platform/AtomicFile.h"
#include "platform/TimeValue.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kName = "csv";

int Digits(const std::string& text, std::size_t from, std::size_t count)
{
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool ParseMonth(const std::string& text, int& nYear, int& nMonth)
{
    if (text.size() != 7 || text[4] != '-')
        return false;
    nYear = Digits(text, 0, 4);
    nMonth = Digits(text, 5, 2);
    return nYear >= 1 && nYear <= CDateEx::kMaxYear && nMonth >= 1 && nMonth <= 12;
}

int ExportCsv(const CommandArgs& args)
{
    if (args.size() < 2)
        return UsageError(kName, "DATAFILE と YYYY-MM がありません");
    if (args.size() > 3)
        return UsageError(kName, "引数が多すぎます");
    int nYear = 0, nMonth = 0;
    if (!ParseMonth(args[1], nYear, nMonth))
        return UsageError(kName, "YYYY-MM は 0001-01 から 9999-12 までの月です");
    const std::string& strData = args[0];

    // Equal start times keep the file's order, as in the program's store.
    // Without a journal, only the records near the month are kept, read
    // from the file in pieces: the month's lines are those of the whole
    // store (the walk of a day meets nothing two days away).
    DataFile data;
    std::error_code ec;
    if (!std::filesystem::exists(journal::PathFor(strData), ec) && std::filesystem::exists(strData, ec)) {
        const korvid::TimeValue from = korvid::MakeLocalTime(nYear, nMonth, 1).value_or(0) - 2 * 86400;
        const korvid::TimeValue to =
            korvid::MakeLocalTime(nMonth == 12 ? nYear + 1 : nYear, nMonth == 12 ? 1 : nMonth + 1, 1)
                .value_or(korvid::kMaxStoredTime)
            + 2 * 86400;
        data.file = CMessStore::ReadFileRecords(strData, [&](CMessData&& rec) {
            if (rec.m_tmStart != 0 && rec.m_tmStart >= from && rec.m_tmStart < to)
                data.store.Insert(rec);
        });
        if (data.file.status == CMessStore::LoadResult::Unreadable
            || data.file.status == CMessStore::LoadResult::Missing) {
            std::fprintf(stderr, "korvidctl: %s: cannot be read: %s\n", strData.c_str(), std::strerror(errno));
            return kExitFailed;
        }
    } else if (!ReadDataFile(strData, data)) {
        return kExitFailed;
    }
    const CMessStore& store = data.store;
    const CMessStore::LoadResult& loaded = data.file;

    int nExit = 0;
    if (args.size() == 3) {
        const CsvExportResult result = ExportCsvMonth(args[2], store, nYear, nMonth);
        if (!result.bOk) {
            std::fprintf(stderr, "korvidctl: %s: 書けません: %s\n", args[2].c_str(),
                         result.strError.c_str());
            nExit = kExitFailed;
        }
    } else {
        const std::string csv = MakeCsvMonth(store, nYear, nMonth);
        if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "korvidctl: 標準出力に書けません: %s\n", std::strerror(errno));
            nExit = kExitFailed;
        }
    }
    if (loaded.status == CMessStore::LoadResult::Damaged) {
        SayDamaged(strData, loaded.nKept, "件のレコードは");
        nExit = kExitFailed;
    }
    if (data.bJournalDamaged)
        nExit = kExitFailed;
    return nExit;
}

KorvidctlCommand cmd(kName, "DATAFILE YYYY-MM [OUT]",
                     "ボードの CSV と同じ形の一か月分のスケジュール（CP932、CR LF）を OUT か標準出力へ",
                     ExportCsv);

} // namespace
