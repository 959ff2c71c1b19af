// korvidctl csv DATAFILE YYYY-MM [OUT]: a month of the schedule as the
// board's CSV export writes it (CP932, CR LF), to OUT or to stdout. Every
// record of the file (with its journal applied) counts, with no retention
// window; dates are those of the local time zone.
#include "Commands.h"

#include "calendar/DateEx.h"
#include "data/CsvExport.h"
#include "data/MessStore.h"
#include "platform/AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
        return UsageError(kName, "DATAFILE and YYYY-MM are required");
    if (args.size() > 3)
        return UsageError(kName, "too many arguments");
    int nYear = 0, nMonth = 0;
    if (!ParseMonth(args[1], nYear, nMonth))
        return UsageError(kName, "YYYY-MM must be a month from 0001-01 to 9999-12");
    const std::string& strData = args[0];

    // Equal start times keep the file's order, as in the program's store.
    DataFile data;
    if (!ReadDataFile(strData, data))
        return kExitFailed;
    const CMessStore& store = data.store;
    const CMessStore::LoadResult& loaded = data.file;

    int nExit = 0;
    if (args.size() == 3) {
        const CsvExportResult result = ExportCsvMonth(args[2], store, nYear, nMonth);
        if (!result.bOk) {
            std::fprintf(stderr, "korvidctl: %s: cannot be written: %s\n", args[2].c_str(),
                         result.strError.c_str());
            nExit = kExitFailed;
        }
    } else {
        const std::string csv = MakeCsvMonth(store, nYear, nMonth);
        if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "korvidctl: cannot write to stdout: %s\n", std::strerror(errno));
            nExit = kExitFailed;
        }
    }
    if (loaded.status == CMessStore::LoadResult::Damaged) {
        SayDamaged(strData, loaded.nKept, "records");
        nExit = kExitFailed;
    }
    if (data.bJournalDamaged)
        nExit = kExitFailed;
    return nExit;
}

KorvidctlCommand cmd(kName, "DATAFILE YYYY-MM [OUT]",
                     "a month of the schedule as the board's CSV file (CP932, CR LF), to OUT or stdout",
                     ExportCsv);

} // namespace
