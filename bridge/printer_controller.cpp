#include "printer_controller.h"

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "hlog.h"
#include "localization.h"
#include "qzbleaccessory.h"
#include "qzcentralmanager.h"
#include "qzerror.h"
#include "qzlinkutil.h"
#include "qzlog.h"

QString connectStatusText(ConnectStatus status)
{
    switch (status) {
    case ConnectStatus::connecting:
        return localized(QStringLiteral("连接中"));
    case ConnectStatus::connected:
        return localized(QStringLiteral("已连接"));
    case ConnectStatus::disconnected:
        break;
    }
    return localized(QStringLiteral("点击连接"));
}

namespace {
void installLinkLog()
{
    QZLog::defaultLog().setEnable(true);
    QZLog::defaultLog().setWriteBlock([](const QString &line) { HLog::shared().log(line); });
}

// Sub-millisecond: a progress report often follows its block within one millisecond.
double absoluteSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What the error was (domain, code, user information), whatever the UI language.
QString errorText(const std::optional<QZError> &error)
{
    return error ? QZErrorLogDescription(error) : QStringLiteral("nil");
}
} // namespace

PrinterController::PrinterController(QZCentralManager *bluetoothBrowser, Options options, QObject *parent)
    : QObject(parent), bluetoothBrowser_(bluetoothBrowser), options_(std::move(options))
{
}

PrinterController::~PrinterController()
{
    if (iden_ && bluetoothBrowser_)
        bluetoothBrowser_->stopScan(*iden_);
}

std::optional<QString> PrinterController::advertisedAddress(const QVariantMap &advertisementData)
{
    const QVariant value = advertisementData.value(QString::fromLatin1(QZAdvertisementManufacturerDataKey));
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray data = value.toByteArray();
    if (data.size() < 6)
        return std::nullopt;
    return QString::fromLatin1(data.right(6).toHex(':')).toUpper();
}

DriverSocketService *PrinterController::service()
{
    if (!service_) {
        QPointer<PrinterController> self(this);
        service_ = std::make_unique<DriverSocketService>(
            options_.port,
            [](const std::optional<QString> &error) { HLog::shared().log(error.value_or(QStringLiteral("nil"))); },
            [self](const QByteArray &data) {
                if (self)
                    self->forwardPrintData(data);
            });
        service_->setListenAddress(options_.listenAddress);
        QObject::connect(service_.get(), &DriverSocketService::clientEnded, this, &PrinterController::printJobEnded);
    }
    return service_.get();
}

void PrinterController::setScaning(bool scaning)
{
    scaning_ = scaning;
    emit scaningChanged(scaning);
}

void PrinterController::setConnectStatus(ConnectStatus status)
{
    connectStatus_ = status;
    // Print connections are adopted only while connected; any change ends the open one.
    service()->setCanAcceptSocket(status == ConnectStatus::connected);
    service()->clearClients();
    emit connectStatusChanged(status);
    reloadTable();
}

void PrinterController::setCurrentAccessory(const std::shared_ptr<QZBleAccessory> &accessory)
{
    const std::shared_ptr<QZBleAccessory> previous = currentAccessory_;
    currentAccessory_ = accessory;
    if (previous)
        previous->disconnect();
    reloadTable();
    QPointer<PrinterController> self(this);
    accessory->setClosedBlock([self](QZAccessory *, const std::optional<QZError> &error) {
        if (!self)
            return;
        HLog::shared().log(errorText(error));
        self->setConnectStatus(ConnectStatus::disconnected);
        self->reloadTable();
    });
}

void PrinterController::awakeFromNib()
{
    installLinkLog();
    if (awaked_)
        return;
    awaked_ = true;
    if (std::optional<QString> error = service()->start())
        HLog::shared().log(*error);
    startScanning(true);
}

void PrinterController::startScanning(bool autoConnect)
{
    setScaning(true);
    QSettings settings;
    const QVariant stored = settings.value(QString::fromLatin1(lastAccessoryMacKey));
    const std::optional<QString> remembered = stored.isValid() ? std::optional<QString>(stored.toString()) : std::nullopt;

    QPointer<PrinterController> self(this);
    iden_ = bluetoothBrowser_->startScan(
        options_.scanSeconds,
        [self, autoConnect, remembered](const std::shared_ptr<QZBleAccessory> &accessory) {
            if (self)
                self->discovered(accessory, autoConnect, remembered);
        },
        [self] {
            if (!self)
                return;
            std::fputs("power off\n", stdout);
            std::fflush(stdout);
            self->iden_.reset();
            self->setScaning(false);
            self->accessories_.clear();
            self->reloadTable();
        },
        [self] {
            if (!self)
                return;
            std::fputs("timeout\n", stdout);
            std::fflush(stdout);
            self->setScaning(false);
            self->iden_.reset();
        },
        isPrinterAdvertisement);
}

