/*
 * Builds the bytes of each printer request. The kv helpers supply the header checksum, the payload
 * CRC and optional LZO compression, and KVDataFrame encodes the typed values that text commands
 * carry. The name tables turn command names into their list positions and back. Each task subclass
 * overrides payload(), and getTaskData() hands the result to basePackageData(), which compresses
 * it, checks its length and prepends the 18-byte header. Any failure along that path yields an
 * empty QByteArray rather than a partial frame.
 */
#include "kvframe.h"

#include <QHash>

#include <lzo/lzo1x.h>

#include <array>
#include <cstring>
#include <vector>

#include "crc32.h"
#include "qzlog.h"

namespace {

// Writes the low `bytes` bytes of value, least significant first, and drops any higher bits; value
// 0x1234 with bytes 2 appends 0x34 then 0x12.
void appendLe(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// One name table: numbers are the positions; the reverse map is built once.
struct NameTable {
    std::vector<QString> names;
    QHash<QString, int> numbers;

    // Inserting into the hash before push_back makes size() equal the new name's index; a repeated
    // name would map to its later index while both copies stay in names.
    explicit NameTable(std::initializer_list<const char *> list)
    {
        for (const char *name : list) {
            numbers.insert(QString::fromLatin1(name), int(names.size()));
            names.push_back(QString::fromLatin1(name));
        }
    }
    int number(const QString &name) const { return numbers.value(name, -1); }
    // Negative or out-of-range numbers give a null QString, which KVSessionTextTask::payload()
    // treats as an unbuildable request.
    QString name(int number) const { return number >= 0 && size_t(number) < names.size() ? names[size_t(number)] : QString(); }
};

const NameTable &doTable()
{
    // Built once on first call (a function-local static), so later calls share one table; a name's
    // position is its number, so inserting or reordering entries shifts every later number.
    static const NameTable t{"reset_printer", "start_load_list", "stop_load_list", "shutter", "print_local_image",
                             "file_delete", "filter_sync", "start_wifi_scan", "stop_wifi_scan", "restart_wifi",
                             "restart_eth", "print_calib_pages", "inkjet_calib_update", "inkhead_clean",
                             "inkhead_deep_clean", "print_ramping_pages", "configguration_page", "save_param_zone",
                             "cancel_print", "factory_default", "shutdown", "print_relative_calib_pages",
                             "new_print_job", "job_cancel", "job_complete", "driver_doc_complete"};
    return t;
}

const NameTable &valTable()
{
    // Positions here match the KVValKey enum in the header, e.g. task_end is 1, bat_ratio 8 and
    // sys_tick 31.
    static const NameTable t{"task_info", "task_end", "pack_length", "device_status", "file_info", "printer_version",
                             "printer_second_version", "serial_no", "bat_ratio", "density", "speed", "printer_model",
                             "printer_name", "power_voltage", "print_width", "file_ctx", "thumbnail", "file_rename",
                             "machineparam", "icc_identity", "default_icc_identity", "paper_identity", "wifi_config",
                             "wifi_status", "eth_config", "eth_status", "inkjet_calib", "black_inkbox_info",
                             "color_inkbox_info", "black_toner_info", "bt_name", "sys_tick", "mileage",
                             "inkjet_calib_relative", "job_list", "job_detail", "page_info"};
    return t;
}

const NameTable &autoResponseTable()
{
    // Numbered independently of the other tables: device_status is 1 here but 3 in the value
    // table.
    static const NameTable t{"print_phase", "device_status", "file_info", "stop_load_list", "wifi_scan", "progress",
                             "print_job_progress", "job_cancel"};
    return t;
}

const NameTable &fileTable()
{
    static const NameTable t{"ota", "ota_second", "music", "wifi_firm", "font", "print", "icc", "filter", "log",
                             "camera", "image", "norvikpdl"};
    return t;
}

} // namespace

namespace kv {

// Stops early if the view is shorter than 17 bytes; example: bytes summing to 0x1A3 give 0xA3.
uint8_t headerChecksum(QByteArrayView header17)
{
    unsigned sum = 0;
    for (qsizetype i = 0; i < 17 && i < header17.size(); ++i)
        sum += uint8_t(header17[i]);
    return uint8_t(sum & 0xFF);
}

uint32_t payloadCrc(QByteArrayView payload) { return CRC32(0xFFFFFFFFu, payload.data(), size_t(payload.size())); }

std::optional<QByteArray> lzoCompress(QByteArrayView data)
{
    // lzo_init runs only on the first call and its result is cached, so one failed init makes
    // every later call return nullopt.
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready)
        return std::nullopt;
    // The library's own worst case for incompressible input.
    QByteArray out(data.size() + data.size() / 16 + 67, Qt::Uninitialized);
    // The work memory is allocated per call, so separate calls never share it.
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint outLength = lzo_uint(out.size());
    // outLength goes in as the buffer capacity and comes back as the compressed size; a reported
    // size above the capacity is also rejected.
    if (lzo1x_1_compress(reinterpret_cast<const unsigned char *>(data.data()), lzo_uint(data.size()),
                         reinterpret_cast<unsigned char *>(out.data()), &outLength, work.data()) != LZO_E_OK
        || outLength > lzo_uint(out.size()))
        return std::nullopt;
    out.truncate(qsizetype(outLength));
    return out;
}

} // namespace kv

