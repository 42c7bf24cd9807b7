// The platform interface over Qt Bluetooth, operation by operation:
//
// | Interface                                  | Qt Bluetooth                                                 |
// |--------------------------------------------|--------------------------------------------------------------|
// | Central state, centralManagerDidUpdateState | QBluetoothLocalDevice hostMode(), hostModeStateChanged:      |
// |                                            | HostPoweredOff -> poweredOff (4), any other mode ->          |
// |                                            | poweredOn (5); no adapter or invalid device -> unsupported;  |
// |                                            | the initial state is announced once the event loop runs      |
// | scanForPeripherals / stopScan              | QBluetoothDeviceDiscoveryAgent start(LowEnergyMethod), no    |
// |                                            | time-out / stop(); an agent stopped by an error is started   |
// |                                            | again by the next scan request                               |
// | centralManagerDidDiscoverPeripheral        | deviceDiscovered, and deviceUpdated when duplicates are      |
// |                                            | allowed; name, manufacturer data (company id LE + data) and  |
// |                                            | rssi() from the QBluetoothDeviceInfo                         |
// | connectPeripheral                          | QLowEnergyController::createCentral(info), connectToDevice() |
// | centralManagerDidConnectPeripheral         | connected                                                    |
// | centralManagerDidFailToConnectPeripheral   | errorOccurred (or disconnected) before connected             |
// | centralManagerDidDisconnectPeripheral      | disconnected; error = the last errorOccurred of the link,    |
// |                                            | none after cancelPeripheralConnection                        |
// | cancelPeripheralConnection                 | disconnectFromDevice()                                       |
// | discoverServices, services()               | discoverServices(), discoveryFinished; createServiceObject   |
// |                                            | per uuid in services()                                       |
// | discoverCharacteristics, characteristics() | QLowEnergyService::discoverDetails(SkipValueDiscovery),      |
// |                                            | stateChanged(RemoteServiceDiscovered)                        |
// | readValue                                  | readCharacteristic, characteristicRead -> DidUpdateValue     |
// | setNotifyValue                             | writeDescriptor(CCCD, 01 00 notify / 02 00 indicate / 00 00),|
// |                                            | descriptorWritten -> DidUpdateNotificationState              |
// | notifications                              | characteristicChanged -> DidUpdateValue                      |
// | writeValue with response                   | writeCharacteristic(WriteWithResponse), characteristicWritten|
// |                                            | -> DidWriteValue; CharacteristicWriteError -> with the error |
// | writeValue without response                | writeCharacteristic(WriteWithoutResponse), no event          |
// | service errors                             | errorOccurred -> the oldest waiting operation of its kind    |
//
// Every event is posted to the event loop rather than delivered from inside the Qt
// signal: Qt reports some failures synchronously, inside the call that caused them, and
// the link layer expects its calls to return before their answer arrives.
#include "qt_platform.h"
#include "qt_platform_p.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QMetaEnum>
#include <QMetaObject>
#if defined(Q_OS_LINUX)
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#endif

#include <algorithm>
#include <utility>

#include "qzlog.h"
#include "qzmainqueue.h"

namespace qtbt {

namespace {

// Uses the Q_ENUM metadata of Enum; a value that has no key, such as a code outside the enum,
// prints as its number.
template <typename Enum> QString enumName(Enum value)
{
    const char *key = QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value));
    return key ? QString::fromLatin1(key) : QString::number(static_cast<int>(value));
}

// When Qt gives no text, the enum name serves as the description as well.
QZError makeError(const char *domain, int code, const QString &name, const QString &text)
{
    QVariantMap userInfo;
    userInfo.insert(QString::fromLatin1(ErrorDescriptionKey), text.isEmpty() ? name : text);
    userInfo.insert(QString::fromLatin1(ErrorNameKey), name);
    return QZError{QString::fromLatin1(domain), code, userInfo};
}

#if defined(Q_OS_LINUX)
// The ATT MTU BlueZ shows on the characteristics of the device with this address, from
// its object tree (a{oa{sa{sv}}}); 0 when it shows none.
int bluezLinkMtu(const QDBusArgument &tree, const QString &address)
{
    // Both maps are walked in full before the lookup, because characteristic entries may come
    // before their device's entry. The device path is the one whose Address matches the given
    // address, compared without regard to case.
    QString devicePath;
    QHash<QString, int> mtus; // characteristic path -> MTU
    tree.beginMap();
    while (!tree.atEnd()) {
        QDBusObjectPath path;
        tree.beginMapEntry();
        tree >> path;
        tree.beginMap();
        while (!tree.atEnd()) {
            QString interface;
            QVariantMap properties;
            tree.beginMapEntry();
            tree >> interface >> properties;
            tree.endMapEntry();
            if (interface == QLatin1String("org.bluez.Device1") &&
                properties.value(QStringLiteral("Address")).toString().compare(address, Qt::CaseInsensitive) == 0)
                devicePath = path.path();
            else if (interface == QLatin1String("org.bluez.GattCharacteristic1") && properties.contains(QStringLiteral("MTU")))
                mtus.insert(path.path(), properties.value(QStringLiteral("MTU")).toInt());
        }
        tree.endMap();
        tree.endMapEntry();
    }
    tree.endMap();
    if (devicePath.isEmpty())
        return 0;
    // The trailing slash keeps a path that merely begins with the same text as the device path
    // from matching. The first match in hash order is returned.
    for (auto it = mtus.constBegin(); it != mtus.constEnd(); ++it)
        if (it.key().startsWith(devicePath + QLatin1Char('/')))
            return it.value();
    return 0;
}
#endif

// The answer to a service discovery asked for while there is no connection.
QZError notConnected() { return serviceError(QLowEnergyService::OperationError, QStringLiteral("Not connected")); }

