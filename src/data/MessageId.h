#pragma once
// What names a message wherever a copy of it is kept: the receiver's store,
// the sender's outbox, a file of unsaved changes, a reminder, a calendar
// export. Its origin (send time, sender, addressee) is what no edit changes;
// with the text as sent it tells one message from another, and a message
// sent again (its sender did not hear of delivery) from a new one.
//
// Files already hold keys made of it: Reminders.txt the origin's 64-bit
// hash, iCalendar UIDs its send time and 32-bit hash. Those hashes stay
// what they are.
#include "data/MessStore.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CMessageId {
public:
    // Views into rec, which must outlive the identity.
    static CMessageId Of(const CMessData& rec);

    // The same message: the one comparison of duplicates (the outbox, the
    // receiver, a file merged in).
    bool operator==(const CMessageId& other) const
    {
        return m_tmSend == other.m_tmSend && SameBytes(m_strFrom, other.m_strFrom)
            && SameBytes(m_strTo, other.m_strTo) && SameBytes(m_strText, other.m_strText);
    }
    // The same origin: an edited text keeps it.
    bool SameOrigin(const CMessageId& other) const;
    // The whole identity as one string: equal exactly when the identities are.
    std::string Key() const;
    // A hash of the whole identity, for an index of messages.
    std::size_t Hash() const;

    // FNV-1a of sender, NUL, addressee: 64 bits in Reminders.txt, 32 in UIDs.
    std::uint64_t OriginHash64() const;
    std::uint32_t OriginHash32() const;

    korvid::TimeValue SendTime() const { return m_tmSend; }

private:
    // Bytes at one address are equal unread: copies of a record share the
    // data file's mapped bytes, and reading a long text would bring its
    // pages back into the program's memory.
    static bool SameBytes(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && (a.data() == b.data() || a == b);
    }

    korvid::TimeValue m_tmSend = 0;
    std::string_view m_strFrom;
    std::string_view m_strTo;
    std::string_view m_strText;
};

inline bool SameMessage(const CMessData& a, const CMessData& b)
{
    return CMessageId::Of(a) == CMessageId::Of(b);
}

// The same message in the same place on the board: a copy a file of
// unsaved changes holds of a record the store already has (an edited time
// makes another copy, kept rather than lost).
inline bool SameCopy(const CMessData& a, const CMessData& b)
{
    return a.m_tmStart == b.m_tmStart && a.m_tmEnd == b.m_tmEnd && SameMessage(a, b);
}

// How many records of its start before it share its origin: with the start,
// what tells a reminder's entry from another.
std::uint32_t OriginOrdinal(const CMessStore& store, CMessStore::const_iterator it);
