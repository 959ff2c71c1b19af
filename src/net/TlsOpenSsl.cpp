// The TLS module: TLS 1.3 over memory BIOs, both sides authenticated by
// self-signed Ed25519 certificates. Built as korvid_tls.so and opened with
// dlopen (see net/TlsModule.h); the fuzz target links it directly.
#include "net/TlsModule.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <deque>
#include <map>
#include <mutex>

namespace {

using namespace tlsmodule;

// The sessions kept for resumption, by destination; the oldest go first.
constexpr std::size_t kCachedPeers = 256;

std::string LastError(const char* what)
{
    std::string text = what;
    char buffer[256];
    unsigned long nCode = 0;
    while ((nCode = ERR_get_error()) != 0) {
        ERR_error_string_n(nCode, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    return text;
}

std::string KeyDigestOf(X509* pCert)
{
    if (!pCert)
        return {};
    unsigned char* pDer = nullptr;
    const int nDer = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(pCert), &pDer);
    if (nDer <= 0)
        return {};
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(pDer, static_cast<std::size_t>(nDer), digest);
    OPENSSL_free(pDer);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string PemOf(BIO* pBio)
{
    char* pData = nullptr;
    const long nData = BIO_get_mem_data(pBio, &pData);
    return nData > 0 ? std::string(pData, static_cast<std::size_t>(nData)) : std::string();
}

// Any certificate is taken in the handshake: self-signed is what every
// installation has, and whether the key is a colleague's is the caller's
// to judge by its ID. The handshake still proves the peer holds the key.
int AcceptAnyCertificate(int, X509_STORE_CTX*)
{
    return 1;
}

class CSession final : public ISession {
public:
    CSession(SSL* pSsl, std::string peer) : m_pSsl(pSsl), m_peer(std::move(peer))
    {
        m_pIn = BIO_new(BIO_s_mem());
        m_pOut = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(m_pIn, -1); // empty: wait for more, not the end
        BIO_set_mem_eof_return(m_pOut, -1);
        SSL_set_bio(m_pSsl, m_pIn, m_pOut); // owned by the SSL from here
    }
    ~CSession() override;

    void Incoming(const char* pBytes, std::size_t nBytes) override
    {
        if (nBytes > 0)
            BIO_write(m_pIn, pBytes, static_cast<int>(nBytes));
    }
    std::string TakeOutgoing() override
    {
        std::string bytes = PemOf(m_pOut);
        (void)BIO_reset(m_pOut);
        return bytes;
    }
    Step Handshake() override
    {
        if (m_bFailed)
            return Step::Failed;
        const int n = SSL_do_handshake(m_pSsl);
        if (n == 1)
            return Step::Done;
        return StepOf(n, "handshake");
    }
    std::string PeerKeyDigest() const override
    {
        if (!SSL_is_init_finished(m_pSsl))
            return {};
        X509* pCert = SSL_get0_peer_certificate(m_pSsl);
        return KeyDigestOf(pCert);
    }
    bool Resumed() const override { return SSL_session_reused(m_pSsl) == 1; }
    Step Read(std::string& out, std::size_t nMax) override
    {
        if (m_bFailed)
            return Step::Failed;
        while (nMax > 0) {
            char buffer[4096];
            std::size_t nRead = 0;
            if (SSL_read_ex(m_pSsl, buffer, std::min(nMax, sizeof buffer), &nRead) != 1)
                return StepOf(0, "read");
            out.append(buffer, nRead);
            nMax -= nRead;
        }
        return Step::Done;
    }
    bool Write(std::string_view bytes) override
    {
        std::size_t nWritten = 0;
        if (m_bFailed || SSL_write_ex(m_pSsl, bytes.data(), bytes.size(), &nWritten) != 1
            || nWritten != bytes.size()) {
            m_strError = LastError("write");
            m_bFailed = true;
            return false;
        }
        return true;
    }
    void Close() override
    {
        if (m_bFailed)
            return;
        // The receiver's ticket for the next send goes with close_notify,
        // once the message is in: made at the handshake, it would stand
        // between the sender's Finished and the reading of its message.
        if (SSL_is_server(m_pSsl) && SSL_is_init_finished(m_pSsl) && SSL_new_session_ticket(m_pSsl) == 1)
            (void)SSL_do_handshake(m_pSsl);
        SSL_shutdown(m_pSsl);
    }
    std::string Error() const override { return m_strError; }
    // The destination whose cache entry this session's tickets replace.
    const std::string* PeerName() const { return &m_peer; }

private:
    Step StepOf(int nResult, const char* what)
    {
        switch (SSL_get_error(m_pSsl, nResult)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: return Step::Again;
        case SSL_ERROR_ZERO_RETURN:
            // An exchange that ended in order: freeing the SSL must not
            // take its session out of the cache, as it does for one cut off.
            SSL_set_shutdown(m_pSsl, SSL_get_shutdown(m_pSsl) | SSL_SENT_SHUTDOWN);
            return Step::Closed;
        default:
            m_strError = LastError(what);
            m_bFailed = true;
            ERR_clear_error();
            return Step::Failed;
        }
    }

    SSL* m_pSsl;
    BIO* m_pIn = nullptr;
    BIO* m_pOut = nullptr;
    std::string m_peer;
    std::string m_strError;
    bool m_bFailed = false;
};

int g_nSessionIndex = -1; // ex_data of an SSL: its CSession's destination

class CContext final : public IContext {
public:
    CContext(SSL_CTX* pServer, SSL_CTX* pClient, std::string digest)
        : m_pServer(pServer), m_pClient(pClient), m_digest(std::move(digest))
    {
        SSL_CTX_set_app_data(m_pClient, this);
        SSL_CTX_set_session_cache_mode(m_pClient, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(m_pClient, &CContext::OnNewSession);
    }
    ~CContext() override
    {
        for (auto& [peer, pSession] : m_sessions)
            SSL_SESSION_free(pSession);
        SSL_CTX_free(m_pServer);
        SSL_CTX_free(m_pClient);
    }

    std::unique_ptr<ISession> Server() override
    {
        SSL* pSsl = SSL_new(m_pServer);
        if (!pSsl)
            return nullptr;
        SSL_set_accept_state(pSsl);
        return std::make_unique<CSession>(pSsl, std::string());
    }

    std::unique_ptr<ISession> Client(const std::string& peer) override
    {
        SSL* pSsl = SSL_new(m_pClient);
        if (!pSsl)
            return nullptr;
        SSL_set_connect_state(pSsl);
        {
            const std::lock_guard lock(m_mutex);
            const auto it = m_sessions.find(peer);
            if (it != m_sessions.end())
                SSL_set_session(pSsl, it->second);
        }
        auto pSession = std::make_unique<CSession>(pSsl, peer);
        SSL_set_ex_data(pSsl, g_nSessionIndex, pSession.get());
        return pSession;
    }

    std::string KeyDigest() const override { return m_digest; }

    void Remember(const std::string& peer, SSL_SESSION* pSession)
    {
        const std::lock_guard lock(m_mutex);
        auto [it, bNew] = m_sessions.try_emplace(peer, pSession);
        if (!bNew) {
            SSL_SESSION_free(it->second);
            it->second = pSession;
        } else {
            m_order.push_back(peer);
            if (m_order.size() > kCachedPeers) {
                const auto oldest = m_sessions.find(m_order.front());
                if (oldest != m_sessions.end()) {
                    SSL_SESSION_free(oldest->second);
                    m_sessions.erase(oldest);
                }
                m_order.pop_front();
            }
        }
    }

    static const std::string* PeerOf(SSL* pSsl);

private:
    static int OnNewSession(SSL* pSsl, SSL_SESSION* pSession)
    {
        auto* pContext = static_cast<CContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(pSsl)));
        const std::string* pPeer = PeerOf(pSsl);
        if (!pContext || !pPeer || pPeer->empty())
            return 0;
        pContext->Remember(*pPeer, pSession);
        return 1; // the session is ours now
    }

    SSL_CTX* m_pServer;
    SSL_CTX* m_pClient;
    std::string m_digest;
    std::mutex m_mutex;
    std::map<std::string, SSL_SESSION*> m_sessions;
    std::deque<std::string> m_order;
};

CSession::~CSession()
{
    SSL_set_ex_data(m_pSsl, g_nSessionIndex, nullptr);
    SSL_free(m_pSsl);
}

const std::string* CContext::PeerOf(SSL* pSsl)
{
    auto* pSession = static_cast<CSession*>(SSL_get_ex_data(pSsl, g_nSessionIndex));
    return pSession ? pSession->PeerName() : nullptr;
}

SSL_CTX* NewContext(bool bServer, X509* pCert, EVP_PKEY* pKey, std::string& error)
{
    SSL_CTX* pCtx = SSL_CTX_new(bServer ? TLS_server_method() : TLS_client_method());
    if (!pCtx) {
        error = LastError("SSL_CTX_new");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(pCtx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(pCtx, TLS1_3_VERSION);
    // X25519 first, as the handshake's key exchange: the system's default
    // list may put a curve first that costs a millisecond and more a send.
    SSL_CTX_set1_groups_list(pCtx, "X25519:P-256");
    // No middlebox pretends to speak TLS 1.2 between two Korvids; a
    // session outlives a day's pauses between sends.
    SSL_CTX_clear_options(pCtx, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
    // AES-128 with SHA-256 first: as strong as a LAN message needs, and
    // lighter on each record and key step than SHA-384.
    SSL_CTX_set_ciphersuites(pCtx, "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384");
    SSL_CTX_set_timeout(pCtx, 24L * 3600);
    if (SSL_CTX_use_certificate(pCtx, pCert) != 1 || SSL_CTX_use_PrivateKey(pCtx, pKey) != 1
        || SSL_CTX_check_private_key(pCtx) != 1) {
        error = LastError("the key does not fit its certificate");
        SSL_CTX_free(pCtx);
        return nullptr;
    }
    // The peer must show a key; which one is judged after the handshake.
    SSL_CTX_set_verify(pCtx, SSL_VERIFY_PEER | (bServer ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                       AcceptAnyCertificate);
    if (bServer) {
        // One ticket per connection, each used for one later send, given
        // by Close rather than at the handshake. The session stays here and
        // the ticket only names it (stateful): a ticket that carries the
        // session, certificate and all, costs a decoding of it at each
        // resumption.
        SSL_CTX_set_num_tickets(pCtx, 0);
        SSL_CTX_set_options(pCtx, SSL_OP_NO_TICKET);
        SSL_CTX_sess_set_cache_size(pCtx, 1024);
        SSL_CTX_set_session_id_context(pCtx, reinterpret_cast<const unsigned char*>("korvid"), 6);
    }
    return pCtx;
}

class CModule final : public IModule {
public:
    bool MakeKey(std::string& keyPem, std::string& certPem, std::string& error) override
    {
        EVP_PKEY* pKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        X509* pCert = X509_new();
        BIO* pKeyBio = BIO_new(BIO_s_mem());
        BIO* pCertBio = BIO_new(BIO_s_mem());
        bool bOk = pKey && pCert && pKeyBio && pCertBio;
        if (bOk) {
            unsigned char serial[16];
            bOk = RAND_bytes(serial, sizeof serial) == 1;
            serial[0] &= 0x7f; // positive
            BIGNUM* pSerial = bOk ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr;
            X509_NAME* pName = X509_get_subject_name(pCert);
            bOk = pSerial && X509_set_version(pCert, 2) == 1
               && BN_to_ASN1_INTEGER(pSerial, X509_get_serialNumber(pCert)) != nullptr
               && X509_gmtime_adj(X509_getm_notBefore(pCert), -24L * 3600) != nullptr
               // Nobody checks its dates: the ID is what is trusted, for as
               // long as the installation keeps its key.
               && X509_time_adj_ex(X509_getm_notAfter(pCert), 36500, 0, nullptr) != nullptr
               && X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC,
                                             reinterpret_cast<const unsigned char*>("Korvid"), -1, -1, 0) == 1
               && X509_set_issuer_name(pCert, pName) == 1 && X509_set_pubkey(pCert, pKey) == 1
               && X509_sign(pCert, pKey, nullptr) > 0
               && PEM_write_bio_PrivateKey(pKeyBio, pKey, nullptr, nullptr, 0, nullptr, nullptr) == 1
               && PEM_write_bio_X509(pCertBio, pCert) == 1;
            BN_free(pSerial);
        }
        if (bOk) {
            keyPem = PemOf(pKeyBio);
            certPem = PemOf(pCertBio);
        } else {
            error = LastError("the key could not be made");
        }
        BIO_free(pKeyBio);
        BIO_free(pCertBio);
        X509_free(pCert);
        EVP_PKEY_free(pKey);
        return bOk;
    }

    std::unique_ptr<IContext> Open(const std::string& keyPem, const std::string& certPem,
                                   std::string& error) override
    {
        BIO* pKeyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
        BIO* pCertBio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
        EVP_PKEY* pKey = pKeyBio ? PEM_read_bio_PrivateKey(pKeyBio, nullptr, nullptr, nullptr) : nullptr;
        X509* pCert = pCertBio ? PEM_read_bio_X509(pCertBio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(pKeyBio);
        BIO_free(pCertBio);
        std::unique_ptr<IContext> pContext;
        if (!pKey || !pCert) {
            error = LastError("the key or its certificate cannot be read");
        } else if (SSL_CTX* pServer = NewContext(true, pCert, pKey, error)) {
            if (SSL_CTX* pClient = NewContext(false, pCert, pKey, error))
                pContext = std::make_unique<CContext>(pServer, pClient, KeyDigestOf(pCert));
            else
                SSL_CTX_free(pServer);
        }
        X509_free(pCert);
        EVP_PKEY_free(pKey);
        ERR_clear_error();
        return pContext;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) tlsmodule::IModule* KorvidTlsModule(int nVersion)
{
    if (nVersion != tlsmodule::kVersion)
        return nullptr;
    static CModule module;
    static std::once_flag once;
    std::call_once(once, [] { g_nSessionIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return &module;
}
