#pragma once
// One message on TCP port 7789: six fields, each followed by a tab byte:
// sender, destination, text, sending time, start, end. Times are the local
// time as "%Y%m%d%H%M". No header, no reply.
#include "data/MessData.h"

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kMaxWireMessage = 1000; // what a sender may send
inline constexpr std::size_t kMaxWireReceive = 1024; // what a receiver reads at most
inline constexpr int kWireFieldCount = 6;
inline constexpr std::size_t kWireTimeDigits = 12;
// What a message takes besides its sender, destination and text: the six
// tabs and the three times.
inline constexpr std::size_t kWireOverhead = kWireFieldCount + 3 * kWireTimeDigits;

// The six tab-terminated fields of rec (tabs inside a field become spaces,
// since the format has no escape). Refuses (empty) when a time does not fit
// the stored 4 bytes; the caller checks the length with WireMessageFits.
std::optional<std::string> EncodeWireMessage(const CMessData& rec);

// True when a sender may send this message (at most 1000 bytes).
inline bool WireMessageFits(const std::string& message)
{
    return message.size() <= kMaxWireMessage;
}

struct WireParse {
    enum Status { Ok, Incomplete, BadTime } status = Incomplete;
    CMessData rec; // filled when Ok; state 1, m_nNo 0
};

// Reads a message from the given bytes and never past them; like a receiver
// it looks at the first 1024 bytes only, and ignores what follows the sixth
// tab. Incomplete: fewer than six tabs there. BadTime: a time field that is
// not exactly 12 digits of a valid local time (1970..2106).
WireParse DecodeWireMessage(std::string_view bytes);

// Position just after the sixth tab, or npos when the first 1024 bytes hold
// fewer: lets a receiver know when a message is complete.
std::size_t WireMessageEnd(std::string_view bytes);

// What a connection to the port carries, told by its first bytes: a TLS
// handshake starts with a record of type 22 (0x16) and major version 3,
// which no message does (it starts with the sender's name, text);
// Undecided while only 0x16 has come.
enum class FirstBytes { Plain, Tls, Undecided };
FirstBytes ClassifyFirstBytes(std::string_view bytes);
