#pragma once
// The byte layout of the data files: little-endian integers and the
// length-prefixed byte string form (1-, 3- or 7-byte prefix).
#include <cstdint>
#include <string>
#include <string_view>

namespace korvid {

class CArchiveWriter {
public:
    void WriteU32(std::uint32_t value);
    void WriteI32(std::int32_t value) { WriteU32(static_cast<std::uint32_t>(value)); }
    void WriteString(std::string_view bytes);
    void WriteRaw(std::string_view bytes) { m_strBytes.append(bytes); }

    const std::string& Bytes() const { return m_strBytes; }
    std::string TakeBytes() { return std::move(m_strBytes); }
    void Reserve(std::size_t n) { m_strBytes.reserve(n); }

private:
    std::string m_strBytes;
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

    bool Failed() const { return m_bFailed; }
    std::size_t Position() const { return m_nPos; }
    std::size_t Remaining() const { return m_bytes.size() - m_nPos; }

private:
    bool ReadU16(std::uint16_t& value);
    bool ReadLength(std::uint32_t& length); // the prefix after a 0xFF byte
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
