#pragma once
// Every record of the run and the files behind them. All changes to records
// go through here: each is appended to the journal beside the data file by
// the writer thread (a failed write is reported once per kind of failure and
// the change goes to a file of its own instead), and told to the listeners.
// The journal is folded into the data file now and then, and at the end.
// Its parts: the records with their identities and listeners (CRecords),
// where a change goes and when the journal is folded (CJournalPolicy), which
// changes are on disk over one count of them (CDurability), the file of its
// own (CFallback). The book queues the writes and tells the parts their
// outcomes.
#include "data/Durability.h"
#include "data/Fallback.h"
#include "data/Journal.h"
#include "data/JournalPolicy.h"
#include "data/MessStore.h"
#include "data/Records.h"
#include "data/StoreWriter.h"

#include <deque>
#include <memory>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CRecordBook {
public:
    using iterator = CMessStore::iterator;
    // Why a write failed, as the user is told it: one report per kind.
    // Replaced: a file other than the one loaded or last written (or one that
    // cannot be read) is where the data file was; it is left alone.
    // Undurable: a change could be written nowhere, not even to a file of
    // its own (received messages are then refused).
    enum class FailureKind { NoSpace, NotAllowed, Other, Replaced, Undurable };
    static FailureKind KindOf(int nErrno);
    // Told a failed write: the file, the kind and the system's reason.
    using FailureReporter =
        std::function<void(const std::string& path, FailureKind kind, const std::string& error)>;
    // Told after each change: the record as it is now, or as it was when it
    // was removed.
    using Listener = std::function<void(const CMessData& rec)>;

    CRecordBook();
    ~CRecordBook(); // waits for the writes still under way
    CRecordBook(const CRecordBook&) = delete;
    CRecordBook& operator=(const CRecordBook&) = delete;

    // The data file. Before Load: the file Load reads. After it, a new path
    // takes the whole store at once (written over whatever is there) and
    // the journal goes along; this returns once that write has ended.
    void SetPath(std::string path);
    const std::string& Path() const { return m_strPath; }
    // Asked for the live place of each note at each fold (as soon as the
    // fold has its snapshot; the change goes into the journal after it): a
    // note moved without telling the book still ends up where it is.
    void SetNoteQuery(CMessStore::NoteQuery query) { m_queryNote = std::move(query); }
    void SetFailureReporter(FailureReporter report) { m_report = std::move(report); }
    // Where a change that cannot go into the journal is kept, whole store
    // and all, in the data file's format; also where SaveUnsaved writes by
    // default. Then the system's temporary folder.
    void SetUnsavedFolder(std::string folder) { m_fallback.SetFolder(std::move(folder)); }
    // Called on the writer's thread when a write has ended; it must make the
    // owner's thread call Pump() soon. Without one, Pump runs only from
    // Flush, WhenDurable callbacks wait for it.
    void SetWaker(std::function<void()> waker);

    // Reads the data file and applies its journal, drops dated records
    // outside the window, then makes the notes of state-1 records (a note
    // that cannot be made changes its record through the journal). Nothing
    // is written before this has run: a program that stops during start-up
    // leaves the files alone. A file that exists but cannot be read is never
    // written over during this run; changes then go to a file of their own.
    struct LoadResult : CMessStore::LoadResult {
        journal::ReplayResult journal;
        std::string strJournalAside; // a journal for another data file, moved here
        // A damaged journal read past (journal.bDamaged): its copy, made
        // before anything was written; bJournalNotKept when none could be
        // made (the journal is then left alone and changes go to a file of
        // their own).
        std::string strJournalKept;
        bool bJournalNotKept = false;
    };
    LoadResult Load(const RetentionWindow& window, const CMessStore::NoteMaker& makeNote);
    bool IsLoaded() const { return m_bLoaded; }

    // Folds the journal into the data file and waits for it; false when the
    // data file was not written (the journal still holds the changes).
    bool Save();
    // Folds the journal into the data file off this thread, when it holds
    // anything.
    void Fold();
    // Waits until every write asked for has ended, then runs Pump.
    void Flush();
    // Takes the outcomes of the writes (on the owner's thread).
    void Pump();
    // done(true) once every change made so far is on disk (in the journal,
    // or in a file of its own); done(false) when it could be written nowhere.
    // onDisk, when given, is called before that on the writer's thread the
    // moment the journal has them, if the journal is where the next start
    // reads them; it must not touch the book.
    void WhenDurable(std::function<void(bool bDurable)> done, std::function<void()> onDisk = {});

    // Whether a change is held only in memory or in a file of its own, not
    // where the next start reads it (the journal fails, the data file cannot
    // be written over, or a new path has not been written yet).
    bool HasUnsaved() const;
    // Writes the whole store, when HasUnsaved, to the file of its own this
    // run already made, or to a new "unsaved-YYYYMMDD-HHMMSS[-n].dat" in
    // folder (the data file's format), and returns its path; empty when there
    // was nothing to write or it failed (then error says why).
    std::string SaveUnsaved(const std::string& folder, std::string* error = nullptr);
    // The files SaveUnsaved left in folder, oldest first.
    static std::vector<std::string> UnsavedFiles(const std::string& folder);

    // Adds the records of a file in the data file's format that the store
    // does not hold yet (same sender, recipients, send time, text and times),
    // as Load does (window, notes), tells the listeners, writes them, and
    // removes the file once it was read whole and the records are on disk.
    struct MergeResult {
        bool bRead = false;    // false: the file could not be read; nothing changed
        std::size_t nAdded = 0;
        bool bRemoved = false;
    };
    MergeResult MergeFile(const std::string& path, const RetentionWindow& window,
                          const CMessStore::NoteMaker& makeNote);

    // The changes. Each goes into the journal (see Commit) and is told to
    // the listeners; iterators stay good (an edited record keeps its place
    // in memory and its identity).
    iterator Add(const CMessData& rec);
    void Remove(iterator it);
    void MoveToBoard(iterator it);
    // State 1: the record is shown by the note in nSlot, placed at block.
    void MoveToNote(iterator it, int nSlot, const NoteBlock& block);
    // A note was moved, resized, pinned or unpinned.
    void SetNoteBlock(iterator it, const NoteBlock& block);
    void SetText(iterator it, std::string strText);
    // A new start moves the record to its place in the start-time order (an
    // unchanged one keeps it among equal starts).
    iterator SetTimes(iterator it, korvid::TimeValue tmStart, korvid::TimeValue tmEnd);

    // The board's lists: the entries of a day (see CountSchedule) or the
    // undated entries, in store order. Returns the number of rows.
    std::size_t ListDay(korvid::TimeValue day, const std::function<void(const CMessData&)>& onRow);
    std::size_t ListUndated(const std::function<void(const CMessData&)>& onRow);

    // The record rec is a copy of (by its identity), or end().
    iterator Find(const CMessData& rec) { return m_records.Store().Find(rec); }
    iterator Find(std::uint32_t nId, korvid::TimeValue tmStartHint)
    {
        return m_records.Store().Find(nId, tmStartHint);
    }
    iterator end() { return m_records.Store().end(); }
    const CMessStore& Records() const { return m_records.Store(); }

    // The address of the host a received record came from, for this run
    // only (the data file has no place for it); "" when not known.
    void SetSenderAddress(std::uint32_t nId, std::string strAddress)
    {
        m_records.SetSenderAddress(nId, std::move(strAddress));
    }
    std::string SenderAddress(std::uint32_t nId) const { return m_records.SenderAddress(nId); }
    // Who vouches for a received record's sender, the same way; null for a
    // plain message (and one not received in this run).
    void SetSenderTrust(std::uint32_t nId, const CSenderTrust& trust) { m_records.SetSenderTrust(nId, trust); }
    const CSenderTrust* SenderTrust(std::uint32_t nId) const { return m_records.SenderTrust(nId); }

    int Listen(Listener listener) { return m_records.Listen(std::move(listener)); }
    // Told before a record is changed in place or removed, while it is still
    // as it was: for a view that reads records instead of copying them.
    int ListenBefore(std::function<void()> listener) { return m_records.ListenBefore(std::move(listener)); }
    void Unlisten(int nId) { m_records.Unlisten(nId); } // either kind

    // The journal grows to this before it is folded on its own (or to a
    // quarter of the data file, when that is more).
    static constexpr std::size_t kFoldBytes = store::CJournalPolicy::kFoldBytes;

