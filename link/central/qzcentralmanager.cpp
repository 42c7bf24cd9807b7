/*
 * Keeps every scan request in a map keyed by a generated identifier and drives one platform radio
 * scan for all of them. startScan adds a task, which may carry a single-shot time-out, and starts
 * the radio when it is on; stopScan removes a task and stops the radio once the map is empty.
 * Connect and cancel requests, and the connect-ending events, keep links_ up to date, so the radio
 * scan pauses while any link is open and resumes after the last one ends if tasks remain. Every
 * platform event goes first to the repeater when it has a live target, and then to this manager's
 * own bookkeeping. The shared instance is built from the factory installed beforehand by
 * setDefaultPlatform.
 */
#include "qzcentralmanager.h"

#include <QMutex>
#include <QUuid>

#include "qzbleaccessory.h"
#include "qzlinkutil.h"
#include "qzlog.h"

namespace {

// Guards defaultFactory and sharedCreated together, so setDefaultPlatform and the first share()
// cannot interleave.
QMutex factoryLock;
QZPlatformFactory defaultFactory;
// Set once share() begins building the instance; from then on setDefaultPlatform refuses every new
// factory.
bool sharedCreated = false;

} // namespace

// timer is a QPointer, so a timer that is already deleted reads as null and is skipped. Clearing
// it makes a second call a no-op, as when the manager's destructor runs this and the task's own
// destructor runs it again.
void QZQZCentralManagerScanTask::invalidateTimer()
{
    if (timer) {
        timer->stop();
        timer->deleteLater(); // not delete: this may run inside the timer's own timeout
    }
    timer = nullptr;
}

QZCentralManager *QZCentralManager::share()
{
    // Function-local static: initialised once, safely from any thread; never destroyed.
    static QZCentralManager *const instance = [] {
        // The factory is copied under the lock and called after the lock is released, so building
        // the platform never runs with factoryLock held.
        QZPlatformFactory factory;
        {
            QMutexLocker locker(&factoryLock);
            sharedCreated = true;
            factory = defaultFactory;
        }
        // Both an empty factory and one that returns null give a manager without a platform:
        // isBlePowerOn is then false, and the scan and connect calls return early.
        std::unique_ptr<QZPlatformCentral> platform = factory ? factory() : nullptr;
        if (!platform)
            qWarning("QZCentralManager: no Bluetooth platform installed; the radio counts as unavailable");
        return new QZCentralManager(std::move(platform));
    }();
    return instance;
}

bool QZCentralManager::setDefaultPlatform(QZPlatformFactory factory)
{
    QMutexLocker locker(&factoryLock);
    // Once the instance exists, its platform is fixed.
    if (sharedCreated)
        return false;
    defaultFactory = std::move(factory);
    return true;
}

// The repeater is always created, so every event handler can use repeater_ without a null check.
QZCentralManager::QZCentralManager(std::unique_ptr<QZPlatformCentral> platform, QObject *parent)
    : QObject(parent), manager_(std::move(platform)), repeater_(std::make_unique<QZCentralMessageRepeater>())
{
    if (manager_)
        manager_->setDelegate(this);
}

QZCentralManager::~QZCentralManager()
{
    // The delegate is cleared only if it is still this manager, so a platform whose delegate was
    // since given to another object keeps it.
    if (manager_ && manager_->delegate() == this)
        manager_->setDelegate(nullptr);
    // Stops each pending time-out before the members go: the timers are children of this object
    // and their lambdas capture this.
    for (auto &[identifier, task] : taskMap_)
        task->invalidateTimer();
}

bool QZCentralManager::isBlePowerOn() const
{
    // Also false when there is no platform, which is why callers use it as their guard for
    // manager_.
    return manager_ && manager_->state() == QZCentralState::poweredOn;
}

void QZCentralManager::scanForPeripherals()
{
    if (!manager_)
        return;
    // Any service, every advertisement (not only the first of a device).
    manager_->scanForPeripherals(true);
    radioScanning_ = true;
}

void QZCentralManager::stopRadioScan()
{
    // The platform hears stopScan only while the radio is on; the flag is cleared in every case.
    if (radioScanning_ && manager_ && isBlePowerOn())
        manager_->stopScan();
    radioScanning_ = false;
}

