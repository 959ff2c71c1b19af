#include "schedule/TodoList.h"

#include "notes/FusenEx.h"
#include "notes/NoteTable.h"
#include "schedule/SchDlg.h"
#include "ui/Prompts.h"
#include <utility>

CTodoList::CTodoList(CSchDlg& board, QWidget* parent)
    : CBoardListView(CBoardModel::Kind::Todo, board.Records(), parent)
    , m_board(board)
{
}

void CTodoList::SetRows(CBoardRows rows)
{
    // The first filling is a new list; every later one the same list again.
    CBoardListView::SetRows(std::move(rows), std::exchange(m_bFilled, true));
}

void CTodoList::StoreEditText(int nRow, int nCol, const QString& text)
{
    const auto it = Model().Find(nRow);
    if (!it)
        return; // the row's entry is gone: nothing to store
    if (nCol == ColCreated) {
        ShowMessage(this, QStringLiteral("送信日付は変更できません。"));
    } else if (nCol == ColText) {
        if (const auto bytes = CSchDlg::StorableText(this, text)) {
            CSchDlg::OwnChange change(m_board);
            m_board.Records().SetText(*it, *bytes);
            Model().UpdateRow(nRow, **it);
        }
    }
    // The cell shows the entry as it is stored, whatever was typed.
    if (const auto now = Model().Find(nRow))
        Model().UpdateRow(nRow, **now);
}

QString CTodoList::GetEditText(int nRow, int nCol) const
{
    if (nCol == ColText) {
        if (const auto it = Model().Find(nRow))
            return CSchDlg::EntryText((*it)->m_strText, {});
    }
    return ItemText(nRow, nCol);
}

void CTodoList::DeleteData(int nRow)
{
    const auto it = Model().Find(nRow);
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
    const auto it = Model().Find(nRow);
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
    if (const auto it = Model().Find(nRow)) {
        const CMessData copy = **it;
        m_board.Forward(copy);
    }
}
