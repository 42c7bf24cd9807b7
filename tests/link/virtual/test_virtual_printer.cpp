// Virtual printers driven straight through the platform interface, as a driver would
// drive them: advertisements, the printer side of each service kind, the link model and
// the fault switches. Every event must arrive later, never inside the call that caused it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "qt_print.h"
#include "virtual_platform.h"

namespace {

// Builds bytes from ints, so values above 0x7F need no casts at the call site.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Appends " domain/code" when an error is present, so one string shows both the event and its
// outcome, as in "written FF02 CBATTErrorDomain/3".
QString errorText(const std::optional<QZError> &e) { return e ? QStringLiteral(" %1/%2").arg(e->domain).arg(e->code) : QString(); }

// Every event as one line, in arrival order.
struct Recorder : QZCentralDelegate, QZPeripheralDelegate {
    QStringList events;

    // The state is logged as its integer value; the tests below read 5 after the radio comes on
    // and 4 together with poweredOff.
    void centralManagerDidUpdateState(QZPlatformCentral &c) override { events << QStringLiteral("state %1").arg(int(c.state())); }
    void centralManagerDidDiscoverPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p, const QVariantMap &, int rssi) override
    {
        events << QStringLiteral("discover %1 %2").arg(p->identifier()).arg(rssi);
    }
    void centralManagerDidConnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p) override
    {
        events << "connect " + p->identifier();
    }
    void centralManagerDidDisconnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p, const std::optional<QZError> &e) override
    {
        events << "disconnect " + p->identifier() + errorText(e);
    }
    void centralManagerDidFailToConnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p, const std::optional<QZError> &e) override
    {
        events << "fail " + p->identifier() + errorText(e);
    }
    void peripheralDidDiscoverServices(QZPlatformPeripheral &, const std::optional<QZError> &e) override
    {
        events << "services" + errorText(e);
    }
    void peripheralDidDiscoverCharacteristics(QZPlatformPeripheral &, QZPlatformService &s, const std::optional<QZError> &e) override
    {
        events << "characteristics " + s.uuid().toString() + errorText(e);
    }
    void peripheralDidUpdateNotificationState(QZPlatformPeripheral &, QZPlatformCharacteristic &c, const std::optional<QZError> &e) override
    {
        events << "notifying " + c.uuid().toString() + errorText(e);
    }
    void peripheralDidUpdateValue(QZPlatformPeripheral &, QZPlatformCharacteristic &c, const std::optional<QZError> &e) override
    {
        events << "value " + c.uuid().toString() + " " + fake::hex(c.value()) + errorText(e);
    }
    void peripheralDidWriteValue(QZPlatformPeripheral &, QZPlatformCharacteristic &c, const std::optional<QZError> &e) override
    {
        events << "written " + c.uuid().toString() + errorText(e);
    }
    // Returns the events so far and starts a new list, so each expectation sees only what followed
    // the previous take.
    QStringList take()
    {
        QStringList out = events;
        events.clear();
        return out;
    }
};

const QString kAddress = QStringLiteral("DC:0D:30:11:22:33");
const QString kIsseWrite = QStringLiteral("49535343-8841-43F4-A8D4-ECBE34729BB3");

class VirtualPrinterTest : public ::testing::Test {
protected:
    // The old central is destroyed first, so its printers stop reporting to rec before the list is
    // cleared. Each printer also reports to rec. The state starts unknown and its first update
    // arrives only later, which the closing wait requires.
    void make(const QStringList &specs, const VirtualCentralOptions &options = {})
    {
        central.reset();
        rec.events.clear();
        QString error;
        central = createVirtualCentral(specs, options, &error);
        ASSERT_TRUE(central) << error.toStdString();
        central->setDelegate(&rec);
        for (const auto &p : central->printers())
            p->setDelegate(&rec);
        EXPECT_EQ(central->state(), QZCentralState::unknown);
        ASSERT_TRUE(fake::runUntil([&] { return !rec.events.isEmpty(); }));
    }
    std::shared_ptr<VirtualPrinter> printer(int i = 0) const { return central->printers().at(i); }

