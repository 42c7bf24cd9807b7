/*
 * Implements percent escaping, the reading and writing of map text, and the typed accessors that
 * need more than one key lookup. Escaping works on UTF-8 bytes, so an escaped value never holds
 * the ";" or ":" separators that readMapText splits on. The models rest on KVMapContent's text,
 * integer and list accessors, so a missing key reads as empty or zero.
 */
#include "kvcontent.h"

#include <algorithm>
#include <array>

namespace {

// The unreserved set, built once.
const std::array<bool, 256> &unreserved()
{
    static const std::array<bool, 256> set = [] {
        std::array<bool, 256> s{};
        for (const char c : QByteArrayView("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~"))
            s[uint8_t(c)] = true;
        return s;
    }();
    return set;
}

int hexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

namespace kv {

QString percentEncode(const QString &value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QString out;
    // Three characters per byte is the worst case, where every byte is escaped.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const uint8_t b = uint8_t(c);
        // For example, a space becomes "%20" and "é" (UTF-8 C3 A9) becomes "%C3%A9".
        if (unreserved()[b]) {
            out.append(QLatin1Char(c));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[b >> 4]));
            out.append(QLatin1Char(hex[b & 0xF]));
        }
    }
    return out;
}

QString percentDecode(QStringView text)
{
    // Decode to bytes first: one character may span several escapes.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Needs two characters after the "%"; a shorter or non-hexadecimal tail falls through and
        // is kept literally.
        if (c == QLatin1Char('%') && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1].unicode());
            const int lo = hexValue(text[i + 2].unicode());
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2*16+15 = 47, the byte for "/".
                bytes.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        // ASCII, including a "%" that did not start a valid escape, goes in as one byte.
        if (c.unicode() < 0x80) {
            bytes.append(char(c.unicode()));
        } else {
            // Characters written unescaped are kept as they are.
            const QChar pair[2] = {c, i + 1 < text.size() ? text[i + 1] : QChar()};
            // A high surrogate followed by a low one is encoded together as one character and both
            // are consumed.
            const bool surrogate = c.isHighSurrogate() && pair[1].isLowSurrogate();
            bytes.append(QStringView(pair, surrogate ? 2 : 1).toUtf8());
            if (surrogate)
                ++i;
        }
    }
    // Escaped multi-byte sequences join here: "%C3%A9" becomes the two bytes C3 A9 and then one
    // "é".
    return QString::fromUtf8(bytes);
}

QVariantMap readMapText(QStringView text)
{
    QVariantMap map;
    // Empty text or a trailing ";" yields an empty piece, which has one part and is skipped. A
    // value holding an unescaped ":" splits into three parts and is dropped.
    for (const QStringView piece : text.split(QLatin1Char(';'))) {
        const auto parts = piece.split(QLatin1Char(':'));
        if (parts.size() != 2)
            continue;
        // Keys are taken as written; only values are unescaped.
        map.insert(parts[0].toString(), percentDecode(parts[1]));
    }
    return map;
}

QString writeMapText(const QVariantMap &map)
{
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Values set as numbers or booleans are left out. QVariantMap is ordered by key, so
        // entries come out sorted by key.
        if (it.value().typeId() != QMetaType::QString)
            continue;
        entries.append(it.key() + QLatin1Char(':') + percentEncode(it.value().toString()));
    }
    return entries.join(QLatin1Char(';'));
}

} // namespace kv

KVMapContent::KVMapContent(const QString &text)
{
    // Without a ":", no piece can have two parts, so parsing would yield nothing.
    if (text.contains(QLatin1Char(':')))
        innerDictionary = kv::readMapText(text);
}

QStringList KVMapContent::list(const QString &key) const
{
    const QString t = text(key);
    // Splitting an empty string would give one empty item, so empty text gives an empty list
    // instead.
    return t.isEmpty() ? QStringList() : t.split(QLatin1Char(','));
}

std::vector<KVCodeDescription> KVCodeDescription::list(const QStringList &items)
{
    std::vector<KVCodeDescription> out;
    for (const QString &item : items) {
        bool ok = false;
        // Trimmed so " 12" parses; an item that is not a number gets code 0, and its text is kept
        // untrimmed.
        const qint64 code = item.trimmed().toLongLong(&ok);
        out.push_back({ok ? code : 0, item});
    }
    return out;
}

