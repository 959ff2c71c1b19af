// The message data file reader: whatever the bytes, loading ends cleanly,
// and what was kept writes and reloads to the same records.
#include "data/MessStore.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool SameStored(const CMessData& a, const CMessData& b)
{
    return a.m_nState == b.m_nState && a.m_tmSend == b.m_tmSend && a.m_strFrom == b.m_strFrom
        && a.m_strTo == b.m_strTo && a.m_strText == b.m_strText && a.m_tmStart == b.m_tmStart
        && a.m_tmEnd == b.m_tmEnd && (a.m_nState != CMessData::StateNote || a.m_note == b.m_note);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // A window that drops some records, so that path is taken as well.
    const RetentionWindow window {1000000000, 2000000000};
    const CMessStore::NoteMaker noNote = [](CMessData&) {};

    CMessStore store;
    const auto first = store.LoadBytes(bytes, window, noNote);
    if (first.nKept != store.size())
        std::abort();

    const auto written = store.ToBytes({});
    if (!written)
        std::abort(); // every time read from 4 bytes fits again
    CMessStore again;
    const auto second = again.LoadBytes(*written, window, noNote);
    if (second.status != CMessStore::LoadResult::Ok || second.nDropped != 0
        || again.size() != store.size())
        std::abort();
    for (auto a = store.begin(), b = again.begin(); a != store.end(); ++a, ++b)
        if (!SameStored(*a, *b))
            std::abort();
    if (again.ToBytes({}) != written)
        std::abort();
    return 0;
}
