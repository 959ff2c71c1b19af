#pragma once
// The ID of an installation's key: the first 160 bits of the SHA-256 of its
// public key (DER SubjectPublicKeyInfo). Written as 32 base32 letters in
// groups of four and a check letter, so that a digit read wrong on the phone
// or typed wrong into the roster is caught rather than trusted:
//   ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-C
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class CKeyId {
public:
    static constexpr std::size_t kBytes = 20;

    CKeyId() = default; // empty: no key (a plain connection)
    // From a SHA-256 digest (at least kBytes; the rest is dropped).
    static CKeyId FromDigest(std::span<const std::uint8_t> digest);
    // The written form, case and dashes or spaces as they come; empty when
    // it is not 33 letters of the alphabet or the check letter is wrong.
    static std::optional<CKeyId> Parse(std::string_view text);

    bool IsEmpty() const { return !m_bSet; }
    std::string Text() const; // empty for an empty ID
    const std::array<std::uint8_t, kBytes>& Bytes() const { return m_bytes; }

    auto operator<=>(const CKeyId&) const = default;

private:
    std::array<std::uint8_t, kBytes> m_bytes {};
    bool m_bSet = false;
};
