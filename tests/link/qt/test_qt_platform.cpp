// The Qt Bluetooth backend: its behaviour without Bluetooth, how it turns the signals
// of real Qt Bluetooth objects into interface events, and its conversions.
#include <gtest/gtest.h>

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QPointer>

#include <functional>

#include "fake_platform.h"
#include "qt_platform.h"
#include "qt_platform_p.h"

namespace {

// Whatever the host has, these tests see no Bluetooth: the system bus points at a
// socket that does not exist, so every attempt of Qt to reach BlueZ fails at once, as
// where no system bus runs at all (CI). Set before Qt first opens the bus.
const bool noSystemBus = [] {
    // Runs during static initialisation, before main and so before any test builds a central;
    // returning true gives the tests a value to assert on, which also keeps the variable in use.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrel-test/system_bus_socket");
    return true;
}();

// Peripheral identifiers come out as these address texts, so the expected event strings are built
// from them.
const QString A = QStringLiteral("AA:BB:CC:DD:EE:01");
const QString B = QStringLiteral("AA:BB:CC:DD:EE:02");
const QString C = QStringLiteral("AA:BB:CC:DD:EE:03");

// A company id of 0 means no manufacturer data is set, so a device with no manufacturer data can
// be built by leaving the last two arguments out.
QBluetoothDeviceInfo device(const QString &address, const QString &name, qint16 rssi, quint16 company = 0,
                            const QByteArray &data = {})
{
    QBluetoothDeviceInfo info{QBluetoothAddress(address), name, 0};
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    info.setRssi(rssi);
    if (company)
        info.setManufacturerData(company, data);
    return info;
}

QString errorText(const std::optional<QZError> &error)
{
    // The leading space lets "fail %1%2" read "fail A" with no error and "fail A
    // QLowEnergyController/4" with one.
    return error ? QStringLiteral(" %1/%2").arg(error->domain).arg(error->code) : QString();
}

// Keeps every delegate call as one string, in order of delivery; discovered, advertisements and
// rssis are parallel, so index i of each belongs to the i-th "discover" event, while errors holds
// only failed connects that carried an error.
struct Recorder : QZCentralDelegate, QZPeripheralDelegate {
    void centralManagerDidUpdateState(QZPlatformCentral &central) override
    {
        // The state goes out as its integer; the first test below ties "state 2" to
        // QZCentralState::unsupported.
        events << QStringLiteral("state %1").arg(int(central.state()));
    }
    void centralManagerDidDiscoverPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p, const QVariantMap &ad, int rssi) override
    {
        events << QStringLiteral("discover %1").arg(p->identifier());
        discovered.push_back(p);
        advertisements.push_back(ad);
        rssis.push_back(rssi);
    }
    void centralManagerDidConnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p) override
    {
        events << QStringLiteral("connect %1").arg(p->identifier());
    }
    void centralManagerDidDisconnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p, const std::optional<QZError> &e) override
    {
        events << QStringLiteral("disconnect %1%2").arg(p->identifier(), errorText(e));
    }
    void centralManagerDidFailToConnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p, const std::optional<QZError> &e) override
    {
        events << QStringLiteral("fail %1%2").arg(p->identifier(), errorText(e));
        if (e)
            errors.push_back(*e);
    }
    void peripheralDidDiscoverServices(QZPlatformPeripheral &, const std::optional<QZError> &e) override
    {
        events << QStringLiteral("services%1").arg(errorText(e));
    }

    QStringList events;
    std::vector<QZError> errors;
    std::vector<QZPeripheralPtr> discovered;
    std::vector<QVariantMap> advertisements;
    std::vector<int> rssis;
};

