// The entry dialog: its fields, its one tip, and texts the file cannot hold.
#include "addr/AteEditDlg.h"
#include "support/TestPrompts.h"
#include "support/TextAndTime.h"
#include "ui/DialogTemplate.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using testsupport::Cp932;

// Runs the real dialog without exec: Open presets the members and shows it, the tests type into
// the fields and click the buttons, then read result(), the members and the boxes collected in
// m_prompts.
class AteEditDlgTest : public ::testing::Test {
protected:
    void Open(const char* name, const char* address)
    {
        m_dlg.m_strName = Cp932(name);
        m_dlg.m_strAddress = Cp932(address);
        m_dlg.show();
        // Qt reports a focus widget only within the active window, and the test of the focused
        // field relies on that.
        QApplication::setActiveWindow(&m_dlg);
    }
    // The cast is unchecked, so nId must be the id of a line edit.
    QLineEdit* Edit(int nId) { return static_cast<QLineEdit*>(m_dlg.Control(nId)); }
    void Click(int nId) { static_cast<QPushButton*>(m_dlg.Control(nId))->click(); }

    CTestPrompts m_prompts;
    CAteEditDlg m_dlg;
};

TEST_F(AteEditDlgTest, TemplateWithTheGroupHintOnTheAddressOnly)
{
    Open("", "");
    EXPECT_EQ(m_dlg.windowTitle(), QStringLiteral("宛先の追加編集"));
    const QFont font = CDialogTemplate::DialogFont();
    // The template is in dialog units; converting the expected values with the same font keeps the
    // test independent of the machine's font size.
    EXPECT_EQ(m_dlg.size(), CDialogTemplate::ToPixels(font, QRect(0, 0, 187, 93)).size());
    const struct {
        int nId;
        QRect rcUnits;
        const char* text;
    } controls[] = {
        {CDialogTemplate::kIdOk, {130, 7, 50, 14}, "OK"},
        {CDialogTemplate::kIdCancel, {130, 24, 50, 14}, "キャンセル"},
        {CAteEditDlg::IDC_NAME, {50, 17, 73, 20}, ""},
        {CAteEditDlg::IDC_ADDRESS, {50, 49, 73, 20}, ""},
    };
    for (const auto& c : controls) {
        QWidget* control = m_dlg.Control(c.nId);
        ASSERT_NE(control, nullptr) << c.nId;
        EXPECT_EQ(control->geometry(), CDialogTemplate::ToPixels(font, c.rcUnits)) << c.nId;
        // The two fields fail this cast, so for them only the geometry counts and the text column
        // stays unused.
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(c.text));
        }
    }
    QStringList labels;
    for (const QLabel* label : m_dlg.findChildren<QLabel*>())
        labels << label->text();
    // The list is compared in order, so the labels must also be created in this order.
    EXPECT_EQ(labels, QStringList({QStringLiteral("宛先名称"), QStringLiteral("アドレス／パソコン名")}));
    EXPECT_EQ(Edit(CAteEditDlg::IDC_ADDRESS)->toolTip(), QStringLiteral("グループの名前の場合は空欄にしてね。"));
    for (QWidget* other : m_dlg.findChildren<QWidget*>()) {
        if (other != Edit(CAteEditDlg::IDC_ADDRESS)) {
            EXPECT_TRUE(other->toolTip().isEmpty()) << other->objectName().toStdString();
        }
    }
}

TEST_F(AteEditDlgTest, ShowsThePresetAndOkTakesBothTextsEvenEmpty)
{
    Open("山田", "pc-yamada");
    EXPECT_EQ(Edit(CAteEditDlg::IDC_NAME)->text(), QStringLiteral("山田"));
    EXPECT_EQ(Edit(CAteEditDlg::IDC_ADDRESS)->text(), QStringLiteral("pc-yamada"));

    // Empty texts are valid input here: OK stores both without a box.
    Edit(CAteEditDlg::IDC_NAME)->setText(QString());
    Edit(CAteEditDlg::IDC_ADDRESS)->setText(QString());
    Click(CDialogTemplate::kIdOk);
    EXPECT_EQ(m_dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_dlg.m_strName, "");
    EXPECT_EQ(m_dlg.m_strAddress, "");
    EXPECT_TRUE(m_prompts.m_shown.empty());
}

