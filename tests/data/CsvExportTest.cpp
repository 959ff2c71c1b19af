// The board's CSV export: the bytes of a month against a file written by
// hand, quoting, days where clocks change, the atomic file and its failures,
// and korvidctl csv as scripts see it.
#include "DataTestSupport.h"

#include "data/CsvExport.h"
#include "data/MessStore.h"
#include "platform/AtomicFile.h"
#include "support/ZoneGuard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using datatest::Local;
using korvid::TimeValue;
using testsupport::Cp932;

namespace {

// Send time (20 June 2002, 08:00 local) and recipient are fixed because the expected lines have no
// column for either: they hold date, weekday, start, end, sender and text. Sender and text pass
// through Cp932, while start and end are stored as given, so 0 for both makes a record without a
// date.
CMessData Rec(TimeValue start, TimeValue end, const char* from, const char* text,
              std::int32_t nState = CMessData::StateBoard)
{
    return CMessData(Local(2002, 6, 20, 8), Cp932(from), "pc1", Cp932(text), start, end, nState, 0);
}

// The month of tests/data/fixtures/june2002.csv, inserted out of start order.
CMessStore June2002()
{
    CMessStore store;
    // An entry belongs to the day it starts on. The one from 31 May 23:59:59 runs into June yet
    // counts for May, and the one from 30 June 23:59:59 runs into July yet counts for June. The
    // two entries at 13:00 on 24 June share a start, so the order they were inserted in decides
    // which comes first.
    for (const CMessData& rec : {
             Rec(Local(2002, 6, 24, 13), Local(2002, 6, 24, 14), "営業部", "打ち合わせ"),
             Rec(Local(2002, 6, 24, 9), Local(2002, 6, 24, 10, 30), "", "定例会議"),
             Rec(Local(2002, 6, 24, 13), Local(2002, 6, 24, 13, 30), "", "後から同時刻"),
             Rec(0, 0, "", "TODOは出ない"),
             Rec(Local(2002, 5, 31, 23, 59, 59), Local(2002, 6, 1, 0, 30), "", "前月"),
             Rec(Local(2002, 6, 1), Local(2002, 6, 1, 1), "", "月初"),
             Rec(Local(2002, 6, 30, 23, 59, 59), Local(2002, 7, 1, 0, 30), "", "月末"),
             Rec(Local(2002, 6, 5, 12), Local(2002, 6, 5, 12, 30), "山田", "付箋", CMessData::StateNote),
             Rec(Local(2002, 6, 10, 10), Local(2002, 6, 10, 11), "", "A,B"),
             Rec(Local(2002, 6, 11, 15), Local(2002, 6, 11, 16), "", "1行目\r\n2行目"),
             Rec(Local(2002, 6, 12, 8, 15), Local(2002, 6, 12, 8, 45), "総務,経理", "say \"hi\""),
             Rec(Local(2002, 6, 13, 9), Local(2002, 6, 13, 9, 30), "", "ソフト表示"), // 0x5C trail bytes
             Rec(Local(2002, 7, 1), Local(2002, 7, 1, 1), "", "翌月"),
         })
        store.Insert(rec);
    return store;
}

std::string Fixture(const char* name)
{
    return datatest::ReadBytes(std::string(KORVID_FIXTURES) + "/" + name);
}

bool StartsWith(const std::string& text, const std::string& head)
{
    // With a start position of 0, rfind can match only at the first byte, so a long export is not
    // searched through. An empty head matches any text.
    return text.rfind(head, 0) == 0;
}

std::size_t FilesIn(const std::filesystem::path& dir)
{
    // Counts the folder's direct entries, subfolders included, without going down into them. A
    // default-constructed iterator is the end of the walk.
    return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
}

} // namespace

