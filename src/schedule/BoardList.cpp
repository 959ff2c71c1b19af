#include "schedule/BoardList.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <memory>

namespace {

const QColor kGridLine(208, 208, 208);

// Shortened texts as drawn, by font, width and text: the rows shown when a
// list is opened again, or scrolled back, need no measuring. Kept small.
class CFittedTexts {
public:
    const QString* Find(const QString& key) const
    {
        const auto it = m_texts.constFind(key);
        return it == m_texts.constEnd() ? nullptr : &*it;
    }
    void Insert(const QString& key, const QString& text)
    {
        if (m_texts.size() >= kMax)
            m_texts.clear();
        m_texts.insert(key, text);
    }

private:
    static constexpr qsizetype kMax = 4096;
    QHash<QString, QString> m_texts;
};

CFittedTexts& FittedTexts()
{
    static CFittedTexts texts;
    return texts;
}

} // namespace

CBoardListDelegate::CBoardListDelegate(CBoardListView& view)
    : QStyledItemDelegate(&view)
    , m_view(view)
{
}

void CBoardListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Highlighted whether or not the list has the focus; not while a cell
    // of the list is being edited.
    const bool bSelected = (option.state & QStyle::State_Selected) && !m_view.IsEditing();
    const QPalette& pal = m_view.palette();
    const QRect band = option.rect;
    painter->fillRect(band, pal.color(QPalette::Active, bSelected ? QPalette::Highlight : QPalette::Base));
    if (index.row() == m_view.EditRow() && index.column() == m_view.EditColumn())
        return; // only the edit box shows its text
    painter->setPen(pal.color(QPalette::Active, bSelected ? QPalette::HighlightedText : QPalette::Text));

    // Single line, centred vertically as Qt::AlignVCenter would, placed by
    // hand: laying out each cell's text again costs more than drawing it.
    const QFont& font = m_view.font();
    if (m_fontKey.isEmpty() || !(font == m_keyFont)) { // the key is slow to make: once a font
        m_keyFont = font;
        m_fontKey = font.key() + QLatin1Char('\x1f');
    }
    const QFontMetrics fm = m_view.fontMetrics();
    const QFontMetricsF fmF(font);
    const qreal yBase = band.top() + (band.height() - (fmF.ascent() + fmF.descent())) / 2 + fmF.ascent();
    const QRect rcText = index.column() == 0 ? band.adjusted(2, 0, -2, 0) : band.adjusted(6, 0, -6, 0);
    const QString full = m_view.Model().CellText(index.row(), index.column());
    const QString key = m_fontKey + QString::number(rcText.width()) + QLatin1Char('\x1f') + full;
    QString text;
    if (const QString* fitted = FittedTexts().Find(key)) {
        text = *fitted;
    } else {
        text = m_view.FitText(fm, full, rcText.width());
        FittedTexts().Insert(key, text);
    }
    // Line breaks of a message show as spaces on its one line.
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    qreal x = rcText.left();
    const Qt::Alignment align = m_view.Model().ColumnAlignment(index.column());
    if (align & (Qt::AlignRight | Qt::AlignHCenter)) {
        const qreal nFree = rcText.width() - fmF.horizontalAdvance(text);
        x += align & Qt::AlignRight ? nFree : nFree / 2;
    }
    // Only a text cut to its first character may still be too wide.
    if (text.size() <= 4) {
        painter->save();
        painter->setClipRect(rcText, Qt::IntersectClip);
        painter->drawText(QPointF(x, yBase), text);
        painter->restore();
    } else {
        painter->drawText(QPointF(x, yBase), text);
    }
}

QWidget* CBoardListDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* edit = new QLineEdit(parent);
    edit->setFrame(true);
    m_view.m_pEdit = edit;
    return edit;
}

void CBoardListDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* edit = static_cast<QLineEdit*>(editor);
    // The list may hand over other text than the cell shows (the bare text
    // without its sender).
    edit->setText(m_view.GetEditText(index.row(), index.column()));
    edit->selectAll();
}

void CBoardListDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    // An emptied cell counts as cancelled.
    const QString text = static_cast<QLineEdit*>(editor)->text();
    if (!text.isEmpty())
        model->setData(index, text, Qt::EditRole);
}

void CBoardListDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const
{
    editor->setGeometry(option.rect.adjusted(0, -1, 0, 1));
}

bool CBoardListDelegate::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && edit == m_view.m_pEdit) {
        if (event->type() == QEvent::FocusOut) {
            m_view.EditorEvent(edit, event);
            return false;
        }
        if (m_view.EditorEvent(edit, event))
            return true;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

CBoardListView::CBoardListView(CBoardModel::Kind kind, CRecordBook& book, QWidget* parent)
    : QTableView(parent)
    , m_pModel(new CBoardModel(kind, book, this))
{
    m_pModel->onStore = [this](int nRow, int nCol, const QString& text) { StoreEditText(nRow, nCol, text); };
    setItemDelegate(new CBoardListDelegate(*this));
    setFocusPolicy(Qt::StrongFocus);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers); // the list opens its cells itself
    setTabKeyNavigation(false); // Tab leaves the list; in an open cell it goes to the next
    setAutoScroll(false);       // the list scrolls to rows, never sideways to a cell
    setShowGrid(false);         // drawn in the board's grey, under the rows too
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    QHeaderView* head = horizontalHeader();
    head->setStretchLastSection(false);
    head->setSectionsMovable(false);
    head->setSectionsClickable(false);
    head->setHighlightSections(false);
    head->setSectionResizeMode(QHeaderView::Interactive);
    head->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    head->setFocusPolicy(Qt::NoFocus);
    UpdateRowHeight();
}

CBoardListView::~CBoardListView() = default;

void CBoardListView::SetColumns(const std::vector<Column>& columns)
{
    std::vector<CBoardModel::Column> heads;
    for (const Column& col : columns)
        heads.push_back({col.heading, col.align});
    m_pModel->SetColumns(std::move(heads));
    m_widths.clear();
    for (const Column& col : columns)
        m_widths.push_back(col.nWidth);
    if (model() != m_pModel)
        setModel(m_pModel);
    ApplyWidths();
}

void CBoardListView::ApplyWidths()
{
    for (std::size_t i = 0; i < m_widths.size(); ++i)
        horizontalHeader()->resizeSection(static_cast<int>(i), m_widths[i]);
}

void CBoardListView::SetRows(CBoardRows rows, bool bSameList)
{
    FinishEdit();
    m_pModel->SetRows(std::move(rows), bSameList);
}

QString CBoardListView::ColumnHeading(int nCol) const
{
    return m_pModel->headerData(nCol, Qt::Horizontal, Qt::DisplayRole).toString();
}

void CBoardListView::UpdateRowHeight()
{
    verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
}

int CBoardListView::RowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

void CBoardListView::ScrollToTop()
{
    verticalScrollBar()->setValue(0);
}

int CBoardListView::SelectedRow() const
{
    if (!selectionModel())
        return -1; // no rows yet
    const QItemSelection selection = selectionModel()->selection();
    return selection.isEmpty() ? -1 : selection.first().top();
}

