// Framed driver: set-up, frame resynchronisation, one frame per acknowledgement, reset.
#include <gtest/gtest.h>

#include "service_harness.h"
#include "zp2200l_ble_service.h"

using svc::bytes;

namespace {

// These are the service and its four targets. kTargets is ordered by the frame's target byte: 0 is
// ssid, 1 password, 2 security and 3 command, as FramesGoOneAtATimeToTheirTargets shows.
const QString kService = QStringLiteral("1B7E8251-2877-41C3-B46E-CF057C562023");
const QString kSsid = QStringLiteral("ACA0EF7C-EEAA-48AD-9508-19A6CEF6B356");
const QString kPassword = QStringLiteral("40B7DE33-93E4-4C8B-A876-D833B415A6CE");
const QString kSecurity = QStringLiteral("CAC2ABA4-EDBB-4C4A-BBAF-0A84A5CD93A1");
const QString kCommand = QStringLiteral("42B8DF34-94E5-4D8C-A978-D9745546B7BF");
const QString kTargets[] = {kSsid, kPassword, kSecurity, kCommand};

// Header as the driver parses it: a zero byte, the target index, a one-byte length, then the
// payload. For example, frame(3, "ok") gives 00 03 02 6F 6B.
QByteArray frame(int target, const QByteArray &payload)
{
    return bytes({0, target, int(payload.size())}) + payload;
}

struct ZP : svc::Harness<ZP2200lBleService> {
    explicit ZP(const QStringList &characteristics = {kSsid, kPassword, kSecurity, kCommand})
    {
        fake::Service &s = peripheral->addService(kService);
        for (const QString &uuid : characteristics)
            s.add(uuid, QZPropertyWrite | (uuid == kCommand ? QZPropertyNotify : 0));
    }
    void setUp() { peripheral->emitCharacteristicsDiscovered(kService); }
    // Acknowledges the last write on its own characteristic.
    void ack(const std::optional<QZError> &error = std::nullopt)
    {
        // Frames go to different characteristics, so the acknowledgement targets the last write's
        // one. At least one write must have been sent before calling this.
        peripheral->emitWriteAck(peripheral->writes.back().characteristic, error);
    }
    // Renders the writes from index `from` onward as "characteristic hex" for whole-list
    // comparison.
    QStringList sent(size_t from = 0) const
    {
        QStringList out;
        for (size_t i = from; i < peripheral->writes.size(); ++i)
            out << peripheral->writes[i].characteristic + " " + fake::hex(peripheral->writes[i].data);
        return out;
    }
};

} // namespace

// One complete set-up, then one run for each single missing target, then a discovery error. Any
// one missing characteristic fails with the no-characteristic code.
TEST(ZP2200lSetUp, NeedsAllFourCharacteristics)
{
    ZP complete;
    complete.setUp();
    EXPECT_EQ(complete.successes, 1);
    EXPECT_TRUE(complete.failures.empty());
    EXPECT_EQ(complete.driver->uuid(), QZUUID::fromString(kService));
    EXPECT_EQ(complete.driver->command_c(), complete.peripheral->characteristic(kCommand));
    EXPECT_EQ(complete.driver->security_c(), complete.peripheral->characteristic(kSecurity));
    EXPECT_EQ(complete.peripheral->calls, QStringList({"notify " + kCommand + " 1"}));

    for (const QString &missing : kTargets) {
        SCOPED_TRACE(qPrintable(missing));
        QStringList present = {kSsid, kPassword, kSecurity, kCommand};
        present.removeAll(missing);
        ZP h(present);
        h.setUp();
        EXPECT_EQ(h.successes, 0);
        ASSERT_EQ(h.failures.size(), 1u);
        EXPECT_EQ(h.failures[0], QZMakeConnectError(QZBleConnectErrorNoCharacteristic));
    }

    ZP failing;
    const QZError platform{"platform", 4, {}};
    failing.peripheral->emitCharacteristicsDiscovered(kService, platform);
    ASSERT_EQ(failing.failures.size(), 1u);
    EXPECT_EQ(failing.failures[0].code, QZBleConnectErrorSystem);
    EXPECT_EQ(failing.failures[0].userInfo.value("error").value<QZError>(), platform);
}

