#include "platform/FileMapping.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace korvid {

namespace {

// A fixed table, so that the SIGBUS handler can look a fault up without a
// lock or an allocation. Slot 0 means none.
constexpr std::size_t kSlots = 1024;

struct Entry {
    std::atomic<char*> pBase {nullptr};
    std::atomic<std::size_t> nSize {0};
    std::atomic<std::uint32_t> nRefs {0};
    // The descriptor that holds the read lease, -1 for none (yet).
    std::atomic<int> nLeaseFd {-1};
    std::atomic<std::uint32_t> nAdvising {0}; // madvise calls in flight
    std::atomic<std::uint32_t> nInHandler {0}; // break handlers looking at the slot
    std::atomic<bool> bDamaged {false};
    // Set once when the lease breaks: from then on the pages are the
    // program's own copies and are never given back.
    std::atomic<bool> bPrivate {false};
    // A break waiting for a madvise in flight to end; whoever ends last
    // copies the pages and lets the lease go.
    std::atomic<bool> bBreakPending {false};
    std::atomic<bool> bWritable {false}; // the pages are being copied in place
};

Entry g_slots[kSlots];
std::mutex g_mutex; // taking and freeing slots; ReleaseAllPages against munmap
struct sigaction g_previous {};
struct sigaction g_previousIo {};

// The signal a lease break comes with. SIGIO itself, named with F_SETSIG so
// that it carries the descriptor; two breaks at once may come as one signal,
// so the handler asks every leased slot.
constexpr int kLeaseSignal = SIGIO;

std::size_t PageSize()
{
    static const std::size_t n = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return n;
}

// A page of a mapping that the file no longer backs (or the disk could not
// read) becomes a page of zeros, and the read goes on; any other fault is
// handed to whoever handled SIGBUS before.
void OnBusError(int nSignal, siginfo_t* info, void* context)
{
    auto* addr = static_cast<char*>(info->si_addr);
    for (Entry& slot : g_slots) {
        char* base = slot.pBase.load(std::memory_order_acquire);
        if (!base || addr < base || addr >= base + slot.nSize.load(std::memory_order_relaxed))
            continue;
        const auto page = reinterpret_cast<std::uintptr_t>(addr) & ~(std::uintptr_t(PageSize()) - 1);
        const int nSaved = errno;
        // Writable while a break copies the pages: the copy writes each page.
        const int nProt = slot.bWritable.load(std::memory_order_acquire) ? PROT_READ | PROT_WRITE : PROT_READ;
        void* zeros = ::mmap(reinterpret_cast<void*>(page), PageSize(), nProt,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = nSaved;
        if (zeros != MAP_FAILED) {
            slot.bDamaged.store(true, std::memory_order_relaxed);
            return;
        }
        break;
    }
    if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
        g_previous.sa_sigaction(nSignal, info, context);
        return;
    }
    // The fault comes again on return, under the previous disposition.
    ::sigaction(SIGBUS, &g_previous, nullptr);
}

// The mapping's bytes, as the file holds them now, moved into memory of the
// program's own at the same address, and the lease let go: the other
// program's open goes on, and what it writes (or cuts: a truncation takes
// even copied pages of a file mapping away) no longer shows here. The copy
// goes in with mremap, so a thread reading the bytes meanwhile sees the
// same bytes before and after. Async-signal-safe; called once per slot.
void CopyPagesAndLetGo(Entry& slot)
{
    char* base = slot.pBase.load(std::memory_order_acquire);
    const std::size_t nPage = PageSize();
    const std::size_t nSize = (slot.nSize.load(std::memory_order_relaxed) + nPage - 1) / nPage * nPage;
    const int nSaved = errno;
    bool bMoved = false;
    void* copy = ::mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy != MAP_FAILED) {
        std::memcpy(copy, base, nSize);
        ::mprotect(copy, nSize, PROT_READ);
        bMoved = ::mremap(copy, nSize, nSize, MREMAP_MAYMOVE | MREMAP_FIXED, base) != MAP_FAILED;
        if (!bMoved)
            ::munmap(copy, nSize);
    }
    if (!bMoved) {
        // No memory for a copy: each page copied where it lies (its first
        // byte written back to itself) still keeps it from being written
        // over, though not from being cut.
        slot.bWritable.store(true, std::memory_order_release);
        if (::mprotect(base, nSize, PROT_READ | PROT_WRITE) == 0) {
            for (std::size_t n = 0; n < nSize; n += nPage) {
                volatile char* p = base + n;
                *p = *p;
            }
            ::mprotect(base, nSize, PROT_READ);
        }
        slot.bWritable.store(false, std::memory_order_release);
    }
    ::fcntl(slot.nLeaseFd.load(std::memory_order_acquire), F_SETLEASE, F_UNLCK);
    errno = nSaved;
}

