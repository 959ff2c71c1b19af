// libFuzzer target: a presence datagram as the channel gets it from the
// network. Whatever reads must stay in its bounds and write back to bytes
// that read the same.
#include "net/presence/PresenceDatagram.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto d = presence::Decode(bytes);
    if (!d)
        return 0;
    if (size > presence::kMaxDatagram || d->strName.size() > presence::kMaxName
        || d->strVersion.size() > presence::kMaxVersion || !presence::IsCleanUtf8(d->strName))
        std::abort();
    const auto again = presence::Encode(*d);
    if (d->nVersion == presence::kProtocolVersion
        && std::string_view(reinterpret_cast<const char*>(again.data()), again.size()) != bytes)
        std::abort();
    const auto back = presence::Decode(std::string_view(reinterpret_cast<const char*>(again.data()), again.size()));
    if (!back || back->kind != d->kind || back->strName != d->strName || back->strVersion != d->strVersion
        || back->nPort != d->nPort || back->nCapabilities != d->nCapabilities)
        std::abort();
    return 0;
}
