// Messages between two installations over TLS 1.3: both keys shown, the
// receiver's close_notify only once the message is stored, another key
// refused before a byte of the message goes, and a host known to speak TLS
// never sent to in plain.
#include "net/SecureContacts.h"
#include "net/SockClt.h"
#include "net/SockSrv.h"
#include "net/TlsLink.h"

#include "SockTestSupport.h"

#include <QPointer>

#include <fcntl.h>

#include <filesystem>
#include <memory>

using namespace socktest;

namespace {

namespace fs = std::filesystem;

// An installation's key in a folder of its own.
struct Installation {
    fs::path folder;
    std::shared_ptr<CTlsLink> pLink;
    CKeyId id;

    Installation()
    {
        char pattern[] = "/tmp/korvid-securelink-XXXXXX";
        folder = ::mkdtemp(pattern);
        pLink = std::make_shared<CTlsLink>(folder.string());
        std::string error;
        const auto made = pLink->Id(&error);
        EXPECT_TRUE(made) << error;
        id = made.value_or(CKeyId());
    }
    ~Installation() { fs::remove_all(folder); }
};

CMessData Message(const char* text)
{
    return CMessData(Local(2024, 1, 1, 8, 0), "from", "to", text, 0, 0, CMessData::StateNone, 0);
}

struct Received {
    std::string text;
    CKeyId key;
};

class SecureLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_srv.SetTlsLink(m_receiver.pLink);
        ASSERT_TRUE(m_srv.Listen(0));
        QObject::connect(&m_srv, &CSockSrv::messageReceived, &m_srv,
                         [this](const CMessData& rec, const QString&, const CSockClt::StoreReply& reply,
                                const CKeyId& key) {
                             m_received.push_back({rec.m_strText.str(), key});
                             m_replies.push_back(reply);
                             if (m_bStoreAtOnce)
                                 reply(true);
                         });
        m_srv.ResumeAccepting();
        m_contacts.SetAnnouncement([this](const std::string&) { return m_bAnnounced; });
    }

    struct Outcome {
        CSockClt::Outcome outcome = CSockClt::Outcome::NoAnswer;
        bool bResumed = false;
        std::optional<CSockClt::KeyClash> clash;
    };

    // Sends text from the sender's installation to port and waits for the outcome.
    Outcome Send(const char* text, quint16 nPort = 0, int nDeadlineMs = 5000)
    {
        auto* pClt = new CSockClt;
        pClt->SetTlsLink(m_sender.pLink);
        pClt->SetPeerTrust(&m_contacts);
        pClt->SetConnectDeadline(std::chrono::milliseconds(nDeadlineMs));
        std::optional<Outcome> result;
        QObject::connect(pClt, &CSockClt::finished, [&result, pClt](CSockClt::Outcome outcome) {
            result = Outcome {outcome, pClt->Resumed(), pClt->Clash()};
        });
        pClt->Send(Message(text), QStringLiteral("127.0.0.1"), nPort ? nPort : m_srv.Port());
        EXPECT_TRUE(WaitUntil([&] { return result.has_value(); }));
        return result.value_or(Outcome {});
    }

    Installation m_receiver, m_sender;
    CSockSrv m_srv;
    CSecureContacts m_contacts {""};
    bool m_bAnnounced = true;
    bool m_bStoreAtOnce = true;
    std::vector<Received> m_received;
    std::vector<CSockClt::StoreReply> m_replies;
};

} // namespace

TEST_F(SecureLinkTest, DeliversWithBothKeysShownAndResumesTheNextSend)
{
    const Outcome first = Send("hello");
    EXPECT_EQ(first.outcome, CSockClt::Outcome::Sent);
    EXPECT_FALSE(first.bResumed);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].text, "hello");
    EXPECT_EQ(m_received[0].key, m_sender.id) << "the receiver is told the sender's key";
    EXPECT_EQ(m_contacts.KeyOf("127.0.0.1"), m_receiver.id) << "the sender remembers the receiver's key";

    const Outcome second = Send("again");
    EXPECT_EQ(second.outcome, CSockClt::Outcome::Sent);
    EXPECT_TRUE(second.bResumed) << "the second send resumes the first session";
    ASSERT_EQ(m_received.size(), 2u);
    EXPECT_EQ(m_received[1].key, m_sender.id) << "a resumed session still names the sender's key";
}

