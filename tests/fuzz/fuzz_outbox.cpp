// The outbox file: whatever it holds, reading ends cleanly with its messages
// in send-time order, and a message added and taken out again costs none of
// the others.
#include "data/Outbox.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string& OutboxPath()
{
    // Made on the first call and kept for the whole process, so every input goes through one file
    // and the folder is created once.
    static const std::string path = [] {
        // In memory where there is such a folder: every change is synced.
        std::error_code ec;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string folder = (base / "korvid-fuzz-outbox-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            std::abort();
        // The exit handler captures nothing, as atexit takes a plain function pointer, so the
        // folder's name needs static storage. It is built before the handler is registered and
        // therefore outlives it.
        static std::string made = folder;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return folder + "/Outbox.dat";
    }();
    return path;
}

// Equal send times count as sorted, in whatever order they stand.
bool Sorted(const std::vector<CMessData>& kept)
{
    return std::is_sorted(kept.begin(), kept.end(),
                          [](const CMessData& a, const CMessData& b) { return a.m_tmSend < b.m_tmSend; });
}

std::size_t Count(const std::vector<CMessData>& kept, const CMessData& rec)
{
    return static_cast<std::size_t>(std::count_if(
        kept.begin(), kept.end(), [&](const CMessData& k) { return COutbox::SameMessage(k, rec); }));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Replaces what the previous input left, so each run starts from its own bytes alone.
    if (!korvid::WriteFileAtomically(OutboxPath(), bytes))
        std::abort();
    COutbox outbox(OutboxPath());
    std::vector<CMessData> before;
    if (!outbox.Read(before) || !Sorted(before))
        std::abort();

    const CMessData added(1200000000, "fuzz", "host", "added", 0, 0, CMessData::StateBoard, 0);
    std::vector<CMessData> after;
    if (!outbox.Add({added}) || !outbox.Read(after) || !Sorted(after))
        std::abort();
    // A message already there must not be stored again: 3 kept without it become 4, 3 with it stay
    // 3.
    if (after.size() != before.size() + (Count(before, added) == 0 ? 1 : 0) || Count(after, added) == 0)
        std::abort();
    // Compares counts, not positions, since the added message may shift the others; duplicates
    // must keep their number.
    for (const CMessData& rec : before)
        if (Count(after, rec) != Count(before, rec))
            std::abort();

    // Removal must take every copy: had the input held two, none may remain.
    std::vector<CMessData> removed;
    if (!outbox.Remove(added) || !outbox.Read(removed) || Count(removed, added) != 0)
        std::abort();
    // Records equal to the added one went with it, so they are left out here.
    for (const CMessData& rec : before)
        if (!COutbox::SameMessage(rec, added) && Count(removed, rec) != Count(before, rec))
            std::abort();
    return 0;
}