// Used in description(); "unknown" covers a value outside the enum.
QLatin1String stateText(QZPeripheralState state)
{
    switch (state) {
    case QZPeripheralState::disconnected:
        return QLatin1String("disconnected");
    case QZPeripheralState::connecting:
        return QLatin1String("connecting");
    case QZPeripheralState::connected:
        return QLatin1String("connected");
    case QZPeripheralState::disconnecting:
        return QLatin1String("disconnecting");
    }
    return QLatin1String("unknown");
}

} // namespace

// ---- Conversions ------------------------------------------------------------------

QZUUID toQZ(const QBluetoothUuid &uuid) { return QZUUID(static_cast<const QUuid &>(uuid)); }

QBluetoothUuid toQt(const QZUUID &uuid) { return QBluetoothUuid(uuid.toQUuid()); }

// Every mode other than HostPoweredOff, such as connectable or discoverable, maps to poweredOn.
QZCentralState stateFromHostMode(QBluetoothLocalDevice::HostMode mode)
{
    return mode == QBluetoothLocalDevice::HostPoweredOff ? QZCentralState::poweredOff : QZCentralState::poweredOn;
}

int propertiesFromQt(QLowEnergyCharacteristic::PropertyTypes properties)
{
    int bits = 0;
    if (properties.testFlag(QLowEnergyCharacteristic::Read))
        bits |= QZPropertyRead;
    if (properties.testFlag(QLowEnergyCharacteristic::WriteNoResponse))
        bits |= QZPropertyWriteWithoutResponse;
    if (properties.testFlag(QLowEnergyCharacteristic::Write))
        bits |= QZPropertyWrite;
    // setNotifyValue subscribes to either kind, so an indicating characteristic offers updates too.
    if (properties.testFlag(QLowEnergyCharacteristic::Notify) || properties.testFlag(QLowEnergyCharacteristic::Indicate))
        bits |= QZPropertyNotify;
    return bits;
}

// Disabling writes 00 00. Indication is chosen only when Notify is absent, so a characteristic
// with both Notify and Indicate gets notification.
QByteArray cccdValue(QLowEnergyCharacteristic::PropertyTypes properties, bool enabled)
{
    if (!enabled)
        return QLowEnergyCharacteristic::CCCDDisable;
    if (!properties.testFlag(QLowEnergyCharacteristic::Notify) && properties.testFlag(QLowEnergyCharacteristic::Indicate))
        return QLowEnergyCharacteristic::CCCDEnableIndication;
    return QLowEnergyCharacteristic::CCCDEnableNotification;
}

// Falls back from the address to the device UUID, and then to an empty string; report() drops
// devices whose identifier is empty.
QString identifierFromInfo(const QBluetoothDeviceInfo &info)
{
    if (!info.address().isNull())
        return info.address().toString().toUpper();
    // Where the platform hides addresses (macOS) it names devices by a UUID.
    if (!info.deviceUuid().isNull())
        return info.deviceUuid().toString(QUuid::WithoutBraces).toUpper();
    return QString();
}

// Given address 12:34:56:78:9A:BC and name "12-34-56-78-9a-bc", the comparison ignores case and
// the function returns no name.
std::optional<QString> nameFromInfo(const QBluetoothDeviceInfo &info)
{
    const QString name = info.name();
    if (name.isEmpty())
        return std::nullopt;
    // BlueZ calls a device that sent no name after its address, with dashes.
    if (!info.address().isNull() &&
        name.compare(info.address().toString().replace(QLatin1Char(':'), QLatin1Char('-')), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return name;
}

QByteArray manufacturerDataFromInfo(const QBluetoothDeviceInfo &info)
{
    const QList<quint16> ids = info.manufacturerIds();
    if (ids.isEmpty())
        return QByteArray();
    // Devices send one entry; should there be more, the lowest id, so that the choice
    // does not depend on hash order.
    const quint16 id = *std::min_element(ids.begin(), ids.end());
    QByteArray data;
    // Little-endian: company id 0x0102 gives bytes 02 01, followed by that id's payload.
    data.append(static_cast<char>(id & 0xFF)).append(static_cast<char>(id >> 8));
    data.append(info.manufacturerData(id));
    return data;
}

// A key is left out when there is no name or no manufacturer data, rather than stored empty.
QVariantMap advertisementFromInfo(const QBluetoothDeviceInfo &info)
{
    QVariantMap advertisement;
    if (const auto name = nameFromInfo(info))
        advertisement.insert(QString::fromLatin1(QZAdvertisementLocalNameKey), *name);
    const QByteArray manufacturer = manufacturerDataFromInfo(info);
    if (!manufacturer.isEmpty())
        advertisement.insert(QString::fromLatin1(QZAdvertisementManufacturerDataKey), manufacturer);
    return advertisement;
}

QZError controllerError(QLowEnergyController::Error error, const QString &text)
{
    return makeError(ControllerErrorDomain, static_cast<int>(error), enumName(error), text);
}

QZError serviceError(QLowEnergyService::ServiceError error, const QString &text)
{
    return makeError(ServiceErrorDomain, static_cast<int>(error), enumName(error), text);
}

// ---- Characteristic and service ------------------------------------------------------

Characteristic::Characteristic(const QLowEnergyCharacteristic &characteristic)
    : qt_(characteristic), uuid_(toQZ(characteristic.uuid())), properties_(propertiesFromQt(characteristic.properties())),
      value_(characteristic.value())
{
}

// The service must be non-null, since its UUID is read at construction.
Service::Service(std::unique_ptr<QLowEnergyService> service) : qt_(std::move(service)), uuid_(toQZ(qt_->serviceUuid())) {}

QList<QZPlatformCharacteristic *> Service::characteristics() const
{
    QList<QZPlatformCharacteristic *> list;
    for (const auto &c : characteristics_)
        list.append(c.get());
    return list;
}

// Builds the wrappers only once, so every Characteristic pointer handed out stays the same object
// across repeated discoveries of this service.
void Service::buildCharacteristics()
{
    if (!characteristics_.empty())
        return;
    for (const QLowEnergyCharacteristic &c : qt_->characteristics())
        characteristics_.push_back(std::make_shared<Characteristic>(c));
}

std::shared_ptr<Characteristic> Service::find(const QLowEnergyCharacteristic &characteristic) const
{
    for (const auto &c : characteristics_)
        if (c->qt() == characteristic)
            return c;
    return nullptr;
}

// Maps a descriptorWritten signal back to the characteristic whose CCCD it is.
std::shared_ptr<Characteristic> Service::findByConfiguration(const QLowEnergyDescriptor &descriptor) const
{
    for (const auto &c : characteristics_) {
        const QLowEnergyDescriptor cccd = c->qt().clientCharacteristicConfiguration();
        if (cccd.isValid() && cccd == descriptor)
            return c;
    }
    return nullptr;
}

std::shared_ptr<Characteristic> Service::find(const QZPlatformCharacteristic *characteristic) const
{
    for (const auto &c : characteristics_)
        if (c.get() == characteristic)
            return c;
    return nullptr;
}

// Finds the oldest waiting entry that is not a command and that matches the operation (if one is
// given) and the characteristic (if one is given). Commands queued before it are erased, but other
// kinds are kept. Example: [command A, read B, command C, write D] with write and D leaves [read
// B]. No match returns a null characteristic.
std::pair<Service::Operation, std::shared_ptr<Characteristic>> Service::takePending(std::optional<Operation> operation,
                                                                                   const Characteristic *only)
{
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->operation == Operation::command || (operation && it->operation != *operation) ||
            (only && it->characteristic != only))
            continue;
        const Pending taken = *it;
        // Writes without response issued before it have gone through: Qt runs them in order.
        const auto end = std::remove_if(pending.begin(), it, [](const Pending &p) { return p.operation == Operation::command; });
        // The inner erase returns an iterator to the entry that used to sit at it, which the outer
        // erase then removes.
        pending.erase(pending.erase(end, it));
        return {taken.operation, find(taken.characteristic)};
    }
    return {Operation::read, nullptr};
}

