// Dialog templates: a text before a field labels it (its buddy and its name
// for a screen reader), a text after a field on its line is its unit; a
// dialog bigger than its screen scrolls inside a window that fits.
#include "ui/DialogTemplate.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <gtest/gtest.h>

namespace {

using C = ControlTemplate;

TEST(DialogTemplateTest, ATextBeforeAFieldLabelsItAndATextAfterItOnItsLineIsItsUnit)
{
    const ControlTemplate controls[] = {
        {C::Static, 0, "発信者：", 10, 10, 40, 12},
        {C::Edit, 101, nullptr, 55, 10, 40, 12},
        {C::Static, 0, "時", 97, 10, 10, 12},   // the unit of 101
        {C::Edit, 102, nullptr, 110, 10, 20, 12}, // no label: 時 is 101's
        {C::Static, 0, "宛　先", 10, 40, 40, 12},  // below the fields: a label again
        {C::Edit, 103, nullptr, 55, 40, 40, 12},
        {C::Static, 0, "参照", 10, 60, 40, 12},
        {C::Button, 104, "...", 55, 60, 15, 12},  // a button is named by its own text
    };
    QDialog dialog;
    const auto byId = CDialogTemplate::Build(&dialog, "試験", QSize(200, 100), controls);
    const auto labelOf = [&](int nId) -> QString {
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->buddy() == byId.value(nId))
                return label->text();
        return {};
    };
    EXPECT_EQ(labelOf(101), QStringLiteral("発信者："));
    EXPECT_EQ(byId.value(101)->accessibleName(), QStringLiteral("発信者"));
    EXPECT_EQ(labelOf(102), QString());
    EXPECT_EQ(byId.value(102)->accessibleName(), QString());
    EXPECT_EQ(byId.value(103)->accessibleName(), QStringLiteral("宛先"));
    EXPECT_EQ(labelOf(104), QString());
    // The unit stands centred on its field's line.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text() == QStringLiteral("時")) {
            EXPECT_EQ(label->geometry().center().y(), byId.value(101)->geometry().center().y());
            EXPECT_TRUE(label->alignment() & Qt::AlignVCenter);
        }
}

TEST(DialogTemplateTest, ADialogBiggerThanItsScreenScrollsAndKeepsItsTabOrder)
{
    const QSize screen = QApplication::primaryScreen()->availableGeometry().size();
    // Far wider and taller than any screen here, at the dialog font's units.
    const ControlTemplate controls[] = {
        {C::Edit, 101, nullptr, 10, 10, 60, 14},
        {C::Edit, 102, nullptr, 2000, 1500, 60, 14},
        {C::DefButton, CDialogTemplate::kIdOk, "OK", 10, 1500, 50, 14},
    };
    QDialog dialog;
    const auto byId = CDialogTemplate::Build(&dialog, "大きい", QSize(2100, 1600), controls);
    const QSize asked = dialog.size();
    ASSERT_GT(asked.width(), screen.width());
    dialog.show();
    auto* area = dialog.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    EXPECT_LE(dialog.width(), screen.width());
    EXPECT_LE(dialog.height(), screen.height());
    EXPECT_EQ(area->widget()->size(), asked);
    // The controls kept their places, inside the scrolled area.
    EXPECT_EQ(byId.value(102)->parentWidget(), area->widget());
    EXPECT_EQ(byId.value(102)->geometry(), CDialogTemplate::ToPixels(dialog.font(), QRect(2000, 1500, 60, 14)));
    EXPECT_TRUE(byId.value(102)->isVisibleTo(&dialog));
    // Tab goes on as the table says.
    EXPECT_EQ(byId.value(101)->nextInFocusChain(), byId.value(102));
    EXPECT_EQ(byId.value(102)->nextInFocusChain(), byId.value(CDialogTemplate::kIdOk));
    // A dialog that fits is left alone.
    QDialog small;
    CDialogTemplate::Build(&small, "小さい", QSize(100, 60), std::span(controls, 1));
    small.show();
    EXPECT_EQ(small.findChild<QScrollArea*>(), nullptr);
}

} // namespace
