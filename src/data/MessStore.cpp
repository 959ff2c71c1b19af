#include "data/MessStore.h"

#include "platform/AtomicFile.h"
#include "platform/FileMapping.h"
#include "platform/FileReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using korvid::TimeValue;

namespace {

std::tm LocalTm(TimeValue t)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm {};
    localtime_r(&tt, &tm);
    return tm;
}

bool SameDate(const std::tm& a, const std::tm& b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// The local midnight that opens the date of t, and the one that opens the
// next date, when both can be trusted; the board then compares start times
// with them instead of breaking every start time down. Dates only move
// forward in time, so "same date as t" is exactly [first, second). The
// candidates assume no clock change that day; the four checks catch one.
std::optional<std::pair<TimeValue, TimeValue>> LocalDayRange(TimeValue t)
{
    const std::tm day = LocalTm(t);
    const TimeValue start = t - (day.tm_hour * 3600 + day.tm_min * 60 + day.tm_sec);
    const TimeValue end = start + 86400;
    // The board asks for midnights: then start is t, already known to be on the day.
    if ((start != t && !SameDate(LocalTm(start), day)) || SameDate(LocalTm(start - 1), day)
        || !SameDate(LocalTm(end - 1), day) || SameDate(LocalTm(end), day))
        return std::nullopt;
    return std::pair(start, end);
}

std::string UnstorableText(const CMessData& rec)
{
    return "a record holds a time outside 1970-2106: " + std::to_string(rec.m_tmSend) + " "
         + std::to_string(rec.m_tmStart) + " " + std::to_string(rec.m_tmEnd);
}

// The data file's bytes handed out in pieces of about nPiece bytes: the
// count, then the records as they are added.
class CPieceMaker {
public:
    // Room a piece has beyond nPiece for the record that crosses it.
    static constexpr std::size_t kPieceSlack = 16 * 1024;

    CPieceMaker(std::size_t nPiece, std::size_t nSizeHint, std::size_t nRecords,
                std::function<bool(std::string&&)> onPiece, std::function<std::string()> spare = {})
        : m_nPiece(nPiece)
        // Room for the size of the file last read or written and some
        // more, so that the buffer is not moved while it fills (one pass
        // over the records: a second one to measure them costs more than
        // it saves); or for a piece and a record more.
        , m_nRoom(nPiece < nSizeHint ? nPiece + kPieceSlack : nSizeHint + nSizeHint / 8 + 64)
        , m_onPiece(std::move(onPiece))
        , m_spare(std::move(spare))
    {
        m_ar.Reserve(m_nRoom);
        m_ar.WriteI32(static_cast<std::int32_t>(nRecords));
    }
    // False when rec holds a time the file cannot (nothing is written), or
    // the pieces are not wanted any more.
    bool Add(const CMessData& rec)
    {
        if (!rec.Store(m_ar))
            return false;
        if (m_ar.Size() < m_nPiece)
            return true;
        if (!HandOver())
            return false;
        if (m_spare)
            m_ar.Reuse(m_spare());
        m_ar.Reserve(m_nRoom);
        return true;
    }
    // The last piece.
    bool Finish() { return HandOver(); }
    std::size_t Total() const { return m_nTotal; }

private:
    bool HandOver()
    {
        std::string piece = m_ar.TakeBytes();
        m_nTotal += piece.size();
        return m_onPiece(std::move(piece));
    }

    korvid::CArchiveWriter m_ar;
    std::size_t m_nPiece;
    std::size_t m_nRoom;
    std::size_t m_nTotal = 0;
    std::function<bool(std::string&&)> m_onPiece;
    std::function<std::string()> m_spare;
};

} // namespace

CMessStore::CMessStore(const CMessStore& other)
    : m_set(other.m_set)
    , m_nLastId(other.m_nLastId)
    , m_strDamagedPath(other.m_strDamagedPath)
    , m_nSizeHint(other.m_nSizeHint)
{
    IndexUndated();
}

