/*
 * Turns a byte stream of frames (a 00 byte, a target byte, a length byte, then that many payload
 * bytes) into acknowledged writes on one of four characteristics.
 * peripheralDidDiscoverCharacteristics records the four characteristics and sets ready_. write
 * appends to writeData_ and calls private_write, which sends at most one frame and sets writing_.
 * peripheralDidWriteValue then matches the acknowledgement and consumes the frame. Sent bytes stay
 * in front of writeOffset_'s unsent data only until acknowledged, and clear resets this per
 * connection.
 */
#include "zp2200l_ble_service.h"

#include <QMutexLocker>
#include <QPointer>

#include <cstring>

#include "qzlog.h"

namespace {
const QString kServiceUUID = QStringLiteral("1B7E8251-2877-41C3-B46E-CF057C562023");
const QString kSsidUUID = QStringLiteral("ACA0EF7C-EEAA-48AD-9508-19A6CEF6B356");
const QString kPasswordUUID = QStringLiteral("40B7DE33-93E4-4C8B-A876-D833B415A6CE");
const QString kSecurityUUID = QStringLiteral("CAC2ABA4-EDBB-4C4A-BBAF-0A84A5CD93A1");
const QString kCommandUUID = QStringLiteral("42B8DF34-94E5-4D8C-A978-D9745546B7BF");

// The length is a single byte, so a frame carries at most 255 payload bytes and takes at most 258
// bytes of the buffer.
constexpr qsizetype kHeaderSize = 3; // start 0x00, target, payload length
constexpr qsizetype kCompactAfter = 4096;

// These values are the second header byte; characteristicForTarget maps each to its
// characteristic, and any other value has no destination.
enum Target : quint8 { TargetSsid = 0, TargetPassword = 1, TargetSecurity = 2, TargetCommand = 3 };
} // namespace

ZP2200lBleService::ZP2200lBleService(QObject *parent) : QZBleService(parent)
{
    setUuid(QZUUID::fromString(kServiceUUID));
}

bool ZP2200lBleService::writing() const
{
    QMutexLocker locker(&lock_);
    return writing_;
}

QByteArray ZP2200lBleService::writeData() const
{
    QMutexLocker locker(&lock_);
    // Starts at writeOffset_, so the frame in flight is still included until its acknowledgement
    // consumes it.
    return writeData_.mid(writeOffset_);
}

void ZP2200lBleService::clear()
{
    QMutexLocker locker(&lock_);
    security_c_ = nullptr;
    ssid_c_ = nullptr;
    password_c_ = nullptr;
    // The platform owns the characteristic and frees it with the link: keeping the
    // pointer would let the next connection write through a dangling one.
    command_c_ = nullptr;
    writeData_.clear();
    writeOffset_ = 0;
    canAcceptInput_ = false;
    // The link this frame went out on is gone; its acknowledgement will never come, and
    // the next connection must be able to send.
    writing_ = false;
    acceptedWrite();
    // A late acknowledgement from the old link can no longer match, and with ready_ false
    // private_write holds new frames until the next discovery finds all four characteristics.
    pendingTarget_ = QZUUID();
    ready_ = false;
}

void ZP2200lBleService::peripheralDidDiscoverCharacteristics(QZPlatformPeripheral &peripheral, QZPlatformService &service,
                                                             const std::optional<QZError> &error)
{
    if (error) {
        callConfigureFail(QZMakeConnectError(QZBleConnectErrorSystem, {{QStringLiteral("error"), QVariant::fromValue(*error)}}));
        return;
    }
    {
        QMutexLocker locker(&lock_);
        // Pointers and subscriptions are taken from whichever service is being reported; only the
        // check after the loop ties readiness to this service's UUID.
        for (QZPlatformCharacteristic *c : service.characteristics()) {
            if (!c)
                continue;
            const QString uuid = c->uuid().toString();
            if (uuid == kSsidUUID)
                ssid_c_ = c;
            else if (uuid == kPasswordUUID)
                password_c_ = c;
            else if (uuid == kSecurityUUID)
                security_c_ = c;
            else if (uuid == kCommandUUID)
                command_c_ = c;
            // Readable characteristics are read by the accessory, once.
            if (c->properties() & QZPropertyNotify)
                peripheral.setNotifyValue(true, *c);
        }
        // A discovery for another service ends here without success or failure, so the outcome
        // waits for this service's own discovery.
        if (service.uuid().toString() != kServiceUUID)
            return;
        ready_ = ssid_c_ && password_c_ && security_c_ && command_c_;
    }
    if (!ready_) {
        callConfigureFail(QZMakeConnectError(QZBleConnectErrorNoCharacteristic));
        return;
    }
    // callConfigureSuccess can run code that destroys this object; the QPointer then reads null
    // and private_write is not called on freed memory.
    QPointer<ZP2200lBleService> self(this);
    callConfigureSuccess();
    // Frames written before the service was ready go out now.
    if (self)
        private_write();
}

