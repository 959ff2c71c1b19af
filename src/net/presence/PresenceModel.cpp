/*
 * Tracks which hosts are present, from UDP datagrams and from services found over DNS-SD. Start
 * binds one non-blocking socket; a timer then sends a hello or a probe to the targets each
 * interval, and OnReadable passes what arrives through Handle to Hear. DNS-SD events reach Hear
 * too, as datagrams made up on the spot. Hear updates the peer table, and Changed tells listeners
 * and schedules the state file. Name lookups block, so they run on detached threads and come back
 * as queued calls. Start must not be called again before Stop has closed the socket.
 */
#include "net/presence/PresenceModel.h"

#include "net/presence/DnsSd.h"

#include <QSaveFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <ifaddrs.h>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using presence::Clock;
using presence::Kind;
using presence::State;

namespace {

// Datagrams read per turn of the loop, so that a flood does not hold it.
constexpr int kReadBatch = 64;

// The first round is given this long to be answered before the address
// book is told that nobody answered.
constexpr auto kFirstAnswerWait = std::chrono::seconds(5);

sockaddr_in6 V6Address(const CNetAddress& address, quint16 nPort)
{
    sockaddr_in6 addr {};
    addr.sin6_family = AF_INET6;
    std::memcpy(&addr.sin6_addr, address.Bytes().data(), sizeof addr.sin6_addr);
    addr.sin6_port = htons(nPort);
    return addr;
}

sockaddr_in V4Address(const CNetAddress& address, quint16 nPort)
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    std::memcpy(&addr.sin_addr, address.Bytes().data() + 12, sizeof addr.sin_addr);
    addr.sin_port = htons(nPort);
    return addr;
}

} // namespace

// A name lookup may end after the model is gone; it reaches the model only
// through this, whose owner the model clears when it goes.
struct CPresenceModel::Lookup {
    // Held by a lookup thread from its test of pOwner until its call is queued, and by the
    // destructor while it clears pOwner, so the model cannot go away between the two.
    std::mutex mutex;
    CPresenceModel* pOwner = nullptr;
};

CPresenceModel::CPresenceModel(QObject* parent) : QObject(parent), m_pLookup(std::make_shared<Lookup>())
{
    m_pLookup->pOwner = this;
    connect(&m_roundTimer, &QTimer::timeout, this, &CPresenceModel::SendRound);
    connect(&m_expireTimer, &QTimer::timeout, this, &CPresenceModel::Expire);
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(200);
    connect(&m_writeTimer, &QTimer::timeout, this, &CPresenceModel::WriteStateFile);
}

CPresenceModel::~CPresenceModel()
{
    {
        // Waits for a thread that is just queuing its result. A call already queued is dropped by
        // Qt together with its receiver.
        const std::lock_guard lock(m_pLookup->mutex);
        m_pLookup->pOwner = nullptr;
    }
    Stop();
    // A write still waiting on the timer would be lost with it. Stop leaves the table as it is, so
    // the last states can still be written.
    if (m_writeTimer.isActive())
        WriteStateFile();
}

QString CPresenceModel::StateText(State state)
{
    // These words are also the second column of the state file, so whoever reads that file depends
    // on them.
    switch (state) {
    case State::Present: return QStringLiteral("在席");
    case State::Absent: return QStringLiteral("不在");
    case State::Unknown: break;
    }
    return QStringLiteral("不明");
}