KVWiFiSTAConfig KVWiFiSTAConfig::initWith(const QString &ssid, const QString &password, qint64 encrytion)
{
    KVWiFiSTAConfig c;
    c.setValue("sta_ssid", ssid);
    c.setValue("sta_key", password);
    // Stored as decimal text, because writeMapText writes only string values.
    c.setValue("sta_encr", QString::number(encrytion));
    c.setFlag("sta_ip_dhcp", true);
    return c;
}

KVWiFiConfig::Mode KVWiFiConfig::mode() const
{
    // Case-sensitive exact match; any other text, or a missing key, gives Unknown.
    const QString m = text("wifi_mode");
    if (m == QLatin1String("STA"))
        return STA;
    if (m == QLatin1String("AP"))
        return AP;
    if (m == QLatin1String("AP&STA"))
        return APAndSTA;
    return Unknown;
}

std::vector<qint64> KVInkjetCalibration::values() const
{
    std::vector<qint64> out;
    for (const char *k : {"A", "B", "C", "D", "E", "F"})
        out.push_back(integer(QLatin1String(k)));
    return out;
}

QString KVFileDescription::sliceDescription(quint64 addr, quint64 len) const
{
    return QStringLiteral("%1;%2:%3;%4:%5").arg(protocolDescription(), QStringLiteral("addr")).arg(addr).arg(QStringLiteral("len")).arg(len);
}

// SkipEmptyParts drops the empty items that "a,,b" or an empty value would give.
QStringList NorvikHandshakeContent::supports() const { return text("support").toLower().split(QLatin1Char(','), Qt::SkipEmptyParts); }

int NorvikHandshakeContent::preferredPrintCompressType() const
{
    const QString c = text("print_compress");
    if (c.contains(QLatin1Char('2')))
        return 2;
    if (c.contains(QLatin1Char('1')))
        return 1;
    return 0;
}

std::optional<NorvikPrintJobProgressModel> NorvikPrintJobProgressModel::fromData(QByteArrayView d)
{
    // Bytes past the ninth are ignored.
    if (d.size() < kLength)
        return std::nullopt;
    // Cast through uint8_t first so bytes of 0x80 and above are not sign-extended; bytes 34 12 at
    // 1..2 give taskId 0x1234.
    auto u = [&](qsizetype at) { return unsigned(uint8_t(d[at])); };
    NorvikPrintJobProgressModel m;
    m.type = uint8_t(u(0));
    m.taskId = uint16_t(u(1) | u(2) << 8);
    m.pageIndex = uint16_t(u(3) | u(4) << 8);
    m.receivedDataLength = uint32_t(u(5) | u(6) << 8 | u(7) << 16 | u(8) << 24);
    return m;
}

QString NorvikPrintJobProgressModel::description() const
{
    return QString::asprintf("NorvikPrintJobProgress type: %u taskId: %u pageIndex: %u receivedDataLength: %u", unsigned(type),
                             unsigned(taskId), unsigned(pageIndex), unsigned(receivedDataLength));
}

QByteArray NorvikDefaultPrintJobPage::readSlice(quint64 offset, quint64 length) const
{
    const quint64 size = quint64(data_.size());
    // The check also keeps size - offset from wrapping below zero.
    if (offset >= size)
        return {};
    // Size 10, offset 8, length 5: n = min(5, 2) = 2 bytes.
    const quint64 n = std::min(length, size - offset);
    return data_.mid(qsizetype(offset), qsizetype(n));
}

QVariantMap NorvikDefaultPrintJobPage::dicDescription() const
{
    // Numbers are turned into strings because writeMapText skips non-string values.
    return {{"task_id", QString::number(taskId_)}, {"page_index", QString::number(pageIndex_)}, {"length", QString::number(length())}};
}

QVariantMap NorvikDefaultPrintJob::dicDescription() const
{
    // page_num is the count of pages held; values are strings so that writeMapText keeps them.
    return {{"task_id", QString::number(taskId)}, {"user", user}, {"type", type}, {"copies", QString::number(copies)},
            {"page_num", QString::number(pages.size())}};
}