CMessStore& CMessStore::operator=(const CMessStore& other)
{
    if (this != &other) {
        KeepAllForSnapshots();
        m_set = other.m_set;
        m_nLastId = other.m_nLastId;
        m_strDamagedPath = other.m_strDamagedPath;
        m_nSizeHint = other.m_nSizeHint;
        IndexUndated();
    }
    return *this;
}

CMessStore& CMessStore::operator=(CMessStore&& other)
{
    if (this != &other) {
        KeepAllForSnapshots();
        m_set = std::move(other.m_set);
        m_undated = std::move(other.m_undated);
        m_nLastId = other.m_nLastId;
        m_strDamagedPath = std::move(other.m_strDamagedPath);
        m_nSizeHint = other.m_nSizeHint;
        m_snapshots = std::move(other.m_snapshots); // they read the nodes that came along
        other.m_set.clear();
        other.m_undated.clear();
        other.m_snapshots.clear();
    }
    return *this;
}

CMessStore::~CMessStore()
{
    KeepAllForSnapshots();
}

void CMessStore::KeepForSnapshots(const CMessData& rec)
{
    for (auto it = m_snapshots.begin(); it != m_snapshots.end();) {
        const std::shared_ptr<CSnapshot> snapshot = it->lock();
        // A record that came after the snapshot was taken is not in it.
        if (snapshot && (rec.m_nId > snapshot->m_nLastId || snapshot->Keep(rec)))
            ++it;
        else
            it = m_snapshots.erase(it); // read or dropped: it needs nothing more
    }
}

void CMessStore::KeepAllForSnapshots()
{
    if (m_snapshots.empty())
        return;
    for (const CMessData& rec : m_set)
        KeepForSnapshots(rec);
    // Every record still to be read is a copy now: the nodes may go.
    m_snapshots.clear();
}

std::shared_ptr<CMessStore::CSnapshot> CMessStore::TakeSnapshot(const std::function<void(iterator)>& onNote,
                                                                 std::string* error)
{
    std::shared_ptr<CSnapshot> snapshot = OpenSnapshot(error);
    if (snapshot)
        FillSnapshot(*snapshot, onNote);
    return snapshot;
}

std::shared_ptr<CMessStore::CSnapshot> CMessStore::OpenSnapshot(std::string* error)
{
    if (m_set.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        if (error)
            *error = "too many records for the file's count";
        return nullptr;
    }
    // Checked here, where a failure can still be told at once; only once
    // such a time came in, as every record read from a file fits.
    if (m_bMaybeUnstorable) {
        for (const CMessData& rec : m_set) {
            if (!rec.Storable()) {
                if (error)
                    *error = UnstorableText(rec);
                return nullptr;
            }
        }
        m_bMaybeUnstorable = false;
    }
    auto snapshot = std::make_shared<CSnapshot>();
    snapshot->m_records.assign(m_set.size(), nullptr);
    snapshot->m_nLastId = m_nLastId;
    snapshot->m_nSizeHint = m_nSizeHint;
    std::erase_if(m_snapshots, [](const std::weak_ptr<CSnapshot>& other) { return other.expired(); });
    m_snapshots.push_back(snapshot);
    return snapshot;
}

void CMessStore::FillSnapshot(CSnapshot& snapshot, const std::function<void(iterator)>& onNote)
{
    std::vector<iterator> notes;
    Gather(snapshot, notes);
    // Told only now: what a note's record is told is a change after the
    // snapshot. One that makes a listener add or remove records leaves the
    // other notes' places in doubt: they are found again.
    for (int nRound = 0; onNote && nRound < 3; ++nRound) {
        const std::uint64_t nShape = m_nShape;
        bool bAll = true;
        for (iterator it : notes) {
            onNote(it);
            if (m_nShape != nShape) {
                bAll = false;
                break;
            }
        }
        if (bAll)
            break;
        notes.clear();
        for (auto it = m_set.begin(); it != m_set.end(); ++it)
            if (it->m_nState == CMessData::StateNote)
                notes.push_back(it);
    }
}

