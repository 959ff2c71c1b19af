// korvidctl holidays YEAR: the public holidays of a year, one a line,
// "YYYY-MM-DD<TAB>name" in date order, names in UTF-8.
#include "Commands.h"

#include "calendar/DateEx.h"
#include "platform/CodePage.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace {

// Walks the year day by day from 1 January and prints the days that CDateEx calls holidays, with
// their names converted from CP932. A missing argument is parsed as an empty string, which fails
// like any other bad number.
int ListHolidays(const CommandArgs& args)
{
    int nYear = 0;
    const std::string& strYear = args.empty() ? std::string() : args[0];
    // Parsing stops at the first character that is no digit, so "2024x" yields 2024 with end at
    // the x; comparing end with the string's end refuses it.
    auto [end, ec] = std::from_chars(strYear.data(), strYear.data() + strYear.size(), nYear);
    if (args.size() != 1 || ec != std::errc() || end != strYear.data() + strYear.size()
        || nYear < 1 || nYear > CDateEx::kMaxYear) {
        return UsageError("holidays",
                          "YEAR must be a number from 1 to " + std::to_string(CDateEx::kMaxYear));
    }
    for (CDateEx date(nYear, 1, 1); date.IsValid() && date.GetYear() == nYear; date.NextDay()) {
        if (!date.IsHoliday())
            continue;
        std::printf("%s\t%s\n", date.Format(2, true, '-').c_str(),
                    korvid::Cp932ToUtf8(date.GetHolidayName()).c_str());
    }
    return 0;
}

KorvidctlCommand cmd("holidays", "YEAR",
                     "the Japanese public holidays of a year, YYYY-MM-DD<TAB>name",
                     ListHolidays);

} // namespace