bool CPresenceModel::Start(const Options& options)
{
    Q_ASSERT(m_fd < 0);
    m_options = options;
    const int off = 0;
    // With IPV6_V6ONLY off, one IPv6 socket carries IPv4 as well. The IPv4 socket is used only
    // when the kernel has no IPv6; another failure is reported rather than worked around. SendTo
    // picks the address form by m_bV6.
    m_bV6 = true;
    m_fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int nBound = -1;
    if (m_fd >= 0) {
        ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        const sockaddr_in6 addr = V6Address(CNetAddress(), options.nListenPort);
        nBound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } else if (errno == EAFNOSUPPORT) {
        m_bV6 = false;
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd >= 0) {
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_ANY);
            addr.sin_port = htons(options.nListenPort);
            nBound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        }
    }
    if (m_fd < 0 || nBound != 0) {
        // Saved first, as close may overwrite errno.
        const int nError = errno;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_strError = QString::fromLocal8Bit(std::strerror(nError));
        Changed();
        return false;
    }
    // The port is read back because a listen port of 0 lets the kernel choose one. Handle needs
    // the real number to recognise our own datagrams.
    sockaddr_storage bound {};
    socklen_t nLength = sizeof bound;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &nLength);
    m_nBoundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_pNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CPresenceModel::OnReadable);
    m_roundTimer.start(m_options.interval);
    // Peers are checked four times an interval, but no more often than every 50 ms: an interval of
    // 60 s gives 15 s, and one of 100 ms gives 50 ms rather than 25.
    m_expireTimer.start(std::max<std::chrono::milliseconds>(m_options.interval / 4, std::chrono::milliseconds(50)));
    m_firstRound = Clock::now();
    SendRound();
    StartDnsSd();
    // Tells the address book once the first answers had their time.
    QTimer::singleShot(kFirstAnswerWait + std::chrono::milliseconds(100), this, [this] { Changed(); });
    return true;
}

// Serves the first start and each restart from SetOptions alike: the old object goes first, and a
// new one is made only if there is something to publish or browse for. An error here does not fail
// Start, since the datagrams work without it; the text is kept for Diagnosis.
void CPresenceModel::StartDnsSd()
{
    delete m_pDnsSd;
    m_pDnsSd = nullptr;
    m_strDnsSdError.clear();
    const bool bAnnounce = m_options.bAnnounce && !m_options.bProbeOnly;
    if (!m_options.bDnsSd || (!bAnnounce && !m_options.bBrowse))
        return;
    m_pDnsSd = new CDnsSd(this);
    connect(m_pDnsSd, &CDnsSd::serviceFound, this, &CPresenceModel::OnServiceFound);
    connect(m_pDnsSd, &CDnsSd::serviceGone, this, &CPresenceModel::OnServiceGone);
    // The signal comes from the object itself, so it is deleted later, once control is back in the
    // event loop, and not while its own code is still running.
    connect(m_pDnsSd, &CDnsSd::failed, this, [this](const QString& strWhy) {
        m_strDnsSdError = QStringLiteral("Avahi との接続が切れました（%1）").arg(strWhy);
        m_pDnsSd->deleteLater();
        m_pDnsSd = nullptr;
        Changed();
    });
    connect(m_pDnsSd, &CDnsSd::unavailable, this, [this](const QString& strWhy) {
        m_strDnsSdError = strWhy;
        Changed();
    });
    connect(m_pDnsSd, &CDnsSd::available, this, [this] {
        m_strDnsSdError.clear();
        Changed();
    });
    if (!m_pDnsSd->Start(m_options.strName, m_options.strVersion, m_options.nMessagePort, bAnnounce,
                         m_options.bBrowse,
                         presence::kCapMessages | (m_options.bTls ? presence::kCapTls : 0u))) {
        m_strDnsSdError = m_pDnsSd->ErrorString();
        delete m_pDnsSd;
        m_pDnsSd = nullptr;
    } else {
        m_strDnsSdError = m_pDnsSd->ErrorString(); // a daemon still to come
    }
}

void CPresenceModel::OnServiceFound(const QString& strAddress, const QString& strName, quint32 nCapabilities)
{
    const auto address = CNetAddress::Parse(strAddress.toStdString());
    if (!address || !m_options.acceptList.Allows(*address) || !m_options.bBrowse)
        return;
    // The kind stays at its default, Hello, so a service found counts like a host that said hello.
    presence::Datagram d;
    d.nCapabilities = nCapabilities;
    // This name has not been through Decode, so the same bound and the same test are applied here.
    // A name that fails is emptied, and the host still counts as there.
    d.strName = presence::CutUtf8(strName.toStdString(), presence::kMaxName);
    if (!presence::IsCleanUtf8(d.strName))
        d.strName.clear();
    // Remembered so that Expire can renew the host while its service stays published, even if no
    // datagram comes from it.
    m_viaDnsSd[*address] = d.strName;
    Hear(*address, d);
}

