// The roster and the pins: whom a received message is trusted as, and which
// key a send to a host must see.
#include "net/TrustStore.h"
#include "data/DataTestSupport.h"
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <map>
#include <vector>

namespace {

using Kind = CSenderTrust::Kind;

// All 32 digest bytes equal the seed, so the same seed gives the same ID in every test and
// different seeds give different ones.
CKeyId Key(std::uint8_t seed)
{
    std::vector<std::uint8_t> digest(32, seed);
    return CKeyId::FromDigest(digest);
}

// Roster files are UTF-8 but the store holds and compares names in CP932. A literal with no CP932
// form makes value() throw, which fails the test at once.
std::string Sjis(const char* utf8)
{
    return korvid::Utf8ToCp932(utf8).value();
}

// What the link remembers of its secure contacts, as the link would.
class CFakeContacts : public IPeerTrust {
public:
    // Hosts are compared byte for byte here, so any match that ignores case is the store's own
    // work.
    bool SpeaksTls(const std::string& host) const override { return m_keys.contains(host); }
    std::optional<CKeyId> ExpectedKey(const std::string& host) const override
    {
        const auto it = m_keys.find(host);
        return it == m_keys.end() ? std::nullopt : std::optional(it->second);
    }
    // Overwrites whatever was there, so m_keys shows whether the store passed a key on or held it
    // back.
    void SecureContact(const std::string& host, const CKeyId& key) override { m_keys[host] = key; }

    std::map<std::string, CKeyId> m_keys;
};

const std::string kRoster = "\xEF\xBB\xBF# 本社 2027-01\r\n"
                            "\r\n"
                            + Key(1).Text() + "  鈴木 一郎\r\n"
                            + Key(2).Text() + "\t総務部長   @PC-Soumu\n"
                            "   # indented comment\n";

} // namespace

TEST(Roster, ReadsIdsNamesAndHostsAndTellsEveryLineItCannotRead)
{
    std::string idText = Key(3).Text();
    std::string compactLower;
    // The same ID without hyphens and in lower case, which the parser has to accept as Key(3).
    for (char c : idText)
        if (c != '-')
            compactLower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string wrongCheck = Key(4).Text();
    // Picks a letter other than the one already there, so the ID keeps its length but is certain
    // to be wrong in its last character.
    wrongCheck.back() = wrongCheck.back() == 'A' ? 'B' : 'A';
    std::string damaged = Key(5).Text();
    damaged.erase(3, 1);

    const std::string text = kRoster + compactLower + " 受付\n" // 6
                           + wrongCheck + " 経理\n"              // 7
                           + damaged + " 営業\n"                 // 8
                           + Key(6).Text() + "\n"                // 9: no name
                           + Key(7).Text() + " 😀\n"             // 10: no CP932 form
                           + Key(1).Text() + " 別の名前\n"       // 11: listed already
                           + Key(1).Text() + " 鈴木 一郎\n"      // 12: the same again, fine
                           + "鈴木 一郎\n"                       // 13: no ID
                           + Key(8).Text() + " 　\n";           // 14: blanks only
    std::vector<CRoster::Problem> problems;
    const CRoster roster = CRoster::Parse(text, &problems);

    ASSERT_EQ(roster.Entries().size(), 3u);
    EXPECT_EQ(roster.Find(Key(1))->strName, Sjis("鈴木 一郎"));
    EXPECT_EQ(roster.Find(Key(2))->strName, Sjis("総務部長"));
    EXPECT_EQ(roster.Find(Key(2))->strHost, "PC-Soumu");
    // The host is found whatever its case, and the pointer is to the very entry that Find gives.
    EXPECT_EQ(roster.FindHost("pc-soumu"), roster.Find(Key(2)));
    EXPECT_EQ(roster.Find(Key(3))->strName, Sjis("受付"));
    EXPECT_EQ(roster.Find(Key(4)), nullptr);
    EXPECT_EQ(roster.Find(Key(5)), nullptr);
    std::vector<int> lines;
    for (const auto& problem : problems)
        lines.push_back(problem.nLine);
    EXPECT_EQ(lines, (std::vector<int> {7, 8, 9, 10, 11, 13, 14}));

    problems.clear();
    EXPECT_TRUE(CRoster::Load("/nonexistent/roster.txt", &problems).IsEmpty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].nLine, 0);
}

