// The listener and the receiving half, on real loopback sockets.
#include "net/SockSrv.h"

#include "SockTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/resource.h>

#include <memory>
#include <set>

using namespace socktest;

namespace {

class SockSrvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_srv.SetReceiveDeadline(std::chrono::milliseconds(400));
        ASSERT_TRUE(m_srv.Listen(0)) << m_srv.ErrorString().toStdString();
        ASSERT_NE(m_srv.Port(), 0);
    }

    // A plain client socket, connected.
    std::unique_ptr<QTcpSocket> Connect()
    {
        auto pSocket = std::make_unique<QTcpSocket>();
        QSignalSpy connected(pSocket.get(), &QTcpSocket::connected);
        pSocket->connectToHost(QHostAddress::LocalHost, m_srv.Port());
        EXPECT_TRUE(WaitFor(connected));
        return pSocket;
    }

    bool AllReleased()
    {
        return WaitUntil([&] { return m_srv.ConnectionCount() == 0; });
    }

    // The receiving half of the one connection, once the listener took it.
    QPointer<CSockClt> Accepted()
    {
        EXPECT_TRUE(WaitUntil([&] { return m_srv.ConnectionCount() == 1; }));
        return m_srv.findChild<CSockClt*>();
    }

    // Waits until the receiving half has read n bytes.
    static bool WaitUntilRead(const QPointer<CSockClt>& pReceiving, qsizetype n)
    {
        return WaitUntil([&] { return pReceiving && pReceiving->BytesReceived() == n; });
    }

    CSockSrv m_srv;
    QSignalSpy m_received {&m_srv, &CSockSrv::messageReceived};
    QSignalSpy m_rejected {&m_srv, &CSockSrv::messageRejected};
    bool m_bStoring = (StoreAtOnce(m_srv), true);
};

CMessData Received(const QSignalSpy& spy, int i)
{
    return spy.at(i).at(0).value<CMessData>();
}

} // namespace

TEST_F(SockSrvTest, MessageFromTheSenderBecomesANoteRecord)
{
    CMessData sent(Local(2024, 3, 8, 9, 30), "", "127.0.0.1",
                   Cp932("明日の会議は\r\n十時からです"), 0, 0, CMessData::StateBoard, 9);
    auto* pClt = new CSockClt;
    QSignalSpy finished(pClt, &CSockClt::finished);
    EXPECT_TRUE(pClt->Send(sent, "127.0.0.1", m_srv.Port()));
    ASSERT_TRUE(WaitFor(m_received));
    ASSERT_TRUE(WaitFor(finished));
    EXPECT_EQ(finished.at(0).at(0).value<CSockClt::Outcome>(), CSockClt::Outcome::Sent);

    CMessData got = Received(m_received, 0);
    EXPECT_EQ(got.m_strFrom, "");
    EXPECT_EQ(got.m_strTo, "127.0.0.1");
    EXPECT_EQ(got.m_strText, sent.m_strText);
    EXPECT_EQ(got.m_tmSend, sent.m_tmSend);
    EXPECT_EQ(got.m_tmStart, 0);
    EXPECT_EQ(got.m_tmEnd, 0);
    EXPECT_EQ(got.m_nState, CMessData::StateNote);
    EXPECT_EQ(got.m_nNo, 0);
    EXPECT_EQ(m_rejected.count(), 0);
    EXPECT_TRUE(AllReleased());
}

TEST_F(SockSrvTest, TwoMessagesBackToBackGiveTwoRecords)
{
    auto pFirst = Connect();
    auto pSecond = Connect();
    CMessData a(Local(2024, 1, 1, 8, 0), "a", "h", "first", 0, 0, 2, 0);
    CMessData b(Local(2024, 1, 1, 8, 1), "b", "h", "second", 0, 0, 2, 0);
    pFirst->write(Bytes(Wire(a)));
    pSecond->write(Bytes(Wire(b)));
    ASSERT_TRUE(WaitFor(m_received, 2));
    std::set<std::string> texts = {Received(m_received, 0).m_strText.str(),
                                   Received(m_received, 1).m_strText.str()};
    EXPECT_EQ(texts, (std::set<std::string> {"first", "second"}));
    EXPECT_EQ(m_rejected.count(), 0);
    EXPECT_TRUE(AllReleased());
    // The receiver closes its end and never writes a byte back.
    for (QTcpSocket* pSocket : {pFirst.get(), pSecond.get()}) {
        QByteArray back;
        EXPECT_TRUE(WaitUntil([&] {
            back += pSocket->readAll();
            return pSocket->state() == QAbstractSocket::UnconnectedState;
        }));
        EXPECT_TRUE((back + pSocket->readAll()).isEmpty());
    }
}

