// The office roster and the pin file, from any bytes: reading ends cleanly;
// every ID the roster trusts is one its text names, and it trusts it under
// that entry's name; pins written read back to the same pins and bytes.
#include "net/Roster.h"
#include "net/TrustStore.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::vector<CRoster::Problem> problems;
    CRoster roster = CRoster::Parse(bytes, &problems);
    for (const CRoster::Problem& problem : problems)
        if (problem.nLine < 1 || problem.strWhy.empty())
            std::abort();
    CTrustStore store;
    store.SetRoster(roster);
    for (const CRoster::Entry& entry : roster.Entries()) {
        if (entry.id.IsEmpty() || entry.strName.empty())
            std::abort();
        const CSenderTrust verdict = store.Judge(entry.id, "10.0.0.1", entry.strName);
        if (verdict.kind != CSenderTrust::Kind::Trusted || verdict.bNameDiffers)
            std::abort();
    }

    const std::vector<CTrustStore::Pin> pins = CTrustStore::ParsePins(bytes, nullptr);
    const std::string written = CTrustStore::PinBytes(pins);
    int nBad = 0;
    const std::vector<CTrustStore::Pin> again = CTrustStore::ParsePins(written, &nBad);
    if (nBad != 0 || again.size() != pins.size() || CTrustStore::PinBytes(again) != written)
        std::abort();
    return 0;
}
