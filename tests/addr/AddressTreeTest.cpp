// The tree built from an address set: places, pictures, items left out.
#include "AddrTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

using addrtest::Dump;
using addrtest::Entry;

// An entry gets an item when its parent is ROOT or was given an item earlier in id order. In the
// last case "lost" names a parent that is not in the set, "under lost" falls with it, and "early"
// (:02) comes before its parent (:05), so these three have no item.
TEST(AddressTree, BuiltInIdOrderUnderParentsMetBefore)
{
    const struct Case {
        const char* what;
        std::vector<CAteData> entries;
        const char* tree;                // "H"/"G"/"P" picture, label
        std::vector<const char*> noItem; // ids of entries left without an item
    } cases[] = {
        {"empty", {}, "", {}},
        {"pictures: the house at the top whatever the address, below it group or person",
         {Entry("本社", "host0", "ROOT", "02062509:00:00"), Entry("総務", "", "02062509:00:00", "02062509:00:01"),
          Entry("山田", "pc-yamada", "02062509:00:01", "02062509:00:02"), Entry("支社", "", "ROOT", "02062509:00:03")},
         "H 本社\n  G 総務\n    P 山田\nH 支社\n",
         {}},
        {"siblings in id order, not in insertion order",
         {Entry("b", "x", "ROOT", "02062509:00:02"), Entry("a", "x", "ROOT", "02062509:00:01"),
          Entry("c", "", "02062509:00:01", "02062509:00:04"), Entry("d", "", "02062509:00:01", "02062509:00:03")},
         "H a\n  G d\n  G c\nH b\n",
         {}},
        {"a destination with children",
         {Entry("g", "", "ROOT", "02062509:00:00"), Entry("pc", "10.0.0.5", "02062509:00:00", "02062509:00:01"),
          Entry("under", "10.0.0.6", "02062509:00:01", "02062509:00:02")},
         "H g\n  P pc\n    P under\n",
         {}},
        {"orphans and a parent that comes later in id order",
         {Entry("top", "", "ROOT", "02062509:00:00"), Entry("lost", "h", "gone", "02062509:00:01"),
          Entry("early", "h", "02062509:00:05", "02062509:00:02"),
          Entry("under lost", "h", "02062509:00:01", "02062509:00:03"),
          Entry("late parent", "", "02062509:00:00", "02062509:00:05")},
         "H top\n  G late parent\n",
         {"02062509:00:01", "02062509:00:02", "02062509:00:03"}},
    };
    for (const Case& c : cases) {
        QTreeWidget tree;
        // A row from before the build: if BuildAddressTree did not clear the tree, it would show
        // up in the dump.
        tree.addTopLevelItem(new QTreeWidgetItem(QStringList(QStringLiteral("left over"))));
        // The set sorts by id whatever order a case lists its entries in: b :02, a :01, c :04, d
        // :03 are walked as a, b, d, c.
        CAteSet set(c.entries.begin(), c.entries.end());
        BuildAddressTree(tree, set);
        EXPECT_EQ(Dump(tree), QString::fromUtf8(c.tree)) << c.what;
        // Every entry stays in the set; each item carries its entry's id.
        ASSERT_EQ(set.size(), c.entries.size()) << c.what;
        for (const CAteData& entry : set) {
            // The entry keeps its item as a handle; null stands for an entry without one.
            const auto* item = reinterpret_cast<const QTreeWidgetItem*>(entry.m_hItem);
            const bool bLeftOut = std::find(c.noItem.begin(), c.noItem.end(), entry.m_strId) != c.noItem.end();
            // This fails both for an entry that lacks its item and for one that should have been
            // left out but got one.
            EXPECT_EQ(item == nullptr, bLeftOut) << c.what << " " << entry.m_strId;
            if (item) {
                EXPECT_EQ(AddressItemId(item), entry.m_strId) << c.what;
                EXPECT_EQ(item->treeWidget(), &tree) << c.what;
            }
        }
    }
}

// The tip joins the parent's label and の, the entry's own label, and then either （グループ） for an
// empty address or さん with the address. An entry at the top has no parent part, as 本社 and the
// meeting room's computer show.
TEST(AddressTree, EveryRowsTipSaysTheWholeNameWhereItBelongsAndTheAddress)
{
    CAteSet set {
        Entry("本社", "", "ROOT", "02062509:00:00"),
        Entry("営業部", "", "02062509:00:00", "02062509:00:01"),
        Entry("山田太郎", "192.168.1.23", "02062509:00:01", "02062509:00:02"),
        Entry("会議室のとても長い名前のパソコン", "kaigi-pc", "ROOT", "02062509:00:03"),
    };
    QTreeWidget tree;
    BuildAddressTree(tree, set);
    const QTreeWidgetItem* head = tree.topLevelItem(0);
    const struct {
        const QTreeWidgetItem* item;
        const char* tip;
    } rows[] = {
        {head, "本社（グループ）"},
        {head->child(0), "本社の営業部（グループ）"},
        {head->child(0)->child(0), "営業部の山田太郎さん（192.168.1.23）"},
        {tree.topLevelItem(1), "会議室のとても長い名前のパソコンさん（kaigi-pc）"},
    };
    for (const auto& row : rows) {
        // The rows were reached through child(), which gives null for a place that is not there,
        // so this must stop the test before the item is used.
        ASSERT_NE(row.item, nullptr) << row.tip;
        EXPECT_EQ(row.item->toolTip(0), QString::fromUtf8(row.tip));
        // What the view asks for when the mouse rests on the row.
        EXPECT_EQ(tree.model()->data(tree.indexFromItem(row.item), Qt::ToolTipRole).toString(),
                  QString::fromUtf8(row.tip));
    }
}

// Equal cache keys mean that the same icon is handed out again rather than drawn anew. ImageLetter
// in the test support depends on this to tell which picture a row has.
TEST(AddressTree, EachPictureIsOneSharedIconThatDrawsTheSameWhenSelected)
{
    for (AddressImage image : {AddressImage::House, AddressImage::Group, AddressImage::Person}) {
        const QIcon icon = AddressIcon(image);
        const QImage normal = icon.pixmap(16, 16).toImage();
        EXPECT_FALSE(normal.isNull()) << int(image);
        // Qt tints an icon for a selected row unless the icon brings its own pixmap for that
        // state; equal images show that no tint was applied.
        EXPECT_EQ(icon.pixmap(16, 16, QIcon::Selected).toImage(), normal) << int(image);
        EXPECT_EQ(icon.cacheKey(), AddressIcon(image).cacheKey()) << int(image);
    }
    // A single icon returned for all pictures would pass the loop above, so two of them are
    // compared with each other.
    EXPECT_NE(AddressIcon(AddressImage::Group).cacheKey(), AddressIcon(AddressImage::Person).cacheKey());
}

} // namespace
