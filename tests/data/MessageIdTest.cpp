// A message's identity: what tells a retry from a new message wherever a
// copy is kept, and the keys made of it that files already hold.
#include "DataTestSupport.h"

#include "data/ICalendar.h"
#include "data/MessageId.h"
#include "data/Outbox.h"
#include "data/RecordBook.h"
#include "data/Reminders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using korvid::TimeValue;

// Times as numbers: the keys hold them so, in any zone.
const TimeValue kSend = 1906531200;
const TimeValue kStart = 1906711200;

CMessData Rec(const char* from, const char* to, const char* text, TimeValue tmSend = kSend)
{
    return CMessData(tmSend, from, to, text, kStart, kStart + 3600, CMessData::StateBoard, 0);
}

} // namespace

TEST(MessageId, KeysAlreadyOnDiskKeepTheirMeaning)
{
    // Three records of one start: two of one origin (the second an edit's
    // twin with another text), one from another sender; one of another start.
    const std::string yamada = "\x8E\x52\x93\x63"; // 山田 in CP932
    CMessStore store;
    const auto first = store.Insert(Rec(yamada.c_str(), "pc1", "first"));
    const auto second = store.Insert(Rec(yamada.c_str(), "pc1", "second"));
    const auto other = store.Insert(Rec("sato", "pc1", "first"));
    CMessData later = Rec(yamada.c_str(), "pc1", "later", kSend + 1);
    later.m_tmStart = later.m_tmEnd = 0;
    const auto undated = store.Insert(later);

    // Reminders.txt: start, send time, FNV-1a 64 of sender NUL addressee,
    // the order among the start's records of that origin.
    reminders::CLog log;
    for (const auto it : {first, second, other, undated})
        log.Add(reminders::KeyOf(store, it));
    EXPECT_EQ(log.ToBytes(kStart - 86400), "korvid-reminders 1\n"
                                           "1906711200 1906531200 9d24139088e4a3af 0\n"
                                           "1906711200 1906531200 9d24139088e4a3af 1\n"
                                           "1906711200 1906531200 c6a7493b79a2a8f0 0\n");

    // iCalendar UIDs: send time, FNV-1a 32 of sender NUL addressee, then
    // the order in the export among those sharing them.
    const std::string ics = ToICalendar({*first, *second, *other, *undated}, {.tmStamp = kSend, .strZone = "Asia/Tokyo"});
    std::vector<std::string> uids;
    for (std::size_t at = 0; (at = ics.find("\r\nUID:", at)) != std::string::npos; at += 6)
        uids.push_back(ics.substr(at + 6, ics.find("\r\n", at + 6) - at - 6));
    EXPECT_EQ(uids, (std::vector<std::string> {"71a35b80-5ebeb08f@korvid", "71a35b80-5ebeb08f-2@korvid",
                                                "71a35b80-27839530@korvid", "71a35b81-5ebeb08f@korvid"}));
}

TEST(MessageId, OneComparisonTellsARetryFromANewMessage)
{
    const CMessData sent = Rec("yamada", "pc1", "meeting at ten");
    const auto changed = [&](auto change) {
        CMessData rec = sent;
        change(rec);
        return rec;
    };
    const struct {
        const char* what;
        CMessData rec;
        bool bSame;       // a retry of sent
        bool bSameCopy;   // what merging a file of unsaved changes leaves out
    } cases[] = {
        {"sent again", sent, true, true},
        {"filed on the board or as a note", changed([](CMessData& r) {
             r.m_nState = CMessData::StateNote;
             r.m_note = {false, {1, 2, 3, 4}};
         }), true, true},
        {"another start", changed([](CMessData& r) { r.m_tmStart += 60; }), true, false},
        {"another end", changed([](CMessData& r) { r.m_tmEnd += 60; }), true, false},
        {"another text", changed([](CMessData& r) { r.m_strText = "meeting at eleven"; }), false, false},
        {"another send time", changed([](CMessData& r) { r.m_tmSend += 1; }), false, false},
        {"another sender", changed([](CMessData& r) { r.m_strFrom = "sato"; }), false, false},
        {"another addressee", changed([](CMessData& r) { r.m_strTo = "pc2"; }), false, false},
        // Fields that run into each other make no equal key.
        {"a sender's end in the addressee", changed([](CMessData& r) {
             r.m_strFrom = "yamad";
             r.m_strTo = "apc1";
         }), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SameMessage(c.rec, sent), c.bSame);
        EXPECT_EQ(COutbox::SameMessage(c.rec, sent), c.bSame);
        EXPECT_EQ(CMessageId::Of(c.rec).Key() == CMessageId::Of(sent).Key(), c.bSame);
        EXPECT_EQ(SameCopy(c.rec, sent), c.bSameCopy);
        EXPECT_EQ(CMessageId::Of(c.rec).SameOrigin(CMessageId::Of(sent)),
                  c.rec.m_tmSend == sent.m_tmSend && c.rec.m_strFrom == sent.m_strFrom.view()
                      && c.rec.m_strTo == sent.m_strTo.view());
    }

    // A file of unsaved changes adds only what the store has no copy of.
    datatest::TempDir dir;
    CRecordBook book;
    book.SetPath(dir.File("MessData.dat"));
    book.Load(datatest::kKeepAll, {});
    book.Add(sent);
    CMessStore unsaved;
    for (const auto& c : cases)
        unsaved.Insert(c.rec);
    const std::string file = dir.File("unsaved-1.dat");
    datatest::WriteBytes(file, unsaved.ToBytes({}).value());
    std::size_t nNew = 0;
    for (const auto& c : cases)
        nNew += c.bSameCopy ? 0 : 1;
    EXPECT_EQ(book.MergeFile(file, datatest::kKeepAll, {}).nAdded, nNew);
}
