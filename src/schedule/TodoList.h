#pragma once
// The TODO list of the board: the undated entries in the order they were
// made, their text editable in place, each deletable, forwardable and
// turnable back into a sticky note.
#include "data/MessData.h"
#include "data/RecordBook.h"
#include "schedule/ListEditView.h"

#include <optional>
#include <vector>

class CSchDlg;

class CTodoList : public CListEditView {
    Q_OBJECT
public:
    enum Column { ColCreated = 0, ColText = 1 };

    explicit CTodoList(CSchDlg& board, QWidget* parent = nullptr);

    void SetRows(std::vector<CMessData> rows);
    const std::vector<CMessData>& Rows() const { return m_rows; }
    QString ItemText(int nRow, int nCol) const override;

    void StoreEditText(int nRow, int nCol, const QString& text) override;
    QString GetEditText(int nRow, int nCol) const override;
    void DeleteData(int nRow) override;
    void MakeFusen(int nRow) override;
    void TransferData(int nRow) override;

private:
    std::optional<CRecordBook::iterator> FindRow(int nRow) const;

    CSchDlg& m_board;
    std::vector<CMessData> m_rows;
};
