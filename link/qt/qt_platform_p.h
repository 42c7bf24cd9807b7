#pragma once
// Internals of the Qt Bluetooth backend: the objects behind createQtBluetoothCentral()
// and the pure conversions between Qt Bluetooth values and the platform interface.
// The mapping itself is in qt_platform.cpp; the tests use this header directly.
#include <QBluetoothDeviceInfo>
#include <QBluetoothHostInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QHash>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform.h"

class QBluetoothDeviceDiscoveryAgent;

namespace qtbt {

// Error domains of the errors this backend reports; the code is the Qt enum value.
inline constexpr char ControllerErrorDomain[] = "QLowEnergyController";
inline constexpr char ServiceErrorDomain[] = "QLowEnergyService";
// userInfo keys: readable text, and the Qt enum name of the code.
inline constexpr char ErrorDescriptionKey[] = "description";
inline constexpr char ErrorNameKey[] = "qtError";

QZUUID toQZ(const QBluetoothUuid &uuid);
QBluetoothUuid toQt(const QZUUID &uuid);
QZCentralState stateFromHostMode(QBluetoothLocalDevice::HostMode mode);
int propertiesFromQt(QLowEnergyCharacteristic::PropertyTypes properties);
// The Client Characteristic Configuration value that turns updates on or off.
QByteArray cccdValue(QLowEnergyCharacteristic::PropertyTypes properties, bool enabled);
QString identifierFromInfo(const QBluetoothDeviceInfo &info);
std::optional<QString> nameFromInfo(const QBluetoothDeviceInfo &info);
// Company identifier (little-endian) followed by its data; empty without manufacturer data.
QByteArray manufacturerDataFromInfo(const QBluetoothDeviceInfo &info);
QVariantMap advertisementFromInfo(const QBluetoothDeviceInfo &info);
QZError controllerError(QLowEnergyController::Error error, const QString &text = {});
QZError serviceError(QLowEnergyService::ServiceError error, const QString &text = {});

class Central;
class Peripheral;

class Characteristic final : public QZPlatformCharacteristic {
public:
    explicit Characteristic(const QLowEnergyCharacteristic &characteristic);
    QZUUID uuid() const override { return uuid_; }
    int properties() const override { return properties_; }
    QByteArray value() const override { return value_; }

    const QLowEnergyCharacteristic &qt() const { return qt_; }
    void setValue(const QByteArray &value) { value_ = value; }

private:
    QLowEnergyCharacteristic qt_;
    QZUUID uuid_;
    int properties_;
    QByteArray value_;
};

class Service final : public QZPlatformService {
public:
    // `command`: writes without response. Qt answers only their failure, so consecutive
    // ones to one characteristic share an entry, and they count as done once a later
    // operation of the service has answered (Qt runs a link's operations one at a time).
    enum class Operation { read, write, notify, command };
    struct Pending {
        Operation operation;
        Characteristic *characteristic;
        quint64 count = 1;
    };

    explicit Service(std::unique_ptr<QLowEnergyService> service);
    QZUUID uuid() const override { return uuid_; }
    QList<QZPlatformCharacteristic *> characteristics() const override;

    QLowEnergyService *qt() const { return qt_.get(); }
    void buildCharacteristics();
    std::shared_ptr<Characteristic> find(const QLowEnergyCharacteristic &characteristic) const;
    std::shared_ptr<Characteristic> findByConfiguration(const QLowEnergyDescriptor &descriptor) const;
    std::shared_ptr<Characteristic> find(const QZPlatformCharacteristic *characteristic) const;
    // Takes the oldest waiting operation of this kind (any kind when empty), for `only`
    // if given. Returns it with its characteristic; the characteristic is null if none waits.
    std::pair<Operation, std::shared_ptr<Characteristic>> takePending(std::optional<Operation> operation,
                                                                      const Characteristic *only = nullptr);
    // A write failed: the oldest waiting write of either kind.
    std::pair<Operation, std::shared_ptr<Characteristic>> takeFailedWrite();
    void addCommand(Characteristic *characteristic);

    // Operations answered by an event, oldest first: Qt names the characteristic in its
    // success signals but not in its error signal, so errors go to the oldest of their kind.
    std::deque<Pending> pending;
    bool discovering = false;

private:
    std::unique_ptr<QLowEnergyService> qt_;
    QZUUID uuid_;
    std::vector<std::shared_ptr<Characteristic>> characteristics_;
};

class Peripheral final : public QZPlatformPeripheral, public std::enable_shared_from_this<Peripheral> {
public:
    Peripheral(Central &central, const QBluetoothDeviceInfo &info);
    ~Peripheral() override;