KVDataFrame KVDataFrame::string(const QString &text) { return {TypeText, 0, text.toUtf8()}; }

KVDataFrame KVDataFrame::byte(uint8_t value) { return {TypeNumber, 0, QByteArray(1, char(value))}; }

KVDataFrame KVDataFrame::uint16(uint16_t value)
{
    QByteArray d;
    appendLe(d, value, 2);
    return {TypeNumber, 0, d};
}

KVDataFrame KVDataFrame::uint32(uint32_t value)
{
    QByteArray d;
    appendLe(d, value, 4);
    return {TypeNumber, 0, d};
}

// Layout is 0x01, the key as two little-endian bytes, one size byte from getKeyValueSize, then
// value as given, neither padded nor cut to that size; key 9 starts 01 09 00 40.
KVDataFrame KVDataFrame::key(uint16_t key, const QByteArray &value)
{
    QByteArray d(1, '\x01');
    appendLe(d, key, 2);
    d.append(char(getKeyValueSize(key)));
    d.append(value);
    return {TypeKey, 0, d};
}

// Keys not listed get 32.
int KVDataFrame::getKeyValueSize(unsigned key)
{
    switch (key) {
    case 9: return 64;
    case 107: return 12;
    case 203:
    case 468: return 1;
    case 400:
    case 401: return 4;
    default: return 32;
    }
}

// Emits type, status and a two-byte little-endian length before the data; the largest accepted
// data, 65535 bytes, makes a 65539-byte result, so the enclosing frame's own length check still
// applies.
std::optional<QByteArray> KVDataFrame::getData() const
{
    if (data.size() > kv::kMaxPayload)
        return std::nullopt;
    QByteArray out;
    out.reserve(4 + data.size());
    out.append(char(frameType));
    out.append(char(status));
    appendLe(out, quint64(data.size()), 2);
    out.append(data);
    return out;
}

int KVCmdHelper::doCmdType(const QString &name) { return doTable().number(name); }
int KVCmdHelper::valCmdType(const QString &name) { return valTable().number(name); }
int KVCmdHelper::autoResponseCmdType(const QString &name) { return autoResponseTable().number(name); }
int KVCmdHelper::fileType(const QString &name) { return fileTable().number(name); }
QString KVCmdHelper::doStringKey(int number) { return doTable().name(number); }
QString KVCmdHelper::valStringKey(int number) { return valTable().name(number); }
QString KVCmdHelper::autoResponseStringKey(int number) { return autoResponseTable().name(number); }
QString KVCmdHelper::fileTypeStringKey(int number) { return fileTable().name(number); }

// A null text gives the default Range, location -1 and length 0; otherwise the first match's
// offset and the needle's length.
KVCmdHelper::Range KVCmdHelper::findString(const char *text, QByteArrayView data)
{
    if (!text)
        return {};
    const QByteArrayView needle(text, qsizetype(std::strlen(text)));
    const qsizetype at = data.indexOf(needle);
    return at < 0 ? Range{} : Range{at, needle.size()};
}

QByteArray KVSessionTask::basePackageData(const QByteArray &payload) const
{
    QByteArray body = payload;
    // The compressed bytes replace the payload entirely, and a compression failure drops the whole
    // frame.
    if (compressType == kv::CompressLzo) {
        auto packed = kv::lzoCompress(payload);
        if (!packed)
            return {};
        body = *packed;
    }
    // The limit applies after compression, so a payload that grows under LZO can exceed it.
    if (body.size() > kv::kMaxPayload) {
        QZ_LOG("frame payload of %lld bytes exceeds 65535, not sent", (long long)body.size());
        return {};
    }
    QByteArray out;
    out.reserve(kv::kHeaderLength + body.size());
    out.append(kv::kMagic, kv::kMagicLength);
    out.append(char(cmdType));
    // handshakeId fills the high nibble and options the low one, masked to a byte; handshakeId 3
    // with options 4 gives 0x34.
    out.append(char(((handshakeId << 4) | options) & 0xFF));
    out.append(char(packageId));
    appendLe(out, quint64(body.size()), 2);
    out.append(char(dataCheckType));
    out.append(char(compressType));
    // The CRC covers the body as sent (compressed when LZO is on); without CRC32 checking the
    // field is 0xFFFFFFFF.
    appendLe(out, dataCheckType == kv::CheckCrc32 ? kv::payloadCrc(body) : 0xFFFFFFFFu, 4);
    // out now holds exactly 17 bytes (6+1+1+1+2+1+1+4), so the checksum covers the whole header
    // and becomes its 18th byte.
    out.append(char(kv::headerChecksum(out)));
    out.append(body);
    return out;
}

