// Scan tasks over one radio scan, discovery into accessories, radio state handling and
// the event relay, all driven through the fake platform.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimer>

#include <cmath>
#include <limits>
#include <set>

#include "central_fixture.h"
#include "qzbleaccessory.h"

using namespace central;

namespace {

using ScanFixture = ManagerFixture;

// A one-shot QTimer the test can wait for, so "never fires" is checked against a clock.
struct Sentinel {
    // Set only by the timer's timeout slot; tests poll it through fake::runUntil so the event loop
    // keeps running until the sentinel's own deadline has passed.
    bool fired = false;
    QTimer timer;
    explicit Sentinel(int ms)
    {
        timer.setSingleShot(true);
        // The slot captures `this`, so the flag it writes belongs to this Sentinel object.
        QObject::connect(&timer, &QTimer::timeout, [this] { fired = true; });
        timer.start(ms);
    }
};

} // namespace

// Both tasks use scan time 0 and no callbacks; the radio records one "scan 1" because only the
// first task starts the radio scan, and later tasks join it.
TEST_F(ScanFixture, TasksShareOneRadioScan)
{
    const QString first = manager->startScan(0, nullptr, nullptr, nullptr, nullptr);
    const QString second = manager->startScan(0, nullptr, nullptr, nullptr, nullptr);
    // "scan 1" is the fake's record of scanForPeripherals(true), with duplicates allowed.
    EXPECT_EQ(fakeCentral->calls, QStringList{"scan 1"});
    EXPECT_TRUE(manager->scanning());

    // Each task identifier must be an upper-case 8-4-4-4-12 hex UUID string, and the two tasks
    // must get different ones.
    const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(uuid.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);

    // Removing one of two tasks leaves the radio running; stopScan is sent only when the last task
    // goes.
    manager->stopScan(first);
    EXPECT_EQ(fakeCentral->calls, QStringList{"scan 1"});
    EXPECT_TRUE(manager->scanning());
    manager->stopScan(second);
    EXPECT_EQ(fakeCentral->calls, (QStringList{"scan 1", "stopScan"}));
    EXPECT_FALSE(manager->scanning());

    // Unknown identifier with no tasks left: the stop is repeated harmlessly.
    manager->stopScan(QStringLiteral("NOT-A-TASK"));
    EXPECT_EQ(fakeCentral->calls, (QStringList{"scan 1", "stopScan", "stopScan"}));
    // A new first task starts the radio again.
    manager->startScan(0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(fakeCentral->calls.last(), "scan 1");
}

// setStateQuietly changes the state without calling the delegate, so the manager only learns of
// poweredOff by reading state() inside startScan.
TEST_F(ScanFixture, RadioOffAcceptsScanAndStartsItOnPowerOn)
{
    fakeCentral->setStateQuietly(QZCentralState::poweredOff);
    // The task is registered and `scanning` reports true even though nothing was sent to the
    // radio; the radio scan waits for the poweredOn update.
    const QString iden = manager->startScan(0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(iden.isEmpty());
    EXPECT_TRUE(manager->scanning());
    EXPECT_TRUE(fakeCentral->calls.isEmpty());

    fakeCentral->emitState(QZCentralState::poweredOn);
    EXPECT_EQ(fakeCentral->calls, QStringList{"scan 1"});

    // Stopping the last task while off clears `scanning` without asking the radio.
    fakeCentral->emitState(QZCentralState::poweredOff);
    manager->stopScan(iden);
    EXPECT_FALSE(manager->scanning());
    EXPECT_EQ(fakeCentral->calls, QStringList{"scan 1"});

    // Power-on without tasks does not scan.
    fakeCentral->emitState(QZCentralState::poweredOn);
    EXPECT_EQ(fakeCentral->calls, QStringList{"scan 1"});
}

// Only a positive scan time arms a per-task timer: 0, -5 and NaN all leave `timer` null and never
// time out, while 0.05 fires.
TEST_F(ScanFixture, TimeOutOnlyForPositiveScanTimes)
{
    QStringList fired;
    QStringList registeredDuringCallback;
    // Builds a timeout callback that records its tag and whether its own task is still registered
    // while the callback runs; `iden` is a pointer because the identifier is assigned only after
    // startScan returns.
    auto timeoutOf = [&](const QString &tag, QString *iden) {
        return [&, tag, iden] {
            fired << tag;
            registeredDuringCallback << QString::number(manager->taskIdentifiers().contains(*iden));
        };
    };
    QString zero, negative, nan, timed;
    zero = manager->startScan(0, nullptr, nullptr, timeoutOf("zero", &zero), nullptr);
    negative = manager->startScan(-5, nullptr, nullptr, timeoutOf("negative", &negative), nullptr);
    nan = manager->startScan(std::numeric_limits<double>::quiet_NaN(), nullptr, nullptr, timeoutOf("nan", &nan), nullptr);
    timed = manager->startScan(0.05, nullptr, nullptr, timeoutOf("timed", &timed), nullptr);
    for (const QString &iden : {zero, negative, nan})
        EXPECT_EQ(manager->task(iden)->timer, nullptr);

    // runUntil returns false if the condition never holds, and ASSERT then ends the test.
    ASSERT_TRUE(fake::runUntil([&] { return !fired.isEmpty(); }));
    EXPECT_EQ(fired, QStringList{"timed"});
    // "1" shows the timed-out task is still registered during its callback; it is removed only
    // after the callback returns, as the next check shows.
    EXPECT_EQ(registeredDuringCallback, QStringList{"1"});
    EXPECT_FALSE(manager->taskIdentifiers().contains(timed));
    // The three untimed tasks remain, so the radio keeps scanning and no stopScan was sent.
    EXPECT_EQ(manager->taskIdentifiers().size(), 3);
    EXPECT_EQ(fakeCentral->calls, QStringList{"scan 1"}); // other tasks still scan

    manager->stopScan(zero);
    manager->stopScan(negative);
    manager->stopScan(nan);
    // stopScan appears only once the third untimed task is stopped.
    EXPECT_EQ(fakeCentral->calls, (QStringList{"scan 1", "stopScan"}));
}

// When the only task times out, its removal is the last one, so the manager also stops the radio
// scan.
TEST_F(ScanFixture, LastTaskTimingOutStopsTheRadioScan)
{
    int timeouts = 0;
    manager->startScan(0.02, nullptr, nullptr, [&] { ++timeouts; }, nullptr);
    ASSERT_TRUE(fake::runUntil([&] { return !manager->scanning(); }));
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(fakeCentral->calls, (QStringList{"scan 1", "stopScan"}));
}

// stopScan must disarm the task's timer: the 100 ms sentinel outlasts the 0.02 timeout, and the
// count must stay at 0.
TEST_F(ScanFixture, StoppedTaskNeverTimesOut)
{
    int timeouts = 0;
    const QString iden = manager->startScan(0.02, nullptr, nullptr, [&] { ++timeouts; }, nullptr);
    manager->stopScan(iden);
    Sentinel later(100);
    ASSERT_TRUE(fake::runUntil([&] { return later.fired; }));
    EXPECT_EQ(timeouts, 0);
}

// startScan's arguments are scan time, discovery, power-off, timeout and filter; a power-off only
// calls the power-off callback and leaves the task and its timer alive.
TEST_F(ScanFixture, TimeOutWhileRadioOffIsHandledAsUsual)
{
    int timeouts = 0, powerOffs = 0;
    manager->startScan(0.02, nullptr, [&] { ++powerOffs; }, [&] { ++timeouts; }, nullptr);
    fakeCentral->emitState(QZCentralState::poweredOff);
    EXPECT_EQ(powerOffs, 1);
    EXPECT_TRUE(manager->scanning()); // power-off ends no task
    ASSERT_TRUE(fake::runUntil([&] { return timeouts == 1; }));
    // The timeout while the radio is off still removes the task, but the manager sends the radio
    // no stopScan.
    EXPECT_FALSE(manager->scanning());
    EXPECT_EQ(fakeCentral->calls, QStringList{"scan 1"}); // radio off: no stopScan asked
}

// The first task has no filter and takes every device; the second's filter sees the peripheral,
// RSSI and advertisement, and accepts only P1.
TEST_F(ScanFixture, DiscoveryTurnsAcceptedAdvertisementsIntoNewAccessories)
{
    std::vector<std::shared_ptr<QZBleAccessory>> all, picky;
    int filterCalls = 0;
    manager->startScan(0, [&](const std::shared_ptr<QZBleAccessory> &a) { all.push_back(a); }, nullptr, nullptr, nullptr);
    manager->startScan(
        0, [&](const std::shared_ptr<QZBleAccessory> &a) { picky.push_back(a); }, nullptr, nullptr,
        [&](const QZPeripheralPtr &p, int rssi, const QVariantMap &adv) {
            ++filterCalls;
            EXPECT_EQ(rssi, -40);
            // For these printers the advertised local name equals the peripheral's own name.
            EXPECT_EQ(adv.value(QZAdvertisementLocalNameKey).toString(), p->name().value_or(QString()));
            return p->identifier() == "P1";
        });

    const auto p1 = printer(QStringLiteral("P1"));
    const auto p2 = printer(QStringLiteral("P2"), QStringLiteral("Other"));
    const auto nameless = printer(QStringLiteral("P3"), std::nullopt);
    const QVariantMap adv1{{QZAdvertisementLocalNameKey, "Printer"},
                           {QZAdvertisementManufacturerDataKey, bytes({1, 2, 3, 4, 5, 6, 7, 8})}};
    // Five identical advertisements from P1 are not merged: each one is handed to the tasks
    // separately.
    for (int i = 0; i < 5; ++i)
        fakeCentral->emitDiscover(p1, adv1, -40);
    fakeCentral->emitDiscover(p2, {{QZAdvertisementLocalNameKey, "Other"}}, -40);
    fakeCentral->emitDiscover(nameless, {}, -40);

    // 6 = five P1 advertisements plus P2; the nameless device with an empty advertisement is
    // dropped before any filter runs and reaches neither list.
    EXPECT_EQ(filterCalls, 6); // never asked about the nameless device
    ASSERT_EQ(all.size(), 6u);
    // picky holds only the five P1 accessories, since its filter rejected P2.
    ASSERT_EQ(picky.size(), 5u);
    // Every advertisement and every accepting task gets an object of its own.
    std::set<QZBleAccessory *> distinct;
    for (const auto &a : all)
        distinct.insert(a.get());
    for (const auto &a : picky)
        distinct.insert(a.get());
    // 11 = six accessories in `all` plus five in `picky`, all distinct objects.
    EXPECT_EQ(distinct.size(), 11u);

    EXPECT_EQ(picky[0]->peripheral(), p1);
    EXPECT_EQ(picky[0]->rssi(), -40);
    EXPECT_EQ(picky[0]->advertisementData(), adv1);
    EXPECT_EQ(picky[0]->name(), "Printer");
    // Each accessory points back to the manager that discovered it.
    EXPECT_EQ(picky[0]->manager(), manager.get());
    EXPECT_EQ(all[5]->name(), "Other");
}

TEST_F(ScanFixture, CallbacksMayStopScansDuringTheWalk)
{
    // Every task stops itself; the first one in the walk also stops the second, which
    // is then skipped while the third still gets its accessory.
    QString ids[3];
    QStringList order, seen;
    for (int i = 0; i < 3; ++i)
        ids[i] = manager->startScan(
            0,
            [&, i](const std::shared_ptr<QZBleAccessory> &) {
                seen << ids[i];
                if (ids[i] == order[0])
                    manager->stopScan(order[1]);
                manager->stopScan(ids[i]);
            },
            nullptr, nullptr, nullptr);
    // The walk order is read after all three tasks exist, so the test does not assume it matches
    // the order of `ids`.
    order = manager->taskIdentifiers();
    fakeCentral->emitDiscover(printer(), {}, -50);
    // The task second in walk order was stopped before its turn and is skipped; the third still
    // gets its accessory.
    EXPECT_EQ(seen, (QStringList{order[0], order[2]}));
    // All three tasks ended inside their callbacks, so nothing is left scanning.
    EXPECT_FALSE(manager->scanning());
    EXPECT_TRUE(manager->taskIdentifiers().isEmpty());
}

// Three tasks with a 10 scan time each record their power-off callback; the registered target
// records the relayed state change as "target state" plus the state's number.
TEST_F(ScanFixture, PowerOffReachesEveryTaskBeforeRegisteredTargets)
{
    QStringList events;
    const auto p = printer();
    RecordingTarget target(p, &events, QStringLiteral("target"));
    manager->registCentralManagerDelegate(&target);
    for (const char *name : {"a", "b", "c"})
        manager->startScan(10, nullptr, [&events, name] { events << QStringLiteral("powerOff %1").arg(name); }, nullptr,
                           nullptr);

    fakeCentral->emitState(QZCentralState::poweredOff);
    ASSERT_EQ(events.size(), 4);
    // The order among a, b and c is not checked, only that all three come before the target.
    EXPECT_EQ(events.mid(0, 3).filter("powerOff").size(), 3);
    EXPECT_EQ(events.last(), "target state 4");
    EXPECT_EQ(manager->taskIdentifiers().size(), 3);
    // Power-off ends no task and leaves every task's timer running.
    for (const QString &iden : manager->taskIdentifiers())
        EXPECT_TRUE(manager->task(iden)->timer && manager->task(iden)->timer->isActive());

    fakeCentral->calls.clear();
    events.clear();
    fakeCentral->emitState(QZCentralState::poweredOn);
    // One power-on restarts the radio scan once for all three waiting tasks, and the target still
    // gets the update.
    EXPECT_EQ(fakeCentral->calls, QStringList{"scan 1"});
    EXPECT_EQ(events, QStringList{"target state 5"});

    // Other states: no action of the manager's own, still relayed.
    fakeCentral->calls.clear();
    fakeCentral->emitState(QZCentralState::resetting);
    // resetting makes the manager send nothing to the radio.
    EXPECT_TRUE(fakeCentral->calls.isEmpty());
    EXPECT_EQ(events.last(), "target state 1");
}

// Each state is set quietly, since isBlePowerOn reads the current state and needs no event; only
// poweredOn counts.
TEST_F(ScanFixture, IsBlePowerOnOnlyWhenPoweredOn)
{
    const std::pair<QZCentralState, bool> table[] = {
        {QZCentralState::unknown, false},     {QZCentralState::resetting, false},
        {QZCentralState::unsupported, false}, {QZCentralState::unauthorized, false},
        {QZCentralState::poweredOff, false},  {QZCentralState::poweredOn, true},
    };
    for (const auto &[state, on] : table) {
        fakeCentral->setStateQuietly(state);
        // The int cast names the failing row in the message.
        EXPECT_EQ(manager->isBlePowerOn(), on) << int(state);
    }
}

// With no scan running, connect and cancel reach the radio unchanged; printer() defaults to
// identifier P1.
TEST_F(ScanFixture, ConnectAndCancelPassThrough)
{
    const auto p = printer();
    manager->connectPeripheral(p);
    manager->cancelPeripheralConnection(p);
    EXPECT_EQ(fakeCentral->calls, (QStringList{"connect P1", "cancel P1"}));
}

// Each relayed event writes a log line with the peripheral's description, the method name, and the
// source file and line it came from.
TEST_F(ScanFixture, ConnectionEventsAreLoggedAndRelayed)
{
    LogCapture log;
    QStringList events;
    const auto p = printer();
    RecordingTarget target(p, &events, QStringLiteral("t"));
    manager->registCentralManagerDelegate(&target);
    fakeCentral->emitConnect(p);
    // Error domain, code 7 and empty user info; the disconnect line prints this as "Error
    // Domain=CBErrorDomain Code=7 UserInfo={}".
    fakeCentral->emitDisconnect(p, QZError{QStringLiteral("CBErrorDomain"), 7, {}});
    fakeCentral->emitFailToConnect(p);
    EXPECT_EQ(events, (QStringList{"t connect P1", "t disconnect P1", "t fail P1"}));

    // The description is escaped so that it matches literally inside the patterns.
    const QString desc = QRegularExpression::escape(p->description());
    EXPECT_EQ(log.matching("^" + desc + " registTarget called on \\S+qzcentralmessagerepeater\\.cpp line: \\d+$").size(), 1);
    EXPECT_EQ(log.matching("^" + desc + " didConnect called on \\S+qzcentralmanager\\.cpp line: \\d+$").size(), 1);
    EXPECT_EQ(log.matching("^" + desc +
                           " didDisconnectPeripheral called on \\S+qzcentralmanager\\.cpp line: \\d+ error: "
                           "Error Domain=CBErrorDomain Code=7 UserInfo=\\{\\}$")
                  .size(),
              1);
    EXPECT_EQ(log.matching("^" + desc + " didFailToConnectPeripheral called on \\S+qzcentralmanager\\.cpp line: \\d+$").size(),
              1);

    manager->unregistCentralManagerDelegate(&target);
    EXPECT_EQ(log.matching("^" + desc + " unregistTarget called on \\S+ line: \\d+$").size(), 1);
    // After unregistering, the disconnect is still logged, with "(null)" where no error was given,
    // but no target receives it.
    fakeCentral->emitDisconnect(p);
    EXPECT_TRUE(QRegularExpression("^" + desc + " didDisconnectPeripheral called on \\S+ line: \\d+ error: \\(null\\)$")
                    .match(log.lines.last())
                    .hasMatch())
        << log.lines.last().toStdString();
}

using RepeaterFixture = ManagerFixture;

// respondsToEvents is true only while a registered target exists; the last check runs after
// `target` was destroyed while still registered.
TEST_F(RepeaterFixture, RespondsOnlyWhileALiveTargetIsRegistered)
{
    QZCentralMessageRepeater &repeater = *manager->repeater();
    EXPECT_FALSE(repeater.respondsToEvents());
    QStringList events;
    auto p = printer();
    {
        RecordingTarget target(p, &events, QStringLiteral("t"));
        repeater.registTarget(&target);
        EXPECT_TRUE(repeater.respondsToEvents());
        repeater.unregistTarget(&target);
        EXPECT_FALSE(repeater.respondsToEvents());
        repeater.registTarget(&target);
    }
    EXPECT_FALSE(repeater.respondsToEvents()); // target gone
}

// The target reaches its peripheral only through a weak pointer, so the repeater's entry stops
// counting once the last owning pointer is dropped.
TEST_F(RepeaterFixture, EntriesVanishWithTheirPeripheral)
{
    QZCentralMessageRepeater &repeater = *manager->repeater();
    QStringList events;
    // A target that does not own its peripheral.
    class WeakTarget : public RecordingTarget {
    public:
        // The base class gets a null peripheral; only the override below supplies one.
        WeakTarget(std::weak_ptr<QZPlatformPeripheral> p, QStringList *events)
            : RecordingTarget(nullptr, events, QStringLiteral("w")), weak_(std::move(p))
        {
        }
        // lock() gives null once `p` has been reset.
        QZPeripheralPtr peripheral() const override { return weak_.lock(); }

    private:
        std::weak_ptr<QZPlatformPeripheral> weak_;
    };
    auto p = printer();
    WeakTarget target(p, &events);
    repeater.registTarget(&target);
    EXPECT_TRUE(repeater.respondsToEvents());
    p.reset();
    EXPECT_FALSE(repeater.respondsToEvents());
}

// Connection events are routed by peripheral: P1's connect reaches only a, and P2's failed connect
// only b.
TEST_F(RepeaterFixture, TargetedEventsReachOnlyThePeripheralsTarget)
{
    QStringList events;
    const auto p1 = printer(QStringLiteral("P1"));
    const auto p2 = printer(QStringLiteral("P2"));
    RecordingTarget a(p1, &events, QStringLiteral("a"));
    RecordingTarget b(p2, &events, QStringLiteral("b"));
    RecordingTarget replacement(p1, &events, QStringLiteral("a2"));
    manager->registCentralManagerDelegate(&a);
    manager->registCentralManagerDelegate(&b);

    fakeCentral->emitConnect(p1);
    fakeCentral->emitFailToConnect(p2);
    EXPECT_EQ(events, (QStringList{"a connect P1", "b fail P2"}));

    // A second registration for the same peripheral replaces the first.
    events.clear();
    manager->registCentralManagerDelegate(&replacement);
    fakeCentral->emitDisconnect(p1);
    EXPECT_EQ(events, QStringList{"a2 disconnect P1"});

    // After unregistering, the peripheral's events reach nobody; discovery is broadcast.
    events.clear();
    manager->unregistCentralManagerDelegate(&replacement);
    fakeCentral->emitConnect(p1);
    // P9 has no registered target, so its connect is dropped without error.
    fakeCentral->emitConnect(printer(QStringLiteral("P9")));
    EXPECT_TRUE(events.isEmpty());
    fakeCentral->emitDiscover(p1, {}, -60);
    // Discovery goes to every registered target whatever its peripheral; only b is still
    // registered.
    EXPECT_EQ(events, QStringList{"b discover P1"});
}

// Each target's state handler unregisters both targets, yet both receive the poweredOff update.
TEST_F(RepeaterFixture, TargetsMayUnregisterDuringABroadcast)
{
    QStringList events;
    const auto p1 = printer(QStringLiteral("P1"));
    const auto p2 = printer(QStringLiteral("P2"));
    RecordingTarget a(p1, &events, QStringLiteral("a"));
    RecordingTarget b(p2, &events, QStringLiteral("b"));
    a.onState = [&] {
        manager->unregistCentralManagerDelegate(&a);
        manager->unregistCentralManagerDelegate(&b);
    };
    b.onState = a.onState;
    manager->registCentralManagerDelegate(&a);
    manager->registCentralManagerDelegate(&b);
    fakeCentral->emitState(QZCentralState::poweredOff);
    // The walk goes over the snapshot taken when it started.
    EXPECT_EQ(events.size(), 2);
    // Both targets are gone after the walk, so the later poweredOn reaches nobody.
    EXPECT_FALSE(manager->repeater()->respondsToEvents());
    fakeCentral->emitState(QZCentralState::poweredOn);
    EXPECT_EQ(events.size(), 2);
}

// Works on process-wide state without a fixture: the factory passed to setDefaultPlatform runs
// once across both share() calls, and the shared manager installs itself as the new central's
// delegate.
TEST(SharedCentralManager, BuiltOnceFromTheInstalledPlatform)
{
    int built = 0;
    fake::Central *made = nullptr;
    ASSERT_TRUE(QZCentralManager::setDefaultPlatform([&] {
        ++built;
        auto central = std::make_unique<fake::Central>();
        made = central.get();
        return central;
    }));
    QZCentralManager *shared = QZCentralManager::share();
    EXPECT_EQ(QZCentralManager::share(), shared);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(shared->manager(), made);
    EXPECT_EQ(made->delegate(), shared);
    // A second setDefaultPlatform is refused and leaves the shared manager in place.
    EXPECT_FALSE(QZCentralManager::setDefaultPlatform(nullptr));
    EXPECT_EQ(QZCentralManager::share(), shared);

    // An accessory made without a manager connects through the shared one.
    QZBleAccessory accessory(std::make_shared<fake::Peripheral>(QStringLiteral("S1")), -30, {});
    EXPECT_EQ(accessory.manager(), shared);
}

// The radio never scans beside a link: a connect pauses the scan while tasks stay; the
// last link's end (disconnect, failed connect, cancel) resumes it, and a scan asked for
// during a link runs.
TEST_F(ScanFixture, ALinkPausesTheRadioScanUntilTheLastLinkEnds)
{
    // Identifiers in address form; the fake prints them unchanged in its call records.
    const auto a = std::make_shared<fake::Peripheral>(QStringLiteral("AA:00:00:00:00:01"));
    const auto b = std::make_shared<fake::Peripheral>(QStringLiteral("AA:00:00:00:00:02"));
    const QString task = manager->startScan(0, nullptr, nullptr, nullptr, nullptr);
    // Calls are cleared so that only the effects of the links are compared.
    fakeCentral->calls.clear();

    manager->connectPeripheral(a);
    manager->connectPeripheral(b);
    // The first connect pauses the radio scan before connecting; the second finds it already
    // paused and only connects.
    EXPECT_EQ(fakeCentral->calls, (QStringList{"stopScan", "connect AA:00:00:00:00:01", "connect AA:00:00:00:00:02"}));
    EXPECT_TRUE(manager->scanning());
    // Tasks still exist, so `scanning` stays true while the radio itself is not scanning.
    EXPECT_FALSE(manager->radioScanning());
    fakeCentral->calls.clear();
    fakeCentral->emitFailToConnect(a);
    // b was asked to connect and has not ended, so a's failure does not resume the scan.
    EXPECT_TRUE(fakeCentral->calls.isEmpty()) << "another link is still up";
    fakeCentral->emitDisconnect(b);
    // b's disconnect ends the last link, and the radio scan resumes with "scan 1".
    EXPECT_EQ(fakeCentral->calls, QStringList{"scan 1"});

    // Power comes back while a link is being made: the scan waits for the link's end.
    manager->connectPeripheral(a);
    fakeCentral->emitState(QZCentralState::poweredOff);
    fakeCentral->calls.clear();
    manager->connectPeripheral(a);
    fakeCentral->emitState(QZCentralState::poweredOn);
    // Power returned while a's connect was pending, so only the connect is recorded and the scan
    // is not restarted.
    EXPECT_EQ(fakeCentral->calls, QStringList{"connect AA:00:00:00:00:01"});
    // Asked for during the link: it runs.
    manager->startScan(0, nullptr, nullptr, nullptr, nullptr);
    // A new task started during a link starts the radio scan at once.
    EXPECT_EQ(fakeCentral->calls.last(), "scan 1");
    fakeCentral->calls.clear();
    manager->cancelPeripheralConnection(a);
    // Cancelling ends the link, but the radio is already scanning, so no second scan call is sent.
    EXPECT_EQ(fakeCentral->calls, QStringList{"cancel AA:00:00:00:00:01"}) << "already scanning";
    manager->stopScan(task);
}
