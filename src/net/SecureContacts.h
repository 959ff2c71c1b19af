#pragma once
// The hosts this installation has spoken TLS with, and the key each showed
// first: SecureContacts.txt in the data folder, one "ID<TAB>host" line
// each, shared by korvid and korvidctl (changed by read-modify-write under
// an flock of SecureContacts.txt.lock, read again when another process
// changed it). With what presence says of who announced TLS, it is the
// trust the senders ask (IPeerTrust): a host that announced TLS or spoke it
// once gets TLS only, and must show the key it showed first.
//
// Hosts are compared as written (UTF-8), spaces around them and the case
// of ASCII letters aside: the address book's text for a send, the dotted
// address for a connection received.
#include "net/PeerTrust.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class CSecureContacts : public IPeerTrust {
public:
    static constexpr std::size_t kMaxContacts = 4096; // the oldest go first

    // strPath empty: remembered for the run only (tests).
    explicit CSecureContacts(std::string strPath);

    // Whether presence heard host (as written, or its address) announce TLS.
    void SetAnnouncement(std::function<bool(const std::string& host)> fnAnnouncesTls);

    bool SpeaksTls(const std::string& host) const override;
    std::optional<CKeyId> ExpectedKey(const std::string& host) const override;
    // Remembers the host's first key; a later different key does not
    // replace it (Replace does, once the user has confirmed it).
    void SecureContact(const std::string& host, const CKeyId& key) override;

    // The key host showed at its first secure contact.
    std::optional<CKeyId> KeyOf(const std::string& host) const;
    void Replace(const std::string& host, const CKeyId& key);
    void Forget(const std::string& host);

    const std::string& Path() const { return m_strPath; }
    // Lines of the file, as last read, that do not read (their hosts' keys
    // are not known); they are kept aside when the file is next written.
    int UnreadableLines() const;

private:
    struct Contact {
        CKeyId key;
        unsigned long long nOrder = 0; // when it was first made, for the bound
    };
    using Map = std::map<std::string, Contact>;

    static std::string Normal(const std::string& host);
    // The file's contacts, read again when it changed since.
    const Map& Current() const;
    // Reads, changes and writes the file under its lock.
    void Change(const std::function<bool(Map&)>& fnChange);
    // A line that does not read (not an empty one) counts in pBad.
    static Map Parse(const std::string& bytes, int* pBad = nullptr);

    std::string m_strPath;
    std::function<bool(const std::string&)> m_fnAnnouncesTls;
    mutable std::recursive_mutex m_mutex;
    mutable Map m_contacts;
    mutable std::string m_strStamp; // of the file last read
    mutable int m_nBad = 0;         // its lines that did not read
};
