/*
 * Carries Unix signals into the Qt event loop through a socket pair: OnSignal writes the signal
 * number at one end, the notifier wakes OnReadable at the other, and that emits signalled.
 * g_nWriteFd also marks that a watcher is installed.
 */
#include "app/SignalWatcher.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int g_nWriteFd = -1;
std::vector<int> g_installed;

void OnSignal(int nSignal)
{
    // write() may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(nSignal);
    // Nothing to do when the pipe is full: a quit is already pending.
    [[maybe_unused]] ssize_t n = ::write(g_nWriteFd, &byte, 1);
    errno = saved;
}

} // namespace

CSignalWatcher::CSignalWatcher(std::initializer_list<int> unixSignals, QObject* parent)
    : QObject(parent)
{
    if (g_nWriteFd >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0)
        return;
    ::fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(m_fds[1], F_SETFL, O_NONBLOCK);
    // Set before the handlers are installed, so that a signal arriving at once finds a valid
    // descriptor.
    g_nWriteFd = m_fds[1];
    m_pNotifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &CSignalWatcher::OnReadable);

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int nSignal : unixSignals) {
        ::sigaction(nSignal, &action, nullptr);
        g_installed.push_back(nSignal);
    }
}

CSignalWatcher::~CSignalWatcher()
{
    if (!m_pNotifier)
        return;
    // The handlers go first, so that none still writes once the descriptors are closed.
    for (int nSignal : g_installed)
        ::signal(nSignal, SIG_DFL);
    g_installed.clear();
    g_nWriteFd = -1;
    m_pNotifier.reset();
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void CSignalWatcher::OnReadable()
{
    unsigned char bytes[16];
    ssize_t n;
    // The descriptor is non-blocking, so the loop ends when the socket is drained instead of
    // hanging the event loop.
    while ((n = ::read(m_fds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            emit signalled(bytes[i]);
    }
}
