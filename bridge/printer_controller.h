#pragma once
// The printer connection controller: scans, keeps the list of printers (one row per
// name), remembers the chosen printer and reconnects it at start-up, keeps the
// connection status and forwards every print block to the current printer. The
// window and --headless both drive this one object; neither decides anything itself.
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>
#include <vector>

#include "driver_socket_service.h"
#include "platform.h"

class QZBleAccessory;
class QZCentralManager;

enum class ConnectStatus { connecting, connected, disconnected };
// The status as shown ("连接中", "已连接", "点击连接"), localized.
QString connectStatusText(ConnectStatus status);

class PrinterController : public QObject {
    Q_OBJECT
public:
    struct Options {
        quint16 port = 9101;
        QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
        double scanSeconds = 10.0;
    };

    explicit PrinterController(QZCentralManager *bluetoothBrowser, Options options, QObject *parent = nullptr);
    ~PrinterController() override;

    // Start-up, once: the print port, then a scan that reconnects the remembered printer.
    void awakeFromNib();
    void startScanning(bool autoConnect);
    void stopScanning();
    void rescan();
    void connectCurrentAccessory();
    void selectAccessory(int index);
    void toggleCurrentAccessory();
    void forwardPrintData(const QByteArray &data);

    bool scaning() const { return scaning_; }
    ConnectStatus connectStatus() const { return connectStatus_; }
    const std::vector<std::shared_ptr<QZBleAccessory>> &accessories() const { return accessories_; }
    const std::shared_ptr<QZBleAccessory> &currentAccessory() const { return currentAccessory_; }
    DriverSocketService *service();
    const std::optional<QString> &iden() const { return iden_; }

    // The last 6 bytes of the manufacturer data as "DC:0D:30:A1:B2:C3", if there are 6.
    static std::optional<QString> advertisedAddress(const QVariantMap &advertisementData);
    // What the scans accept as a printer: a name and an advertised address.
    static bool isPrinterAdvertisement(const QZPeripheralPtr &peripheral, int rssi, const QVariantMap &advertisementData);
    static constexpr const char *lastAccessoryMacKey = "lastAccessoryMacKey";

signals:
    void tableReloaded();
    void scaningChanged(bool scaning);
    void connectStatusChanged(ConnectStatus status);
    // Each printer once per controller, the first time it is listed.
    void printerFound(const QString &name, const QString &address);
    // The failure alert: message and informative text, both localized.
    void connectionFailed(const QString &message, const QString &informativeText);
    // A print connection ended; bytes it delivered.
    void printJobEnded(quint64 bytes);

private:
    void setScaning(bool scaning);
    void setConnectStatus(ConnectStatus status);
    void setCurrentAccessory(const std::shared_ptr<QZBleAccessory> &accessory);
    void discovered(const std::shared_ptr<QZBleAccessory> &accessory, bool autoConnect, const std::optional<QString> &remembered);
    void connectionFailedWith(const struct QZError &error);
    void reloadTable() { emit tableReloaded(); }

    QZCentralManager *bluetoothBrowser_;
    Options options_;
    bool scaning_ = false;
    ConnectStatus connectStatus_ = ConnectStatus::disconnected;
    std::unique_ptr<DriverSocketService> service_;
    std::shared_ptr<QZBleAccessory> currentAccessory_;
    std::vector<std::shared_ptr<QZBleAccessory>> accessories_;
    bool awaked_ = false;
    std::optional<QString> iden_;
    QSet<QString> announced_; // printers already reported, by name and address
};