bool PrinterController::isPrinterAdvertisement(const QZPeripheralPtr &peripheral, int, const QVariantMap &advertisementData)
{
    const std::optional<QString> name = peripheral->name();
    return name && !name->isEmpty() && advertisedAddress(advertisementData).has_value();
}

void PrinterController::discovered(const std::shared_ptr<QZBleAccessory> &accessory, bool autoConnect,
                                   const std::optional<QString> &remembered)
{
    const std::optional<QString> address = advertisedAddress(accessory->advertisementData());
    if (autoConnect && !currentAccessory_ && remembered && address && *address == *remembered) {
        setCurrentAccessory(accessory);
        connectCurrentAccessory();
    }
    auto same = std::find_if(accessories_.begin(), accessories_.end(),
                             [&](const std::shared_ptr<QZBleAccessory> &a) { return a->name() == accessory->name(); });
    if (same != accessories_.end())
        *same = accessory;
    else
        accessories_.push_back(accessory);
    const QString key = accessory->name() + QLatin1Char(' ') + address.value_or(QString());
    if (!announced_.contains(key)) {
        announced_.insert(key);
        emit printerFound(accessory->name(), address.value_or(QString()));
    }
    reloadTable();
}

void PrinterController::stopScanning()
{
    HLog::shared().log(QStringLiteral("停止蓝牙搜索"));
    if (iden_)
        bluetoothBrowser_->stopScan(*iden_);
    accessories_.clear();
    reloadTable();
}

void PrinterController::rescan()
{
    if (connectStatus_ == ConnectStatus::connecting || scaning_)
        return;
    stopScanning();
    startScanning(false);
}

void PrinterController::connectCurrentAccessory()
{
    setConnectStatus(ConnectStatus::connecting);
    setScaning(false);
    HLog::shared().log(QStringLiteral("开始连接"));
    if (!currentAccessory_)
        return;
    // A callback cannot keep a QObject alive: an outcome after the controller is gone is dropped.
    QPointer<PrinterController> self(this);
    currentAccessory_->connect(
        [self] {
            if (!self)
                return;
            self->setConnectStatus(ConnectStatus::connected);
            self->reloadTable();
            HLog::shared().log(QStringLiteral("连接成功"));
        },
        [self](const QZError &error) {
            if (self)
                self->connectionFailedWith(error);
        });
}

void PrinterController::connectionFailedWith(const QZError &error)
{
    const QString text = error.domain == QLatin1String(QZBleConnectErrorDomain)
                             ? localized(QZBleConnectErrorCodeDescription(error.code))
                             : QStringLiteral("%1 %2").arg(error.domain).arg(error.code);
    HLog::shared().log(QStringLiteral("连接失败: ") + errorText(error));
    setConnectStatus(ConnectStatus::disconnected);
    reloadTable();
    emit connectionFailed(localized(QStringLiteral("连接失败")), text);
}

void PrinterController::selectAccessory(int index)
{
    if (connectStatus_ == ConnectStatus::connecting)
        return;
    if (index < 0 || size_t(index) >= accessories_.size())
        return;
    const std::shared_ptr<QZBleAccessory> picked = accessories_[size_t(index)];
    if (currentAccessory_ && currentAccessory_->name() == picked->name()) {
        if (!currentAccessory_->connected())
            connectCurrentAccessory();
        return;
    }
    QSettings settings;
    if (std::optional<QString> address = advertisedAddress(picked->advertisementData()))
        settings.setValue(QString::fromLatin1(lastAccessoryMacKey), *address);
    else
        settings.remove(QString::fromLatin1(lastAccessoryMacKey));
    settings.sync();
    setCurrentAccessory(picked);
    connectCurrentAccessory();
}

void PrinterController::toggleCurrentAccessory()
{
    if (connectStatus_ == ConnectStatus::connecting || !currentAccessory_)
        return;
    if (currentAccessory_->connected()) {
        currentAccessory_->disconnect();
        setConnectStatus(ConnectStatus::disconnected);
        reloadTable();
        return;
    }
    connectCurrentAccessory();
}

void PrinterController::forwardPrintData(const QByteArray &data)
{
    const double t0 = absoluteSeconds();
    if (!currentAccessory_)
        return;
    currentAccessory_->write(data, [t0](const QZProgress &progress) {
        const double t1 = absoluteSeconds();
        const double elapsed = t1 - t0;
        HLog::shared().log(QStringLiteral("传输速度: ") + QString::number(elapsed > 0 ? double(progress.completedUnitCount) / elapsed : 0.0, 'g', 15));
        HLog::shared().log(QString::number(progress.fractionCompleted(), 'g', 15));
    });
}
