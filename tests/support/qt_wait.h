#pragma once
// Runs the Qt event loop until a condition holds or a time limit passes; no sleeps.
#include <QCoreApplication>
#include <QElapsedTimer>

namespace fake {
template <typename Condition> bool runUntil(Condition condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}
} // namespace fake
