#include "platform/FileMapping.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace korvid {

namespace {

// A fixed table, so that the SIGBUS handler can look a fault up without a
// lock or an allocation. Slot 0 means none.
constexpr std::size_t kSlots = 1024;

struct Entry {
    std::atomic<std::uint32_t> nRefs {0};
    std::atomic<char*> pBase {nullptr};
    std::atomic<std::size_t> nSize {0};
    std::atomic<bool> bDamaged {false};
};

Entry g_slots[kSlots];
std::mutex g_mutex; // taking and freeing slots; ReleaseAllPages against munmap
struct sigaction g_previous {};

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
        void* zeros = ::mmap(reinterpret_cast<void*>(page), PageSize(), PROT_READ,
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

void InstallHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previous);
    });
}

Entry& At(std::uint16_t nSlot)
{
    return g_slots[nSlot];
}

} // namespace

CFileMapping CFileMapping::Map(int fd, std::size_t nSize)
{
    if (fd < 0 || nSize == 0)
        return {};
    InstallHandler();
    void* base = ::mmap(nullptr, nSize, PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED)
        return {};
    const std::lock_guard lock(g_mutex);
    for (std::size_t i = 1; i < kSlots; ++i) {
        Entry& slot = g_slots[i];
        if (slot.pBase.load(std::memory_order_relaxed))
            continue;
        slot.nSize.store(nSize, std::memory_order_relaxed);
        slot.bDamaged.store(false, std::memory_order_relaxed);
        slot.nRefs.store(1, std::memory_order_relaxed);
        slot.pBase.store(static_cast<char*>(base), std::memory_order_release);
        return CFileMapping(static_cast<std::uint16_t>(i));
    }
    ::munmap(base, nSize); // the table is full: the caller reads the file instead
    return {};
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
    if (nOffset >= nSize)
        return;
    nLength = std::min(nLength, nSize - nOffset);
    // Whole pages only: the first one partly outside stays.
    const std::size_t nPage = PageSize();
    const std::size_t nBegin = (nOffset + nPage - 1) / nPage * nPage;
    const std::size_t nEnd = nOffset + nLength == nSize ? nSize : (nOffset + nLength) / nPage * nPage;
    if (nEnd > nBegin)
        ::madvise(slot.pBase.load(std::memory_order_acquire) + nBegin, nEnd - nBegin, MADV_DONTNEED);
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
            ::madvise(base, slot.nSize.load(std::memory_order_relaxed), MADV_DONTNEED);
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
    char* base = slot.pBase.exchange(nullptr, std::memory_order_acq_rel);
    ::munmap(base, slot.nSize.load(std::memory_order_relaxed));
}

} // namespace korvid
