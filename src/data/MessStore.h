#pragma once
// The message store: every record of the run, ordered by start time, and the
// message data file it is written to after each change.
#include "data/MessData.h"
#include "data/Retention.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CMessStore {
public:
    // std::multiset inserts an equal key after the equal keys present, so
    // equal start times keep insertion (and file) order.
    using Container = std::multiset<CMessData>;
    using iterator = Container::iterator;
    using const_iterator = Container::const_iterator;

    // Asked while saving for each state-1 record: the live note's pinned flag
    // and rectangle, or nothing when the record has no note open (then the
    // last known block kept in the record is written).
    using NoteQuery = std::function<std::optional<NoteBlock>(const CMessData&)>;
    // Called once the file is read, for each kept state-1 record in file
    // order (the record is already in the store): makes its note from
    // rec.m_note and sets rec.m_nNo to the note's slot; it may change any
    // field but m_tmStart.
    using NoteMaker = std::function<void(CMessData& rec)>;

    struct LoadResult {
        enum Status { Ok, Missing, Damaged, Unreadable } status = Missing;
        std::size_t nKept = 0;
        std::size_t nDropped = 0;
    };
    struct SaveResult {
        bool bOk = false;
        std::string strError;      // English errno text when !bOk
        int nErrno = 0;            // the system's reason when !bOk, 0 when no call failed
        std::string strKeptAside;  // where a damaged file was copied before this write
    };

    // The records as they were at one moment, to be turned into the file's
    // bytes on another thread while this one goes on changing the store.
    class CSnapshot;

    CMessStore() = default;
    CMessStore(const CMessStore& other);
    CMessStore& operator=(const CMessStore& other);
    // Moving keeps the records' nodes, and so the iterators of the index
    // and the snapshots not read yet.
    CMessStore(CMessStore&&) = default;
    CMessStore& operator=(CMessStore&& other);
    ~CMessStore();

    // Adds a copy of rec with a new identity.
    iterator Insert(const CMessData& rec)
    {
        const iterator it = m_set.insert(rec);
        Edit(it).m_nId = ++m_nLastId;
        if (rec.m_tmStart == 0)
            m_undated.push_back(it); // an equal start goes after its equals
        ++m_nShape;
        m_bMaybeUnstorable = m_bMaybeUnstorable || !rec.Storable();
        return it;
    }
    // The records as they are now, in store order, for one reader on any
    // thread (CSnapshot::ToPieces). Taking it is one pass over the records
    // that copies their addresses; a record changed or removed afterwards
    // is first copied for the snapshot, until the snapshot has been read
    // or dropped. Then onNote is called for each state-1 record; what it
    // changes is a change after the snapshot. Empty when a record holds a
    // time the file cannot (error says which).
    std::shared_ptr<CSnapshot> TakeSnapshot(const std::function<void(iterator note)>& onNote = {},
                                            std::string* error = nullptr);
    // The same in two steps, so that the reader may begin while the
    // addresses are gathered: it waits for each part. Nothing may change
    // the store between the two, and FillSnapshot must follow.
    std::shared_ptr<CSnapshot> OpenSnapshot(std::string* error = nullptr);
    void FillSnapshot(CSnapshot& snapshot, const std::function<void(iterator note)>& onNote = {});
    void Erase(iterator it);
    // Makes the record at it hold after (but its identity). A new start moves
    // it to its place in the start-time order, after the equal starts; an
    // unchanged start keeps its place. Returns where it is now.
    iterator Replace(iterator it, const CMessData& after);
    void Clear();
    // Drops the records outside the window (a note on screen stays whatever
    // its date); returns how many were dropped.
    std::size_t DropOutside(const RetentionWindow& window);

    // The record rec is a copy of (the same identity), or end(). Looked for
    // among the records of rec's start first, so it is quick unless the
    // start has changed since the copy was made.
    iterator Find(const CMessData& rec);
    iterator Find(std::uint32_t nId, korvid::TimeValue tmStartHint);
    // First record whose start is not earlier than t.
    iterator LowerBound(korvid::TimeValue t) { return m_set.lower_bound(Key(t)); }
    const_iterator LowerBound(korvid::TimeValue t) const { return m_set.lower_bound(Key(t)); }

    // Fields other than m_tmStart may be changed in place; m_tmStart only
    // within the same local day (the records of a day stay together), and
    // never from or to 0 (undated records are indexed). A field the file
    // holds is changed so only while no snapshot is being read (Replace
    // keeps the record for them).
    static CMessData& Edit(iterator it) { return const_cast<CMessData&>(*it); }

    // The undated records (start 0) in store order, as the tree holds them
    // first. Kept beside the tree: the board reads every one of them each
    // time it opens, and stepping to them through the tree, node after
    // node, was most of that.
    const std::vector<iterator>& Undated() const { return m_undated; }

    iterator begin() { return m_set.begin(); }
    iterator end() { return m_set.end(); }
    const_iterator begin() const { return m_set.begin(); }
    const_iterator end() const { return m_set.end(); }
    std::size_t size() const { return m_set.size(); }
    bool empty() const { return m_set.empty(); }

    // Whole file. Load adds to the store what the file holds, dropping dated
    // records outside the window; state-1 records (notes on screen) are kept
    // whatever their date. makeNote is called for kept state-1 records only.
    // An empty (0-byte) file is an empty store; 1 to 3 bytes, a count larger
    // than the data or a cut record is Damaged, and what was read is kept.
    // A file that cannot be read (Unreadable) adds nothing and makes no note.
    // The file is read in pieces, never held whole.
    // onFileBytes, when given, sees the file's bytes as they are read.
    LoadResult Load(const std::string& path, const RetentionWindow& window,
                    const NoteMaker& makeNote,
                    const std::function<void(std::string_view)>& onFileBytes = {});
    LoadResult LoadBytes(std::string_view bytes, const RetentionWindow& window,
                         const NoteMaker& makeNote);
    // The raw reader under LoadBytes: every complete record in file order,
    // without window or notes (nKept counts them). For tools.
    static LoadResult ReadRecords(std::string_view bytes,
                                  const std::function<void(CMessData&&)>& onRecord);
    // The same from the file at path, read in pieces (never held whole):
    // Missing or Unreadable when it cannot be opened, Unreadable also when a
    // read fails part way.
    static LoadResult ReadFileRecords(const std::string& path,
                                      const std::function<void(CMessData&&)>& onRecord);

    // Whether bytes are a whole data file: a count and exactly its records
    // (a file that was cut, even to nothing, is not).
    static bool IsWholeFile(std::string_view bytes);

    // Writes atomically; a file that was found damaged by Load is first kept
    // aside, once. Fails, writing nothing, when a record holds a time that
    // the file cannot (see CMessData::Store) or the path is empty; the store
    // is left as it was either way.
    SaveResult Save(const std::string& path, const NoteQuery& queryNote);
    // The file's bytes; empty with error filled when a record cannot be
    // stored. Live note blocks from queryNote are remembered in the records.
    std::optional<std::string> ToBytes(const NoteQuery& queryNote, std::string* error = nullptr);
    // The same bytes handed out in pieces of about nPiece bytes, so that a
    // writer can put the first ones on disk while the next are made. False
    // when a record cannot be stored (the pieces given are not a whole file).
    bool ToPieces(std::size_t nPiece, const NoteQuery& queryNote,
                  const std::function<void(std::string&&)>& onPiece, std::string* error = nullptr);
    // The size of the file last read or written; a file written from a
    // snapshot is told.
    std::size_t SizeHint() const { return m_nSizeHint; }
    void SetSizeHint(std::size_t nBytes) { m_nSizeHint = nBytes; }
    // The damaged file Load found, whose unread rest the next write must
    // keep aside first (empty when none); asking clears it.
    std::string TakeDamagedPath() { return std::exchange(m_strDamagedPath, {}); }

