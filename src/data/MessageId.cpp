/*
 * Builds a message's identity as views into a record and derives from it a comparison, a string
 * key and hashes. The views copy no text, so the record must stay alive and unchanged while they
 * are used. The ordinal at the end separates records that share both start and origin.
 */
#include "data/MessageId.h"

#include <functional>

namespace {

template <class Hash> Hash Fnv1a(std::string_view a, std::string_view b, Hash basis, Hash prime)
{
    Hash hash = basis;
    const auto add = [&](unsigned char c) {
        hash ^= c;
        hash *= prime;
    };
    for (const char c : a)
        add(static_cast<unsigned char>(c));
    // The zero byte still multiplies the hash, so "ab","c" and "a","bc" take different steps.
    add(0);
    for (const char c : b)
        add(static_cast<unsigned char>(c));
    return hash;
}

} // namespace

CMessageId CMessageId::Of(const CMessData& rec)
{
    CMessageId id;
    id.m_tmSend = rec.m_tmSend;
    id.m_strFrom = rec.m_strFrom.view();
    id.m_strTo = rec.m_strTo.view();
    id.m_strText = rec.m_strText.view();
    return id;
}

bool CMessageId::SameOrigin(const CMessageId& other) const
{
    return m_tmSend == other.m_tmSend && m_strFrom == other.m_strFrom && m_strTo == other.m_strTo;
}

// Send time 5, "ab", "c" and text "d" give "5:2:1:abcd".
std::string CMessageId::Key() const
{
    // Lengths first: no text can make two identities one key.
    return std::to_string(m_tmSend) + ':' + std::to_string(m_strFrom.size()) + ':' + std::to_string(m_strTo.size())
         + ':' + std::string(m_strFrom) + std::string(m_strTo) + std::string(m_strText);
}

// Built on std::hash, whose values may differ between libraries, so keep it in memory only.
std::size_t CMessageId::Hash() const
{
    std::size_t hash = std::hash<long long> {}(static_cast<long long>(m_tmSend));
    const auto mix = [&hash](std::size_t h) { hash ^= h + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    mix(std::hash<std::string_view> {}(m_strFrom));
    mix(std::hash<std::string_view> {}(m_strTo));
    mix(std::hash<std::string_view> {}(m_strText));
    return hash;
}

// The send time is not hashed in.
std::uint64_t CMessageId::OriginHash64() const
{
    return Fnv1a<std::uint64_t>(m_strFrom, m_strTo, 14695981039346656037ull, 1099511628211ull);
}

std::uint32_t CMessageId::OriginHash32() const
{
    return Fnv1a<std::uint32_t>(m_strFrom, m_strTo, 2166136261u, 16777619u);
}

std::uint32_t OriginOrdinal(const CMessStore& store, CMessStore::const_iterator it)
{
    const CMessageId id = CMessageId::Of(*it);
    std::uint32_t n = 0;
    // Equal starts keep insertion order, so three records of one origin get 0, 1 and 2; it must
    // point into store.
    for (auto other = store.LowerBound(it->m_tmStart); other != it; ++other)
        if (CMessageId::Of(*other).SameOrigin(id))
            ++n;
    return n;
}
