#include "addr/AddressTree.h"

#include "ui/QtCodePage.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <memory_resource>
#include <string_view>
#include <unordered_map>

namespace {

constexpr int kIdRole = Qt::UserRole;
constexpr int kAddressRole = Qt::UserRole + 1;

// The tip is made when asked for, from the item's own text and its parent's
// as they are then: a renamed group changes its members' tips too.
class CAddressItem : public QTreeWidgetItem {
public:
    QVariant data(int column, int role) const override
    {
        if (role != Qt::ToolTipRole || column != 0)
            return QTreeWidgetItem::data(column, role);
        const QString address = QTreeWidgetItem::data(0, kAddressRole).toString();
        const QString parentName = parent() ? parent()->text(0) : QString();
        return AddressTip(parentName, text(0), address);
    }
};

} // namespace

QString AddressTip(const QString& parentName, const QString& name, const QString& address)
{
    const QString where = parentName.isEmpty() ? QString() : parentName + QStringLiteral("の");
    if (address.isEmpty())
        return where + name + QStringLiteral("（グループ）");
    return where + name + QStringLiteral("さん（%1）").arg(address);
}

QIcon AddressIcon(AddressImage image)
{
    // Made once: every item shares one icon of each kind and its rendered
    // pixmaps. Never freed: a static QIcon would die after the application.
    static const QIcon* const icons = [] {
        auto* made = new QIcon[3];
        const char* const files[] = {":/icons/addr_house.svg", ":/icons/addr_group.svg",
                                     ":/icons/addr_person.svg"};
        for (int i = 0; i < 3; ++i) {
            // A selected item shows the same picture, not one tinted by the style.
            made[i].addFile(QLatin1String(files[i]), QSize(), QIcon::Normal);
            made[i].addFile(QLatin1String(files[i]), QSize(), QIcon::Selected);
        }
        return made;
    }();
    switch (image) {
    case AddressImage::House:
    case AddressImage::Group:
    case AddressImage::Person: return icons[static_cast<int>(image)];
    }
    return {};
}

AddressImage ChildImage(const CAteData& entry)
{
    return entry.IsGroup() ? AddressImage::Group : AddressImage::Person;
}

QTreeWidgetItem* MakeAddressItem(const CAteData& entry, AddressImage image)
{
    auto* item = new CAddressItem();
    SetAddressItemEntry(item, entry);
    item->setIcon(0, AddressIcon(image));
    item->setData(0, kIdRole, QByteArray::fromStdString(entry.m_strId));
    return item;
}

void SetAddressItemEntry(QTreeWidgetItem* item, const CAteData& entry)
{
    item->setText(0, FromCp932(entry.m_strName));
    item->setData(0, kAddressRole, FromCp932(entry.m_strAddress));
}

QTreeWidgetItem* AddAddressItem(QTreeWidget& tree, QTreeWidgetItem* parent,
                                const CAteData& entry, AddressImage image)
{
    QTreeWidgetItem* item = MakeAddressItem(entry, image);
    if (parent)
        parent->addChild(item);
    else
        tree.addTopLevelItem(item);
    return item;
}

std::string AddressItemId(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kIdRole).toByteArray().toStdString() : std::string();
}

void BuildAddressTree(QTreeWidget& tree, CAteSet& set)
{
    tree.clear();
    // Only entries met earlier that got an item can be parents, so looking
    // them up as they are made gives what a walk over every earlier entry would.
    // Its nodes come from one arena, released as a whole at the end.
    std::pmr::monotonic_buffer_resource arena;
    std::pmr::unordered_map<std::string_view, QTreeWidgetItem*> items(&arena);
    items.reserve(set.size());
    // The whole tree is made outside the widget and handed over at the end
    // in one call.
    QList<QTreeWidgetItem*> topLevel;
    for (const CAteData& entry : set) {
        QTreeWidgetItem* item = nullptr;
        if (entry.m_strParentId == kAteRootId) {
            item = MakeAddressItem(entry, AddressImage::House);
            topLevel.append(item);
        } else if (const auto parent = items.find(entry.m_strParentId); parent != items.end()) {
            item = MakeAddressItem(entry, ChildImage(entry));
            parent->second->addChild(item);
        }
        // The tree item is no part of the set's order.
        const_cast<CAteData&>(entry).m_hItem = reinterpret_cast<std::uintptr_t>(item);
        if (item)
            items.emplace(entry.m_strId, item);
    }
    tree.addTopLevelItems(topLevel);
}