TEST(CsvExport, June2002ByteForByte)
{
    const CMessStore store = June2002();
    const std::string fixture = Fixture("june2002.csv");
    // ReadBytes returns an empty string for a file it cannot open, so a missing fixture stops the
    // test here instead of showing up as a difference in the export.
    ASSERT_FALSE(fixture.empty());
    EXPECT_EQ(MakeCsvMonth(store, 2002, 6), fixture);

    // The board's day lines, day by day, make the same file; any time of a
    // day gives the whole day.
    std::string days;
    for (int d = 1; d <= 30; ++d)
        days += MakeCsvDay(store, Local(2002, 6, d));
    EXPECT_EQ(days, fixture);
    EXPECT_EQ(MakeCsvDay(store, Local(2002, 6, 24, 12)), MakeCsvDay(store, Local(2002, 6, 24)));
}

// A day without entries is its date, its weekday and the line end: "2004/02/01,Sun,\r\n" is 17
// bytes. The whole month must therefore be 17 bytes times its days, 29 * 17 = 493 for February
// 2004. With first and last line also checked, a lost or doubled day shows in the size. 2100 is
// divisible by 100 but not by 400 and so has no 29 February, and December's end lies in the next
// year.
TEST(CsvExport, MonthsWithoutEntriesHaveOneLinePerDay)
{
    const struct {
        int y, m;
        const char* first;
        const char* last;
        std::size_t nDays;
    } cases[] = {
        {2004, 2, "2004/02/01,Sun,\r\n", "2004/02/29,Sun,\r\n", 29},
        {2100, 2, "2100/02/01,Mon,\r\n", "2100/02/28,Sun,\r\n", 28},
        {2002, 12, "2002/12/01,Sun,\r\n", "2002/12/31,Tue,\r\n", 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string csv = MakeCsvMonth(June2002(), c.y, c.m);
        EXPECT_TRUE(StartsWith(csv, c.first)) << csv;
        EXPECT_TRUE(csv.ends_with(c.last)) << csv;
        EXPECT_EQ(csv.size(), c.nDays * std::string(c.first).size());
    }
}

// A field is put in quotes only when it holds a comma, a quote, CR or LF, and a quote inside is
// doubled. The field "\"" thus becomes four quotes: the outer pair around one doubled quote. In
// CP932 the second byte of a character is 0x40 or higher, above all four special bytes, so looking
// byte by byte cannot hit half a character.
TEST(CsvExport, QuotesOnlySendersAndTextsThatWouldBreakTheLine)
{
    const struct {
        const char* field;
        const char* written;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"タブ\tと;と'", "タブ\tと;と'"},
        {"表示\\", "表示\\"},
        {"a\nb", "\"a\nb\""},
        {"a\rb", "\"a\rb\""},
        {"x,", "\"x,\""},
        {"\"", "\"\"\"\""},
        {"\"q\",\r\n", "\"\"\"q\"\",\r\n\""},
    };
    const TimeValue day = Local(2002, 6, 24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // Two stores hold the same field, once as text and once as sender, since both columns must
        // follow the same quoting.
        CMessStore asText, asSender;
        asText.Insert(Rec(day + 9 * 3600, day + 10 * 3600, "", c.field));
        asSender.Insert(Rec(day + 9 * 3600, day + 10 * 3600, c.field, "t"));
        // The empty sender leaves two commas in a row before the text. The line's own CRLF stands
        // outside the quotes, also when the field itself ends in one.
        EXPECT_EQ(MakeCsvDay(asText, day), "2002/06/24,Mon,09:00,10:00,," + Cp932(c.written) + "\r\n");
        EXPECT_EQ(MakeCsvDay(asSender, day), "2002/06/24,Mon,09:00,10:00," + Cp932(c.written) + ",t\r\n");
    }
}