void CPresenceModel::OnServiceGone(const QString& strAddress)
{
    const auto address = CNetAddress::Parse(strAddress.toStdString());
    // Nothing is erased when the service was never accepted, or when a goodbye datagram has
    // already removed it in Hear; then no second goodbye is made up.
    if (!address || m_viaDnsSd.erase(*address) == 0)
        return;
    presence::Datagram d;
    d.kind = Kind::Goodbye;
    // The made-up goodbye carries the name already known instead of an empty one.
    if (const presence::Peer* peer = m_table.Find(*address))
        d.strName = peer->strName;
    Hear(*address, d);
}

void CPresenceModel::Stop()
{
    delete m_pDnsSd;
    m_pDnsSd = nullptr;
    m_viaDnsSd.clear();
    // Makes a second Stop harmless, as when the destructor follows an explicit one. The DNS-SD
    // part above is taken down even without a socket.
    if (m_fd < 0)
        return;
    // Goodbyes have to go out before the socket is closed below.
    if (m_options.bAnnounce && !m_options.bProbeOnly)
        for (const CNetAddress& to : Targets())
            SendTo(to, Kind::Goodbye);
    delete m_pNotifier;
    m_pNotifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    m_roundTimer.stop();
    m_expireTimer.stop();
}

void CPresenceModel::SetOptions(const Options& options)
{
    const bool bWasAnnouncing = m_options.bAnnounce;
    // Changes that others should hear of at once, or that the published service and the browsing
    // depend on. A new interval alone only restarts the timers.
    const bool bSayAgain = options.strName != m_options.strName || options.bAnnounce != m_options.bAnnounce
                        || options.bBrowse != m_options.bBrowse || options.bTls != m_options.bTls;
    // Sent before the new options are copied, so that the goodbye goes to the old peer port under
    // the old name.
    if (m_fd >= 0 && bWasAnnouncing && !options.bAnnounce && !m_options.bProbeOnly)
        for (const CNetAddress& to : Targets())
            SendTo(to, Kind::Goodbye);
    const auto interval = m_options.interval;
    // Copied one by one: nListenPort, bProbeOnly and bDnsSd are not taken over, because the socket
    // and the role chosen at Start stay. Changing those takes a Stop and a Start.
    m_options.bAnnounce = options.bAnnounce;
    m_options.bBrowse = options.bBrowse;
    m_options.interval = options.interval;
    m_options.strName = options.strName;
    m_options.strVersion = options.strVersion;
    m_options.acceptList = options.acceptList;
    m_options.nPeerPort = options.nPeerPort;
    m_options.nMessagePort = options.nMessagePort;
    m_options.bTls = options.bTls;
    if (m_fd < 0)
        return;
    // Starting a QTimer begins its wait anew, so it is done only on a real change; otherwise
    // frequent calls would keep putting off the next round.
    if (interval != m_options.interval) {
        m_roundTimer.start(m_options.interval);
        m_expireTimer.start(std::max<std::chrono::milliseconds>(m_options.interval / 4, std::chrono::milliseconds(50)));
    }
    if (!m_options.bBrowse) {
        // Nothing is listed any more: what was shown goes.
        m_table = presence::CPresenceTable();
        Changed();
    }
    if (bSayAgain && options.bAnnounce)
        SendRound();
    if (bSayAgain)
        StartDnsSd();
}

