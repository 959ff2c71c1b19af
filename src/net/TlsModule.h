#pragma once
// What the TLS module (korvid_tls.so, the only code that uses OpenSSL) does
// for the link. The program opens it with dlopen at the first TLS
// connection or key it needs (see net/TlsLink.h): linked, libssl and
// libcrypto would stay in the resident tray program's memory all day.
//
// A session holds no socket: the caller feeds it what came from the peer
// and sends what it gives back, so that reads stay non-blocking on the
// event loop and every byte is counted against the caller's limits.
// Nothing here includes an OpenSSL or Qt header.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tlsmodule {

// Changed whenever these classes change: a module of another build is refused.
inline constexpr int kVersion = 1;

enum class Step {
    Done,   // the handshake is complete / the bytes asked for are there
    Again,  // more bytes from the peer are needed
    Closed, // the peer ended its side in order (close_notify)
    Failed, // the connection cannot go on (Error() says why)
};

class ISession {
public:
    virtual ~ISession() = default;
    // Bytes that came from the peer, in order.
    virtual void Incoming(const char* pBytes, std::size_t nBytes) = 0;
    // Everything made for the peer so far, moved out.
    virtual std::string TakeOutgoing() = 0;
    // Drives the handshake as far as the bytes given allow.
    virtual Step Handshake() = 0;
    // SHA-256 of the peer's DER SubjectPublicKeyInfo, once the handshake is
    // done (also on a resumed session); empty before.
    virtual std::string PeerKeyDigest() const = 0;
    // Whether the handshake resumed an earlier session.
    virtual bool Resumed() const = 0;
    // Appends what plaintext has come, at most nMax bytes.
    virtual Step Read(std::string& out, std::size_t nMax) = 0;
    // Encrypts bytes for the peer (TakeOutgoing gives them).
    virtual bool Write(std::string_view bytes) = 0;
    // close_notify for the peer (TakeOutgoing gives it).
    virtual void Close() = 0;
    virtual std::string Error() const = 0;
};

// An installation's key and certificate, ready for both sides.
class IContext {
public:
    virtual ~IContext() = default;
    // The receiving side: asks for and requires a certificate of the peer
    // (any self-signed key; the key's ID is judged by the caller).
    virtual std::unique_ptr<ISession> Server() = 0;
    // The sending side; peer names the destination (host and port) whose
    // last session is resumed when the context still holds one.
    virtual std::unique_ptr<ISession> Client(const std::string& peer) = 0;
    // SHA-256 of the own key's DER SubjectPublicKeyInfo.
    virtual std::string KeyDigest() const = 0;
};

class IModule {
public:
    virtual ~IModule() = default;
    // A new key pair and its self-signed certificate, both PEM.
    virtual bool MakeKey(std::string& keyPem, std::string& certPem, std::string& error) = 0;
    // A context from the PEM of a key and its certificate; null and error
    // when they cannot be read or do not belong together.
    virtual std::unique_ptr<IContext> Open(const std::string& keyPem, const std::string& certPem,
                                           std::string& error) = 0;
};

} // namespace tlsmodule

// The module's one entry point; null when kVersion differs.
extern "C" tlsmodule::IModule* KorvidTlsModule(int nVersion);
