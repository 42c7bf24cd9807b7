#pragma once
// The Bluetooth LE central operations the link layer relies on, and nothing more.
// Backends: the Qt Bluetooth one (qt/) and the virtual printers (virtual/); unit
// tests script their own. Every event is delivered on the Qt main thread, in the
// order the stack produced it.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "qzerror.h"

// A service or characteristic UUID. A 16-bit UUID equals its 128-bit form
// 0000XXXX-0000-1000-8000-00805F9B34FB.
class QZUUID {
public:
    QZUUID() = default;
    explicit QZUUID(const QUuid &uuid) : uuid_(uuid) {}
    // "FF00", "0000FF00-0000-1000-8000-00805F9B34FB" or "{...}"; invalid text gives a null UUID.
    static QZUUID fromString(const QString &text);
    static QZUUID fromShort(quint16 value);
    // Upper-case; a UUID of the Bluetooth base range prints as its four hexadecimal digits.
    QString toString() const;
    QUuid toQUuid() const { return uuid_; }
    bool isNull() const { return uuid_.isNull(); }
    bool operator==(const QZUUID &other) const { return uuid_ == other.uuid_; }
    bool operator!=(const QZUUID &other) const { return !(*this == other); }

private:
    QUuid uuid_;
};

enum class QZCentralState { unknown = 0, resetting = 1, unsupported = 2, unauthorized = 3, poweredOff = 4, poweredOn = 5 };
enum class QZPeripheralState { disconnected = 0, connecting = 1, connected = 2, disconnecting = 3 };
enum QZCharacteristicProperty : int {
    QZPropertyRead = 0x02,
    QZPropertyWriteWithoutResponse = 0x04,
    QZPropertyWrite = 0x08,
    QZPropertyNotify = 0x10,
};
enum class QZWriteType { withResponse = 0, withoutResponse = 1 };
// The longest attribute value (Bluetooth Core, ATT), and what one write without response
// carries on every link: the smallest ATT MTU, 23, less the 3-byte header.
inline constexpr int kQZMaximumAttributeLength = 512;
inline constexpr int kQZMinimumWriteWithoutResponseLength = 20;

// Advertisement dictionary keys.
inline constexpr char QZAdvertisementLocalNameKey[] = "kCBAdvDataLocalName";
inline constexpr char QZAdvertisementManufacturerDataKey[] = "kCBAdvDataManufacturerData"; // QByteArray: company id (LE) + data

class QZPlatformCharacteristic {
public:
    virtual ~QZPlatformCharacteristic() = default;
    virtual QZUUID uuid() const = 0;
    virtual int properties() const = 0;
    virtual QByteArray value() const = 0; // the last value read or notified
};

class QZPlatformService {
public:
    virtual ~QZPlatformService() = default;
    virtual QZUUID uuid() const = 0;
    virtual QList<QZPlatformCharacteristic *> characteristics() const = 0; // after discovery
};

class QZPlatformPeripheral;

// Peripheral events. A delegate implements the ones it handles; the rest are skipped.
class QZPeripheralDelegate {
public:
    virtual ~QZPeripheralDelegate() = default;
    virtual void peripheralDidDiscoverServices(QZPlatformPeripheral &, const std::optional<QZError> &) {}
    virtual void peripheralDidDiscoverCharacteristics(QZPlatformPeripheral &, QZPlatformService &, const std::optional<QZError> &) {}
    virtual void peripheralDidUpdateNotificationState(QZPlatformPeripheral &, QZPlatformCharacteristic &, const std::optional<QZError> &) {}
    virtual void peripheralDidUpdateValue(QZPlatformPeripheral &, QZPlatformCharacteristic &, const std::optional<QZError> &) {}
    virtual void peripheralDidWriteValue(QZPlatformPeripheral &, QZPlatformCharacteristic &, const std::optional<QZError> &) {}
};

class QZPlatformPeripheral {
public:
    virtual ~QZPlatformPeripheral() = default;
    virtual QString identifier() const = 0; // stable per device (its address)
    virtual std::optional<QString> name() const = 0;
    virtual QZPeripheralState state() const = 0;
    // Its text form in log lines.
    virtual QString description() const = 0;
    virtual QList<QZPlatformService *> services() const = 0; // after discovery
    virtual void discoverServices() = 0;
    virtual void discoverCharacteristics(QZPlatformService &service) = 0;
    virtual void readValue(QZPlatformCharacteristic &characteristic) = 0;
    virtual void setNotifyValue(bool enabled, QZPlatformCharacteristic &characteristic) = 0;
    // With response: a peripheralDidWriteValue event follows. Without: none, unless the
    // stack reports that the write failed; then peripheralDidWriteValue with the error.
    virtual void writeValue(const QByteArray &data, QZPlatformCharacteristic &characteristic, QZWriteType type) = 0;
    // The longest value one write of this type carries on the current link. Without
    // response the value must fit one ATT packet (ATT MTU less 3); with response the stack
    // splits a longer value itself, up to the longest attribute value, 512.
    virtual int maximumWriteValueLength(QZWriteType type) const
    {
        (void)type;
        return kQZMaximumAttributeLength;
    }

    // Not owned; whoever sets itself clears itself before it goes away.
    void setDelegate(QZPeripheralDelegate *delegate) { delegate_ = delegate; }
    QZPeripheralDelegate *delegate() const { return delegate_; }

private:
    QZPeripheralDelegate *delegate_ = nullptr;
};

using QZPeripheralPtr = std::shared_ptr<QZPlatformPeripheral>;

class QZPlatformCentral;

class QZCentralDelegate {
public:
    virtual ~QZCentralDelegate() = default;
    virtual void centralManagerDidUpdateState(QZPlatformCentral &) {}
    virtual void centralManagerDidDiscoverPeripheral(QZPlatformCentral &, const QZPeripheralPtr &, const QVariantMap &, int) {}
    virtual void centralManagerDidConnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &) {}
    virtual void centralManagerDidDisconnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &, const std::optional<QZError> &) {}
    virtual void centralManagerDidFailToConnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &, const std::optional<QZError> &) {}
};

class QZPlatformCentral {
public:
    virtual ~QZPlatformCentral() = default;
    virtual QZCentralState state() const = 0;
    // No service filter. With duplicates every advertisement is reported.
    virtual void scanForPeripherals(bool allowDuplicates) = 0;
    virtual void stopScan() = 0;
    // Answered by a connected or failed-to-connect event, or by nothing.
    virtual void connectPeripheral(const QZPeripheralPtr &peripheral) = 0;
    virtual void cancelPeripheralConnection(const QZPeripheralPtr &peripheral) = 0;

    void setDelegate(QZCentralDelegate *delegate) { delegate_ = delegate; }
    QZCentralDelegate *delegate() const { return delegate_; }

private:
    QZCentralDelegate *delegate_ = nullptr;
};
