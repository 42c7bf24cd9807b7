/*
 * Drives one printer's link through the central manager and its peripheral. connect registers for
 * central events, queues a time-out and asks the manager to connect; the peripheral's connection
 * makes this its delegate and starts service discovery, which picks a driver from services_, and
 * that driver's configure callbacks end the attempt through succeed or didConnectFail. An
 * attempt's callbacks live in successBlock_ and failureBlock_ and are taken out before they run,
 * so an owner may start a new attempt from inside one. The connection and event methods take
 * guard() first, so the object outlives the callbacks it calls.
 */
#include "qzbleaccessory.h"

#include <utility>

#include "ble_service_write_with_response.h"
#include "ff00_ble_service.h"
#include "qzcentralmanager.h"
#include "qzlinkutil.h"
#include "qzlog.h"

// ownManager_ records whether a manager was given; without one, manager() falls back to the shared
// instance.
QZBleAccessory::QZBleAccessory(QZPeripheralPtr peripheral, int rssi, QVariantMap advertisementData,
                               QZCentralManager *manager)
    : peripheral_(std::move(peripheral)), rssi_(rssi), advertisementData_(std::move(advertisementData)),
      manager_(manager), ownManager_(manager != nullptr)
{
    // Default candidates put FF00 first, so it wins whenever the printer offers both services.
    setServices({std::make_shared<FF00BleService>(), std::make_shared<StandardWriteWithResponseService>()});
}

QZBleAccessory::~QZBleAccessory()
{
    // Stops a running time-out so it cannot fire into a dying object; the delegate is cleared only
    // while it still points here.
    if (timer_)
        timer_->stop();
    if (isPeripheralDelegate())
        peripheral_->setDelegate(nullptr);
}

QZCentralManager *QZBleAccessory::manager() const
{
    // If a given manager has been destroyed, the QPointer yields null and there is no fallback to
    // the shared one; connect and disconnect check for null.
    return ownManager_ ? manager_.data() : QZCentralManager::share();
}

QString QZBleAccessory::name() const
{
    return peripheral_ ? peripheral_->name().value_or(QStringLiteral("")) : QStringLiteral("");
}

QString QZBleAccessory::description() const
{
    return QString::asprintf("<QZBleAccessory: %p> ", static_cast<const void *>(this)) +
           (peripheral_ ? peripheral_->description() : QStringLiteral("(null)"));
}

bool QZBleAccessory::isPeripheralDelegate() const
{
    return peripheral_ && peripheral_->delegate() == static_cast<const QZPeripheralDelegate *>(this);
}

void QZBleAccessory::setServices(std::vector<QZBleServicePtr> services)
{
    services_ = std::move(services);
    // The drivers hold the accessory weakly: they never keep it alive.
    const QPointer<QZBleAccessory> weak(this);
    for (const QZBleServicePtr &service : services_) {
        if (!service)
            continue;
        // Every driver works on this accessory's peripheral; its configure and write outcomes come
        // back through the weak pointer, so a driver that outlives the accessory calls nothing.
        service->setPeripheral(peripheral_);
        service->setConfigureFail([weak](const QZError &error) {
            if (weak)
                weak->didConnectFail(error);
        });
        service->setConfigureSuccess([weak] {
            if (weak)
                weak->succeed();
        });
        service->setWriteFail([weak](const QZError &error) {
            if (weak)
                weak->didWriteFail(error);
        });
        // Bytes a driver's resolver puts out are passed on to the accessory's resolver, which
        // connect clears at each new attempt.
        if (service->resolver())
            service->resolver()->setResolvedBlock([weak](const QByteArray &data) {
                if (weak && weak->resolver())
                    weak->resolver()->readInput(data);
            });
    }
}

