#include "net/SockSrv.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>

CSockSrv::CSockSrv(QObject* pParent) : QObject(pParent)
{
    qRegisterMetaType<CMessData>();
    m_server.setProxy(QNetworkProxy::NoProxy);
    connect(&m_server, &QTcpServer::newConnection, this, &CSockSrv::OnNewConnection);
}

CSockSrv::~CSockSrv()
{
    // Connections still reading go with the listener, without a report.
    for (CSockClt* pClt : findChildren<CSockClt*>(Qt::FindDirectChildrenOnly))
        pClt->disconnect(this);
}

bool CSockSrv::Listen(quint16 nPort)
{
    return m_server.listen(QHostAddress::Any, nPort);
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
