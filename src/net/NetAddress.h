#pragma once
// Addresses and networks of the admin's receive settings: which address to
// listen on and which senders may connect. IPv4 is kept in its v4-mapped
// IPv6 form, so that one comparison serves both families and a peer that a
// dual-stack socket reports as ::ffff:a.b.c.d counts as the IPv4 host.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

class CNetAddress {
public:
    CNetAddress() = default;

    // "192.168.1.5", "fe80::1", "::ffff:192.168.1.5"; nothing else (no
    // names: an accept-list must not depend on a name server).
    static std::optional<CNetAddress> Parse(std::string_view text);
    // The address of a peer or a bound socket; empty for another family.
    static std::optional<CNetAddress> FromSockaddr(const sockaddr* pAddr);

    // IPv4, written either way.
    bool IsV4() const;
    // Dotted for IPv4, RFC 5952 form for IPv6.
    std::string ToString() const;
    const std::array<std::uint8_t, 16>& Bytes() const { return m_bytes; }
    // The network the address is in, as the listener shares the port out:
    // an IPv6 address's /64 (one host hands out addresses of its /64 at
    // will), an IPv4 address's /nV4Prefix (32: the address itself).
    CNetAddress Network(int nV4Prefix) const;

    auto operator<=>(const CNetAddress&) const = default;

private:
    std::array<std::uint8_t, 16> m_bytes {};
};

// A network, "10.1.0.0/16" or "fd00::/8"; a bare address is one host.
class CNetRange {
public:
    // Host bits after the prefix are ignored, as routers do ("10.1.2.3/16"
    // is 10.1.0.0/16).
    static std::optional<CNetRange> Parse(std::string_view text);
    bool Contains(const CNetAddress& address) const;

private:
    CNetAddress m_base;
    int m_nPrefix = 128; // of the 128 bits, IPv4 counted as mapped (96 + n)
};

// The senders allowed to connect: empty lets everyone in.
class CAcceptList {
public:
    // Entries separated by commas, semicolons or blanks; empty when one is
    // not a network, which then goes to pBadEntry.
    static std::optional<CAcceptList> Parse(std::string_view text, std::string* pBadEntry = nullptr);

    bool IsEmpty() const { return m_ranges.empty(); }
    bool Allows(const CNetAddress& address) const;

private:
    std::vector<CNetRange> m_ranges;
};
