#pragma once
// The message store: every record of the run, ordered by start time, and the
// message data file it is written to after each change.
#include "data/MessData.h"
#include "data/Retention.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

    CMessStore() = default;
    CMessStore(const CMessStore& other);
    CMessStore& operator=(const CMessStore& other);
    // Moving keeps the records' nodes, and so the iterators of the index.
    CMessStore(CMessStore&&) = default;
    CMessStore& operator=(CMessStore&&) = default;

    // Adds a copy of rec with a new identity.
    iterator Insert(const CMessData& rec)
    {
        const iterator it = m_set.insert(rec);
        Edit(it).m_nId = ++m_nLastId;
        if (rec.m_tmStart == 0)
            m_undated.push_back(it); // an equal start goes after its equals
        return it;
    }
    void Erase(iterator it);
    // Makes the record at it hold after (but its identity). A new start moves
    // it to its place in the start-time order, after the equal starts; an
    // unchanged start keeps its place. Returns where it is now.
    iterator Replace(iterator it, const CMessData& after);
    void Clear()
    {
        m_set.clear();
        m_undated.clear();
    }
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
    // never from or to 0 (undated records are indexed).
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
    // The size of the file last read or written.
    std::size_t SizeHint() const { return m_nSizeHint; }
    // The damaged file Load found, whose unread rest the next write must
    // keep aside first (empty when none); asking clears it.
    std::string TakeDamagedPath() { return std::exchange(m_strDamagedPath, {}); }

private:
    template <class Source>
    LoadResult LoadFrom(Source& src, const RetentionWindow& window, const NoteMaker& makeNote);

    // Room a piece has beyond nPiece for the record that crosses it.
    static constexpr std::size_t kPieceSlack = 16 * 1024;

    static CMessData Key(korvid::TimeValue t)
    {
        CMessData key;
        key.m_tmStart = t;
        return key;
    }

    void IndexUndated();

    Container m_set;
    std::vector<iterator> m_undated;
    std::uint32_t m_nLastId = 0;
    std::string m_strDamagedPath; // a file whose unread rest must be kept aside
    std::size_t m_nSizeHint = 0;  // bytes of the file last read or written, to reserve the next
};

// Entries on the board for the local day of t (a day at 00:00): the state-2
// records walked from the lower bound of t while their start falls on that
// date. onEntry, when given, sees each counted record with its row.
std::size_t CountSchedule(const CMessStore& store, korvid::TimeValue day,
                          const std::function<void(const CMessData&, std::size_t)>& onEntry = {});
