#include "data/JournalPolicy.h"

#include <algorithm>

namespace store {

void CJournalPolicy::Found(const FileId* pId)
{
    m_guard = pId ? Job::Guard::Known : Job::Guard::Absent;
    if (pId)
        m_dataId = *pId;
}

void CJournalPolicy::Loaded(const journal::FileStamp& stamp)
{
    m_mode = Mode::Journal;
    m_loadedStamp = stamp;
    m_nDataBytes = stamp.nSize;
}

void CJournalPolicy::JournalOpened(std::size_t nBytes, bool bChanges)
{
    m_bJournalOpen = true;
    m_nJournalBytes = nBytes;
    m_bDirty = bChanges;
}

CJournalPolicy::Route CJournalPolicy::RouteOfChange()
{
    m_bDirty = true;
    if (m_mode == Mode::NotLoaded)
        return Route::Nowhere;
    // No journal the next start reads: the data file cannot be read, or the
    // file the user chose could not take the store.
    if (m_mode == Mode::OwnFileOnly || (m_bJournalFailing && m_guard == Job::Guard::None))
        return Route::OwnFile;
    return Route::Journal;
}

std::string CJournalPolicy::OpenFirst()
{
    if (m_bJournalOpen)
        return {};
    std::string header = journal::Header(m_loadedStamp);
    m_nJournalBytes = header.size();
    m_bJournalOpen = true;
    return header;
}

bool CJournalPolicy::Appended(std::size_t nBytes)
{
    m_nJournalBytes += nBytes;
    return m_nJournalBytes > std::max(kFoldBytes, m_nDataBytes / 4);
}

bool CJournalPolicy::JournalIsRead() const
{
    return m_mode == Mode::Journal && !m_bJournalFailing && !m_bPathPending && !m_bFoldRefused;
}

bool CJournalPolicy::JournalWritten()
{
    const bool bWasFailing = m_bJournalFailing;
    m_bJournalFailing = false;
    return bWasFailing;
}

void CJournalPolicy::Folded(const FileId& written, std::size_t nBytes)
{
    m_nDataBytes = nBytes;
    m_strKeepAside.clear();
    m_bPathPending = false;
    m_dataId = written;
    m_guard = Job::Guard::Known;
    m_bJournalOpen = true; // the writer began the new one
    m_bJournalFailing = false;
}

void CJournalPolicy::FoldFailed(bool bReplaced)
{
    m_bDirty = true; // the data file still lacks what the fold held
    if (bReplaced)
        m_bFoldRefused = true;
    // A new path that takes nothing: the old journal is not read at the
    // next start, so changes go to the own file.
    else if (m_guard == Job::Guard::None)
        m_bJournalFailing = true;
}

void CJournalPolicy::NewPath()
{
    m_guard = Job::Guard::None;
    m_bFoldRefused = false;
    m_bPathPending = true; // until a fold has written it: the next start reads it
}

void CJournalPolicy::StartFold(Job& fold, const std::function<std::string()>& takeDamaged)
{
    m_bDirty = false;
    fold.guard = m_guard;
    fold.expected = m_dataId;
    // Asked of every fold until one has written the file: one that could not
    // keep it aside must not leave the next one to write over it.
    if (m_strKeepAside.empty())
        m_strKeepAside = takeDamaged();
    fold.strKeepAside = m_strKeepAside;
}

void CJournalPolicy::FoldQueued()
{
    m_nJournalBytes = 0;
    m_bJournalOpen = true; // the writer starts the new journal once the fold is done
}

bool CJournalPolicy::HasUnsaved(bool bOwnFileChanged) const
{
    if (m_mode == Mode::OwnFileOnly)
        return bOwnFileChanged;
    return m_bJournalFailing || m_bFoldRefused || m_bUnencodable || m_bPathPending;
}

} // namespace store
