#include "ff00_ble_service.h"

#include <QMutexLocker>
#include <QPointer>

#include "qzlog.h"

namespace {
// The upper-case text form is canonical, so equal UUIDs are equal texts: compare the
// UUIDs and spare a text conversion on every status notification.
const QZUUID kFF01 = QZUUID::fromShort(0xFF01);
const QZUUID kFF02 = QZUUID::fromShort(0xFF02);
const QZUUID kFF03 = QZUUID::fromShort(0xFF03);

enum StatusType : quint8 { StatusCreditGrant = 1, StatusPacketSize = 2 };
} // namespace

FF00BleService::FF00BleService(QObject *parent) : QZBleService(parent)
{
    setUuid(QZUUID::fromString(QStringLiteral("FF00")));
}

quint8 FF00BleService::credit() const
{
    QMutexLocker locker(&lock_);
    return credit_;
}

void FF00BleService::setCredit(quint8 credit)
{
    QMutexLocker locker(&lock_);
    credit_ = credit;
}

void FF00BleService::clear()
{
    {
        QMutexLocker locker(&lock_);
        tasks_.clear();
        write_c_ = nullptr;
        process_ = 0;
    }
    // credit and mtu stay: the next connection's first reports set them again.
    setConnectStatus(QZConnectStatusDisconnected);
}

void FF00BleService::write(const QByteArray &data, QZProgressBlock progress)
{
    QMutexLocker locker(&lock_);
    queueTask(data, std::move(progress));
    private_write();
}

void FF00BleService::writeDataImmutably(const QByteArray &data)
{
    write(data, nullptr);
}

void FF00BleService::private_write()
{
    QMutexLocker locker(&lock_);
    const QZPeripheralPtr target = peripheral();
    for (;;) {
        // An empty write is complete as soon as it reaches the front; left there it
        // would block everything queued behind it.
        while (!tasks_.empty() && tasks_.front()->remaining() == 0)
            reportProgress();
        if (tasks_.empty() || credit_ == 0 || process_ != ProcessReady || !write_c_ || mtu_ == 0 || !target)
            return;
        const std::shared_ptr<QZTask> task = tasks_.front();
        // The printer's packet size, but never more than one write without response
        // carries on this link: a longer one would fail and its bytes be lost.
        const int linkLimit = qMax(1, target->maximumWriteValueLength(QZWriteType::withoutResponse));
        const qsizetype packet = qMin<qsizetype>(task->remaining(), qMin<int>(mtu_, linkLimit));
        target->writeValue(QByteArray(task->front(), packet), *write_c_, QZWriteType::withoutResponse);
        task->offset += packet;
        --credit_;
        reportProgress();
    }
}

void FF00BleService::stopWrite()
{
    QMutexLocker locker(&lock_);
    tasks_.clear();
}

void FF00BleService::connectFail(const QZError &error)
{
    setConnectStatus(QZConnectStatusDisconnected);
    callConfigureFail(error);
}

void FF00BleService::judgeConfigureResult()
{
    if (process_ != ProcessReady)
        return;
    setConnectStatus(QZConnectStatusConnected);
    QPointer<FF00BleService> self(this);
    callConfigureSuccess();
    // Writes queued before readiness go out with the credits already granted.
    if (self)
        private_write();
}

void FF00BleService::peripheralDidDiscoverCharacteristics(QZPlatformPeripheral &peripheral, QZPlatformService &service,
                                                          const std::optional<QZError> &error)
{
    if (error) {
        connectFail(QZMakeConnectError(QZBleConnectErrorSystem, {{QStringLiteral("error"), QVariant::fromValue(*error)}}));
        return;
    }
    for (QZPlatformCharacteristic *c : service.characteristics()) {
        if (!c)
            continue;
        if (c->uuid() == kFF02) {
            write_c_ = c;
            process_ |= ProcessWriteCharacteristic;
        }
        // Readable characteristics are read by the accessory, once.
        if (c->properties() & QZPropertyNotify)
            peripheral.setNotifyValue(true, *c);
    }
    judgeConfigureResult();
}

void FF00BleService::peripheralDidUpdateNotificationState(QZPlatformPeripheral &, QZPlatformCharacteristic &characteristic,
                                                          const std::optional<QZError> &)
{
    if (characteristic.uuid() != kFF01)
        return;
    process_ |= ProcessNotifying;
    judgeConfigureResult();
}

void FF00BleService::peripheralDidUpdateValue(QZPlatformPeripheral &, QZPlatformCharacteristic &characteristic,
                                              const std::optional<QZError> &)
{
    const QByteArray value = characteristic.value();
    if (characteristic.uuid() == kFF03) {
        QZ_LOG("FF03: %s", qUtf8Printable(QZLog::defaultLog().dataLogDescription(value)));
        handleStatus(value);
        return;
    }
    QZ_LOG("%s 接收: %s", QZ_DESC(*this), qUtf8Printable(QZLog::defaultLog().dataLogDescription(value)));
    if (value.isEmpty() || !connected())
        return;
    if (const auto r = resolver())
        r->readInput(value);
}

void FF00BleService::handleStatus(const QByteArray &value)
{
    // A report shorter than its type needs is ignored whole.
    if (value.isEmpty())
        return;
    const auto byte = [&value](qsizetype i) { return static_cast<quint8>(value[i]); };
    const quint8 type = byte(0);
    if (process_ != ProcessReady) {
        if (type == StatusCreditGrant && value.size() >= 2) {
            setCredit(byte(1));
            process_ |= ProcessCredit;
            judgeConfigureResult();
        } else if (type == StatusPacketSize && value.size() >= 3) {
            const quint16 size = static_cast<quint16>(byte(1) | (byte(2) << 8));
            // A size of 0 could never carry a byte: treated as not reported yet.
            if (size == 0)
                return;
            mtu_ = size;
            process_ |= ProcessPacketSize;
            judgeConfigureResult();
        }
        return;
    }
    if (type == StatusCreditGrant && value.size() >= 2) {
        QMutexLocker locker(&lock_);
        credit_ = static_cast<quint8>(credit_ + byte(1)); // modulo 256
        if (!tasks_.empty())
            private_write();
    }
}

void FF00BleService::peripheralDidWriteValue(QZPlatformPeripheral &, QZPlatformCharacteristic &characteristic,
                                             const std::optional<QZError> &error)
{
    // Packets go without response: only a failure is reported. The bytes behind it are
    // already on their way, so it cannot be sent again in order: the job fails.
    if (!error || !write_c_ || characteristic.uuid() != write_c_->uuid())
        return;
    {
        QMutexLocker locker(&lock_);
        tasks_.clear();
    }
    callWriteFail(*error);
}