// Takes the oldest write or command. A command entry that covers several writes gives up one
// count: [command A ×3] becomes [command A ×2], and A is reported.
std::pair<Service::Operation, std::shared_ptr<Characteristic>> Service::takeFailedWrite()
{
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->operation != Operation::write && it->operation != Operation::command)
            continue;
        const Pending taken = *it;
        if (it->operation == Operation::command && it->count > 1)
            --it->count;
        else
            pending.erase(it);
        return {taken.operation, find(taken.characteristic)};
    }
    return {Operation::write, nullptr};
}

// Consecutive writes without response to the same characteristic share one entry: three to A give
// one entry with count 3, and a write to B in between starts a new entry.
void Service::addCommand(Characteristic *characteristic)
{
    if (!pending.empty() && pending.back().operation == Operation::command && pending.back().characteristic == characteristic)
        ++pending.back().count;
    else
        pending.push_back({Operation::command, characteristic});
}

// ---- Peripheral ----------------------------------------------------------------------

Peripheral::Peripheral(Central &central, const QBluetoothDeviceInfo &info) : central_(&central), info_(info) {}

Peripheral::~Peripheral()
{
    context_.reset(); // cuts every signal connection before anything else goes
    // Services go before the controller. The controller is then told to disconnect if it is still
    // linked, and the unique_ptr deletes it afterwards.
    services_.clear();
    if (controller_ && controller_->state() != QLowEnergyController::UnconnectedState)
        controller_->disconnectFromDevice();
}

QString Peripheral::identifier() const { return identifierFromInfo(info_); }

std::optional<QString> Peripheral::name() const { return nameFromInfo(info_); }

QString Peripheral::description() const
{
    return QStringLiteral("<QtPeripheral: %1, name = %2, state = %3>")
        .arg(identifier(), name().value_or(QStringLiteral("(null)")), stateText(state_));
}

QList<QZPlatformService *> Peripheral::services() const
{
    QList<QZPlatformService *> list;
    for (const auto &s : services_)
        list.append(s.get());
    return list;
}

Central *Peripheral::central() const { return central_.data(); }

// The event runs only if the Peripheral still exists and no releaseConnection has happened since
// it was posted. Example: an attempt with generation 3 is cancelled, the generation becomes 4, and
// a queued onConnected from generation 3 is dropped.
void Peripheral::post(std::function<void(Peripheral &)> event)
{
    if (!central_)
        return;
    central_->post([weak = weak_from_this(), generation = generation_, event = std::move(event)] {
        const auto self = weak.lock();
        if (self && self->generation_ == generation)
            event(*self);
    });
}

// Bumps the generation first, cuts every service and controller connection to context_, and resets
// the per-link state. It leaves state_ to the caller.
void Peripheral::releaseConnection()
{
    ++generation_;
    for (const auto &s : services_)
        QObject::disconnect(s->qt(), nullptr, context_.get(), nullptr);
    services_.clear();
    if (controller_) {
        QObject::disconnect(controller_.get(), nullptr, context_.get(), nullptr);
        if (controller_->state() != QLowEnergyController::UnconnectedState)
            controller_->disconnectFromDevice();
        controller_.reset();
    }
    servicesPending_ = false;
    linkError_.reset();
    linkMtu_ = 0;
    mtuQueried_ = false;
}