void CMessStore::Gather(CSnapshot& snapshot, std::vector<iterator>& notes)
{
    std::vector<const CMessData*>& records = snapshot.m_records;
    std::size_t nAt = 0;
    const auto take = [&](iterator it) {
        records[nAt++] = &*it;
        if (it->m_nState == CMessData::StateNote)
            notes.push_back(it);
    };
    if (!m_set.empty() && m_set.begin()->m_tmStart < 0) {
        // Before the undated ones (a time the file cannot hold): one walk.
        for (auto it = m_set.begin(); it != m_set.end(); ++it)
            take(it);
        snapshot.Publish(nAt);
        return;
    }
    // Stepping through the tree waits for one node after another: a node's
    // successor is known only once it has been read, and its neighbours in
    // the tree are seldom its neighbours in memory. So the dated records
    // are walked in parts, a step of each of a group of parts in turn, and
    // the waits of the parts overlap (100,000 records, out of the cache:
    // 10 ms in one walk, 1 ms in 16 parts). Each group is handed to the
    // reader as it is done, so the file is made while the rest is walked.
    // The undated ones come first, from their index.
    for (iterator it : m_undated)
        take(it);
    snapshot.Publish(nAt);
    const iterator dated = LowerBound(1);
    if (dated == m_set.end())
        return;
    constexpr std::size_t kGroup = 16, kParts = 4 * kGroup;
    const TimeValue first = dated->m_tmStart, last = std::prev(m_set.end())->m_tmStart;
    std::vector<TimeValue> splits = m_splits;
    if (splits.size() != kParts - 1) {
        splits.clear();
        for (std::size_t n = 1; n < kParts; ++n)
            splits.push_back(first + (last - first) / static_cast<TimeValue>(kParts) * static_cast<TimeValue>(n));
    }
    const std::size_t nUndated = nAt;
    std::array<iterator, kParts + 1> cuts;
    cuts[0] = dated;
    for (std::size_t n = 1; n < kParts; ++n)
        cuts[n] = LowerBound(std::max(splits[n - 1], first));
    cuts[kParts] = m_set.end();
    std::array<std::vector<const CMessData*>, kGroup> parts;
    std::array<std::vector<iterator>, kGroup> partNotes;
    for (std::size_t nGroup = 0; nGroup < kParts; nGroup += kGroup) {
        std::array<iterator, kGroup> at;
        for (std::size_t n = 0; n < kGroup; ++n) {
            at[n] = cuts[nGroup + n];
            parts[n].clear();
            partNotes[n].clear();
        }
        for (bool bAny = true; bAny;) {
            bAny = false;
            for (std::size_t n = 0; n < kGroup; ++n) {
                if (at[n] == cuts[nGroup + n + 1])
                    continue;
                bAny = true;
                parts[n].push_back(&*at[n]);
                if (at[n]->m_nState == CMessData::StateNote)
                    partNotes[n].push_back(at[n]);
                ++at[n];
            }
        }
        for (std::size_t n = 0; n < kGroup; ++n) {
            std::copy(parts[n].begin(), parts[n].end(), records.begin() + static_cast<std::ptrdiff_t>(nAt));
            nAt += parts[n].size();
            notes.insert(notes.end(), partNotes[n].begin(), partNotes[n].end());
        }
        snapshot.Publish(nAt);
    }
    // Where the next walk cuts: parts of equal size now.
    const std::size_t nDated = nAt - nUndated;
    m_splits.clear();
    for (std::size_t n = 1; n < kParts; ++n)
        m_splits.push_back(records[nUndated + nDated * n / kParts]->m_tmStart);
}

void CMessStore::CSnapshot::Publish(std::size_t nReady)
{
    {
        const std::lock_guard lock(m_readyMutex);
        m_nReady.store(nReady, std::memory_order_release);
    }
    m_cvReady.notify_one();
}

std::size_t CMessStore::CSnapshot::WaitReady(std::size_t nAfter)
{
    std::size_t nReady = m_nReady.load(std::memory_order_acquire);
    if (nReady > nAfter)
        return nReady;
    std::unique_lock lock(m_readyMutex);
    m_cvReady.wait(lock, [&] { return m_nReady.load(std::memory_order_acquire) > nAfter; });
    return m_nReady.load(std::memory_order_acquire);
}

