// The sending half: every outcome text, on real loopback sockets.
#include "net/SockClt.h"

#include "SockTestSupport.h"
#include "support/QuietPort.h"
#include "support/UnresolvableHost.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

using namespace socktest;

namespace {

struct Outcome {
    bool bStarted = false; // what Send returned
    bool bSent = false;
    CSockClt::Outcome code = CSockClt::Outcome::NoAnswer;
    QString strText; // as the program words it
    bool bReported = false;
    bool bDeleted = false;
};

// Sends rec and waits for the one outcome; setup may adjust the object first.
Outcome SendAndWait(const CMessData& rec, const QString& strHost, quint16 nPort,
                    const std::function<void(CSockClt&)>& setup = {})
{
    Outcome out;
    QPointer<CSockClt> pClt = new CSockClt;
    QSignalSpy finished(pClt.data(), &CSockClt::finished);
    if (setup)
        setup(*pClt);
    out.bStarted = pClt->Send(rec, strHost, nPort);
    out.bReported = WaitFor(finished);
    if (out.bReported) {
        out.code = finished.at(0).at(0).value<CSockClt::Outcome>();
        out.bSent = out.code == CSockClt::Outcome::Sent;
        out.strText = CSockClt::OutcomeText(out.code);
    }
    out.bDeleted = WaitUntil([&] { return pClt.isNull(); });
    EXPECT_EQ(finished.count(), 1) << "exactly one outcome";
    return out;
}

CMessData Message(std::string text)
{
    return CMessData(Local(2024, 3, 8, 9, 30), "sender", "localhost", std::move(text),
                     Local(2024, 3, 9, 13, 0), Local(2024, 3, 9, 14, 0), CMessData::StateNote, 3);
}

// A port on 127.0.0.1 that nobody listens on.
quint16 ClosedPort()
{
    const quint16 nPort = testsupport::QuietPort();
    EXPECT_NE(nPort, 0);
    return nPort;
}

} // namespace

TEST(SockClt, SendsTheWholeMessageThenClosesAndDeletesItself)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy newConnection(&server, &QTcpServer::newConnection);

    // The largest message a sender may send: exactly 1000 bytes.
    CMessData rec = Message(std::string(1000 - 42 - 15, 'x'));
    std::string expected = Wire(rec);
    ASSERT_EQ(expected.size(), 1000u);

    Outcome out = SendAndWait(rec, "localhost", server.serverPort());
    EXPECT_TRUE(out.bStarted);
    ASSERT_TRUE(out.bReported);
    EXPECT_TRUE(out.bSent);
    EXPECT_EQ(out.strText, U("送信しました"));
    EXPECT_EQ(out.code, CSockClt::Outcome::Sent);
    EXPECT_TRUE(out.bDeleted);

    ASSERT_TRUE(WaitFor(newConnection));
    QTcpSocket* pPeer = server.nextPendingConnection();
    ASSERT_NE(pPeer, nullptr);
    QByteArray got;
    ASSERT_TRUE(WaitUntil([&] {
        got += pPeer->readAll();
        return pPeer->state() == QAbstractSocket::UnconnectedState;
    })) << "the sender closes its end";
    got += pPeer->readAll();
    EXPECT_EQ(got, Bytes(expected));
}

