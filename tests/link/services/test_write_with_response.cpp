// Write-with-response drivers: set-up, one chunk per acknowledgement, progress, reset.
#include <gtest/gtest.h>

#include "ble_service_write_with_response.h"
#include "service_harness.h"

using svc::Harness;
using svc::Reports;

namespace {

// The harness's peripheral builds these three UUIDs for the standard preset. kStdService must
// equal the driver's own uuid(), as the preset test checks; otherwise discovery on it gives no
// verdict.
const QString kStdService = QStringLiteral("49535343-FE7D-4AE5-8FA9-9FAFD205E455");
const QString kStdWrite = QStringLiteral("49535343-8841-43F4-A8D4-ECBE34729BB3");
const QString kStdNotify = QStringLiteral("49535343-1E4D-4BD9-BA61-23C647249616");

// The constructor only registers the service and its two characteristics. Nothing is discovered
// until setUp() runs, so a test can add characteristics or write before set-up.
struct Standard : Harness<StandardWriteWithResponseService> {
    Standard()
    {
        fake::Service &s = peripheral->addService(kStdService);
        s.add(kStdWrite, QZPropertyWrite);
        s.add(kStdNotify, QZPropertyNotify);
    }
    // Emits characteristic discovery for the driver's own service. Only this event gives a success
    // or failure verdict; discovery on other services gives none.
    void setUp() { peripheral->emitCharacteristicsDiscovered(kStdService); }
    // Acknowledges on the write characteristic, or fails the acknowledgement when an error is
    // passed. A fake acknowledgement is not bound to a particular write, so tests can send stray
    // or surplus ones.
    void ack(const std::optional<QZError> &error = std::nullopt) { peripheral->emitWriteAck(kStdWrite, error); }
};

} // namespace

// Builds bare drivers without a harness, so only the values fixed by each preset are checked:
// service UUID, FFE0's characteristic UUIDs, and the chunk size mtu() reports.
TEST(WriteWithResponseSetUp, PresetsClaimTheirServiceAndChunkSize)
{
    StandardWriteWithResponseService standard;
    FFE0BleService ffe0;
    EXPECT_EQ(standard.uuid(), QZUUID::fromString(kStdService));
    // The write tests below rely on this 127: 300 bytes go out as 127, 127 and 46.
    EXPECT_EQ(standard.mtu(), 127);
    EXPECT_EQ(ffe0.uuid(), QZUUID::fromString("FFE0"));
    EXPECT_EQ(ffe0.writeCharacteristicUUID(), "FFE1");
    EXPECT_EQ(ffe0.notifyCharacteristicUUID(), "0000");
    EXPECT_EQ(ffe0.mtu(), 185);
}

TEST(WriteWithResponseSetUp, StoresCharacteristicsAndSubscribes)
{
    Standard h;
    fake::Service &s = *h.peripheral->service(kStdService);
    // A read-only extra characteristic is present at discovery, to show that the driver neither
    // reads it nor subscribes to it.
    s.add("2A29", QZPropertyRead);
    h.setUp();
    EXPECT_EQ(h.successes, 1);
    EXPECT_TRUE(h.failures.empty());
    EXPECT_EQ(h.driver->write_c(), h.peripheral->characteristic(kStdWrite));
    EXPECT_EQ(h.driver->notify_c(), h.peripheral->characteristic(kStdNotify));
    // Reads are the accessory's (once per connection); the driver only subscribes.
    EXPECT_EQ(h.peripheral->calls, QStringList({"notify " + kStdNotify + " 1"}));
}

