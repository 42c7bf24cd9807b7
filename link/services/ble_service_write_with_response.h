#pragma once
// Write with response: one chunk of at most `mtu` bytes on the write characteristic,
// the next only after the printer has acknowledged it.
#include "qzbleservice.h"

class BleServiceWriteWithResponse : public QZBleService {
    Q_OBJECT
public:
    explicit BleServiceWriteWithResponse(QObject *parent = nullptr);

    void clear() override;
    void peripheralDidDiscoverCharacteristics(QZPlatformPeripheral &peripheral, QZPlatformService &service,
                                              const std::optional<QZError> &error) override;
    void peripheralDidUpdateNotificationState(QZPlatformPeripheral &, QZPlatformCharacteristic &,
                                              const std::optional<QZError> &) override {}
    void peripheralDidUpdateValue(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                  const std::optional<QZError> &error) override;
    void peripheralDidWriteValue(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                 const std::optional<QZError> &error) override;
    void write(const QByteArray &data, QZProgressBlock progress) override;
    void writeDataImmutably(const QByteArray &data) override;
    // Sends the next chunk unless one is awaiting its acknowledgement.
    void private_write();

    const QString &serviceUUID() const { return serviceUUID_; }
    // Also sets the claimed `uuid`.
    void setServiceUUID(const QString &uuid);
    const QString &writeCharacteristicUUID() const { return writeCharacteristicUUID_; }
    void setWriteCharacteristicUUID(const QString &uuid) { writeCharacteristicUUID_ = uuid; }
    const QString &notifyCharacteristicUUID() const { return notifyCharacteristicUUID_; }
    void setNotifyCharacteristicUUID(const QString &uuid) { notifyCharacteristicUUID_ = uuid; }
    // Characteristics belong to the peripheral; `clear` forgets them before it goes.
    QZPlatformCharacteristic *write_c() const { return write_c_; }
    void setWrite_c(QZPlatformCharacteristic *c) { write_c_ = c; }
    QZPlatformCharacteristic *notify_c() const { return notify_c_; }
    void setNotify_c(QZPlatformCharacteristic *c) { notify_c_ = c; }
    qint64 mtu() const { return mtu_; }
    void setMtu(qint64 mtu) { mtu_ = mtu; }
    bool awaitingAcknowledgement() const { return awaitingAck_; }

private:
    QString serviceUUID_;
    QString writeCharacteristicUUID_;
    QString notifyCharacteristicUUID_;
    QZPlatformCharacteristic *write_c_ = nullptr;
    QZPlatformCharacteristic *notify_c_ = nullptr;
    qint64 mtu_ = 127;
    bool awaitingAck_ = false;
    qsizetype sentLength_ = 0; // bytes of the chunk awaiting acknowledgement
};

class StandardWriteWithResponseService : public BleServiceWriteWithResponse {
    Q_OBJECT
public:
    explicit StandardWriteWithResponseService(QObject *parent = nullptr);
};

class FFE0BleService : public BleServiceWriteWithResponse {
    Q_OBJECT
public:
    explicit FFE0BleService(QObject *parent = nullptr);
};