// Builds the new list beside the old one, in the order given. An entry with the same text is
// copied with its address and its running lookup, so saving the address book again neither repeats
// lookups nor greets everyone anew.
void CPresenceModel::SetHosts(const std::vector<std::string>& hosts)
{
    std::vector<Host> next;
    next.reserve(hosts.size());
    std::vector<CNetAddress> fresh;
    for (const std::string& text : hosts) {
        if (text.empty())
            continue;
        // Kept as it was when the list only moved.
        const auto old = std::find_if(m_hosts.begin(), m_hosts.end(), [&](const Host& h) { return h.strText == text; });
        if (old != m_hosts.end()) {
            next.push_back(*old);
            continue;
        }
        Host host;
        host.strText = text;
        host.address = CNetAddress::Parse(text);
        // A literal address is known at once and greeted below. A name has to wait for its lookup,
        // and OnLookedUp greets it then.
        if (host.address)
            fresh.push_back(*host.address);
        next.push_back(std::move(host));
    }
    m_hosts = std::move(next);
    // Runs after the list is in place, because LookUp marks the stored entry as being looked up.
    for (Host& host : m_hosts)
        if (!host.address && !host.bLooking)
            LookUp(host);
    // New addresses are asked now instead of at the next round, which may be a whole interval
    // away.
    if (m_fd >= 0)
        for (const CNetAddress& to : fresh)
            SendTo(to, m_options.bAnnounce && !m_options.bProbeOnly ? Kind::Hello : Kind::Probe);
    Changed();
}

void CPresenceModel::LookUp(Host& host)
{
    // getaddrinfo blocks for as long as a silent name server makes it.
    host.bLooking = true;
    // The thread takes its own copies of the name and the shared pointer and nothing else of the
    // model, since it may outlive it.
    std::thread([pLookup = m_pLookup, name = host.strText] {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* pList = nullptr;
        std::optional<CNetAddress> found;
        // Pass 0 takes only IPv4 entries, pass 1 the others. A failed lookup leaves found empty,
        // and SendRound tries the name again.
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &pList) == 0) {
            // IPv4 first, as the sender prefers it.
            for (int pass = 0; pass < 2 && !found; ++pass)
                for (addrinfo* p = pList; p && !found; p = p->ai_next)
                    if ((p->ai_family == AF_INET) == (pass == 0))
                        found = CNetAddress::FromSockaddr(p->ai_addr);
            ::freeaddrinfo(pList);
        }
        const std::lock_guard lock(pLookup->mutex);
        if (CPresenceModel* pOwner = pLookup->pOwner)
            QMetaObject::invokeMethod(pOwner, [pOwner, name, found] { pOwner->OnLookedUp(name, found); },
                                      Qt::QueuedConnection);
    }).detach();
}

// Runs on the model's thread. The answer is matched by text because the list may have changed
// meanwhile: a host since removed matches nothing, and a text listed twice is updated in both
// places.
void CPresenceModel::OnLookedUp(const std::string& strText, std::optional<CNetAddress> address)
{
    for (Host& host : m_hosts) {
        if (host.strText != strText)
            continue;
        host.bLooking = false;
        host.address = address;
        if (address && m_fd >= 0)
            SendTo(*address, m_options.bAnnounce && !m_options.bProbeOnly ? Kind::Hello : Kind::Probe);
    }
    Changed();
}

