#pragma once
// One message to several destinations (a group of the address book), a few
// connections at a time so that a large group neither waits on each member
// in turn nor opens a socket for all of them at once. Reports each outcome
// as it comes, then finished() once, and deletes itself.
#include "data/MessData.h"
#include "net/SockClt.h"

#include <QObject>
#include <QString>

#include <deque>
#include <optional>
#include <string>
#include <vector>

class CSendBatch : public QObject {
    Q_OBJECT
public:
    // Sends under way at once: thirty members take four rounds of a few
    // hundred milliseconds each when all answer, and no member that is off
    // holds up more than one slot for the 20 s it takes to give up on it.
    static constexpr int kParallel = 8;

    struct Destination {
        std::string strName;    // CP932, as the address book shows it
        std::string strAddress; // CP932, the host name or address
    };
    struct Result {
        Destination destination;
        CMessData rec; // as sent: m_strTo is the destination's address
        CSockClt::Outcome outcome = CSockClt::Outcome::NoAnswer;
        std::optional<CSockClt::KeyClash> clash; // of a KeyChanged send
        // The outcome's text for the user (naming both keys of a clash).
        QString Text() const { return CSockClt::OutcomeText(outcome, clash); }
    };

    // rec goes to each destination with its m_strTo set to that address;
    // pTrust decides which go over TLS (see CSockClt::SetPeerTrust).
    CSendBatch(const CMessData& rec, std::vector<Destination> destinations, quint16 nPort,
               QObject* pParent = nullptr, IPeerTrust* pTrust = nullptr);
    // False when a socket could not be had (its outcome still follows): the
    // caller may skip what else it meant to do with the message.
    bool Start();

    const std::vector<Result>& Results() const { return m_results; }
    bool AllSent() const;

signals:
    void oneFinished(const CSendBatch::Result& result);
    void finished();

private:
    bool StartNext();

    CMessData m_rec;
    std::deque<Destination> m_waiting;
    quint16 m_nPort;
    IPeerTrust* m_pTrust;
    int m_nRunning = 0;
    std::vector<Result> m_results;
};