TEST(TrustStore, TrustsTheRostersIdsUnderTheirNamesAndNothingElse)
{
    CTrustStore store;
    store.SetRoster(CRoster::Parse(kRoster, nullptr));

    // The claim has a full-width space where the roster has an ASCII one. That is no difference,
    // and the name returned is the roster's spelling.
    const CSenderTrust same = store.Judge(Key(1), "10.0.0.5", Sjis("鈴木　一郎"));
    EXPECT_EQ(same.kind, Kind::Trusted);
    EXPECT_EQ(same.strName, Sjis("鈴木 一郎"));
    EXPECT_FALSE(same.bNameDiffers);
    EXPECT_EQ(same.strKeyId, Key(1).Text());

    // The key alone decides trust: a wrong claimed name only sets bNameDiffers, and the roster's
    // name is still the one given.
    const CSenderTrust other = store.Judge(Key(1), "10.0.0.5", Sjis("社長"));
    EXPECT_EQ(other.kind, Kind::Trusted);
    EXPECT_EQ(other.strName, Sjis("鈴木 一郎"));
    EXPECT_TRUE(other.bNameDiffers);

    // A key one bit away is a stranger, whatever it claims.
    std::vector<std::uint8_t> digest(32, 1);
    // Byte 19 goes from 1 to 0 and the other 31 stay, so the digests differ in a single bit.
    digest[19] ^= 1;
    const CSenderTrust near = store.Judge(CKeyId::FromDigest(digest), "10.0.0.9", Sjis("鈴木 一郎"));
    EXPECT_EQ(near.kind, Kind::Unverified);
    EXPECT_EQ(near.strName, Sjis("鈴木 一郎")); // the name it claims is a known one
    EXPECT_EQ(store.Judge(Key(9), "10.0.0.9", Sjis("山田")).kind, Kind::Unverified);
    EXPECT_EQ(store.Judge(Key(9), "10.0.0.9", Sjis("山田")).strName, "");
}

TEST(TrustStore, MarksAPlainMessageClaimingTheNameOfAColleagueKnownByKey)
{
    datatest::TempDir dir;
    CTrustStore store;
    store.SetRoster(CRoster::Parse(kRoster, nullptr));
    // The file does not exist yet, but loading comes first because it also tells the store where
    // AddPin is to save.
    store.LoadPins(dir.File("Pins.txt"));
    ASSERT_TRUE(store.AddPin({Key(8), "02062509:30:15", "pc-tanaka", "10.0.0.8", Sjis("田中")}));

    // Spaces inside or around a claimed name do not hide the match, and names from pins count like
    // those from the roster. A mere part of a name, or an empty one, matches nobody.
    struct Case {
        const char* claimed;
        Kind kind;
        const char* name;
    } cases[] = {
        {"鈴木一郎", Kind::Spoof, "鈴木 一郎"},
        {" 総務部長 ", Kind::Spoof, "総務部長"},
        {"田中", Kind::Spoof, "田中"},
        {"鈴木", Kind::Plain, ""},
        {"", Kind::Plain, ""},
    };
    for (const Case& c : cases) {
        // An empty key stands for a message that came without one, so the verdict rests on the
        // claimed name alone.
        const CSenderTrust verdict = store.Judge({}, "10.0.0.66", Sjis(c.claimed));
        EXPECT_EQ(verdict.kind, c.kind) << c.claimed;
        EXPECT_EQ(verdict.strName, Sjis(c.name)) << c.claimed;
        EXPECT_EQ(verdict.strKeyId, "");
    }
}

