#pragma once
// A port on 127.0.0.1 that nobody listens on, taken below the range the
// system hands out for outgoing connections and for listeners on port 0.
// A port from that range, free when probed, may meanwhile become another
// test's connection's local port (then it cannot be listened on) or another
// test's listener (then a send to it is answered).
#include <QHostAddress>
#include <QTcpServer>

#include <cstdio>
#include <unistd.h>

namespace testsupport {

// 0 when no such port could be found.
inline quint16 QuietPort()
{
    int nLow = 32768;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &nLow) != 1)
            nLow = 32768;
        std::fclose(range);
    }
    static int nNext = static_cast<int>(::getpid() % 4000);
    for (int nTries = 0; nTries < 100; ++nTries) {
        const int nPort = nLow - 1 - (nNext++ % 8000);
        QTcpServer probe;
        if (nPort > 1024 && probe.listen(QHostAddress::LocalHost, static_cast<quint16>(nPort)))
            return static_cast<quint16>(nPort);
    }
    return 0;
}

} // namespace testsupport
