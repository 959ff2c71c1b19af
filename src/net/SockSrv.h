#pragma once
// The listening socket. Every accepted connection gets its own CSockClt,
// which reads the one message the connection carries; a complete message
// comes out of messageReceived() as a record in state 1, with the reply
// that acknowledges it once it is stored.
//
// A connection whose first bytes are a TLS handshake is received over TLS
// 1.3 with the installation's key (see CSockClt); the message inside is the
// same, and messageReceived names the key the sender showed. The limits
// below apply to it before the handshake: its message's token is taken
// before any work on the keys.
//
// The plain protocol has no authentication, so the listener keeps any one host
// from crowding out the others: connections from outside the accept-list,
// past a host's share, past a stranger's network's share, past the
// strangers' part or past the total are reset before anything is read,
// and a host's messages past its rate are reset unread into the store. The
// machine itself (a connection from the very address it reaches) has no
// share or rate: its user's scripts are not the danger.
#include "data/MessData.h"
#include "net/NetAddress.h"
#include "net/SockClt.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSocketNotifier;

class CSockSrv : public QObject {
    Q_OBJECT
public:
    explicit CSockSrv(QObject* pParent = nullptr);
    ~CSockSrv() override;

    // What one host, and all together, may take of the receiver.
    struct Limits {
        // Open connections of one address. A sender opens one per message
        // and waits for its outcome; a few cover two users of one machine.
        int nPerHost = 4;
        // Open connections in all: well below the usual 1,024 descriptors
        // a process may have (see DefaultTotal).
        int nTotal = 512;
        // Messages one address may have turned into notes: a burst, then
        // one per interval. A colleague typing ten in a minute, or a script
        // sending thirty at once, stays far below it.
        int nBurst = 30;
        std::chrono::milliseconds refill {1000};
        // Open connections of one network of strangers (hosts neither the
        // address book nor presence knows): an IPv6 /64 counts as one host,
        // as one machine may take any address of it; IPv4 by nV4Prefix.
        int nPerNetwork = 4;
        int nV4Prefix = 32;
        // Of nTotal, kept for known hosts: strangers filling the port
        // never reset a colleague.
        int nKeptForKnown = 0;
    };
    // Connections reset, by why; for the log and for tests.
    struct Refusals {
        quint64 nNotAllowed = 0; // outside the accept-list
        quint64 nHostFull = 0;   // past the host's open connections
        quint64 nTotalFull = 0;  // past all open connections
        quint64 nOverRate = 0;   // a message past the host's rate
        quint64 nNetworkFull = 0; // past the open connections of a stranger's network
        quint64 Sum() const { return nNotAllowed + nHostFull + nTotalFull + nOverRate + nNetworkFull; }
    };
    // Half the process's descriptor limit, at most 512.
    static int DefaultTotal();

    // Listens on address (every address, IPv6 and IPv4, when none) with the
    // longest queue of waiting connections the system allows; port 0 takes
    // any free port (tests).
    bool Listen(quint16 nPort = CSockClt::kPort, const std::optional<CNetAddress>& address = {});
    // Closes the listening socket (connections being read go on); Listen
    // may be called again.
    void StopListening();
    // While paused, connections wait in the queue, unread and unanswered
    // (their senders are not told anything yet).
    void PauseAccepting();
    void ResumeAccepting();
    // The port listened on; 0 when not listening.
    quint16 Port() const { return m_nPort; }
    // Why Listen failed.
    QString ErrorString() const { return m_strError; }
    // The errno of that failure (EADDRINUSE: someone else holds the port).
    int ErrorNumber() const { return m_nError; }

    // How long an accepted connection may take to deliver its message.
    void SetReceiveDeadline(std::chrono::milliseconds deadline);
    // Connections accepted and not yet released.
    int ConnectionCount() const { return m_nConnections; }

    void SetLimits(const Limits& limits) { m_limits = limits; }
    const Limits& CurrentLimits() const { return m_limits; }
    // Whether an address is a known host (the address book's, or one that
    // presence has heard); none: nobody is.
    void SetKnownHosts(std::function<bool(const CNetAddress&)> fnKnown) { m_fnKnown = std::move(fnKnown); }
    // Who may connect from now on; connections already open stay.
    void SetAcceptList(const CAcceptList& list) { m_acceptList = list; }
    const Refusals& RefusalCounts() const { return m_refusals; }
    // The key TLS connections are received with; unset: CTlsLink::Default().
    void SetTlsLink(std::shared_ptr<CTlsLink> pLink) { m_pTlsLink = std::move(pLink); }

signals:
    // A complete message from the host at strFromAddress; reply once it is
    // stored (see CSockClt::received). peerKey: the key the sender showed
    // over TLS (authenticated by the handshake, not yet judged); empty for
    // a plain message.
    void messageReceived(const CMessData& rec, const QString& strFromAddress,
                         const CSockClt::StoreReply& reply, const CKeyId& peerKey);
    // A connection ended without a usable message; it was discarded.
    void messageRejected(const QString& strReason);
    // A waiting connection could not be accepted (for logs).
    void acceptFailed(const QString& strReason);
    // A connection or a message was reset by a limit (see RefusalCounts).
    void refused();

private:
    // What the listener remembers of one sending address: its open
    // connections and the messages it may still send now.
    struct Host {
        int nOpen = 0;
        double dTokens = 0;
        std::chrono::steady_clock::time_point refilled;
    };
    // Accepted per turn of the event loop, so that a flood waiting in the
    // queue does not hold up the connections already being read.
    static constexpr int kAcceptBatch = 64;

    // After a failed accept, accepting resumes after this pause.
    static constexpr std::chrono::milliseconds kAcceptRetry {250};

    void OnAcceptable();
    // bSelf: the machine sends to itself (from one of its own addresses to
    // the same), as the user's scripts do; no share or rate limits it.
    // bStranger: counted against its network and the strangers' part.
    void TakeConnection(int fd, const CNetAddress& from, bool bSelf, bool bStranger);
    static bool IsOwnAddress(int fd, const CNetAddress& from);
    void OnAcceptError(int nError);
    // network: the stranger's network counted at the take; none for a known host.
    void Release(const CNetAddress& from, const std::optional<CNetAddress>& network);
    int NetworkOpen(const CNetAddress& network) const;
    // Takes one message from the host's allowance; false when it has none.
    bool TakeMessageToken(const CNetAddress& from);
    Host& HostFor(const CNetAddress& from);
    void ForgetIdleHosts();

    int m_fd = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    quint16 m_nPort = 0;
    QString m_strError;
    int m_nError = 0;
    std::chrono::milliseconds m_receiveDeadline = CSockClt::kReceiveDeadline;
    int m_nConnections = 0;
    bool m_bPaused = false;
    Limits m_limits {.nTotal = DefaultTotal(), .nKeptForKnown = DefaultTotal() / 4};
    CAcceptList m_acceptList;
    Refusals m_refusals;
    std::map<CNetAddress, Host> m_hosts;
    std::function<bool(const CNetAddress&)> m_fnKnown;
    int m_nStrangers = 0;                   // open connections of strangers
    std::map<CNetAddress, int> m_networks;  // strangers' open connections by network
    std::shared_ptr<CTlsLink> m_pTlsLink;
};
