#pragma once
// Replies of the printer message protocol: KVDataResolver cuts frames and protocol
// version answers out of the received stream and turns each into a model. Frames with
// a bad header checksum or CRC cost one byte, so the search resumes right after their
// first byte. Compressed payloads are passed on as received.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "kvcontent.h"
#include "kvframe.h"
#include "qzresolver.h"

struct KVResolveModel : QZCommonResolveModel {
    uint8_t packageCmdType = 0;
    uint8_t packageId = 0;
    uint8_t checkType = 0;
    uint8_t compressType = 0;
    uint8_t headCheckSum = 0;
    uint32_t dataCheckValue = 0;

    QString identity() const { return QString::number(packageId); }
    // The model for this packet's kind, or none.
    std::shared_ptr<KVResolveModel> sink() const;

    bool isPackageErrorModel() const;
    bool isNormalModel() const;
    bool isDoModel() const;
    bool isSetValModel() const;
    bool isGetValModel() const;
    bool isSetKeyModel() const;
    bool isGetKeyModel() const;
    bool isPrintDataModel() const { return packageCmdType == kv::CmdPrintData; }
    bool isFileDataModel() const;
};
using KVResolveModelPtr = std::shared_ptr<KVResolveModel>;

struct KVProtocolVersionResolveModel : QZCommonResolveModel {
    uint8_t version = 0;
};

// A reply with the top bit of its packet type set.
struct KVPackageErrorResolveModel : KVResolveModel {
    int status = -1; // payload byte 1; -1 when the payload is shorter
};

// A text reply split at its first CR LF.
struct KVDataRepr {
    QString prefix;
    QByteArray dataFrame;
};

struct KVNormalPackageResolveModel : KVResolveModel {
    KVDataRepr dataRepr;
    int type = -1; // the name's number in its table

    static std::optional<KVDataRepr> normalCmddataResolve(const QByteArray &payload);
    // The data frame's bytes after its 4-byte head.
    QByteArray dataFrameContent() const;
    // The data frame's status byte; -1 when the frame has none.
    int status() const;
    // The content up to its first zero byte, as UTF-8.
    QString stringValue() const;
    virtual quint64 unsignedValue() const { return 0; }
};

struct KVDoResolveModel : KVNormalPackageResolveModel {};
struct KVSetValResolveModel : KVNormalPackageResolveModel {};
struct KVGetValResolveModel : KVNormalPackageResolveModel {
    // The content read by value key, little-endian; 0 for other keys or short content.
    quint64 unsignedValue() const override;
};
// Key replies: `type` is the key named after the identity, else the key of a key
// record in the data frame, else -1.
struct KVSetKeyResolveModel : KVNormalPackageResolveModel {};
struct KVGetKeyResolveModel : KVNormalPackageResolveModel {};
struct KVAutoResponseResolveModel : KVNormalPackageResolveModel {};

struct KVFileDataModel : KVResolveModel {
    uint32_t offset = 0;
    uint8_t result = 0;
};

// The handshake reply: its payload is a map text.
struct NorvikHandshakeModel : KVResolveModel, NorvikHandshakeContent {};
struct NorvikActiveTestModel : KVResolveModel {};

class KVDataResolver : public QZCommonResolver {
public:
    // Longest packet: a frame with a 65535-byte payload.
    static constexpr qint64 kMaxPacketLength = kv::kMaxFrame;
    KVDataResolver();

    // The frame handler and the version handler, also usable on their own.
    static QZResolveModelPtr resolveFrame(QByteArrayView buffered);
    static QZResolveModelPtr resolveVersion(QByteArrayView buffered);
};
