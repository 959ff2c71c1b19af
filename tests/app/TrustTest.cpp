// Who sent a received message: what its note says, the changed key told
// once, and the receive policy for messages without encryption.
#include "AppTestSupport.h"
#include "app/MainFrm.h"
#include "data/AddressFile.h"
#include "net/PairingCode.h"
#include "net/SecureContacts.h"
#include "net/TlsLink.h"
#include "net/SockSrv.h"
#include "ui/PairDlg.h"
#include "net/WireFormat.h"
#include "notes/FusenEx.h"
#include "notes/NoteTable.h"

#include <QComboBox>
#include <QHelpEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolTip>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using apptest::Cp932;
using apptest::WaitUntil;
using Kind = CSenderTrust::Kind;

// Builds an id from a digest of 32 equal bytes, with no real key behind it. Equal seeds give equal
// ids, so the Key(1) written into the roster by Start is the Key(1) that a test later hands to
// Received.
CKeyId Key(std::uint8_t seed)
{
    return CKeyId::FromDigest(std::vector<std::uint8_t>(32, seed));
}

// Each call moves the send time on by a minute, so that two messages of the same text can still be
// told apart by Held, which looks for time and text. The counter is shared by the tests of one
// process and wraps: the 61st call gives 09:00 again, and from there only the text tells the two
// apart.
CMessData Message(const char* from, const char* text)
{
    static int nMinute = 0;
    return CMessData(korvid::MakeLocalTime(2024, 5, 1, 9, nMinute++ % 60).value(), Cp932(from), "127.0.0.1",
                     Cp932(text), 0, 0, CMessData::StateNote, 0);
}

// A test calls Start first, then brings messages in by one of two ways: Received hands one
// straight to the program with whatever address and key the test picks, while SendPlain goes
// through the listening port and so meets the checks made on the connection too.
class TrustTest : public apptest::AppTest {
protected:
    // A returning user's program whose roster knows 総務部長 by key 1.
    CKorvidApp& Start(const QString& extraReceive = {}, const std::string& strRosterTail = {},
                      std::function<int(QDialog&)> fnExecDialog = {})
    {
        const QString roster = m_dir.filePath("roster.txt");
        QFile file(roster);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString("# 本社\n" + Key(1).Text() + " 総務部長\n" + strRosterTail));
        file.close();
        // extraReceive goes in last so that its lines still belong to [ReceiveProfile]. All four
        // values are given in one arg call, which replaces them in a single pass; a percent sign
        // in a path is then not taken for another placeholder.
        WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\nAddressDir=%4\n"
                                        "[VersionProfile]\nVerNo=1.20\n"
                                        "[ReceiveProfile]\nRosterPath=%2\n%3")
                             .arg(QString::fromStdString(DataPath()), roster, extraReceive,
                                  QString::fromStdString(AddressPath())));
        // Roster and profile have to be on disk by now, since InitInstance already reads them: a
        // bad roster line has its notice up by the time Start returns.
        CKorvidApp& app = MakeApp(QSize(1024, 768), std::move(fnExecDialog));
        EXPECT_TRUE(app.InitInstance());
        return app;
    }

    // The note of the message received last.
    CFusenEx* Received(CKorvidApp& app, const CMessData& rec, const char* from, const CKeyId& key)
    {
        // The address is given apart from the record, whose own sender field is only the name
        // claimed. An empty key stands for a message that came without encryption.
        app.ReceiveMessage(rec, QString::fromLatin1(from), {}, key);
        // The caller's record is const and never learns its number, so the note is found through
        // the copy in the book. Null means that nothing was stored, or that the record has no
        // note.
        const CMessData* held = Held(app, rec);
        return held ? app.Notes()->Note(held->m_nNo) : nullptr;
    }

    // The record the book holds of a message received (it has an identity now).
    static const CMessData* Held(CKorvidApp& app, const CMessData& rec)
    {
        // Time and text are compared because they are the same in the caller's record and in the
        // stored one, while number and identity are given on receipt.
        for (const CMessData& each : app.Records().Records())
            if (each.m_tmSend == rec.m_tmSend && each.m_strText == rec.m_strText)
                return &each;
        return nullptr;
    }

    // The same path goes into the profile as AddressDir, so a file written here before Start is
    // the address book the program works with.
    std::string AddressPath() const { return m_dir.filePath("AtenaData.dat").toStdString(); }

    static QString TipOf(CFusenEx* pNote)
    {
        // sendEvent returns after the note has handled the event, so the tip can be read at once,
        // without a real pointer or the hover delay. The text is copied before the tip is put
        // away, and the next note starts without it.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), pNote->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(pNote, &help);
        const QString tip = QToolTip::text();
        QToolTip::hideText();
        return tip;
    }

    // A plain message over the port, as an old workstation sends it: true
    // when the receiver closed in order (送信しました), false on a reset.
    bool SendPlain(CKorvidApp& app, const CMessData& rec)
    {
        const std::string wire = EncodeWireMessage(rec).value();
        // A bare blocking socket rather than CSockClt, so that the test itself sees how the
        // connection ends. On loopback the kernel completes the connect and takes the bytes by
        // itself; the receiver gets its turn in WaitUntil below.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(app.MainFrame()->SockSrv()->Port());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // MSG_NOSIGNAL turns a connection already closed by the receiver into an error here.
        // Without it SIGPIPE would end the whole test program.
        EXPECT_EQ(::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL), ssize_t(wire.size()));
        ::shutdown(fd, SHUT_WR);
        ssize_t nEnd = -1;
        int nError = 0;
        EXPECT_TRUE(WaitUntil([&] {
            char c;
            // The receiver lives on the event loop of this same process, so a recv that blocked
            // would keep it from ever answering. EAGAIN means no answer yet and the wait goes on;
            // 0 is the orderly close, and another error, such as ECONNRESET, is the refusal. errno
            // is copied at once, before other calls can change it.
            nEnd = ::recv(fd, &c, 1, MSG_DONTWAIT);
            nError = errno;
            return nEnd == 0 || (nEnd < 0 && nError != EAGAIN);
        }));
        ::close(fd);
        return nEnd == 0;
    }
};

} // namespace

