#include "schedule/TimeList.h"

#include "notes/FusenEx.h"
#include "notes/NoteTable.h"
#include "schedule/SchDlg.h"
#include "ui/Prompts.h"

#include <QRegularExpression>

CTimeList::CTimeList(CSchDlg& board, QWidget* parent)
    : CBoardListView(CBoardModel::Kind::Day, board.Records(), parent)
    , m_board(board)
{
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

void CTimeList::StoreEditText(int nRow, int nCol, const QString& text)
{
    const auto found = Model().Find(nRow);
    if (!found)
        return; // the row's entry is gone: nothing to store
    CRecordBook& book = m_board.Records();
    CRecordBook::iterator it = *found;
    if (nCol == ColStart || nCol == ColEnd) {
        const auto typed = ParseTime(text);
        const korvid::LocalTime day = korvid::ToLocal(m_board.m_tmSelect);
        const auto time = typed ? korvid::MakeLocalTime(day.year, day.month, day.day, typed->nHour,
                                                        typed->nMinute)
                                : std::nullopt;
        if (!time) {
            ShowMessage(this, QStringLiteral("２４時間制で入力してください。"), CPrompts::Icon::Warning);
            Model().UpdateRow(nRow, **found);
            return;
        }
        // The entry keeps its row until the day is listed again; in the
        // store it moves to its new place in the start-time order at once.
        CSchDlg::OwnChange change(m_board);
        it = book.SetTimes(it, nCol == ColStart ? *time : it->m_tmStart,
                           nCol == ColEnd ? *time : it->m_tmEnd);
    } else if (nCol == ColText) {
        const auto bytes = CSchDlg::StorableText(this, text);
        if (!bytes) {
            Model().UpdateRow(nRow, **found);
            return;
        }
        CSchDlg::OwnChange change(m_board);
        book.SetText(it, *bytes);
    } else {
        return;
    }
    Model().UpdateRow(nRow, *it);
}

QString CTimeList::GetEditText(int nRow, int nCol) const
{
    if (nCol == ColText) {
        // The bare text, without the sender the cell shows after it.
        if (const auto it = Model().Find(nRow))
            return CSchDlg::EntryText((*it)->m_strText, {});
    }
    return ItemText(nRow, nCol);
}

void CTimeList::DeleteData(int nRow)
{
    const auto it = Model().Find(nRow);
    if (!it)
        return;
    {
        CSchDlg::OwnChange change(m_board);
        m_board.Records().Remove(*it);
    }
    m_board.SelectDate(m_board.m_tmSelect);
}

void CTimeList::MakeFusen(int nRow)
{
    const auto it = Model().Find(nRow);
    if (!it)
        return;
    // With every slot taken the note is refused (and the user told): the
    // entry stays on the board.
    CFusenEx* pNote = CFusenEx::Open(m_board.Notes(), **it);
    if (!pNote)
        return;
    {
        CSchDlg::OwnChange change(m_board);
        m_board.Records().MoveToNote(*it, pNote->Slot(), pNote->CurrentBlock());
    }
    m_board.SelectDate(m_board.m_tmSelect);
}

void CTimeList::TransferData(int nRow)
{
    if (const auto it = Model().Find(nRow)) {
        const CMessData copy = **it;
        m_board.Forward(copy);
    }
}
