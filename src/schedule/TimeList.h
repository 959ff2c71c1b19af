#pragma once
// The time schedule list of the board: the entries of the selected day,
// their start, end and text editable in place, each deletable, forwardable
// and turnable back into a sticky note.
#include "data/MessData.h"
#include "data/RecordBook.h"
#include "schedule/BoardRows.h"
#include "schedule/ListEditView.h"

#include <optional>
#include <QString>
#include <vector>

class CSchDlg;

class CTimeList : public CListEditView {
    Q_OBJECT
public:
    enum Column { ColStart = 0, ColEnd = 1, ColText = 2 };

    explicit CTimeList(CSchDlg& board, QWidget* parent = nullptr);

    // The rows, as the board lists them (records numbered by their row).
    void SetRows(CBoardRows rows);
    QString ItemText(int nRow, int nCol) const override;
    QString RowToolTip(int nRow) const override;

    // A time typed into a cell: "9:30", "09:30", "0930", "930", or the hour
    // alone ("9"); full-width digits too. Empty when it is no time of day.
    struct HourMinute {
        int nHour;
        int nMinute;
    };
    static std::optional<HourMinute> ParseTime(const QString& text);

    void StoreEditText(int nRow, int nCol, const QString& text) override;
    QString GetEditText(int nRow, int nCol) const override;
    void DeleteData(int nRow) override;
    void MakeFusen(int nRow) override;
    void TransferData(int nRow) override;

private:
    // The record of a row: on the selected day, in state 2, numbered nRow.
    std::optional<CRecordBook::iterator> FindRow(int nRow) const;
    void Revert(int nRow);

    CSchDlg& m_board;
    // Shows the row as its record is now.
    void UpdateRow(int nRow, const CMessData& rec);

    CBoardRows m_rows;
    mutable std::vector<QString> m_text; // each row's text, once converted
};
