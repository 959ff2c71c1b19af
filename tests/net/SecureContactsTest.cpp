// The hosts spoken TLS with: shared by the program and korvidctl through
// one file, the first key kept, and what presence announces on top.
#include "net/SecureContacts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

namespace {

CKeyId Key(std::uint8_t seed)
{
    std::vector<std::uint8_t> digest(32);
    std::iota(digest.begin(), digest.end(), seed);
    return CKeyId::FromDigest(digest);
}

struct TempFile {
    std::filesystem::path path;
    TempFile()
    {
        char pattern[] = "/tmp/korvid-contacts-XXXXXX";
        path = std::filesystem::path(::mkdtemp(pattern)) / "SecureContacts.txt";
    }
    ~TempFile() { std::filesystem::remove_all(path.parent_path()); }
};

} // namespace

TEST(SecureContacts, AContactMadeByOneProcessIsSeenByAnotherAndKeepsItsFirstKey)
{
    TempFile file;
    CSecureContacts program(file.path);
    CSecureContacts tool(file.path); // korvidctl, reading the same file
    EXPECT_FALSE(tool.SpeaksTls("pc-tanaka"));

    program.SecureContact(" PC-Tanaka ", Key(1));
    EXPECT_TRUE(tool.SpeaksTls("pc-tanaka")) << "the host as written, case and spaces aside";
    EXPECT_EQ(tool.ExpectedKey("PC-TANAKA"), Key(1));

    // Another key shown later does not replace the first; only Replace does.
    tool.SecureContact("pc-tanaka", Key(2));
    EXPECT_EQ(program.ExpectedKey("pc-tanaka"), Key(1));
    tool.Replace("pc-tanaka", Key(2));
    EXPECT_EQ(program.ExpectedKey("pc-tanaka"), Key(2));
    EXPECT_EQ(CSecureContacts(file.path).KeyOf("pc-tanaka"), Key(2)) << "a new start reads the file";

    program.Forget("pc-tanaka");
    EXPECT_FALSE(tool.SpeaksTls("pc-tanaka"));
}

TEST(SecureContacts, AnAnnouncementGivesTlsButNoKeyAndAHostNeitherAnnouncedNorMetGetsPlain)
{
    CSecureContacts contacts("");
    contacts.SetAnnouncement([](const std::string& host) { return host == "10.0.0.5"; });
    EXPECT_TRUE(contacts.SpeaksTls("10.0.0.5"));
    EXPECT_FALSE(contacts.ExpectedKey("10.0.0.5"));
    EXPECT_FALSE(contacts.SpeaksTls("10.0.0.6")) << "an old workstation";
    // Once met, no announcement is needed any more.
    contacts.SecureContact("10.0.0.6", Key(3));
    EXPECT_TRUE(contacts.SpeaksTls("10.0.0.6"));
}

TEST(SecureContacts, ReadsPastLinesItCannotUse)
{
    TempFile file;
    {
        std::ofstream out(file.path);
        out << "not a key\tpc-a\n" << Key(4).Text() << "\tpc-b\n" << Key(5).Text() << "\n\tpc-c\n";
    }
    CSecureContacts contacts(file.path);
    EXPECT_FALSE(contacts.SpeaksTls("pc-a"));
    EXPECT_EQ(contacts.KeyOf("pc-b"), Key(4));
    EXPECT_FALSE(contacts.SpeaksTls("pc-c"));
    EXPECT_EQ(contacts.UnreadableLines(), 3);

    // Written again for a new contact, the lines it could not read are kept
    // in a copy beside it, not lost: their keys would be met again as new.
    contacts.SecureContact("pc-d", Key(6));
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(file.path.parent_path()))
        if (entry.path().filename().string().starts_with("SecureContacts.txt.damaged-"))
            copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    std::ifstream copy(copies.front());
    const std::string kept((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept.substr(0, 15), "not a key\tpc-a\n");
    EXPECT_EQ(CSecureContacts(file.path).KeyOf("pc-d"), Key(6));
    EXPECT_EQ(CSecureContacts(file.path).KeyOf("pc-b"), Key(4));
    // A clean file is written without another copy.
    EXPECT_EQ(contacts.UnreadableLines(), 0);
    contacts.SecureContact("pc-e", Key(7));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.path.parent_path()), {}), 3); // + its lock
}