private:
    using Mode = store::CJournalPolicy::Mode;

    // The one path of every change: the record at it becomes after (or,
    // with after empty, is removed); the change goes into the journal and
    // to the listeners.
    iterator Change(iterator it, const CMessData& after);
    void Commit(std::string entry);
    // Hands a job to the writer, tagged with the last change; returns which job it is.
    std::uint64_t Queue(store::Job job);
    // strDataPath: the data file the failure is about, when path is not it.
    void ReportFailure(const std::string& path, FailureKind kind, const std::string& error,
                       const std::string& strDataPath = {});
    void KeepInOwnFile();
    void DropOwnFile();

    // The records, their identities and who is told of their changes.
    store::CRecords m_records;
    std::string m_strPath;
    CMessStore::NoteQuery m_queryNote;
    FailureReporter m_report;
    std::function<void()> m_waker;
    std::mutex m_wakerMutex;
    bool m_bLoaded = false;
    bool m_bFolding = false; // a fold is being made: syncing its notes commits changes

    // Where a change goes, and when the journal is folded.
    store::CJournalPolicy m_policy;
    // Which changes are on disk, over one count of them whatever path each takes.
    store::CDurability m_durability;
    // Where changes go that no journal the next start reads takes.
    store::CFallback m_fallback;

    std::set<std::pair<std::string, FailureKind>> m_reported; // since the last good write
    std::unique_ptr<store::CStoreWriter> m_pWriter;
};
