/*
 * Turns strings into length-prefixed bytes and back, and sizes the buffer the writes go into. On
 * the writing side the inline calls of the header come here when the buffer is too short or a
 * string has 255 bytes or more. On the reading side both string readers share one prefix decoder,
 * which yields a view into the input; UTF-16 text is then converted to CP932, other bytes are
 * taken as they are. A failed read leaves the caller's string untouched, and the reader stays
 * failed.
 */
#include "platform/Archive.h"

#include "platform/CodePage.h"

#include <algorithm>

namespace korvid {

void CArchiveWriter::Grow(std::size_t n)
{
    // Twice what is written, from a little up to 64 kB a piece: a journal
    // entry of a few dozen bytes cleared 64 kB twice, most of what the GUI
    // thread spent on a received message.
    constexpr std::size_t kFirst = 256, kPiece = 64 * 1024;
    const std::size_t need = m_nSize + n;
    // With 1000 bytes written and 4 more asked for, the length becomes 2000; with 100000 written
    // it grows by 65536. A single write larger than that step gets exactly what it needs.
    std::size_t length = std::max(need, m_nSize + std::clamp(m_nSize, kFirst, kPiece));
    if (length > m_strBytes.capacity() && need <= m_strBytes.capacity())
        length = m_strBytes.capacity(); // what was reserved is used first
    m_strBytes.resize(length); // beyond the capacity, the string doubles it
}

void CArchiveWriter::WriteString(std::string_view bytes)
{
    PutString(Room(StringSize(bytes.size())), bytes);
}

char* CArchiveWriter::PutLongPrefix(char* p, std::size_t length)
{
    // 0xFFFE itself takes the long form, since FF FE FF would be read as the UTF-16 mark. A length
    // of 300 is written FF 2C 01.
    if (length < 0xFFFE) {
        *p++ = '\xFF';
        *p++ = static_cast<char>(length & 0xFF);
        *p++ = static_cast<char>(length >> 8);
        return p;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(length);
    const char prefix[7] = {'\xFF', '\xFF', '\xFF', static_cast<char>(n & 0xFF),
                            static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
                            static_cast<char>((n >> 24) & 0xFF)};
    std::memcpy(p, prefix, 7);
    return p + 7;
}

bool CArchiveReader::ReadU16(std::uint16_t& value)
{
    std::string_view b;
    if (!Take(2, b))
        return false;
    value = static_cast<std::uint16_t>(static_cast<unsigned char>(b[0])
                                       | static_cast<unsigned char>(b[1]) << 8);
    return true;
}

bool CArchiveReader::ReadLength(std::uint32_t& length)
{
    std::uint16_t word;
    if (!ReadU16(word))
        return false;
    if (word != 0xFFFF) {
        length = word;
        return true;
    }
    return ReadU32(length);
}

// FF FE FF 03 announces three UTF-16 units, so body becomes the six bytes after it.
bool CArchiveReader::ReadBody(std::string_view& body, bool& utf16)
{
    std::string_view first;
    if (!Take(1, first))
        return false;
    std::uint32_t length = static_cast<unsigned char>(first[0]);
    utf16 = false;
    if (length == 0xFF) {
        std::uint16_t word;
        if (!ReadU16(word))
            return false;
        if (word == 0xFFFE) {
            // UTF-16 mark: a second prefix of the same kind counts 16-bit units.
            utf16 = true;
            std::string_view again;
            if (!Take(1, again))
                return false;
            length = static_cast<unsigned char>(again[0]);
            if (length == 0xFF && !ReadLength(length))
                return false;
        } else if (word == 0xFFFF) {
            if (!ReadU32(length))
                return false;
        } else {
            length = word;
        }
    }
    if (utf16) {
        // Compared in units: with 5 bytes left, 3 units fail because only 2 whole ones fit.
        if (length > Remaining() / 2)
            return Fail();
        return Take(std::size_t(length) * 2, body);
    }
    return Take(length, body);
}

bool CArchiveReader::ReadString(std::string& value)
{
    std::string_view body;
    bool utf16 = false;
    if (!ReadBody(body, utf16))
        return false;
    if (utf16)
        value = Utf16LeToCp932(body);
    else
        value.assign(body);
    return true;
}

// Converted text has no counterpart in the mapping to borrow, so UTF-16 is handled first.
bool CArchiveReader::ReadString(RecordString& value)
{
    std::string_view body;
    bool utf16 = false;
    if (!ReadBody(body, utf16))
        return false;
    if (utf16)
        value = Utf16LeToCp932(body);
    else if (m_pMapping)
        value = RecordString::Borrow(*m_pMapping, body);
    else
        value = body;
    return true;
}

} // namespace korvid