// With the radio on, the first request starts the radio scan. A second request finds scanning_ and
// radioScanning_ both true and only adds its task. A request made while a link has paused the
// radio finds radioScanning_ false and restarts the scan.
QString QZCentralManager::startScan(double seconds, QZDiscoverBlock discoverBlock, QZPowerOffBlock powerOffBlock,
                                    QZScanTimeoutBlock scanTimeoutBlock, QZPrinterFilter printerFilter)
{
    // Also while the radio is off: the scan starts when it reports powered on. A scan asked
    // for while a link is up runs too (someone wants to see printers now).
    if ((!scanning_ || !radioScanning_) && isBlePowerOn())
        scanForPeripherals();
    // Set even while the radio is off, so the poweredOn event knows there are tasks waiting for
    // it.
    scanning_ = true;

    auto task = std::make_shared<QZQZCentralManagerScanTask>();
    task->discoverBlock = std::move(discoverBlock);
    task->powerOffBlock = std::move(powerOffBlock);
    task->scanTimeoutBlock = std::move(scanTimeoutBlock);
    task->printerFilter = std::move(printerFilter);

    // The upper-case UUID text, without braces, is both the map key and what the timer lambda
    // captures.
    const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    // QZSecondsToMs rounds up: 2.5 s gives 2500 ms, and 0.0004 s gives 1 ms.
    if (seconds > 0) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        // The lambda captures the identifier rather than the task, so a time-out that fires after
        // the task is gone finds nothing in scanTimeout and returns.
        QObject::connect(timer, &QTimer::timeout, this, [this, identifier] { scanTimeout(identifier); });
        timer->start(QZSecondsToMs(seconds));
        task->timer = timer;
    }

    // The map holds the only lasting owner of the task.
    taskMap_[identifier] = std::move(task);
    return identifier;
}

void QZCentralManager::stopScan(const QString &identifier)
{
    auto it = taskMap_.find(identifier);
    if (it != taskMap_.end())
        taskMap_.erase(it); // the released task stops its time-out
    // While other tasks remain, the radio keeps scanning for them. An identifier that is not in
    // the map still reaches the emptiness check below.
    if (!taskMap_.empty())
        return;
    scanning_ = false;
    radioScanning_ = false;
    if (isBlePowerOn())
        manager_->stopScan();
}

void QZCentralManager::scanTimeout(const QString &identifier)
{
    auto it = taskMap_.find(identifier);
    if (it == taskMap_.end())
        return;
    // This copy keeps the task and its callback alive even if scanTimeoutBlock calls stopScan for
    // this same identifier.
    const std::shared_ptr<QZQZCentralManagerScanTask> task = it->second;
    if (task->scanTimeoutBlock)
        task->scanTimeoutBlock(); // the task is still registered while this runs
    // Runs after the callback; if the callback already removed the task, this only repeats the
    // emptiness check.
    stopScan(identifier);
}

void QZCentralManager::registCentralManagerDelegate(QZCentralMessageTarget *target)
{
    // The repeater files the target under the target's peripheral, and keeps one target per
    // peripheral.
    repeater_->registTarget(target);
}

void QZCentralManager::unregistCentralManagerDelegate(QZCentralMessageTarget *target)
{
    repeater_->unregistTarget(target);
}

void QZCentralManager::linkStarted(const QZPeripheralPtr &peripheral)
{
    // links_ is a set of identifiers, so a repeated connect to one peripheral adds nothing, and a
    // single linkEnded clears it.
    links_.insert(peripheral->identifier());
    // Scanning beside a link shares the radio with it and slows it down. The scan tasks
    // stay; the radio scan resumes for them once no link is left.
    if (radioScanning_) {
        QZ_LOG("radio scan paused while a printer is connected");
        stopRadioScan();
    }
}

void QZCentralManager::linkEnded(const QZPeripheralPtr &peripheral)
{
    // Returns unless this peripheral was a tracked link and also the last one; an event for a
    // peripheral never connected through here changes nothing.
    if (!peripheral || !links_.remove(peripheral->identifier()) || !links_.isEmpty())
        return;
    // The scan resumes only when tasks are still waiting.
    if (!taskMap_.empty() && !radioScanning_ && isBlePowerOn())
        scanForPeripherals();
}

void QZCentralManager::connectPeripheral(const QZPeripheralPtr &peripheral, const QVariantMap &)
{
    if (!manager_ || !peripheral)
        return;
    // The radio scan is paused before the connect request goes out.
    linkStarted(peripheral);
    manager_->connectPeripheral(peripheral);
}

void QZCentralManager::cancelPeripheralConnection(const QZPeripheralPtr &peripheral)
{
    if (!manager_ || !peripheral)
        return;
    manager_->cancelPeripheralConnection(peripheral);
    // The link ends here rather than on the platform's later disconnect event; that event then
    // finds the identifier gone and does nothing.
    linkEnded(peripheral);
}

