#include "app/RetryIndex.h"

#include "data/MessageId.h"

#include <functional>

CRetryIndex::CRetryIndex(CRecordBook& book) : m_book(book)
{
    m_nListener = m_book.Listen([this](const CMessData& rec) { Note(rec); });
}

CRetryIndex::~CRetryIndex()
{
    m_book.Unlisten(m_nListener);
}

std::size_t CRetryIndex::KeyOf(const CMessData& rec)
{
    // The message's identity, and the start it is looked for under.
    std::size_t key = CMessageId::Of(rec).Hash();
    key ^= std::hash<long long> {}(static_cast<long long>(rec.m_tmStart)) + 0x9e3779b97f4a7c15ULL + (key << 6)
         + (key >> 2);
    return key;
}

void CRetryIndex::Note(const CMessData& rec)
{
    // Told of every change: an added or edited record gets the entry of what
    // it is now (the one of what it was goes stale); a removed one is told as
    // it was, and its entry goes stale.
    if (!m_bBuilt || rec.m_nId == 0)
        return;
    const std::size_t key = KeyOf(rec);
    const auto [first, last] = m_entries.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (it->second == rec.m_nId)
            return;
    m_entries.emplace(key, rec.m_nId);
    if (m_entries.size() > 2 * m_book.Records().size() + 64)
        Rebuild();
}

void CRetryIndex::Rebuild()
{
    m_entries.clear();
    m_entries.reserve(m_book.Records().size());
    for (const CMessData& rec : m_book.Records())
        m_entries.emplace(KeyOf(rec), rec.m_nId);
    m_bBuilt = true;
}

bool CRetryIndex::Holds(const CMessData& rec)
{
    if (!m_bBuilt)
        Rebuild();
    auto [it, last] = m_entries.equal_range(KeyOf(rec));
    while (it != last) {
        const auto found = m_book.Find(it->second, rec.m_tmStart);
        if (found != m_book.end() && found->m_tmStart == rec.m_tmStart && SameMessage(*found, rec))
            return true;
        // A record removed or edited since its entry was made, or another
        // message under the same hash: only the first kind goes.
        if (found == m_book.end() || KeyOf(*found) != it->first)
            it = m_entries.erase(it);
        else
            ++it;
    }
    return false;
}
