#include "net/SockClt.h"

#include "net/TlsLink.h"
#include "net/TlsModule.h"
#include "net/WireFormat.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QUrl>

#include <algorithm>
#include <span>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

std::string_view View(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString ErrnoText(int nError)
{
    return QString::fromLocal8Bit(std::strerror(nError));
}

// With linger 0, closing the socket resets the connection instead of ending
// it: what the kernel does for a program that dies while it is set.
void SetResetOnClose(int fd, bool bReset)
{
    const linger option {bReset ? 1 : 0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

ssize_t RecvNow(int fd, char* pBuffer, std::size_t nSize)
{
    ssize_t n;
    do
        n = ::recv(fd, pBuffer, nSize, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return n;
}

bool WouldBlock(int nError)
{
    return nError == EAGAIN || nError == EWOULDBLOCK;
}

} // namespace

// The lookup thread may finish after the object is gone; it posts its result
// only while pOwner is set, under the mutex the destructor takes to clear it.
struct CSockClt::Lookup {
    std::mutex mutex;
    CSockClt* pOwner = nullptr;
};

QString CSockClt::OutcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Sent: return QStringLiteral("送信しました");
    case Outcome::NoSocket: return QStringLiteral("クライアントソケットが作成できません");
    case Outcome::NoHost:
        return QStringLiteral("宛先のパソコン名が見つかりません。アドレス帳の宛先の名前を確かめてください。");
    case Outcome::BadAddress:
        return QStringLiteral("宛先のアドレスが正しくありません。アドレス帳の宛先を直してください。");
    case Outcome::NameServer:
        return QStringLiteral("宛先のパソコン名を今は調べられません（ネームサーバーが応答しません）。後で送り直してください。");
    case Outcome::Refused:
        return QStringLiteral("相手のパソコンで Korvid が動いていません。起動してもらうか、後で送り直してください。");
    case Outcome::HostDown:
        return QStringLiteral("宛名のパソコンが立ち上がっていません。電源が入っているか確かめるか、後で送り直してください。");
    case Outcome::NoAnswer:
        return QStringLiteral("相手方が応答しません。ネットワークにつながっているか確かめるか、後で送り直してください。");
    case Outcome::TooLong: return QStringLiteral("送信文字列が長すぎます。");
    case Outcome::SendFailed: return QStringLiteral("送信先が応答しません。");
    // A record whose times cannot be written (before 1970 or after 2106).
    case Outcome::BadTime: return QStringLiteral("送信する日時が正しくありません。");
    case Outcome::KeyChanged:
        return QStringLiteral("宛先のパソコンが、これまでと違う鍵を示しました。別のパソコンがなりすましているおそれがあるので、"
                              "送っていません。相手に鍵の ID（korvidctl id）を確かめてもらってください。");
    case Outcome::TlsFailed:
        return QStringLiteral("宛先のパソコンと暗号化した接続ができませんでした。この相手には暗号化なしでは送りません。"
                              "後で送り直してください。");
    }
    return {};
}

QString CSockClt::OutcomeText(Outcome outcome, const std::optional<KeyClash>& clash)
{
    if (outcome != Outcome::KeyChanged || !clash)
        return OutcomeText(outcome);
    return QStringLiteral("宛先のパソコンが、これまでと違う鍵を示しました（これまでの鍵 %1、示された鍵 %2）。"
                          "別のパソコンがなりすましているおそれがあるので、送っていません。"
                          "相手に鍵の ID（korvidctl id）を確かめてもらってください。")
        .arg(QString::fromStdString(clash->expected.Text()), QString::fromStdString(clash->shown.Text()));
}

bool CSockClt::WorthRetrying(Outcome outcome)
{
    switch (outcome) {
    case Outcome::NoAnswer:
    case Outcome::SendFailed:
    case Outcome::NameServer:
    case Outcome::Refused:
    case Outcome::HostDown:
    // Kept, never sent in plain: the user is told and may sort it out.
    case Outcome::KeyChanged:
    case Outcome::TlsFailed: return true;
    default: return false;
    }
}

bool CSockClt::LooksLikeAddress(const QString& strHost)
{
    const QString host = strHost.trimmed();
    if (host.contains(QLatin1Char(':')))
        return true;
    return !host.isEmpty() && host.contains(QLatin1Char('.'))
        && std::all_of(host.begin(), host.end(), [](QChar c) { return c == QLatin1Char('.') || c.isDigit(); });
}

CSockClt::CSockClt(QObject* pParent) : QObject(pParent)
{
    m_timerDeadline.setSingleShot(true);
    m_timerDeadline.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5% early
    connect(&m_timerDeadline, &QTimer::timeout, this, &CSockClt::OnDeadline);
}

CSockClt::~CSockClt()
{
    AbandonLookup();
    CloseSocket();
}

void CSockClt::SetConnectDeadline(std::chrono::milliseconds deadline)
{
    m_connectDeadline = deadline;
}

bool CSockClt::OpenSocket(int nFamily)
{
    m_fd = ::socket(nFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return m_fd >= 0;
}

struct CSockClt::Storing {
    std::mutex mutex;
    int fd = -1;              // -1 once the owner closes it
    std::size_t nBudget = 0;  // what the sender may still write of its message
    bool bEnded = false;      // the orderly end is sent
    std::string closeBytes;   // TLS: what ends the session (close_notify), held back until stored
    bool bTls = false;        // closeBytes are to come
    bool bCloseMade = false;  // closeBytes are there
    bool bEndAsked = false;   // stored before they were

    // Our end is shut first: the sender hears at once, and even a peer that
    // writes on gets the orderly end before any reset. Then what a sender
    // may still write (it should write nothing) is taken up to the
    // message's limit, as unread bytes turn a close into a reset.
    void EndInOrder()
    {
        const std::lock_guard lock(mutex);
        EndInOrderLocked();
    }
    void EndInOrderLocked()
    {
        if (fd < 0 || bEnded)
            return;
        if (bTls && !bCloseMade) {
            bEndAsked = true; // the owner ends it once it has made them
            return;
        }
        // A TLS sender takes only close_notify for "stored": a FIN alone
        // could be anyone's. It is a few dozen bytes into an empty buffer.
        if (!closeBytes.empty())
            ::send(fd, closeBytes.data(), closeBytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        char buffer[kMaxWireReceive];
        if (nBudget > 0)
            RecvNow(fd, buffer, std::min(nBudget, sizeof buffer));
        SetResetOnClose(fd, false);
        bEnded = true;
    }
};

std::function<void()> CSockClt::StoreReply::OnDisk() const
{
    return [pStoring = m_pStoring] {
        if (pStoring)
            pStoring->EndInOrder();
    };
}

void CSockClt::CloseSocket()
{
    for (QSocketNotifier** ppNotifier : {&m_pReadNotifier, &m_pWriteNotifier}) {
        if (*ppNotifier) {
            (*ppNotifier)->setEnabled(false);
            (*ppNotifier)->deleteLater(); // it may be the one whose signal runs now
            *ppNotifier = nullptr;
        }
    }
    if (m_fd < 0)
        return;
    if (m_pStoring) {
        const std::lock_guard lock(m_pStoring->mutex);
        m_pStoring->fd = -1; // another thread must not end a descriptor the number of which is reused
    }
    // Never a read here: a peer that keeps sending would hold the program
    // in this loop. Linger 0 (a receive that is not acknowledged) resets.
    ::close(m_fd); // not retried on EINTR: the descriptor is gone either way
    m_fd = -1;
}

void CSockClt::CloseInOrder()
{
    m_pStoring->EndInOrder(); // unless the writing thread did already
    CloseSocket();
}

QSocketNotifier* CSockClt::Watch(int nType)
{
    auto* pNotifier = new QSocketNotifier(m_fd, static_cast<QSocketNotifier::Type>(nType), this);
    connect(pNotifier, &QSocketNotifier::activated, this,
            nType == QSocketNotifier::Read ? &CSockClt::OnReadable : &CSockClt::OnWritable);
    return pNotifier;
}

bool CSockClt::Send(const CMessData& rec, const QString& strHost, quint16 nPort)
{
    Q_ASSERT(m_phase == Phase::Idle);
    m_dataSend = rec;
    m_nPort = nPort;
    m_strTrustHost = strHost.trimmed().toStdString();

    // The socket is made before anything else, so that the caller learns at
    // once when none can be had.
    if (!OpenSocket(AF_INET)) {
        ReportLater(Outcome::NoSocket);
        return false;
    }

    // A group in the address book has no address; a lookup of "" would
    // depend on the resolver.
    if (strHost.trimmed().isEmpty()) {
        ReportLater(Outcome::NoHost);
        return true;
    }
    // 10.77.0.999 would go to the name server as a name, and come back as
    // one nobody knows: it is told as what it is.
    if (LooksLikeAddress(strHost) && !strHost.contains(QLatin1Char('%'))) { // fe80::1%eth0 is the resolver's
        const QByteArray host = strHost.trimmed().toLatin1();
        unsigned char bytes[sizeof(in6_addr)];
        if (::inet_pton(host.contains(':') ? AF_INET6 : AF_INET, host.constData(), bytes) != 1) {
            ReportLater(Outcome::BadAddress);
            return true;
        }
    }
    // No thread for the lookup is as much a lack of resources as no socket.
    if (!StartLookup(strHost)) {
        ReportLater(Outcome::NoSocket);
        return false;
    }
    m_phase = Phase::LookingUp;
    m_timerDeadline.start(m_connectDeadline);
    // The lookup runs on its thread: the ClientHello (its key share above
    // all) is made meanwhile, not after the connection is there.
    if (m_pTrust && m_pTrust->SpeaksTls(m_strTrustHost))
        PrepareTlsClient();
    return true;
}

CSockClt::Address CSockClt::Resolve(const std::string& name)
{
    Address found;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    const int nResult = name.empty() ? EAI_NONAME : ::getaddrinfo(name.c_str(), nullptr, &hints, &pList);
    found.nLookupError = nResult;
    if (nResult == 0) {
        // IPv4 first: the office's machines are reached by it.
        const addrinfo* pChosen = nullptr;
        for (int nFamily : {AF_INET, AF_INET6})
            for (const addrinfo* p = pList; p && !pChosen; p = p->ai_next)
                if (p->ai_family == nFamily && p->ai_addrlen <= sizeof found.addr)
                    pChosen = p;
        if (pChosen) {
            std::memcpy(&found.addr, pChosen->ai_addr, pChosen->ai_addrlen);
            found.nLength = pChosen->ai_addrlen;
        }
        ::freeaddrinfo(pList);
    }
    return found;
}

QString CSockClt::AddressText(const Address& address)
{
    if (address.nLength == 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* pBytes = address.addr.ss_family == AF_INET6
                           ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address.addr)->sin6_addr)
                           : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address.addr)->sin_addr);
    return ::inet_ntop(address.addr.ss_family, pBytes, text, sizeof text) ? QString::fromLatin1(text) : QString();
}

