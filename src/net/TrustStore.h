#pragma once
// Who is trusted under which name: the office roster (every ID in it, under
// its name, and nothing else) and the keys pinned by pairing, each to an
// address-book entry. It judges a received message from the key its
// connection showed, its address and the name it claims, and tells the
// secure link which key a host must show, composed over what the link
// itself remembers of its secure contacts.
//
// The pins are kept in a file of their own in the data folder (the address
// file stays as it is), UTF-8, one pin a line, tab-separated:
//   ID <TAB> entry id <TAB> entry's address <TAB> address it spoke from <TAB> name
#include "data/SenderTrust.h"
#include "net/KeyId.h"
#include "net/PeerTrust.h"
#include "net/Roster.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CTrustStore : public IPeerTrust {
public:
    struct Pin {
        CKeyId id;
        std::string strEntryId; // the address-book entry (CAteData::m_strId)
        std::string strAddress; // the entry's address, as the book writes it
        std::string strSeenAt;  // the connection's address at pairing (may be empty)
        std::string strName;    // CP932, the entry's name
    };

    // contacts: what the link remembers of hosts that spoke TLS (may be
    // null; must outlive the store).
    explicit CTrustStore(IPeerTrust* pContacts = nullptr) : m_pContacts(pContacts) {}
    void SetContacts(IPeerTrust* pContacts) { m_pContacts = pContacts; }

    void SetRoster(CRoster roster) { m_roster = std::move(roster); }
    const CRoster& Roster() const { return m_roster; }

    // The pin file; a missing one is no pins. Lines that do not read are
    // counted, and the file is first copied aside (strAside, empty when that
    // failed), since the next save would write it without them. A file that
    // cannot be read, or not copied aside, is never written over this run.
    struct PinLoad {
        int nBad = 0;
        bool bUnreadable = false;
        std::string strAside;
    };
    PinLoad LoadPins(const std::string& path);
    // Pins id to the entry (replacing its earlier pin) and writes the file;
    // false with error (English, for logs) when it could not be written:
    // the pin then holds for this run.
    bool AddPin(Pin pin, std::string* pError = nullptr);
    bool RemovePin(const std::string& strEntryId, std::string* pError = nullptr);
    // Brings each pin up to date with its entry (fnUpdate changes its name
    // and address; false: the entry is gone, and so is the pin), and writes
    // the file when anything changed.
    bool UpdatePins(const std::function<bool(Pin& pin)>& fnUpdate, std::string* pError = nullptr);
    const std::vector<Pin>& Pins() const { return m_pins; }
    // The pin file's lines, and back; a line that does not read counts in pBad.
    static std::vector<Pin> ParsePins(std::string_view utf8, int* pBad);
    static std::string PinBytes(const std::vector<Pin>& pins);
    const Pin* PinOfEntry(std::string_view strEntryId) const;

    // The name a key is trusted under (CP932), when it is.
    std::optional<std::string> TrustedName(const CKeyId& id) const;
    // A message received over a connection that showed key (empty: plain)
    // from address, claiming the sender name claimedCp932.
    CSenderTrust Judge(const CKeyId& key, const std::string& strAddress,
                       std::string_view claimedCp932) const;

    // IPeerTrust. A pinned host and one the roster names with its host speak
    // TLS and must show that key; the rest is the link's. A contact that
    // shows a key other than the one known for its host, and one nobody
    // vouched for, is not handed on: the link keeps expecting the old key,
    // and Judge marks the message as one of a changed key.
    bool SpeaksTls(const std::string& host) const override;
    std::optional<CKeyId> ExpectedKey(const std::string& host) const override;
    void SecureContact(const std::string& host, const CKeyId& key) override;

private:
    const Pin* PinOfKey(const CKeyId& id) const;
    const Pin* PinOfHost(std::string_view host) const;
    // The name of a colleague known by key that claimed names, if any.
    std::optional<std::string> KnownName(std::string_view claimedCp932) const;
    bool SavePins(std::string* pError) const;

    IPeerTrust* m_pContacts = nullptr;
    CRoster m_roster;
    std::vector<Pin> m_pins;
    std::string m_strPinPath;
    bool m_bHoldPins = false; // the file did not read whole and has no copy
};
