#include "addr/AddressTree.h"

#include "net/presence/PresenceModel.h"
#include "ui/QtCodePage.h"

#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <memory_resource>
#include <string_view>
#include <unordered_map>

namespace {

constexpr int kIdRole = Qt::UserRole;
constexpr int kAddressRole = Qt::UserRole + 1;

// The model a tree shows presence from, kept on the tree itself.
constexpr const char* kPresenceProperty = "korvidPresence";

const CPresenceModel* PresenceOf(const QTreeWidget* tree)
{
    return tree ? qobject_cast<const CPresenceModel*>(tree->property(kPresenceProperty).value<QObject*>()) : nullptr;
}

// Rows with an address under item (nested groups included), and how many
// of them are present.
void CountMembers(const QTreeWidgetItem* item, const CPresenceModel& model, int& nAll, int& nPresent)
{
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* child = item->child(i);
        const QString address = child->data(0, kAddressRole).toString();
        if (!address.isEmpty()) {
            ++nAll;
            if (model.StateOf(address.toStdString()) == presence::State::Present)
                ++nPresent;
        }
        CountMembers(child, model, nAll, nPresent);
    }
}

// The tip is made when asked for, from the item's own text and its parent's
// as they are then: a renamed group changes its members' tips too.
class CAddressItem : public QTreeWidgetItem {
public:
    QVariant data(int column, int role) const override
    {
        const CPresenceModel* model = PresenceOf(treeWidget());
        if (model)
            if (const QVariant shown = PresenceData(*model, column, role); shown.isValid())
                return shown;
        if (role != Qt::ToolTipRole || column != 0)
            return QTreeWidgetItem::data(column, role);
        const QString address = QTreeWidgetItem::data(0, kAddressRole).toString();
        const QString tip = AddressTip(parent() ? NameOf(parent()) : QString(), NameOf(this), address);
        const QString state = PresenceText(this);
        return state.isEmpty() ? tip : tip + u'\n' + state;
    }

private:
    // The name alone, without the count a group shows beside it.
    static QString NameOf(const QTreeWidgetItem* item) { return item->QTreeWidgetItem::data(0, Qt::DisplayRole).toString(); }

    QVariant PresenceData(const CPresenceModel& model, int column, int role) const
    {
        if (column != 0)
            return {};
        const QString address = QTreeWidgetItem::data(0, kAddressRole).toString();
        if (role == Qt::DecorationRole && !address.isEmpty())
            return PresenceMarkedIcon(QTreeWidgetItem::data(0, role).value<QIcon>(),
                                      static_cast<int>(model.StateOf(address.toStdString())));
        if (role == Qt::AccessibleTextRole) {
            const QString own = QTreeWidgetItem::data(0, role).toString();
            const QString state = PresenceText(this);
            const QString name = own.isEmpty() ? NameOf(this) : own;
            return state.isEmpty() ? name : name + QStringLiteral("、") + state;
        }
        // A group says how many of its members are there: 「営業部 1/3」.
        if (role == Qt::DisplayRole && childCount() > 0) {
            int nAll = 0;
            int nPresent = 0;
            CountMembers(this, model, nAll, nPresent);
            if (nAll > 0)
                return NameOf(this) + QStringLiteral(" %1/%2").arg(nPresent).arg(nAll);
        }
        return {};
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

void KeepNamesWhole(QTreeWidget& tree)
{
    tree.setIndentation(tree.fontMetrics().averageCharWidth() * 2);
    tree.setTextElideMode(Qt::ElideNone);
    tree.header()->setStretchLastSection(false);
    tree.header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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

QString PresenceText(const QTreeWidgetItem* item)
{
    const CPresenceModel* model = item ? PresenceOf(item->treeWidget()) : nullptr;
    if (!model)
        return {};
    const QString address = item->data(0, kAddressRole).toString();
    if (!address.isEmpty() && item->childCount() == 0)
        return CPresenceModel::StateText(model->StateOf(address.toStdString()));
    int nAll = 0;
    int nPresent = 0;
    CountMembers(item, *model, nAll, nPresent);
    if (nAll == 0)
        return address.isEmpty() ? QString() : CPresenceModel::StateText(model->StateOf(address.toStdString()));
    const QString members = QStringLiteral("%1 人中 %2 人が在席").arg(nAll).arg(nPresent);
    if (address.isEmpty())
        return members;
    return CPresenceModel::StateText(model->StateOf(address.toStdString())) + QStringLiteral("（") + members
         + QStringLiteral("）");
}

QIcon PresenceMarkedIcon(const QIcon& base, int nState)
{
    // One icon per picture and state, made once and shared like the pictures.
    static QHash<QPair<qint64, int>, QIcon>* const made = new QHash<QPair<qint64, int>, QIcon>;
    const QPair<qint64, int> key(base.cacheKey(), nState);
    if (const auto it = made->constFind(key); it != made->constEnd())
        return *it;
    QPixmap pixmap = base.pixmap(16, 16);
    if (pixmap.isNull()) {
        pixmap = QPixmap(16, 16);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dot(8.5, 8.5, 7, 7);
    switch (static_cast<presence::State>(nState)) {
    case presence::State::Present:
        painter.setPen(QPen(QColor(0x1b, 0x5e, 0x20), 1));
        painter.setBrush(QColor(0x2e, 0xa0, 0x43));
        break;
    case presence::State::Absent:
        painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 1.5));
        painter.setBrush(Qt::white);
        break;
    case presence::State::Unknown:
        painter.setPen(QPen(QColor(0x88, 0x88, 0x88), 1, Qt::DotLine));
        painter.setBrush(QColor(0xee, 0xee, 0xee));
        break;
    }
    painter.drawEllipse(dot);
    painter.end();
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Selected);
    made->insert(key, icon);
    return icon;
}

void ShowPresence(QTreeWidget& tree, const CPresenceModel* model)
{
    if (const CPresenceModel* old = PresenceOf(&tree))
        QObject::disconnect(old, nullptr, &tree, nullptr);
    tree.setProperty(kPresenceProperty, QVariant::fromValue(const_cast<QObject*>(static_cast<const QObject*>(model))));
    if (model) {
        QObject::connect(model, &CPresenceModel::changed, &tree, [&tree] { tree.viewport()->update(); });
        QObject::connect(model, &QObject::destroyed, &tree,
                         [&tree] { tree.setProperty(kPresenceProperty, QVariant()); });
    }
    tree.viewport()->update();
}