    QString identifier() const override;
    std::optional<QString> name() const override;
    QZPeripheralState state() const override { return state_; }
    QString description() const override;
    QList<QZPlatformService *> services() const override;
    void discoverServices() override;
    void discoverCharacteristics(QZPlatformService &service) override;
    void readValue(QZPlatformCharacteristic &characteristic) override;
    void setNotifyValue(bool enabled, QZPlatformCharacteristic &characteristic) override;
    void writeValue(const QByteArray &data, QZPlatformCharacteristic &characteristic, QZWriteType type) override;
    // Without response: Qt's ATT MTU of the link less 3; where Qt cannot tell (its BlueZ
    // D-Bus backend) BlueZ's own, read once per connection; failing both, 20, which every
    // LE link carries.
    int maximumWriteValueLength(QZWriteType type) const override;

    Central *central() const;
    const QBluetoothDeviceInfo &info() const { return info_; }
    void updateInfo(const QBluetoothDeviceInfo &info) { info_ = info; }
    void connectToDevice();
    void cancelConnection();
    // Adopts the controller of a new connection attempt and follows its signals;
    // connectToDevice() then asks it to connect.
    void beginConnection(QLowEnergyController *controller);
    QLowEnergyController *controller() const { return controller_.get(); }

private:
    struct Issuing {
        const Service *service;
        std::optional<QZError> error;
    };

    // Delivers later from the event loop, never inside an interface call, and only if
    // this peripheral and the connection it was posted for still exist.
    void post(std::function<void(Peripheral &)> event);
    void releaseConnection();
    void wireService(const std::shared_ptr<Service> &service);
    std::optional<QZError> issue(Service &service, const std::function<void()> &call);
    std::pair<std::shared_ptr<Service>, std::shared_ptr<Characteristic>> find(const QZPlatformCharacteristic &c) const;

    void onConnected();
    void onControllerError(const QZError &error);
    void onDisconnected();
    void onServicesDiscovered();
    void finishServiceDiscovery();
    // Asks BlueZ for the link's ATT MTU, then finishes the service discovery.
    bool queryLinkMtu();
    void onServiceState(const std::weak_ptr<Service> &service, QLowEnergyService::ServiceState state);
    void onServiceError(const std::weak_ptr<Service> &service, QLowEnergyService::ServiceError code, const QZError &error);
    void deliverFailure(Service::Operation operation, Characteristic &characteristic, const QZError &error);

    QPointer<Central> central_;
    QBluetoothDeviceInfo info_;
    QZPeripheralState state_ = QZPeripheralState::disconnected;
    std::unique_ptr<QLowEnergyController> controller_;
    std::vector<std::shared_ptr<Service>> services_;
    quint64 generation_ = 0; // one per connection attempt; older events are dropped
    bool servicesPending_ = false;
    std::optional<QZError> linkError_; // the last controller error of the open connection
    int linkMtu_ = 0; // BlueZ's ATT MTU of the open connection; 0 unknown
    bool mtuQueried_ = false;
    Issuing *issuing_ = nullptr;
    // Context of every Qt signal connection; destroyed first so that nothing reaches a
    // half-destroyed peripheral.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

class Central final : public QObject, public QZPlatformCentral {
public:
    // `adapters` empty: no Bluetooth here; the state stays unsupported and scans wait.
    explicit Central(const QList<QBluetoothHostInfo> &adapters, QObject *parent = nullptr);
    ~Central() override;

    QZCentralState state() const override { return state_; }
    void scanForPeripherals(bool allowDuplicates) override;
    void stopScan() override;
    void connectPeripheral(const QZPeripheralPtr &peripheral) override;
    void cancelPeripheralConnection(const QZPeripheralPtr &peripheral) override;

    // The one peripheral object of this device while anyone holds it.
    std::shared_ptr<Peripheral> peripheralFor(const QBluetoothDeviceInfo &info);
    // A controller for a new connection, or null without an adapter.
    QLowEnergyController *createController(const QBluetoothDeviceInfo &info);
    QBluetoothDeviceDiscoveryAgent *discoveryAgent() const { return agent_; }
    void post(std::function<void()> event);

private:
    void report(const QBluetoothDeviceInfo &info, bool update);
    void onHostMode(QBluetoothLocalDevice::HostMode mode);

    QZCentralState state_ = QZCentralState::unsupported;
    QBluetoothAddress adapter_;
    bool hasAdapter_ = false;
    QBluetoothLocalDevice *local_ = nullptr;
    QBluetoothDeviceDiscoveryAgent *agent_ = nullptr;
    bool scanning_ = false;
    bool allowDuplicates_ = true;
    QSet<QString> reportedThisScan_;
    QHash<QString, int> undelivered_; // reports posted and not yet delivered, per device
    // Weak: like the platform it stands for, the central keeps no peripheral alive, so
    // addresses that come and go (private addresses rotate) do not pile up.
    QHash<QString, std::weak_ptr<Peripheral>> peripherals_;
};

} // namespace qtbt