void QZBleAccessory::connect(std::function<void()> success, std::function<void(const QZError &)> fail)
{
    const auto self = guard();
    QZ_LOG("%s call %s log on %s line: %d", QZ_DESC(*this), "connect:fail:", __FILE__, __LINE__);

    // Reached after disconnect during an attempt, which leaves the time-out and callbacks pending.
    // The old failure is taken out before it runs, and because the status is checked again below,
    // an attempt started from inside that callback is joined, not replaced.
    if (connectStatus() == QZConnectStatusDisconnected && timeoutPending_) {
        // An attempt whose link is gone (disconnect, platform disconnect) cannot succeed:
        // it ends now with the failure its time-out would bring, before the new one begins.
        invalidateTimeout();
        successBlock_ = nullptr;
        if (auto abandoned = std::exchange(failureBlock_, nullptr))
            abandoned(QZMakeConnectError(QZBleConnectErrorTimeout));
    }

    if (connected()) {
        if (success)
            success();
        return;
    }
    // Example: A connects, then B calls while connecting; on success A's callback runs, then B's.
    // A third caller C wraps that pair again, so callbacks run in call order.
    if (connectStatus() == QZConnectStatusConnecting) {
        // Join the running attempt: one link, one time-out, every caller hears the outcome.
        successBlock_ = [first = std::move(successBlock_), second = std::move(success)] {
            if (first)
                first();
            if (second)
                second();
        };
        failureBlock_ = [first = std::move(failureBlock_), second = std::move(fail)](const QZError &error) {
            if (first)
                first(error);
            if (second)
                second(error);
        };
        return;
    }

    // The status goes to connecting first, so any later connect joins this attempt; the time-out
    // and the resolver reset come before connectPeripheral, so an immediate connection report
    // finds them in place.
    setConnectStatus(QZConnectStatusConnecting);
    successBlock_ = std::move(success);
    failureBlock_ = std::move(fail);
    QZCentralManager *central = manager();
    if (central)
        central->registCentralManagerDelegate(this);
    startTimeout();
    if (resolver())
        resolver()->clear();
    if (central)
        central->connectPeripheral(peripheral_);
}

void QZBleAccessory::startTimeout()
{
    timeoutPending_ = true;
    // A queued start whose generation is no longer current, or whose attempt has ended, makes no
    // timer. Example: connect, disconnect and connect again before the event loop runs leaves two
    // queued starts, and only the second (generation 2) makes a timer.
    const quint64 generation = ++timeoutGeneration_;
    // Holds the accessory while the time-out is pending, so an owner that drops its last
    // shared_ptr mid-attempt still hears the failure; empty when no shared_ptr owns the accessory.
    timeoutKeepAlive_ = weak_from_this().lock();
    // Queued: the time-out starts once the current event has been handled. An attempt
    // that ended meanwhile (or was superseded) starts none.
    QTimer::singleShot(0, this, [this, generation] {
        if (!timeoutPending_ || generation != timeoutGeneration_)
            return;
        // Parented to this, so destroying the accessory also destroys a pending timer.
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, this, &QZBleAccessory::whenConnectTimeout);
        timer->start(QZSecondsToMs(connectTimeout_));
        timer_ = timer;
    });
}

void QZBleAccessory::invalidateTimeout()
{
    timeoutPending_ = false;
    if (timer_) {
        timer_->stop();
        timer_->deleteLater(); // this may run inside the timer's own timeout
    }
    timer_ = nullptr;
    // Every caller holds a guard, so this is never the last reference while it runs.
    timeoutKeepAlive_.reset();
}

void QZBleAccessory::whenConnectTimeout()
{
    const auto self = guard();
    // A time-out ends the attempt like any other connect failure.
    didConnectFail(QZMakeConnectError(QZBleConnectErrorTimeout));
}

void QZBleAccessory::succeed()
{
    const auto self = guard();
    invalidateTimeout();
    setConnectStatus(QZConnectStatusConnected);
    // Taken out first: the callback may start a new attempt whose callbacks must stay.
    auto success = std::exchange(successBlock_, nullptr);
    // The failure callback is dropped as well, so one attempt never reports both outcomes.
    failureBlock_ = nullptr;
    if (success)
        success();
}

