#pragma once
// One of the board's lists as a table model over the record book: the day's
// entries (start, end, text) or the undated ones (made, text). Rows are the
// book's records by identity: when the same list is filled again, the rows
// that went, came or changed are announced as such, so that a view keeps
// its place, its selection and what a screen reader was told.
#include "data/MessData.h"
#include "data/RecordBook.h"
#include "schedule/BoardRows.h"

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class CBoardModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Kind { Day, Todo };
    // Columns of each kind.
    enum { DayStart = 0, DayEnd = 1, DayText = 2 };
    enum { TodoCreated = 0, TodoText = 1 };

    CBoardModel(Kind kind, CRecordBook& book, QObject* parent = nullptr);

    Kind ListKind() const { return m_kind; }
    int TextColumn() const { return m_kind == Kind::Day ? int(DayText) : int(TodoText); }

    struct Column {
        QString heading;
        Qt::Alignment align;
    };
    // The list's columns, once, before the model is shown.
    void SetColumns(std::vector<Column> columns);

    // The rows as listed now. bSameList: the list shown already, filled again
    // (its rows are matched by identity); otherwise the model is reset.
    void SetRows(CBoardRows rows, bool bSameList);
    // Row nRow as its record is now.
    void UpdateRow(int nRow, const CMessData& rec);
    // Copies what the rows read from their records, which are about to change.
    void CopyRecords() { m_rows.CopyRecords(); }
    const CBoardRows& Rows() const { return m_rows; }

    // What cell (nRow, nCol) shows, and what a screen reader says of it.
    QString CellText(int nRow, int nCol) const;
    QString SpokenText(int nRow, int nCol) const;
    QString RowToolTip(int nRow) const;
    Qt::Alignment ColumnAlignment(int nCol) const
    {
        return nCol >= 0 && nCol < columnCount() ? m_columns[static_cast<std::size_t>(nCol)].align : Qt::AlignLeft;
    }
    // The row's own record, if it is still on the board; wherever rows came
    // or went in the book since it was listed.
    std::optional<CRecordBook::iterator> Find(int nRow) const;

    // What an edit of a cell stores: set by the view.
    std::function<void(int nRow, int nCol, const QString& text)> onStore;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    QVariant headerData(int nSection, Qt::Orientation orientation, int nRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int nRole) override;

private:
    // While the rows change over, a shown row is a row of the old list or of
    // the new one.
    struct Source {
        bool bNew;
        std::uint32_t nIndex;
    };
    const CBoardRows& RowsOf(int nRow, std::size_t& nIndex) const;
    void Announce(CBoardRows& rows);

    Kind m_kind;
    CRecordBook& m_book;
    std::vector<Column> m_columns;
    CBoardRows m_rows;
    mutable std::vector<QString> m_text; // each row's text, once converted
    // Only during SetRows.
    const CBoardRows* m_pNew = nullptr;
    std::vector<Source> m_shown;
};
