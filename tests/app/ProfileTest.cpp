// The settings profile: defaults, values as strings, atoi reading, UTF-8 file.
#include "AppTestSupport.h"
#include "app/Profile.h"

#include <climits>

namespace {

using apptest::Cp932;

// Checks CProfile against INI text on disk. A test writes a user's or a system-wide profile, or
// lets CProfile write one, then compares what the Read functions return and what ProfileText()
// shows in the user's file. The fixture adds nothing of its own to AppTest. Two rules run through
// the later tests: a key in the user's profile hides the system's, and a write puts only changed
// values into the user's file. Steps within a test build on each other, since files written
// earlier stay in force for later reads.
class ProfileTest : public apptest::AppTest {};

TEST_F(ProfileTest, EmptyProfileGivesTheDefaults)
{
    // No profile has been written at this point in the test, so what is read here is the built-in
    // default of each value.
    const CSettings profile = CProfile::Read();
    EXPECT_EQ(profile.m_strSender, "");
    EXPECT_EQ(profile.m_strDataPath, "");
    EXPECT_EQ(profile.m_strAddressPath, "");
    EXPECT_EQ(profile.m_strCsvPath, "");
    EXPECT_EQ(profile.m_nPreHoji, 25);
    EXPECT_EQ(profile.m_nLastHoji, 25);
    EXPECT_EQ(profile.m_strFontName, Cp932("ＭＳ Ｐゴシック"));
    EXPECT_EQ(profile.m_nFontSize, 100);
    EXPECT_EQ(CProfile::ReadVersion(), "1.10");
}

TEST_F(ProfileTest, WritesAllEightValuesAsStringsAndReadsThemBack)
{
    CSettings written;
    written.m_strSender = Cp932("山田");
    // The path is given as UTF-8, while the sender and the font name are CP932 bytes. The file
    // holds both kinds as UTF-8 text, so the writer must convert the sender but not the path.
    written.m_strDataPath = "/home/u/データ/MessData.dat";
    written.m_strAddressPath = "/home/u/AtenaData.dat";
    written.m_strCsvPath = "/home/u/KorvidData.csv";
    written.m_nPreHoji = 3;
    written.m_nLastHoji = 29;
    written.m_strFontName = Cp932("IPAPGothic");
    written.m_nFontSize = 120;
    EXPECT_TRUE(CProfile::Write(written));

    const QString text = ProfileText();
    // Each line is looked for separately, so the test fixes the spelling of keys and values but
    // not their order.
    for (const char* line :
         {"[DataProfile]", "Sender=山田", "DataDir=/home/u/データ/MessData.dat",
          "AddressDir=/home/u/AtenaData.dat", "CsvDir=/home/u/KorvidData.csv", "PreHoji=3",
          "LastHoji=29", "[FontProfile]", "FontName=IPAPGothic", "FontSize=120"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();

    const CSettings read = CProfile::Read();
    EXPECT_EQ(read.m_strSender, written.m_strSender);
    EXPECT_EQ(read.m_strDataPath, written.m_strDataPath);
    EXPECT_EQ(read.m_strAddressPath, written.m_strAddressPath);
    EXPECT_EQ(read.m_strCsvPath, written.m_strCsvPath);
    EXPECT_EQ(read.m_nPreHoji, 3);
    EXPECT_EQ(read.m_nLastHoji, 29);
    EXPECT_EQ(read.m_strFontName, written.m_strFontName);
    EXPECT_EQ(read.m_nFontSize, 120);
}

TEST_F(ProfileTest, NumbersAreReadWithAtoiRules)
{
    // Text without leading digits counts as 0, not as the default of 25, and reading stops at the
    // first character that is no digit, so 12months gives 12. The negative font size comes back
    // unchanged: Read() does not limit it.
    WriteProfileText("[DataProfile]\nPreHoji=abc\nLastHoji=12months\n"
                     "[FontProfile]\nFontSize= -90\n");
    const CSettings profile = CProfile::Read();
    EXPECT_EQ(profile.m_nPreHoji, 0);
    EXPECT_EQ(profile.m_nLastHoji, 12);
    EXPECT_EQ(profile.m_nFontSize, -90);

    // Blanks and a plus sign may lead the digits. A number too large for an int stops at the
    // nearest limit, where the C library's atoi promises no result.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"", 0}, {"+7", 7}, {"\t42x", 42}, {"x42", 0}, {"99999999999", INT_MAX},
                 {"-99999999999", INT_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(CProfile::AtoI(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST_F(ProfileTest, TextThatCp932CannotHoldFallsBackToTheDefault)
{
    // The emoji has no CP932 code, so neither value can be held in its member. Each falls back to
    // its own default: the sender to empty, the font name to the standard face.
    WriteProfileText("[DataProfile]\nSender=😀\n[FontProfile]\nFontName=😀\n");
    const CSettings profile = CProfile::Read();
    EXPECT_EQ(profile.m_strSender, "");
    EXPECT_EQ(profile.m_strFontName, Cp932("ＭＳ Ｐゴシック"));
}

// Read with atoi rules like every number; what the settings dialog does not
// offer (but 1, for a quick trial) is the default, 10 minutes.
TEST_F(ProfileTest, RemindMinutesIsAnOfferedLeadElseTheDefault)
{
    EXPECT_EQ(CProfile::Read().m_nRemindMinutes, 10);
    // The atoi reading comes first, the check against the offered leads second. So an empty value
    // or abc becomes 0, which is offered and stays 0, while 7 is read correctly but is not offered
    // and becomes 10. The value with eleven digits stops at INT_MAX and ends as 10 too.
    const struct {
        const char* text;
        int nMinutes;
    } cases[] = {{"-1", -1}, {"0", 0}, {"1", 1}, {"30", 30}, {" 15分", 15}, {"abc", 0}, {"", 0},
                 {"7", 10},  {"-5", 10}, {"45", 10}, {"99999999999", 10}};
    // QSettings reads a file again only when its size or time differs: each
    // case's file is longer than the last by more than a value's length.
    QString padding;
    for (const auto& c : cases) {
        // Lines that start with a semicolon are comments in an INI file, so the padding changes
        // the size and not the settings. It grows by 20 bytes a round, more than the longest
        // value, which has 11.
        padding += QString(20, QLatin1Char(';'));
        WriteProfileText(QStringLiteral("%1\n[DataProfile]\nRemindMinutes=%2\n").arg(padding, QString::fromUtf8(c.text)));
        EXPECT_EQ(CProfile::Read().m_nRemindMinutes, c.nMinutes) << c.text;
    }

    CSettings none;
    // -1 stands for no reminder. It must reach the file as it is and not be taken for an
    // unreadable value on the way back.
    none.m_nRemindMinutes = -1;
    ASSERT_TRUE(CProfile::Write(none));
    EXPECT_TRUE(ProfileText().contains(QStringLiteral("RemindMinutes=-1"))) << ProfileText().toStdString();
    EXPECT_EQ(CProfile::Read().m_nRemindMinutes, -1);
}

TEST_F(ProfileTest, VersionIsWrittenAsItsOwnSection)
{
    EXPECT_TRUE(CProfile::WriteVersion("1.20"));
    EXPECT_EQ(CProfile::ReadVersion(), "1.20");
    // The key must follow its section header directly.
    EXPECT_TRUE(ProfileText().contains("[VersionProfile]\nVerNo=1.20"));
}

TEST_F(ProfileTest, WriteThatCannotReachTheFileSaysSo)
{
    // The profile's own path is taken by a folder: nothing can be written there.
    ASSERT_TRUE(QDir().mkpath(ProfilePath()));
    CSettings settings;
    settings.m_strSender = Cp932("山田");
    EXPECT_FALSE(CProfile::Write(settings));
    EXPECT_FALSE(CProfile::WriteVersion("1.20"));
}

TEST_F(ProfileTest, ReceiveSettingsComeFromTheSystemUntilTheUserSetsOne)
{
    EXPECT_EQ(CProfile::ReadReceive(), CProfile::ReceiveSettings {});

    // An admin's defaults; the list may be written without quotes.
    WriteSystemProfileText("[ReceiveProfile]\nListenAddress=192.168.1.10\nAcceptFrom=192.168.1.0/24, fd00::/8\n");
    const CProfile::ReceiveSettings system = CProfile::ReadReceive();
    EXPECT_EQ(system.strListenAddress, QStringLiteral("192.168.1.10"));
    // The result is empty when a field cannot be read, so it is checked before it is used.
    const auto policy = CProfile::ParseReceive(system, nullptr);
    ASSERT_TRUE(policy.has_value()) << system.strAcceptFrom.toStdString();
    // QSettings splits an unquoted value at its commas. An address from the second network shows
    // that the whole list was put together again, not just its first entry.
    EXPECT_TRUE(policy->acceptList.Allows(*CNetAddress::Parse("fd00::1")));
    EXPECT_FALSE(policy->acceptList.Allows(*CNetAddress::Parse("192.168.2.1")));

    // The user changes one: only that one goes into the user's profile, and
    // overrides the system's even when empty; the other still follows the
    // system's file.
    ASSERT_TRUE(CProfile::WriteReceive({system.strListenAddress, QString()}));
    EXPECT_TRUE(ProfileText().contains(QStringLiteral("AcceptFrom=")));
    EXPECT_FALSE(ProfileText().contains(QStringLiteral("ListenAddress")));
    WriteSystemProfileText("[ReceiveProfile]\nListenAddress=10.0.0.1\nAcceptFrom=10.0.0.0/8\n");
    EXPECT_EQ(CProfile::ReadReceive(), (CProfile::ReceiveSettings {QStringLiteral("10.0.0.1"), QString()}));
}

TEST_F(ProfileTest, PresenceAndTheStrangersPrefixComeFromTheSystemAndTheUserOverrides)
{
    EXPECT_EQ(CProfile::ReadPresence(), CProfile::PresenceSettings {});
    EXPECT_EQ(CProfile::ReadReceive().nV4Prefix, 32);

    WriteSystemProfileText("[PresenceProfile]\nAnnounce=no\nBrowse=YES\nInterval=99999\n"
                           "[ReceiveProfile]\nIPv4Prefix=24\n");
    // YES is read without regard to case, and the interval of 99999 is cut to the upper limit of
    // 3600.
    EXPECT_EQ(CProfile::ReadPresence(), (CProfile::PresenceSettings {false, true, 3600}));
    EXPECT_EQ(CProfile::ReadReceive().nV4Prefix, 24);
    EXPECT_EQ(CProfile::ParseReceive(CProfile::ReadReceive(), nullptr)->nV4Prefix, 24);

    // The user's profile wins; what it cannot read keeps the default.
    WriteProfileText("[PresenceProfile]\nAnnounce=yes\nBrowse=maybe\nInterval=1\n[ReceiveProfile]\nIPv4Prefix=2\n");
    // Numbers out of range move to the nearest limit: the interval of 1 becomes 2 and, below, the
    // prefix of 2 becomes 8. They do not fall back to the system's 3600 and 24.
    EXPECT_EQ(CProfile::ReadPresence(), (CProfile::PresenceSettings {true, true, 2}));
    EXPECT_EQ(CProfile::ReadReceive().nV4Prefix, 8);
}

TEST_F(ProfileTest, TheRosterAndThePlainPolicyComeFromTheSystemUntilTheUserSetsOne)
{
    using R = CProfile::RequireTrusted;
    EXPECT_EQ(CProfile::ReadTrust(), CProfile::TrustSettings {}); // today's behaviour
    WriteSystemProfileText("[ReceiveProfile]\nRosterPath=/srv/office/roster.txt\nRequireTrusted=accept-list\n");
    EXPECT_EQ(CProfile::ReadTrust(),
              (CProfile::TrustSettings {QStringLiteral("/srv/office/roster.txt"), R::AcceptList}));

    // Only what the user changed goes into the user's profile.
    ASSERT_TRUE(CProfile::WriteTrust({QStringLiteral("/srv/office/roster.txt"), R::Yes}));
    EXPECT_TRUE(ProfileText().contains(QStringLiteral("RequireTrusted=yes")));
    EXPECT_FALSE(ProfileText().contains(QStringLiteral("RosterPath")));
    EXPECT_EQ(CProfile::ReadTrust().eRequire, R::Yes);

    // A value that cannot be read keeps today's behaviour.
    WriteProfileText("[ReceiveProfile]\nRequireTrusted=maybe\n");
    // The system's file still says accept-list, yet the result is No: an unreadable value in the
    // user's profile hides the system's instead of letting it through.
    EXPECT_EQ(CProfile::ReadTrust().eRequire, R::No);
}

TEST_F(ProfileTest, TheAnswerForAbsentColleaguesIsAskUntilTheUserKeepsOne)
{
    EXPECT_EQ(CProfile::ReadAbsentSend(), AbsentSend::Ask);
    WriteSystemProfileText("[PresenceProfile]\nAbsentSend=keep\n");
    EXPECT_EQ(CProfile::ReadAbsentSend(), AbsentSend::Keep) << "an admin may set it for every user";
    WriteProfileText("[PresenceProfile]\nAnnounce=no\nAbsentSend=later\n");
    EXPECT_EQ(CProfile::ReadAbsentSend(), AbsentSend::Ask) << "what cannot be read asks";
    // Ask comes last on purpose of the check: the system's file still says keep, so Ask must
    // really be stored, though it is the default. Were the key left out, Keep would be read.
    for (const AbsentSend value : {AbsentSend::Try, AbsentSend::Keep, AbsentSend::Ask}) {
        ASSERT_TRUE(CProfile::WriteAbsentSend(value));
        EXPECT_EQ(CProfile::ReadAbsentSend(), value);
    }
    EXPECT_FALSE(CProfile::ReadPresence().bAnnounce) << "the section's other keys stay";
}

} // namespace