TEST(CsvExport, LongFieldsAreQuotedWhereverTheByteStands)
{
    // Filler of bytes next to the four: the same low bits with the top bit
    // set, and neighbours in ASCII.
    const std::string filler = "\xAC\xA2\x8D\x8A+!\x0B\x0C#-\x82\xA0\x09\x0E\xFC\x40";
    const TimeValue day = Local(2002, 6, 24);
    const std::string head = "2002/06/24,Mon,09:00,10:00,,";
    // Builds the record directly because Rec would send the text through Cp932, and these bytes
    // must reach the export unchanged.
    auto dayWithText = [&](const std::string& text) {
        CMessStore store;
        store.Insert(CMessData(day, "", "pc1", text, day + 9 * 3600, day + 10 * 3600, CMessData::StateBoard, 0));
        return MakeCsvDay(store, day);
    };
    // The lengths lie at, just below and just above 16 and 32, with 47 and 100 beyond. A search
    // that takes a field in blocks meets full blocks, a short tail and no tail at all.
    for (std::size_t n : {15, 16, 17, 31, 32, 33, 47, 100}) {
        std::string field;
        while (field.size() < n)
            field += filler[field.size() % filler.size()];
        EXPECT_EQ(dayWithText(field), head + field + "\r\n") << n;
        for (std::size_t i = 0; i < n; ++i)
            for (char special : {',', '"', '\r', '\n'}) {
                // One filler byte at a time gives way to a special one, so each position of each
                // length is tried with all four. Only the quote makes the written field longer, as
                // it turns into two bytes; the other three are copied as they are inside the
                // quotes.
                std::string text = field, written = field;
                text[i] = special;
                written.replace(i, 1, special == '"' ? "\"\"" : std::string(1, special));
                ASSERT_EQ(dayWithText(text), head + "\"" + written + "\"\r\n")
                    << n << " " << i << " " << int(special);
            }
    }
    // Three quotes in one field, at offsets 0, 21 and 40, show that doubling one does not shift or
    // drop what follows. The field's first and last quote each meet the outer one, which gives
    // three in a row at both ends.
    const std::string quotes = "\"" + std::string(20, 'a') + "\"" + std::string(18, 'b') + "\"";
    EXPECT_EQ(dayWithText(quotes),
              head + "\"\"\"" + std::string(20, 'a') + "\"\"" + std::string(18, 'b') + "\"\"\"\r\n");
}

TEST(CsvExport, DaysAreCalendarDaysWhereClocksChange)
{
    // March and November 2024 hold New York's two clock changes; both begin
    // on a Friday. Each day has an entry 30 minutes after its start and one
    // 30 minutes before its end, by the local clock.
    const char* weekdays[] = {"Fri", "Sat", "Sun", "Mon", "Tue", "Wed", "Thu"};
    for (int nMonth : {3, 11}) {
        // Both months begin on a Friday, so one weekday table serves them: day 10 gives (10 - 1) %
        // 7 = 2, a Sunday.
        const int nDays = nMonth == 3 ? 31 : 30;
        std::vector<std::string> days;
        for (int d = 1; d <= nDays; ++d) {
            char head[32];
            std::snprintf(head, sizeof head, "2024/%02d/%02d,%s,", nMonth, d, weekdays[(d - 1) % 7]);
            // Only the first line of a day carries date and weekday; further lines leave both
            // columns empty and begin with two commas.
            days.push_back(std::string(head) + "00:30,01:00,,a\r\n,,23:30,23:45,,b\r\n");
        }
        std::string expected;
        for (const std::string& day : days)
            expected += day;
        for (const char* zone : {"Asia/Tokyo", "America/New_York"}) {
            SCOPED_TRACE(std::string(zone) + " month " + std::to_string(nMonth));
            // The guard has to stand before the Local calls below, because the same clock time is
            // a different TimeValue in each zone.
            testsupport::ZoneGuard guard(zone);
            CMessStore store;
            for (int d = 1; d <= nDays; ++d) {
                store.Insert(Rec(Local(2024, nMonth, d, 0, 30), Local(2024, nMonth, d, 1), "", "a"));
                store.Insert(Rec(Local(2024, nMonth, d, 23, 30), Local(2024, nMonth, d, 23, 45), "", "b"));
            }
            EXPECT_EQ(MakeCsvMonth(store, 2024, nMonth), expected);
            // The day of the change itself, 23 or 25 hours long.
            const int nChange = nMonth == 3 ? 10 : 3;
            // Steps of 24 hours would fail here. From 00:00 on 10 March they reach 01:00 on the
            // 11th and take in the next day's 00:30 entry; from 00:00 on 3 November they stop at
            // 23:00 and lose the 23:30 one.
            EXPECT_EQ(MakeCsvDay(store, Local(2024, nMonth, nChange)), days[nChange - 1]);
        }
    }
}

