/*
 * Keeps IPv4 and IPv6 addresses in one 16-byte form, IPv4 behind the mapped prefix, so that one
 * bitwise comparison serves both. Text or a socket address becomes a CNetAddress, CNetRange adds a
 * prefix length counted over all 128 bits, and CAcceptList tries its ranges in turn until one
 * holds the address. Input that can't be parsed gives nullopt, not a partial result.
 */
#include "net/NetAddress.h"

#include <algorithm>

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::array<std::uint8_t, 16> Mapped(const in_addr& v4)
{
    std::array<std::uint8_t, 16> bytes {};
    std::memcpy(bytes.data(), kMappedPrefix.data(), kMappedPrefix.size());
    std::memcpy(bytes.data() + 12, &v4, 4);
    return bytes;
}

} // namespace

std::optional<CNetAddress> CNetAddress::Parse(std::string_view text)
{
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    // inet_pton needs a closing zero, which a string_view need not have.
    const std::string zeroEnded(text);
    CNetAddress address;
    in_addr v4 {};
    in6_addr v6 {};
    if (::inet_pton(AF_INET, zeroEnded.c_str(), &v4) == 1)
        address.m_bytes = Mapped(v4);
    else if (::inet_pton(AF_INET6, zeroEnded.c_str(), &v6) == 1)
        std::memcpy(address.m_bytes.data(), &v6, 16);
    else
        return std::nullopt;
    return address;
}

std::optional<CNetAddress> CNetAddress::FromSockaddr(const sockaddr* pAddr)
{
    CNetAddress address;
    if (pAddr->sa_family == AF_INET)
        address.m_bytes = Mapped(reinterpret_cast<const sockaddr_in*>(pAddr)->sin_addr);
    else if (pAddr->sa_family == AF_INET6)
        std::memcpy(address.m_bytes.data(), &reinterpret_cast<const sockaddr_in6*>(pAddr)->sin6_addr, 16);
    else
        return std::nullopt;
    return address;
}

bool CNetAddress::IsV4() const
{
    // True as well for IPv6 text in the mapped ::ffff: form, whose bytes are the same as the plain
    // IPv4 text gives.
    return std::memcmp(m_bytes.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0;
}

std::string CNetAddress::ToString() const
{
    char text[INET6_ADDRSTRLEN] = {};
    if (IsV4())
        ::inet_ntop(AF_INET, m_bytes.data() + 12, text, sizeof text);
    else
        ::inet_ntop(AF_INET6, m_bytes.data(), text, sizeof text);
    return text;
}

CNetAddress CNetAddress::Network(int nV4Prefix) const
{
    // nV4Prefix counts within the IPv4 part: 24 keeps 96 + 24 = 120 bits and clears the last byte.
    // IPv6 keeps its first 64 bits whatever nV4Prefix is.
    const int nKeep = IsV4() ? 96 + std::clamp(nV4Prefix, 0, 32) : 64;
    CNetAddress network = *this;
    for (int bit = nKeep; bit < 128; ++bit)
        network.m_bytes[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    return network;
}

std::optional<CNetRange> CNetRange::Parse(std::string_view text)
{
    const std::size_t nSlash = text.find('/');
    const auto base = CNetAddress::Parse(text.substr(0, nSlash));
    if (!base)
        return std::nullopt;
    const int nBits = base->IsV4() ? 32 : 128;
    int nPrefix = nBits;
    if (nSlash != std::string_view::npos) {
        const std::string_view digits = text.substr(nSlash + 1);
        const auto [pEnd, error] = std::from_chars(digits.data(), digits.data() + digits.size(), nPrefix);
        // from_chars stops at the first character that is no digit, so the pEnd test refuses
        // "24x"; it accepts a minus sign, hence the test below zero.
        if (digits.empty() || error != std::errc() || pEnd != digits.data() + digits.size() || nPrefix < 0
            || nPrefix > nBits)
            return std::nullopt;
    }
    CNetRange range;
    range.m_base = *base;
    // An IPv4 /8 is held as 104 bits. The base may keep bits beyond the prefix, which Contains
    // ignores.
    range.m_nPrefix = nPrefix + (128 - nBits);
    return range;
}

bool CNetRange::Contains(const CNetAddress& address) const
{
    const auto& a = address.Bytes();
    const auto& b = m_base.Bytes();
    const int nWhole = m_nPrefix / 8;
    if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(nWhole)) != 0)
        return false;
    const int nRest = m_nPrefix % 8;
    // Also keeps a full 128-bit prefix from reading byte 16, past the end.
    if (nRest == 0)
        return true;
    // An IPv4 /20 is 116 bits: 14 whole bytes, then 4 bits compared under the mask 0xf0.
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - nRest));
    return (a[static_cast<std::size_t>(nWhole)] & mask) == (b[static_cast<std::size_t>(nWhole)] & mask);
}

std::optional<CAcceptList> CAcceptList::Parse(std::string_view text, std::string* pBadEntry)
{
    constexpr std::string_view kSeparators = ",; \t\r\n";
    CAcceptList list;
    std::size_t nPos = 0;
    while ((nPos = text.find_first_not_of(kSeparators, nPos)) != std::string_view::npos) {
        // The last entry may have no separator after it; min then turns npos into the text's end.
        const std::size_t nEnd = std::min(text.find_first_of(kSeparators, nPos), text.size());
        const std::string_view entry = text.substr(nPos, nEnd - nPos);
        const auto range = CNetRange::Parse(entry);
        if (!range) {
            if (pBadEntry)
                *pBadEntry = entry;
            return std::nullopt;
        }
        list.m_ranges.push_back(*range);
        nPos = nEnd;
    }
    return list;
}

bool CAcceptList::Allows(const CNetAddress& address) const
{
    // A text that is empty or holds only separators parses to this list, which lets every address
    // in.
    if (m_ranges.empty())
        return true;
    for (const CNetRange& range : m_ranges)
        if (range.Contains(address))
            return true;
    return false;
}
