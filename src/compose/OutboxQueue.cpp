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
    for (auto& [key, tries] : m_tries) {
        tries.nFailed = 0;
        tries.next = std::chrono::steady_clock::now() + firstWait;
    }
    // What ran out of its day while no Korvid ran was not told then: it
    // is in the window and the count, and not announced at every start.
    for (const CMessData& rec : m_kept)
        if (GivenUp(rec))
            m_tries[Key(rec)].bToldGivenUp = true;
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

std::chrono::steady_clock::time_point COutboxQueue::GiveUpAt(const CMessData& rec)
{
    const korvid::TimeValue nLeft =
        rec.m_tmSend + std::chrono::duration_cast<std::chrono::seconds>(kGiveUpAfter).count() - korvid::Now();
    return std::chrono::steady_clock::now() + std::chrono::seconds(std::max<korvid::TimeValue>(nLeft, 0));
}

COutboxQueue::Status COutboxQueue::StatusOf(const CMessData& rec) const
{
    Status status;
    const auto it = m_tries.find(Key(rec));
    if (it == m_tries.end())
        return status;
    const Tries& tries = it->second;
    status.nFailed = tries.nFailed;
    status.lastOutcome = tries.lastOutcome;
    status.clash = tries.clash;
    status.bSending = tries.bSending;
    if (!tries.bSending && !tries.bStopped && !GivenUp(rec)) {
        const auto wait = std::chrono::duration_cast<std::chrono::seconds>(tries.next - std::chrono::steady_clock::now());
        status.tmNextTry = korvid::Now() + std::max<korvid::TimeValue>(wait.count(), 0);
    }
    return status;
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
    // New entries were kept after a try that failed (here or in korvidctl):
    // the next comes after the first wait. Gone ones are forgotten.
    std::map<std::string, Tries> tries;
    for (const CMessData& rec : m_kept) {
        const std::string key = Key(rec);
        const auto it = m_tries.find(key);
        if (it != m_tries.end()) {
            tries.emplace(key, it->second);
            continue;
        }
        Tries fresh;
        fresh.nFailed = 1;
        fresh.next = std::chrono::steady_clock::now() + m_waits.front();
        if (const auto after = m_keptAfter.find(key); after != m_keptAfter.end()) {
            fresh.lastOutcome = after->second;
            fresh.nFailed = after->second ? 1 : 0;
        }
        fresh.bToldGivenUp = GivenUp(rec);
        tries.emplace(key, fresh);
    }
    m_tries = std::move(tries);
    m_keptAfter.clear();
    Arm();
    if (bChanged)
        emit changed(static_cast<int>(m_kept.size()));
}