TEST_F(SockSrvTest, MessageSplitAcrossWritesIsReadWhole)
{
    CMessData sent(Local(2024, 6, 1, 12, 0), Cp932("山田"), "pc01", Cp932("資料を送ります"),
                   Local(2024, 6, 3, 10, 0), Local(2024, 6, 3, 11, 30), 2, 0);
    QByteArray wire = Bytes(Wire(sent));
    // Cut inside the two-byte sender name and inside the sending time.
    const qsizetype cuts[] = {1, 30, wire.size()};
    m_srv.SetReceiveDeadline(std::chrono::minutes(10)); // not the point here
    auto pSocket = Connect();
    QPointer<CSockClt> pReceiving = Accepted();
    ASSERT_FALSE(pReceiving.isNull());
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        EXPECT_EQ(m_received.count(), 0) << "nothing before the sixth tab";
        pSocket->write(wire.mid(from, cut - from));
        pSocket->flush();
        from = cut;
        if (cut != wire.size()) {
            // The receiver reads this piece before the next one goes.
            ASSERT_TRUE(WaitUntilRead(pReceiving, cut)) << "piece up to " << cut;
        }
    }
    // Bytes after the sixth tab are ignored.
    pSocket->write("trailing\t");
    ASSERT_TRUE(WaitFor(m_received));
    CMessData got = Received(m_received, 0);
    EXPECT_EQ(got.m_strFrom, sent.m_strFrom);
    EXPECT_EQ(got.m_strText, sent.m_strText);
    EXPECT_EQ(got.m_tmStart, sent.m_tmStart);
    EXPECT_EQ(got.m_tmEnd, sent.m_tmEnd);
    EXPECT_TRUE(AllReleased());
    EXPECT_EQ(m_received.count(), 1);
}

