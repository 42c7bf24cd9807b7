#pragma once
// Key/value texts of the printer message protocol: "key:value;key:value", values
// percent-encoded (every byte outside A-Z a-z 0-9 - _ . ~ as %XX of its UTF-8), keys
// as they are. KVMapContent reads and writes them; the models below give the keys of
// each reply kind typed accessors.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVariantMap>


#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kvframe.h"

namespace kv {
QString percentEncode(const QString &value);
// Malformed escapes ("%" not followed by two hexadecimal digits) stay as written;
// decoded bytes that are not UTF-8 become U+FFFD.
QString percentDecode(QStringView text);
// Entries split at ";" then ":"; a piece that is not exactly key:value is skipped;
// later keys win.
QVariantMap readMapText(QStringView text);
// Text values only, in the map's order.
QString writeMapText(const QVariantMap &map);
} // namespace kv

class KVMapContent {
public:
    KVMapContent() = default;
    // Read only when the text holds a ":"; otherwise the map stays empty.
    explicit KVMapContent(const QString &text);
    virtual ~KVMapContent() = default;

    QVariantMap innerDictionary;

    QVariant value(const QString &key) const { return innerDictionary.value(key); }
    void setValue(const QString &key, const QVariant &value) { innerDictionary.insert(key, value); }
    QString protocolDescription() const { return kv::writeMapText(innerDictionary); }

    bool contains(const QString &key) const { return innerDictionary.contains(key); }
    QString text(const QString &key) const { return innerDictionary.value(key).toString(); }
    // "ON" is true, anything else (or nothing) false.
    bool flag(const QString &key) const { return text(key) == QLatin1String("ON"); }
    void setFlag(const QString &key, bool on) { setValue(key, on ? QStringLiteral("ON") : QStringLiteral("OFF")); }
    // A decimal integer; 0 when missing or not a number.
    qint64 integer(const QString &key) const { return text(key).trimmed().toLongLong(); }
    // Items split at ","; empty when missing or empty.
    QStringList list(const QString &key) const;
};

// An error or status code in a list: the code as a number when it is one, and the item.
struct KVCodeDescription {
    qint64 code = 0;
    QString text;
    static std::vector<KVCodeDescription> list(const QStringList &items);
};

struct KVMilleageInfo {
    qint64 maxMilleage = 0;
    qint64 surplusMilleage = 0;
    QString unit;
};

class KVPrinterStatus : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QString workStatus() const { return text("work_status"); }
    std::vector<KVCodeDescription> errors() const { return KVCodeDescription::list(list("err")); }
};

class KVPrintPhase : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    qint64 taskId() const { return integer("id"); }
    qint64 pageNumber() const { return integer("num_index"); }
    qint64 pageCount() const { return integer("num_total"); }
    qint64 copyNumber() const { return integer("copy_index"); }
    qint64 copyCount() const { return integer("copy_total"); }
    QString type() const { return text("type"); }
    std::vector<KVCodeDescription> errors() const { return KVCodeDescription::list(list("err")); }
};

class NorvikUpgradePhase : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QString type() const { return text("type"); }
    QString status() const { return text("status"); }
    qint64 progress() const { return integer("progress"); }
};

class NorvikJobCancelAutoResponseModel : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    qint64 taskId() const { return integer("task_id"); }
    bool success() const { return text("result") == QLatin1String("success"); }
};

class NorvikJobListModel : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QStringList jobs() const { return list("list"); }
};

class NorvikJobDetailModel : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QString type() const { return text("type"); }
    QString user() const { return text("user"); }
    QString jobStatus() const { return text("job_status"); }
    // A job is cancelable unless the printer says otherwise.
    bool cancelable() const { return !contains("cancelable") || text("cancelable") == QLatin1String("true"); }
};

class NorvikCancelJobResultModel : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QString status() const { return text("status"); }
};

class NorvikSetJobPageResultModel : public NorvikCancelJobResultModel {
public:
    using NorvikCancelJobResultModel::NorvikCancelJobResultModel;
};

