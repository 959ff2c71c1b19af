#pragma once
// The TODO list of the board: the undated entries in the order they were
// made, their text editable in place, each deletable, forwardable and
// turnable back into a sticky note.
#include "data/MessData.h"
#include "data/RecordBook.h"
#include "schedule/BoardRows.h"
#include "schedule/ListEditView.h"

#include <optional>
#include <QString>
#include <vector>

class CSchDlg;

class CTodoList : public CListEditView {
    Q_OBJECT
public:
    enum Column { ColCreated = 0, ColText = 1 };

    explicit CTodoList(CSchDlg& board, QWidget* parent = nullptr);

    void SetRows(CBoardRows rows);
    // Copies what the rows show out of their records, which are about to change.
    void CopyRows() { m_rows.CopyRecords(); }
    QString ItemText(int nRow, int nCol) const override;
    QString RowToolTip(int nRow) const override;

    void StoreEditText(int nRow, int nCol, const QString& text) override;
    QString GetEditText(int nRow, int nCol) const override;
    void DeleteData(int nRow) override;
    void MakeFusen(int nRow) override;
    void TransferData(int nRow) override;

private:
    std::optional<CRecordBook::iterator> FindRow(int nRow) const;

    CSchDlg& m_board;
    // Shows the row as its record is now.
    void UpdateRow(int nRow, const CMessData& rec);

    CBoardRows m_rows;
    mutable std::vector<QString> m_text; // each row's text, once converted
};