TEST(TrustStore, AChangedKeyIsMarkedWithBothIdsAndNotHandedToTheLink)
{
    datatest::TempDir dir;
    CFakeContacts contacts;
    CTrustStore store(&contacts);
    store.SetRoster(CRoster::Parse(kRoster, nullptr));
    store.LoadPins(dir.File("Pins.txt"));

    // Seen before, never vouched for: another key at that host is a change.
    store.SecureContact("10.0.0.7", Key(20));
    EXPECT_EQ(store.Judge(Key(20), "10.0.0.7", "").kind, Kind::Unverified);
    store.SecureContact("10.0.0.7", Key(21));
    EXPECT_EQ(contacts.m_keys.at("10.0.0.7"), Key(20)); // a send still expects the old one
    // Changed wins over the claimed name, yet the name is still filled in because it is one the
    // roster knows.
    const CSenderTrust changed = store.Judge(Key(21), "10.0.0.7", Sjis("総務部長"));
    EXPECT_EQ(changed.kind, Kind::Changed);
    EXPECT_EQ(changed.strKeyId, Key(21).Text());
    EXPECT_EQ(changed.strKnownKeyId, Key(20).Text());
    EXPECT_EQ(changed.strName, Sjis("総務部長"));

    // Pinned, and by the roster's host: the same.
    ASSERT_TRUE(store.AddPin({Key(8), "E1", "pc-tanaka", "10.0.0.8", Sjis("田中")}));
    // The pin matches here by the address it was seen at, not by its host name.
    EXPECT_EQ(store.Judge(Key(22), "10.0.0.8", "").kind, Kind::Changed);
    EXPECT_EQ(store.Judge(Key(22), "pc-soumu", "").strKnownKeyId, Key(2).Text());

    // A key the office vouches for is no change: a PC that took another's address.
    EXPECT_EQ(store.Judge(Key(1), "10.0.0.7", "").kind, Kind::Trusted);
    store.SecureContact("10.0.0.7", Key(1));
    EXPECT_EQ(contacts.m_keys.at("10.0.0.7"), Key(1));

    // Pairing with the new key ends the change.
    ASSERT_TRUE(store.AddPin({Key(22), "E1", "pc-tanaka", "10.0.0.8", Sjis("田中")}));
    EXPECT_EQ(store.Judge(Key(22), "10.0.0.8", "").kind, Kind::Trusted);
}

TEST(TrustStore, SendsToPinnedAndRosterHostsExpectTheirKeysOverTheLinks)
{
    datatest::TempDir dir;
    CFakeContacts contacts;
    // The link remembers a key for this host that conflicts with the roster's Key(2), so the
    // checks below show which of the two is preferred.
    contacts.m_keys["pc-soumu"] = Key(30);
    contacts.m_keys["10.0.0.9"] = Key(31);
    CTrustStore store(&contacts);
    store.SetRoster(CRoster::Parse(kRoster, nullptr));
    store.LoadPins(dir.File("Pins.txt"));
    ASSERT_TRUE(store.AddPin({Key(8), "E1", "pc-tanaka", "10.0.0.8", Sjis("田中")}));

    // A pin answers for its host name in any case and for the address it was seen at. Then comes
    // the roster's host, and only for a host in neither is the link asked.
    EXPECT_EQ(store.ExpectedKey("PC-TANAKA"), Key(8));
    EXPECT_EQ(store.ExpectedKey("10.0.0.8"), Key(8));
    EXPECT_EQ(store.ExpectedKey("pc-soumu"), Key(2)); // the roster over what the link saw
    EXPECT_EQ(store.ExpectedKey("10.0.0.9"), Key(31));
    EXPECT_EQ(store.ExpectedKey("10.0.0.10"), std::nullopt);
    // One host for each source: a pin, the roster and the link's own memory. Any one of them is
    // enough.
    for (const char* host : {"pc-tanaka", "pc-soumu", "10.0.0.9"})
        EXPECT_TRUE(store.SpeaksTls(host)) << host;
    EXPECT_FALSE(store.SpeaksTls("10.0.0.10"));
}

