// korvidctl's command line as scripts meet it: usage, errors, exit status,
// the holidays command and the iCalendar export. (dump-* output: tests/data;
// send: tests/net.)
#include "data/DataTestSupport.h"
#include "data/ICalendar.h"
#include "data/MessStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using datatest::CtlRun;
using datatest::Korvidctl;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Runs the real program and looks at its exit status and both output streams. GTEST_SKIP in SetUp
// also keeps the test body from running, so a run without the variable is reported as skipped and
// not as a row of failures.
class KorvidctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KORVIDCTL"))
            GTEST_SKIP() << "KORVIDCTL is not set (run through ctest)";
    }
};

} // namespace

// 2019 has the rules that depend on neighbouring days. 30 April and 2 May each lie between two
// holidays and so become 国民の休日; 5 May, 11 August and 3 November fall on a Sunday, so the Monday
// after each is a 振替休日. No 天皇誕生日 is listed, as the throne changed hands between the two dates.
TEST_F(KorvidctlTest, HolidaysOfAYear)
{
    CtlRun run = Korvidctl("holidays 2019");
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut,
              "2019-01-01\t元旦\n2019-01-14\t成人の日\n2019-02-11\t建国記念日\n"
              "2019-03-21\t春分の日\n2019-04-29\t昭和の日\n2019-04-30\t国民の休日\n"
              "2019-05-01\t天皇の即位の日\n2019-05-02\t国民の休日\n2019-05-03\t憲法記念日\n"
              "2019-05-04\tみどりの日\n2019-05-05\tこどもの日\n2019-05-06\t振替休日\n"
              "2019-07-15\t海の日\n2019-08-11\t山の日\n2019-08-12\t振替休日\n"
              "2019-09-16\t敬老の日\n2019-09-23\t秋分の日\n2019-10-14\t体育の日\n"
              "2019-10-22\t即位礼正殿の儀の行われる日\n2019-11-03\t文化の日\n"
              "2019-11-04\t振替休日\n2019-11-23\t勤労感謝の日\n");
    EXPECT_EQ(run.strErr, "");
    // The first and last years there are.
    EXPECT_EQ(Korvidctl("holidays 1").nExit, 0);
    EXPECT_TRUE(Contains(Korvidctl("holidays 9999").strOut, "9999-11-23\t勤労感謝の日\n"));
}

