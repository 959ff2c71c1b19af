#pragma once
// korvidctl sub-commands. Each Cmd*.cpp registers its commands with a
// static KorvidctlCommand object; output is UTF-8.
//
// Exit status of every command: 0 done, 1 failed (a file that cannot be read
// or is damaged, a message not sent), 2 wrong arguments.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

using CommandArgs = std::vector<std::string>; // the arguments after the command name

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct KorvidctlCommand {
    // usage: the arguments as the usage line shows them; summary: what the
    // command does, in one line.
    KorvidctlCommand(const char* name, const char* usage, const char* summary,
                     std::function<int(const CommandArgs&)> run);
};

// Says on stderr what is wrong with the arguments of a command, followed by
// its usage line; returns kExitUsage.
int UsageError(const std::string& name, const std::string& why);

// Reads the whole file at path into bytes; false, after saying why on
// stderr, when it cannot be read.
bool ReadInputFile(const std::string& path, std::string& bytes);
// Says on stderr that the file at path is damaged after nRead items (what:
// "records", "entries").
void SayDamaged(const std::string& path, std::size_t nRead, const char* what);