    // Runs `call` and checks that it caused no event on the spot.
    template <typename Call> void quietly(Call call)
    {
        const qsizetype before = rec.events.size();
        call();
        EXPECT_EQ(rec.events.size(), before) << "an event came from inside the call";
    }
    // Both helpers run the event loop until the condition holds or runUntil gives up, and return
    // which of the two happened.
    bool waitFor(const QString &event) { return fake::runUntil([&] { return rec.events.contains(event); }); }
    bool waitForCount(qsizetype n) { return fake::runUntil([&] { return rec.events.size() >= n; }); }

    // Connected, services and characteristics discovered; the events are consumed.
    void connectAndDiscover(const std::shared_ptr<VirtualPrinter> &p)
    {
        // Each step must stay quiet during its call and then produce its event. Services and
        // characteristics stay empty until their own discovery event arrives.
        quietly([&] { central->connectPeripheral(p); });
        ASSERT_TRUE(waitFor("connect " + p->identifier()));
        EXPECT_EQ(p->state(), QZPeripheralState::connected);
        EXPECT_TRUE(p->services().isEmpty());
        quietly([&] { p->discoverServices(); });
        ASSERT_TRUE(waitFor("services"));
        for (QZPlatformService *s : p->services()) {
            EXPECT_TRUE(s->characteristics().isEmpty());
            quietly([&] { p->discoverCharacteristics(*s); });
            ASSERT_TRUE(waitFor("characteristics " + s->uuid().toString()));
        }
        // The discovery events are dropped so tests start from an empty list.
        rec.events.clear();
    }
    // Finds a discovered characteristic by UUID. A missing one records a failure and returns a
    // static dummy, so the caller still gets a usable reference.
    QZPlatformCharacteristic &ch(const std::shared_ptr<VirtualPrinter> &p, const QString &uuid)
    {
        for (QZPlatformService *s : p->services())
            for (QZPlatformCharacteristic *c : s->characteristics())
                if (c->uuid() == QZUUID::fromString(uuid))
                    return *c;
        ADD_FAILURE() << "no characteristic " << uuid.toStdString();
        static fake::Characteristic none("FFFF", 0);
        return none;
    }
    // FF00 set up as its driver does it: both notifications on, status reports taken.
    void subscribeFF00(const std::shared_ptr<VirtualPrinter> &p)
    {
        // Subscribing to FF03 makes the printer report its packet size and first credit grant, so
        // four events follow: two notifying and two FF03 values.
        quietly([&] {
            p->setNotifyValue(true, ch(p, "FF01"));
            p->setNotifyValue(true, ch(p, "FF03"));
        });
        ASSERT_TRUE(waitForCount(4));
    }

    Recorder rec; // outlives the central, whose printers report to it
    std::unique_ptr<VirtualCentral> central;
};

} // namespace

TEST_F(VirtualPrinterTest, AdvertisementCarriesNameCompanyAndAddressLast)
{
    // Manufacturer data is the company id, low byte first (0x004C gives 4C00), followed by the six
    // address bytes. An empty name means no local-name key, and short-mfr keeps only the first
    // three address bytes.
    const struct {
        QString spec;
        std::optional<QString> name;
        QByteArray manufacturer;
    } cases[] = {
        {"name=Bar58,address=DC:0D:30:11:22:33", QStringLiteral("Bar58"), QByteArray::fromHex("FFFFDC0D30112233")},
        {"address=DC:0D:30:11:22:33,company=0x004C", std::nullopt, QByteArray::fromHex("4C00DC0D30112233")},
        {"name=,address=DC:0D:30:11:22:33", std::nullopt, QByteArray::fromHex("FFFFDC0D30112233")},
        {"name=Short,address=DC:0D:30:11:22:33,short-mfr", QStringLiteral("Short"), QByteArray::fromHex("FFFFDC0D30")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec.toStdString());
        auto spec = parseVirtualPrinterConfig(c.spec);
        ASSERT_TRUE(spec);
        // Built straight from a parsed text with no central; the identifier is the address written
        // with colons.
        auto p = VirtualPrinter::create(*spec);
        EXPECT_EQ(p->name(), c.name);
        EXPECT_EQ(p->identifier(), kAddress);
        const QVariantMap ad = p->advertisementData();
        EXPECT_EQ(ad.contains(QZAdvertisementLocalNameKey), bool(c.name));
        EXPECT_EQ(ad.value(QZAdvertisementLocalNameKey).toString(), c.name.value_or(QString()));
        EXPECT_EQ(ad.value(QZAdvertisementManufacturerDataKey).toByteArray(), c.manufacturer);
    }
}

