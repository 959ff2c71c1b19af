/*
 * Shows one day's entries as rows and carries edits of a cell back to the record store. The board
 * hands the rows over through SetRows; cells are then read from m_rows, with converted texts kept
 * in m_text under the same row numbers. Before a change FindRow looks the record up again by id
 * and start time. The store is changed under a CSchDlg::OwnChange, and then either UpdateRow
 * refreshes the one row or the board selects the day anew.
 */
#include "schedule/TimeList.h"

#include "notes/FusenEx.h"
#include "notes/NoteTable.h"
#include "schedule/SchDlg.h"
#include "ui/Prompts.h"
#include "ui/SenderTip.h"

#include <QRegularExpression>

using korvid::TimeValue;

namespace {

// Time 0 stands for no time and leaves the cell empty.
QString TimeText(TimeValue t)
{
    return t != 0 ? QString::fromStdString(korvid::FormatTime(t, "%H:%M")) : QString();
}

} // namespace

CTimeList::CTimeList(CSchDlg& board, QWidget* parent)
    : CListEditView(parent)
    , m_board(board)
{
}

// An open edit is ended while the old rows are still in place, since its row number means nothing
// among the new ones. m_text is sized with m_rows, so an index checked against one is valid for
// the other.
void CTimeList::SetRows(CBoardRows rows)
{
    FinishEdit();
    m_rows = std::move(rows);
    m_text.assign(m_rows.size(), QString());
    RowsReset(static_cast<int>(m_rows.size()));
}

// The new start time matters beyond the display: FindRow searches with it, so the row must follow
// each change of its record.
void CTimeList::UpdateRow(int nRow, const CMessData& rec)
{
    if (nRow < 0 || nRow >= static_cast<int>(m_rows.size()))
        return;
    m_rows.Set(nRow, rec.m_tmStart, rec.m_tmEnd, rec);
    m_text[nRow].clear();
    RowChanged(nRow);
}

QString CTimeList::RowToolTip(int nRow) const
{
    if (nRow < 0 || nRow >= static_cast<int>(m_rows.size()))
        return {};
    return SenderTip(m_rows.From(nRow), m_board.Records().SenderAddress(m_rows[nRow].nId));
}

QString CTimeList::ItemText(int nRow, int nCol) const
{
    if (nRow < 0 || nRow >= static_cast<int>(m_rows.size()))
        return {};
    switch (nCol) {
    case ColStart: return TimeText(m_rows[nRow].tm1);
    case ColEnd: return TimeText(m_rows[nRow].tm2);
    case ColText:
        // Empty means not converted yet; UpdateRow clears the string to have it built again.
        if (m_text[nRow].isEmpty())
            m_text[nRow] = CSchDlg::EntryText(m_rows.Text(nRow), m_rows.From(nRow));
        return m_text[nRow];
    default: return {};
    }
}

