#include "printer_controller.h"

#include <QDir>
#include <QSettings>

#include <algorithm>
#include <utility>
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
// While draining after a lost link: this long without bytes means the client is still
// producing the job (not done).
constexpr int kDrainMilliseconds = 1000;

// The link log writes lines per packet while printing: at most a burst of lines and
// then one every two seconds reach the application log. When the allowance is spent
// the link log is switched off for a while, so the lines are not even built.
struct LinkLogAllowance {
    static constexpr double burst = 200;
    static constexpr double perSecond = 0.5;
    static constexpr int quietMilliseconds = 10000;
    double tokens = burst;
    QElapsedTimer clock;
    QTimer quiet;
};

void installLinkLog()
{
    static LinkLogAllowance *allowance = nullptr;
    if (!allowance) {
        allowance = new LinkLogAllowance; // lives with the process, like the log
        allowance->clock.start();
        allowance->quiet.setSingleShot(true);
        QObject::connect(&allowance->quiet, &QTimer::timeout, &allowance->quiet, [] { QZLog::defaultLog().setEnable(true); });
    }
    QZLog::defaultLog().setEnable(true);
    QZLog::defaultLog().setWriteBlock([](const QString &line) {
        LinkLogAllowance &a = *allowance;
        a.tokens = std::min(LinkLogAllowance::burst, a.tokens + double(a.clock.restart()) / 1000.0 * LinkLogAllowance::perSecond);
        if (a.tokens < 1.0) {
            QZLog::defaultLog().setEnable(false);
            HLog::shared().log(QStringLiteral("link log: quiet for %1 s (too many lines)").arg(LinkLogAllowance::quietMilliseconds / 1000));
            a.quiet.start(LinkLogAllowance::quietMilliseconds);
            return;
        }
        a.tokens -= 1.0;
        HLog::shared().log(line);
    });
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
    if (options_.retrySeconds.empty())
        options_.retrySeconds.push_back(10);
    retryTimer_.setSingleShot(true);
    QObject::connect(&retryTimer_, &QTimer::timeout, this, &PrinterController::retryNow);
    stall_.setSingleShot(true);
    QObject::connect(&stall_, &QTimer::timeout, this, [this] {
        if (!job_)
            return;
        // Reports do not restart the watch (they can come per packet): it looks at the last.
        const qint64 limitMs = qint64(options_.stallSeconds) * 1000;
        const qint64 idleMs = job_->started.elapsed() - job_->movedAtMs;
        if (idleMs < limitMs) {
            stall_.start(int(limitMs - idleMs));
            return;
        }
        failJob(QStringLiteral("the printer took no data for %1 s").arg(options_.stallSeconds));
    });
    drain_.setSingleShot(true);
    QObject::connect(&drain_, &QTimer::timeout, this, [this] {
        // Still producing: the backend is writing, so a reset reaches it as an error.
        if (job_ && job_->draining)
            failJob(job_->heldReason);
    });
    shutdownGrace_.setSingleShot(true);
    QObject::connect(&shutdownGrace_, &QTimer::timeout, this,
                     [this] { failJob(QStringLiteral("Kestrel is stopping; the rest did not reach the printer in time")); });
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
        service_->setHoldUntilFinished(true);
        service_->setIdleTimeout(options_.idleSeconds > 0 ? options_.idleSeconds * 1000 : 0);
        QObject::connect(service_.get(), &DriverSocketService::clientAdopted, this, &PrinterController::jobStarted);
        QObject::connect(service_.get(), &DriverSocketService::clientInputEnded, this, &PrinterController::jobInputEnded);
        QObject::connect(service_.get(), &DriverSocketService::clientEnded, this, &PrinterController::jobEnded);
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
    // Print connections are adopted only while connected; any change ends the open one,
    // and a job that had not reached the printer whole is reset.
    service()->setCanAcceptSocket(status == ConnectStatus::connected && !stopping_);
    if (job_ && status != ConnectStatus::connected)
        holdOrFailJob(QStringLiteral("the printer link was lost"));
    else if (job_ && !job_->held)
        failJob(QStringLiteral("the printer connection was set up again"));
    // A kept job stays with its connection; any other connection ends.
    if (!job_)
        service()->clearClients();
    if (status == ConnectStatus::connected) {
        retryIndex_ = 0;
        stopRetryScan();
        setLinkNotice(LinkNotice::none);
    }
    emit connectStatusChanged(status);
    reloadTable();
    if (status == ConnectStatus::connected && job_ && job_->held)
        resendHeldJob();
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
        // Not asked for: find the printer again.
        if (self->reconnectWanted_) {
            self->retryIndex_ = 0;
            self->setLinkNotice(LinkNotice::retrying, QStringLiteral("link lost (%1)").arg(errorText(error)));
            self->scheduleRetry();
        }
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
    reconnectWanted_ = QSettings().contains(QString::fromLatin1(lastAccessoryMacKey));
    awaitingPrinter_ = reconnectWanted_;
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
            self->retryScan_ = false;
            self->setScaning(false);
            self->accessories_.clear();
            self->reloadTable();
            self->setLinkNotice(LinkNotice::radioOff);
            if (self->reconnectWanted_ && self->connectStatus_ == ConnectStatus::disconnected)
                self->scheduleRetry();
        },
        [self] {
            if (!self)
                return;
            std::fputs("timeout\n", stdout);
            std::fflush(stdout);
            self->setScaning(false);
            self->iden_.reset();
            self->retryScan_ = false;
            // The remembered printer did not show up: say why, and look again later.
            if (self->awaitingPrinter_ && self->connectStatus_ == ConnectStatus::disconnected) {
                if (!self->bluetoothBrowser_->isBlePowerOn())
                    self->setLinkNotice(self->linkNotice_ == LinkNotice::radioOff ? LinkNotice::radioOff : LinkNotice::bluetoothUnavailable);
                else
                    self->setLinkNotice(LinkNotice::printerNotFound);
                self->scheduleRetry();
            }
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
    if (autoConnect && awaitingPrinter_ && connectStatus_ == ConnectStatus::disconnected && remembered && address &&
        *address == *remembered) {
        awaitingPrinter_ = false;
        const bool background = retryScan_;
        if (currentAccessory_ != accessory)
            setCurrentAccessory(accessory);
        connectCurrentAccessory();
        backgroundAttempt_ = background;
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
    retryTimer_.stop();
    awaitingPrinter_ = false;
    backgroundAttempt_ = false;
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
    const bool background = backgroundAttempt_;
    backgroundAttempt_ = false;
    setConnectStatus(ConnectStatus::disconnected);
    reloadTable();
    // Background attempts say so in the notice, not with an alert each time.
    if (!background)
        emit connectionFailed(localized(QStringLiteral("连接失败")), text);
    if (reconnectWanted_) {
        setLinkNotice(LinkNotice::retrying, QStringLiteral("connection failed: %1").arg(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        scheduleRetry();
    }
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
    reconnectWanted_ = settings.contains(QString::fromLatin1(lastAccessoryMacKey));
    setCurrentAccessory(picked);
    connectCurrentAccessory();
}

void PrinterController::toggleCurrentAccessory()
{
    if (connectStatus_ == ConnectStatus::connecting || !currentAccessory_)
        return;
    if (currentAccessory_->connected()) {
        // The user's own disconnect: no reconnecting behind their back.
        reconnectWanted_ = false;
        retryTimer_.stop();
        stopRetryScan();
        setLinkNotice(LinkNotice::none);
        currentAccessory_->disconnect();
        setConnectStatus(ConnectStatus::disconnected);
        reloadTable();
        return;
    }
    reconnectWanted_ = QSettings().contains(QString::fromLatin1(lastAccessoryMacKey));
    connectCurrentAccessory();
}

void PrinterController::forwardPrintData(const QByteArray &data)
{
    if (!currentAccessory_)
        return;
    if (!job_) {
        // Blocks outside an adopted connection (direct callers): written, not tracked.
        currentAccessory_->write(data, nullptr);
        return;
    }
    job_->received += quint64(data.size());
    if (job_->spool && job_->spool->write(data) != data.size()) {
        HLog::shared().log(QStringLiteral("print job spool: ") + job_->spool->errorString());
        job_->spool.reset(); // the job can no longer be kept; it is still printed as it comes
    }
    if (job_->draining) {
        drain_.start(kDrainMilliseconds);
        return;
    }
    handToLink(data);
    checkJob();
}

void PrinterController::handToLink(const QByteArray &block)
{
    job_->handed += quint64(block.size());
    const quint64 generation = job_->generation;
    QPointer<PrinterController> self(this);
    // Reports count this block's bytes from 0; the job sums them.
    auto done = std::make_shared<quint64>(0);
    currentAccessory_->write(block, [self, generation, done](const QZProgress &progress) {
        if (!self || progress.completedUnitCount <= *done)
            return;
        const quint64 delta = progress.completedUnitCount - *done;
        *done = progress.completedUnitCount;
        self->jobProgress(generation, delta);
    });
}

void PrinterController::jobStarted()
{
    job_.emplace();
    job_->spool = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/kestrel-job-XXXXXX"));
    if (!job_->spool->open()) {
        HLog::shared().log(QStringLiteral("print job spool: ") + job_->spool->errorString());
        job_->spool.reset();
    }
    job_->generation = ++jobGeneration_;
    job_->started.start();
    emit printJobStarted();
}

void PrinterController::jobInputEnded()
{
    if (!job_)
        return;
    job_->inputEnded = true;
    emit printJobReceived(job_->received);
    if (job_->draining) {
        holdJob(job_->heldReason);
        return;
    }
    checkJob();
}

void PrinterController::jobProgress(quint64 generation, quint64 written)
{
    if (!job_ || job_->generation != generation)
        return; // a report of a job that has ended
    job_->written += written;
    if (job_->written > job_->handed)
        job_->written = job_->handed;
    const qint64 nowNs = job_->started.nsecsElapsed();
    const qint64 nowMs = nowNs / 1'000'000;
    job_->movedAtMs = nowMs; // the stall watch counts from here
    logJobProgress(false, nowNs);
    // At most ten a second, and always when the link has caught up, so views show the end state.
    if (job_->progressAtMs < 0 || nowMs - job_->progressAtMs >= 100 || job_->written == job_->handed) {
        job_->progressAtMs = nowMs;
        const double seconds = double(nowNs) / 1e9;
        emit printProgress(job_->written, job_->received, seconds > 0 ? double(job_->written) / seconds : 0.0);
    }
    checkJob();
}

// Back-pressure, the stall watch and completion, after every change of the counts.
void PrinterController::checkJob()
{
    if (!job_ || job_->held || job_->draining)
        return;
    ClientSocket *client = service()->currentClient();
    pumpSpool();
    const quint64 queued = job_->handed - job_->written;
    if (queued == 0)
        stall_.stop();
    else if (!stall_.isActive() && options_.stallSeconds > 0) {
        job_->movedAtMs = job_->started.elapsed();
        stall_.start(options_.stallSeconds * 1000);
    }
    if (client && !stopping_ && job_->handed == job_->received) {
        if (queued >= options_.windowBytes)
            client->setReading(false);
        else if (queued <= options_.windowBytes / 2)
            client->setReading(true);
    }
    if (job_->inputEnded && queued == 0 && job_->handed == job_->received) {
        const quint64 bytes = job_->received;
        logJobProgress(true, job_->started.nsecsElapsed());
        job_.reset();
        stall_.stop();
        emit printJobSent(bytes);
        if (client)
            client->finish(); // clean close: CUPS's backend now reports the job done
        if (stopping_)
            finishShutdown();
    }
}

void PrinterController::logJobProgress(bool force, qint64 nowNs)
{
    const qint64 nowMs = nowNs / 1'000'000;
    if (!job_ || job_->written == 0 || (!force && nowMs - job_->loggedAtMs < 1000))
        return;
    job_->loggedAtMs = nowMs;
    const double seconds = double(nowNs) / 1e9;
    HLog::shared().log(QStringLiteral("传输速度: ") + QString::number(seconds > 0 ? double(job_->written) / seconds : 0.0, 'g', 15));
    HLog::shared().log(QString::number(job_->received ? double(job_->written) / double(job_->received) : 0.0, 'g', 15));
}

void PrinterController::failJob(const QString &reason)
{
    if (!job_)
        return;
    const PrintJob job = std::move(*job_);
    job_.reset();
    stall_.stop();
    drain_.stop();
    shutdownGrace_.stop();
    HLog::shared().log(QStringLiteral("print job failed after %1 of %2 bytes: %3").arg(job.written).arg(job.received).arg(reason));
    // What is still queued of it would only print a fragment; CUPS sends the job again.
    if (currentAccessory_ && currentAccessory_->connected() && job.written < job.received)
        currentAccessory_->stopWrite();
    if (ClientSocket *client = service()->currentClient())
        client->reset(reason);
    emit printJobFailed(job.written, job.received, reason);
    if (stopping_)
        finishShutdown();
}

void PrinterController::holdOrFailJob(const QString &reason)
{
    if (!job_ || job_->held || job_->draining)
        return;
    if (stopping_ || !job_->spool) {
        failJob(reason);
        return;
    }
    stall_.stop();
    job_->heldReason = reason;
    if (job_->inputEnded) {
        holdJob(reason);
        return;
    }
    // CUPS's socket backend reports an error only while it still writes; once it has
    // written everything (into its own socket buffer, megabytes) it reports success
    // whatever follows. So read on: the end of the job means the backend is done and
    // Kestrel keeps the job; a pause means it is still writing, and a reset reaches it.
    job_->draining = true;
    drain_.start(kDrainMilliseconds);
    if (ClientSocket *client = service()->currentClient())
        client->setReading(true);
}

void PrinterController::holdJob(const QString &reason)
{
    drain_.stop();
    job_->draining = false;
    job_->held = true;
    job_->spool->flush();
    HLog::shared().log(QStringLiteral("print job of %1 bytes kept until the printer is back: %2").arg(job_->received).arg(reason));
    emit printJobHeld(job_->received, reason);
}

void PrinterController::resendHeldJob()
{
    if (!currentAccessory_)
        return;
    // From its start: what the printer got of it before is a partial copy on paper.
    job_->held = false;
    job_->generation = ++jobGeneration_;
    job_->handed = 0;
    job_->written = 0;
    HLog::shared().log(QStringLiteral("print job of %1 bytes sent again").arg(job_->received));
    checkJob();
}

// While a job is sent again from its spool: hand the link the next blocks, within the window.
void PrinterController::pumpSpool()
{
    if (!job_ || !currentAccessory_ || !job_->spool || job_->handed >= job_->received)
        return;
    if (!job_->spool->seek(qint64(job_->handed)))
        return;
    while (job_->handed < job_->received && job_->handed - job_->written < options_.windowBytes) {
        const QByteArray block = job_->spool->read(qint64(std::min<quint64>(64 * 1024, job_->received - job_->handed)));
        if (block.isEmpty()) {
            failJob(QStringLiteral("the kept job could not be read back: ") + job_->spool->errorString());
            return;
        }
        handToLink(block);
    }
    job_->spool->seek(job_->spool->size()); // new bytes of the client go to the end
}

void PrinterController::jobEnded(quint64 bytes)
{
    // Ended by the peer (error, reset) or dropped while still in flight; a kept job
    // no longer needs its connection.
    if (job_ && !job_->held && !(job_->inputEnded && job_->handed < job_->received))
        failJob(QStringLiteral("the print connection ended before the job was complete"));
    emit printJobEnded(bytes);
}

void PrinterController::shutdown(int graceMilliseconds, std::function<void()> done)
{
    stopping_ = true;
    shutdownDone_ = std::move(done);
    service()->setCanAcceptSocket(false);
    retryTimer_.stop();
    if (!job_) {
        finishShutdown();
        return;
    }
    if (!job_->inputEnded) {
        failJob(QStringLiteral("Kestrel is stopping before the whole job arrived"));
        return;
    }
    shutdownGrace_.start(std::max(0, graceMilliseconds));
}

void PrinterController::finishShutdown()
{
    shutdownGrace_.stop();
    if (auto done = std::exchange(shutdownDone_, nullptr))
        done();
}

void PrinterController::setLinkNotice(LinkNotice notice, const QString &detail)
{
    if (notice == linkNotice_ && detail == linkNoticeDetail_)
        return;
    linkNotice_ = notice;
    linkNoticeDetail_ = detail;
    emit linkNoticeChanged(notice, detail);
}

void PrinterController::scheduleRetry()
{
    if (!reconnectWanted_ || stopping_ || retryTimer_.isActive() || connectStatus_ != ConnectStatus::disconnected)
        return;
    const double seconds = options_.retrySeconds[std::min(retryIndex_, options_.retrySeconds.size() - 1)];
    ++retryIndex_;
    HLog::shared().log(QStringLiteral("looking for the printer again in %1 s").arg(seconds));
    retryTimer_.start(int(seconds * 1000));
}

void PrinterController::retryNow()
{
    if (!reconnectWanted_ || connectStatus_ != ConnectStatus::disconnected)
        return;
    stopRetryScan();
    if (iden_) {
        // A scan of the user's is running: it reports the printer with auto-connect off.
        bluetoothBrowser_->stopScan(*iden_);
        iden_.reset();
    }
    awaitingPrinter_ = true;
    retryScan_ = true;
    startScanning(true);
    // The printer may already be listed from an earlier scan; it is taken when it advertises.
}

void PrinterController::stopRetryScan()
{
    if (!retryScan_)
        return;
    retryScan_ = false;
    if (iden_) {
        bluetoothBrowser_->stopScan(*iden_);
        iden_.reset();
    }
    setScaning(false);
}