void ZP2200lBleService::peripheralDidUpdateValue(QZPlatformPeripheral &, QZPlatformCharacteristic &characteristic,
                                                 const std::optional<QZError> &)
{
    // Incoming values are dropped until write or setCanAcceptInput turns this on; clear turns it
    // off again.
    if (!canAcceptInput_)
        return;
    const QByteArray value = characteristic.value();
    if (value.isEmpty() || !(characteristic.properties() & QZPropertyNotify))
        return;
    QZ_LOG("%s 接收: %s", QZ_DESC(*this), qUtf8Printable(QZLog::defaultLog().dataLogDescription(value)));
    if (const auto r = resolver())
        r->readInput(value);
}

void ZP2200lBleService::peripheralDidWriteValue(QZPlatformPeripheral &, QZPlatformCharacteristic &characteristic,
                                                const std::optional<QZError> &error)
{
    QMutexLocker locker(&lock_);
    // Only the acknowledgement of the frame in flight releases it.
    if (!writing_ || characteristic.uuid() != pendingTarget_)
        return;
    writing_ = false;
    pendingTarget_ = QZUUID();
    if (error) {
        // The frame stays in front; it goes again shortly, or the job fails.
        refusedWrite(*error, [this] { private_write(); });
        return;
    }
    acceptedWrite();
    // private_write consumed everything before the frame it sent, so writeOffset_ points at that
    // frame's 00 and byte 2 is its length. For example, offset 10 with length byte 5 consumes 8,
    // leaving offset 18; qMin keeps the count within the buffer.
    const qsizetype available = writeData_.size() - writeOffset_;
    if (available >= kHeaderSize) {
        const auto length = static_cast<quint8>(writeData_[writeOffset_ + 2]);
        consume(qMin(available, kHeaderSize + length));
    }
    private_write();
}

void ZP2200lBleService::write(const QByteArray &data, QZProgressBlock)
{
    canAcceptInput_ = true;
    QMutexLocker locker(&lock_);
    writeData_.append(data);
    private_write();
}

void ZP2200lBleService::private_write()
{
    QMutexLocker locker(&lock_);
    if (writing_ || !ready_)
        return;
    const QZPeripheralPtr target = peripheral();
    if (!target)
        return;
    // Example: buffer AA 00 03 02 41 42 skips AA, reads target 3 and length 2, finds 5 bytes left
    // (enough), and writes 41 42 to the command characteristic.
    for (;;) {
        const char *begin = writeData_.constData() + writeOffset_;
        const qsizetype available = writeData_.size() - writeOffset_;
        const void *start = available > 0 ? std::memchr(begin, 0, static_cast<size_t>(available)) : nullptr;
        if (!start) {
            // No byte here can start a frame.
            consume(available);
            return;
        }
        consume(static_cast<const char *>(start) - begin);
        const char *frame = writeData_.constData() + writeOffset_;
        const qsizetype left = writeData_.size() - writeOffset_;
        // A partial header or payload stays in front and goes out once a later write appends the
        // rest.
        if (left < kHeaderSize)
            return;
        const auto length = static_cast<quint8>(frame[2]);
        if (left < kHeaderSize + length)
            return;
        QZPlatformCharacteristic *c = characteristicForTarget(static_cast<quint8>(frame[1]));
        if (!c) {
            // Nowhere to deliver it: drop this frame and go on with the next.
            consume(kHeaderSize + length);
            continue;
        }
        // writing_ blocks further sends until the acknowledgement arrives, and pendingTarget_ lets
        // peripheralDidWriteValue tell that acknowledgement from others.
        writing_ = true;
        pendingTarget_ = c->uuid();
        target->writeValue(QByteArray(frame + kHeaderSize, length), *c, QZWriteType::withResponse);
        return;
    }
}

QZPlatformCharacteristic *ZP2200lBleService::characteristicForTarget(quint8 target) const
{
    switch (target) {
    case TargetSsid:
        return ssid_c_;
    case TargetPassword:
        return password_c_;
    case TargetSecurity:
        return security_c_;
    case TargetCommand:
        return command_c_;
    default:
        return nullptr;
    }
}

// Emptying the buffer resets it outright; otherwise it compacts only once at least 4096 bytes and
// at least half the buffer are consumed. For example, offset 5000 of 9000 compacts, while offset
// 5000 of 12000 waits.
void ZP2200lBleService::consume(qsizetype count)
{
    writeOffset_ += count;
    if (writeOffset_ >= writeData_.size()) {
        writeData_.clear();
        writeOffset_ = 0;
    } else if (writeOffset_ >= kCompactAfter && writeOffset_ * 2 >= writeData_.size()) {
        writeData_.remove(0, writeOffset_);
        writeOffset_ = 0;
    }
}
