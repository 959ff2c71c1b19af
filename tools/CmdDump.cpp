// korvidctl dump-data / dump-addr / dump-journal: the records of the two
// data files as read, in file order (the message data with its journal
// applied, in the order the program writes it then), and the entries of a
// journal as they are. No retention window is applied.
#include "Commands.h"

#include "data/AddressFile.h"
#include "data/Journal.h"
#include "data/MessStore.h"
#include "platform/CodePage.h"
#include "platform/TimeValue.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Turns message, journal and address files into listings on stdout, one line per record or entry,
// as text or as JSON objects. Each handler starts from a DumpInput: ParseArgs sets the path and
// format. For the journal and address dumps ReadInput then loads the bytes, while the message dump
// leaves them empty and has ReadDataFile read by path. Fields renders a record for both the
// message dump and the journal entries, and Quote keeps a string on one line. What could be read
// is printed first; damage is reported after it and makes the exit status kExitFailed.
struct DumpInput {
    std::string strPath;
    bool bJson = false;
    std::string bytes; // the whole file
};

// False means the mistake has already been reported through UsageError, whose result is dropped
// here; the callers return kExitUsage themselves.
bool ParseArgs(const CommandArgs& args, const char* name, DumpInput& out)
{
    for (const std::string& arg : args) {
        // The flag may stand before or after FILE. A lone "-" has size 1, so it passes the option
        // test below and is taken as the path.
        if (arg == "--json") {
            out.bJson = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            UsageError(name, "知らないオプションです: " + arg);
            return false;
        } else if (!out.strPath.empty()) {
            UsageError(name, "FILE は一つだけです");
            return false;
        } else {
            out.strPath = arg;
        }
    }
    // An empty argument ends here too, since it leaves strPath empty.
    if (out.strPath.empty()) {
        UsageError(name, "FILE がありません");
        return false;
    }
    return true;
}

// CP932 text as a quoted JSON string in UTF-8.
std::string Quote(std::string_view cp932)
{
    // Convert before escaping: the second byte of a CP932 character can be 0x5C, the backslash,
    // and would be escaped by mistake. In UTF-8 the bytes of a multibyte character are all 0x80 or
    // above, so going byte by byte is sound.
    const std::string utf8 = korvid::Cp932ToUtf8(cp932);
    std::string out = "\"";
    for (char c : utf8) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// For text output only, where a zero time shows as "-"; the JSON form gives the stored number,
// zero included.
std::string Time(korvid::TimeValue t)
{
    return t == 0 ? std::string("-") : korvid::FormatTime(t, "%Y-%m-%d %H:%M:%S");
}

// The arguments and the file they name; an exit status when the command
// ends here.
std::optional<int> ReadInput(const CommandArgs& args, const char* name, DumpInput& in)
{
    // ParseArgs has to come first, as it supplies the path. An empty optional means carry on with
    // in.bytes filled.
    if (!ParseArgs(args, name, in))
        return kExitUsage;
    if (!ReadInputFile(in.strPath, in.bytes))
        return kExitFailed;
    return std::nullopt;
}

// A record's fields: a JSON object, or name=value pairs.
std::string Fields(const CMessData& rec, bool bJson)
{
    std::string line;
    const bool bNote = rec.m_nState == CMessData::StateNote;
    const NoteRect& rc = rec.m_note.rcWindow;
    // Left, top, right, bottom, for example 10,20,210,120. The same string serves as the body of
    // the JSON array and as the text value, and it is used for notes alone.
    const std::string rect = std::to_string(rc.left) + "," + std::to_string(rc.top) + ","
                           + std::to_string(rc.right) + "," + std::to_string(rc.bottom);
    // The object stays open until the note fields have been added; the brace comes with the
    // return.
    if (bJson) {
        line = "{\"state\":" + std::to_string(rec.m_nState)
             + ",\"send\":" + std::to_string(rec.m_tmSend)
             + ",\"from\":" + Quote(rec.m_strFrom) + ",\"to\":" + Quote(rec.m_strTo)
             + ",\"text\":" + Quote(rec.m_strText)
             + ",\"start\":" + std::to_string(rec.m_tmStart)
             + ",\"end\":" + std::to_string(rec.m_tmEnd);
        if (bNote)
            line += ",\"topmost\":" + std::string(rec.m_note.bTopmost ? "1" : "0")
                  + ",\"rect\":[" + rect + "]";
        return line + "}";
    }
    line = "state=" + std::to_string(rec.m_nState) + " start=" + Time(rec.m_tmStart)
         + " end=" + Time(rec.m_tmEnd) + " send=" + Time(rec.m_tmSend);
    if (bNote)
        line += " topmost=" + std::string(rec.m_note.bTopmost ? "1" : "0") + " rect=" + rect;
    return line + " from=" + Quote(rec.m_strFrom) + " to=" + Quote(rec.m_strTo) + " text=" + Quote(rec.m_strText);
}

// Padded to 16 digits, so 255 gives 00000000000000ff. The JSON output puts it in quotes, since
// readers that hold numbers as doubles lose digits above 2^53.
std::string Hex(std::uint64_t n)
{
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(n));
    return buffer;
}

