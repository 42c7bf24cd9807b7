#pragma once
// Requests of the printer message protocol: the 18-byte frame that wraps them, the
// typed data frame text commands carry, the command-name tables and one task class per
// kind of request. A task's getTaskData() is what goes to the printer, through the
// current service driver's writeDataImmutably().
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

namespace kv {
inline constexpr char kMagic[] = "\x1b\x1c\x26\x20\x56\x32"; // ESC FS "& V2"
inline constexpr qsizetype kMagicLength = 6;
inline constexpr char kVersionQuery[] = "\x1b\x1c\x26\x20\x56\x3f\r\n"; // ESC FS "& V?" CR LF
inline constexpr qsizetype kVersionQueryLength = 8;
inline constexpr qsizetype kHeaderLength = 18;
inline constexpr qsizetype kMaxPayload = 0xFFFF; // the length field's range
inline constexpr qsizetype kMaxFrame = kHeaderLength + kMaxPayload;

enum CmdType : uint8_t {
    CmdText = 0,
    CmdPrintData = 1,
    CmdFileData = 2,
    CmdHandshake = 3,
    CmdActiveTest = 4,
    CmdJobPageSlice = 0x11,
};
enum : uint8_t { CheckCrc32 = 2, CompressNone = 0, CompressLzo = 1 };

// Low 8 bits of the sum of the first 17 header bytes.
uint8_t headerChecksum(QByteArrayView header17);
// The frame CRC-32 of a payload (the project's one CRC routine, seed 0xFFFFFFFF).
uint32_t payloadCrc(QByteArrayView payload);
// LZO1X-1 of the bytes; none only when the library fails.
std::optional<QByteArray> lzoCompress(QByteArrayView data);
} // namespace kv

// The typed value at the end of a text command: type, status, 16-bit length, bytes.
struct KVDataFrame {
    enum : uint8_t { TypeText = 0, TypeKey = 1, TypeNumber = 2 };
    uint8_t frameType = TypeText;
    uint8_t status = 0;
    QByteArray data;

    static KVDataFrame string(const QString &text);
    static KVDataFrame byte(uint8_t value);
    static KVDataFrame uint16(uint16_t value);
    static KVDataFrame uint32(uint32_t value);
    static KVDataFrame key(uint16_t key, const QByteArray &value);
    static int getKeyValueSize(unsigned key);

    // Its bytes; none when the data does not fit the 16-bit length.
    std::optional<QByteArray> getData() const;
};

// The four name tables, each looked up in both directions. Unknown names give -1,
// unknown numbers a null string.
struct KVCmdHelper {
    static int doCmdType(const QString &name);
    static int valCmdType(const QString &name);
    static int autoResponseCmdType(const QString &name);
    static int fileType(const QString &name);
    static QString doStringKey(int number);
    static QString valStringKey(int number);
    static QString autoResponseStringKey(int number);
    static QString fileTypeStringKey(int number);

    struct Range {
        qsizetype location = -1; // -1: not found
        qsizetype length = 0;
    };
    static Range findString(const char *text, QByteArrayView data);
};

// Value keys used by name in code.
enum KVValKey : int { KVValTaskEnd = 1, KVValPackLength = 2, KVValDeviceStatus = 3, KVValBatRatio = 8, KVValDensity = 9,
                      KVValSpeed = 10, KVValPowerVoltage = 13, KVValPrintWidth = 14, KVValSysTick = 31 };

// The SDK's generic task: no bytes, no identity.
class QZSessionTask {
public:
    virtual ~QZSessionTask() = default;
    virtual QByteArray getTaskData() const { return {}; }
    virtual QString identity() const { return {}; }
};

// A framed request. getTaskData() is empty when the payload cannot be framed (longer
// than 65535 bytes after compression, or a name missing from its table).
class KVSessionTask : public QZSessionTask {
public:
    KVSessionTask(uint8_t packageId, uint8_t handshakeId) : handshakeId(handshakeId), packageId(packageId) {}

    uint8_t cmdType = kv::CmdText;
    uint8_t options = 4;
    uint8_t compressType = kv::CompressNone;
    uint8_t dataCheckType = kv::CheckCrc32;
    // Only the low 4 bits reach the wire (the high half of the options byte).
    unsigned handshakeId = 0;
    uint8_t packageId = 0;

