// The driver base: task queue operations and the text form.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "ff00_ble_service.h"
#include "qzbleservice.h"
#include "service_harness.h"

namespace {

// Builds a queue task whose total is the whole data size and whose offset counts the bytes already
// sent.
std::shared_ptr<QZTask> task(const QByteArray &data, qsizetype offset = 0, QZProgressBlock block = nullptr)
{
    auto t = std::make_shared<QZTask>();
    t->data = data;
    t->offset = offset;
    t->total = static_cast<quint64>(data.size());
    t->progressBlock = std::move(block);
    return t;
}

} // namespace

TEST(QZBleServiceQueue, FirstTaskAccessorsSeeItsRemainingBytes)
{
    QZBleService service;
    EXPECT_TRUE(service.data().isEmpty());
    EXPECT_EQ(service.writeDataLength(), 0u);
    EXPECT_FALSE(service.progressBlock());
    service.removeFirstTaskIfNeed(); // empty queue: nothing to do

    service.addTask(task("abcdef", 2, [](const QZProgress &) {}));
    service.addTask(task("xyz"));
    // data() gives the first task's bytes from its offset ("abcdef" at 2 gives "cdef"), while
    // writeDataLength gives its full size, 6.
    EXPECT_EQ(service.data(), QByteArray("cdef"));
    EXPECT_EQ(service.writeDataLength(), 6u);
    EXPECT_TRUE(service.progressBlock());

    service.removeFirstTaskIfNeed();
    EXPECT_EQ(service.data(), QByteArray("xyz"));
    EXPECT_FALSE(service.progressBlock());
    service.removeAllTask();
    EXPECT_EQ(service.taskCount(), 0u);
}

// Only tasks with a nonzero offset survive, in their original order; "started1" at offset 3 shows
// "rted1".
TEST(QZBleServiceQueue, RemoveAllTaskNotLaunchKeepsStartedTasksInOrder)
{
    QZBleService service;
    service.addTask(task("fresh1"));
    service.addTask(task("started1", 3));
    service.addTask(task("fresh2"));
    service.addTask(task("started2", 1));
    service.removeAllTaskNotLaunch();
    ASSERT_EQ(service.taskCount(), 2u);
    EXPECT_EQ(service.data(), QByteArray("rted1"));
    service.removeFirstTaskIfNeed();
    EXPECT_EQ(service.data(), QByteArray("tarted2"));
}

TEST(QZBleServiceQueue, BaseWriteQueuesNothing)
{
    QZBleService service;
    // The base class's write methods add no tasks; queuing is left to drivers.
    service.write("abc", [](const QZProgress &) {});
    service.writeDataImmutably("abc");
    EXPECT_EQ(service.taskCount(), 0u);
}

TEST(QZBleServiceText, DescriptionNamesTheClassAndAddress)
{
    QZBleService base;
    FF00BleService ff00;
    // A description has the form "<ClassName: 0xaddress>"; the class name is captured so that a
    // driver shows its own name.
    const QRegularExpression form(QStringLiteral("^<(\\w+): 0x[0-9a-f]+>$"));
    const auto baseMatch = form.match(base.description());
    const auto ff00Match = form.match(ff00.description());
    ASSERT_TRUE(baseMatch.hasMatch()) << qPrintable(base.description());
    ASSERT_TRUE(ff00Match.hasMatch()) << qPrintable(ff00.description());
    EXPECT_EQ(baseMatch.captured(1), "QZBleService");
    EXPECT_EQ(ff00Match.captured(1), "FF00BleService");
    // A second instance lives at a different address, so its description differs.
    EXPECT_NE(base.description(), QZBleService().description());
}
