#include "net/SockClt.h"

#include "net/WireFormat.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString TextSent() { return QStringLiteral("送信しました"); }
QString TextNoSocket() { return QStringLiteral("クライアントソケットが作成できません"); }
QString TextNoHost() { return QStringLiteral("宛名のパソコンが立ち上がっていません。"); }
QString TextNoAnswer() { return QStringLiteral("相手方が応答しません。"); }
QString TextTooLong() { return QStringLiteral("送信文字列が長すぎます。"); }
QString TextSendFailed() { return QStringLiteral("送信先が応答しません。"); }
// A record whose times cannot be written (before 1970 or after 2106).
QString TextBadTime() { return QStringLiteral("送信する日時が正しくありません。"); }

std::string_view View(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// With linger 0, closing the socket resets the connection instead of ending
// it: what the kernel does for a program that dies while it is set.
void SetResetOnClose(qintptr fd, bool bReset)
{
    const linger option {bReset ? 1 : 0, 0};
    ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

} // namespace

CSockClt::OutcomeIcon CSockClt::IconFor(const QString& strOutcome)
{
    if (strOutcome == TextSent())
        return OutcomeIcon::Information;
    if (strOutcome == TextNoSocket() || strOutcome == TextTooLong())
        return OutcomeIcon::None;
    return OutcomeIcon::Error;
}

CSockClt::CSockClt(QObject* pParent) : QObject(pParent)
{
    m_timerDeadline.setSingleShot(true);
    m_timerDeadline.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5% early
    connect(&m_timerDeadline, &QTimer::timeout, this, &CSockClt::OnDeadline);
}

CSockClt::~CSockClt()
{
    if (m_nLookupId != -1)
        QHostInfo::abortHostLookup(m_nLookupId);
    if (m_fdAwait >= 0)
        ::close(m_fdAwait);
}

void CSockClt::SetConnectDeadline(std::chrono::milliseconds deadline)
{
    m_connectDeadline = deadline;
}

bool CSockClt::Send(const CMessData& rec, const QString& strHost, quint16 nPort)
{
    Q_ASSERT(m_phase == Phase::Idle);
    m_dataSend = rec;
    m_nPort = nPort;

    // The socket is made (bound to any local port) before anything else, so
    // that the caller learns at once when none can be had.
    m_pSocket = new QTcpSocket(this);
    m_pSocket->setProxy(QNetworkProxy::NoProxy);
    if (!m_pSocket->bind(QHostAddress::AnyIPv4, 0)) {
        ReportLater(TextNoSocket());
        return false;
    }
    WatchSocket();

    // A group in the address book has no address; a lookup of "" would
    // depend on the resolver.
    if (strHost.trimmed().isEmpty()) {
        ReportLater(TextNoHost());
        return true;
    }
    m_phase = Phase::LookingUp;
    m_timerDeadline.start(m_connectDeadline);
    m_nLookupId = QHostInfo::lookupHost(strHost, this, &CSockClt::OnLookedUp);
    return true;
}

void CSockClt::Receive(QTcpSocket* pSocket, std::chrono::milliseconds deadline)
{
    Q_ASSERT(m_phase == Phase::Idle && pSocket);
    m_phase = Phase::Receiving;
    m_pSocket = pSocket;
    m_pSocket->setParent(this);
    // Until the message is stored, a close by anyone but us resets the
    // connection: a sender must not take a crash after reading for delivery.
    SetResetOnClose(m_pSocket->socketDescriptor(), true);
    // Qt buffers no more than a message may take.
    m_pSocket->setReadBufferSize(static_cast<qint64>(kMaxWireReceive));
    WatchSocket();
    m_timerDeadline.start(deadline);
    if (m_pSocket->bytesAvailable() > 0)
        OnReadyRead();
}

void CSockClt::WatchSocket()
{
    connect(m_pSocket, &QTcpSocket::connected, this, &CSockClt::OnConnected);
    connect(m_pSocket, &QTcpSocket::bytesWritten, this, &CSockClt::OnBytesWritten);
    connect(m_pSocket, &QTcpSocket::readyRead, this, &CSockClt::OnReadyRead);
    connect(m_pSocket, &QTcpSocket::errorOccurred, this, &CSockClt::OnSocketError);
    connect(m_pSocket, &QTcpSocket::disconnected, this, &CSockClt::OnDisconnected);
}

void CSockClt::ReportLater(const QString& strOutcome)
{
    // Outcomes found inside Send still arrive after it returned, like all others.
    m_phase = Phase::Done;
    QMetaObject::invokeMethod(
        this, [this, strOutcome] { Report(false, strOutcome); }, Qt::QueuedConnection);
}

void CSockClt::Report(bool bSent, const QString& strOutcome)
{
    if (m_timerDeadline.isActive())
        m_timerDeadline.stop();
    if (m_nLookupId != -1) {
        QHostInfo::abortHostLookup(m_nLookupId);
        m_nLookupId = -1;
    }
    m_phase = Phase::Done;
    if (m_pSocket) {
        m_pSocket->disconnect(this);
        // A connection with nothing left to send is shut down in both
        // directions; one that failed or is stuck goes at once.
        if (m_pSocket->state() == QAbstractSocket::ConnectedState && m_pSocket->bytesToWrite() == 0)
            m_pSocket->disconnectFromHost();
        else
            m_pSocket->abort();
    }
    if (m_fdAwait >= 0) {
        delete m_pAwaitNotifier;
        m_pAwaitNotifier = nullptr;
        ::close(m_fdAwait);
        m_fdAwait = -1;
    }
    emit finished(bSent, strOutcome);
    deleteLater();
}

void CSockClt::OnLookedUp(const QHostInfo& info)
{
    m_nLookupId = -1;
    if (m_phase != Phase::LookingUp)
        return;
    const QList<QHostAddress> addresses = info.addresses();
    QHostAddress address;
    for (const QHostAddress& candidate : addresses) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
            address = candidate;
            break;
        }
    }
    if (address.isNull() && !addresses.isEmpty())
        address = addresses.first();
    if (info.error() != QHostInfo::NoError || address.isNull()) {
        Report(false, TextNoHost());
        return;
    }
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        // The socket made in Send is IPv4; a host known by IPv6 only gets
        // a fresh one, made while connecting.
        m_pSocket->disconnect(this);
        delete m_pSocket;
        m_pSocket = new QTcpSocket(this);
        m_pSocket->setProxy(QNetworkProxy::NoProxy);
        WatchSocket();
    }
    m_phase = Phase::Connecting;
    m_pSocket->connectToHost(address, m_nPort);
}