TEST(CsvExport, SameLinesAsBreakingEveryTimeDownInZonesWithClockChanges)
{
    // Clock changes at midnight (Sao Paulo, 2018 and 2019; Havana, March
    // 2024), a 00:00 that comes twice (Havana, November 2024), by half an
    // hour (Lord Howe, April and October 2024), in Europe and America.
    struct Span {
        int y, mo, d, nDays;
    } spans[] = {{2018, 10, 30, 10}, {2019, 2, 12, 10}, {2024, 3, 8, 5},
                 {2024, 4, 5, 4},    {2024, 10, 4, 4},  {2024, 10, 25, 10}};
    for (const char* zone : {"Asia/Tokyo", "America/Sao_Paulo", "America/Havana",
                             "Australia/Lord_Howe", "Europe/Berlin", "America/New_York"}) {
        testsupport::ZoneGuard guard(zone);
        CMessStore store;
        std::vector<TimeValue> days;
        for (const Span& span : spans) {
            const TimeValue first = Local(span.y, span.mo, span.d);
            // Every 20 minutes and the seconds either side; some end the next day.
            for (TimeValue t = first; t < first + span.nDays * 86400; t += 1200)
                for (TimeValue s : {t - 1, t, t + 1})
                    store.Insert(Rec(s, s + (s % 7) * 3600, "", std::to_string(s).c_str()));
            for (int i = 0; i < span.nDays; ++i) {
                // Noon keeps the date right when the clock has moved: 24-hour steps from a
                // midnight land on 23:00 of the day before once an hour has been put back, but the
                // added 12 hours still fall on the intended day. Local then turns that date into
                // the day's start.
                const korvid::LocalTime lt = korvid::ToLocal(first + i * 86400 + 12 * 3600);
                days.push_back(Local(lt.year, lt.month, lt.day));
            }
        }
        for (TimeValue day : days) {
            std::string expected = korvid::FormatTime(day, "%Y/%m/%d,%a,");
            bool bFirst = true;
            // The window, two days before to three days after, is wider than any local day, so
            // SameLocalDate alone decides what belongs. The expected lines therefore rest on no
            // arithmetic about where a day begins or ends.
            for (auto it = store.LowerBound(day - 2 * 86400);
                 it != store.end() && it->m_tmStart < day + 3 * 86400; ++it) {
                if (!korvid::SameLocalDate(it->m_tmStart, day))
                    continue;
                // The texts are plain digits and need no quoting, so they can be added as stored.
                // The second comma after the end time closes the empty sender column.
                expected += (bFirst ? "" : ",,") + korvid::FormatTime(it->m_tmStart, "%H:%M,")
                          + korvid::FormatTime(it->m_tmEnd, "%H:%M,,") + it->m_strText + "\r\n";
                bFirst = false;
            }
            if (bFirst)
                expected += "\r\n";
            ASSERT_EQ(MakeCsvDay(store, day), expected)
                << zone << " " << korvid::FormatTime(day, "%Y-%m-%d %H:%M:%S");
        }
    }
}

