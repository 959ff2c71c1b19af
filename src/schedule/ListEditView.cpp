/*
 * Shows rows as a scrollable grid, with the row number as the only handle: texts come from
 * ItemText while painting, and the derived list reports changes through RowsReset and RowChanged.
 * The vertical scroll bar counts rows and the horizontal one pixels; UpdateGeometries sets both,
 * and the row and cell rectangles build on them. A second click on a selected row starts a timer,
 * which opens an edit box through BeginLabelEdit. The box's keys and loss of focus reach
 * eventFilter, and EndLabelEdit closes it and passes the text to StoreEditText. Selection and edit
 * cell use -1 for none.
 */
#include "schedule/ListEditView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleOptionFocusRect>
#include <QTextBoundaryFinder>
#include <QToolTip>
#include <algorithm>
#include <memory>

namespace {

const QColor kGridLine(208, 208, 208);

// Shortened texts as drawn, by font, width and text: the rows shown when a
// list is opened again, or scrolled back, need no measuring. Kept small.
class CFittedTexts {
public:
    // The pointer leads into the hash and holds only until the next Insert, so the caller copies
    // the text at once.
    const QString* Find(const QString& key) const
    {
        const auto it = m_texts.constFind(key);
        return it == m_texts.constEnd() ? nullptr : &*it;
    }
    void Insert(const QString& key, const QString& text)
    {
        // A full cache is emptied as a whole instead of dropping single entries: with 4096 texts
        // held, the next Insert leaves just the new one.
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
    // Shared by all lists of the program, so the key must contain everything that decides the
    // shortened text.
    static CFittedTexts texts;
    return texts;
}

} // namespace

CListEditView::CListEditView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_pColumns(new QStandardItemModel(0, 0, this))
    , m_pHeader(new QHeaderView(Qt::Horizontal, this))
{
    setFocusPolicy(Qt::StrongFocus);
    // DrawItem fills only the row's own band; the ground beside and below the rows comes from this
    // automatic fill.
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    m_pHeader->setModel(m_pColumns);
    m_pHeader->setStretchLastSection(false);
    // DrawItem takes the column with the highest index as the rightmost one, which holds only
    // while sections can't be moved.
    m_pHeader->setSectionsMovable(false);
    m_pHeader->setSectionsClickable(false);
    m_pHeader->setHighlightSections(false);
    m_pHeader->setSectionResizeMode(QHeaderView::Interactive);
    m_pHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pHeader->setFocusPolicy(Qt::NoFocus);
    // A new column width changes the total length, and with it the horizontal range and the place
    // of an open edit box.
    connect(m_pHeader, &QHeaderView::sectionResized, this, [this] {
        UpdateGeometries();
        viewport()->update();
    });
    // Set before UpdateGeometries, which divides the view's height by it to count the visible
    // rows.
    m_nRowHeight = fontMetrics().height() + 4;
    UpdateGeometries();
}

CListEditView::~CListEditView() = default;

void CListEditView::InsertColumn(int nCol, const QString& heading, int nWidth, Qt::Alignment align)
{
    // An index out of range is pulled in: 99 with three columns appends at 3, and a negative one
    // inserts at the front.
    nCol = std::clamp(nCol, 0, ColumnCount());
    m_pColumns->insertColumn(nCol);
    m_pColumns->setHeaderData(nCol, Qt::Horizontal, heading);
    m_pColumns->setHeaderData(nCol, Qt::Horizontal, QVariant::fromValue(align | Qt::AlignVCenter),
                              Qt::TextAlignmentRole);
    // Kept parallel to the model's columns, since DrawItem looks up the alignment by column index;
    // an insertion in the middle must shift both alike.
    m_align.insert(m_align.begin() + nCol, align);
    m_pHeader->resizeSection(nCol, nWidth);
    UpdateGeometries();
}

int CListEditView::ColumnCount() const
{
    return m_pColumns->columnCount();
}

QString CListEditView::ColumnHeading(int nCol) const
{
    return m_pColumns->headerData(nCol, Qt::Horizontal).toString();
}

// The derived list calls this after its rows were replaced. The selection is dropped because the
// same number may now mean another record, and a pending click must not open an edit on it.
void CListEditView::RowsReset(int nRows)
{
    m_timerEdit.stop();
    m_nRows = std::max(nRows, 0);
    m_nSelected = -1;
    // The new range also pulls the scroll position back if the list became shorter; otherwise the
    // position stays.
    UpdateGeometries();
    viewport()->update();
}

void CListEditView::RowChanged(int nRow)
{
    if (nRow >= 0 && nRow < m_nRows)
        viewport()->update(RowRect(nRow));
}

// A row out of range clears the selection: with 5 rows, 5 gives -1. Selecting the row already
// selected does nothing, not even scroll it into view.
void CListEditView::SelectRow(int nRow)
{
    const int nSelected = nRow >= 0 && nRow < m_nRows ? nRow : -1;
    if (nSelected == m_nSelected)
        return;
    m_nSelected = nSelected;
    if (m_nSelected >= 0)
        EnsureVisible(m_nSelected);
    // Both the old and the new row change their look, and EnsureVisible may have moved all of
    // them.
    viewport()->update();
}

int CListEditView::FirstVisibleRow() const
{
    // The bar's value is a row number, so the top row always starts at pixel 0 of the viewport and
    // is never cut off above.
    return verticalScrollBar()->value();
}

void CListEditView::ScrollToTop()
{
    verticalScrollBar()->setValue(0);
}

int CListEditView::RowAt(int y) const
{
    if (y < 0 || m_nRowHeight <= 0)
        return -1;
    // With rows 20 pixels high and row 10 on top, y = 45 gives 10 + 2 = 12.
    const int nRow = FirstVisibleRow() + y / m_nRowHeight;
    return nRow < m_nRows ? nRow : -1;
}

QRect CListEditView::RowRect(int nRow) const
{
    // Rows out of sight get a rectangle too, above the viewport with a negative top or below it;
    // callers may pass them without a check.
    return QRect(0, (nRow - FirstVisibleRow()) * m_nRowHeight, viewport()->width(), m_nRowHeight);
}

QRect CListEditView::CellRect(int nRow, int nCol) const
{
    // The header's position already includes the horizontal scroll offset, so the cell moves with
    // the header.
    return QRect(m_pHeader->sectionViewportPosition(nCol), RowRect(nRow).top(),
                 m_pHeader->sectionSize(nCol), m_nRowHeight);
}

// The point must lie within the row's height as well as within a column, so a mouse position
// outside the row gives -1.
int CListEditView::ColumnAt(int nRow, const QPoint& pt) const
{
    if (nRow < 0 || nRow >= m_nRows)
        return -1;
    for (int nCol = 0; nCol < ColumnCount(); ++nCol)
        if (CellRect(nRow, nCol).contains(pt))
            return nCol;
    return -1;
}

void CListEditView::EnsureVisible(int nRow)
{
    // Only whole rows count. With 10 of them in view and row 5 on top, asking for row 20 scrolls
    // to 20 - 10 + 1 = 11, which makes row 20 the last whole one.
    const int nVisible = std::max(1, viewport()->height() / std::max(m_nRowHeight, 1));
    QScrollBar* bar = verticalScrollBar();
    if (nRow < bar->value())
        bar->setValue(nRow);
    else if (nRow >= bar->value() + nVisible)
        bar->setValue(nRow - nVisible + 1);
}

void CListEditView::UpdateGeometries()
{
    const int nHeader = ColumnCount() > 0 ? m_pHeader->sizeHint().height() : 0;
    // Set only when it differs: new margins resize the viewport, and that leads back here through
    // resizeEvent.
    if (viewportMargins().top() != nHeader)
        setViewportMargins(0, nHeader, 0, 0);
    // Read after the margins are set, because they move and shrink the viewport; the header then
    // fills the strip freed above it.
    const QRect rcView = viewport()->geometry();
    m_pHeader->setGeometry(rcView.left(), rcView.top() - nHeader, rcView.width(), nHeader);
    m_pHeader->setVisible(nHeader > 0);

    QScrollBar* horz = horizontalScrollBar();
    // In pixels: columns 500 wide in a view of 300 can scroll by 200.
    horz->setRange(0, std::max(0, m_pHeader->length() - rcView.width()));
    horz->setPageStep(rcView.width());
    horz->setSingleStep(20);
    // A row cut off at the bottom isn't counted, so the last row can be scrolled fully into view.
    // For 100 rows of 20 pixels in a height of 205, 10 are visible and the range ends at 90.
    const int nVisible = std::max(1, rcView.height() / std::max(m_nRowHeight, 1));
    QScrollBar* vert = verticalScrollBar();
    vert->setRange(0, std::max(0, m_nRows - nVisible));
    vert->setPageStep(nVisible);
    vert->setSingleStep(1);
    // Taken after the range, which may have pulled the value back.
    m_pHeader->setOffset(horz->value());
    m_nClientWidth = rcView.width();
    // The box is one pixel taller than its cell on either side; it has to follow whenever columns
    // or the view change.
    if (m_pEdit)
        m_pEdit->setGeometry(CellRect(m_nEditRow, m_nEditCol).adjusted(0, -1, 0, 1));
}

void CListEditView::scrollContentsBy(int, int)
{
    // The distances passed in are ignored, the vertical one being in rows and not in pixels. The
    // header's offset goes first, since CellRect asks the header where the edit box belongs.
    m_pHeader->setOffset(horizontalScrollBar()->value());
    if (m_pEdit)
        m_pEdit->setGeometry(CellRect(m_nEditRow, m_nEditCol).adjusted(0, -1, 0, 1));
    viewport()->update();
}

bool CListEditView::BeginLabelEdit(int nRow, const QPoint& pt)
{
    if (IsEditing())
        return false;
    const int nCol = ColumnAt(nRow, pt);
    if (nCol < 0)
        return false; // nothing under the mouse: an edit asked for from the keyboard
    m_timerEdit.stop();
    // From here on IsEditing is true, so DrawItem leaves out this cell's text and the row's
    // highlight.
    m_nEditRow = nRow;
    m_nEditCol = nCol;
    auto* edit = new QLineEdit(viewport());
    // The list may hand over other text than the cell shows (the bare text
    // without its sender).
    edit->setText(GetEditText(nRow, nCol));
    edit->selectAll();
    edit->setGeometry(CellRect(nRow, nCol).adjusted(0, -1, 0, 1));
    edit->installEventFilter(this);
    // Set before the box gets the focus, because eventFilter recognises the box by comparing with
    // this pointer.
    m_pEdit = edit;
    edit->show();
    edit->setFocus();
    viewport()->update();
    return true;
}

void CListEditView::EndLabelEdit(bool bStore)
{
    // Several events can end the same edit, such as Return and then the loss of focus; only the
    // first one gets through.
    if (!IsEditing() || m_bEnding)
        return;
    m_bEnding = true;
    // The edit's state is copied and cleared before the box is hidden, so focus events raised
    // below find no edit open.
    const int nRow = m_nEditRow;
    const int nCol = m_nEditCol;
    QLineEdit* edit = m_pEdit;
    // The pointer is null if the box was destroyed in the meantime; the empty text then counts as
    // cancelled.
    const QString text = edit ? edit->text() : QString();
    m_pEdit = nullptr;
    m_nEditRow = m_nEditCol = -1;
    if (edit) {
        edit->removeEventFilter(this);
        // Asked before hiding, which takes the focus away. The list takes it back only from the
        // box, not from another widget the user has moved to.
        const bool bHadFocus = edit->hasFocus();
        edit->hide();
        // Deleted later, since this often runs inside the handling of one of the box's own events.
        edit->deleteLater();
        if (bHadFocus)
            setFocus();
    }
    // Either way the row ends up unselected.
    SelectRow(-1);
    viewport()->update();
    // Released before the hook is called, so StoreEditText may replace the rows or open another
    // edit. The row check that follows drops a text whose row no longer exists.
    m_bEnding = false;
    // An emptied cell counts as cancelled.
    if (bStore && !text.isEmpty() && nRow < m_nRows)
        StoreEditText(nRow, nCol, text);
    emit editFinished();
}

bool CListEditView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_pEdit)
        return QAbstractScrollArea::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // The key is consumed, so Tab stores the text without also moving the focus on to the
            // next widget.
            EndLabelEdit(true);
            return true;
        case Qt::Key_Escape:
            EndLabelEdit(false);
            return true;
        default:
            break;
        }
        break;
    // Unlike the keys, this event is passed on, so the box handles its loss of focus as usual.
    case QEvent::FocusOut:
        // Leaving the cell stores it; the edit box's own menu does not.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            EndLabelEdit(true);
        break;
    default:
        break;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// The caller owns the menu. The hooks are virtual, so calling them through the member pointer
