#pragma once
// The outbox at work: keeps what could not be sent (COutbox's file) and
// sends it again on a schedule, whenever the user asks, and at once at any
// sign that its host is back: a message from it, a delivery to it, its name
// leading to the address a message came from. A kept message is sent again
// for a day after it was written; when that day runs out the user is told,
// and it stays until the user sends or deletes it.
#include "data/MessData.h"
#include "data/Outbox.h"
#include "net/SockClt.h"
#include "platform/TimeValue.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class COutboxQueue : public QObject {
    Q_OBJECT
public:
    // The waits after each failed try, the first after the try that failed
    // before the message was kept: a PC being switched on answers within
    // minutes, one away for a meeting or lunch within the hour; after that a
    // try each half hour costs one connection attempt and nothing else. The
    // last wait repeats.
    static std::vector<std::chrono::milliseconds> DefaultWaits();
    // How long after it was written a message is still sent again on its own.
    static constexpr std::chrono::hours kGiveUpAfter {24};
    // The first try after the program starts, when the network may not be up
    // (or the first wait, when that is shorter).
    static constexpr std::chrono::seconds kFirstAfterStart {30};

    COutboxQueue(std::string strPath, quint16 nPort, std::vector<std::chrono::milliseconds> waits = DefaultWaits(),
                 QObject* pParent = nullptr);

    // Keeps recs, whose first try just failed with lastOutcome; false (the
    // user is told by the caller) when the file cannot be written.
    bool Keep(const std::vector<CMessData>& recs, std::string* error = nullptr,
              CSockClt::Outcome lastOutcome = CSockClt::Outcome::NoAnswer);
    // The same, each with its own outcome (a group's members).
    bool KeepEach(const std::vector<CMessData>& recs, const std::vector<CSockClt::Outcome>& outcomes,
                  std::string* error = nullptr);
    // Keeps recs without a try: presence shows their host away. They go
    // when it is seen, else after the first wait.
    bool KeepUntried(const std::vector<CMessData>& recs, std::string* error = nullptr);
    // The kept messages as the file has them now.
    const std::vector<CMessData>& Messages() const { return m_kept; }
    // Sends every kept message now, or one.
    void SendAllNow();
    void SendNow(const CMessData& rec);
    bool Delete(const CMessData& rec, std::string* error = nullptr);
    // The host strHost is up (a message came from that address, presence
    // saw it): what is kept for it goes now. An address takes what was
    // written as that address or as a name that leads to it (looked up); a
    // name (CP932) takes what was written so, and what waits for the
    // address that name last led to.
    void PeerSeen(const std::string& strHost);
    // Who gets TLS and which key each must show (see CSockClt): a message
    // kept for a host that speaks TLS is only ever sent to it so.
    void SetPeerTrust(IPeerTrust* pTrust) { m_pTrust = pTrust; }
    // Whether a kept message is past its day and no longer sent on its own.
    static bool GivenUp(const CMessData& rec);

    // What the queue knows of a kept message, for the outbox window.
    struct Status {
        int nFailed = 0;                            // tries that failed, in this run
        std::optional<CSockClt::Outcome> lastOutcome; // of the last failed one; none: not tried yet
        std::optional<CSockClt::KeyClash> clash;       // of a last outcome KeyChanged
        korvid::TimeValue tmNextTry = 0;            // 0: none planned (past its day, refused, under way)
        bool bSending = false;
    };
    Status StatusOf(const CMessData& rec) const;

signals:
    void changed(int nCount);
    // A try of rec ended or began (its Status changed); the list is the same.
    void statusChanged(const CMessData& rec);
    void delivered(const CMessData& rec);
    // Past its day, or refused for good (too long, a bad time): no more tries.
    void gaveUp(const CMessData& rec, CSockClt::Outcome lastOutcome);
    // A try was refused because the host showed another key than the one
    // it is known by (the message stays kept).
    void keyRefused(const CMessData& rec, const CSockClt::KeyClash& clash);
    // The file could not be read or written.
    void failed(const QString& strError);

private:
    struct Tries {
        int nFailed = 0;
        std::chrono::steady_clock::time_point next;
        bool bSending = false;
        bool bStopped = false; // refused for good: only the user sends it again
        bool bToldGivenUp = false; // its day's end is told once
        std::optional<CSockClt::Outcome> lastOutcome;
        std::optional<CSockClt::KeyClash> clash;
    };
    static std::string Key(const CMessData& rec);
    // When the day of rec runs out, on the steady clock.
    static std::chrono::steady_clock::time_point GiveUpAt(const CMessData& rec);

    void Reload();
    void Arm();
    void SendDue();
    void Send(const CMessData& rec);
    void OnOutcome(const CMessData& rec, CSockClt::Outcome outcome, const QString& strPeerAddress,
                   const std::optional<CSockClt::KeyClash>& clash = {});
    // Sends what waits for this destination, as written or where it leads.
    void HostIsBack(const std::string& strTo, const std::string& strAddress);

    COutbox m_outbox;
    quint16 m_nPort;
    IPeerTrust* m_pTrust = nullptr;
    std::vector<std::chrono::milliseconds> m_waits;
    std::vector<CMessData> m_kept;
    std::map<std::string, Tries> m_tries;
    // Outcomes of messages being kept, until Reload takes them in; none:
    // kept untried.
    std::map<std::string, std::optional<CSockClt::Outcome>> m_keptAfter;
    // Where each name destination last led (CP932 name -> address), and
    // the names being looked up because some host was seen.
    std::map<std::string, std::string> m_resolved;
    std::map<std::string, std::set<std::string>> m_lookingUp; // name -> addresses seen meanwhile
    QTimer m_timer;
    QFileSystemWatcher m_watcher;
};
