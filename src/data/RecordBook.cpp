#include "data/RecordBook.h"

#include "platform/AtomicFile.h"
#include "platform/TimeValue.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

CMessStore::LoadResult CRecordBook::Load(const RetentionWindow& window,
                                         const CMessStore::NoteMaker& makeNote)
{
    m_bLoaded = true;
    // A write killed before its rename: its complete file is the newest data.
    korvid::SettleInterruptedWrite(m_strPath, &CMessStore::IsWholeFile);
    const CMessStore::LoadResult result = m_setMessData.Load(m_strPath, window, makeNote);
    if (result.status == CMessStore::LoadResult::Unreadable)
        m_strUnreadablePath = m_strPath;
    return result;
}

bool CRecordBook::SaveChange()
{
    if (Save())
        return true;
    if (m_bLoaded)
        m_bUnsaved = true;
    return false;
}

CRecordBook::FailureKind CRecordBook::KindOf(int nErrno)
{
    switch (nErrno) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FailureKind::NoSpace;
    case EACCES:
    case EPERM:
    case EROFS:
        return FailureKind::NotAllowed;
    default:
        return FailureKind::Other;
    }
}

bool CRecordBook::Save()
{
    if (!m_bLoaded)
        return false;
    if (m_strPath == m_strUnreadablePath)
        return false; // told once at the load; the changes wait for the end of the run
    const CMessStore::SaveResult result = m_setMessData.Save(m_strPath, m_queryNote);
    if (result.bOk) {
        m_bUnsaved = false;
        m_reported.clear();
        return true;
    }
    // One report per kind: the error text may name a different file each
    // time, and a disk that stays full must not pile up a box per message.
    if (m_reported.emplace(m_strPath, KindOf(result.nErrno)).second && m_report)
        m_report(m_strPath, KindOf(result.nErrno), result.strError);
    return false;
}

std::string CRecordBook::SaveUnsaved(const std::string& folder, std::string* error)
{
    if (!m_bUnsaved)
        return {};
    std::optional<std::string> bytes = m_setMessData.ToBytes(m_queryNote, error);
    if (!bytes)
        return {};
    const std::string base =
        (std::filesystem::path(folder) / ("unsaved-" + korvid::FormatTime(korvid::Now(), "%Y%m%d-%H%M%S")))
            .string();
    std::string path = base + ".dat";
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(path, ec); ++n)
        path = base + "-" + std::to_string(n) + ".dat";
    if (!korvid::WriteFileAtomically(path, *bytes, error))
        return {};
    m_bUnsaved = false;
    return path;
}

std::vector<std::string> CRecordBook::UnsavedFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("unsaved-") && name.ends_with(".dat") && entry.is_regular_file(ec))
            files.push_back(entry.path().string());
    }
    // The names hold the time, so their order is the order they were written.
    std::sort(files.begin(), files.end());
    return files;
}

CRecordBook::MergeResult CRecordBook::MergeFile(const std::string& path, const RetentionWindow& window,
                                                const CMessStore::NoteMaker& makeNote)
{
    MergeResult merge;
    std::string bytes;
    if (korvid::ReadWholeFile(path, bytes) != korvid::ReadResult::Ok)
        return merge;
    merge.bRead = true;
    const auto same = [](const CMessData& a, const CMessData& b) {
        return a.m_tmSend == b.m_tmSend && a.m_strFrom == b.m_strFrom && a.m_strTo == b.m_strTo
            && a.m_strText == b.m_strText && a.m_tmStart == b.m_tmStart && a.m_tmEnd == b.m_tmEnd;
    };
    std::vector<iterator> added;
    const CMessStore::LoadResult read = CMessStore::ReadRecords(bytes, [&](CMessData&& rec) {
        if (rec.m_nState != CMessData::StateNote && !window.Keeps(rec.m_tmStart))
            return;
        for (auto it = m_setMessData.LowerBound(rec.m_tmStart);
             it != m_setMessData.end() && it->m_tmStart == rec.m_tmStart; ++it) {
            if (same(*it, rec))
                return;
        }
        added.push_back(m_setMessData.Insert(rec));
    });
    for (iterator it : added) {
        if (it->m_nState == CMessData::StateNote && makeNote)
            makeNote(CMessStore::Edit(it));
    }
    merge.nAdded = added.size();
    const bool bSaved = added.empty() ? m_strPath != m_strUnreadablePath : SaveChange();
    std::vector<CMessData> told; // a listener may change the store
    for (iterator it : added)
        told.push_back(*it);
    for (const CMessData& rec : told)
        Changed(rec);
    // A damaged file keeps what could not be read.
    std::error_code ec;
    if (bSaved && read.status == CMessStore::LoadResult::Ok)
        merge.bRemoved = std::filesystem::remove(path, ec);
    return merge;
}

CRecordBook::iterator CRecordBook::Add(const CMessData& rec)
{
    const iterator it = m_setMessData.Insert(rec);
    SaveChange();
    Changed(*it);
    return it;
}

void CRecordBook::Remove(iterator it)
{
    Changing();
    const CMessData removed = *it;
    m_setMessData.Erase(it);
    SaveChange();
    Changed(removed);
}

void CRecordBook::MoveToBoard(iterator it)
{
    Changing();
    CMessStore::Edit(it).m_nState = CMessData::StateBoard;
    SaveChange();
    Changed(*it);
}

void CRecordBook::MoveToNote(iterator it, int nSlot, const NoteBlock& block)
{
    Changing();
    CMessData& rec = CMessStore::Edit(it);
    rec.m_nState = CMessData::StateNote;
    rec.m_nNo = nSlot;
    rec.m_note = block;
    Save();
    Changed(*it);
}

void CRecordBook::SetText(iterator it, std::string strText)
{
    Changing();
    CMessStore::Edit(it).m_strText = std::move(strText);
    SaveChange();
    Changed(*it);
}

CRecordBook::iterator CRecordBook::SetTimes(iterator it, korvid::TimeValue tmStart,
                                            korvid::TimeValue tmEnd)
{
    Changing();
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
    SaveChange();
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
    // Thousands of records, seldom in the cache: each is asked for a few
    // rows ahead, and its text (what a list copies) a little later.
    constexpr std::size_t kAhead = 16;
    const std::vector<iterator>& undated = m_setMessData.Undated();
    std::size_t nRows = 0;
    for (std::size_t i = 0; i < undated.size(); ++i) {
        if (i + kAhead < undated.size()) {
            const CMessData& ahead = *undated[i + kAhead];
            __builtin_prefetch(&ahead.m_nNo, 1);
            __builtin_prefetch(&ahead.m_strText);
        }
        if (i + kAhead / 2 < undated.size())
            __builtin_prefetch(undated[i + kAhead / 2]->m_strText.data());
        const iterator it = undated[i];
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

int CRecordBook::ListenBefore(std::function<void()> listener)
{
    m_before.emplace(m_nNextListener, std::move(listener));
    return m_nNextListener++;
}

void CRecordBook::Unlisten(int nId)
{
    m_listeners.erase(nId);
    m_before.erase(nId);
}

void CRecordBook::Changing()
{
    const auto listeners = m_before;
    for (const auto& [nId, listener] : listeners)
        listener();
}

void CRecordBook::Changed(CMessData rec)
{
    // A listener may come or go while being told (a board that closes).
    const auto listeners = m_listeners;
    for (const auto& [nId, listener] : listeners)
        listener(rec);
}