// Every event goes through the central's queue in order, so once a marker posted now has
// run, all events posted before it have been delivered.
void drain(QObject &central)
{
    bool done = false;
    // A failed assertion here ends only this helper; the calling test goes on and fails through
    // the later expectations.
    QMetaObject::invokeMethod(&central, [&done] { done = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(fake::runUntil([&] { return done; }));
}

QBluetoothHostInfo inventedAdapter()
{
    // An adapter that no machine has: the central lists it, but the local device built from it is
    // not valid, which the fixture below checks as "state 2".
    QBluetoothHostInfo adapter;
    adapter.setAddress(QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")));
    adapter.setName(QStringLiteral("hci9"));
    return adapter;
}

// ---- No Bluetooth at all: what the bridge meets on a machine without an adapter ------

TEST(QtCentralWithoutBluetooth, ReportsUnsupportedAndAnnouncesItOnce)
{
    ASSERT_TRUE(noSystemBus);
    // With the bus unreachable, Qt lists no adapter at all.
    ASSERT_TRUE(QBluetoothLocalDevice::allDevices().isEmpty());
    auto central = createQtBluetoothCentral();
    Recorder recorder;
    central->setDelegate(&recorder);
    // The state is known at once; only its announcement to the delegate waits for the event loop.
    EXPECT_EQ(central->state(), QZCentralState::unsupported);
    EXPECT_TRUE(recorder.events.isEmpty()); // announced from the event loop, not from the constructor
    ASSERT_TRUE(fake::runUntil([&] { return !recorder.events.isEmpty(); }));
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("state 2")});
    // The recorder is destroyed before the central, so it is detached first and nothing later can
    // reach a dead delegate.
    central->setDelegate(nullptr);
}

TEST(QtCentralWithoutBluetooth, ScansWaitAndConnectsFailWithoutHanging)
{
    auto central = createQtBluetoothCentral();
    // The concrete class is needed for peripheralFor, which makes peripheral objects from device
    // infos without a scan.
    auto *qt = dynamic_cast<qtbt::Central *>(central.get());
    ASSERT_NE(qt, nullptr);
    Recorder recorder;
    central->setDelegate(&recorder);
    ASSERT_TRUE(fake::runUntil([&] { return !recorder.events.isEmpty(); }));
    // Drops the start-up state announcement so that only what the calls below cause is counted.
    recorder.events.clear();

    // Starting, stopping and restarting scans must neither block nor produce events when Qt cannot
    // reach BlueZ.
    central->scanForPeripherals(true);
    central->stopScan();
    central->scanForPeripherals(false);
    central->scanForPeripherals(true);
    const auto printer = qt->peripheralFor(device(A, QStringLiteral("Printer"), -50));
    const auto abandoned = qt->peripheralFor(device(B, QStringLiteral("Other"), -50));
    // A peripheral this central did not make: connecting and cancelling it must give no event and
    // no crash.
    const auto foreign = std::make_shared<fake::Peripheral>(C);
    central->connectPeripheral(printer);
    // The state turns to connecting inside the call even though the attempt is bound to fail.
    EXPECT_EQ(printer->state(), QZPeripheralState::connecting);
    central->connectPeripheral(abandoned);
    central->cancelPeripheralConnection(abandoned);
    central->connectPeripheral(foreign);
    central->cancelPeripheralConnection(foreign);
    EXPECT_TRUE(recorder.events.isEmpty()); // never an answer inside the call

    ASSERT_TRUE(fake::runUntil([&] { return !recorder.events.isEmpty(); }));
    // Only the printer's attempt is answered; the cancelled one and the foreign one stay silent.
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("fail %1 QLowEnergyController/4").arg(A)});
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].userInfo.value(qtbt::ErrorNameKey), QStringLiteral("InvalidBluetoothAdapterError"));
    EXPECT_FALSE(recorder.errors[0].userInfo.value(qtbt::ErrorDescriptionKey).toString().isEmpty());
    EXPECT_EQ(printer->state(), QZPeripheralState::disconnected);
    EXPECT_EQ(abandoned->state(), QZPeripheralState::disconnected);

    // Nothing else comes: no discovery, no answer for the cancelled attempt or the foreign peripheral.
    EXPECT_FALSE(fake::runUntil([&] { return recorder.events.size() > 1; }, 300));
    central->stopScan();
    central->setDelegate(nullptr);
}

