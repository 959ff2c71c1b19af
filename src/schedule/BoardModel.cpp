#include "schedule/BoardModel.h"

#include "schedule/SchDlg.h"
#include "ui/SenderTip.h"

#include <algorithm>
#include <unordered_map>

using korvid::TimeValue;

namespace {

// A time of 0 means that none is set and gives an empty cell.
QString TimeText(TimeValue t)
{
    return t != 0 ? QString::fromStdString(korvid::FormatTime(t, "%H:%M")) : QString();
}

// Compares what the cells are built from, not the id: Announce calls it for pairs already matched
// by id.
bool SameRow(const CBoardRows& a, std::size_t i, const CBoardRows& b, std::size_t j)
{
    return a[i].tm1 == b[j].tm1 && a[i].tm2 == b[j].tm2 && a.Text(i) == b.Text(j) && a.From(i) == b.From(j);
}

} // namespace

CBoardModel::CBoardModel(Kind kind, CRecordBook& book, QObject* parent)
    : QAbstractTableModel(parent)
    , m_kind(kind)
    , m_book(book)
{
}

void CBoardModel::SetColumns(std::vector<Column> columns)
{
    beginResetModel();
    m_columns = std::move(columns);
    endResetModel();
}

// During Announce the count comes from m_shown, so it agrees with each begin/end pair as rows go
// and come. A valid parent has no children, as the table is flat.
int CBoardModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_pNew ? m_shown.size() : m_rows.size());
}

int CBoardModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

// Does no range check, so callers test nRow against rowCount first. nIndex is the place within the
// list returned, which during Announce can differ from nRow.
const CBoardRows& CBoardModel::RowsOf(int nRow, std::size_t& nIndex) const
{
    if (!m_pNew) {
        nIndex = static_cast<std::size_t>(nRow);
        return m_rows;
    }
    const Source& src = m_shown[static_cast<std::size_t>(nRow)];
    nIndex = src.nIndex;
    return src.bNew ? *m_pNew : m_rows;
}

QString CBoardModel::CellText(int nRow, int nCol) const
{
    if (nRow < 0 || nRow >= rowCount())
        return {};
    std::size_t i = 0;
    const CBoardRows& rows = RowsOf(nRow, i);
    if (nCol == TextColumn()) {
        // The cache is indexed by stored rows, while i may point into the new list here, so the
        // text is built without it.
        if (m_pNew)
            return CSchDlg::EntryText(rows.Text(i), rows.From(i));
        QString& text = m_text[i];
        // Empty stands for "not built yet"; an entry whose text really is empty is simply built
        // again at each call.
        if (text.isEmpty())
            text = CSchDlg::EntryText(rows.Text(i), rows.From(i));
        return text;
    }
    if (m_kind == Kind::Day) {
        if (nCol == DayStart)
            return TimeText(rows[i].tm1);
        if (nCol == DayEnd)
            return TimeText(rows[i].tm2);
    } else if (nCol == TodoCreated) {
        return QString::fromStdString(korvid::FormatTime(rows[i].tm1, "%y/%m/%d %H:%M"));
    }
    return {};
}

// Puts the column's name before a time, so a start of 09:00 reads "開始 09:00" and an unset end "終了
// なし".
QString CBoardModel::SpokenText(int nRow, int nCol) const
{
    const QString text = CellText(nRow, nCol);
    if (nCol == TextColumn())
        return text.isEmpty() ? QStringLiteral("（内容なし）") : text;
    // A time alone would be read as bare digits.
    const QString what = m_kind == Kind::Todo ? QStringLiteral("作成日")
                         : nCol == DayStart   ? QStringLiteral("開始")
                                              : QStringLiteral("終了");
    return what + QLatin1Char(' ') + (text.isEmpty() ? QStringLiteral("なし") : text);
}

QString CBoardModel::RowToolTip(int nRow) const
{
    if (nRow < 0 || nRow >= rowCount())
        return {};
    std::size_t i = 0;
    const CBoardRows& rows = RowsOf(nRow, i);
    return SenderTip(rows.From(i), m_book.SenderAddress(rows[i].nId), m_book.SenderTrust(rows[i].nId));
}

