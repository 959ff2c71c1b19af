/*
 * Keeps one row per address for what was last heard from it, and separately a bucket of answer
 * tokens per source. Heard fills and updates the rows, Expire ages them, and StateOf and Find read
 * them without adding any. Both classes take the time from the caller and hold no lock, so calls
 * on one object must not overlap.
 */
#include "net/presence/PresenceTable.h"

#include <algorithm>

namespace presence {

bool CPresenceTable::Heard(const CNetAddress& address, const Datagram& d, Clock::time_point now)
{
    if (d.kind == Kind::Probe)
        return false;
    auto it = m_peers.find(address);
    // Only a newcomer needs room, so a known peer is updated even when the table is full.
    if (it == m_peers.end()) {
        // A goodbye from a host never seen tells nothing worth a row.
        if (d.kind == Kind::Goodbye || (m_peers.size() >= m_nMaxPeers && !MakeRoom()))
            return false;
        it = m_peers.emplace(address, Peer {}).first;
    }
    Peer& peer = it->second;
    // A new row starts as Unknown, so a first hello or reply counts as a change.
    const State before = peer.state;
    const std::string nameBefore = peer.strName;
    peer.strName = d.strName;
    peer.strVersion = d.strVersion;
    peer.nCapabilities = d.nCapabilities;
    peer.nPort = d.nPort;
    if (d.kind == Kind::Goodbye) {
        // The time heard stays that of the last hello or reply, by which MakeRoom picks the row to
        // drop.
        peer.state = State::Absent;
    } else {
        peer.state = State::Present;
        peer.heard = now;
    }
    return peer.state != before || peer.strName != nameBefore;
}

std::vector<CNetAddress> CPresenceTable::Expire(Clock::time_point now, Clock::duration timeout)
{
    std::vector<CNetAddress> changed;
    for (auto& [address, peer] : m_peers) {
        // With a timeout of 90 s, a peer last heard at 0 s is still present at exactly 90 s.
        if (peer.state == State::Present && now - peer.heard > timeout) {
            peer.state = State::Absent;
            changed.push_back(address);
        }
    }
    return changed;
}

State CPresenceTable::StateOf(const CNetAddress& address) const
{
    const Peer* peer = Find(address);
    return peer ? peer->state : State::Unknown;
}

const Peer* CPresenceTable::Find(const CNetAddress& address) const
{
    const auto it = m_peers.find(address);
    return it == m_peers.end() ? nullptr : &it->second;
}

bool CPresenceTable::MakeRoom()
{
    auto oldest = m_peers.end();
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
        if (it->second.state != State::Present && (oldest == m_peers.end() || it->second.heard < oldest->second.heard))
            oldest = it;
    if (oldest == m_peers.end())
        return false;
    m_peers.erase(oldest);
    return true;
}

double CRateLimiter::TokensAt(const Bucket& bucket, Clock::time_point now) const
{
    const double dEarned = std::chrono::duration<double>(now - bucket.refilled)
                         / std::chrono::duration<double>(m_refill);
    return std::min<double>(m_nBurst, bucket.dTokens + dEarned);
}

bool CRateLimiter::Take(const CNetAddress& source, Clock::time_point now)
{
    auto it = m_sources.find(source);
    if (it == m_sources.end()) {
        if (m_sources.size() >= m_nMaxSources) {
            // A full bucket equals the one a new source gets, so forgetting it loses nothing.
            std::erase_if(m_sources, [&](const auto& entry) { return TokensAt(entry.second, now) >= m_nBurst; });
            if (m_sources.size() >= m_nMaxSources)
                return false;
        }
        it = m_sources.emplace(source, Bucket {static_cast<double>(m_nBurst), now}).first;
    }
    Bucket& bucket = it->second;
    // Stored even on a refusal, so fractions add up: with a refill of 500 ms, an empty bucket
    // asked every 250 ms holds 0.5 and refuses, then 1.0 and grants.
    bucket.dTokens = TokensAt(bucket, now);
    bucket.refilled = now;
    if (bucket.dTokens < 1)
        return false;
    bucket.dTokens -= 1;
    return true;
}

} // namespace presence
