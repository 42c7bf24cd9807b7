#pragma once
// Framed write with response for the four-characteristic service
// "1B7E8251-2877-41C3-B46E-CF057C562023". The caller's bytes carry frames
// 00 <target> <length> <payload>; each payload goes to the target characteristic
// (0 ssid, 1 password, 2 security, 3 command), one frame awaiting acknowledgement.
#include "qzbleservice.h"

class ZP2200lBleService : public QZBleService {
    Q_OBJECT
public:
    explicit ZP2200lBleService(QObject *parent = nullptr);

    void clear() override;
    void peripheralDidDiscoverCharacteristics(QZPlatformPeripheral &peripheral, QZPlatformService &service,
                                              const std::optional<QZError> &error) override;
    void peripheralDidUpdateNotificationState(QZPlatformPeripheral &, QZPlatformCharacteristic &,
                                              const std::optional<QZError> &) override {}
    void peripheralDidUpdateValue(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                  const std::optional<QZError> &error) override;
    void peripheralDidWriteValue(QZPlatformPeripheral &peripheral, QZPlatformCharacteristic &characteristic,
                                 const std::optional<QZError> &error) override;
    // Appends the bytes to the frame buffer; no progress is reported.
    void write(const QByteArray &data, QZProgressBlock progress) override;
    // Sends the next complete frame unless one is awaiting its acknowledgement.
    void private_write();

    bool canAcceptInput() const { return canAcceptInput_; }
    void setCanAcceptInput(bool on) { canAcceptInput_ = on; }
    bool writing() const;
    // Characteristics belong to the peripheral; `clear` forgets them before it goes.
    QZPlatformCharacteristic *security_c() const { return security_c_; }
    QZPlatformCharacteristic *ssid_c() const { return ssid_c_; }
    QZPlatformCharacteristic *password_c() const { return password_c_; }
    QZPlatformCharacteristic *command_c() const { return command_c_; }
    // Frame bytes not yet sent (acknowledged).
    QByteArray writeData() const;

private:
    QZPlatformCharacteristic *characteristicForTarget(quint8 target) const;
    void consume(qsizetype count);

    bool canAcceptInput_ = false;
    bool writing_ = false;
    QZPlatformCharacteristic *security_c_ = nullptr;
    QZPlatformCharacteristic *ssid_c_ = nullptr;
    QZPlatformCharacteristic *password_c_ = nullptr;
    QZPlatformCharacteristic *command_c_ = nullptr;
    // Sent frames leave the front by advancing writeOffset_; compacted when mostly consumed.
    QByteArray writeData_;
    qsizetype writeOffset_ = 0;
    bool ready_ = false; // set-up found all four characteristics for this connection
    QZUUID pendingTarget_; // characteristic of the frame awaiting acknowledgement
};
