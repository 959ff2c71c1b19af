// korvidctl who: a round of its own on the presence channel, asking every
// host of the address book (and every colleague the running program has
// found) who is there, and browsing DNS-SD meanwhile; one line each: name,
// address, 在席 / 不在 / 不明.
#ifdef KORVIDCTL_WITH_NET
#include "Commands.h"

#include "data/AddressFile.h"
#include "net/presence/PresenceModel.h"
#include "platform/CodePage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace {

// Gathers hosts from the address book and from the running program's presence file, lets a
// CPresenceModel probe them while an event loop runs, and prints a line for each afterwards. The
// loop ends when every host has answered or the wait is over, whichever is first. The program's
// view is read once, before the probing, and serves twice: it adds hosts the book lacks, and it
// later separates absent from unknown for those that stay silent. Colleagues that only this round
// discovered are printed last.
const char* const kName = "who";
const char* const kUsage = "[--addr FILE] [--port N] [--wait MS]";

struct Listed {
    QString strName;
    QString strState; // as the running program shows it
};

// What the running program has heard, by address (see
// CPresenceModel::SetStateFile); empty when it does not run here.
std::map<QString, Listed> ProgramView()
{
    const QString path = QString::fromStdString(PresenceStatePath());
    std::map<QString, Listed> view;
    QFile file(path);
    // No file means an empty view, and then every silent host comes out as unknown rather than
    // absent.
    if (!file.open(QIODevice::ReadOnly))
        return view;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(u'\t');
        // The fields are address, state and name, in that order; more may follow. The empty piece
        // after the last line break has a single field and drops out here. A later line for the
        // same address replaces the earlier one.
        if (fields.size() >= 3)
            view[fields[0]] = {fields[2], fields[1]};
    }
    return view;
}

