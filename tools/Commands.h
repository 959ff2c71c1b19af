#pragma once
// korvidctl sub-commands. Each Cmd*.cpp registers its commands with a
// static KorvidctlCommand object; output is UTF-8.
#include <functional>
#include <string>
#include <vector>

using CommandArgs = std::vector<std::string>; // the arguments after the command name

struct KorvidctlCommand {
    KorvidctlCommand(const char* name, const char* usage,
                     std::function<int(const CommandArgs&)> run);
};
