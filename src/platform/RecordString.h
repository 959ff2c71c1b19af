#pragma once
// The bytes of a record's text field in 16 bytes, where std::string takes 32:
// up to 15 bytes are kept inside (a sender's name, an address, a short
// text), longer ones in one block of their own. A resident program keeps
// every record in memory, three such fields each, so the difference is a
// good part of its idle memory. A record read from the data file borrows
// its longer fields from the file's mapping instead (see CFileMapping):
// the address, length and mapping, no block at all.
#include "platform/FileMapping.h"

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace korvid {

class RecordString {
public:
    RecordString() noexcept { SetEmpty(); }
    RecordString(std::string_view bytes) { Assign(bytes); }
    RecordString(const std::string& bytes) : RecordString(std::string_view(bytes)) {}
    RecordString(const char* bytes) : RecordString(std::string_view(bytes)) {}
    RecordString(const RecordString& other)
    {
        if (other.IsBorrowed()) {
            std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
            CFileMapping::Retain(other.Slot());
        } else {
            Assign(other.view());
        }
    }
    RecordString(RecordString&& other) noexcept
    {
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        other.SetEmpty();
    }
    ~RecordString() { Release(); }

    RecordString& operator=(const RecordString& other)
    {
        if (this != &other) {
            RecordString copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    RecordString& operator=(RecordString&& other) noexcept
    {
        if (this != &other) {
            Release();
            std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
            other.SetEmpty();
        }
        return *this;
    }
    RecordString& operator=(std::string_view bytes) { return Replace(bytes); }
    RecordString& operator=(const std::string& bytes) { return Replace(bytes); }
    RecordString& operator=(const char* bytes) { return Replace(bytes); }

    // Borrowed bytes are not followed by a terminator.
    const char* data() const noexcept { return IsInline() ? m_bytes : HeapData(); }
    std::size_t size() const noexcept
    {
        return IsInline() ? kInlineMax - static_cast<unsigned char>(m_bytes[kTag]) : HeapSize();
    }
    bool empty() const noexcept { return size() == 0; }
    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

    // bytes, which lie in mapping: borrowed from it when longer than what
    // is kept inside.
    static RecordString Borrow(const CFileMapping& mapping, std::string_view bytes);
    // Whether the bytes lie in a file's mapping.
    bool IsBorrowed() const noexcept { return Tag() == kBorrowed; }
    // A borrowed string's whole pages no longer counted as the program's
    // (a long text read once, to be made into something else).
    void ReleasePages() const noexcept;

    // One equality for all: a second one taking two RecordStrings would make
    // a comparison with "literal" ambiguous.
    // Borrowed bytes at the same address are not read.
    friend bool operator==(const RecordString& a, std::string_view b) noexcept
    {
        return a.size() == b.size() && (a.data() == b.data() || a.view() == b);
    }
    friend std::string operator+(std::string_view a, const RecordString& b) { return Join(a, b.view()); }
    friend std::string operator+(const RecordString& a, std::string_view b) { return Join(a.view(), b); }
    friend std::string operator+(const RecordString& a, char b) { return Join(a.view(), {&b, 1}); }

private:
    // Inline: the bytes, then zeros, and in the last byte 15 minus the
    // length, so a 15-byte string ends in its own terminator. On the heap:
    // the block's address and length, and kOnHeap in the last byte.
    // Borrowed: the address and length, the mapping's slot in bytes 12-13,
    // kBorrowed in the last byte.
    static constexpr std::size_t kInlineMax = 15;
    static constexpr std::size_t kTag = 15;
    static constexpr std::size_t kSlotAt = 12;
    static constexpr unsigned char kOnHeap = 0xFF;
    static constexpr unsigned char kBorrowed = 0xFE;

    unsigned char Tag() const noexcept { return static_cast<unsigned char>(m_bytes[kTag]); }
    bool IsInline() const noexcept { return Tag() <= kInlineMax; }
    std::uint16_t Slot() const noexcept
    {
        std::uint16_t n;
        std::memcpy(&n, m_bytes + kSlotAt, sizeof n);
        return n;
    }
    const char* HeapData() const noexcept
    {
        const char* p;
        std::memcpy(&p, m_bytes, sizeof p);
        return p;
    }
    std::size_t HeapSize() const noexcept
    {
        std::uint32_t n;
        std::memcpy(&n, m_bytes + sizeof(char*), sizeof n);
        return n;
    }
    void SetEmpty() noexcept
    {
        std::memset(m_bytes, 0, sizeof m_bytes);
        m_bytes[kTag] = static_cast<char>(kInlineMax);
    }
    void Release() noexcept
    {
        if (Tag() == kOnHeap)
            delete[] HeapData();
        else if (Tag() == kBorrowed)
            CFileMapping::Release(Slot());
    }
    RecordString& Replace(std::string_view bytes)
    {
        RecordString fresh(bytes); // bytes may lie inside this one
        return *this = std::move(fresh);
    }
    void Assign(std::string_view bytes);
    static std::string Join(std::string_view a, std::string_view b);

    alignas(8) char m_bytes[16];
};

std::ostream& operator<<(std::ostream& out, const RecordString& s);

} // namespace korvid