bool CMessStore::CSnapshot::Keep(const CMessData& rec)
{
    const std::lock_guard lock(m_mutex);
    if (m_bDone)
        return false;
    m_kept.try_emplace(&rec, rec); // the first copy is the record as it was taken
    return true;
}

void CMessStore::Clear()
{
    KeepAllForSnapshots();
    ++m_nShape;
    m_set.clear();
    m_undated.clear();
}

void CMessStore::Erase(iterator it)
{
    KeepForSnapshots(*it);
    ++m_nShape;
    if (it->m_tmStart == 0)
        m_undated.erase(std::find(m_undated.begin(), m_undated.end(), it));
    m_set.erase(it);
}

void CMessStore::IndexUndated()
{
    m_undated.clear();
    for (auto it = m_set.begin(); it != m_set.end() && it->m_tmStart == 0; ++it)
        m_undated.push_back(it);
}

CMessStore::iterator CMessStore::Replace(iterator it, const CMessData& after)
{
    KeepForSnapshots(*it);
    m_bMaybeUnstorable = m_bMaybeUnstorable || !after.Storable();
    const std::uint32_t nId = it->m_nId;
    if (after.m_tmStart == it->m_tmStart) {
        CMessData& rec = Edit(it);
        rec = after;
        rec.m_nId = nId;
        return it;
    }
    // The node moves to its new place: the record stays where it was in
    // memory, so its identity and any reference to it stay good.
    if (it->m_tmStart == 0)
        m_undated.erase(std::find(m_undated.begin(), m_undated.end(), it));
    ++m_nShape;
    Container::node_type node = m_set.extract(it);
    node.value() = after;
    node.value().m_nId = nId;
    const iterator moved = m_set.insert(std::move(node));
    if (moved->m_tmStart == 0)
        m_undated.push_back(moved);
    return moved;
}

std::size_t CMessStore::DropOutside(const RetentionWindow& window)
{
    std::size_t nDropped = 0;
    for (auto it = m_set.begin(); it != m_set.end();) {
        if (it->m_nState != CMessData::StateNote && !window.Keeps(it->m_tmStart)) {
            KeepForSnapshots(*it);
            ++m_nShape;
            it = m_set.erase(it);
            ++nDropped;
        } else {
            ++it;
        }
    }
    return nDropped; // undated records are always kept: the index stays right
}

CMessStore::iterator CMessStore::Find(const CMessData& rec)
{
    return Find(rec.m_nId, rec.m_tmStart);
}

CMessStore::iterator CMessStore::Find(std::uint32_t nId, TimeValue tmStartHint)
{
    if (nId == 0)
        return m_set.end();
    if (tmStartHint == 0) {
        for (iterator it : m_undated)
            if (it->m_nId == nId)
                return it;
    } else {
        for (auto it = LowerBound(tmStartHint); it != m_set.end() && it->m_tmStart == tmStartHint; ++it)
            if (it->m_nId == nId)
                return it;
    }
    for (auto it = m_set.begin(); it != m_set.end(); ++it)
        if (it->m_nId == nId)
            return it;
    return m_set.end();
}

