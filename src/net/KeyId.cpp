/*
 * Turns a key ID's 20 bytes into written letters and back. Text cuts the 160 bits, highest first,
 * into 32 five-bit values, and Parse joins such values into bytes again. Both use CheckValue, so
 * the letter one appends is the letter the other demands.
 */
#include "net/KeyId.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t kLetters = CKeyId::kBytes * 8 / 5; // 32

int LetterValue(char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}

// Luhn mod 32 over the letters: catches any single wrong letter and nearly
// every swap of two neighbours.
int CheckValue(const int* values, std::size_t n)
{
    // The rightmost letter is doubled, since the check letter to its right counts once. A doubled
    // 20 makes 40, folded to 40 / 32 + 40 % 32 = 9.
    int factor = 2;
    int sum = 0;
    for (std::size_t i = n; i-- > 0;) {
        int addend = factor * values[i];
        factor = factor == 2 ? 1 : 2;
        addend = addend / 32 + addend % 32;
        sum += addend;
    }
    return (32 - sum % 32) % 32;
}

} // namespace

CKeyId CKeyId::FromDigest(std::span<const std::uint8_t> digest)
{
    CKeyId id;
    if (digest.size() < kBytes)
        return id;
    for (std::size_t i = 0; i < kBytes; ++i)
        id.m_bytes[i] = digest[i];
    id.m_bSet = true;
    return id;
}

std::string CKeyId::Text() const
{
    if (!m_bSet)
        return {};
    int values[kLetters];
    for (std::size_t i = 0; i < kLetters; ++i) {
        const std::size_t bit = i * 5;
        const unsigned hi = m_bytes[bit / 8];
        // The last letter ends inside byte 19, so the 0 put in for a byte 20 never reaches it.
        const unsigned lo = bit / 8 + 1 < kBytes ? m_bytes[bit / 8 + 1] : 0;
        // Letter 1 starts at bit 5: shifting by 6 leaves the low three bits of byte 0 and the top
        // two of byte 1.
        values[i] = static_cast<int>((((hi << 8) | lo) >> (11 - bit % 8)) & 31);
    }
    std::string text;
    for (std::size_t i = 0; i < kLetters; ++i) {
        if (i && i % 4 == 0)
            text += '-';
        text += kAlphabet[values[i]];
    }
    text += '-';
    text += kAlphabet[CheckValue(values, kLetters)];
    return text;
}

std::optional<CKeyId> CKeyId::Parse(std::string_view text)
{
    int values[kLetters + 1];
    std::size_t n = 0;
    for (char c : text) {
        if (c == '-' || c == ' ')
            continue;
        const int value = LetterValue(c);
        if (value < 0 || n == kLetters + 1)
            return std::nullopt;
        values[n++] = value;
    }
    // The count is tested first, as CheckValue reads values that a shorter text leaves unset.
    if (n != kLetters + 1 || CheckValue(values, kLetters) != values[kLetters])
        return std::nullopt;
    CKeyId id;
    for (std::size_t i = 0; i < kLetters; ++i) {
        const std::size_t bit = i * 5;
        for (int b = 0; b < 5; ++b)
            if (values[i] & (16 >> b))
                id.m_bytes[(bit + b) / 8] |= static_cast<std::uint8_t>(0x80 >> ((bit + b) % 8));
    }
    id.m_bSet = true;
    return id;
}
