#pragma once
// One entry of the address book: a destination, or a group (empty address).
#include "platform/Archive.h"
#include "platform/TimeValue.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CAteData {
public:
    CAteData() = default;
    CAteData(std::string strName, std::string strAddress, std::uintptr_t hItem,
             std::string strParentId, std::string strId);

    bool operator<(const CAteData& other) const { return m_strId < other.m_strId; }
    bool IsGroup() const { return m_strAddress.empty(); }

    void Store(korvid::CArchiveWriter& ar) const;
    bool Load(korvid::CArchiveReader& ar); // leaves m_hItem untouched

    std::string m_strAddress;
    std::string m_strName;
    std::uintptr_t m_hItem = 0; // the tree item of the dialog showing it; not stored
    std::string m_strParentId;
    std::string m_strId;
};

// Entries ordered by id; inserting an id already present changes nothing.
using CAteSet = std::set<CAteData>;

inline constexpr const char* kAteRootId = "ROOT";

// The id of an entry added at now: the local time as "%y%m%d%X" (C locale),
// such as 02062509:30:15. When that id does not sort after every id of the
// set (a second entry within the same second, a clock set back), the entry
// takes the first later second that does: ids stay unique and in the order
// of adding, so no entry replaces another and a parent always sorts before
// the entries added under it.
std::string NewAteId(const CAteSet& set, korvid::TimeValue now);

// The destinations under a group, nested groups included, in id order (the
// order they were added); a loop of parents (a damaged file) is not followed.
std::vector<const CAteData*> GroupMembers(const CAteSet& set, const std::string& strGroupId);

// The bytes of the longest address a message to the entry id goes out with:
// the entry's own, or for a group the longest among its members (see
// GroupMembers); 0 for an unknown id or an empty group.
std::size_t LongestAddressBytes(const CAteSet& set, const std::string& id);
