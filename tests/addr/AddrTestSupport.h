#pragma once
// Shared by the address book tests: an entry in one line, and the tree shown
// as text, one item a line, indented by depth, with its picture and label.
#include "addr/AddressTree.h"
#include "support/TextAndTime.h"
#include "ui/QtCodePage.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <string>

namespace addrtest {

using testsupport::Cp932;

// Name and address as UTF-8.
inline CAteData Entry(const char* name, const char* address, const char* parent, const char* id)
{
    return CAteData(Cp932(name), Cp932(address), 0, parent, id);
}

// "H" house, "G" group, "P" person, "?" any other icon.
inline char ImageLetter(const QTreeWidgetItem* item)
{
    const qint64 key = item->icon(0).cacheKey();
    const struct {
        AddressImage image;
        char letter;
    } images[] = {{AddressImage::House, 'H'}, {AddressImage::Group, 'G'}, {AddressImage::Person, 'P'}};
    for (const auto& i : images) {
        if (AddressIcon(i.image).cacheKey() == key)
            return i.letter;
    }
    return '?';
}

inline void DumpItem(const QTreeWidgetItem* item, int depth, QString& out)
{
    out += QString(depth * 2, QLatin1Char(' ')) + QLatin1Char(ImageLetter(item)) + QLatin1Char(' ')
         + item->text(0) + QLatin1Char('\n');
    for (int i = 0; i < item->childCount(); ++i)
        DumpItem(item->child(i), depth + 1, out);
}

inline QString Dump(const QTreeWidget& tree)
{
    QString out;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        DumpItem(tree.topLevelItem(i), 0, out);
    return out;
}

} // namespace addrtest
