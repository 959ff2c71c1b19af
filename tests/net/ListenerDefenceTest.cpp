// The listener against hosts that send too much, too often, or should not
// send at all: the accept-list, the listen address, the limits per host and
// in all, and a peer that keeps writing.
#include "net/SockSrv.h"

#include "SockTestSupport.h"

#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace socktest;

namespace {

using Peer = RawPeer;

CMessData Message(const std::string& text)
{
    return CMessData(Local(2024, 6, 3, 9, 0), "a", "h", text, 0, 0, CMessData::StateBoard, 0);
}

bool HasIPv6Loopback()
{
    CSockSrv probe;
    if (!probe.Listen(0, CNetAddress::Parse("::1")))
        return false;
    return Peer("::1", "::1", probe.Port()).Connected();
}

class ListenerDefenceTest : public ::testing::Test {
protected:
    void SetUp() override { StoreAtOnce(m_srv); }

    void Listen(const char* address = nullptr)
    {
        ASSERT_TRUE(m_srv.Listen(0, address ? CNetAddress::Parse(address) : std::nullopt))
            << m_srv.ErrorString().toStdString();
    }

    // A message from one host to another, and how the listener ended it.
    Peer::End SendFrom(const char* from, const std::string& text, const char* to = "127.0.0.1")
    {
        Peer peer(from, to, m_srv.Port());
        if (!peer.Connected())
            return Peer::End::NotConnected;
        peer.Send(Wire(Message(text)));
        return peer.WaitForEnd();
    }

    CSockSrv m_srv;
    QSignalSpy m_received {&m_srv, &CSockSrv::messageReceived};
};

} // namespace

TEST_F(ListenerDefenceTest, AcceptListResetsOthersBeforeReadingAndNamesTheSender)
{
    const bool bV6 = HasIPv6Loopback();
    const struct {
        const char* list;
        const char* from;
        const char* to;
        bool bAllowed;
    } cases[] = {
        {"", "127.0.0.9", "127.0.0.1", true},
        {"127.0.0.2", "127.0.0.2", "127.0.0.1", true},   // a host
        {"127.0.0.2", "127.0.0.3", "127.0.0.1", false},
        {"127.0.1.0/24", "127.0.1.77", "127.0.0.1", true}, // a network
        {"127.0.1.0/24", "127.0.2.1", "127.0.0.1", false},
        {"::1", "::1", "::1", true},                       // IPv6
        {"127.0.0.0/8", "::1", "::1", false},
        {"::1", "127.0.0.1", "127.0.0.1", false},
        {"::ffff:127.0.0.5", "127.0.0.5", "127.0.0.1", true}, // v4-mapped in the list
    };
    Listen();
    quint64 nRefused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.from);
        if (std::string_view(c.to).find(':') != std::string_view::npos && !bV6)
            continue;
        m_srv.SetAcceptList(CAcceptList::Parse(c.list).value());
        m_received.clear();
        const Peer::End end = SendFrom(c.from, "hello", c.to);
        if (c.bAllowed) {
            EXPECT_EQ(end, Peer::End::Closed);
            ASSERT_EQ(m_received.count(), 1);
            // The sender's host as the listener saw it, IPv4 in dotted form.
            EXPECT_EQ(m_received.at(0).at(1).toString().toStdString(), c.from);
        } else {
            EXPECT_EQ(end, Peer::End::Reset);
            EXPECT_EQ(m_received.count(), 0);
            ++nRefused;
        }
        EXPECT_EQ(m_srv.RefusalCounts().nNotAllowed, nRefused);
        EXPECT_EQ(m_srv.ConnectionCount(), 0) << "a refused connection is never taken";
    }
}

TEST_F(ListenerDefenceTest, ListensOnTheChosenAddressOnly)
{
    Listen("127.0.0.2");
    EXPECT_FALSE(Peer("127.0.0.1", "127.0.0.1", m_srv.Port()).Connected());
    EXPECT_EQ(SendFrom("127.0.0.1", "here", "127.0.0.2"), Peer::End::Closed);
    m_srv.StopListening();
    EXPECT_EQ(m_srv.Port(), 0);

    if (!HasIPv6Loopback())
        return;
    Listen("::1");
    EXPECT_FALSE(Peer("127.0.0.1", "127.0.0.1", m_srv.Port()).Connected());
    EXPECT_EQ(SendFrom("::1", "here too", "::1"), Peer::End::Closed);
    EXPECT_EQ(m_received.count(), 2);
}

