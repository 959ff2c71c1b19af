#include "schedule/TodoList.h"

#include "notes/FusenEx.h"
#include "notes/NoteTable.h"
#include "schedule/SchDlg.h"
#include "ui/Prompts.h"

CTodoList::CTodoList(CSchDlg& board, QWidget* parent)
    : CListEditView(parent)
    , m_board(board)
{
}

void CTodoList::SetRows(std::vector<CMessData> rows)
{
    FinishEdit();
    m_rows = std::move(rows);
    RowsReset(static_cast<int>(m_rows.size()));
}

QString CTodoList::ItemText(int nRow, int nCol) const
{
    if (nRow < 0 || nRow >= static_cast<int>(m_rows.size()))
        return {};
    const CMessData& rec = m_rows[nRow];
    switch (nCol) {
    case ColCreated: return QString::fromStdString(korvid::FormatTime(rec.m_tmSend, "%y/%m/%d %H:%M"));
    case ColText: return CSchDlg::EntryText(rec);
    default: return {};
    }
}

std::optional<CRecordBook::iterator> CTodoList::FindRow(int nRow) const
{
    CRecordBook& book = m_board.Records();
    const auto it = book.FindRecord(CMessData::StateBoard, 0, nRow);
    if (it == book.end())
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
        if (const auto bytes = CSchDlg::StorableText(this, text)) {
            CSchDlg::OwnChange change(m_board);
            m_board.Records().SetText(*it, *bytes);
            if (nRow < static_cast<int>(m_rows.size()))
                m_rows[nRow] = **it;
        }
    }
    // The cell shows the entry as it is stored, whatever was typed.
    RowChanged(nRow);
}

QString CTodoList::GetEditText(int nRow, int nCol) const
{
    if (nCol == ColText) {
        if (const auto it = FindRow(nRow)) {
            CMessData bare = **it;
            bare.m_strFrom.clear();
            return CSchDlg::EntryText(bare);
        }
    }
    return ItemText(nRow, nCol);
}

void CTodoList::DeleteData(int nRow)
{
    const auto it = FindRow(nRow);
    if (!it)
        return;
    {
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
        const CMessData copy = **it;
        m_board.Forward(copy);
    }
}