class NorvikCreatePrintJobResultModel : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QString status() const { return text("status"); }
    QStringList errors() const { return list("error"); }
    QString userName() const { return text("user_name"); }
    qint64 printPort() const { return integer("print_port"); }
    qint64 taskId() const { return integer("task_id"); }
};

// Station and access-point settings share their shape; `p` is "sta_" or "ap_".
class KVWiFiLinkConfig : public KVMapContent {
public:
    KVWiFiLinkConfig(const char *prefix, const QString &text = {}) : KVMapContent(text), p(QLatin1String(prefix)) {}
    QString ssid() const { return text(p + "ssid"); }
    QString key() const { return text(p + "key"); }
    qint64 encryption() const { return integer(p + "encr"); }
    bool ipDhcp() const { return flag(p + "ip_dhcp"); }
    QString ip() const { return text(p + "ip"); }
    QString gateway() const { return text(p + "gateway"); }
    QString netmask() const { return text(p + "netmask"); }
    QString countryCode() const { return text("country_code"); }

protected:
    QString p;
};

class KVWiFiSTAConfig : public KVWiFiLinkConfig {
public:
    explicit KVWiFiSTAConfig(const QString &text = {}) : KVWiFiLinkConfig("sta_", text) {}
    // A request to join a network, with addresses by DHCP.
    static KVWiFiSTAConfig initWith(const QString &ssid, const QString &password, qint64 encrytion);
    bool dnsDhcp() const { return flag("sta_dns_dhcp"); }
    QString primaryDns() const { return text("sta_pridns"); }
    QString secondaryDns() const { return text("sta_secdns"); }
};

class KVWiFiAPConfig : public KVWiFiLinkConfig {
public:
    explicit KVWiFiAPConfig(const QString &text = {}) : KVWiFiLinkConfig("ap_", text) {}
};

class KVWiFiConfig : public KVMapContent {
public:
    enum Mode { Unknown, STA, AP, APAndSTA };
    explicit KVWiFiConfig(const QString &text = {}) : KVMapContent(text), sta(text), ap(text) {}
    Mode mode() const;
    KVWiFiSTAConfig sta;
    KVWiFiAPConfig ap;
};

class KVWiFiStatus : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QString mac() const { return text("wifi_mac"); }
    bool staConnected() const { return text("sta_status") == QLatin1String("connected"); }
    bool apConnected() const { return text("ap_status") == QLatin1String("connected"); }
    qint64 rssi() const { return integer("rssi"); }
};

class KVEthernetConfig : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    bool ipDhcp() const { return flag("ip_dhcp"); }
    QString ip() const { return text("ip"); }
    QString ipv6() const { return text("ipv6"); }
    QString gateway() const { return text("gateway"); }
    QString netmask() const { return text("netmask"); }
    bool dnsDhcp() const { return flag("dns_dhcp"); }
    QString primaryDns() const { return text("pridns"); }
    QString secondaryDns() const { return text("secdns"); }
};

class KVEthernetStatus : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QString mac() const { return text("mac"); }
    bool connected() const { return text("status") == QLatin1String("connected"); }
};

class KVHotspot : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    qint64 apNumber() const { return integer("ap_num"); }
    QString ssid() const { return text("ssid"); }
    qint64 encryption() const { return integer("encr"); }
    qint64 rssi() const { return integer("rssi"); }
};

class KVInkjetCalibration : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    // The six values "A" to "F", in that order.
    std::vector<qint64> values() const;
};

class KVInkBoxInfo : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    KVMilleageInfo milleage() const { return {integer("max_mileage"), integer("surplus_mileage"), text("mileage_unit")}; }
};

class KVBlackInkBoxInfo : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QString status() const { return text("status"); }
    QString uid() const { return text("uid"); }
    QString description() const { return text("desp"); }
    QString type() const { return text("type"); }
    qint64 maxCapacity() const { return integer("max_cap"); }
    qint64 surplus() const { return integer("surplus"); }
};

