/*
 * Couples the record store with change listeners and with per-run facts about senders, both facts
 * keyed by record identity. Insert, Replace and Erase tell no listener themselves, so a caller
 * brackets them with Changing and Changed. Addresses sit in a vector sorted by identity and
 * searched by bisection; trust sits in a hash map, and Erase clears a record from both.
 */
#include "data/Records.h"

#include <algorithm>
#include <utility>

namespace store {

CMessData CRecords::Erase(iterator it)
{
    CMessData removed = *it;
    m_store.Erase(it);
    ForgetSender(removed.m_nId);
    m_senderTrust.erase(removed.m_nId);
    return removed;
}

void CRecords::Changing()
{
    const auto listeners = m_before;
    for (const auto& [nId, listener] : listeners)
        listener();
}

void CRecords::Changed(CMessData rec)
{
    // A listener may come or go while being told (a board that closes).
    const auto listeners = m_listeners;
    for (const auto& [nId, listener] : listeners)
        listener(rec);
}

int CRecords::Listen(Listener listener)
{
    m_listeners.emplace(m_nNextListener, std::move(listener));
    return m_nNextListener++;
}

int CRecords::ListenBefore(std::function<void()> listener)
{
    m_before.emplace(m_nNextListener, std::move(listener));
    return m_nNextListener++;
}

void CRecords::Unlisten(int nId)
{
    // Both maps draw ids from one counter, so an id is in at most one of them.
    m_listeners.erase(nId);
    m_before.erase(nId);
}

std::vector<CRecords::Sender>::iterator CRecords::FindSender(std::uint32_t nId)
{
    const auto it = std::lower_bound(m_senderAddresses.begin(), m_senderAddresses.end(), nId,
                                     [](const Sender& a, std::uint32_t n) { return a.nId < n; });
    return it != m_senderAddresses.end() && it->nId == nId ? it : m_senderAddresses.end();
}

void CRecords::SetSenderAddress(std::uint32_t nId, std::string strAddress)
{
    if (strAddress.empty()) {
        ForgetSender(nId);
        return;
    }
    if (const auto it = FindSender(nId); it != m_senderAddresses.end()) {
        // Refilling an emptied slot takes it out of the count that triggers the purge.
        if (it->strAddress.empty())
            --m_nEmptied;
        it->strAddress = strAddress;
        return;
    }
    // FindSender gives end() on a miss, so the sorted insertion point is searched for separately.
    const auto at = std::lower_bound(m_senderAddresses.begin(), m_senderAddresses.end(), nId,
                                     [](const Sender& a, std::uint32_t n) { return a.nId < n; });
    m_senderAddresses.insert(at, {nId, strAddress}); // almost always at the end
}

void CRecords::ForgetSender(std::uint32_t nId)
{
    const auto it = FindSender(nId);
    // An emptied slot must not be counted twice.
    if (it == m_senderAddresses.end() || it->strAddress.empty())
        return;
    it->strAddress = korvid::RecordString();
    // With four slots, the second one emptied stays (4 > 4 fails) and the third purges (6 > 4),
    // leaving one.
    if (++m_nEmptied * 2 > m_senderAddresses.size()) {
        std::erase_if(m_senderAddresses, [](const Sender& a) { return a.strAddress.empty(); });
        m_nEmptied = 0;
    }
}

std::string CRecords::SenderAddress(std::uint32_t nId) const
{
    const auto it = const_cast<CRecords*>(this)->FindSender(nId);
    return it == m_senderAddresses.end() ? std::string() : it->strAddress.str();
}

void CRecords::SetSenderTrust(std::uint32_t nId, const CSenderTrust& trust)
{
    if (trust.kind == CSenderTrust::Kind::Plain && trust.strName.empty())
        m_senderTrust.erase(nId);
    else
        m_senderTrust[nId] = trust;
}

// The pointer refers into the map and lasts until that record's entry is erased.
const CSenderTrust* CRecords::SenderTrust(std::uint32_t nId) const
{
    const auto it = m_senderTrust.find(nId);
    return it == m_senderTrust.end() ? nullptr : &it->second;
}

} // namespace store
