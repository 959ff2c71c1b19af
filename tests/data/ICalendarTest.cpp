// The schedule board as iCalendar: which records become what, the local
// zone as a VTIMEZONE of its real offset changes, text escaping and line
// folding. (korvidctl ics read by Debian's icalendar parser: KorvidctlTest.)
#include "data/DataTestSupport.h"
#include "data/ICalendar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using datatest::Local;
using testsupport::Cp932;

// Runs a test body in another local zone; the test run's own (TZ from
// CTest) comes back afterwards.
class ZoneGuard {
public:
    // Sets TZ and calls tzset() so the C library's local-time functions take up the new zone.
    // Records must be built after the guard, inside its scope, or their Local() times are worked
    // out in the previous zone.
    explicit ZoneGuard(const char* zone)
    {
        // Copied into a string before setenv, because the pointer from getenv may no longer be
        // valid once the variable changes.
        if (const char* tz = std::getenv("TZ"))
            m_saved = tz;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard()
    {
        if (m_saved)
            ::setenv("TZ", m_saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all. The destructor then unsets it again, since an empty TZ is
    // not the same as none: it would mean UTC instead of the system's zone.
    std::optional<std::string> m_saved;
};

// The lines of a calendar, unfolded, without their CRLF.
std::vector<std::string> Unfolded(const std::string& calendar)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < calendar.size()) {
        const std::size_t end = calendar.find("\r\n", begin);
        // For a last line without CRLF, end is npos and substr clips the huge count to the rest of
        // the text.
        const std::string line = calendar.substr(begin, end - begin);
        // A leading space marks a continuation. Only that one space belongs to the fold, so any
        // further spaces stay in the text.
        if (!line.empty() && line[0] == ' ' && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
        begin = end == std::string::npos ? calendar.size() : end + 2;
    }
    return lines;
}

// The lines from BEGIN:name to its END (the first such component).
std::vector<std::string> Component(const std::vector<std::string>& lines, const std::string& name,
                                   int nWhich = 0)
{
    std::vector<std::string> out;
    bool bIn = false;
    for (const std::string& line : lines) {
        // nWhich counts from 0 and goes down only on a matching BEGIN, as && tests the name first.
        // With 1, the first match compares 1 and leaves 0, and the second one starts the copy. Too
        // few matches give an empty result.
        if (line == "BEGIN:" + name && nWhich-- == 0)
            bIn = true;
        if (bIn)
            out.push_back(line);
        if (bIn && line == "END:" + name)
            break;
    }
    return out;
}

// The send time is fixed at 08:00 local on 1 June 2030, which the tests see again as CREATED.
// Texts go in through Cp932, while the expected calendar lines are the plain literals.
CMessData Board(korvid::TimeValue tmStart, korvid::TimeValue tmEnd, const char* text,
                const char* from = "佐藤")
{
    return CMessData(Local(2030, 6, 1, 8, 0), Cp932(from), "192.168.0.10", Cp932(text), tmStart, tmEnd,
                     CMessData::StateBoard, 0);
}

const korvid::TimeValue kStamp = 1900000000; // 2030-03-17 17:46:40 UTC

} // namespace

TEST(ICalendarTest, DatedBoardEntriesAreEventsTodosAreTodosNotesAreLeftOut)
{
    std::vector<CMessData> records = {
        Board(Local(2030, 6, 24, 10, 0), Local(2030, 6, 24, 11, 30), "営業会議（第2会議室）\r\n資料持参"),
        Board(0, 0, "見積書を送る", ""),
        Board(Local(2030, 7, 1, 9, 0), Local(2030, 7, 1, 9, 0), "朝礼"), // no length
        datatest::Note(Local(2030, 6, 25, 9, 0), Cp932("付箋のまま"), {0, 0, 230, 80}),
    };
    const std::vector<std::string> lines =
        Unfolded(ToICalendar(records, {.tmStamp = kStamp, .strZone = "Asia/Tokyo"}));

    EXPECT_EQ(lines.front(), "BEGIN:VCALENDAR");
    EXPECT_EQ(lines.back(), "END:VCALENDAR");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "BEGIN:VEVENT"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "BEGIN:VTODO"), 1);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("付箋のまま"), std::string::npos) << line;

    const std::vector<std::string> meeting = Component(lines, "VEVENT");
    // The UID is expected right after BEGIN. Its value is not spelled out here, only its prefix,
    // so the comparison below starts at the third line.
    const std::string uid = meeting.at(1);
    EXPECT_EQ(uid.rfind("UID:", 0), 0u);
    // CREATED is the send time in UTC: 08:00 at +0900 is 23:00 on the day before. SUMMARY takes
    // the first line of the text alone, DESCRIPTION all of it, then a blank line and the sender.
    EXPECT_EQ(std::vector<std::string>(meeting.begin() + 2, meeting.end()),
              (std::vector<std::string> {
                  "DTSTAMP:20300317T174640Z", "CREATED:20300531T230000Z",
                  "DTSTART;TZID=Asia/Tokyo:20300624T100000", "DTEND;TZID=Asia/Tokyo:20300624T113000",
                  "SUMMARY:営業会議（第2会議室）", "DESCRIPTION:営業会議（第2会議室）\\n資料持参\\n\\nfrom: 佐藤",
                  "END:VEVENT"}));
    // Without length the event is its start; a TODO has a status and no date.
    const std::vector<std::string> morning = Component(lines, "VEVENT", 1);
    EXPECT_EQ(std::count_if(morning.begin(), morning.end(),
                            [](const std::string& l) { return l.rfind("DTEND", 0) == 0; }),
              0);
    // This entry has an empty sender, so its DESCRIPTION ends with the text and has no "from:"
    // part.
    const std::vector<std::string> todo = Component(lines, "VTODO");
    EXPECT_EQ(std::vector<std::string>(todo.begin() + 2, todo.end()),
              (std::vector<std::string> {"DTSTAMP:20300317T174640Z", "CREATED:20300531T230000Z",
                                         "STATUS:NEEDS-ACTION", "SUMMARY:見積書を送る",
                                         "DESCRIPTION:見積書を送る", "END:VTODO"}));

    // The same records give the same UIDs again; equal records differ.
    records.push_back(records[0]);
    // The later stamp shows that a UID does not depend on when the calendar is made.
    const std::vector<std::string> again =
        Unfolded(ToICalendar(records, {.tmStamp = kStamp + 99, .strZone = "Asia/Tokyo"}));
    EXPECT_EQ(Component(again, "VEVENT").at(1), uid);
    EXPECT_NE(Component(again, "VEVENT", 2).at(1), uid);
}

