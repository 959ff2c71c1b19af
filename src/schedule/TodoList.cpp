/*
 * Runs the list of undated entries on the same plan as CTimeList: rows come in through SetRows,
 * texts are converted on first display, and each action finds its record again through FindRow
 * before touching the store. Only the text can be changed; the creation column answers an edit
 * with a message. After a deletion or a move to a note the board refills the whole list, while a
 * text edit refreshes just its row.
 */
#include "schedule/TodoList.h"

#include "notes/FusenEx.h"
#include "notes/NoteTable.h"
#include "schedule/SchDlg.h"
#include "ui/Prompts.h"
#include "ui/SenderTip.h"

CTodoList::CTodoList(CSchDlg& board, QWidget* parent)
    : CListEditView(parent)
    , m_board(board)
{
}

// Ends the open edit before the rows it belongs to are replaced, and gives m_text one empty string
// per new row.
void CTodoList::SetRows(CBoardRows rows)
{
    FinishEdit();
    m_rows = std::move(rows);
    m_text.assign(m_rows.size(), QString());
    RowsReset(static_cast<int>(m_rows.size()));
}

void CTodoList::UpdateRow(int nRow, const CMessData& rec)
{
    if (nRow < 0 || nRow >= static_cast<int>(m_rows.size()))
        return;
    // The first time of a row is the sending time here, not a start time as in CTimeList; the
    // second is unused and set to 0.
    m_rows.Set(nRow, rec.m_tmSend, 0, rec);
    m_text[nRow].clear();
    RowChanged(nRow);
}

QString CTodoList::RowToolTip(int nRow) const
{
    if (nRow < 0 || nRow >= static_cast<int>(m_rows.size()))
        return {};
    return SenderTip(m_rows.From(nRow), m_board.Records().SenderAddress(m_rows[nRow].nId));
}

QString CTodoList::ItemText(int nRow, int nCol) const
{
    if (nRow < 0 || nRow >= static_cast<int>(m_rows.size()))
        return {};
    switch (nCol) {
    case ColCreated: return QString::fromStdString(korvid::FormatTime(m_rows[nRow].tm1, "%y/%m/%d %H:%M"));
    case ColText:
        // Converted once and kept until UpdateRow clears it; an entry that converts to an empty
        // string is simply converted again each time.
        if (m_text[nRow].isEmpty())
            m_text[nRow] = CSchDlg::EntryText(m_rows.Text(nRow), m_rows.From(nRow));
        return m_text[nRow];
    default: return {};
    }
}

std::optional<CRecordBook::iterator> CTodoList::FindRow(int nRow) const
{
    CRecordBook& book = m_board.Records();
    if (nRow < 0 || nRow >= static_cast<int>(m_rows.size()))
        return std::nullopt;
    // The row's own record, wherever rows came or went since it was listed.
    const auto it = book.Find(m_rows[nRow].nId, 0);
    if (it == book.end() || it->m_nState != CMessData::StateBoard)
        return std::nullopt;
    return it;
}

void CTodoList::StoreEditText(int nRow, int nCol, const QString& text)
{
    const auto it = FindRow(nRow);
    if (!it)
        return; // the row's entry is gone: nothing to store
    if (nCol == ColCreated) {
        ShowMessage(this, QStringLiteral("送信日付は変更できません。"));
    } else if (nCol == ColText) {
        // Without storable bytes the record stays untouched, and the RowChanged at the end brings
        // the old text back.
        if (const auto bytes = CSchDlg::StorableText(this, text)) {
            CSchDlg::OwnChange change(m_board);
            m_board.Records().SetText(*it, *bytes);
            UpdateRow(nRow, **it);
        }
    }
    // The cell shows the entry as it is stored, whatever was typed.
    RowChanged(nRow);
}

QString CTodoList::GetEditText(int nRow, int nCol) const
{
    if (nCol == ColText) {
        // The editor gets the text without the sender; otherwise the sender would be stored as
        // part of the text.
        if (const auto it = FindRow(nRow))
            return CSchDlg::EntryText((*it)->m_strText, {});
    }
    return ItemText(nRow, nCol);
}

void CTodoList::DeleteData(int nRow)
{
    const auto it = FindRow(nRow);
    if (!it)
        return;
    {
        // The OwnChange is over before FillTodoList runs, and the iterator must not be used after
        // Remove.
        CSchDlg::OwnChange change(m_board);
        m_board.Records().Remove(*it);
    }
    m_board.FillTodoList();
}

void CTodoList::MakeFusen(int nRow)
{
    const auto it = FindRow(nRow);
    if (!it)
        return;
    // Opening comes before the move: a refused note leaves the record as it was, and an opened one
    // supplies the slot and block to record.
    CFusenEx* pNote = CFusenEx::Open(m_board.Notes(), **it);
    if (!pNote)
        return; // no slot: the user is told, the entry stays
    {
        CSchDlg::OwnChange change(m_board);
        m_board.Records().MoveToNote(*it, pNote->Slot(), pNote->CurrentBlock());
    }
    m_board.FillTodoList();
}

void CTodoList::TransferData(int nRow)
{
    if (const auto it = FindRow(nRow)) {
        // Copied so that Forward holds no reference into the store.
        const CMessData copy = **it;
        m_board.Forward(copy);
    }
}
