#pragma once
// The address book as a tree, shared by the address book and the compose
// dialog. Each item shows an entry's name and carries its id; its tip says
// the whole name, where it belongs and the address, for names the narrow
// tree cuts.
#include "data/AteData.h"

#include <QIcon>
#include <QString>
#include <string>

class CPresenceModel;
class QTreeWidget;
class QTreeWidgetItem;

enum class AddressImage { House = 0, Group = 1, Person = 2 };

// Our own 16x16 images: a house for top-level entries, two persons for a
// group, one person for a destination.
QIcon AddressIcon(AddressImage image);
// The image of an entry below the top level.
AddressImage ChildImage(const CAteData& entry);

// Clears the tree and fills it from the set in id order: an entry whose
// parent is "ROOT" is a top-level item with the house; any other entry goes
// last under the item of its parent, when that parent stands earlier in the
// set and got an item itself; an entry without such a parent gets no item
// (it stays in the set). Sets each entry's m_hItem to its item, or 0.
// Linear in the number of entries.
void BuildAddressTree(QTreeWidget& tree, CAteSet& set);

// A name under two groups stays whole ("受付係", not "受…"): the column takes
// the widest name and the tree scrolls sideways instead.
void KeepNamesWhole(QTreeWidget& tree);

// One item, in no tree yet: filling items before they are in a tree spares
// the tree a notice for each change.
QTreeWidgetItem* MakeAddressItem(const CAteData& entry, AddressImage image);
// Adds one item: top level when parent is null, else as parent's last child.
QTreeWidgetItem* AddAddressItem(QTreeWidget& tree, QTreeWidgetItem* parent,
                                const CAteData& entry, AddressImage image);
// Shows an entry's name and address after an edit (the id stays).
void SetAddressItemEntry(QTreeWidgetItem* item, const CAteData& entry);
// A row's tip: 「営業部の山田さん（192.168.1.23）」, or for a group (no
// address) 「本社の営業部（グループ）」; a top-level row has no "…の".
QString AddressTip(const QString& parentName, const QString& name, const QString& address);
// The id an item carries (CP932 bytes; ids are ASCII); empty for null.
std::string AddressItemId(const QTreeWidgetItem* item);

// Shows who is there in the tree from now on, following the model: every
// row with an address gets a mark on its picture (在席, 不在 or 不明) and the
// word in its tip and accessible name; a row with members shows beside its
// name how many of them are 在席 (「営業部 1/3」). Null shows nothing again.
void ShowPresence(QTreeWidget& tree, const CPresenceModel* model);
// The mark's picture for a state (a dot: green, grey ring, dashed ring).
QIcon PresenceMarkedIcon(const QIcon& base, int nState);
// A row's presence as the tip and accessible name say it: 「在席」, or for
// rows with members 「3 人中 1 人が在席」; empty without a model.
QString PresenceText(const QTreeWidgetItem* item);