TEST_F(SecureLinkTest, SentOnlyOnceTheReceiverStoredIt)
{
    m_bStoreAtOnce = false;
    for (const bool bStored : {true, false}) {
        SCOPED_TRACE(bStored);
        m_replies.clear();
        auto* pClt = new CSockClt;
        pClt->SetTlsLink(m_sender.pLink);
        pClt->SetPeerTrust(&m_contacts);
        QSignalSpy finished(pClt, &CSockClt::finished);
        pClt->Send(Message("held"), QStringLiteral("127.0.0.1"), m_srv.Port());
        ASSERT_TRUE(WaitUntil([&] { return !m_replies.empty(); }));
        // The handshake is long done and the message is in; still no outcome.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        EXPECT_TRUE(finished.isEmpty());
        m_replies[0](bStored);
        ASSERT_TRUE(WaitFor(finished));
        EXPECT_EQ(finished.at(0).at(0).value<CSockClt::Outcome>(),
                  bStored ? CSockClt::Outcome::Sent : CSockClt::Outcome::SendFailed);
    }
}

TEST_F(SecureLinkTest, RefusesAKeyThatIsNotTheOneKnownAndSendsNothing)
{
    const Installation other;
    m_contacts.Replace("127.0.0.1", other.id);
    const Outcome result = Send("secret");
    EXPECT_EQ(result.outcome, CSockClt::Outcome::KeyChanged);
    ASSERT_TRUE(result.clash);
    EXPECT_EQ(result.clash->expected, other.id);
    EXPECT_EQ(result.clash->shown, m_receiver.id);
    const QString text = CSockClt::OutcomeText(result.outcome, result.clash);
    EXPECT_TRUE(text.contains(QString::fromStdString(other.id.Text())));
    EXPECT_TRUE(text.contains(QString::fromStdString(m_receiver.id.Text())));
    EXPECT_TRUE(CSockClt::WorthRetrying(result.outcome)) << "kept in the outbox";
    EXPECT_TRUE(WaitUntil([&] { return m_srv.ConnectionCount() == 0; }));
    EXPECT_TRUE(m_received.empty());
    EXPECT_EQ(m_contacts.KeyOf("127.0.0.1"), other.id) << "the key shown is not taken for the known one";
}

