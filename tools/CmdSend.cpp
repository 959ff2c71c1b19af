// korvidctl send: sends one message the way the program does, with the same
// connection class, and prints the outcome the program would show.
#ifdef KORVIDCTL_WITH_NET
#include "Commands.h"

#include "data/AddressFile.h"
#include "data/MessData.h"
#include "data/Outbox.h"
#include "net/SendBatch.h"
#include "net/SockClt.h"
#include "net/SecureContacts.h"
#include "net/TrustStore.h"
#include "platform/CodePage.h"
#include "platform/TimeValue.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Turns the arguments into one CP932 message record and a list of destinations, then hands both to
// a CSendBatch that runs inside a local QCoreApplication. Wrong arguments are turned away before
// the application object exists, so nothing has been sent when usage is printed. Each result comes
// back through oneFinished, which prints a line and, with --keep, collects the record; finished
// fixes the exit status and ends the event loop. The collected records go to the outbox in one
// step after the loop, and the process then leaves without running destructors.
const char* const kUsage =
    "{HOST | --to NAME [--addr FILE]} TEXT [--from NAME] [--date YYYY-MM-DD --start HH:MM --end HH:MM] "
    "[--port N] [--keep]";

// This one-argument form hides the global function of the same name inside the namespace, so the
// call needs the leading "::" to reach the two-argument one.
int UsageError(const std::string& why)
{
    return ::UsageError("send", why);
}

// The caller must make sure that from + count does not pass the end of s, as nothing is checked
// here. Only '0' to '9' count, so the signs and blanks that std::stoi would accept are refused.
bool AllDigits(const std::string& s, std::size_t from, std::size_t count)
{
    for (std::size_t i = from; i < from + count; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// "YYYY-MM-DD" and "HH:MM" into a local time; empty when either is malformed.
std::optional<korvid::TimeValue> ParseDateTime(const std::string& date, const std::string& time)
{
    // The length is tested first, which makes the fixed positions after it valid to read.
    // "2031-4-05" has nine characters and stops there.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !AllDigits(date, 0, 4)
        || !AllDigits(date, 5, 2) || !AllDigits(date, 8, 2))
        return std::nullopt;
    // 9:30 as well as 09:30, as the board takes it.
    const std::size_t nColon = time.find(':');
    // Without a colon, find gives npos, which is greater than 2, so the test ends before nColon is
    // used as a length. "9:30" has its colon at 1 and size 4, "09:30" at 2 and size 5; both meet
    // nColon + 3.
    if (nColon < 1 || nColon > 2 || time.size() != nColon + 3 || !AllDigits(time, 0, nColon)
        || !AllDigits(time, nColon + 1, 2))
        return std::nullopt;
    // Each piece is one to four plain digits by now, so std::stoi can neither throw nor overflow.
    // Values such as month 13 still get this far; judging them is left to MakeLocalTime.
    return korvid::MakeLocalTime(std::stoi(date.substr(0, 4)), std::stoi(date.substr(5, 2)),
                                 std::stoi(date.substr(8, 2)), std::stoi(time.substr(0, nColon)),
                                 std::stoi(time.substr(nColon + 1, 2)));
}

// The program's text boxes give line breaks as CR LF; a shell gives LF.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR goes in only before an LF that has none, so "a\nb" grows by one character while
        // "a\r\nb" stays as it is. The i == 0 test keeps the look back from reading before the
        // start.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

// The destinations of the one entry named name (CP932) in the address
// file: itself, or every member of a group; empty after saying on stderr why
// there is none.
std::optional<std::vector<CSendBatch::Destination>> LookUpDestinations(const std::string& nameUtf8,
                                                                      const std::string& name,
                                                                      const std::string& path)
{
    CAteSet entries;
    const AddressReadResult read = ReadAddressFile(path, entries);
    // Returns nullopt so that each failure below can report and leave in one statement.
    const auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "korvidctl send: %s\n", why.c_str());
        return std::nullopt;
    };
    if (read.status == AddressReadResult::Missing)
        return fail("アドレス帳のファイル " + path + " がありません");
    if (read.status == AddressReadResult::Unreadable)
        return fail("アドレス帳のファイル " + path + " を読めません");
    // Damage is not a failure here: the search goes on with the entries that could be read, and
    // the warning explains why a name may not turn up.
    if (read.status == AddressReadResult::Damaged)
        std::fprintf(stderr, "korvidctl send: %s は壊れています。読めた %zu 件の中から探します\n",
                     path.c_str(), entries.size());
    // Pointers into entries, which therefore must not change from here to the end of the function.
    std::vector<const CAteData*> named;
    for (const CAteData& entry : entries)
        if (entry.m_strName == name)
            named.push_back(&entry);
    if (named.empty())
        return fail(path + " に「" + nameUtf8 + "」という宛先はありません");
    // Two entries with one name are refused rather than choosing the first, since the message
    // could go to the wrong person.
    if (named.size() > 1)
        return fail(path + " に「" + nameUtf8 + "」という宛先が " + std::to_string(named.size())
                    + " 件あります。アドレス帳でどれかの名前を変えてください");
    std::vector<CSendBatch::Destination> destinations;
    if (!named[0]->IsGroup())
        return std::vector<CSendBatch::Destination> {{named[0]->m_strName, named[0]->m_strAddress}};
    // Names and addresses are copied out, because the entries they come from are gone when this
    // function returns.
    for (const CAteData* pMember : GroupMembers(entries, named[0]->m_strId))
        destinations.push_back({pMember->m_strName, pMember->m_strAddress});
    if (destinations.empty())
        return fail("グループ「" + nameUtf8 + "」には宛先がありません");
    return destinations;
}

