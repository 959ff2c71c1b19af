#include "app/RetryIndex.h"

#include "platform/FileMapping.h"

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

std::uint32_t CRetryIndex::TagOf(const CMessData& rec)
{
    // The message's identity, and the start it is looked for under.
    std::uint64_t key = CMessageId::Of(rec).Hash();
    key ^= std::hash<long long> {}(static_cast<long long>(rec.m_tmStart)) + 0x9e3779b97f4a7c15ULL + (key << 6)
         + (key >> 2);
    key *= 0x9E3779B97F4A7C15ULL; // the high bits from all of it
    return static_cast<std::uint32_t>(key >> 32);
}

void CRetryIndex::Put(std::uint32_t nTag, std::uint32_t nId)
{
    const std::size_t nMask = m_slots.size() - 1;
    for (std::size_t i = nTag & nMask;; i = (i + 1) & nMask) {
        Slot& slot = m_slots[i];
        if (slot.nId == 0 || slot.nId == kGone) {
            m_nUsed += slot.nId == 0;
            slot = {nTag, nId};
            ++m_nEntries;
            return;
        }
    }
}

void CRetryIndex::Grow()
{
    // Sized by the live entries: slots taken out do not make it grow.
    std::size_t nSize = 64;
    while (nSize < 4 * (m_nEntries + 1))
        nSize *= 2;
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(nSize, Slot {});
    m_nEntries = m_nUsed = 0;
    for (const Slot& slot : old)
        if (slot.nId != 0 && slot.nId != kGone)
            Put(slot.nTag, slot.nId);
}

void CRetryIndex::Note(const CMessData& rec)
{
    // Told of every change: an added or edited record gets the entry of what
    // it is now (the one of what it was goes stale); a removed one is told as
    // it was, and its entry goes stale.
    if (!m_bBuilt || rec.m_nId == 0)
        return;
    const std::uint32_t nTag = TagOf(rec);
    const std::size_t nMask = m_slots.size() - 1;
    for (std::size_t i = nTag & nMask; m_slots[i].nId != 0; i = (i + 1) & nMask)
        if (m_slots[i].nTag == nTag && m_slots[i].nId == rec.m_nId)
            return;
    if (m_nEntries > 2 * m_book.Records().size() + 64) {
        Rebuild(); // holds rec now
        return;
    }
    if (2 * (m_nUsed + 1) > m_slots.size())
        Grow();
    Put(nTag, rec.m_nId);
}

void CRetryIndex::Rebuild()
{
    std::size_t nSize = 64;
    while (nSize < 2 * (m_book.Records().size() + 1))
        nSize *= 2;
    m_slots.assign(nSize, Slot {});
    m_nEntries = m_nUsed = 0;
    for (const CMessData& rec : m_book.Records())
        Put(TagOf(rec), rec.m_nId);
    m_bBuilt = true;
    korvid::CFileMapping::ReleaseAllPages(); // every text was read from the data file's mapping
}

bool CRetryIndex::Holds(const CMessData& rec)
{
    if (!m_bBuilt)
        Rebuild();
    const std::uint32_t nTag = TagOf(rec);
    const std::size_t nMask = m_slots.size() - 1;
    for (std::size_t i = nTag & nMask; m_slots[i].nId != 0; i = (i + 1) & nMask) {
        Slot& slot = m_slots[i];
        if (slot.nId == kGone || slot.nTag != nTag)
            continue;
        const auto found = m_book.Find(slot.nId, rec.m_tmStart);
        if (found != m_book.end() && found->m_tmStart == rec.m_tmStart && SameMessage(*found, rec))
            return true;
        // A record removed or edited since its entry was made, or another
        // message under the same tag: only the first kind goes.
        if (found == m_book.end() || TagOf(*found) != nTag) {
            slot.nId = kGone;
            --m_nEntries;
        }
    }
    return false;
}