TEST(ICalendarTest, LocalZoneIsDescribedByItsOwnOffsetChanges)
{
    {
        ZoneGuard zone("Asia/Tokyo");
        // The empty strZone leaves the zone to be found from the guard's TZ. With no offset change
        // to report, one STANDARD block with equal offsets is expected, starting 366 days before
        // the event.
        const std::vector<std::string> lines = Unfolded(ToICalendar(
            {Board(Local(2030, 6, 24, 10, 0), Local(2030, 6, 24, 11), "会議")}, {.tmStamp = kStamp, .strZone = {}}));
        EXPECT_EQ(Component(lines, "VTIMEZONE"),
                  (std::vector<std::string> {"BEGIN:VTIMEZONE", "TZID:Asia/Tokyo", "BEGIN:STANDARD",
                                             "DTSTART:20290623T100000", "TZOFFSETFROM:+0900",
                                             "TZOFFSETTO:+0900", "TZNAME:JST", "END:STANDARD",
                                             "END:VTIMEZONE"}));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "DTSTART;TZID=Asia/Tokyo:20300624T100000"),
                  lines.end());
    }
    {
        // Summer time: each change as it happens, in the local time before it.
        ZoneGuard zone("Europe/Berlin");
        const std::vector<std::string> lines = Unfolded(ToICalendar(
            {Board(Local(2030, 7, 1, 9, 0), Local(2030, 7, 1, 10), "Sitzung")}, {.tmStamp = kStamp, .strZone = {}}));
        const std::vector<std::string> vtimezone = Component(lines, "VTIMEZONE");
        EXPECT_EQ(vtimezone.at(1), "TZID:Europe/Berlin");
        // Index 1, as an earlier block of the same kind precedes it. Both 2030 changes fall at
        // 01:00 UTC, written in the offset that is ending: 02:00 at +0100 in March, 03:00 at +0200
        // in October.
        const std::vector<std::string> spring = Component(vtimezone, "DAYLIGHT", 1); // 2030's
        EXPECT_EQ(spring, (std::vector<std::string> {"BEGIN:DAYLIGHT", "DTSTART:20300331T020000",
                                                     "TZOFFSETFROM:+0100", "TZOFFSETTO:+0200",
                                                     "TZNAME:CEST", "END:DAYLIGHT"}));
        const std::vector<std::string> autumn = Component(vtimezone, "STANDARD", 1);
        EXPECT_EQ(autumn, (std::vector<std::string> {"BEGIN:STANDARD", "DTSTART:20301027T030000",
                                                     "TZOFFSETFROM:+0200", "TZOFFSETTO:+0100",
                                                     "TZNAME:CET", "END:STANDARD"}));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "DTSTART;TZID=Europe/Berlin:20300701T090000"),
                  lines.end());
    }
    // Only TODO entries: no time in a zone, no VTIMEZONE.
    const std::vector<std::string> lines = Unfolded(ToICalendar({Board(0, 0, "いつか")}, {.tmStamp = kStamp, .strZone = {}}));
    EXPECT_TRUE(Component(lines, "VTIMEZONE").empty());
}

