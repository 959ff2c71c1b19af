// The journal reader: whatever the bytes, replaying ends cleanly; the
// journal a start goes on with after damage replays to the same records
// without damage; a torn end cut away changes nothing; and the listing of
// the entries reads at least the damage the replay counted.
#include "data/Journal.h"
#include "data/MessStore.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const RetentionWindow kEverything {INT64_MIN, INT64_MAX};

// The data files a journal may be found beside: none, and one with a twin.
std::string DataFile(unsigned nWhich)
{
    CMessStore store;
    if (nWhich % 2 == 1) {
        const CMessData twin(1000000000, "from", "to", "twin", 1100000000, 1100003600, CMessData::StateBoard, 0);
        store.Insert(twin);
        store.Insert(twin);
        store.Insert(CMessData(1000000001, "a", "b", "todo", 0, 0, CMessData::StateBoard, 0));
    }
    return store.ToBytes({}).value();
}

bool SameRecords(const CMessStore& a, const CMessStore& b)
{
    if (a.size() != b.size())
        return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (!journal::SameStored(*x, *y))
            return false;
    return true;
}

journal::ReplayResult ReplayOn(const std::string& data, std::string_view bytes, CMessStore& store)
{
    store.LoadBytes(data, kEverything, {});
    return journal::Replay(bytes, journal::StampOf(data), store);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the data file, and whether the journal begins
    // with its header (so that most inputs get past it).
    const std::string data = DataFile(input[0]);
    std::string bytes = input[0] & 2 ? journal::Header(journal::StampOf(data)) : std::string();
    bytes.append(reinterpret_cast<const char*>(input) + 1, size - 1);
    if (bytes.empty())
        return 0;

    CMessStore store;
    const journal::ReplayResult result = ReplayOn(data, bytes, store);
    if (result.nGoodBytes > bytes.size() || (result.bTorn && result.nGoodBytes == bytes.size()))
        std::abort();
    if (!store.ToBytes({}))
        std::abort(); // every record read from 4-byte times fits again

    if (result.status == journal::ReplayResult::Applied && result.bDamaged) {
        CMessStore again;
        const journal::ReplayResult salvaged = ReplayOn(data, result.strSalvaged, again);
        if (salvaged.status != journal::ReplayResult::Applied || salvaged.bDamaged || salvaged.bTorn
            || salvaged.nGoodBytes != result.strSalvaged.size() || !SameRecords(store, again))
            std::abort();
    } else if (result.status == journal::ReplayResult::Applied) {
        // What a start keeps of it (the torn end cut) holds the same.
        CMessStore kept;
        const journal::ReplayResult cut =
            ReplayOn(data, std::string_view(bytes).substr(0, result.nGoodBytes), kept);
        if (cut.bTorn || cut.bDamaged || !SameRecords(store, kept))
            std::abort();
    } else if (!result.strSalvaged.empty()) {
        std::abort();
    }

    std::size_t nListed = 0;
    const journal::Listing listing = journal::List(bytes, [&](const journal::ListedEntry&) { ++nListed; });
    if (listing.nUnreadable < result.nUnreadable || listing.bHeaderOk == result.bHeaderDamaged
        || listing.nGoodBytes != result.nGoodBytes)
        std::abort();
    if (listing.bHeaderOk && listing.base == journal::StampOf(data) && !journal::Knows(bytes, listing.base))
        std::abort();
    return 0;
}
