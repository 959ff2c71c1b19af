// The settings dialog: month checks, file and font choosers, the sample.
#include "AppTestSupport.h"
#include "app/SettingsDlg.h"
#include "app/Profile.h"
#include "ui/DialogTemplate.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>

namespace {

using apptest::Cp932;

// Drives a shown CSettingsDlg the way a user does: text is set in controls found by their id, a
// button is clicked, and then the dialog's members, its fields and the recorded prompts are
// compared. UpdateData(false) fills the controls from the members and UpdateData(true) takes them
// back, with checks. OK and the file buttons take the fields first, and a field that fails on OK
// keeps the dialog open. Answers for the file and font choosers are queued in m_prompts before the
// click, an empty string or nullopt meaning cancelled.
class SettingsDlgTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        // The base part comes first, since the lines below already use m_dir.
        AppTest::SetUp();
        m_dlg.m_settings.m_strSender = Cp932("山田");
        m_dlg.m_settings.m_strDataPath = m_dir.filePath("MessData.dat").toStdString();
        m_dlg.m_settings.m_nLastHoji = 25;
        m_dlg.m_settings.m_nPreHoji = 25;
        m_dlg.m_settings.m_strFontName = Cp932("ＭＳ Ｐゴシック");
        m_dlg.m_settings.m_nFontSize = 100;
        // The members are set before this call, because the tests expect the fields to show them
        // as soon as the dialog is open.
        m_dlg.show();
        QApplication::setActiveWindow(&m_dlg);
    }

    // The cast is not checked, so the id must be that of a line edit; Click() needs that of a push
    // button in the same way.
    QLineEdit* Edit(int nId) { return static_cast<QLineEdit*>(m_dlg.Control(nId)); }
    void Click(int nId) { static_cast<QPushButton*>(m_dlg.Control(nId))->click(); }

    // Built together with the fixture, so before SetUp() runs, and new for each test.
    CSettingsDlg m_dlg;
};

TEST_F(SettingsDlgTest, OpensWithTheMembersAndTheSampleInTheNoteFont)
{
    EXPECT_EQ(m_dlg.windowTitle(), QStringLiteral("環境設定"));
    EXPECT_EQ(Edit(CSettingsDlg::IDC_SENDER)->text(), QStringLiteral("山田"));
    EXPECT_EQ(Edit(CSettingsDlg::IDC_DATAPATH)->text(), m_dir.filePath("MessData.dat"));
    EXPECT_EQ(Edit(CSettingsDlg::IDC_ADDRESSPATH)->text(), "");
    EXPECT_EQ(Edit(CSettingsDlg::IDC_LASTHOJI)->text(), "25");
    EXPECT_EQ(Edit(CSettingsDlg::IDC_PREHOJI)->text(), "25");
    QLineEdit* sample = Edit(CSettingsDlg::IDC_SAMPLE);
    EXPECT_EQ(sample->text(), QStringLiteral("あいうＡＢＣ123abc"));
    EXPECT_TRUE(sample->isReadOnly());
    // A QFont reports the family that was asked for, whether or not it is installed. The size is
    // kept in tenths of a point, so the member's 100 is shown as 10.0.
    EXPECT_EQ(sample->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    EXPECT_DOUBLE_EQ(sample->font().pointSizeF(), 10.0);
    // With input methods off, digits typed into a month field do not pass through Japanese
    // conversion.
    EXPECT_FALSE(Edit(CSettingsDlg::IDC_LASTHOJI)->testAttribute(Qt::WA_InputMethodEnabled));
}

TEST_F(SettingsDlgTest, MonthsMustBeIntegersFromOneTo29AfterCheckedFirst)
{
    // Text that is no int gets the first message, an int outside 1 to 29 the second. 99999999999
    // does not fit an int, so it gets the first one. Blanks around the number and a plus sign are
    // accepted.
    const QString kInteger = QStringLiteral("整数を入力してください。");
    const QString kRange = QStringLiteral("1 から 29 までの整数を入力してください。");
    const struct {
        const char* after;  // 1034
        const char* before; // 1033
        QString message;    // empty: accepted
        int nFocus;
    } cases[] = {
        {"1", "29", {}, 0},
        {"29", "1", {}, 0},
        {" 7 ", "+3", {}, 0},
        {"0", "5", kRange, CSettingsDlg::IDC_LASTHOJI},
        {"30", "5", kRange, CSettingsDlg::IDC_LASTHOJI},
        {"5", "0", kRange, CSettingsDlg::IDC_PREHOJI},
        {"5", "30", kRange, CSettingsDlg::IDC_PREHOJI},
        {"abc", "0", kInteger, CSettingsDlg::IDC_LASTHOJI}, // 1034 first
        {"", "5", kInteger, CSettingsDlg::IDC_LASTHOJI},
        {"5", "3x", kInteger, CSettingsDlg::IDC_PREHOJI},
        {"5", "99999999999", kInteger, CSettingsDlg::IDC_PREHOJI},
    };
    for (const auto& c : cases) {
        m_prompts.m_shown.clear();
        // One dialog serves every row. An accepted row leaves it hidden with the result Accepted,
        // so both are put back; otherwise a later row could pass on an old result.
        m_dlg.setResult(QDialog::Rejected);
        m_dlg.show();
        Edit(CSettingsDlg::IDC_LASTHOJI)->setText(c.after);
        Edit(CSettingsDlg::IDC_PREHOJI)->setText(c.before);
        Click(CDialogTemplate::kIdOk);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(m_prompts.m_shown.empty()) << c.after << "/" << c.before;
            EXPECT_EQ(m_dlg.result(), QDialog::Accepted) << c.after << "/" << c.before;
            EXPECT_EQ(m_dlg.m_settings.m_nLastHoji, QString(c.after).trimmed().toInt());
            EXPECT_EQ(m_dlg.m_settings.m_nPreHoji, QString(c.before).trimmed().toInt());
        } else {
            // Exactly one message is expected even when both fields are wrong, as with abc and 0:
            // checking ends at the first field that fails, and the focus goes there.
            EXPECT_EQ(m_prompts.Texts(), QStringList {c.message}) << c.after << "/" << c.before;
            EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Warning);
            EXPECT_TRUE(m_dlg.isVisible());
            EXPECT_EQ(m_dlg.focusWidget(), m_dlg.Control(c.nFocus))
                << c.after << "/" << c.before;
        }
    }
}