// The lease of slot is breaking. Pages being given back now (madvise) would
// come back from the file after the copy; the last such call does the copy.
void BreakLease(Entry& slot)
{
    if (slot.bPrivate.exchange(true, std::memory_order_seq_cst))
        return;
    if (slot.nAdvising.load(std::memory_order_seq_cst) == 0) {
        CopyPagesAndLetGo(slot);
        return;
    }
    slot.bBreakPending.store(true, std::memory_order_seq_cst);
    if (slot.nAdvising.load(std::memory_order_seq_cst) == 0
        && slot.bBreakPending.exchange(false, std::memory_order_seq_cst))
        CopyPagesAndLetGo(slot);
}

bool LeaseBreaking(int fd, const siginfo_t* info)
{
    if (info && info->si_code == POLL_MSG && info->si_fd == fd)
        return true;
    const int nSaved = errno;
    const int nType = ::fcntl(fd, F_GETLEASE);
    errno = nSaved;
    return nType != F_RDLCK;
}

// Another program opens a mapped file for writing or cuts it: the kernel
// holds it back until the lease is let go (or lease-break-time passes).
void OnLeaseBreak(int nSignal, siginfo_t* info, void* context)
{
    for (Entry& slot : g_slots) {
        // Counted before the base is looked at: the slot is not unmapped
        // (nor taken again) while a handler on another thread is in it.
        slot.nInHandler.fetch_add(1, std::memory_order_seq_cst);
        const bool bMapped = slot.pBase.load(std::memory_order_seq_cst) != nullptr;
        const int fd = slot.nLeaseFd.load(std::memory_order_seq_cst);
        if (bMapped && fd >= 0
            && !slot.bPrivate.load(std::memory_order_seq_cst) && LeaseBreaking(fd, info))
            BreakLease(slot);
        slot.nInHandler.fetch_sub(1, std::memory_order_seq_cst);
    }
    // Whoever asked for SIGIO before us gets it too.
    if ((g_previousIo.sa_flags & SA_SIGINFO) && g_previousIo.sa_sigaction)
        g_previousIo.sa_sigaction(nSignal, info, context);
    else if (!(g_previousIo.sa_flags & SA_SIGINFO) && g_previousIo.sa_handler != SIG_DFL
             && g_previousIo.sa_handler != SIG_IGN)
        g_previousIo.sa_handler(nSignal);
}

void InstallHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previous);
        struct sigaction onBreak {};
        onBreak.sa_sigaction = OnLeaseBreak;
        onBreak.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&onBreak.sa_mask);
        ::sigaction(kLeaseSignal, &onBreak, &g_previousIo);
    });
}

// A madvise(MADV_DONTNEED) of slot's pages, unless they are copies of the
// program's own now (from the file they would come back changed).
void GiveBack(Entry& slot, char* p, std::size_t n)
{
    slot.nAdvising.fetch_add(1, std::memory_order_seq_cst);
    if (!slot.bPrivate.load(std::memory_order_seq_cst))
        ::madvise(p, n, MADV_DONTNEED);
    if (slot.nAdvising.fetch_sub(1, std::memory_order_seq_cst) == 1
        && slot.bBreakPending.exchange(false, std::memory_order_seq_cst))
        CopyPagesAndLetGo(slot);
}

Entry& At(std::uint16_t nSlot)
{
    return g_slots[nSlot];
}

} // namespace

CFileMapping CFileMapping::Map(int fd, std::size_t nSize)
{
    return Map(fd, nSize, true);
}

CFileMapping CFileMapping::MapUnleased(int fd, std::size_t nSize)
{
    return Map(fd, nSize, false);
}

CFileMapping CFileMapping::Map(int fd, std::size_t nSize, bool bLease)
{
    if (fd < 0 || nSize == 0)
        return {};
    InstallHandler();
    // A descriptor of our own holds the lease; the kernel names it in the
    // break signal.
    const int nLeaseFd = bLease ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (bLease && (nLeaseFd < 0 || ::fcntl(nLeaseFd, F_SETSIG, kLeaseSignal) != 0)) {
        if (nLeaseFd >= 0)
            ::close(nLeaseFd);
        return {};
    }
    void* base = ::mmap(nullptr, nSize, PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) {
        if (nLeaseFd >= 0)
            ::close(nLeaseFd);
        return {};
    }
    std::uint16_t nSlot = 0;
    {
        const std::lock_guard lock(g_mutex);
        for (std::size_t i = 1; i < kSlots && !nSlot; ++i) {
            Entry& slot = g_slots[i];
            if (slot.pBase.load(std::memory_order_relaxed))
                continue;
            slot.nSize.store(nSize, std::memory_order_relaxed);
            slot.bDamaged.store(false, std::memory_order_relaxed);
            slot.bPrivate.store(false, std::memory_order_relaxed);
            slot.bBreakPending.store(false, std::memory_order_relaxed);
            slot.nLeaseFd.store(-1, std::memory_order_relaxed);
            slot.nRefs.store(1, std::memory_order_relaxed);
            slot.pBase.store(static_cast<char*>(base), std::memory_order_seq_cst);
            nSlot = static_cast<std::uint16_t>(i);
        }
    }
    if (!nSlot) {
        ::munmap(base, nSize); // the table is full: the caller reads the file instead
        if (nLeaseFd >= 0)
            ::close(nLeaseFd);
        return {};
    }
    CFileMapping mapping(nSlot);
    if (!bLease)
        return mapping;
    // The lease is taken once the slot is there for the handler to find.
    // Refused (a network share, leases turned off, the file open for writing
    // somewhere): another program could change the bytes under us unseen, so
    // the caller reads the file into memory of its own instead.
    Entry& slot = At(nSlot);
    if (::fcntl(nLeaseFd, F_SETLEASE, F_RDLCK) != 0) {
        ::close(nLeaseFd);
        return {};
    }
    slot.nLeaseFd.store(nLeaseFd, std::memory_order_seq_cst);
    // A break that came before the handler could see the descriptor.
    if (::fcntl(nLeaseFd, F_GETLEASE) != F_RDLCK) {
        slot.nInHandler.fetch_add(1, std::memory_order_seq_cst);
        BreakLease(slot);
        slot.nInHandler.fetch_sub(1, std::memory_order_seq_cst);
    }
    return mapping;
}


