// Credit-based driver: readiness, status notifications, credit pacing, progress, reset.
#include <gtest/gtest.h>

#include "ff00_ble_service.h"
#include "service_harness.h"

using svc::bytes;
using svc::Reports;

namespace {

// A peripheral whose FF00 service offers FF01 for notifications, FF02 for writes without response
// and FF03 for notified and readable status reports.
struct FF00 : svc::Harness<FF00BleService> {
    FF00()
    {
        fake::Service &s = peripheral->addService("FF00");
        s.add("FF01", QZPropertyNotify);
        s.add("FF02", QZPropertyWriteWithoutResponse);
        s.add("FF03", QZPropertyNotify | QZPropertyRead);
    }
    void discover() { peripheral->emitCharacteristicsDiscovered("FF00"); }
    void notifying() { peripheral->emitNotificationState("FF01"); }
    void status(const QByteArray &value) { peripheral->emitValue("FF03", value); }
    // A packet-size report is type 2 followed by the size's low byte and then its high byte; 180
    // becomes {2, 0xB4, 0x00}.
    void packetSize(int size) { status(bytes({2, size & 0xFF, size >> 8})); }
    // A credit grant is type 1 followed by a one-byte count.
    void grant(int credits) { status(bytes({1, credits})); }
    // All four set-up steps.
    void ready(int size, int credits)
    {
        // The driver is ready only after all four of these, in any order.
        discover();
        notifying();
        packetSize(size);
        grant(credits);
    }
    // Sizes of the writes from index from on, used to check how data was cut into packets.
    QList<int> packetSizes(size_t from = 0) const
    {
        QList<int> out;
        for (const QByteArray &w : writtenData(from))
            out << int(w.size());
        return out;
    }
};

} // namespace

TEST(FF00SetUp, DiscoveryStoresFF02AndSubscribes)
{
    FF00 h;
    EXPECT_EQ(h.driver->uuid(), QZUUID::fromString("FF00"));
    h.discover();
    // Discovery stores FF02 as the write characteristic and records that step in process.
    EXPECT_EQ(h.driver->write_c(), h.peripheral->characteristic("FF02"));
    EXPECT_EQ(h.driver->process(), FF00BleService::ProcessWriteCharacteristic);
    // Reads are the accessory's (once per connection); the driver only subscribes.
    EXPECT_EQ(h.peripheral->calls, QStringList({"notify FF01 1", "notify FF03 1"}));
}

// Steps run in reverse and one is left out each time; any three must leave the driver not ready,
// and adding the fourth must give exactly one success and one Connected status.
TEST(FF00SetUp, ReadinessNeedsAllFourStepsInAnyOrder)
{
    // Each step as a function of the harness; every subset of three must not be ready.
    const std::vector<std::pair<const char *, std::function<void(FF00 &)>>> steps = {
        {"FF02 found", [](FF00 &h) { h.discover(); }},
        {"FF01 notifying", [](FF00 &h) { h.notifying(); }},
        {"packet size", [](FF00 &h) { h.packetSize(180); }},
        {"credit grant", [](FF00 &h) { h.grant(3); }},
    };
    for (size_t missing = 0; missing < steps.size(); ++missing) {
        SCOPED_TRACE(steps[missing].first);
        FF00 h;
        for (size_t i = steps.size(); i-- > 0;) // reverse order on purpose
            if (i != missing)
                steps[i].second(h);
        EXPECT_EQ(h.successes, 0);
        EXPECT_FALSE(h.driver->connected());
        EXPECT_TRUE(h.statuses.empty());
        steps[missing].second(h);
        EXPECT_EQ(h.successes, 1);
        EXPECT_TRUE(h.driver->connected());
        EXPECT_EQ(h.statuses, std::vector<unsigned>({QZConnectStatusConnected}));
    }
}