TEST_F(ListenerDefenceTest, OpenConnectionsAreLimitedPerHostAndInAll)
{
    m_srv.SetLimits({.nPerHost = 3, .nTotal = 5, .nBurst = 100});
    m_srv.SetReceiveDeadline(std::chrono::minutes(10)); // the idle ones stay
    Listen();
    std::vector<std::unique_ptr<Peer>> idle;
    const auto open = [&](const char* from) {
        idle.push_back(std::make_unique<Peer>(from, "127.0.0.1", m_srv.Port()));
        return idle.back().get();
    };
    for (int i = 0; i < 3; ++i)
        open("127.0.0.2");
    ASSERT_TRUE(WaitUntil([&] { return m_srv.ConnectionCount() == 3; }));
    // The host's fourth is one too many; another host still gets in.
    EXPECT_EQ(open("127.0.0.2")->WaitForEnd(), Peer::End::Reset);
    EXPECT_EQ(m_srv.RefusalCounts().nHostFull, 1u);
    EXPECT_EQ(SendFrom("127.0.0.3", "from a colleague"), Peer::End::Closed);

    // One of the host's ends: it may open one again.
    idle.front()->Close();
    idle.erase(idle.begin());
    ASSERT_TRUE(WaitUntil([&] { return m_srv.ConnectionCount() == 2; }));
    EXPECT_EQ(SendFrom("127.0.0.2", "room again"), Peer::End::Closed);

    // Five in all: the sixth is reset whoever sends it.
    open("127.0.0.4");
    open("127.0.0.4");
    open("127.0.0.5");
    ASSERT_TRUE(WaitUntil([&] { return m_srv.ConnectionCount() == 5; }));
    EXPECT_EQ(SendFrom("127.0.0.6", "one too many"), Peer::End::Reset);
    EXPECT_EQ(m_srv.RefusalCounts().nTotalFull, 1u);
    EXPECT_EQ(m_received.count(), 2);
}

TEST_F(ListenerDefenceTest, StrangersFillingThePortNeverResetAKnownColleague)
{
    // Of 8 in all, 2 kept for known hosts; strangers' networks are /24s.
    m_srv.SetLimits({.nPerHost = 4, .nTotal = 8, .nBurst = 100, .nPerNetwork = 3, .nV4Prefix = 24,
                     .nKeptForKnown = 2});
    const CNetAddress colleague = *CNetAddress::Parse("127.0.9.9");
    m_srv.SetKnownHosts([&](const CNetAddress& a) { return a == colleague; });
    m_srv.SetReceiveDeadline(std::chrono::minutes(10)); // the idle ones stay
    Listen();
    std::vector<std::unique_ptr<Peer>> idle;
    const auto open = [&](const char* from) {
        idle.push_back(std::make_unique<Peer>(from, "127.0.0.1", m_srv.Port()));
        return idle.back().get();
    };
    // One network's many addresses count as one host.
    for (const char* from : {"127.0.1.1", "127.0.1.2", "127.0.1.3"})
        open(from);
    ASSERT_TRUE(WaitUntil([&] { return m_srv.ConnectionCount() == 3; }));
    EXPECT_EQ(open("127.0.1.4")->WaitForEnd(), Peer::End::Reset);
    EXPECT_EQ(m_srv.RefusalCounts().nNetworkFull, 1u);

    // Strangers of other networks take the rest of their part, no more.
    for (const char* from : {"127.0.2.1", "127.0.3.1", "127.0.4.1"})
        open(from);
    ASSERT_TRUE(WaitUntil([&] { return m_srv.ConnectionCount() == 6; }));
    EXPECT_EQ(open("127.0.5.1")->WaitForEnd(), Peer::End::Reset);
    EXPECT_EQ(m_srv.RefusalCounts().nTotalFull, 1u);

    // The colleague gets in, twice at once, with the port full of strangers;
    // and a second of its /24 counts as a stranger still.
    Peer first("127.0.9.9", "127.0.0.1", m_srv.Port());
    first.Send(Wire(Message("one")));
    EXPECT_EQ(SendFrom("127.0.9.9", "two"), Peer::End::Closed);
    EXPECT_EQ(first.WaitForEnd(), Peer::End::Closed);
    EXPECT_EQ(SendFrom("127.0.9.8", "not known"), Peer::End::Reset);
    EXPECT_EQ(m_received.count(), 2);

    // A stranger's connection ends: its network has room again.
    idle.front()->Close();
    idle.erase(idle.begin());
    ASSERT_TRUE(WaitUntil([&] { return m_srv.ConnectionCount() == 5; }));
    EXPECT_EQ(SendFrom("127.0.1.9", "room again"), Peer::End::Closed);
}

