/*
 * Takes an exclusive flock in the constructor and holds it through the open descriptor until the
 * destructor closes it.
 */
#include "platform/InstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace korvid {

CInstanceLock::CInstanceLock(const std::string& path)
{
    // Close-on-exec: a program started from ours must not keep the lock.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return;
    int nResult;
    do
        nResult = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (nResult != 0 && errno == EINTR);
    if (nResult == 0) {
        m_state = State::Held;
        return;
    }
    // errno is read before close() can change it. A lock held through another open of the file
    // gives EWOULDBLOCK.
    m_state = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
    ::close(m_fd);
    m_fd = -1;
}

CInstanceLock::~CInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace korvid
