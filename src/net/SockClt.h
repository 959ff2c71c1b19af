#pragma once
// One connection carrying one message. The sending half connects to another
// workstation and writes a message; the receiving half reads one message
// from a connection the listener accepted. Either way the object lives on
// the heap, reports once through a signal and then deletes itself; it never
// shows a window.
//
// Plain non-blocking sockets watched by QSocketNotifier on the object's
// thread: the Qt Network module and the libraries it loads would cost the
// resident tray program about 1.8 MB of memory for a few system calls.
#include "data/MessData.h"
#include "net/KeyId.h"
#include "net/PeerTrust.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>

class CTlsLink;
class QSocketNotifier;
namespace tlsmodule {
class ISession;
}

Q_DECLARE_METATYPE(CMessData)
Q_DECLARE_METATYPE(CKeyId)

class CSockClt : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = 7789;
    // A send with no outcome after this long counts as "does not answer".
    static constexpr std::chrono::milliseconds kConnectDeadline {20000};
    // An accepted connection that has not delivered a message by then is closed.
    static constexpr std::chrono::milliseconds kReceiveDeadline {10000};
    // A received message not reported stored by then is refused (the sender
    // gives up at 20 s and can send again).
    static constexpr std::chrono::milliseconds kStoreDeadline {15000};
    // What a TLS connection may carry from the peer in all: a handshake
    // (certificates of a few kB) and one message cut into records.
    static constexpr std::size_t kMaxTlsReceive = 32 * 1024;

    // What a connection taken over for a message shares with another
    // thread that may end it (see StoreReply::OnDisk).
    struct Storing;

    // Told once whether a received message is stored where the next start
    // finds it; may be called later, or never (the connection is then reset
    // when the object goes).
    class StoreReply {
    public:
        StoreReply() = default;
        void operator()(bool bStored) const
        {
            if (m_answer)
                m_answer(bStored);
        }
        // For the thread that writes the message: called the moment it is
        // on disk, it ends the connection in order at once, so the sender
        // need not wait for this thread's next turn. The reply is still
        // told as ever, and then only closes what is left.
        std::function<void()> OnDisk() const;

    private:
        friend class CSockClt;
        std::function<void(bool)> m_answer;
        std::shared_ptr<Storing> m_pStoring;
    };

    // How a send ended. The interface picks what to show for each. NoHost:
    // the name is not known; BadAddress: the destination is digits and dots
    // but no address; NameServer: the name could not be looked up for now;
    // Refused: the PC is up but nothing listens (Korvid does not run);
    // HostDown: the network says the PC is not there; NoAnswer: nothing
    // came back before the deadline. KeyChanged: the destination showed
    // another key than the one it is known by (nothing was sent);
    // TlsFailed: a destination that speaks TLS could not be reached over
    // it (nothing is ever sent to it in plain instead).
    enum class Outcome { Sent, NoSocket, NoHost, NoAnswer, TooLong, SendFailed, BadTime, BadAddress, NameServer,
                         Refused, HostDown, KeyChanged, TlsFailed };
    Q_ENUM(Outcome)
    // The keys of a KeyChanged send: the one expected and the one shown.
    struct KeyClash {
        CKeyId expected;
        CKeyId shown;
    };
    // The fixed Japanese text of an outcome, with what the user can do
    // ("送信しました" for Sent); with the keys of a KeyChanged send, naming both.
    static QString OutcomeText(Outcome outcome);
    static QString OutcomeText(Outcome outcome, const std::optional<KeyClash>& clash);
    // Whether the same message may get through later: the PC did not
    // answer, is off, does not run Korvid yet, or did not store it. A name
    // nobody knows or an address that cannot be one never gets better.
    static bool WorthRetrying(Outcome outcome);
    // Whether strHost is written as an address (digits and dots, or an IPv6
    // form) rather than a name; it may still be an impossible one.
    static bool LooksLikeAddress(const QString& strHost);

    explicit CSockClt(QObject* pParent = nullptr);
    ~CSockClt() override;

    // Sending half. Sends rec, as it stands, to strHost (a computer name or
    // an address) on nPort: the name is looked up, then connected to, then
    // the message is built, checked for length and written whole, and our
    // half of the connection is closed. It counts as sent only when the
    // receiver then closes its end, which it does once the message is
    // stored; a reset, or no close within the deadline, is a failure. The
    // outcome comes later, exactly once, through finished(); the object then
    // deletes itself. Returns false when no socket (or no thread for the
    // lookup) could be had: the outcome still follows, and the caller
    // should skip the rest of what it meant to do with this message.
    //
    // With a trust that says the host speaks TLS, the message goes over
    // TLS 1.3 only, never in plain: the receiver must show the key the
    // trust expects (else KeyChanged), and its orderly close is its
    // close_notify. The trust is told of each secure contact. Without a
    // trust, or for a host it does not know as Korvid, the message goes as
    // it always has.
    bool Send(const CMessData& rec, const QString& strHost, quint16 nPort = kPort);
    // How long a send may go without an outcome (tests shorten it).
    void SetConnectDeadline(std::chrono::milliseconds deadline);
    // Who is trusted for what; none: plain, as before. Set before Send.
    void SetPeerTrust(IPeerTrust* pTrust) { m_pTrust = pTrust; }
    // The key TLS uses, on either side; unset: CTlsLink::Default().
    void SetTlsLink(std::shared_ptr<CTlsLink> pLink) { m_pTlsLink = std::move(pLink); }
    // Receiving: asked once a connection turns out to be TLS, before the
    // handshake; false resets it unread (the listener's rate).
    void SetTlsAdmission(std::function<bool()> fnAdmit) { m_fnAdmitTls = std::move(fnAdmit); }

    // Receiving half: takes over fd, a connected socket, and reads at most
    // 1024 bytes, up to the sixth tab or until the sender closes. Reports
    // received() or rejected() (already before this returns, when the bytes
    // are there) and deletes itself. Once the receiver of
    // received() calls its reply with true (the message is on disk) the
    // connection is closed gracefully; false, no reply within
    // kStoreDeadline, a rejected message, or a program killed before that,
    // resets it, so the sender never takes it for delivered.
    void Receive(qintptr fd, std::chrono::milliseconds deadline = kReceiveDeadline);

    // The connection's descriptor while the object holds one, else -1; and
    // the bytes a receiving half has read so far. For tests, which act on
    // the connection from the other side of this class.
    int SocketDescriptor() const { return m_fd; }
    // The address the destination's name led to (dotted for IPv4), once
    // the lookup is done; empty before or when none was found.
    const QString& PeerAddress() const { return m_strPeerAddress; }
    qsizetype BytesReceived() const { return m_bytesIn.size(); }
    // The peer's key once a TLS handshake is done (either side); empty on
    // a plain connection.
    const CKeyId& PeerKey() const { return m_peerKey; }
    // Whether the TLS session was resumed (the handshake without keys).
    bool Resumed() const { return m_bResumed; }
    // The keys of a KeyChanged outcome.
    const std::optional<KeyClash>& Clash() const { return m_keyClash; }

    CMessData m_dataSend; // the outgoing record
    CMessData m_dataRecv; // the incoming record (state 1, m_nNo 0)

