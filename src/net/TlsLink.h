#pragma once
// The installation's key and the TLS module that uses it.
//
// In the data folder: Key.pem (the private key, mode 0600, never readable by
// others: a key file found so is made private again, or refused), Key.crt
// (its self-signed certificate) and Key.id (the key's ID, with what it was
// read from, so that the program and korvidctl learn the ID without loading
// OpenSSL). The key pair is made at the first call that needs it.
//
// The module (korvid_tls.so, see net/TlsModule.h) is opened with dlopen by
// the first call that needs OpenSSL: a start-up that only asks for the ID
// maps neither libssl nor libcrypto.
#include "net/KeyId.h"
#include "net/TlsModule.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CTlsLink {
public:
    // strFolder: the data folder (with or without its final slash).
    explicit CTlsLink(std::string strFolder);
    ~CTlsLink();

    // The key's ID; the key is made first when there is none. Nothing on
    // failure, with the reason in Japanese for the user.
    std::optional<CKeyId> Id(std::string* pError = nullptr);
    // The ID as far as it is known without OpenSSL: from Key.id, when it
    // names the certificate beside it and the private key is as it should
    // be. Nothing when the key is still to be made (or read).
    std::optional<CKeyId> KnownId();
    // The key ready for connections (the module loaded, the key read); null
    // on failure, with the reason.
    tlsmodule::IContext* Context(std::string* pError = nullptr);
    // Called once, with the reason, the first time the key cannot be opened
    // for a connection: the ID may still come from Key.id, so presence says
    // TLS while no handshake can succeed. It may run on any thread, with
    // the link locked.
    void SetUnusableHandler(std::function<void(const std::string& strError)> fnUnusable);

    std::string KeyPath() const { return m_strFolder + "Key.pem"; }
    std::string CertPath() const { return m_strFolder + "Key.crt"; }
    std::string IdPath() const { return m_strFolder + "Key.id"; }

    // The module, opened once per process; null with the reason when it
    // cannot be. KORVID_TLS_MODULE names another file (tests).
    static tlsmodule::IModule* Module(std::string* pError = nullptr);
    // Whether this process has opened it (for tests of what start-up loads).
    static bool ModuleLoaded();

    // The link of this process's own installation, which senders and the
    // listener use unless given another; none: no TLS.
    static std::shared_ptr<CTlsLink> Default();
    static void SetDefault(std::shared_ptr<CTlsLink> pLink);

private:
    // Makes the key's files when missing and checks the private key's mode.
    bool EnsureKey(std::string* pError);
    // The private key's owner and mode; a key others may read is made
    // private again.
    bool CheckKeyFile(std::string* pError);
    bool MakeKeyFiles(std::string* pError); // under Key.lock
    std::optional<CKeyId> CachedId() const;
    void WriteIdFile(const CKeyId& id);
    tlsmodule::IContext* OpenContext(std::string* pError); // under m_mutex

    std::mutex m_mutex;
    std::string m_strFolder;
    std::optional<CKeyId> m_id;
    std::unique_ptr<tlsmodule::IContext> m_pContext;
    std::function<void(const std::string&)> m_fnUnusable;
    bool m_bToldUnusable = false;
};