// Each case builds a fresh harness and gives every listed characteristic both notify and write, so
// only presence decides the verdict. Exactly one success or one failure is expected.
TEST(WriteWithResponseSetUp, VerdictPerOwnService)
{
    struct Case {
        const char *name;
        bool ffe0;
        QStringList characteristics; // of the driver's own service
        int successes;
        // With -1, a success is expected and the failure list must stay empty.
        int failCode; // -1: no failure
    };
    const std::vector<Case> cases = {
        {"standard complete", false, {kStdWrite, kStdNotify}, 1, -1},
        {"standard without notify", false, {kStdWrite}, 0, QZBleConnectErrorNoCharacteristic},
        {"standard without write", false, {kStdNotify}, 0, QZBleConnectErrorNoCharacteristic},
        {"ffe0 complete", true, {"FFE1", "0000"}, 1, -1},
        {"ffe0 without 0000", true, {"FFE1", "FFE2"}, 0, QZBleConnectErrorNoCharacteristic},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A generic lambda lets one body serve both harness types; it takes the case by reference
        // from the loop.
        auto run = [&](auto &h, const QString &serviceUuid) {
            fake::Service &s = h.peripheral->addService(serviceUuid);
            for (const QString &uuid : c.characteristics)
                s.add(uuid, QZPropertyNotify | QZPropertyWrite);
            h.peripheral->emitCharacteristicsDiscovered(serviceUuid);
            EXPECT_EQ(h.successes, c.successes);
            if (c.failCode < 0) {
                EXPECT_TRUE(h.failures.empty());
            } else {
                // ASSERT stops the case before failures[0] could be read from an empty list.
                ASSERT_EQ(h.failures.size(), 1u);
                EXPECT_EQ(h.failures[0], QZMakeConnectError(c.failCode));
            }
        };
        // FFE0 needs "FFE1" and "0000"; in the last case "FFE2" does not stand in for the missing
        // "0000".
        if (c.ffe0) {
            Harness<FFE0BleService> h;
            run(h, "FFE0");
        } else {
            Harness<StandardWriteWithResponseService> h;
            run(h, kStdService);
        }
    }
}

// Discovery of an unrelated service still subscribes its notifying characteristic but gives no
// verdict. The verdict waits for the driver's own service in setUp().
TEST(WriteWithResponseSetUp, OtherServicesAreSubscribedButGiveNoVerdict)
{
    Standard h;
    h.peripheral->addService("180A").add("2A50", QZPropertyNotify | QZPropertyRead);
    h.peripheral->emitCharacteristicsDiscovered("180A");
    EXPECT_EQ(h.peripheral->calls, QStringList({"notify 2A50 1"}));
    EXPECT_EQ(h.successes, 0);
    EXPECT_TRUE(h.failures.empty());
    h.setUp();
    EXPECT_EQ(h.successes, 1);
}

// A discovery error gives one failure with the system code. The platform error is carried
// unchanged under the "error" key, and nothing is subscribed.
TEST(WriteWithResponseSetUp, DiscoveryErrorFailsWithSystemCodeAndThePlatformError)
{
    Standard h;
    const QZError platform{"platform", 7, {}};
    h.peripheral->emitCharacteristicsDiscovered(kStdService, platform);
    ASSERT_EQ(h.failures.size(), 1u);
    EXPECT_EQ(h.failures[0].domain, "qz.ble.connect");
    EXPECT_EQ(h.failures[0].code, QZBleConnectErrorSystem);
    EXPECT_EQ(h.failures[0].userInfo.value("error").value<QZError>(), platform);
    EXPECT_EQ(h.successes, 0);
    EXPECT_TRUE(h.peripheral->calls.isEmpty());
}

// A 300-byte write with chunk size 127: the first chunk leaves at once and each acknowledgement
// releases the next. Progress is posted after each acknowledged chunk as completed/total, giving
// 127, 254 and 300.
TEST(WriteWithResponseWrite, ChunksGoOneByOneOnAcknowledgementWithProgressAfterEach)
{
    Standard h;
    h.setUp();
    Reports reports;
    const QByteArray data = svc::pattern(300);
    h.driver->write(data, reports.block("w"));
    ASSERT_EQ(h.peripheral->writes.size(), 1u);
    EXPECT_EQ(h.peripheral->writes[0].type, QZWriteType::withResponse);
    EXPECT_EQ(h.peripheral->writes[0].characteristic, kStdWrite);

    h.ack();
    // Reports are posted to the event loop, so right after ack() nothing has arrived. svc::deliver
    // runs the loop until the given count has come in.
    EXPECT_TRUE(reports.list.isEmpty()); // delivered later, on the event loop
    ASSERT_TRUE(svc::deliver(reports, 1));
    // The second chunk was sent inside the acknowledgement handler, before any report ran.
    EXPECT_EQ(h.peripheral->writes.size(), 2u);
    h.ack();
    h.ack();
    // The task is removed on the third acknowledgement, while its three reports are still queued.
    EXPECT_EQ(h.driver->taskCount(), 0u); // a finished task leaves before its report runs
    ASSERT_TRUE(svc::deliver(reports, 3));
    EXPECT_EQ(reports.list, QStringList({"w 127/300", "w 254/300", "w 300/300"}));

    QList<int> sizes;
    for (const QByteArray &w : h.writtenData())
        sizes << int(w.size());
    // 300 − 2 × 127 = 46 for the last chunk.
    EXPECT_EQ(sizes, QList<int>({127, 127, 46}));
    EXPECT_EQ(h.allWritten(), data);
}

