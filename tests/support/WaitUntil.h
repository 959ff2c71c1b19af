#pragma once
// Waiting on the event loop with a deadline, never with a fixed sleep.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <functional>

namespace testsupport {

// Runs the event loop, deferred deletes included, until pred holds; false
// when the deadline passes first.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace testsupport
