#pragma once
// The byte layout of the data files: little-endian integers and the
// length-prefixed byte string form (1-, 3- or 7-byte prefix).
#include "platform/RecordString.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace korvid {

class CArchiveWriter {
public:
    // Inline: a data file is mostly these writes.
    void WriteU32(std::uint32_t value)
    {
        char* p = Room(4);
        p[0] = static_cast<char>(value & 0xFF);
        p[1] = static_cast<char>((value >> 8) & 0xFF);
        p[2] = static_cast<char>((value >> 16) & 0xFF);
        p[3] = static_cast<char>((value >> 24) & 0xFF);
    }
    void WriteI32(std::int32_t value) { WriteU32(static_cast<std::uint32_t>(value)); }
    void WriteString(std::string_view bytes);
    void WriteRaw(std::string_view bytes)
    {
        if (!bytes.empty())
            std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    }
    // The bytes WriteString writes for a string of this length.
    static constexpr std::size_t StringSize(std::size_t length)
    {
        return length + (length < 0xFF ? 1 : length < 0xFFFE ? 3 : 7);
    }

    // Room for exactly n bytes more, to be filled through the pointer with
    // PutU32 and PutString: a record whose size is known is written with
    // one bounds check, and without the writer's own fields read again
    // after every byte (a char store may alias them).
    char* Extend(std::size_t n) { return Room(n); }
    static char* PutU32(char* p, std::uint32_t value)
    {
        p[0] = static_cast<char>(value & 0xFF);
        p[1] = static_cast<char>((value >> 8) & 0xFF);
        p[2] = static_cast<char>((value >> 16) & 0xFF);
        p[3] = static_cast<char>((value >> 24) & 0xFF);
        return p + 4;
    }
    // StringSize(bytes.size()) bytes.
    static char* PutString(char* p, std::string_view bytes)
    {
        const std::size_t length = bytes.size();
        if (length < 0xFF) {
            *p++ = static_cast<char>(length);
        } else {
            p = PutLongPrefix(p, length);
        }
        if (length > 0)
            std::memcpy(p, bytes.data(), length);
        return p + length;
    }

    std::size_t Size() const { return m_nSize; }
    const std::string& Bytes() const
    {
        m_strBytes.resize(m_nSize);
        return m_strBytes;
    }
    std::string TakeBytes()
    {
        m_strBytes.resize(m_nSize);
        m_nSize = 0;
        return std::move(m_strBytes);
    }
    // Room for n bytes in all, so that writing them never moves the buffer.
    void Reserve(std::size_t n) { m_strBytes.reserve(n); }
    // Writes on into buffer's room from its start (a buffer taken before,
    // handed back: its pages are already the program's).
    void Reuse(std::string buffer)
    {
        buffer.clear();
        m_strBytes = std::move(buffer);
        m_nSize = 0;
    }

private:
    static char* PutLongPrefix(char* p, std::size_t length);
    // The string is kept at least as long as what was written (its tail not
    // yet used), so a write is a bounds check and a store. It is lengthened
    // a piece at a time, each piece cleared just before it is written.
    char* Room(std::size_t n)
    {
        if (m_strBytes.size() - m_nSize < n)
            Grow(n);
        char* p = m_strBytes.data() + m_nSize;
        m_nSize += n;
        return p;
    }
    void Grow(std::size_t n);

    mutable std::string m_strBytes; // Bytes() trims the unused tail
    std::size_t m_nSize = 0;
};

// Reads from a buffer it does not own. Every length is checked against the
// bytes that remain before anything is copied; after the first failure all
// reads fail.
class CArchiveReader {
public:
    explicit CArchiveReader(std::string_view bytes) : m_bytes(bytes) {}

    // Inline: a data file is mostly these reads.
    bool ReadU32(std::uint32_t& value)
    {
        if (m_bFailed || Remaining() < 4)
            return Fail();
        const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.data()) + m_nPos;
        value = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
              | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        m_nPos += 4;
        return true;
    }
    bool ReadI32(std::int32_t& value)
    {
        std::uint32_t raw;
        if (!ReadU32(raw))
            return false;
        value = static_cast<std::int32_t>(raw);
        return true;
    }
    bool ReadString(std::string& value);
    // A string longer than what RecordString keeps inside is borrowed from
    // the mapping given to BorrowFrom, which the bytes read must lie in.
    bool ReadString(RecordString& value);
    void BorrowFrom(const CFileMapping* mapping) { m_pMapping = mapping; }

    bool Failed() const { return m_bFailed; }
    std::size_t Position() const { return m_nPos; }
    std::size_t Remaining() const { return m_bytes.size() - m_nPos; }

private:
    bool ReadU16(std::uint16_t& value);
    bool ReadLength(std::uint32_t& length); // the prefix after a 0xFF byte
    // The string's bytes as they lie in the input; UTF-16 ones are marked.
    bool ReadBody(std::string_view& body, bool& utf16);
    const CFileMapping* m_pMapping = nullptr;
    bool Take(std::size_t n, std::string_view& out)
    {
        if (m_bFailed || n > Remaining())
            return Fail();
        out = m_bytes.substr(m_nPos, n);
        m_nPos += n;
        return true;
    }
    bool Fail()
    {
        m_bFailed = true;
        return false;
    }

    std::string_view m_bytes;
    std::size_t m_nPos = 0;
    bool m_bFailed = false;
};

} // namespace korvid
