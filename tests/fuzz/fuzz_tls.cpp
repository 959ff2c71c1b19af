// libFuzzer target: hostile bytes at port 7789 where TLS is told from plain,
// and on the TLS side of either end. The first byte picks the end: even, the
// bytes come to a receiver (a connection whose first bytes they are); odd,
// they are a receiver's answer to a sender's ClientHello. The rest is cut
// into the pieces a socket might deliver (each piece's length from one
// byte). Whatever comes, the session must neither crash nor give more than
// it was asked for, and only a finished handshake names a key.
#include "net/TlsModule.h"
#include "net/WireFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

std::unique_ptr<tlsmodule::IContext> g_pContext;

void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tlsmodule::IModule* pModule = KorvidTlsModule(tlsmodule::kVersion);
    std::string keyPem, certPem, error;
    if (!pModule || !pModule->MakeKey(keyPem, certPem, error))
        std::abort();
    g_pContext = pModule->Open(keyPem, certPem, error);
    if (!g_pContext)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool bAsSender = (data[0] & 1) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    // The first bytes: TLS exactly when a record of type 22, major version 3, starts.
    const FirstBytes kind = ClassifyFirstBytes(rest);
    if (rest.size() >= 2)
        Check((kind == FirstBytes::Tls) == (rest[0] == '\x16' && rest[1] == '\x03'));
    Check((kind == FirstBytes::Undecided) == (rest.size() == 1 && rest[0] == '\x16'));
    if (!bAsSender && kind != FirstBytes::Tls)
        return 0; // the plain path is fuzz_wire's

    std::unique_ptr<tlsmodule::ISession> pSession =
        bAsSender ? g_pContext->Client("peer") : g_pContext->Server();
    if (bAsSender) {
        Check(pSession->Handshake() == tlsmodule::Step::Again);
        Check(ClassifyFirstBytes(pSession->TakeOutgoing()) == FirstBytes::Tls); // its ClientHello
    }
    bool bReady = false;
    std::string plain;
    while (!rest.empty()) {
        const std::size_t nPiece = std::min<std::size_t>(rest.size(), 1 + static_cast<std::uint8_t>(rest[0]) * 8);
        pSession->Incoming(rest.data(), nPiece);
        rest.remove_prefix(nPiece);
        if (!bReady) {
            const tlsmodule::Step step = pSession->Handshake();
            pSession->TakeOutgoing();
            if (step == tlsmodule::Step::Failed || step == tlsmodule::Step::Closed)
                break;
            Check(step == tlsmodule::Step::Done || pSession->PeerKeyDigest().empty());
            if (step != tlsmodule::Step::Done)
                continue;
            bReady = true;
            Check(pSession->PeerKeyDigest().size() == 32);
        }
        const std::size_t nBefore = plain.size();
        const std::size_t nRoom = kMaxWireReceive - std::min(kMaxWireReceive, plain.size());
        const tlsmodule::Step step = pSession->Read(plain, nRoom);
        Check(plain.size() - nBefore <= nRoom);
        pSession->TakeOutgoing();
        if (step == tlsmodule::Step::Failed || step == tlsmodule::Step::Closed)
            break;
    }
    return 0;
}
