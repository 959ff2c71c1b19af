// The file of reminders handled: whatever it holds, reading ends cleanly;
// what is written reads back to the same reminders and writes the same
// again, whatever moment leaves the old ones out.
#include "data/Reminders.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const reminders::CLog log = reminders::CLog::FromBytes(bytes);

    // A moment before nearly every start.
    const korvid::TimeValue dawn = std::numeric_limits<korvid::TimeValue>::min() / 2;
    const std::string written = log.ToBytes(dawn);
    const reminders::CLog again = reminders::CLog::FromBytes(written);
    if (again.size() > log.size() || again.ToBytes(dawn) != written)
        std::abort();

    // A moment after them: what is kept reads back, and is kept again.
    const korvid::TimeValue now = 1800000000;
    const std::string recent = log.ToBytes(now);
    const reminders::CLog kept = reminders::CLog::FromBytes(recent);
    if (kept.size() > log.size() || kept.ToBytes(now) != recent || kept.ToBytes(dawn) != recent)
        std::abort();
    return 0;
}
