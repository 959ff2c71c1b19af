#pragma once
// One day cell of the schedule board's month grid: paints its day number
// in the colour of its weekday or holiday, its number of entries and the
// board's selection; a click selects its day on the board, a double-click
// writes an entry for its day. By keyboard the selected day's cell takes
// the focus: the arrows move the day, Page Up and Page Down the month, Enter
// writes an entry; a screen reader hears its date, weekday or holiday and
// number of entries.
#include "platform/TimeValue.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>

class CSchDlg;

class CBtnDate : public QAbstractButton {
    Q_OBJECT
public:
    // Fills and frames of the paint.
    static const QColor kEntryFill;   // the day has entries
    static const QColor kEmptyFill;   // no entries, or a blank cell
    static const QColor kSaturday;

    CBtnDate(CSchDlg& board, QWidget* parent = nullptr);

    // The text colour of a day: Sunday red, Saturday blue, other days
    // black, and red for a holiday or the Monday after a Sunday holiday.
    static QColor DayColor(korvid::TimeValue tmDate);
    // The texts' rectangles, as the paint places them.
    QRect DayRect() const;
    QRect CountRect() const;

    // What the board sets for every cell before it repaints the grid.
    int m_nCount = 0;
    QString m_strDay;                // empty: a blank cell outside the month
    korvid::TimeValue m_tmDate = 0;  // the cell's day at 00:00
    bool m_bSelect = false;

    void OnClicked();
    void OnDoubleClicked();

    // What a screen reader says of the cell: "2002年9月10日 火曜日 3件".
    QString SpokenName() const;
    // Installs the cells' accessible interface (once).
    static void InstallAccessibility();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    CSchDlg& m_board;
};