void Peripheral::connectToDevice()
{
    if (state_ == QZPeripheralState::connecting || state_ == QZPeripheralState::connected)
        return; // already on its way; a repeated connect changes nothing
    if (!central_)
        return;
    QLowEnergyController *controller = central_->createController(info_);
    // With no adapter the state is set to connecting, so that the posted error goes down the
    // failed-to-connect path of onControllerError.
    if (!controller) {
        releaseConnection();
        state_ = QZPeripheralState::connecting;
        post([](Peripheral &p) {
            p.onControllerError(
                controllerError(QLowEnergyController::InvalidBluetoothAdapterError, QStringLiteral("No Bluetooth adapter")));
        });
        return;
    }
    // The signals are wired before connectToDevice, so nothing Qt emits during the call is missed.
    beginConnection(controller);
    controller->connectToDevice();
}

void Peripheral::beginConnection(QLowEnergyController *controller)
{
    releaseConnection();
    controller->setParent(nullptr); // owned here
    controller_.reset(controller);
    state_ = QZPeripheralState::connecting;

    QObject *context = context_.get();
    // context_ is the receiver of every connection, so a disconnect or reset on context_ cuts them
    // all. Each signal only posts an event.
    QObject::connect(controller, &QLowEnergyController::connected, context,
                     [this] { post([](Peripheral &p) { p.onConnected(); }); });
    // The raw controller pointer is valid whenever this runs, because releaseConnection cuts this
    // connection before it deletes the controller.
    QObject::connect(controller, &QLowEnergyController::errorOccurred, context, [this, controller](QLowEnergyController::Error code) {
        // Qt's text describes its own last error; a code it did not store gets the enum name.
        const QString text = controller->error() == code ? controller->errorString() : QString();
        post([error = controllerError(code, text)](Peripheral &p) { p.onControllerError(error); });
    });
    QObject::connect(controller, &QLowEnergyController::disconnected, context,
                     [this] { post([](Peripheral &p) { p.onDisconnected(); }); });
    QObject::connect(controller, &QLowEnergyController::discoveryFinished, context,
                     [this] { post([](Peripheral &p) { p.onServicesDiscovered(); }); });
}

// A cancel while connecting produces no event at all. A cancel while connected moves to
// disconnecting; the disconnected signal then reaches onDisconnected, which reports without an
// error.
void Peripheral::cancelConnection()
{
    switch (state_) {
    case QZPeripheralState::connecting:
        // An abandoned attempt gets no answer: its pending events are dropped with it.
        releaseConnection();
        state_ = QZPeripheralState::disconnected;
        break;
    case QZPeripheralState::connected:
        state_ = QZPeripheralState::disconnecting;
        if (controller_)
            controller_->disconnectFromDevice();
        break;
    case QZPeripheralState::disconnecting:
    case QZPeripheralState::disconnected:
        break;
    }
}

void Peripheral::onConnected()
{
    // A connected signal in any state but connecting is ignored.
    if (state_ != QZPeripheralState::connecting)
        return;
    state_ = QZPeripheralState::connected;
    if (central_ && central_->delegate())
        central_->delegate()->centralManagerDidConnectPeripheral(*central_, shared_from_this());
}

// While connecting, the error becomes the failure to connect. Once connected, it waits for the
// disconnect report, and also answers any service discovery that is still waiting.
void Peripheral::onControllerError(const QZError &error)
{
    switch (state_) {
    case QZPeripheralState::connecting:
        state_ = QZPeripheralState::disconnected;
        if (central_ && central_->delegate())
            central_->delegate()->centralManagerDidFailToConnectPeripheral(*central_, shared_from_this(), error);
        break;
    case QZPeripheralState::connected:
    case QZPeripheralState::disconnecting:
        linkError_ = error; // reported with the disconnect that follows
        if (servicesPending_) {
            servicesPending_ = false;
            if (delegate())
                delegate()->peripheralDidDiscoverServices(*this, error);
        }
        break;
    case QZPeripheralState::disconnected:
        break;
    }
}

void Peripheral::onDisconnected()
{
    // The guard keeps one disconnect from being reported twice.
    if (state_ == QZPeripheralState::disconnected)
        return;
    for (const auto &s : services_) {
        s->pending.clear(); // nothing answers on a closed link
        s->discovering = false;
    }
    servicesPending_ = false;
    const QZPeripheralState was = state_;
    const std::optional<QZError> linkError = std::exchange(linkError_, std::nullopt);
    state_ = QZPeripheralState::disconnected;
    if (!central_ || !central_->delegate())
        return;
    // A link that drops while connecting is reported as a failure to connect, with the stored
    // error or a ConnectionError.
    if (was == QZPeripheralState::connecting) {
        central_->delegate()->centralManagerDidFailToConnectPeripheral(
            *central_, shared_from_this(),
            linkError.value_or(controllerError(QLowEnergyController::ConnectionError, QStringLiteral("Disconnected while connecting"))));
        return;
    }
    // A disconnect that was asked for carries no error. One that was not is a lost link,
    // also where Qt gives no error (BlueZ only says Connected=false).
    std::optional<QZError> error;
    if (was != QZPeripheralState::disconnecting)
        error = linkError.value_or(
            controllerError(QLowEnergyController::RemoteHostClosedError, QStringLiteral("The link to the printer was lost")));
    central_->delegate()->centralManagerDidDisconnectPeripheral(*central_, shared_from_this(), error);
}

// Without a connection, the error is posted rather than delivered here, so the call returns before
// its answer arrives.
void Peripheral::discoverServices()
{
    if (state_ != QZPeripheralState::connected || !controller_) {
        post([](Peripheral &p) {
            if (p.delegate())
                p.delegate()->peripheralDidDiscoverServices(p, notConnected());
        });
        return;
    }
    servicesPending_ = true;
    if (controller_->state() == QLowEnergyController::DiscoveredState) {
        // Qt discovers once per connection; answer from what it found.
        post([](Peripheral &p) { p.onServicesDiscovered(); });
        return;
    }
    controller_->discoverServices(); // while it already runs this does nothing, and the running one answers
}

