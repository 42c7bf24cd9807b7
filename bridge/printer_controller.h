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

#include <QTemporaryFile>
#include <QTimer>

#include <functional>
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

// What stands between the user and a printed page, beyond the connection status.
enum class LinkNotice {
    none,                 // connected, or nothing to say
    bluetoothUnavailable, // no adapter, no Bluetooth service, or not allowed
    radioOff,             // the adapter is switched off
    printerNotFound,      // the remembered printer did not advertise in the last scan
    retrying,             // a connection failed or the link was lost; trying again
};

class PrinterController : public QObject {
    Q_OBJECT
public:
    struct Options {
        quint16 port = 9101;
        QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
        double scanSeconds = 10.0;
        // Bytes the link may hold for the printer before the print connection is no
        // longer read (about 0.7 s at 180 KB/s, plus the kernel's buffers on both ends).
        quint64 windowBytes = 128 * 1024;
        // A print client that sends nothing this long is reset (CUPS then retries).
        int idleSeconds = 300;
        // The link takes none of the queued bytes this long: the job is failed.
        int stallSeconds = 60;
        // Pauses between attempts to find and connect the remembered printer again;
        // the last one repeats.
        std::vector<double> retrySeconds = {2, 5, 10, 30, 60};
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
    // Stop taking print data. A job whose bytes all arrived gets up to `graceMilliseconds`
    // to reach the printer; any other job is reset so that CUPS keeps it. `done` runs
    // once nothing is in flight any more.
    void shutdown(int graceMilliseconds, std::function<void()> done);

    bool scaning() const { return scaning_; }
    ConnectStatus connectStatus() const { return connectStatus_; }
    const std::vector<std::shared_ptr<QZBleAccessory>> &accessories() const { return accessories_; }
    const std::shared_ptr<QZBleAccessory> &currentAccessory() const { return currentAccessory_; }
    DriverSocketService *service();
    const std::optional<QString> &iden() const { return iden_; }
    LinkNotice linkNotice() const { return linkNotice_; }
    // Looking for the remembered printer in the background (scan or pause between scans).
    bool reconnecting() const { return retryScan_ || retryTimer_.isActive(); }
    bool jobInFlight() const { return job_.has_value(); }
    // Bytes of the job in flight taken from the client and not yet written to the printer.
    quint64 jobQueuedBytes() const { return job_ ? job_->received - job_->written : 0; }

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
    // While a job is sent: bytes the printer has taken and bytes received for the job so
    // far, and the rate since the job's first block.
    void printProgress(quint64 sent, quint64 received, double bytesPerSecond);
    // A print connection was adopted: a job is coming in.
    void printJobStarted();
    // The client sent all of its job (not yet all at the printer).
    void printJobReceived(quint64 bytes);
    // Every byte of the job is with the printer; the connection was closed cleanly.
    void printJobSent(quint64 bytes);
    // The job did not reach the printer whole; the connection was reset.
    void printJobFailed(quint64 written, quint64 received, const QString &reason);
    // The link was lost after the client had sent the whole job: CUPS's socket backend
    // can no longer be told, so Kestrel keeps the job and prints it whole on reconnection.
    void printJobHeld(quint64 bytes, const QString &reason);
    // The link notice changed; `detail` says more (the error, the next attempt).
    void linkNoticeChanged(LinkNotice notice, const QString &detail);

private:
    void setScaning(bool scaning);
    void setConnectStatus(ConnectStatus status);
    void setCurrentAccessory(const std::shared_ptr<QZBleAccessory> &accessory);
    void discovered(const std::shared_ptr<QZBleAccessory> &accessory, bool autoConnect, const std::optional<QString> &remembered);
    void connectionFailedWith(const struct QZError &error);
    void reloadTable() { emit tableReloaded(); }
    void setLinkNotice(LinkNotice notice, const QString &detail = QString());
    void scheduleRetry();
    void retryNow();
    void stopRetryScan();
    void jobStarted();
    void jobInputEnded();
    void jobEnded(quint64 bytes);
    void jobProgress(quint64 generation, quint64 written);
    void failJob(const QString &reason);
    // The link is gone mid-job: keep the job if the client has sent all of it, else reset.
    void holdOrFailJob(const QString &reason);
    void holdJob(const QString &reason);
    void resendHeldJob();
    void pumpSpool();
    // Writes a block of the job to the printer; its progress reports count for the job.
    void handToLink(const QByteArray &block);
    void checkJob();
    void logJobProgress(bool force, qint64 nowNs);
    void finishShutdown();

    // One print connection's bytes: in from the client, out to the printer.
    struct PrintJob {
        quint64 generation = 0;
        quint64 received = 0; // from the client
        quint64 handed = 0;   // to the link (all of `received`, except while sending it again)
        quint64 written = 0;  // reported written by the link, of `handed`
        bool inputEnded = false;
        // The whole job on disk, so it can be sent again from its start when the link
        // drops after the client is done; memory stays flat.
        std::unique_ptr<QTemporaryFile> spool;
        bool draining = false; // link lost: reading on to learn whether the client is done
        bool held = false;     // waiting for the printer to come back
        QString heldReason;
        // Times in ms since `started`: link reports can come per packet, so each reads
        // the clock once and restarts no timer.
        QElapsedTimer started;
        qint64 loggedAtMs = 0;
        qint64 progressAtMs = -1; // printProgress, at most ten a second
        qint64 movedAtMs = 0;     // the link's last report, or the start of the stall watch
    };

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

    std::optional<PrintJob> job_;
    quint64 jobGeneration_ = 0;
    QTimer stall_;
    QTimer drain_; // no more bytes come while draining: the client is still producing
    // Reconnection: wanted unless the user disconnected; an attempt is due when a scan
    // finds the remembered printer while `awaitingPrinter_`.
    bool reconnectWanted_ = false;
    bool awaitingPrinter_ = false;
    bool retryScan_ = false;
    bool backgroundAttempt_ = false;
    size_t retryIndex_ = 0;
    QTimer retryTimer_;
    LinkNotice linkNotice_ = LinkNotice::none;
    QString linkNoticeDetail_;
    // Shutting down: no new print data; `shutdownDone_` runs when nothing is in flight.
    bool stopping_ = false;
    std::function<void()> shutdownDone_;
    QTimer shutdownGrace_;
};