void CBoardListView::SelectRow(int nRow)
{
    if (!selectionModel())
        return;
    if (nRow < 0 || nRow >= ItemCount()) {
        selectionModel()->clearSelection();
        viewport()->update();
        return;
    }
    const int nCol = currentIndex().isValid() ? currentIndex().column() : KeyboardColumn();
    selectionModel()->setCurrentIndex(m_pModel->index(nRow, nCol),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EnsureRowVisible(nRow);
    viewport()->update();
}

void CBoardListView::EnsureRowVisible(int nRow)
{
    const int nVisible = std::max(1, viewport()->height() / std::max(RowHeight(), 1));
    QScrollBar* bar = verticalScrollBar();
    if (nRow < bar->value())
        bar->setValue(nRow);
    else if (nRow >= bar->value() + nVisible)
        bar->setValue(nRow - nVisible + 1);
}

int CBoardListView::RowAt(int y) const
{
    if (y < 0)
        return -1;
    return rowAt(y);
}

QRect CBoardListView::RowRect(int nRow) const
{
    return QRect(0, rowViewportPosition(nRow), viewport()->width(), RowHeight());
}

QRect CBoardListView::CellRect(int nRow, int nCol) const
{
    return QRect(columnViewportPosition(nCol), rowViewportPosition(nRow), columnWidth(nCol), RowHeight());
}

int CBoardListView::ColumnAt(int nRow, const QPoint& pt) const
{
    if (nRow < 0 || nRow >= ItemCount() || !RowRect(nRow).contains(pt))
        return -1;
    return columnAt(pt.x());
}

int CBoardListView::KeyboardColumn() const
{
    // The TODO's date cannot be changed: its text opens first.
    return m_pModel->ListKind() == CBoardModel::Kind::Todo ? m_pModel->TextColumn() : 0;
}

bool CBoardListView::BeginLabelEdit(int nRow, const QPoint& pt)
{
    if (IsEditing())
        return false;
    const int nCol = ColumnAt(nRow, pt);
    if (nCol < 0)
        return false; // nothing under the mouse
    return EditCell(nRow, nCol);
}

bool CBoardListView::EditCell(int nRow, int nCol)
{
    if (IsEditing() || nRow < 0 || nRow >= ItemCount() || nCol < 0 || nCol >= ColumnCount())
        return false;
    m_timerEdit.stop();
    const QModelIndex index = m_pModel->index(nRow, nCol);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // Sideways only for a cell wholly out of sight (one opened by Tab).
    if (!viewport()->rect().intersects(CellRect(nRow, nCol)))
        scrollTo(index);
    EnsureRowVisible(nRow);
    m_nEditRow = nRow;
    m_nEditCol = nCol;
    m_pEdit = nullptr;
    if (!edit(index, QAbstractItemView::AllEditTriggers, nullptr) || !m_pEdit) {
        m_nEditRow = m_nEditCol = -1;
        return false;
    }
    m_pEdit->show();
    m_pEdit->setFocus();
    viewport()->update();
    return true;
}

void CBoardListView::EndLabelEdit(bool bStore, int nMove)
{
    if (!IsEditing() || m_bEnding)
        return;
    m_bEnding = true;
    const int nRow = m_nEditRow;
    const int nCol = m_nEditCol;
    QLineEdit* edit = m_pEdit;
    const QString text = edit ? edit->text() : QString();
    m_pEdit = nullptr;
    m_nEditRow = m_nEditCol = -1;
    if (edit) {
        const bool bHadFocus = edit->hasFocus();
        QTableView::closeEditor(edit, QAbstractItemDelegate::NoHint);
        if (bHadFocus)
            setFocus();
    }
    // Either way the row ends up unselected.
    SelectRow(-1);
    m_bEnding = false;
    // An emptied cell counts as cancelled.
    if (bStore && !text.isEmpty() && nRow < ItemCount())
        m_pModel->setData(m_pModel->index(nRow, nCol), text, Qt::EditRole);
    // Tab goes on to the row's next cell, if the row is still there.
    if (nMove != 0 && nRow < ItemCount() && EditCell(nRow, nCol + nMove))
        return;
    emit editFinished();
}

bool CBoardListView::EditorEvent(QLineEdit* editor, QEvent* event)
{
    if (editor != m_pEdit)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: EndLabelEdit(true, 0); return true;
        case Qt::Key_Tab: EndLabelEdit(true, 1); return true;
        case Qt::Key_Backtab: EndLabelEdit(true, -1); return true;
        case Qt::Key_Escape: EndLabelEdit(false, 0); return true;
        default: return false;
        }
    case QEvent::FocusOut:
        // Leaving the cell stores it; the edit box's own menu does not.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            EndLabelEdit(true, 0);
        return false;
    default: return false;
    }
}