std::vector<CNetAddress> CPresenceModel::Targets() const
{
    std::vector<CNetAddress> targets;
    for (const Host& host : m_hosts)
        if (host.address)
            targets.push_back(*host.address);
    // Colleagues found are kept up to date as well, while they are there:
    // one that left says hello to us itself when it is back (we are in its
    // book, or it would not have found us), and forged hellos from many
    // addresses do not earn each of them a hello every interval.
    for (const auto& [address, peer] : m_table.Peers())
        if (peer.state == State::Present)
            targets.push_back(address);
    // A host in the book that is also present in the table appears twice; sorting brings the two
    // together so that unique leaves one, and it gets one datagram a round.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

void CPresenceModel::SendRound()
{
    if (m_fd < 0)
        return;
    ++m_nRounds;
    // Done before the early return below, because IsOwnAddress relies on this list even in a round
    // that sends nothing.
    ReadOwnAddresses(); // a laptop's addresses come and go
    Kind kind = Kind::Hello;
    // A hello would make us known to its receiver, so when we do not announce ourselves a probe is
    // sent instead, and only if we want the answers.
    if (m_options.bProbeOnly || !m_options.bAnnounce) {
        if (!m_options.bBrowse)
            return; // invisible and not asking: nothing to send
        kind = Kind::Probe;
    }
    for (const CNetAddress& to : Targets())
        SendTo(to, kind);
    // Names whose lookup failed are tried again.
    for (Host& host : m_hosts)
        if (!host.address && !host.bLooking)
            LookUp(host);
}

// On an IPv4-only socket an IPv6 target is passed over without an error, as no address form would
// fit it.
void CPresenceModel::SendTo(const CNetAddress& to, Kind kind)
{
    if (m_bV6) {
        const sockaddr_in6 addr = V6Address(to, m_options.nPeerPort);
        SendRaw(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, kind);
    } else if (to.IsV4()) {
        const sockaddr_in addr = V4Address(to, m_options.nPeerPort);
        SendRaw(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, kind);
    }
}

void CPresenceModel::SendRaw(const sockaddr* pTo, unsigned nLength, Kind kind)
{
    presence::Datagram d;
    d.kind = kind;
    d.nPort = m_options.nMessagePort;
    d.nCapabilities = presence::kCapMessages | (m_options.bTls ? presence::kCapTls : 0u);
    d.strName = m_options.strName;
    d.strVersion = m_options.strVersion;
    const auto bytes = presence::Encode(d);
    // A full send buffer or an unreachable network loses this one; the next
    // round tries again.
    if (::sendto(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, pTo, nLength) >= 0)
        ++m_nSent;
}

void CPresenceModel::OnReadable()
{
    // One byte more than the largest datagram: a longer one is cut to 257 bytes and refused by
    // Decode for its size, where a buffer of 256 would make it look whole.
    char buf[presence::kMaxDatagram + 1];
    // What is left after 64 reads stays in the socket, and the notifier fires again on the next
    // turn of the loop.
    for (int n = 0; n < kReadBatch; ++n) {
        sockaddr_storage from {};
        socklen_t nFrom = sizeof from;
        const ssize_t nRead = ::recvfrom(m_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &nFrom);
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN, or an ICMP error of an earlier send
        }
        const auto address = CNetAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&from));
        if (address)
            Handle(*address, reinterpret_cast<const sockaddr*>(&from), nFrom, buf, static_cast<std::size_t>(nRead));
    }
}

bool CPresenceModel::IsOwnAddress(const CNetAddress& address) const
{
    static const CNetAddress kV6Loopback = *CNetAddress::Parse("::1");
    const bool bLoopback = address.IsV4() ? address.Bytes()[12] == 127 : address == kV6Loopback;
    return bLoopback || std::find(m_ownAddresses.begin(), m_ownAddresses.end(), address) != m_ownAddresses.end();
}

void CPresenceModel::ReadOwnAddresses()
{
    m_ownAddresses.clear();
    ifaddrs* pList = nullptr;
    if (::getifaddrs(&pList) != 0)
        return;
    // An interface without an address has a null ifa_addr.
    for (const ifaddrs* p = pList; p; p = p->ifa_next)
        if (p->ifa_addr)
            if (const auto address = CNetAddress::FromSockaddr(p->ifa_addr))
                m_ownAddresses.push_back(*address);
    ::freeifaddrs(pList);
}

void CPresenceModel::Handle(const CNetAddress& from, const sockaddr* pFrom, unsigned nFromLength, const char* pData,
                            std::size_t nSize)
{
    if (!m_options.acceptList.Allows(from))
        return;
    // Our own hello to a host of this machine (the book names one of its
    // addresses) comes back to our own socket: it is nobody else.
    const quint16 nFromPort = ntohs(pFrom->sa_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(pFrom)->sin6_port
                                                                  : reinterpret_cast<const sockaddr_in*>(pFrom)->sin_port);
    // Both must match: another program on this PC, sending from a port of its own, is still heard
    // and answered.
    if (nFromPort == m_nBoundPort && IsOwnAddress(from))
        return;
    const auto now = Clock::now();
    // Before reading: a flood costs a map look-up per datagram, no more.
    if (!m_limiter.Take(from, now))
        return;
    const auto d = presence::Decode(std::string_view(pData, nSize));
    if (!d)
        return;
    // Hellos and probes are answered, replies and goodbyes are not; otherwise two hosts would
    // answer each other without end. The reply goes to the exact address and port the datagram
    // came from, so a tool on any port receives it.
    if ((d->kind == Kind::Hello || d->kind == Kind::Probe) && m_options.bAnnounce && !m_options.bProbeOnly)
        SendRaw(pFrom, nFromLength, Kind::Reply);
    if (m_options.bBrowse)
        Hear(from, *d);
}

