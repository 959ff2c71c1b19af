#pragma once
// The schedule board "スケジュール表": a month of 42 day cells with the
// number of entries of each day, the time schedule of the selected day and
// the TODO list of the undated entries. The board keeps no records of its
// own: it reads them from the record book whenever it fills, and changes
// them only through it.
#include "platform/TimeValue.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class CBtnDate;
class CMessData;
class CNoteTable;
class CRecordBook;
class CSosinDlg;
class CTimeList;
class CTodoList;
class CUpDown;
class QLineEdit;

class CSchDlg : public QDialog {
    Q_OBJECT
public:
    enum ControlId {
        IDD = 137,
        IDC_LIST_TODO = 1013,
        IDC_LIST_TIME = 1014,
        IDC_SPIN_MONTH = 1015,
        IDC_EDIT_YEAR = 1016,
        IDC_EDIT_MONTH = 1017,
        IDC_MAKE_TODO = 1026,
        IDC_CSV_OUT = 1032,
    };
    static constexpr int kCells = 42;
    // Month steps reach this far from the month the board was opened in.
    static constexpr int kFirstStep = -30;
    static constexpr int kLastStep = 29;

    // Runs the compose dialog after preset, carries it out on OK and
    // returns the dialog's result.
    using ComposeFn = std::function<int(const std::function<void(CSosinDlg&)>& preset)>;
    // Writes the month shown to the CSV file; nothing on success, else the
    // text that tells the user why not.
    using CsvExporter = std::function<std::optional<QString>(int nYear, int nMonth)>;

    struct Services {
        CRecordBook& records;
        CNoteTable& notes;
        ComposeFn compose;
        CsvExporter exportCsv; // empty: the CSV button is greyed
    };

    explicit CSchDlg(Services services, QWidget* parent = nullptr);
    ~CSchDlg() override;

    // The id of day cell i (0-41) in the dialog template.
    static int DayId(int nCell);

    // Shows the month of tmDate with that day selected and lists its entries.
    void SelectDate(korvid::TimeValue tmDate);
    void FillTodoList();
    // The board's entries of a day (at 00:00); bFill also lists them in the
    // time schedule list.
    int CountSchedule(korvid::TimeValue tmDay, bool bFill);
    // The text a list shows for an entry: its text, and "　from" and the
    // sender when it came from someone.
    static QString EntryText(std::string_view text, std::string_view from);
    // A text typed into a list as the records keep it (CP932); empty, and the
    // user told which character cannot be kept, when one cannot.
    static std::optional<std::string> StorableText(QWidget* parent, const QString& text);

    // The openers of the compose dialog: a day's entry (then the day is
    // selected again), a TODO entry (then the TODO list is filled again),
    // and forwarding an entry's copy. Each returns the dialog's result.
    int ComposeOn(korvid::TimeValue tmDate);
    void OnMakeTodo();
    int Forward(const CMessData& rec);
    void OnCsvOut();
    // A step of the month up-down: the month nStep months after the one the
    // board was opened in, its 1st selected.
    void OnMonthScroll(int nStep);
    // The keys of the day cells: the selected day nDays on (a week is 7),
    // or the same day nMonths on (the month's last day where it is shorter).
    void StepDays(int nDays);
    void StepMonths(int nMonths);

    CRecordBook& Records() const { return m_services.records; }
    CNoteTable& Notes() const { return m_services.notes; }

    // Changes the board makes to the records itself, and then shows itself:
    // while one runs, the book's news of it is not shown a second time.
    class OwnChange {
    public:
        explicit OwnChange(CSchDlg& board) : m_board(board) { ++m_board.m_nOwnChanges; }
        ~OwnChange() { --m_board.m_nOwnChanges; }
        OwnChange(const OwnChange&) = delete;
        OwnChange& operator=(const OwnChange&) = delete;

    private:
        CSchDlg& m_board;
    };

    QWidget* Control(int nId) const { return m_controls.value(nId); }
    CBtnDate* Day(int nCell) const { return m_btnDay[nCell]; }
    CTimeList* TimeList() const { return m_pListTime; }
    CTodoList* TodoList() const { return m_pListTodo; }
    CUpDown* SpinMonth() const { return m_pSpinMonth; }
    QLineEdit* YearEdit() const { return m_pEditYear; }
    QLineEdit* MonthEdit() const { return m_pEditMonth; }

    korvid::TimeValue m_tmSelect = 0; // the selected day at 00:00
    korvid::TimeValue m_tmToday = 0;  // when the board was opened

protected:
    void done(int nResult) override;
    // Left and Right step the month from the lists too, as from the month
    // arrows; in an open cell they move the text cursor.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A click on the board's background ends an open cell edit, stored.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnRecordChanged(const CMessData& rec);
    void RunPendingRefresh();

    Services m_services;
    QHash<int, QWidget*> m_controls;
    std::array<CBtnDate*, kCells> m_btnDay {};
    CTimeList* m_pListTime = nullptr;
    CTodoList* m_pListTodo = nullptr;
    CUpDown* m_pSpinMonth = nullptr;
    QLineEdit* m_pEditYear = nullptr;
    QLineEdit* m_pEditMonth = nullptr;
    korvid::TimeValue m_tmListed = -1; // the day the time list shows
    int m_nListener = -1;
    int m_nBeforeListener = -1;
    int m_nOwnChanges = 0;
    // News of the records that came during an in-place edit, shown when it ends.
    std::optional<korvid::TimeValue> m_pendingDay;
    bool m_bPendingTodo = false;
};