QByteArray KVSessionTask::getTaskData() const
{
    const auto p = payload();
    // An empty but present payload is still framed, with a zero length; only nullopt gives no
    // bytes.
    return p ? basePackageData(*p) : QByteArray();
}

KVSessionTextTask::KVSessionTextTask(uint8_t packageId, uint8_t handshakeId, QString majorType, std::optional<int> minorType,
                                     std::optional<KVDataFrame> dataFrame, QString (*minorName)(int))
    : KVSessionTask(packageId, handshakeId), majorType(std::move(majorType)), minorType(minorType),
      dataFrame(std::move(dataFrame)), minorName_(minorName)
{
    cmdType = kv::CmdText;
}

std::optional<QByteArray> KVSessionTextTask::payload() const
{
    QByteArray out = majorType.toUtf8();
    // Key tasks pass no name function, so only the major text and CR LF are sent; with the do
    // table and minorType 3 the line is the major text, a space, "shutter", CR LF.
    if (minorName_) {
        const QString minor = minorType ? minorName_(*minorType) : QString();
        // A missing minorType also yields a null name and so no frame.
        if (minor.isNull())
            return std::nullopt; // a request the printer could not read
        out.append(' ');
        out.append(minor.toUtf8());
    }
    out.append("\r\n");
    if (dataFrame) {
        const auto bytes = dataFrame->getData();
        if (!bytes)
            return std::nullopt;
        out.append(*bytes);
    }
    return out;
}

KVSessionPrintDataSliceTask::KVSessionPrintDataSliceTask(uint8_t packageId, uint8_t handshakeId, uint16_t taskId,
                                                         uint16_t height, QByteArray data)
    : KVSessionTask(packageId, handshakeId), taskId(taskId), height(height), data(std::move(data))
{
    cmdType = kv::CmdPrintData;
}

std::optional<QByteArray> KVSessionPrintDataSliceTask::payload() const
{
    QByteArray out;
    // No length field for the data; the receiver gets its size from the frame length minus these 4
    // bytes.
    appendLe(out, taskId, 2);
    appendLe(out, height, 2);
    out.append(data);
    return out;
}

KVSessionFileDataSliceTask::KVSessionFileDataSliceTask(uint8_t packageId, uint8_t handshakeId, uint32_t offset, QByteArray data)
    : KVSessionTask(packageId, handshakeId), offset(offset), data(std::move(data))
{
    cmdType = kv::CmdFileData;
}

std::optional<QByteArray> KVSessionFileDataSliceTask::payload() const
{
    // Guards the 4-byte length field; basePackageData still enforces 65535 on the whole payload.
    if (quint64(data.size()) > 0xFFFFFFFFu)
        return std::nullopt;
    QByteArray out;
    appendLe(out, offset, 4);
    appendLe(out, quint64(data.size()), 4);
    out.append(data);
    return out;
}

NorvikJobPageSliceTask::NorvikJobPageSliceTask(uint8_t handshakeId, std::shared_ptr<const NorvikPrintJobPageSource> task,
                                               uint32_t offset, uint16_t length)
    : KVSessionTask(task ? uint8_t(task->taskId() & 0xFF) : 0, handshakeId), task(std::move(task)), offset(offset), length(length)
{
    cmdType = kv::CmdJobPageSlice;
}

QString NorvikJobPageSliceTask::identity() const
{
    // Offset is not included, so every slice of one page shares this identity.
    return task ? QStringLiteral("print_slice_v2_%1_%2").arg(task->taskId()).arg(task->pageIndex()) : QString();
}

std::optional<QByteArray> NorvikJobPageSliceTask::payload() const
{
    if (!task)
        return std::nullopt;
    // The length field below records the size actually returned, which may differ from the
    // requested length.
    const QByteArray slice = task->readSlice(offset, length);
    if (slice.size() > 0xFFFF)
        return std::nullopt;
    QZ_LOG("pageIndex: %u taskId: %u", unsigned(task->pageIndex()), unsigned(task->taskId()));
    QByteArray out;
    appendLe(out, task->taskId(), 2);
    appendLe(out, task->pageIndex(), 2);
    appendLe(out, offset, 4);
    appendLe(out, quint64(slice.size()), 2);
    out.append(slice);
    return out;
}

NorvikSessionHandshakeTask::NorvikSessionHandshakeTask(uint8_t packageId, uint8_t handshakeId, QString protocolDescription)
    : KVSessionTask(packageId, handshakeId), protocolDescription(std::move(protocolDescription))
{
    cmdType = kv::CmdHandshake;
}

NorvikSessionActiveTestTask::NorvikSessionActiveTestTask(uint8_t packageId, uint8_t handshakeId)
    : KVSessionTask(packageId, handshakeId)
{
    cmdType = kv::CmdActiveTest;
}

std::optional<QByteArray> NorvikSessionActiveTestTask::payload() const
{
    // Uses the whole handshakeId in decimal, not just its low 4 bits; handshakeId 5 gives "id:5".
    return QStringLiteral("id:%1").arg(handshakeId).toUtf8();
}