TEST(SockClt, HostKnownByIPv6OnlyIsReachedToo)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "no IPv6 loopback here";
    QSignalSpy newConnection(&server, &QTcpServer::newConnection);
    CMessData rec = Message("v6");
    Outcome out = SendAndWait(rec, "::1", server.serverPort());
    EXPECT_TRUE(out.bSent);
    EXPECT_EQ(out.strText, U("送信しました"));
    ASSERT_TRUE(WaitFor(newConnection));
    QTcpSocket* pPeer = server.nextPendingConnection();
    QByteArray got;
    ASSERT_TRUE(WaitUntil([&] {
        got += pPeer->readAll();
        return pPeer->state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_EQ(got + pPeer->readAll(), Bytes(Wire(rec)));
}

TEST(SockClt, RefusedConnectionSaysKorvidIsNotRunning)
{
    Outcome out = SendAndWait(Message("hi"), "127.0.0.1", ClosedPort());
    EXPECT_TRUE(out.bStarted);
    EXPECT_FALSE(out.bSent);
    EXPECT_EQ(out.code, CSockClt::Outcome::Refused);
    EXPECT_TRUE(out.strText.contains(U("Korvid が動いていません"))) << out.strText.toStdString();
    EXPECT_TRUE(CSockClt::WorthRetrying(out.code));
    EXPECT_TRUE(out.bDeleted);
}

TEST(SockClt, ADestinationThatCanNeverBeReachedIsToldAsSuchAndNotWorthRetrying)
{
    const struct {
        std::string host;
        CSockClt::Outcome code;
        const char* text;
    } cases[] = {
        {testsupport::UnresolvableHost(), CSockClt::Outcome::NoHost, "パソコン名が見つかりません"},
        {"", CSockClt::Outcome::NoHost, "パソコン名が見つかりません"},
        {"   ", CSockClt::Outcome::NoHost, "パソコン名が見つかりません"},
        // Digits and dots are an address, never a name for the name server.
        {"10.77.0.999", CSockClt::Outcome::BadAddress, "アドレスが正しくありません"},
        {"192.168.1", CSockClt::Outcome::BadAddress, "アドレスが正しくありません"},
        {"fe80::zz", CSockClt::Outcome::BadAddress, "アドレスが正しくありません"},
    };
    for (const auto& c : cases) {
        QElapsedTimer clock;
        clock.start();
        Outcome out = SendAndWait(Message("hi"), QString::fromStdString(c.host), ClosedPort());
        EXPECT_TRUE(out.bStarted) << c.host;
        EXPECT_EQ(out.code, c.code) << "'" << c.host << "'";
        EXPECT_TRUE(out.strText.contains(U(c.text))) << "'" << c.host << "': " << out.strText.toStdString();
        EXPECT_FALSE(CSockClt::WorthRetrying(out.code)) << c.host;
        EXPECT_LT(clock.elapsed(), 5000) << "no wait for a deadline: " << c.host;
        EXPECT_TRUE(out.bDeleted);
    }
}

TEST(SockClt, MessageThatCannotGoIsRefusedOnAnOpenConnection)
{
    // Built and checked once the destination answered: it gets a connection
    // that closes without a byte.
    CMessData tooLong = Message(std::string(1001 - 42 - 15, 'x'));
    ASSERT_EQ(Wire(tooLong).size(), 1001u);
    CMessData badTime = Message("hi");
    badTime.m_tmStart = korvid::kMaxStoredTime + 1;
    const struct {
        CMessData rec;
        const char* text;
        CSockClt::Outcome code;
    } cases[] = {
        {tooLong, "送信文字列が長すぎます。", CSockClt::Outcome::TooLong},
        {badTime, "送信する日時が正しくありません。", CSockClt::Outcome::BadTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QSignalSpy newConnection(&server, &QTcpServer::newConnection);
        Outcome out = SendAndWait(c.rec, "127.0.0.1", server.serverPort());
        EXPECT_TRUE(out.bStarted);
        EXPECT_FALSE(out.bSent);
        EXPECT_EQ(out.strText, U(c.text));
        EXPECT_EQ(out.code, c.code);
        EXPECT_FALSE(CSockClt::WorthRetrying(out.code)) << "it never gets better";
        EXPECT_TRUE(out.bDeleted);

        ASSERT_TRUE(WaitFor(newConnection)) << "the connection was opened";
        QTcpSocket* pPeer = server.nextPendingConnection();
        QByteArray got;
        ASSERT_TRUE(WaitUntil([&] {
            got += pPeer->readAll();
            return pPeer->state() == QAbstractSocket::UnconnectedState;
        })) << "and closed";
        EXPECT_EQ(pPeer->error(), QAbstractSocket::RemoteHostClosedError) << "closed, not reset";
        EXPECT_TRUE((got + pPeer->readAll()).isEmpty());
    }
}

TEST(SockClt, DestinationIsJudgedBeforeTheLength)
{
    CMessData tooLong = Message(std::string(2000, 'x'));
    const QString unresolvable = QString::fromStdString(testsupport::UnresolvableHost());
    EXPECT_EQ(SendAndWait(tooLong, unresolvable, ClosedPort()).code, CSockClt::Outcome::NoHost);
    EXPECT_EQ(SendAndWait(tooLong, "", ClosedPort()).code, CSockClt::Outcome::NoHost);
    EXPECT_EQ(SendAndWait(tooLong, "10.77.0.999", ClosedPort()).code, CSockClt::Outcome::BadAddress);
    EXPECT_EQ(SendAndWait(tooLong, "127.0.0.1", ClosedPort()).code, CSockClt::Outcome::Refused);
}

TEST(SockClt, ConnectionWithoutOutcomeEndsAtTheDeadline)
{
    // A listener whose backlog is full drops the SYN: the connection attempt
    // neither succeeds nor fails until the sender gives up.
    // (Backlog 0 holds one connection, which the filler takes.)
    RawListener listener(0);
    ASSERT_TRUE(listener.ConnectFiller());

    const auto deadline = std::chrono::milliseconds(300);
    QElapsedTimer clock;
    clock.start();
    Outcome out = SendAndWait(Message("hi"), "127.0.0.1", listener.Port(),
                              [&](CSockClt& clt) { clt.SetConnectDeadline(deadline); });
    EXPECT_GE(clock.elapsed(), deadline.count()) << "ended by the deadline, not refused";
    EXPECT_FALSE(out.bSent);
    EXPECT_EQ(out.code, CSockClt::Outcome::NoAnswer);
    EXPECT_TRUE(out.strText.startsWith(U("相手方が応答しません。")));
    EXPECT_TRUE(out.bDeleted);
}

TEST(SockClt, NoSocketMeansTheCallerStops)
{
    // With the descriptor limit at the lowest free descriptor no socket can
    // be made; Send must say so before it returns.
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);

    QPointer<CSockClt> pClt = new CSockClt;
    QSignalSpy finished(pClt.data(), &CSockClt::finished);
    const CMessData rec = Message("hi");
    const QString strHost = "127.0.0.1";
    const quint16 nPort = ClosedPort();
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool bStarted = pClt->Send(rec, strHost, nPort);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);

    EXPECT_FALSE(bStarted);
    ASSERT_TRUE(WaitFor(finished));
    EXPECT_EQ(finished.at(0).at(0).value<CSockClt::Outcome>(), CSockClt::Outcome::NoSocket);
    EXPECT_EQ(CSockClt::OutcomeText(CSockClt::Outcome::NoSocket), U("クライアントソケットが作成できません"));
    EXPECT_TRUE(WaitUntil([&] { return pClt.isNull(); }));
}

TEST(SockClt, ConnectionLostBeforeTheMessageIsOutIsReported)
{
    // The destination accepts and at once resets the connection, before the
    // sender has written: the send fails and must not pass for success.
    RawListener listener(5);
    Outcome out = SendAndWait(Message("hi"), "127.0.0.1", listener.Port(), [&](CSockClt& clt) {
        QObject::connect(&clt, &CSockClt::connected, [&listener] {
            int fd = ::accept(listener.Fd(), nullptr, nullptr);
            ASSERT_GE(fd, 0);
            linger reset {1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
        });
    });
    EXPECT_FALSE(out.bSent);
    EXPECT_EQ(out.strText, U("送信先が応答しません。"));
    EXPECT_TRUE(CSockClt::WorthRetrying(out.code)) << "not stored: it may go later";
    EXPECT_TRUE(out.bDeleted);
}

TEST(SockClt, ConnectionBrokenWhileConnectedIsHandledGivesOneOutcome)
{
    // Whoever handles connected() may end the connection there and then; the
    // send must report that once, not pass for success nor report twice.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    Outcome out = SendAndWait(Message("hi"), "127.0.0.1", server.serverPort(), [](CSockClt& clt) {
        QObject::connect(&clt, &CSockClt::connected, &clt, [&clt] {
            ASSERT_GE(clt.SocketDescriptor(), 0);
            ::shutdown(clt.SocketDescriptor(), SHUT_RDWR);
        });
    });
    EXPECT_FALSE(out.bSent);
    EXPECT_EQ(out.strText, U("送信先が応答しません。"));
    EXPECT_TRUE(out.bDeleted);
}