TEST_F(VirtualPrinterTest, ScanReportsEveryAdvertisementUntilStopped)
{
    // Printers given no address get one from their position in the list, here ending 01 and 02.
    // The second printer shows the default rssi of -55.
    make({"name=A,adv-interval=20,rssi=-70", "adv-interval=20"});
    // State 5 is reported once, after creation, and only later.
    EXPECT_EQ(rec.take(), QStringList{"state 5"});
    EXPECT_EQ(printer(0)->identifier(), "02:4B:56:00:00:01");
    EXPECT_EQ(printer(1)->identifier(), "02:4B:56:00:00:02");

    quietly([&] { central->scanForPeripherals(true); });
    // With duplicates: each printer again and again, the nameless one too (filtering is not the stack's job).
    ASSERT_TRUE(fake::runUntil([&] {
        return rec.events.count("discover 02:4B:56:00:00:01 -70") >= 3 && rec.events.count("discover 02:4B:56:00:00:02 -55") >= 3;
    }));
    central->stopScan();
    rec.events.clear();
    // With duplicates off, the printers' own advertisement counts are checked instead, to be sure
    // at least three went out while only one discovery was reported for each.
    const quint64 before0 = printer(0)->stats().advertisements, before1 = printer(1)->stats().advertisements;
    central->scanForPeripherals(false);
    // Without duplicates a printer is reported once per scan while it goes on advertising.
    ASSERT_TRUE(fake::runUntil([&] {
        return printer(0)->stats().advertisements >= before0 + 3 && printer(1)->stats().advertisements >= before1 + 3;
    }));
    EXPECT_EQ(rec.events.count("discover 02:4B:56:00:00:01 -70"), 1);
    EXPECT_EQ(rec.events.count("discover 02:4B:56:00:00:02 -55"), 1);

    // A connected printer stops advertising; the scan goes on for the others.
    central->stopScan();
    // A new scan reports again; connecting printer(0) must silence it while printer(1) keeps being
    // discovered.
    central->scanForPeripherals(true);
    central->connectPeripheral(printer(0));
    ASSERT_TRUE(waitFor("connect 02:4B:56:00:00:01"));
    rec.events.clear();
    ASSERT_TRUE(fake::runUntil([&] { return rec.events.count("discover 02:4B:56:00:00:02 -55") >= 3; }));
    EXPECT_FALSE(rec.events.contains("discover 02:4B:56:00:00:01 -70"));
}

TEST_F(VirtualPrinterTest, RadioSwitchReportsStateEndsScanAndLinksWithoutEvents)
{
    make({"name=A,address=DC:0D:30:11:22:33,adv-interval=20", "name=B,radio=off"});
    EXPECT_EQ(rec.take(), QStringList{"state 4"}) << "radio=off in any text starts the radio off";
    central->scanForPeripherals(true);
    // A scan or connect requested while the radio is off is dropped, not queued.
    central->connectPeripheral(printer(0));
    EXPECT_EQ(printer(0)->state(), QZPeripheralState::disconnected) << "a connect while off is ignored";
    quietly([&] { central->setRadioOn(true); });
    ASSERT_TRUE(waitFor("state 5"));
    EXPECT_FALSE(central->isScanning()) << "a scan asked for while off is not remembered";

    central->scanForPeripherals(true);
    ASSERT_TRUE(waitFor("discover " + kAddress + " -55"));
    connectAndDiscover(printer(0));
    // Switching off is deferred as well: the link survives until the state 4 event, then it is
    // gone without a disconnect event of its own.
    quietly([&] { central->setRadioOn(false); });
    EXPECT_EQ(printer(0)->state(), QZPeripheralState::connected) << "the switch takes effect with its event";
    ASSERT_TRUE(waitFor("state 4"));
    EXPECT_EQ(central->state(), QZCentralState::poweredOff);
    EXPECT_EQ(printer(0)->state(), QZPeripheralState::disconnected);
    EXPECT_FALSE(central->isScanning());
    central->setRadioOn(true);
    ASSERT_TRUE(waitFor("state 5"));
    QStringList events = rec.take();
    // Discoveries from before the switch may be in the list; only the state and link events are
    // compared.
    events.removeIf([](const QString &e) { return e.startsWith("discover"); });
    EXPECT_EQ(events, (QStringList{"state 4", "state 5"})) << "no disconnect event for a link the radio ended";
}

