// The accessory's connection: driver choice, readiness, failures, link loss, writes and
// log lines, driven through the fake platform with the real FF00 driver or a small
// recording driver.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimer>

#include "ble_service_write_with_response.h"
#include "central_fixture.h"
#include "ff00_ble_service.h"
#include "qzbleaccessory.h"

using namespace central;

namespace {

// Claims one service and records what reaches it; the test decides readiness.
class RecordingDriver : public QZBleService {
public:
    // The driver claims exactly the given service UUID. The events list is owned by the test.
    RecordingDriver(const QString &uuid, QStringList *events) : events_(events) { setUuid(QZUUID::fromString(uuid)); }
    // Besides the service UUID, this records how many read requests the fake peripheral had logged
    // at this moment. That lets a test prove that reads are issued before characteristics are
    // handed to the driver.
    void peripheralDidDiscoverCharacteristics(QZPlatformPeripheral &p, QZPlatformService &s,
                                              const std::optional<QZError> &) override
    {
        *events_ << QStringLiteral("driver characteristics %1 after %2 reads")
                        .arg(s.uuid().toString())
                        .arg(static_cast<fake::Peripheral &>(p).calls.filter(QStringLiteral("read")).size());
    }
    void peripheralDidUpdateNotificationState(QZPlatformPeripheral &, QZPlatformCharacteristic &c,
                                              const std::optional<QZError> &) override
    {
        *events_ << "driver notification " + c.uuid().toString();
    }
    void peripheralDidUpdateValue(QZPlatformPeripheral &, QZPlatformCharacteristic &c,
                                  const std::optional<QZError> &) override
    {
        *events_ << "driver value " + c.uuid().toString();
    }
    void peripheralDidWriteValue(QZPlatformPeripheral &, QZPlatformCharacteristic &c,
                                 const std::optional<QZError> &) override
    {
        *events_ << "driver written " + c.uuid().toString();
    }
    // The payload is logged as hex. The progress block is ignored, so this driver never reports
    // progress.
    void write(const QByteArray &data, QZProgressBlock) override { *events_ << "driver write " + fake::hex(data); }
    void stopWrite() override { *events_ << QStringLiteral("driver stopWrite"); }
    void clear() override { *events_ << QStringLiteral("driver clear"); }
    // Calls the base class's configure-success hook when the test chooses, instead of when any
    // platform event arrives.
    void ready() { callConfigureSuccess(); }
    // Calls the base class's configure-failure hook with an error the test picks.
    void fail(const QZError &error) { callConfigureFail(error); }

private:
    QStringList *events_;
};

// Counts clear() calls. The accessory test expects exactly one after a connect starts.
class CountingResolver : public QZNotHandlingResolver {
public:
    void clear() override { ++clears; }
    int clears = 0;
};

// Formats an optional error as "domain code", or as "none" when there is no error. For example,
// domain qz.ble.connect with code 1 gives "qz.ble.connect 1".
QString describe(const std::optional<QZError> &error)
{
    return error ? QStringLiteral("%1 %2").arg(error->domain).arg(error->code) : QStringLiteral("none");
}

class AccessoryFixture : public ManagerFixture {
protected:
    // The member p has already been set to P1 by its initializer, so the FF00 service exists
    // before the accessory is built from it.
    AccessoryFixture()
    {
        addFF00(*p);
        acc = make(p);
    }
    // Only accessories still alive and still waiting on a time-out are ended. The weak pointers
    // skip any that a test has already released.
    void TearDown() override
    {
        // A pending attempt keeps its accessory (and these callbacks) alive: end it here.
        for (const auto &a : made)
            if (auto live = a.lock(); live && live->connectTimeoutPending())
                live->whenConnectTimeout();
    }