// 佐藤 is not in the roster, so his plain message gets no mark and only the tip says it is
// unconfirmed. 総務部長 is listed there with key 1, so the same kind of message under that name is
// marked as a possible impersonation in the note, its tip and its title.
TEST_F(TrustTest, APlainNoteKeepsItsLookAndOneClaimingAColleagueKnownByKeyIsMarked)
{
    CKorvidApp& app = Start();
    CFusenEx* plain = Received(app, Message("佐藤", "いつもの"), "10.0.0.5", {});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->SenderMarkText(), QString());
    EXPECT_EQ(TipOf(plain), QStringLiteral("送信者：佐藤（10.0.0.5）\n暗号化なし・未確認"));

    CFusenEx* spoof = Received(app, Message("総務部長", "至急、振込を"), "10.0.0.66", {});
    ASSERT_NE(spoof, nullptr);
    EXPECT_TRUE(spoof->SenderMarkText().contains(QStringLiteral("なりすまし"))) << spoof->SenderMarkText().toStdString();
    EXPECT_TRUE(spoof->SenderMarkText().contains(QStringLiteral("総務部長")));
    // The two bounds go together: the text area of the marked note starts lower than that of the
    // plain one, but by no more than its own height.
    EXPECT_LT(spoof->ClientRect().top(), plain->ClientRect().top() + 1 + spoof->ClientRect().height())
        << "the mark takes room above the text";
    EXPECT_GT(spoof->ClientRect().top(), plain->ClientRect().top());
    EXPECT_TRUE(TipOf(spoof).contains(QStringLiteral("鍵なしで名乗っています")));
    EXPECT_TRUE(spoof->windowTitle().contains(QStringLiteral("なりすまし")));
}

