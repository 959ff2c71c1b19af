#include "net/SockSrv.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The kernel caps a listen queue at net.core.somaxconn.
int SystemBacklog()
{
    QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool bOk = false;
    const int n = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt(&bOk) : 0;
    return bOk && n > 0 ? n : SOMAXCONN;
}

// A socket listening on address, or on every address, IPv6 and IPv4 alike
// (IPv4 alone where the system has no IPv6), or -1 with errno set.
int ListeningSocket(quint16 nPort, const std::optional<CNetAddress>& address)
{
    const int on = 1;
    const int off = 0;
    int fd = -1;
    int nBound = -1;
    const bool bOnlyV4 = address && address->IsV4();
    if (!bOnlyV4)
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sockaddr_in6 addr {};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_any;
        if (address)
            std::memcpy(&addr.sin6_addr, address->Bytes().data(), sizeof addr.sin6_addr);
        addr.sin6_port = htons(nPort);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        // A restart must not wait for the last run's connections to time out.
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        nBound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } else if (bOnlyV4 || (!address && errno == EAFNOSUPPORT)) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        if (address)
            std::memcpy(&addr.sin_addr, address->Bytes().data() + 12, sizeof addr.sin_addr);
        addr.sin_port = htons(nPort);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        nBound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } else {
        return -1;
    }
    // Accepted connections take this over from the listener: one that a kill
    // closes before its message is stored is reset, even in the moment
    // between accept4 and the receiver's own setting; and one refused at
    // once is reset by its close.
    const linger resetOnClose {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    // A burst of senders must wait in the queue, not overflow it.
    if (nBound != 0 || ::listen(fd, SystemBacklog()) != 0) {
        const int nError = errno;
        ::close(fd);
        errno = nError;
        return -1;
    }
    return fd;
}

// The port a bound socket got, 0 if it cannot be told.
quint16 BoundPort(int fd)
{
    sockaddr_storage addr {};
    socklen_t nLength = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0)
        return 0;
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
}

} // namespace

int CSockSrv::DefaultTotal()
{
    rlimit limit {};
    const rlim_t nDescriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    return static_cast<int>(std::clamp<rlim_t>(nDescriptors / 2, 16, 512));
}

CSockSrv::CSockSrv(QObject* pParent) : QObject(pParent)
{
    qRegisterMetaType<CMessData>();
    qRegisterMetaType<CKeyId>();
}

CSockSrv::~CSockSrv()
{
    // Connections still reading go with the listener, without a report.
    for (CSockClt* pClt : findChildren<CSockClt*>(Qt::FindDirectChildrenOnly))
        pClt->disconnect(this);
    StopListening();
}

void CSockSrv::StopListening()
{
    delete m_pNotifier;
    m_pNotifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_nPort = 0;
}

bool CSockSrv::Listen(quint16 nPort, const std::optional<CNetAddress>& address)
{
    Q_ASSERT(m_fd < 0);
    m_fd = ListeningSocket(nPort, address);
    if (m_fd < 0) {
        m_nError = errno;
        m_strError = QString::fromLocal8Bit(std::strerror(m_nError));
        return false;
    }
    m_nPort = BoundPort(m_fd);
    m_pNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_pNotifier->setEnabled(!m_bPaused);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CSockSrv::OnAcceptable);
    return true;
}

void CSockSrv::PauseAccepting()
{
    m_bPaused = true;
    if (m_pNotifier)
        m_pNotifier->setEnabled(false);
}

void CSockSrv::ResumeAccepting()
{
    m_bPaused = false;
    if (m_pNotifier)
        m_pNotifier->setEnabled(true);
}

void CSockSrv::SetReceiveDeadline(std::chrono::milliseconds deadline)
{
    m_receiveDeadline = deadline;
}

void CSockSrv::OnAcceptable()
{
    for (int n = 0; n < kAcceptBatch; ++n) {
        sockaddr_storage peer {};
        socklen_t nLength = sizeof peer;
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &nLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            const auto from = CNetAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&peer));
            const bool bSelf = from && IsOwnAddress(fd, *from);
            const bool bStranger = from && !bSelf && !(m_fnKnown && m_fnKnown(*from));
            quint64* pRefusal = nullptr;
            if (!from || !m_acceptList.Allows(*from))
                pRefusal = &m_refusals.nNotAllowed;
            else if (m_nConnections >= m_limits.nTotal
                     || (bStranger && m_nStrangers >= m_limits.nTotal - m_limits.nKeptForKnown))
                pRefusal = &m_refusals.nTotalFull;
            else if (!bSelf && HostFor(*from).nOpen >= m_limits.nPerHost)
                pRefusal = &m_refusals.nHostFull;
            else if (bStranger && NetworkOpen(from->Network(m_limits.nV4Prefix)) >= m_limits.nPerNetwork)
                pRefusal = &m_refusals.nNetworkFull;
            if (pRefusal) {
                ::close(fd); // a reset: linger 0 comes from the listener
                ++*pRefusal;
                emit refused();
            } else {
                TakeConnection(fd, *from, bSelf, bStranger);
            }
            continue;
        }
        const int nError = errno;
        if (nError == EINTR || nError == ECONNABORTED)
            continue; // the next one may be fine
        if (nError != EAGAIN && nError != EWOULDBLOCK)
            OnAcceptError(nError);
        return;
    }
    // More may wait: the notifier fires again at the next turn of the loop.
}

