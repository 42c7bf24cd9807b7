/*
 * Turns bytes received from the printer protocol into reply models. KVDataResolver registers two
 * handlers with its router: one for frames starting with the magic bytes and one for protocol
 * version answers. resolveFrame reads the fixed header and checks the header checksum and the
 * optional CRC. It then fills a KVResolveModel and calls sink(), which picks a model by packet
 * type. Text replies go on to identityRouter, where the leading word chooses a parser; parseText
 * splits the payload at CR LF and maps the name that follows to a number. Header fields are copied
 * onto whichever model sink() builds, so every model carries the frame's header.
 */
#include "kvresolver.h"

#include <QStringList>

#include <array>

#include "qzlog.h"

namespace {

// Reads `bytes` bytes at `at` as a little-endian number, starting from the highest byte. For
// example, bytes 0x34 0x12 with bytes = 2 give 0x12 first, then (0x12 << 8) | 0x34 = 0x1234. The
// caller must make sure at + bytes is within range; nothing is checked here.
quint64 readLe(QByteArrayView d, qsizetype at, int bytes)
{
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(d[at + i]);
    return v;
}

// Writes a fixed text to the default log through its generator form. The text is captured as a
// pointer, so it must be a literal or otherwise outlive the call.
void logLine(const char *text)
{
    QZLog::defaultLog().writeWithGenerator([text] { return QString::fromUtf8(text); });
}

// Chooses the name table parseText uses for the word after the identity. Key takes a decimal
// number instead of a name.
enum class Table { Do, Val, AutoResponse, Key };

// Returns null when there is no CR LF, when the first word is not exactly `identity`, or when the
// name is unknown or negative. For example, "setkey 7\r\n…" gives type 7, and "setkey\r\n…" reads
// the key from the frame's key record.
template <typename Model> KVResolveModelPtr parseText(const QByteArray &payload, const QString &identity, Table table)
{
    auto repr = KVNormalPackageResolveModel::normalCmddataResolve(payload);
    if (!repr)
        return nullptr;
    const QStringList parts = repr->prefix.split(QLatin1Char(' '));
    // The router matched only leading bytes, so the whole first word is checked again; "dox 1"
    // does not count as "do".
    if (parts.isEmpty() || parts[0] != identity)
        return nullptr;
    auto model = std::make_shared<Model>();
    model->dataRepr = std::move(*repr);
    // A key reply may name its key or leave it out. A bare identity still yields a model, with
    // type -1 unless the data frame holds a key record.
    if (table == Table::Key) {
        if (parts.size() > 2)
            return nullptr;
        if (parts.size() == 2) {
            bool ok = false;
            model->type = parts[1].toInt(&ok);
            if (!ok || model->type < 0)
                return nullptr;
        } else {
            // A key record: 01, key (2 bytes), size, value.
            const QByteArray content = model->dataFrameContent();
            // Frame byte 0 must be the key type; content starts at frame byte 4, so content[0] is
            // the record tag and content[1..2] is the key.
            if (model->dataRepr.dataFrame.size() >= 1 && uint8_t(model->dataRepr.dataFrame[0]) == KVDataFrame::TypeKey
                && content.size() >= 3 && content[0] == '\x01')
                model->type = int(readLe(content, 1, 2));
        }
        return model;
    }
    // Do, value and auto-response replies need exactly one name after the identity.
    if (parts.size() != 2)
        return nullptr;
    switch (table) {
    case Table::Do: model->type = KVCmdHelper::doCmdType(parts[1]); break;
    case Table::Val: model->type = KVCmdHelper::valCmdType(parts[1]); break;
    case Table::AutoResponse: model->type = KVCmdHelper::autoResponseCmdType(parts[1]); break;
    case Table::Key: break;
    }
    // The KVCmdHelper lookups give a negative type for names they do not know, and that rejects
    // the reply.
    return model->type < 0 ? nullptr : model;
}

// The identities of text replies, each with its parser; built once.
const QZDataRouter &identityRouter()
{
    static const QZDataRouter router = [] {
        QZDataRouter r;
        auto add = [&r](const char *identity, auto parser) {
            auto block = std::make_shared<QZDataRouterBlock>();
            // The identity length is the shortest payload this block accepts.
            block->minDataLength = qint64(qstrlen(identity));
            const QString name = QString::fromLatin1(identity);
            // The parser gets the identity as a QString so parseText can compare it with the first
            // word of the prefix.
            block->handleBlock = [name, parser](QByteArrayView payload) -> QZResolveModelPtr {
                return parser(payload.toByteArray(), name);
            };
            r.registerHandle(QByteArrayView(identity), block);
        };
        add("do", [](const QByteArray &p, const QString &n) { return parseText<KVDoResolveModel>(p, n, Table::Do); });
        add("getval", [](const QByteArray &p, const QString &n) { return parseText<KVGetValResolveModel>(p, n, Table::Val); });
        add("setval", [](const QByteArray &p, const QString &n) { return parseText<KVSetValResolveModel>(p, n, Table::Val); });
        add("setkey", [](const QByteArray &p, const QString &n) { return parseText<KVSetKeyResolveModel>(p, n, Table::Key); });
        add("getkey", [](const QByteArray &p, const QString &n) { return parseText<KVGetKeyResolveModel>(p, n, Table::Key); });
        add("report", [](const QByteArray &p, const QString &n) {
            return parseText<KVAutoResponseResolveModel>(p, n, Table::AutoResponse);
        });
        return r;
    }();
    return router;
}

// Looks up the block for this payload in the identity router. It returns null when no block fits,
// the payload is shorter than the identity, or the block has no handler.
KVResolveModelPtr textModel(const QByteArray &payload)
{
    const QZDataRouterBlockPtr block = identityRouter().handle(payload);
    if (!block || payload.size() < block->minDataLength || !block->handleBlock)
        return nullptr;
    return std::static_pointer_cast<KVResolveModel>(block->handleBlock(payload));
}

} // namespace

