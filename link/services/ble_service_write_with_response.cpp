/*
 * Sends each queued write as chunks with response, one chunk in flight at a time, and passes
 * notified bytes to the resolver. Discovery binds the write and notify characteristics by their
 * UUID text and reports configuration. private_write sends the front task's next chunk and sets
 * awaitingAck_; peripheralDidWriteValue clears it, advances the task by sentLength_ and sends the
 * next chunk, or hands a refusal to refusedWrite. Queue state is guarded by the recursive lock_,
 * so these methods may call one another while holding it.
 */
#include "ble_service_write_with_response.h"

#include <QMutexLocker>
#include <QPointer>

#include "qzlog.h"

namespace {
// An empty configured UUID never matches; otherwise the characteristic's text form must equal the
// configured text in upper case.
bool sameUuidText(const QZPlatformCharacteristic &c, const QString &uuid)
{
    return !uuid.isEmpty() && c.uuid().toString() == uuid.toUpper();
}
} // namespace

BleServiceWriteWithResponse::BleServiceWriteWithResponse(QObject *parent) : QZBleService(parent) {}

void BleServiceWriteWithResponse::setServiceUUID(const QString &uuid)
{
    serviceUUID_ = uuid;
    setUuid(QZUUID::fromString(uuid));
}

void BleServiceWriteWithResponse::clear()
{
    QMutexLocker locker(&lock_);
    write_c_ = nullptr;
    notify_c_ = nullptr;
    // Pending writes are dropped without progress reports, and acceptedWrite below resets the
    // refusal count so the next connection starts fresh.
    tasks_.clear();
    awaitingAck_ = false;
    sentLength_ = 0;
    acceptedWrite();
}

void BleServiceWriteWithResponse::peripheralDidDiscoverCharacteristics(QZPlatformPeripheral &peripheral,
                                                                       QZPlatformService &service,
                                                                       const std::optional<QZError> &error)
{
    if (error) {
        callConfigureFail(QZMakeConnectError(QZBleConnectErrorSystem, {{QStringLiteral("error"), QVariant::fromValue(*error)}}));
        return;
    }
    for (QZPlatformCharacteristic *c : service.characteristics()) {
        if (!c)
            continue;
        if (sameUuidText(*c, writeCharacteristicUUID_))
            write_c_ = c;
        else if (sameUuidText(*c, notifyCharacteristicUUID_))
            notify_c_ = c;
        // Readable characteristics are read by the accessory, once.
        if (c->properties() & QZPropertyNotify)
            peripheral.setNotifyValue(true, *c);
    }
    // Notifications are switched on for every service's characteristics above, but only the
    // claimed service goes on to report configuration.
    if (service.uuid().toString() != serviceUUID_.toUpper())
        return;
    if (!write_c_ || !notify_c_) {
        callConfigureFail(QZMakeConnectError(QZBleConnectErrorNoCharacteristic));
        return;
    }
    // callConfigureSuccess may destroy this driver; the guard keeps private_write from running on
    // a dead object.
    QPointer<BleServiceWriteWithResponse> self(this);
    callConfigureSuccess();
    // Writes queued before the service was ready go out now.
    if (self)
        private_write();
}

void BleServiceWriteWithResponse::peripheralDidUpdateValue(QZPlatformPeripheral &, QZPlatformCharacteristic &characteristic,
                                                           const std::optional<QZError> &)
{
    const QByteArray value = characteristic.value();
    // Bytes that arrive on a characteristic without the notify property are not passed on.
    if (value.isEmpty() || !(characteristic.properties() & QZPropertyNotify))
        return;
    QZ_LOG("%s 接收: %s", QZ_DESC(*this), qUtf8Printable(QZLog::defaultLog().dataLogDescription(value)));
    if (const auto r = resolver())
        r->readInput(value);
}

void BleServiceWriteWithResponse::peripheralDidWriteValue(QZPlatformPeripheral &, QZPlatformCharacteristic &characteristic,
                                                          const std::optional<QZError> &error)
{
    QMutexLocker locker(&lock_);
    // Only the acknowledgement of our own outstanding chunk moves the stream on; a stray
    // one (other characteristic, or after a reset) would drop bytes never sent.
    if (!awaitingAck_ || !write_c_ || characteristic.uuid() != write_c_->uuid())
        return;
    awaitingAck_ = false;
    if (error) {
        // The chunk stays in front; it goes again shortly, or the job fails.
        refusedWrite(*error, [this] { private_write(); });
        return;
    }
    acceptedWrite();
    if (!tasks_.empty()) {
        QZTask &task = *tasks_.front();
        // The acknowledged chunk leaves the front task, clamped to what remains. Example: 200
        // bytes with mtu 127 go as 127, then 73; after the second acknowledgement remaining is 0
        // and reportProgress removes the task.
        task.offset += qMin(task.remaining(), sentLength_);
        reportProgress();
    }
    private_write();
}

void BleServiceWriteWithResponse::write(const QByteArray &data, QZProgressBlock progress)
{
    QMutexLocker locker(&lock_);
    queueTask(data, std::move(progress));
    private_write();
}

void BleServiceWriteWithResponse::writeDataImmutably(const QByteArray &data)
{
    write(data, nullptr);
}

void BleServiceWriteWithResponse::private_write()
{
    QMutexLocker locker(&lock_);
    // An empty write is complete as soon as it reaches the front; left there it would
    // block everything queued behind it.
    while (!tasks_.empty() && tasks_.front()->remaining() == 0)
        reportProgress();
    if (awaitingAck_ || tasks_.empty() || !write_c_)
        return;
    const QZPeripheralPtr target = peripheral();
    if (!target)
        return;
    const QZTask &task = *tasks_.front();
    // A non-positive mtu still sends one byte per chunk, so the queue always advances.
    const qsizetype chunk = static_cast<qsizetype>(qMin<qint64>(task.remaining(), qMax<qint64>(mtu_, 1)));
    // Set before writeValue, so an acknowledgement delivered during the call already finds the
    // chunk outstanding.
    awaitingAck_ = true;
    sentLength_ = chunk;
    target->writeValue(QByteArray(task.front(), chunk), *write_c_, QZWriteType::withResponse);
}

StandardWriteWithResponseService::StandardWriteWithResponseService(QObject *parent)
    : BleServiceWriteWithResponse(parent)
{
    // Fixed service and characteristic UUIDs with chunks of at most 127 bytes.
    setServiceUUID(QStringLiteral("49535343-FE7D-4AE5-8FA9-9FAFD205E455"));
    setWriteCharacteristicUUID(QStringLiteral("49535343-8841-43F4-A8D4-ECBE34729BB3"));
    setNotifyCharacteristicUUID(QStringLiteral("49535343-1E4D-4BD9-BA61-23C647249616"));
    setMtu(127);
}

FFE0BleService::FFE0BleService(QObject *parent) : BleServiceWriteWithResponse(parent)
{
    // Short UUID texts; chunks of at most 185 bytes.
    setServiceUUID(QStringLiteral("FFE0"));
    setWriteCharacteristicUUID(QStringLiteral("FFE1"));
    setNotifyCharacteristicUUID(QStringLiteral("0000"));
    setMtu(185);
}