bool CSockSrv::IsOwnAddress(int fd, const CNetAddress& from)
{
    sockaddr_storage local {};
    socklen_t nLength = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &nLength) != 0)
        return false;
    const auto own = CNetAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&local));
    return own && *own == from;
}

void CSockSrv::TakeConnection(int fd, const CNetAddress& from, bool bSelf, bool bStranger)
{
    auto* pClt = new CSockClt(this);
    ++m_nConnections;
    ++HostFor(from).nOpen;
    // The network as counted now, so that the release finds it whatever
    // the limits become.
    std::optional<CNetAddress> network;
    if (bStranger) {
        network = from.Network(m_limits.nV4Prefix);
        ++m_nStrangers;
        ++m_networks[*network];
    }
    const QString strFrom = QString::fromStdString(from.ToString());
    connect(pClt, &QObject::destroyed, this, [this, from, network] { Release(from, network); });
    if (m_pTlsLink)
        pClt->SetTlsLink(m_pTlsLink);
    // A TLS connection's message takes its token before the handshake.
    pClt->SetTlsAdmission([this, from, bSelf] {
        if (bSelf || TakeMessageToken(from))
            return true;
        ++m_refusals.nOverRate;
        emit refused();
        return false;
    });
    connect(pClt, &CSockClt::received, this,
            [this, pClt, from, strFrom, bSelf](const CMessData& rec, const CSockClt::StoreReply& reply) {
                const CKeyId key = pClt->PeerKey();
                if (!bSelf && key.IsEmpty() && !TakeMessageToken(from)) {
                    reply(false); // reset: the sender may try again later
                    ++m_refusals.nOverRate;
                    emit refused();
                    return;
                }
                emit messageReceived(rec, strFrom, reply, key);
            });
    connect(pClt, &CSockClt::rejected, this, &CSockSrv::messageRejected);
    pClt->Receive(fd, m_receiveDeadline);
}

CSockSrv::Host& CSockSrv::HostFor(const CNetAddress& from)
{
    auto [it, bNew] = m_hosts.try_emplace(from);
    if (bNew) {
        it->second.dTokens = m_limits.nBurst;
        it->second.refilled = std::chrono::steady_clock::now();
    }
    return it->second;
}

int CSockSrv::NetworkOpen(const CNetAddress& network) const
{
    const auto it = m_networks.find(network);
    return it == m_networks.end() ? 0 : it->second;
}

void CSockSrv::Release(const CNetAddress& from, const std::optional<CNetAddress>& network)
{
    --m_nConnections;
    const auto it = m_hosts.find(from);
    if (it != m_hosts.end())
        --it->second.nOpen;
    if (network) {
        --m_nStrangers;
        const auto counted = m_networks.find(*network);
        if (counted != m_networks.end() && --counted->second <= 0)
            m_networks.erase(counted);
    }
    // Hosts are forgotten in bulk, when there are many: a burst of
    // addresses must not cost a map walk per connection.
    if (m_hosts.size() > 2 * static_cast<std::size_t>(m_limits.nTotal))
        ForgetIdleHosts();
}

bool CSockSrv::TakeMessageToken(const CNetAddress& from)
{
    Host& host = HostFor(from);
    const auto now = std::chrono::steady_clock::now();
    const double dEarned = std::chrono::duration<double>(now - host.refilled)
                         / std::chrono::duration<double>(m_limits.refill);
    host.dTokens = std::min<double>(m_limits.nBurst, host.dTokens + dEarned);
    host.refilled = now;
    if (host.dTokens < 1)
        return false;
    host.dTokens -= 1;
    return true;
}

void CSockSrv::ForgetIdleHosts()
{
    // A host with nothing open and its allowance full again is no
    // different from one never seen.
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(m_hosts, [&](const auto& entry) {
        const Host& host = entry.second;
        const double dEarned = std::chrono::duration<double>(now - host.refilled)
                             / std::chrono::duration<double>(m_limits.refill);
        return host.nOpen == 0 && host.dTokens + dEarned >= m_limits.nBurst;
    });
}

void CSockSrv::OnAcceptError(int nError)
{
    // No descriptor left, say. The connection stays in the queue, so the
    // notifier would fire again at once; yet giving up would leave the
    // kernel completing connections that nobody reads, and their senders
    // told the message went. So accepting pauses and is tried again shortly.
    m_pNotifier->setEnabled(false);
    emit acceptFailed(QString::fromLocal8Bit(std::strerror(nError)));
    QTimer::singleShot(kAcceptRetry, this, [this] {
        if (m_pNotifier && !m_bPaused)
            m_pNotifier->setEnabled(true);
    });
}
