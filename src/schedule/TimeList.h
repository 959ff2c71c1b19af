#pragma once
// The time schedule list of the board: the entries of the selected day,
// their start, end and text editable in place, each deletable, forwardable
// and turnable back into a sticky note.
#include "data/MessData.h"
#include "data/RecordBook.h"
#include "schedule/BoardList.h"
#include "schedule/BoardRows.h"

#include <optional>
#include <QString>

class CSchDlg;

class CTimeList : public CBoardListView {
    Q_OBJECT
public:
    enum Column { ColStart = CBoardModel::DayStart, ColEnd = CBoardModel::DayEnd, ColText = CBoardModel::DayText };

    explicit CTimeList(CSchDlg& board, QWidget* parent = nullptr);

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
    CSchDlg& m_board;
};