TEST(ICalendarTest, TextIsEscapedAndLinesAreFoldedBetweenCharacters)
{
    // CRLF, a lone LF and a lone CR each become one \n, so CRLF must not count as two breaks. A
    // tab is kept, while another control character such as the bell is dropped.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a,b;c\\d", "a\\,b\\;c\\\\d"},
        {"一行目\r\n二行目\n三行目\r四行目", "一行目\\n二行目\\n三行目\\n四行目"},
        {"tab\tok, bell\a gone", "tab\tok\\, bell gone"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeICalendarText(c.in), c.out) << c.in;

    // 3-byte characters from the 9th octet on: a fold must not split one.
    const std::string line = "SUMMARY:" + std::string(60, 'x') + "会議室の予約をお願いします。日程は後ほど連絡します。";
    // The ASCII part takes 8 + 60 = 68 octets. Two 3-byte characters reach 74 and a third would
    // reach 77, so a fold made strictly at 75 would cut that character.
    const std::string folded = FoldICalendarLine(line);
    std::size_t begin = 0;
    std::string unfolded;
    while (begin < folded.size()) {
        const std::size_t end = folded.find("\r\n", begin);
        // Must stop the test here: with npos, end + 2 would wrap round to 1 and the loop would
        // start over without end.
        ASSERT_NE(end, std::string::npos);
        const std::string piece = folded.substr(begin, end - begin);
        // The limit is in octets, not characters, and includes a continuation's leading space but
        // not the CRLF.
        EXPECT_LE(piece.size(), 75u);
        // UTF-8 continuation bytes have the form 10xxxxxx. After the first piece, the byte to
        // check is the second one, behind the fold's space.
        EXPECT_NE(static_cast<unsigned char>(piece[begin == 0 ? 0 : 1]) & 0xC0, 0x80) << piece;
        unfolded += begin == 0 ? piece : piece.substr(1);
        begin = end + 2;
    }
    EXPECT_EQ(unfolded, line);
    EXPECT_EQ(FoldICalendarLine("VERSION:2.0"), "VERSION:2.0\r\n");
}

TEST(ICalendarTest, LocalZoneNameComesFromTzWithoutItsPrefix)
{
    // A plain name, the POSIX colon form and a full zoneinfo path must all give the same TZID. The
    // name has to follow TZ on each call, as every round sets it anew.
    for (const char* tz : {"Asia/Tokyo", ":Asia/Tokyo", "/usr/share/zoneinfo/Asia/Tokyo"}) {
        ZoneGuard zone(tz);
        EXPECT_EQ(LocalZoneName(), "Asia/Tokyo") << tz;
    }
}

TEST(ICalendarTest, AnEditedEntryKeepsItsUid)
{
    // Returns the UIDs in calendar order, so two results compare equal only if the records are
    // passed in the same order.
    const auto uids = [](const std::vector<CMessData>& records) {
        std::vector<std::string> out;
        for (const std::string& line : Unfolded(ToICalendar(records, {.tmStamp = kStamp, .strZone = "Asia/Tokyo"})))
            if (line.rfind("UID:", 0) == 0)
                out.push_back(line);
        return out;
    };
    CMessData meeting = Board(Local(2030, 6, 24, 10), Local(2030, 6, 24, 11), "会議");
    CMessData todo = Board(0, 0, "見積書を送る", "鈴木");
    // Together with the other sender, a different send time sets this entry apart from the
    // meeting, whereas the copy below shares both with it.
    todo.m_tmSend += 60;
    CMessData copy = meeting; // the same message kept twice: told apart by its order
    copy.m_strText = Cp932("会議（写し）");
    const std::vector<std::string> before = uids({meeting, todo, copy});
    ASSERT_EQ(before.size(), 3u);
    // The set drops duplicates, so a size of 3 means that no two UIDs are equal.
    EXPECT_EQ(std::set<std::string>(before.begin(), before.end()).size(), 3u);

    // The edits touch text, start and end but leave send time, sender, recipient and state alone,
    // so a UID built from any edited field would fail the last check.
    meeting.m_strText = Cp932("会議（延期）");
    meeting.m_tmStart = Local(2030, 6, 25, 15);
    meeting.m_tmEnd = Local(2030, 6, 25, 16);
    todo.m_strText = Cp932("見積書を送った");
    // An end without a start: the entry must still be written, with the same UID.
    todo.m_tmEnd = 60;
    copy.m_tmEnd = Local(2030, 6, 24, 12);
    EXPECT_EQ(uids({meeting, todo, copy}), before);
}
