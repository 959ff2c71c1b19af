// korvidctl dump-data / dump-addr as scripts see them, and the exports of a
// data file whose latest changes are in its journal only.
#include "DataTestSupport.h"

#include "data/AddressFile.h"
#include "data/Journal.h"
#include "data/MessStore.h"
#include "data/RecordBook.h"

#include <gtest/gtest.h>


namespace {

using datatest::CtlRun;
using datatest::Korvidctl;

} // namespace

// The file is built by hand with the archive writer, so its record order and count can be set
// freely, then dumped four times: whole, cut short, with a wrong count, and from a path that does
// not exist. Only the whole file gives exit code 0.
TEST(KorvidctlDump, DataFileAsJsonLinesInFileOrder)
{
    // GTEST_SKIP returns from the test at once, so a run without the tool reports a skip, not a
    // failure.
    if (!std::getenv("KORVIDCTL"))
        GTEST_SKIP() << "KORVIDCTL is not set";
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    korvid::CArchiveWriter ar;
    // The file opens with its record count as a 32-bit number, lowest byte first, and the records
    // follow with nothing between them.
    ar.WriteI32(2);
    // File order is not start order: the dump keeps the file's.
    CMessData entry(1025000000, "\x8E\x52\x93\x63", "pc1", "a\"b\\c\r\n\t\x01\x93\xFA", 4102412400LL,
                    4102416000LL, CMessData::StateBoard, 0);
    CMessData note(1025000001, "", "", "", 0, 0, CMessData::StateNote, 0);
    // Only a note carries a block of its own; it comes out as "topmost" and "rect", keys that the
    // state 2 line does not have.
    note.m_note = {true, {100, 200, 330, 280}};
    ASSERT_TRUE(entry.Store(ar));
    ASSERT_TRUE(note.Store(ar));
    datatest::WriteBytes(path, ar.Bytes());

    CtlRun run = Korvidctl("dump-data '" + path + "' --json");
    EXPECT_EQ(run.nExit, 0);
    // Both entry times lie above 2147483647, so reading them as signed 32-bit numbers would print
    // them negative. Quotes, backslashes and control characters are escaped, which keeps each
    // record on one line, and the stored double-byte text comes out as UTF-8.
    EXPECT_EQ(run.strOut,
              "{\"state\":2,\"send\":1025000000,\"from\":\"山田\",\"to\":\"pc1\","
              "\"text\":\"a\\\"b\\\\c\\r\\n\\t\\u0001日\",\"start\":4102412400,\"end\":4102416000}\n"
              "{\"state\":1,\"send\":1025000001,\"from\":\"\",\"to\":\"\",\"text\":\"\","
              "\"start\":0,\"end\":0,\"topmost\":1,\"rect\":[100,200,330,280]}\n");

    // Cut inside the second record: the first is printed, the exit says damaged.
    datatest::WriteBytes(path, ar.Bytes().substr(0, ar.Bytes().size() - 3));
    run = Korvidctl("dump-data '" + path + "' --json");
    EXPECT_EQ(run.nExit, 1);
    // Position 1 is just behind the opening brace, so nothing was printed ahead of the first
    // record.
    EXPECT_EQ(run.strOut.find("\"state\":2"), 1u);
    EXPECT_EQ(run.strOut.find("\"state\":1"), std::string::npos);

    // A count that says one record where there are two: damaged too.
    std::string tooSmall = ar.Bytes();
    // The first byte is the lowest of the count, so this turns 2 into 1 and leaves the second
    // record as surplus bytes.
    tooSmall[0] = 1;
    datatest::WriteBytes(path, tooSmall);
    run = Korvidctl("dump-data '" + path + "' --json");
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.strOut.find("\"state\":1"), std::string::npos);

    EXPECT_EQ(Korvidctl("dump-data '" + dir.File("missing.dat") + "'").nExit, 1);
}

TEST(KorvidctlDump, AddressFileAsJsonLines)
{
    if (!std::getenv("KORVIDCTL"))
        GTEST_SKIP() << "KORVIDCTL is not set";
    datatest::TempDir dir;
    const std::string path = dir.File("AtenaData.dat");
    // The last two arguments are the parent and the record's own id, in that order: the second
    // record names the first one's id as its parent. The output keeps the order of this list.
    ASSERT_TRUE(WriteAddressFile(path, {CAteData("\x91\x8D\x96\xB1", "", 0, "ROOT", "02062509:30:15"),
                                        CAteData("pc", "host1", 0, "02062509:30:15", "02062509:31:00")}));
    // The option stands before the path here and after it in the dump-data calls above; both
    // orders have to work.
    CtlRun run = Korvidctl("dump-addr --json '" + path + "'");
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut,
              "{\"id\":\"02062509:30:15\",\"parent\":\"ROOT\",\"name\":\"総務\",\"address\":\"\"}\n"
              "{\"id\":\"02062509:31:00\",\"parent\":\"02062509:30:15\",\"name\":\"pc\",\"address\":\"host1\"}\n");
}