signals:
    // Sending: the destination accepted the connection; the message is
    // built and written right after this returns.
    void connected();
    // Sending: the outcome.
    void finished(CSockClt::Outcome outcome);
    // Receiving: a complete, well-formed message; connect directly, store
    // it, and call reply once it is durable.
    void received(const CMessData& rec, const CSockClt::StoreReply& reply);
    // Receiving: the connection ended without a usable message (for logs).
    void rejected(const QString& strReason);

private:
    friend class CHostLookup;
    enum class Phase { Idle, LookingUp, Connecting, Writing, Handshaking, AwaitingClose, Receiving, Storing, Done };
    // What a name lookup running on its own thread shares with this object.
    struct Lookup;
    // The address a lookup found; nLength 0 when none.
    struct Address {
        sockaddr_storage addr {};
        socklen_t nLength = 0;
        int nLookupError = 0; // getaddrinfo's, when nLength is 0
    };

    // getaddrinfo, blocking: for a thread of its own.
    static Address Resolve(const std::string& name);
    static QString AddressText(const Address& address);
    bool OpenSocket(int nFamily);
    // Closes the connection; with linger 0 set, that is a reset.
    void CloseSocket();
    // The orderly end that tells a sender its message is stored.
    void CloseInOrder();
    QSocketNotifier* Watch(int nType);
    bool StartLookup(const QString& strHost);
    void AbandonLookup();
    void ReportLater(Outcome outcome);
    void Report(Outcome outcome);
    void OnLookedUp(const Address& address);
    void OnWritable();
    void OnReadable();
    void OnConnected();
    void WriteOut();
    void AwaitReceiverClose();
    void OnReceiverActivity();
    void OnDeadline();
    // The connection broke or ran out of time: a send is told how far it
    // got, a receive still takes a message that arrived whole.
    void Fail(const QString& strWhyIncomplete, int nConnectError = 0);
    void ReadMessage();
    void EndReceive(const QString& strWhyIncomplete);
    void EndStoring(bool bStored);
    // The first bytes of a received connection tell TLS from plain.
    void Sniff();
    std::shared_ptr<CTlsLink> Link() const;
    // Receiving over TLS: the ticket and close_notify, for EndInOrder.
    void MakeCloseBytes(const std::shared_ptr<Storing>& pStoring);
    // Sending: a session whose ClientHello is made while the host is looked up.
    void PrepareTlsClient();
    void StartTlsClient();
    void StartTlsServer();
    // Takes what the peer sent into the session; false once the connection
    // broke (reset) or sent past kMaxTlsReceive.
    bool ReadIntoSession();
    // Sends what the session made; false when the connection broke.
    bool FlushTls();
    void DriveTlsSend();
    void ReadTlsMessage();
    // The message in m_bytesIn is complete: it is handed on for storing.
    void TakeMessage();

    Phase m_phase = Phase::Idle;
    int m_fd = -1;
    QSocketNotifier* m_pReadNotifier = nullptr;
    QSocketNotifier* m_pWriteNotifier = nullptr;
    QTimer m_timerDeadline;
    std::chrono::milliseconds m_connectDeadline = kConnectDeadline;
    std::shared_ptr<Lookup> m_pLookup;
    std::shared_ptr<Storing> m_pStoring; // while a received message is being stored
    quint16 m_nPort = kPort;
    QByteArray m_bytesOut;
    qsizetype m_nWritten = 0;
    QByteArray m_bytesIn;
    QString m_strPeerAddress;

    IPeerTrust* m_pTrust = nullptr;
    std::string m_strTrustHost; // the host as Send was given it (UTF-8)
    std::shared_ptr<CTlsLink> m_pTlsLink;
    std::function<bool()> m_fnAdmitTls;
    std::unique_ptr<tlsmodule::ISession> m_pTls;
    bool m_bSniffed = false;
    bool m_bTlsReady = false; // the handshake is done
    bool m_bPeerEnded = false; // the peer's FIN came
    bool m_bResumed = false;
    std::size_t m_nTlsIn = 0;  // bytes taken from the peer
    std::string m_tlsOut;      // made by the session, not yet with the kernel
    CKeyId m_peerKey;
    std::optional<KeyClash> m_keyClash;
};

// Looks a name up on a thread of its own, as a send does, and tells once the
// address it leads to (dotted for IPv4; empty when none), then deletes
// itself. Deleted before that, it tells nothing.
class CHostLookup : public QObject {
    Q_OBJECT
public:
    explicit CHostLookup(QObject* pParent = nullptr);
    ~CHostLookup() override;
    // False when no thread could be had (nothing is told then).
    bool Start(const QString& strHost);

signals:
    void found(const QString& strAddress);

private:
    struct Shared;
    std::shared_ptr<Shared> m_pShared;
};