std::shared_ptr<KVResolveModel> KVResolveModel::sink() const
{
    KVResolveModelPtr model;
    // The top bit is tested first, so an error reply becomes an error model whatever its other
    // type bits say.
    if (packageCmdType & 0x80) {
        auto m = std::make_shared<KVPackageErrorResolveModel>();
        m->status = data.size() >= 2 ? int(uint8_t(data[1])) : -1;
        model = m;
    } else if (packageCmdType == kv::CmdText) {
        model = textModel(data);
    } else if (packageCmdType == kv::CmdFileData) {
        // A file data payload is a 4-byte little-endian offset followed by one result byte.
        // Shorter payloads give no model.
        if (data.size() >= 5) {
            auto m = std::make_shared<KVFileDataModel>();
            m->offset = uint32_t(readLe(data, 0, 4));
            m->result = uint8_t(data[4]);
            model = m;
        }
    } else if (packageCmdType == kv::CmdHandshake) {
        auto m = std::make_shared<NorvikHandshakeModel>();
        // Only the NorvikHandshakeContent base is assigned, built from the payload read as UTF-8
        // text.
        static_cast<NorvikHandshakeContent &>(*m) = NorvikHandshakeContent(QString::fromUtf8(data));
        model = m;
    } else if (packageCmdType == kv::CmdActiveTest) {
        // An active test reply has no payload to read; its kind alone is the model.
        model = std::make_shared<NorvikActiveTestModel>();
    }
    // Unknown packet types and failed text parses end here; resolveFrame then marks the base
    // discardable.
    if (!model)
        return nullptr;
    // The new model starts with default header fields, so every one of them is copied from this
    // base model.
    model->packageCmdType = packageCmdType;
    model->packageId = packageId;
    model->checkType = checkType;
    model->compressType = compressType;
    model->headCheckSum = headCheckSum;
    model->dataCheckValue = dataCheckValue;
    model->data = data;
    model->cost = cost;
    model->rawData = rawData;
    return model;
}

// These checks use dynamic_cast, so they depend on the model's real type. isNormalModel is true
// for every text reply model, whatever its table.
bool KVResolveModel::isPackageErrorModel() const { return dynamic_cast<const KVPackageErrorResolveModel *>(this); }
bool KVResolveModel::isNormalModel() const { return dynamic_cast<const KVNormalPackageResolveModel *>(this); }
bool KVResolveModel::isDoModel() const { return dynamic_cast<const KVDoResolveModel *>(this); }
bool KVResolveModel::isSetValModel() const { return dynamic_cast<const KVSetValResolveModel *>(this); }
bool KVResolveModel::isGetValModel() const { return dynamic_cast<const KVGetValResolveModel *>(this); }
bool KVResolveModel::isSetKeyModel() const { return dynamic_cast<const KVSetKeyResolveModel *>(this); }
bool KVResolveModel::isGetKeyModel() const { return dynamic_cast<const KVGetKeyResolveModel *>(this); }
bool KVResolveModel::isFileDataModel() const { return dynamic_cast<const KVFileDataModel *>(this); }

std::optional<KVDataRepr> KVNormalPackageResolveModel::normalCmddataResolve(const QByteArray &payload)
{
    // Only the first CR LF splits the payload; later ones stay in dataFrame. For example, "do
    // 3\r\nAB" gives prefix "do 3" and dataFrame "AB".
    const qsizetype at = payload.indexOf("\r\n");
    if (at < 0)
        return std::nullopt;
    return KVDataRepr{QString::fromUtf8(payload.constData(), at), payload.mid(at + 2)};
}

QByteArray KVNormalPackageResolveModel::dataFrameContent() const
{
    // A frame of 4 bytes or fewer has no content and gives an empty array.
    return dataRepr.dataFrame.size() > 4 ? dataRepr.dataFrame.mid(4) : QByteArray();
}

