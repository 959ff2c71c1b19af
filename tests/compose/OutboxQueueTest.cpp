// The outbox at work: kept messages go again on their own once the
// destination answers, what another process keeps is seen, a message past
// its day waits for the user.
#include "app/AppTestSupport.h"
#include "compose/OutboxQueue.h"
#include "data/Outbox.h"
#include "net/SecureContacts.h"
#include "net/SockSrv.h"
#include "net/TlsLink.h"
#include "net/WireFormat.h"

#include "support/QuietPort.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using apptest::Cp932;
using testsupport::WaitUntil;

// Runs the event loop for a while: to see that something does not happen.
void RunFor(int ms)
{
    WaitUntil([] { return false; }, ms);
}

class OutboxQueueTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        m_nPort = testsupport::QuietPort(); // for a receiver that listens later
        ASSERT_NE(m_nPort, 0);
        QObject::connect(&m_receiver, &CSockSrv::messageReceived,
                         [this](const CMessData& rec, const QString&, const CSockClt::StoreReply& reply) {
                             m_received.push_back(rec);
                             reply(true);
                         });
    }

    std::string Path() const { return m_dir.filePath("Outbox.dat").toStdString(); }
    CMessData Message(const char* text, korvid::TimeValue tmSend = korvid::Now(), const char* to = "127.0.0.1") const
    {
        return CMessData(tmSend, Cp932("佐藤"), to, Cp932(text), 0, 0, CMessData::StateNone, 0);
    }
    std::size_t KeptOnDisk() const
    {
        std::vector<CMessData> kept;
        EXPECT_TRUE(COutbox(Path()).Read(kept));
        return kept.size();
    }

    quint16 m_nPort = 0;
    CSockSrv m_receiver;
    std::vector<CMessData> m_received;
};

} // namespace

TEST_F(OutboxQueueTest, KeptMessagesGoOnTheirOwnOnceTheDestinationAnswers)
{
    COutboxQueue queue(Path(), m_nPort, {100ms});
    int nDelivered = 0;
    QObject::connect(&queue, &COutboxQueue::delivered, [&] { ++nDelivered; });
    const CMessData first = Message("一通目");
    ASSERT_TRUE(queue.Keep({first}));
    // Kept by another process (korvidctl send --keep): seen too.
    ASSERT_TRUE(COutbox(Path()).Add({Message("二通目")}));
    ASSERT_TRUE(WaitUntil([&] { return queue.Messages().size() == 2; }));

    // Tried while nobody listens: still kept.
    RunFor(350);
    EXPECT_EQ(nDelivered, 0);
    EXPECT_EQ(KeptOnDisk(), 2u);

    ASSERT_TRUE(m_receiver.Listen(m_nPort));
    ASSERT_TRUE(WaitUntil([&] { return nDelivered == 2; }));
    EXPECT_EQ(m_received.size(), 2u);
    EXPECT_EQ(KeptOnDisk(), 0u);
    EXPECT_TRUE(queue.Messages().empty());
    // The send time is the one it was written at (to the minute, as the wire has it).
    const auto got = std::find_if(m_received.begin(), m_received.end(),
                                  [&](const CMessData& rec) { return rec.m_strText == first.m_strText; });
    ASSERT_NE(got, m_received.end());
    EXPECT_EQ(got->m_tmSend, first.m_tmSend / 60 * 60);
}

TEST_F(OutboxQueueTest, WhatAnEarlierRunKeptGoesWhenItsHostIsSeenAndNotTwice)
{
    ASSERT_TRUE(COutbox(Path()).Add({Message("前回の")}));
    ASSERT_TRUE(m_receiver.Listen(m_nPort));
    // The waits are long: only a message from the host makes it go now.
    COutboxQueue queue(Path(), m_nPort, {1h});
    ASSERT_EQ(queue.Messages().size(), 1u);
    int nDelivered = 0;
    QObject::connect(&queue, &COutboxQueue::delivered, [&] { ++nDelivered; });
    queue.PeerSeen("127.0.0.9"); // another host: nothing
    RunFor(200);
    EXPECT_EQ(nDelivered, 0);
    queue.PeerSeen("127.0.0.1");
    queue.PeerSeen("127.0.0.1"); // already on its way
    ASSERT_TRUE(WaitUntil([&] { return nDelivered == 1; }));
    RunFor(200);
    EXPECT_EQ(m_received.size(), 1u);
    EXPECT_EQ(KeptOnDisk(), 0u);
}