// The second write queues behind the first. Its 10 bytes go only after both of the first's chunks
// (127 and 73) are acknowledged, and the reports follow the same order.
TEST(WriteWithResponseWrite, SecondWriteWaitsForTheFirstToFinish)
{
    Standard h;
    h.setUp();
    Reports reports;
    const QByteArray first = svc::pattern(200, 1);
    const QByteArray second = svc::pattern(10, 2);
    h.driver->write(first, reports.block("a"));
    h.driver->write(second, reports.block("b"));
    EXPECT_EQ(h.peripheral->writes.size(), 1u);
    // Acknowledging while a chunk is outstanding drives the whole queue without counting chunks.
    while (h.driver->awaitingAcknowledgement())
        h.ack();
    EXPECT_EQ(h.allWritten(), first + second);
    ASSERT_TRUE(svc::deliver(reports, 3));
    EXPECT_EQ(reports.list, QStringList({"a 127/200", "a 200/200", "b 10/10"}));
}

// A failed acknowledgement neither retries nor reports. The chunk stays at the head until the next
// write() call, which sends it again before going on.
TEST(WriteWithResponseWrite, ErrorAcknowledgementKeepsTheChunkUntilTheNextWrite)
{
    Standard h;
    h.setUp();
    Reports reports;
    const QByteArray data = svc::pattern(150);
    h.driver->write(data, reports.block("a"));
    h.ack(QZError{"platform", 3, {}});
    svc::flush();
    EXPECT_EQ(h.peripheral->writes.size(), 1u); // no retry of its own
    EXPECT_TRUE(reports.list.isEmpty());

    h.driver->write("z", reports.block("b"));
    ASSERT_EQ(h.peripheral->writes.size(), 2u);
    EXPECT_EQ(h.peripheral->writes[1].data, data.left(127));
    while (h.driver->awaitingAcknowledgement())
        h.ack();
    // mid(127) skips the failed first send. What follows is the resent 127 bytes, the other 23,
    // then "z".
    EXPECT_EQ(h.allWritten().mid(127), data + "z");
    ASSERT_TRUE(svc::deliver(reports, 3));
    // The failed attempt gets no report; 150 = 127 + 23.
    EXPECT_EQ(reports.list, QStringList({"a 127/150", "a 150/150", "b 1/1"}));
}

// Only an acknowledgement on the write characteristic, while a chunk is outstanding, counts.
// Early, foreign, late-duplicate and surplus acknowledgements change nothing.
TEST(WriteWithResponseWrite, AcknowledgementsNotForTheOutstandingChunkAreIgnored)
{
    Standard h;
    h.setUp();
    h.ack(); // nothing outstanding
    const QByteArray data = svc::pattern(200);
    h.driver->write(data, nullptr);
    h.peripheral->emitWriteAck(kStdNotify); // another characteristic
    EXPECT_EQ(h.peripheral->writes.size(), 1u);
    EXPECT_TRUE(h.driver->awaitingAcknowledgement());
    h.ack(QZError{"platform", 1, {}});
    // Once the failed acknowledgement has cleared the wait, this late success does not release the
    // second chunk.
    h.ack(); // a late duplicate after the failed one
    EXPECT_EQ(h.peripheral->writes.size(), 1u);
    // An empty write enqueues nothing but, like any write() call, restarts sending from the held
    // chunk.
    h.driver->write(QByteArray(), nullptr); // resends the failed chunk
    h.ack();
    h.ack();
    // Three writes in all: the failed first chunk, its resend and the 73-byte rest. This
    // acknowledgement finds nothing outstanding.
    h.ack(); // one more than chunks sent
    EXPECT_EQ(h.allWritten().mid(127), data);
    EXPECT_EQ(h.peripheral->writes.size(), 3u);
}