int RunSend(const CommandArgs& args)
{
    std::vector<std::string> positional;
    std::optional<std::string> from, date, start, end, port, to, addr;
    bool bKeep = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Stays null for a word that is no option; such a word is taken as positional below.
        std::optional<std::string>* target = nullptr;
        if (arg == "--keep") {
            bKeep = true;
            continue;
        }
        // The test for a leading "--" comes last, so it catches only what no known option matched.
        // A TEXT that itself begins with "--" is refused by it too.
        if (arg == "--from")
            target = &from;
        else if (arg == "--date")
            target = &date;
        else if (arg == "--start")
            target = &start;
        else if (arg == "--end")
            target = &end;
        else if (arg == "--port")
            target = &port;
        else if (arg == "--to")
            target = &to;
        else if (arg == "--addr")
            target = &addr;
        else if (arg.rfind("--", 0) == 0)
            return UsageError("知らないオプションです: " + arg);
        if (!target) {
            positional.push_back(arg);
            continue;
        }
        // The next argument is the value whatever it looks like, so "--from --keep" names a sender
        // "--keep". An option given twice keeps its last value.
        if (i + 1 >= args.size())
            return UsageError(arg + " には値が要ります");
        *target = args[++i];
    }
    if (addr && !to)
        return UsageError("--addr は --to と一緒に使います");
    // With --to the address comes from the address book, in HOST's place.
    const std::size_t nWanted = to ? 1 : 2;
    if (positional.size() < nWanted)
        return UsageError(to ? "TEXT がありません" : "HOST と TEXT がありません");
    if (positional.size() > nWanted)
        return UsageError("余分な引数です: " + positional[nWanted] + "（空白を含む TEXT は引用符で囲みます）");
    // An empty HOST takes the first place, so that positional[1] is TEXT in both forms of the
    // command.
    if (to)
        positional.insert(positional.begin(), std::string());

    CMessData rec;
    rec.m_nState = CMessData::StateNone;
    rec.m_tmSend = korvid::Now();
    if (date || start || end) {
        // The three make sense only together: one date serves both times, so a period begins and
        // ends on the same day.
        if (!date || !start || !end)
            return UsageError("--date、--start、--end は三つ一緒に使います");
        auto tmStart = ParseDateTime(*date, *start);
        auto tmEnd = ParseDateTime(*date, *end);
        if (!tmStart || !tmEnd)
            return UsageError("日付か時刻が正しくありません（YYYY-MM-DD、H:MM、1970～2106 年）");
        rec.m_tmStart = *tmStart;
        rec.m_tmEnd = *tmEnd;
    }
    quint16 nPort = CSockClt::kPort;
    if (port) {
        const std::optional<unsigned short> parsed = ParsePort(*port);
        if (!parsed)
            return UsageError("--port は 1～65535 です");
        nPort = *parsed;
    }

    // Every field travels as CP932; a character without a CP932 form is
    // refused rather than sent as '?'.
    struct {
        // The name for the error message, the text as typed, and the member of rec that receives
        // the converted text.
        const char* name;
        std::string utf8;
        korvid::RecordString* out;
    } fields[] = {{"HOST", positional[0], &rec.m_strTo},
                  {"TEXT", WithCrLf(positional[1]), &rec.m_strText},
                  {"--from", from.value_or(""), &rec.m_strFrom}};
    for (auto& field : fields) {
        auto cp932 = korvid::Utf8ToCp932(field.utf8);
        if (!cp932)
            return UsageError(std::string(field.name) + " に送れない文字があります（CP932 にない文字か、UTF-8 でない）");
        *field.out = std::move(*cp932);
    }
    std::optional<std::string> toName;
    if (to) {
        // Converted as well because the names in the address book are CP932 and are compared byte
        // for byte.
        toName = korvid::Utf8ToCp932(*to);
        if (!toName)
            return UsageError("--to に送れない文字があります（CP932 にない文字か、UTF-8 でない）");
    }

    // QCoreApplication keeps references to argc and argv, so they are locals that outlive it, not
    // temporaries.
    int argc = 1;
    char arg0[] = "korvidctl";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    if (!from) {
        // As the program sends: from the profile's sender.
        auto sender = korvid::Utf8ToCp932(ProfileValue("DataProfile/Sender"));
        // Only a missing --from leads here; an empty one given on purpose stays empty. A profile
        // sender without a CP932 form becomes an empty name instead of stopping the send.
        rec.m_strFrom = sender.value_or(std::string());
    }
    // HOST serves as both name and address at first. With --to this entry is only a placeholder,
    // replaced below before anything is sent.
    std::vector<CSendBatch::Destination> destinations {{rec.m_strTo.str(), rec.m_strTo.str()}};
    if (toName) {
        const std::string book = addr ? *addr : ProfileFile("DataProfile/AddressDir", "AtenaData.dat");
        auto found = LookUpDestinations(*to, *toName, book);
        if (!found)
            return kExitFailed;
        destinations = std::move(*found);
    }
    if (!toName) {
        // HOST is named as the address book names it, when it is there.
        CAteSet entries;
        // The read result is ignored on purpose of the lookup: without a usable book, HOST simply
        // keeps its own text as its name. The first entry with the same address wins, and groups
        // are passed over.
        ReadAddressFile(ProfileFile("DataProfile/AddressDir", "AtenaData.dat"), entries);
        for (const CAteData& entry : entries)
            if (!entry.IsGroup() && entry.m_strAddress == rec.m_strTo.str()) {
                destinations[0].strName = entry.m_strName;
                break;
            }
    }
    // Starts as failure, so 0 can come only from the finished handler. Like toKeep, it is declared
    // ahead of the event loop because the handlers hold references to it.
    int nExit = kExitFailed;
    std::vector<CMessData> toKeep;
    auto* pBatch = new CSendBatch(rec, destinations, nPort, nullptr, &InstallationTrust());
    QObject::connect(pBatch, &CSendBatch::oneFinished, &app, [&](const CSendBatch::Result& result) {
        const std::string text = result.Text().toStdString();
        // One line per destination: its name, a tab, the outcome.
        std::printf("%s\t%s\n", korvid::Cp932ToUtf8(result.destination.strName).c_str(), text.c_str());
        // Only outcomes that a later attempt may change are kept; the others are just printed.
        if (bKeep && CSockClt::WorthRetrying(result.outcome))
            toKeep.push_back(result.rec);
    });
    QObject::connect(pBatch, &CSendBatch::finished, &app, [&, pBatch] {
        // Keeping a message does not count as sending it: with two of three delivered, the status
        // is 1 even if --keep saves the third.
        nExit = pBatch->AllSent() ? 0 : kExitFailed;
        QCoreApplication::exit(nExit);
    });
    // Started after both connections are made, so that no result can be emitted before someone
    // listens.
    pBatch->Start();
    app.exec();
    // Runs after the loop, when every reported result is in, so the outbox is written once for the
    // whole batch.
    if (!toKeep.empty()) {
        std::string error;
        if (COutbox(InDataFolder("Outbox.dat")).Add(toKeep, &error))
            std::printf("%zu 件を未送信メッセージに残しました。Korvid が送り直します\n", toKeep.size());
        else
            std::fprintf(stderr, "korvidctl send: 未送信メッセージに残せませんでした: %s\n", error.c_str());
    }
    // A name lookup that never ends holds a thread that the application
    // would wait for on its way out (up to a minute): the outcome is
    // printed, so the command ends here.
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit flushes no stdio buffers, hence the two calls before it; without them, lines written
    // to a pipe could be lost. Destructors and atexit handlers are skipped too, so anything that
    // must be saved has to be done above.
    std::_Exit(nExit);
}

// The constructor registers the command before main runs. kUsage is a constant pointer, set before
// any such constructor, so the order of the source files does not matter.
KorvidctlCommand cmdSend("send", kUsage,
                         "Korvid と同じようにメッセージを送ります（グループには全員に）。宛先ごとに名前と結果を表示します。"
                         "--keep は後で届くかもしれないものを未送信メッセージに残します。すべて届いたときだけ終了コード 0",
                         RunSend);

} // namespace
#endif
