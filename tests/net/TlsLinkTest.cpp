// The installation's key: made once, private, and its ID the one an
// independent tool computes from the certificate.
#include "net/TlsLink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct TempFolder {
    fs::path path;
    TempFolder()
    {
        // mkdtemp writes the folder's real name over the six X's in place, so the pattern has to
        // be a writable array, not a pointer to a literal.
        char pattern[] = "/tmp/korvid-tlslink-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    // remove_all deletes a symbolic link itself and not its target, so a folder holding a link to
    // another key can go without touching that key.
    ~TempFolder() { fs::remove_all(path); }
};

// Runs the command through the shell, so pipelines and leading variable assignments work. Only
// standard output is kept; the exit status is dropped, and a pipe that cannot be opened gives an
// empty string.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// The ID the openssl tool gives: SHA-256 of the certificate's DER public key.
std::optional<CKeyId> IdByOpenSsl(const fs::path& cert)
{
    // With -r the digest comes first on the line and the input's name after it, so the hex digits
    // start at offset 0.
    const std::string hex = Output("openssl x509 -in '" + cert.string()
                                + "' -noout -pubkey | openssl pkey -pubin -outform DER | openssl dgst -sha256 -r");
    std::vector<std::uint8_t> digest;
    // Two digits make one byte: "0a1f" gives 0x0a, 0x1f. Stopping at 32 bytes keeps the text after
    // the 64 digits away from stoi, which throws on what is not a number.
    for (std::size_t i = 0; i + 1 < hex.size() && digest.size() < 32; i += 2)
        digest.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Empty output, as when the openssl tool is not there, ends here; no ID then compares unequal
    // to the link's and fails the test.
    if (digest.size() != 32)
        return std::nullopt;
    return CKeyId::FromDigest(digest);
}

// The mask drops the file type and keeps the mode bits: 0100600 becomes 0600. A file that cannot
// be examined gives 0, which none of the tests expects.
mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(TlsLink, MakesAPrivateKeyOnceWhoseIdIsTheDigestOfItsPublicKey)
{
    TempFolder folder;
    std::string error;
    const auto id = CTlsLink(folder.path).Id(&error);
    ASSERT_TRUE(id) << error;
    EXPECT_EQ(ModeOf(folder.path / "Key.pem"), 0600u);
    EXPECT_EQ(IdByOpenSsl(folder.path / "Key.crt"), id);

    // Another start finds the same key, and so does the context it opens.
    CTlsLink again(folder.path);
    EXPECT_EQ(again.Id(), id);
    ASSERT_NE(again.Context(&error), nullptr) << error;
    EXPECT_EQ(again.Id(), id);
}

TEST(TlsLink, MakesAKeyReadableByOthersPrivateAgain)
{
    TempFolder folder;
    const auto id = CTlsLink(folder.path).Id();
    ASSERT_TRUE(id);
    fs::permissions(folder.path / "Key.pem", fs::perms(0644));
    std::string error;
    EXPECT_EQ(CTlsLink(folder.path).Id(&error), id) << error;
    EXPECT_EQ(ModeOf(folder.path / "Key.pem"), 0600u);
}

TEST(TlsLink, RefusesAKeyFileThatIsALinkAndLeavesWhatItNamesAlone)
{
    TempFolder folder, elsewhere;
    // Both folders get a complete key first, so the link put in place of Key.pem below is the only
    // thing wrong with this one.
    ASSERT_TRUE(CTlsLink(elsewhere.path).Id());
    // 0640 is not the mode the link gives its own keys, so a mode change made through the symbolic
    // link would show in the check below.
    fs::permissions(elsewhere.path / "Key.pem", fs::perms(0640));
    ASSERT_TRUE(CTlsLink(folder.path).Id());
    fs::remove(folder.path / "Key.pem");
    fs::create_symlink(elsewhere.path / "Key.pem", folder.path / "Key.pem");
    std::string error;
    EXPECT_FALSE(CTlsLink(folder.path).KnownId());
    EXPECT_FALSE(CTlsLink(folder.path).Id(&error));
    EXPECT_NE(error.find("通常のファイルではありません"), std::string::npos) << error;
    EXPECT_EQ(ModeOf(elsewhere.path / "Key.pem"), 0640u);
    EXPECT_TRUE(fs::is_symlink(folder.path / "Key.pem"));
}

TEST(TlsLink, AKeyThatNoLongerOpensIsToldOnceThoughKeyIdStillNamesIt)
{
    TempFolder folder;
    const auto id = CTlsLink(folder.path).Id();
    ASSERT_TRUE(id);
    // Only the private key is spoiled. The certificate and the ID file stay as they were, which is
    // why KnownId still answers while Context cannot open the key.
    std::ofstream(folder.path / "Key.pem", std::ios::trunc) << "damaged\n";
    CTlsLink link(folder.path);
    ASSERT_EQ(link.KnownId(), id); // what presence announces
    std::vector<std::string> told;
    link.SetUnusableHandler([&](const std::string& error) { told.push_back(error); });
    std::string error;
    EXPECT_EQ(link.Context(&error), nullptr);
    // The second failure must not call the handler again: told still holds one entry after both
    // calls.
    EXPECT_EQ(link.Context(), nullptr);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front(), error);
    EXPECT_NE(error.find("使えません"), std::string::npos) << error;
}

TEST(TlsLink, ReadsTheIdAfreshWhenTheCertificateIsNotTheOneTheIdFileNames)
{
    TempFolder a, b;
    const auto idA = CTlsLink(a.path).Id();
    const auto idB = CTlsLink(b.path).Id();
    ASSERT_TRUE(idA && idB);
    // With equal IDs the copy below would change nothing and the last check would pass without
    // proving anything.
    ASSERT_NE(idA, idB);
    // b's key and certificate copied over a's; a's ID file stays.
    fs::copy_file(b.path / "Key.pem", a.path / "Key.pem", fs::copy_options::overwrite_existing);
    fs::copy_file(b.path / "Key.crt", a.path / "Key.crt", fs::copy_options::overwrite_existing);
    EXPECT_EQ(CTlsLink(a.path).Id(), idB);
}

TEST(TlsLink, SaysInJapaneseWhyNoKeyCanBeMade)
{
    TempFolder folder;
    // A regular file stands where the path needs a folder, so creating the data folder fails
    // whatever rights the test runs with.
    std::ofstream(folder.path / "file") << "x";
    std::string error;
    EXPECT_FALSE(CTlsLink(folder.path / "file" / "data").Id(&error));
    EXPECT_NE(error.find("鍵"), std::string::npos) << error;
}

// korvidctl id reads the ID file: no OpenSSL, not even the module, is
// needed for it once the key is there.
TEST(TlsLink, KorvidctlPrintsTheIdWithoutTheModuleOnceTheKeyIsMade)
{
    const char* korvidctl = std::getenv("KORVIDCTL");
    if (!korvidctl)
        GTEST_SKIP() << "KORVIDCTL not set";
    TempFolder home;
    const std::string env = "XDG_DATA_HOME='" + home.path.string() + "' ";
    // The home is still empty, so this run has to make the key; the link below then finds the same
    // one in the folder under XDG_DATA_HOME.
    const std::string first = Output(env + korvidctl + " id");
    const auto id = CTlsLink(home.path / "Plovantis" / "Korvid").Id();
    ASSERT_TRUE(id);
    EXPECT_EQ(first, id->Text() + "\n");
    EXPECT_EQ(Output(env + "KORVID_TLS_MODULE=/nonexistent " + korvidctl + " id"), id->Text() + "\n");
}