TEST_F(SettingsDlgTest, FileButtonTakesTheFieldsThenFillsThemFromTheMembers)
{
    // An out-of-range month is taken into its member; one that is no integer is not.
    Edit(CSettingsDlg::IDC_LASTHOJI)->setText("40");
    Edit(CSettingsDlg::IDC_PREHOJI)->setText("x");
    Edit(CSettingsDlg::IDC_SENDER)->setText(QStringLiteral("鈴木"));
    m_prompts.m_files = {"/home/u/new/MessData.dat"};
    Click(CSettingsDlg::IDC_DATAREF);

    // A request is recorded as the file type, a bar and the path the chooser starts with, here the
    // data path already in the field.
    EXPECT_EQ(m_prompts.m_fileRequests, QStringList {"dat|" + m_dir.filePath("MessData.dat")});
    // The 40 is reported, but the chooser opens all the same and its answer is used. The x draws
    // no message of its own.
    EXPECT_EQ(m_prompts.Texts(), QStringList {"1 から 29 までの整数を入力してください。"});
    EXPECT_EQ(m_dlg.m_settings.m_strDataPath, "/home/u/new/MessData.dat");
    EXPECT_EQ(Edit(CSettingsDlg::IDC_DATAPATH)->text(), "/home/u/new/MessData.dat");
    EXPECT_EQ(Edit(CSettingsDlg::IDC_SENDER)->text(), QStringLiteral("鈴木"));
    // The refill shows what each member took: 40 was stored despite the message, while x never
    // reached its member, so the old 25 replaces it below.
    EXPECT_EQ(Edit(CSettingsDlg::IDC_LASTHOJI)->text(), "40");
    EXPECT_EQ(Edit(CSettingsDlg::IDC_PREHOJI)->text(), "25");
}