TEST(KorvidctlDump, DataFileWithItsJournalAsTheNextStartReadsIt)
{
    if (!std::getenv("KORVIDCTL"))
        GTEST_SKIP() << "KORVIDCTL is not set";
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    const std::string quoted = "'" + path + "'";
    // From 0 to the largest time a file can hold, so no record is dropped for its date and a
    // missing text can only come from the journal.
    const RetentionWindow keepAll {0, korvid::kMaxStoredTime};
    const korvid::TimeValue nine = datatest::Local(2002, 6, 25, 9);
    {
        CRecordBook book;
        book.SetPath(path);
        book.Load(keepAll, {});
        book.Add(datatest::Entry(nine, "saved"));
        book.Add(datatest::Entry(nine + 60, "to be removed"));
        // The save puts both records into the data file; the edit, removal and addition that
        // follow must not reach it.
        ASSERT_TRUE(book.Save());
        // Then the run is killed: what follows is in the journal only.
        book.SetText(book.Find(*book.Records().begin()), "edited");
        // This has to come before the Add below. The new record starts a minute before nine and
        // becomes the first, so the second would then be the edited one.
        book.Remove(book.Find(*std::next(book.Records().begin())));
        book.Add(datatest::Entry(nine - 60, "journaled"));
        // Flush brings the pending changes to the journal file without a save, so the data file
        // still holds "saved" and "to be removed".
        book.Flush();
    }
    const std::vector<std::string> texts {"journaled", "edited"};
    const CtlRun dump = Korvidctl("dump-data --json " + quoted);
    EXPECT_EQ(dump.nExit, 0);
    EXPECT_EQ(dump.strErr, "");
    std::vector<std::string> dumped;
    // The key with its quotes and colon is 8 characters long, so adding 8 lands on the text, which
    // runs to the next quote. That is enough because no text here contains an escaped quote.
    for (std::size_t at = 0; (at = dump.strOut.find("\"text\":\"", at)) != std::string::npos;) {
        at += 8;
        dumped.push_back(dump.strOut.substr(at, dump.strOut.find('"', at) - at));
    }
    EXPECT_EQ(dumped, texts);

    // The exports read it the same way.
    const CtlRun csv = Korvidctl("csv " + quoted + " 2002-06");
    // All records start on 25 June 2002, so the month asked for covers them; the ics export takes
    // no month.
    EXPECT_EQ(csv.nExit, 0);
    const CtlRun ics = Korvidctl("ics " + quoted);
    EXPECT_EQ(ics.nExit, 0);
    for (const std::string& out : {csv.strOut, ics.strOut}) {
        EXPECT_NE(out.find("journaled"), std::string::npos) << out;
        EXPECT_NE(out.find("edited"), std::string::npos) << out;
        EXPECT_EQ(out.find("to be removed"), std::string::npos) << out;
        EXPECT_EQ(out.find("saved"), std::string::npos) << out;
    }
    // Nothing was written: a second look sees the same files.
    EXPECT_EQ(Korvidctl("dump-data --json " + quoted).strOut, dump.strOut);

    // A journal written for another data file is said and left out.
    datatest::WriteBytes(path, CMessStore().ToBytes({}).value());
    // The data file is now that of an empty store, while the journal still belongs to the one it
    // replaced.
    const std::string journalBytes = datatest::ReadBytes(journal::PathFor(path));
    const CtlRun other = Korvidctl("dump-data " + quoted);
    // A journal of another file is only a warning: the exit stays 0, unlike for a damaged one, and
    // the output is empty because the data file has no records.
    EXPECT_EQ(other.nExit, 0);
    EXPECT_EQ(other.strOut, "");
    EXPECT_EQ(other.strErr, "korvidctl: " + journal::PathFor(path) + ": 別のデータファイルのものです。反映しません\n");
    EXPECT_EQ(datatest::ReadBytes(journal::PathFor(path)), journalBytes);

    // Before the first fold of a new installation there is only the journal.
    const std::string fresh = dir.File("fresh/MessData.dat");
    {
        CRecordBook book;
        book.SetPath(fresh);
        book.Load(keepAll, {});
        book.Add(datatest::Entry(nine, "first message"));
        book.Flush();
    }
    // Neither Flush nor the end of the book creates the data file, so the dump below can only take
    // the message from the journal.
    ASSERT_FALSE(std::filesystem::exists(fresh));
    const CtlRun first = Korvidctl("dump-data --json '" + fresh + "'");
    // A missing data file is an error only without a journal beside it; the first test expects
    // exit 1 for that case.
    EXPECT_EQ(first.nExit, 0);
    EXPECT_NE(first.strOut.find("first message"), std::string::npos) << first.strOut << first.strErr;
}