// Stale or unrequested discovery answers are dropped. When queryLinkMtu returns true, the D-Bus
// reply finishes the discovery instead.
void Peripheral::onServicesDiscovered()
{
    if (!servicesPending_ || state_ != QZPeripheralState::connected || !controller_)
        return;
    // The drivers size their writes by the link: know it before they are told.
    if (queryLinkMtu())
        return;
    finishServiceDiscovery();
}

// With a Qt MTU of 247 the result is 244. When Qt reports -1 and BlueZ reported 185, it is 182.
// When both are unknown, it is 20. A value of 600 is capped at 512.
int Peripheral::maximumWriteValueLength(QZWriteType type) const
{
    if (type == QZWriteType::withResponse)
        return kQZMaximumAttributeLength;
    int mtu = controller_ ? controller_->mtu() : -1;
    if (mtu <= 3)
        mtu = linkMtu_;
    if (mtu <= 3)
        return kQZMinimumWriteWithoutResponseLength;
    return qBound(kQZMinimumWriteWithoutResponseLength, mtu - 3, kQZMaximumAttributeLength);
}

// Queries at most once per connection (releaseConnection clears mtuQueried_) and not at all when
// Qt already knows the MTU. Returns true while a query is in flight; the call times out after 3000
// ms.
bool Peripheral::queryLinkMtu()
{
#if defined(Q_OS_LINUX)
    if (mtuQueried_ || (controller_ && controller_->mtu() > 3))
        return false;
    mtuQueried_ = true;
    // Qt's BlueZ D-Bus backend does not report the MTU (mtu() is -1), BlueZ 5.62 and newer
    // show it on every characteristic of the device: one read of the object tree.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    // The watcher is a child of context_, so it goes away with the Peripheral.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call, 3000), context_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                     [this, generation = generation_](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         // A reply that belongs to an earlier connection is dropped.
                         if (generation != generation_)
                             return;
                         const QDBusMessage reply = w->reply();
                         // A failed or empty reply leaves linkMtu_ at 0; discovery still finishes,
                         // and writes then use the 20-byte minimum.
                         if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                             linkMtu_ = bluezLinkMtu(reply.arguments().constFirst().value<QDBusArgument>(), identifier());
                         QZ_LOG("%s: ATT MTU %d (from BlueZ)", QZ_DESC(*this), linkMtu_);
                         // The link may have dropped while the query was waiting; onDisconnected
                         // does not bump the generation, so the state is checked again.
                         if (servicesPending_ && state_ == QZPeripheralState::connected && controller_)
                             finishServiceDiscovery();
                     });
    return true;
#else
    return false;
#endif
}

// The service list is rebuilt on every answer. The previous Service objects are dropped, and
// queued events that only hold weak references to them then find nothing.
void Peripheral::finishServiceDiscovery()
{
    servicesPending_ = false;
    for (const auto &s : services_)
        QObject::disconnect(s->qt(), nullptr, context_.get(), nullptr);
    services_.clear();
    for (const QBluetoothUuid &uuid : controller_->services()) {
        std::unique_ptr<QLowEnergyService> qtService(controller_->createServiceObject(uuid));
        // Skips any UUID for which Qt returns no service object.
        if (!qtService)
            continue;
        auto service = std::make_shared<Service>(std::move(qtService));
        wireService(service);
        services_.push_back(std::move(service));
    }
    if (delegate())
        delegate()->peripheralDidDiscoverServices(*this, std::nullopt);
}

void Peripheral::wireService(const std::shared_ptr<Service> &service)
{
    QLowEnergyService *qtService = service->qt();
    QObject *context = context_.get();
    const std::weak_ptr<Service> weak = service;

    // Each lambda holds a weak reference to the service, so events for a service that has been
    // replaced do nothing.
    QObject::connect(qtService, &QLowEnergyService::stateChanged, context, [this, weak](QLowEnergyService::ServiceState state) {
        post([weak, state](Peripheral &p) { p.onServiceState(weak, state); });
    });
    QObject::connect(qtService, &QLowEnergyService::errorOccurred, context, [this, weak](QLowEnergyService::ServiceError code) {
        const QZError error = serviceError(code);
        const auto s = weak.lock();
        // An error emitted synchronously inside issue() for this same service is handed to that
        // call, which posts the failure and queues nothing as pending.
        if (issuing_ && s && issuing_->service == s.get()) {
            issuing_->error = error; // raised inside our own call: that call answers it
            return;
        }
        post([weak, code, error](Peripheral &p) { p.onServiceError(weak, code, error); });
    });
    QObject::connect(qtService, &QLowEnergyService::characteristicRead, context,
                     [this, weak](const QLowEnergyCharacteristic &c, const QByteArray &value) {
                         post([weak, c, value](Peripheral &p) {
                             const auto s = weak.lock();
                             const auto characteristic = s ? s->find(c) : nullptr;
                             if (!characteristic)
                                 return;
                             // Removes the oldest read waiting on this characteristic. The value
                             // is stored before the delegate runs, so value() already returns it.
                             s->takePending(Service::Operation::read, characteristic.get());
                             characteristic->setValue(value);
                             if (p.delegate())
                                 p.delegate()->peripheralDidUpdateValue(p, *characteristic, std::nullopt);
                         });
                     });
    QObject::connect(qtService, &QLowEnergyService::characteristicChanged, context,
                     [this, weak](const QLowEnergyCharacteristic &c, const QByteArray &value) {
                         post([weak, c, value](Peripheral &p) {
                             const auto s = weak.lock();
                             const auto characteristic = s ? s->find(c) : nullptr;
                             if (!characteristic)
                                 return;
                             // A notification takes nothing from the pending list.
                             characteristic->setValue(value);
                             if (p.delegate())
                                 p.delegate()->peripheralDidUpdateValue(p, *characteristic, std::nullopt);
                         });
                     });
    QObject::connect(qtService, &QLowEnergyService::characteristicWritten, context,
                     [this, weak](const QLowEnergyCharacteristic &c, const QByteArray &) {
                         post([weak, c](Peripheral &p) {
                             const auto s = weak.lock();
                             const auto characteristic = s ? s->find(c) : nullptr;
                             // Only writes with response wait for this; others get no event.
                             if (!characteristic || !s->takePending(Service::Operation::write, characteristic.get()).second)
                                 return;
                             if (p.delegate())
                                 p.delegate()->peripheralDidWriteValue(p, *characteristic, std::nullopt);
                         });
                     });
    QObject::connect(qtService, &QLowEnergyService::descriptorWritten, context,
                     [this, weak](const QLowEnergyDescriptor &d, const QByteArray &) {
                         post([weak, d](Peripheral &p) {
                             const auto s = weak.lock();
                             const auto characteristic = s ? s->findByConfiguration(d) : nullptr;
                             // A descriptorWritten with no notify request waiting for it is
                             // dropped.
                             if (!characteristic || !s->takePending(Service::Operation::notify, characteristic.get()).second)
                                 return;
                             if (p.delegate())
                                 p.delegate()->peripheralDidUpdateNotificationState(p, *characteristic, std::nullopt);
                         });
                     });
}