    // Uses signal value -50 and an empty advertisement. The time-out is shortened from the default
    // 10.0 to 0.05, so time-out tests finish quickly.
    std::shared_ptr<QZBleAccessory> make(const std::shared_ptr<fake::Peripheral> &peripheral)
    {
        auto a = std::make_shared<QZBleAccessory>(peripheral, -50, QVariantMap{}, manager.get());
        a->setConnectTimeout(0.05);
        // A raw pointer is captured instead of the shared pointer, because a shared pointer stored
        // in the accessory's own callback would keep the accessory alive forever.
        QZBleAccessory *raw = a.get();
        a->setConnectStatusListener([this](unsigned s) { events << QStringLiteral("status %1").arg(s); });
        // Checks that the callback names this accessory and stores the error. It also records the
        // status at that moment, so tests can see whether closed ran before or after the status
        // changed.
        a->setClosedBlock([this, raw](QZAccessory *who, const std::optional<QZError> &error) {
            EXPECT_EQ(who, static_cast<QZAccessory *>(raw));
            closedError = error;
            events << QStringLiteral("closed %1 at status %2").arg(describe(error)).arg(raw->connectStatus());
        });
        // Only weak references are kept, so the fixture never extends an accessory's life.
        // TearDown uses them.
        made.push_back(a);
        return a;
    }
    // A non-empty tag is appended to the success and failure lines, so two connect calls on one
    // attempt can be told apart, as in "success A" and "success B".
    void connect(const QString &tag = QString())
    {
        const QString suffix = tag.isEmpty() ? QString() : " " + tag;
        acc->connect([this, suffix] { events << "success" + suffix; },
                     [this, suffix](const QZError &e) {
                         lastError = e;
                         events << QStringLiteral("fail%1 %2").arg(suffix, describe(e));
                     });
    }
    // The FF00 set-up: all four steps, packet size 20, four credits.
    void driveFF00ToReady()
    {
        // The steps must come in this order. Only the second FF03 value completes set-up, so
        // leaving it out leaves the accessory at status 1.
        fakeCentral->emitConnect(p);
        p->emitServicesDiscovered();
        p->emitCharacteristicsDiscovered(QStringLiteral("FF00"));
        p->emitNotificationState(QStringLiteral("FF01"));
        p->emitValue(QStringLiteral("FF03"), bytes({2, 20, 0}));
        p->emitValue(QStringLiteral("FF03"), bytes({1, 4}));
    }
    // Spins the event loop until no time-out is pending, meaning the attempt has ended in some
    // way. It returns false if runUntil gives up first.
    bool waitForEnd() { return fake::runUntil([&] { return !acc->connectTimeoutPending(); }); }

    std::shared_ptr<fake::Peripheral> p = printer();
    std::shared_ptr<QZBleAccessory> acc;
    // Weak pointers to every accessory made by make(), for the clean-up in TearDown.
    std::vector<std::weak_ptr<QZBleAccessory>> made;
    QStringList events;
    // The error from the most recent failure callback, for checking userInfo.
    QZError lastError;
    // The error from the most recent closed block. Tests reset it to tell "no call" apart from
    // "called with no error".
    std::optional<QZError> closedError;
};

// A single-shot timer sets fired after the given number of milliseconds. Tests spin until it fires
// to show that nothing else happens during that span.
struct Sentinel {
    bool fired = false;
    QTimer timer;
    explicit Sentinel(int ms)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] { fired = true; });
        timer.start(ms);
    }
};

} // namespace