TEST(CsvExport, ExportReplacesTheWholeFileOrLeavesItAsItWas)
{
    datatest::TempDir dir;
    const std::string path = dir.File("KorvidData.csv");
    CsvExportResult result = ExportCsvMonth(path, June2002(), 2002, 6);
    EXPECT_TRUE(result.bOk) << result.strError;
    EXPECT_EQ(result.Message(), "作成完了！");
    EXPECT_EQ(datatest::ReadBytes(path), Fixture("june2002.csv"));

    // A shorter second export leaves nothing of the first.
    const std::string february = MakeCsvMonth(CMessStore(), 2003, 2);
    // An empty February is 28 * 17 = 476 bytes, less than June. Writing over the old file without
    // cutting it would leave June's tail behind.
    EXPECT_TRUE(ExportCsvMonth(path, CMessStore(), 2003, 2).bOk);
    EXPECT_EQ(datatest::ReadBytes(path), february);

    const std::string missingFolder = dir.File("gone") + "/KorvidData.csv";
    // Three targets that cannot be written: no path, a path in a folder that does not exist, and a
    // path that is itself a folder.
    for (const std::string& bad : {std::string(), missingFolder, dir.Path().string()}) {
        SCOPED_TRACE(bad);
        result = ExportCsvMonth(bad, June2002(), 2002, 6);
        EXPECT_FALSE(result.bOk);
        EXPECT_FALSE(result.strError.empty());
        EXPECT_TRUE(StartsWith(result.Message(), "ファイルが作成できませんでした。")) << result.Message();
        EXPECT_EQ(result.Message().find("作成完了"), std::string::npos);
    }
    // Without a path the message is the bare sentence; with one, as checked further down, the path
    // and the reason in brackets follow on lines of their own.
    EXPECT_EQ(ExportCsvMonth("", June2002(), 2002, 6).Message(), "ファイルが作成できませんでした。");
    EXPECT_FALSE(std::filesystem::exists(dir.File("gone"))); // not made for the export

    // A write that fails once the file is open: a file size limit below the
    // month's size.
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = 100;
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write return an error, so this has to come before the limit is set. The limit holds for the
    // whole process and is lifted before the checks print anything.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    result = ExportCsvMonth(path, June2002(), 2002, 6);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(result.bOk);
    EXPECT_TRUE(StartsWith(result.Message(), "ファイルが作成できませんでした。\n" + path + "\n("))
        << result.Message();
    // The path still holds February from the second export: neither the failed targets above nor
    // the failed write may have touched it.
    EXPECT_EQ(datatest::ReadBytes(path), february);
    EXPECT_EQ(FilesIn(dir.Path()), 1u); // no temporary file left behind
}

TEST(CsvExport, ExportKeepsTheFilesPermissionsAndReplacesALeftoverTemporaryFile)
{
    datatest::TempDir dir;
    const std::string path = dir.File("KorvidData.csv");
    // Left by an export that was killed before its rename.
    datatest::WriteBytes(path + ".saving", "half an export");
    ASSERT_TRUE(ExportCsvMonth(path, June2002(), 2002, 6).bOk);
    EXPECT_EQ(datatest::ReadBytes(path), Fixture("june2002.csv"));
    EXPECT_EQ(FilesIn(dir.Path()), 1u);

    // Neither mode is the 0644 that a new file gets under the usual umask of 022, so a replacement
    // that does not take over the old file's mode is noticed.
    for (mode_t mode : {0640, 0604}) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(ExportCsvMonth(path, CMessStore(), 2003, 2).bOk);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits from st_mode and keeps the permissions with the set-id
        // and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(datatest::ReadBytes(path), MakeCsvMonth(CMessStore(), 2003, 2));
        EXPECT_EQ(FilesIn(dir.Path()), 1u);
    }
}

TEST(CsvExport, ANewExportHonoursTheUmaskWhileDataFilesStayPrivate)
{
    datatest::TempDir dir;
    // The umask belongs to the whole process. The old one is kept here and put back after the
    // loop, which uses EXPECT throughout: a failed ASSERT would return early and leave the last
    // case's mask to later tests.
    const mode_t oldMask = ::umask(022);
    const struct {
        mode_t umask;
        // The expected mode is 0666 without the umask's bits, for example 0666 & ~027 = 0640. The
        // data file stays at 0600 in each case, even with a umask of 0.
        mode_t csv;
    } cases[] = {{022, 0644}, {002, 0664}, {027, 0640}, {077, 0600}, {0, 0666}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        ::umask(c.umask);
        const std::string csv = dir.File("KorvidData.csv");
        const std::string data = dir.File("MessData.dat");
        const bool bCsv = ExportCsvMonth(csv, June2002(), 2002, 6).bOk;
        const bool bData = korvid::WriteFileAtomically(data, "records");
        struct stat csvSt {}, dataSt {};
        EXPECT_TRUE(bCsv && bData && ::stat(csv.c_str(), &csvSt) == 0 && ::stat(data.c_str(), &dataSt) == 0);
        EXPECT_EQ(csvSt.st_mode & 07777, c.csv);
        EXPECT_EQ(dataSt.st_mode & 07777, 0600u);
        // An existing CSV keeps its permissions on export, so both files must go before the next
        // case can test the mode of a new one.
        std::filesystem::remove(csv);
        std::filesystem::remove(data);
    }
    ::umask(oldMask);
}

