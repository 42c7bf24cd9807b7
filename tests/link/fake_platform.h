/*
 * Scripted platform doubles for unit tests: Central, Peripheral, Service and Characteristic record
 * each command from the link layer as a text line in `calls` (writes also go to `writes`) and act
 * on none of them. Tests drive the other direction with the emit* methods, which first update the
 * fake's own state and then call the registered delegate synchronously, so expectations can be
 * checked right after each emit. A Peripheral owns its Services, which own their Characteristics.
 * Service and characteristic lists stay empty until the matching discovery event has been emitted.
 */
#pragma once
// A scripted platform for unit tests: records every call the link layer makes and
// lets the test inject each event, synchronously, as the stack would deliver it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "platform.h"
#include "qt_wait.h"

namespace fake {

// Upper-case hex with no separators, e.g. bytes 0x0a 0xff give "0AFF"; used in the write records.
inline QString hex(const QByteArray &data) { return QString::fromLatin1(data.toHex()).toUpper(); }

class Characteristic : public QZPlatformCharacteristic {
public:
    Characteristic(const QString &uuid, int properties) : uuid_(QZUUID::fromString(uuid)), properties_(properties) {}
    QZUUID uuid() const override { return uuid_; }
    int properties() const override { return properties_; }
    QByteArray value() const override { return value_; }
    void setValue(const QByteArray &value) { value_ = value; }

private:
    QZUUID uuid_;
    int properties_;
    QByteArray value_;
};

class Service : public QZPlatformService {
public:
    explicit Service(const QString &uuid) : uuid_(QZUUID::fromString(uuid)) {}
    QZUUID uuid() const override { return uuid_; }
    // Stays empty until `discovered` is set, which emitCharacteristicsDiscovered does.
    QList<QZPlatformCharacteristic *> characteristics() const override
    {
        QList<QZPlatformCharacteristic *> list;
        if (discovered)
            for (const auto &c : characteristics_)
                list.append(c.get());
        return list;
    }
    // The returned reference stays valid as the vector grows, because each characteristic lives in
    // its own heap allocation.
    Characteristic &add(const QString &uuid, int properties)
    {
        characteristics_.push_back(std::make_unique<Characteristic>(uuid, properties));
        return *characteristics_.back();
    }
    // Compares UUIDs after parsing the string with QZUUID::fromString; returns null when none
    // matches.
    Characteristic *find(const QString &uuid)
    {
        for (auto &c : characteristics_)
            if (c->uuid() == QZUUID::fromString(uuid))
                return c.get();
        return nullptr;
    }
    // Public so a test can also mark a service as discovered directly.
    bool discovered = false;

private:
    QZUUID uuid_;
    std::vector<std::unique_ptr<Characteristic>> characteristics_;
};

// One recorded writeValue: the characteristic's UUID string, the payload and the write type.
struct Write {
    QString characteristic;
    QByteArray data;
    QZWriteType type;
};

class Peripheral : public QZPlatformPeripheral {
public:
    // The name defaults to "Printer"; pass std::nullopt for a nameless device, which description()
    // shows as "(null)".
    explicit Peripheral(const QString &identifier, std::optional<QString> name = QStringLiteral("Printer"))
        : identifier_(identifier), name_(std::move(name))
    {
    }
    QString identifier() const override { return identifier_; }
    std::optional<QString> name() const override { return name_; }
    QZPeripheralState state() const override { return state_; }
    QString description() const override
    {
        return QStringLiteral("<FakePeripheral: %1, name = %2>").arg(identifier_, name_.value_or(QStringLiteral("(null)")));
    }
    QList<QZPlatformService *> services() const override
    {
        QList<QZPlatformService *> list;
        if (servicesDiscovered)
            for (const auto &s : services_)
                list.append(s.get());
        return list;
    }
    // Discovery commands are only recorded; the test must emit the matching event itself.
    void discoverServices() override { calls << QStringLiteral("discoverServices"); }
    void discoverCharacteristics(QZPlatformService &service) override
    {
        calls << QStringLiteral("discoverCharacteristics %1").arg(service.uuid().toString());
    }
    void readValue(QZPlatformCharacteristic &c) override { calls << QStringLiteral("read %1").arg(c.uuid().toString()); }
    void setNotifyValue(bool enabled, QZPlatformCharacteristic &c) override
    {
        calls << QStringLiteral("notify %1 %2").arg(c.uuid().toString()).arg(enabled ? 1 : 0);
    }
    int maximumWriteValueLength(QZWriteType type) const override
    {
        // Only withoutResponse writes use the adjustable limit; every other type reports
        // kQZMaximumAttributeLength.
        return type == QZWriteType::withoutResponse ? maxWriteWithoutResponse : kQZMaximumAttributeLength;
    }
    int maxWriteWithoutResponse = kQZMaximumAttributeLength; // what the test's link carries
    void writeValue(const QByteArray &data, QZPlatformCharacteristic &c, QZWriteType type) override
    {
        writes.push_back({c.uuid().toString(), data, type});
        // The type is recorded as its int value and the data as upper-case hex.
        calls << QStringLiteral("write %1 %2 %3").arg(c.uuid().toString()).arg(int(type)).arg(hex(data));
    }

