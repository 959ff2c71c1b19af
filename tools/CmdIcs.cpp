// korvidctl ics DATAFILE [OUT]: the schedule board of a data file (with its
// journal applied) as an iCalendar file (data/ICalendar.h), on standard
// output or into OUT. A damaged file gives what could be read, and exit
// status 1.
#include "Commands.h"

#include "data/ICalendar.h"
#include "data/MessStore.h"
#include "platform/AtomicFile.h"
#include "platform/TimeValue.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int ExportIcs(const CommandArgs& args)
{
    if (args.empty() || args.size() > 2 || args[0].empty() || args[0][0] == '-'
        || (args.size() == 2 && (args[1].empty() || args[1][0] == '-')))
        return UsageError("ics", "DATAFILE is required, OUT is optional");
    const std::string& strPath = args[0];
    DataFile data;
    if (!ReadDataFile(strPath, data))
        return kExitFailed;
    const CMessStore::LoadResult& result = data.file;
    const std::string calendar = ToICalendar(data.records, {.tmStamp = korvid::Now(), .strZone = {}});
    if (args.size() == 2) {
        std::string strError;
        if (!korvid::WriteFileAtomically(args[1], calendar, &strError)) {
            std::fprintf(stderr, "korvidctl: %s: cannot be written: %s\n", args[1].c_str(),
                         strError.c_str());
            return kExitFailed;
        }
    } else {
        std::fwrite(calendar.data(), 1, calendar.size(), stdout);
    }
    if (result.status == CMessStore::LoadResult::Damaged) {
        SayDamaged(strPath, result.nKept, "records");
        return kExitFailed;
    }
    return data.bJournalDamaged ? kExitFailed : 0;
}

KorvidctlCommand cmd("ics", "DATAFILE [OUT]",
                     "the schedule board as iCalendar (RFC 5545): dated entries as events, "
                     "TODO entries as to-dos",
                     ExportIcs);

} // namespace