TEST_F(VirtualPrinterTest, ConnectDiscoverReadAndCancel)
{
    // omit=2A29 leaves that characteristic out of the 180A service.
    make({"name=Bar58,address=DC:0D:30:11:22:33,service=isse,omit=2A29"});
    auto p = printer();
    EXPECT_EQ(p->description(), "<VirtualPeripheral: DC:0D:30:11:22:33, name = Bar58, service = isse, state = disconnected>");
    connectAndDiscover(p);
    QStringList services;
    for (QZPlatformService *s : p->services())
        services << s->uuid().toString() + ":" + QString::number(s->characteristics().size());
    EXPECT_EQ(services, (QStringList{"180A:1", "49535343-FE7D-4AE5-8FA9-9FAFD205E455:2"})) << "omit leaves 2A29 out";

    // Three requests in one call, answered in order: reading 2A24 returns the name, reading the
    // ISSE notify characteristic fails with an ATT error and an empty value, and subscribing to
    // 2A24 is refused.
    quietly([&] {
        p->readValue(ch(p, "2A24"));
        p->readValue(ch(p, "49535343-1E4D-4BD9-BA61-23C647249616"));
        p->setNotifyValue(true, ch(p, "2A24"));
    });
    ASSERT_TRUE(waitForCount(3));
    EXPECT_EQ(rec.take(), (QStringList{"value 2A24 " + fake::hex("Bar58"), "value 49535343-1E4D-4BD9-BA61-23C647249616  CBATTErrorDomain/2",
                                       "notifying 2A24 CBATTErrorDomain/6"}));
    // A successful read also stores its value on the characteristic.
    EXPECT_EQ(ch(p, "2A24").value(), "Bar58");

    // Cancelling changes the state at once, but the disconnect event comes later. The services are
    // cleared, and the connection count stays at 1.
    quietly([&] { central->cancelPeripheralConnection(p); });
    EXPECT_EQ(p->state(), QZPeripheralState::disconnected);
    ASSERT_TRUE(waitFor("disconnect " + kAddress));
    EXPECT_TRUE(p->services().isEmpty());
    EXPECT_EQ(p->stats().connections, 1u);
}

TEST_F(VirtualPrinterTest, FF00ReportsPacketSizeThenCreditsAndGrantsAsItConsumes)
{
    make({"address=DC:0D:30:11:22:33,mtu=180,credits=3"});
    auto p = printer();
    connectAndDiscover(p);
    subscribeFF00(p);
    // FF03 reports B400, which is 180 low byte first (the configured mtu), and then 03, the three
    // configured credits.
    EXPECT_EQ(rec.take(), (QStringList{"notifying FF01", "notifying FF03", "value FF03 02B400", "value FF03 0103"}));

    const QByteArray packet(180, 'x');
    // Three full packets spend all three credits. Under the default consumed policy with grant 1,
    // each packet taken returns one credit, hence three 0101 values. There are no written events,
    // since these writes are without response.
    quietly([&] {
        for (int i = 0; i < 3; ++i)
            p->writeValue(packet, ch(p, "FF02"), QZWriteType::withoutResponse);
    });
    ASSERT_TRUE(waitForCount(3));
    EXPECT_EQ(rec.take(), (QStringList{"value FF03 0101", "value FF03 0101", "value FF03 0101"})) << "no acknowledgement without response";
    EXPECT_EQ(p->received(), packet + packet + packet);
    EXPECT_TRUE(p->violations().isEmpty()) << p->violations().join('\n').toStdString();

    // The driver's mistakes are noticed: a packet above the packet size, one without a
    // credit, and a write with response to a characteristic that does not allow it.
    p->writeValue(QByteArray(181, 'y'), ch(p, "FF02"), QZWriteType::withoutResponse);
    for (int i = 0; i < 3; ++i)
        p->writeValue("z", ch(p, "FF02"), QZWriteType::withoutResponse);
    p->writeValue("w", ch(p, "FF02"), QZWriteType::withResponse);
    ASSERT_TRUE(waitFor("written FF02 CBATTErrorDomain/3"));
    EXPECT_EQ(p->violations(), (QStringList{"packet of 181 bytes above the packet size 180", "packet of 1 bytes sent without a credit"}));
    // Only the two violations above are logged, and the write with response fails and is recorded
    // as not accepted.
    EXPECT_FALSE(p->writes().back().accepted);
}