class KVColorInkBoxInfo : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QString status() const { return text("status"); }
    QString uid() const { return text("uid"); }
    QString description() const { return text("desp"); }
    QString type() const { return text("type"); }
    // Cyan, magenta, yellow: 'c', 'm' or 'y'.
    qint64 maxCapacity(char ink) const { return integer(QStringLiteral("max_cap_") + QLatin1Char(ink)); }
    qint64 surplus(char ink) const { return integer(QStringLiteral("surplus_") + QLatin1Char(ink)); }
};

class KVBlackTonerInfo : public KVBlackInkBoxInfo {
public:
    using KVBlackInkBoxInfo::KVBlackInkBoxInfo;
    QString unit() const { return text("unit"); }
};

class KVFileDescription : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QString type() const { return text("type"); }
    qint64 packLength() const { return integer("pack_length"); }
    QString partition() const { return text("partition"); }
    QString name() const { return text("name"); }
    QString md5() const { return text("md5"); }
    qint64 total() const { return integer("total"); }
    qint64 id() const { return integer("id"); }
    qint64 length() const { return integer("length"); }
    bool isKeyFrame() const { return text("attr_key_frame") == QLatin1String("TRUE"); }
    qint64 number() const { return integer("no"); }
    QString crc() const { return text("crc"); }
    QString iccIdentity() const { return text("icc_identity"); }
    qint64 taskId() const { return integer("task_id"); }
    QString taskFile() const { return text("task_file"); }
    qint64 address() const { return integer("addr"); }
    qint64 len() const { return integer("len"); }
    // The description of one slice of the file: this map text, then addr and len.
    QString sliceDescription(quint64 addr, quint64 len) const;
};

class NorvikHandshakeContent : public KVMapContent {
public:
    using KVMapContent::KVMapContent;
    QString id() const { return text("id"); }
    qint64 compressType() const { return integer("compress_type"); }
    // Lower-cased, split at ",".
    QStringList supports() const;
    bool printRelativeCalib() const { return flag("print_relative_calib"); }
    bool userPortEnable() const { return flag("user_port"); }
    // 2 when "print_compress" names 2, else 1 when it names 1, else 0.
    int preferredPrintCompressType() const;
};

// Read from binary reply data: type (1 byte), task id and page index (2 bytes each),
// received length (4 bytes), little-endian.
struct NorvikPrintJobProgressModel {
    static constexpr qsizetype kLength = 9;
    uint8_t type = 0;
    uint16_t taskId = 0;
    uint16_t pageIndex = 0;
    uint32_t receivedDataLength = 0;
    // None when fewer than 9 bytes are given.
    static std::optional<NorvikPrintJobProgressModel> fromData(QByteArrayView data);
    QString description() const;
};

// A print job as a request describes it, and its pages, which job page slices read.
class NorvikDefaultPrintJobPage : public NorvikPrintJobPageSource {
public:
    NorvikDefaultPrintJobPage(uint16_t taskId, uint16_t pageIndex, QByteArray data)
        : taskId_(taskId), pageIndex_(pageIndex), data_(std::move(data))
    {
    }
    uint16_t taskId() const override { return taskId_; }
    uint16_t pageIndex() const override { return pageIndex_; }
    quint64 length() const { return quint64(data_.size()); }
    // The bytes from `offset`, at most `length` of them; empty past the end.
    QByteArray readSlice(quint64 offset, quint64 length) const override;
    QVariantMap dicDescription() const;
    QString protocolDescription() const { return kv::writeMapText(dicDescription()); }

private:
    uint16_t taskId_;
    uint16_t pageIndex_;
    QByteArray data_;
};

class NorvikDefaultPrintJob {
public:
    uint16_t taskId = 0;
    QString user;
    QString type = QStringLiteral("print");
    unsigned copies = 1;
    std::vector<std::shared_ptr<NorvikDefaultPrintJobPage>> pages;

    QVariantMap dicDescription() const;
    QString protocolDescription() const { return kv::writeMapText(dicDescription()); }
};
