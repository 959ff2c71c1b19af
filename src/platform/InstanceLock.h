#pragma once
// A lock that says "a copy of the program runs": an flock on a file, held as
// long as the process lives. The kernel drops it when the process ends in any
// way, so a killed run leaves nothing that blocks the next one.
#include <string>

namespace korvid {

class CInstanceLock {
public:
    enum class State {
        Held,          // ours now
        HeldElsewhere, // another process holds it
        Unavailable,   // the file could not be opened or locked: nothing is known
    };

    // Opens (creating it, 0600) and tries to lock path without waiting.
    explicit CInstanceLock(const std::string& path);
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    State GetState() const { return m_state; }

private:
    int m_fd = -1;
    State m_state = State::Unavailable;
};

} // namespace korvid
