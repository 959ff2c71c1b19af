/*
 * Decides how far a sender's key, address and claimed name can be believed, and keeps the pins
 * that this rests on in a tab-separated file. LoadPins fills the list in memory and sets the path
 * and the hold flag that SavePins obeys; AddPin, RemovePin and UpdatePins change the list first
 * and then save it whole. Judge asks TrustedName about the key, ExpectedKey about the address and
 * KnownName about the claimed name. Pins are consulted together with the roster and, when there is
 * one, the contacts store.
 */
#include "net/TrustStore.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage.h"

#include <algorithm>

namespace {

// Empty fields are kept, so n tabs give n + 1 fields: "a", tab, tab, "b" gives three, the middle
// one empty. The views point into the caller's text and live no longer than it does.
std::vector<std::string_view> SplitTabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

} // namespace

// A line that cannot be used is skipped and added to *pBad, which is not reset here; the good
// lines around it are still returned.
std::vector<CTrustStore::Pin> CTrustStore::ParsePins(std::string_view text, int* pBad)
{
    std::vector<Pin> pins;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto fields = SplitTabs(line);
        const auto id = fields.size() == 5 ? CKeyId::Parse(fields[0]) : std::nullopt;
        auto name = id ? korvid::Utf8ToCp932(fields[4]) : std::nullopt;
        auto address = id ? korvid::Utf8ToCp932(fields[2]) : std::nullopt;
        // As the writer leaves them: no control character in a field.
        const auto plain = [](std::string_view field) {
            // The cast matters where char is signed: the byte 0x83 of a Japanese character would
            // be -125, below 0x20, and the field would be refused.
            return std::none_of(field.begin(), field.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        };
        if (!id || !name || !address || fields[1].empty() || !plain(fields[1]) || !plain(fields[3])
            || !plain(fields[2]) || !plain(fields[4])) {
            if (pBad)
                ++*pBad;
            continue;
        }
        pins.push_back({*id, std::string(fields[1]), std::move(*address), std::string(fields[3]), std::move(*name)});
    }
    return pins;
}

// ParsePins reads back this format: the leading # makes it skip the heading, and text held as
// CP932 in memory is UTF-8 in the file.
std::string CTrustStore::PinBytes(const std::vector<Pin>& pins)
{
    // A tab or line end inside a field (an address file holds any bytes)
    // would split the line: it is written as a blank.
    const auto field = [](std::string text) {
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
        return text;
    };
    std::string bytes = "# Korvid: keys confirmed by pairing (ID, entry, address, seen at, name)\n";
    for (const Pin& pin : pins) {
        bytes += pin.id.Text() + '\t' + field(pin.strEntryId) + '\t' + field(korvid::Cp932ToUtf8(pin.strAddress))
               + '\t' + field(pin.strSeenAt) + '\t' + field(korvid::Cp932ToUtf8(pin.strName)) + '\n';
    }
    return bytes;
}

// A missing file is an ordinary empty start and may be written later. One that exists but cannot
// be read sets the hold, or the next save would replace its pins with the few in memory.
CTrustStore::PinLoad CTrustStore::LoadPins(const std::string& path)
{
    PinLoad load;
    m_strPinPath = path;
    m_bHoldPins = false;
    m_pins.clear();
    std::string bytes;
    switch (korvid::ReadWholeFile(path, bytes)) {
    case korvid::ReadResult::Missing: return load;
    case korvid::ReadResult::Error:
        load.bUnreadable = true;
        m_bHoldPins = true;
        return load;
    case korvid::ReadResult::Ok: break;
    }
    m_pins = ParsePins(bytes, &load.nBad);
    // The next save writes only the lines that parsed, so the file is first kept aside whole; if
    // that fails, saving is held.
    if (load.nBad > 0) {
        load.strAside = korvid::KeepFileAside(path);
        m_bHoldPins = load.strAside.empty();
    }
    return load;
}

// With no path loaded the pins live in memory only, and that counts as success.
bool CTrustStore::SavePins(std::string* pError) const
{
    if (m_strPinPath.empty())
        return true;
    if (m_bHoldPins) {
        if (pError)
            *pError = "the pin file could not be read or kept aside, so it is not written over";
        return false;
    }
    return korvid::WriteFileAtomically(m_strPinPath, PinBytes(m_pins), pError);
}

// An entry has one pin, so pairing again replaces the old one. The new pin goes to the end, the
// order PinOfHost relies on. When saving fails the change still holds in memory.
bool CTrustStore::AddPin(Pin pin, std::string* pError)
{
    std::erase_if(m_pins, [&](const Pin& old) { return old.strEntryId == pin.strEntryId; });
    m_pins.push_back(std::move(pin));
    return SavePins(pError);
}

bool CTrustStore::RemovePin(const std::string& strEntryId, std::string* pError)
{
    if (std::erase_if(m_pins, [&](const Pin& pin) { return pin.strEntryId == strEntryId; }) == 0)
        return true;
    return SavePins(pError);
}