using datatest::CtlRun;
using datatest::Korvidctl;

TEST(KorvidctlCsv, MonthOfAWholeDataFileToStdoutOrAFile)
{
    // Korvidctl puts the variable's value into its command and needs it to be set, so the skip
    // comes before any run.
    if (!std::getenv("KORVIDCTL"))
        GTEST_SKIP() << "KORVIDCTL is not set (run through ctest)";
    datatest::TempDir dir;
    const std::string data = dir.File("MessData.dat"), out = dir.File("out.csv");
    CMessStore store = June2002();
    ASSERT_TRUE(store.Save(data, {}).bOk);
    const std::string fixture = Fixture("june2002.csv");

    // 2002 lies far outside any retention window around today.
    CtlRun run = Korvidctl("csv '" + data + "' 2002-06");
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut, fixture);
    EXPECT_EQ(run.strErr, "");
    run = Korvidctl("csv '" + data + "' 2002-06 '" + out + "'");
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut, "");
    EXPECT_EQ(datatest::ReadBytes(out), fixture);

    // Dates are the local zone's: 09:00 in Tokyo is 00:00 in UTC.
    run = Korvidctl("csv '" + data + "' 2002-06", "UTC");
    // The entry at 00:00 on 1 June in Tokyo starts at 15:00 on 31 May in UTC, which leaves 1 June
    // empty. The one from 09:00 to 10:30 on the 24th moves to 00:00 to 01:30.
    EXPECT_TRUE(StartsWith(run.strOut, "2002/06/01,Sat,\r\n")) << run.strOut;
    EXPECT_NE(run.strOut.find("\r\n2002/06/24,Mon,00:00,01:30,,"), std::string::npos);

    // Cut inside the last record (July's): what was read is the whole June.
    const std::string bytes = datatest::ReadBytes(data);
    // July's record has the latest start and so comes last in the file. Losing three bytes costs
    // that one of thirteen: twelve are reported as read, the month is still written in full, and
    // the exit code is 1.
    datatest::WriteBytes(data, bytes.substr(0, bytes.size() - 3));
    run = Korvidctl("csv '" + data + "' 2002-06");
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.strOut, fixture);
    EXPECT_NE(run.strErr.find(": 壊れています。12 件のレコードは読めました"), std::string::npos) << run.strErr;
    // The earlier run left the same bytes in this file, so it is removed to make sure that the
    // next comparison sees a new one.
    std::filesystem::remove(out);
    run = Korvidctl("csv '" + data + "' 2002-06 '" + out + "'");
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(datatest::ReadBytes(out), fixture);

    run = Korvidctl("csv '" + dir.File("missing.dat") + "' 2002-06 '" + dir.File("new.csv") + "'");
    EXPECT_EQ(run.nExit, 1);
    EXPECT_NE(run.strErr.find("missing.dat: 読めません: No such file or directory"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.csv")));
    run = Korvidctl("csv '" + data + "' 2002-06 '" + dir.File("gone") + "/out.csv'");
    EXPECT_EQ(run.nExit, 1);
    // The data file is still the cut one, which gives exit code 1 by itself. The output path in
    // the error text is what shows that the write failed.
    EXPECT_NE(run.strErr.find("/gone/out.csv: 書けません: "), std::string::npos) << run.strErr;
}