void CSockClt::OnConnected()
{
    if (m_phase != Phase::Connecting)
        return;
    m_phase = Phase::Writing;
    emit connected();
    if (m_phase != Phase::Writing)
        return;
    // The message is built once the destination answered, so a message that
    // cannot go is refused on an open connection, which then closes without
    // data; an unknown or silent destination is reported first.
    auto wire = EncodeWireMessage(m_dataSend);
    if (!wire) {
        Report(false, TextBadTime());
        return;
    }
    if (!WireMessageFits(*wire)) {
        Report(false, TextTooLong());
        return;
    }
    m_bytesOut = QByteArray(wire->data(), static_cast<qsizetype>(wire->size()));
    // The socket keeps writing until every byte is out; bytesWritten counts.
    if (m_pSocket->write(m_bytesOut) != m_bytesOut.size())
        Report(false, TextSendFailed());
}

void CSockClt::OnBytesWritten(qint64 nBytes)
{
    if (m_phase != Phase::Writing)
        return;
    m_nWritten += nBytes;
    if (m_nWritten >= m_bytesOut.size() && m_pSocket->bytesToWrite() == 0)
        AwaitReceiverClose();
}

void CSockClt::AwaitReceiverClose()
{
    // Every byte is with the kernel, which is not delivery. Our half ends
    // here; the receiver's close then says the message is stored, its reset
    // that it is not. Qt reads a reset as an ordinary end, so the rest is
    // watched on a descriptor of our own.
    const int fd = ::dup(static_cast<int>(m_pSocket->socketDescriptor()));
    if (fd < 0) {
        Report(false, TextSendFailed());
        return;
    }
    ::shutdown(fd, SHUT_WR);
    m_pSocket->disconnect(this);
    m_pSocket->abort(); // lets go of Qt's descriptor only: ours keeps the connection
    m_fdAwait = fd;
    m_phase = Phase::AwaitingClose;
    m_pAwaitNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_pAwaitNotifier, &QSocketNotifier::activated, this, &CSockClt::OnReceiverActivity);
}

