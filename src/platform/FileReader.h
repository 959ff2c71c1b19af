#pragma once
// Reads a file in pieces for a parser that takes what it can and asks for
// more, so that a large file never sits in memory whole.
#include "platform/AtomicFile.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvid {

class CFileReader {
public:
    explicit CFileReader(std::size_t nChunk = 64 * 1024);
    ~CFileReader();
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    ReadResult Open(const std::string& path);
    // Shown every piece as it is read from the file (to hash it on the way).
    void Watch(std::function<void(std::string_view bytes)> onRead) { m_onRead = std::move(onRead); }

    // Bytes read and not yet used.
    std::string_view Pending() const { return {m_pBuffer.get() + m_nBegin, m_nEnd - m_nBegin}; }
    void Consume(std::size_t n) { m_nBegin += n; }
    // Reads more behind the pending bytes. The buffer only grows (doubling)
    // when the pending bytes fill it, so its size follows the bytes that are
    // really in the file, never a length read from them. False at the end of
    // the file or on a read error (then Failed()).
    bool ReadMore();

    bool Failed() const { return m_bFailed; }
    // Closes the file and frees the buffer; Pending() is then empty.
    void Close();
    std::size_t BytesRead() const { return m_nRead; }

private:
    int m_fd = -1;
    std::unique_ptr<char[]> m_pBuffer;
    std::size_t m_nCapacity = 0;
    std::size_t m_nBegin = 0; // first pending byte
    std::size_t m_nEnd = 0;   // one past the last byte read
    std::size_t m_nRead = 0;
    bool m_bEnd = false;
    bool m_bFailed = false;
    std::function<void(std::string_view)> m_onRead;
};

} // namespace korvid
