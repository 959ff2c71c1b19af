// korvidctl holidays YEAR: the public holidays of a year, one a line,
// "YYYY-MM-DD<TAB>name" in date order, names in UTF-8.
#include "Commands.h"

#include "calendar/DateEx.h"
#include "platform/CodePage.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace {

// Checks that the one argument is a whole year in range, then walks the calendar from 1 January
// and prints the days that are holidays.
int ListHolidays(const CommandArgs& args)
{
    int nYear = 0;
    const std::string& strYear = args.empty() ? std::string() : args[0];
    auto [end, ec] = std::from_chars(strYear.data(), strYear.data() + strYear.size(), nYear);
    // The end check refuses trailing characters: "2024x" parses as 2024 but stops before the x.
    // Numbers too large for an int set ec.
    if (args.size() != 1 || ec != std::errc() || end != strYear.data() + strYear.size()
        || nYear < 1 || nYear > CDateEx::kMaxYear) {
        return UsageError("holidays",
                          "YEAR は 1 から " + std::to_string(CDateEx::kMaxYear) + " までの数です");
    }
    // IsValid also ends the walk should NextDay step past the last supported date.
    for (CDateEx date(nYear, 1, 1); date.IsValid() && date.GetYear() == nYear; date.NextDay()) {
        if (!date.IsHoliday())
            continue;
        std::printf("%s\t%s\n", date.Format(2, true, '-').c_str(),
                    korvid::Cp932ToUtf8(date.GetHolidayName()).c_str());
    }
    return 0;
}

KorvidctlCommand cmd("holidays", "YEAR",
                     "その年の日本の祝日: YYYY-MM-DD<TAB>名前",
                     ListHolidays);

} // namespace
