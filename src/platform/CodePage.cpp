#include "platform/CodePage.h"

#include <algorithm>
#include <cerrno>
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

std::string Cp932ToUtf8(std::string_view cp932)
{
    thread_local CConverter converter("UTF-8", "CP932");
    return Convert(converter, cp932, "\xEF\xBF\xBD", 1).value_or(std::string());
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