private:
    template <class Source>
    LoadResult LoadFrom(Source& src, const RetentionWindow& window, const NoteMaker& makeNote);

    static CMessData Key(korvid::TimeValue t)
    {
        CMessData key;
        key.m_tmStart = t;
        return key;
    }

    void IndexUndated();
    // Before rec changes or goes: copied for the snapshots still reading.
    void KeepForSnapshots(const CMessData& rec);
    void KeepAllForSnapshots();
    // The addresses of the records in store order, and the state-1 ones.
    void Gather(CSnapshot& snapshot, std::vector<iterator>& notes);

    Container m_set;
    std::vector<iterator> m_undated;
    std::uint32_t m_nLastId = 0;
    std::string m_strDamagedPath; // a file whose unread rest must be kept aside
    std::size_t m_nSizeHint = 0;  // bytes of the file last read or written, to reserve the next
    std::vector<std::weak_ptr<CSnapshot>> m_snapshots; // not read yet, or being read
    std::uint64_t m_nShape = 0;     // counts the records that came, went or moved
    bool m_bMaybeUnstorable = false; // a record added or changed held a time the file cannot
    // Starts that cut the dated records into parts of about equal size at
    // the last gathering, where the next one splits its walk.
    std::vector<korvid::TimeValue> m_splits;
};

class CMessStore::CSnapshot {
public:
    std::size_t size() const { return m_records.size(); }
    // The file's bytes of the records as they were taken, as ToPieces
    // gives them; onPiece returns false to stop. Once, on one thread;
    // the store's thread may change the store meanwhile. False when it
    // was stopped, or a record cannot be stored (error says which).
    // spare, when given, gives back a piece already taken (or an empty
    // string) to make the next one in.
    bool ToPieces(std::size_t nPiece, const std::function<bool(std::string&&)>& onPiece,
                  std::string* error = nullptr, const std::function<std::string()>& spare = {});

private:
    friend class CMessStore;
    // On the store's thread, before rec changes or goes; false once the
    // snapshot has been read.
    bool Keep(const CMessData& rec);
    // The first nReady addresses are in place (the store's thread).
    void Publish(std::size_t nReady);
    // Waits until more than nAfter are; returns how many (the reader).
    std::size_t WaitReady(std::size_t nAfter);

    std::vector<const CMessData*> m_records; // the store's own, or a copy in m_kept
    std::uint32_t m_nLastId = 0;             // records with a later identity came after
    std::size_t m_nSizeHint = 0;
    // The reader holds it while it reads records, a few hundred at a
    // time; the store's thread, while it copies one that is to change.
    std::mutex m_mutex;
    std::unordered_map<const CMessData*, CMessData> m_kept; // as they were when taken
    bool m_bDone = false;
    std::mutex m_readyMutex;
    std::condition_variable m_cvReady;
    std::atomic<std::size_t> m_nReady {0};
};

// Entries on the board for the local day of t (a day at 00:00): the state-2
// records walked from the lower bound of t while their start falls on that
// date. onEntry, when given, sees each counted record with its row.
std::size_t CountSchedule(const CMessStore& store, korvid::TimeValue day,
                          const std::function<void(const CMessData&, std::size_t)>& onEntry = {});