void CBoardListView::commitData(QWidget* editor)
{
    // The list's own end of the edit stores, once.
    if (editor == m_pEdit || m_bEnding)
        return;
    QTableView::commitData(editor);
}

void CBoardListView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (!m_bEnding && editor && editor == m_pEdit) {
        EndLabelEdit(hint != QAbstractItemDelegate::RevertModelCache, 0);
        return;
    }
    QTableView::closeEditor(editor, hint);
}

QMenu* CBoardListView::CreateContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const struct {
        int nId;
        const char* pszText;
        void (CBoardListView::*hook)(int);
    } items[] = {
        {ID_DATA_DELETE, "データ削除", &CBoardListView::DeleteData},
        {ID_DATA_TRANSFER, "データ転送 ...", &CBoardListView::TransferData},
        {ID_DATA_FUSEN, "付箋化する", &CBoardListView::MakeFusen},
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

QString CBoardListView::FitText(const QFontMetrics& fm, const QString& text, int nWidth) const
{
    if (text.isEmpty())
        return text;
    // Cuts fall between characters, never inside one (a surrogate pair, a
    // letter with its accents); cuts[i] ends the first i + 1 characters.
    std::vector<qsizetype> cuts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary())
        cuts.push_back(pos);
    if (cuts.empty() || cuts.back() != text.size())
        cuts.push_back(text.size());
    const auto width = [&](std::size_t i) { return fm.horizontalAdvance(text.left(cuts[i])); };
    const QString dots = QStringLiteral("...");
    const int nDots = fm.horizontalAdvance(dots);

    // A short text is measured whole. A long one is slow to measure: the
    // widths of its characters, summed, say roughly where the cut falls,
    // and the measured widths of the beginnings around it settle it. Only
    // as much of the text as could fit is summed.
    constexpr qsizetype kShort = 64;
    std::size_t nGuess = 0; // beginnings up to here fit with the dots, by the sum
    if (text.size() <= kShort) {
        if (fm.horizontalAdvance(text) <= nWidth)
            return text; // it all fits
        nGuess = cuts.size() / 2;
    } else {
        int nSum = 0;
        bool bFitsBySum = true;
        for (std::size_t i = 0, nChar = 0; i < cuts.size(); ++i) {
            for (; nChar < static_cast<std::size_t>(cuts[i]); ++nChar)
                nSum += text.at(nChar).isSurrogate() ? fm.averageCharWidth()
                                                     : fm.horizontalAdvance(text.at(nChar));
            if (nSum + nDots <= nWidth)
                nGuess = i + 1;
            if (nSum > nWidth + fm.averageCharWidth()) {
                bFitsBySum = false;
                break;
            }
        }
        if (bFitsBySum && fm.horizontalAdvance(text) <= nWidth)
            return text;
    }

    // The longest beginning that fits with the dots, by measure: one more
    // character would not fit.
    // Known: beginnings up to nGood fit, from nBad on they do not.
    std::ptrdiff_t nGood = -1;
    std::ptrdiff_t nBad = static_cast<std::ptrdiff_t>(cuts.size()) - 1;
    const auto fits = [&](std::ptrdiff_t i) { return width(static_cast<std::size_t>(i)) + nDots <= nWidth; };
    // Around the guess first: the sum is seldom more than a character off.
    const std::ptrdiff_t nTry = static_cast<std::ptrdiff_t>(nGuess) - 1;
    if (nTry >= 0 && nTry < nBad) {
        if (fits(nTry)) {
            nGood = nTry;
            if (nTry + 1 < nBad) {
                if (fits(nTry + 1))
                    nGood = nTry + 1;
                else
                    nBad = nTry + 1;
            }
        } else {
            nBad = nTry;
            if (nTry > 0) {
                if (fits(nTry - 1))
                    nGood = nTry - 1;
                else
                    nBad = nTry - 1;
            }
        }
    }
    while (nBad - nGood > 1) {
        const std::ptrdiff_t nMid = nGood + (nBad - nGood) / 2;
        if (fits(nMid))
            nGood = nMid;
        else
            nBad = nMid;
    }
    const std::ptrdiff_t nKeep = nGood;
    // Not even one character fits: the first one all the same.
    return text.left(cuts[nKeep >= 0 ? static_cast<std::size_t>(nKeep) : 0]) + dots;
}

