#include "platform/Archive.h"

#include "platform/CodePage.h"

namespace korvid {

void CArchiveWriter::WriteU32(std::uint32_t value)
{
    char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                     static_cast<char>((value >> 16) & 0xFF),
                     static_cast<char>((value >> 24) & 0xFF)};
    m_strBytes.append(bytes, 4);
}

void CArchiveWriter::WriteString(std::string_view bytes)
{
    const std::size_t length = bytes.size();
    if (length < 0xFF) {
        m_strBytes.push_back(static_cast<char>(length));
    } else if (length < 0xFFFE) {
        m_strBytes.push_back('\xFF');
        m_strBytes.push_back(static_cast<char>(length & 0xFF));
        m_strBytes.push_back(static_cast<char>(length >> 8));
    } else {
        m_strBytes.append("\xFF\xFF\xFF", 3);
        WriteU32(static_cast<std::uint32_t>(length));
    }
    m_strBytes.append(bytes);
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

bool CArchiveReader::ReadString(std::string& value)
{
    std::string_view first;
    if (!Take(1, first))
        return false;
    std::uint32_t length = static_cast<unsigned char>(first[0]);
    bool utf16 = false;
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
    std::string_view body;
    if (utf16) {
        if (length > Remaining() / 2)
            return Fail();
        if (!Take(std::size_t(length) * 2, body))
            return false;
        value = Utf16LeToCp932(body);
        return true;
    }
    if (!Take(length, body))
        return false;
    value.assign(body);
    return true;
}

} // namespace korvid
