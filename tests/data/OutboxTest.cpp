// The outbox file: kept across processes, each message once, changes that
// two writers make at the same time both land.
#include "data/Outbox.h"

#include "DataTestSupport.h"
#include "support/Unprivileged.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

using datatest::TempDir;
using testsupport::Cp932;
using testsupport::Local;

// Start and end are both 0, so two of these records differ only by text, send minute or addressee.
CMessData Kept(const char* text, int nMinute = 0, const char* to = "192.168.1.20")
{
    return CMessData(Local(2026, 12, 15, 9, nMinute), Cp932("山田"), to, Cp932(text), 0, 0,
                     CMessData::StateNone, 0);
}

// A failed read fails the calling test but does not stop it; the texts come in the order Read
// gives them.
std::vector<std::string> Texts(const COutbox& outbox)
{
    std::vector<CMessData> kept;
    EXPECT_TRUE(outbox.Read(kept));
    std::vector<std::string> texts;
    for (const CMessData& rec : kept)
        texts.push_back(rec.m_strText.str());
    return texts;
}

} // namespace

TEST(Outbox, KeepsEachMessageOnceAndForgetsItByWhatTheReceiverCompares)
{
    TempDir dir;
    COutbox outbox(dir.File("data/Outbox.dat")); // the folder is made when needed
    // A file not made yet reads as an empty outbox, with success; only one that exists but can't
    // be read is an error.
    EXPECT_TRUE(Texts(outbox).empty());

    const CMessData later = Kept("後の", 5);
    const CMessData first = Kept("先の", 1);
    // Added as 09:05 then 09:01, read back as 09:01 then 09:05: the order is by send time, not by
    // insertion.
    ASSERT_TRUE(outbox.Add({later, first}));
    // Adding a message already held succeeds and leaves two, not three.
    ASSERT_TRUE(outbox.Add({first}));
    EXPECT_EQ(Texts(outbox), (std::vector<std::string> {Cp932("先の"), Cp932("後の")}));

    // Another process sees the same, times and all.
    std::vector<CMessData> read;
    ASSERT_TRUE(COutbox(dir.File("data/Outbox.dat")).Read(read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(COutbox::SameMessage(read[0], first));
    EXPECT_EQ(read[0].m_tmStart, 0);

    // The same text to another host, or sent at another minute, is another message.
    CMessData otherHost = first;
    otherHost.m_strTo = "192.168.1.21";
    CMessData otherTime = first;
    otherTime.m_tmSend += 60;
    EXPECT_FALSE(COutbox::SameMessage(first, otherHost));
    EXPECT_FALSE(COutbox::SameMessage(first, otherTime));
    // Removing what the outbox does not hold succeeds too, and takes neither of the others.
    ASSERT_TRUE(outbox.Remove(otherHost));
    EXPECT_EQ(Texts(outbox).size(), 2u);
    ASSERT_TRUE(outbox.Remove(first));
    EXPECT_EQ(Texts(outbox), std::vector<std::string> {Cp932("後の")});
}

TEST(Outbox, WritersInTwoProcessesLoseNothing)
{
    TempDir dir;
    const std::string path = dir.File("Outbox.dat");
    constexpr int kEach = 40;
    // Forked before the outbox is constructed, so each process has its own object and they share
    // only the path.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child " : "parent ";
    COutbox outbox(path);
    bool bOk = true;
    // The prefix and number make all 80 texts distinct, so none is dropped as a repeat. Add stands
    // left of && so that it still runs after an earlier failure.
    for (int i = 0; i < kEach; ++i)
        bOk = outbox.Add({Kept((who + std::to_string(i)).c_str(), i % 60)}) && bOk;
    // _exit leaves without running destructors, so the child does not tear down dir while the
    // parent still writes there, nor go on into the remaining tests.
    if (child == 0)
        ::_exit(bOk ? 0 : 1);
    int status = 0;
    // Waiting first means the child's adds have ended before the messages are counted.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(bOk);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Texts(outbox).size(), 2u * kEach) << "an add read the file before the other's write";
}

TEST(Outbox, AnUnreadableFileIsReportedNotTakenForEmpty)
{
    TempDir dir;
    COutbox outbox(dir.File("Outbox.dat"));
    ASSERT_TRUE(outbox.Add({Kept("一通")}));
    // Permission bits do not stop root from reading, so the check needs an ordinary user.
    testsupport::AsUnprivileged(dir.Path(), [&] {
        std::filesystem::permissions(outbox.Path(), std::filesystem::perms::none);
        std::vector<CMessData> kept;
        std::string error;
        EXPECT_FALSE(outbox.Read(kept, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(outbox.Add({Kept("二通", 1)})) << "a write would have dropped the first";
    });
}
