// The outbox at work: kept messages go again on their own once the
// destination answers, what another process keeps is seen, a message past
// its day waits for the user.
#include "app/AppTestSupport.h"
#include "compose/OutboxQueue.h"
#include "data/Outbox.h"
#include "net/SockSrv.h"
#include "net/WireFormat.h"

#include "support/QuietPort.h"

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
    CMessData Message(const char* text, korvid::TimeValue tmSend = korvid::Now()) const
    {
        return CMessData(tmSend, Cp932("佐藤"), "127.0.0.1", Cp932(text), 0, 0, CMessData::StateNone, 0);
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
    EXPECT_EQ(gaveUp.at(0), CSockClt::Outcome::NoAnswer);
    EXPECT_EQ(KeptOnDisk(), 1u);

    // And again once it is on: delivered.
    ASSERT_TRUE(m_receiver.Listen(m_nPort));
    queue.SendNow(queue.Messages().at(0));
    ASSERT_TRUE(WaitUntil([&] { return nDelivered == 1; }));
    EXPECT_EQ(KeptOnDisk(), 0u);
}
