// korvidctl roster FILE: the office roster as Korvid reads it, for the admin
// who writes it: "ID<TAB>name[<TAB>host]" for every PC it trusts, and on
// stderr each line it cannot read, which then makes the exit status 1.
#include "Commands.h"

#include "net/Roster.h"
#include "platform/CodePage.h"

#include <cstdio>

namespace {

int CheckRoster(const CommandArgs& args)
{
    if (args.size() != 1)
        return UsageError("roster", "名簿のファイルを一つ指定してください");
    std::vector<CRoster::Problem> problems;
    const CRoster roster = CRoster::Load(args[0], &problems);
    for (const CRoster::Entry& entry : roster.Entries()) {
        std::printf("%s\t%s%s%s\n", entry.id.Text().c_str(), korvid::Cp932ToUtf8(entry.strName).c_str(),
                    entry.strHost.empty() ? "" : "\t", entry.strHost.c_str());
    }
    for (const CRoster::Problem& problem : problems) {
        if (problem.nLine == 0)
            std::fprintf(stderr, "korvidctl roster: %s: %s\n", args[0].c_str(), problem.strWhy.c_str());
        else
            std::fprintf(stderr, "korvidctl roster: %s:%d: %s\n", args[0].c_str(), problem.nLine,
                         problem.strWhy.c_str());
    }
    return problems.empty() ? 0 : kExitFailed;
}

const KorvidctlCommand kRoster("roster", "FILE",
                               "事務所の名簿を読み、信頼する ID と名前を表示する（読めない行は標準エラーに）",
                               CheckRoster);

} // namespace