TEST_F(AteEditDlgTest, CancelLeavesTheMembers)
{
    Open("山田", "pc-yamada");
    // Only the field changes; the member must still hold 山田 after Cancel.
    Edit(CAteEditDlg::IDC_NAME)->setText(QStringLiteral("鈴木"));
    Click(CDialogTemplate::kIdCancel);
    EXPECT_EQ(m_dlg.result(), QDialog::Rejected);
    EXPECT_EQ(m_dlg.m_strName, Cp932("山田"));
    EXPECT_EQ(m_dlg.m_strAddress, "pc-yamada");
}

// A character without a CP932 form would be stored as '?': it is named and
// the dialog stays open on its field, with neither member changed.
TEST_F(AteEditDlgTest, ACharacterTheFileCannotHoldIsNamedAndItsFieldFocused)
{
    // Each row gives the two inputs, the box expected and the field that must get the focus.
    // U+1F600 takes two QChars but has to be named as one character, and of 총무 only the first
    // syllable is named. U+200B cannot be seen, so its number is what tells the user. The literal
    // is split before "01" because the hex escape would otherwise swallow those digits.
    const struct {
        const char* name;
        const char* address;
        const char* message;
        int nFocus;
    } cases[] = {
        {"会議室\xF0\x9F\x98\x80", "pc-01", "宛先名称に使えない文字「\xF0\x9F\x98\x80」(U+1F600) が含まれています。",
         CAteEditDlg::IDC_NAME},
        {"총무", "pc-01", "宛先名称に使えない文字「총」(U+CD1D) が含まれています。", CAteEditDlg::IDC_NAME},
        {"山田", "pc\xE2\x80\x8B" "01", "アドレス／パソコン名に使えない文字「\xE2\x80\x8B」(U+200B) が含まれています。",
         CAteEditDlg::IDC_ADDRESS},
        // Both: the address is taken first, as the fields are exchanged.
        {"\xF0\x9F\x91\x8D", "\xED\x95\x9C", "アドレス／パソコン名に使えない文字「한」(U+D55C) が含まれています。",
         CAteEditDlg::IDC_ADDRESS},
    };
    // One dialog serves all the cases, so the members set here must survive each refused OK.
    Open("前の名前", "old-pc");
    for (const auto& c : cases) {
        m_prompts.m_shown.clear();
        // Clears what an earlier turn left, so that an Accepted below could come only from this
        // click.
        m_dlg.setResult(QDialog::Rejected);
        Edit(CAteEditDlg::IDC_NAME)->setText(QString::fromUtf8(c.name));
        Edit(CAteEditDlg::IDC_ADDRESS)->setText(QString::fromUtf8(c.address));
        // Focus starts on the other field, so the box must move it.
        Edit(c.nFocus == CAteEditDlg::IDC_NAME ? CAteEditDlg::IDC_ADDRESS : CAteEditDlg::IDC_NAME)->setFocus();
        Click(CDialogTemplate::kIdOk);
        ASSERT_EQ(m_prompts.m_shown.size(), 1u) << c.message;
        EXPECT_EQ(m_prompts.m_shown[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Warning);
        EXPECT_TRUE(m_dlg.isVisible()) << c.message;
        EXPECT_NE(m_dlg.result(), QDialog::Accepted) << c.message;
        EXPECT_EQ(QApplication::focusWidget(), Edit(c.nFocus)) << c.message;
        // In the third case the name 山田 could be stored, yet the old one must remain: both texts
        // are taken or neither.
        EXPECT_EQ(m_dlg.m_strName, Cp932("前の名前"));
        EXPECT_EQ(m_dlg.m_strAddress, "old-pc");
    }
    // Mended, OK goes through.
    Edit(CAteEditDlg::IDC_NAME)->setText(QStringLiteral("総務"));
    // An empty address has nothing to refuse, so this OK stores both fields.
    Edit(CAteEditDlg::IDC_ADDRESS)->setText(QString());
    Click(CDialogTemplate::kIdOk);
    EXPECT_EQ(m_dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_dlg.m_strName, Cp932("総務"));
    EXPECT_EQ(m_dlg.m_strAddress, "");
}

} // namespace
