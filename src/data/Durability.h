#pragma once
// Which changes of the record book are on disk. Every change gets the next
// number of one count, whatever path it takes (an append to the journal, the
// whole store in a file of its own, a fold); each write, when it ends,
// settles every change up to the last one it holds. Whoever waits for the
// changes made so far is answered once they are settled.
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace store {

class CDurability {
public:
    // A new change; its number.
    std::uint64_t Change();
    // A change that can be written nowhere (the journal cannot hold it):
    // whoever asks before the next change hears false.
    void ChangeHeldInMemory();
    // The last change made.
    std::uint64_t Last() const { return m_nLast; }
    // Every change up to nChange is on disk (bDurable) or could be written
    // nowhere.
    void Settle(std::uint64_t nChange, bool bDurable);
    // done(bDurable) once every change made so far is settled; at once when
    // they are already (then the answer is how the last of them was
    // settled). false: it was answered at once.
    bool WhenSettled(std::function<void(bool bDurable)> done);

private:
    std::uint64_t m_nLast = 0;
    std::uint64_t m_nSettled = 0; // the last change known to be on disk, or written nowhere
    bool m_bSettledDurable = true;
    bool m_bInMemory = false;     // the last change is one
    std::deque<std::pair<std::uint64_t, std::function<void(bool)>>> m_waiters;
};

} // namespace store