TEST_F(VirtualPrinterTest, AWriteLongerThanTheLinkCarriesFailsLikeOnARealStack)
{
    make({"address=DC:0D:30:11:22:33,mtu=300,credits=3,att-mtu=247"});
    auto p = printer();
    connectAndDiscover(p);
    subscribeFF00(p);
    rec.take();
    // 244 is att-mtu 247 less 3, the room for a write without response; writes with response
    // report 512.
    EXPECT_EQ(p->maximumWriteValueLength(QZWriteType::withoutResponse), 244);
    EXPECT_EQ(p->maximumWriteValueLength(QZWriteType::withResponse), 512);

    // One byte too many: the write fails with an error event, nothing is received, and the
    // violation names the limit.
    quietly([&] { p->writeValue(QByteArray(245, 'x'), ch(p, "FF02"), QZWriteType::withoutResponse); });
    ASSERT_TRUE(waitFor("written FF02 CBATTErrorDomain/13"));
    EXPECT_TRUE(p->received().isEmpty()) << "a failed write is not taken";
    EXPECT_EQ(p->violations(), QStringList{"write of 245 bytes to FF02, above 244"});

    rec.take();
    p->writeValue(QByteArray(244, 'y'), ch(p, "FF02"), QZWriteType::withoutResponse);
    // A write of exactly the limit goes through, and its credit grant is the one event awaited.
    ASSERT_TRUE(waitForCount(1)); // its credit comes back
    EXPECT_EQ(p->received(), QByteArray(244, 'y'));
}

TEST_F(VirtualPrinterTest, CreditPolicies)
{
    // With grant=3, six packets under consumed give two grants of 3, while four under immediate
    // give one. none grants nothing, stop-credits-after=2 lets two single grants out, and 0 lets
    // none out.
    const struct {
        QString spec;
        int packets;
        QStringList grants; // after the first grant
    } cases[] = {
        {"credits=6,grant=3", 6, {"value FF03 0103", "value FF03 0103"}},
        {"credits=6,grant=3,credit-policy=immediate", 4, {"value FF03 0103"}},
        {"credits=6,credit-policy=none", 6, {}},
        {"credits=6,stop-credits-after=2", 6, {"value FF03 0101", "value FF03 0101"}},
        {"credits=6,stop-credits-after=0", 6, {}},
    };
    // Each case sends one-byte packets, waits until all are received, then sends a message on FF01
    // as an end marker and compares the FF03 grants that came before it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec.toStdString());
        make({c.spec});
        auto p = printer();
        connectAndDiscover(p);
        subscribeFF00(p);
        rec.events.clear();
        for (int i = 0; i < c.packets; ++i)
            p->writeValue("p", ch(p, "FF02"), QZWriteType::withoutResponse);
        ASSERT_TRUE(fake::runUntil([&] { return p->received().size() == c.packets; }));
        // A message sent now comes after every grant the packets caused.
        EXPECT_TRUE(p->notify("end"));
        ASSERT_TRUE(waitFor("value FF01 " + fake::hex("end")));
        rec.events.removeAll("value FF01 " + fake::hex("end"));
        EXPECT_EQ(rec.events, c.grants);
    }
}