TEST_F(SockSrvTest, ConnectionsWithoutAUsableMessageAreDiscardedAndReleased)
{
    const std::string good = "a\tb\tc\t202401010800\t197001010900\t197001010900\t";
    struct Case {
        const char* what;
        QByteArray bytes;
        bool bClientCloses; // else the receiver must close the connection
        bool bByDeadline = false; // else the receiver must decide on the bytes alone
    };
    const Case cases[] = {
        {"closes before the sixth tab", "a\tb\tc\t202401010800\t1970", true},
        {"closes without a byte", "", true},
        {"sends nothing until the deadline", "", false, true},
        {"stops midway until the deadline", "a\tb\tc\t2024", false, true},
        {"month 13", "a\tb\tc\t202413010800\t197001010900\t197001010900\t", false},
        {"more than 1024 bytes without the sixth tab", QByteArray(3000, 'x'), false},
        {"sixth tab just past byte 1024",
         QByteArray(1024 - 42 + 1, 'x') + Bytes(good.substr(1)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_received.clear();
        m_rejected.clear();
        // Where the deadline is not the point it is far beyond the wait.
        m_srv.SetReceiveDeadline(std::chrono::milliseconds(c.bByDeadline ? 300 : 600000));
        auto pSocket = Connect();
        QSignalSpy disconnected(pSocket.get(), &QTcpSocket::disconnected);
        pSocket->write(c.bytes);
        pSocket->flush();
        if (c.bClientCloses)
            pSocket->disconnectFromHost();
        ASSERT_TRUE(WaitFor(m_rejected));
        EXPECT_TRUE(WaitFor(disconnected)) << "the connection is closed";
        EXPECT_TRUE(AllReleased());
        EXPECT_EQ(m_received.count(), 0);
        EXPECT_EQ(m_rejected.count(), 1);
    }
    // The listener is still there afterwards.
    auto pSocket = Connect();
    pSocket->write(Bytes(good));
    EXPECT_TRUE(WaitFor(m_received));
}

TEST_F(SockSrvTest, ResetByTheSenderReleasesTheConnection)
{
    m_srv.SetReceiveDeadline(std::chrono::minutes(10)); // not the point here
    auto pSocket = Connect();
    QPointer<CSockClt> pReceiving = Accepted();
    ASSERT_FALSE(pReceiving.isNull());
    pSocket->write("a\tb\t");
    pSocket->flush();
    ASSERT_TRUE(WaitUntilRead(pReceiving, 4));
    EXPECT_EQ(m_rejected.count(), 0) << "the receiver read the half message and holds it";
    EXPECT_EQ(m_srv.ConnectionCount(), 1);
    pSocket->abort();
    ASSERT_TRUE(WaitFor(m_rejected));
    EXPECT_TRUE(AllReleased());
    EXPECT_EQ(m_received.count(), 0);
}

TEST_F(SockSrvTest, MessageIsDeliveredOnceWhateverTheConnectionDoesAfterIt)
{
    // The record's receiver may run the event loop before it returns (a
    // prompt, say); what the connection does meanwhile must not deliver the
    // message a second time, nor reject it afterwards.
    const std::string message = Wire(CMessData(Local(2024, 1, 1, 8, 0), "a", "h", "once", 0, 0, 2, 0));
    const std::string another = Wire(CMessData(Local(2024, 1, 1, 8, 1), "b", "h", "again", 0, 0, 2, 0));
    const struct {
        const char* what;
        std::function<void(QTcpSocket&)> then;
    } cases[] = {
        {"sends another message", [&](QTcpSocket& s) { s.write(Bytes(another)); s.flush(); }},
        {"closes", [](QTcpSocket& s) { s.disconnectFromHost(); }},
        {"resets",
         [](QTcpSocket& s) {
             linger reset {1, 0};
             ::setsockopt(static_cast<int>(s.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                          sizeof reset);
             s.abort();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_received.clear();
        m_rejected.clear();
        m_srv.SetReceiveDeadline(std::chrono::minutes(10)); // not the point here
        auto pSocket = Connect();
        int nCalls = 0;
        QObject context;
        QObject::connect(&m_srv, &CSockSrv::messageReceived, &context, [&] {
            if (++nCalls > 1)
                return;
            c.then(*pSocket);
            // The event loop turns while the message is being stored; the
            // sender's doings reach the receiving end meanwhile.
            EXPECT_TRUE(WaitUntil([&] {
                return pSocket->bytesToWrite() == 0
                    || pSocket->state() == QAbstractSocket::UnconnectedState;
            }));
            QCoreApplication::processEvents();
        });
        pSocket->write(Bytes(message));
        ASSERT_TRUE(WaitFor(m_received));
        EXPECT_TRUE(AllReleased());
        EXPECT_EQ(m_received.count(), 1);
        EXPECT_EQ(m_rejected.count(), 0);
    }
}

TEST(SockSrv, PortInUseCannotBeListenedOn)
{
    CSockSrv first;
    ASSERT_TRUE(first.Listen(0));
    CSockSrv second;
    EXPECT_FALSE(second.Listen(first.Port()));
    EXPECT_FALSE(second.ErrorString().isEmpty());
}

TEST_F(SockSrvTest, ListenerOutlivesAFailedAccept)
{
    // A connection that arrives while no descriptor is left cannot be
    // accepted; the listener must still take it, and the next ones, once
    // descriptors are free again. (Else senders' connections would complete
    // in the kernel's queue and report success for messages never read.)
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_srv.Port());
    // While no descriptor is free, wait by turning the loop alone: the
    // sanitizer's runtime needs a pipe to check a dynamic type it has not
    // seen (as QSignalSpy::wait's event loop), and would report a bad object.
    bool bFailed = false;
    const QMetaObject::Connection failed = QObject::connect(&m_srv, &CSockSrv::acceptFailed, [&bFailed] { bFailed = true; });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int nConnected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    for (QDeadlineTimer deadline(2000); !bFailed && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    QObject::disconnect(failed);
    ASSERT_EQ(nConnected, 0);
    ASSERT_TRUE(bFailed) << "the accept did fail";

    const std::string wire = Wire(CMessData(Local(2024, 1, 1, 8, 0), "a", "h", "late", 0, 0, 2, 0));
    ASSERT_EQ(::write(client, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    ASSERT_TRUE(WaitFor(m_received)) << "the waiting connection is taken after all";
    EXPECT_EQ(Received(m_received, 0).m_strText, "late");
    ::close(client);

    auto pSocket = Connect();
    pSocket->write(Bytes(Wire(CMessData(Local(2024, 1, 1, 8, 1), "b", "h", "next", 0, 0, 2, 0))));
    ASSERT_TRUE(WaitFor(m_received, 2));
    EXPECT_TRUE(AllReleased());
}