void CBoardListView::StoreEditText(int, int, const QString&) {}

QString CBoardListView::GetEditText(int nRow, int nCol) const
{
    return ItemText(nRow, nCol);
}

void CBoardListView::DeleteData(int) {}
void CBoardListView::MakeFusen(int) {}
void CBoardListView::TransferData(int) {}

void CBoardListView::updateGeometries()
{
    if (!isVisible()) {
        m_bGeometriesDue = true;
        return;
    }
    m_bGeometriesDue = false;
    QTableView::updateGeometries();
}

void CBoardListView::showEvent(QShowEvent* event)
{
    if (m_bGeometriesDue)
        updateGeometries();
    QTableView::showEvent(event);
}

void CBoardListView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    const int nCols = ColumnCount();
    if (nCols == 0)
        return;
    QPainter painter(viewport());
    const int nWidth = viewport()->width();
    const int nHeight = viewport()->height();
    const int nRowHeight = std::max(RowHeight(), 1);
    const int nLeft = columnViewportPosition(0);
    const int nEnd = columnViewportPosition(nCols - 1) + columnWidth(nCols - 1);
    // The selected row reaches to 2 pixels short of the right edge when the
    // columns end before it.
    const int nSelected = IsEditing() ? -1 : SelectedRow();
    const int nRight = nEnd < nWidth ? nWidth - 2 : nEnd;
    if (nSelected >= 0 && nEnd < nRight)
        painter.fillRect(QRect(nEnd, rowViewportPosition(nSelected), nRight - nEnd, nRowHeight),
                         palette().color(QPalette::Active, QPalette::Highlight));

    // The grid, on below the last row down to the bottom of the list.
    painter.setPen(kGridLine);
    const int nFirst = std::max(0, rowAt(0));
    const int nRows = ItemCount();
    int y = nRows > 0 ? rowViewportPosition(nFirst) + nRowHeight - 1 : nRowHeight - 1;
    for (; y < nHeight; y += nRowHeight)
        painter.drawLine(nRows > 0 && y < rowViewportPosition(nRows - 1) + nRowHeight ? nLeft : 0, y, nWidth, y);
    for (int nCol = 0; nCol < nCols; ++nCol) {
        const int x = columnViewportPosition(nCol) + columnWidth(nCol) - 1;
        painter.drawLine(x, 0, x, nHeight);
    }

    if (hasFocus() && nSelected >= 0) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = QRect(nLeft, rowViewportPosition(nSelected), nRight - nLeft, nRowHeight).adjusted(0, 0, 0, -1);
        focus.backgroundColor = palette().color(QPalette::Active, QPalette::Highlight);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void CBoardListView::mousePressEvent(QMouseEvent* event)
{
    m_timerEdit.stop();
    if (IsEditing())
        FinishEdit();
    const QPoint pt = event->position().toPoint();
    const int nRow = RowAt(pt.y());
    m_nPressedRow = nRow;
    m_bPressedSelected = nRow >= 0 && nRow == SelectedRow();
    // A press beside the rows leaves none selected; the right button selects too.
    if (nRow >= 0 && columnAt(pt.x()) >= 0)
        selectionModel()->setCurrentIndex(m_pModel->index(nRow, columnAt(pt.x())), QItemSelectionModel::NoUpdate);
    SelectRow(nRow);
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void CBoardListView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept(); // no selection by dragging
}

void CBoardListView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    if (event->button() == Qt::LeftButton && m_bPressedSelected && RowAt(pt.y()) == m_nPressedRow) {
        m_ptClick = pt;
        m_timerEdit.start(QApplication::doubleClickInterval(), this);
    }
    m_bPressedSelected = false;
    event->accept();
}

