#pragma once
// Who is there: the presence channel on UDP 7789 and what it has heard,
// shared by the address book and the compose dialog (and korvidctl who).
//
// Hellos go in unicast to the address book's hosts at start, when the name
// or the list changes, and at the interval; every hello and probe is
// answered, within a rate per source. A host heard lately is present; one
// that said goodbye, or was not heard for one and a half intervals, absent;
// one never heard unknown (an old workstation, or a PC that is off). The
// socket is plain POSIX under a QSocketNotifier, like CSockSrv.
#include "net/NetAddress.h"
#include "net/presence/PresenceTable.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDnsSd;
class QSocketNotifier;

class CPresenceModel : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = 7789;

    struct Options {
        bool bAnnounce = true; // false: no hello, reply or goodbye (invisible)
        bool bBrowse = true;   // false: nothing is listed or asked
        std::chrono::milliseconds interval {std::chrono::seconds(60)};
        quint16 nListenPort = kPort; // 0: any free port (tests, korvidctl)
        quint16 nPeerPort = kPort;   // where the others listen
        quint16 nMessagePort = kPort; // the TCP port announced
        std::string strName;          // UTF-8
        std::string strVersion;
        CAcceptList acceptList; // datagrams from outside it are ignored
        // korvidctl: asks with probes, which are answered without listing
        // the asker, and sends no goodbye.
        bool bProbeOnly = false;
        // Publishes and browses through the Avahi daemon too (DNS-SD).
        bool bDnsSd = true;
        // Announces that messages may come over TLS (kCapTls).
        bool bTls = false;
    };

    struct Colleague {
        QString strName;    // as announced
        QString strAddress; // dotted for IPv4
        presence::State state = presence::State::Unknown;
        bool bTls = false; // announced TLS
    };

    explicit CPresenceModel(QObject* parent = nullptr);
    ~CPresenceModel() override; // says goodbye first

    // Opens the socket and says hello; false (ErrorString) when it cannot
    // be opened: the program then runs without presence.
    bool Start(const Options& options);
    // Says goodbye (when announcing) and closes the socket.
    void Stop();
    bool IsRunning() const { return m_fd >= 0; }
    QString ErrorString() const { return m_strError; }
    quint16 ListenPort() const { return m_nBoundPort; }
    const Options& CurrentOptions() const { return m_options; }

    // A changed name or announcement says hello again; announcing switched
    // off says goodbye. The port listened on stays.
    void SetOptions(const Options& options);
    // The address book's hosts, as typed (addresses or names). Names are
    // looked up off the event loop; a changed list says hello to the new.
    void SetHosts(const std::vector<std::string>& hosts);

    // The state of a host as typed in the address book.
    presence::State StateOf(const std::string& host) const;
    // A host of the list (as looked up) or one heard present: the listener
    // keeps part of the port for these.
    bool IsKnown(const CNetAddress& address) const;
    // The address a host as typed stands for; empty while unknown.
    QString AddressOf(const std::string& host) const;
    // Whether host (as typed, or an address) announced TLS when last heard.
    bool AnnouncesTls(const std::string& host) const;
    // The name a host announced, empty when never heard.
    QString AnnouncedName(const std::string& host) const;
    // Heard on the channel but not among the hosts, by address.
    std::vector<Colleague> Found() const;
    // Every host heard, by address.
    std::vector<Colleague> Heard() const;
    // Why nobody was found, in one line; empty when someone was, or while
    // the first round is still being answered.
    QString Diagnosis() const;

    // For the count a test prints: datagrams sent since the start.
    quint64 DatagramsSent() const { return m_nSent; }
    // Writes the table to path (one "address<TAB>state<TAB>name" line per
    // host heard, "<TAB>TLS" after it when the host announced TLS) after
    // each change, for korvidctl who and send, and support.
    void SetStateFile(const QString& path) { m_strStateFile = path; }
    // Asks every host once more now (korvidctl's rounds).
    void AskAgain() { SendRound(); }

    static QString StateText(presence::State state); // 在席, 不在, 不明
    // Why DNS-SD is not used (no Avahi daemon, a build without it); empty
    // while it is, or when it was not asked for.
    QString DnsSdError() const { return m_strDnsSdError; }

signals:
    // Something shown changed (a state, a name, a colleague found).
    void changed();
    // A host became present: its address first, then every host text of
    // the list that stands for it, so that what waits for it can go.
    void hostSeen(const QStringList& hosts);

private:
    struct Lookup;
    struct Host {
        std::string strText;
        std::optional<CNetAddress> address;
        bool bLooking = false;
    };

    void OnReadable();
    void Handle(const CNetAddress& from, const sockaddr* pFrom, unsigned nFromLength, const char* pData,
                std::size_t nSize);
    void SendRound();
    void SendTo(const CNetAddress& to, presence::Kind kind);
    void SendRaw(const sockaddr* pTo, unsigned nLength, presence::Kind kind);
    void Expire();
    void StartDnsSd();
    void OnServiceFound(const QString& strAddress, const QString& strName, quint32 nCapabilities);
    void OnServiceGone(const QString& strAddress);
    // A peer heard (a datagram, a service found): the table, the windows,
    // the outbox.
    void Hear(const CNetAddress& from, const presence::Datagram& d);
    void LookUp(Host& host);
    void OnLookedUp(const std::string& strText, std::optional<CNetAddress> address);
    void Changed();
    void WriteStateFile();
    QStringList HostTextsFor(const CNetAddress& address) const;
    bool IsOwnAddress(const CNetAddress& address) const;
    void ReadOwnAddresses();
    std::vector<CNetAddress> Targets() const;

    Options m_options;
    int m_fd = -1;
    bool m_bV6 = true;
    quint16 m_nBoundPort = 0;
    QSocketNotifier* m_pNotifier = nullptr;
    QTimer m_roundTimer;
    QTimer m_expireTimer;
    QTimer m_writeTimer;
    QString m_strError;
    QString m_strStateFile;
    std::vector<Host> m_hosts;
    std::vector<CNetAddress> m_ownAddresses;
    CDnsSd* m_pDnsSd = nullptr;
    QString m_strDnsSdError;
    std::map<CNetAddress, std::string> m_viaDnsSd; // published services, by address: their names
    presence::CPresenceTable m_table;
    // A colleague sends two an interval (a hello, a reply to ours), a
    // goodbye, korvidctl's probes; a flood, or a forged sender, gets two
    // answers a second at most.
    presence::CRateLimiter m_limiter {10, std::chrono::milliseconds(500)};
    std::shared_ptr<Lookup> m_pLookup;
    quint64 m_nSent = 0;
    int m_nRounds = 0;
    presence::Clock::time_point m_firstRound;
};
