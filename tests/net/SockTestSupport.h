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


// Answers every message the listener receives as stored at once, as a
// receiver whose disk takes every write does.
inline void StoreAtOnce(CSockSrv& srv)
{
    QObject::connect(&srv, &CSockSrv::messageReceived,
                     [](const CMessData&, const QString&, const CSockClt::StoreReply& reply) { reply(true); });
}

} // namespace socktest
