// The board lists' model: the same list filled again is announced row by
// row, by the records' identity, so that views keep their place and
// selection; another list is a reset.
#include "data/RecordBook.h"
#include "schedule/BoardModel.h"

#include <QPersistentModelIndex>
#include <QStringList>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Feeds short lists of records to a CBoardModel and compares the row signals it emits with the
// expected ones. Entry literals become rows through Rows, and CAnnounced writes each signal down
// as a short string. The table test fills a model, takes persistent indexes, attaches the recorder
// and only then fills again, so the first fill stays out of the log. The last test reads what the
// cells of an entry without times or text give to a screen reader.
struct Entry {
    std::uint32_t nId;
    const char* text;
};

CBoardRows Rows(const std::vector<Entry>& entries)
{
    CBoardRows rows;
    for (const Entry& e : entries) {
        // Both times come from the id: id 1 runs from 2001 to 3001 in every list. The same id in
        // two lists can therefore differ only in its text, as "b" and "B" do in the changed case.
        CMessData rec(1000, {}, {}, e.text, 2000 + e.nId, 3000 + e.nId, CMessData::StateBoard, 0);
        rec.m_nId = e.nId;
        rows.Add(rec.m_tmStart, rec.m_tmEnd, rec);
    }
    return rows;
}

// What the model announced, in order: "-1..2" removed, "+0..0" inserted,
// "~1..1" changed, "reset".
class CAnnounced {
public:
    // The lambdas hold this pointer and no context object, so the recorder must stay where it is
    // for as long as the model can still signal.
    explicit CAnnounced(CBoardModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) {
            m_said << QStringLiteral("-%1..%2").arg(a).arg(b);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) {
            m_said << QStringLiteral("+%1..%2").arg(a).arg(b);
        });
        // Only the rows are noted; which columns changed does not show in the string.
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
            m_said << QStringLiteral("~%1..%2").arg(a.row()).arg(b.row());
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { m_said << QStringLiteral("reset"); });
    }
    QStringList m_said;
};

TEST(BoardModelTest, TheSameListFilledAgainIsAnnouncedRowByRow)
{
    // Numbers are inclusive and count rows as they stand at that signal. In "one moved", "-0..0"
    // leaves b and c, so a comes back at row 2 as "+2..2".
    const struct {
        const char* name;
        std::vector<Entry> before, after;
        QStringList said;
    } cases[] = {
        {"one gone", {{1, "a"}, {2, "b"}, {3, "c"}}, {{1, "a"}, {3, "c"}}, {"-1..1"}},
        {"two come", {{1, "a"}, {3, "c"}}, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}, {"+1..1", "+3..3"}},
        {"one changed", {{1, "a"}, {2, "b"}}, {{1, "a"}, {2, "B"}}, {"~1..1"}},
        {"one moved", {{1, "a"}, {2, "b"}, {3, "c"}}, {{2, "b"}, {3, "c"}, {1, "a"}}, {"-0..0", "+2..2"}},
        {"all gone", {{1, "a"}, {2, "b"}}, {}, {"-0..1"}},
        {"into an empty list", {}, {{1, "a"}, {2, "b"}}, {"+0..1"}},
        {"nothing new", {{1, "a"}, {2, "b"}}, {{1, "a"}, {2, "b"}}, {}},
    };
    CRecordBook book;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBoardModel model(CBoardModel::Kind::Day, book);
        model.SetColumns({{QStringLiteral("（自）"), Qt::AlignLeft}, {QStringLiteral("（至）"), Qt::AlignLeft},
                          {QStringLiteral("スケジュール"), Qt::AlignLeft}});
        // The last argument tells another list (false) from the same list filled again (true).
        model.SetRows(Rows(c.before), false);
        // A row that stays keeps its index wherever it moves (a view's selection).
        std::vector<QPersistentModelIndex> held;
        for (int r = 0; r < model.rowCount(); ++r)
            held.emplace_back(model.index(r, 0));
        CAnnounced announced(model);
        model.SetRows(Rows(c.after), true);
        EXPECT_EQ(announced.m_said, c.said);
        // Stops here on a wrong count, since the loop below reads a row for each expected entry.
        ASSERT_EQ(model.rowCount(), static_cast<int>(c.after.size()));
        for (std::size_t r = 0; r < c.after.size(); ++r)
            EXPECT_EQ(model.CellText(static_cast<int>(r), CBoardModel::DayText), QString::fromLatin1(c.after[r].text));
        for (std::size_t i = 0; i < held.size(); ++i) {
            const std::uint32_t nId = c.before[i].nId;
            std::ptrdiff_t nNow = -1;
            for (std::size_t r = 0; r < c.after.size(); ++r)
                if (c.after[r].nId == nId)
                    nNow = static_cast<std::ptrdiff_t>(r);
            // In "one gone" the index of id 2 turns invalid and counts as -1, matching nNow, while
            // id 3 goes from row 2 to row 1.
            if (c.name != std::string("one moved") || nId != 1) { // a moved row is removed and inserted
                EXPECT_EQ(held[i].isValid() ? held[i].row() : -1, nNow) << nId;
            }
        }
    }

    // Another list (another day): one reset.
    CBoardModel model(CBoardModel::Kind::Day, book);
    model.SetRows(Rows({{1, "a"}}), false);
    CAnnounced announced(model);
    // Id 1 is in both lists, yet false must give a reset and not "+1..1".
    model.SetRows(Rows({{1, "a"}, {5, "e"}}), false);
    EXPECT_EQ(announced.m_said, QStringList {"reset"});
}

TEST(BoardModelTest, CellsSpeakTheirColumnBesideTheirTime)
{
    CRecordBook book;
    CBoardModel day(CBoardModel::Kind::Day, book);
    day.SetColumns({{QStringLiteral("（自）"), Qt::AlignLeft}, {QStringLiteral("（至）"), Qt::AlignLeft},
                    {QStringLiteral("スケジュール"), Qt::AlignLeft}});
    CBoardRows rows;
    CMessData rec(1000, {}, {}, "", 0, 0, CMessData::StateBoard, 0);
    rows.Add(0, 0, rec);
    day.SetRows(std::move(rows), false);
    // Bare times, or nothing, would be read as digits and colons or not at all.
    EXPECT_EQ(day.data(day.index(0, 0), Qt::AccessibleTextRole).toString(), QStringLiteral("開始 なし"));
    EXPECT_EQ(day.data(day.index(0, 1), Qt::AccessibleTextRole).toString(), QStringLiteral("終了 なし"));
    EXPECT_EQ(day.data(day.index(0, 2), Qt::AccessibleTextRole).toString(), QStringLiteral("（内容なし）"));
    // The spoken words stay out of the display text: a zero time is drawn as an empty cell.
    EXPECT_EQ(day.data(day.index(0, 0), Qt::DisplayRole).toString(), QString());
}

} // namespace
