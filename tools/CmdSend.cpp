// korvidctl send: sends one message the way the program does, with the same
// connection class, and prints the outcome the program would show.
#ifdef KORVIDCTL_WITH_NET
#include "Commands.h"

#include "data/MessData.h"
#include "net/SockClt.h"
#include "platform/CodePage.h"
#include "platform/TimeValue.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <optional>
#include <string>

namespace {

const char* const kUsage =
    "HOST TEXT [--from NAME] [--date YYYY-MM-DD --start HH:MM --end HH:MM] [--port N]";

int UsageError(const std::string& why)
{
    return ::UsageError("send", why);
}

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
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !AllDigits(date, 0, 4)
        || !AllDigits(date, 5, 2) || !AllDigits(date, 8, 2))
        return std::nullopt;
    if (time.size() != 5 || time[2] != ':' || !AllDigits(time, 0, 2) || !AllDigits(time, 3, 2))
        return std::nullopt;
    return korvid::MakeLocalTime(std::stoi(date.substr(0, 4)), std::stoi(date.substr(5, 2)),
                                 std::stoi(date.substr(8, 2)), std::stoi(time.substr(0, 2)),
                                 std::stoi(time.substr(3, 2)));
}

// The program's text boxes give line breaks as CR LF; a shell gives LF.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

int RunSend(const CommandArgs& args)
{
    std::vector<std::string> positional;
    std::optional<std::string> from, date, start, end, port;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<std::string>* target = nullptr;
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
        else if (arg.rfind("--", 0) == 0)
            return UsageError("unknown option " + arg);
        if (!target) {
            positional.push_back(arg);
            continue;
        }
        if (i + 1 >= args.size())
            return UsageError(arg + " needs a value");
        *target = args[++i];
    }
    if (positional.size() < 2)
        return UsageError("HOST and TEXT are required");
    if (positional.size() > 2)
        return UsageError("unexpected argument '" + positional[2]
                          + "' (a TEXT with spaces goes in quotes)");

    CMessData rec;
    rec.m_nState = CMessData::StateNone;
    rec.m_tmSend = korvid::Now();
    if (date || start || end) {
        if (!date || !start || !end)
            return UsageError("--date, --start and --end go together");
        auto tmStart = ParseDateTime(*date, *start);
        auto tmEnd = ParseDateTime(*date, *end);
        if (!tmStart || !tmEnd)
            return UsageError("bad date or time (YYYY-MM-DD, HH:MM, 1970..2106)");
        rec.m_tmStart = *tmStart;
        rec.m_tmEnd = *tmEnd;
    }
    quint16 nPort = CSockClt::kPort;
    if (port) {
        bool bOk = false;
        uint n = QString::fromStdString(*port).toUInt(&bOk);
        if (!bOk || n == 0 || n > 65535)
            return UsageError("--port takes 1..65535");
        nPort = static_cast<quint16>(n);
    }

    // Every field travels as CP932; a character without a CP932 form is
    // refused rather than sent as '?'.
    struct {
        const char* name;
        std::string utf8;
        std::string* out;
    } fields[] = {{"HOST", positional[0], &rec.m_strTo},
                  {"TEXT", WithCrLf(positional[1]), &rec.m_strText},
                  {"--from", from.value_or(""), &rec.m_strFrom}};
    for (auto& field : fields) {
        auto cp932 = korvid::Utf8ToCp932(field.utf8);
        if (!cp932)
            return UsageError(std::string(field.name)
                              + " holds a character that CP932 cannot hold (or is not UTF-8)");
        *field.out = std::move(*cp932);
    }

    int argc = 1;
    char arg0[] = "korvidctl";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    int nExit = kExitFailed;
    auto* pClt = new CSockClt;
    QObject::connect(pClt, &CSockClt::finished, &app,
                     [&nExit](bool bSent, const QString& strOutcome) {
                         std::printf("%s\n", strOutcome.toUtf8().constData());
                         nExit = bSent ? 0 : kExitFailed;
                         QCoreApplication::exit(nExit);
                     });
    pClt->Send(rec, QString::fromStdString(positional[0]), nPort);
    app.exec();
    return nExit;
}

KorvidctlCommand cmdSend("send", kUsage,
                         "sends a message as Korvid does, prints Korvid's outcome text; "
                         "exit 0 only when sent",
                         RunSend);

} // namespace
#endif
