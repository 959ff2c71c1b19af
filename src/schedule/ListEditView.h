#pragma once
// The base of the board's two lists: a report list that draws its rows
// itself (the highlight across the whole row, texts shortened with "..."),
// edits the cell under the mouse in place, and offers the data menu (delete,
// forward, make a sticky note; a double-click makes a note too). It knows
// nothing of records: the derived list gives the texts of its rows and does
// what the hooks ask with the rows' records.
//
// Only the rows in sight are ever measured or drawn, so a list of many
// thousand rows opens as fast as a short one.
#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <optional>
#include <vector>

class QFontMetrics;
class QHeaderView;
class QMenu;
class QStandardItemModel;

class CListEditView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Menu 138 and its commands.
    enum {
        IDR_DATA_MENU = 138,
        ID_DATA_DELETE = 32792,
        ID_DATA_TRANSFER = 32793,
        ID_DATA_FUSEN = 32794,
    };

    explicit CListEditView(QWidget* parent = nullptr);
    ~CListEditView() override;

    void InsertColumn(int nCol, const QString& heading, int nWidth,
                      Qt::Alignment align = Qt::AlignLeft);
    int ColumnCount() const;
    QString ColumnHeading(int nCol) const;
    QHeaderView* header() const { return m_pHeader; }
    int ItemCount() const { return m_nRows; }
    void ScrollToTop();
    // What cell (nRow, nCol) shows.
    virtual QString ItemText(int nRow, int nCol) const = 0;

    int SelectedRow() const { return m_nSelected; } // -1: none
    void SelectRow(int nRow);                        // -1 clears

    int RowHeight() const { return m_nRowHeight; }
    int RowAt(int y) const; // -1 below the rows
    // Row nRow and its cell nCol, in viewport coordinates.
    QRect RowRect(int nRow) const;
    QRect CellRect(int nRow, int nCol) const;
    // The column of row nRow under a point of the viewport, or -1.
    int ColumnAt(int nRow, const QPoint& pt) const;

    // Opens the in-place edit of row nRow in the column under pt (viewport
    // coordinates); false, and no edit, when no column lies there.
    bool BeginLabelEdit(int nRow, const QPoint& pt);
    bool IsEditing() const { return m_nEditCol != -1; }
    int EditRow() const { return m_nEditRow; }
    int EditColumn() const { return m_nEditCol; }
    QLineEdit* Editor() const { return m_pEdit; }
    // Ends an open edit as leaving the cell does: a text typed is stored.
    void FinishEdit() { EndLabelEdit(true); }

    // Menu 138 for the selected row; its commands are greyed without one.
    QMenu* CreateContextMenu(QWidget* parent);

    // text shortened to nWidth pixels: its longest beginning that fits with
    // "...", cut between characters only.
    virtual QString FitText(const QFontMetrics& fm, const QString& text, int nWidth) const;

    // The hooks of the derived lists.
    virtual void StoreEditText(int nRow, int nCol, const QString& text);
    virtual QString GetEditText(int nRow, int nCol) const;
    virtual void DeleteData(int nRow);
    virtual void MakeFusen(int nRow);
    virtual void TransferData(int nRow);

signals:
    // An in-place edit ended, stored or not.
    void editFinished();

protected:
    // The derived list's rows changed: all of them, or one.
    void RowsReset(int nRows);
    void RowChanged(int nRow);

    // Draws one row: highlight, texts, grid, focus.
    virtual void DrawItem(QPainter& painter, int nRow) const;
    // The tooltip of row nRow; none by default.
    virtual QString RowToolTip(int /*nRow*/) const { return {}; }

    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void EndLabelEdit(bool bStore);
    void UpdateGeometries();
    void EnsureVisible(int nRow);
    int FirstVisibleRow() const;

    QStandardItemModel* m_pColumns; // the header's sections
    QHeaderView* m_pHeader;
    std::vector<Qt::Alignment> m_align;
    int m_nRows = 0;
    int m_nSelected = -1;
    int m_nRowHeight = 0;
    int m_nClientWidth = 0;
    int m_nEditCol = -1;
    int m_nEditRow = -1;
    bool m_bEnding = false;
    QPointer<QLineEdit> m_pEdit;
    // A click on the row that was selected already edits the cell clicked,
    // unless a double-click follows.
    QBasicTimer m_timerEdit;
    int m_nPressedRow = -1;
    bool m_bPressedSelected = false;
    QPoint m_ptClick;
};
