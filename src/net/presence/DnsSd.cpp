#include "net/presence/DnsSd.h"

#ifdef KORVID_WITH_AVAHI
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#endif

#ifdef KORVID_WITH_AVAHI

// -- The client library, opened when first needed ----------------------------

// libavahi-client is opened by Start, not linked: most starts find no
// system bus or end before DNS-SD is used, and the library with the D-Bus
// pages it touches would otherwise be resident in every korvid.
namespace {

struct AvahiApi {
#define KORVID_AVAHI_FUNCTIONS(X) \
    X(avahi_age) \
    X(avahi_strerror) \
    X(avahi_string_list_find) \
    X(avahi_string_list_get_pair) \
    X(avahi_string_list_new_from_array) \
    X(avahi_string_list_free) \
    X(avahi_free) \
    X(avahi_alternative_service_name) \
    X(avahi_address_snprint) \
    X(avahi_client_new) \
    X(avahi_client_free) \
    X(avahi_client_errno) \
    X(avahi_entry_group_new) \
    X(avahi_entry_group_reset) \
    X(avahi_entry_group_add_service_strlst) \
    X(avahi_entry_group_commit) \
    X(avahi_service_browser_new) \
    X(avahi_service_resolver_new) \
    X(avahi_service_resolver_free)
#define KORVID_AVAHI_MEMBER(name) decltype(&::name) name = nullptr;
    KORVID_AVAHI_FUNCTIONS(KORVID_AVAHI_MEMBER)
#undef KORVID_AVAHI_MEMBER
};

// The library's functions, or null (with why) where it cannot be opened.
// Opened once and kept: the client's callbacks may outlive any one CDnsSd.
const AvahiApi* Avahi(QString* pWhy)
{
    static AvahiApi api;
    static QString why;
    static const bool bLoaded = [] {
        void* handle = ::dlopen("libavahi-client.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            why = QStringLiteral("Avahi のクライアントライブラリがありません");
            return false;
        }
        bool bAll = true;
#define KORVID_AVAHI_LOOKUP(name) \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(handle, #name)); \
    bAll = bAll && api.name;
        KORVID_AVAHI_FUNCTIONS(KORVID_AVAHI_LOOKUP)
#undef KORVID_AVAHI_LOOKUP
        if (!bAll)
            why = QStringLiteral("Avahi のクライアントライブラリが古すぎます");
        return bAll;
    }();
    if (!bLoaded && pWhy)
        *pWhy = why;
    return bLoaded ? &api : nullptr;
}

// Whether a system bus may be reached: false only where every address the
// bus is looked for at is a socket path that is not there. Avahi fails then
// without waiting, so the library need not be opened to find that out.
bool SystemBusMayBeThere()
{
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string addresses = env && *env ? env : "unix:path=/var/run/dbus/system_bus_socket";
    size_t nStart = 0;
    while (nStart <= addresses.size()) {
        size_t nEnd = addresses.find(';', nStart);
        if (nEnd == std::string::npos)
            nEnd = addresses.size();
        const std::string address = addresses.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (address.empty())
            continue;
        if (address.rfind("unix:", 0) != 0)
            return true; // tcp:, launchd: and the like: only D-Bus can tell
        // unix:path=/x,guid=... ; abstract, dir and runtime sockets cannot be
        // looked for without connecting.
        const size_t nPath = address.find("path=");
        if (nPath == std::string::npos)
            return true;
        std::string path = address.substr(nPath + 5);
        path = path.substr(0, path.find(','));
        // Escaped paths (%xx) are rare; take them as there.
        if (path.find('%') != std::string::npos)
            return true;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return true;
    }
    return false;
}

const AvahiApi* g_avahi = nullptr; // set by Start before any callback can run

} // namespace

// -- Avahi's poll API on Qt's event loop ------------------------------------

// A watch: a notifier for reading and one for writing. Avahi may free it
// from its own callback, so it goes with deleteLater, and a freed one is
// never called again.
struct AvahiWatch : QObject {
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    QSocketNotifier* pRead = nullptr;
    QSocketNotifier* pWrite = nullptr;
    bool bFreed = false;

