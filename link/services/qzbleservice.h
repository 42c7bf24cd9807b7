#pragma once
// A GATT service driver: claims one service UUID, sets the service up, paces writes
// onto it and passes received bytes to its resolver. The accessory picks one driver
// per connection, forwards every peripheral event to it and hands it every write.
#include <QObject>
#include <QRecursiveMutex>

#include <deque>
#include <functional>
#include <memory>

#include "platform.h"
#include "qzaccessory.h"

// One queued write. Bytes that are done (sent, or with response acknowledged) leave
// the front by advancing `offset`, so each byte is copied once whatever the size.
struct QZTask {
    QByteArray data;
    qsizetype offset = 0;
    QZProgressBlock progressBlock;
    quint64 total = 0;

    qsizetype remaining() const { return data.size() - offset; }
    const char *front() const { return data.constData() + offset; }
};

class QZBleService : public QObject, public QZAccessory, public QZPeripheralDelegate {
    Q_OBJECT
public:
    explicit QZBleService(QObject *parent = nullptr);
    ~QZBleService() override;

    // QZAccessory: the connection itself is the accessory's business.
    void connect(std::function<void()>, std::function<void(const QZError &)>) override {}
    void disconnect() override {}
    // Queue the bytes as one write; the driver's own rule sends them. The base does nothing.
    void write(const QByteArray &data, QZProgressBlock progress) override;
    void stopWrite() override {}
    virtual void writeDataImmutably(const QByteArray &data);
    // Reset for a new connection.
    virtual void clear() {}

    const QZUUID &uuid() const { return uuid_; }
    void setUuid(const QZUUID &uuid) { uuid_ = uuid; }
    // Held weakly: the accessory owns the peripheral.
    QZPeripheralPtr peripheral() const { return peripheral_.lock(); }
    void setPeripheral(const QZPeripheralPtr &peripheral) { peripheral_ = peripheral; }
    void setConfigureSuccess(std::function<void()> block) { configureSuccess_ = std::move(block); }
    void setConfigureFail(std::function<void(const QZError &)> block) { configureFail_ = std::move(block); }
    // Called when a write cannot be carried out, once the link is up: the job cannot go on
    // in order, so the owner ends the link with this error (domain "qz.ble.write").
    void setWriteFail(std::function<void(const QZError &)> block) { writeFail_ = std::move(block); }

    // A refused write with response goes again this many times, each after a longer pause,
    // before the job fails.
    static constexpr int kMaxResends = 3;
    static constexpr int kResendPauseMs = 50;

    // Its text form in log lines.
    virtual QString description() const;

    // The write queue; the first task is in progress. Each call holds the driver's lock.
    QByteArray data() const; // the first task's remaining bytes, or empty
    QZProgressBlock progressBlock() const;
    quint64 writeDataLength() const; // the first task's total, or 0
    void addTask(std::shared_ptr<QZTask> task);
    void removeAllTask();
    void removeAllTaskNotLaunch();
    void removeFirstTaskIfNeed();
    size_t taskCount() const;

protected:
    // Appends the bytes as one task (copied once), under the lock.
    void queueTask(const QByteArray &data, QZProgressBlock progress);

    // After bytes of the first task are done: a finished task leaves the queue at once;
    // its callback runs later on the main thread, reports in the order they were made.
    void reportProgress();

    void callConfigureSuccess()
    {
        if (configureSuccess_)
            configureSuccess_();
    }
    void callConfigureFail(const QZError &error)
    {
        if (configureFail_)
            configureFail_(error);
    }
    // Reports a write the link did not carry (the platform's error in "error").
    void callWriteFail(const QZError &platformError);
    // A write with response came back refused: runs `resend` after a pause, or, once the
    // same chunk has been refused more than kMaxResends times, fails the job. A chunk is
    // never left waiting for unrelated input.
    void refusedWrite(const QZError &error, std::function<void()> resend);
    // The chunk in flight was acknowledged: the next refusal counts from zero.
    void acceptedWrite() { refusals_ = 0; }

    mutable QRecursiveMutex lock_;
    std::deque<std::shared_ptr<QZTask>> tasks_;

private:
    QZUUID uuid_;
    std::weak_ptr<QZPlatformPeripheral> peripheral_;
    std::function<void()> configureSuccess_;
    std::function<void(const QZError &)> configureFail_;
    std::function<void(const QZError &)> writeFail_;
    int refusals_ = 0;
};