TEST_F(TrustTest, AKeyedNoteShowsTheNameItIsTrustedUnderOrThatNobodyVouchedForIt)
{
    CKorvidApp& app = Start();
    // Key 1 is the roster's, so the mark gives the roster's name whatever the message claims, and
    // adds the claim when it differs (社長). Keys 9 and 10 are in no list; 10 also claims the name
    // listed for key 1 and gets the warning. The unknown keys come from addresses of their own,
    // because a second key from a known address would be judged as Changed instead.
    struct Case {
        const char* from;
        std::uint8_t key;
        const char* host;
        const char* mark;
    } cases[] = {
        {"総務部長", 1, "10.0.0.20", "✔ 総務部長"},
        {"社長", 1, "10.0.0.20", "✔ 総務部長 ≠ 名乗り「社長」"},
        {"佐藤", 9, "10.0.0.21", "未確認"},
        {"総務部長", 10, "10.0.0.22", "未確認 ⚠「総務部長」を名乗る"},
    };
    for (const Case& c : cases) {
        CFusenEx* note = Received(app, Message(c.from, "keyed"), c.host, Key(c.key));
        ASSERT_NE(note, nullptr) << c.from;
        EXPECT_EQ(note->SenderMarkText(), QString::fromUtf8(c.mark)) << c.from;
        EXPECT_TRUE(TipOf(note).contains(QString::fromStdString(Key(c.key).Text()))) << c.from;
    }
    // None of the four is a change of key, so the mark and the tip have to do and no notice comes
    // up.
    EXPECT_TRUE(m_prompts.m_shown.empty());
}

TEST_F(TrustTest, AChangedKeyIsMarkedAndToldOnceWithBothIds)
{
    CKorvidApp& app = Start();
    // Paired before with key 20.
    ASSERT_TRUE(app.Trust().AddPin({Key(20), "E1", "pc-tanaka", "10.0.0.7", Cp932("田中")}));
    CFusenEx* first = Received(app, Message("田中", "鍵が違う"), "10.0.0.7", Key(21));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->SenderMarkText(), QStringLiteral("⚠ 鍵が変わりました"));
    EXPECT_EQ(first->SenderTrust().kind, Kind::Changed);
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    const QString told = m_prompts.m_shown[0].text;
    EXPECT_TRUE(told.contains(QString::fromStdString(Key(21).Text())));
    EXPECT_TRUE(told.contains(QString::fromStdString(Key(20).Text())));
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Warning);
    EXPECT_FALSE(m_prompts.m_shown[0].bModal);

    // Still marked, not told again; the key expected of the host is the old one.
    m_prompts.CloseNotice(m_prompts.m_shown[0].key);
    // The first notice was closed before this, so an open one cannot be what holds back a second:
    // the program has to remember that it told of this key.
    CFusenEx* second = Received(app, Message("田中", "もう一度"), "10.0.0.7", Key(21));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->SenderTrust().kind, Kind::Changed);
    EXPECT_EQ(m_prompts.m_shown.size(), 1u);
    // The pin holds both the entry's host name and the address it was paired at, and both must
    // still lead to key 20. If receiving could replace the expected key, whoever answers at that
    // address would get the next message.
    EXPECT_EQ(app.Trust().ExpectedKey("10.0.0.7"), Key(20));
    EXPECT_EQ(app.Trust().ExpectedKey("pc-tanaka"), Key(20));
    // The board's row of it says so as well.
    EXPECT_EQ(app.Records().SenderTrust(second->Data().m_nId)->kind, Kind::Changed);

    // A host that spoke TLS before with a key nobody vouched for: the same.
    ASSERT_EQ(Received(app, Message("佐藤", "はじめて"), "10.0.0.8", Key(30))->SenderTrust().kind,
              Kind::Unverified);
    EXPECT_EQ(app.Contacts()->ExpectedKey("10.0.0.8"), Key(30));
    CFusenEx* other = Received(app, Message("佐藤", "別の鍵で"), "10.0.0.8", Key(31));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->SenderTrust().kind, Kind::Changed);
    EXPECT_EQ(other->SenderTrust().strKnownKeyId, Key(30).Text());
    EXPECT_EQ(m_prompts.m_shown.size(), 2u);
    EXPECT_EQ(app.Trust().ExpectedKey("10.0.0.8"), Key(30)) << "a send still wants the first key";
}