TEST(FF00SetUp, DiscoveryErrorDropsStatusAndFailsWithSystemCode)
{
    FF00 h;
    const QZError platform{"platform", 9, {}};
    // A discovery error reports Disconnected and fails with the system code in the
    // "qz.ble.connect" domain, with the platform error under "error", and clears the set-up steps.
    h.peripheral->emitCharacteristicsDiscovered("FF00", platform);
    EXPECT_EQ(h.statuses, std::vector<unsigned>({QZConnectStatusDisconnected}));
    ASSERT_EQ(h.failures.size(), 1u);
    EXPECT_EQ(h.failures[0].code, QZBleConnectErrorSystem);
    EXPECT_EQ(h.failures[0].domain, "qz.ble.connect");
    EXPECT_EQ(h.failures[0].userInfo.value("error").value<QZError>(), platform);
    EXPECT_EQ(h.driver->process(), 0);
}

TEST(FF00Status, CreditGrantSetsBeforeReadinessAndAddsModulo256After)
{
    struct Case {
        const char *name;
        bool ready;
        quint8 before;
        int granted;
        quint8 after;
    };
    // Before readiness a grant replaces the count; after readiness it adds modulo 256, so 250 + 10
    // = 260 becomes 4.
    const Case cases[] = {
        {"before readiness replaces", false, 2, 5, 5},
        {"after readiness adds", true, 2, 5, 7},
        {"after readiness wraps", true, 250, 10, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FF00 h;
        // Ready with zero credit, so only the grant under test changes the count.
        if (c.ready)
            h.ready(180, 0);
        h.driver->setCredit(c.before);
        h.grant(c.granted);
        EXPECT_EQ(h.driver->credit(), c.after);
    }
}

TEST(FF00Status, PacketSizeCountsOnlyBeforeReadiness)
{
    FF00 h;
    // 0xB4 with a zero high byte is 180; the report also records the packet-size step.
    h.status(bytes({2, 0xB4, 0x00}));
    EXPECT_EQ(h.driver->mtu(), 180);
    EXPECT_EQ(h.driver->process(), FF00BleService::ProcessPacketSize);
    // Sent as {2, 0x02, 0x01}, which reads back as 258.
    h.packetSize(0x0102);
    EXPECT_EQ(h.driver->mtu(), 0x0102); // little-endian
    h.discover();
    h.notifying();
    h.grant(1);
    // Once ready, a later size report leaves the packet size unchanged.
    h.status(bytes({2, 0x10, 0x00}));
    EXPECT_EQ(h.driver->mtu(), 0x0102);
}

TEST(FF00Status, MalformedReportsAreIgnoredWhole)
{
    // Short reports are cut from longer buffers, so a read past the value's end would
    // see plausible bytes and show in credit, packet size or set-up bits.
    static const char grant[] = {1, 5};
    // Reports are cut from these longer arrays with fromRawData, so a read past a report's end
    // would find real bytes.
    static const char size[] = {2, 0x40, 0x01};
    struct Case {
        const char *name;
        QByteArray value;
    };
    const Case cases[] = {
        {"empty", QByteArray::fromRawData(grant, 0)},
        {"credit grant without count", QByteArray::fromRawData(grant, 1)},
        {"packet size without high byte", QByteArray::fromRawData(size, 2)},
        {"packet size of zero", bytes({2, 0, 0})},
        {"unknown type", bytes({3, 9, 9})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FF00 h;
        // Credit and packet size are preset to non-default values so that any change a bad report
        // made would show.
        h.driver->setCredit(7);
        h.driver->setMtu(50);
        svc::LogCapture log;
        h.status(c.value);
        EXPECT_EQ(h.driver->process(), 0);
        EXPECT_EQ(h.driver->credit(), 7);
        EXPECT_EQ(h.driver->mtu(), 50);
        // Each bad report produces exactly one log line, the FF03 value, and nothing else.
        EXPECT_EQ(log.lines, QStringList({"FF03: " + QZLog::defaultLog().dataLogDescription(c.value)}));
    }
    // After readiness a grant without its count adds nothing.
    FF00 h;
    // Zero credit keeps this write queued, so a count read from a too-short grant would release a
    // packet.
    h.ready(20, 0);
    h.driver->write(svc::pattern(40), nullptr);
    h.status(QByteArray::fromRawData(grant, 1));
    EXPECT_EQ(h.driver->credit(), 0);
    EXPECT_TRUE(h.peripheral->writes.empty());
}

TEST(FF00Status, ZeroPacketSizeLeavesTheSizeUnknownUntilARealReport)
{
    FF00 h;
    h.discover();
    h.notifying();
    h.grant(2);
    // A packet size of zero is not taken as the packet-size step, so readiness stays incomplete.
    h.packetSize(0);
    EXPECT_EQ(h.successes, 0);
    h.driver->write("abc", nullptr);
    EXPECT_TRUE(h.peripheral->writes.empty());
    h.packetSize(2);
    EXPECT_EQ(h.successes, 1);
    // The 2 credits granted earlier, with size 2, send "abc" as "ab" and "c".
    EXPECT_EQ(h.writtenData(), QList<QByteArray>({"ab", "c"}));
}

TEST(FF00Write, CreditsReleaseThatManyPacketsAtOnceAndProgressFollowsInOrder)
{
    FF00 h;
    h.ready(180, 3);
    Reports reports;
    const QByteArray data = svc::pattern(1000);
    h.driver->write(data, reports.block("w"));
    // Three credits release three 180-byte packets at once, leaving no credit.
    EXPECT_EQ(h.packetSizes(), QList<int>({180, 180, 180}));
    EXPECT_EQ(h.driver->credit(), 0);
    for (const auto &w : h.peripheral->writes) {
        EXPECT_EQ(w.type, QZWriteType::withoutResponse);
        EXPECT_EQ(w.characteristic, "FF02");
    }
    EXPECT_TRUE(reports.list.isEmpty()); // never from inside the send loop
    ASSERT_TRUE(svc::deliver(reports, 3));
    // Each report gives the cumulative bytes sent against the write's total.
    EXPECT_EQ(reports.list, QStringList({"w 180/1000", "w 360/1000", "w 540/1000"}));

    h.grant(2);
    // Two more credits send the 4th and 5th packets, starting at byte 540.
    EXPECT_EQ(h.packetSizes(3), QList<int>({180, 180}));
    EXPECT_EQ(h.writtenData(3)[0], data.mid(540, 180));
    h.grant(5);
    // Only 1000 - 900 = 100 bytes are left, so one packet uses one of the 5 credits and 4 remain.
    EXPECT_EQ(h.packetSizes(5), QList<int>({100}));
    EXPECT_EQ(h.driver->credit(), 4);
    EXPECT_EQ(h.driver->taskCount(), 0u);
    EXPECT_EQ(h.allWritten(), data);
    ASSERT_TRUE(svc::deliver(reports, 6));
    EXPECT_EQ(reports.list.mid(3), QStringList({"w 720/1000", "w 900/1000", "w 1000/1000"}));
}

// A printer may announce packets longer than the link carries; one credit still sends one
// packet, cut to the link, and the stream stays whole and in order.
TEST(FF00Write, PacketsAreCutToWhatTheLinkCarries)
{
    FF00 h;
    // The link carries 244 bytes, less than the 300 announced, so packets are cut to 244; 4 × 244
    // = 976 leaves 24.
    h.peripheral->maxWriteWithoutResponse = 244;
    h.ready(300, 4);
    const QByteArray data = svc::pattern(1000);
    h.driver->write(data, {});
    EXPECT_EQ(h.packetSizes(), QList<int>({244, 244, 244, 244}));
    h.grant(1);
    EXPECT_EQ(h.packetSizes(4), QList<int>({24}));
    EXPECT_EQ(h.allWritten(), data);
}

// A packet the link did not carry is never counted as sent: the queue is dropped and the
// owner is told, so that the job ends visibly instead of printing with a hole in it.
TEST(FF00Write, AFailedPacketFailsTheJob)
{
    FF00 h;
    std::vector<QZError> writeFailures;
    h.driver->setWriteFail([&](const QZError &e) { writeFailures.push_back(e); });
    h.ready(180, 2);
    h.driver->write(svc::pattern(1000), {});
    ASSERT_EQ(h.peripheral->writes.size(), 2u);
    const QZError platform{QStringLiteral("QLowEnergyService"), 3, {}};
    // Only an acknowledgement on FF02 counts.
    h.peripheral->emitWriteAck("FF01", platform); // not the print characteristic: ignored
    EXPECT_TRUE(writeFailures.empty());
    h.peripheral->emitWriteAck("FF02", platform);
    ASSERT_EQ(writeFailures.size(), 1u);
    // The failure is in the write-error domain and carries the platform error under "error"; the
    // whole queue is dropped.
    EXPECT_EQ(writeFailures[0].domain, QZBleWriteErrorDomain);
    EXPECT_EQ(writeFailures[0].userInfo.value("error").value<QZError>(), platform);
    EXPECT_EQ(h.driver->taskCount(), 0u);
    h.grant(5);
    EXPECT_EQ(h.peripheral->writes.size(), 2u) << "nothing after the failed packet";
}

TEST(FF00Write, RemainingCreditsCarryOverToTheNextWrite)
{
    FF00 h;
    // Packets of 4 bytes and 3 credits: "abcdef" takes 2 packets and the third credit starts
    // "ghijkl".
    h.ready(4, 3);
    Reports reports;
    h.driver->write("abcdef", reports.block("a"));
    h.driver->write("ghijkl", reports.block("b"));
    // A packet never spans two writes.
    EXPECT_EQ(h.writtenData(), QList<QByteArray>({"abcd", "ef", "ghij"}));
    h.grant(1);
    EXPECT_EQ(h.writtenData(3), QList<QByteArray>({"kl"}));
    ASSERT_TRUE(svc::deliver(reports, 4));
    // Progress is per write, and each write's total is its own length.
    EXPECT_EQ(reports.list, QStringList({"a 4/6", "a 6/6", "b 4/6", "b 6/6"}));
}

TEST(FF00Write, WritesBeforeReadinessWaitAndUseTheFirstGrant)
{
    FF00 h;
    h.discover();
    h.notifying();
    h.grant(2);
    h.driver->write(svc::pattern(30), nullptr);
    EXPECT_TRUE(h.peripheral->writes.empty());
    // The size report completes readiness, and the 2 credits granted earlier release two 10-byte
    // packets, leaving 10 bytes queued.
    h.packetSize(10);
    EXPECT_EQ(h.packetSizes(), QList<int>({10, 10}));
}

TEST(FF00Write, EmptyWriteCompletesInTurnWithoutBlockingLaterWrites)
{
    FF00 h;
    h.ready(10, 0);
    Reports reports;
    // An empty write completes with 0/0 even with zero credit.
    h.driver->write(QByteArray(), reports.block("alone")); // no credit needed
    ASSERT_TRUE(svc::deliver(reports, 1));
    h.driver->write("abc", reports.block("a"));
    h.driver->write(QByteArray(), reports.block("empty"));
    h.driver->write("de", reports.block("b"));
    // Each of "abc" and "de" fits one 10-byte packet, so 2 credits send both, and the empty write
    // between them completes in its place.
    h.grant(2);
    EXPECT_EQ(h.writtenData(), QList<QByteArray>({"abc", "de"}));
    EXPECT_EQ(h.driver->taskCount(), 0u);
    ASSERT_TRUE(svc::deliver(reports, 4));
    EXPECT_EQ(reports.list, QStringList({"alone 0/0", "a 3/3", "empty 0/0", "b 2/2"}));
}

TEST(FF00Write, StopWriteDropsQueuedWritesWithoutFurtherReports)
{
    FF00 h;
    h.ready(10, 1);
    Reports reports;
    h.driver->write(svc::pattern(30), reports.block("a"));
    h.driver->write(svc::pattern(5), reports.block("b"));
    // One credit had sent the first 10 bytes of "a"; stopWrite drops the rest of "a" and all of
    // "b".
    h.driver->stopWrite();
    EXPECT_EQ(h.driver->taskCount(), 0u);
    h.grant(5);
    EXPECT_EQ(h.peripheral->writes.size(), 1u);
    svc::flush();
    // Only the packet that went out before the stop is reported.
    EXPECT_EQ(reports.list, QStringList({"a 10/30"}));
    h.driver->write("new", reports.block("c"));
    // Credit left from the grant of 5 sends the new write at once.
    EXPECT_EQ(h.writtenData(1), QList<QByteArray>({"new"}));
}

TEST(FF00Write, ClearResetsSetUpKeepsCreditAndPacketSize)
{
    FF00 h;
    h.ready(10, 1);
    Reports reports;
    h.driver->write(svc::pattern(30), reports.block("a"));
    h.statuses.clear();
    // Clearing reports Disconnected and resets set-up state and the queue, while the packet size
    // is kept.
    h.driver->clear();
    EXPECT_EQ(h.statuses, std::vector<unsigned>({QZConnectStatusDisconnected}));
    EXPECT_EQ(h.driver->process(), 0);
    EXPECT_EQ(h.driver->write_c(), nullptr);
    EXPECT_EQ(h.driver->taskCount(), 0u);
    EXPECT_EQ(h.driver->mtu(), 10);
    h.driver->setCredit(4);
    // Credit alone is not enough, because readiness was reset.
    h.driver->write("held", nullptr); // not ready: waits, despite credit left over
    EXPECT_EQ(h.peripheral->writes.size(), 1u);
    svc::flush();
    EXPECT_EQ(reports.list, QStringList({"a 10/30"}));

    // Before readiness the size 2 and the grant 2 replace the stored values, so "held" goes out as
    // two 2-byte packets.
    h.ready(2, 2); // next connection
    EXPECT_EQ(h.writtenData(1), QList<QByteArray>({"he", "ld"}));
}

TEST(FF00Receive, DataIsPassedOnlyOnceReady)
{
    FF00 h;
    svc::LogCapture log;
    // Data that arrives before readiness is logged but not passed on, and an empty value is not
    // passed on either.
    h.peripheral->emitValue("FF01", "early");
    h.ready(20, 1);
    h.peripheral->emitValue("FF01", "late");
    h.peripheral->emitValue("FF01", QByteArray());
    EXPECT_EQ(h.received, QList<QByteArray>({"late"}));
    const QString prefix = h.driver->description() + " 接收: ";
    EXPECT_TRUE(log.lines.contains(prefix + "65 61 72 6c 79 data length: 5"));
    EXPECT_TRUE(log.lines.contains(prefix + "6c 61 74 65 data length: 4"));
    // The grant from ready(20, 1) is logged as the FF03 value.
    EXPECT_TRUE(log.lines.contains("FF03: 01 01 data length: 2"));
}

TEST(FF00Progress, ReportsMadeBeforeTheDriverWentAwayStillArrive)
{
    // The owner may drop an accessory right after its last packet went out; the bytes
    // were sent, so their reports are still due, later and in order.
    FF00 h;
    h.ready(10, 3);
    Reports reports;
    // Three credits of 10 bytes send all 25 bytes as 10, 10 and 5.
    h.driver->write(svc::pattern(25), reports.block("a"));
    EXPECT_EQ(h.peripheral->writes.size(), 3u);
    // The delegate is cleared before the driver is destroyed, as the harness destructor does.
    h.peripheral->setDelegate(nullptr);
    h.driver.reset();
    EXPECT_TRUE(reports.list.isEmpty()); // not from inside the send loop
    svc::flush();
    EXPECT_EQ(reports.list, QStringList({"a 10/25", "a 20/25", "a 25/25"}));
}