// reaches the derived list's version.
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
    // Decided once, when the menu is made; a later selection doesn't enable the commands.
    const bool bRow = SelectedRow() >= 0;
    for (const auto& item : items) {
        QAction* action = menu->addAction(QString::fromUtf8(item.pszText));
        action->setData(item.nId);
        action->setEnabled(bRow);
        // The hook is captured by value because the table is gone when the command fires. The row
        // is read again then, as the selection may have changed while the menu was open.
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
    if (text.isEmpty())
        return text;
    // Cuts fall between characters, never inside one (a surrogate pair, a
    // letter with its accents); cuts[i] ends the first i + 1 characters.
    std::vector<qsizetype> cuts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder returns -1 at the end of the text. For "a", "e" with a combining accent, and "b"
    // the cuts are 1, 3 and 4.
    for (qsizetype pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary())
        cuts.push_back(pos);
    // The last cut is always the whole text, so there is at least one cut, and the last index
    // stands for the full length.
    if (cuts.empty() || cuts.back() != text.size())
        cuts.push_back(text.size());
    // Measures the beginning as one string, which can differ from the sum of its characters'
    // widths through kerning and joined letters.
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
        // Without a sum the search simply starts in the middle.
        nGuess = cuts.size() / 2;
    } else {
        int nSum = 0;
        bool bFitsBySum = true;
        for (std::size_t i = 0, nChar = 0; i < cuts.size(); ++i) {
            // Half of a surrogate pair has no width of its own, so the average width stands in for
            // it.
            for (; nChar < static_cast<std::size_t>(cuts[i]); ++nChar)
                nSum += text.at(nChar).isSurrogate() ? fm.averageCharWidth()
                                                     : fm.horizontalAdvance(text.at(nChar));
            // With characters 10 wide, dots 12 and nWidth 100, eight characters give 92 and fit
            // while nine give 102, so nGuess ends at 8.
            if (nSum + nDots <= nWidth)
                nGuess = i + 1;
            // The sum may come out larger than the measured width, hence the margin of one average
            // character before the text is given up as too long.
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
    // The whole text was already found too wide without the dots, so it counts as not fitting
    // without another measurement.
    std::ptrdiff_t nBad = static_cast<std::ptrdiff_t>(cuts.size()) - 1;
    const auto fits = [&](std::ptrdiff_t i) { return width(static_cast<std::size_t>(i)) + nDots <= nWidth; };
    // Around the guess first: the sum is seldom more than a character off.
    const std::ptrdiff_t nTry = static_cast<std::ptrdiff_t>(nGuess) - 1;
    // In the example above nTry is 7: index 7 fits and 8 does not, which settles the cut with two
    // measurements and leaves the loop below nothing to do. A guess of 0 goes straight to that
    // loop.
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
    // Halves the gap until the two are neighbours. As the gap is at least 2, nMid lies strictly
    // between them and is never -1: from -1 and 8 it is 3.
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

// Does nothing by default, so a list that lets its cells be edited must override it to keep the
// text.
void CListEditView::StoreEditText(int, int, const QString&) {}

QString CListEditView::GetEditText(int nRow, int nCol) const
{
    return ItemText(nRow, nCol);
}

void CListEditView::DeleteData(int) {}
void CListEditView::MakeFusen(int) {}
void CListEditView::TransferData(int) {}

void CListEditView::DrawItem(QPainter& painter, int nRow) const
{
    const int nCols = ColumnCount();
    if (nCols == 0)
        return;
    // The row from the first column to the last, or to 2 pixels short of
    // the right edge when the columns end before it.
    const QRect rcLine = RowRect(nRow);
    // Negative once the list is scrolled to the right.
    const int nLeft = m_pHeader->sectionViewportPosition(0);
    int nRight = m_pHeader->sectionViewportPosition(nCols - 1) + m_pHeader->sectionSize(nCols - 1);
    if (nRight < m_nClientWidth)
        nRight = m_nClientWidth - 2;
    const QRect rcRow(nLeft, rcLine.top(), nRight - nLeft, rcLine.height());

    // Highlighted whether or not the list has the focus; not while a cell
    // of the list is being edited.
    const bool bSelected = nRow == m_nSelected && !IsEditing();
    const QPalette& pal = palette();
    painter.fillRect(rcRow, pal.color(QPalette::Active, bSelected ? QPalette::Highlight : QPalette::Base));
    painter.setPen(pal.color(QPalette::Active, bSelected ? QPalette::HighlightedText : QPalette::Text));

    // Single line, centred vertically as Qt::AlignVCenter would, placed by
    // hand: laying out each cell's text again costs more than drawing it.
    const QFontMetrics fm = fontMetrics();
    const QFontMetricsF fmF(font());
    const QString fontKey = font().key() + QLatin1Char('\x1f');
    // The text is drawn from its baseline: in a row of 20 pixels with ascent 12 and descent 4 it
    // lies 2 + 12 = 14 below the top.
    const qreal yBase = rcLine.top() + (rcLine.height() - (fmF.ascent() + fmF.descent())) / 2 + fmF.ascent();
    for (int nCol = 0; nCol < nCols; ++nCol) {
        if (nRow == m_nEditRow && nCol == m_nEditCol)
            continue; // only the edit box shows its text
        const QRect band = CellRect(nRow, nCol);
        const QRect rcText = nCol == 0 ? band.adjusted(2, 0, -2, 0) : band.adjusted(6, 0, -6, 0);
        const QString full = ItemText(nRow, nCol);
        // The separators keep the parts apart: without them, width 12 with text "3a" and width 123
        // with text "a" would share a key.
        const QString key = fontKey + QString::number(rcText.width()) + QLatin1Char('\x1f') + full;
        QString text;
        if (const QString* fitted = FittedTexts().Find(key)) {
            text = *fitted;
        } else {
            text = FitText(fm, full, rcText.width());
            FittedTexts().Insert(key, text);
        }
        // Line breaks of a message show as spaces on its one line.
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
            text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        qreal x = rcText.left();
        if (m_align[nCol] & (Qt::AlignRight | Qt::AlignHCenter)) {
            // With 80 pixels of room and a text of 50, a right-aligned text moves by 30 and a
            // centred one by 15. For a text too wide this is negative, and the text begins left of
            // its room.
            const qreal nFree = rcText.width() - fmF.horizontalAdvance(text);
            x += m_align[nCol] & Qt::AlignRight ? nFree : nFree / 2;
        }
        // Only a text cut to its first character may still be too wide.
        painter.setClipRect(rcText);
        // One character and three dots make 4. Setting the clip rectangle turned clipping on, so
        // it is turned off again here for longer texts, which were fitted by measure.
        painter.setClipping(text.size() <= 4);
        painter.drawText(QPointF(x, yBase), text);
    }
    // The grid lines below reach beyond the last cell's text, so its clip must not stay in force.
    painter.setClipping(false);

    painter.setPen(kGridLine);
    // Drawn to the viewport's edge, past the end of the highlight, to join the lines paintEvent
    // draws below the rows.
    painter.drawLine(nLeft, rcRow.bottom(), viewport()->width(), rcRow.bottom());
    for (int nCol = 0; nCol < nCols; ++nCol) {
        const int x = m_pHeader->sectionViewportPosition(nCol) + m_pHeader->sectionSize(nCol) - 1;
        painter.drawLine(x, rcRow.top(), x, rcRow.bottom());
    }

    if (hasFocus() && bSelected) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // One pixel shorter, so the focus frame leaves the grid line at the bottom visible.
        focus.rect = rcRow.adjusted(0, 0, 0, -1);
        focus.backgroundColor = pal.color(QPalette::Active, QPalette::Highlight);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void CListEditView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const int nFirst = FirstVisibleRow();
    // One row more than fits whole, for the one cut off at the bottom: a height of 205 with rows
    // of 20 draws up to 11.
    const int nEnd = std::min(m_nRows, nFirst + viewport()->height() / std::max(m_nRowHeight, 1) + 1);
    for (int nRow = nFirst; nRow < nEnd; ++nRow)
        if (RowRect(nRow).intersects(event->rect()))
            DrawItem(painter, nRow);

    // The grid goes on below the last row, down to the bottom of the list.
    const int nCols = ColumnCount();
    if (nCols == 0)
        return;
    painter.setPen(kGridLine);
    const int nTop = (nEnd - nFirst) * m_nRowHeight;
    // Each line lies on the last pixel of a row's height, as in DrawItem: after three rows of 20
    // pixels the first is at 79. An empty list gets its grid from the top.
    for (int y = nTop + m_nRowHeight - 1; y < viewport()->height(); y += m_nRowHeight)
        painter.drawLine(0, y, viewport()->width(), y);
    for (int nCol = 0; nCol < nCols; ++nCol) {
        const int x = m_pHeader->sectionViewportPosition(nCol) + m_pHeader->sectionSize(nCol) - 1;
        painter.drawLine(x, nTop, x, viewport()->height());
    }
}

void CListEditView::mousePressEvent(QMouseEvent* event)
{
    m_timerEdit.stop();
    // An open edit is stored before the row is looked up, since storing may change the rows. It
    // also clears the selection, so the click that closes an edit never starts the next one.
    if (IsEditing())
        FinishEdit();
    const int nRow = RowAt(event->position().toPoint().y());
    m_nPressedRow = nRow;
    // Must be noted before SelectRow below, after which the pressed row would always be the
    // selected one.
    m_bPressedSelected = nRow >= 0 && nRow == m_nSelected;
    // A press beside the rows leaves none selected; the right button selects too.
    SelectRow(nRow);
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void CListEditView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    // The first click on a row only selects it; a later one, pressed and released on that same
    // row, arms the edit. The wait leaves time for a double-click to cancel it.
    if (event->button() == Qt::LeftButton && m_bPressedSelected && RowAt(pt.y()) == m_nPressedRow) {
        m_ptClick = pt;
        m_timerEdit.start(QApplication::doubleClickInterval(), this);
    }
    m_bPressedSelected = false;
    event->accept();
}

void CListEditView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerEdit.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    // The timer would otherwise fire again and again. The selection may have moved by keyboard
    // during the wait, so the edit opens only if the pressed row is still selected.
    m_timerEdit.stop();
    if (m_nSelected >= 0 && m_nSelected == m_nPressedRow)
        BeginLabelEdit(m_nSelected, m_ptClick);
}

void CListEditView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of the pair here and not to mousePressEvent, so a timer started by
    // the first click has to be stopped here too.
    m_timerEdit.stop();
    event->accept();
    if (event->button() != Qt::LeftButton || RowAt(event->position().toPoint().y()) < 0)
        return;
    if (SelectedRow() >= 0)
        MakeFusen(SelectedRow());
}

