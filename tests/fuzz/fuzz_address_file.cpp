// The address data file reader: whatever the bytes, parsing ends cleanly,
// and the set writes and parses back to the same entries.
#include "data/AddressFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CAteSet set;
    const auto first = ParseAddressBytes(bytes, set);
    if (set.size() > first.nRead)
        std::abort();

    const std::string written = AddressBytes(set);
    CAteSet again;
    const auto second = ParseAddressBytes(written, again);
    if (second.status != AddressReadResult::Ok || second.nRead != set.size()
        || again.size() != set.size())
        std::abort();
    for (auto a = set.begin(), b = again.begin(); a != set.end(); ++a, ++b)
        if (a->m_strAddress != b->m_strAddress || a->m_strName != b->m_strName
            || a->m_strParentId != b->m_strParentId || a->m_strId != b->m_strId)
            std::abort();
    if (AddressBytes(again) != written)
        std::abort();
    return 0;
}
