/*
 * Holds the address entry's stored form, the making of new ids and the lookups through groups. Ids
 * are local times in fixed-width text, so within a century their string order is their time order,
 * and the set's ordering serves as the order of adding. Groups are linked to their members only by
 * the parent id each entry carries, so finding members means scanning the set.
 */
#include "data/AteData.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

std::string FormatAteId(korvid::TimeValue t)
{
    return korvid::FormatTime(t, "%y%m%d%X");
}

// The time an id of ours stands for; the century is taken to be ours.
std::optional<korvid::TimeValue> ParseAteId(const std::string& id)
{
    // Only the shape is checked here: 02062509:30:15 has 14 characters with colons at 8 and 11,
    // and gives 2, 6, 25, 9, 30, 15, thus 2002-06-25 09:30:15.
    if (id.size() != 14 || id[8] != ':' || id[11] != ':')
        return std::nullopt;
    auto number = [&id](std::size_t pos) {
        const unsigned char a = id[pos], b = id[pos + 1];
        return std::isdigit(a) && std::isdigit(b) ? (a - '0') * 10 + (b - '0') : -1;
    };
    const int fields[] = {number(0), number(2), number(4), number(6), number(9), number(12)};
    if (std::find(std::begin(fields), std::end(fields), -1) != std::end(fields))
        return std::nullopt;
    return korvid::MakeLocalTime(2000 + fields[0], fields[1], fields[2], fields[3], fields[4],
                                 fields[5]);
}

} // namespace

CAteData::CAteData(std::string strName, std::string strAddress, std::uintptr_t hItem,
                   std::string strParentId, std::string strId)
    : m_strAddress(std::move(strAddress)), m_strName(std::move(strName)), m_hItem(hItem),
      m_strParentId(std::move(strParentId)), m_strId(std::move(strId))
{
}

void CAteData::Store(korvid::CArchiveWriter& ar) const
{
    // The address comes before the name in the file.
    ar.WriteString(m_strAddress);
    ar.WriteString(m_strName);
    ar.WriteString(m_strParentId);
    ar.WriteString(m_strId);
}

bool CAteData::Load(korvid::CArchiveReader& ar)
{
    // Must read in the order Store writes. The first string that fails ends the reading, leaving
    // the earlier fields already changed, so a failed entry is to be discarded.
    return ar.ReadString(m_strAddress) && ar.ReadString(m_strName)
        && ar.ReadString(m_strParentId) && ar.ReadString(m_strId);
}

std::string NewAteId(const CAteSet& set, korvid::TimeValue now)
{
    std::string id = FormatAteId(now);
    if (set.empty() || set.rbegin()->m_strId < id)
        return id;
    const std::string& last = set.rbegin()->m_strId;
    if (const auto lastTime = ParseAteId(last)) {
        // A second or two on, unless a clock change repeats an hour.
        korvid::TimeValue t = std::max(now, *lastTime);
        // With a last id of 02062509:30:15 and the same or an earlier now, the first try is
        // 02062509:30:16. The bound of two days ends the search if no later id sorts higher.
        for (int i = 0; i < 2 * 86400; ++i) {
            id = FormatAteId(++t);
            if (id > last)
                return id;
        }
    }
    // The last id is none of ours (written by hand, or by some other
    // program): a second not taken yet keeps the entry at least.
    CAteData key;
    // The set compares ids alone, so a key with nothing else filled in is enough to find a taken
    // one.
    for (key.m_strId = FormatAteId(now); set.count(key); key.m_strId = FormatAteId(++now)) {
    }
    return key.m_strId;
}

std::vector<const CAteData*> GroupMembers(const CAteSet& set, const std::string& strGroupId)
{
    std::vector<const CAteData*> members;
    // Starting with the group itself keeps a loop of parents from coming back to it. An id is
    // marked only once its parent matches, because the test before it short-circuits.
    std::set<std::string> seen {strGroupId};
    std::vector<std::string> groups {strGroupId};
    while (!groups.empty()) {
        const std::string parent = groups.back();
        groups.pop_back();
        for (const CAteData& entry : set) {
            if (entry.m_strParentId != parent || !seen.insert(entry.m_strId).second)
                continue;
            if (entry.IsGroup())
                groups.push_back(entry.m_strId);
            else
                members.push_back(&entry);
        }
    }
    // Nested groups are taken from the back of the list, so members are found group by group, not
    // in id order. The pointers lead into the set and last only as long as its entries.
    std::sort(members.begin(), members.end(),
              [](const CAteData* a, const CAteData* b) { return a->m_strId < b->m_strId; });
    return members;
}

std::size_t LongestAddressBytes(const CAteSet& set, const std::string& id)
{
    CAteData key;
    key.m_strId = id;
    const auto it = set.find(key);
    if (it == set.end())
        return 0;
    if (!it->IsGroup())
        return it->m_strAddress.size();
    std::size_t nLongest = 0;
    for (const CAteData* pMember : GroupMembers(set, id))
        nLongest = std::max(nLongest, pMember->m_strAddress.size());
    return nLongest;
}
