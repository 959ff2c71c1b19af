// The receiver's duplicate check: a retry of a message the book holds is
// found whether the record came from the data file or arrived this run;
// one that differs in any compared field, or whose record was since edited
// or removed, is new.
#include "app/RetryIndex.h"
#include "support/TextAndTime.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::Cp932;

namespace {

CMessData Message(korvid::TimeValue tmStart, const char* text, korvid::TimeValue tmSend = 1'700'000'000)
{
    return CMessData(tmSend, Cp932("佐藤"), "pc-1", Cp932(text), tmStart, tmStart ? tmStart + 3600 : 0,
                     CMessData::StateBoard, 0);
}

class RetryIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const std::string path = m_dir.filePath("MessData.dat").toStdString();
        // On file: undated and dated records, two of them sharing a start.
        CMessStore onFile;
        for (const CMessData& rec : {Message(0, "未定"), Message(kStart, "会議"), Message(kStart, "会議の件")})
            onFile.Insert(rec);
        ASSERT_TRUE(onFile.Save(path, {}).bOk);
        m_book.SetPath(path);
        m_book.Load({0, korvid::kMaxStoredTime}, {});
    }

    CRecordBook::iterator Record(korvid::TimeValue tmStart, const char* text)
    {
        for (const CMessData& rec : m_book.Records())
            if (rec.m_tmStart == tmStart && rec.m_strText.view() == Cp932(text))
                return m_book.Find(rec.m_nId, tmStart);
        return m_book.end();
    }

    static constexpr korvid::TimeValue kStart = 1'700'086'400;
    QTemporaryDir m_dir;
    CRecordBook m_book;
};

TEST_F(RetryIndexTest, FindsARetryOfWhatTheBookHoldsAndNothingElse)
{
    CRetryIndex index(m_book);
    m_book.Add(Message(0, "今日届いた"));
    index.Holds(Message(0, "x")); // made from the book here; later additions are told
    m_book.Add(Message(kStart, "あとから"));

    CMessData otherSender = Message(0, "未定");
    otherSender.m_strFrom = Cp932("鈴木");
    CMessData otherAddressee = Message(kStart, "会議");
    otherAddressee.m_strTo = "pc-2";
    const struct {
        const char* what;
        CMessData rec;
        bool bHeld;
    } cases[] = {
        {"undated, on file", Message(0, "未定"), true},
        {"dated, on file", Message(kStart, "会議"), true},
        {"the other of the same start", Message(kStart, "会議の件"), true},
        {"received before the first look", Message(0, "今日届いた"), true},
        {"received after it", Message(kStart, "あとから"), true},
        {"other text", Message(0, "未定です"), false},
        {"other sender", otherSender, false},
        {"other addressee", otherAddressee, false},
        {"other send time", Message(0, "未定", 1'700'000'060), false},
        {"other start", Message(kStart + 900, "会議"), false},
        {"undated, where dated is held", Message(0, "会議"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index.Holds(c.rec), c.bHeld) << c.what;
}

TEST_F(RetryIndexTest, AnEditedOrRemovedRecordIsNoLongerWhatARetryRepeats)
{
    CRetryIndex index(m_book);
    ASSERT_TRUE(index.Holds(Message(kStart, "会議")));

    m_book.SetText(m_book.Add(Message(0, "元の文")), Cp932("直した文"));
    EXPECT_FALSE(index.Holds(Message(0, "元の文")));
    EXPECT_TRUE(index.Holds(Message(0, "直した文")));

    m_book.SetTimes(Record(kStart, "会議"), kStart + 1800, kStart + 3600);
    EXPECT_FALSE(index.Holds(Message(kStart, "会議")));
    EXPECT_TRUE(index.Holds(Message(kStart + 1800, "会議")));

    m_book.Remove(Record(0, "未定"));
    EXPECT_FALSE(index.Holds(Message(0, "未定")));

    // Messages that come and go leave no more entries than records, give or take.
    for (int i = 0; i < 500; ++i)
        m_book.Remove(m_book.Add(Message(0, "行き来", 1'700'000'000 + i)));
    EXPECT_LE(index.EntryCount(), 2 * m_book.Records().size() + 64);
    EXPECT_TRUE(index.Holds(Message(0, "直した文")));
}

} // namespace
