// The pairing dialog: the code of both keys, and no way to confirm by reflex.
#include "ui/PairDlg.h"
#include "net/PairingCode.h"
#include "support/TextAndTime.h"

#include <QAccessible>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {

// Fills a 32-byte digest with one repeated value, so Key(1) and Key(2) differ in every byte and
// the same seed gives the same digest each time.
CKeyId Key(std::uint8_t seed)
{
    return CKeyId::FromDigest(std::vector<std::uint8_t>(32, seed));
}

// The order matters: the tests pick entries by index, so 0 is E1 and 1 is E2.
std::vector<CPairDlg::Entry> Entries()
{
    using testsupport::Cp932;
    return {{"E1", Cp932("田中"), "pc-tanaka"}, {"E2", Cp932("受付"), "10.0.0.9"}};
}

} // namespace

TEST(PairDlg, ShowsTheCodeOfBothKeysAndConfirmsOnlyWhenTheUserChoseTheSame)
{
    CPairDlg dlg(Key(1), Key(2), Entries(), 1, QStringLiteral("確かめます"));
    dlg.show();
    // The keys go in here in the opposite order from the dialog's, so this holds only if both
    // sides of a pairing get one code, whichever key each puts first.
    EXPECT_EQ(dlg.CodeLabel()->text().toStdString(), PairingCode(Key(2), Key(1)));
    // What a screen reader reads of it holds the code itself.
    QAccessibleInterface* pCode = QAccessible::queryAccessibleInterface(dlg.CodeLabel());
    ASSERT_NE(pCode, nullptr);
    EXPECT_NE(pCode->text(QAccessible::Name).indexOf(dlg.CodeLabel()->text()), -1)
        << pCode->text(QAccessible::Name).toStdString();
    EXPECT_EQ(dlg.EntryBox()->currentIndex(), 1);
    EXPECT_FALSE(dlg.SameButton()->isChecked());
    EXPECT_FALSE(dlg.DifferentButton()->isChecked());
    EXPECT_FALSE(dlg.OkButton()->isEnabled());

    dlg.DifferentButton()->click();
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    EXPECT_FALSE(dlg.WarningLabel()->isHidden());

    dlg.SameButton()->click();
    EXPECT_TRUE(dlg.WarningLabel()->isHidden());
    ASSERT_TRUE(dlg.OkButton()->isEnabled());
    // Even now Enter is no yes: the button has to be pressed.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &enter);
    EXPECT_TRUE(dlg.isVisible());
    // 0 is also QDialog::Rejected, so only together with the visibility check above does this show
    // a dialog still undecided.
    EXPECT_EQ(dlg.result(), 0);
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_NE(dlg.ChosenEntry(), nullptr);
    EXPECT_EQ(dlg.ChosenEntry()->strId, "E2");
}

TEST(PairDlg, AMessageFromNoKnownEntryWaitsForTheUserToChooseOne)
{
    // Index -1 selects no entry, unlike the 1 above that preselects E2.
    CPairDlg dlg(Key(1), Key(2), Entries(), -1, QString());
    dlg.SameButton()->click();
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    // "Same" is already chosen, so picking the entry is the last condition OK waits for.
    dlg.EntryBox()->setCurrentIndex(0);
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    // E1 is still selected in the box, yet a rejected dialog must hand out no entry.
    dlg.reject();
    EXPECT_EQ(dlg.ChosenEntry(), nullptr);
}
