#pragma once
// The listening socket. Every accepted connection gets its own CSockClt,
// which reads the one message the connection carries; a complete message
// comes out of messageReceived() as a record in state 1, with the reply
// that acknowledges it once it is stored.
#include "data/MessData.h"
#include "net/SockClt.h"

#include <QObject>
#include <QString>

#include <chrono>

class QSocketNotifier;

class CSockSrv : public QObject {
    Q_OBJECT
public:
    explicit CSockSrv(QObject* pParent = nullptr);
    ~CSockSrv() override;

    // Listens on every address with the longest queue of waiting
    // connections the system allows; port 0 takes any free port (tests).
    bool Listen(quint16 nPort = CSockClt::kPort);
    // While paused, connections wait in the queue, unread and unanswered
    // (their senders are not told anything yet).
    void PauseAccepting();
    void ResumeAccepting();
    // The port listened on; 0 when not listening.
    quint16 Port() const { return m_nPort; }
    // Why Listen failed.
    QString ErrorString() const { return m_strError; }

    // How long an accepted connection may take to deliver its message.
    void SetReceiveDeadline(std::chrono::milliseconds deadline);
    // Connections accepted and not yet released.
    int ConnectionCount() const { return m_nConnections; }

signals:
    // A complete message; reply once it is stored (see CSockClt::received).
    void messageReceived(const CMessData& rec, const CSockClt::StoreReply& reply);
    // A connection ended without a usable message; it was discarded.
    void messageRejected(const QString& strReason);
    // A waiting connection could not be accepted (for logs).
    void acceptFailed(const QString& strReason);

private:
    // After a failed accept, accepting resumes after this pause.
    static constexpr std::chrono::milliseconds kAcceptRetry {250};

    void OnAcceptable();
    void TakeConnection(int fd);
    void OnAcceptError(int nError);

    int m_fd = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    quint16 m_nPort = 0;
    QString m_strError;
    std::chrono::milliseconds m_receiveDeadline = CSockClt::kReceiveDeadline;
    int m_nConnections = 0;
    bool m_bPaused = false;
};