void QZBleAccessory::didConnectFail(const QZError &error)
{
    const auto self = guard();
    invalidateTimeout();
    // disconnect comes before the callback, so the callback sees a disconnected accessory, and a
    // connect from inside it starts a fresh attempt instead of joining this one.
    disconnect();
    auto fail = std::exchange(failureBlock_, nullptr);
    successBlock_ = nullptr;
    if (fail)
        fail(error);
}

void QZBleAccessory::didWriteFail(const QZError &error)
{
    const auto self = guard();
    QZ_LOG("%s write failed, ending the link: %s", QZ_DESC(*this), qUtf8Printable(QZErrorLogDescription(error)));
    // A write failing before the link is established fails the attempt instead of reporting a
    // closed link.
    if (!connected()) {
        didConnectFail(error);
        return;
    }
    // The printer missed bytes in the middle of the job: end the link, as a loss, so that
    // the owner sees the job fail instead of waiting for bytes that will never arrive.
    disconnect();
    if (const QZClosedBlock closed = closedBlock())
        closed(this, error);
}

void QZBleAccessory::disconnect()
{
    const auto self = guard();
    QZ_LOG("%s call %s log on %s line: %d", QZ_DESC(*this), "disconnect", __FILE__, __LINE__);
    QZCentralManager *central = manager();
    if (central)
        central->unregistCentralManagerDelegate(this);
    // Late peripheral events of this link must not reach a driver again.
    if (isPeripheralDelegate())
        peripheral_->setDelegate(nullptr);
    // Only a link the platform still holds is cancelled; with no peripheral, the link counts as
    // disconnected.
    const QZPeripheralState state = peripheral_ ? peripheral_->state() : QZPeripheralState::disconnected;
    if (state == QZPeripheralState::connecting || state == QZPeripheralState::connected) {
        QZ_LOG("%s call cancelPeripheralConnection log on %s line: %d", QZ_DESC(*this), __FILE__, __LINE__);
        if (central)
            central->cancelPeripheralConnection(peripheral_);
    }
    setConnectStatus(QZConnectStatusDisconnected);
    // The chosen driver is released and cleared, so write and stopWrite do nothing until the next
    // discovery picks a driver.
    if (QZBleServicePtr service = std::exchange(currentService_, nullptr))
        service->clear();
}

void QZBleAccessory::write(const QByteArray &data, QZProgressBlock progress)
{
    const auto self = guard();
    QZ_LOG("%s 写入: %s", QZ_DESC(*this), qUtf8Printable(QZLog::defaultLog().dataLogDescription(data)));
    if (const QZBleServicePtr service = currentService_)
        service->write(data, std::move(progress));
}

void QZBleAccessory::stopWrite()
{
    if (const QZBleServicePtr service = currentService_)
        service->stopWrite();
}

void QZBleAccessory::centralManagerDidUpdateState(QZPlatformCentral &central)
{
    // Power-off only ends an established link here; a running attempt is left untouched.
    if (central.state() != QZCentralState::poweredOff || !connected())
        return;
    const auto self = guard();
    disconnect();
    if (const QZClosedBlock closed = closedBlock())
        closed(this, QZError{QString::fromLatin1(QZErrorDomain), 1, {}});
}

void QZBleAccessory::centralManagerDidConnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &peripheral)
{
    const auto self = guard();
    QZ_LOG("%s didConnect called on %s line: %d", peripheral ? QZ_DESC(*peripheral) : "(null)", __FILE__, __LINE__);
    if (!peripheral_)
        return;
    // Becoming the delegate here routes the discovery results back to this object; disconnect
    // undoes it.
    peripheral_->setDelegate(this);
    peripheral_->discoverServices();
}