    QByteArray basePackageData(const QByteArray &payload) const;
    QByteArray getTaskData() const override;
    QString identity() const override { return QString::number(packageId); }

protected:
    // The payload before compression; none when it cannot be built.
    virtual std::optional<QByteArray> payload() const { return QByteArray(); }
};

// "major minor\r\n" plus the data frame's bytes; the minor name comes from one table.
class KVSessionTextTask : public KVSessionTask {
public:
    KVSessionTextTask(uint8_t packageId, uint8_t handshakeId, QString majorType, std::optional<int> minorType,
                      std::optional<KVDataFrame> dataFrame, QString (*minorName)(int));
    QString majorType;
    std::optional<int> minorType;
    std::optional<KVDataFrame> dataFrame;

protected:
    std::optional<QByteArray> payload() const override;

private:
    QString (*minorName_)(int);
};

class KVSessionDoTask : public KVSessionTextTask {
public:
    KVSessionDoTask(uint8_t packageId, uint8_t handshakeId, const QString &majorType, int minorType,
                    std::optional<KVDataFrame> dataFrame = std::nullopt)
        : KVSessionTextTask(packageId, handshakeId, majorType, minorType, std::move(dataFrame), &KVCmdHelper::doStringKey)
    {
    }
};

class KVSessionValTask : public KVSessionTextTask {
public:
    KVSessionValTask(uint8_t packageId, uint8_t handshakeId, const QString &majorType, int minorType,
                     std::optional<KVDataFrame> dataFrame = std::nullopt)
        : KVSessionTextTask(packageId, handshakeId, majorType, minorType, std::move(dataFrame), &KVCmdHelper::valStringKey)
    {
    }
};

class KVSessionKeyTask : public KVSessionTextTask {
public:
    KVSessionKeyTask(uint8_t packageId, uint8_t handshakeId, const QString &majorType,
                     std::optional<KVDataFrame> dataFrame = std::nullopt)
        : KVSessionTextTask(packageId, handshakeId, majorType, std::nullopt, std::move(dataFrame), nullptr)
    {
    }
};

class KVSessionPrintDataSliceTask : public KVSessionTask {
public:
    KVSessionPrintDataSliceTask(uint8_t packageId, uint8_t handshakeId, uint16_t taskId, uint16_t height, QByteArray data);
    uint16_t taskId;
    uint16_t height;
    QByteArray data;

protected:
    std::optional<QByteArray> payload() const override;
};

class KVSessionFileDataSliceTask : public KVSessionTask {
public:
    KVSessionFileDataSliceTask(uint8_t packageId, uint8_t handshakeId, uint32_t offset, QByteArray data);
    uint32_t offset;
    QByteArray data;
    QString identity() const override { return QStringLiteral("file_slice_%1").arg(offset); }

protected:
    std::optional<QByteArray> payload() const override;
};

// What a job page slice reads its bytes from.
class NorvikPrintJobPageSource {
public:
    virtual ~NorvikPrintJobPageSource() = default;
    virtual uint16_t taskId() const = 0;
    virtual uint16_t pageIndex() const = 0;
    virtual QByteArray readSlice(quint64 offset, quint64 length) const = 0;
};

class NorvikJobPageSliceTask : public KVSessionTask {
public:
    // The package id is the task id's low 8 bits.
    NorvikJobPageSliceTask(uint8_t handshakeId, std::shared_ptr<const NorvikPrintJobPageSource> task, uint32_t offset,
                           uint16_t length);
    std::shared_ptr<const NorvikPrintJobPageSource> task;
    uint32_t offset;
    uint16_t length;
    QString identity() const override;

protected:
    std::optional<QByteArray> payload() const override;
};

class NorvikSessionHandshakeTask : public KVSessionTask {
public:
    // `protocolDescription` is the handshake options' map text.
    NorvikSessionHandshakeTask(uint8_t packageId, uint8_t handshakeId, QString protocolDescription);
    QString protocolDescription;

protected:
    std::optional<QByteArray> payload() const override { return protocolDescription.toUtf8(); }
};

class NorvikSessionActiveTestTask : public KVSessionTask {
public:
    NorvikSessionActiveTestTask(uint8_t packageId, uint8_t handshakeId);

protected:
    std::optional<QByteArray> payload() const override;
};

// The unframed query of the protocol version.
class KVSessionGetProtocolVersionTask : public QZSessionTask {
public:
    QByteArray getTaskData() const override { return QByteArray(kv::kVersionQuery, kv::kVersionQueryLength); }
    QString identity() const override { return QStringLiteral("kv_protocol_version"); }
};
