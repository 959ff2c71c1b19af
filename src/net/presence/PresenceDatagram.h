#pragma once
// The presence datagram on UDP port 7789: who runs Korvid on a host, and
// that it is starting, answering or leaving. It never carries a message.
//
// Bytes, big-endian, at most kMaxDatagram in all:
//   "KVP" | version (1) | kind | flags (0) | TCP port (2) | capabilities (4)
//   | name length (1) | name (UTF-8) | version length (1) | program version
// A later version may append fields after these; a reader of version 1
// takes the fields it knows and ignores what follows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace presence {

inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::size_t kMaxDatagram = 256;
inline constexpr std::size_t kMaxName = 64;    // bytes of UTF-8
inline constexpr std::size_t kMaxVersion = 16; // bytes of ASCII

enum class Kind : std::uint8_t {
    Hello = 1,   // "I am here": sent at start, on a change and at the interval
    Reply = 2,   // the answer to a hello or a probe
    Goodbye = 3, // the program is ending
    Probe = 4,   // "who is there?" from a tool: answered, its sender not listed
};

// What a receiver may ask of the sender, announced as bits so that later
// abilities are announced the same way.
enum Capability : std::uint32_t {
    kCapMessages = 1u << 0, // takes messages on its TCP port
    kCapTls = 1u << 1,      // takes them over TLS too (and is sent to so only)
};

struct Datagram {
    Kind kind = Kind::Hello;
    std::uint16_t nPort = 7789;
    std::uint32_t nCapabilities = kCapMessages;
    std::string strName;    // UTF-8
    std::string strVersion; // "1.20"
    std::uint8_t nVersion = kProtocolVersion; // as read; written is always ours
};

// The bytes of d; a name or version longer than its bound is cut at a
// character boundary (a name is the user's to choose, so it is not refused).
std::vector<std::uint8_t> Encode(const Datagram& d);

// The datagram in bytes, or none for anything that is not one: short, too
// long, another magic, version 0, an unknown kind, a length past the end,
// flags or trailing bytes in version 1,
// a name that is not UTF-8 or holds control characters, a version that is
// not printable ASCII.
std::optional<Datagram> Decode(std::string_view bytes);

// The longest prefix of text, at most nMax bytes, that ends on a UTF-8
// character boundary.
std::string_view CutUtf8(std::string_view text, std::size_t nMax);
// Valid UTF-8 (no overlong forms, no surrogates) without C0/C1 controls or DEL.
bool IsCleanUtf8(std::string_view text);

} // namespace presence
