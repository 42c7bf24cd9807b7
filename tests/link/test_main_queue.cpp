// The link's main queue: later, in order, on the main thread, only while its context lives.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <vector>

#include "qzmainqueue.h"

namespace {
void drain()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}
} // namespace

TEST(MainQueue, RunsLaterInOrderFromAnyThreadAndWhatIsQueuedMeanwhileAfter)
{
    std::vector<int> order;
    QZMainQueue::async([&] {
        order.push_back(0);
        // Queued while the batch runs: after everything queued before it.
        QZMainQueue::async([&] { order.push_back(100); });
    });
    for (int i = 1; i <= 3; ++i)
        QZMainQueue::async([&order, i] { order.push_back(i); });
    std::unique_ptr<QThread> worker(QThread::create([&] {
        for (int i = 4; i <= 6; ++i)
            QZMainQueue::async([&order, i] {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                order.push_back(i);
            });
    }));
    worker->start();
    worker->wait();
    EXPECT_TRUE(order.empty()); // never inside the caller
    drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 100}));
}

TEST(MainQueue, ANestedEventLoopInsideAnItemRunsTheRestInOrder)
{
    std::vector<int> order;
    QZMainQueue::async([&] {
        order.push_back(1);
        QZMainQueue::async([&] { order.push_back(4); });
        drain(); // a nested loop, as a modal dialog would run
        order.push_back(5);
    });
    QZMainQueue::async([&] { order.push_back(2); });
    QZMainQueue::async([&] { order.push_back(3); });
    drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(MainQueue, WorkOfAContextThatIsGoneIsDropped)
{
    std::vector<int> ran;
    auto context = std::make_unique<QObject>();
    QZMainQueue::async([&] { ran.push_back(1); }, context.get());
    QZMainQueue::async([&] { ran.push_back(2); });
    QZMainQueue::async([&] { ran.push_back(3); }, context.get());
    context.reset();
    drain();
    EXPECT_EQ(ran, std::vector<int>{2});
}
