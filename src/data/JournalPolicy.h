#pragma once
// Where the record book's changes go and when its journal is folded: the
// data file as loaded or last written, the journal beside it, and whether
// the next start reads what they take. It decides; the book queues the jobs
// and tells the writes' outcomes back here.
#include "data/Journal.h"
#include "data/StoreWriter.h"

#include <cstddef>
#include <functional>
#include <string>

namespace store {

class CJournalPolicy {
public:
    enum class Mode { NotLoaded, Journal, OwnFileOnly };
    // Where a change goes.
    enum class Route {
        Nowhere, // before the load: nothing is written
        OwnFile, // no journal the next start reads takes it
        Journal,
    };

    // The journal grows to this before it is folded on its own (or to a
    // quarter of the data file, when that is more).
    static constexpr std::size_t kFoldBytes = 1 << 20;

    Mode GetMode() const { return m_mode; }
    bool Journaling() const { return m_mode == Mode::Journal; }

    // The load. What is at the data file's path now (none: id is null).
    void Found(const FileId* pId);
    // The data file cannot be read: changes go to the own file only.
    void OwnFileOnly() { m_mode = Mode::OwnFileOnly; }
    // The data file was read: the journal applies to it as stamped.
    void Loaded(const journal::FileStamp& stamp);
    // The journal is (re)opened holding nBytes; bChanges: it holds changes
    // the data file does not.
    void JournalOpened(std::size_t nBytes, bool bChanges);

    // A change the journal cannot hold: it stays in memory.
    void Unencodable() { m_bDirty = m_bUnencodable = true; }
    // The next change: where it goes.
    Route RouteOfChange();
    // The journal's header, when it must be opened before the next append
    // (it is then taken to be open); empty when it is.
    std::string OpenFirst();
    // An entry of nBytes is appended: true when the journal has grown enough
    // to be folded.
    bool Appended(std::size_t nBytes);

    // Whether the journal takes changes where the next start reads them
    // (not failing, no new path or refused fold under way).
    bool JournalIsRead() const;
    // Whether the own file must hold the changes (it is behind them).
    bool NeedsOwnFile() const { return m_mode == Mode::OwnFileOnly || m_bJournalFailing; }

    // The outcomes. An append or an open of the journal: true when it was
    // failing until now (the journal took everything again).
    bool JournalWritten();
    void JournalFailed() { m_bJournalFailing = true; }
    // A fold wrote the data file (nBytes), now named by written.
    void Folded(const FileId& written, std::size_t nBytes);
    // A fold wrote nothing; bReplaced: another file is at the path (left alone).
    void FoldFailed(bool bReplaced);
    bool Failing() const { return m_bJournalFailing; }

    // A new path: the whole store goes there.
    void NewPath();
    // Whether a fold may be queued now, and whether it has anything to write.
    bool MayFold() const { return m_mode == Mode::Journal && !m_bFoldRefused; }
    bool FoldNeeded() const { return m_bDirty || m_bPathPending; }
    bool FoldRefused() const { return m_bFoldRefused; }
    // A fold is made from the store as it is now: what it may write over,
    // and the damaged data file it must first copy aside (asked of
    // takeDamaged until a fold has written).
    void StartFold(Job& fold, const std::function<std::string()>& takeDamaged);
    // It is queued: the writer starts the new journal once it is done.
    void FoldQueued();

    // Whether a change is held only in memory or in the own file (the own
    // file's own state, bOwnFileChanged, when the data file cannot be read).
    bool HasUnsaved(bool bOwnFileChanged) const;
    // The whole store was written to a file of its own by hand.
    void SavedElsewhere() { m_bJournalFailing = m_bFoldRefused = m_bUnencodable = m_bPathPending = false; }

private:
    Mode m_mode = Mode::NotLoaded;
    Job::Guard m_guard = Job::Guard::Absent;
    FileId m_dataId;
    journal::FileStamp m_loadedStamp;
    bool m_bJournalOpen = false;
    std::size_t m_nJournalBytes = 0; // written since the last fold, roughly
    std::size_t m_nDataBytes = 0;    // as loaded or last folded
    bool m_bFoldRefused = false;     // the data file was replaced: left alone
    bool m_bDirty = false;           // a change the data file does not hold yet
    bool m_bPathPending = false;     // a new path the store has not been written to yet
    std::string m_strKeepAside;      // the damaged data file a fold must first copy aside
    bool m_bJournalFailing = false;
    bool m_bUnencodable = false;     // a change the journal cannot hold stays in memory
};

} // namespace store