TEST_F(TrustTest, ARosterLineThatDoesNotReadIsToldAndNotTrusted)
{
    std::string wrong = Key(2).Text();
    // Changes the last character to one that surely differs: A becomes B, and whatever else
    // becomes A. The id keeps its length and looks right, yet must not be read as a key.
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    CKorvidApp& app = Start({}, wrong + " 経理\n");
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_TRUE(m_prompts.m_shown[0].text.contains(QStringLiteral("3 行目"))) << m_prompts.m_shown[0].text.toStdString();
    CFusenEx* note = Received(app, Message("経理", "請求書"), "10.0.0.30", Key(2));
    ASSERT_NE(note, nullptr);
    // Key 2 itself arrives under the very name on the broken line and is still only Unverified: a
    // line that fails to read vouches for nothing, not even for the key it resembles.
    EXPECT_EQ(note->SenderTrust().kind, Kind::Unverified);
}

TEST_F(TrustTest, RequireTrustedRefusesPlainMessagesWithTheReset)
{
    struct Case {
        const char* profile;
        bool bTaken;
        bool bAtTheSocket; // refused before a byte is read: outside the accept-list
    } cases[] = {
        {"", true, false},
        {"RequireTrusted=no\n", true, false},
        {"RequireTrusted=no\nAcceptFrom=10.0.0.0/8\n", false, true},
        {"RequireTrusted=accept-list\nAcceptFrom=127.0.0.0/8\n", true, false},
        {"RequireTrusted=accept-list\n", false, false}, // an empty list lets no plain message in
        // The list limits plain messages only: the connection is let in
        // (it could be TLS) and its plain message refused.
        {"RequireTrusted=accept-list\nAcceptFrom=10.0.0.0/8\n", false, false},
        {"RequireTrusted=yes\nAcceptFrom=127.0.0.0/8\n", false, false},
    };
    for (const Case& c : cases) {
        // Each row starts the program anew with its own profile, which is why the refusal count
        // below can be compared with 1 or 0 and not with a running sum.
        CKorvidApp& app = Start(QString::fromUtf8(c.profile));
        const CMessData rec = Message("佐藤", "古い PC から");
        EXPECT_EQ(SendPlain(app, rec), c.bTaken) << c.profile;
        // The answer to the sender and the book must agree: a sender told that the message went
        // through has it stored here, and one that was reset does not.
        EXPECT_EQ(Held(app, rec) != nullptr, c.bTaken) << c.profile;
        EXPECT_EQ(app.MainFrame()->SockSrv()->RefusalCounts().nNotAllowed, c.bAtTheSocket ? 1u : 0u) << c.profile;
        // A keyed message is judged, not refused.
        CFusenEx* keyed = Received(app, Message("佐藤", "新しい PC から"), "127.0.0.1", Key(9));
        EXPECT_NE(keyed, nullptr) << c.profile;
    }
}

