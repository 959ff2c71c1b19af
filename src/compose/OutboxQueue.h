#pragma once
// The outbox at work: keeps what could not be sent (COutbox's file) and
// sends it again on a schedule, whenever the user asks, and at once when a
// message arrives from the host it is for (that host is evidently back).
// A kept message is sent again for a day after it was written; after that
// it stays until the user sends or deletes it.
#include "data/MessData.h"
#include "data/Outbox.h"
#include "net/SockClt.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

class COutboxQueue : public QObject {
    Q_OBJECT
public:
    // The waits after each failed try: a PC being switched on answers within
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

    // Keeps recs; false (the user is told by the caller) when the file
    // cannot be written.
    bool Keep(const std::vector<CMessData>& recs, std::string* error = nullptr);
    // The kept messages as the file has them now.
    const std::vector<CMessData>& Messages() const { return m_kept; }
    // Sends every kept message now, or one.
    void SendAllNow();
    void SendNow(const CMessData& rec);
    bool Delete(const CMessData& rec, std::string* error = nullptr);
    // A message came from strAddress: what is kept for it goes now.
    void PeerSeen(const std::string& strAddress);
    // Whether a kept message is past its day and no longer sent on its own.
    static bool GivenUp(const CMessData& rec);

signals:
    void changed(int nCount);
    void delivered(const CMessData& rec);
    // Past its day, or refused for good (too long, a bad time): no more tries.
    void gaveUp(const CMessData& rec, CSockClt::Outcome lastOutcome);
    // The file could not be read or written.
    void failed(const QString& strError);

private:
    struct Tries {
        int nFailed = 0;
        std::chrono::steady_clock::time_point next;
        bool bSending = false;
        bool bStopped = false; // refused for good: only the user sends it again
    };
    static std::string Key(const CMessData& rec);

    void Reload();
    void Arm();
    void SendDue();
    void Send(const CMessData& rec);
    void OnOutcome(const CMessData& rec, CSockClt::Outcome outcome);

    COutbox m_outbox;
    quint16 m_nPort;
    std::vector<std::chrono::milliseconds> m_waits;
    std::vector<CMessData> m_kept;
    std::map<std::string, Tries> m_tries;
    QTimer m_timer;
    QFileSystemWatcher m_watcher;
};