// stopWrite() leaves the queue untouched; every chunk still goes out in order on acknowledgement.
TEST(WriteWithResponseWrite, StopWriteChangesNothing)
{
    Standard h;
    h.setUp();
    const QByteArray data = svc::pattern(300);
    h.driver->write(data, nullptr);
    h.driver->stopWrite();
    while (h.driver->awaitingAcknowledgement())
        h.ack();
    EXPECT_EQ(h.allWritten(), data);
}

// clear() empties the queue without a final report and drops both stored characteristics. A late
// acknowledgement from the old link therefore sends nothing, and after the next set-up a new write
// starts with its own bytes.
TEST(WriteWithResponseWrite, ClearDropsQueuedBytesWithoutFinalReportAndAllowsANewStart)
{
    Standard h;
    h.setUp();
    Reports reports;
    h.driver->write(svc::pattern(300), reports.block("old"));
    h.ack();
    h.driver->clear();
    EXPECT_EQ(h.driver->taskCount(), 0u);
    EXPECT_EQ(h.driver->write_c(), nullptr);
    EXPECT_EQ(h.driver->notify_c(), nullptr);
    h.ack(); // the lost link's late acknowledgement
    svc::flush();
    // Only the report for the one chunk acknowledged before clear(); no "old 300/300" ever comes.
    EXPECT_EQ(reports.list, QStringList({"old 127/300"}));
    // The first chunk, plus the second one released by the acknowledgement before clear().
    EXPECT_EQ(h.peripheral->writes.size(), 2u);

    h.setUp(); // next connection
    h.driver->write("new", reports.block("new"));
    ASSERT_EQ(h.peripheral->writes.size(), 3u);
    EXPECT_EQ(h.peripheral->writes[2].data, QByteArray("new"));
    h.ack();
    // Two reports are awaited in all: the old one already listed, then "new 3/3".
    ASSERT_TRUE(svc::deliver(reports, 2));
    EXPECT_EQ(reports.list.last(), "new 3/3");
}

// An empty write sends nothing and reports 0/0. Queued between writes it reports in its turn and
// does not hold up the write after it.
TEST(WriteWithResponseWrite, EmptyWriteCompletesInTurnWithoutBlockingLaterWrites)
{
    Standard h;
    h.setUp();
    Reports reports;
    h.driver->write(QByteArray(), reports.block("alone"));
    // Even with nothing ahead of it, the empty write leaves no task behind.
    EXPECT_EQ(h.driver->taskCount(), 0u);
    EXPECT_TRUE(h.peripheral->writes.empty());

    h.driver->write("abc", reports.block("a"));
    h.driver->write(QByteArray(), reports.block("empty"));
    h.driver->write("de", reports.block("b"));
    while (h.driver->awaitingAcknowledgement())
        h.ack();
    EXPECT_EQ(h.writtenData(), QList<QByteArray>({"abc", "de"}));
    ASSERT_TRUE(svc::deliver(reports, 4));
    EXPECT_EQ(reports.list, QStringList({"alone 0/0", "a 3/3", "empty 0/0", "b 2/2"}));
}

// Before set-up no write characteristic is stored, so the bytes are held; the successful set-up
// sends them.
TEST(WriteWithResponseWrite, WritesBeforeSetUpGoOutOnceReady)
{
    Standard h;
    h.driver->write("early", nullptr);
    EXPECT_TRUE(h.peripheral->writes.empty());
    h.setUp();
    EXPECT_EQ(h.writtenData(), QList<QByteArray>({"early"}));
}

// Only non-empty values from the notify characteristic reach the resolver (received) and the log.
// An empty notification and a reply on another characteristic are dropped.
TEST(WriteWithResponseReceive, NotifiedValuesReachTheResolverAndTheLog)
{
    Standard h;
    h.peripheral->service(kStdService)->add("2A29", QZPropertyRead);
    h.setUp();
    svc::LogCapture log;
    h.peripheral->emitValue(kStdNotify, svc::bytes({0x01, 0xAB}));
    h.peripheral->emitValue(kStdNotify, QByteArray());
    h.peripheral->emitValue("2A29", "read reply");
    EXPECT_EQ(h.received, QList<QByteArray>({svc::bytes({0x01, 0xAB})}));
    // The log line is the driver's description, a fixed label, and then the log's hex rendering
    // with the length.
    EXPECT_EQ(log.lines, QStringList({h.driver->description() + " 接收: 01 ab data length: 2"}));
}
