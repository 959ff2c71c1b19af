/*
 * Converts a message record to the tab-separated bytes sent over TCP and back. Encoding appends
 * the three texts and then the three times to one string, and a refused time discards the whole.
 * Decoding first asks WireMessageEnd whether six tabs have arrived; only then can it split without
 * checking each search. Telling TLS from plain text stands apart and looks at two bytes at most.
 * Nothing keeps state between calls.
 */
#include "net/WireFormat.h"

#include "platform/TimeValue.h"

#include <algorithm>
#include <array>

namespace {

constexpr char kTab = '\t';
constexpr const char* kTimeFormat = "%Y%m%d%H%M";

void AppendField(std::string& out, std::string_view field)
{
    // A tab would shift every following field on the receiver. CP932 trail
    // bytes never take the value 0x09, so replacing bytes is safe.
    std::size_t start = out.size();
    // Replacement begins at start, so the separators of earlier fields survive: "a<TAB>b" goes out
    // as "a b<TAB>".
    out += field;
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), kTab, ' ');
    out += kTab;
}

bool AppendTime(std::string& out, korvid::TimeValue t)
{
    if (!korvid::FitsStoredTime(t))
        return false;
    std::string digits = korvid::FormatTime(t, kTimeFormat);
    // ParseTime takes exactly 12 digits, so text of another length must not be sent.
    if (digits.size() != kWireTimeDigits)
        return false;
    out += digits;
    out += kTab;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only, unchecked here. ParseTime passes at most four, so the int cannot overflow.
int Number(std::string_view digits)
{
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

std::optional<korvid::TimeValue> ParseTime(std::string_view field)
{
    if (field.size() != kWireTimeDigits || !std::all_of(field.begin(), field.end(), IsDigit))
        return std::nullopt;
    // "202403051430" splits into 2024, 3, 5, 14 and 30.
    const int year = Number(field.substr(0, 4)), month = Number(field.substr(4, 2)),
              day = Number(field.substr(6, 2)), hour = Number(field.substr(8, 2)),
              minute = Number(field.substr(10, 2));
    if (auto t = korvid::MakeLocalTime(year, month, day, hour, minute, 0))
        return t;
    // A sender west of this machine writes its zero time ("no time") as a
    // moment that is still before 1970 here; read it as no time rather than
    // dropping the message. The zero instant is 31 Dec 1969 or 1 Jan 1970
    // in every zone.
    const bool zeroDay = (year == 1969 && month == 12 && day == 31)
                      || (year == 1970 && month == 1 && day == 1);
    // The failed conversion does not say which part was bad, so the clock is checked again:
    // 196912311900 becomes 0, 196912312460 is refused.
    if (zeroDay && hour <= 23 && minute <= 59)
        return korvid::TimeValue {0};
    return std::nullopt;
}

} // namespace

std::optional<std::string> EncodeWireMessage(const CMessData& rec)
{
    std::string out;
    // 42 is six tabs plus three times of 12 digits; replacing tabs keeps the length.
    out.reserve(rec.m_strFrom.size() + rec.m_strTo.size() + rec.m_strText.size() + 42);
    AppendField(out, rec.m_strFrom);
    AppendField(out, rec.m_strTo);
    AppendField(out, rec.m_strText);
    if (!AppendTime(out, rec.m_tmSend) || !AppendTime(out, rec.m_tmStart)
        || !AppendTime(out, rec.m_tmEnd))
        return std::nullopt;
    return out;
}

std::size_t WireMessageEnd(std::string_view bytes)
{
    // A sixth tab at index 1023 still counts and gives 1024; one at index 1024 does not.
    bytes = bytes.substr(0, kMaxWireReceive);
    std::size_t pos = 0;
    for (int i = 0; i < kWireFieldCount; ++i) {
        std::size_t tab = bytes.find(kTab, pos);
        if (tab == std::string_view::npos)
            return std::string_view::npos;
        pos = tab + 1;
    }
    return pos;
}

WireParse DecodeWireMessage(std::string_view bytes)
{
    WireParse result;
    // Without this check a missing tab would give npos, and tab + 1 would wrap to 0.
    if (WireMessageEnd(bytes) == std::string_view::npos)
        return result; // Incomplete

    std::array<std::string_view, kWireFieldCount> fields;
    std::size_t pos = 0;
    for (auto& field : fields) {
        std::size_t tab = bytes.find(kTab, pos);
        field = bytes.substr(pos, tab - pos);
        pos = tab + 1;
    }

    auto tmSend = ParseTime(fields[3]);
    auto tmStart = ParseTime(fields[4]);
    auto tmEnd = ParseTime(fields[5]);
    if (!tmSend || !tmStart || !tmEnd) {
        result.status = WireParse::BadTime;
        return result;
    }
    result.rec = CMessData(*tmSend, std::string(fields[0]), std::string(fields[1]),
                           std::string(fields[2]), *tmStart, *tmEnd, CMessData::StateNote, 0);
    result.status = WireParse::Ok;
    return result;
}

FirstBytes ClassifyFirstBytes(std::string_view bytes)
{
    // No bytes at all count as Plain, not Undecided.
    if (bytes.empty() || bytes[0] != '\x16')
        return FirstBytes::Plain;
    if (bytes.size() < 2)
        return FirstBytes::Undecided;
    return bytes[1] == '\x03' ? FirstBytes::Tls : FirstBytes::Plain;
}