    void Update(AvahiWatchEvent events)
    {
        pRead->setEnabled(events & AVAHI_WATCH_IN);
        pWrite->setEnabled(events & AVAHI_WATCH_OUT);
    }
    void Fire(AvahiWatchEvent event)
    {
        if (bFreed)
            return;
        happened = event;
        callback(this, fd, event, userdata);
        if (!bFreed)
            happened = static_cast<AvahiWatchEvent>(0);
    }
};

struct AvahiTimeout : QObject {
    QTimer timer;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    bool bFreed = false;

    void Update(const timeval* tv)
    {
        if (!tv) {
            timer.stop();
            return;
        }
        // An absolute time; one already past fires at the next turn.
        const AvahiUsec nLeft = -g_avahi->avahi_age(tv);
        timer.start(static_cast<int>(std::max<AvahiUsec>(0, (nLeft + 999) / 1000)));
    }
};

namespace {

AvahiWatch* WatchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata)
{
    auto* w = new AvahiWatch;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    w->pRead = new QSocketNotifier(fd, QSocketNotifier::Read, w);
    w->pWrite = new QSocketNotifier(fd, QSocketNotifier::Write, w);
    QObject::connect(w->pRead, &QSocketNotifier::activated, w, [w] { w->Fire(AVAHI_WATCH_IN); });
    QObject::connect(w->pWrite, &QSocketNotifier::activated, w, [w] { w->Fire(AVAHI_WATCH_OUT); });
    w->Update(events);
    return w;
}

void WatchUpdate(AvahiWatch* w, AvahiWatchEvent events)
{
    w->Update(events);
}

AvahiWatchEvent WatchGetEvents(AvahiWatch* w)
{
    return w->happened;
}

void WatchFree(AvahiWatch* w)
{
    w->bFreed = true;
    w->pRead->setEnabled(false);
    w->pWrite->setEnabled(false);
    w->deleteLater();
}

AvahiTimeout* TimeoutNew(const AvahiPoll*, const timeval* tv, AvahiTimeoutCallback callback, void* userdata)
{
    auto* t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer.setSingleShot(true);
    QObject::connect(&t->timer, &QTimer::timeout, t, [t] {
        if (!t->bFreed)
            t->callback(t, t->userdata);
    });
    t->Update(tv);
    return t;
}

void TimeoutUpdate(AvahiTimeout* t, const timeval* tv)
{
    t->Update(tv);
}

void TimeoutFree(AvahiTimeout* t)
{
    t->bFreed = true;
    t->timer.stop();
    t->deleteLater();
}

const AvahiPoll kQtPoll = {nullptr, WatchNew, WatchUpdate, WatchGetEvents, WatchFree, TimeoutNew, TimeoutUpdate, TimeoutFree};

QString AvahiText(int nError)
{
    return QString::fromUtf8(g_avahi->avahi_strerror(nError));
}

// A TXT entry's value, empty when absent.
QString TxtValue(AvahiStringList* txt, const char* key)
{
    AvahiStringList* entry = g_avahi->avahi_string_list_find(txt, key);
    char* k = nullptr;
    char* v = nullptr;
    if (!entry || g_avahi->avahi_string_list_get_pair(entry, &k, &v, nullptr) != 0)
        return {};
    const QString value = v ? QString::fromUtf8(v) : QString();
    g_avahi->avahi_free(k);
    g_avahi->avahi_free(v);
    return value;
}

} // namespace

struct CDnsSd::Impl {
    CDnsSd* pOwner = nullptr;
    AvahiClient* pClient = nullptr;
    AvahiEntryGroup* pGroup = nullptr;
    AvahiServiceBrowser* pBrowser = nullptr;
    std::string strServiceName;
    std::string strName, strVersion;
    quint16 nPort = 0;
    quint32 nCapabilities = 1;
    bool bAnnounce = false;
    bool bBrowse = false;
    // Instance name to the address it resolved to, for the goodbye.
    std::map<std::string, QString> resolved;

