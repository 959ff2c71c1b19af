#pragma once
// The base of the board's two lists: a table of the rows of a CBoardModel
// with the highlight across the whole row and texts shortened with "...",
// a cell edited in place (a click on the selected row, F2 or Enter; Tab
// goes on to the row's next cell), and the data menu (delete, forward, make
// a sticky note; right button, Shift+F10 or the menu key; a double-click
// makes a note too). The derived list does what the hooks ask with the
// rows' records.
#include "schedule/BoardModel.h"

#include <QBasicTimer>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

class QFontMetrics;
class QMenu;
class CBoardListView;

// Draws a cell as the board always has, and opens a one-line box on it.
class CBoardListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CBoardListDelegate(CBoardListView& view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CBoardListView& m_view;
    mutable QFont m_keyFont;
    mutable QString m_fontKey;
};

class CBoardListView : public QTableView {
    Q_OBJECT
public:
    // Menu 138 and its commands.
    enum {
        IDR_DATA_MENU = 138,
        ID_DATA_DELETE = 32792,
        ID_DATA_TRANSFER = 32793,
        ID_DATA_FUSEN = 32794,
    };

    CBoardListView(CBoardModel::Kind kind, CRecordBook& book, QWidget* parent = nullptr);
    ~CBoardListView() override;

    CBoardModel& Model() const { return *m_pModel; }
    struct Column {
        QString heading;
        int nWidth;
        Qt::Alignment align = Qt::AlignLeft;
    };
    // The columns, set once before the first rows.
    void SetColumns(const std::vector<Column>& columns);
    // The rows, as the board lists them (see CBoardModel::SetRows).
    void SetRows(CBoardRows rows, bool bSameList);
    int ColumnCount() const { return m_pModel->columnCount(); }
    QString ColumnHeading(int nCol) const;
    QHeaderView* header() const { return horizontalHeader(); }
    int ItemCount() const { return m_pModel->rowCount(); }
    void ScrollToTop();
    // What cell (nRow, nCol) shows.
    QString ItemText(int nRow, int nCol) const { return m_pModel->CellText(nRow, nCol); }

    int SelectedRow() const; // -1: none
    void SelectRow(int nRow); // -1 clears

    int RowHeight() const;
    int RowAt(int y) const; // -1 below the rows
    // Row nRow and its cell nCol, in viewport coordinates.
    QRect RowRect(int nRow) const;
    QRect CellRect(int nRow, int nCol) const;
    // The column of row nRow under a point of the viewport, or -1.
    int ColumnAt(int nRow, const QPoint& pt) const;

    // Opens the in-place edit of row nRow in the column under pt (viewport
    // coordinates); false, and no edit, when no column lies there.
    bool BeginLabelEdit(int nRow, const QPoint& pt);
    // Opens the in-place edit of a cell; false when there is none.
    bool EditCell(int nRow, int nCol);
    bool IsEditing() const { return m_nEditCol != -1; }
    int EditRow() const { return m_nEditRow; }
    int EditColumn() const { return m_nEditCol; }
    QLineEdit* Editor() const { return m_pEdit; }
    // Ends an open edit as leaving the cell does: a text typed is stored.
    void FinishEdit() { EndLabelEdit(true, 0); }

    // Menu 138 for the selected row; its commands are greyed without one.
    QMenu* CreateContextMenu(QWidget* parent);

    // text shortened to nWidth pixels: its longest beginning that fits with
    // "...", cut between characters only.
    QString FitText(const QFontMetrics& fm, const QString& text, int nWidth) const;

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
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Headers and scroll bars are laid out once the list shows, not at each
    // step of making and filling it.
    void updateGeometries() override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // Qt's own ends of an edit (the current cell moved) go the list's way.
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class CBoardListDelegate;
    // The delegate's box and its keys: Return stores, Escape cancels, Tab
    // and Shift+Tab store and go on to the next or previous cell.
    bool EditorEvent(QLineEdit* editor, QEvent* event);
    void EndLabelEdit(bool bStore, int nMove);
    void UpdateRowHeight();
    void ApplyWidths();
    // Scrolls up or down, never sideways, until row nRow is in sight.
    void EnsureRowVisible(int nRow);
    // The column an edit from the keyboard opens.
    int KeyboardColumn() const;
    void OpenMenuAt(const QPoint& globalPos, bool bFromKeyboard);

    CBoardModel* m_pModel;
    std::vector<int> m_widths;
    int m_nEditCol = -1;
    int m_nEditRow = -1;
    bool m_bEnding = false;
    bool m_bGeometriesDue = false;
    QPointer<QLineEdit> m_pEdit;
    // A click on the row that was selected already edits the cell clicked,
    // unless a double-click follows.
    QBasicTimer m_timerEdit;
    int m_nPressedRow = -1;
    bool m_bPressedSelected = false;
    QPoint m_ptClick;
};