TEST_F(SettingsDlgTest, CancelledFileChooserLeavesTheFieldsAsTyped)
{
    const QString typed = m_dir.filePath("out.csv");
    Edit(CSettingsDlg::IDC_CSVPATH)->setText(typed);
    Edit(CSettingsDlg::IDC_PREHOJI)->setText("x");
    m_prompts.m_files = {QString()};
    Click(CSettingsDlg::IDC_CSVREF);
    // The chooser starts in the folder of the typed path but proposes the standard file name, not
    // the typed out.csv.
    EXPECT_EQ(m_prompts.m_fileRequests, QStringList {"csv|" + m_dir.filePath("KorvidData.csv")});
    EXPECT_EQ(Edit(CSettingsDlg::IDC_CSVPATH)->text(), typed);
    // A cancelled chooser does not refill the fields, so the x stays, whereas after a chosen file
    // it would be replaced by the member's number.
    EXPECT_EQ(Edit(CSettingsDlg::IDC_PREHOJI)->text(), "x");

    // With no path yet the chooser starts in the default folder.
    QDir().mkpath(QFileInfo(QString::fromStdString(CProfile::DefaultAddressPath())).absolutePath());
    m_prompts.m_files = {QString()};
    Click(CSettingsDlg::IDC_ADDRESSREF);
    const QString folder =
        QFileInfo(QString::fromStdString(CProfile::DefaultAddressPath())).absolutePath();
    // The default folder was created above because the chooser starts only in a folder that
    // exists. Requests add up over both clicks, so the last one belongs to this click.
    EXPECT_EQ(m_prompts.m_fileRequests.last(), "dat|" + folder + "/AtenaData.dat");
}

TEST_F(SettingsDlgTest, FileChooserStartsInTheNearestFolderThatExists)
{
    // The folder of the file is made by the first save; until then the
    // chooser starts above it, never in the working folder.
    Edit(CSettingsDlg::IDC_DATAPATH)->setText(m_dir.filePath("not/made/yet/MessData.dat"));
    m_prompts.m_files = {QString()};
    Click(CSettingsDlg::IDC_DATAREF);
    // None of the folders not, made and yet exists, so the start moves up three levels to m_dir
    // and keeps the file name.
    EXPECT_EQ(m_prompts.m_fileRequests, QStringList {"dat|" + m_dir.filePath("MessData.dat")});
}

TEST_F(SettingsDlgTest, FontChooserKeepsFaceAndSizeInTenthsOfAPoint)
{
    QFont chosen(QStringLiteral("IPAPGothic"));
    chosen.setPointSize(12);
    chosen.setBold(true);
    // Answers are used in order: the first click gets the font, the second the cancelled chooser.
    m_prompts.m_fonts = {chosen, std::nullopt};
    Click(CSettingsDlg::IDC_FONTREF);
    EXPECT_EQ(m_dlg.m_settings.m_strFontName, "IPAPGothic");
    // 12 points are stored as 120 tenths.
    EXPECT_EQ(m_dlg.m_settings.m_nFontSize, 120);
    const QFont sample = Edit(CSettingsDlg::IDC_SAMPLE)->font();
    EXPECT_EQ(sample.family(), "IPAPGothic");
    EXPECT_DOUBLE_EQ(sample.pointSizeF(), 12.0);
    // Only the face and the size have members to go to, so the bold of the chosen font is lost and
    // the sample must not show it.
    EXPECT_FALSE(sample.bold());

    Click(CSettingsDlg::IDC_FONTREF); // cancelled
    EXPECT_EQ(m_dlg.m_settings.m_strFontName, "IPAPGothic");
    EXPECT_EQ(m_dlg.m_settings.m_nFontSize, 120);
}

TEST_F(SettingsDlgTest, FontChooserStartsAtTheFaceTheSampleShows)
{
    // "ＭＳ Ｐゴシック" is no installed face: the sample shows its substitute.
    const QString shown = QFontInfo(Edit(CSettingsDlg::IDC_SAMPLE)->font()).family();
    // If the face were installed, the sample's family and its substitute would be equal and the
    // check below would prove nothing.
    ASSERT_NE(shown, QStringLiteral("ＭＳ Ｐゴシック"));
    m_prompts.m_fonts = {std::nullopt};
    Click(CSettingsDlg::IDC_FONTREF);
    ASSERT_EQ(m_prompts.m_fontRequests.size(), 1u);
    // The family comes from QFontInfo, which tells the font really used, and not from the QFont,
    // which would still give the name asked for.
    EXPECT_EQ(m_prompts.m_fontRequests[0].family(), shown);
    EXPECT_EQ(m_prompts.m_fontRequests[0].styleName(),
              QFontInfo(Edit(CSettingsDlg::IDC_SAMPLE)->font()).styleName());
    EXPECT_DOUBLE_EQ(m_prompts.m_fontRequests[0].pointSizeF(), 10.0);
    EXPECT_EQ(m_dlg.m_settings.m_strFontName, Cp932("ＭＳ Ｐゴシック")); // cancelled: unchanged
}

