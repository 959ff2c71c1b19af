#pragma once
// korvidctl sub-commands. Each Cmd*.cpp registers its commands with a
// static KorvidctlCommand object; output is UTF-8.
//
// Exit status of every command: 0 done, 1 failed (a file that cannot be read
// or is damaged, a message not sent), 2 wrong arguments.
#include "data/MessStore.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// A message data file as the program's next start reads it: with the
// journal beside it applied, nothing written. A journal that is there but
// does not apply is said on stderr and left out; one damaged is applied as
// far as it can be read, and said.
struct DataFile {
    CMessStore store;
    // The records in file order; in store order (the order the next write
    // gives them) once a journal applied.
    std::vector<CMessData> records;
    CMessStore::LoadResult file; // Damaged: what could be read is there
    // The journal was read past damage (said on stderr): the commands fail
    // after their output, as for a damaged data file.
    bool bJournalDamaged = false;
};
// false, after saying why on stderr, when the file cannot be read.
bool ReadDataFile(const std::string& path, DataFile& data);
// Says on stderr that the file at path is damaged after nRead items (what:
// "件のレコードは", "件の宛先は").
void SayDamaged(const std::string& path, std::size_t nRead, const char* what);

// A text field in one line of UTF-8: breaks and tabs become spaces.
std::string OneLine(std::string_view cp932);

#ifdef KORVIDCTL_WITH_NET
// The user's profile as the program reads it: a value ("DataProfile/DataDir"),
// a file of the data folder ($XDG_DATA_HOME/Plovantis/Korvid/NAME), and the
// file a path setting names, or that folder's default file when it is empty.
std::string ProfileValue(const char* key);
std::string InDataFolder(const char* name);
std::string ProfileFile(const char* key, const char* defaultName);
// The trust the program's sends use: this installation's key (made the
// default link) and the hosts it spoke TLS with (SecureContacts.txt): a
// host korvid or korvidctl spoke TLS with gets TLS only.
// Over them, as the program does: the keys pinned by pairing and the office
// roster of the profile's RosterPath, asked first.
class CTrustStore;
CTrustStore& InstallationTrust();
// The running program's presence file (see CPresenceModel::SetStateFile).
std::string PresenceStatePath();
// A --port value: 1 to 65535, else nothing.
std::optional<unsigned short> ParsePort(const std::string& value);
#endif
