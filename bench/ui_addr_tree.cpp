// The address book's tree against its floor: BuildAddressTree on 10,000
// entries next to filling the same kind of tree with the same 10,000 items
// whose parents are known beforehand, so that nothing is looked up.
// Prints "addr_tree_10k ratio=X" (measured / floor, medians) on stdout;
// details on stderr.
#include "BenchSupport.h"
#include "addr/AddressTree.h"
#include "platform/CodePage.h"
#include "platform/TimeValue.h"
#include "ui/QtCodePage.h"

#include <QApplication>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using benchtiming::Now;
using benchtiming::Median;

constexpr int kEntries = 10000;
constexpr int kTopGroups = 100;
constexpr int kReps = 21;

std::string Cp932(const char* utf8)
{
    return korvid::Utf8ToCp932(utf8).value();
}

// Like a large office: 100 sites at the top, each with departments, some
// of them with teams, and the workstations mostly in departments and
// teams. Entries are added over time, so a parent's id always comes first
// but siblings interleave with the rest of the book.
struct Book {
    CAteSet set;
    std::vector<int> parentIndex; // in set order; -1 at the top
};

Book MakeBook()
{
    std::mt19937 rng(11);
    const korvid::TimeValue start = *korvid::MakeLocalTime(2002, 6, 25, 9, 0, 0);
    std::vector<std::string> groups, ids;
    std::vector<CAteData> entries;
    const std::string site = Cp932("拠点"), dept = Cp932("部署"), team = Cp932("チーム"),
                      person = Cp932("担当者");
    auto add = [&](const std::string& name, const std::string& address, const std::string& parent) {
        std::string id = korvid::FormatTime(start + static_cast<korvid::TimeValue>(entries.size()), "%y%m%d%X");
        entries.emplace_back(name, address, 0, parent, id);
        return id;
    };
    for (int i = 0; i < kTopGroups; ++i)
        groups.push_back(add(site + std::to_string(i), "", kAteRootId));
    std::uniform_int_distribution<int> percent(0, 99);
    while (static_cast<int>(entries.size()) < kEntries) {
        std::uniform_int_distribution<std::size_t> pick(0, groups.size() - 1);
        const std::string parent = groups[pick(rng)];
        const int p = percent(rng);
        const std::string n = std::to_string(entries.size());
        if (p < 8)
            groups.push_back(add((p < 5 ? dept : team) + n, "", parent));
        else
            add(person + n, p < 50 ? "pc-" + n : "10.1." + std::to_string(entries.size() % 250) + "." + std::to_string(p), parent);
    }
    Book book;
    book.set.insert(entries.begin(), entries.end());
    std::vector<std::string> order;
    for (const CAteData& e : book.set)
        order.push_back(e.m_strId);
    for (const CAteData& e : book.set) {
        const auto it = std::lower_bound(order.begin(), order.end(), e.m_strParentId);
        book.parentIndex.push_back(it != order.end() && *it == e.m_strParentId ? int(it - order.begin()) : -1);
    }
    return book;
}

// The floor: the same items, text, picture and id, each made under a
// parent already in hand, all outside the widget and the top level handed
// over in one call, the quickest way to fill a tree widget.
void Fill(QTreeWidget& tree, const Book& book)
{
    std::vector<QTreeWidgetItem*> items;
    items.reserve(book.set.size());
    QList<QTreeWidgetItem*> topLevel;
    std::size_t i = 0;
    for (const CAteData& entry : book.set) {
        const int parent = book.parentIndex[i++];
        QTreeWidgetItem* item = MakeAddressItem(entry, parent < 0 ? AddressImage::House : ChildImage(entry));
        if (parent < 0)
            topLevel.append(item);
        else
            items[parent]->addChild(item);
        items.push_back(item);
    }
    tree.addTopLevelItems(topLevel);
}

} // namespace

int main(int argc, char** argv)
{
    benchtiming::UseBenchEnvironment();
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(korvid); // the icons, from the library's resources
    Book book = MakeBook();
    std::fprintf(stderr, "%zu entries\n", book.set.size());

    // Alternated, each into a fresh tree as the dialogs build it; removing
    // the items is not timed.
    std::vector<double> build, fill;
    int nItems = 0;
    for (int rep = 0; rep < kReps; ++rep) {
        {
            auto tree = std::make_unique<QTreeWidget>();
            const double t0 = Now();
            Fill(*tree, book);
            fill.push_back(Now() - t0);
            nItems = tree->topLevelItemCount();
        }
        {
            auto tree = std::make_unique<QTreeWidget>();
            const double t0 = Now();
            BuildAddressTree(*tree, book.set);
            build.push_back(Now() - t0);
            if (tree->topLevelItemCount() != nItems)
                std::abort();
        }
    }
    const double measured = Median(build), floor = Median(fill);
    std::fprintf(stderr, "addr_tree_10k: %.3f ms against %.3f ms\n", measured * 1e3, floor * 1e3);
    std::printf("addr_tree_10k ratio=%.2f\n", measured / floor);
    return 0;
}