TEST(TrustStore, PinsLiveInTheirOwnFileAndReadBack)
{
    datatest::TempDir dir;
    const std::string path = dir.File("Pins.txt");
    {
        CTrustStore store;
        store.LoadPins(path);
        ASSERT_TRUE(store.AddPin({Key(8), "E1", "pc-tanaka", "10.0.0.8", Sjis("田中 花子")}));
        ASSERT_TRUE(store.AddPin({Key(9), "E2", "10.0.0.9", "", Sjis("受付")}));
        // E1 is pinned a second time, which replaces Key(8). With E2 removed below and E4 added,
        // two pins are left in the file.
        ASSERT_TRUE(store.AddPin({Key(10), "E1", "pc-tanaka", "10.0.0.8", Sjis("田中 花子")}));
        ASSERT_TRUE(store.RemovePin("E2"));
        // An address file may hold a tab in a name: it must not split the line.
        ASSERT_TRUE(store.AddPin({Key(12), "E4", "pc-\tuketsuke", "", Sjis("受\t付")}));
    }
    // Two bad lines: the first has no ID, the second a valid ID and entry but none of the fields
    // after them.
    const std::string damaged = datatest::ReadBytes(path) + "damaged line\n" + Key(11).Text() + "\tE3\n";
    datatest::WriteBytes(path, damaged);
    // A new store has nothing in memory, so all that is checked from here on was read from the
    // file.
    CTrustStore store;
    const CTrustStore::PinLoad load = store.LoadPins(path);
    EXPECT_EQ(load.nBad, 2);
    // Bad lines do not make the file unreadable: the good pins around them are still loaded.
    EXPECT_FALSE(load.bUnreadable);
    // The next save writes the file without its damaged lines: a copy keeps them.
    ASSERT_FALSE(load.strAside.empty());
    EXPECT_EQ(datatest::ReadBytes(load.strAside), damaged);
    ASSERT_EQ(store.Pins().size(), 2u);
    ASSERT_NE(store.PinOfEntry("E4"), nullptr);
    // The tab inside the name was saved as a space, so the line kept its number of fields.
    EXPECT_EQ(store.PinOfEntry("E4")->strName, Sjis("受 付"));
    EXPECT_EQ(store.PinOfEntry("E4")->id, Key(12));
    const auto* pin = store.PinOfEntry("E1");
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->id, Key(10));
    EXPECT_EQ(pin->strName, Sjis("田中 花子"));
    EXPECT_EQ(pin->strSeenAt, "10.0.0.8");
    // Key(8) lost its place to Key(10) under E1, and the replaced key must not stay trusted after
    // reading back.
    EXPECT_EQ(store.TrustedName(Key(8)), std::nullopt);
}

TEST(Roster, KorvidctlShowsWhatItTrustsAndTellsTheLinesItCannotRead)
{
    if (!std::getenv("KORVIDCTL"))
        GTEST_SKIP() << "KORVIDCTL is not set (run through ctest)";
    datatest::TempDir dir;
    const std::string path = dir.File("roster.txt");
    std::string wrong = Key(4).Text();
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    datatest::WriteBytes(path, kRoster + wrong + " 経理\n");
    const datatest::CtlRun run = datatest::Korvidctl("roster '" + path + "'");
    // The exit status is 1 when a line or the whole file cannot be read, 0 when every line is good
    // and 2 when no file is named.
    EXPECT_EQ(run.nExit, 1);
    // The good entries are printed even though one line failed. Names come out in UTF-8, and the
    // host column appears only for an entry that has a host, without its @.
    EXPECT_EQ(run.strOut, Key(1).Text() + "\t鈴木 一郎\n" + Key(2).Text() + "\t総務部長\tPC-Soumu\n");
    EXPECT_NE(run.strErr.find(path + ":6: "), std::string::npos) << run.strErr;

    datatest::WriteBytes(path, kRoster);
    EXPECT_EQ(datatest::Korvidctl("roster '" + path + "'").nExit, 0);
    EXPECT_EQ(datatest::Korvidctl("roster '" + dir.File("none.txt") + "'").nExit, 1);
    EXPECT_EQ(datatest::Korvidctl("roster").nExit, 2);
}