void Peripheral::onServiceState(const std::weak_ptr<Service> &weak, QLowEnergyService::ServiceState state)
{
    const auto service = weak.lock();
    if (!service)
        return;
    // Wrappers are built on every discovered state, but the delegate hears of it only if a
    // discovery was requested.
    if (state == QLowEnergyService::RemoteServiceDiscovered) {
        service->buildCharacteristics();
        if (!service->discovering)
            return;
        service->discovering = false;
        if (delegate())
            delegate()->peripheralDidDiscoverCharacteristics(*this, *service, std::nullopt);
    } else if (state == QLowEnergyService::RemoteService && service->discovering) {
        // Back to undiscovered without an error signal of its own: the discovery failed.
        service->discovering = false;
        if (delegate())
            delegate()->peripheralDidDiscoverCharacteristics(
                *this, *service, serviceError(QLowEnergyService::UnknownError, QStringLiteral("Characteristic discovery failed")));
    }
}

void Peripheral::onServiceError(const std::weak_ptr<Service> &weak, QLowEnergyService::ServiceError code, const QZError &error)
{
    const auto service = weak.lock();
    if (!service)
        return;
    // During a characteristic discovery, an unknown or operation error answers that discovery.
    if (service->discovering && (code == QLowEnergyService::UnknownError || code == QLowEnergyService::OperationError)) {
        service->discovering = false;
        if (delegate())
            delegate()->peripheralDidDiscoverCharacteristics(*this, *service, error);
        return;
    }
    std::optional<Service::Operation> operation; // empty: whatever waits longest
    switch (code) {
    case QLowEnergyService::CharacteristicReadError:
        operation = Service::Operation::read;
        break;
    case QLowEnergyService::CharacteristicWriteError:
        operation = Service::Operation::write;
        break;
    case QLowEnergyService::DescriptorWriteError:
        operation = Service::Operation::notify;
        break;
    case QLowEnergyService::DescriptorReadError:
        QZ_LOG("%s: descriptor read error", QZ_DESC(*this)); // descriptors are never read here
        return;
    default:
        break;
    }
    // CharacteristicWriteError also takes commands, that is, writes without response; every other
    // code uses takePending, which skips commands. An error with no matching operation takes the
    // oldest entry of any kind that is not a command.
    const auto [taken, characteristic] =
        code == QLowEnergyService::CharacteristicWriteError ? service->takeFailedWrite() : service->takePending(operation);
    if (!characteristic) {
        QZ_LOG("%s: service %s error %s with nothing waiting", QZ_DESC(*this), qUtf8Printable(service->uuid().toString()),
               qUtf8Printable(error.userInfo.value(QString::fromLatin1(ErrorNameKey)).toString()));
        return;
    }
    deliverFailure(taken, *characteristic, error);
}

void Peripheral::deliverFailure(Service::Operation operation, Characteristic &characteristic, const QZError &error)
{
    if (!delegate())
        return;
    // A failed command is reported as peripheralDidWriteValue, following the rule in platform.h.
    switch (operation) {
    case Service::Operation::read:
        delegate()->peripheralDidUpdateValue(*this, characteristic, error);
        break;
    case Service::Operation::write:
    case Service::Operation::command:
        delegate()->peripheralDidWriteValue(*this, characteristic, error);
        break;
    case Service::Operation::notify:
        delegate()->peripheralDidUpdateNotificationState(*this, characteristic, error);
        break;
    }
}

// The outer pointer is saved and restored, so issue() can nest. It returns whatever error the
// errorOccurred handler stored for this service while the call ran.
std::optional<QZError> Peripheral::issue(Service &service, const std::function<void()> &call)
{
    Issuing issuing{&service, std::nullopt};
    Issuing *const outer = std::exchange(issuing_, &issuing);
    call();
    issuing_ = outer;
    return issuing.error;
}

