#include "data/RecordBook.h"

CMessStore::LoadResult CRecordBook::Load(const RetentionWindow& window,
                                         const CMessStore::NoteMaker& makeNote)
{
    m_bLoaded = true;
    const CMessStore::LoadResult result = m_setMessData.Load(m_strPath, window, makeNote);
    if (result.status == CMessStore::LoadResult::Unreadable)
        m_strUnreadablePath = m_strPath;
    return result;
}

bool CRecordBook::Save()
{
    if (!m_bLoaded || m_strPath == m_strUnreadablePath)
        return false;
    const CMessStore::SaveResult result = m_setMessData.Save(m_strPath, m_queryNote);
    if (result.bOk) {
        m_strLastFailure.clear();
        return true;
    }
    // One report per failure: a save that fails the same way after every
    // received message must not pile up boxes.
    const std::string key = m_strPath + '\n' + result.strError;
    if (key != m_strLastFailure) {
        m_strLastFailure = key;
        if (m_report)
            m_report(m_strPath, result.strError);
    }
    return false;
}

CRecordBook::iterator CRecordBook::Add(const CMessData& rec)
{
    const iterator it = m_setMessData.Insert(rec);
    Save();
    Changed(*it);
    return it;
}

void CRecordBook::Remove(iterator it)
{
    const CMessData removed = *it;
    m_setMessData.Erase(it);
    Save();
    Changed(removed);
}

void CRecordBook::MoveToBoard(iterator it)
{
    CMessStore::Edit(it).m_nState = CMessData::StateBoard;
    Save();
    Changed(*it);
}

void CRecordBook::MoveToNote(iterator it, int nSlot, const NoteBlock& block)
{
    CMessData& rec = CMessStore::Edit(it);
    rec.m_nState = CMessData::StateNote;
    rec.m_nNo = nSlot;
    rec.m_note = block;
    Save();
    Changed(*it);
}

void CRecordBook::SetText(iterator it, std::string strText)
{
    CMessStore::Edit(it).m_strText = std::move(strText);
    Save();
    Changed(*it);
}

CRecordBook::iterator CRecordBook::SetTimes(iterator it, korvid::TimeValue tmStart,
                                            korvid::TimeValue tmEnd)
{
    if (tmStart == it->m_tmStart) {
        CMessStore::Edit(it).m_tmEnd = tmEnd;
        Save();
        Changed(*it);
        return it;
    }
    CMessData rec = *it;
    rec.m_tmStart = tmStart;
    rec.m_tmEnd = tmEnd;
    m_setMessData.Erase(it);
    const iterator moved = m_setMessData.Insert(rec);
    Save();
    Changed(*moved);
    return moved;
}

std::size_t CRecordBook::ListDay(korvid::TimeValue day,
                                 const std::function<void(const CMessData&)>& onRow)
{
    return CountSchedule(m_setMessData, day, [&](const CMessData& rec, std::size_t nRow) {
        // The record lies in our own store: its row number is not part of the order.
        const_cast<CMessData&>(rec).m_nNo = static_cast<std::int32_t>(nRow);
        if (onRow)
            onRow(rec);
    });
}

std::size_t CRecordBook::ListUndated(const std::function<void(const CMessData&)>& onRow)
{
    std::size_t nRows = 0;
    for (auto it = m_setMessData.begin(); it != m_setMessData.end() && it->m_tmStart == 0; ++it) {
        if (it->m_nState != CMessData::StateBoard)
            continue;
        CMessStore::Edit(it).m_nNo = static_cast<std::int32_t>(nRows++);
        if (onRow)
            onRow(*it);
    }
    return nRows;
}

int CRecordBook::Listen(Listener listener)
{
    m_listeners.emplace(m_nNextListener, std::move(listener));
    return m_nNextListener++;
}

void CRecordBook::Unlisten(int nId)
{
    m_listeners.erase(nId);
}

void CRecordBook::Changed(CMessData rec)
{
    // A listener may come or go while being told (a board that closes).
    const auto listeners = m_listeners;
    for (const auto& [nId, listener] : listeners)
        listener(rec);
}
