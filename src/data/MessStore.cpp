#include "data/MessStore.h"

#include "platform/AtomicFile.h"
#include "platform/FileReader.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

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
        m_set = other.m_set;
        m_nLastId = other.m_nLastId;
        m_strDamagedPath = other.m_strDamagedPath;
        m_nSizeHint = other.m_nSizeHint;
        IndexUndated();
    }
    return *this;
}

void CMessStore::Erase(iterator it)
{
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

// Parses one item from the pending bytes, reading more while it does not
// fit yet; false when the input ends first.
template <class Source, class Parse>
bool ReadItem(Source& src, Parse&& parse)
{
    while (true) {
        korvid::CArchiveReader ar(src.Pending());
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

CMessStore::LoadResult CMessStore::ReadFileRecords(const std::string& path,
                                                   const std::function<void(CMessData&&)>& onRecord)
{
    LoadResult result;
    korvid::CFileReader file;
    switch (file.Open(path)) {
    case korvid::ReadResult::Missing:
        result.status = LoadResult::Missing;
        return result;
    case korvid::ReadResult::Error:
        result.status = LoadResult::Unreadable;
        return result;
    case korvid::ReadResult::Ok:
        break;
    }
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
    korvid::CFileReader file;
    file.Watch(onFileBytes);
    switch (file.Open(path)) {
    case korvid::ReadResult::Missing:
        result.status = LoadResult::Missing;
        return result;
    case korvid::ReadResult::Error:
        result.status = LoadResult::Unreadable;
        return result;
    case korvid::ReadResult::Ok:
        break;
    }
    result = LoadFrom(file, window, makeNote);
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
    // Room for the size of the file last read or written and some more, so
    // that the buffer is not moved while it fills (one pass over the
    // records: a second one to measure them costs more than it saves); or
    // for a piece and a record more.
    const std::size_t nRoom =
        nPiece < m_nSizeHint ? nPiece + kPieceSlack : m_nSizeHint + m_nSizeHint / 8 + 64;
    std::size_t nTotal = 0;
    korvid::CArchiveWriter ar;
    ar.Reserve(nRoom);
    ar.WriteI32(static_cast<std::int32_t>(m_set.size()));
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
            if (std::optional<NoteBlock> live = queryNote(*it))
                Edit(it).m_note = *live;
        }
        if (!it->Store(ar)) {
            if (error)
                *error = "a record holds a time outside 1970-2106: " + std::to_string(it->m_tmSend) + " "
                       + std::to_string(it->m_tmStart) + " " + std::to_string(it->m_tmEnd);
            return false;
        }
        if (ar.Size() >= nPiece) {
            std::string piece = ar.TakeBytes();
            nTotal += piece.size();
            onPiece(std::move(piece));
            ar.Reserve(nRoom);
        }
    }
    std::string last = ar.TakeBytes();
    nTotal += last.size();
    onPiece(std::move(last));
    m_nSizeHint = nTotal;
    return true;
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
