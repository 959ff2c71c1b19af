#pragma once
// What the run knows of who sent a received message, beyond the name it
// claims: kept by record identity beside the sender's address, never in
// the data file.
#include <cstdint>
#include <string>

struct CSenderTrust {
    enum class Kind : std::uint8_t {
        Plain,      // the old protocol: nothing vouches for the name
        Spoof,      // plain, claiming the name of a colleague known by key
        Unverified, // over TLS, from a key nobody vouched for
        Trusted,    // a key of the roster or pinned by pairing
        Changed,    // a key other than the one known for that host
    };
    Kind kind = Kind::Plain;
    // CP932. Trusted: the name the key is trusted under. Otherwise the
    // colleague known by key whose name the message claims, if any.
    std::string strName;
    bool bNameDiffers = false; // Trusted: the claimed sender name is another
    std::string strKeyId;      // the key shown, in its written form
    std::string strKnownKeyId; // Changed: the key known before

    bool operator==(const CSenderTrust&) const = default;
};
