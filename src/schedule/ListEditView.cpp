#include "schedule/ListEditView.h"

#include <QAbstractTableModel>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <memory>
#include <utility>
#include <vector>

namespace {

const QColor kGridLine(208, 208, 208);

int RowHeightFor(const QFont& font)
{
    return QFontMetrics(font).height() + 4;
}

} // namespace

// The rows as the view sees them: their number, and texts asked of the list.
class CListEditModel : public QAbstractTableModel {
public:
    explicit CListEditModel(CListEditView& view)
        : QAbstractTableModel(&view)
        , m_view(view)
    {
    }

    struct Column {
        QString heading;
        Qt::Alignment align;
    };

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_nRows; }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return m_view.ItemText(index.row(), index.column());
        case Qt::TextAlignmentRole: return QVariant::fromValue(Align(index.column()));
        default: return {};
        }
    }
    QVariant headerData(int nSection, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || nSection < 0 || nSection >= columnCount())
            return {};
        if (role == Qt::DisplayRole)
            return m_columns[nSection].heading;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Align(nSection) | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
    }

    Qt::Alignment Align(int nCol) const
    {
        return nCol >= 0 && nCol < columnCount() ? m_columns[nCol].align : Qt::AlignLeft;
    }
    void InsertColumn(int nCol, Column column)
    {
        nCol = std::clamp(nCol, 0, columnCount());
        beginInsertColumns({}, nCol, nCol);
        m_columns.insert(m_columns.begin() + nCol, std::move(column));
        endInsertColumns();
    }
    void Reset(int nRows)
    {
        beginResetModel();
        m_nRows = nRows;
        endResetModel();
    }
    void Changed(int nRow)
    {
        if (nRow >= 0 && nRow < m_nRows)
            emit dataChanged(index(nRow, 0), index(nRow, columnCount() - 1));
    }

private:
    CListEditView& m_view;
    int m_nRows = 0;
    std::vector<Column> m_columns;
};

// Makes, fills and places the edit box of a cell; the rows themselves are
// drawn by the view.
class CCellDelegate : public QStyledItemDelegate {
public:
    explicit CCellDelegate(CListEditView& view)
        : QStyledItemDelegate(&view)
        , m_view(view)
    {
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* edit = new QLineEdit(parent);
        m_view.m_pEdit = edit;
        return edit;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // The list may hand over other text than the cell shows (the bare
        // text without its sender).
        static_cast<QLineEdit*>(editor)->setText(m_view.GetEditText(index.row(), index.column()));
    }
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override
    {
        // The view stores the text through the list's hook.
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem&,
                              const QModelIndex& index) const override
    {
        // Over the cell's band, one pixel above and below it.
        editor->setGeometry(m_view.CellRect(index.row(), index.column()).adjusted(0, -1, 0, 1));
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(0, RowHeightFor(option.font));
    }
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}

private:
    CListEditView& m_view;
};

CListEditView::CListEditView(QWidget* parent)
    : QTreeView(parent)
    , m_pModel(new CListEditModel(*this))
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A click on the selected row edits the cell under the mouse, as does F2.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setItemDelegate(new CCellDelegate(*this));
    setModel(m_pModel);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->setHighlightSections(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

CListEditView::~CListEditView() = default;

void CListEditView::InsertColumn(int nCol, const QString& heading, int nWidth, Qt::Alignment align)
{
    m_pModel->InsertColumn(nCol, {heading, align});
    header()->resizeSection(nCol, nWidth);
}

int CListEditView::ColumnCount() const
{
    return m_pModel->columnCount();
}

int CListEditView::ItemCount() const
{
    return m_pModel->rowCount();
}

void CListEditView::RowsReset(int nRows)
{
    m_pModel->Reset(nRows);
}

void CListEditView::RowChanged(int nRow)
{
    m_pModel->Changed(nRow);
}

int CListEditView::SelectedRow() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    int nFirst = -1;
    for (const QModelIndex& index : rows)
        if (nFirst < 0 || index.row() < nFirst)
            nFirst = index.row();
    return nFirst;
}