namespace {

// Bytes already in memory, for the readers of a byte string.
class CByteSource {
public:
    explicit CByteSource(std::string_view bytes) : m_bytes(bytes), m_nSize(bytes.size()) {}
    std::string_view Pending() const { return m_bytes; }
    void Consume(std::size_t n) { m_bytes.remove_prefix(n); }
    bool ReadMore() { return false; }
    bool Failed() const { return false; }
    void Close() {}
    std::size_t BytesRead() const { return m_nSize; }

private:
    std::string_view m_bytes;
    std::size_t m_nSize;
};

// The data file mapped: its bytes are parsed where they lie, and the
// records' longer fields borrow them. What has been parsed and handled is
// shown to the watcher and its pages given back a megabyte at a time, so a
// reading never counts much more than that of the file as the program's.
class CMappedSource {
public:
    CMappedSource(korvid::CFileMapping mapping, const std::function<void(std::string_view)>& onBytes)
        : m_mapping(std::move(mapping)), m_bytes(m_mapping.Bytes()), m_onBytes(onBytes)
    {
    }
    std::string_view Pending() const { return m_bytes.substr(m_nPos); }
    // Up to the item just parsed: the ones before it have been handled
    // (their bytes read, perhaps again, by whoever took them).
    void Consume(std::size_t n)
    {
        if (m_nPos - m_nShown >= kStep)
            ShowUpTo(m_nPos);
        m_nPos += n;
    }
    bool ReadMore() { return false; }
    // A page that could not be read was read as zeros (the rest is shown
    // first: it is all that will be read).
    bool Failed()
    {
        ShowUpTo(m_bytes.size());
        return m_mapping.Damaged();
    }
    void Close()
    {
        ShowUpTo(m_bytes.size());
        m_mapping = {}; // the records that borrow keep it
    }
    std::size_t BytesRead() const { return m_bytes.size(); }
    const korvid::CFileMapping* Mapping() const { return &m_mapping; }

private:
    static constexpr std::size_t kStep = 1024 * 1024;
    // A step at a time, also past a record of many megabytes.
    void ShowUpTo(std::size_t nEnd)
    {
        while (m_nShown < nEnd) {
            const std::size_t n = std::min(kStep, nEnd - m_nShown);
            if (m_onBytes)
                m_onBytes(m_bytes.substr(m_nShown, n));
            m_mapping.ReleasePages(m_nShown, n);
            m_nShown += n;
        }
    }

    korvid::CFileMapping m_mapping;
    std::string_view m_bytes;
    std::function<void(std::string_view)> m_onBytes;
    std::size_t m_nPos = 0;
    std::size_t m_nShown = 0;
};

// Parses one item from the pending bytes, reading more while it does not
// fit yet; false when the input ends first.
template <class Source, class Parse>
bool ReadItem(Source& src, Parse&& parse)
{
    while (true) {
        korvid::CArchiveReader ar(src.Pending());
        if constexpr (requires { src.Mapping(); })
            ar.BorrowFrom(src.Mapping());
        if (parse(ar)) {
            src.Consume(ar.Position());
            return true;
        }
        if (!src.ReadMore())
            return false;
    }
}

// The count and then the records, from a source whose bytes may come in
// pieces (Pending, Consume, ReadMore). A record that does not parse from
// the pending bytes is tried again once more came; at the end of the input
// it is a cut record. nextRecord() gives the record to fill (with its
// fields as a new record has them), onRecord(rec) takes it. The count is
// not trusted: nothing is reserved from it.
template <class Source, class NextRecord, class OnRecord>
CMessStore::LoadResult ReadFrom(Source& src, NextRecord&& nextRecord, OnRecord&& onRecord)
{
    CMessStore::LoadResult result;
    result.status = CMessStore::LoadResult::Ok;
    std::int32_t nCount = 0;
    if (!ReadItem(src, [&](korvid::CArchiveReader& ar) { return ar.ReadI32(nCount); })) {
        // An empty file is an empty store; 1 to 3 bytes are not.
        if (!src.Pending().empty())
            result.status = CMessStore::LoadResult::Damaged;
        return result;
    }
    for (std::int32_t i = 0; i < nCount; ++i) {
        CMessData& rec = nextRecord();
        const bool bRead = ReadItem(src, [&rec](korvid::CArchiveReader& ar) {
            if (rec.Load(ar))
                return true;
            rec = CMessData(); // a failed Load leaves the record unspecified
            return false;
        });
        if (!bRead) {
            result.status = CMessStore::LoadResult::Damaged;
            return result;
        }
        ++result.nKept;
        onRecord(rec);
    }
    // Bytes after the announced records (a count too small) are damage like
    // any other: reported, and kept aside before the next save drops them.
    if (!src.Pending().empty() || src.ReadMore())
        result.status = CMessStore::LoadResult::Damaged;
    return result;
}

} // namespace