// Searches every service; a characteristic from an earlier discovery matches nothing and gives two
// nulls.
std::pair<std::shared_ptr<Service>, std::shared_ptr<Characteristic>> Peripheral::find(const QZPlatformCharacteristic &c) const
{
    for (const auto &s : services_)
        if (auto characteristic = s->find(&c))
            return {s, characteristic};
    return {nullptr, nullptr};
}

void Peripheral::discoverCharacteristics(QZPlatformService &platformService)
{
    std::shared_ptr<Service> service;
    for (const auto &s : services_)
        if (s.get() == &platformService)
            service = s;
    if (!service) {
        QZ_LOG("%s: discoverCharacteristics for a service it does not have", QZ_DESC(*this));
        return;
    }
    const std::weak_ptr<Service> weak = service;
    switch (service->qt()->state()) {
    case QLowEnergyService::RemoteServiceDiscovered:
        // discovering must be set before the post: onServiceState answers only a service that is
        // marked as discovering.
        service->discovering = true; // found before: answer at once
        post([weak](Peripheral &p) { p.onServiceState(weak, QLowEnergyService::RemoteServiceDiscovered); });
        return;
    case QLowEnergyService::RemoteServiceDiscovering:
        service->discovering = true; // the running discovery answers
        return;
    default:
        break;
    }
    service->discovering = true;
    const auto error = issue(*service, [&] { service->qt()->discoverDetails(QLowEnergyService::SkipValueDiscovery); });
    if (!error)
        return;
    // Cleared so that no later state change answers this discovery a second time.
    service->discovering = false;
    post([weak, error = *error](Peripheral &p) {
        const auto s = weak.lock();
        if (s && p.delegate())
            p.delegate()->peripheralDidDiscoverCharacteristics(p, *s, error);
    });
}

void Peripheral::readValue(QZPlatformCharacteristic &c)
{
    const auto [service, characteristic] = find(c);
    if (!characteristic) {
        QZ_LOG("%s: readValue for a characteristic it does not have", QZ_DESC(*this));
        return;
    }
    const auto error = issue(*service, [&] { service->qt()->readCharacteristic(characteristic->qt()); });
    if (!error) {
        // Pending entries are queued in call order, and only after the call raised no error
        // synchronously.
        service->pending.push_back({Service::Operation::read, characteristic.get()});
        return;
    }
    post([weak = std::weak_ptr<Characteristic>(characteristic), error = *error](Peripheral &p) {
        if (const auto ch = weak.lock())
            p.deliverFailure(Service::Operation::read, *ch, error);
    });
}

void Peripheral::setNotifyValue(bool enabled, QZPlatformCharacteristic &c)
{
    const auto [service, characteristic] = find(c);
    if (!characteristic) {
        QZ_LOG("%s: setNotifyValue for a characteristic it does not have", QZ_DESC(*this));
        return;
    }
    const QLowEnergyDescriptor cccd = characteristic->qt().clientCharacteristicConfiguration();
    std::optional<QZError> error;
    // Without a CCCD, Qt is never called and a DescriptorWriteError is posted instead.
    if (!cccd.isValid())
        error = serviceError(QLowEnergyService::DescriptorWriteError, QStringLiteral("No Client Characteristic Configuration descriptor"));
    else
        error = issue(*service, [&] { service->qt()->writeDescriptor(cccd, cccdValue(characteristic->qt().properties(), enabled)); });
    if (!error) {
        service->pending.push_back({Service::Operation::notify, characteristic.get()});
        return;
    }
    post([weak = std::weak_ptr<Characteristic>(characteristic), error = *error](Peripheral &p) {
        if (const auto ch = weak.lock())
            p.deliverFailure(Service::Operation::notify, *ch, error);
    });
}

void Peripheral::writeValue(const QByteArray &data, QZPlatformCharacteristic &c, QZWriteType type)
{
    const auto [service, characteristic] = find(c);
    if (!characteristic) {
        QZ_LOG("%s: writeValue for a characteristic it does not have", QZ_DESC(*this));
        return;
    }
    const bool withResponse = type == QZWriteType::withResponse;
    const auto mode = withResponse ? QLowEnergyService::WriteWithResponse : QLowEnergyService::WriteWithoutResponse;
    const auto error = issue(*service, [&] { service->qt()->writeCharacteristic(characteristic->qt(), data, mode); });
    const auto operation = withResponse ? Service::Operation::write : Service::Operation::command;
    if (!error) {
        // A write with response waits in the list as a write; a write without response is counted
        // through addCommand.
        if (withResponse)
            service->pending.push_back({operation, characteristic.get()});
        else
            service->addCommand(characteristic.get());
        return;
    }
    // The operation travels with the failure, so a failed command also arrives as
    // peripheralDidWriteValue.
    post([weak = std::weak_ptr<Characteristic>(characteristic), error = *error, operation](Peripheral &p) {
        if (const auto ch = weak.lock())
            p.deliverFailure(operation, *ch, error);
    });
}

// ---- Central -------------------------------------------------------------------------

Central::Central(const QList<QBluetoothHostInfo> &adapters, QObject *parent) : QObject(parent)
{
    // Without an adapter there is no local device and no agent: scans just wait, and every connect
    // attempt fails.
    if (adapters.isEmpty()) {
        QZ_LOG("Qt Bluetooth: no adapter");
    } else {
        hasAdapter_ = true;
        adapter_ = adapters.first().address();
        local_ = new QBluetoothLocalDevice(adapter_, this);
        // An invalid local device leaves state_ at its initial value.
        if (local_->isValid())
            state_ = stateFromHostMode(local_->hostMode());
        connect(local_, &QBluetoothLocalDevice::hostModeStateChanged, this,
                [this](QBluetoothLocalDevice::HostMode mode) { post([this, mode] { onHostMode(mode); }); });

        agent_ = new QBluetoothDeviceDiscoveryAgent(adapter_, this);
        // A timeout of 0 keeps the agent scanning until stop() is called.
        agent_->setLowEnergyDiscoveryTimeout(0);
        connect(agent_, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
                [this](const QBluetoothDeviceInfo &info) { report(info, false); });
        connect(agent_, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [this](const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields) { report(info, true); });
        connect(agent_, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this, [this](QBluetoothDeviceDiscoveryAgent::Error error) {
            // The agent has stopped; the next scan request starts it again.
            QZ_LOG("Qt Bluetooth scan error: %s (%s)", qUtf8Printable(enumName(error)), qUtf8Printable(agent_->errorString()));
        });
    }
    // Like the platform, tell the delegate the first state once the event loop runs.
    post([this] {
        // Runs from the queue, so a delegate installed right after construction, as the manager's
        // constructor does, still hears the first state.
        if (delegate())
            delegate()->centralManagerDidUpdateState(*this);
    });
}