std::optional<CTimeList::HourMinute> CTimeList::ParseTime(const QString& text)
{
    // Full-width digits and colon, as typed with the input method on, count
    // as their plain forms.
    const QString t = text.normalized(QString::NormalizationForm_KC).trimmed();
    static const QRegularExpression colon(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    static const QRegularExpression digits(QStringLiteral("^\\d{1,4}$"));
    int nHour = 0;
    int nMinute = 0;
    if (const QRegularExpressionMatch m = colon.match(t); m.hasMatch()) {
        nHour = m.captured(1).toInt();
        nMinute = m.captured(2).toInt();
    } else if (digits.match(t).hasMatch()) {
        const int n = t.toInt();
        // The length decides, not the value: "05" is 5:00, while "0005" gives 5 / 100 and 5 % 100,
        // so 0:05.
        if (t.size() <= 2) { // the hour alone
            nHour = n;
        } else {
            nHour = n / 100;
            nMinute = n % 100;
        }
    } else {
        return std::nullopt;
    }
    // "24" and "1260" pass the digits pattern and are turned away only here.
    if (nHour > 23 || nMinute > 59)
        return std::nullopt;
    return HourMinute {nHour, nMinute};
}

// Empty for a row out of range, a record no longer in the store or one that has left StateBoard;
// otherwise the iterator can be dereferenced.
std::optional<CRecordBook::iterator> CTimeList::FindRow(int nRow) const
{
    CRecordBook& book = m_board.Records();
    if (nRow < 0 || nRow >= static_cast<int>(m_rows.size()))
        return std::nullopt;
    // The row's own record, wherever rows came or went since it was listed.
    const auto it = book.Find(m_rows[nRow].nId, m_rows[nRow].tm1);
    if (it == book.end() || it->m_nState != CMessData::StateBoard)
        return std::nullopt;
    return it;
}

void CTimeList::Revert(int nRow)
{
    RowChanged(nRow);
}

void CTimeList::StoreEditText(int nRow, int nCol, const QString& text)
{
    const auto found = FindRow(nRow);
    if (!found)
        return; // the row's entry is gone: nothing to store
    CRecordBook& book = m_board.Records();
    CRecordBook::iterator it = *found;
    if (nCol == ColStart || nCol == ColEnd) {
        const auto typed = ParseTime(text);
        // Only hour and minute are typed; the date comes from the selected day.
        const korvid::LocalTime day = korvid::ToLocal(m_board.m_tmSelect);
        const auto time = typed ? korvid::MakeLocalTime(day.year, day.month, day.day, typed->nHour,
                                                        typed->nMinute)
                                : std::nullopt;
        if (!time) {
            ShowMessage(this, QStringLiteral("２４時間制で入力してください。"), CPrompts::Icon::Warning);
            Revert(nRow);
            return;
        }
        // The entry keeps its row until the day is listed again; in the
        // store it moves to its new place in the start-time order at once.
        CSchDlg::OwnChange change(m_board);
        // The time not edited is passed on unchanged. The returned iterator replaces the old one
        // because the record may have moved, and UpdateRow reads through it.
        it = book.SetTimes(it, nCol == ColStart ? *time : it->m_tmStart,
                           nCol == ColEnd ? *time : it->m_tmEnd);
    } else if (nCol == ColText) {
        const auto bytes = CSchDlg::StorableText(this, text);
        if (!bytes) {
            Revert(nRow);
            return;
        }
        CSchDlg::OwnChange change(m_board);
        book.SetText(it, *bytes);
    } else {
        return;
    }
    UpdateRow(nRow, *it);
}

QString CTimeList::GetEditText(int nRow, int nCol) const
{
    if (nCol == ColText) {
        // The bare text, without the sender the cell shows after it.
        if (const auto it = FindRow(nRow))
            return CSchDlg::EntryText((*it)->m_strText, {});
    }
    // Also reached for the text of a row whose record is gone; StoreEditText then drops the edit.
    return ItemText(nRow, nCol);
}

void CTimeList::DeleteData(int nRow)
{
    const auto it = FindRow(nRow);
    if (!it)
        return;
    {
        // The inner block ends the OwnChange before the day is selected again.
        CSchDlg::OwnChange change(m_board);
        m_board.Records().Remove(*it);
    }
    m_board.SelectDate(m_board.m_tmSelect);
}

void CTimeList::MakeFusen(int nRow)
{
    const auto it = FindRow(nRow);
    if (!it)
        return;
    // With every slot taken the note is refused (and the user told): the
    // entry stays on the board.
    CFusenEx* pNote = CFusenEx::Open(m_board.Notes(), **it);
    if (!pNote)
        return;
    {
        // The note is opened first because the record needs its slot and block.
        CSchDlg::OwnChange change(m_board);
        m_board.Records().MoveToNote(*it, pNote->Slot(), pNote->CurrentBlock());
    }
    m_board.SelectDate(m_board.m_tmSelect);
}

void CTimeList::TransferData(int nRow)
{
    if (const auto it = FindRow(nRow)) {
        // Forward gets a copy, so it does not depend on the record staying in place meanwhile.
        const CMessData copy = **it;
        m_board.Forward(copy);
    }
}
