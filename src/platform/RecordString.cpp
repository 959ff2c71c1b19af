/*
 * Fills the 16 bytes of a RecordString, inline or through a heap block, and joins or prints its
 * view.
 */
#include "platform/RecordString.h"

#include <limits>
#include <ostream>
#include <stdexcept>

namespace korvid {

void RecordString::Assign(std::string_view bytes)
{
    // Frees nothing: the object must not own a block yet, which is why Replace builds a fresh one.
    SetEmpty();
    if (bytes.size() <= kInlineMax) {
        std::memcpy(m_bytes, bytes.data(), bytes.size());
        // A 3-byte text stores 12 here, and size() gets 15 - 12 = 3 back.
        m_bytes[kTag] = static_cast<char>(kInlineMax - bytes.size());
        return;
    }
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("RecordString: longer than 4 GiB");
    char* block = new char[bytes.size() + 1];
    std::memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = '\0';
    const auto n = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(m_bytes, &block, sizeof block);
    std::memcpy(m_bytes + sizeof block, &n, sizeof n);
    m_bytes[kTag] = static_cast<char>(kOnHeap);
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