// One entry of a journal as a line.
std::string EntryLine(const journal::ListedEntry& entry, bool bJson)
{
    // Indexed by the entry's kind, which starts at 1, so slot 0 is a filler. The range check on
    // the next line keeps other codes from reading past the array. A new kind needs a name here, a
    // wider check and its own handling below.
    static const char* const kinds[] = {"", "add", "remove", "replace", "fold"};
    const std::string kind = entry.kind >= 1 && entry.kind <= 4 ? kinds[entry.kind] : "unknown";
    const std::string at = std::to_string(entry.nOffset);
    const std::string ordinal = std::to_string(entry.nOrdinal);
    std::string line = bJson ? "{\"offset\":" + at + ",\"kind\":\"" + kind + "\"" : "@" + at + " " + kind;
    // Leaves before the record fields are touched. An unknown kind also shows its numeric code,
    // and is listed as unreadable whatever bReadable says.
    if (kind == "unknown" || !entry.bReadable) {
        if (kind == "unknown")
            line += bJson ? ",\"code\":" + std::to_string(entry.kind) : " code=" + std::to_string(entry.kind);
        return line + (bJson ? ",\"readable\":false}" : " (its contents cannot be read)");
    }
    // A fold carries a size and a hash instead of a record, so it must return before the code that
    // prints records.
    if (entry.kind == 4)
        return line + (bJson ? ",\"size\":" + std::to_string(entry.folded.nSize) + ",\"hash\":\""
                                   + Hex(entry.folded.nHash) + "\"}"
                             : " size=" + std::to_string(entry.folded.nSize) + " hash=" + Hex(entry.folded.nHash));
    // Only remove and replace get this far with an ordinal to show; a remove with ordinal 5 at
    // offset 120 starts "@120 remove ordinal=5".
    if (entry.kind != 1)
        line += bJson ? ",\"ordinal\":" + ordinal : " ordinal=" + ordinal;
    // A replace has two records, rec before the change and after following it. Add and remove use
    // rec alone.
    if (entry.kind == 3)
        return line + (bJson ? ",\"before\":" + Fields(entry.rec, true) + ",\"after\":" + Fields(entry.after, true) + "}"
                             : " " + Fields(entry.rec, false) + " -> " + Fields(entry.after, false));
    return line + (bJson ? ",\"record\":" + Fields(entry.rec, true) + "}" : " " + Fields(entry.rec, false));
}