    ~Impl() { Free(); }

    void Free()
    {
        // The browser and group go with the client.
        if (pClient)
            g_avahi->avahi_client_free(pClient);
        pClient = nullptr;
        pGroup = nullptr;
        pBrowser = nullptr;
    }

    void Publish()
    {
        if (!bAnnounce || !pClient)
            return;
        if (!pGroup)
            pGroup = g_avahi->avahi_entry_group_new(pClient, &Impl::OnGroup, this);
        if (!pGroup)
            return;
        g_avahi->avahi_entry_group_reset(pGroup);
        const std::string txtName = "name=" + strName;
        const std::string txtVersion = "version=" + strVersion;
        const std::string txtCaps = "caps=" + std::to_string(nCapabilities);
        const char* txt[] = {txtName.c_str(), txtVersion.c_str(), txtCaps.c_str()};
        AvahiStringList* pTxt = g_avahi->avahi_string_list_new_from_array(txt, 3);
        const int nError = g_avahi->avahi_entry_group_add_service_strlst(
            pGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), strServiceName.c_str(),
            kServiceType, nullptr, nullptr, nPort, pTxt);
        g_avahi->avahi_string_list_free(pTxt);
        if (nError == AVAHI_ERR_COLLISION) {
            Rename();
            return;
        }
        if (nError == 0)
            g_avahi->avahi_entry_group_commit(pGroup);
    }

    void Rename()
    {
        char* alternative = g_avahi->avahi_alternative_service_name(strServiceName.c_str());
        strServiceName = alternative;
        g_avahi->avahi_free(alternative);
        Publish();
    }

    void Browse()
    {
        if (!bBrowse || !pClient || pBrowser)
            return;
        pBrowser = g_avahi->avahi_service_browser_new(pClient, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType, nullptr,
                                             static_cast<AvahiLookupFlags>(0), &Impl::OnBrowse, this);
    }

    static void OnClient(AvahiClient* pClient, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        self->pClient = pClient; // called from within avahi_client_new, before it returns
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            if (self->pOwner && !self->pOwner->m_strError.isEmpty()) {
                self->pOwner->m_strError.clear();
                emit self->pOwner->available();
            }
            self->Publish();
            self->Browse();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (self->pGroup)
                g_avahi->avahi_entry_group_reset(self->pGroup);
            break;
        case AVAHI_CLIENT_FAILURE:
            if (self->pOwner)
                emit self->pOwner->failed(AvahiText(g_avahi->avahi_client_errno(pClient)));
            break;
        case AVAHI_CLIENT_CONNECTING:
            // No daemon (yet): the client waits for one to come. The
            // browser and group went with the daemon that left.
            self->pGroup = nullptr;
            self->pBrowser = nullptr;
            self->resolved.clear();
            if (self->pOwner) {
                self->pOwner->m_strError = QStringLiteral("Avahi のデーモンが動いていません");
                emit self->pOwner->unavailable(self->pOwner->m_strError);
            }
            break;
        }
    }

    static void OnGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        // Another PC took the name: the next free one ("山田 #2").
        if (state == AVAHI_ENTRY_GROUP_COLLISION)
            self->Rename();
    }

    static void OnBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags flags, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            // Ourselves, or another program of this machine (korvidctl
            // who beside the running Korvid): no colleague.
            if (flags & (AVAHI_LOOKUP_RESULT_OUR_OWN | AVAHI_LOOKUP_RESULT_LOCAL))
                return;
            // IPv4 addresses: an IPv6 one of the link would need its scope.
            g_avahi->avahi_service_resolver_new(self->pClient, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                       static_cast<AvahiLookupFlags>(0), &Impl::OnResolved, self);
            break;
        case AVAHI_BROWSER_REMOVE: {
            const auto it = self->resolved.find(name);
            if (it != self->resolved.end()) {
                const QString address = it->second;
                self->resolved.erase(it);
                if (self->pOwner)
                    emit self->pOwner->serviceGone(address);
            }
            break;
        }
        case AVAHI_BROWSER_FAILURE:
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED: break;
        }
    }

    static void OnResolved(AvahiServiceResolver* pResolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                           const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                           uint16_t, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX];
            g_avahi->avahi_address_snprint(text, sizeof text, address);
            QString announced = TxtValue(txt, "name");
            if (announced.isEmpty())
                announced = QString::fromUtf8(name);
            self->resolved[name] = QString::fromLatin1(text);
            if (self->pOwner)
            {
                // Without caps (or with one it cannot read) a service takes
                // plain messages only.
                bool bOk = false;
                const quint32 nCaps = TxtValue(txt, "caps").toUInt(&bOk);
                emit self->pOwner->serviceFound(QString::fromLatin1(text), announced.left(64), bOk ? nCaps : 1u);
            }
        }
        g_avahi->avahi_service_resolver_free(pResolver);
    }
};