void CBoardListView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerEdit.timerId()) {
        QTableView::timerEvent(event);
        return;
    }
    m_timerEdit.stop();
    if (SelectedRow() >= 0 && SelectedRow() == m_nPressedRow)
        BeginLabelEdit(SelectedRow(), m_ptClick);
}

void CBoardListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_timerEdit.stop();
    event->accept();
    if (event->button() != Qt::LeftButton || RowAt(event->position().toPoint().y()) < 0)
        return;
    if (SelectedRow() >= 0)
        MakeFusen(SelectedRow());
}

void CBoardListView::keyPressEvent(QKeyEvent* event)
{
    const int nKey = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int nPage = std::max(1, viewport()->height() / std::max(RowHeight(), 1) - 1);
    int nRow = SelectedRow();
    // After an edit no row is selected, but the keys go on from its row.
    if (nRow < 0 && currentIndex().isValid() && (nKey == Qt::Key_Up || nKey == Qt::Key_Down)) {
        SelectRow(currentIndex().row());
        event->accept();
        return;
    }
    switch (nKey) {
    case Qt::Key_Up: nRow = nRow < 0 ? 0 : nRow - 1; break;
    case Qt::Key_Down: nRow = nRow + 1; break;
    case Qt::Key_PageUp: nRow = std::max(0, nRow - nPage); break;
    case Qt::Key_PageDown: nRow = nRow + nPage; break;
    case Qt::Key_Home: nRow = 0; break;
    case Qt::Key_End: nRow = ItemCount() - 1; break;
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods == Qt::NoModifier) {
            if (nRow < 0 && currentIndex().isValid())
                nRow = currentIndex().row();
            const bool bTodo = m_pModel->ListKind() == CBoardModel::Kind::Todo;
            const int nCol = currentIndex().isValid() && !bTodo ? currentIndex().column() : KeyboardColumn();
            if (nRow >= 0)
                EditCell(nRow, nCol);
            event->accept();
            return;
        }
        QAbstractScrollArea::keyPressEvent(event);
        return;
    case Qt::Key_F10:
        if (mods != Qt::ShiftModifier) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        [[fallthrough]];
    case Qt::Key_Menu: {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint(), event->modifiers());
        contextMenuEvent(&menu);
        event->accept();
        return;
    }
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (ItemCount() > 0)
        SelectRow(std::clamp(nRow, 0, ItemCount() - 1));
    event->accept();
}

void CBoardListView::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() != QContextMenuEvent::Keyboard) {
        OpenMenuAt(event->globalPos(), false);
        return;
    }
    // From the keyboard: under the selected row, or at the top of the list.
    const int nRow = SelectedRow();
    const QPoint pt = nRow >= 0 ? RowRect(nRow).bottomLeft() + QPoint(8, 0) : QPoint(8, 8);
    OpenMenuAt(viewport()->mapToGlobal(pt), true);
}

void CBoardListView::OpenMenuAt(const QPoint& globalPos, bool bFromKeyboard)
{
    const std::unique_ptr<QMenu> menu(CreateContextMenu(this));
    activateWindow();
    // Opened from the keyboard, its first command is ready for Return.
    QAction* first = nullptr;
    if (bFromKeyboard)
        for (QAction* action : menu->actions())
            if (action->isEnabled()) {
                first = action;
                break;
            }
    if (first)
        QTimer::singleShot(0, menu.get(), [m = menu.get(), first] { m->setActiveAction(first); });
    menu->exec(globalPos, first);
}

void CBoardListView::focusInEvent(QFocusEvent* event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void CBoardListView::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

bool CBoardListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int nRow = RowAt(help->pos().y());
        const QString tip = nRow >= 0 ? m_pModel->RowToolTip(nRow) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport(), RowRect(nRow));
        return true;
    }
    return QTableView::viewportEvent(event);
}

bool CBoardListView::event(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        UpdateRowHeight();
    return QTableView::event(event);
}
