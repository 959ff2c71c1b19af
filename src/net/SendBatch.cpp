/*
 * Runs a queue of destinations through at most kParallel CSockClt objects. Start fills the slots,
 * and each client's finished signal records a result and starts the next destination, until none
 * is waiting or running.
 */
#include "net/SendBatch.h"

#include "platform/CodePage.h"

#include <algorithm>

CSendBatch::CSendBatch(const CMessData& rec, std::vector<Destination> destinations, quint16 nPort,
                       QObject* pParent, IPeerTrust* pTrust)
    : QObject(pParent)
    , m_rec(rec)
    , m_waiting(destinations.begin(), destinations.end())
    , m_nPort(nPort)
    , m_pTrust(pTrust)
{
}

bool CSendBatch::AllSent() const
{
    // Looks only at the results so far, so it tells of the whole batch only after finished().
    return std::all_of(m_results.begin(), m_results.end(),
                       [](const Result& r) { return r.outcome == CSockClt::Outcome::Sent; });
}

bool CSendBatch::Start()
{
    if (m_waiting.empty()) {
        // Outcomes always come after Start returned.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit finished();
                deleteLater();
            },
            Qt::QueuedConnection);
        return true;
    }
    bool bSockets = true;
    // StartNext stands first in the &&, so that it runs even after a failure. Of 20 destinations 8
    // start here and 12 wait.
    while (m_nRunning < kParallel && !m_waiting.empty())
        bSockets = StartNext() && bSockets;
    return bSockets;
}

bool CSendBatch::StartNext()
{
    Result result {m_waiting.front(), m_rec, CSockClt::Outcome::NoAnswer, {}};
    m_waiting.pop_front();
    result.rec.m_strTo = result.destination.strAddress;
    ++m_nRunning;
    auto* pClt = new CSockClt(this);
    pClt->SetPeerTrust(m_pTrust);
    connect(pClt, &CSockClt::finished, this, [this, pClt, result](CSockClt::Outcome outcome) mutable {
        --m_nRunning;
        result.outcome = outcome;
        result.clash = pClt->Clash();
        m_results.push_back(result);
        // The reference points into m_results, and a later push_back may move it: a slot that
        // keeps the result must copy it.
        emit oneFinished(m_results.back());
        if (!m_waiting.empty()) {
            StartNext();
        } else if (m_nRunning == 0) {
            emit finished();
            deleteLater();
        }
    });
    return pClt->Send(result.rec, QString::fromStdString(korvid::Cp932ToUtf8(result.rec.m_strTo)), m_nPort);
}
