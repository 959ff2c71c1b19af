/*
 * Keeps a sliding window of unused bytes, from m_nBegin to m_nEnd, in one buffer over a file
 * descriptor. After Open succeeds, the parser looks at Pending, gives back what it used through
 * Consume and calls ReadMore for more.
 */
#include "platform/FileReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korvid {

// A capacity of 0 would stay 0 when doubled, so it starts at 1 at least.
CFileReader::CFileReader(std::size_t nChunk) : m_nCapacity(nChunk > 0 ? nChunk : 1) {}

CFileReader::~CFileReader()
{
    Close();
}

void CFileReader::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Close may run again from the destructor; -1 keeps it from closing the same number twice.
    m_fd = -1;
    m_pBuffer.reset();
    m_nBegin = m_nEnd = 0;
}

ReadResult CFileReader::Open(const std::string& path)
{
    if (path.empty())
        return ReadResult::Missing;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Error;
    // Not cleared: read() fills what is used.
    m_pBuffer.reset(new char[m_nCapacity]);
    return ReadResult::Ok;
}

bool CFileReader::ReadMore()
{
    if (m_fd < 0 || m_bEnd || m_bFailed)
        return false;
    const std::size_t nPending = m_nEnd - m_nBegin;
    // This moves the bytes, so views taken from Pending before the call no longer hold.
    if (m_nBegin > 0) {
        std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_nBegin, nPending);
        m_nBegin = 0;
        m_nEnd = nPending;
    }
    // A full buffer must grow: read() with no room returns 0, which would pass for the end. A full
    // 8-byte buffer with 3 bytes used gets 3 free; with none used, it grows to 16.
    if (m_nEnd == m_nCapacity) {
        // One piece does not hold what the parser needs: the pending bytes,
        // all read from the file, are at least half of the new size.
        std::unique_ptr<char[]> bigger(new char[m_nCapacity * 2]);
        std::memcpy(bigger.get(), m_pBuffer.get(), m_nEnd);
        m_pBuffer = std::move(bigger);
        m_nCapacity *= 2;
    }
    while (true) {
        const ssize_t n = ::read(m_fd, m_pBuffer.get() + m_nEnd, m_nCapacity - m_nEnd);
        if (n > 0) {
            if (m_onRead)
                m_onRead(std::string_view(m_pBuffer.get() + m_nEnd, static_cast<std::size_t>(n)));
            m_nEnd += static_cast<std::size_t>(n);
            m_nRead += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            m_bEnd = true;
            return false;
        }
        if (errno != EINTR) {
            m_bFailed = true;
            return false;
        }
    }
}

} // namespace korvid