QStringList QZCentralManager::taskIdentifiers() const
{
    QStringList identifiers;
    // std::map orders the identifiers by their text, not by when the tasks were created.
    for (const auto &[identifier, task] : taskMap_)
        identifiers << identifier;
    return identifiers;
}

std::shared_ptr<QZQZCentralManagerScanTask> QZCentralManager::task(const QString &identifier) const
{
    auto it = taskMap_.find(identifier);
    return it == taskMap_.end() ? nullptr : it->second;
}

void QZCentralManager::whenPoweredOff()
{
    // Over a snapshot: a callback may start or stop scans meanwhile.
    for (const QString &identifier : taskIdentifiers()) {
        // Each task is looked up again, so a task removed by an earlier callback of this walk
        // yields null and is skipped.
        const std::shared_ptr<QZQZCentralManagerScanTask> entry = task(identifier);
        if (entry && entry->powerOffBlock)
            entry->powerOffBlock();
    }
}

void QZCentralManager::centralManagerDidUpdateState(QZPlatformCentral &central)
{
    switch (central.state()) {
    case QZCentralState::poweredOn:
        // After power returns, scanning resumes only if tasks are waiting and no link holds the
        // radio.
        if (!taskMap_.empty() && links_.isEmpty())
            scanForPeripherals();
        break;
    case QZCentralState::poweredOff:
        // The scan and every link ended with the power.
        radioScanning_ = false;
        links_.clear();
        // The tasks stay, so the next poweredOn event restarts the scan for them.
        whenPoweredOff();
        break;
    default:
        break;
    }
    // Targets see the new state after this manager has updated its own flags and run the power-off
    // callbacks.
    if (repeater_->respondsToEvents())
        repeater_->centralManagerDidUpdateState(central);
}

void QZCentralManager::centralManagerDidDiscoverPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral,
                                                           const QVariantMap &advertisement, int rssi)
{
    // The relay comes before the name check, so targets also see nameless devices.
    if (repeater_->respondsToEvents())
        repeater_->centralManagerDidDiscoverPeripheral(central, peripheral, advertisement, rssi);
    if (!peripheral || !peripheral->name())
        return; // nameless devices are never reported
    for (const QString &identifier : taskIdentifiers()) {
        const std::shared_ptr<QZQZCentralManagerScanTask> entry = task(identifier);
        if (!entry)
            continue; // removed by an earlier callback of this walk
        if (entry->printerFilter && !entry->printerFilter(peripheral, rssi, advertisement))
            continue;
        // Each task that accepts the advertisement gets its own new accessory, so two accepting
        // tasks receive two separate objects.
        auto accessory = std::make_shared<QZBleAccessory>(peripheral, rssi, advertisement, this);
        if (entry->discoverBlock)
            entry->discoverBlock(accessory);
    }
}

void QZCentralManager::centralManagerDidConnectPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral)
{
    QZ_LOG("%s didConnect called on %s line: %d", peripheral ? QZ_DESC(*peripheral) : "(null)", __FILE__, __LINE__);
    if (repeater_->respondsToEvents())
        repeater_->centralManagerDidConnectPeripheral(central, peripheral);
}

void QZCentralManager::centralManagerDidDisconnectPeripheral(QZPlatformCentral &central,
                                                             const QZPeripheralPtr &peripheral,
                                                             const std::optional<QZError> &error)
{
    QZ_LOG("%s didDisconnectPeripheral called on %s line: %d error: %s", peripheral ? QZ_DESC(*peripheral) : "(null)",
           __FILE__, __LINE__, qUtf8Printable(QZErrorLogDescription(error)));
    // The target hears of the disconnect before linkEnded can restart the radio scan.
    if (repeater_->respondsToEvents())
        repeater_->centralManagerDidDisconnectPeripheral(central, peripheral, error);
    linkEnded(peripheral);
}

void QZCentralManager::centralManagerDidFailToConnectPeripheral(QZPlatformCentral &central,
                                                               const QZPeripheralPtr &peripheral,
                                                               const std::optional<QZError> &error)
{
    QZ_LOG("%s didFailToConnectPeripheral called on %s line: %d", peripheral ? QZ_DESC(*peripheral) : "(null)", __FILE__,
           __LINE__);
    if (repeater_->respondsToEvents())
        repeater_->centralManagerDidFailToConnectPeripheral(central, peripheral, error);
    linkEnded(peripheral);
}