// An adapter is listed but the Bluetooth service is unreachable: Qt's own objects exist
// and fail, and the test plays the signals their agent would send.
class QtCentralWithBrokenStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        central.setDelegate(&recorder);
        drain(central);
        // drain has delivered the announcement the central posts when its delegate is set.
        ASSERT_EQ(recorder.events, QStringList{QStringLiteral("state 2")}); // the local device is not valid
        recorder.events.clear();
        // The central's own Qt agent; the tests emit its signals directly to stand in for BlueZ.
        agent = central.discoveryAgent();
        ASSERT_NE(agent, nullptr);
    }
    void TearDown() override { central.setDelegate(nullptr); }

    // Built from the listed invented adapter; declared before the recorder, it is destroyed after
    // it, hence the detach in TearDown.
    qtbt::Central central{{inventedAdapter()}};
    Recorder recorder;
    QBluetoothDeviceDiscoveryAgent *agent = nullptr;
};

TEST_F(QtCentralWithBrokenStack, ConnectFailsWithQtsOwnErrorAfterTheCall)
{
    const auto printer = central.peripheralFor(device(A, QStringLiteral("Printer"), -50));
    central.connectPeripheral(printer); // Qt fails inside connectToDevice()
    // Even a failure Qt reports synchronously reaches the delegate only through the queue.
    EXPECT_TRUE(recorder.events.isEmpty());
    drain(central);
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("fail %1 QLowEnergyController/4").arg(A)});
    EXPECT_EQ(printer->state(), QZPeripheralState::disconnected);
}

TEST_F(QtCentralWithBrokenStack, AdvertisementsBecomeDiscoveries)
{
    central.scanForPeripherals(true); // the agent fails to start: BlueZ is unreachable
    drain(central);
    // A start that fails produces no event of its own.
    EXPECT_TRUE(recorder.events.isEmpty());

    const auto printer = device(A, QStringLiteral("Printer"), -60, 0x0A0B, QByteArray::fromHex("0102"));
    emit agent->deviceDiscovered(printer);
    // Dropped as a duplicate: it must not add a second discovery for A.
    emit agent->deviceUpdated(printer, QBluetoothDeviceInfo::Field::RSSI); // BlueZ's second signal for the same advertisement
    emit agent->deviceDiscovered(device(B, QString(), -70));
    emit agent->deviceDiscovered(device(C, QStringLiteral("Remembered"), 0)); // known to the stack, not heard now
    EXPECT_TRUE(recorder.events.isEmpty());
    drain(central);
    // A, and B without a name, are reported; C, with RSSI 0, is not.
    ASSERT_EQ(recorder.events, (QStringList{QStringLiteral("discover ") + A, QStringLiteral("discover ") + B}));
    // Manufacturer data is the company id low byte first, then the data: 0x0A0B with 01 02 gives
    // 0b 0a 01 02.
    const QVariantMap expected{{QZAdvertisementLocalNameKey, QStringLiteral("Printer")},
                               {QZAdvertisementManufacturerDataKey, QByteArray::fromHex("0b0a0102")}};
    EXPECT_EQ(recorder.advertisements[0], expected);
    EXPECT_EQ(recorder.rssis[0], -60);
    // No name and no manufacturer data give an empty advertisement map and a name of nullopt.
    EXPECT_TRUE(recorder.advertisements[1].isEmpty());
    EXPECT_EQ(recorder.discovered[1]->name(), std::nullopt);

    // A later update is a new advertisement, of the same peripheral object.
    emit agent->deviceUpdated(device(A, QStringLiteral("Printer"), -55, 0x0A0B, QByteArray::fromHex("0102")),
                              QBluetoothDeviceInfo::Field::RSSI);
    drain(central);
    ASSERT_EQ(recorder.events.size(), 3);
    // peripheralFor keeps one object per address, so the update reuses it.
    EXPECT_EQ(recorder.discovered[2].get(), recorder.discovered[0].get());
    EXPECT_EQ(recorder.rssis[2], -55);

    // Heard before stopScan but not yet delivered, or heard after it: not reported.
    emit agent->deviceDiscovered(printer);
    // stopScan also drops discoveries already queued, as the first emit shows.
    central.stopScan();
    emit agent->deviceDiscovered(printer);
    drain(central);
    EXPECT_EQ(recorder.events.size(), 3);

    // Without duplicates: once per device and scan; updates are not new devices.
    central.scanForPeripherals(false);
    // A scan started with false reports a device once, however often it is heard or updated.
    emit agent->deviceDiscovered(printer);
    emit agent->deviceDiscovered(printer);
    emit agent->deviceUpdated(printer, QBluetoothDeviceInfo::Field::RSSI);
    drain(central);
    EXPECT_EQ(recorder.events.size(), 4);
    // Each new scan clears the set of devices already reported, so A is reported again: 5 events.
    central.scanForPeripherals(false);
    emit agent->deviceDiscovered(printer);
    drain(central);
    EXPECT_EQ(recorder.events.size(), 5);
}