void QZBleAccessory::centralManagerDidDisconnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &peripheral,
                                                           const std::optional<QZError> &error)
{
    const auto self = guard();
    QZ_LOG("%s didDisconnectPeripheral called on %s line: %d error: %s", peripheral ? QZ_DESC(*peripheral) : "(null)",
           __FILE__, __LINE__, qUtf8Printable(QZErrorLogDescription(error)));
    // Closed is reported only for an established link. A disconnect during an attempt stays
    // silent, and that attempt's pending time-out, or the next connect, delivers its failure.
    if (connected()) {
        if (const QZClosedBlock closed = closedBlock())
            closed(this, error);
    }
    disconnect();
}

void QZBleAccessory::centralManagerDidFailToConnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &peripheral,
                                                             const std::optional<QZError> &error)
{
    const auto self = guard();
    QZ_LOG("%s didFailToConnectPeripheral called on %s line: %d", peripheral ? QZ_DESC(*peripheral) : "(null)",
           __FILE__, __LINE__);
    // The platform's user info goes into the connect error; with no error it is an empty map.
    didConnectFail(QZMakeConnectError(QZBleConnectErrorSystem, error ? error->userInfo : QVariantMap()));
}

void QZBleAccessory::peripheralDidDiscoverServices(QZPlatformPeripheral &peripheral, const std::optional<QZError> &)
{
    const auto self = guard();
    QZ_LOG("%s didDiscoverServices called on %s line: %d", QZ_DESC(peripheral), __FILE__, __LINE__);
    const QList<QZPlatformService *> discovered = peripheral.services();
    // Preference is the order of the candidates, not the order on the device.
    QZBleServicePtr chosen;
    // Example: candidates FF00 then standard, and a device listing standard then FF00: FF00 is
    // chosen.
    for (const QZBleServicePtr &candidate : services_) {
        if (!candidate)
            continue;
        for (QZPlatformService *service : discovered) {
            if (service && service->uuid() == candidate->uuid()) {
                chosen = candidate;
                break;
            }
        }
        if (chosen)
            break;
    }
    if (!chosen) {
        didConnectFail(QZMakeConnectError(QZBleConnectErrorNoService));
        return;
    }
    currentService_ = chosen;
    // Characteristics are discovered for every offered service, not only the chosen driver's.
    for (QZPlatformService *service : discovered)
        if (service)
            peripheral.discoverCharacteristics(*service);
}

void QZBleAccessory::peripheralDidDiscoverCharacteristics(QZPlatformPeripheral &peripheral, QZPlatformService &service,
                                                          const std::optional<QZError> &error)
{
    const auto self = guard();
    QZ_LOG("%s didDiscoverCharacteristicsForService called on %s line: %d", QZ_DESC(peripheral), __FILE__, __LINE__);
    // Each readable characteristic is read before the driver is told of the discovery.
    for (QZPlatformCharacteristic *characteristic : service.characteristics())
        if (characteristic && (characteristic->properties() & QZPropertyRead))
            peripheral.readValue(*characteristic);
    if (const QZBleServicePtr driver = currentService_)
        driver->peripheralDidDiscoverCharacteristics(peripheral, service, error);
}

void QZBleAccessory::peripheralDidUpdateNotificationState(QZPlatformPeripheral &peripheral,
                                                          QZPlatformCharacteristic &characteristic,
                                                          const std::optional<QZError> &error)
{
    const auto self = guard();
    // Only the chosen driver gets these events; before discovery picks one, or after disconnect,
    // they are dropped.
    if (const QZBleServicePtr driver = currentService_)
        driver->peripheralDidUpdateNotificationState(peripheral, characteristic, error);
}

void QZBleAccessory::peripheralDidUpdateValue(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                              const std::optional<QZError> &error)
{
    const auto self = guard();
    if (const QZBleServicePtr driver = currentService_)
        driver->peripheralDidUpdateValue(peripheral, characteristic, error);
}

void QZBleAccessory::peripheralDidWriteValue(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                             const std::optional<QZError> &error)
{
    const auto self = guard();
    if (const QZBleServicePtr driver = currentService_)
        driver->peripheralDidWriteValue(peripheral, characteristic, error);
}