// The rows go through missing, unknown, surplus and out-of-range arguments. 2026x shows that
// digits followed by something else are no number, and -002-06 that seven characters with the dash
// in the right place are not enough for a month. The csv rows complain of the month and not of the
// file a, so the arguments are judged before a file is opened.
TEST_F(KorvidctlTest, WrongArgumentsSayWhatIsWrongWithTheUsageLineAndExitTwo)
{
    const struct {
        const char* args;
        const char* why;
        const char* usage;
    } cases[] = {
        {"holidays", "YEAR は 1 から 9999 までの数です", "使い方: korvidctl holidays YEAR\n"},
        {"holidays abc", "YEAR は", "使い方: korvidctl holidays YEAR\n"},
        {"holidays 0", "YEAR は", "使い方: korvidctl holidays YEAR\n"},
        {"holidays 10000", "YEAR は", "使い方: korvidctl holidays YEAR\n"},
        {"holidays 2026x", "YEAR は", "使い方: korvidctl holidays YEAR\n"},
        {"holidays 2026 2027", "YEAR は", "使い方: korvidctl holidays YEAR\n"},
        {"dump-data", "FILE がありません", "使い方: korvidctl dump-data FILE [--json]\n"},
        {"dump-data a b", "FILE は一つだけです", "使い方: korvidctl dump-data FILE [--json]\n"},
        {"dump-addr --jsn a", "知らないオプションです: --jsn", "使い方: korvidctl dump-addr FILE [--json]\n"},
        {"dump-addr --json", "FILE がありません", "使い方: korvidctl dump-addr FILE [--json]\n"},
        {"csv", "DATAFILE と YYYY-MM がありません", "使い方: korvidctl csv DATAFILE YYYY-MM [OUT]\n"},
        {"csv a", "DATAFILE と YYYY-MM がありません", "使い方: korvidctl csv DATAFILE YYYY-MM [OUT]\n"},
        {"csv a 2002-06 b c", "引数が多すぎます", "使い方: korvidctl csv DATAFILE YYYY-MM [OUT]\n"},
        {"csv a 2002-6", "YYYY-MM は 0001-01 から 9999-12 までの月です", "使い方: korvidctl csv DATAFILE YYYY-MM [OUT]\n"},
        {"csv a 2002-13", "YYYY-MM は", "使い方: korvidctl csv DATAFILE YYYY-MM [OUT]\n"},
        {"csv a 2002-00", "YYYY-MM は", "使い方: korvidctl csv DATAFILE YYYY-MM [OUT]\n"},
        {"csv a 0000-06", "YYYY-MM は", "使い方: korvidctl csv DATAFILE YYYY-MM [OUT]\n"},
        {"csv a 2002/06", "YYYY-MM は", "使い方: korvidctl csv DATAFILE YYYY-MM [OUT]\n"},
        {"csv a -002-06", "YYYY-MM は", "使い方: korvidctl csv DATAFILE YYYY-MM [OUT]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        CtlRun run = Korvidctl(c.args);
        EXPECT_EQ(run.nExit, 2);
        EXPECT_EQ(run.strOut, "");
        // The first word of the arguments: csv for "csv a 2002-6". With no space, find gives npos
        // and substr takes the whole string, as for "holidays".
        const std::string command = std::string(c.args).substr(0, std::string(c.args).find(' '));
        // rfind with position 0 can only match at the start, so this asks whether stderr begins
        // with the command and the reason. The usage line has to come last; the text between is
        // left open, which lets most rows give just the start of the reason.
        EXPECT_EQ(run.strErr.rfind("korvidctl " + command + ": " + c.why, 0), 0u) << run.strErr;
        EXPECT_TRUE(run.strErr.ends_with(c.usage)) << run.strErr;
    }
}

// The same list of commands goes to stderr with status 2 when the call was wrong, and to stdout
// with status 0 when it was asked for. A script that reads stdout thus never takes the usage for
// data.
TEST_F(KorvidctlTest, NoOrUnknownCommandListsEveryCommand)
{
    const CtlRun none = Korvidctl("");
    const CtlRun unknown = Korvidctl("holiday 2026");
    const CtlRun help = Korvidctl("--help");
    EXPECT_EQ(none.nExit, 2);
    EXPECT_EQ(none.strOut, "");
    EXPECT_EQ(unknown.nExit, 2);
    EXPECT_EQ(unknown.strOut, "");
    EXPECT_EQ(unknown.strErr.rfind("korvidctl: 知らないコマンドです: holiday\n", 0), 0u);
    const CtlRun version = Korvidctl("--version");
    EXPECT_EQ(version.nExit, 0);
    EXPECT_EQ(version.strOut.rfind("korvidctl 1.", 0), 0u) << version.strOut;
    EXPECT_EQ(help.nExit, 0); // asked for: on stdout
    EXPECT_EQ(help.strErr, "");
    EXPECT_EQ(Korvidctl("help").strOut, help.strOut);
    // The three ways to the list are held to the same lines, so a command missing from one of them
    // would show.
    for (const std::string& usage : {none.strErr, unknown.strErr, help.strOut}) {
        EXPECT_TRUE(Contains(usage, "使い方: korvidctl COMMAND")) << usage;
        for (const char* line : {"korvidctl csv DATAFILE YYYY-MM [OUT]\n", "korvidctl dump-data FILE [--json]\n",
                                 "korvidctl dump-addr FILE [--json]\n", "korvidctl holidays YEAR\n"})
            EXPECT_TRUE(Contains(usage, line)) << line;
    }
}

TEST_F(KorvidctlTest, FilesThatCannotBeReadExitOne)
{
    datatest::TempDir dir;
    datatest::WriteBytes(dir.File("empty.dat"), "");
    // The length is given because a plain C string would end at the first zero byte. The file
    // announces three records and holds none, so it is reported as damaged, with 0 as the number
    // that could be read.
    datatest::WriteBytes(dir.File("count.dat"), std::string("\x03\x00\x00\x00", 4));
    const struct {
        const char* file;
        int nExit;
        // An empty text is found in whatever stderr holds, so for empty.dat this column proves
        // nothing; there the later check, that stderr is empty exactly when the status is 0, does
        // the work.
        const char* err; // the end of what stderr says
    } cases[] = {
        {"missing.dat", 1, ": 読めません: No such file or directory\n"},
        {"", 1, ": 読めません: Is a directory\n"}, // the folder itself
        {"count.dat", 1, ": 壊れています。0 "},
        {"empty.dat", 0, ""}, // an empty file is an empty store
    };
    for (const char* command : {"dump-data", "dump-addr"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.file);
            // The path is quoted for the shell. With an empty file name it is the folder itself,
            // which exists but cannot be read as a file.
            CtlRun run = Korvidctl(std::string(command) + " '" + dir.File(c.file) + "'");
            EXPECT_EQ(run.nExit, c.nExit);
            EXPECT_EQ(run.strOut, "");
            EXPECT_TRUE(Contains(run.strErr, c.err)) << run.strErr;
            EXPECT_EQ(run.strErr.empty(), c.nExit == 0) << run.strErr;
        }
    }
}

