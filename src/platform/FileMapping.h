#pragma once
// A file's bytes mapped read-only, for the records read from it to keep
// their text in (RecordString's borrowed form) instead of in blocks of their
// own: a resident program holds every record, and the text is most of their
// bytes. The kernel keeps those pages in its file cache, where they are
// shared and can be dropped; the program counts only the pages it touched
// since it last gave them back (ReleasePages).
//
// A mapping lives while a handle or a string borrowing from it does (a
// count per mapping). It holds a read lease on the file: when another
// program opens the file for writing or cuts it, the kernel holds that
// program back while every page of the mapping becomes a copy of the
// program's own, so the strings keep the bytes they were read with; that
// mapping's pages are then never given back. A file that takes no lease is
// not mapped. A page that cannot be read anyway (the disk failed, a break
// answered too late) reads as zeros instead of ending the program, and the
// mapping says it is damaged.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvid {

class CFileMapping {
public:
    CFileMapping() noexcept = default;
    // The first nSize bytes of the file open read-only on fd (which may be
    // closed afterwards). Empty when nSize is 0, the file cannot be mapped or
    // takes no read lease (a network share, leases turned off, the file open
    // for writing somewhere).
    static CFileMapping Map(int fd, std::size_t nSize);
    // Without the lease, for tests of what a mapping does once the file
    // changes under it.
    static CFileMapping MapUnleased(int fd, std::size_t nSize);

    CFileMapping(const CFileMapping& other) noexcept;
    CFileMapping(CFileMapping&& other) noexcept;
    CFileMapping& operator=(CFileMapping other) noexcept;
    ~CFileMapping();

    explicit operator bool() const noexcept { return m_nSlot != 0; }
    std::string_view Bytes() const noexcept;
    // The mapping's number for the strings that borrow from it; 0 for none.
    std::uint16_t Slot() const noexcept { return m_nSlot; }
    // Whether a page could not be read and was read as zeros.
    bool Damaged() const noexcept;
    // The pages of [nOffset, nOffset + nLength) are no longer counted as the
    // program's; read again, they come back from the file cache.
    void ReleasePages(std::size_t nOffset, std::size_t nLength) const noexcept;

    // Every mapping's pages given back: after a walk that read all records'
    // text (a fold, an index made anew).
    static void ReleaseAllPages() noexcept;
    // How many mappings are alive, for tests.
    static std::size_t LiveMappings() noexcept;

    // A borrowing string's share of slot (never 0).
    static void Retain(std::uint16_t nSlot) noexcept;
    static void Release(std::uint16_t nSlot) noexcept;
    // ReleasePages for bytes that lie in slot's mapping.
    static void ReleasePagesOf(std::uint16_t nSlot, const char* p, std::size_t n) noexcept;

private:
    explicit CFileMapping(std::uint16_t nSlot) noexcept : m_nSlot(nSlot) {}
    static CFileMapping Map(int fd, std::size_t nSize, bool bLease);
    std::uint16_t m_nSlot = 0;
};

} // namespace korvid