CMessStore::LoadResult CMessStore::ReadRecords(std::string_view bytes,
                                               const std::function<void(CMessData&&)>& onRecord)
{
    CByteSource src(bytes);
    CMessData rec;
    return ReadFrom(
        src,
        [&]() -> CMessData& {
            rec = CMessData();
            return rec;
        },
        [&](CMessData& done) { onRecord(std::move(done)); });
}

bool CMessStore::IsWholeFile(std::string_view bytes)
{
    return !bytes.empty() && ReadRecords(bytes, [](CMessData&&) {}).status == LoadResult::Ok;
}

namespace {

// Opens the data file at path; false with the status set when it is missing
// or cannot be read.
bool OpenDataFile(korvid::CFileReader& file, const std::string& path, CMessStore::LoadResult& result)
{
    switch (file.Open(path)) {
    case korvid::ReadResult::Missing:
        result.status = CMessStore::LoadResult::Missing;
        return false;
    case korvid::ReadResult::Error:
        result.status = CMessStore::LoadResult::Unreadable;
        return false;
    case korvid::ReadResult::Ok:
        break;
    }
    return true;
}

// The data file mapped where it can be (a regular file that is not empty);
// empty otherwise, and then it is read in pieces.
korvid::CFileMapping MapDataFile(const std::string& path)
{
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    korvid::CFileMapping mapping;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        mapping = korvid::CFileMapping::Map(fd, static_cast<std::size_t>(st.st_size));
    ::close(fd);
    return mapping;
}

} // namespace

CMessStore::LoadResult CMessStore::ReadFileRecords(const std::string& path,
                                                   const std::function<void(CMessData&&)>& onRecord)
{
    LoadResult result;
    if (korvid::CFileMapping mapping = MapDataFile(path)) {
        CMappedSource src(std::move(mapping), {});
        CMessData rec;
        result = ReadFrom(
            src,
            [&]() -> CMessData& {
                rec = CMessData();
                return rec;
            },
            [&](CMessData& done) { onRecord(std::move(done)); });
        if (src.Failed())
            result.status = LoadResult::Unreadable;
        return result;
    }
    korvid::CFileReader file;
    if (!OpenDataFile(file, path, result))
        return result;
    CMessData rec;
    result = ReadFrom(
        file,
        [&]() -> CMessData& {
            rec = CMessData();
            return rec;
        },
        [&](CMessData& done) { onRecord(std::move(done)); });
    if (file.Failed())
        result.status = LoadResult::Unreadable;
    return result;
}

template <class Source>
CMessStore::LoadResult CMessStore::LoadFrom(Source& src, const RetentionWindow& window,
                                            const NoteMaker& makeNote)
{
    // Each record is read straight into a node of its own, which then moves
    // into the tree without copying; a dropped record leaves its node (and
    // its strings' room) to the next one. The records go into a tree of
    // their own first, so that a file that cannot be read adds nothing.
    Container loaded, spare;
    Container::node_type node;
    std::vector<iterator> notes; // kept state-1 records, in file order
    std::size_t nKept = 0, nDropped = 0;
    LoadResult result = ReadFrom(
        src,
        [&]() -> CMessData& {
            if (node.empty()) {
                spare.emplace();
                node = spare.extract(spare.begin());
            } else {
                node.value() = CMessData();
            }
            return node.value();
        },
        [&](CMessData& rec) {
            // A note on screen stays whatever its date; only its record
            // keeps the note alive in the file.
            const bool bNote = rec.m_nState == CMessData::StateNote;
            if (!bNote && !window.Keeps(rec.m_tmStart)) {
                ++nDropped;
                return;
            }
            // The file is in store order, so the end is almost always the
            // right place; an equal start goes after its equals either way.
            rec.m_nId = ++m_nLastId;
            auto it = loaded.insert(loaded.end(), std::move(node));
            if (bNote)
                notes.push_back(it);
            ++nKept;
        });
    const bool bFailed = src.Failed();
    src.Close();
    if (bFailed) {
        LoadResult unreadable;
        unreadable.status = LoadResult::Unreadable;
        return unreadable;
    }
    ++m_nShape;
    if (m_set.empty())
        m_set.swap(loaded);
    else
        m_set.merge(loaded); // after the equal starts already there, as an insert
    IndexUndated();
    // Notes are made once the file is read and its buffer released; the
    // iterators stay valid across swap and merge.
    if (makeNote) {
        for (iterator it : notes)
            makeNote(Edit(it));
    }
    result.nKept = nKept;
    result.nDropped = nDropped;
    m_nSizeHint = std::max(m_nSizeHint, src.BytesRead());
    return result;
}

