/*
 * Puts a text's bytes into one of the three layouts: Assign copies them, inside or to a new block,
 * while Borrow records where they lie in a mapping and falls back to Assign for short texts or no
 * mapping.
 */
#include "platform/RecordString.h"

#include <limits>
#include <ostream>
#include <stdexcept>

namespace korvid {

void RecordString::Assign(std::string_view bytes)
{
    // Frees nothing, so the string must own no block or share here; the zeros also end a short
    // text.
    SetEmpty();
    if (bytes.size() <= kInlineMax) {
        std::memcpy(m_bytes, bytes.data(), bytes.size());
        // 5 bytes store 10, and size() gives 15 - 10 = 5.
        m_bytes[kTag] = static_cast<char>(kInlineMax - bytes.size());
        return;
    }
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("RecordString: longer than 4 GiB");
    // If this throws, the string is still a valid empty one.
    char* block = new char[bytes.size() + 1];
    std::memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = '\0';
    const auto n = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(m_bytes, &block, sizeof block);
    std::memcpy(m_bytes + sizeof block, &n, sizeof n);
    m_bytes[kTag] = static_cast<char>(kOnHeap);
}

RecordString RecordString::Borrow(const CFileMapping& mapping, std::string_view bytes)
{
    RecordString s;
    if (bytes.size() <= kInlineMax || !mapping) {
        s.Assign(bytes);
        return s;
    }
    const char* p = bytes.data();
    const auto n = static_cast<std::uint32_t>(bytes.size()); // within a mapped file's size
    const std::uint16_t nSlot = mapping.Slot();
    // The share that the destructor gives back once the tag says borrowed.
    CFileMapping::Retain(nSlot);
    std::memcpy(s.m_bytes, &p, sizeof p);
    std::memcpy(s.m_bytes + sizeof p, &n, sizeof n);
    std::memcpy(s.m_bytes + kSlotAt, &nSlot, sizeof nSlot);
    s.m_bytes[kTag] = static_cast<char>(kBorrowed);
    return s;
}

void RecordString::ReleasePages() const noexcept
{
    // In other layouts the slot bytes hold no slot.
    if (IsBorrowed())
        CFileMapping::ReleasePagesOf(Slot(), data(), size());
}

std::string RecordString::Join(std::string_view a, std::string_view b)
{
    std::string joined;
    joined.reserve(a.size() + b.size());
    joined.append(a).append(b);
    return joined;
}

std::ostream& operator<<(std::ostream& out, const RecordString& s)
{
    return out << s.view();
}

} // namespace korvid
