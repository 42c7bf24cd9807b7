#pragma once
// The single owner of the Bluetooth LE central role: any number of scan requests share
// one radio scan, every accepted advertisement becomes a fresh QZBleAccessory, and the
// central events reach the accessory responsible for the peripheral through the repeater.
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "platform.h"
#include "qzcentralmessagerepeater.h"

class QZBleAccessory;

using QZDiscoverBlock = std::function<void(const std::shared_ptr<QZBleAccessory> &)>;
using QZPowerOffBlock = std::function<void()>;
using QZScanTimeoutBlock = std::function<void()>;
// (peripheral, RSSI, advertisement data); true accepts.
using QZPrinterFilter = std::function<bool(const QZPeripheralPtr &, int, const QVariantMap &)>;
using QZPlatformFactory = std::function<std::unique_ptr<QZPlatformCentral>()>;

// One scan request. Owned by the manager's task map only.
class QZQZCentralManagerScanTask {
public:
    ~QZQZCentralManagerScanTask() { invalidateTimer(); }
    // Stops the time-out for good; removing a task from the map does this.
    void invalidateTimer();

    QZPrinterFilter printerFilter;
    QZPowerOffBlock powerOffBlock;
    QZDiscoverBlock discoverBlock;
    QZScanTimeoutBlock scanTimeoutBlock;
    QPointer<QTimer> timer; // the time-out, or none
};

class QZCentralManager : public QObject, public QZCentralDelegate {
    Q_OBJECT
public:
    // The shared manager, created on first use from the installed platform.
    static QZCentralManager *share();
    // Installs the platform the shared manager is built on; only before the first
    // share() (returns false afterwards). Without one the manager has no radio.
    static bool setDefaultPlatform(QZPlatformFactory factory);

    // A manager of its own over the given platform (tests, tools). Becomes its delegate.
    explicit QZCentralManager(std::unique_ptr<QZPlatformCentral> platform, QObject *parent = nullptr);
    ~QZCentralManager() override;

    bool isBlePowerOn() const;
    // Returns the new scan task's identifier. Any callback may be empty; seconds <= 0
    // means no time-out.
    QString startScan(double seconds, QZDiscoverBlock discoverBlock, QZPowerOffBlock powerOffBlock,
                      QZScanTimeoutBlock scanTimeoutBlock, QZPrinterFilter printerFilter);
    void stopScan(const QString &identifier);
    // The time-out of the task with this identifier expired.
    void scanTimeout(const QString &identifier);
    void registCentralManagerDelegate(QZCentralMessageTarget *target);
    void unregistCentralManagerDelegate(QZCentralMessageTarget *target);
    // Options are accepted for the caller's sake; the platform takes none.
    void connectPeripheral(const QZPeripheralPtr &peripheral, const QVariantMap &options = {});
    void cancelPeripheralConnection(const QZPeripheralPtr &peripheral);
    // Calls every task's powerOffBlock; tasks and their time-outs stay.
    void whenPoweredOff();

    void centralManagerDidUpdateState(QZPlatformCentral &central) override;
    void centralManagerDidDiscoverPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral,
                                             const QVariantMap &advertisement, int rssi) override;
    void centralManagerDidConnectPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral) override;
    void centralManagerDidDisconnectPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral,
                                               const std::optional<QZError> &error) override;
    void centralManagerDidFailToConnectPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral,
                                                  const std::optional<QZError> &error) override;

    // True from the first accepted scan request until the last task is removed, whatever the radio does.
    bool scanning() const { return scanning_; }
    void setScanning(bool scanning) { scanning_ = scanning; }
    QZPlatformCentral *manager() const { return manager_.get(); }
    QZCentralMessageRepeater *repeater() const { return repeater_.get(); }
    QStringList taskIdentifiers() const;
    std::shared_ptr<QZQZCentralManagerScanTask> task(const QString &identifier) const;

    // The radio is asked to scan now: tasks exist, the radio is on, and no link has
    // paused it. A connect request pauses the radio scan until the last link has ended;
    // a scan asked for meanwhile runs.
    bool radioScanning() const { return radioScanning_; }

private:
    void scanForPeripherals();
    void stopRadioScan();
    void linkStarted(const QZPeripheralPtr &peripheral);
    void linkEnded(const QZPeripheralPtr &peripheral);

    bool scanning_ = false;
    bool radioScanning_ = false;
    QSet<QString> links_; // peripherals asked to connect whose link has not ended
    std::unique_ptr<QZPlatformCentral> manager_;
    std::unique_ptr<QZCentralMessageRepeater> repeater_;
    // Shared only so that a callback may run to its end while its task is removed.
    std::map<QString, std::shared_ptr<QZQZCentralManagerScanTask>> taskMap_;
};