// Bytes before the first zero byte are thrown away. The frame 00 03 02 61 62 then sends only its
// payload "ab" to command, and the whole frame stays in writeData() until acknowledged.
TEST(ZP2200lWrite, ResynchronisesToTheFirstZeroByte)
{
    ZP h;
    h.setUp();
    h.driver->write(bytes({0x41, 0x00, 0x03, 0x02, 0x61, 0x62}), nullptr);
    EXPECT_EQ(h.sent(), QStringList({kCommand + " 6162"}));
    EXPECT_EQ(h.peripheral->writes[0].type, QZWriteType::withResponse);
    EXPECT_EQ(h.driver->writeData(), bytes({0x00, 0x03, 0x02, 0x61, 0x62})); // kept until acknowledged
    h.ack();
    EXPECT_TRUE(h.driver->writeData().isEmpty());
    EXPECT_FALSE(h.driver->writing());
}

// Each frame waits for the acknowledgement of the one before it. A 255-byte payload, the largest a
// one-byte length holds, goes whole in one write.
TEST(ZP2200lWrite, FramesGoOneAtATimeToTheirTargets)
{
    ZP h;
    h.setUp();
    svc::Reports unused;
    h.driver->write(frame(0, "net") + frame(1, "pw") + frame(2, bytes({0, 1})) + frame(3, QByteArray(255, 'x')), unused.block("p"));
    EXPECT_EQ(h.sent(), QStringList({kSsid + " 6E6574"}));
    for (int i = 0; i < 3; ++i)
        h.ack();
    EXPECT_EQ(h.sent(1), QStringList({kPassword + " 7077", kSecurity + " 0001", kCommand + " " + fake::hex(QByteArray(255, 'x'))}));
    h.ack();
    EXPECT_TRUE(h.driver->writeData().isEmpty());
    svc::flush();
    // Even after the last acknowledgement and a flushed loop, the progress block is never called.
    EXPECT_TRUE(unused.list.isEmpty()); // this driver reports no progress
}

// The frame comes in three pieces: 00 03, then 05 68 65, then the rest. Nothing is sent until all
// five payload bytes named by the length are present.
TEST(ZP2200lWrite, IncompleteFrameWaitsForMoreBytes)
{
    ZP h;
    h.setUp();
    const QByteArray f = frame(3, "hello");
    h.driver->write(f.left(2), nullptr);
    h.driver->write(f.mid(2, 3), nullptr);
    EXPECT_TRUE(h.peripheral->writes.empty());
    h.driver->write(f.mid(5), nullptr);
    EXPECT_EQ(h.sent(), QStringList({kCommand + " " + fake::hex("hello")}));
}

