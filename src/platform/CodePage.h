#pragma once
// Conversions between code page 932 (Shift_JIS with the NEC/IBM extensions)
// and Unicode, through glibc iconv. The name "CP932" matters: "SHIFT_JIS"
// maps 0x5C and 0x7E differently and rejects the NEC/IBM characters.
#include <optional>
#include <string>
#include <string_view>

namespace korvid {

// CP932 bytes to UTF-8. Bytes that are not valid CP932 become U+FFFD, so
// text from outside can always be shown.
// Past the first 256 KiB a program converts, made from a table of what
// iconv gives each character, asked once.
std::string Cp932ToUtf8(std::string_view cp932);
// The same through iconv alone: what the table is made from.
std::string Cp932ToUtf8ByIconv(std::string_view cp932);

// UTF-8 to CP932. Empty when a character has no CP932 form (an emoji, say)
// or the input is not UTF-8: callers tell the user instead of storing '?'.
std::optional<std::string> Utf8ToCp932(std::string_view utf8);

// The first character of utf8 that has no CP932 form, as its UTF-8 bytes (or
// the bytes from where utf8 stops being UTF-8), so the user can be told
// which one; empty when Utf8ToCp932 would succeed.
std::string_view FirstNonCp932(std::string_view utf8);

// UTF-16LE code units to CP932; characters without a CP932 form become '?'
// (the archive reader's fallback for a form this program never writes).
std::string Utf16LeToCp932(std::string_view utf16le);

// True when byte b opens a two-byte CP932 character.
constexpr bool IsCp932LeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The longest prefix of at most maxBytes that does not split a character.
std::string_view Cp932Prefix(std::string_view cp932, std::size_t maxBytes);

} // namespace korvid