// ---- Connection events: the test plays the signals of a real QLowEnergyController ----

struct ConnectionCase {
    const char *name;
    // Plays signals and calls; `settle` delivers what is posted so far.
    std::function<void(QLowEnergyController &, qtbt::Peripheral &, const std::function<void()> &settle)> script;
    // Codes seen here are 5 for ConnectionError and 7 for RemoteHostClosedError, as
    // int(QLowEnergyController) enum values.
    QStringList expected; // "%1" stands for the peripheral's identifier
    QZPeripheralState finalState;
};

TEST(QtPeripheralConnection, ControllerSignalsBecomeCentralAndPeripheralEvents)
{
    using S = QZPeripheralState;
    using E = QLowEnergyController;
    const std::vector<ConnectionCase> cases = {
        {"connected", [](E &c, qtbt::Peripheral &, auto &) { emit c.connected(); }, {"connect %1"}, S::connected},
        {"connected twice is one event",
         [](E &c, qtbt::Peripheral &, auto &) {
             // A second connected signal is ignored: one "connect" event.
             emit c.connected();
             emit c.connected();
         },
         {"connect %1"},
         S::connected},
        {"error while connecting",
         [](E &c, qtbt::Peripheral &, auto &) {
             // Before the link is up, an error and the disconnect that follows yield a single
             // "fail" carrying that error.
             emit c.errorOccurred(E::ConnectionError);
             emit c.disconnected();
         },
         {"fail %1 QLowEnergyController/5"},
         S::disconnected},
        {"disconnected while connecting", [](E &c, qtbt::Peripheral &, auto &) { emit c.disconnected(); },
         {"fail %1 QLowEnergyController/5"}, S::disconnected},
        {"link lost carries its error",
         [](E &c, qtbt::Peripheral &, auto &) {
             // Once connected, the error is kept and attached to the later "disconnect" event.
             emit c.connected();
             emit c.errorOccurred(E::RemoteHostClosedError);
             emit c.disconnected();
         },
         {"connect %1", "disconnect %1 QLowEnergyController/7"},
         S::disconnected},
        {"cancelled after connecting: no error",
         [](E &c, qtbt::Peripheral &p, auto &settle) {
             emit c.connected();
             settle();
             // After cancelConnection the peripheral is disconnecting, and the controller's error
             // that follows is not passed on.
             p.cancelConnection();
             EXPECT_EQ(p.state(), QZPeripheralState::disconnecting);
             emit c.errorOccurred(E::RemoteHostClosedError);
             emit c.disconnected();
         },
         {"connect %1", "disconnect %1"},
         S::disconnected},
        {"cancelled while connecting: no answer at all",
         [](E &c, qtbt::Peripheral &p, auto &) {
             // The QPointer shows cancelConnection destroys the controller within the call, so the
             // connected already posted is never delivered.
             QPointer<QLowEnergyController> controller = &c;
             emit c.connected(); // posted, then abandoned
             p.cancelConnection();
             EXPECT_TRUE(controller.isNull());
         },
         {},
         S::disconnected},
        {"events of an abandoned attempt do not reach the next one",
         [](E &c, qtbt::Peripheral &p, auto &) {
             emit c.connected();
             emit c.errorOccurred(E::ConnectionError);
             p.cancelConnection();
             // A fresh controller for the same peripheral: the old attempt's posted events must
             // not be taken as this one's.
             p.beginConnection(QLowEnergyController::createCentral(p.info()));
         },
         {},
         S::connecting},
        {"services discovered",
         [](E &c, qtbt::Peripheral &p, auto &settle) {
             emit c.connected();
             settle();
             p.discoverServices();
             emit c.discoveryFinished();
             settle();
             // discoveryFinished is answered with a plain "services", and the list mirrors what
             // the controller found.
             EXPECT_TRUE(p.services().isEmpty()); // the controller found none
         },
         {"connect %1", "services"},
         S::connected},
        {"services before connecting", [](E &, qtbt::Peripheral &p, auto &) { p.discoverServices(); },
         {"services QLowEnergyService/1"}, S::connecting},
        {"error during service discovery",
         [](E &c, qtbt::Peripheral &p, auto &settle) {
             emit c.connected();
             settle();
             p.discoverServices();
             // The error answers the pending discovery and is carried by the later disconnect too;
             // the late discoveryFinished is ignored.
             emit c.errorOccurred(E::UnknownError);
             emit c.discoveryFinished(); // too late: already answered
             emit c.disconnected();
         },
         {"connect %1", "services QLowEnergyController/1", "disconnect %1 QLowEnergyController/1"},
         S::disconnected},
    };

    for (const ConnectionCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // No adapters listed; each case gets its own central and recorder, so no event carries
        // over between cases.
        qtbt::Central central{{}};
        Recorder recorder;
        central.setDelegate(&recorder);
        drain(central);
        recorder.events.clear();
        const auto peripheral = central.peripheralFor(device(A, QStringLiteral("Printer"), -50));
        peripheral->setDelegate(&recorder);
        // A real Qt controller is created from the peripheral's info and handed over, so the
        // script can emit its signals.
        QLowEnergyController *controller = QLowEnergyController::createCentral(peripheral->info());
        peripheral->beginConnection(controller);
        EXPECT_EQ(peripheral->state(), QZPeripheralState::connecting);

        testCase.script(*controller, *peripheral, [&] { drain(central); });
        // Delivers whatever the script left queued before comparing.
        drain(central);

        QStringList expected;
        for (QString e : testCase.expected)
            expected << e.replace(QStringLiteral("%1"), A);
        EXPECT_EQ(recorder.events, expected);
        EXPECT_EQ(peripheral->state(), testCase.finalState);
        peripheral->setDelegate(nullptr);
        central.setDelegate(nullptr);
    }
}

