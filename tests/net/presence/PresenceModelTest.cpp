// The presence channel between two models on the loopback, and against a
// raw socket that plays a peer (silent, hostile, fast or outside the list).
#include "net/presence/PresenceModel.h"

#include "support/UnresolvableHost.h"
#include "support/WaitUntil.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace std::chrono_literals;
using presence::Kind;
using presence::State;
using testsupport::WaitUntil;

namespace {

// A UDP socket on the loopback that plays a peer by hand.
class RawPeer {
public:
    // Binds to port 0 so that the system picks a free port, then reads the chosen one back with
    // getsockname. Tests running side by side therefore do not collide.
    RawPeer()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t n = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &n);
        m_nPort = ntohs(addr.sin_port);
        const timeval wait {0, 20000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~RawPeer() { ::close(m_fd); }
    quint16 Port() const { return m_nPort; }

    // Takes the port in host order. The datagram leaves from the bound socket, so its source port
    // is the one Port() gives, and an answer sent to the source arrives here.
    void SendBytes(const std::string& bytes, quint16 nTo)
    {
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(nTo);
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // The port field inside the datagram keeps its default and is not set to Port(). By default
    // the capabilities lack the TLS bit.
    void Send(Kind kind, quint16 nTo, const std::string& name = "raw",
              std::uint32_t nCapabilities = presence::kCapMessages)
    {
        presence::Datagram d;
        d.kind = kind;
        d.nCapabilities = nCapabilities;
        d.strName = name;
        const auto bytes = presence::Encode(d);
        SendBytes(std::string(bytes.begin(), bytes.end()), nTo);
    }
    // Datagrams that came back, read while the event loop runs on.
    std::vector<presence::Datagram> Received(int ms)
    {
        std::vector<presence::Datagram> got;
        // The condition stays false on purpose, so this runs for the whole time given. An empty
        // result then means that nothing readable came in all that time, and a count covers all of
        // it.
        WaitUntil([&] {
            char buf[512];
            // Must not block: the models run on the event loop that WaitUntil keeps turning, and a
            // blocking read would hold up the very answer it waits for.
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                if (auto d = presence::Decode(std::string_view(buf, n)))
                    got.push_back(*d);
            return false;
        }, ms);
        return got;
    }

private:
    int m_fd = -1;
    quint16 m_nPort = 0;
};

// With port 0 the model listens on a free port, known from ListenPort() only after Start. The
// default interval of 60 s keeps periodic sending and expiry out of tests that last a few seconds.
CPresenceModel::Options Opts(const char* name, quint16 nPeerPort, std::chrono::milliseconds interval = 60s)
{
    CPresenceModel::Options o;
    o.nListenPort = 0;
    o.nPeerPort = nPeerPort;
    o.strName = name;
    o.strVersion = "1.20";
    o.interval = interval;
    o.bDnsSd = false; // a daemon of the machine must not hear of tests
    return o;
}

} // namespace

TEST(PresenceModel, TwoWorkstationsFindEachOtherAndAGoodbyeIsShownAtOnce)
{
    CPresenceModel b;
    // A's port is not known yet, so port 1 stands in until SetOptions gives B the real one.
    ASSERT_TRUE(b.Start(Opts("佐藤", 1)));
    CPresenceModel a;
    // Attached before Start, so that an early signal is not missed.
    QSignalSpy seen(&a, &CPresenceModel::hostSeen);
    // The name that cannot be resolved must not keep the other host from being found.
    a.SetHosts({"127.0.0.1", testsupport::UnresolvableHost()});
    ASSERT_TRUE(a.Start(Opts("山田", b.ListenPort())));
    // B learns of A from its hello alone, without A in any list of B's.
    b.SetOptions(Opts("佐藤", a.ListenPort()));

    ASSERT_TRUE(WaitUntil([&] { return a.StateOf("127.0.0.1") == State::Present; }));
    EXPECT_EQ(a.AnnouncedName("127.0.0.1"), QString::fromUtf8("佐藤"));
    ASSERT_GE(seen.count(), 1);
    EXPECT_TRUE(seen.first().first().toStringList().contains(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(a.Found().empty()) << "B is in A's list";
    EXPECT_TRUE(a.Diagnosis().isEmpty());
    EXPECT_EQ(a.StateOf("192.0.2.1"), State::Unknown);

    // Needs no wait of its own: B has no hosts to call, so what A heard was B's answer, and by
    // then B had handled A's hello.
    ASSERT_EQ(b.Found().size(), 1u) << "A is found by B";
    EXPECT_EQ(b.Found()[0].strName, QString::fromUtf8("山田"));
    EXPECT_EQ(b.Found()[0].state, State::Present);

    b.Stop();
    // Silence would take 90 s to count at an interval of 60 s, so within 2 s only the goodbye can
    // explain the change.
    EXPECT_TRUE(WaitUntil([&] { return a.StateOf("127.0.0.1") == State::Absent; }, 2000));
}

TEST(PresenceModel, ASilentPeerGoesAbsentAfterOneAndAHalfIntervals)
{
    CPresenceModel a;
    RawPeer peer;
    a.SetHosts({"127.0.0.1"});
    ASSERT_TRUE(a.Start(Opts("山田", peer.Port(), 400ms)));
    // The only datagram this peer sends; from here on it is silent.
    peer.Send(Kind::Hello, a.ListenPort());
    ASSERT_TRUE(WaitUntil([&] { return a.StateOf("127.0.0.1") == State::Present; }));
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return a.StateOf("127.0.0.1") == State::Absent; }, 5000));
    // One and a half intervals are 600 ms. The bound is 50 ms lower because the clock is read
    // after the hello was heard, when part of the time has already passed.
    EXPECT_GE(std::chrono::steady_clock::now() - since, 550ms) << "not before one and a half intervals";
}