TEST(SockClt, DestinationThatWritesBackChangesNothing)
{
    // Only a receiving half reads. Bytes from a destination that talks back,
    // a whole message even, neither pass for a received message nor cut the
    // send short.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        server.nextPendingConnection()->write(Bytes(Wire(Message("back"))));
    });
    int nReceived = 0;
    Outcome out = SendAndWait(Message("hi"), "127.0.0.1", server.serverPort(), [&](CSockClt& clt) {
        QObject::connect(&clt, &CSockClt::received, &clt, [&] { ++nReceived; });
        // The send waits here until the destination's bytes are in.
        QObject::connect(&clt, &CSockClt::connected, &clt, [&clt] {
            EXPECT_TRUE(WaitUntil([&clt] {
                pollfd p {clt.SocketDescriptor(), POLLIN, 0};
                return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
            }));
        });
    });
    EXPECT_TRUE(out.bSent);
    EXPECT_EQ(out.strText, U("送信しました"));
    EXPECT_TRUE(out.bDeleted);
    EXPECT_EQ(nReceived, 0);
}

TEST(SockClt, SenderDeletedDuringTheLookupNeverActsOnItsResult)
{
    // The name is looked up on a thread of its own, which may end after the
    // object is gone: the result must then go nowhere, neither connecting
    // nor reporting (nor touching freed memory, which the sanitizer build sees).
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy newConnection(&server, &QTcpServer::newConnection);
    int nOutcomes = 0;
    for (int i = 0; i < 20; ++i) {
        auto* pClt = new CSockClt;
        QObject::connect(pClt, &CSockClt::finished, [&nOutcomes] { ++nOutcomes; });
        EXPECT_TRUE(pClt->Send(Message("gone"), "localhost", server.serverPort()));
        delete pClt;
    }
    // One that stays shows the lookups of this name come to an end.
    Outcome out = SendAndWait(Message("kept"), "localhost", server.serverPort());
    EXPECT_TRUE(out.bSent);
    EXPECT_FALSE(WaitUntil([&] { return newConnection.count() > 1; }, 300));
    EXPECT_EQ(newConnection.count(), 1);
    EXPECT_EQ(nOutcomes, 0);
}