CDnsSd::CDnsSd(QObject* parent) : QObject(parent) {}

CDnsSd::~CDnsSd()
{
    Stop();
}

bool CDnsSd::Built()
{
    return true;
}

bool CDnsSd::Start(const std::string& strName, const std::string& strVersion, quint16 nPort, bool bAnnounce,
                   bool bBrowse, quint32 nCapabilities)
{
    Stop();
    m_strError.clear();
    if (!SystemBusMayBeThere()) {
        m_strError = QStringLiteral("Avahi のデーモンが動いていません");
        return false;
    }
    g_avahi = Avahi(&m_strError);
    if (!g_avahi)
        return false;
    m_pImpl = std::make_unique<Impl>();
    m_pImpl->pOwner = this;
    m_pImpl->strName = strName;
    m_pImpl->strVersion = strVersion;
    m_pImpl->nPort = nPort;
    m_pImpl->nCapabilities = nCapabilities;
    m_pImpl->bAnnounce = bAnnounce;
    m_pImpl->bBrowse = bBrowse;
    // An instance name has at most 63 bytes; the TXT entry keeps the whole.
    m_pImpl->strServiceName = strName.empty() ? std::string("Korvid") : strName.substr(0, 63);
    while (!m_pImpl->strServiceName.empty()
           && (static_cast<unsigned char>(m_pImpl->strServiceName.back()) & 0xc0) == 0x80)
        m_pImpl->strServiceName.pop_back();
    int nError = 0;
    // Connecting is a local socket's; what follows runs on the loop.
    // Without a daemon the client waits for one (CONNECTING): Korvid may
    // start before it at login.
    AvahiClient* pClient =
        g_avahi->avahi_client_new(&kQtPoll, AVAHI_CLIENT_NO_FAIL, &Impl::OnClient, m_pImpl.get(), &nError);
    if (!pClient) {
        m_pImpl->pClient = nullptr;
        m_pImpl.reset();
        m_strError = nError == AVAHI_ERR_NO_DAEMON
                       ? QStringLiteral("Avahi のデーモンが動いていません")
                       : QStringLiteral("Avahi に接続できません（%1）").arg(AvahiText(nError));
        return false;
    }
    m_pImpl->pClient = pClient;
    return true;
}

void CDnsSd::Stop()
{
    if (m_pImpl)
        m_pImpl->pOwner = nullptr;
    m_pImpl.reset();
}

bool CDnsSd::IsRunning() const
{
    return m_pImpl && m_pImpl->pClient;
}

#else // built without Avahi

struct CDnsSd::Impl {};

CDnsSd::CDnsSd(QObject* parent) : QObject(parent) {}
CDnsSd::~CDnsSd() = default;

bool CDnsSd::Built()
{
    return false;
}

bool CDnsSd::Start(const std::string&, const std::string&, quint16, bool, bool, quint32)
{
    m_strError = QStringLiteral("DNS-SD（Avahi）なしで作られています");
    return false;
}

void CDnsSd::Stop() {}

bool CDnsSd::IsRunning() const
{
    return false;
}

#endif