CMessStore::LoadResult CMessStore::LoadBytes(std::string_view bytes, const RetentionWindow& window,
                                             const NoteMaker& makeNote)
{
    CByteSource src(bytes);
    return LoadFrom(src, window, makeNote);
}

CMessStore::LoadResult CMessStore::Load(const std::string& path, const RetentionWindow& window,
                                        const NoteMaker& makeNote,
                                        const std::function<void(std::string_view)>& onFileBytes)
{
    LoadResult result;
    if (korvid::CFileMapping mapping = MapDataFile(path)) {
        CMappedSource src(std::move(mapping), onFileBytes);
        result = LoadFrom(src, window, makeNote);
    } else {
        korvid::CFileReader file;
        file.Watch(onFileBytes);
        if (!OpenDataFile(file, path, result))
            return result;
        result = LoadFrom(file, window, makeNote);
    }
    if (result.status == LoadResult::Damaged)
        m_strDamagedPath = path;
    return result;
}

std::optional<std::string> CMessStore::ToBytes(const NoteQuery& queryNote, std::string* error)
{
    std::string bytes;
    if (!ToPieces(std::numeric_limits<std::size_t>::max(), queryNote,
                  [&bytes](std::string&& piece) { bytes = std::move(piece); }, error))
        return std::nullopt;
    return bytes;
}

bool CMessStore::ToPieces(std::size_t nPiece, const NoteQuery& queryNote,
                          const std::function<void(std::string&&)>& onPiece, std::string* error)
{
    if (m_set.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        if (error)
            *error = "too many records for the file's count";
        return false;
    }
    CPieceMaker maker(nPiece, m_nSizeHint, m_set.size(), [&onPiece](std::string&& piece) {
        korvid::CFileMapping::ReleaseAllPages(); // the texts read for it
        onPiece(std::move(piece));
        return true;
    });
    // The records' nodes and long texts are seldom in the cache: each is
    // asked for a few records ahead, so that the misses overlap.
    constexpr int kAhead = 8;
    auto ahead = m_set.begin();
    for (int n = 0; n < kAhead && ahead != m_set.end(); ++n)
        ++ahead;
    for (auto it = m_set.begin(); it != m_set.end(); ++it) {
        if (ahead != m_set.end()) {
            __builtin_prefetch(ahead->m_strText.data());
            __builtin_prefetch(ahead->m_strFrom.data());
            ++ahead;
        }
        if (it->m_nState == CMessData::StateNote && queryNote) {
            // Only the record's own live note is asked; when it is gone the
            // block remembered from it (or from the file) is written.
            if (std::optional<NoteBlock> live = queryNote(*it); live && !(*live == it->m_note)) {
                KeepForSnapshots(*it);
                Edit(it).m_note = *live;
            }
        }
        if (!maker.Add(*it)) {
            if (error)
                *error = UnstorableText(*it);
            return false;
        }
    }
    maker.Finish();
    m_nSizeHint = maker.Total();
    return true;
}