// A kept message for a host known by its key goes to that key only: another
// is told, with both IDs, and the message stays; once the user has taken
// the new key, it goes over TLS.
TEST_F(OutboxQueueTest, AKeptMessageGoesOnlyToTheKeyItsHostIsKnownBy)
{
    auto pReceiverKey = std::make_shared<CTlsLink>(m_dir.filePath("receiver").toStdString());
    auto pSenderKey = std::make_shared<CTlsLink>(m_dir.filePath("sender").toStdString());
    const auto receiverId = pReceiverKey->Id();
    const auto otherId = CTlsLink(m_dir.filePath("other").toStdString()).Id();
    ASSERT_TRUE(receiverId && otherId && pSenderKey->Id());
    CTlsLink::SetDefault(pSenderKey);
    m_receiver.SetTlsLink(pReceiverKey);
    std::vector<CKeyId> keys;
    QObject::connect(&m_receiver, &CSockSrv::messageReceived,
                     [&](const CMessData&, const QString&, const CSockClt::StoreReply&, const CKeyId& key) {
                         keys.push_back(key);
                     });
    ASSERT_TRUE(m_receiver.Listen(m_nPort));
    CSecureContacts trust("");
    trust.Replace("127.0.0.1", *otherId);

    COutboxQueue queue(Path(), m_nPort, {1h});
    queue.SetPeerTrust(&trust);
    std::vector<CSockClt::KeyClash> told;
    QObject::connect(&queue, &COutboxQueue::keyRefused,
                     [&](const CMessData&, const CSockClt::KeyClash& clash) { told.push_back(clash); });
    int nDelivered = 0;
    QObject::connect(&queue, &COutboxQueue::delivered, [&] { ++nDelivered; });
    const CMessData rec = Message("鍵の確認");
    ASSERT_TRUE(queue.Keep({rec}));
    queue.SendNow(rec);
    ASSERT_TRUE(WaitUntil([&] { return !told.empty(); }));
    EXPECT_EQ(told[0].expected, *otherId);
    EXPECT_EQ(told[0].shown, *receiverId);
    const COutboxQueue::Status status = queue.StatusOf(rec);
    EXPECT_EQ(status.lastOutcome, CSockClt::Outcome::KeyChanged);
    EXPECT_TRUE(status.clash.has_value());
    EXPECT_TRUE(m_received.empty());
    EXPECT_EQ(KeptOnDisk(), 1u);

    trust.Replace("127.0.0.1", *receiverId);
    queue.SendNow(rec);
    ASSERT_TRUE(WaitUntil([&] { return nDelivered == 1; }));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], *pSenderKey->Id()) << "it went over TLS";
    EXPECT_EQ(KeptOnDisk(), 0u);
    CTlsLink::SetDefault(nullptr);
}

TEST_F(OutboxQueueTest, AMessagePastItsDayWaitsForTheUser)
{
    const korvid::TimeValue dayAndAHourAgo = korvid::Now() - 25 * 3600;
    ASSERT_TRUE(COutbox(Path()).Add({Message("古い", dayAndAHourAgo)}));
    COutboxQueue queue(Path(), m_nPort, {50ms});
    std::vector<CSockClt::Outcome> gaveUp;
    QObject::connect(&queue, &COutboxQueue::gaveUp,
                     [&](const CMessData&, CSockClt::Outcome outcome) { gaveUp.push_back(outcome); });
    int nDelivered = 0;
    QObject::connect(&queue, &COutboxQueue::delivered, [&] { ++nDelivered; });
    EXPECT_TRUE(COutboxQueue::GivenUp(queue.Messages().at(0)));
    ASSERT_TRUE(m_receiver.Listen(m_nPort));
    RunFor(300);
    EXPECT_TRUE(m_received.empty()) << "not sent on its own";

    // The user sends it while the host is off: told, still kept.
    m_receiver.StopListening();
    queue.SendNow(queue.Messages().at(0));
    ASSERT_TRUE(WaitUntil([&] { return gaveUp.size() == 1u; }));
    EXPECT_EQ(gaveUp.at(0), CSockClt::Outcome::Refused);
    EXPECT_EQ(KeptOnDisk(), 1u);

    // And again once it is on: delivered.
    ASSERT_TRUE(m_receiver.Listen(m_nPort));
    queue.SendNow(queue.Messages().at(0));
    ASSERT_TRUE(WaitUntil([&] { return nDelivered == 1; }));
    EXPECT_EQ(KeptOnDisk(), 0u);
}

TEST_F(OutboxQueueTest, FailedTriesWaitEachStepOfTheScheduleInTurn)
{
    // Kept after a failed try: the first wait comes once, then the second, then the third.
    const std::vector<std::chrono::milliseconds> waits {200ms, 500ms, 1000ms, 1h};
    COutboxQueue queue(Path(), m_nPort, waits);
    std::vector<qint64> tries; // when each try began, from the keeping
    QElapsedTimer clock;
    QObject::connect(&queue, &COutboxQueue::statusChanged, [&](const CMessData& rec) {
        if (queue.StatusOf(rec).bSending)
            tries.push_back(clock.elapsed());
    });
    clock.start();
    ASSERT_TRUE(queue.Keep({Message("三回")}, nullptr, CSockClt::Outcome::Refused));
    ASSERT_TRUE(WaitUntil([&] { return tries.size() == 3; }, 5000));
    const qint64 gaps[] = {tries[0], tries[1] - tries[0], tries[2] - tries[1]};
    for (std::size_t i = 0; i < 3; ++i) {
        // A timer may fire a little early; never as early as the wait before.
        EXPECT_GE(gaps[i], waits[i].count() * 9 / 10) << "wait " << i;
        EXPECT_LT(gaps[i], waits[i].count() + 400) << "wait " << i;
    }
    // What the window shows: three failures, the last one's reason, the next try in about an hour.
    ASSERT_TRUE(WaitUntil([&] { return !queue.StatusOf(queue.Messages().at(0)).bSending; }));
    const COutboxQueue::Status status = queue.StatusOf(queue.Messages().at(0));
    EXPECT_EQ(status.nFailed, 4); // with the one before it was kept
    EXPECT_EQ(status.lastOutcome, CSockClt::Outcome::Refused);
    EXPECT_NEAR(static_cast<double>(status.tmNextTry - korvid::Now()), 3600, 5);
}

