#include "data/MessStore.h"

#include "platform/AtomicFile.h"

#include <ctime>
#include <filesystem>
#include <limits>
#include <utility>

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

CMessStore::iterator CMessStore::FindRecord(std::int32_t nState, TimeValue tmDate, std::int32_t nNo)
{
    for (auto it = m_set.begin(); it != m_set.end(); ++it) {
        const CMessData& rec = *it;
        if (rec.m_nState != nState || rec.m_nNo != nNo)
            continue;
        if (nState == CMessData::StateNote)
            return it; // a note's record is found by its slot alone
        if (nState == CMessData::StateBoard && tmDate == 0) {
            if (rec.m_tmStart == 0)
                return it;
            continue;
        }
        if (korvid::SameLocalDate(tmDate, rec.m_tmStart))
            return it;
    }
    return m_set.end();
}

CMessStore::LoadResult CMessStore::ReadRecords(std::string_view bytes,
                                               const std::function<void(CMessData&&)>& onRecord)
{
    LoadResult result;
    result.status = LoadResult::Ok;
    if (bytes.empty())
        return result; // an empty file is an empty store
    korvid::CArchiveReader ar(bytes);
    std::int32_t nCount = 0;
    if (!ar.ReadI32(nCount)) {
        result.status = LoadResult::Damaged;
        return result;
    }
    // The count is not trusted (nothing is reserved from it): records are
    // read one by one until it is reached or a record cannot be read whole.
    for (std::int32_t i = 0; i < nCount; ++i) {
        CMessData rec;
        if (!rec.Load(ar)) {
            result.status = LoadResult::Damaged;
            break;
        }
        ++result.nKept;
        onRecord(std::move(rec));
    }
    return result;
}

CMessStore::LoadResult CMessStore::LoadBytes(std::string_view bytes, const RetentionWindow& window,
                                             const NoteMaker& makeNote)
{
    std::size_t nKept = 0, nDropped = 0;
    LoadResult result = ReadRecords(bytes, [&](CMessData&& rec) {
        // A note on screen stays whatever its date; only its record keeps
        // the note alive in the file.
        if (rec.m_nState != CMessData::StateNote && !window.Keeps(rec.m_tmStart)) {
            ++nDropped;
            return;
        }
        if (rec.m_nState == CMessData::StateNote && makeNote)
            makeNote(rec);
        // The file is in store order, so the end is almost always the right
        // place; an equal start goes after its equals either way.
        m_set.emplace_hint(m_set.end(), std::move(rec));
        ++nKept;
    });
    result.nKept = nKept;
    result.nDropped = nDropped;
    return result;
}

CMessStore::LoadResult CMessStore::Load(const std::string& path, const RetentionWindow& window,
                                        const NoteMaker& makeNote)
{
    std::string bytes;
    LoadResult result;
    switch (korvid::ReadWholeFile(path, bytes)) {
    case korvid::ReadResult::Missing:
        result.status = LoadResult::Missing;
        return result;
    case korvid::ReadResult::Error:
        result.status = LoadResult::Unreadable;
        return result;
    case korvid::ReadResult::Ok:
        break;
    }
    result = LoadBytes(bytes, window, makeNote);
    if (result.status == LoadResult::Damaged)
        m_strDamagedPath = path;
    return result;
}

std::optional<std::string> CMessStore::ToBytes(const NoteQuery& queryNote, std::string* error)
{
    if (m_set.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        if (error)
            *error = "too many records for the file's count";
        return std::nullopt;
    }
    korvid::CArchiveWriter ar;
    ar.Reserve(m_nLastBytes + m_nLastBytes / 8 + 64);
    ar.WriteI32(static_cast<std::int32_t>(m_set.size()));
    for (auto it = m_set.begin(); it != m_set.end(); ++it) {
        if (it->m_nState == CMessData::StateNote && queryNote) {
            // Only the record's own live note is asked; when it is gone the
            // block remembered from it (or from the file) is written.
            if (std::optional<NoteBlock> live = queryNote(*it))
                Edit(it).m_note = *live;
        }
        if (!it->Store(ar)) {
            if (error)
                *error = "a record holds a time outside 1970-2106: "
                       + std::to_string(it->m_tmSend) + " " + std::to_string(it->m_tmStart) + " "
                       + std::to_string(it->m_tmEnd);
            return std::nullopt;
        }
    }
    m_nLastBytes = ar.Bytes().size();
    return ar.TakeBytes();
}

CMessStore::SaveResult CMessStore::Save(const std::string& path, const NoteQuery& queryNote)
{
    SaveResult result;
    std::optional<std::string> bytes = ToBytes(queryNote, &result.strError);
    if (!bytes)
        return result;
    if (!m_strDamagedPath.empty() && m_strDamagedPath == path) {
        // The file was only partly read: its unread rest is kept next to it
        // before the first overwrite. Without that copy nothing is written.
        std::string aside = korvid::KeepFileAside(path);
        std::error_code ec;
        if (aside.empty() && std::filesystem::exists(path, ec)) {
            result.strError = "cannot keep the damaged file " + path + " aside";
            return result;
        }
        result.strKeptAside = std::move(aside);
        m_strDamagedPath.clear();
    }
    result.bOk = korvid::WriteFileAtomically(path, *bytes, &result.strError);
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