TEST_F(SettingsDlgTest, SenderThatCp932CannotHoldIsRefused)
{
    // Both the emoji and the Korean letter are outside CP932, but the message names just the first
    // of them.
    Edit(CSettingsDlg::IDC_SENDER)->setText(QStringLiteral("山田😀と한"));
    Click(CDialogTemplate::kIdOk);
    EXPECT_EQ(m_prompts.Texts(),
              QStringList {"発信者に使えない文字「😀」が含まれています。"
                           "この文字を消すか、別の文字に置き換えてください。"});
    EXPECT_TRUE(m_dlg.isVisible());
    // The refused text does not reach the member, which keeps the name from SetUp().
    EXPECT_EQ(m_dlg.m_settings.m_strSender, Cp932("山田"));
}

TEST_F(SettingsDlgTest, ReceiveFieldsMustReadAsAnAddressAndNetworks)
{
    // The listen field takes a literal address, so a host name such as office-pc is refused.
    // Networks may be separated by commas, semicolons or blanks, and the message names the entry
    // at fault: of fd00::/8 everyone, only the second word. A prefix of 33 is too long for IPv4,
    // which has 32 bits.
    const struct {
        const char* listen;
        const char* accept;
        int nFailing; // 0: OK ends the dialog
        const char* named;
    } cases[] = {
        {"", "", 0, ""},
        {" 192.168.1.10 ", "192.168.1.0/24, 10.0.0.5; fd00::/8", 0, ""},
        {"fd00::10", "", 0, ""},
        {"192.168.1.300", "", CSettingsDlg::IDC_LISTENADDRESS, "192.168.1.300"},
        {"office-pc", "10.0.0.0/8", CSettingsDlg::IDC_LISTENADDRESS, "office-pc"},
        {"", "10.0.0.0/8, 192.168.1.0/33", CSettingsDlg::IDC_ACCEPTFROM, "192.168.1.0/33"},
        {"", "fd00::/8 everyone", CSettingsDlg::IDC_ACCEPTFROM, "everyone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listen) + " / " + c.accept);
        m_prompts.m_shown.clear();
        // Each row starts from the same known members, as an accepted row overwrites them. The
        // refused rows compare against these values to show that nothing was taken.
        m_dlg.m_receive = {QStringLiteral("10.1.1.1"), QStringLiteral("10.0.0.0/8")};
        m_dlg.UpdateData(false);
        m_dlg.show();
        Edit(CSettingsDlg::IDC_LISTENADDRESS)->setText(QString::fromUtf8(c.listen));
        Edit(CSettingsDlg::IDC_ACCEPTFROM)->setText(QString::fromUtf8(c.accept));
        Click(CDialogTemplate::kIdOk);
        if (c.nFailing == 0) {
            EXPECT_TRUE(m_prompts.m_shown.empty());
            EXPECT_EQ(m_dlg.result(), QDialog::Accepted);
            EXPECT_EQ(m_dlg.m_receive.strListenAddress, QString::fromUtf8(c.listen).trimmed());
            // The address is stored trimmed, but the list is kept exactly as typed, with its
            // separators.
            EXPECT_EQ(m_dlg.m_receive.strAcceptFrom, QString::fromUtf8(c.accept));
            continue;
        }
        // Refused, naming what cannot be read; the dialog stays and the
        // members are as they were.
        ASSERT_EQ(m_prompts.m_shown.size(), 1u);
        EXPECT_TRUE(m_prompts.m_shown[0].text.contains(QString::fromUtf8(c.named)))
            << m_prompts.m_shown[0].text.toStdString();
        EXPECT_TRUE(m_dlg.isVisible());
        EXPECT_EQ(m_dlg.focusWidget(), Edit(c.nFailing));
        EXPECT_EQ(m_dlg.m_receive.strListenAddress, QStringLiteral("10.1.1.1"));
        EXPECT_EQ(m_dlg.m_receive.strAcceptFrom, QStringLiteral("10.0.0.0/8"));
    }
}

TEST_F(SettingsDlgTest, ShowsThisPcsIdWithACopyButtonAndTakesTheRosterAndThePlainPolicy)
{
    using R = CProfile::RequireTrusted;
    const QString id = QStringLiteral("CAIR-EEYU-CULB-OGAZ-DINR-YHI6-D4QC-CIRD-2");
    m_dlg.m_strOwnId = id;
    m_dlg.m_trust = {QStringLiteral("/srv/office/roster.txt"), R::AcceptList};
    // The dialog is already open, so members changed now appear only after this call.
    m_dlg.UpdateData(false);
    EXPECT_EQ(Edit(CSettingsDlg::IDC_OWNID)->text(), id);
    EXPECT_TRUE(Edit(CSettingsDlg::IDC_OWNID)->isReadOnly());
    // Emptied first, so that the id found afterwards can only have come from the button.
    QGuiApplication::clipboard()->clear();
    Click(CSettingsDlg::IDC_COPYID);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), id);
    auto* require = static_cast<QComboBox*>(m_dlg.Control(CSettingsDlg::IDC_REQUIRETRUSTED));
    // Each policy is stored as the item's data, so it is looked up by value and does not depend on
    // the order or wording of the list.
    EXPECT_EQ(require->currentData().toInt(), int(R::AcceptList));

    Edit(CSettingsDlg::IDC_ROSTERPATH)->setText(QStringLiteral(" /mnt/share/roster.txt "));
    require->setCurrentIndex(require->findData(int(R::Yes)));
    Click(CDialogTemplate::kIdOk);
    EXPECT_EQ(m_dlg.result(), QDialog::Accepted);
    // The blanks around the path are gone.
    EXPECT_EQ(m_dlg.m_trust, (CProfile::TrustSettings {QStringLiteral("/mnt/share/roster.txt"), R::Yes}));

    // Without a key there is nothing to copy.
    m_dlg.m_strOwnId.clear();
    m_dlg.UpdateData(false);
    EXPECT_EQ(Edit(CSettingsDlg::IDC_OWNID)->text(), QStringLiteral("（この PC の鍵はまだありません）"));
    // The field now shows a notice instead of an id, and a disabled button keeps that notice from
    // being copied as if it were one.
    EXPECT_FALSE(m_dlg.Control(CSettingsDlg::IDC_COPYID)->isEnabled());
}