// A host that spoke TLS once and now offers plain only (an old program in
// its place, or someone taking its address) gets no plain message.
TEST_F(SecureLinkTest, AHostThatSpokeTlsIsNeverSentToInPlain)
{
    ASSERT_EQ(Send("first").outcome, CSockClt::Outcome::Sent);
    m_bAnnounced = false; // what presence says no longer counts

    // A listener that knows nothing of TLS, as every workstation did.
    CSockSrv plainOnly;
    ASSERT_TRUE(plainOnly.Listen(0));
    plainOnly.SetReceiveDeadline(std::chrono::milliseconds(500));
    plainOnly.ResumeAccepting();
    QSignalSpy plainReceived(&plainOnly, &CSockSrv::messageReceived);
    EXPECT_EQ(Send("secret", plainOnly.Port()).outcome, CSockClt::Outcome::TlsFailed);
    EXPECT_TRUE(plainReceived.isEmpty());

    // A raw peer that records every byte and closes after the first flight.
    RawListener raw(4);
    ::fcntl(raw.Fd(), F_SETFL, O_NONBLOCK);
    auto* pClt = new CSockClt;
    pClt->SetTlsLink(m_sender.pLink);
    pClt->SetPeerTrust(&m_contacts);
    QSignalSpy finished(pClt, &CSockClt::finished);
    pClt->Send(Message("secret"), QStringLiteral("127.0.0.1"), raw.Port());
    int fd = -1;
    ASSERT_TRUE(WaitUntil([&] { return (fd = ::accept4(raw.Fd(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0; }));
    std::string bytes;
    ASSERT_TRUE(WaitUntil([&] {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        return !bytes.empty();
    }));
    ::close(fd);
    ASSERT_TRUE(WaitFor(finished));
    EXPECT_EQ(finished.at(0).at(0).value<CSockClt::Outcome>(), CSockClt::Outcome::TlsFailed);
    EXPECT_EQ(ClassifyFirstBytes(bytes), FirstBytes::Tls);
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
    EXPECT_EQ(bytes.find("from\t"), std::string::npos);
}

// Plain stays as it was on a listener that has a key: a sender that does not
// know the host as Korvid sends today's bytes, and they are taken as ever.
TEST_F(SecureLinkTest, APlainSenderIsReceivedAsBefore)
{
    m_bAnnounced = false;
    EXPECT_EQ(Send("plain").outcome, CSockClt::Outcome::Sent);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_TRUE(m_received[0].key.IsEmpty());
    EXPECT_FALSE(m_contacts.SpeaksTls("127.0.0.1"));

    RawPeer peer("127.0.0.2", "127.0.0.1", m_srv.Port());
    ASSERT_TRUE(peer.Connected());
    peer.Send(Wire(Message("raw")));
    EXPECT_EQ(peer.WaitForEnd(), RawPeer::End::Closed);
    ASSERT_EQ(m_received.size(), 2u);
    EXPECT_EQ(m_received[1].text, "raw");
    EXPECT_TRUE(m_received[1].key.IsEmpty());
}

// Hostile bytes where TLS is told from plain and on the TLS side: each
// connection ends (reset), within the deadline, and nothing is handed on.
TEST_F(SecureLinkTest, HostileBytesEndTheConnectionAndHandNothingOn)
{
    m_srv.SetReceiveDeadline(std::chrono::milliseconds(600));
    std::string clientHello = std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(500, 'A');
    const struct {
        const char* what;
        std::string bytes;
        bool bClose; // the peer ends its half after the bytes
    } cases[] = {
        {"a record header and garbage", std::string("\x16\x03\x01\x00\x05garbage", 12), true},
        {"a broken ClientHello", clientHello, true},
        {"a lone first byte, then nothing", std::string("\x16", 1), false},
        {"a lone first byte, then the end", std::string("\x16", 1), true},
        {"records past the limit", std::string("\x16\x03\x01\x40\x00", 5) + std::string(40000, '\x01'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer peer("127.0.0.2", "127.0.0.1", m_srv.Port());
        ASSERT_TRUE(peer.Connected());
        ::send(peer.Fd(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        if (c.bClose)
            ::shutdown(peer.Fd(), SHUT_WR);
        // Whatever the receiver says first (a TLS alert) is read past.
        EXPECT_TRUE(WaitUntil([&] {
            char buffer[4096];
            const ssize_t n = ::recv(peer.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        })) << "the connection stays open";
        EXPECT_TRUE(WaitUntil([&] { return m_srv.ConnectionCount() == 0; }));
    }
    EXPECT_TRUE(m_received.empty());
}

// A ClientHello that is already there when the connection is taken (the
// listener was paused, or slow) is still told from a plain message.
TEST_F(SecureLinkTest, AHandshakeWaitingWhenTakenIsStillTls)
{
    m_srv.PauseAccepting();
    auto* pClt = new CSockClt;
    pClt->SetTlsLink(m_sender.pLink);
    pClt->SetPeerTrust(&m_contacts);
    QSignalSpy finished(pClt, &CSockClt::finished);
    pClt->Send(Message("waited"), QStringLiteral("127.0.0.1"), m_srv.Port());
    WaitUntil([] { return false; }, 200); // the kernel completes the connection; the ClientHello waits
    m_srv.ResumeAccepting();
    ASSERT_TRUE(WaitFor(finished));
    EXPECT_EQ(finished.at(0).at(0).value<CSockClt::Outcome>(), CSockClt::Outcome::Sent);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].key, m_sender.id);
}