int RunWho(const CommandArgs& args)
{
    std::optional<std::string> addr, port, wait;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The three options share one path: the conditional picks the variable to fill, and ++i
        // steps over the value so that it is not read as an option.
        if (arg == "--addr" || arg == "--port" || arg == "--wait") {
            if (i + 1 >= args.size())
                return UsageError(kName, arg + " には値が要ります");
            (arg == "--addr" ? addr : arg == "--port" ? port : wait) = args[++i];
        } else {
            return UsageError(kName, "余分な引数です: " + arg);
        }
    }
    quint16 nPort = CPresenceModel::kPort;
    if (port) {
        const std::optional<unsigned short> parsed = ParsePort(*port);
        if (!parsed)
            return UsageError(kName, "--port は 1～65535 です");
        nPort = *parsed;
    }
    int nWaitMs = 2000;
    if (wait) {
        bool bOk = false;
        // toInt takes the whole string or fails, so "2s" is refused through bOk and not read as 2.
        nWaitMs = QString::fromStdString(*wait).toInt(&bOk);
        if (!bOk || nWaitMs < 100 || nWaitMs > 60000)
            return UsageError(kName, "--wait は 100～60000（ミリ秒）です");
    }
    const std::string path = addr ? *addr : ProfileFile("DataProfile/AddressDir", "AtenaData.dat");
    CAteSet set;
    const AddressReadResult read = ReadAddressFile(path, set);
    // Only an unreadable book stops the command. A missing one leaves the set empty, and the round
    // goes on with what the program and DNS-SD know; a damaged one is used as far as it was read.
    if (read.status == AddressReadResult::Unreadable) {
        std::fprintf(stderr, "korvidctl who: %s: 読めません\n", path.c_str());
        return kExitFailed;
    }
    if (read.status == AddressReadResult::Damaged)
        SayDamaged(path, set.size(), "件の宛先は");

    int argc = 1;
    char arg0[] = "korvidctl";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    const std::map<QString, Listed> view = ProgramView();

    // The book's destinations, then the colleagues the program found.
    struct Row {
        QString strName;
        std::string strHost;
    };
    // rows is what gets printed, hosts what gets asked. They grow together, so every row has its
    // host in the list.
    std::vector<Row> rows;
    std::vector<std::string> hosts;
    for (const CAteData& entry : set) {
        if (entry.IsGroup())
            continue;
        // OneLine keeps a tab or line break in a name from splitting the tab-separated output. Two
        // entries with the same address both stay, giving a line for each name.
        rows.push_back({QString::fromStdString(OneLine(entry.m_strName)), korvid::Cp932ToUtf8(entry.m_strAddress)});
        hosts.push_back(rows.back().strHost);
    }
    for (const auto& [address, listed] : view) {
        // Addresses are compared as text, and one already in the list is not added again, so the
        // book's name has priority over the program's.
        if (std::find(hosts.begin(), hosts.end(), address.toStdString()) == hosts.end()) {
            rows.push_back({listed.strName, address.toStdString()});
            hosts.push_back(address.toStdString());
        }
    }

    CPresenceModel model;
    // The interval is a quarter of the wait: 2000 ms asks again every 500 ms. A wait of 200 would
    // give 50, which is raised to the floor of 100. nPort is the port of the hosts asked, not the
    // one listened on.
    CPresenceModel::Options options;
    options.bProbeOnly = true;
    options.nListenPort = 0;
    options.nPeerPort = nPort;
    // Asked again while the answers come, for a datagram lost.
    options.interval = std::chrono::milliseconds(std::max(100, nWaitMs / 4));
    model.SetHosts(hosts);
    if (!model.Start(options)) {
        std::fprintf(stderr, "korvidctl who: UDP ソケットが作れません: %s\n", qPrintable(model.ErrorString()));
        return kExitFailed;
    }
    auto allAnswered = [&] {
        // True for an empty list as well, so with no hosts to ask the loop ends at the first tick
        // of the timer.
        return std::all_of(hosts.begin(), hosts.end(),
                           [&](const std::string& h) { return model.StateOf(h) == presence::State::Present; });
    };
    // Counts from after Start, so the time spent setting up is not taken from the wait.
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        // Looked at every 20 ms, so the loop may run about one tick past the limit. Silence is a
        // result and not a failure, hence 0 in both cases.
        if (allAnswered() || elapsed.elapsed() >= nWaitMs)
            QCoreApplication::exit(0);
    });
    poll.start(20);
    app.exec();

    for (const Row& row : rows) {
        // The view is keyed by address while the book may hold a host name, so the address the
        // model knows is used for the lookup, and the book's text only when there is none.
        const QString address = model.AddressOf(row.strHost);
        QString state;
        if (model.StateOf(row.strHost) == presence::State::Present) {
            state = CPresenceModel::StateText(presence::State::Present);
        } else {
            // Silent now: absent if the program has seen it before.
            const auto it = view.find(address.isEmpty() ? QString::fromStdString(row.strHost) : address);
            state = CPresenceModel::StateText(it != view.end() ? presence::State::Absent : presence::State::Unknown);
        }
        const QString announced = model.AnnouncedName(row.strHost);
        // The name in the book, or the one the program heard, comes first; what the host announces
        // only fills an empty one.
        const QString name = row.strName.isEmpty() ? announced : row.strName;
        std::printf("%s\t%s\t%s\n", name.toUtf8().constData(), row.strHost.c_str(), state.toUtf8().constData());
    }
    // Found in this round alone (through DNS-SD): listed too.
    bool bFoundMore = false;
    for (const CPresenceModel::Colleague& c : model.Found()) {
        // Hosts asked by address already have their line above, so a colleague found again is
        // skipped.
        if (std::find(hosts.begin(), hosts.end(), c.strAddress.toStdString()) != hosts.end())
            continue;
        std::printf("%s\t%s\t%s\n", c.strName.toUtf8().constData(), c.strAddress.toUtf8().constData(),
                    CPresenceModel::StateText(c.state).toUtf8().constData());
        bFoundMore = true;
    }
    // A note only: the probe does not depend on DNS-SD, so the exit status stays 0.
    if (!model.DnsSdError().isEmpty())
        std::fprintf(stderr, "korvidctl who: DNS-SD は使いません（%s）\n", model.DnsSdError().toUtf8().constData());
    if (rows.empty() && !bFoundMore)
        std::fprintf(stderr, "korvidctl who: 尋ねる相手がいません。アドレス帳に宛先がありません\n");
    return 0;
}

// Nothing refers to this object by name; it exists for its constructor, which enters the command
// in the table that main searches.
const KorvidctlCommand kWho(kName, kUsage,
                            "アドレス帳のすべての宛先と、見つかった同僚に、在席かを尋ねます",
                            RunWho);

} // namespace
#endif