// A lookup of its own shares with its thread what CSockClt's does.
struct CHostLookup::Shared {
    std::mutex mutex;
    CHostLookup* pOwner = nullptr;
};

CHostLookup::CHostLookup(QObject* pParent) : QObject(pParent) {}

CHostLookup::~CHostLookup()
{
    if (m_pShared) {
        const std::lock_guard lock(m_pShared->mutex);
        m_pShared->pOwner = nullptr;
    }
}

bool CHostLookup::Start(const QString& strHost)
{
    auto pShared = std::make_shared<Shared>();
    pShared->pOwner = this;
    const QByteArray name = strHost.contains(QLatin1Char(':')) ? strHost.toLatin1() : QUrl::toAce(strHost.trimmed());
    try {
        std::thread([pShared, name = name.toStdString()] {
            const QString address = CSockClt::AddressText(CSockClt::Resolve(name));
            const std::lock_guard lock(pShared->mutex);
            if (CHostLookup* pOwner = pShared->pOwner)
                QMetaObject::invokeMethod(
                    pOwner,
                    [pOwner, address] {
                        emit pOwner->found(address);
                        pOwner->deleteLater();
                    },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    m_pShared = std::move(pShared);
    return true;
}

bool CSockClt::StartLookup(const QString& strHost)
{
    // getaddrinfo blocks, for as long as a silent name server makes it, so
    // it runs on a thread of its own; the deadline does not wait for it.
    auto pLookup = std::make_shared<Lookup>();
    pLookup->pOwner = this;
    // A name in other letters is looked up in its ASCII (punycode) form.
    const QByteArray name = strHost.contains(QLatin1Char(':')) ? strHost.toLatin1() : QUrl::toAce(strHost);
    try {
        std::thread([pLookup, name = name.toStdString()] {
            const Address found = Resolve(name);
            const std::lock_guard lock(pLookup->mutex);
            if (CSockClt* pOwner = pLookup->pOwner)
                QMetaObject::invokeMethod(
                    pOwner, [pOwner, found] { pOwner->OnLookedUp(found); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    m_pLookup = std::move(pLookup);
    return true;
}

void CSockClt::AbandonLookup()
{
    if (!m_pLookup)
        return;
    {
        const std::lock_guard lock(m_pLookup->mutex);
        m_pLookup->pOwner = nullptr;
    }
    m_pLookup.reset();
}

void CSockClt::Receive(qintptr fd, std::chrono::milliseconds deadline)
{
    Q_ASSERT(m_phase == Phase::Idle && fd >= 0);
    m_phase = Phase::Receiving;
    m_fd = static_cast<int>(fd);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    // Until the message is stored, a close by anyone but us resets the
    // connection: a sender must not take a crash after reading for delivery.
    SetResetOnClose(m_fd, true);
    m_pReadNotifier = Watch(QSocketNotifier::Read);
    m_timerDeadline.start(deadline);
    // A sender writes as soon as it is connected, so its message has often
    // come by the time it is accepted: read now, not a turn of the loop later
    // (after a look at its first bytes, which may start a TLS handshake).
    Sniff();
}

void CSockClt::ReportLater(Outcome outcome)
{
    // Outcomes found inside Send still arrive after it returned, like all others.
    m_phase = Phase::Done;
    QMetaObject::invokeMethod(
        this, [this, outcome] { Report(outcome); }, Qt::QueuedConnection);
}

void CSockClt::Report(Outcome outcome)
{
    m_timerDeadline.stop();
    AbandonLookup();
    m_phase = Phase::Done;
    CloseSocket();
    emit finished(outcome);
    deleteLater();
}

void CSockClt::OnLookedUp(const Address& address)
{
    m_pLookup.reset();
    if (m_phase != Phase::LookingUp)
        return;
    if (address.nLength == 0) {
        // A name server that does not answer now may later; the others
        // are answers.
        const int nError = address.nLookupError;
        Report(nError == EAI_AGAIN ? Outcome::NameServer : Outcome::NoHost);
        return;
    }
    Address target = address;
    m_strPeerAddress = AddressText(address);
    if (target.addr.ss_family == AF_INET6) {
        // The socket made in Send is IPv4; a host known by IPv6 only gets
        // a fresh one.
        CloseSocket();
        if (!OpenSocket(AF_INET6)) {
            Report(Outcome::NoSocket);
            return;
        }
        reinterpret_cast<sockaddr_in6*>(&target.addr)->sin6_port = htons(m_nPort);
    } else {
        reinterpret_cast<sockaddr_in*>(&target.addr)->sin_port = htons(m_nPort);
    }
    m_phase = Phase::Connecting;
    // Non-blocking: the socket turns writable when the connection is made or
    // has failed. An interrupted connect goes on in the background.
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&target.addr), target.nLength) != 0
        && errno != EINPROGRESS && errno != EINTR) {
        const int nError = errno;
        Fail(QStringLiteral("connect: %1").arg(ErrnoText(nError)), nError);
        return;
    }
    m_pWriteNotifier = Watch(QSocketNotifier::Write);
}

void CSockClt::OnWritable()
{
    if (m_phase == Phase::Connecting) {
        int nError = 0;
        socklen_t nLength = sizeof nError;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0)
            nError = errno;
        if (nError != 0)
            Fail(QStringLiteral("connect: %1").arg(ErrnoText(nError)), nError);
        else
            OnConnected();
    } else if (m_phase == Phase::Writing) {
        WriteOut();
    } else if (m_pTls && (m_phase == Phase::Handshaking || m_phase == Phase::AwaitingClose)) {
        if (!FlushTls())
            Fail(QStringLiteral("TLS: the connection broke"));
    } else if (m_pTls && m_phase == Phase::Receiving) {
        if (!FlushTls())
            EndReceive(QStringLiteral("TLS: the connection broke"));
    }
}

void CSockClt::OnReadable()
{
    if (m_pTls && (m_phase == Phase::Handshaking || m_phase == Phase::AwaitingClose))
        DriveTlsSend();
    else if (m_phase == Phase::AwaitingClose)
        OnReceiverActivity();
    else if (m_phase == Phase::Receiving && !m_bSniffed)
        Sniff();
    else if (m_phase == Phase::Receiving && m_pTls)
        ReadTlsMessage();
    else if (m_phase == Phase::Receiving)
        ReadMessage();
}

void CSockClt::OnConnected()
{
    m_phase = Phase::Writing;
    m_pWriteNotifier->setEnabled(false);
    emit connected();
    if (m_phase != Phase::Writing)
        return;
    // The message is built once the destination answered, so a message that
    // cannot go is refused on an open connection, which then closes without
    // data; an unknown or silent destination is reported first.
    auto wire = EncodeWireMessage(m_dataSend);
    if (!wire) {
        Report(Outcome::BadTime);
        return;
    }
    if (!WireMessageFits(*wire)) {
        Report(Outcome::TooLong);
        return;
    }
    m_bytesOut = QByteArray(wire->data(), static_cast<qsizetype>(wire->size()));
    if (m_pTrust && m_pTrust->SpeaksTls(m_strTrustHost)) {
        StartTlsClient();
    } else {
        m_pTls.reset(); // one made in advance, had the host spoken TLS then
        WriteOut();
    }
}

void CSockClt::WriteOut()
{
    while (m_nWritten < m_bytesOut.size()) {
        const ssize_t n = ::send(m_fd, m_bytesOut.constData() + m_nWritten,
                                 static_cast<std::size_t>(m_bytesOut.size() - m_nWritten),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_nWritten += n;
        } else if (errno == EINTR) {
            continue;
        } else if (WouldBlock(errno)) {
            m_pWriteNotifier->setEnabled(true); // the rest goes when there is room
            return;
        } else {
            Report(Outcome::SendFailed);
            return;
        }
    }
    AwaitReceiverClose();
}

void CSockClt::AwaitReceiverClose()
{
    // Every byte is with the kernel, which is not delivery. Our half ends
    // here; the receiver's close then says the message is stored, its reset
    // that it is not.
    m_pWriteNotifier->setEnabled(false);
    ::shutdown(m_fd, SHUT_WR);
    m_phase = Phase::AwaitingClose;
    m_pReadNotifier = Watch(QSocketNotifier::Read);
}

void CSockClt::OnReceiverActivity()
{
    char buffer[512];
    // A receiver has nothing to say: whatever comes is dropped, a few
    // buffers a turn, so that one that keeps writing cannot hold the loop.
    for (int nTurn = 0; nTurn < 8; ++nTurn) {
        const ssize_t n = RecvNow(m_fd, buffer, sizeof buffer);
        if (n > 0)
            continue;
        if (n == 0) {
            Report(Outcome::Sent);
            return;
        }
        if (!WouldBlock(errno))
            Report(Outcome::SendFailed); // reset: the message was not stored
        return;
    }
}

void CSockClt::OnDeadline()
{
    Fail(QStringLiteral("no complete message before the deadline"));
}

void CSockClt::Fail(const QString& strWhyIncomplete, int nConnectError)
{
    switch (m_phase) {
    case Phase::LookingUp:
    case Phase::Connecting:
        // What the system says of a connection that was not made.
        switch (nConnectError) {
        case ECONNREFUSED: Report(Outcome::Refused); break;
        case EHOSTUNREACH:
        case EHOSTDOWN:
        case ENETUNREACH: Report(Outcome::HostDown); break;
        default: Report(Outcome::NoAnswer); break;
        }
        break;
    case Phase::Handshaking:
        Report(Outcome::TlsFailed);
        break;
    case Phase::Writing:
    case Phase::AwaitingClose:
        Report(Outcome::SendFailed);
        break;
    case Phase::Receiving:
        if (m_pTls) {
            EndReceive(strWhyIncomplete);
            break;
        }
        ReadMessage(); // what arrived before the end still counts
        if (m_phase == Phase::Receiving)
            EndReceive(strWhyIncomplete);
        break;
    case Phase::Storing:
        EndStoring(false); // never stored: the sender may send again
        break;
    case Phase::Idle:
    case Phase::Done:
        break;
    }
}

void CSockClt::ReadMessage()
{
    if (m_phase != Phase::Receiving)
        return;
    const qsizetype nMax = static_cast<qsizetype>(kMaxWireReceive);
    QString strEnded; // why no more bytes can come, once none can
    while (m_bytesIn.size() < nMax) {
        char buffer[kMaxWireReceive];
        const ssize_t n = RecvNow(m_fd, buffer, static_cast<std::size_t>(nMax - m_bytesIn.size()));
        if (n > 0) {
            m_bytesIn.append(buffer, n);
            continue;
        }
        if (n == 0)
            strEnded = QStringLiteral("closed before the sixth tab");
        else if (!WouldBlock(errno))
            strEnded = QStringLiteral("connection error before the sixth tab: %1").arg(ErrnoText(errno));
        break;
    }
    if (WireMessageEnd(View(m_bytesIn)) == std::string_view::npos) {
        if (m_bytesIn.size() >= nMax)
            EndReceive(QStringLiteral("no sixth tab within %1 bytes").arg(nMax));
        else if (!strEnded.isEmpty())
            EndReceive(strEnded);
        return;
    }
    TakeMessage();
}

void CSockClt::TakeMessage()
{
    const qsizetype nMax = static_cast<qsizetype>(kMaxWireReceive);
    WireParse parse = DecodeWireMessage(View(m_bytesIn));
    if (parse.status != WireParse::Ok) {
        EndReceive(QStringLiteral("a time field is not 12 digits of a valid time"));
        return;
    }
    m_dataRecv = parse.rec;
    m_phase = Phase::Storing;
    // Whatever the connection does while the message is stored is not
    // looked at.
    m_pReadNotifier->setEnabled(false);
    m_timerDeadline.start(kStoreDeadline);
    m_pStoring = std::make_shared<Storing>();
    m_pStoring->fd = m_fd;
    m_pStoring->nBudget = static_cast<std::size_t>(nMax - m_bytesIn.size());
    if (m_pTls) {
        if (m_pWriteNotifier)
            m_pWriteNotifier->setEnabled(false);
        m_pStoring->nBudget = kMaxWireReceive;
        m_pStoring->bTls = true;
    }
    StoreReply reply;
    reply.m_pStoring = m_pStoring;
    reply.m_answer = [self = QPointer<CSockClt>(this)](bool bStored) {
        if (self && self->m_phase == Phase::Storing)
            self->EndStoring(bStored);
    };
    const std::shared_ptr<Storing> pStoring = m_pStoring;
    emit received(m_dataRecv, reply);
    // While the message is written: what ends the session, the ticket for
    // the next send first.
    if (m_phase == Phase::Storing)
        MakeCloseBytes(pStoring);
}

void CSockClt::MakeCloseBytes(const std::shared_ptr<Storing>& pStoring)
{
    if (!m_pTls || !pStoring || !pStoring->bTls)
        return;
    const std::lock_guard lock(pStoring->mutex);
    if (pStoring->bCloseMade)
        return;
    // close_notify is sent only once the message is stored (StoreReply::
    // OnDisk may do it from the writer's thread, which must not touch the
    // session); what the session still had for the peer goes before it.
    m_pTls->Close();
    pStoring->closeBytes = m_tlsOut + m_pTls->TakeOutgoing();
    m_tlsOut.clear();
    pStoring->bCloseMade = true;
    if (pStoring->bEndAsked)
        pStoring->EndInOrderLocked();
}

void CSockClt::EndStoring(bool bStored)
{
    m_phase = Phase::Done;
    m_timerDeadline.stop();
    // An ordinary end says "stored"; a reset says it is not.
    if (bStored && m_fd >= 0) {
        MakeCloseBytes(m_pStoring); // when stored at once, inside received
        CloseInOrder();
    } else {
        CloseSocket(); // linger is still 0
    }
    deleteLater();
}

void CSockClt::EndReceive(const QString& strReason)
{
    m_phase = Phase::Done;
    m_timerDeadline.stop();
    CloseSocket(); // reset: linger is still 0
    emit rejected(strReason);
    deleteLater();
}

// ---- TLS ------------------------------------------------------------------

namespace {

// A connection whose second byte is late is looked at again after this.
constexpr std::chrono::milliseconds kSniffAgain {20};

void SetNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

CKeyId KeyOfDigest(const std::string& digest)
{
    return CKeyId::FromDigest(std::span(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()));
}

} // namespace

std::shared_ptr<CTlsLink> CSockClt::Link() const
{
    return m_pTlsLink ? m_pTlsLink : CTlsLink::Default();
}

void CSockClt::Sniff()
{
    // Peeked, not read: a plain message is then read exactly as ever.
    char first[2];
    ssize_t n;
    do
        n = ::recv(m_fd, first, sizeof first, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && WouldBlock(errno))
        return;
    const FirstBytes kind = n > 0 ? ClassifyFirstBytes(std::string_view(first, static_cast<std::size_t>(n)))
                                  : FirstBytes::Plain; // the end or an error: the plain path says which
    if (kind == FirstBytes::Undecided) {
        // The byte stays unread, so the notifier would fire at once again.
        m_pReadNotifier->setEnabled(false);
        QTimer::singleShot(kSniffAgain, this, [this] {
            if (m_phase == Phase::Receiving && m_pReadNotifier) {
                m_pReadNotifier->setEnabled(true);
                Sniff();
            }
        });
        return;
    }
    m_bSniffed = true;
    if (kind == FirstBytes::Tls)
        StartTlsServer();
    else
        ReadMessage();
}

void CSockClt::StartTlsServer()
{
    const std::shared_ptr<CTlsLink> pLink = Link();
    std::string error;
    tlsmodule::IContext* pContext = pLink ? pLink->Context(&error) : nullptr;
    if (!pContext) {
        EndReceive(QStringLiteral("TLS is not available here: %1").arg(QString::fromStdString(error)));
        return;
    }
    // The listener's rate applies before any work on the handshake.
    if (m_fnAdmitTls && !m_fnAdmitTls()) {
        m_phase = Phase::Done;
        m_timerDeadline.stop();
        CloseSocket();
        deleteLater();
        return;
    }
    m_pTls = pContext->Server();
    SetNoDelay(m_fd);
    if (!m_pTls) {
        EndReceive(QStringLiteral("TLS: no session"));
        return;
    }
    ReadTlsMessage();
}

bool CSockClt::ReadIntoSession()
{
    char buffer[4096];
    for (;;) {
        const std::size_t nRoom = kMaxTlsReceive - m_nTlsIn;
        if (nRoom == 0)
            return false;
        const ssize_t n = RecvNow(m_fd, buffer, std::min(sizeof buffer, nRoom));
        if (n > 0) {
            m_nTlsIn += static_cast<std::size_t>(n);
            m_pTls->Incoming(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            m_bPeerEnded = true;
        return n == 0 || WouldBlock(errno);
    }
}

bool CSockClt::FlushTls()
{
    m_tlsOut += m_pTls->TakeOutgoing();
    while (!m_tlsOut.empty()) {
        const ssize_t n = ::send(m_fd, m_tlsOut.data(), m_tlsOut.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_tlsOut.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && WouldBlock(errno)) {
            if (!m_pWriteNotifier)
                m_pWriteNotifier = Watch(QSocketNotifier::Write);
            m_pWriteNotifier->setEnabled(true);
            return true;
        } else {
            return false;
        }
    }
    if (m_pWriteNotifier)
        m_pWriteNotifier->setEnabled(false);
    return true;
}

void CSockClt::PrepareTlsClient()
{
    const std::shared_ptr<CTlsLink> pLink = Link();
    tlsmodule::IContext* pContext = pLink ? pLink->Context() : nullptr;
    if (!pContext)
        return; // StartTlsClient tries again, and says why
    m_pTls = pContext->Client(m_strTrustHost + "\t" + std::to_string(m_nPort));
    if (m_pTls && m_pTls->Handshake() == tlsmodule::Step::Failed)
        m_pTls.reset(); // a fresh one then, which will fail again and say so
}

void CSockClt::StartTlsClient()
{
    std::string error;
    if (!m_pTls) {
        const std::shared_ptr<CTlsLink> pLink = Link();
        tlsmodule::IContext* pContext = pLink ? pLink->Context(&error) : nullptr;
        m_pTls = pContext ? pContext->Client(m_strTrustHost + "\t" + std::to_string(m_nPort)) : nullptr;
    }
    if (!m_pTls) {
        if (!error.empty())
            qWarning("korvid: %s", error.c_str());
        Report(Outcome::TlsFailed);
        return;
    }
    m_phase = Phase::Handshaking;
    SetNoDelay(m_fd); // each flight is written whole: Nagle would only hold it back
    m_pReadNotifier = Watch(QSocketNotifier::Read);
    DriveTlsSend();
}

void CSockClt::DriveTlsSend()
{
    if (!ReadIntoSession()) {
        Fail(QStringLiteral("TLS: the connection broke"));
        return;
    }
    if (m_phase == Phase::Handshaking) {
        const tlsmodule::Step step = m_pTls->Handshake();
        // The last flight of the handshake goes with the message, in one write.
        if ((step != tlsmodule::Step::Done && !FlushTls()) || step == tlsmodule::Step::Failed
            || step == tlsmodule::Step::Closed || (step == tlsmodule::Step::Again && m_bPeerEnded)) {
            Report(Outcome::TlsFailed);
            return;
        }
        if (step == tlsmodule::Step::Again)
            return;
        m_peerKey = KeyOfDigest(m_pTls->PeerKeyDigest());
        m_bResumed = m_pTls->Resumed();
        const std::optional<CKeyId> expected = m_pTrust->ExpectedKey(m_strTrustHost);
        if (m_peerKey.IsEmpty() || (expected && *expected != m_peerKey)) {
            // Not a byte of the message goes to a key that is not the one
            // the colleague is known by.
            m_keyClash = KeyClash {expected.value_or(CKeyId()), m_peerKey};
            Report(Outcome::KeyChanged);
            return;
        }
        m_pTrust->SecureContact(m_strTrustHost, m_peerKey);
        if (!m_pTls->Write(std::string_view(m_bytesOut.constData(), static_cast<std::size_t>(m_bytesOut.size())))
            || !FlushTls()) {
            Report(Outcome::SendFailed);
            return;
        }
        m_phase = Phase::AwaitingClose;
    }
    // The receiver says nothing but its tickets, then close_notify once the
    // message is stored; a FIN or reset without it is not "stored".
    std::string dropped;
    const tlsmodule::Step step = m_pTls->Read(dropped, kMaxTlsReceive);
    if (step == tlsmodule::Step::Closed)
        Report(Outcome::Sent);
    else if (step == tlsmodule::Step::Failed || m_bPeerEnded || !FlushTls())
        Report(Outcome::SendFailed);
}

void CSockClt::ReadTlsMessage()
{
    if (m_phase != Phase::Receiving)
        return;
    if (!ReadIntoSession()) {
        EndReceive(m_nTlsIn >= kMaxTlsReceive ? QStringLiteral("TLS: more than %1 bytes").arg(kMaxTlsReceive)
                                               : QStringLiteral("TLS: connection error: %1").arg(ErrnoText(errno)));
        return;
    }
    if (!m_bTlsReady) {
        const tlsmodule::Step step = m_pTls->Handshake();
        m_tlsOut += m_pTls->TakeOutgoing();
        if (!FlushTls()) {
            EndReceive(QStringLiteral("TLS: the connection broke in the handshake"));
            return;
        }
        if (step == tlsmodule::Step::Failed || step == tlsmodule::Step::Closed) {
            EndReceive(QStringLiteral("TLS handshake: %1").arg(QString::fromStdString(m_pTls->Error())));
            return;
        }
        if (step == tlsmodule::Step::Again) {
            if (m_bPeerEnded)
                EndReceive(QStringLiteral("TLS: closed in the handshake"));
            return;
        }
        m_bTlsReady = true;
        m_peerKey = KeyOfDigest(m_pTls->PeerKeyDigest());
        m_bResumed = m_pTls->Resumed();
        if (m_peerKey.IsEmpty()) {
            EndReceive(QStringLiteral("TLS: the peer showed no key"));
            return;
        }
    }
    std::string plain;
    const std::size_t nRoom = kMaxWireReceive - static_cast<std::size_t>(m_bytesIn.size());
    const tlsmodule::Step step = m_pTls->Read(plain, nRoom);
    m_bytesIn.append(plain.data(), static_cast<qsizetype>(plain.size()));
    if (!FlushTls()) {
        EndReceive(QStringLiteral("TLS: the connection broke"));
        return;
    }
    if (WireMessageEnd(View(m_bytesIn)) != std::string_view::npos) {
        TakeMessage();
        return;
    }
    if (static_cast<std::size_t>(m_bytesIn.size()) >= kMaxWireReceive)
        EndReceive(QStringLiteral("no sixth tab within %1 bytes").arg(kMaxWireReceive));
    else if (step == tlsmodule::Step::Failed)
        EndReceive(QStringLiteral("TLS: %1").arg(QString::fromStdString(m_pTls->Error())));
    else if (step == tlsmodule::Step::Closed || m_bPeerEnded)
        EndReceive(QStringLiteral("closed before the sixth tab"));
}
