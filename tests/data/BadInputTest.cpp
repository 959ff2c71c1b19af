// Damaged and hostile input for both file readers: each ends in a clear
// result with what could be read, never a crash or a huge allocation.
#include "DataTestSupport.h"

#include "data/AddressFile.h"
#include "data/MessStore.h"

#include <gtest/gtest.h>

using datatest::kKeepAll;
using datatest::Entry;
using datatest::Local;
using datatest::Note;
using datatest::SameStored;

namespace {


// The number goes through the archive writer, so it has the byte order of a real count: Le32(3) is
// 03 00 00 00. A negative count is passed as its bit pattern, 0xFFFFFFFF for -1.
std::string Le32(std::uint32_t v)
{
    korvid::CArchiveWriter ar;
    ar.WriteU32(v);
    return ar.Bytes();
}

// The note starts a day before the entry, so this is also the store's order. The truncation test
// depends on that: it compares the store with this vector index by index and expects record 0 to
// be the only note.
std::vector<CMessData> SmallRecords()
{
    return {Note(Local(2002, 6, 25, 9), "note", {100, 200, 330, 280}),
            Entry(Local(2002, 6, 26, 10), "\x93\xFA\x96\x7B" "entry")};
}

// The count is written by hand and must match the number of records in SmallRecords. It takes four
// bytes, which substr(4) strips to put another count in front.
std::string SmallDataFile()
{
    korvid::CArchiveWriter ar;
    ar.WriteI32(2);
    for (const CMessData& rec : SmallRecords())
        EXPECT_TRUE(rec.Store(ar));
    return ar.Bytes();
}

// The group has the lower id and so comes first in the set; the truncation test takes the first
// entry's size and name from begin().
CAteSet SmallAddressSet()
{
    return {CAteData("group", "", 0, "ROOT", "02062509:30:15"),
            CAteData("pc", "host1", 0, "02062509:30:15", "02062509:31:00")};
}

} // namespace

TEST(DataFileInput, TruncatedAtEveryByteKeepsTheWholeRecordsBeforeTheCut)
{
    const std::string file = SmallDataFile();
    const std::vector<CMessData> records = SmallRecords();
    // Where each record ends in the file.
    korvid::CArchiveWriter first;
    records[0].Store(first);
    const std::size_t endOfFirst = 4 + first.Bytes().size();

    for (std::size_t n = 0; n <= file.size(); ++n) {
        CMessStore store;
        std::size_t nNotes = 0;
        auto result = store.LoadBytes(std::string_view(file).substr(0, n), kKeepAll,
                                      [&](CMessData&) { ++nNotes; });
        // A cut exactly at endOfFirst leaves one whole record but is still damaged, because the
        // count promises two. A cut after 1 to 3 bytes falls inside the count and leaves none.
        const std::size_t expected = n < endOfFirst ? 0 : n < file.size() ? 1 : 2;
        // No bytes at all count as an empty store, not as damage.
        const bool bOk = n == 0 || n == file.size();
        EXPECT_EQ(result.status, bOk ? CMessStore::LoadResult::Ok : CMessStore::LoadResult::Damaged) << n;
        // This has to be an ASSERT: with more records than expected, records[i++] below could run
        // past the vector.
        ASSERT_EQ(store.size(), expected) << n;
        EXPECT_EQ(result.nKept, expected) << n;
        EXPECT_EQ(nNotes, expected >= 1 ? 1u : 0u) << "a cut note makes no note window; " << n;
        std::size_t i = 0;
        for (const CMessData& rec : store)
            EXPECT_TRUE(SameStored(rec, records[i++])) << n;
    }
}

