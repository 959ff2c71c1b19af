// Delivery means stored: the sender reports 送信しました only on the
// receiver's close, which comes after the message is stored; a receiver that
// dies before that resets the connection.
#include "net/SockClt.h"
#include "net/SockSrv.h"

#include "SockTestSupport.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace socktest;

namespace {

CMessData Message(const char* text)
{
    return CMessData(Local(2024, 1, 1, 8, 0), "from", "to", text, 0, 0, CMessData::StateNone, 0);
}

// A receiver of the test's own on a plain socket: reads until the sender's
// half-close, then ends the connection as the case says.
enum class ReceiverEnd { Close, Reset, StayOpen, AnswerAndClose };

struct SendRun {
    QString outcome;
    std::string received;
};

SendRun SendTo(ReceiverEnd end)
{
    RawListener listener(8);
    ::fcntl(listener.Fd(), F_SETFL, O_NONBLOCK);
    auto* clt = new CSockClt;
    clt->SetConnectDeadline(std::chrono::milliseconds(1500));
    QSignalSpy finished(clt, &CSockClt::finished);
    clt->Send(Message("hello"), QStringLiteral("127.0.0.1"), listener.Port());

    SendRun run;
    int fd = -1;
    EXPECT_TRUE(WaitUntil([&] { return (fd = ::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0; }));
    // Everything up to the sender's half-close.
    EXPECT_TRUE(WaitUntil([&] {
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            run.received.append(buffer, static_cast<std::size_t>(n));
        return n == 0;
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished.isEmpty()) << "no outcome before the receiver ends the connection";
    switch (end) {
    case ReceiverEnd::AnswerAndClose: ::send(fd, "unexpected", 10, MSG_NOSIGNAL); [[fallthrough]];
    case ReceiverEnd::Close: ::close(fd); break;
    case ReceiverEnd::Reset: {
        const linger reset {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        break;
    }
    case ReceiverEnd::StayOpen: break;
    }
    EXPECT_TRUE(WaitFor(finished));
    if (!finished.isEmpty())
        run.outcome = CSockClt::OutcomeText(finished.at(0).at(0).value<CSockClt::Outcome>());
    if (end == ReceiverEnd::StayOpen)
        ::close(fd);
    return run;
}

} // namespace

TEST(Delivery, SentOnlyWhenTheReceiverClosesAfterReading)
{
    const struct {
        ReceiverEnd end;
        const char* outcome;
    } cases[] = {
        {ReceiverEnd::Close, "送信しました"},
        {ReceiverEnd::AnswerAndClose, "送信しました"},
        {ReceiverEnd::Reset, "送信先が応答しません。"},
        {ReceiverEnd::StayOpen, "送信先が応答しません。"}, // after the deadline
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        const SendRun run = SendTo(c.end);
        EXPECT_EQ(run.outcome, U(c.outcome));
        EXPECT_NE(run.received.find("hello"), std::string::npos);
    }
}

using RawSender = RawPeer;

TEST(Delivery, TheReceiverClosesAfterStoringAndResetsWhatItDoesNotStore)
{
    CSockSrv srv;
    ASSERT_TRUE(srv.Listen(0));
    const std::string message = Wire(Message("stored"));

    // Stored, then closed: while the message is being stored the sender
    // still sees an open connection.
    {
        RawSender sender(srv.Port());
        RawSender::End endWhileStoring = RawSender::End::Closed;
        QObject context;
        QObject::connect(&srv, &CSockSrv::messageReceived, &context,
                         [&](const CMessData&, const QString&, const CSockClt::StoreReply& reply) {
                             endWhileStoring = sender.Peek();
                             reply(true);
                         });
        sender.Send(message);
        EXPECT_EQ(sender.WaitForEnd(), RawSender::End::Closed);
        EXPECT_EQ(endWhileStoring, RawSender::End::Open);
    }
    // The program dies while storing: the kernel resets the connection.
    {
        RawSender sender(srv.Port());
        QObject context;
        QObject::connect(&srv, &CSockSrv::messageReceived, &context,
                         [&](const CMessData&, const QString&, const CSockClt::StoreReply& reply) {
            // The socket goes as in a crash; /dev/null takes its descriptor's
            // number, so that the receiver's own close later ends nothing else.
            const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(devNull, 0);
            int nClosed = 0;
            for (CSockClt* receiving : srv.findChildren<CSockClt*>())
                if (receiving->SocketDescriptor() >= 0
                    && ::dup3(devNull, receiving->SocketDescriptor(), O_CLOEXEC) >= 0)
                    ++nClosed;
            ::close(devNull);
            EXPECT_EQ(nClosed, 1);
            reply(false);
        });
        sender.Send(message);
        EXPECT_EQ(sender.WaitForEnd(), RawSender::End::Reset);
    }
    // Stored nowhere (a full disk): reset, so that the sender can send again.
    {
        RawSender sender(srv.Port());
        QObject context;
        QObject::connect(&srv, &CSockSrv::messageReceived, &context,
                         [&](const CMessData&, const QString&, const CSockClt::StoreReply& reply) { reply(false); });
        sender.Send(message);
        EXPECT_EQ(sender.WaitForEnd(), RawSender::End::Reset);
    }
    // Not a message: rejected, reset.
    {
        RawSender sender(srv.Port());
        sender.Send("no tabs at all");
        EXPECT_EQ(sender.WaitForEnd(), RawSender::End::Reset);
    }
    EXPECT_TRUE(WaitUntil([&] { return srv.ConnectionCount() == 0; }));
}

// The thread that writes a message may end its connection in order the
// moment it is on disk, while this thread is busy; once the connection's
// owner has closed it, that call touches nothing, not even a socket that
// took the same descriptor number.
TEST(Delivery, TheWritingThreadEndsTheConnectionInOrderButNeverAfterItsOwnerClosedIt)
{
    CSockSrv srv;
    ASSERT_TRUE(srv.Listen(0));
    const std::string message = Wire(Message("stored"));
    // Runs onDisk on a thread of its own, as the writer does.
    const auto runElsewhere = [](const CSockClt::StoreReply& reply) { std::thread(reply.OnDisk()).join(); };
    // Waits for the sender to see an end without turning the event loop.
    const auto endSeenBusy = [](const RawSender& sender) {
        RawSender::End end = RawSender::End::Open;
        for (int n = 0; n < 5000 && (end = sender.Peek()) == RawSender::End::Open; ++n)
            ::usleep(1000);
        return end;
    };

    {
        RawSender sender(srv.Port());
        RawSender::End endBeforeReply = RawSender::End::Open;
        QObject context;
        QObject::connect(&srv, &CSockSrv::messageReceived, &context,
                         [&](const CMessData&, const QString&, const CSockClt::StoreReply& reply) {
                             runElsewhere(reply);
                             endBeforeReply = endSeenBusy(sender);
                             reply(true);
                         });
        sender.Send(message);
        EXPECT_EQ(sender.WaitForEnd(), RawSender::End::Closed);
        EXPECT_EQ(endBeforeReply, RawSender::End::Closed);
    }
    {
        RawSender sender(srv.Port());
        int fdReused[2] = {-1, -1};
        QObject context;
        QObject::connect(&srv, &CSockSrv::messageReceived, &context,
                         [&](const CMessData&, const QString&, const CSockClt::StoreReply& reply) {
                             const QList<CSockClt*> receiving = srv.findChildren<CSockClt*>();
                             ASSERT_EQ(receiving.size(), 1);
                             const int fd = receiving[0]->SocketDescriptor();
                             reply(false); // reset and closed
                             ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fdReused), 0);
                             if (fdReused[0] != fd) { // the lowest number is usually the one just freed
                                 ASSERT_EQ(::dup3(fdReused[0], fd, O_CLOEXEC), fd);
                                 ::close(fdReused[0]);
                                 fdReused[0] = fd;
                             }
                             runElsewhere(reply);
                         });
        sender.Send(message);
        EXPECT_EQ(sender.WaitForEnd(), RawSender::End::Reset);
        ASSERT_GE(fdReused[0], 0);
        EXPECT_EQ(::send(fdReused[0], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT), 1) << "the new socket was shut";
        ::close(fdReused[0]);
        ::close(fdReused[1]);
    }
}

TEST(Delivery, PausedListenerLeavesSendersWaitingUntilItResumes)
{
    CSockSrv srv;
    ASSERT_TRUE(srv.Listen(0));
    srv.PauseAccepting();
    QSignalSpy received(&srv, &CSockSrv::messageReceived);
    StoreAtOnce(srv);
    RawSender sender(srv.Port()); // the kernel completes the connection in the queue
    sender.Send(Wire(Message("waits")));
    // Nothing is read, so nothing is answered, however long the loop runs.
    QCoreApplication::processEvents();
    EXPECT_FALSE(WaitUntil([&] { return received.count() > 0 || sender.Peek() != RawSender::End::Open; },
                           300));
    srv.ResumeAccepting();
    EXPECT_EQ(sender.WaitForEnd(), RawSender::End::Closed);
    EXPECT_EQ(received.count(), 1);
}

// A burst of senders while the program is busy (here: not accepting at all)
// waits in the kernel's queue, whose length the program asks for. With Qt's
// default of 50 the rest stay unconnected, retrying, and some give up.
TEST(Delivery, BurstOfSendersWaitsInTheListenQueue)
{
    constexpr int kSenders = 300;
    QFile somaxconn(QStringLiteral("/proc/sys/net/core/somaxconn"));
    if (!somaxconn.open(QIODevice::ReadOnly) || somaxconn.readAll().trimmed().toInt() <= kSenders)
        GTEST_SKIP() << "the system's listen queue is shorter than the burst";
    CSockSrv srv;
    // The whole burst comes from one address: the listener's share per host
    // would reset most of it (tested in SockSrvTest).
    srv.SetLimits({.nPerHost = kSenders, .nTotal = kSenders, .nBurst = kSenders});
    ASSERT_TRUE(srv.Listen(0));
    srv.PauseAccepting();
    QSignalSpy received(&srv, &CSockSrv::messageReceived);
    StoreAtOnce(srv);

    std::vector<int> senders;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(srv.Port());
    for (int i = 0; i < kSenders; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        senders.push_back(fd);
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
    }
    const auto connected = [](int fd) {
        pollfd p {fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)
            && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    };
    EXPECT_TRUE(WaitUntil([&] { return std::all_of(senders.begin(), senders.end(), connected); }, 5000))
        << "every connection of the burst is queued while nothing is accepted";

    for (int i = 0; i < kSenders; ++i) {
        const std::string bytes = Wire(Message(("burst " + std::to_string(i)).c_str()));
        EXPECT_EQ(::send(senders[i], bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        ::shutdown(senders[i], SHUT_WR);
    }
    srv.ResumeAccepting();
    EXPECT_TRUE(WaitFor(received, kSenders));
    // Each sender is told by an orderly close.
    const auto closed = [](int fd) {
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK) == 0;
    };
    EXPECT_TRUE(WaitUntil([&] { return std::all_of(senders.begin(), senders.end(), closed); }));
    for (int fd : senders)
        ::close(fd);
}
