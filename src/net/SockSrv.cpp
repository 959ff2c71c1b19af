#include "net/SockSrv.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {

// The kernel caps a listen queue at net.core.somaxconn.
int SystemBacklog()
{
    QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool bOk = false;
    const int n = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt(&bOk) : 0;
    return bOk && n > 0 ? n : SOMAXCONN;
}

} // namespace

CSockSrv::CSockSrv(QObject* pParent) : QObject(pParent)
{
    qRegisterMetaType<CMessData>();
    m_server.setProxy(QNetworkProxy::NoProxy);
    connect(&m_server, &QTcpServer::newConnection, this, &CSockSrv::OnNewConnection);
    connect(&m_server, &QTcpServer::acceptError, this, &CSockSrv::OnAcceptError);
}

CSockSrv::~CSockSrv()
{
    // Connections still reading go with the listener, without a report.
    for (CSockClt* pClt : findChildren<CSockClt*>(Qt::FindDirectChildrenOnly))
        pClt->disconnect(this);
}

bool CSockSrv::Listen(quint16 nPort)
{
    // A burst of senders must wait in the queue, not overflow it.
    m_server.setListenBacklogSize(SystemBacklog());
    return m_server.listen(QHostAddress::Any, nPort);
}

void CSockSrv::PauseAccepting()
{
    m_bPaused = true;
    m_server.pauseAccepting();
}

void CSockSrv::ResumeAccepting()
{
    m_bPaused = false;
    m_server.resumeAccepting();
}

quint16 CSockSrv::Port() const
{
    return m_server.serverPort();
}

QString CSockSrv::ErrorString() const
{
    return m_server.errorString();
}

void CSockSrv::SetReceiveDeadline(std::chrono::milliseconds deadline)
{
    m_receiveDeadline = deadline;
}

void CSockSrv::OnNewConnection()
{
    while (QTcpSocket* pSocket = m_server.nextPendingConnection()) {
        auto* pClt = new CSockClt(this);
        ++m_nConnections;
        connect(pClt, &QObject::destroyed, this, [this] { --m_nConnections; });
        connect(pClt, &CSockClt::received, this, &CSockSrv::messageReceived);
        connect(pClt, &CSockClt::rejected, this, &CSockSrv::messageRejected);
        pClt->Receive(pSocket, m_receiveDeadline);
    }
}

void CSockSrv::OnAcceptError()
{
    // Qt stops accepting after a failed accept (no descriptor left, say).
    // The kernel would still complete connections that nobody reads, and
    // their senders would be told the message went; so try again shortly.
    emit acceptFailed(m_server.errorString());
    QTimer::singleShot(kAcceptRetry, this, [this] {
        if (m_server.isListening() && !m_bPaused)
            m_server.resumeAccepting();
    });
}