// TLS is announced by its bit, and only what a host announces last counts:
// an old workstation (or one that stops announcing it) is not taken for one
// that speaks TLS. Ours announces it when told to.
TEST(PresenceModel, AHostSpeaksTlsOnlyWhileItAnnouncesIt)
{
    CPresenceModel a;
    RawPeer peer;
    a.SetHosts({"127.0.0.1"});
    CPresenceModel::Options options = Opts("山田", peer.Port());
    options.bTls = true;
    ASSERT_TRUE(a.Start(options));
    // A greets its listed hosts on Start, and with this peer's port as the peer port that hello
    // lands here.
    const auto hellos = peer.Received(200);
    ASSERT_FALSE(hellos.empty());
    EXPECT_NE(hellos[0].nCapabilities & presence::kCapTls, 0u);

    peer.Send(Kind::Hello, a.ListenPort());
    ASSERT_TRUE(WaitUntil([&] { return a.StateOf("127.0.0.1") == State::Present; }));
    EXPECT_FALSE(a.AnnouncesTls("127.0.0.1"));
    peer.Send(Kind::Reply, a.ListenPort(), "raw", presence::kCapMessages | presence::kCapTls);
    EXPECT_TRUE(WaitUntil([&] { return a.AnnouncesTls("127.0.0.1"); }));
    // The capabilities of the latest datagram replace the earlier ones and are not added to them,
    // so leaving the bit out once is enough to clear it.
    peer.Send(Kind::Reply, a.ListenPort());
    EXPECT_TRUE(WaitUntil([&] { return !a.AnnouncesTls("127.0.0.1"); }));
}

TEST(PresenceModel, AnswersWithinTheRateAndIgnoresWhatIsNotADatagram)
{
    CPresenceModel a;
    // There are no hosts to greet, so whatever the raw peer receives is an answer to something it
    // sent.
    ASSERT_TRUE(a.Start(Opts("山田", 1)));
    RawPeer peer;
    // The last entry is a datagram cut off after 8 bytes. Its length is passed explicitly because
    // the literal contains zero bytes, at which the string would otherwise end.
    for (const std::string& bytes : {std::string(""), std::string("KVP"), std::string(300, 'K'),
                                    std::string("KVP\x01\x01\x00\x00\x00", 8)})
        peer.SendBytes(bytes, a.ListenPort());
    EXPECT_TRUE(peer.Received(300).empty()) << "no answer to bytes that are not a hello";
    EXPECT_TRUE(a.Heard().empty());

    // Past the burst, further hellos go unanswered until the bucket fills.
    CPresenceModel fresh;
    // A second model starts with an unused rate limit, so the bytes sent to the first cannot
    // affect the count.
    ASSERT_TRUE(fresh.Start(Opts("山田", 1)));
    for (int i = 0; i < 30; ++i)
        peer.Send(Kind::Probe, fresh.ListenPort());
    const auto replies = peer.Received(500);
    ASSERT_FALSE(replies.empty());
    // All 30 probes come from one address and share one bucket, so most of them must go
    // unanswered.
    EXPECT_LE(replies.size(), 11u);
    EXPECT_EQ(replies[0].kind, Kind::Reply);
    EXPECT_EQ(replies[0].strName, "山田");
    EXPECT_TRUE(fresh.Heard().empty()) << "a probe does not list its sender";
}

TEST(PresenceModel, OutsideTheAcceptListOrNotAnnouncingNothingIsAnswered)
{
    RawPeer peer;
    {
        auto o = Opts("山田", 1);
        // The loopback address of the raw peer lies outside this range.
        o.acceptList = *CAcceptList::Parse("10.0.0.0/8");
        CPresenceModel a;
        ASSERT_TRUE(a.Start(o));
        peer.Send(Kind::Hello, a.ListenPort());
        EXPECT_TRUE(peer.Received(300).empty());
        EXPECT_TRUE(a.Heard().empty()) << "ignored, not listed";
    }
    {
        auto o = Opts("山田", peer.Port());
        o.bAnnounce = false;
        CPresenceModel a;
        a.SetHosts({"127.0.0.1"});
        ASSERT_TRUE(a.Start(o));
        peer.Send(Kind::Hello, a.ListenPort());
        // Waiting out the full 300 ms gives a reply to the hello time to arrive; it would make two
        // datagrams instead of the one expected.
        const auto got = peer.Received(300);
        // It still asks, with a probe that does not list it, and hears.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, Kind::Probe);
        // Not announcing limits only what is sent: the peer's hello still counts.
        EXPECT_TRUE(WaitUntil([&] { return a.StateOf("127.0.0.1") == State::Present; }));
        a.Stop();
        EXPECT_TRUE(peer.Received(200).empty()) << "no goodbye from an invisible PC";
    }
}