// Debian's iCalendar parser (python3-icalendar) reads what ics writes: the
// events at their local times with the zone's offset, the to-do, the texts.
TEST_F(KorvidctlTest, IcsIsReadByDebiansICalendarParser)
{
    datatest::TempDir dir;
    CMessStore store;
    const korvid::TimeValue tmSend = datatest::Local(2030, 6, 1, 8, 0);
    store.Insert(CMessData(tmSend, testsupport::Cp932("佐藤"), "", testsupport::Cp932("営業会議, 第2会議室"),
                           datatest::Local(2030, 6, 24, 10, 0), datatest::Local(2030, 6, 24, 11, 30),
                           CMessData::StateBoard, 0));
    // Start and end are 0, so this record has no time of its own and must come out as a VTODO. Its
    // line break has to survive the export: the parser gives it back inside the description, while
    // the summary is the first line only.
    store.Insert(CMessData(tmSend, "", "", testsupport::Cp932("見積書を送る\r\n来週中"), 0, 0,
                           CMessData::StateBoard, 0));
    // A note and not a board entry: it is in the file but must be absent from the calendar, and
    // the expected text below has no line for it.
    store.Insert(datatest::Note(datatest::Local(2030, 6, 25, 9, 0), testsupport::Cp932("付箋"), {0, 0, 230, 80}));
    ASSERT_TRUE(store.Save(dir.File("MessData.dat"), {}).bOk);

    const CtlRun run = Korvidctl("ics '" + dir.File("MessData.dat") + "' '" + dir.File("board.ics") + "'");
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, "");
    // The same calendar on standard output.
    const CtlRun stdoutRun = Korvidctl("ics '" + dir.File("MessData.dat") + "'");
    // Only the beginning is compared, since the two runs may fall in different seconds and the
    // DTSTAMP lines of the entries would then differ.
    EXPECT_EQ(stdoutRun.strOut.substr(0, 60), datatest::ReadBytes(dir.File("board.ics")).substr(0, 60));

    // Status 77 is kept for the missing module. An uncaught Python error ends with 1, so a
    // calendar that does not parse fails the test and is not mistaken for a skip.
    const std::string script =
        "import sys\n"
        "try:\n"
        "    import icalendar\n"
        "except ImportError:\n"
        "    sys.exit(77)\n"
        "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
        "for c in cal.walk():\n"
        "    if c.name == 'VEVENT':\n"
        "        print('VEVENT', c.decoded('dtstart').isoformat(), c.decoded('dtend').isoformat(),\n"
        "              c.get('summary'), repr(str(c.get('description'))))\n"
        "    elif c.name == 'VTODO':\n"
        "        print('VTODO', c.get('summary'), repr(str(c.get('description'))), c.get('status'))\n"
        "    elif c.name in ('VCALENDAR', 'VTIMEZONE'):\n"
        "        print(c.name, c.get('version') or c.get('tzid'))\n";
    datatest::WriteBytes(dir.File("parse.py"), script);
    // Debian installs the module for its own interpreter. Another python3 found earlier in PATH
    // might lack it, and the test would be skipped for no good reason.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // stderr goes into the same file, so that a traceback from the parser appears in the message
    // of the failed check.
    const std::string command = python + " '" + dir.File("parse.py") + "' '" + dir.File("board.ics")
                              + "' > '" + dir.File("parsed") + "' 2>&1";
    const int nStatus = std::system(command.c_str());
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 77)
        GTEST_SKIP() << "python3-icalendar is not installed (scripts/install-deps.sh build)";
    // std::system gives a wait status, to be taken apart with the macros. 127 is what the shell
    // returns for a command it cannot find.
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 127)
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << datatest::ReadBytes(dir.File("parsed"));
    EXPECT_EQ(datatest::ReadBytes(dir.File("parsed")),
              "VCALENDAR 2.0\n"
              "VTIMEZONE Asia/Tokyo\n"
              // In the file's order: by start, a TODO entry (no start) first.
              "VTODO 見積書を送る '見積書を送る\\n来週中' NEEDS-ACTION\n"
              "VEVENT 2030-06-24T10:00:00+09:00 2030-06-24T11:30:00+09:00 営業会議, 第2会議室 "
              "'営業会議, 第2会議室\\n\\nfrom: 佐藤'\n");
}

