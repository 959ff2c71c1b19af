// The archive forms of the message record and the address entry, byte for byte.
#include "DataTestSupport.h"

#include "data/AteData.h"
#include "data/MessData.h"

#include <gtest/gtest.h>

using korvid::CArchiveReader;
using korvid::CArchiveWriter;

namespace {

// The length 22 has to be given, because a string built from the literal alone would end at the
// first zero byte. The literal is split after each length byte since "abc" are hex digits and
// would otherwise run on into the \x03 escape. In order: send time, three counted strings, start,
// end, state, so 4+1+1+4+4+4+4 = 22.
const std::string kTodoBytes("\x80\xB2\x17\x3D" "\x00" "\x00" "\x03" "abc"
                             "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x02\x00\x00\x00", 22);

// 0x3D17B280 becomes the first four bytes of kTodoBytes, lowest byte first. The last argument, 7,
// has no counterpart among the 22 bytes.
CMessData TodoEntry()
{
    return CMessData(0x3D17B280, "", "", "abc", 0, 0, CMessData::StateBoard, 7);
}

std::string Stored(const CMessData& rec)
{
    CArchiveWriter ar;
    EXPECT_TRUE(rec.Store(ar));
    return ar.Bytes();
}

} // namespace

TEST(MessDataForm, TodoEntryIsTheTwentyTwoBytesOfTheExample)
{
    EXPECT_EQ(Stored(TodoEntry()), kTodoBytes);

    CMessData back;
    // Set before loading, so that a Load which touched the number would show.
    back.m_nNo = 42;
    CArchiveReader in(kTodoBytes);
    ASSERT_TRUE(back.Load(in));
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_TRUE(datatest::SameStored(back, TodoEntry()));
    EXPECT_EQ(back.m_nNo, 42) << "m_nNo is not in the file; loading leaves it";
}

TEST(MessDataForm, NoteBlockIsWrittenTopBottomLeftRightAndReadBack)
{
    CMessData rec = TodoEntry();
    rec.m_nState = CMessData::StateNote;
    rec.m_note = {true, {100, 200, 330, 280}};
    // The first 18 bytes stop just before the state, which is 1 here instead of 2. The rectangle
    // is given as left 100, top 200, right 330, bottom 280, but stored as top 0xC8, bottom 0x118,
    // left 0x64, right 0x14A. State, topmost flag and four edges make 24 bytes.
    std::string expected = kTodoBytes.substr(0, 18)
                         + std::string("\x01\x00\x00\x00" "\x01\x00\x00\x00"
                                       "\xC8\x00\x00\x00" "\x18\x01\x00\x00"
                                       "\x64\x00\x00\x00" "\x4A\x01\x00\x00", 24);
    EXPECT_EQ(Stored(rec), expected);
    EXPECT_EQ(expected.size(), 22u + 20u);

    CMessData back;
    CArchiveReader in(expected);
    ASSERT_TRUE(back.Load(in));
    EXPECT_EQ(back.m_note.rcWindow, (NoteRect {100, 200, 330, 280}));
    EXPECT_TRUE(back.m_note.bTopmost);

    // An unpinned note and negative edges (a second screen to the left).
    rec.m_note = {false, {-500, -20, -300, 60}};
    const std::string bytes = Stored(rec);
    // Offset 22 is the topmost flag, right after the state. The same record is loaded over next,
    // so its earlier true must be replaced as well.
    EXPECT_EQ(bytes.substr(22, 4), std::string(4, '\0'));
    CArchiveReader again(bytes);
    ASSERT_TRUE(back.Load(again));
    EXPECT_EQ(back.m_note, rec.m_note);
}

TEST(MessDataForm, StateTwoNeverCarriesTheNoteBlock)
{
    CMessData rec = TodoEntry();
    rec.m_note = {false, {1, 2, 3, 4}}; // left over from its time as a note
    EXPECT_EQ(Stored(rec), kTodoBytes);
}

TEST(MessDataForm, TimesUpTo2106RoundTripAndLaterOnesAreRefused)
{
    // Seconds for the year 2100 need the top bit of a four-byte field, which a signed read would
    // turn negative.
    const korvid::TimeValue t2100 = datatest::Local(2100, 1, 1, 12, 0, 0);
    CMessData rec(t2100, "a", "b", "c", t2100, t2100 + 60, CMessData::StateBoard, 0);
    const std::string bytes = Stored(rec);
    CArchiveReader in(bytes);
    CMessData back;
    ASSERT_TRUE(back.Load(in));
    EXPECT_EQ(back.m_tmSend, t2100);
    EXPECT_EQ(back.m_tmStart, t2100);
    EXPECT_EQ(back.m_tmEnd, t2100 + 60);
    EXPECT_EQ(korvid::ToLocal(back.m_tmStart).year, 2100);

    // The last second that fits reads back whole, not as a negative number.
    rec.m_tmEnd = korvid::kMaxStoredTime;
    const std::string bytes2 = Stored(rec);
    CArchiveReader in2(bytes2);
    ASSERT_TRUE(back.Load(in2));
    EXPECT_EQ(back.m_tmEnd, korvid::kMaxStoredTime);

    for (korvid::TimeValue bad : {korvid::kMaxStoredTime + 1, korvid::TimeValue(-1)}) {
        for (int field = 0; field < 3; ++field) {
            // A fresh copy each time keeps exactly one field out of range, so each of the three
            // checks in Store is tried alone.
            CMessData r = rec;
            (field == 0 ? r.m_tmSend : field == 1 ? r.m_tmStart : r.m_tmEnd) = bad;
            CArchiveWriter ar;
            // With a byte already in the archive, the test shows that a refusal keeps earlier
            // output and adds no partial record.
            ar.WriteRaw("x");
            EXPECT_FALSE(r.Store(ar)) << bad << " in field " << field;
            EXPECT_EQ(ar.Bytes(), "x") << "nothing written for a refused record";
        }
    }
}

TEST(AteDataForm, GroupIsTheTwentyFiveBytesOfTheExample)
{
    // Each string follows its length byte: address 0, name 3, parent 4, id 14 (0x0E), so 1+4+5+15
    // = 25. The constructor takes the name first, the file has the address first.
    const std::string expected("\x00" "\x03" "abc" "\x04" "ROOT" "\x0E" "02062509:30:15", 25);
    CAteData group("abc", "", 0, kAteRootId, "02062509:30:15");
    EXPECT_TRUE(group.IsGroup());
    CArchiveWriter ar;
    group.Store(ar);
    EXPECT_EQ(ar.Bytes(), expected);

    CAteData back;
    back.m_hItem = 0x1234;
    CArchiveReader in(expected);
    ASSERT_TRUE(back.Load(in));
    EXPECT_EQ(back.m_strAddress, "");
    EXPECT_EQ(back.m_strName, "abc");
    EXPECT_EQ(back.m_strParentId, "ROOT");
    EXPECT_EQ(back.m_strId, "02062509:30:15");
    EXPECT_EQ(back.m_hItem, 0x1234u) << "the tree item is not in the file";
}

TEST(AteDataForm, AddressComesBeforeName)
{
    CAteData dest("name", "host1", 0, "02062509:30:15", "02062509:31:00");
    CArchiveWriter ar;
    dest.Store(ar);
    EXPECT_EQ(ar.Bytes().substr(0, 11), std::string("\x05" "host1" "\x04" "name", 11));
}
