/*
 * Turns a presence datagram into bytes and back, touching no socket and keeping no state between
 * calls. Encode cuts both strings to their bounds and lays the fields out in order; Decode walks
 * the same layout, checks each length before reading that far, and returns a datagram only when
 * all its checks have passed. CutUtf8 keeps a sent name from ending inside a character, and
 * IsCleanUtf8 decides whether a received one is accepted.
 */
#include "net/presence/PresenceDatagram.h"

#include <algorithm>

namespace presence {

namespace {

constexpr char kMagic[3] = {'K', 'V', 'P'};
// Twelve bytes, so the name's length sits at offset 12. Decode reads the earlier fields by fixed
// offsets, which must move with any change here.
constexpr std::size_t kFixed = 3 + 1 + 1 + 1 + 2 + 4; // up to the name's length

std::uint8_t Byte(std::string_view bytes, std::size_t i)
{
    return static_cast<std::uint8_t>(bytes[i]);
}

bool IsPrintableAscii(std::string_view text)
{
    for (const char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

} // namespace

std::string_view CutUtf8(std::string_view text, std::size_t nMax)
{
    if (text.size() <= nMax)
        return text;
    // text[nMax] exists, since text is longer than nMax here. Two three-byte characters cut at 4:
    // byte 4 is a continuation, byte 3 a lead, so 3 bytes stay.
    std::size_t n = nMax;
    // Back off continuation bytes so the cut falls before a lead byte.
    while (n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xc0) == 0x80)
        --n;
    return text.substr(0, n);
}

bool IsCleanUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t lead = Byte(text, i);
        std::uint32_t cp = 0;
        std::size_t nMore = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            cp = lead & 0x1f;
            nMore = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            cp = lead & 0x0f;
            nMore = 2;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            cp = lead & 0x07;
            nMore = 3;
        } else {
            // Stray continuation bytes end here, as do 0xc0 and 0xc1, which could only begin
            // overlong forms, and leads above 0xf4.
            return false;
        }
        if (i + nMore >= text.size())
            return false; // cut short
        for (std::size_t k = 1; k <= nMore; ++k) {
            const std::uint8_t next = Byte(text, i + k);
            if ((next & 0xc0) != 0x80)
                return false;
            // Six bits join per byte: e3 81 82 gives 3, then 0xc1, then 0x3042.
            cp = (cp << 6) | (next & 0x3f);
        }
        if ((nMore == 2 && cp < 0x800) || (nMore == 3 && (cp < 0x10000 || cp > 0x10ffff))
            || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0))
            return false;
        i += nMore + 1;
    }
    return true;
}

std::vector<std::uint8_t> Encode(const Datagram& d)
{
    const std::string_view name = CutUtf8(d.strName, kMaxName);
    const std::string_view version = std::string_view(d.strVersion).substr(0, kMaxVersion);
    // Written into a buffer of the largest size, then copied out: every
    // piece lands at a known place.
    std::uint8_t buf[kFixed + 2 + kMaxName + kMaxVersion];
    // At most 12 + 2 + 64 + 16 = 94 bytes are written, well below kMaxDatagram.
    std::size_t at = 0;
    for (const char c : kMagic)
        buf[at++] = static_cast<std::uint8_t>(c);
    buf[at++] = kProtocolVersion;
    buf[at++] = static_cast<std::uint8_t>(d.kind);
    buf[at++] = 0;
    for (int shift = 8; shift >= 0; shift -= 8)
        buf[at++] = static_cast<std::uint8_t>(d.nPort >> shift);
    for (int shift = 24; shift >= 0; shift -= 8)
        buf[at++] = static_cast<std::uint8_t>(d.nCapabilities >> shift);
    buf[at++] = static_cast<std::uint8_t>(name.size());
    for (const char c : name)
        buf[at++] = static_cast<std::uint8_t>(c);
    buf[at++] = static_cast<std::uint8_t>(version.size());
    for (const char c : version)
        buf[at++] = static_cast<std::uint8_t>(c);
    return std::vector<std::uint8_t>(buf, buf + at);
}

std::optional<Datagram> Decode(std::string_view bytes)
{
    if (bytes.size() < kFixed + 2 || bytes.size() > kMaxDatagram)
        return std::nullopt;
    if (bytes.substr(0, 3) != std::string_view(kMagic, 3))
        return std::nullopt;
    Datagram d;
    d.nVersion = Byte(bytes, 3);
    if (d.nVersion == 0)
        return std::nullopt;
    const std::uint8_t kind = Byte(bytes, 4);
    if (kind < static_cast<std::uint8_t>(Kind::Hello) || kind > static_cast<std::uint8_t>(Kind::Probe))
        return std::nullopt;
    d.kind = static_cast<Kind>(kind);
    d.nPort = static_cast<std::uint16_t>(Byte(bytes, 6) << 8 | Byte(bytes, 7));
    // The top byte is widened before its shift; as a plain int, 0x80 or more would be shifted into
    // the sign bit.
    d.nCapabilities = static_cast<std::uint32_t>(Byte(bytes, 8)) << 24 | Byte(bytes, 9) << 16
                    | Byte(bytes, 10) << 8 | Byte(bytes, 11);
    std::size_t at = kFixed;
    const std::size_t nName = Byte(bytes, at++);
    // The version's length byte must follow the name.
    if (nName > kMaxName || at + nName + 1 > bytes.size())
        return std::nullopt;
    d.strName.assign(bytes.substr(at, nName));
    at += nName;
    const std::size_t nVersion = Byte(bytes, at++);
    // Ending exactly at the last byte is fine: with 14 bytes and both strings empty, at is 14 and
    // nothing more is needed.
    if (nVersion > kMaxVersion || at + nVersion > bytes.size())
        return std::nullopt;
    d.strVersion.assign(bytes.substr(at, nVersion));
    at += nVersion;
    // Our own version has no flags and nothing after its fields; a later
    // one may have both.
    if (d.nVersion == kProtocolVersion && (at != bytes.size() || Byte(bytes, 5) != 0))
        return std::nullopt;
    if (!IsCleanUtf8(d.strName) || !IsPrintableAscii(d.strVersion))
        return std::nullopt;
    // Port 0 is refused for each kind, goodbyes and probes included.
    if (d.nPort == 0)
        return std::nullopt;
    return d;
}

} // namespace presence