TEST_F(ListenerDefenceTest, MessagesPastAHostsRateAreResetNotAcknowledged)
{
    m_srv.SetLimits({.nPerHost = 4, .nTotal = 100, .nBurst = 3, .refill = std::chrono::milliseconds(600)});
    Listen();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SendFrom("127.0.0.2", "burst " + std::to_string(i)), Peer::End::Closed) << i;
    // The burst is spent (unless the machine took a refill's time for it).
    const auto started = std::chrono::steady_clock::now();
    const Peer::End fourth = SendFrom("127.0.0.2", "one too many");
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(500)) {
        EXPECT_EQ(fourth, Peer::End::Reset);
        EXPECT_EQ(m_srv.RefusalCounts().nOverRate, 1u);
        EXPECT_EQ(m_received.count(), 3) << "a reset message is never handed on";
    }
    EXPECT_EQ(SendFrom("127.0.0.3", "another host has its own"), Peer::End::Closed);
    // The machine itself, from the address it sends to, is never limited.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(SendFrom("127.0.0.1", "from here " + std::to_string(i), "127.0.0.1"), Peer::End::Closed) << i;
    // The allowance comes back with time.
    QTest::qWait(700);
    EXPECT_EQ(SendFrom("127.0.0.2", "later"), Peer::End::Closed);
}

TEST_F(ListenerDefenceTest, APeerThatKeepsWritingIsCutOffAndDelaysNoOne)
{
    // Garbage past the message's limit, and a good message followed by more:
    // either way the listener reads at most a message's bytes and resets.
    const struct {
        const char* what;
        std::string first;
        bool bDelivered;
    } cases[] = {
        {"no message", std::string(2048, 'x'), false},
        {"a message, then more", Wire(Message("then a flood")), true},
    };
    Listen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_received.clear();
        Peer pump("127.0.0.2", "127.0.0.1", m_srv.Port());
        ASSERT_TRUE(pump.Connected());
        std::atomic<bool> bStopped = false;
        std::atomic<long long> nPumped = 0;
        std::thread writer([&] {
            // Until the listener ends the connection: then send fails.
            const std::string chunk(64 * 1024, 'y');
            ssize_t n = ::send(pump.Fd(), c.first.data(), c.first.size(), MSG_NOSIGNAL);
            while (n > 0 && nPumped < (1LL << 31)) {
                nPumped += n;
                n = ::send(pump.Fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
            }
            bStopped = true;
        });
        // A colleague is answered meanwhile.
        EXPECT_EQ(SendFrom("127.0.0.3", "meanwhile"), Peer::End::Closed);
        const bool bCutOff = WaitUntil([&] { return bStopped.load(); });
        if (!bCutOff)
            ::shutdown(pump.Fd(), SHUT_RDWR); // frees the writer
        writer.join();
        EXPECT_TRUE(bCutOff) << "the pump was never stopped; it wrote " << nPumped << " bytes";
        // What the pump got rid of beyond a message is what the kernel's
        // buffers hold (a few MB on loopback), never what the listener read.
        EXPECT_LT(nPumped, 32LL << 20);
        EXPECT_TRUE(WaitUntil([&] { return m_srv.ConnectionCount() == 0; }));
        EXPECT_EQ(m_received.count(), c.bDelivered ? 2 : 1);
    }
}
