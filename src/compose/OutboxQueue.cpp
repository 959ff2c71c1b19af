#include "compose/OutboxQueue.h"

#include "platform/CodePage.h"
#include "platform/TimeValue.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace std::chrono_literals;

std::vector<std::chrono::milliseconds> COutboxQueue::DefaultWaits()
{
    return {1min, 2min, 5min, 10min, 15min, 30min};
}

COutboxQueue::COutboxQueue(std::string strPath, quint16 nPort, std::vector<std::chrono::milliseconds> waits,
                           QObject* pParent)
    : QObject(pParent)
    , m_outbox(std::move(strPath))
    , m_nPort(nPort)
    , m_waits(waits.empty() ? DefaultWaits() : std::move(waits))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &COutboxQueue::SendDue);
    // korvidctl may keep or send messages too: the file is replaced whole,
    // which the folder sees (nothing wakes while nobody touches it).
    const QString folder = QFileInfo(QString::fromStdString(m_outbox.Path())).absolutePath();
    QDir().mkpath(folder);
    m_watcher.addPath(folder);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &COutboxQueue::Reload);
    Reload();
    // What an earlier run kept waits a little for the network (no longer
    // than the first wait, which tests shorten).
    const auto firstWait = std::min<std::chrono::milliseconds>(kFirstAfterStart, m_waits.front());
    for (auto& [key, tries] : m_tries)
        tries.next = std::chrono::steady_clock::now() + firstWait;
    Arm();
}

std::string COutboxQueue::Key(const CMessData& rec)
{
    return CMessageId::Of(rec).Key();
}

bool COutboxQueue::GivenUp(const CMessData& rec)
{
    return korvid::Now() - rec.m_tmSend
         >= std::chrono::duration_cast<std::chrono::seconds>(kGiveUpAfter).count();
}

void COutboxQueue::Reload()
{
    std::string error;
    std::vector<CMessData> kept;
    if (!m_outbox.Read(kept, &error)) {
        emit failed(QString::fromStdString(error));
        return;
    }
    const bool bChanged = kept.size() != m_kept.size()
                       || !std::equal(kept.begin(), kept.end(), m_kept.begin(), COutbox::SameMessage);
    m_kept = std::move(kept);
    // New entries are tried after the first wait; gone ones are forgotten.
    std::map<std::string, Tries> tries;
    for (const CMessData& rec : m_kept) {
        const std::string key = Key(rec);
        const auto it = m_tries.find(key);
        if (it != m_tries.end())
            tries.emplace(key, it->second);
        else
            tries.emplace(key, Tries {0, std::chrono::steady_clock::now() + m_waits.front()});
    }
    m_tries = std::move(tries);
    Arm();
    if (bChanged)
        emit changed(static_cast<int>(m_kept.size()));
}

void COutboxQueue::Arm()
{
    // One timer for the earliest try; none while nothing is due.
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::time_point::max();
    for (const CMessData& rec : m_kept) {
        const Tries& tries = m_tries[Key(rec)];
        if (!tries.bSending && !tries.bStopped && !GivenUp(rec))
            next = std::min(next, tries.next);
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
        m_timer.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    m_timer.start(std::max(wait, 0ms));
}

void COutboxQueue::SendDue()
{
    const auto now = std::chrono::steady_clock::now();
    for (const CMessData& rec : std::vector<CMessData>(m_kept)) {
        const Tries& tries = m_tries[Key(rec)];
        if (!tries.bSending && !tries.bStopped && tries.next <= now && !GivenUp(rec))
            Send(rec);
    }
    Arm();
}

void COutboxQueue::SendAllNow()
{
    for (const CMessData& rec : std::vector<CMessData>(m_kept))
        Send(rec);
    Arm();
}

void COutboxQueue::SendNow(const CMessData& rec)
{
    Send(rec);
    Arm();
}

void COutboxQueue::PeerSeen(const std::string& strAddress)
{
    bool bAny = false;
    for (const CMessData& rec : std::vector<CMessData>(m_kept)) {
        if (rec.m_strTo.str() == strAddress) {
            Send(rec);
            bAny = true;
        }
    }
    if (bAny)
        Arm();
}

void COutboxQueue::Send(const CMessData& rec)
{
    Tries& tries = m_tries[Key(rec)];
    if (tries.bSending)
        return;
    tries.bSending = true;
    // One connection per kept message; it goes with the queue at exit.
    auto* pClt = new CSockClt(this);
    connect(pClt, &CSockClt::finished, this, [this, rec](CSockClt::Outcome outcome) { OnOutcome(rec, outcome); });
    pClt->Send(rec, QString::fromStdString(korvid::Cp932ToUtf8(rec.m_strTo)), m_nPort);
}

void COutboxQueue::OnOutcome(const CMessData& rec, CSockClt::Outcome outcome)
{
    const auto it = m_tries.find(Key(rec));
    if (it == m_tries.end())
        return; // deleted meanwhile
    Tries& tries = it->second;
    tries.bSending = false;
    if (outcome == CSockClt::Outcome::Sent) {
        std::string error;
        // Still kept when the file cannot be written: sent again later, which
        // the receiver takes for the message it already has.
        if (!m_outbox.Remove(rec, &error))
            emit failed(QString::fromStdString(error));
        emit delivered(rec);
        Reload();
        return;
    }
    const auto wait = m_waits[std::min<std::size_t>(static_cast<std::size_t>(tries.nFailed), m_waits.size() - 1)];
    ++tries.nFailed;
    tries.next = std::chrono::steady_clock::now() + wait;
    // Too long or a bad time never gets better (no socket may).
    tries.bStopped = !CSockClt::WorthRetrying(outcome) && outcome != CSockClt::Outcome::NoSocket;
    if (tries.bStopped || GivenUp(rec))
        emit gaveUp(rec, outcome);
    Arm();
}

bool COutboxQueue::Keep(const std::vector<CMessData>& recs, std::string* error)
{
    if (!m_outbox.Add(recs, error))
        return false;
    Reload();
    return true;
}

bool COutboxQueue::Delete(const CMessData& rec, std::string* error)
{
    if (!m_outbox.Remove(rec, error))
        return false;
    Reload();
    return true;
}
