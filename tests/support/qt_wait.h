#pragma once
// Runs the Qt event loop until a condition holds or a time limit passes; no sleeps.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace fake {
template <typename Condition> bool runUntil(Condition condition, int timeoutMs = 5000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Blocks for events rather than spinning; the tick wakes the loop to check the clock.
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
} // namespace fake
