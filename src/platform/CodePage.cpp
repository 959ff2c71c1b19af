#include "platform/CodePage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace korvid {
namespace {

// An iconv descriptor is costly to open (a module lookup and a buffer for
// each step, some 3,000 instructions and 32 KiB), and texts are converted
// often, a few at each note: each thread keeps one for each direction and
// resets it before each use.
class CConverter {
public:
    CConverter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~CConverter()
    {
        if (Valid())
            iconv_close(m_cd);
    }
    CConverter(const CConverter&) = delete;
    CConverter& operator=(const CConverter&) = delete;

    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    // In its initial state, whatever the last conversion left.
    iconv_t Reset()
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        return m_cd;
    }

private:
    iconv_t m_cd;
};

// One conversion. replacement is what an unconvertible input character
// becomes; an empty one makes the whole conversion fail.
std::optional<std::string> Convert(CConverter& converter, std::string_view in,
                                   std::string_view replacement, std::size_t unitSize)
{
    if (!converter.Valid())
        return std::nullopt;
    iconv_t cd = converter.Reset();
    std::string out;
    out.reserve(in.size() * 2);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char buffer[1024];
    std::optional<std::string> result;
    while (true) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t rc = iconv(cd, inLeft ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (rc != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) {
                result = std::move(out);
                break;
            }
            continue;
        }
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: an input character that cannot be converted.
        if (replacement.empty())
            break;
        out.append(replacement);
        std::size_t skip = unitSize;
        if (unitSize == 1 && inLeft >= 2 && IsCp932LeadByte(static_cast<unsigned char>(*inPtr))
            && errno == EILSEQ)
            skip = 2;
        if (skip > inLeft)
            skip = inLeft;
        inPtr += skip;
        inLeft -= skip;
        if (inLeft == 0) {
            result = std::move(out);
            break;
        }
    }
    return result;
}

CConverter& Utf8ToCp932Converter()
{
    thread_local CConverter converter("CP932", "UTF-8");
    return converter;
}

// Bytes of the UTF-8 sequence that lead opens; 1 for a byte that opens none.
std::size_t Utf8Width(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

std::string Cp932ToUtf8ByIconv(std::string_view cp932)
{
    thread_local CConverter converter("UTF-8", "CP932");
    return Convert(converter, cp932, "\xEF\xBF\xBD", 1).value_or(std::string());
}

namespace {

// What iconv makes of every CP932 character, asked once: a lead byte and
// its trail, a byte alone. An export converts every record's text, and
// iconv's steps per character were a fifth of it. Each entry is the UTF-8
// bytes (at most 3: every CP932 character is in the BMP, and so is U+FFFD)
// and their count.
class CDecodeTable {
public:
    CDecodeTable()
    {
        for (unsigned b = 0; b < 256; ++b) {
            const std::string alone = Cp932ToUtf8ByIconv(std::string(1, static_cast<char>(b)));
            if (!Put(m_single[b], alone))
                return;
        }
        // All pairs in one conversion, each followed by a line feed: a pair
        // that is no character is replaced and skipped whole, never its
        // line feed with it.
        std::string pairs;
        pairs.reserve(kLeads * 256 * 3);
        for (unsigned lead = 0; lead < 256; ++lead) {
            if (!IsCp932LeadByte(static_cast<unsigned char>(lead)))
                continue;
            for (unsigned trail = 0; trail < 256; ++trail) {
                pairs += static_cast<char>(lead);
                pairs += static_cast<char>(trail);
                pairs += '\n';
            }
        }
        const std::string out = Cp932ToUtf8ByIconv(pairs);
        std::size_t nPos = 0, nEntry = 0;
        while (nPos < out.size() && nEntry < kLeads * 256) {
            const std::size_t nEnd = out.find('\n', nPos);
            if (nEnd == std::string::npos || !Put(m_pairs[nEntry], std::string_view(out).substr(nPos, nEnd - nPos)))
                return;
            ++nEntry;
            nPos = nEnd + 1;
        }
        m_bReady = nEntry == kLeads * 256 && nPos == out.size();
    }

    bool Ready() const { return m_bReady; }

    std::string Decode(std::string_view in) const
    {
        std::string out;
        out.resize(in.size() * 3);
        char* p = out.data();
        const auto* b = reinterpret_cast<const unsigned char*>(in.data());
        const std::size_t n = in.size();
        for (std::size_t i = 0; i < n;) {
            const unsigned char c = b[i];
            const Entry* e;
            if (IsCp932LeadByte(c) && i + 1 < n) {
                e = &m_pairs[LeadIndex(c) * 256 + b[i + 1]];
                i += 2;
            } else {
                e = &m_single[c];
                ++i;
            }
            std::memcpy(p, e->bytes, 3); // the room is there: 3 bytes an input byte at most
            p += e->n;
        }
        out.resize(static_cast<std::size_t>(p - out.data()));
        return out;
    }

private:
    static constexpr std::size_t kLeads = (0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1);
    struct Entry {
        char bytes[3];
        unsigned char n;
    };
    static std::size_t LeadIndex(unsigned char lead) { return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 0x1F; }
    static bool Put(Entry& e, std::string_view bytes)
    {
        if (bytes.size() > 3)
            return false;
        std::memcpy(e.bytes, bytes.data(), bytes.size());
        e.n = static_cast<unsigned char>(bytes.size());
        return true;
    }

    Entry m_single[256] {};
    Entry m_pairs[kLeads * 256] {};
    bool m_bReady = false;
};

} // namespace

std::string Cp932ToUtf8(std::string_view cp932)
{
    // The table costs a third of a millisecond to make: worth it once a
    // program converts more than a start-up's notes (an export, the board
    // of a busy month).
    constexpr std::uint64_t kBytesBeforeTable = 256 * 1024;
    static std::atomic<std::uint64_t> nConverted {0};
    if (nConverted.load(std::memory_order_relaxed) < kBytesBeforeTable) {
        nConverted.fetch_add(cp932.size(), std::memory_order_relaxed);
        return Cp932ToUtf8ByIconv(cp932);
    }
    static const CDecodeTable table;
    if (!table.Ready())
        return Cp932ToUtf8ByIconv(cp932);
    return table.Decode(cp932);
}

std::optional<std::string> Utf8ToCp932(std::string_view utf8)
{
    return Convert(Utf8ToCp932Converter(), utf8, {}, 1);
}

std::string_view FirstNonCp932(std::string_view utf8)
{
    CConverter& converter = Utf8ToCp932Converter();
    if (!converter.Valid())
        return utf8;
    iconv_t cd = converter.Reset();
    char* inPtr = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)
            || errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: iconv stopped at the start of the character.
        const std::size_t pos = static_cast<std::size_t>(inPtr - utf8.data());
        return utf8.substr(pos, std::min(Utf8Width(static_cast<unsigned char>(*inPtr)), inLeft));
    }
    return {};
}

std::string Utf16LeToCp932(std::string_view utf16le)
{
    thread_local CConverter converter("CP932", "UTF-16LE");
    return Convert(converter, utf16le, "?", 2).value_or(std::string());
}

std::string_view Cp932Prefix(std::string_view cp932, std::size_t maxBytes)
{
    std::size_t pos = 0;
    while (pos < cp932.size()) {
        std::size_t width = IsCp932LeadByte(static_cast<unsigned char>(cp932[pos])) ? 2 : 1;
        if (pos + width > maxBytes || pos + width > cp932.size())
            break;
        pos += width;
    }
    return cp932.substr(0, pos);
}

} // namespace korvid