void CListEditView::SelectRow(int nRow)
{
    if (nRow < 0 || nRow >= ItemCount()) {
        clearSelection();
        return;
    }
    selectionModel()->setCurrentIndex(m_pModel->index(nRow, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QRect CListEditView::CellRect(int nRow, int nCol) const
{
    const QRect row = visualRect(m_pModel->index(nRow, 0));
    return QRect(header()->sectionViewportPosition(nCol), row.top(), header()->sectionSize(nCol),
                 row.height());
}

int CListEditView::ColumnAt(int nRow, const QPoint& pt) const
{
    if (nRow < 0 || nRow >= ItemCount())
        return -1;
    for (int nCol = 0; nCol < ColumnCount(); ++nCol)
        if (CellRect(nRow, nCol).contains(pt))
            return nCol;
    return -1;
}

QLineEdit* CListEditView::Editor() const
{
    return m_pEdit;
}

bool CListEditView::BeginLabelEdit(int nRow, const QPoint& pt)
{
    if (IsEditing())
        return false;
    const int nCol = ColumnAt(nRow, pt);
    if (nCol < 0)
        return false; // nothing under the mouse: an edit asked for from the keyboard
    m_nEditRow = nRow;
    m_nEditCol = nCol;
    m_typed.reset();
    if (!QTreeView::edit(m_pModel->index(nRow, nCol), AllEditTriggers, nullptr)) {
        m_nEditRow = m_nEditCol = -1;
        return false;
    }
    viewport()->update();
    return true;
}

bool CListEditView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (trigger == SelectedClicked) {
        // Qt opens the edit a double-click time later, if no double-click
        // comes; the cell is the one that was clicked.
        if (event && event->type() == QEvent::MouseButtonRelease)
            m_ptClick = static_cast<QMouseEvent*>(event)->position().toPoint();
        return QTreeView::edit(index, trigger, event);
    }
    if (trigger == EditKeyPressed || trigger == AllEditTriggers) {
        if (!index.isValid())
            return false;
        const QPoint pt = std::exchange(m_ptClick, std::nullopt)
                              .value_or(viewport()->mapFromGlobal(QCursor::pos()));
        return BeginLabelEdit(index.row(), pt);
    }
    return QTreeView::edit(index, trigger, event);
}

void CListEditView::commitData(QWidget* editor)
{
    if (IsEditing() && editor == m_pEdit)
        m_typed = m_pEdit->text();
}

void CListEditView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (!IsEditing() || editor != m_pEdit) {
        QTreeView::closeEditor(editor, hint);
        return;
    }
    const int nRow = m_nEditRow;
    const int nCol = m_nEditCol;
    const std::optional<QString> typed = std::exchange(m_typed, std::nullopt);
    // Tab ends the edit; it does not walk on to the next cell.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem)
        hint = QAbstractItemDelegate::NoHint;
    m_pEdit = nullptr;
    QTreeView::closeEditor(editor, hint);
    m_nEditRow = m_nEditCol = -1;
    clearSelection();
    selectionModel()->clearCurrentIndex();
    viewport()->update();
    // An emptied cell counts as cancelled.
    if (typed && !typed->isEmpty() && nRow < ItemCount())
        StoreEditText(nRow, nCol, *typed);
    emit editFinished();
}

void CListEditView::FinishEdit()
{
    if (!IsEditing() || !m_pEdit)
        return;
    QLineEdit* editor = m_pEdit;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

QMenu* CListEditView::CreateContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const struct {
        int nId;
        const char* pszText;
        void (CListEditView::*hook)(int);
    } items[] = {
        {ID_DATA_DELETE, "データ削除", &CListEditView::DeleteData},
        {ID_DATA_TRANSFER, "データ転送 ...", &CListEditView::TransferData},
        {ID_DATA_FUSEN, "付箋化する", &CListEditView::MakeFusen},
    };
    const bool bRow = SelectedRow() >= 0;
    for (const auto& item : items) {
        QAction* action = menu->addAction(QString::fromUtf8(item.pszText));
        action->setData(item.nId);
        action->setEnabled(bRow);
        connect(action, &QAction::triggered, this, [this, hook = item.hook] {
            const int nRow = SelectedRow();
            if (nRow >= 0)
                (this->*hook)(nRow);
        });
    }
    return menu;
}

QString CListEditView::FitText(const QFontMetrics& fm, const QString& text, int nWidth) const
{
    if (text.isEmpty() || fm.horizontalAdvance(text) <= nWidth)
        return text;
    const QString dots = QStringLiteral("...");
    const int nDots = fm.horizontalAdvance(dots);
    // Where a cut may fall: between characters, never inside one (a
    // surrogate pair, a letter with its accents).
    std::vector<qsizetype> cuts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype pos = finder.toNextBoundary(); pos > 0 && pos < text.size(); pos = finder.toNextBoundary())
        cuts.push_back(pos);
    // The longest beginning that fits with the dots; at least one character.
    std::size_t lo = 0, hi = cuts.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (fm.horizontalAdvance(text.left(cuts[mid - 1])) + nDots <= nWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    const qsizetype nKeep = lo > 0 ? cuts[lo - 1] : (cuts.empty() ? text.size() : cuts.front());
    return text.left(nKeep) + dots;
}

void CListEditView::StoreEditText(int, int, const QString&) {}

QString CListEditView::GetEditText(int nRow, int nCol) const
{
    return ItemText(nRow, nCol);
}

void CListEditView::DeleteData(int) {}
void CListEditView::MakeFusen(int) {}
void CListEditView::TransferData(int) {}

void CListEditView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // Rows are what the list scrolls to: a click on a wide cell does not
    // pull the columns sideways.
    const int nX = horizontalScrollBar()->value();
    QTreeView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(nX);
}

