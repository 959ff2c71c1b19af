// korvidctl: scripts', support's and tests' view of Korvid's data.
#include "Commands.h"

#include <clocale>
#include <cstdio>
#include <map>

namespace {

struct Entry {
    const char* usage;
    std::function<int(const CommandArgs&)> run;
};

std::map<std::string, Entry>& Registry()
{
    static std::map<std::string, Entry> commands;
    return commands;
}

int Usage()
{
    std::fprintf(stderr, "usage:\n");
    for (const auto& [name, entry] : Registry())
        std::fprintf(stderr, "  korvidctl %s %s\n", name.c_str(), entry.usage);
    return 2;
}

} // namespace

KorvidctlCommand::KorvidctlCommand(const char* name, const char* usage,
                                   std::function<int(const CommandArgs&)> run)
{
    Registry()[name] = {usage, std::move(run)};
}

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C");
    if (argc < 2)
        return Usage();
    auto it = Registry().find(argv[1]);
    if (it == Registry().end())
        return Usage();
    return it->second.run(CommandArgs(argv + 2, argv + argc));
}