// The accessory starts disconnected with a time-out of 10.0. It has two candidate drivers in a
// fixed order, FF00 first, both bound to the peripheral. Its description is its own address
// followed by the peripheral's description.
TEST_F(AccessoryFixture, DefaultsAndTextForms)
{
    QZBleAccessory plain(p, -61, {{QZAdvertisementLocalNameKey, "Printer"}}, manager.get());
    EXPECT_DOUBLE_EQ(plain.connectTimeout(), 10.0);
    EXPECT_EQ(plain.connectStatus(), QZConnectStatusDisconnected);
    ASSERT_EQ(plain.services().size(), 2u);
    EXPECT_NE(dynamic_cast<FF00BleService *>(plain.services()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<StandardWriteWithResponseService *>(plain.services()[1].get()), nullptr);
    for (const auto &driver : plain.services())
        EXPECT_EQ(driver->peripheral(), p);
    EXPECT_EQ(plain.name(), "Printer");
    EXPECT_TRUE(QRegularExpression("^<QZBleAccessory: 0x[0-9a-f]+> " + QRegularExpression::escape(p->description()) + "$")
                    .match(plain.description())
                    .hasMatch())
        << plain.description().toStdString();

    // With no peripheral name and no advertised name, name() returns an empty string but never a
    // null QString.
    QZBleAccessory nameless(printer(QStringLiteral("P2"), std::nullopt), -61, {}, manager.get());
    EXPECT_EQ(nameless.name(), QString(""));
    EXPECT_FALSE(nameless.name().isNull());
}

// The standard service is also present here, to show that FF00 is still preferred when both exist.
TEST_F(AccessoryFixture, ConnectsWhenTheFF00DriverIsReady)
{
    addStandard(p->addService(QStringLiteral("49535343-FE7D-4AE5-8FA9-9FAFD205E455")));
    auto resolver = std::make_shared<CountingResolver>();
    acc->setResolver(resolver);

    // Connecting reports status 1 at once, asks the platform to connect P1, clears the resolver
    // once, and makes the manager's repeater respond to events.
    connect();
    EXPECT_EQ(events, QStringList{"status 1"});
    EXPECT_EQ(fakeCentral->calls, QStringList{"connect P1"});
    EXPECT_EQ(resolver->clears, 1);
    EXPECT_TRUE(manager->repeater()->respondsToEvents());
    // The time-out starts only after the current event has been handled.
    EXPECT_EQ(acc->timer(), nullptr);
    // Spins the event loop until the deferred time-out timer has been created.
    ASSERT_TRUE(fake::runUntil([&] { return acc->timer() != nullptr; }));
    EXPECT_TRUE(acc->timer()->isActive());

    fakeCentral->emitConnect(p);
    // On connect, the accessory becomes the peripheral's delegate and asks it to discover
    // services.
    EXPECT_EQ(p->delegate(), static_cast<QZPeripheralDelegate *>(acc.get()));
    EXPECT_EQ(p->calls, QStringList{"discoverServices"});
    p->emitServicesDiscovered();
    // Discovering services picks the FF00 driver as the current service.
    EXPECT_NE(dynamic_cast<FF00BleService *>(acc->currentService().get()), nullptr);
    // Characteristics of every discovered service, not only the chosen one.
    EXPECT_EQ(p->calls.mid(1), (QStringList{"discoverCharacteristics FF00",
                                            "discoverCharacteristics 49535343-FE7D-4AE5-8FA9-9FAFD205E455"}));

    p->emitCharacteristicsDiscovered(QStringLiteral("FF00"));
    p->emitNotificationState(QStringLiteral("FF01"));
    p->emitValue(QStringLiteral("FF03"), bytes({2, 20, 0}));
    EXPECT_EQ(events, QStringList{"status 1"}); // three of four steps: not ready
    p->emitValue(QStringLiteral("FF03"), bytes({1, 4}));
    // The fourth step gives status 2 and then success. The timer is dropped and both callbacks are
    // cleared, so neither can run again for this attempt.
    EXPECT_EQ(events, (QStringList{"status 1", "status 2", "success"}));
    EXPECT_TRUE(acc->connected());
    EXPECT_EQ(acc->timer(), nullptr);
    EXPECT_FALSE(acc->successBlock());
    EXPECT_FALSE(acc->failureBlock());

    // The invalidated time-out never fails the established link.
    Sentinel later(150);
    // Spins past the point where a leftover time-out would have fired, then checks that no new
    // event appeared.
    ASSERT_TRUE(fake::runUntil([&] { return later.fired; }));
    EXPECT_EQ(events, (QStringList{"status 1", "status 2", "success"}));
}

// FF00 wins whenever the device has it, whatever its position. Without it, the standard driver is
// chosen.
TEST_F(AccessoryFixture, PreferenceIsTheCandidateOrderNotTheDeviceOrder)
{
    const QString standard = QStringLiteral("49535343-FE7D-4AE5-8FA9-9FAFD205E455");
    const struct {
        QStringList deviceServices;
        bool expectFF00;
    } table[] = {
        {{standard, QStringLiteral("FF00")}, true},
        {{QStringLiteral("FF00"), standard}, true},
        {{QStringLiteral("FFE0"), standard}, false},
        // the 128-bit form of FF00 is FF00
        {{standard, QStringLiteral("0000FF00-0000-1000-8000-00805F9B34FB")}, true},
    };
    int row = 0;
    for (const auto &entry : table) {
        // Each row gets a fresh peripheral with its own identifier (R0, R1 and so on), so rows
        // cannot disturb each other.
        auto device = printer(QStringLiteral("R%1").arg(row++));
        for (const QString &uuid : entry.deviceServices)
            device->addService(uuid);
        acc = make(device);
        connect();
        fakeCentral->emitConnect(device);
        device->emitServicesDiscovered();
        const bool ff00 = dynamic_cast<FF00BleService *>(acc->currentService().get()) != nullptr;
        const bool isStandard = dynamic_cast<StandardWriteWithResponseService *>(acc->currentService().get()) != nullptr;
        EXPECT_EQ(ff00, entry.expectFF00) << entry.deviceServices.join(',').toStdString();
        EXPECT_EQ(isStandard, !entry.expectFF00) << entry.deviceServices.join(',').toStdString();
        // Characteristics are requested for every service on the device, one request per service.
        EXPECT_EQ(device->calls.filter("discoverCharacteristics").size(), entry.deviceServices.size());
        // Ends this row's attempt now, so its time-out cannot fire during a later row.
        acc->whenConnectTimeout();
    }
}

// The first row has no services at all. The second has only services no driver claims.
TEST_F(AccessoryFixture, NoUsableServiceFailsRightAfterDiscovery)
{
    const QStringList table[] = {{}, {QStringLiteral("FFE0"), QStringLiteral("1B7E8251-2877-41C3-B46E-CF057C562023")}};
    int row = 0;
    for (const QStringList &services : table) {
        auto device = printer(QStringLiteral("N%1").arg(row++));
        for (const QString &uuid : services)
            device->addService(uuid);
        acc = make(device);
        // The events and the platform call log gather across rows, so both are cleared before each
        // attempt.
        events.clear();
        fakeCentral->calls.clear();
        connect();
        fakeCentral->emitConnect(device);
        device->emitServicesDiscovered();
        // Fails with code 2 as soon as discovery returns, without waiting for the time-out. Status
        // 0 comes before the failure callback.
        EXPECT_EQ(events, (QStringList{"status 1", "status 0", "fail qz.ble.connect 2"}));
        EXPECT_EQ(fakeCentral->calls.last(), "cancel " + device->identifier());
        EXPECT_FALSE(acc->connectTimeoutPending());
        EXPECT_EQ(acc->currentService(), nullptr);
        // No characteristic discovery is requested when no driver was chosen.
        EXPECT_TRUE(device->calls.filter("discoverCharacteristics").isEmpty());
    }
}

// No connect event ever arrives, so only the time-out can end this attempt.
TEST_F(AccessoryFixture, PrinterThatNeverAnswersTimesOutAndIsCancelled)
{
    connect();
    p->setState(QZPeripheralState::connecting);
    // Waits for the three lines: status 1, status 0, and the failure.
    ASSERT_TRUE(fake::runUntil([&] { return events.size() == 3; }));
    // A time-out fails with code 1 and carries no platform userInfo. It also cancels the link and
    // stops the repeater from responding.
    EXPECT_EQ(events, (QStringList{"status 1", "status 0", "fail qz.ble.connect 1"}));
    EXPECT_TRUE(lastError.userInfo.isEmpty());
    EXPECT_EQ(fakeCentral->calls, (QStringList{"connect P1", "cancel P1"}));
    EXPECT_FALSE(manager->repeater()->respondsToEvents());
}

// A second connect on a ready link only calls the success callback. It makes no platform call and
// arms no time-out.
TEST_F(AccessoryFixture, ConnectOnAConnectedAccessorySucceedsAtOnce)
{
    connect();
    driveFF00ToReady();
    events.clear();
    fakeCentral->calls.clear();
    connect(QStringLiteral("again"));
    EXPECT_EQ(events, QStringList{"success again"});
    EXPECT_TRUE(fakeCentral->calls.isEmpty());
    EXPECT_FALSE(acc->connectTimeoutPending());
}

TEST_F(AccessoryFixture, DisconnectWithoutALink)
{
    // With no link, disconnect still reports status 0 but makes no cancel call.
    acc->disconnect();
    EXPECT_EQ(events, QStringList{"status 0"});
    EXPECT_TRUE(fakeCentral->calls.isEmpty());
}

// An owner's disconnect cancels the link, clears the delegate and the current service, and resets
// the FF00 driver. It never calls the closed block.
TEST_F(AccessoryFixture, OwnerDisconnectEndsTheLinkWithoutClosedBlock)
{
    connect();
    driveFF00ToReady();
    events.clear();
    acc->disconnect();
    EXPECT_EQ(events, QStringList{"status 0"});
    EXPECT_EQ(fakeCentral->calls.last(), "cancel P1");
    EXPECT_EQ(p->delegate(), nullptr);
    EXPECT_EQ(acc->currentService(), nullptr);
    EXPECT_EQ(static_cast<FF00BleService *>(acc->services()[0].get())->process(), 0); // driver cleared
    // Events of the old link reach nobody now.
    fakeCentral->emitDisconnect(p);
    fakeCentral->emitConnect(p);
    EXPECT_EQ(events, QStringList{"status 0"});
    EXPECT_EQ(p->calls.filter("discoverServices").size(), 1);
}

// When the radio goes off, status 0 is reported before the closed block. The closed block gets
// QZErrorDomain code 1 with empty userInfo.
TEST_F(AccessoryFixture, RadioOffWhileConnectedClosesAfterTheStatus)
{
    connect();
    driveFF00ToReady();
    events.clear();
    fakeCentral->emitState(QZCentralState::poweredOff);
    EXPECT_EQ(events, (QStringList{"status 0", "closed QZErrorDomain 1 at status 0"}));
    EXPECT_TRUE(closedError->userInfo.isEmpty());
    EXPECT_FALSE(manager->repeater()->respondsToEvents());
}

// Radio-off during set-up does not fail the attempt. The failure only comes when the time-out
// fires.
TEST_F(AccessoryFixture, RadioOffWhileConnectingEndsAtTheTimeOut)
{
    connect();
    fakeCentral->emitConnect(p);
    fakeCentral->emitState(QZCentralState::poweredOff);
    EXPECT_EQ(events, QStringList{"status 1"});
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(events, (QStringList{"status 1", "status 0", "fail qz.ble.connect 1"}));
}

// A platform disconnect runs the closed block first, while the status still reads 2. The block
// gets the platform error unchanged, or none. Status 0 follows.
TEST_F(AccessoryFixture, PlatformDisconnectWhileConnectedClosesBeforeTheStatus)
{
    const std::optional<QZError> table[] = {QZError{QStringLiteral("CBErrorDomain"), 6, {{"reason", "timeout"}}},
                                            std::nullopt};
    int row = 0;
    for (const auto &error : table) {
        p = printer(QStringLiteral("D%1").arg(row++));
        addFF00(*p);
        acc = make(p);
        connect();
        driveFF00ToReady();
        events.clear();
        closedError.reset();
        fakeCentral->calls.clear();
        fakeCentral->emitDisconnect(p, error);
        EXPECT_EQ(events, (QStringList{QStringLiteral("closed %1 at status 2").arg(describe(error)), "status 0"}));
        EXPECT_EQ(closedError, error);
        EXPECT_TRUE(fakeCentral->calls.isEmpty()); // the link is already down: nothing to cancel
    }
}

// A drop during set-up reports status 0 and drops the current service at once. The failure waits
// for the time-out, which reports status 0 a second time before code 1.
TEST_F(AccessoryFixture, PlatformDisconnectWhileConnectingWaitsForTheTimeOut)
{
    connect();
    fakeCentral->emitConnect(p);
    p->emitServicesDiscovered();
    fakeCentral->emitDisconnect(p);
    EXPECT_EQ(events, (QStringList{"status 1", "status 0"}));
    EXPECT_EQ(acc->currentService(), nullptr);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(events, (QStringList{"status 1", "status 0", "status 0", "fail qz.ble.connect 1"}));
}

// A failed platform connect gives code 0 and copies the platform's userInfo into the error. It
// also ends the pending time-out.
TEST_F(AccessoryFixture, FailedConnectKeepsThePlatformUserInfo)
{
    connect();
    const QVariantMap info{{QStringLiteral("NSLocalizedDescription"), QStringLiteral("Peer removed pairing information")}};
    fakeCentral->emitFailToConnect(p, QZError{QStringLiteral("CBErrorDomain"), 14, info});
    EXPECT_EQ(events, (QStringList{"status 1", "status 0", "fail qz.ble.connect 0"}));
    EXPECT_EQ(lastError.userInfo, info);
    EXPECT_FALSE(acc->connectTimeoutPending());
}

// A characteristic-discovery error ends the attempt with code 0. The platform error is stored
// under the "error" key in userInfo.
TEST_F(AccessoryFixture, DriverSetUpFailureFailsTheAttempt)
{
    connect();
    fakeCentral->emitConnect(p);
    p->emitServicesDiscovered();
    const QZError platform{QStringLiteral("CBATTErrorDomain"), 5, {}};
    p->emitCharacteristicsDiscovered(QStringLiteral("FF00"), platform);
    EXPECT_EQ(events, (QStringList{"status 1", "status 0", "fail qz.ble.connect 0"}));
    EXPECT_EQ(lastError.userInfo.value(QStringLiteral("error")).value<QZError>(), platform);
}

// One recording driver replaces the defaults. It hears the characteristic event of every service,
// not only FFF0. Only characteristics with the read flag are read, so notify-only FFF2 is skipped.
TEST_F(AccessoryFixture, CharacteristicsAreReadThenHandedToTheDriver)
{
    auto device = printer(QStringLiteral("C1"));
    fake::Service &own = device->addService(QStringLiteral("FFF0"));
    own.add(QStringLiteral("FFF1"), QZPropertyRead);
    own.add(QStringLiteral("FFF2"), QZPropertyNotify);
    own.add(QStringLiteral("FFF3"), QZPropertyRead | QZPropertyWrite);
    device->addService(QStringLiteral("180A")).add(QStringLiteral("2A29"), QZPropertyRead);
    acc = make(device);
    auto driver = std::make_shared<RecordingDriver>(QStringLiteral("FFF0"), &events);
    // setServices binds each new driver to the accessory's peripheral.
    acc->setServices({driver});
    EXPECT_EQ(driver->peripheral(), device);

    QList<QByteArray> received;
    acc->resolver()->setResolvedBlock([&](const QByteArray &d) { received << d; });
    connect();
    fakeCentral->emitConnect(device);
    device->emitServicesDiscovered();
    device->emitCharacteristicsDiscovered(QStringLiteral("FFF0"));
    device->emitCharacteristicsDiscovered(QStringLiteral("180A"));
    EXPECT_EQ(device->calls.filter("read"), (QStringList{"read FFF1", "read FFF3", "read 2A29"}));
    device->emitNotificationState(QStringLiteral("FFF2"));
    device->emitValue(QStringLiteral("FFF1"), "v");
    device->emitWriteAck(QStringLiteral("FFF3"));
    EXPECT_EQ(events, (QStringList{"status 1", "driver characteristics FFF0 after 2 reads",
                                   "driver characteristics 180A after 3 reads", "driver notification FFF2",
                                   "driver value FFF1", "driver written FFF3"}));

    // Ready twice: the listener hears both, the success callback runs once.
    events.clear();
    driver->ready();
    driver->ready();
    // The listener hears both "status 2" lines, but the success line appears only once, after the
    // first.
    EXPECT_EQ(events, (QStringList{"status 2", "success", "status 2"}));

    // Bytes the driver receives reach the accessory's resolver.
    driver->resolver()->readInput("hello");
    // The bytes pass through the driver's resolver into the block set on the accessory's resolver.
    EXPECT_EQ(received, QList<QByteArray>{"hello"});

    events.clear();
    acc->write("AB", nullptr);
    acc->stopWrite();
    acc->disconnect();
    // Writes and stopWrite go straight to the driver. Disconnect reports status 0 before it clears
    // the driver.
    EXPECT_EQ(events, (QStringList{"driver write 4142", "driver stopWrite", "status 0", "driver clear"}));
}

// A driver's own configure failure reports status 0, clears the driver, and then passes on the
// driver's error code, 3 here.
TEST_F(AccessoryFixture, DriverFailureReportsItsError)
{
    auto driver = std::make_shared<RecordingDriver>(QStringLiteral("FF00"), &events);
    acc->setServices({driver});
    connect();
    fakeCentral->emitConnect(p);
    p->emitServicesDiscovered();
    events.clear();
    driver->fail(QZMakeConnectError(QZBleConnectErrorNoCharacteristic));
    EXPECT_EQ(events, (QStringList{"status 0", "driver clear", "fail qz.ble.connect 3"}));
}

TEST_F(AccessoryFixture, WritesBeforeServiceChoiceAreDropped)
{
    int progressReports = 0;
    connect();
    // Sent before the platform has connected, so it is dropped.
    acc->write("early", [&](const QZProgress &) { ++progressReports; });
    fakeCentral->emitConnect(p);
    // Sent after connect but before services are discovered. It is dropped as well.
    acc->write("later", [&](const QZProgress &) { ++progressReports; });
    driveFF00ToReady();
    ASSERT_TRUE(acc->connected());
    acc->write(bytes({0x1b, 0x40}), [&](const QZProgress &) { ++progressReports; });
    ASSERT_TRUE(fake::runUntil([&] { return progressReports > 0; }));
    // Only the ESC @ bytes sent after readiness reach the peripheral. They go as one write without
    // response, with one progress report.
    ASSERT_EQ(p->writes.size(), 1u);
    EXPECT_EQ(p->writes[0].data, bytes({0x1b, 0x40}));
    EXPECT_EQ(p->writes[0].type, QZWriteType::withoutResponse);
    EXPECT_EQ(progressReports, 1);
}

// Once a driver is chosen, a write waits until set-up completes.
TEST_F(AccessoryFixture, WritesAfterServiceChoiceGoOutAtReadiness)
{
    QStringList progress;
    connect();
    fakeCentral->emitConnect(p);
    p->emitServicesDiscovered();
    acc->write("chosen", [&](const QZProgress &pr) {
        progress << QStringLiteral("%1/%2").arg(pr.completedUnitCount).arg(pr.totalUnitCount);
    });
    EXPECT_TRUE(p->writes.empty());
    p->emitCharacteristicsDiscovered(QStringLiteral("FF00"));
    p->emitNotificationState(QStringLiteral("FF01"));
    // Sets the packet size to 4. So "chosen", which is 6 bytes, goes out as 4 bytes and then 2,
    // with progress 4/6 and then 6/6.
    p->emitValue(QStringLiteral("FF03"), bytes({2, 4, 0}));
    p->emitValue(QStringLiteral("FF03"), bytes({1, 4}));
    ASSERT_TRUE(fake::runUntil([&] { return progress.size() == 2; }));
    ASSERT_EQ(p->writes.size(), 2u);
    EXPECT_EQ(p->writes[0].data + p->writes[1].data, QByteArray("chosen"));
    EXPECT_EQ(progress, (QStringList{"4/6", "6/6"}));
}

// After the platform drops the link, a write sends nothing and reports no progress.
TEST_F(AccessoryFixture, WritesAfterTheLinkClosedAreDropped)
{
    connect();
    driveFF00ToReady();
    fakeCentral->emitDisconnect(p);
    int progressReports = 0;
    acc->write("gone", [&](const QZProgress &) { ++progressReports; });
    Sentinel later(30);
    ASSERT_TRUE(fake::runUntil([&] { return later.fired; }));
    EXPECT_TRUE(p->writes.empty());
    EXPECT_EQ(progressReports, 0);
}

// A second connect during an attempt makes no second platform connect. Both callbacks run in call
// order, either on success or when the time-out fires.
TEST_F(AccessoryFixture, SecondConnectWhileConnectingJoinsTheAttempt)
{
    for (const bool succeed : {true, false}) {
        p = printer(succeed ? QStringLiteral("J1") : QStringLiteral("J2"));
        addFF00(*p);
        acc = make(p);
        events.clear();
        fakeCentral->calls.clear();
        connect(QStringLiteral("A"));
        connect(QStringLiteral("B"));
        EXPECT_EQ(events, QStringList{"status 1"});
        EXPECT_EQ(fakeCentral->calls, QStringList{"connect " + p->identifier()});
        if (succeed) {
            driveFF00ToReady();
            EXPECT_EQ(events, (QStringList{"status 1", "status 2", "success A", "success B"}));
        } else {
            ASSERT_TRUE(waitForEnd());
            EXPECT_EQ(events, (QStringList{"status 1", "status 0", "fail A qz.ble.connect 1", "fail B qz.ble.connect 1"}));
        }
    }
}

// Disconnecting during an attempt fails it with code 1 at once. The next connect starts a new
// platform connect.
TEST_F(AccessoryFixture, ConnectAfterAnAbandonedAttemptStartsAfresh)
{
    connect(QStringLiteral("A"));
    acc->disconnect();
    connect(QStringLiteral("B"));
    EXPECT_EQ(events, (QStringList{"status 1", "status 0", "fail A qz.ble.connect 1", "status 1"}));
    EXPECT_EQ(fakeCentral->calls, (QStringList{"connect P1", "connect P1"}));
    ASSERT_TRUE(fake::runUntil([&] { return acc->timer() != nullptr; }));
    driveFF00ToReady();
    EXPECT_EQ(events.mid(4), (QStringList{"status 2", "success B"}));
    // The first attempt's time-out is gone with it.
    Sentinel later(150);
    ASSERT_TRUE(fake::runUntil([&] { return later.fired; }));
    // The first attempt's time-out must not break the new link, so it is still connected.
    EXPECT_TRUE(acc->connected());
}

// A pending time-out holds its own reference, so releasing the test's pointer does not destroy the
// accessory. The reference is let go only after the failure.
TEST_F(AccessoryFixture, PendingTimeOutKeepsTheAccessoryAlive)
{
    connect();
    const std::weak_ptr<QZBleAccessory> weak = acc;
    acc.reset();
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(fake::runUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events.last(), "fail qz.ble.connect 1");
    EXPECT_TRUE(fake::runUntil([&] { return weak.expired(); }));
}

// Each part checks that destroying the accessory inside its callback finishes cleanly and leaves
// the peripheral with no delegate.
TEST_F(AccessoryFixture, OwnerMayDropTheAccessoryInsideItsCallbacks)
{
    // Dropped from inside closedBlock while the platform's disconnect is being handled.
    connect();
    driveFF00ToReady();
    std::weak_ptr<QZBleAccessory> weak = acc;
    acc->setClosedBlock([&](QZAccessory *, const std::optional<QZError> &) { acc.reset(); });
    fakeCentral->emitDisconnect(p);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(p->delegate(), nullptr);

    // Dropped from inside the failure callback, which the FF00 driver triggers from its own event handler.
    p = printer(QStringLiteral("P2"));
    addFF00(*p);
    acc = make(p);
    weak = acc;
    acc->connect([] {}, [&](const QZError &) { acc.reset(); });
    fakeCentral->emitConnect(p);
    p->emitServicesDiscovered();
    p->emitCharacteristicsDiscovered(QStringLiteral("FF00"), QZError{QStringLiteral("CBATTErrorDomain"), 1, {}});
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(p->delegate(), nullptr);
}

// Destroying an accessory clears the delegate only if that accessory is still the delegate.
TEST_F(AccessoryFixture, DestructionClearsOnlyItsOwnDelegateRegistration)
{
    connect();
    driveFF00ToReady();
    auto other = make(p);
    // A newer accessory of the same peripheral takes over the delegate.
    other->connect([] {}, [](const QZError &) {});
    fakeCentral->emitConnect(p);
    EXPECT_EQ(p->delegate(), static_cast<QZPeripheralDelegate *>(other.get()));
    acc.reset();
    EXPECT_EQ(p->delegate(), static_cast<QZPeripheralDelegate *>(other.get()));
    other->whenConnectTimeout();
    EXPECT_EQ(p->delegate(), nullptr);
}

TEST_F(AccessoryFixture, LinkLogLines)
{
    // Captures every log line written during this test.
    LogCapture log;
    connect();
    driveFF00ToReady();
    acc->write(bytes({1, 2, 0xff}), nullptr);
    acc->disconnect();
    acc->connect([] {}, [](const QZError &) {});
    fakeCentral->emitFailToConnect(p);

    // Descriptions are escaped because they contain regular-expression characters such as
    // parentheses.
    const QString me = QRegularExpression::escape(acc->description());
    const QString dev = QRegularExpression::escape(p->description());
    // The source-location suffix that link log lines end with.
    const QString at = QStringLiteral(" on \\S+qzbleaccessory\\.cpp line: \\d+");
    const struct {
        QString pattern;
        int count;
    } expected[] = {
        {"^" + me + " call connect:fail: log" + at + "$", 2},
        {"^" + dev + " didConnect called" + at + "$", 1},
        {"^" + dev + " didDiscoverServices called" + at + "$", 1},
        {"^" + dev + " didDiscoverCharacteristicsForService called" + at + "$", 1},
        {"^" + me + " 写入: 01 02 ff data length: 3$", 1},
        // Own disconnect, then the one the failed connect runs.
        {"^" + me + " call disconnect log" + at + "$", 2},
        {"^" + me + " call cancelPeripheralConnection log" + at + "$", 1},
        {"^" + dev + " didFailToConnectPeripheral called" + at + "$", 1},
        {"^" + dev + " (registTarget|unregistTarget) called on \\S+ line: \\d+$", 4},
    };
    // On a mismatch, the full captured log is printed next to the pattern.
    for (const auto &line : expected)
        EXPECT_EQ(log.matching(line.pattern).size(), line.count) << line.pattern.toStdString() << "\n"
                                                                 << log.lines.join('\n').toStdString();
}