TEST_F(OutboxQueueTest, ADeliveryTakesTheRestKeptForThatHost)
{
    COutboxQueue queue(Path(), m_nPort, {1h});
    ASSERT_TRUE(queue.Keep({Message("一通目"), Message("二通目"), Message("よそ宛て", korvid::Now(), "127.0.0.9")}));
    ASSERT_TRUE(m_receiver.Listen(m_nPort));
    int nDelivered = 0;
    QObject::connect(&queue, &COutboxQueue::delivered, [&] { ++nDelivered; });
    queue.SendNow(queue.Messages().at(0));
    ASSERT_TRUE(WaitUntil([&] { return nDelivered == 2; }));
    RunFor(200);
    EXPECT_EQ(m_received.size(), 2u) << "the other host's message waits for its own try";
    ASSERT_EQ(queue.Messages().size(), 1u);
    EXPECT_EQ(queue.Messages().at(0).m_strTo.str(), "127.0.0.9");
}

TEST_F(OutboxQueueTest, AHostSeenTakesWhatWaitsForItsName)
{
    COutboxQueue queue(Path(), m_nPort, {1h});
    ASSERT_TRUE(queue.Keep({Message("名前宛て", korvid::Now(), "localhost")}));
    ASSERT_TRUE(m_receiver.Listen(m_nPort));
    int nDelivered = 0;
    QObject::connect(&queue, &COutboxQueue::delivered, [&] { ++nDelivered; });
    queue.PeerSeen("127.0.0.9"); // the name leads elsewhere: nothing
    RunFor(300);
    EXPECT_EQ(nDelivered, 0);
    queue.PeerSeen("127.0.0.1"); // a message came from where the name leads
    ASSERT_TRUE(WaitUntil([&] { return nDelivered == 1; }));
    EXPECT_EQ(KeptOnDisk(), 0u);

    // Presence names the host as the address book has it.
    ASSERT_TRUE(queue.Keep({Message("もう一通", korvid::Now(), "localhost")}));
    queue.PeerSeen("localhost");
    ASSERT_TRUE(WaitUntil([&] { return nDelivered == 2; }));
    EXPECT_EQ(KeptOnDisk(), 0u);
}

TEST_F(OutboxQueueTest, ADayRunningOutBetweenTwoTriesIsToldThen)
{
    COutboxQueue queue(Path(), m_nPort, {1h});
    std::vector<CSockClt::Outcome> gaveUp;
    QObject::connect(&queue, &COutboxQueue::gaveUp,
                     [&](const CMessData&, CSockClt::Outcome outcome) { gaveUp.push_back(outcome); });
    // One second of its day left; the next try would be in an hour.
    const korvid::TimeValue tmSend = korvid::Now() - 24 * 3600 + 1;
    ASSERT_TRUE(queue.Keep({Message("期限切れ", tmSend)}, nullptr, CSockClt::Outcome::HostDown));
    ASSERT_TRUE(WaitUntil([&] { return !gaveUp.empty(); }, 4000));
    EXPECT_EQ(gaveUp.at(0), CSockClt::Outcome::HostDown) << "told with the reason of the last try";
    EXPECT_EQ(queue.StatusOf(queue.Messages().at(0)).tmNextTry, 0) << "no try planned any more";
    RunFor(1200);
    EXPECT_EQ(gaveUp.size(), 1u) << "told once";
    EXPECT_EQ(KeptOnDisk(), 1u) << "kept for the user";
}

TEST_F(OutboxQueueTest, ADestinationThatCanNeverBeReachedStopsAtOnce)
{
    COutboxQueue queue(Path(), m_nPort, {100ms});
    std::vector<CSockClt::Outcome> gaveUp;
    QObject::connect(&queue, &COutboxQueue::gaveUp,
                     [&](const CMessData&, CSockClt::Outcome outcome) { gaveUp.push_back(outcome); });
    ASSERT_TRUE(COutbox(Path()).Add({Message("無理な宛先", korvid::Now(), "10.77.0.999")}));
    ASSERT_TRUE(WaitUntil([&] { return !gaveUp.empty(); }));
    EXPECT_EQ(gaveUp.at(0), CSockClt::Outcome::BadAddress);
    RunFor(400);
    EXPECT_EQ(gaveUp.size(), 1u) << "not tried again on its own";
}