// fnUpdate may edit a pin in place, or return false to drop it. Changes are found by comparing the
// file's bytes before and after, so a pass that alters nothing writes nothing.
bool CTrustStore::UpdatePins(const std::function<bool(Pin&)>& fnUpdate, std::string* pError)
{
    const std::string before = PinBytes(m_pins);
    std::erase_if(m_pins, [&](Pin& pin) { return !fnUpdate(pin); });
    return PinBytes(m_pins) == before || SavePins(pError);
}

// The pointer leads into m_pins: any call that adds, removes or reloads pins can leave it
// dangling.
const CTrustStore::Pin* CTrustStore::PinOfEntry(std::string_view strEntryId) const
{
    const auto it = std::find_if(m_pins.begin(), m_pins.end(),
                                 [&](const Pin& pin) { return pin.strEntryId == strEntryId; });
    return it == m_pins.end() ? nullptr : &*it;
}

const CTrustStore::Pin* CTrustStore::PinOfKey(const CKeyId& id) const
{
    const auto it =
        std::find_if(m_pins.begin(), m_pins.end(), [&](const Pin& pin) { return pin.id == id; });
    return it == m_pins.end() ? nullptr : &*it;
}

const CTrustStore::Pin* CTrustStore::PinOfHost(std::string_view host) const
{
    if (host.empty())
        return nullptr;
    // The latest pin wins: it was added last.
    const auto it = std::find_if(m_pins.rbegin(), m_pins.rend(), [&](const Pin& pin) {
        return SameHost(pin.strAddress, host) || pin.strSeenAt == host;
    });
    return it == m_pins.rend() ? nullptr : &*it;
}

std::optional<std::string> CTrustStore::TrustedName(const CKeyId& id) const
{
    if (id.IsEmpty())
        return std::nullopt;
    if (const auto* entry = m_roster.Find(id))
        return entry->strName;
    if (const Pin* pin = PinOfKey(id))
        return pin->strName;
    return std::nullopt;
}

// Gives the stored spelling, not the claimed one. A name whose NameKey is empty matches no pin, or
// it would match every pin with such a name.
std::optional<std::string> CTrustStore::KnownName(std::string_view claimed) const
{
    if (const auto* entry = m_roster.FindName(claimed))
        return entry->strName;
    const std::string key = NameKey(claimed);
    if (key.empty())
        return std::nullopt;
    for (const Pin& pin : m_pins) {
        if (NameKey(pin.strName) == key)
            return pin.strName;
    }
    return std::nullopt;
}

// The key is asked first: a trusted key stays Trusted even from an address where another is
// expected. Say K1 is pinned for a host and an unknown K2 comes from it: the verdict is Changed,
// with K1 in strKnownKeyId. With no key at all, claiming a known name is Spoof.
CSenderTrust CTrustStore::Judge(const CKeyId& key, const std::string& strAddress,
                                std::string_view claimed) const
{
    CSenderTrust verdict;
    if (key.IsEmpty()) {
        if (auto known = KnownName(claimed)) {
            verdict.kind = CSenderTrust::Kind::Spoof;
            verdict.strName = std::move(*known);
        }
        return verdict;
    }
    verdict.strKeyId = key.Text();
    if (auto name = TrustedName(key)) {
        verdict.kind = CSenderTrust::Kind::Trusted;
        verdict.bNameDiffers = !claimed.empty() && NameKey(claimed) != NameKey(*name);
        verdict.strName = std::move(*name);
        return verdict;
    }
    if (const auto known = ExpectedKey(strAddress); known && *known != key) {
        verdict.kind = CSenderTrust::Kind::Changed;
        verdict.strKnownKeyId = known->Text();
    } else {
        verdict.kind = CSenderTrust::Kind::Unverified;
    }
    // The key is not trusted here; strName is set only when the claimed name belongs to somebody
    // known.
    if (auto known = KnownName(claimed))
        verdict.strName = std::move(*known);
    return verdict;
}

bool CTrustStore::SpeaksTls(const std::string& host) const
{
    return PinOfHost(host) || m_roster.FindHost(host) || (m_pContacts && m_pContacts->SpeaksTls(host));
}

// The first source that knows the host decides: a pin outranks the roster, and the roster what
// contacts have recorded.
std::optional<CKeyId> CTrustStore::ExpectedKey(const std::string& host) const
{
    if (const Pin* pin = PinOfHost(host))
        return pin->id;
    if (const auto* entry = m_roster.FindHost(host))
        return entry->id;
    return m_pContacts ? m_pContacts->ExpectedKey(host) : std::nullopt;
}

// An untrusted key is passed on only where no other key is expected, so it cannot displace the one
// Judge compares with. A trusted key is passed on even when it differs.
void CTrustStore::SecureContact(const std::string& host, const CKeyId& key)
{
    if (!TrustedName(key)) {
        if (const auto known = ExpectedKey(host); known && *known != key)
            return;
    }
    if (m_pContacts)
        m_pContacts->SecureContact(host, key);
}