namespace {

// The calendar without its DTSTAMP lines, which say when it was made.
std::string Unstamped(const std::string& ics)
{
    std::string out;
    // Goes line by line, each ended by CR LF. A last line without that ending has end at the size
    // of the text; append then copies just what is left, and at moves past the size, which ends
    // the loop.
    for (std::size_t at = 0; at < ics.size();) {
        const std::size_t end = std::min(ics.find("\r\n", at), ics.size());
        if (ics.compare(at, 8, "DTSTAMP:") != 0)
            out.append(ics, at, end + 2 - at);
        at = end + 2;
    }
    return out;
}

} // namespace

// Written as it is made, in pieces: the same bytes as the calendar made
// whole, on standard output and into a file; a cut file gives what could be
// read and fails; a file that cannot be made is said, and nothing waits.
TEST_F(KorvidctlTest, IcsWrittenAsItIsMadeIsTheCalendarMadeWhole)
{
    datatest::TempDir dir;
    CMessStore store;
    const korvid::TimeValue tmSend = datatest::Local(2030, 6, 1, 8, 0);
    // For i = 10 the time and host are those of 9, so the two have one origin but different texts
    // and both stay in the store. Each seventh record gets no start and becomes a to-do. Days run
    // from 1 to 28, so the date exists in each of the months 6 to 10.
    for (int i = 0; i < 3000; ++i) {
        // Every tenth shares its origin with the one before: UIDs -2, -3 across pieces.
        const korvid::TimeValue tmStart = i % 7 ? datatest::Local(2030, 6 + i % 5, 1 + i % 28, 9 + i % 8) : 0;
        // The semicolon and the line break are characters that iCalendar writes escaped, so the
        // escapes too must come out the same wherever one piece ends and the next begins.
        CMessData rec(tmSend + (i % 10 ? i : i - 1), testsupport::Cp932("佐藤"), "pc-" + std::to_string(i % 10 ? i : i - 1),
                      testsupport::Cp932("打ち合わせ、資料を共有; その ") + std::to_string(i) + "\r\nline", tmStart,
                      tmStart ? tmStart + 3600 : 0, CMessData::StateBoard, 0);
        store.Insert(rec);
    }
    ASSERT_TRUE(store.Save(dir.File("MessData.dat"), {}).bOk);
    // Taken from the store and not in the order of insertion, because the program meets the
    // records in the order in which the file holds them.
    const std::vector<CMessData> records(store.begin(), store.end()); // file order
    // The stamp is 0 here and the current time in the program, so both sides go through Unstamped
    // before they are compared.
    const std::string whole = Unstamped(ToICalendar(records, {.tmStamp = 0, .strZone = {}}));
    ASSERT_GT(whole.size(), 3u * 256 * 1024); // several pieces

    const CtlRun out = Korvidctl("ics '" + dir.File("MessData.dat") + "'");
    ASSERT_EQ(out.nExit, 0) << out.strErr;
    EXPECT_EQ(Unstamped(out.strOut), whole);
    const CtlRun file = Korvidctl("ics '" + dir.File("MessData.dat") + "' '" + dir.File("board.ics") + "'");
    ASSERT_EQ(file.nExit, 0) << file.strErr;
    EXPECT_EQ(Unstamped(datatest::ReadBytes(dir.File("board.ics"))), whole);

    const std::string bytes = datatest::ReadBytes(dir.File("MessData.dat"));
    // Half the file: the count at its start still promises all the records, and the data stops
    // before that.
    datatest::WriteBytes(dir.File("cut.dat"), bytes.substr(0, bytes.size() / 2));
    const CtlRun cut = Korvidctl("ics '" + dir.File("cut.dat") + "' '" + dir.File("cut.ics") + "'");
    EXPECT_EQ(cut.nExit, 1);
    EXPECT_NE(cut.strErr.find("壊れています"), std::string::npos) << cut.strErr;
    const std::string part = datatest::ReadBytes(dir.File("cut.ics"));
    // The last 15 bytes are the closing line, 13 letters and CR LF. Although the status is 1, what
    // was written is a complete calendar and not one broken off in the middle.
    EXPECT_EQ(part.substr(part.size() - 15), "END:VCALENDAR\r\n");

    // A regular file stands where the path needs a folder, so board.ics cannot be created under it
    // by any user, root included. Taking away write permission would not stop root.
    datatest::WriteBytes(dir.File("plain"), "x");
    const CtlRun refused = Korvidctl("ics '" + dir.File("MessData.dat") + "' '" + dir.File("plain") + "/board.ics'");
    EXPECT_EQ(refused.nExit, 1);
    EXPECT_NE(refused.strErr.find(": 書けません: "), std::string::npos) << refused.strErr;
}