Central::~Central()
{
    // Before the members their handlers use go away.
    delete agent_;
    delete local_;
}

// The link's one main queue: platform events and write progress keep the order in
// which they happened.
void Central::post(std::function<void()> event) { QZMainQueue::async(std::move(event), this); }

void Central::onHostMode(QBluetoothLocalDevice::HostMode mode)
{
    const QZCentralState state = stateFromHostMode(mode);
    // Example: a change from connectable to discoverable maps to poweredOn both times and is
    // ignored.
    if (state == state_)
        return; // a change between powered modes is no radio state change
    state_ = state;
    if (state_ != QZCentralState::poweredOn) {
        // The radio scan ends with the power; the link layer asks again once it is back.
        scanning_ = false;
        if (agent_ && agent_->isActive())
            agent_->stop();
    }
    if (delegate())
        delegate()->centralManagerDidUpdateState(*this);
}

void Central::scanForPeripherals(bool allowDuplicates)
{
    scanning_ = true;
    allowDuplicates_ = allowDuplicates;
    // Each new scan starts with a clean record, so without duplicates every device is reported
    // once per scan.
    reportedThisScan_.clear();
    if (!agent_ || agent_->isActive())
        return; // without an adapter the request just waits
    agent_->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void Central::stopScan()
{
    scanning_ = false;
    if (agent_ && agent_->isActive())
        agent_->stop();
}

// Without duplicates, only the first deviceDiscovered per scan and identifier gets through. With
// duplicates, BlueZ sends discovered and then updated for one advertisement: the first raises
// undelivered_[id] to 1, and the update finds it above 0 and is dropped. Once the queued event
// runs, the count falls to 0 and the entry is removed, so the next update is reported.
void Central::report(const QBluetoothDeviceInfo &info, bool update)
{
    if (!scanning_)
        return;
    // Devices the stack only remembers carry no signal strength: nothing was heard now.
    if (info.rssi() == 0)
        return;
    const QString id = identifierFromInfo(info);
    if (id.isEmpty())
        return;
    if (!allowDuplicates_) {
        if (update || reportedThisScan_.contains(id))
            return;
        reportedThisScan_.insert(id);
    } else if (update && undelivered_.value(id) > 0) {
        return; // BlueZ signals one advertisement as discovered and then as updated
    }
    const auto peripheral = peripheralFor(info);
    ++undelivered_[id];
    // The advertisement and RSSI are captured when the signal arrives, not when the queued event
    // runs.
    post([this, peripheral, id, advertisement = advertisementFromInfo(info), rssi = int(info.rssi())] {
        if (--undelivered_[id] <= 0)
            undelivered_.remove(id);
        if (scanning_ && delegate()) // nothing after stopScan, even if heard before
            delegate()->centralManagerDidDiscoverPeripheral(*this, peripheral, advertisement, rssi);
    });
}

// Keeps one Peripheral per identifier for as long as someone holds it, giving it the latest info.
// Expired entries are swept only when a new Peripheral has to be made.
std::shared_ptr<Peripheral> Central::peripheralFor(const QBluetoothDeviceInfo &info)
{
    const QString id = identifierFromInfo(info);
    if (const auto existing = peripherals_.value(id).lock()) {
        existing->updateInfo(info);
        return existing;
    }
    for (auto it = peripherals_.begin(); it != peripherals_.end();)
        it = it->expired() ? peripherals_.erase(it) : std::next(it);
    auto peripheral = std::make_shared<Peripheral>(*this, info);
    peripherals_.insert(id, peripheral);
    return peripheral;
}

QLowEnergyController *Central::createController(const QBluetoothDeviceInfo &info)
{
    return hasAdapter_ ? QLowEnergyController::createCentral(info, adapter_) : nullptr;
}

void Central::connectPeripheral(const QZPeripheralPtr &peripheral)
{
    const auto qtPeripheral = std::dynamic_pointer_cast<Peripheral>(peripheral);
    // A peripheral from another central or another backend is only logged; no event answers the
    // request.
    if (!qtPeripheral || qtPeripheral->central() != this) {
        QZ_LOG("Qt Bluetooth: connect to a peripheral of another central");
        return;
    }
    qtPeripheral->connectToDevice();
}

void Central::cancelPeripheralConnection(const QZPeripheralPtr &peripheral)
{
    const auto qtPeripheral = std::dynamic_pointer_cast<Peripheral>(peripheral);
    if (qtPeripheral && qtPeripheral->central() == this)
        qtPeripheral->cancelConnection();
}

} // namespace qtbt

std::unique_ptr<QZPlatformCentral> createQtBluetoothCentral()
{
    // Listing the adapters first means that without Bluetooth no agent or controller is
    // made at all: the central answers at once instead of through Qt's failing probes.
    return std::make_unique<qtbt::Central>(QBluetoothLocalDevice::allDevices());
}
