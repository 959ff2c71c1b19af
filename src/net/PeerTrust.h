#pragma once
// What the secure link asks of the office's trust, by host (as the address
// book writes it, or a connection's address). The link authenticates keys;
// whether a key is the colleague's is decided here.
#include "net/KeyId.h"

#include <optional>
#include <string>

class IPeerTrust {
public:
    virtual ~IPeerTrust() = default;

    // Speak TLS to host: it announced itself as Korvid, or spoke TLS before.
    // Once true for a host, a send to it never falls back to plain.
    virtual bool SpeaksTls(const std::string& host) const = 0;
    // The key host must show, when one is known (pinned, in the roster, or
    // seen before); nullopt: any key, the receiver's side tells the user.
    virtual std::optional<CKeyId> ExpectedKey(const std::string& host) const = 0;
    // A TLS connection with host was made, showing key (either side).
    virtual void SecureContact(const std::string& host, const CKeyId& key) = 0;
};