// Input without a zero byte, or with a target outside 0 to 3, is dropped whole. writeData() ends
// up empty, and a later valid frame still goes out.
TEST(ZP2200lWrite, UndeliverableInputIsDroppedAndLaterFramesFlow)
{
    struct Case {
        const char *name;
        QByteArray junk;
    };
    const Case cases[] = {
        {"no zero byte at all", QByteArray("\x41\x42\x43", 3)},
        {"target 4", frame(4, "zz")},
        {"target 255", frame(255, "")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZP h;
        h.setUp();
        h.driver->write(c.junk, nullptr);
        EXPECT_TRUE(h.peripheral->writes.empty());
        EXPECT_TRUE(h.driver->writeData().isEmpty());
        h.driver->write(frame(3, "ok"), nullptr);
        EXPECT_EQ(h.sent(), QStringList({kCommand + " 6F6B"}));
    }
    // In one buffer, the bad frame is skipped and the next one sent.
    ZP h;
    h.setUp();
    // The target-7 frame is skipped together with its payload, so "ok" to password is the first
    // write.
    h.driver->write(frame(7, "bad") + frame(1, "ok"), nullptr);
    EXPECT_EQ(h.sent(), QStringList({kPassword + " 6F6B"}));
}

// A failed acknowledgement clears writing() but keeps the frame. The next write() call, empty
// here, resends "a" to command, and "b" to ssid follows after its acknowledgement.
TEST(ZP2200lWrite, ErrorAcknowledgementKeepsTheFrameUntilTheNextWrite)
{
    ZP h;
    h.setUp();
    h.driver->write(frame(3, "a") + frame(0, "b"), nullptr);
    h.ack(QZError{"platform", 1, {}});
    EXPECT_FALSE(h.driver->writing());
    EXPECT_EQ(h.peripheral->writes.size(), 1u);
    h.driver->write(QByteArray(), nullptr);
    EXPECT_EQ(h.sent(), QStringList({kCommand + " 61", kCommand + " 61"}));
    h.ack();
    EXPECT_EQ(h.sent(2), QStringList({kSsid + " 62"}));
}

TEST(ZP2200lWrite, AcknowledgementOfAnotherCharacteristicReleasesNothing)
{
    ZP h;
    h.setUp();
    h.driver->write(frame(3, "a") + frame(0, "b"), nullptr);
    // An acknowledgement for ssid while the command frame is outstanding neither releases it nor
    // sends "b".
    h.peripheral->emitWriteAck(kSsid);
    EXPECT_TRUE(h.driver->writing());
    EXPECT_EQ(h.peripheral->writes.size(), 1u);
}

// clear() while awaiting an acknowledgement drops the queued frame and the characteristics, and
// stops accepting input. A write made before the next set-up is held, then sent once set-up
// succeeds.
TEST(ZP2200lWrite, ClearWhileAwaitingAcknowledgementLetsTheNextConnectionSend)
{
    ZP h;
    h.setUp();
    h.driver->write(frame(3, "lost") + frame(3, "queued"), nullptr);
    ASSERT_TRUE(h.driver->writing());
    h.driver->clear();
    EXPECT_FALSE(h.driver->writing());
    EXPECT_TRUE(h.driver->writeData().isEmpty());
    EXPECT_FALSE(h.driver->canAcceptInput());
    EXPECT_EQ(h.driver->ssid_c(), nullptr);

    h.driver->write(frame(3, "before"), nullptr); // next link not set up yet: held
    // Still only the "lost" frame sent before clear().
    EXPECT_EQ(h.peripheral->writes.size(), 1u);
    h.setUp();
    EXPECT_EQ(h.sent(1), QStringList({kCommand + " " + fake::hex("before")}));
}

TEST(ZP2200lSetUp, ANewLinkWithoutTheCommandCharacteristicFails)
{
    // The first link's characteristics belong to that link: after clear() none of
    // them may stand in for a missing one on the next.
    ZP first;
    first.setUp();
    ASSERT_EQ(first.successes, 1);
    first.driver->clear();
    EXPECT_EQ(first.driver->command_c(), nullptr);

    ZP second({kSsid, kPassword, kSecurity});
    // The first harness's driver is pointed at the second peripheral and made its delegate. The
    // discovery event therefore lands in the first harness's counters.
    first.driver->setPeripheral(second.peripheral);
    second.peripheral->setDelegate(first.driver.get());
    second.peripheral->emitCharacteristicsDiscovered(kService);
    ASSERT_EQ(first.failures.size(), 1u);
    EXPECT_EQ(first.failures[0], QZMakeConnectError(QZBleConnectErrorNoCharacteristic));
}

// Notifications on command are passed on only after a write() call has started input. Before that
// they are dropped, and so are empty values and values from non-notifying characteristics.
TEST(ZP2200lReceive, PassesNotifiedValuesOnlyOnceInputIsAccepted)
{
    ZP h;
    h.setUp();
    svc::LogCapture log;
    h.peripheral->emitValue(kCommand, "early");
    // An empty write is enough to start accepting input.
    h.driver->write(QByteArray(), nullptr);
    h.peripheral->emitValue(kCommand, "late");
    h.peripheral->emitValue(kCommand, QByteArray());
    h.peripheral->emitValue(kSsid, "not notifying");
    EXPECT_EQ(h.received, QList<QByteArray>({"late"}));
    EXPECT_EQ(log.lines, QStringList({h.driver->description() + " 接收: 6c 61 74 65 data length: 4"}));
}
