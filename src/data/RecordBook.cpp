#include "data/RecordBook.h"

#include "data/MessageId.h"

#include "platform/AtomicFile.h"
#include "platform/DiskIo.h"
#include "platform/TimeValue.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

namespace {

// A window that keeps every record: the journal applies to the file as it is.
constexpr RetentionWindow kEverything {std::numeric_limits<korvid::TimeValue>::min(),
                                       std::numeric_limits<korvid::TimeValue>::max()};

} // namespace

CRecordBook::CRecordBook() = default;

CRecordBook::~CRecordBook()
{
    m_pWriter.reset(); // runs what is queued: a change asked for is written
}

void CRecordBook::SetWaker(std::function<void()> waker)
{
    const std::lock_guard lock(m_wakerMutex); // the writer may be calling the old one
    m_waker = std::move(waker);
}

void CRecordBook::SetPath(std::string path)
{
    if (path == m_strPath)
        return;
    // The outcomes of writes to the old path are told as being about it.
    if (m_mode == Mode::Journal)
        Flush();
    m_strPath = std::move(path);
    if (m_mode != Mode::Journal)
        return;
    // The user chose another file: the whole store goes there now, with a
    // journal of its own.
    m_guard = store::Job::Guard::None;
    m_bFoldRefused = false;
    m_bPathPending = true; // until a fold has written it: the next start reads it
    Fold();
    // Waited for: the caller names the new file where the next start looks
    // (the profile) only once it holds the store, or its failure was told
    // and the own file holds it.
    Flush();
}