    Service &addService(const QString &uuid)
    {
        services_.push_back(std::make_unique<Service>(uuid));
        return *services_.back();
    }
    Service *service(const QString &uuid)
    {
        for (auto &s : services_)
            if (s->uuid() == QZUUID::fromString(uuid))
                return s.get();
        return nullptr;
    }
    // Searches every service in insertion order, whether or not it was discovered; the first match
    // wins, and null comes back when none matches.
    Characteristic *characteristic(const QString &uuid)
    {
        for (auto &s : services_)
            if (Characteristic *c = s->find(uuid))
                return c;
        return nullptr;
    }
    void setState(QZPeripheralState state) { state_ = state; }

    // Event injection, as the stack would deliver them.
    void emitServicesDiscovered(const std::optional<QZError> &error = std::nullopt)
    {
        // Set before calling the delegate so that services() is already filled when the handler
        // reads it.
        servicesDiscovered = true;
        if (delegate())
            delegate()->peripheralDidDiscoverServices(*this, error);
    }
    void emitCharacteristicsDiscovered(const QString &serviceUuid, const std::optional<QZError> &error = std::nullopt)
    {
        // The service must exist, as the result is used without a check.
        Service *s = service(serviceUuid);
        s->discovered = true;
        if (delegate())
            delegate()->peripheralDidDiscoverCharacteristics(*this, *s, error);
    }
    void emitNotificationState(const QString &uuid, const std::optional<QZError> &error = std::nullopt)
    {
        if (delegate())
            delegate()->peripheralDidUpdateNotificationState(*this, *characteristic(uuid), error);
    }
    void emitValue(const QString &uuid, const QByteArray &value, const std::optional<QZError> &error = std::nullopt)
    {
        Characteristic *c = characteristic(uuid);
        // The value is stored first so that the handler can read it through value().
        c->setValue(value);
        if (delegate())
            delegate()->peripheralDidUpdateValue(*this, *c, error);
    }
    void emitWriteAck(const QString &uuid, const std::optional<QZError> &error = std::nullopt)
    {
        if (delegate())
            delegate()->peripheralDidWriteValue(*this, *characteristic(uuid), error);
    }

    QStringList calls;
    std::vector<Write> writes;
    bool servicesDiscovered = false;

private:
    QString identifier_;
    std::optional<QString> name_;
    // Starts disconnected; Central's emit methods set the state before they notify.
    QZPeripheralState state_ = QZPeripheralState::disconnected;
    std::vector<std::unique_ptr<Service>> services_;
};

class Central : public QZPlatformCentral {
public:
    QZCentralState state() const override { return state_; }
    void scanForPeripherals(bool allowDuplicates) override
    {
        // allowDuplicates is recorded as 1 or 0, which is where "scan 1" comes from.
        calls << QStringLiteral("scan %1").arg(allowDuplicates ? 1 : 0);
    }
    void stopScan() override { calls << QStringLiteral("stopScan"); }
    void connectPeripheral(const QZPeripheralPtr &p) override { calls << QStringLiteral("connect %1").arg(p->identifier()); }
    void cancelPeripheralConnection(const QZPeripheralPtr &p) override
    {
        calls << QStringLiteral("cancel %1").arg(p->identifier());
    }

    void emitState(QZCentralState state)
    {
        // The state is stored before the delegate is called, so a state() read inside the handler
        // sees the new value.
        state_ = state;
        if (delegate())
            delegate()->centralManagerDidUpdateState(*this);
    }
    // Changes the state without calling the delegate.
    void setStateQuietly(QZCentralState state) { state_ = state; }
    void emitDiscover(const QZPeripheralPtr &p, const QVariantMap &advertisement, int rssi)
    {
        if (delegate())
            delegate()->centralManagerDidDiscoverPeripheral(*this, p, advertisement, rssi);
    }
    // Takes the fake type so it can mark the peripheral connected before the delegate sees the
    // event.
    void emitConnect(const std::shared_ptr<Peripheral> &p)
    {
        p->setState(QZPeripheralState::connected);
        if (delegate())
            delegate()->centralManagerDidConnectPeripheral(*this, p);
    }
    void emitDisconnect(const std::shared_ptr<Peripheral> &p, const std::optional<QZError> &error = std::nullopt)
    {
        p->setState(QZPeripheralState::disconnected);
        if (delegate())
            delegate()->centralManagerDidDisconnectPeripheral(*this, p, error);
    }
    void emitFailToConnect(const std::shared_ptr<Peripheral> &p, const std::optional<QZError> &error = std::nullopt)
    {
        p->setState(QZPeripheralState::disconnected);
        if (delegate())
            delegate()->centralManagerDidFailToConnectPeripheral(*this, p, error);
    }

    QStringList calls;

private:
    // Starts powered on, so a first scan task starts the radio scan at once unless a test changes
    // the state.
    QZCentralState state_ = QZCentralState::poweredOn;
};

} // namespace fake