TEST_F(TrustTest, PairingFromAnUnverifiedNotePinsTheKeyToTheEntryTheUserChose)
{
    CAteSet book;
    book.insert(CAteData(Cp932("受付"), "10.0.0.9", 0, kAteRootId, "24010109:00:00"));
    book.insert(CAteData(Cp932("田中"), "pc-tanaka", 0, kAteRootId, "24010109:00:01"));
    // Written before Start, since the dialog offers the entries of this book. 田中 is the second
    // entry, hence index 1 below; the last argument of each entry is the identity that a pin is
    // tied to.
    ASSERT_TRUE(WriteAddressFile(AddressPath(), book));

    // The dialog callback is handed over before there is a program, so it reaches it through this
    // pointer, set once Start has returned and before ConfirmSender first runs the callback. bSame
    // picks the user's answer for each run.
    CKorvidApp* pApp = nullptr;
    bool bSame = false;
    int nRuns = 0;
    CKorvidApp& app = Start({}, {}, [&](QDialog& dialog) {
        ++nRuns;
        auto* pair = dynamic_cast<CPairDlg*>(&dialog);
        EXPECT_NE(pair, nullptr);
        if (!pair)
            return int(QDialog::Rejected);
        // The code is worked out from both ids, the program's own and the sender's, so a different
        // key on either side would show as a different code.
        EXPECT_EQ(pair->Code().toStdString(), PairingCode(pApp->OwnKeyId(), Key(40)));
        // No entry has the address; the one of the name claimed is offered.
        EXPECT_EQ(pair->EntryBox()->currentIndex(), 1);
        EXPECT_FALSE(pair->OkButton()->isEnabled());
        if (!bSame) {
            pair->DifferentButton()->click();
            pair->reject();
            return pair->result();
        }
        // A click on a disabled button does nothing. OK therefore accepts only because SameButton
        // enabled it; otherwise the result would stay Rejected and no pin would be made.
        pair->SameButton()->click();
        pair->OkButton()->click();
        return pair->result();
    });
    pApp = &app;
    // A first start makes the key a moment after it.
    ASSERT_TRUE(WaitUntil([&] { return !app.OwnKeyId().IsEmpty(); })) << app.KeyError();

    CFusenEx* note = Received(app, Message("田中", "はじめまして"), "10.0.0.40", Key(40));
    ASSERT_NE(note, nullptr);
    ASSERT_EQ(note->SenderTrust().kind, Kind::Unverified);

    // Not the same: nothing is pinned.
    app.ConfirmSender(note->Data());
    EXPECT_EQ(nRuns, 1);
    EXPECT_TRUE(app.Trust().Pins().empty());
    EXPECT_EQ(note->SenderTrust().kind, Kind::Unverified);

    bSame = true;
    app.ConfirmSender(note->Data());
    EXPECT_EQ(nRuns, 2);
    const auto* pin = app.Trust().PinOfEntry("24010109:00:01");
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->id, Key(40));
    // The note was on the desktop before the pairing, so the new pin has to reach notes already
    // shown and not just messages still to come.
    EXPECT_EQ(note->SenderTrust().kind, Kind::Trusted);
    EXPECT_EQ(note->SenderMarkText(), QStringLiteral("✔ 田中"));
    EXPECT_EQ(app.Trust().ExpectedKey("pc-tanaka"), Key(40)) << "a send to the entry wants that key";
    QFile pins(QString::fromStdString(app.PinPath()));
    ASSERT_TRUE(pins.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pins.readAll().contains(QByteArray::fromStdString(Key(40).Text())));
    // The address file is not touched.
    CAteSet reread;
    ReadAddressFile(AddressPath(), reread);
    EXPECT_EQ(AddressBytes(reread), AddressBytes(book));
}