void CListEditView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    const int nRow = index.row();
    const int nCols = ColumnCount();
    if (nCols == 0)
        return;
    // The row from the first column to the last, or to 2 pixels short of
    // the right edge when the columns end before it.
    const int nLeft = header()->sectionViewportPosition(0);
    int nRight = header()->sectionViewportPosition(nCols - 1) + header()->sectionSize(nCols - 1);
    if (nRight < m_nClientWidth)
        nRight = m_nClientWidth - 2;
    const QRect rcRow(nLeft, option.rect.top(), nRight - nLeft, option.rect.height());

    painter->save();
    // Highlighted whether or not the list has the focus; not while a cell
    // of the list is being edited.
    const bool bSelected = selectionModel()->isRowSelected(nRow, QModelIndex()) && !IsEditing();
    const QPalette& pal = palette();
    painter->fillRect(rcRow, pal.color(QPalette::Active, bSelected ? QPalette::Highlight : QPalette::Base));
    painter->setPen(pal.color(QPalette::Active, bSelected ? QPalette::HighlightedText : QPalette::Text));

    const QFontMetrics fm(font());
    for (int nCol = 0; nCol < nCols; ++nCol) {
        if (nRow == m_nEditRow && nCol == m_nEditCol)
            continue; // only the edit box shows its text
        const QRect band = CellRect(nRow, nCol);
        const QRect rcText = nCol == 0 ? band.adjusted(2, 0, -2, 0) : band.adjusted(6, 0, -6, 0);
        painter->drawText(rcText, m_pModel->Align(nCol) | Qt::AlignVCenter | Qt::TextSingleLine,
                          FitText(fm, ItemText(nRow, nCol), rcText.width()));
    }

    painter->setPen(kGridLine);
    painter->drawLine(nLeft, rcRow.bottom(), viewport()->width(), rcRow.bottom());
    for (int nCol = 0; nCol < nCols; ++nCol) {
        const int x = CellRect(nRow, nCol).right();
        painter->drawLine(x, rcRow.top(), x, rcRow.bottom());
    }

    if (hasFocus() && currentIndex().row() == nRow && !IsEditing()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rcRow.adjusted(0, 0, 0, -1);
        focus.backgroundColor = pal.color(QPalette::Active, bSelected ? QPalette::Highlight : QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
    }
    painter->restore();
}

void CListEditView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    // The grid goes on below the last row, down to the bottom of the list.
    const int nCols = ColumnCount();
    if (nCols == 0)
        return;
    QPainter painter(viewport());
    painter.setPen(kGridLine);
    const int nHeight = RowHeightFor(font());
    int y = 0;
    if (ItemCount() > 0)
        y = visualRect(m_pModel->index(ItemCount() - 1, 0)).bottom() + 1;
    const int nTop = y;
    for (y += nHeight - 1; y < viewport()->height(); y += nHeight)
        painter.drawLine(0, y, viewport()->width(), y);
    for (int nCol = 0; nCol < nCols; ++nCol) {
        const int x = header()->sectionViewportPosition(nCol) + header()->sectionSize(nCol) - 1;
        painter.drawLine(x, nTop, x, viewport()->height());
    }
}

void CListEditView::mousePressEvent(QMouseEvent* event)
{
    m_ptClick.reset();
    const QModelIndex index = indexAt(event->position().toPoint());
    QTreeView::mousePressEvent(event);
    // A press beside the rows leaves no row selected.
    if (!index.isValid()) {
        clearSelection();
        selectionModel()->clearCurrentIndex();
    }
}

void CListEditView::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_ptClick.reset();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // Cancels the edit that the first click on a selected row asked for.
    QTreeView::edit(index, DoubleClicked, event);
    const int nRow = SelectedRow();
    if (nRow >= 0)
        MakeFusen(nRow);
    event->accept();
}

void CListEditView::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu(CreateContextMenu(this));
    activateWindow();
    menu->exec(event->globalPos());
}

void CListEditView::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    viewport()->update();
}

void CListEditView::focusOutEvent(QFocusEvent* event)
{
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

void CListEditView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    m_nClientWidth = viewport()->width();
}
