#pragma once
// Reminders of dated entries: when each falls due, which of them are due at
// a review, and the reminders already handled, kept in a small file so that
// none comes twice across runs. The running program's timer and notes are
// in schedule/ReminderClock; this part knows only records and times.
#include "data/MessStore.h"
#include "platform/TimeValue.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace reminders {

// The lead in minutes before an entry's start: the settings dialog offers
// none (-1) and 0, 5, 10, 15, 30; a profile may also hold 1 (for a quick
// trial or a test). Any other value reads as the default.
inline constexpr int kNone = -1;
inline constexpr int kDefaultLead = 10;
inline constexpr int kOfferedLeads[] = {kNone, 0, 5, 10, 15, 30};
bool IsAllowedLead(int nMinutes);
// A profile's value: allowed, or the default.
int LeadOrDefault(int nMinutes);

// A reminder that fell due while the program was not running (or the
// machine slept) still comes up this long after its moment, if the entry has
// not ended: a long entry is still worth a late word the same working day,
// but after a night or a weekend off the board says it better than a pile of
// notes would.
inline constexpr korvid::TimeValue kLateBound = 12 * 60 * 60;

// A reminder as the file keeps it: what an edit cannot change (send time,
// sender and addressee, the order among records sharing all of these and
// the start) and the start it was for. A new start is a new reminder.
struct Key {
    korvid::TimeValue tmStart = 0;
    korvid::TimeValue tmSend = 0;
    std::uint64_t nFromTo = 0; // FNV-1a of sender, NUL, addressee
    std::uint32_t nOrdinal = 0;
    auto operator<=>(const Key&) const = default;
};
Key KeyOf(const CMessStore& store, CMessStore::const_iterator it);

// The moment the reminder of rec is due with a lead of nLead minutes.
inline korvid::TimeValue DueAt(const CMessData& rec, int nLead)
{
    return rec.m_tmStart - korvid::TimeValue(nLead) * 60;
}
// An entry without a later end has ended once it has started.
bool HasEnded(const CMessData& rec, korvid::TimeValue now);

// The reminders handled: shown, said in a notice, or passed over on purpose.
class CLog {
public:
    bool Contains(const Key& key) const { return m_keys.contains(key); }
    void Add(const Key& key) { m_keys.insert(key); }
    std::size_t size() const { return m_keys.size(); }

    // The file's text: a first line naming it, then one reminder a line.
    // Reminders of entries that started more than two days before now are
    // left out: no review looks back that far.
    std::string ToBytes(korvid::TimeValue now) const;
    // Lines that cannot be read are skipped.
    static CLog FromBytes(std::string_view bytes);

    // A missing file is an empty log; false when it exists but cannot be read.
    bool Load(const std::string& path);
    // Written atomically; false (with error) when it could not be.
    bool Save(const std::string& path, korvid::TimeValue now, std::string* error = nullptr) const;

private:
    std::set<Key> m_keys;
};

// What a review does with one record.
struct Decision {
    enum Kind {
        Show,     // bring the board entry up as a note
        MarkNote, // the entry is on screen as a note already: mark it
        Pass,     // handled without a word (it came in after it started)
    };
    Kind kind;
    CMessStore::const_iterator it;
    Key key;
};

// The reminders not yet handled at now. Those due in (tmFrom, now] fell due
// since the last review (the timer, a resume, a start of the program): they
// are shown if the entry has not ended and they are not older than
// kLateBound. Those of records isNew says came in or changed since the last
// review, and those due at or before tmFrom, came in late: they are shown if
// the entry has not started, and passed over otherwise.
std::vector<Decision> Review(const CMessStore& store, const CLog& log, int nLead, korvid::TimeValue tmFrom,
                             korvid::TimeValue now, const std::function<bool(const CMessData&)>& isNew = {});

// When the next reminder not yet handled falls due after now; 0 when none.
korvid::TimeValue NextDue(const CMessStore& store, const CLog& log, int nLead, korvid::TimeValue now);

} // namespace reminders