CFileMapping::CFileMapping(const CFileMapping& other) noexcept : m_nSlot(other.m_nSlot)
{
    if (m_nSlot)
        Retain(m_nSlot);
}

CFileMapping::CFileMapping(CFileMapping&& other) noexcept : m_nSlot(other.m_nSlot)
{
    other.m_nSlot = 0;
}

CFileMapping& CFileMapping::operator=(CFileMapping other) noexcept
{
    std::swap(m_nSlot, other.m_nSlot);
    return *this;
}

CFileMapping::~CFileMapping()
{
    if (m_nSlot)
        Release(m_nSlot);
}

std::string_view CFileMapping::Bytes() const noexcept
{
    if (!m_nSlot)
        return {};
    const Entry& slot = At(m_nSlot);
    return {slot.pBase.load(std::memory_order_acquire), slot.nSize.load(std::memory_order_relaxed)};
}

bool CFileMapping::Damaged() const noexcept
{
    return m_nSlot && At(m_nSlot).bDamaged.load(std::memory_order_relaxed);
}

void CFileMapping::ReleasePages(std::size_t nOffset, std::size_t nLength) const noexcept
{
    if (!m_nSlot)
        return;
    const Entry& slot = At(m_nSlot);
    const std::size_t nSize = slot.nSize.load(std::memory_order_relaxed);
    if (nOffset >= nSize || slot.bPrivate.load(std::memory_order_relaxed))
        return;
    nLength = std::min(nLength, nSize - nOffset);
    // Whole pages only: the first one partly outside stays.
    const std::size_t nPage = PageSize();
    const std::size_t nBegin = (nOffset + nPage - 1) / nPage * nPage;
    const std::size_t nEnd = nOffset + nLength == nSize ? nSize : (nOffset + nLength) / nPage * nPage;
    if (nEnd > nBegin)
        GiveBack(At(m_nSlot), slot.pBase.load(std::memory_order_acquire) + nBegin, nEnd - nBegin);
}

void CFileMapping::ReleasePagesOf(std::uint16_t nSlot, const char* p, std::size_t n) noexcept
{
    const CFileMapping mapping = [nSlot] {
        Retain(nSlot);
        return CFileMapping(nSlot);
    }();
    mapping.ReleasePages(static_cast<std::size_t>(p - At(nSlot).pBase.load(std::memory_order_acquire)), n);
}

void CFileMapping::ReleaseAllPages() noexcept
{
    const std::lock_guard lock(g_mutex);
    for (Entry& slot : g_slots)
        if (char* base = slot.pBase.load(std::memory_order_acquire))
            GiveBack(slot, base, slot.nSize.load(std::memory_order_relaxed));
}

std::size_t CFileMapping::LiveMappings() noexcept
{
    const std::lock_guard lock(g_mutex);
    std::size_t n = 0;
    for (const Entry& slot : g_slots)
        n += slot.pBase.load(std::memory_order_relaxed) != nullptr;
    return n;
}

void CFileMapping::Retain(std::uint16_t nSlot) noexcept
{
    At(nSlot).nRefs.fetch_add(1, std::memory_order_relaxed);
}

void CFileMapping::Release(std::uint16_t nSlot) noexcept
{
    Entry& slot = At(nSlot);
    if (slot.nRefs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    const std::lock_guard lock(g_mutex);
    char* base = slot.pBase.exchange(nullptr, std::memory_order_seq_cst);
    // A break handler on another thread may be copying these pages.
    while (slot.nInHandler.load(std::memory_order_seq_cst) != 0)
        ::sched_yield();
    ::munmap(base, slot.nSize.load(std::memory_order_relaxed));
    // Closing the descriptor lets a lease still held go.
    const int fd = slot.nLeaseFd.exchange(-1, std::memory_order_seq_cst);
    if (fd >= 0)
        ::close(fd);
}

} // namespace korvid