void COutboxQueue::Arm()
{
    // One timer for the earliest try or the earliest end of a day to be
    // told; none while nothing is due.
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::time_point::max();
    for (const CMessData& rec : m_kept) {
        const Tries& tries = m_tries[Key(rec)];
        if (!tries.bSending && !tries.bStopped && !GivenUp(rec))
            next = std::min(next, tries.next);
        // A try under way tells the day's end itself when it fails.
        if (!tries.bToldGivenUp && !tries.bStopped && !tries.bSending)
            next = std::min(next, GiveUpAt(rec));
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
        Tries& tries = m_tries[Key(rec)];
        if (tries.bStopped)
            continue;
        if (GivenUp(rec)) {
            // Its day ran out between two tries (one under way tells it
            // when it fails).
            if (!tries.bToldGivenUp && !tries.bSending) {
                tries.bToldGivenUp = true;
                emit gaveUp(rec, tries.lastOutcome.value_or(CSockClt::Outcome::NoAnswer));
                emit statusChanged(rec);
            }
        } else if (!tries.bSending && tries.next <= now) {
            Send(rec);
        }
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

void COutboxQueue::PeerSeen(const std::string& strHost)
{
    // An address, or a destination as written in the address book (presence
    // names a host either way).
    if (CSockClt::LooksLikeAddress(QString::fromStdString(korvid::Cp932ToUtf8(strHost)))) {
        HostIsBack({}, strHost);
        return;
    }
    const auto known = m_resolved.find(strHost);
    HostIsBack(strHost, known != m_resolved.end() ? known->second : std::string());
}

void COutboxQueue::HostIsBack(const std::string& strTo, const std::string& strAddress)
{
    bool bAny = false;
    std::set<std::string> names; // to look up: where they lead now is not known
    for (const CMessData& rec : std::vector<CMessData>(m_kept)) {
        const std::string to = rec.m_strTo.str();
        const QString host = QString::fromStdString(korvid::Cp932ToUtf8(to)).trimmed();
        const bool bAddress = CSockClt::LooksLikeAddress(host);
        if ((!strTo.empty() && to == strTo) || (bAddress && host.toStdString() == strAddress)) {
            Send(rec);
            bAny = true;
        } else if (!bAddress && !strAddress.empty()) {
            const auto known = m_resolved.find(to);
            if (known != m_resolved.end() && known->second == strAddress) {
                Send(rec);
                bAny = true;
            } else if (!m_tries[Key(rec)].bSending) {
                names.insert(to);
            }
        }
    }
    if (bAny)
        Arm();
    // A name may lead elsewhere since (DHCP): looked up, one lookup a name
    // at a time, the addresses seen meanwhile kept for its answer.
    for (const std::string& name : names) {
        const auto [it, bNew] = m_lookingUp.try_emplace(name);
        it->second.insert(strAddress);
        if (!bNew)
            continue;
        auto* pLookup = new CHostLookup(this);
        connect(pLookup, &CHostLookup::found, this, [this, name](const QString& strFound) {
            const std::set<std::string> seen = m_lookingUp[name];
            m_lookingUp.erase(name);
            if (strFound.isEmpty())
                return;
            m_resolved[name] = strFound.toStdString();
            if (seen.contains(strFound.toStdString()))
                HostIsBack(name, {});
        });
        if (!pLookup->Start(QString::fromStdString(korvid::Cp932ToUtf8(name)))) {
            m_lookingUp.erase(name);
            delete pLookup;
        }
    }
}

void COutboxQueue::Send(const CMessData& rec)
{
    Tries& tries = m_tries[Key(rec)];
    if (tries.bSending)
        return;
    tries.bSending = true;
    // One connection per kept message; it goes with the queue at exit.
    auto* pClt = new CSockClt(this);
    pClt->SetPeerTrust(m_pTrust);
    connect(pClt, &CSockClt::finished, this, [this, rec, pClt](CSockClt::Outcome outcome) {
        OnOutcome(rec, outcome, pClt->PeerAddress(), pClt->Clash());
    });
    pClt->Send(rec, QString::fromStdString(korvid::Cp932ToUtf8(rec.m_strTo)), m_nPort);
    emit statusChanged(rec);
}

void COutboxQueue::OnOutcome(const CMessData& rec, CSockClt::Outcome outcome, const QString& strPeerAddress,
                             const std::optional<CSockClt::KeyClash>& clash)
{
    const std::string to = rec.m_strTo.str();
    if (!strPeerAddress.isEmpty())
        m_resolved[to] = strPeerAddress.toStdString();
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
        // The host is back: the rest kept for it goes now, not at its own try.
        HostIsBack(to, strPeerAddress.toStdString());
        return;
    }
    ++tries.nFailed;
    tries.lastOutcome = outcome;
    tries.clash = clash;
    if (outcome == CSockClt::Outcome::KeyChanged && clash)
        emit keyRefused(rec, *clash);
    const auto wait = m_waits[std::min<std::size_t>(static_cast<std::size_t>(tries.nFailed - 1), m_waits.size() - 1)];
    tries.next = std::chrono::steady_clock::now() + wait;
    // A name nobody knows, an impossible address, too long or a bad time
    // never gets better (no socket may).
    tries.bStopped = !CSockClt::WorthRetrying(outcome) && outcome != CSockClt::Outcome::NoSocket;
    if (tries.bStopped || GivenUp(rec)) {
        tries.bToldGivenUp = true;
        emit gaveUp(rec, outcome);
    }
    emit statusChanged(rec);
    Arm();
}

bool COutboxQueue::Keep(const std::vector<CMessData>& recs, std::string* error, CSockClt::Outcome lastOutcome)
{
    return KeepEach(recs, std::vector<CSockClt::Outcome>(recs.size(), lastOutcome), error);
}

bool COutboxQueue::KeepEach(const std::vector<CMessData>& recs, const std::vector<CSockClt::Outcome>& outcomes,
                            std::string* error)
{
    if (!m_outbox.Add(recs, error))
        return false;
    for (std::size_t i = 0; i < recs.size() && i < outcomes.size(); ++i)
        m_keptAfter[Key(recs[i])] = outcomes[i];
    Reload();
    return true;
}

bool COutboxQueue::KeepUntried(const std::vector<CMessData>& recs, std::string* error)
{
    if (!m_outbox.Add(recs, error))
        return false;
    for (const CMessData& rec : recs)
        m_keptAfter[Key(rec)] = std::nullopt;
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