// ---- Conversions ----------------------------------------------------------------------

TEST(QtConversions, UuidsKeepTheirValueBothWays)
{
    const struct {
        QBluetoothUuid qt;
        const char *text;
    } cases[] = {
        {QBluetoothUuid(quint16(0xFF00)), "FF00"},
        {QBluetoothUuid(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration), "2902"},
        {QBluetoothUuid(quint32(0x0001FFE0)), "0001FFE0-0000-1000-8000-00805F9B34FB"},
        {QBluetoothUuid(QStringLiteral("49535343-fe7d-4ae5-8fa9-9fafd205e455")), "49535343-FE7D-4AE5-8FA9-9FAFD205E455"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Each case is checked both ways and in its text form, which is upper case whatever the
        // input's case.
        EXPECT_EQ(qtbt::toQZ(c.qt), QZUUID::fromString(QString::fromLatin1(c.text)));
        EXPECT_EQ(qtbt::toQZ(c.qt).toString(), QString::fromLatin1(c.text));
        EXPECT_EQ(qtbt::toQt(QZUUID::fromString(QString::fromLatin1(c.text))), c.qt);
    }
    bool ok = false;
    // A short id made on our side converts back to a Qt uuid that still has a 16-bit form.
    EXPECT_EQ(qtbt::toQt(QZUUID::fromShort(0xFFE1)).toUInt16(&ok), 0xFFE1);
    EXPECT_TRUE(ok);
    // A null Qt uuid maps to a null QZUUID.
    EXPECT_TRUE(qtbt::toQZ(QBluetoothUuid()).isNull());
}

TEST(QtConversions, PropertyBits)
{
    using P = QLowEnergyCharacteristic;
    const struct {
        P::PropertyTypes qt;
        int bits;
    } cases[] = {
        {P::Read, 0x02},
        {P::WriteNoResponse, 0x04},
        {P::Write, 0x08},
        {P::Notify, 0x10},
        {P::Indicate, 0x10}, // subscribable either way
        {P::Read | P::Write | P::Notify, 0x1A},
        {P::Broadcasting | P::WriteSigned | P::ExtendedProperty, 0},
        {P::Broadcasting | P::Read | P::WriteNoResponse | P::Write | P::Notify | P::Indicate | P::WriteSigned | P::ExtendedProperty, 0x1E},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qtbt::propertiesFromQt(c.qt), c.bits) << int(c.qt);
}

TEST(QtConversions, ClientCharacteristicConfigurationValues)
{
    using P = QLowEnergyCharacteristic;
    const struct {
        P::PropertyTypes properties;
        bool enabled;
        const char *hex;
    } cases[] = {
        {P::Notify, true, "0100"},          {P::Indicate, true, "0200"}, {P::Notify | P::Indicate, true, "0100"},
        {P::Notify, false, "0000"},         {P::Indicate, false, "0000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qtbt::cccdValue(c.properties, c.enabled).toHex(), QByteArray(c.hex)) << int(c.properties) << c.enabled;
}

TEST(QtConversions, RadioStateFromHostMode)
{
    using L = QBluetoothLocalDevice;
    // Powered off maps to poweredOff; every other host mode tested maps to poweredOn.
    EXPECT_EQ(qtbt::stateFromHostMode(L::HostPoweredOff), QZCentralState::poweredOff);
    for (const auto mode : {L::HostConnectable, L::HostDiscoverable, L::HostDiscoverableLimitedInquiry})
        EXPECT_EQ(qtbt::stateFromHostMode(mode), QZCentralState::poweredOn) << int(mode);
}

TEST(QtConversions, ManufacturerDataIsCompanyIdLittleEndianThenData)
{
    const struct {
        QList<std::pair<quint16, QByteArray>> entries;
        const char *hex;
    } cases[] = {
        {{}, ""},
        {{{0x0A0B, QByteArray::fromHex("0102")}}, "0b0a0102"},
        {{{0x1234, QByteArray()}}, "3412"},
        {{{0x0200, QByteArray::fromHex("aa")}, {0x0100, QByteArray::fromHex("bb")}}, "0001bb"}, // the lowest id
    };
    for (const auto &c : cases) {
        QBluetoothDeviceInfo info = device(A, QStringLiteral("Printer"), -40);
        for (const auto &[id, data] : c.entries)
            info.setManufacturerData(id, data);
        EXPECT_EQ(qtbt::manufacturerDataFromInfo(info).toHex(), QByteArray(c.hex));
        EXPECT_EQ(qtbt::advertisementFromInfo(info).contains(QZAdvertisementManufacturerDataKey), !c.entries.isEmpty()) << c.hex;
    }
}

TEST(QtConversions, NamesAndIdentifiers)
{
    const struct {
        QString address;
        QString name;
        std::optional<QString> expected;
    } names[] = {
        {A, QStringLiteral("Printer"), QStringLiteral("Printer")},
        {A, QString(), std::nullopt},
        {QStringLiteral("AA:BB:CC:DD:EE:FF"), QStringLiteral("AA-BB-CC-DD-EE-FF"), std::nullopt}, // BlueZ's stand-in
        {QStringLiteral("AA:BB:CC:DD:EE:FF"), QStringLiteral("AA-BB-CC-DD-EE-00"), QStringLiteral("AA-BB-CC-DD-EE-00")},
    };
    for (const auto &n : names) {
        const QBluetoothDeviceInfo info = device(n.address, n.name, -40);
        EXPECT_EQ(qtbt::nameFromInfo(info), n.expected) << qPrintable(n.name);
        // An absent key reads as an empty string here, so this checks the value and not whether
        // the key is present.
        EXPECT_EQ(qtbt::advertisementFromInfo(info).value(QZAdvertisementLocalNameKey).toString(), n.expected.value_or(QString()));
    }

    // Identifiers are the address in upper case.
    EXPECT_EQ(qtbt::identifierFromInfo(device(QStringLiteral("aa:bb:cc:dd:ee:0f"), QString(), -40)), QStringLiteral("AA:BB:CC:DD:EE:0F"));
    // A device known only by uuid is identified by that uuid in upper case, without braces.
    const QBluetoothDeviceInfo byUuid(QBluetoothUuid(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}")), QStringLiteral("X"), 0);
    EXPECT_EQ(qtbt::identifierFromInfo(byUuid), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
}

TEST(QtConversions, ErrorsCarryDomainCodeAndText)
{
    const QZError fromQt = qtbt::controllerError(QLowEnergyController::ConnectionError, QStringLiteral("Connection refused"));
    EXPECT_EQ(fromQt.domain, QStringLiteral("QLowEnergyController"));
    EXPECT_EQ(fromQt.code, int(QLowEnergyController::ConnectionError));
    EXPECT_EQ(fromQt.userInfo.value(qtbt::ErrorDescriptionKey), QStringLiteral("Connection refused"));
    EXPECT_EQ(fromQt.userInfo.value(qtbt::ErrorNameKey), QStringLiteral("ConnectionError"));
    // With no text given, the description falls back to the enum's name, which is also stored
    // under ErrorNameKey for Qt errors.
    const QZError withoutText = qtbt::serviceError(QLowEnergyService::CharacteristicWriteError);
    EXPECT_EQ(withoutText.domain, QStringLiteral("QLowEnergyService"));
    EXPECT_EQ(withoutText.code, int(QLowEnergyService::CharacteristicWriteError));
    EXPECT_EQ(withoutText.userInfo.value(qtbt::ErrorDescriptionKey), QStringLiteral("CharacteristicWriteError"));
}

TEST(QtPeripheralObjects, OnePerDeviceWithItsDescription)
{
    qtbt::Central central{{}};
    const auto printer = central.peripheralFor(device(A, QStringLiteral("Printer"), -50));
    // Asking again for the same address returns the same object, renamed from the newest info.
    EXPECT_EQ(central.peripheralFor(device(A, QStringLiteral("Printer 2"), -40)), printer);
    EXPECT_EQ(printer->name(), QStringLiteral("Printer 2")); // the latest advertisement names it
    const auto nameless = central.peripheralFor(device(B, QString(), -50));
    EXPECT_NE(nameless, printer);
    EXPECT_EQ(printer->identifier(), A);
    EXPECT_EQ(printer->description(), QStringLiteral("<QtPeripheral: %1, name = Printer 2, state = disconnected>").arg(A));
    // A missing name shows as "(null)" in the description.
    EXPECT_EQ(nameless->description(), QStringLiteral("<QtPeripheral: %1, name = (null), state = disconnected>").arg(B));
}

} // namespace
