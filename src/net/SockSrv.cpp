#include "net/SockSrv.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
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

// A socket listening on every address, IPv6 and IPv4 alike (IPv4 alone
// where the system has no IPv6), or -1 with errno set.
int ListeningSocket(quint16 nPort)
{
    const int on = 1;
    const int off = 0;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int nBound = -1;
    if (fd >= 0) {
        sockaddr_in6 addr {};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_any;
        addr.sin6_port = htons(nPort);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        // A restart must not wait for the last run's connections to time out.
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        nBound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } else if (errno == EAFNOSUPPORT) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(nPort);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        nBound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } else {
        return -1;
    }
    // Accepted connections take this over from the listener: one that a kill
    // closes before its message is stored is reset, even in the moment
    // between accept4 and the receiver's own setting.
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

CSockSrv::CSockSrv(QObject* pParent) : QObject(pParent)
{
    qRegisterMetaType<CMessData>();
}

CSockSrv::~CSockSrv()
{
    // Connections still reading go with the listener, without a report.
    for (CSockClt* pClt : findChildren<CSockClt*>(Qt::FindDirectChildrenOnly))
        pClt->disconnect(this);
    delete m_pNotifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CSockSrv::Listen(quint16 nPort)
{
    Q_ASSERT(m_fd < 0);
    m_fd = ListeningSocket(nPort);
    if (m_fd < 0) {
        m_strError = QString::fromLocal8Bit(std::strerror(errno));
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
    while (true) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            TakeConnection(fd);
            continue;
        }
        const int nError = errno;
        if (nError == EINTR || nError == ECONNABORTED)
            continue; // the next one may be fine
        if (nError != EAGAIN && nError != EWOULDBLOCK)
            OnAcceptError(nError);
        return;
    }
}

void CSockSrv::TakeConnection(int fd)
{
    auto* pClt = new CSockClt(this);
    ++m_nConnections;
    connect(pClt, &QObject::destroyed, this, [this] { --m_nConnections; });
    connect(pClt, &CSockClt::received, this, &CSockSrv::messageReceived);
    connect(pClt, &CSockClt::rejected, this, &CSockSrv::messageRejected);
    pClt->Receive(fd, m_receiveDeadline);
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
