#pragma once
// The base of the board's two lists: a report list that draws its rows
// itself (the highlight across the whole row, texts shortened with "..."),
// edits the cell under the mouse in place, and offers the data menu (delete,
// forward, make a sticky note; a double-click makes a note too). It knows
// nothing of records: the derived list gives the texts of its rows and does
// what the hooks ask with the rows' records.
#include <QAbstractItemDelegate>
#include <QPointer>
#include <QString>
#include <QTreeView>
#include <optional>

class QFontMetrics;
class QLineEdit;
class QMenu;
class CListEditModel;

class CListEditView : public QTreeView {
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
    int ItemCount() const;
    // What cell (nRow, nCol) shows.
    virtual QString ItemText(int nRow, int nCol) const = 0;

    int SelectedRow() const; // the first selected row, or -1
    void SelectRow(int nRow);

    // The column of row nRow under a point of the viewport, or -1.
    int ColumnAt(int nRow, const QPoint& pt) const;
    // Opens the in-place edit of row nRow in the column under pt (viewport
    // coordinates); false, and no edit, when no column lies there.
    bool BeginLabelEdit(int nRow, const QPoint& pt);
    bool IsEditing() const { return m_nEditCol != -1; }
    int EditRow() const { return m_nEditRow; }
    int EditColumn() const { return m_nEditCol; }
    QLineEdit* Editor() const;
    // Ends an open edit as leaving the cell does: a text typed is stored.
    void FinishEdit();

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

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class CCellDelegate;
    // The band of column nCol in row nRow, viewport coordinates.
    QRect CellRect(int nRow, int nCol) const;

    CListEditModel* m_pModel;
    int m_nClientWidth = 0;
    int m_nEditCol = -1;
    int m_nEditRow = -1;
    QPointer<QLineEdit> m_pEdit;      // the open edit box
    std::optional<QString> m_typed;   // its text, once committed
    std::optional<QPoint> m_ptClick;  // where the click that asks for an edit was
};