bool CMessStore::CSnapshot::ToPieces(std::size_t nPiece, const std::function<bool(std::string&&)>& onPiece,
                                     std::string* error, const std::function<std::string()>& spare)
{
    // Pieces made while the records are held are handed over after.
    std::vector<std::string> made;
    CPieceMaker maker(
        nPiece, m_nSizeHint, m_records.size(),
        [&made](std::string&& piece) {
            made.push_back(std::move(piece));
            return true;
        },
        spare);
    const auto handOver = [&] {
        bool bMore = true;
        // The texts read so far from the data file's mapping are given back
        // a piece at a time: the fold reads every record.
        if (!made.empty())
            korvid::CFileMapping::ReleaseAllPages();
        for (std::string& piece : made)
            bMore = bMore && onPiece(std::move(piece));
        made.clear();
        return bMore;
    };
    // A few hundred records at a time: the store's thread waits at most
    // that long to copy a record it is about to change.
    constexpr std::size_t kBatch = 256, kAhead = 8;
    const std::size_t nRecords = m_records.size();
    bool bMore = true;
    bool bUnstorable = false;
    for (std::size_t i = 0; i < nRecords && bMore;) {
        // The addresses are handed over a part at a time.
        const std::size_t nReady = WaitReady(i);
        const std::size_t nEnd = std::min(i + kBatch, nReady);
        {
            const std::lock_guard lock(m_mutex);
            if (m_kept.empty()) {
                // Nothing kept: none of these records is being changed, and
                // those a little ahead may be looked at to ask for their
                // texts early (their nodes a little before).
                for (; i < nEnd && bMore; ++i) {
                    if (i + kAhead < nReady)
                        __builtin_prefetch(m_records[i + kAhead]);
                    if (i + kAhead / 2 < nReady)
                        __builtin_prefetch(m_records[i + kAhead / 2]->m_strText.data());
                    bMore = maker.Add(*m_records[i]);
                }
            } else {
                for (; i < nEnd && bMore; ++i) {
                    const auto kept = m_kept.find(m_records[i]);
                    bMore = maker.Add(kept != m_kept.end() ? kept->second : *m_records[i]);
                }
            }
            if (!bMore) {
                // A time the file cannot hold (the pieces are always taken here).
                const auto kept = m_kept.find(m_records[i - 1]);
                if (error)
                    *error = UnstorableText(kept != m_kept.end() ? kept->second : *m_records[i - 1]);
                bUnstorable = true;
            }
        }
        if (!bUnstorable)
            bMore = handOver();
    }
    if (bMore) {
        maker.Finish();
        bMore = handOver();
    }
    std::unordered_map<const CMessData*, CMessData> kept;
    {
        const std::lock_guard lock(m_mutex);
        m_bDone = true; // the store's records are not looked at again
        kept.swap(m_kept);
    }
    return bMore;
}

CMessStore::SaveResult CMessStore::Save(const std::string& path, const NoteQuery& queryNote)
{
    SaveResult result;
    std::optional<std::string> bytes = ToBytes(queryNote, &result.strError);
    if (!bytes) {
        result.nErrno = EOVERFLOW;
        return result;
    }
    if (!m_strDamagedPath.empty() && m_strDamagedPath == path) {
        // The file was only partly read: its unread rest is kept next to it
        // before the first overwrite. Without that copy nothing is written.
        std::string aside = korvid::KeepFileAside(path);
        std::error_code ec;
        if (aside.empty() && std::filesystem::exists(path, ec)) {
            result.nErrno = errno;
            result.strError = "cannot keep the damaged file " + path + " aside";
            return result;
        }
        result.strKeptAside = std::move(aside);
        m_strDamagedPath.clear();
    }
    result.bOk = korvid::WriteFileAtomically(path, *bytes, &result.strError);
    if (!result.bOk)
        result.nErrno = errno;
    return result;
}

std::size_t CountSchedule(const CMessStore& store, TimeValue day,
                          const std::function<void(const CMessData&, std::size_t)>& onEntry)
{
    const auto range = LocalDayRange(day);
    const std::tm dayTm = range ? std::tm {} : LocalTm(day);
    auto onDay = [&](TimeValue t) {
        if (range)
            return range->first <= t && t < range->second;
        return SameDate(LocalTm(t), dayTm);
    };
    std::size_t nCount = 0;
    for (auto it = store.LowerBound(day); it != store.end() && onDay(it->m_tmStart); ++it) {
        if (it->m_nState != CMessData::StateBoard)
            continue;
        if (onEntry)
            onEntry(*it, nCount);
        ++nCount;
    }
    return nCount;
}