TEST(DataFileInput, HostileCountsAndLengths)
{
    const std::string file = SmallDataFile();
    const std::string body = file.substr(4);
    // A record whose text length says far more than there is.
    const std::string hugeText = std::string("\x00\x00\x00\x00" "\x00" "\x00", 6)
                               + "\xFF\xFF\xFF" + Le32(0xFFFFFFF0u) + "abc";
    // The same with the UTF-16 mark and a huge character count.
    const std::string hugeUtf16 = std::string("\x00\x00\x00\x00" "\x00" "\x00", 6)
                                + "\xFF\xFE\xFF\xFF\xFF\xFF" + Le32(0x7FFFFFFFu) + "ab";
    // A record whose text is in the UTF-16 form: "あA".
    const std::string utf16 = std::string("\x00\x00\x00\x00" "\x00" "\x00", 6)
                            + std::string("\xFF\xFE\xFF\x02\x42\x30\x41\x00", 8)
                            + std::string(8, '\0') + Le32(2);
    // A length byte of FF is followed by a two-byte length, and FF FF there by a four-byte one, so
    // hugeText claims 0xFFFFFFF0 bytes where three follow. FF FE FF marks UTF-16; the length after
    // it grows in the same way but counts characters.
    struct Case {
        const char* name;
        // The state 1 case keeps 29 bytes of the note: a four-byte field, three strings of 5, 3
        // and 5 bytes with their length bytes, and three four-byte values. The cut falls right
        // before the note block.
        std::string bytes;
        // A negative count reads no records; the status then depends on what follows it, Damaged
        // with the body behind and Ok when it stands alone.
        CMessStore::LoadResult::Status status;
        std::size_t nKept;
    } cases[] = {
        {"count far beyond the data", Le32(0x7FFFFFFF) + body, CMessStore::LoadResult::Damaged, 2},
        {"count of 3 with two records", Le32(3) + body, CMessStore::LoadResult::Damaged, 2},
        // Records after the announced count would be dropped by the next save.
        {"negative count", Le32(0xFFFFFFFF) + body, CMessStore::LoadResult::Damaged, 0},
        {"most negative count", Le32(0x80000000) + body, CMessStore::LoadResult::Damaged, 0},
        {"zero count with data behind", Le32(0) + body, CMessStore::LoadResult::Damaged, 0},
        {"count of 1 with two records", Le32(1) + body, CMessStore::LoadResult::Damaged, 1},
        {"negative count alone", Le32(0xFFFFFFFF), CMessStore::LoadResult::Ok, 0},
        {"huge string length", Le32(1) + hugeText, CMessStore::LoadResult::Damaged, 0},
        {"huge UTF-16 length", Le32(1) + hugeUtf16, CMessStore::LoadResult::Damaged, 0},
        {"UTF-16 text", Le32(1) + utf16, CMessStore::LoadResult::Ok, 1},
        {"state 1 without its note block", Le32(1) + body.substr(0, 4 + 5 + 3 + 5 + 12),
         CMessStore::LoadResult::Damaged, 0},
    };
    for (const Case& c : cases) {
        CMessStore store;
        auto result = store.LoadBytes(c.bytes, kKeepAll, {});
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(store.size(), c.nKept) << c.name;
    }

    // The table checks only status and size, so the UTF-16 record is loaded again for its text:
    // U+3042 and A become the three CP932 bytes 82 A0 41.
    CMessStore store;
    store.LoadBytes(Le32(1) + utf16, kKeepAll, {});
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store.begin()->m_strText, "\x82\xA0" "A");
    // Written back in the byte-string form.
    EXPECT_EQ(store.ToBytes({})->substr(4 + 4 + 2, 4), "\x03\x82\xA0" "A");
}

TEST(AddressFileInput, TruncatedAtEveryByteKeepsTheWholeEntriesBeforeTheCut)
{
    const CAteSet source = SmallAddressSet();
    const std::string file = AddressBytes(source);
    korvid::CArchiveWriter first;
    source.begin()->Store(first);
    const std::size_t endOfFirst = 4 + first.Bytes().size();

    for (std::size_t n = 0; n <= file.size(); ++n) {
        CAteSet set;
        auto result = ParseAddressBytes(std::string_view(file).substr(0, n), set);
        const std::size_t expected = n < endOfFirst ? 0 : n < file.size() ? 1 : 2;
        const bool bOk = n == 0 || n == file.size();
        EXPECT_EQ(result.status, bOk ? AddressReadResult::Ok : AddressReadResult::Damaged) << n;
        EXPECT_EQ(result.nRead, expected) << n;
        ASSERT_EQ(set.size(), expected) << n;
        // An empty set has no begin() to look at.
        if (expected) {
            EXPECT_EQ(set.begin()->m_strName, "group");
        }
    }
}

TEST(AddressFileInput, HostileCountsAndLengths)
{
    const std::string body = AddressBytes(SmallAddressSet()).substr(4);
    struct Case {
        const char* name;
        std::string bytes;
        // Unlike the data file, an address file with a negative count is Ok even when entries
        // follow it; none of them are read.
        AddressReadResult::Status status;
        std::size_t nRead;
    } cases[] = {
        {"count far beyond the data", Le32(0x7FFFFFFF) + body, AddressReadResult::Damaged, 2},
        {"negative count", Le32(0xFFFFFFFF) + body, AddressReadResult::Ok, 0},
        {"huge string length", Le32(1) + "\xFF\xFF\xFF" + Le32(0xFFFFFFFFu), AddressReadResult::Damaged, 0},
        {"huge UTF-16 length", Le32(1) + "\xFF\xFE\xFF\xFF\xFF\xFF" + Le32(0x7FFFFFFFu),
         AddressReadResult::Damaged, 0},
        {"UTF-16 name", Le32(1) + std::string("\x00\xFF\xFE\xFF\x01\x42\x30\x04", 8) + "ROOT\x01x",
         AddressReadResult::Ok, 1},
    };
    for (const Case& c : cases) {
        CAteSet set;
        auto result = ParseAddressBytes(c.bytes, set);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.nRead, c.nRead) << c.name;
    }
    // The entry is an empty address (00), a UTF-16 name of one character (42 30), then ROOT and x
    // with their length bytes. The literal needs its explicit length of 8 because it starts with a
    // zero byte.
    CAteSet set;
    ParseAddressBytes(Le32(1) + std::string("\x00\xFF\xFE\xFF\x01\x42\x30\x04", 8) + "ROOT\x01x", set);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->m_strName, "\x82\xA0");
}
