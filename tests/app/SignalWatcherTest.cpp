// Signals that end the program arrive as a Qt signal on the event loop.
#include "AppTestSupport.h"
#include "app/SignalWatcher.h"

#include <csignal>

namespace {

TEST(SignalWatcherTest, SigtermArrivesOnTheEventLoop)
{
    CSignalWatcher watcher({SIGTERM, SIGHUP});
    ASSERT_TRUE(watcher.IsInstalled());
    CSignalWatcher second({SIGINT});
    EXPECT_FALSE(second.IsInstalled()); // one per process

    std::vector<int> received;
    QObject::connect(&watcher, &CSignalWatcher::signalled,
                     [&](int nSignal) { received.push_back(nSignal); });
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    EXPECT_TRUE(received.empty()); // nothing runs inside the handler
    ASSERT_TRUE(apptest::WaitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<int> {SIGTERM, SIGHUP}));
}

} // namespace
