// korvidctl: scripts', support's and tests' view of Korvid's data.
#include "Commands.h"

#include "data/Journal.h"
#include "platform/AtomicFile.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

// Keeps a table of sub-commands and runs the one that the first argument names. The table is
// filled by the constructors of static KorvidctlCommand objects, so it is complete before main
// looks anything up. The helpers the commands share are here as well: usage errors take their text
// from the same table, and ReadDataFile joins a data file with its journal in memory.
struct Entry {
    const char* usage;
    const char* summary;
    std::function<int(const CommandArgs&)> run;
};

std::map<std::string, Entry>& Registry()
{
    // A local static is built at its first use. Registrations run from other source files in no
    // fixed order, and a map at namespace scope might not exist yet when the first arrives.
    static std::map<std::string, Entry> commands;
    return commands;
}

void PrintUsage(std::FILE* out)
{
    std::fprintf(out, "使い方: korvidctl COMMAND ARGUMENTS\n");
    for (const auto& [name, entry] : Registry())
        std::fprintf(out, "  korvidctl %s %s\n      %s\n", name.c_str(), entry.usage, entry.summary);
    std::fprintf(out, "終了コード: 0 成功、1 失敗、2 引数の誤り\n");
}

} // namespace

KorvidctlCommand::KorvidctlCommand(const char* name, const char* usage, const char* summary,
                                   std::function<int(const CommandArgs&)> run)
{
    // The name is copied into the key, but usage and summary are kept as pointers and must last as
    // long as the program. A second command with the same name replaces the first.
    Registry()[name] = {usage, summary, std::move(run)};
}

int UsageError(const std::string& name, const std::string& why)
{
    // at() throws for a name that is not registered, so callers pass the exact name they
    // registered with.
    std::fprintf(stderr, "korvidctl %s: %s\n使い方: korvidctl %s %s\n", name.c_str(), why.c_str(),
                 name.c_str(), Registry().at(name).usage);
    return kExitUsage;
}

bool ReadInputFile(const std::string& path, std::string& bytes)
{
    const korvid::ReadResult result = korvid::ReadWholeFile(path, bytes);
    // Saved at once, before another call can change errno.
    const int nError = errno;
    if (result == korvid::ReadResult::Ok)
        return true;
    std::fprintf(stderr, "korvidctl: %s: 読めません: %s\n", path.c_str(),
                 std::strerror(result == korvid::ReadResult::Missing ? ENOENT : nError));
    return false;
}

bool ReadDataFile(const std::string& path, DataFile& data)
{
    std::string bytes;
    // Before the first fold there is only the journal: its changes apply to
    // no data file at all.
    std::error_code ec;
    // In this case bytes stays empty and ReadInputFile is not called, since it would report the
    // data file as missing. When neither file exists it is called, and says so.
    const bool bJournalOnly =
        !std::filesystem::exists(path, ec) && std::filesystem::exists(journal::PathFor(path), ec);
    if (!bJournalOnly && !ReadInputFile(path, bytes))
        return false;
    const journal::ReadOnlyResult read = journal::LoadReadOnly(path, bytes, data.store);
    data.file = read.file;
    const std::string strJournal = journal::PathFor(path);
    const char* notApplied = nullptr;
    // A journal that is left out does not make the read fail: the message is printed and the data
    // file's own records are still delivered.
    if (read.bJournalUnreadable)
        notApplied = "読めません";
    else if (read.journal.status == journal::ReplayResult::Unmatched)
        notApplied = "別のデータファイルのものです";
    if (notApplied)
        std::fprintf(stderr, "korvidctl: %s: %s。反映しません\n", strJournal.c_str(), notApplied);
    // As the program tells it at its next start.
    const journal::ReplayResult& replay = read.journal;
    // Lost changes are reported ahead of a damaged header, so a journal with both gets one
    // message.
    if (replay.status == journal::ReplayResult::Applied && (replay.nUnreadable > 0 || replay.bHeaderDamaged)) {
        data.bJournalDamaged = true;
        if (replay.nUnreadable > 0)
            std::fprintf(stderr, "korvidctl: %s: 壊れています。%zu 件の変更が読めません。ほかは反映します\n",
                         strJournal.c_str(), replay.nUnreadable);
        else
            std::fprintf(stderr, "korvidctl: %s: 先頭が壊れています。中の変更はこのデータファイルに反映します\n",
                         strJournal.c_str());
    }
    // The store holds the merged state only when the journal applied. Otherwise the bytes are read
    // again to keep file order; that branch appends, so data must come in with no records.
    if (read.journal.status == journal::ReplayResult::Applied)
        data.records.assign(data.store.begin(), data.store.end());
    else
        CMessStore::ReadRecords(bytes, [&](CMessData&& rec) { data.records.push_back(std::move(rec)); });
    return true;
}

void SayDamaged(const std::string& path, std::size_t nRead, const char* what)
{
    // what begins with the counter word and follows the number directly, so 12 with "件の宛先は" reads
    // as one phrase.
    std::fprintf(stderr, "korvidctl: %s: 壊れています。%zu %s読めましたが、残りは読めません\n", path.c_str(), nRead,
                 what);
}

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C");
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--version" || command == "-V") {
        std::printf("korvidctl %s\n", KORVID_VERSION);
        return 0;
    }
    if (command == "help" || command == "--help" || command == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    // The version and help words were handled above, so a command registered under one of them
    // would never be reached.
    auto it = Registry().find(command);
    if (it == Registry().end()) {
        std::fprintf(stderr, "korvidctl: 知らないコマンドです: %s\n", command.c_str());
        PrintUsage(stderr);
        return kExitUsage;
    }
    // Skips the program and command names: "korvidctl send a b" passes {a, b}, and a bare command
    // passes an empty list.
    return it->second.run(CommandArgs(argv + 2, argv + argc));
}