int KVNormalPackageResolveModel::status() const
{
    return dataRepr.dataFrame.size() >= 2 ? int(uint8_t(dataRepr.dataFrame[1])) : -1;
}

QString KVNormalPackageResolveModel::stringValue() const
{
    const QByteArray content = dataFrameContent();
    const qsizetype end = content.indexOf('\0');
    return QString::fromUtf8(content.constData(), end < 0 ? content.size() : end);
}

quint64 KVGetValResolveModel::unsignedValue() const
{
    // Each value key has a fixed width. For example, KVValPrintWidth with content 0x80 0x02 gives
    // 0x0280 = 640.
    int width = 0;
    switch (type) {
    case KVValTaskEnd:
    case KVValPrintWidth: width = 2; break;
    case KVValPackLength:
    case KVValSysTick: width = 4; break;
    case KVValBatRatio:
    case KVValDensity:
    case KVValSpeed:
    case KVValPowerVoltage: width = 1; break;
    default: return 0;
    }
    const QByteArray content = dataFrameContent();
    if (content.size() < width)
        return 0;
    const quint64 v = readLe(content, 0, width);
    // A pack length is capped. For example, 4 content bytes 00 00 01 00 read as 65536 and come
    // back as 65535.
    return type == KVValPackLength ? std::min<quint64>(v, 65535) : v;
}

KVDataResolver::KVDataResolver()
{
    // Registers two handlers. One reads frames that start with the magic bytes and need at least a
    // full header. The other reads version answers, which need one byte after the query bytes.
    setMaxPacketLength(kMaxPacketLength);
    auto frame = std::make_shared<QZDataRouterBlock>();
    frame->minDataLength = kv::kHeaderLength;
    frame->handleBlock = &KVDataResolver::resolveFrame;
    registerHandle(QByteArrayView(kv::kMagic, kv::kMagicLength), frame);
    auto version = std::make_shared<QZDataRouterBlock>();
    version->minDataLength = kv::kVersionQueryLength + 1;
    version->handleBlock = &KVDataResolver::resolveVersion;
    registerHandle(QByteArrayView(kv::kVersionQuery, kv::kVersionQueryLength), version);
}

QZResolveModelPtr KVDataResolver::resolveFrame(QByteArrayView b)
{
    // Returns null while fewer bytes than a header are available.
    if (b.size() < kv::kHeaderLength)
        return nullptr;
    auto base = std::make_shared<KVResolveModel>();
    // Header layout: type at byte 6, id at 8, 2-byte payload length at 9, check type at 11,
    // compression at 12, 4-byte check value at 13, and header checksum at 17 over bytes 0–16.
    base->packageCmdType = uint8_t(b[6]);
    base->packageId = uint8_t(b[8]);
    const qsizetype length = qsizetype(readLe(b, 9, 2));
    base->checkType = uint8_t(b[11]);
    base->compressType = uint8_t(b[12]);
    base->dataCheckValue = uint32_t(readLe(b, 13, 4));
    base->headCheckSum = uint8_t(b[17]);
    // The header is checked before the length is trusted, so a corrupt length never makes the
    // resolver wait for bytes it does not need.
    if (kv::headerChecksum(b.first(17)) != base->headCheckSum) {
        logLine("头校验错误");
        base->isDiscardable = true;
        base->cost = 1;
        return base;
    }
    // A valid header whose payload has not fully arrived gives null.
    if (b.size() < kv::kHeaderLength + length)
        return nullptr;
    const QByteArrayView payload = b.sliced(kv::kHeaderLength, length);
    // The CRC is checked only when the check type asks for CRC32; other payloads are taken as
    // received.
    if (base->checkType == kv::CheckCrc32 && kv::payloadCrc(payload) != base->dataCheckValue) {
        logLine("CRC验错误");
        base->isDiscardable = true;
        base->cost = 1;
        return base;
    }
    base->data = payload.toByteArray();
    // cost covers the header and payload; rawData keeps exactly those bytes.
    base->cost = kv::kHeaderLength + length;
    base->rawData = b.first(kv::kHeaderLength + length).toByteArray();
    // When sink() has no model for this packet, the frame is still consumed at its full cost but
    // flagged discardable.
    if (auto model = base->sink())
        return model;
    base->isDiscardable = true;
    return base;
}

QZResolveModelPtr KVDataResolver::resolveVersion(QByteArrayView b)
{
    if (b.size() < kv::kVersionQueryLength + 1)
        return nullptr;
    auto model = std::make_shared<KVProtocolVersionResolveModel>();
    // The version is the single byte after the query bytes; it is also stored as the model's
    // one-byte data.
    model->version = uint8_t(b[kv::kVersionQueryLength]);
    model->data = QByteArray(1, char(model->version));
    model->cost = kv::kVersionQueryLength + 1;
    model->rawData = b.first(model->cost).toByteArray();
    return model;
}
