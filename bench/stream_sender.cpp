// Sends a steady stream of messages to a running korvid and measures the CPU
// it spends on them: the process's CPU clock (all its threads) is read before
// the first message and after each block, so that a block's CPU per message
// can be set against the first block's.
//   bench_stream_sender PID PORT COUNT RATE BLOCK
// Messages are sent one after another, each waited for until the receiver's
// orderly close, started at RATE a second (a message late on its slot
// starts at once). Every other message is undated; the others are dated,
// a start on a quarter hour in the coming weeks. Sources cycle through many
// loopback addresses, as many hosts of an office would, so that no host's
// share of the port is used up.
// Prints "block N cpu_ms_per_msg=X ack_ms_median=Y ... rss_kb=Z" per block on stderr and
// "stream_first_us=A stream_last_us=B" (CPU microseconds per message in the
// first and last blocks) on stdout.
#include "net/WireFormat.h"
#include "platform/TimeValue.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

double CpuSeconds(clockid_t clock)
{
    timespec ts {};
    if (::clock_gettime(clock, &ts) != 0) {
        std::perror("stream_sender: the receiver's CPU clock");
        std::exit(1);
    }
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// The receiver's resident memory now, in kB (0 when unknown).
long RssKb(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    long kb = 0;
    if (std::FILE* status = std::fopen(path, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmRSS: %ld", &kb) == 1)
                break;
        std::fclose(status);
    }
    return kb;
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 127.0.x.y with x.y from n, never 127.0.0.0 nor a .255.
in_addr_t Source(int n)
{
    const int nHost = n % 4000;
    return htonl((127u << 24) | ((1 + nHost / 250) << 8) | (1 + nHost % 250));
}

// Sends one message and waits for the orderly close; false on a reset.
bool Send(std::uint16_t nPort, int n, const std::string& message)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = Source(n);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("stream_sender: connect");
        std::exit(1);
    }
    bool bOk = ::write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
    ::shutdown(fd, SHUT_WR);
    char buffer[64];
    ssize_t nRead;
    while ((nRead = ::read(fd, buffer, sizeof buffer)) > 0) {
    }
    ::close(fd);
    return bOk && nRead == 0;
}

std::string Message(int n, korvid::TimeValue now)
{
    korvid::TimeValue tmStart = 0;
    if (n % 2 == 1) {
        tmStart = now + 86400 + (n % (30 * 96)) * 900;
        tmStart -= tmStart % 900;
    }
    CMessData rec(now, "\x8E\x52\x93\x63", "pc-" + std::to_string(n % 37),
                  "stream message " + std::to_string(n), tmStart, tmStart ? tmStart + 3600 : 0,
                  CMessData::StateNote, 0);
    return *EncodeWireMessage(rec);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_stream_sender PID PORT COUNT RATE BLOCK\n");
        return 2;
    }
    const pid_t pid = std::atoi(argv[1]);
    const auto nPort = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const int nCount = std::atoi(argv[3]);
    const double rate = std::atof(argv[4]);
    const int nBlock = std::atoi(argv[5]);
    clockid_t clock;
    if (::clock_getcpuclockid(pid, &clock) != 0) {
        std::fprintf(stderr, "stream_sender: no CPU clock for process %d\n", pid);
        return 1;
    }

    std::vector<double> blockCpu;
    std::vector<double> acks;
    const double start = Now();
    double cpuMark = CpuSeconds(clock);
    for (int n = 0; n < nCount; ++n) {
        const double slot = start + n / rate;
        const double wait = slot - Now();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        const std::string message = Message(n, korvid::Now());
        const double sent = Now();
        if (!Send(nPort, n, message)) {
            std::fprintf(stderr, "stream_sender: message %d was not stored (reset)\n", n);
            return 1;
        }
        acks.push_back(Now() - sent);
        if ((n + 1) % nBlock == 0) {
            const double cpu = CpuSeconds(clock);
            blockCpu.push_back((cpu - cpuMark) / nBlock);
            cpuMark = cpu;
            std::nth_element(acks.begin(), acks.begin() + acks.size() / 2, acks.end());
            std::fprintf(stderr, "block %d cpu_ms_per_msg=%.3f ack_ms_median=%.3f behind_s=%.2f rss_kb=%ld\n",
                         n / nBlock, blockCpu.back() * 1e3, acks[acks.size() / 2] * 1e3,
                         std::max(0.0, Now() - (start + (n + 1) / rate)), RssKb(pid));
            acks.clear();
        }
    }
    if (blockCpu.size() < 2) {
        std::fprintf(stderr, "stream_sender: fewer than two blocks\n");
        return 1;
    }
    std::printf("stream_first_us=%.1f stream_last_us=%.1f\n", blockCpu.front() * 1e6, blockCpu.back() * 1e6);
    return 0;
}
