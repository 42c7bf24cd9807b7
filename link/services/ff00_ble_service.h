#pragma once
// Credit-based write without response on service "FF00": the printer grants packet
// credits and announces its packet size on "FF03"; each credit releases one packet on
// "FF02" at once. Ready once "FF02" is found, "FF01" notifications are on and one
// packet-size report and one credit grant have arrived.
#include "qzbleservice.h"

class FF00BleService : public QZBleService {
    Q_OBJECT
public:
    // Bits of `process`, one per set-up step.
    enum : quint8 {
        ProcessWriteCharacteristic = 0x01,
        ProcessPacketSize = 0x02,
        ProcessCredit = 0x04,
        ProcessNotifying = 0x08,
        ProcessReady = 0x0F,
    };

    explicit FF00BleService(QObject *parent = nullptr);

    void clear() override;
    void write(const QByteArray &data, QZProgressBlock progress) override;
    void writeDataImmutably(const QByteArray &data) override;
    // Sends one packet per credit while bytes are queued.
    void private_write();
    // Drops every queued write; they get no further progress reports.
    void stopWrite() override;
    void connectFail(const QZError &error);
    void judgeConfigureResult();
    void peripheralDidDiscoverCharacteristics(QZPlatformPeripheral &peripheral, QZPlatformService &service,
                                              const std::optional<QZError> &error) override;
    void peripheralDidUpdateNotificationState(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                              const std::optional<QZError> &error) override;
    void peripheralDidUpdateValue(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                  const std::optional<QZError> &error) override;
    // A packet the link did not carry ends the job (writeFail).
    void peripheralDidWriteValue(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                 const std::optional<QZError> &error) override;

    quint8 credit() const;
    void setCredit(quint8 credit);
    quint8 process() const { return process_; }
    void setProcess(quint8 process) { process_ = process; }
    quint16 mtu() const { return mtu_; }
    void setMtu(quint16 mtu) { mtu_ = mtu; }
    // Belongs to the peripheral; `clear` forgets it before it goes.
    QZPlatformCharacteristic *write_c() const { return write_c_; }
    void setWrite_c(QZPlatformCharacteristic *c) { write_c_ = c; }

private:
    void handleStatus(const QByteArray &value);

    quint8 credit_ = 0;
    quint8 process_ = 0;
    quint16 mtu_ = 0;
    QZPlatformCharacteristic *write_c_ = nullptr;
};