TEST_F(VirtualPrinterTest, AcknowledgedKindsAnswerEachWriteAndRefuseTheOneAtNackAt)
{
    // isse and ffe0 acknowledge each write with response. nack-at=2 refuses the second write, and
    // ack-delay=1 holds each acknowledgement for 1 ms.
    for (const QString kind : {"isse", "ffe0"}) {
        SCOPED_TRACE(kind.toStdString());
        make({"service=" + kind + ",nack-at=2,ack-delay=1"});
        auto p = printer();
        connectAndDiscover(p);
        const QString write = kind == "isse" ? kIsseWrite : "FFE1";
        const QString notify = kind == "isse" ? "49535343-1E4D-4BD9-BA61-23C647249616" : "0000";
        p->setNotifyValue(true, ch(p, notify));
        ASSERT_TRUE(waitFor("notifying " + notify));
        QStringList acks;
        // The refused "two" is sent again as a driver would resend it, and each write waits for
        // its own written event.
        for (const QByteArray &chunk : {QByteArray("one"), QByteArray("two"), QByteArray("two"), QByteArray("three")}) {
            rec.events.clear();
            quietly([&] { p->writeValue(chunk, ch(p, write), QZWriteType::withResponse); });
            ASSERT_TRUE(waitForCount(1));
            acks << rec.events;
        }
        EXPECT_EQ(acks, (QStringList{"written " + write, "written " + write + " CBATTErrorDomain/14", "written " + write, "written " + write}));
        EXPECT_EQ(p->received(), "onetwothree") << "the refused chunk is not taken, its resend is";
        ASSERT_EQ(p->writes().size(), 4u);
        EXPECT_FALSE(p->writes()[1].accepted);
        EXPECT_EQ(p->stats().nacks, 1u);
        // The printer's own messages reach a subscriber.
        rec.events.clear();
        // notify pushes bytes from the printer's side to the subscribed characteristic; 1004 is
        // the hex of the two bytes.
        EXPECT_TRUE(p->notify(bytes({0x10, 0x04})));
        ASSERT_TRUE(waitFor("value " + notify + " 1004"));
    }
}

TEST_F(VirtualPrinterTest, FramedAcknowledgesAllFourAndTakesCommandsAsPrintData)
{
    make({"service=framed"});
    auto p = printer();
    connectAndDiscover(p);
    const QString ssid = "ACA0EF7C-EEAA-48AD-9508-19A6CEF6B356", command = "42B8DF34-94E5-4D8C-A978-D9745546B7BF";
    // framed acknowledges writes on its characteristics. Bytes sent to the command characteristic
    // count as print data, while the ssid write is kept as that characteristic's value and read
    // back.
    quietly([&] {
        p->writeValue("home", ch(p, ssid), QZWriteType::withResponse);
        p->writeValue("\x1b@", ch(p, command), QZWriteType::withResponse);
        p->readValue(ch(p, ssid));
    });
    ASSERT_TRUE(waitForCount(3));
    EXPECT_EQ(rec.take(), (QStringList{"written " + ssid, "written " + command, "value " + ssid + " " + fake::hex("home")}));
    EXPECT_EQ(p->received(), "\x1b@");
}

TEST_F(VirtualPrinterTest, LinkModelPacesPackets)
{
    // Connection events every 100 ms carrying 2 packets each: five packets need three events.
    make({"interval=100,per-interval=2,credits=5"});
    auto p = printer();
    connectAndDiscover(p);
    subscribeFF00(p);
    for (const char *packet : {"a", "b", "c", "d", "e"})
        p->writeValue(packet, ch(p, "FF02"), QZWriteType::withoutResponse);
    // All five packets wait on the link at once; none is delivered inside the write calls.
    EXPECT_EQ(p->linkBacklog(), 5u);
    ASSERT_TRUE(fake::runUntil([&] { return !p->received().isEmpty(); }));
    // One connection event delivers two packets, leaving three.
    EXPECT_EQ(p->received(), "ab");
    EXPECT_EQ(p->linkBacklog(), 3u);
    ASSERT_TRUE(fake::runUntil([&] { return p->received().size() > 2; }));
    EXPECT_EQ(p->received(), "abcd");
    ASSERT_TRUE(fake::runUntil([&] { return p->received().size() > 4; }));
    EXPECT_EQ(p->received(), "abcde");
    EXPECT_TRUE(p->violations().isEmpty()) << p->violations().join('\n').toStdString();

    // A packet rate: each packet holds the link for 1/pps.
    make({"service=isse,pps=8"});
    p = printer();
    connectAndDiscover(p);
    // At 8 packets per second each packet holds the link for 125 ms, so the first arrives while
    // two still wait.
    for (const char *chunk : {"1", "2", "3"})
        p->writeValue(chunk, ch(p, kIsseWrite), QZWriteType::withoutResponse);
    ASSERT_TRUE(fake::runUntil([&] { return !p->received().isEmpty(); }));
    EXPECT_EQ(p->received(), "1");
    EXPECT_EQ(p->linkBacklog(), 2u);
}

