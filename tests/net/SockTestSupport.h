#pragma once
#include "net/SockSrv.h"
// Helpers of the socket tests: wait on signals or conditions with a deadline,
// raw listening sockets for what QTcpServer cannot do (a full backlog, a reset).
#include "data/MessData.h"
#include "net/WireFormat.h"
#include "platform/CodePage.h"
#include "platform/TimeValue.h"
#include "support/TextAndTime.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QSignalSpy>
#include <QString>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

namespace socktest {

inline constexpr int kWaitMs = 10000; // generous: only a failing test waits this long

// Waits until spy has caught n signals.
inline bool WaitFor(QSignalSpy& spy, int n = 1, int ms = kWaitMs)
{
    QDeadlineTimer deadline(ms);
    while (spy.count() < n && !deadline.hasExpired())
        spy.wait(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    return spy.count() >= n;
}

using testsupport::WaitUntil;

using testsupport::Cp932;
using testsupport::Local;

inline std::string Wire(const CMessData& rec)
{
    auto wire = EncodeWireMessage(rec);
    EXPECT_TRUE(wire.has_value());
    return wire.value_or("");
}

inline QByteArray Bytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// A plain blocking socket connected to 127.0.0.1:nPort, or -1.
inline int ConnectLoopback(quint16 nPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(nPort);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A plain blocking listening socket on 127.0.0.1 that nobody accepts from
// unless the test does.
class RawListener {
public:
    explicit RawListener(int nBacklog)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0
            || ::listen(m_fd, nBacklog) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "raw listener";
        m_nPort = ntohs(addr.sin_port);
    }
    ~RawListener()
    {
        for (int fd : m_extra)
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    quint16 Port() const { return m_nPort; }
    int Fd() const { return m_fd; }

    // Connects a blocking socket of the test's own; it stays open.
    bool ConnectFiller()
    {
        const int fd = ConnectLoopback(m_nPort);
        if (fd < 0)
            return false;
        m_extra.push_back(fd);
        return true;
    }

private:
    int m_fd = -1;
    quint16 m_nPort = 0;
    std::vector<int> m_extra;
};


// A sender of the test's own on a plain blocking socket, from one local
// address to another as a host of the office would connect (the whole of
// 127/8 is this machine's): writes a message, closes its half, and tells how
// the receiver ended the connection.
class RawPeer {
public:
    enum class End { Open, Closed, Reset, NotConnected };

    // To 127.0.0.1:nPort from wherever the system binds.
    explicit RawPeer(quint16 nPort) : m_fd(ConnectLoopback(nPort)) { EXPECT_GE(m_fd, 0); }
    RawPeer(const char* from, const char* to, quint16 nPort)
    {
        const bool bV6 = std::string_view(to).find(':') != std::string_view::npos;
        m_fd = ::socket(bV6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage source {};
        sockaddr_storage target {};
        socklen_t nLength = Fill(source, from, 0, bV6);
        Fill(target, to, nPort, bV6);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&source), nLength) != 0
            || ::connect(m_fd, reinterpret_cast<sockaddr*>(&target), nLength) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawPeer() { Close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connected() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    void Send(const std::string& bytes)
    {
        EXPECT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        ::shutdown(m_fd, SHUT_WR);
    }
    End Peek() const
    {
        if (m_fd < 0)
            return End::NotConnected;
        char c;
        const ssize_t n = ::recv(m_fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
        if (n == 0)
            return End::Closed;
        if (n < 0 && errno == ECONNRESET)
            return End::Reset;
        return End::Open;
    }
    // Runs the event loop until the listener has ended the connection.
    End WaitForEnd() const
    {
        End end = End::Open;
        WaitUntil([&] { return (end = Peek()) != End::Open; });
        return end;
    }

private:
    static socklen_t Fill(sockaddr_storage& storage, const char* address, quint16 nPort, bool bV6)
    {
        if (bV6) {
            auto* p = reinterpret_cast<sockaddr_in6*>(&storage);
            p->sin6_family = AF_INET6;
            p->sin6_port = htons(nPort);
            EXPECT_EQ(::inet_pton(AF_INET6, address, &p->sin6_addr), 1) << address;
            return sizeof(sockaddr_in6);
        }
        auto* p = reinterpret_cast<sockaddr_in*>(&storage);
        p->sin_family = AF_INET;
        p->sin_port = htons(nPort);
        EXPECT_EQ(::inet_pton(AF_INET, address, &p->sin_addr), 1) << address;
        return sizeof(sockaddr_in);
    }

    int m_fd = -1;
};

// Answers every message the listener receives as stored at once, as a
// receiver whose disk takes every write does.
inline void StoreAtOnce(CSockSrv& srv)
{
    QObject::connect(&srv, &CSockSrv::messageReceived,
                     [](const CMessData&, const QString&, const CSockClt::StoreReply& reply) { reply(true); });
}

} // namespace socktest
