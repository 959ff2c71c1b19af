/*
 * Numbers changes and answers callers through a queue whose numbers never decrease, so Settle pops
 * from the front until it meets a change beyond the one settled.
 */
#include "data/Durability.h"

namespace store {

std::uint64_t CDurability::Change()
{
    m_bInMemory = false;
    return ++m_nLast;
}

void CDurability::ChangeHeldInMemory()
{
    m_bInMemory = true;
}

void CDurability::Settle(std::uint64_t nChange, bool bDurable)
{
    if (nChange >= m_nSettled) {
        m_nSettled = nChange;
        m_bSettledDurable = bDurable;
    }
    while (!m_waiters.empty() && m_waiters.front().first <= nChange) {
        // Taken off the queue before it runs, so a callback that calls back into this object finds
        // the queue consistent.
        auto done = std::move(m_waiters.front().second);
        m_waiters.pop_front();
        done(bDurable);
    }
}

bool CDurability::WhenSettled(std::function<void(bool)> done)
{
    if (m_bInMemory) {
        done(false);
        return false;
    }
    // Already settled: no write is coming that would answer it.
    if (m_waiters.empty() && m_nLast <= m_nSettled) {
        done(m_bSettledDurable);
        return false;
    }
    m_waiters.emplace_back(m_nLast, std::move(done));
    return true;
}

} // namespace store
