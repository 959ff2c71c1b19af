#include "data/Records.h"

#include <utility>

namespace store {

CMessData CRecords::Erase(iterator it)
{
    CMessData removed = *it;
    m_store.Erase(it);
    m_senderAddresses.erase(removed.m_nId);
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
    m_listeners.erase(nId);
    m_before.erase(nId);
}

void CRecords::SetSenderAddress(std::uint32_t nId, std::string strAddress)
{
    m_senderAddresses[nId] = std::move(strAddress);
}

std::string CRecords::SenderAddress(std::uint32_t nId) const
{
    const auto it = m_senderAddresses.find(nId);
    return it == m_senderAddresses.end() ? std::string() : it->second;
}

void CRecords::SetSenderTrust(std::uint32_t nId, const CSenderTrust& trust)
{
    if (trust.kind == CSenderTrust::Kind::Plain && trust.strName.empty())
        m_senderTrust.erase(nId);
    else
        m_senderTrust[nId] = trust;
}

const CSenderTrust* CRecords::SenderTrust(std::uint32_t nId) const
{
    const auto it = m_senderTrust.find(nId);
    return it == m_senderTrust.end() ? nullptr : &it->second;
}

} // namespace store