TEST(KorvidctlDump, ADamagedJournalIsSaidAndAJournalSetAsideCanBeReadBack)
{
    if (!std::getenv("KORVIDCTL"))
        GTEST_SKIP() << "KORVIDCTL is not set";
    datatest::TempDir dir;
    const std::string path = dir.File("MessData.dat");
    const std::string journalPath = journal::PathFor(path);
    const RetentionWindow keepAll {0, korvid::kMaxStoredTime};
    {
        CRecordBook book;
        book.SetPath(path);
        book.Load(keepAll, {});
        book.Add(datatest::Entry(0, "first"));
        ASSERT_TRUE(book.Save());
        book.Add(datatest::Entry(0, "second"));
        book.Add(datatest::Entry(0, "third"));
        // All starts are 0 and equal starts keep their insertion order, so the first record is
        // "first", the one already saved.
        book.Remove(book.Find(*book.Records().begin()));
        book.Flush();
    }
    std::string bytes = datatest::ReadBytes(journalPath);
    // Flipping one bit turns the "s" into "S". The length stays the same, so the entries behind
    // the damaged one can still be located.
    bytes[bytes.find("second")] ^= 0x20;
    datatest::WriteBytes(journalPath, bytes);

    const CtlRun dump = Korvidctl("dump-data '" + path + "'");
    EXPECT_EQ(dump.nExit, 1);
    EXPECT_EQ(dump.strErr, "korvidctl: " + journalPath + ": 壊れています。1 件の変更が読めません。ほかは反映します\n");
    // "first" is in the data file, so its absence shows that the removal recorded behind the
    // damaged entry was applied.
    EXPECT_EQ(dump.strOut.find("first"), std::string::npos) << dump.strOut;
    EXPECT_NE(dump.strOut.find("third"), std::string::npos) << dump.strOut;
    EXPECT_EQ(datatest::ReadBytes(journalPath), bytes) << "nothing written";

    // Any journal reads back entry by entry, past the damage.
    const CtlRun listed = Korvidctl("dump-journal '" + journalPath + "'");
    EXPECT_EQ(listed.nExit, 1);
    std::vector<std::string> kinds;
    // The kind is the second word of each line, ended by a space or the newline. Each line, the
    // last included, has to end in a newline for the loop to step on and finish.
    for (std::size_t at = 0; at < listed.strOut.size(); at = listed.strOut.find('\n', at) + 1) {
        const std::size_t space = listed.strOut.find(' ', at);
        kinds.push_back(listed.strOut.substr(space + 1, listed.strOut.find_first_of(" \n", space + 1) - space - 1));
    }
    // The journal keeps what came before the save: the add of "first", then the fold made by Save,
    // then "second" (damaged), "third" and the removal.
    EXPECT_EQ(kinds, (std::vector<std::string> {"header", "add", "fold", "damaged", "add", "remove"}))
        << listed.strOut;
    // A time of 0 is printed as a dash. The send time is 1000000000, shown nine hours ahead of
    // UTC; the JSON form below gives the plain number.
    EXPECT_NE(listed.strOut.find("add state=2 start=- end=- send=2001-09-09 10:46:40 from=\"\" to=\"\" "
                                 "text=\"third\""),
              std::string::npos)
        << listed.strOut;
    EXPECT_NE(listed.strErr.find("1 件の変更が読めません"), std::string::npos) << listed.strErr;

    // A journal set aside as another file's is read the same way, whole.
    datatest::WriteBytes(path, CMessStore().ToBytes({}).value());
    {
        CRecordBook book;
        book.SetPath(path);
        const CRecordBook::LoadResult loaded = book.Load(keepAll, {});
        // Load finds that the journal does not belong to the emptied data file, moves it out of
        // the way and returns its new path, which the tool is then given.
        ASSERT_FALSE(loaded.strJournalAside.empty());
        const CtlRun aside = Korvidctl("dump-journal --json '" + loaded.strJournalAside + "'");
        // The damaged entry moved along with the file, so the exit code is 1 again.
        EXPECT_EQ(aside.nExit, 1);
        // The header and the first add take up bytes 0 to 56, so the fold entry starts at 57.
        EXPECT_NE(aside.strOut.find("{\"offset\":57,\"kind\":\"fold\",\"size\":28,"), std::string::npos)
            << aside.strOut;
        EXPECT_NE(aside.strOut.find("\"kind\":\"add\",\"record\":{\"state\":2,\"send\":1000000000,\"from\":\"\","
                                    "\"to\":\"\",\"text\":\"third\""),
                  std::string::npos)
            << aside.strOut;
    }
}
