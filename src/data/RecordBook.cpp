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

void CRecordBook::SetText(iterator it, std::string strText)
{
    CMessStore::Edit(it).m_strText = std::move(strText);
    Save();
    Changed(*it);
}

CRecordBook::iterator CRecordBook::SetTimes(iterator it, korvid::TimeValue tmStart,
                                            korvid::TimeValue tmEnd)
{
    CMessData rec = *it;
    rec.m_tmStart = tmStart;
    rec.m_tmEnd = tmEnd;
    m_setMessData.Erase(it);
    const iterator moved = m_setMessData.Insert(rec);
    Save();
    Changed(*moved);
    return moved;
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
