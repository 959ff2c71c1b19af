// libFuzzer target: a wire message as a receiver gets it from the network.
// Whatever decodes must encode back to the very bytes it came from (but for
// the zero time, which has one form per zone).
#include "net/WireFormat.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A zone without daylight saving, where every valid local time has one form.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t end = WireMessageEnd(bytes);
    WireParse parse = DecodeWireMessage(bytes);

    if ((end == std::string_view::npos) != (parse.status == WireParse::Incomplete))
        std::abort();
    if (end != std::string_view::npos && end > kMaxWireReceive)
        std::abort();
    if (parse.status != WireParse::Ok)
        return 0;
    if (parse.rec.m_nState != CMessData::StateNote || parse.rec.m_nNo != 0)
        std::abort();

    auto wire = EncodeWireMessage(parse.rec);
    // A zero time written by a sender west of here reads as zero and is
    // written back in this zone's form; every other field keeps its bytes.
    const bool zeroTime = parse.rec.m_tmSend == 0 || parse.rec.m_tmStart == 0 || parse.rec.m_tmEnd == 0;
    if (!wire || (!zeroTime && *wire != bytes.substr(0, end)))
        std::abort();
    WireParse again = DecodeWireMessage(*wire);
    if (again.status != WireParse::Ok || again.rec.m_strFrom != parse.rec.m_strFrom
        || again.rec.m_strTo != parse.rec.m_strTo || again.rec.m_strText != parse.rec.m_strText
        || again.rec.m_tmSend != parse.rec.m_tmSend || again.rec.m_tmStart != parse.rec.m_tmStart
        || again.rec.m_tmEnd != parse.rec.m_tmEnd)
        std::abort();
    return 0;
}