TEST_F(VirtualPrinterTest, DropAfterEndsTheLinkAndLosesWhatWasInFlight)
{
    // drop-after counts the bytes received on one connection, and drop-count=1 limits the drop to
    // one connection.
    make({"address=DC:0D:30:11:22:33,credits=10,drop-after=250,drop-count=1"});
    auto p = printer();
    connectAndDiscover(p);
    subscribeFF00(p);
    rec.events.clear();
    QZPlatformCharacteristic &ff02 = ch(p, "FF02");
    // Five 100-byte packets: the third brings the total to 300, past 250, and is delivered whole
    // before the link ends; the fourth and fifth are lost.
    for (int i = 0; i < 5; ++i)
        p->writeValue(QByteArray(100, char('0' + i)), ff02, QZWriteType::withoutResponse);
    ASSERT_TRUE(waitFor("disconnect " + kAddress + " CBErrorDomain/6"));
    EXPECT_EQ(p->received(), QByteArray(100, '0') + QByteArray(100, '1') + QByteArray(100, '2')) << "the packet that crosses the limit is whole";
    EXPECT_EQ(p->state(), QZPeripheralState::disconnected);
    // There is exactly one disconnect event, and it carries an error.
    EXPECT_EQ(rec.events.filter("disconnect").size(), 1);
    // Writes after the drop go nowhere; the next connection counts afresh.
    p->writeValue("late", ff02, QZWriteType::withoutResponse);
    connectAndDiscover(p);
    EXPECT_EQ(p->stats().connections, 2u);
    // The late write was dropped, so the total is still 300.
    EXPECT_EQ(p->received().size(), 300);
    // drop-count=1: the second connection carries more than 250 bytes and stays.
    subscribeFF00(p);
    for (int i = 0; i < 3; ++i)
        p->writeValue(QByteArray(100, 'x'), ff02, QZWriteType::withoutResponse);
    ASSERT_TRUE(fake::runUntil([&] { return p->received().size() == 600; }));
    EXPECT_EQ(p->state(), QZPeripheralState::connected);
}

TEST_F(VirtualPrinterTest, NoConnectAndPowerSwitch)
{
    // Mute never answers a connect, and Slow answers after 50 ms.
    make({"name=Mute,no-connect", "name=Slow,connect-delay=50,adv-interval=20"});
    auto mute = printer(0), slow = printer(1);
    central->connectPeripheral(mute);
    central->connectPeripheral(slow);
    ASSERT_TRUE(waitFor("connect " + slow->identifier()));
    EXPECT_FALSE(rec.events.join(' ').contains(mute->identifier())) << "a later request was answered, this one never";
    EXPECT_EQ(mute->state(), QZPeripheralState::connecting);

    // Powered off: the link drops and advertising stops; powered on, it advertises again.
    central->scanForPeripherals(true);
    rec.events.clear();
    // Power off ends the link with an error event and stops advertising. Power on resumes
    // advertising, which the running scan sees.
    slow->setPowered(false);
    ASSERT_TRUE(waitFor("disconnect " + slow->identifier() + " CBErrorDomain/6"));
    EXPECT_FALSE(slow->advertising());
    slow->setPowered(true);
    ASSERT_TRUE(waitFor(QStringLiteral("discover %1 -55").arg(slow->identifier())));

    // Cancelling a connect that was never answered.
    central->cancelPeripheralConnection(mute);
    // A pending connect that is cancelled still gets a disconnect event, without an error.
    ASSERT_TRUE(waitFor("disconnect " + mute->identifier()));
    EXPECT_EQ(mute->state(), QZPeripheralState::disconnected);
}

