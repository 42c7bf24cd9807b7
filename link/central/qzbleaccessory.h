#pragma once
// One discovered printer: its peripheral, how it advertised, and its connection. Once
// the peripheral link is up it picks the first candidate service driver whose service
// the printer offers and leaves characteristics, writing and receiving to it; the
// connection counts as established when that driver reports ready.
//
// Owners hold accessories in a std::shared_ptr (the central manager hands them out so):
// a pending connection time-out then keeps the accessory alive, and an owner may drop
// it from inside any of its callbacks.
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "platform.h"
#include "qzaccessory.h"
#include "qzbleservice.h"
#include "qzcentralmessagerepeater.h"

class QZCentralManager;

using QZBleServicePtr = std::shared_ptr<QZBleService>;

class QZBleAccessory : public QZCentralMessageTarget,
                       public QZAccessory,
                       public QZPeripheralDelegate,
                       public std::enable_shared_from_this<QZBleAccessory> {
    Q_OBJECT
public:
    // `manager` is the central manager to connect through; none means the shared one.
    QZBleAccessory(QZPeripheralPtr peripheral, int rssi, QVariantMap advertisementData,
                   QZCentralManager *manager = nullptr);
    ~QZBleAccessory() override;

    // Both callbacks are called at most once per call, never both. On a connected
    // accessory `success` runs at once. A call while an attempt is running joins it:
    // its callbacks run after the earlier ones, with the same outcome.
    void connect(std::function<void()> success, std::function<void(const QZError &)> fail) override;
    // Ends the link (or the attempt's link) without closedBlock; a running attempt's
    // time-out and callbacks stay, so its failure (code 1) still arrives.
    void disconnect() override;
    // Handed to the chosen driver, which queues and paces it; dropped (no progress)
    // while no driver is chosen.
    void write(const QByteArray &data, QZProgressBlock progress) override;
    void stopWrite() override;
    void whenConnectTimeout();
    void didConnectFail(const QZError &error);
    // The chosen driver could not carry a write: ends the link and reports it as closed
    // (closedBlock with the error), or fails a connection attempt still under way.
    void didWriteFail(const QZError &error);

    // The advertised name, "" when the peripheral has none.
    QString name() const override;
    QString description() const;
    // The manager it connects through.
    QZCentralManager *manager() const;

    QZPeripheralPtr peripheral() const override { return peripheral_; }
    int rssi() const { return rssi_; }
    const QVariantMap &advertisementData() const { return advertisementData_; }
    const std::vector<QZBleServicePtr> &services() const { return services_; }
    // Candidate drivers in order of preference; each is hooked up to this accessory.
    void setServices(std::vector<QZBleServicePtr> services);
    double connectTimeout() const { return connectTimeout_; }
    void setConnectTimeout(double seconds) { connectTimeout_ = seconds; }
    const std::function<void()> &successBlock() const { return successBlock_; }
    const std::function<void(const QZError &)> &failureBlock() const { return failureBlock_; }
    // The running time-out, or none (also none before its queued start).
    QTimer *timer() const { return timer_.data(); }
    // An attempt's time-out is pending: from connect until it fires or the attempt ends.
    bool connectTimeoutPending() const { return timeoutPending_; }
    const QZBleServicePtr &currentService() const { return currentService_; }

    // Relayed central events (while registered with the manager).
    void centralManagerDidUpdateState(QZPlatformCentral &central) override;
    void centralManagerDidConnectPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral) override;
    void centralManagerDidDisconnectPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral,
                                               const std::optional<QZError> &error) override;
    void centralManagerDidFailToConnectPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral,
                                                  const std::optional<QZError> &error) override;

    // Peripheral events (while this is the peripheral's delegate).
    void peripheralDidDiscoverServices(QZPlatformPeripheral &peripheral, const std::optional<QZError> &error) override;
    void peripheralDidDiscoverCharacteristics(QZPlatformPeripheral &peripheral, QZPlatformService &service,
                                              const std::optional<QZError> &error) override;
    void peripheralDidUpdateNotificationState(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                              const std::optional<QZError> &error) override;
    void peripheralDidUpdateValue(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                  const std::optional<QZError> &error) override;
    void peripheralDidWriteValue(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                 const std::optional<QZError> &error) override;

private:
    void succeed();
    void startTimeout();
    void invalidateTimeout();
    // Keeps this object alive until the current entry point has returned, when an
    // owner or the released time-out dropped the last reference meanwhile.
    std::shared_ptr<QZBleAccessory> guard() { return weak_from_this().lock(); }
    bool isPeripheralDelegate() const;

    QZPeripheralPtr peripheral_;
    int rssi_ = 0;
    QVariantMap advertisementData_;
    std::vector<QZBleServicePtr> services_;
    double connectTimeout_ = 10.0;
    std::function<void()> successBlock_;
    std::function<void(const QZError &)> failureBlock_;
    QPointer<QTimer> timer_;
    QZBleServicePtr currentService_;
    QPointer<QZCentralManager> manager_;
    bool ownManager_ = false;

    // The attempt's time-out is pending from connect until it fires or is invalidated,
    // including the moment before its queued start; while pending it holds this object.
    bool timeoutPending_ = false;
    quint64 timeoutGeneration_ = 0;
    std::shared_ptr<QZBleAccessory> timeoutKeepAlive_;
};