int DumpJournal(const CommandArgs& args)
{
    DumpInput opts;
    // Tests whether a status is present, not its value.
    if (auto nExit = ReadInput(args, "dump-journal", opts))
        return *nExit;
    // The entries and the damaged stretches between them, in file order.
    std::vector<std::pair<std::size_t, std::string>> lines;
    // The callback fills lines while List runs, but the damaged stretches are known only from the
    // returned listing. That is why the lines are collected with their offsets instead of printed
    // at once.
    const journal::Listing listing = journal::List(opts.bytes, [&](const journal::ListedEntry& entry) {
        lines.emplace_back(entry.nOffset, EntryLine(entry, opts.bJson));
    });
    for (const journal::Listing::Damage& damage : listing.damaged) {
        const std::string at = std::to_string(damage.nFrom), to = std::to_string(damage.nTo);
        const std::string n = std::to_string(damage.nEntries);
        lines.emplace_back(damage.nFrom, opts.bJson ? "{\"offset\":" + at + ",\"kind\":\"damaged\",\"end\":" + to
                                                        + ",\"changes\":" + n + "}"
                                                  : "@" + at + " damaged to " + to + " (" + n + " changes)");
    }
    // Entries were added before the damaged stretches, and the stable sort keeps that order where
    // two offsets are equal.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The header line is printed outside the sorted list, so it comes first even when the header
    // cannot be read.
    if (listing.bHeaderOk)
        std::printf("%s\n", opts.bJson ? ("{\"offset\":0,\"kind\":\"header\",\"size\":" + std::to_string(listing.base.nSize)
                                         + ",\"hash\":\"" + Hex(listing.base.nHash) + "\"}").c_str()
                                     : ("@0 header size=" + std::to_string(listing.base.nSize) + " hash="
                                        + Hex(listing.base.nHash)).c_str());
    else
        std::printf("%s\n", opts.bJson ? "{\"offset\":0,\"kind\":\"header\",\"readable\":false}"
                                       : "@0 header (damaged)");
    for (const auto& [nAt, line] : lines)
        std::printf("%s\n", line.c_str());
    // A torn end is only mentioned: by itself it leaves the exit status at 0.
    if (listing.bTorn)
        std::fprintf(stderr, "korvidctl: %s: 最後の変更が %zu で切れています（書く途中で止められました）\n",
                     opts.strPath.c_str(), listing.nGoodBytes);
    // Checked after the listing is out, so a damaged journal still shows its readable entries.
    if (!listing.bHeaderOk || listing.nUnreadable > 0) {
        std::fprintf(stderr, "korvidctl: %s: 壊れています。%s%zu 件の変更が読めません。ほかは表示します\n",
                     opts.strPath.c_str(), listing.bHeaderOk ? "" : "先頭が読めません。", listing.nUnreadable);
        return kExitFailed;
    }
    return 0;
}

// Calls ParseArgs and not ReadInput, because ReadDataFile takes the path and applies the journal
// itself.
int DumpData(const CommandArgs& args)
{
    DumpInput opts;
    if (!ParseArgs(args, "dump-data", opts))
        return kExitUsage;
    DataFile data;
    if (!ReadDataFile(opts.strPath, data))
        return kExitFailed;
    // Advances only for text output, where the first record is #1; JSON lines carry no number.
    std::size_t nIndex = 0;
    for (const CMessData& rec : data.records)
        std::printf("%s%s\n", opts.bJson ? "" : ("#" + std::to_string(++nIndex) + " ").c_str(),
                    Fields(rec, opts.bJson).c_str());
    // The records kept are already printed. A damaged journal alone gives the same exit status by
    // the last return.
    if (data.file.status == CMessStore::LoadResult::Damaged) {
        SayDamaged(opts.strPath, data.file.nKept, "件のレコードは");
        return kExitFailed;
    }
    return data.bJournalDamaged ? kExitFailed : 0;
}

int DumpAddr(const CommandArgs& args)
{
    DumpInput opts;
    if (auto nExit = ReadInput(args, "dump-addr", opts))
        return *nExit;
    // Entries are printed as they are read, so those passed on before any damage is reported are
    // already out.
    const auto result = ReadAddressEntries(opts.bytes, [&](CAteData&& entry) {
        if (opts.bJson)
            std::printf("{\"id\":%s,\"parent\":%s,\"name\":%s,\"address\":%s}\n",
                        Quote(entry.m_strId).c_str(), Quote(entry.m_strParentId).c_str(),
                        Quote(entry.m_strName).c_str(), Quote(entry.m_strAddress).c_str());
        else
            std::printf("id=%s parent=%s name=%s address=%s\n", Quote(entry.m_strId).c_str(),
                        Quote(entry.m_strParentId).c_str(), Quote(entry.m_strName).c_str(),
                        Quote(entry.m_strAddress).c_str());
    });
    if (result.status == AddressReadResult::Damaged) {
        SayDamaged(opts.strPath, result.nRead, "件の宛先は");
        return kExitFailed;
    }
    return 0;
}

// The command name is spelled again in the handler, which passes it on for usage errors; change
// both together. The same goes for the two commands below.
KorvidctlCommand dumpData("dump-data", "FILE [--json]",
                          "メッセージのデータファイルのレコードを、ファイルの順に", DumpData);
KorvidctlCommand dumpJournal("dump-journal", "FILE [--json]",
                             "ジャーナル（よけたものも）の変更を、ファイルの順に、壊れたところの先まで", DumpJournal);
KorvidctlCommand dumpAddr("dump-addr", "FILE [--json]",
                          "アドレス帳のデータファイルの宛先を、ファイルの順に", DumpAddr);

} // namespace