CRecordBook::LoadResult CRecordBook::Load(const RetentionWindow& window,
                                          const CMessStore::NoteMaker& makeNote)
{
    LoadResult result;
    m_bLoaded = true;
    m_pWriter = std::make_unique<store::CStoreWriter>([this] {
        const std::lock_guard lock(m_wakerMutex);
        if (m_waker)
            m_waker();
    });
    const std::string strJournal = journal::PathFor(m_strPath);
    std::string journalBytes;
    const korvid::ReadResult journalRead = korvid::ReadWholeFile(strJournal, journalBytes);
    // A fold killed before its rename: its complete file is the newest data,
    // once its mark is in the journal (else the old file and the journal
    // still hold the same, and the journal goes with the old file).
    korvid::SettleInterruptedWrite(m_strPath, [&journalBytes](std::string_view bytes) {
        return CMessStore::IsWholeFile(bytes) && journal::Knows(journalBytes, journal::StampOf(bytes));
    });
    korvid::RemoveInterruptedWrite(strJournal); // a new journal's header, never put in place
    m_fallback.RemoveLeftOvers();
    const bool bThere = store::IdOf(m_strPath, m_dataId);
    m_guard = bThere ? store::Job::Guard::Known : store::Job::Guard::Absent;

    if (journalRead == korvid::ReadResult::Error) {
        static_cast<CMessStore::LoadResult&>(result).status = CMessStore::LoadResult::Unreadable;
        m_mode = Mode::OwnFileOnly;
        return result;
    }
    // The file is stamped as it is read: the journal names the file it
    // applies to by its stamp.
    // With a journal, every record is read: an entry may name one outside
    // the window. Without one, those are never made.
    journal::CStamper stamper;
    static_cast<CMessStore::LoadResult&>(result) =
        m_records.Store().Load(m_strPath, journalBytes.empty() ? window : kEverything, {},
                           [&stamper](std::string_view bytes) { stamper.Add(bytes); });
    const std::size_t nDroppedReading = result.nDropped;
    m_loadedStamp = stamper.Stamp();
    // A damaged file was read only as far as it goes: the stamp takes it all.
    if (result.status == CMessStore::LoadResult::Damaged)
        journal::StampFile(m_strPath, m_loadedStamp);
    if (result.status == CMessStore::LoadResult::Unreadable) {
        m_mode = Mode::OwnFileOnly;
        return result;
    }
    m_mode = Mode::Journal;
    m_nDataBytes = m_loadedStamp.nSize;
    result.journal = journal::Replay(journalBytes, m_loadedStamp, m_records.Store());
    switch (result.journal.status) {
    case journal::ReplayResult::None:
        break;
    case journal::ReplayResult::Applied: {
        store::Job open;
        open.kind = store::Job::OpenJournal;
        open.strPath = strJournal;
        if (result.journal.bDamaged) {
            // Read past damage: kept as it is before anything is written,
            // then the entries read go on in a journal written anew (whole
            // or not at all), so the next start reads them without damage.
            result.strJournalKept = korvid::KeepFileAside(strJournal);
            if (result.strJournalKept.empty()) {
                // No copy: the journal is left as it is, and this run's
                // changes go to a file of their own.
                result.bJournalNotKept = true;
                result.journal.strSalvaged = {};
                m_mode = Mode::OwnFileOnly;
                if (result.journal.nEntries > 0)
                    m_fallback.MarkChanged();
                break;
            }
            open.bytes = std::move(result.journal.strSalvaged);
            m_nJournalBytes = open.bytes.size();
        } else {
            open.nKeep = result.journal.nGoodBytes;
            m_nJournalBytes = result.journal.nGoodBytes;
        }
        Queue(std::move(open));
        m_bJournalOpen = true;
        m_bDirty = result.journal.nEntries > 0;
        break;
    }
    case journal::ReplayResult::Unmatched: {
        // Written for another data file (one copied over this one, say):
        // applying it would be wrong, throwing it away might lose something.
        const std::string aside =
            strJournal + ".unmatched-" + korvid::FormatTime(korvid::Now(), "%Y%m%d-%H%M%S");
        if (korvid::Disk().Rename(strJournal.c_str(), aside.c_str()) == 0)
            result.strJournalAside = aside;
        break;
    }
    }
    result.nDropped = nDroppedReading + m_records.Store().DropOutside(window);
    result.nKept = m_records.Store().size();
    // The notes, in file order; one that cannot be made changes its record.
    std::vector<iterator> notes;
    for (auto it = m_records.Store().begin(); it != m_records.Store().end(); ++it)
        if (it->m_nState == CMessData::StateNote)
            notes.push_back(it);
    if (makeNote) {
        for (iterator it : notes) {
            CMessData rec = *it;
            makeNote(rec);
            if (journal::SameStored(rec, *it))
                CMessStore::Edit(it).m_nNo = rec.m_nNo; // the slot is not written
            else
                Change(it, rec);
        }
    }
    return result;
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

void CRecordBook::ReportFailure(const std::string& path, FailureKind kind, const std::string& error,
                                const std::string& strDataPath)
{
    // One report per kind: the error text may name a different file each
    // time, and a disk that stays full must not pile up a box per message
    // (nor two, for the journal and the data file beside it).
    if (m_reported.emplace(strDataPath.empty() ? path : strDataPath, kind).second && m_report)
        m_report(path, kind, error);
}

void CRecordBook::Commit(std::string entry)
{
    m_bDirty = true;
    if (entry.empty()) {
        m_bUnencodable = true; // held in memory; told to whoever waits for it
        m_durability.ChangeHeldInMemory();
        return;
    }
    if (m_mode == Mode::NotLoaded)
        return;
    // No journal the next start reads: the data file cannot be read, or the
    // file the user chose could not take the store.
    if (m_mode == Mode::OwnFileOnly || (m_bJournalFailing && m_guard == store::Job::Guard::None)) {
        m_durability.Change(); // no journal job: the own file covers it
        m_fallback.MarkChanged();
        KeepInOwnFile();
        return;
    }
    if (!m_bJournalOpen) {
        store::Job open;
        open.kind = store::Job::OpenJournal;
        open.strPath = journal::PathFor(m_strPath);
        open.bytes = journal::Header(m_loadedStamp);
        m_nJournalBytes = open.bytes.size();
        Queue(std::move(open));
        m_bJournalOpen = true;
    }
    m_nJournalBytes += entry.size();
    store::Job append;
    append.kind = store::Job::Append;
    append.bytes = std::move(entry);
    m_durability.Change();
    Queue(std::move(append));
    if (m_nJournalBytes > std::max(kFoldBytes, m_nDataBytes / 4))
        Fold();
}

void CRecordBook::KeepInOwnFile()
{
    // Pump writes a newer copy once the one under way ends.
    if (m_mode == Mode::NotLoaded || m_fallback.Writing())
        return;
    std::string error;
    std::optional<std::string> bytes = m_records.Store().ToBytes({}, &error);
    if (!bytes) {
        ReportFailure(m_strPath, FailureKind::Undurable, error);
        m_durability.Settle(m_durability.Last(), false);
        return;
    }
    store::Job write;
    write.kind = store::Job::WriteWhole;
    write.paths = m_fallback.Targets();
    write.bytes = std::move(*bytes);
    const std::uint64_t nCovers = m_durability.Last();
    m_fallback.Started(Queue(std::move(write)), nCovers);
}

std::uint64_t CRecordBook::Queue(store::Job job)
{
    job.nChange = m_durability.Last();
    return m_pWriter->Queue(std::move(job));
}

void CRecordBook::WhenDurable(std::function<void(bool)> done, std::function<void()> onDisk)
{
    if (m_mode == Mode::NotLoaded) {
        done(false);
        return;
    }
    const std::uint64_t nLast = m_durability.Last();
    if (!m_durability.WhenSettled(std::move(done)))
        return;
    // Only while the journal is sound: otherwise the owner's thread decides
    // where the changes went.
    if (onDisk && m_mode == Mode::Journal && !m_bJournalFailing && !m_bPathPending && !m_bFoldRefused)
        m_pWriter->WhenWritten(nLast, std::move(onDisk));
}

void CRecordBook::Pump()
{
    if (!m_pWriter)
        return;
    for (const store::Outcome& outcome : m_pWriter->Take()) {
        switch (outcome.kind) {
        case store::Job::OpenJournal:
        case store::Job::Append:
            if (outcome.bOk) {
                if (m_bJournalFailing)
                    DropOwnFile(); // the journal took everything again
                m_bJournalFailing = false;
                m_reported.clear();
                m_durability.Settle(outcome.nChange, true);
            } else {
                m_bJournalFailing = true;
                ReportFailure(journal::PathFor(m_strPath), KindOf(outcome.nErrno), outcome.strError,
                              m_strPath);
                KeepInOwnFile();
            }
            break;
        case store::Job::Fold:
            if (outcome.bOk) {
                DropOwnFile();
                m_nDataBytes = outcome.nWritten;
                m_records.Store().SetSizeHint(outcome.nWritten);
                m_strKeepAside.clear();
                m_bPathPending = false;
                m_dataId = outcome.written;
                m_guard = store::Job::Guard::Known;
                m_bJournalOpen = true; // the writer began the new one
                m_bJournalFailing = false;
                m_reported.clear();
                m_durability.Settle(outcome.nChange, true); // everything before it is in the data file
            } else {
                m_bDirty = true; // the data file still lacks what the fold held
                if (outcome.bReplaced) {
                    m_bFoldRefused = true;
                    ReportFailure(outcome.strPath, FailureKind::Replaced, outcome.strError);
                } else {
                    ReportFailure(outcome.strPath, KindOf(outcome.nErrno), outcome.strError);
                    // A new path that takes nothing: the old journal is not
                    // read at the next start, so changes go to the own file.
                    if (m_guard == store::Job::Guard::None)
                        m_bJournalFailing = true;
                }
                // A fold adds no change of its own: whoever waits on it waits
                // for the changes before it, which the journal holds, or the
                // own file once it does not.
                if (m_bJournalFailing)
                    KeepInOwnFile();
                else
                    m_durability.Settle(outcome.nChange, true);
            }
            break;
        case store::Job::WriteWhole: {
            const std::optional<std::uint64_t> nCovers = m_fallback.Ended(outcome);
            if (!nCovers)
                break;
            if (!outcome.bOk)
                ReportFailure(m_strPath, FailureKind::Undurable, outcome.strError);
            m_durability.Settle(*nCovers, outcome.bOk);
            // Changes made while it was written need a newer copy.
            if (m_fallback.Behind(m_durability.Last()) && (m_mode == Mode::OwnFileOnly || m_bJournalFailing))
                KeepInOwnFile();
            break;
        }
        case store::Job::Remove:
            break;
        }
    }
}

void CRecordBook::DropOwnFile()
{
    if (m_mode != Mode::Journal)
        return;
    store::Job remove;
    remove.kind = store::Job::Remove;
    remove.strPath = m_fallback.TakeToRemove();
    if (!remove.strPath.empty())
        Queue(std::move(remove));
}

void CRecordBook::Flush()
{
    if (!m_pWriter)
        return;
    // A pump may queue more (the own file after a failed append).
    do {
        m_pWriter->WaitIdle();
        Pump();
    } while (m_fallback.Writing());
}

void CRecordBook::Fold()
{
    if (m_mode != Mode::Journal || m_bFoldRefused || m_bFolding)
        return;
    // Syncing a note commits a change, which may ask for a fold again.
    m_bFolding = true;
    const auto syncNote = [this](iterator it) {
        if (!m_queryNote)
            return;
        if (std::optional<NoteBlock> live = m_queryNote(*it); live && !(*live == it->m_note))
            SetNoteBlock(it, *live);
    };
    // Nothing the data file does not hold already: it stays as it is,
    // unless a note moved without telling the book.
    if (!m_bDirty && !m_bPathPending && m_queryNote) {
        std::vector<iterator> notes;
        for (auto it = m_records.Store().begin(); it != m_records.Store().end(); ++it)
            if (it->m_nState == CMessData::StateNote)
                notes.push_back(it);
        for (std::size_t n = 0; n < notes.size() && !m_bDirty; ++n)
            syncNote(notes[n]); // the first that changes makes a fold, which syncs the rest
    }
    if (!m_bDirty && !m_bPathPending) {
        m_bFolding = false;
        return;
    }
    // The store as it is now; the writer turns it into the file's bytes,
    // beginning while this thread still gathers the records' addresses,
    // and this thread goes on. A change made from here on is not in the
    // file: its journal entry follows the fold's mark. So are the notes'
    // places, synced once the addresses are gathered.
    std::string error;
    std::shared_ptr<CMessStore::CSnapshot> snapshot = m_records.Store().OpenSnapshot(&error);
    if (!snapshot) {
        m_bFolding = false;
        ReportFailure(m_strPath, FailureKind::Other, error);
        return;
    }
    m_bDirty = false;
    store::Job fold;
    fold.kind = store::Job::Fold;
    fold.strPath = m_strPath;
    fold.snapshot = snapshot;
    fold.guard = m_guard;
    fold.expected = m_dataId;
    // Asked of every fold until one has written the file: one that could not
    // keep it aside must not leave the next one to write over it.
    if (m_strKeepAside.empty())
        m_strKeepAside = m_records.Store().TakeDamagedPath();
    fold.strKeepAside = m_strKeepAside;
    Queue(std::move(fold)); // no change of its own: it puts those before it on disk
    m_nJournalBytes = 0;
    m_bJournalOpen = true; // the writer starts the new journal once the fold is done
    m_records.Store().FillSnapshot(*snapshot, syncNote);
    m_bFolding = false;
}

bool CRecordBook::Save()
{
    if (m_mode != Mode::Journal || m_bFoldRefused) {
        Flush();
        return false;
    }
    Fold();
    Flush();
    return !m_bFoldRefused && m_reported.empty();
}

bool CRecordBook::HasUnsaved() const
{
    if (m_mode == Mode::OwnFileOnly)
        return m_fallback.Changed();
    return m_bJournalFailing || m_bFoldRefused || m_bUnencodable || m_bPathPending;
}

std::string CRecordBook::SaveUnsaved(const std::string& folder, std::string* error)
{
    // A failure not taken yet, or the own file being written, is known after this.
    Flush();
    if (!HasUnsaved())
        return {};
    std::optional<std::string> bytes = m_records.Store().ToBytes({}, error);
    if (!bytes)
        return {};
    const std::string path = m_fallback.SavePath(folder);
    if (!korvid::WriteFileAtomically(path, *bytes, error))
        return {};
    m_fallback.Saved();
    m_bJournalFailing = m_bFoldRefused = m_bUnencodable = m_bPathPending = false;
    return path;
}

std::vector<std::string> CRecordBook::UnsavedFiles(const std::string& folder)
{
    return store::CFallback::Files(folder);
}

CRecordBook::MergeResult CRecordBook::MergeFile(const std::string& path, const RetentionWindow& window,
                                                const CMessStore::NoteMaker& makeNote)
{
    MergeResult merge;
    std::string bytes;
    if (korvid::ReadWholeFile(path, bytes) != korvid::ReadResult::Ok)
        return merge;
    merge.bRead = true;
    std::vector<CMessData> found;
    const CMessStore::LoadResult read = CMessStore::ReadRecords(bytes, [&](CMessData&& rec) {
        if (rec.m_nState != CMessData::StateNote && !window.Keeps(rec.m_tmStart))
            return;
        for (auto it = m_records.Store().LowerBound(rec.m_tmStart);
             it != m_records.Store().end() && it->m_tmStart == rec.m_tmStart; ++it) {
            if (SameCopy(*it, rec))
                return;
        }
        for (const CMessData& other : found)
            if (SameCopy(other, rec))
                return;
        found.push_back(std::move(rec));
    });
    for (CMessData& rec : found) {
        if (rec.m_nState == CMessData::StateNote && makeNote)
            makeNote(rec);
        Add(rec);
    }
    merge.nAdded = found.size();
    // Removed only once what it added is on disk where the next start reads it.
    Flush();
    const bool bWritten = m_mode == Mode::Journal && !HasUnsaved();
    if (bWritten && read.status == CMessStore::LoadResult::Ok)
        merge.bRemoved = korvid::Disk().Unlink(path.c_str()) == 0;
    return merge;
}

CRecordBook::iterator CRecordBook::Add(const CMessData& rec)
{
    const iterator it = m_records.Insert(rec);
    std::string entry;
    journal::AppendAdd(entry, *it);
    Commit(std::move(entry));
    m_records.Changed(*it);
    return it;
}

void CRecordBook::Remove(iterator it)
{
    m_records.Changing();
    std::string entry;
    journal::AppendRemove(entry, *it, journal::OrdinalOf(m_records.Store(), it));
    const CMessData removed = m_records.Erase(it);
    Commit(std::move(entry));
    m_records.Changed(removed);
}

CRecordBook::iterator CRecordBook::Change(iterator it, const CMessData& after)
{
    m_records.Changing();
    const bool bStored = !journal::SameStored(*it, after); // not only the slot
    std::string entry;
    if (bStored)
        journal::AppendReplace(entry, *it, journal::OrdinalOf(m_records.Store(), it), after);
    it = m_records.Replace(it, after);
    if (bStored)
        Commit(std::move(entry));
    m_records.Changed(*it);
    return it;
}

void CRecordBook::MoveToBoard(iterator it)
{
    CMessData rec = *it;
    rec.m_nState = CMessData::StateBoard;
    Change(it, rec);
}

void CRecordBook::MoveToNote(iterator it, int nSlot, const NoteBlock& block)
{
    CMessData rec = *it;
    rec.m_nState = CMessData::StateNote;
    rec.m_nNo = nSlot;
    rec.m_note = block;
    Change(it, rec);
}

void CRecordBook::SetNoteBlock(iterator it, const NoteBlock& block)
{
    CMessData rec = *it;
    rec.m_note = block;
    Change(it, rec);
}

void CRecordBook::SetText(iterator it, std::string strText)
{
    CMessData rec = *it;
    rec.m_strText = std::move(strText);
    Change(it, rec);
}

CRecordBook::iterator CRecordBook::SetTimes(iterator it, korvid::TimeValue tmStart,
                                            korvid::TimeValue tmEnd)
{
    CMessData rec = *it;
    rec.m_tmStart = tmStart;
    rec.m_tmEnd = tmEnd;
    return Change(it, rec);
}

std::size_t CRecordBook::ListDay(korvid::TimeValue day,
                                 const std::function<void(const CMessData&)>& onRow)
{
    return CountSchedule(m_records.Store(), day, [&](const CMessData& rec, std::size_t) {
        if (onRow)
            onRow(rec);
    });
}

std::size_t CRecordBook::ListUndated(const std::function<void(const CMessData&)>& onRow)
{
    // Thousands of records, seldom in the cache: each is asked for a few
    // rows ahead, and its text (what a list copies) a little later.
    constexpr std::size_t kAhead = 16;
    const std::vector<iterator>& undated = m_records.Store().Undated();
    std::size_t nRows = 0;
    for (std::size_t i = 0; i < undated.size(); ++i) {
        if (i + kAhead < undated.size()) {
            const CMessData& ahead = *undated[i + kAhead];
            __builtin_prefetch(&ahead.m_nState);
            __builtin_prefetch(&ahead.m_strText);
        }
        if (i + kAhead / 2 < undated.size())
            __builtin_prefetch(undated[i + kAhead / 2]->m_strText.data());
        const iterator it = undated[i];
        if (it->m_nState != CMessData::StateBoard)
            continue;
        ++nRows;
        if (onRow)
            onRow(*it);
    }
    return nRows;
}