// Looks the record up afresh at each call, since a row is a copy and can outlast its record. The
// result is empty when the record is gone or is no longer in the board state.
std::optional<CRecordBook::iterator> CBoardModel::Find(int nRow) const
{
    if (nRow < 0 || nRow >= rowCount())
        return std::nullopt;
    std::size_t i = 0;
    const CBoardRows& rows = RowsOf(nRow, i);
    const auto it = m_book.Find(rows[i].nId, m_kind == Kind::Day ? rows[i].tm1 : 0);
    if (it == m_book.end() || it->m_nState != CMessData::StateBoard)
        return std::nullopt;
    return it;
}

QVariant CBoardModel::data(const QModelIndex& index, int nRole) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    switch (nRole) {
    case Qt::DisplayRole: return CellText(index.row(), index.column());
    case Qt::AccessibleTextRole: return SpokenText(index.row(), index.column());
    case Qt::ToolTipRole: return RowToolTip(index.row());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(m_columns[static_cast<std::size_t>(index.column())].align | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant CBoardModel::headerData(int nSection, Qt::Orientation orientation, int nRole) const
{
    if (orientation != Qt::Horizontal || nSection < 0 || nSection >= columnCount())
        return {};
    const Column& col = m_columns[static_cast<std::size_t>(nSection)];
    switch (nRole) {
    case Qt::DisplayRole: return col.heading;
    case Qt::TextAlignmentRole: return QVariant::fromValue(col.align | Qt::AlignVCenter);
    default: return {};
    }
}

Qt::ItemFlags CBoardModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every cell opens for editing, the TODO's date too: the list says why it
    // cannot be changed.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// Hands the text to onStore and leaves the row as it is; no dataChanged is emitted here. Without a
// callback the edit is refused.
bool CBoardModel::setData(const QModelIndex& index, const QVariant& value, int nRole)
{
    if (nRole != Qt::EditRole || !index.isValid() || !onStore)
        return false;
    onStore(index.row(), index.column(), value.toString());
    return true;
}

// Refreshes one row in place from its record. It does nothing during Announce, when nRow counts
// the mixed rows and not those of m_rows.
void CBoardModel::UpdateRow(int nRow, const CMessData& rec)
{
    if (nRow < 0 || nRow >= static_cast<int>(m_rows.size()) || m_pNew)
        return;
    if (m_kind == Kind::Day)
        m_rows.Set(static_cast<std::size_t>(nRow), rec.m_tmStart, rec.m_tmEnd, rec);
    else
        m_rows.Set(static_cast<std::size_t>(nRow), rec.m_tmSend, 0, rec);
    // Without this CellText would go on returning the old cached text.
    m_text[static_cast<std::size_t>(nRow)].clear();
    emit dataChanged(index(nRow, 0), index(nRow, columnCount() - 1));
}

void CBoardModel::SetRows(CBoardRows rows, bool bSameList)
{
    // A different list is a full reset, which makes views drop their selection and current cell;
    // the same list goes through Announce so that these stay with the rows kept.
    if (!bSameList) {
        beginResetModel();
        m_rows = std::move(rows);
        m_text.assign(m_rows.size(), QString());
        endResetModel();
        return;
    }
    Announce(rows);
}

// The same list filled again: the rows kept are the longest run of old rows
// still there in the same order; the others are removed, the new ones
// inserted where they now stand (a row that moved is both), and the kept
// rows that show something else are announced changed.
void CBoardModel::Announce(CBoardRows& rows)
{
    const std::size_t nOld = m_rows.size();
    const std::size_t nNew = rows.size();
    std::unordered_map<std::uint32_t, std::uint32_t> newIndex;
    newIndex.reserve(nOld > 0 ? nNew : 0);
    // For an id that occurs twice the first place wins, as emplace does not overwrite. With no old
    // rows there is nothing to match, so the map stays empty.
    for (std::size_t j = 0; nOld > 0 && j < nNew; ++j)
        newIndex.emplace(rows[j].nId, static_cast<std::uint32_t>(j));

    // Old rows found in the new list, with their new places; then the
    // longest increasing run of those places (patience sorting).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found; // old, new
    for (std::size_t i = 0; i < nOld; ++i)
        if (const auto it = newIndex.find(m_rows[i].nId); it != newIndex.end())
            found.emplace_back(static_cast<std::uint32_t>(i), it->second);
    std::vector<std::size_t> tails;       // index into found of the run ending each length
    std::vector<std::ptrdiff_t> prev(found.size(), -1);
    for (std::size_t k = 0; k < found.size(); ++k) {
        // Old A B C D refilled as B A D E gives the places 1, 0, 2 for A, B, D. B's 0 replaces A's
        // 1 as the best run of length one, D extends it, and B and D are kept. Searching with
        // "less than" keeps the run strictly increasing, so two old rows with one id can't both
        // claim the same new row.
        const auto pos = std::lower_bound(tails.begin(), tails.end(), found[k].second,
                                          [&](std::size_t t, std::uint32_t v) { return found[t].second < v; });
        if (pos != tails.begin())
            prev[k] = static_cast<std::ptrdiff_t>(*(pos - 1));
        if (pos == tails.end())
            tails.push_back(k);
        else
            *pos = k;
    }
    std::vector<std::int64_t> keptOld(nOld, -1); // old row -> its new row, when kept
    std::vector<bool> keptNew(nNew, false);
    // The run is read backwards from its last member through prev, since tails alone need not hold
    // one single run.
    for (std::ptrdiff_t k = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); k >= 0; k = prev[k]) {
        keptOld[found[k].first] = found[k].second;
        keptNew[found[k].second] = true;
    }

    // From here until m_pNew is cleared, reads go through m_shown, because views may ask for rows
    // while the signals below are sent. Both lists have to stay intact until then.
    m_pNew = &rows;
    m_shown.clear();
    m_shown.reserve(std::max(nOld, nNew));
    for (std::size_t i = 0; i < nOld; ++i)
        m_shown.push_back({false, static_cast<std::uint32_t>(i)});
    // Removed from the bottom up, a run at a time.
    for (std::size_t end = nOld; end > 0;) {
        if (keptOld[end - 1] >= 0) {
            --end;
            continue;
        }
        std::size_t first = end - 1;
        while (first > 0 && keptOld[first - 1] < 0)
            --first;
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end - 1));
        m_shown.erase(m_shown.begin() + static_cast<std::ptrdiff_t>(first),
                      m_shown.begin() + static_cast<std::ptrdiff_t>(end));
        endRemoveRows();
        end = first;
    }
    // The kept rows now stand in the new order: the new rows go in between.
    for (std::size_t j = 0; j < nNew;) {
        if (keptNew[j]) {
            ++j;
            continue;
        }
        std::size_t last = j;
        while (last + 1 < nNew && !keptNew[last + 1])
            ++last;
        beginInsertRows({}, static_cast<int>(j), static_cast<int>(last));
        std::vector<Source> added;
        for (std::size_t n = j; n <= last; ++n)
            added.push_back({true, static_cast<std::uint32_t>(n)});
        m_shown.insert(m_shown.begin() + static_cast<std::ptrdiff_t>(j), added.begin(), added.end());
        endInsertRows();
        j = last + 1;
    }

    // Every row shown is the new list's row of the same place now.
    std::vector<bool> changed(nNew, false);
    // This has to come before the move below, which overwrites the old rows it compares with.
    for (std::size_t i = 0; i < nOld; ++i)
        if (keptOld[i] >= 0 && !SameRow(m_rows, i, rows, static_cast<std::size_t>(keptOld[i])))
            changed[static_cast<std::size_t>(keptOld[i])] = true;
    m_rows = std::move(rows);
    m_pNew = nullptr;
    m_shown.clear();
    // The cached texts belong to row numbers that may have shifted, so all are dropped.
    m_text.assign(m_rows.size(), QString());
    // The changes are announced last, when reads come from the new rows again, with neighbouring
    // rows joined into one signal.
    for (std::size_t j = 0; j < nNew;) {
        if (!changed[j]) {
            ++j;
            continue;
        }
        std::size_t last = j;
        while (last + 1 < nNew && changed[last + 1])
            ++last;
        emit dataChanged(index(static_cast<int>(j), 0), index(static_cast<int>(last), columnCount() - 1));
        j = last + 1;
    }
}
