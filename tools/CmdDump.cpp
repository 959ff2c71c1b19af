// korvidctl dump-data / dump-addr: the records of the two data files, as
// read, in file order (the message data with its journal applied, in the
// order the program writes it then). No retention window is applied.
#include "Commands.h"

#include "data/AddressFile.h"
#include "data/MessStore.h"
#include "platform/CodePage.h"
#include "platform/TimeValue.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Prints a message data file or an address file as one line per record on stdout, as plain text or
// as JSON. Both commands parse their arguments into this struct and put every text field through
// Quote. DumpData passes only the path on to ReadDataFile, so bytes stays empty there, while
// DumpAddr goes through ReadInput, which fills bytes. A damaged file still has its readable
// records printed before the command reports the damage and returns kExitFailed.
struct DumpInput {
    std::string strPath;
    bool bJson = false;
    std::string bytes; // the whole file
};

// On false the reason has already gone to UsageError, whose result is dropped here; callers return
// kExitUsage themselves.
bool ParseArgs(const CommandArgs& args, const char* name, DumpInput& out)
{
    for (const std::string& arg : args) {
        if (arg == "--json") {
            out.bJson = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            UsageError(name, "unknown option " + arg);
            return false;
        } else if (!out.strPath.empty()) {
            UsageError(name, "one FILE only");
            return false;
        } else {
            // A lone "-" arrives here as a path, because the option test wants more than one
            // character. An empty argument arrives too, but leaves strPath empty and so counts as
            // no FILE.
            out.strPath = arg;
        }
    }
    if (out.strPath.empty()) {
        UsageError(name, "FILE is required");
        return false;
    }
    return true;
}

// CP932 text as a quoted JSON string in UTF-8.
std::string Quote(std::string_view cp932)
{
    // Convert before escaping: the second byte of a CP932 character can be 0x5C, the backslash, as
    // in 表 (95 5C). Escaping the raw bytes would split such characters.
    const std::string utf8 = korvid::Cp932ToUtf8(cp932);
    std::string out = "\"";
    for (char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // control characters below; unsigned, they are copied through as they are.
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

std::string Time(korvid::TimeValue t)
{
    // Zero stands for no time and shows as "-". The JSON form of DumpData doesn't come through
    // here and writes the bare number, 0 included.
    return t == 0 ? std::string("-") : korvid::FormatTime(t, "%Y-%m-%d %H:%M:%S");
}

// The arguments and the file they name; an exit status when the command
// ends here.
std::optional<int> ReadInput(const CommandArgs& args, const char* name, DumpInput& in)
{
    if (!ParseArgs(args, name, in))
        return kExitUsage;
    if (!ReadInputFile(in.strPath, in.bytes))
        return kExitFailed;
    return std::nullopt;
}

int DumpData(const CommandArgs& args)
{
    DumpInput opts;
    if (!ParseArgs(args, "dump-data", opts))
        return kExitUsage;
    DataFile data;
    if (!ReadDataFile(opts.strPath, data))
        return kExitFailed;
    // Counts in the text form only, where the first record is #1; JSON lines carry no index.
    std::size_t nIndex = 0;
    for (const CMessData& rec : data.records) {
        std::string line;
        const bool bNote = rec.m_nState == CMessData::StateNote;
        const NoteRect& rc = rec.m_note.rcWindow;
        // Left, top, right, bottom: a note from 10,20 to 210,120 gives "10,20,210,120". The JSON
        // form puts the same string between brackets, so the separator must stay a comma.
        const std::string rect = std::to_string(rc.left) + "," + std::to_string(rc.top) + ","
                               + std::to_string(rc.right) + "," + std::to_string(rc.bottom);
        if (opts.bJson) {
            line = "{\"state\":" + std::to_string(rec.m_nState)
                 + ",\"send\":" + std::to_string(rec.m_tmSend)
                 + ",\"from\":" + Quote(rec.m_strFrom) + ",\"to\":" + Quote(rec.m_strTo)
                 + ",\"text\":" + Quote(rec.m_strText)
                 + ",\"start\":" + std::to_string(rec.m_tmStart)
                 + ",\"end\":" + std::to_string(rec.m_tmEnd);
            if (bNote)
                line += ",\"topmost\":" + std::string(rec.m_note.bTopmost ? "1" : "0")
                      + ",\"rect\":[" + rect + "]";
            line += "}";
        } else {
            line = "#" + std::to_string(++nIndex) + " state=" + std::to_string(rec.m_nState)
                 + " start=" + Time(rec.m_tmStart) + " end=" + Time(rec.m_tmEnd)
                 + " send=" + Time(rec.m_tmSend);
            if (bNote)
                line += " topmost=" + std::string(rec.m_note.bTopmost ? "1" : "0")
                      + " rect=" + rect;
            line += " from=" + Quote(rec.m_strFrom) + " to=" + Quote(rec.m_strTo)
                  + " text=" + Quote(rec.m_strText);
        }
        std::printf("%s\n", line.c_str());
    }
    // Checked after the loop, so the records that were read are already printed when the damage is
    // reported.
    if (data.file.status == CMessStore::LoadResult::Damaged) {
        SayDamaged(opts.strPath, data.file.nKept, "records");
        return kExitFailed;
    }
    return 0;
}

int DumpAddr(const CommandArgs& args)
{
    DumpInput opts;
    if (auto nExit = ReadInput(args, "dump-addr", opts))
        return *nExit;
    // Entries are printed from inside the reader's callback, so output may already be out by the
    // time the status is known.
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
        SayDamaged(opts.strPath, result.nRead, "entries");
        return kExitFailed;
    }
    return 0;
}

// The name is given again in DumpData for its usage errors; change both together.
KorvidctlCommand dumpData("dump-data", "FILE [--json]",
                          "the records of a message data file, in file order", DumpData);
KorvidctlCommand dumpAddr("dump-addr", "FILE [--json]",
                          "the entries of an address data file, in file order", DumpAddr);

} // namespace
