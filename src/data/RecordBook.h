#pragma once
// Every record of the run and the message data file behind them. All changes
// to records go through here: each is written to the file at once (a failed
// write is reported once per kind of failure, the data stays in memory, and
// what is still unsaved at the end goes to a file of its own) and told to
// the listeners.
#include "data/MessStore.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CRecordBook {
public:
    using iterator = CMessStore::iterator;
    // Why a write failed, as the user is told it: one report per kind.
    enum class FailureKind { NoSpace, NotAllowed, Other };
    static FailureKind KindOf(int nErrno);
    // Told a failed write: the file, the kind and the system's reason.
    using FailureReporter =
        std::function<void(const std::string& path, FailureKind kind, const std::string& error)>;
    // Told after each change: the record as it is now, or as it was when it
    // was removed.
    using Listener = std::function<void(const CMessData& rec)>;

    // The file of the next read or write; a new path takes effect from then on.
    void SetPath(std::string path) { m_strPath = std::move(path); }
    const std::string& Path() const { return m_strPath; }
    // Asked while writing for the live place of each note (see CMessStore::Save).
    void SetNoteQuery(CMessStore::NoteQuery query) { m_queryNote = std::move(query); }
    void SetFailureReporter(FailureReporter report) { m_report = std::move(report); }

    // Reads the file into the store once, dropping dated records outside the
    // window. Nothing is written before this has run: a program that stops
    // during start-up leaves the file alone. A file that exists but cannot be
    // read is never written over during this run.
    CMessStore::LoadResult Load(const RetentionWindow& window, const CMessStore::NoteMaker& makeNote);
    bool IsLoaded() const { return m_bLoaded; }

    // Writes the whole store; false when nothing was written.
    bool Save();
    // Whether a change since the last good write is only in memory (a failed
    // write, or a file that could not be read).
    bool HasUnsaved() const { return m_bUnsaved; }
    // Writes the whole store, when HasUnsaved, to a new
    // "unsaved-YYYYMMDD-HHMMSS[-n].dat" in folder (the data file's format)
    // and returns its path; empty when there was nothing to write or it
    // failed (then error says why).
    std::string SaveUnsaved(const std::string& folder, std::string* error = nullptr);
    // The files SaveUnsaved left in folder, oldest first.
    static std::vector<std::string> UnsavedFiles(const std::string& folder);

    // Adds the records of a file in the data file's format that the store
    // does not hold yet (same sender, recipients, send time, text and times),
    // as Load does (window, notes), tells the listeners, saves, and removes
    // the file once it was read whole and the save succeeded.
    struct MergeResult {
        bool bRead = false;    // false: the file could not be read; nothing changed
        std::size_t nAdded = 0;
        bool bRemoved = false;
    };
    MergeResult MergeFile(const std::string& path, const RetentionWindow& window,
                          const CMessStore::NoteMaker& makeNote);

    // The changes; each writes the file and tells the listeners.
    iterator Add(const CMessData& rec);
    void Remove(iterator it);
    void MoveToBoard(iterator it); // state 2; the board renumbers its rows itself
    // State 1: the record is shown by the note in nSlot, placed at block.
    void MoveToNote(iterator it, int nSlot, const NoteBlock& block);
    void SetText(iterator it, std::string strText);
    // A new start moves the record to its place in the start-time order (an
    // unchanged one keeps it among equal starts); returns its position.
    iterator SetTimes(iterator it, korvid::TimeValue tmStart, korvid::TimeValue tmEnd);

    // The board's lists: the entries of a day (see CountSchedule) or the
    // undated entries, in store order, each numbered by its row (m_nNo) for
    // the lists' lookups. Numbering is no change of a record: nothing is
    // saved or told. Returns the number of rows.
    std::size_t ListDay(korvid::TimeValue day, const std::function<void(const CMessData&)>& onRow);
    std::size_t ListUndated(const std::function<void(const CMessData&)>& onRow);

    iterator FindRecord(int nState, korvid::TimeValue tmDate, int nNo)
    {
        return m_setMessData.FindRecord(nState, tmDate, nNo);
    }
    iterator end() { return m_setMessData.end(); }
    const CMessStore& Records() const { return m_setMessData; }

    int Listen(Listener listener);
    // Told before a record is changed in place or removed, while it is still
    // as it was: for a view that reads records instead of copying them.
    int ListenBefore(std::function<void()> listener);
    void Unlisten(int nId); // either kind

private:
    bool SaveChange(); // Save, remembering a failure as a change kept in memory only
    void Changed(CMessData rec); // a copy: a listener may change the store
    void Changing();

    CMessStore m_setMessData;
    std::string m_strPath;
    CMessStore::NoteQuery m_queryNote;
    FailureReporter m_report;
    std::map<int, Listener> m_listeners;
    std::map<int, std::function<void()>> m_before;
    int m_nNextListener = 0;
    bool m_bLoaded = false;
    bool m_bUnsaved = false;
    std::string m_strUnreadablePath; // a file that exists but could not be read
    std::set<std::pair<std::string, FailureKind>> m_reported; // since the last good write
};