TEST_F(SettingsDlgTest, ReminderLeadIsChosenFromTheListAndAProfilesOtherLeadIsKept)
{
    auto* box = static_cast<QComboBox*>(m_dlg.Control(CSettingsDlg::IDC_REMIND));
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    EXPECT_EQ(items, QStringList({QStringLiteral("なし"), QStringLiteral("0 分前"), QStringLiteral("5 分前"),
                                  QStringLiteral("10 分前"), QStringLiteral("15 分前"), QStringLiteral("30 分前")}));
    // SetUp() sets no lead, so this is the default of CSettings. The order checked above matters
    // too, since the next line picks the first item, no reminder, by its index.
    EXPECT_EQ(box->currentText(), QStringLiteral("10 分前"));
    box->setCurrentIndex(0);
    Click(CDialogTemplate::kIdOk);
    EXPECT_EQ(m_dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_dlg.m_settings.m_nRemindMinutes, -1);

    // 1 minute, set in the profile by hand: shown as it is and kept.
    m_dlg.m_settings.m_nRemindMinutes = 1;
    m_dlg.UpdateData(false);
    // 1 is not among the six listed leads, so the box has to show it in addition. Taking the
    // fields back must then give 1 again, or pressing OK for some other change would silently
    // alter the user's lead.
    EXPECT_EQ(box->currentText(), QStringLiteral("1 分前"));
    ASSERT_TRUE(m_dlg.UpdateData(true));
    EXPECT_EQ(m_dlg.m_settings.m_nRemindMinutes, 1);
}

TEST_F(SettingsDlgTest, CancelKeepsTheMembers)
{
    Edit(CSettingsDlg::IDC_SENDER)->setText(QStringLiteral("鈴木"));
    Click(CDialogTemplate::kIdCancel);
    EXPECT_EQ(m_dlg.result(), QDialog::Rejected);
    // Cancel closes the dialog without taking the fields, so the typed name is dropped.
    EXPECT_EQ(m_dlg.m_settings.m_strSender, Cp932("山田"));
}

} // namespace
