#pragma once
// Who has been heard on the presence channel, and how recently: the rules
// behind 在席 / 不在 / 不明, apart from any socket or clock of the program.
#include "net/NetAddress.h"
#include "net/presence/PresenceDatagram.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace presence {

using Clock = std::chrono::steady_clock;

enum class State {
    Unknown, // never heard: an old workstation, or a PC not seen yet
    Present, // Korvid runs there and was heard lately
    Absent,  // it said goodbye, or has not been heard for a while
};

struct Peer {
    std::string strName; // UTF-8, as announced
    std::string strVersion;
    std::uint32_t nCapabilities = 0;
    std::uint16_t nPort = 0;
    State state = State::Unknown;
    Clock::time_point heard; // last hello or reply
};

class CPresenceTable {
public:
    explicit CPresenceTable(std::size_t nMaxPeers = 4096) : m_nMaxPeers(nMaxPeers) {}

    // A datagram from address: a hello or a reply makes it present, a
    // goodbye absent; a probe changes nothing. True when what is shown of
    // it (state or name) changed.
    bool Heard(const CNetAddress& address, const Datagram& d, Clock::time_point now);
    // Present peers not heard for longer than timeout become absent; the
    // addresses that did.
    std::vector<CNetAddress> Expire(Clock::time_point now, Clock::duration timeout);
    // Unknown for an address never heard.
    State StateOf(const CNetAddress& address) const;
    const Peer* Find(const CNetAddress& address) const;
    const std::map<CNetAddress, Peer>& Peers() const { return m_peers; }

private:
    // Room for a newcomer when the table is full: the peer absent longest
    // goes. False when every peer is present (the newcomer is not listed).
    bool MakeRoom();

    std::size_t m_nMaxPeers;
    std::map<CNetAddress, Peer> m_peers;
};

// Per-source token buckets: nBurst datagrams, then one per refill. The map
// is bounded: past nMaxSources, sources with a full bucket are forgotten,
// and if none is, a new source is refused until one is.
class CRateLimiter {
public:
    CRateLimiter(int nBurst, Clock::duration refill, std::size_t nMaxSources = 4096)
        : m_nBurst(nBurst), m_refill(refill), m_nMaxSources(nMaxSources)
    {
    }
    bool Take(const CNetAddress& source, Clock::time_point now);
    std::size_t SourceCount() const { return m_sources.size(); }

private:
    struct Bucket {
        double dTokens = 0;
        Clock::time_point refilled;
    };
    double TokensAt(const Bucket& bucket, Clock::time_point now) const;

    int m_nBurst;
    Clock::duration m_refill;
    std::size_t m_nMaxSources;
    std::map<CNetAddress, Bucket> m_sources;
};

} // namespace presence