void CPresenceModel::Hear(const CNetAddress& from, const presence::Datagram& d)
{
    // Leaving, it is not kept present by a service record the daemon has
    // not withdrawn yet.
    if (d.kind == Kind::Goodbye)
        m_viaDnsSd.erase(from);
    // Read before the table changes, so that hostSeen goes out only when a host becomes present
    // and not at each further hello.
    const State before = m_table.StateOf(from);
    if (!m_table.Heard(from, d, Clock::now()))
        return;
    Changed();
    if (before != State::Present && m_table.StateOf(from) == State::Present)
        emit hostSeen(HostTextsFor(from));
}

// The address comes first, then the book's texts that stand for it. An entry written as that very
// address is not repeated.
QStringList CPresenceModel::HostTextsFor(const CNetAddress& address) const
{
    QStringList texts {QString::fromStdString(address.ToString())};
    for (const Host& host : m_hosts) {
        const QString text = QString::fromStdString(host.strText);
        if (host.address == address && !texts.contains(text))
            texts.append(text);
    }
    return texts;
}

// Published services are renewed before old peers are timed out; the other way round, a host
// silent on UDP could lapse although its service is still there. With an interval of 60 s a peer
// times out after 90 s.
void CPresenceModel::Expire()
{
    // A service still published is there, heard or not on UDP.
    for (const auto& [address, name] : m_viaDnsSd) {
        presence::Datagram d;
        d.strName = name;
        m_table.Heard(address, d, Clock::now());
    }
    // Heard twice an interval (its hello, its reply to ours): one and a half
    // intervals of silence is more than one datagram lost.
    if (!m_table.Expire(Clock::now(), m_options.interval * 3 / 2).empty())
        Changed();
}

// The book is asked first: a listed name without an address yet is unknown. A text not in the book
// may still be a literal address.
State CPresenceModel::StateOf(const std::string& host) const
{
    for (const Host& h : m_hosts)
        if (h.strText == host)
            return h.address ? m_table.StateOf(*h.address) : State::Unknown;
    const auto address = CNetAddress::Parse(host);
    return address ? m_table.StateOf(*address) : State::Unknown;
}

bool CPresenceModel::IsKnown(const CNetAddress& address) const
{
    // An entry still without an address holds an empty optional, which equals no address, so it
    // cannot match by accident.
    return m_table.StateOf(address) == State::Present
        || std::any_of(m_hosts.begin(), m_hosts.end(), [&](const Host& h) { return h.address == address; });
}

// A listed host's address replaces the parsed one, even when it is still missing; the result is
// then an empty string.
QString CPresenceModel::AddressOf(const std::string& host) const
{
    std::optional<CNetAddress> address = CNetAddress::Parse(host);
    for (const Host& h : m_hosts)
        if (h.strText == host)
            address = h.address;
    return address ? QString::fromStdString(address->ToString()) : QString();
}

bool CPresenceModel::AnnouncesTls(const std::string& host) const
{
    std::optional<CNetAddress> address = CNetAddress::Parse(host);
    for (const Host& h : m_hosts)
        if (h.strText == host)
            address = h.address;
    const presence::Peer* peer = address ? m_table.Find(*address) : nullptr;
    // False also for a host not heard from, so it does not prove that the host lacks TLS.
    return peer && (peer->nCapabilities & presence::kCapTls) != 0;
}

