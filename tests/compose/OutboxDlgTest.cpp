// The outbox window: it follows the outbox while open, names the colleague,
// and acts on the messages chosen, whatever the list does meanwhile.
#include "app/AppTestSupport.h"
#include "compose/OutboxDlg.h"
#include "compose/OutboxQueue.h"
#include "data/AddressFile.h"
#include "data/Outbox.h"
#include "net/NetAddress.h"
#include "net/SockSrv.h"


#include <QPushButton>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using apptest::Cp932;
using testsupport::WaitUntil;

class OutboxDlgTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // On 127.0.0.1 only: other loopback addresses stand for PCs where
        // Korvid does not run. Nothing is sent but when the test says so.
        ASSERT_TRUE(m_receiver.Listen(0, CNetAddress::Parse("127.0.0.1")));
        m_nPort = m_receiver.Port();
        QObject::connect(&m_receiver, &CSockSrv::messageReceived,
                         [this](const CMessData& rec, const QString&, const CSockClt::StoreReply& reply) {
                             m_received.push_back(rec);
                             reply(true);
                         });
        ASSERT_TRUE(WriteAddressFile(AddressPath(), {CAteData(Cp932("山田"), "127.0.0.1", 0, kAteRootId, "02062409:00:01")}));
        m_pQueue = std::make_unique<COutboxQueue>(m_dir.filePath("Outbox.dat").toStdString(), m_nPort,
                                                  std::vector<std::chrono::milliseconds> {1h});
    }

    std::string AddressPath() const { return m_dir.filePath("AtenaData.dat").toStdString(); }
    CMessData Message(const char* text, const char* to = "127.0.0.1") const
    {
        return CMessData(korvid::Now(), Cp932("佐藤"), to, Cp932(text), 0, 0, CMessData::StateNone, 0);
    }
    QString Cell(COutboxDlg& dlg, int nRow, int nCol, int nRole = Qt::DisplayRole) const
    {
        return dlg.Model().data(dlg.Model().index(nRow, nCol), nRole).toString();
    }

    quint16 m_nPort = 0;
    CSockSrv m_receiver;
    std::vector<CMessData> m_received;
    std::unique_ptr<COutboxQueue> m_pQueue;
};

} // namespace

TEST_F(OutboxDlgTest, ADeliveryDuringTheDeleteQuestionDeletesOnlyWhatWasChosen)
{
    const CMessData first = Message("会議の件");
    const CMessData second = Message("昼食の件", "127.0.0.2"); // another host: not taken along
    ASSERT_TRUE(m_pQueue->Keep({first, second}));
    COutboxDlg dlg(*m_pQueue, AddressPath());
    dlg.show();
    ASSERT_EQ(dlg.Model().rowCount(), 2);
    dlg.Select({first});
    // While the user reads the question, the first one gets through: the
    // list is refilled and the second one takes its row.
    m_prompts.m_answers = {QMessageBox::Yes};
    m_prompts.m_whileAsking = [&](const QString&) {
        m_pQueue->SendNow(first);
        ASSERT_TRUE(WaitUntil([&] { return m_pQueue->Messages().size() == 1; }));
        EXPECT_EQ(dlg.Model().rowCount(), 1) << "the open window follows the outbox";
    };
    dlg.DeleteButton()->click();
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].m_strText, first.m_strText);
    ASSERT_EQ(m_pQueue->Messages().size(), 1u) << "the message that was not chosen is still kept";
    EXPECT_EQ(m_pQueue->Messages()[0].m_strText, second.m_strText);
    EXPECT_EQ(dlg.Model().rowCount(), 1);
}

TEST_F(OutboxDlgTest, ShowsTheColleaguesNameWhyTheLastTryFailedAndTheNextTry)
{
    const std::time_t kept = korvid::Now();
    ASSERT_TRUE(m_pQueue->Keep({Message("会議の件")}, nullptr, CSockClt::Outcome::Refused));
    ASSERT_TRUE(COutbox(m_dir.filePath("Outbox.dat").toStdString()).Add({Message("知らない人", "127.0.0.3")}));
    COutboxDlg dlg(*m_pQueue, AddressPath());
    ASSERT_TRUE(WaitUntil([&] { return dlg.Model().rowCount() == 2; }));
    EXPECT_EQ(Cell(dlg, 0, COutboxModel::ColTo), QStringLiteral("山田"));
    EXPECT_EQ(Cell(dlg, 0, COutboxModel::ColTo, Qt::ToolTipRole), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Cell(dlg, 0, COutboxModel::ColReason), QStringLiteral("Korvid が動いていない"));
    EXPECT_EQ(Cell(dlg, 0, COutboxModel::ColReason, Qt::ToolTipRole), CSockClt::OutcomeText(CSockClt::Outcome::Refused));
    // An hour after it was kept, to the minute: any minute from the keeping
    // to now, which may be long after on a busy machine. A try after
    // midnight shows its date.
    const QString state = Cell(dlg, 0, COutboxModel::ColState);
    QStringList within;
    for (std::time_t t = kept; t <= korvid::Now() + 60; t += 60) {
        const std::time_t next = std::min(t, korvid::Now()) + 3600;
        const char* format = korvid::SameLocalDate(next, korvid::Now()) ? "%H:%M" : "%m/%d %H:%M";
        within << QStringLiteral("次の再送 ") + QString::fromStdString(korvid::FormatTime(next, format));
    }
    EXPECT_TRUE(within.contains(state)) << state.toStdString() << " not in " << within.join(u',').toStdString();
    // Not in the book: its address.
    EXPECT_EQ(Cell(dlg, 1, COutboxModel::ColTo), QStringLiteral("127.0.0.3"));

    // A failed try changes its row in the open window.
    dlg.Select({m_pQueue->Messages().at(1)});
    m_pQueue->SendNow(m_pQueue->Messages().at(1));
    ASSERT_TRUE(WaitUntil([&] { return Cell(dlg, 1, COutboxModel::ColReason) != QStringLiteral("—"); }));
    EXPECT_EQ(dlg.Selected().size(), 1u);
}

TEST_F(OutboxDlgTest, StandsAboveTheNotesAndTheBoardLikeTheOtherWindows)
{
    // Notes are on top by default and the board stands above them: a window
    // without the hint opens behind both when chosen from the tray.
    COutboxDlg dlg(*m_pQueue, AddressPath());
    EXPECT_TRUE(dlg.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}
