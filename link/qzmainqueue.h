#pragma once
// The main queue: work queued from anywhere runs later on the main thread, one item
// after another in the order it was queued, never inside the caller.
//
// It stands where the link layer's callbacks would otherwise each be one posted Qt
// event: one posted event carries everything queued before it runs, so a print job's
// per-packet progress reports cost no allocation of Qt events and no wake-up of the
// event loop each.
#include <QObject>

#include <functional>

namespace QZMainQueue {
// Runs work on the main thread later; with a context, only while the context lives.
void async(std::function<void()> work, QObject *context = nullptr);
} // namespace QZMainQueue