TEST_F(VirtualPrinterTest, DecodesWhatArrivesAndWritesItOut)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two printers of one name get folders named by address.
    VirtualCentralOptions options;
    options.outputDir = dir.path();
    // Folder names come from the printer name with '/' replaced by '_'. The two Twins share a
    // name, so each is named by its address without colons. entryList sorts, hence the
    // alphabetical order.
    make({"name=Bar/58,address=DC:0D:30:11:22:33,service=isse", "name=Twin", "name=Twin"}, options);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"024B56000002", "024B56000003", "Bar_58"}));

    auto p = printer();
    connectAndDiscover(p);
    // A one-byte-wide raster image of two lines, then a full cut.
    const QByteArray job = bytes({0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0x80, 0x01, 0x1D, 0x56, 0x00});
    // The job is split across two writes to show the decoder joins them; received holds the raw
    // bytes and pages the decoded bits.
    p->writeValue(job.left(5), ch(p, kIsseWrite), QZWriteType::withResponse);
    p->writeValue(job.mid(5), ch(p, kIsseWrite), QZWriteType::withResponse);
    ASSERT_TRUE(fake::runUntil([&] { return p->received() == job; }));
    ASSERT_EQ(p->pages().size(), 1u);
    EXPECT_EQ(p->pages()[0].bits, (std::vector<uint8_t>{0x80, 0x01}));
    // Two events, the page and the cut, which events.txt repeats line by line.
    ASSERT_EQ(p->events().size(), 2u);
    EXPECT_EQ(norvik::emu::format_event(p->events()[1]), "cut mode=full");

    // Each printer's folder gets every received byte in received.bin, each event as a line of
    // events.txt, and each page as an image.
    QFile bin(dir.filePath("Bar_58/received.bin")), events(dir.filePath("Bar_58/events.txt"));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    EXPECT_EQ(bin.readAll(), job);
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    EXPECT_EQ(events.readAll(), "page width=8 height=2 source=escpos\ncut mode=full\n");
    EXPECT_TRUE(QFile::exists(dir.filePath("Bar_58/page-1.png")));

    // A link that ends inside a command finishes its session as a fault; the next starts clean.
    p->writeValue(job.left(3), ch(p, kIsseWrite), QZWriteType::withResponse);
    ASSERT_TRUE(fake::runUntil([&] { return p->received().size() == job.size() + 3; }));
    // Ending the link with three bytes of a command pending records one truncated fault;
    // reconnecting starts the decoder afresh.
    central->cancelPeripheralConnection(p);
    ASSERT_EQ(p->decoderFaults().size(), 1u);
    EXPECT_EQ(p->decoderFaults()[0].kind, norvik::emu::ErrorKind::truncated);
    connectAndDiscover(p);
    EXPECT_TRUE(p->decoderStatus().ok());
}

TEST(VirtualCentralTest, FactoryRefusesWhatCannotWork)
{
    QString error;
    // The same address in two spellings is a clash, reported by the printer's position in the
    // list.
    EXPECT_FALSE(createVirtualCentral(QStringList{"address=DC:0D:30:11:22:33", "address=DC0D30112233"}, {}, &error));
    EXPECT_EQ(error, "virtual printer 2: address DC:0D:30:11:22:33 is taken by another printer");
    // A parse error is prefixed with the quoted text of the printer it came from.
    EXPECT_FALSE(createVirtualCentral(QStringList{"name=A", "mtu=9999"}, {}, &error));
    EXPECT_EQ(error, "virtual printer \"mtu=9999\": \"mtu=9999\": expected a whole number from 0 to 512");
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    VirtualCentralOptions options;
    // The output path names an existing file, so its folder cannot be created and the factory
    // fails.
    options.outputDir = dir.filePath("file");
    EXPECT_FALSE(createVirtualCentral(QStringList{"name=A"}, options, &error));
    EXPECT_TRUE(error.contains("cannot create the folder")) << error.toStdString();
    // Sixty-five texts, even empty ones, exceed the limit of 64.
    EXPECT_FALSE(createVirtualCentral(QStringList(65, QString()), {}, &error));
    EXPECT_EQ(error, "at most 64 virtual printers");
}