QString CPresenceModel::AnnouncedName(const std::string& host) const
{
    std::optional<CNetAddress> address = CNetAddress::Parse(host);
    for (const Host& h : m_hosts)
        if (h.strText == host)
            address = h.address;
    const presence::Peer* peer = address ? m_table.Find(*address) : nullptr;
    // Empty both for a host not heard from and for one that gave no name.
    return peer ? QString::fromStdString(peer->strName) : QString();
}

std::vector<CPresenceModel::Colleague> CPresenceModel::Heard() const
{
    std::vector<Colleague> all;
    for (const auto& [address, peer] : m_table.Peers())
        all.push_back({QString::fromStdString(peer.strName), QString::fromStdString(address.ToString()), peer.state,
                       (peer.nCapabilities & presence::kCapTls) != 0});
    return all;
}

// Like Heard, but without peers at an address the book already has. While a listed name is still
// being looked up, its host can appear here, and it drops out once the address is known.
std::vector<CPresenceModel::Colleague> CPresenceModel::Found() const
{
    std::vector<Colleague> found;
    for (const auto& [address, peer] : m_table.Peers()) {
        const bool bListed = std::any_of(m_hosts.begin(), m_hosts.end(),
                                         [&](const Host& h) { return h.address == address; });
        if (!bListed)
            found.push_back({QString::fromStdString(peer.strName), QString::fromStdString(address.ToString()),
                             peer.state, (peer.nCapabilities & presence::kCapTls) != 0});
    }
    return found;
}

// Gives the first cause that applies, from the nearest (switched off, no socket) to the farthest
// (a closed port), or an empty text when there is nothing to report.
QString CPresenceModel::Diagnosis() const
{
    if (!m_options.bBrowse)
        return QStringLiteral("在席の確認は設定で切られています。");
    if (m_fd < 0)
        return m_strError.isEmpty() ? QString()
                                    : QStringLiteral("在席の確認に UDP %1 番を使えません（%2）。")
                                          .arg(m_options.nListenPort)
                                          .arg(m_strError);
    // A single peer is enough, whatever its state now: something did get through.
    if (!m_table.Peers().empty())
        return {};
    const bool bAnyAddress = std::any_of(m_hosts.begin(), m_hosts.end(), [](const Host& h) { return h.address.has_value(); });
    if (!bAnyAddress)
        return m_hosts.empty() ? QStringLiteral("在席を尋ねる宛先がありません。")
                               : QStringLiteral("宛先のアドレスを引けず、在席を尋ねられません。");
    // Too early to call it silence. Start sets a timer for just after this wait that calls
    // Changed, so listeners have cause to ask again.
    if (Clock::now() - m_firstRound < kFirstAnswerWait)
        return {};
    const QString dnssd = m_strDnsSdError.isEmpty() ? QString() : QStringLiteral("（%1）").arg(m_strDnsSdError);
    return QStringLiteral("どの宛先からも在席の返事がありません%1。UDP %2 番がファイアウォールで閉じられているようです"
                          "（開け方は README に）。")
        .arg(dnssd)
        .arg(m_options.nPeerPort);
}

void CPresenceModel::Changed()
{
    emit changed();
    // A running timer is not started again, so a burst of changes gives one write, about 200 ms
    // after the first of them, and steady changes cannot hold it back.
    if (!m_strStateFile.isEmpty() && !m_writeTimer.isActive())
        m_writeTimer.start();
}

void CPresenceModel::WriteStateFile()
{
    // Replaced whole, so a reader never sees half of it.
    QSaveFile file(m_strStateFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // One line per peer: address, state, name and, if announced, TLS, divided by tabs. Names
    // cannot break this format, since Decode and OnServiceFound both keep out control characters,
    // tabs and line breaks among them.
    for (const Colleague& c : Heard())
        file.write((c.strAddress + u'\t' + StateText(c.state) + u'\t' + c.strName
                    + (c.bTls ? QStringLiteral("\tTLS") : QString()) + u'\n')
                       .toUtf8());
    file.commit();
}