void CListEditView::keyPressEvent(QKeyEvent* event)
{
    // One row less than fits, so a page step keeps a row of the old page in view: 10 visible rows
    // give 9.
    const int nPage = std::max(1, viewport()->height() / std::max(m_nRowHeight, 1) - 1);
    int nRow = m_nSelected;
    switch (event->key()) {
    case Qt::Key_Up: nRow = nRow < 0 ? 0 : nRow - 1; break;
    // With nothing selected this is -1 + 1 = 0, the first row. Steps past either end are pulled
    // back by the clamp below, and an empty list selects nothing.
    case Qt::Key_Down: nRow = nRow + 1; break;
    case Qt::Key_PageUp: nRow = std::max(0, nRow - nPage); break;
    case Qt::Key_PageDown: nRow = nRow + nPage; break;
    case Qt::Key_Home: nRow = 0; break;
    case Qt::Key_End: nRow = m_nRows - 1; break;
    case Qt::Key_F2:
        // The cell under the mouse, if the mouse is over the selected row.
        if (m_nSelected >= 0)
            BeginLabelEdit(m_nSelected, viewport()->mapFromGlobal(QCursor::pos()));
        event->accept();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (m_nRows > 0)
        SelectRow(std::clamp(nRow, 0, m_nRows - 1));
    event->accept();
}

void CListEditView::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu runs until it is closed and is deleted on return. A right click has already
    // selected the row under it in mousePressEvent.
    const std::unique_ptr<QMenu> menu(CreateContextMenu(this));
    activateWindow();
    menu->exec(event->globalPos());
}

void CListEditView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The focus rectangle is drawn only while the list has the focus, so gaining or losing it
    // needs a repaint.
    viewport()->update();
}

void CListEditView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void CListEditView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateGeometries();
}

bool CListEditView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int nRow = RowAt(help->pos().y());
        const QString tip = nRow >= 0 ? RowToolTip(nRow) : QString();
        // An empty tip also removes the one still showing for another row. A shown tip is tied to
        // its row's rectangle and vanishes when the mouse leaves it.
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport(), RowRect(nRow));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool CListEditView::event(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The same height as in the constructor. Texts fitted for the old font need no clearing,
        // as the font is part of their key.
        m_nRowHeight = QFontMetrics(font()).height() + 4;
        UpdateGeometries();
    }
    return QAbstractScrollArea::event(event);
}
