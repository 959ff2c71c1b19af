#include "net/PairingCode.h"

// SHA-256 from Qt Core, which the program has mapped already: libcrypto is
// loaded only with the TLS module, when a connection needs it.
#include <QCryptographicHash>

#include <algorithm>

std::string PairingCode(const CKeyId& a, const CKeyId& b)
{
    if (a.IsEmpty() || b.IsEmpty())
        return {};
    const auto& low = std::min(a.Bytes(), b.Bytes());
    const auto& high = std::max(a.Bytes(), b.Bytes());
    // A label of its own, so that the code is no other use of the two IDs.
    static constexpr char kLabel[] = "Korvid pairing code v1";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(kLabel, sizeof kLabel));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(low.data()), qsizetype(low.size())));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(high.data()), qsizetype(high.size())));
    const QByteArray bytes = hash.result();
    const auto* digest = reinterpret_cast<const unsigned char*>(bytes.constData());
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string code;
    for (int i = 0; i < 16; ++i) {
        const int bit = i * 5;
        const unsigned window = (unsigned(digest[bit / 8]) << 8) | digest[bit / 8 + 1];
        if (i && i % 4 == 0)
            code += '-';
        code += kAlphabet[(window >> (11 - bit % 8)) & 31];
    }
    return code;
}
