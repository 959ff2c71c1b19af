/*
 * Decides which dated entries need a reminder now and when the next one falls due, and turns the
 * log of handled reminders into text and back. Review and NextDue walk the store in start order
 * and skip keys already in the log. Neither adds to the log: the caller records the decisions, or
 * the next review returns them again.
 */
#include "data/Reminders.h"

#include "data/MessageId.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace reminders {

namespace {

using korvid::TimeValue;

constexpr const char* kFirstLine = "korvid-reminders 1";
// Older reminders are dropped from the file: a review looks back kLateBound
// and a lead, no more.
constexpr TimeValue kKeepFor = 2 * 24 * 60 * 60;

// A start of 0 means undated, which leaves nothing to count back from.
bool Watched(const CMessData& rec)
{
    return rec.m_tmStart != 0
        && (rec.m_nState == CMessData::StateBoard || rec.m_nState == CMessData::StateNote);
}

} // namespace

bool IsAllowedLead(int nMinutes)
{
    // 1 is accepted here without being in the offered list; 7, say, is refused and LeadOrDefault
    // turns it into 10.
    return nMinutes == 1 || std::ranges::find(kOfferedLeads, nMinutes) != std::end(kOfferedLeads);
}

int LeadOrDefault(int nMinutes)
{
    return IsAllowedLead(nMinutes) ? nMinutes : kDefaultLead;
}

Key KeyOf(const CMessStore& store, CMessStore::const_iterator it)
{
    return {it->m_tmStart, it->m_tmSend, CMessageId::Of(*it).OriginHash64(), OriginOrdinal(store, it)};
}

bool HasEnded(const CMessData& rec, TimeValue now)
{
    // An end equal to now counts as ended.
    return (rec.m_tmEnd > rec.m_tmStart ? rec.m_tmEnd : rec.m_tmStart) <= now;
}

std::string CLog::ToBytes(TimeValue now) const
{
    std::string out = kFirstLine;
    out += '\n';
    char line[96];
    for (const Key& key : m_keys) {
        // Old keys are left out of the text only; the log in memory keeps them.
        if (key.tmStart < now - kKeepFor)
            continue;
        std::snprintf(line, sizeof line, "%" PRId64 " %" PRId64 " %016" PRIx64 " %" PRIu32 "\n", key.tmStart,
                      key.tmSend, key.nFromTo, key.nOrdinal);
        out += line;
    }
    return out;
}

CLog CLog::FromBytes(std::string_view bytes)
{
    CLog log;
    std::size_t at = bytes.find('\n');
    if (at == std::string_view::npos || bytes.substr(0, at) != kFirstLine)
        return log;
    while (++at < bytes.size()) {
        // The last line may lack its newline: npos is then cut to the size.
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        const std::string line(bytes.substr(at, end - at));
        Key key;
        char rest = 0;
        // The trailing %c catches anything after the fourth number: the count becomes 5 and the
        // line is skipped.
        if (std::sscanf(line.c_str(), "%" SCNd64 " %" SCNd64 " %" SCNx64 " %" SCNu32 " %c", &key.tmStart,
                        &key.tmSend, &key.nFromTo, &key.nOrdinal, &rest)
            == 4)
            log.Add(key);
        at = end;
    }
    return log;
}

bool CLog::Load(const std::string& path)
{
    // Only the running program writes the file: a temporary one is a killed write's.
    korvid::RemoveInterruptedWrite(path);
    std::string bytes;
    const korvid::ReadResult result = korvid::ReadWholeFile(path, bytes);
    // On a read error the log keeps what it held before.
    if (result == korvid::ReadResult::Error)
        return false;
    *this = result == korvid::ReadResult::Ok ? FromBytes(bytes) : CLog();
    return true;
}

bool CLog::Save(const std::string& path, TimeValue now, std::string* error) const
{
    return korvid::WriteFileAtomically(path, ToBytes(now), error);
}

std::vector<Decision> Review(const CMessStore& store, const CLog& log, int nLead, TimeValue tmFrom, TimeValue now,
                             const std::function<bool(const CMessData&)>& isNew)
{
    std::vector<Decision> decisions;
    if (nLead < 0)
        return decisions;
    const TimeValue lead = TimeValue(nLead) * 60;
    // The bounds are on the start, so the lead is added to both: at 12:00 with a lead of 10
    // minutes, starts from 00:10 to 12:10 are looked at.
    for (auto it = store.LowerBound(now - kLateBound + lead); it != store.end() && it->m_tmStart <= now + lead;
         ++it) {
        if (!Watched(*it) || it->m_tmStart - lead < now - kLateBound)
            continue;
        const Key key = KeyOf(store, it);
        if (log.Contains(key))
            continue;
        // Take an entry from 9:00 to 17:00 with a lead of 10, due at 8:50, and a review at 10:00
        // whose tmFrom is 8:00. It fell due since then and has not ended, so it is shown. Had
        // isNew claimed it, its start would have to be after 10:00, and it would be passed.
        const bool bFellDue = DueAt(*it, nLead) > tmFrom && !(isNew && isNew(*it));
        const bool bWanted = bFellDue ? !HasEnded(*it, now) : it->m_tmStart > now;
        Decision::Kind kind = Decision::Pass;
        if (bWanted)
            kind = it->m_nState == CMessData::StateNote ? Decision::MarkNote : Decision::Show;
        // Passed entries are returned too, so that the caller can log them.
        decisions.push_back({kind, it, key});
    }
    return decisions;
}

TimeValue NextDue(const CMessStore& store, const CLog& log, int nLead, TimeValue now)
{
    if (nLead < 0)
        return 0;
    const TimeValue lead = TimeValue(nLead) * 60;
    // Begins one second past the last start Review takes at the same now, so no entry falls
    // between the two. Starts ascend and the lead is the same for all, so the first match is the
    // earliest due.
    for (auto it = store.LowerBound(now + lead + 1); it != store.end(); ++it)
        if (Watched(*it) && !log.Contains(KeyOf(store, it)))
            return DueAt(*it, nLead);
    return 0;
}

} // namespace reminders