TEST_F(TrustTest, OverTheRealPortTheRostersKeyIsTrustedAndAnotherKeyFromItsAddressIsAChange)
{
    // Two installations of colleagues, each with a key of its own.
    QTemporaryDir first, second;
    auto pFirst = std::make_shared<CTlsLink>(first.path().toStdString());
    auto pSecond = std::make_shared<CTlsLink>(second.path().toStdString());
    std::string error;
    // The id is needed before Start, because it goes into the roster text. Each link keeps its key
    // in a folder of its own, which makes the two senders differ although both come from
    // 127.0.0.1.
    const auto firstId = pFirst->Id(&error);
    ASSERT_TRUE(firstId) << error;
    ASSERT_TRUE(pSecond->Id(&error)) << error;

    CKorvidApp& app = Start({}, firstId->Text() + " 経理 佐々木\n");
    ASSERT_TRUE(WaitUntil([&] { return !app.OwnKeyId().IsEmpty(); })) << app.KeyError();
    auto send = [&](const std::shared_ptr<CTlsLink>& pLink, const CMessData& rec) {
        CSecureContacts contacts(""); // this PC announced TLS
        contacts.SetAnnouncement([](const std::string&) { return true; });
        auto* pClt = new CSockClt;
        pClt->SetTlsLink(pLink);
        pClt->SetPeerTrust(&contacts);
        std::optional<CSockClt::Outcome> outcome;
        QObject::connect(pClt, &CSockClt::finished, [&](CSockClt::Outcome got) { outcome = got; });
        pClt->Send(rec, QStringLiteral("127.0.0.1"), app.MainFrame()->SockSrv()->Port());
        // contacts and outcome are locals that the running send refers to, so the function stays
        // here until finished has come. Without an answer in time this check fails and NoAnswer is
        // returned.
        EXPECT_TRUE(WaitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(CSockClt::Outcome::NoAnswer);
    };

    const CMessData trusted = Message("経理 佐々木", "請求書を送りました");
    EXPECT_EQ(send(pFirst, trusted), CSockClt::Outcome::Sent);
    const CMessData* held = Held(app, trusted);
    ASSERT_NE(held, nullptr);
    CFusenEx* note = app.Notes()->Note(held->m_nNo);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->SenderMarkText(), QStringLiteral("✔ 経理 佐々木"));

    // Another key from the same address, claiming the same name: stored (the
    // sender is told so), marked and told, never trusted.
    const CMessData other = Message("経理 佐々木", "口座が変わりました");
    EXPECT_EQ(send(pSecond, other), CSockClt::Outcome::Sent);
    held = Held(app, other);
    ASSERT_NE(held, nullptr);
    note = app.Notes()->Note(held->m_nNo);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->SenderTrust().kind, Kind::Changed);
    EXPECT_EQ(note->SenderTrust().strKnownKeyId, firstId->Text());
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_TRUE(m_prompts.m_shown[0].text.contains(QString::fromStdString(firstId->Text())));
}

TEST_F(TrustTest, PinsFollowTheAddressBookAndADeletedColleagueIsTrustedNoMore)
{
    CKorvidApp& app = Start();
    // The book below keeps identity :01 under a new name and host and lacks :02. Pins are matched
    // to entries by identity, so the first must follow its entry and the second must go.
    ASSERT_TRUE(app.Trust().AddPin({Key(50), "24010109:00:01", "pc-tanaka", "", Cp932("田中")}));
    ASSERT_TRUE(app.Trust().AddPin({Key(51), "24010109:00:02", "pc-sato", "", Cp932("佐藤")}));
    CAteSet book;
    book.insert(CAteData(Cp932("田中 花子"), "pc-tanaka2", 0, kAteRootId, "24010109:00:01")); // renamed, moved

    // A damaged file says nothing of who is gone.
    std::string bytes = AddressBytes(book);
    // Three bytes short, the file no longer reads in full. Were it taken at its word, each entry
    // missing from it would count as deleted and its pin would be lost, so both pins and the old
    // name have to stay.
    bytes.resize(bytes.size() - 3);
    ASSERT_TRUE(korvid::WriteFileAtomically(AddressPath(), bytes));
    app.UpdatePinsFromAddressBook();
    EXPECT_EQ(app.Trust().Pins().size(), 2u);
    EXPECT_EQ(app.Trust().TrustedName(Key(50)), Cp932("田中"));

    ASSERT_TRUE(WriteAddressFile(AddressPath(), book));
    app.UpdatePinsFromAddressBook();
    ASSERT_EQ(app.Trust().Pins().size(), 1u);
    EXPECT_EQ(app.Trust().Pins()[0].id, Key(50));
    EXPECT_EQ(app.Trust().TrustedName(Key(50)), Cp932("田中 花子"));
    EXPECT_EQ(app.Trust().ExpectedKey("pc-tanaka2"), Key(50));
    EXPECT_FALSE(app.Trust().TrustedName(Key(51)).has_value());
    // A second store loads the pin file afresh, which shows that the removal was saved and would
    // outlast a restart.
    CTrustStore reread;
    reread.LoadPins(app.PinPath());
    EXPECT_EQ(reread.Pins().size(), 1u) << "and the file says so";
}
