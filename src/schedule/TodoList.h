#pragma once
// The TODO list of the board: the undated entries in the order they were
// made, their text editable in place, each deletable, forwardable and
// turnable back into a sticky note.
#include "data/MessData.h"
#include "data/RecordBook.h"
#include "schedule/BoardList.h"
#include "schedule/BoardRows.h"

#include <QString>

class CSchDlg;

class CTodoList : public CBoardListView {
    Q_OBJECT
public:
    enum Column { ColCreated = CBoardModel::TodoCreated, ColText = CBoardModel::TodoText };

    explicit CTodoList(CSchDlg& board, QWidget* parent = nullptr);

    void SetRows(CBoardRows rows);
    // Copies what the rows show out of their records, which are about to change.
    void CopyRows() { Model().CopyRecords(); }

    void StoreEditText(int nRow, int nCol, const QString& text) override;
    QString GetEditText(int nRow, int nCol) const override;
    void DeleteData(int nRow) override;
    void MakeFusen(int nRow) override;
    void TransferData(int nRow) override;

private:
    CSchDlg& m_board;
    bool m_bFilled = false;
};