void CSockClt::OnReceiverActivity()
{
    if (m_phase != Phase::AwaitingClose)
        return;
    char buffer[512];
    while (true) {
        const ssize_t n = ::recv(m_fdAwait, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue; // a receiver has nothing to say; whatever comes is dropped
        if (n == 0) {
            Report(true, TextSent());
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Report(false, TextSendFailed()); // reset: the message was not stored
        return;
    }
}

void CSockClt::OnSocketError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::SocketResourceError
        && (m_phase == Phase::LookingUp || m_phase == Phase::Connecting)) {
        Report(false, TextNoSocket());
        return;
    }
    Fail(QStringLiteral("connection error before the sixth tab: %1").arg(m_pSocket->errorString()));
}

void CSockClt::OnDisconnected()
{
    Fail(QStringLiteral("closed before the sixth tab"));
}

void CSockClt::OnDeadline()
{
    Fail(QStringLiteral("no complete message before the deadline"));
}

void CSockClt::Fail(const QString& strWhyIncomplete)
{
    switch (m_phase) {
    case Phase::LookingUp:
    case Phase::Connecting:
        Report(false, TextNoAnswer());
        break;
    case Phase::Writing:
    case Phase::AwaitingClose:
        Report(false, TextSendFailed());
        break;
    case Phase::Receiving:
        OnReadyRead(); // what arrived before the end still counts
        if (m_phase == Phase::Receiving)
            EndReceive(strWhyIncomplete);
        break;
    case Phase::Idle:
    case Phase::Done:
        break;
    }
}

void CSockClt::OnReadyRead()
{
    if (m_phase != Phase::Receiving)
        return;
    const qsizetype nMax = static_cast<qsizetype>(kMaxWireReceive);
    while (m_bytesIn.size() < nMax) {
        QByteArray chunk = m_pSocket->read(nMax - m_bytesIn.size());
        if (chunk.isEmpty())
            break;
        m_bytesIn += chunk;
    }
    if (WireMessageEnd(View(m_bytesIn)) == std::string_view::npos) {
        if (m_bytesIn.size() >= nMax)
            EndReceive(QStringLiteral("no sixth tab within %1 bytes").arg(nMax));
        return;
    }
    WireParse parse = DecodeWireMessage(View(m_bytesIn));
    if (parse.status != WireParse::Ok) {
        EndReceive(QStringLiteral("a time field is not 12 digits of a valid time"));
        return;
    }
    m_dataRecv = parse.rec;
    m_phase = Phase::Done;
    m_timerDeadline.stop();
    m_pSocket->disconnect(this);
    emit received(m_dataRecv); // stored by the time this returns
    CloseAfterStoring();
    deleteLater();
}

void CSockClt::CloseAfterStoring()
{
    // An ordinary end: whatever the sender wrote after the message is read
    // first, as unread bytes would turn the close into a reset.
    const int fd = static_cast<int>(m_pSocket->socketDescriptor());
    SetResetOnClose(fd, false);
    char buffer[512];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    m_pSocket->readAll();
    m_pSocket->disconnectFromHost();
}

void CSockClt::EndReceive(const QString& strReason)
{
    Finish();
    emit rejected(strReason);
    deleteLater();
}

void CSockClt::Finish()
{
    m_phase = Phase::Done;
    m_timerDeadline.stop();
    if (m_pSocket) {
        m_pSocket->disconnect(this);
        m_pSocket->abort(); // the receiver never writes: nothing to flush
    }
}
