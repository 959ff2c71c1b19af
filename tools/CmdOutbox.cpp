// korvidctl outbox: the messages Korvid keeps to send again, listed, or sent
// now from here (what gets through leaves the outbox).
#ifdef KORVIDCTL_WITH_NET
#include "Commands.h"

#include "data/Outbox.h"
#include "net/SockClt.h"
#include "net/SecureContacts.h"
#include "net/TrustStore.h"
#include "platform/CodePage.h"
#include "platform/TimeValue.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <optional>
#include <string>

namespace {

const char* const kName = "outbox";
const char* const kUsage = "[list | flush] [--file FILE] [--port N]";

// A message in one line: when it was written, where to, its text.
std::string Line(const CMessData& rec)
{
    return korvid::FormatTime(rec.m_tmSend, "%Y-%m-%d %H:%M") + '\t' + korvid::Cp932ToUtf8(rec.m_strTo) + '\t'
         + OneLine(rec.m_strText);
}

int RunOutbox(const CommandArgs& args)
{
    std::string strAction = "list";
    std::optional<std::string> file, port;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--file" || arg == "--port") {
            if (i + 1 >= args.size())
                return UsageError(kName, arg + " には値が要ります");
            (arg == "--file" ? file : port) = args[++i];
        } else if (arg == "list" || arg == "flush") {
            strAction = arg;
        } else {
            return UsageError(kName, "余分な引数です: " + arg);
        }
    }
    quint16 nPort = CSockClt::kPort;
    if (port) {
        const std::optional<unsigned short> parsed = ParsePort(*port);
        if (!parsed)
            return UsageError(kName, "--port は 1～65535 です");
        nPort = *parsed;
    }
    int argc = 1;
    char arg0[] = "korvidctl";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    COutbox outbox(file ? *file : InDataFolder("Outbox.dat"));
    std::vector<CMessData> kept;
    std::string error;
    if (!outbox.Read(kept, &error)) {
        std::fprintf(stderr, "korvidctl outbox: %s を読めません: %s\n", outbox.Path().c_str(), error.c_str());
        return kExitFailed;
    }
    if (strAction == "list") {
        for (const CMessData& rec : kept)
            std::printf("%s\n", Line(rec).c_str());
        return 0;
    }
    // flush: one at a time, each outcome printed as it comes.
    int nFailed = 0;
    for (const CMessData& rec : kept) {
        CSockClt::Outcome outcome = CSockClt::Outcome::NoAnswer;
        std::optional<CSockClt::KeyClash> clash;
        auto* pClt = new CSockClt;
        pClt->SetPeerTrust(&InstallationTrust());
        QObject::connect(pClt, &CSockClt::finished, &app, [&outcome, &clash, pClt](CSockClt::Outcome got) {
            outcome = got;
            clash = pClt->Clash();
            QCoreApplication::exit(0);
        });
        pClt->Send(rec, QString::fromStdString(korvid::Cp932ToUtf8(rec.m_strTo)), nPort);
        app.exec();
        std::printf("%s\t%s\n", CSockClt::OutcomeText(outcome, clash).toStdString().c_str(), Line(rec).c_str());
        if (outcome != CSockClt::Outcome::Sent) {
            ++nFailed;
        } else if (!outbox.Remove(rec, &error)) {
            // Sent again later; the receiver takes it for the one it has.
            std::fprintf(stderr, "korvidctl outbox: 送りましたが、%s から消せません: %s\n",
                         outbox.Path().c_str(), error.c_str());
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(nFailed == 0 ? 0 : kExitFailed); // see send: a hung lookup must not hold the exit
}

} // namespace

KorvidctlCommand cmdOutbox(kName, kUsage,
                           "Korvid が送り直すために残しているメッセージを表示します。flush は今すぐ送ります。"
                           "送れないものが残らなければ終了コード 0",
                           RunOutbox);
#endif
