/*
 * Parses the comma-separated virtual printer text into a VirtualPrinterConfig and describes the
 * GATT database each service kind offers. parseVirtualPrinterConfig splits the text into items and
 * hands each key to Parser's range-checked converters. It then checks combinations across items,
 * including that every omitted UUID appears in virtualGattLayout for the chosen kind.
 * virtualDataCharacteristic and virtualNotifyCharacteristic name characteristics from these same
 * layouts, so all three must change together. The framed layout uses the same UUID strings the
 * four-characteristic BLE service matches on.
 */
#include "printer_config.h"

#include <QSet>
#include <QStringList>

#include <cmath>

namespace {

const char kIsseService[] = "49535343-FE7D-4AE5-8FA9-9FAFD205E455";
const char kIsseWrite[] = "49535343-8841-43F4-A8D4-ECBE34729BB3";
const char kIsseNotify[] = "49535343-1E4D-4BD9-BA61-23C647249616";
const char kFramedService[] = "1B7E8251-2877-41C3-B46E-CF057C562023";
const char kFramedSsid[] = "ACA0EF7C-EEAA-48AD-9508-19A6CEF6B356";
const char kFramedPassword[] = "40B7DE33-93E4-4C8B-A876-D833B415A6CE";
const char kFramedSecurity[] = "CAC2ABA4-EDBB-4C4A-BBAF-0A84A5CD93A1";
const char kFramedCommand[] = "42B8DF34-94E5-4D8C-A978-D9745546B7BF";

// Latin-1 suffices because every UUID constant here is ASCII.
QZUUID uuid(const char *text) { return QZUUID::fromString(QString::fromLatin1(text)); }

// Carries the current item for error text. Each converter returns false after fail has written the
// message, so callers can write ok = p.integer(...). A null error leaves only the return value to
// report failure.
struct Parser {
    QString item;
    QString *error;

    bool fail(const QString &why)
    {
        if (error)
            *error = QStringLiteral("\"%1\": %2").arg(item, why);
        return false;
    }

    // Base 10 only, so "0x10" or "1e3" fail, and both bounds are inclusive. For example, "600"
    // against 0..512 fails with "expected a whole number from 0 to 512".
    bool integer(const QString &value, qint64 low, qint64 high, qint64 *out)
    {
        bool ok = false;
        const qint64 v = value.toLongLong(&ok, 10);
        if (!ok || v < low || v > high)
            return fail(QStringLiteral("expected a whole number from %1 to %2").arg(low).arg(high));
        *out = v;
        return true;
    }
    // Narrows to int only after the 64-bit range check, so the cast stays within the caller's int
    // bounds.
    bool integer(const QString &value, int low, int high, int *out)
    {
        qint64 v = 0;
        if (!integer(value, qint64(low), qint64(high), &v))
            return false;
        *out = int(v);
        return true;
    }
    bool number(const QString &value, double low, double high, double *out)
    {
        bool ok = false;
        const double v = value.toDouble(&ok);
        // NaN fails every comparison, so without isfinite a "nan" text would slip past both
        // bounds.
        if (!ok || !std::isfinite(v) || v < low || v > high)
            return fail(QStringLiteral("expected a number from %1 to %2").arg(QString::number(low, 'g', 10), QString::number(high, 'g', 10)));
        *out = v;
        return true;
    }
    // A bare item (no '=') means on; otherwise the value must match a listed word exactly, so "ON"
    // fails.
    bool flag(const QString &value, bool bare, bool *out)
    {
        static const QStringList on{"on", "true", "yes", "1"}, off{"off", "false", "no", "0"};
        if (bare || on.contains(value)) {
            *out = true;
            return true;
        }
        if (off.contains(value)) {
            *out = false;
            return true;
        }
        return fail(QStringLiteral("expected on or off"));
    }
};

// Accepts 17 characters with ':' or '-' (mixed allowed) at positions 2, 5, …, 14, or 12 characters
// with no separators; the result is 6 bytes in text order.
std::optional<QByteArray> parseAddress(QString text)
{
    if (text.size() == 17) {
        for (int i = 2; i < 17; i += 3)
            if (text[i] != QLatin1Char(':') && text[i] != QLatin1Char('-'))
                return std::nullopt;
        text.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
    }
    if (text.size() != 12)
        return std::nullopt;
    for (QChar c : text)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return std::nullopt;
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace

QString virtualAddressText(const QByteArray &address)
{
    // toHex with a separator gives lowercase pairs joined by colons, and toUpper turns them into
    // the documented form; an empty address gives an empty string.
    return QString::fromLatin1(address.toHex(':')).toUpper();
}

QString virtualServiceKindName(VirtualServiceKind kind)
{
    switch (kind) {
    case VirtualServiceKind::ff00:
        return QStringLiteral("ff00");
    case VirtualServiceKind::isse:
        return QStringLiteral("isse");
    case VirtualServiceKind::ffe0:
        return QStringLiteral("ffe0");
    case VirtualServiceKind::framed:
        return QStringLiteral("framed");
    case VirtualServiceKind::none:
        break;
    }
    return QStringLiteral("none");
}

QList<VirtualServiceLayout> virtualGattLayout(VirtualServiceKind kind, const QString &name)
{
    // Device information first: drivers must look past services that are not theirs.
    QList<VirtualServiceLayout> layout{
        {QZUUID::fromShort(0x180A),
         {{QZUUID::fromShort(0x2A29), QZPropertyRead, QByteArrayLiteral("Kestrel virtual printer")},
          {QZUUID::fromShort(0x2A24), QZPropertyRead, name.isEmpty() ? QByteArrayLiteral("unnamed") : name.toUtf8()}}}};
    const int writeBoth = QZPropertyWrite | QZPropertyWriteWithoutResponse;
    switch (kind) {
    case VirtualServiceKind::ff00:
        layout.append({QZUUID::fromShort(0xFF00),
                       {{QZUUID::fromShort(0xFF01), QZPropertyNotify, {}},
                        {QZUUID::fromShort(0xFF02), QZPropertyWriteWithoutResponse, {}},
                        {QZUUID::fromShort(0xFF03), QZPropertyNotify, {}}}});
        break;
    case VirtualServiceKind::isse:
        layout.append({uuid(kIsseService), {{uuid(kIsseWrite), writeBoth, {}}, {uuid(kIsseNotify), QZPropertyNotify, {}}}});
        break;
    case VirtualServiceKind::ffe0:
        layout.append({QZUUID::fromShort(0xFFE0),
                       {{QZUUID::fromShort(0xFFE1), writeBoth, {}}, {QZUUID::fromShort(0x0000), QZPropertyNotify, {}}}});
        break;
    case VirtualServiceKind::framed: {
        // The three settings characteristics are readable and writable, and security starts as one
        // zero byte. Command carries both write and notify, so it serves as both the data and the
        // notify characteristic.
        const int config = QZPropertyRead | QZPropertyWrite;
        layout.append({uuid(kFramedService),
                       {{uuid(kFramedSsid), config, {}},
                        {uuid(kFramedPassword), config, {}},
                        {uuid(kFramedSecurity), config, QByteArray(1, '\0')},
                        {uuid(kFramedCommand), QZPropertyWrite | QZPropertyNotify, {}}}});
        break;
    }
    case VirtualServiceKind::none:
        break;
    }
    return layout;
}

// Each UUID returned here must exist in virtualGattLayout for the same kind; none gives a null
// UUID.
QZUUID virtualDataCharacteristic(VirtualServiceKind kind)
{
    switch (kind) {
    case VirtualServiceKind::ff00:
        return QZUUID::fromShort(0xFF02);
    case VirtualServiceKind::isse:
        return uuid(kIsseWrite);
    case VirtualServiceKind::ffe0:
        return QZUUID::fromShort(0xFFE1);
    case VirtualServiceKind::framed:
        return uuid(kFramedCommand);
    case VirtualServiceKind::none:
        break;
    }
    return QZUUID();
}

QZUUID virtualNotifyCharacteristic(VirtualServiceKind kind)
{
    switch (kind) {
    case VirtualServiceKind::ff00:
        return QZUUID::fromShort(0xFF01);
    case VirtualServiceKind::isse:
        return uuid(kIsseNotify);
    case VirtualServiceKind::ffe0:
        return QZUUID::fromShort(0x0000);
    case VirtualServiceKind::framed:
        return uuid(kFramedCommand);
    case VirtualServiceKind::none:
        break;
    }
    return QZUUID();
}

std::optional<VirtualPrinterConfig> parseVirtualPrinterConfig(const QString &text, QString *error)
{
    // The length is checked before splitting and counts QChar units, not bytes.
    if (text.size() > kVirtualPrinterConfigMaxLength) {
        if (error)
            *error = QStringLiteral("virtual printer text longer than %1 characters").arg(kVirtualPrinterConfigMaxLength);
        return std::nullopt;
    }
    VirtualPrinterConfig spec;
    spec.text = text;
    QSet<QString> seen;
    bool perIntervalGiven = false;
    // Splitting on every comma means no value, a name included, can contain a comma.
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString item = raw.trimmed();
        if (item.isEmpty())
            continue;
        Parser p{item, error};
        // Only the first '=' splits, so a value may itself contain '='.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const bool bare = eq < 0;
        const QString key = (bare ? item : item.left(eq)).trimmed();
        const QString value = bare ? QString() : item.mid(eq + 1).trimmed();
        // The check uses the trimmed key, so "mtu=1, mtu =2" is a duplicate; omit is exempt so it
        // can repeat.
        if (key != QLatin1String("omit") && seen.contains(key)) {
            p.fail(QStringLiteral("%1 is given twice").arg(key));
            return std::nullopt;
        }
        seen.insert(key);
        static const QSet<QString> flags{"no-connect", "short-mfr", "protocol"};
        // Only the three flag keys may appear without '='.
        if (bare && !flags.contains(key)) {
            if (error)
                *error = QStringLiteral("\"%1\": expected key=value").arg(item);
            return std::nullopt;
        }

        bool ok = true;
        if (key == QLatin1String("name")) {
            // Once ok is false no later character fails again, so the first message is the one
            // kept.
            if (value.toUtf8().size() > 248)
                ok = p.fail(QStringLiteral("a name has at most 248 bytes"));
            for (QChar c : value)
                if (ok && c.category() == QChar::Other_Control)
                    ok = p.fail(QStringLiteral("a name has no control characters"));
            spec.name = value;
        } else if (key == QLatin1String("address")) {
            const auto address = parseAddress(value);
            ok = address ? true : p.fail(QStringLiteral("expected 6 bytes as DC:0D:30:11:22:33 or DC0D30112233"));
            if (address)
                spec.address = *address;
        } else if (key == QLatin1String("company")) {
            bool good = false;
            // toUInt fails on an empty rest, so "0x" alone is rejected, and the 0xFFFF check comes
            // before narrowing. For example, "0x1234" gives 4660.
            const uint v = value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? value.mid(2).toUInt(&good, 16)
                                                                                     : value.toUInt(&good, 10);
            ok = good && v <= 0xFFFF ? true : p.fail(QStringLiteral("expected a 16-bit number, decimal or 0x hex"));
            spec.company = quint16(v);
        } else if (key == QLatin1String("service")) {
            static const QList<std::pair<QString, VirtualServiceKind>> kinds{
                {"ff00", VirtualServiceKind::ff00},     {"isse", VirtualServiceKind::isse},
                {"ffe0", VirtualServiceKind::ffe0},     {"framed", VirtualServiceKind::framed},
                {"none", VirtualServiceKind::none}};
            // Kind names must match exactly in lower case; the last match sets spec.service.
            ok = false;
            for (const auto &[n, k] : kinds)
                if (value == n) {
                    spec.service = k;
                    ok = true;
                }
            if (!ok)
                p.fail(QStringLiteral("expected ff00, isse, ffe0, framed or none"));
        } else if (key == QLatin1String("mtu")) {
            ok = p.integer(value, 0, 512, &spec.mtu);
        } else if (key == QLatin1String("att-mtu")) {
            ok = p.integer(value, 23, 517, &spec.attMtu);
        } else if (key == QLatin1String("credits")) {
            ok = p.integer(value, 0, 255, &spec.credits);
        } else if (key == QLatin1String("grant")) {
            ok = p.integer(value, 1, 255, &spec.grant);
        } else if (key == QLatin1String("credit-policy")) {
            if (value == QLatin1String("consumed"))
                spec.creditPolicy = VirtualCreditPolicy::consumed;
            else if (value == QLatin1String("immediate"))
                spec.creditPolicy = VirtualCreditPolicy::immediate;
            else if (value == QLatin1String("none"))
                spec.creditPolicy = VirtualCreditPolicy::none;
            else
                ok = p.fail(QStringLiteral("expected consumed, immediate or none"));
        } else if (key == QLatin1String("pps")) {
            ok = p.number(value, 0.1, 1e6, &spec.link.pps);
        } else if (key == QLatin1String("interval")) {
            ok = p.number(value, 1, 4000, &spec.link.intervalMs);
        } else if (key == QLatin1String("per-interval")) {
            ok = p.integer(value, 1, 10000, &spec.link.perInterval);
            perIntervalGiven = true;
        } else if (key == QLatin1String("ack-delay")) {
            ok = p.number(value, 0, 60000, &spec.link.ackDelayMs);
        } else if (key == QLatin1String("grant-delay")) {
            ok = p.number(value, 0, 60000, &spec.link.grantDelayMs);
        } else if (key == QLatin1String("connect-delay")) {
            ok = p.number(value, 0, 60000, &spec.link.connectDelayMs);
        } else if (key == QLatin1String("rssi")) {
            ok = p.integer(value, -127, 20, &spec.rssi);
        } else if (key == QLatin1String("adv-interval")) {
            ok = p.number(value, 20, 10240, &spec.advIntervalMs);
        } else if (key == QLatin1String("drop-after")) {
            // These use the 64-bit overload, so the upper bound is 2^40; stop-credits-after alone
            // also accepts 0.
            ok = p.integer(value, qint64(1), qint64(1) << 40, &spec.faults.dropAfter);
        } else if (key == QLatin1String("drop-count")) {
            ok = p.integer(value, qint64(1), qint64(1) << 40, &spec.faults.dropCount);
        } else if (key == QLatin1String("power-on-after")) {
            ok = p.number(value, 1, 3600000, &spec.faults.powerOnAfterMs);
        } else if (key == QLatin1String("no-connect")) {
            ok = p.flag(value, bare, &spec.faults.noConnect);
        } else if (key == QLatin1String("nack-at")) {
            ok = p.integer(value, qint64(1), qint64(1) << 40, &spec.faults.nackAt);
        } else if (key == QLatin1String("stop-credits-after")) {
            ok = p.integer(value, qint64(0), qint64(1) << 40, &spec.faults.stopCreditsAfter);
        } else if (key == QLatin1String("omit")) {
            const QZUUID u = QZUUID::fromString(value);
            // Whatever QZUUID::fromString cannot read gives a null UUID, which is rejected here;
            // membership in the layout is checked only after all items are read.
            ok = !u.isNull() ? true : p.fail(QStringLiteral("expected a UUID such as FF02 or 49535343-8841-43F4-A8D4-ECBE34729BB3"));
            if (ok)
                spec.omit.append(u);
        } else if (key == QLatin1String("short-mfr")) {
            ok = p.flag(value, bare, &spec.shortMfr);
        } else if (key == QLatin1String("protocol")) {
            ok = p.flag(value, bare, &spec.protocol);
        } else if (key == QLatin1String("radio")) {
            // Unlike the flags, radio takes only on or off, not the true/yes/1 synonyms.
            if (value == QLatin1String("on") || value == QLatin1String("off"))
                spec.radioOff = value == QLatin1String("off");
            else
                ok = p.fail(QStringLiteral("expected on or off"));
        } else {
            // An unknown key rejects the whole text rather than being skipped.
            if (error)
                *error = QStringLiteral("\"%1\": unknown key %2").arg(item, key);
            return std::nullopt;
        }
        if (!ok)
            return std::nullopt;
    }

    // Messages for checks across items name no single item.
    auto reject = [&](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Both default to 0 and their ranges start above 0, so a positive value means the key was
    // given.
    if (spec.link.pps > 0 && spec.link.intervalMs > 0)
        return reject(QStringLiteral("pps and interval exclude each other"));
    if (perIntervalGiven && spec.link.intervalMs <= 0)
        return reject(QStringLiteral("per-interval needs interval"));
    // An interval without per-interval gets 6 packets per connection event.
    if (spec.link.intervalMs > 0 && !perIntervalGiven)
        spec.link.perInterval = 6;
    // An omitted characteristic must be one the printer would have offered.
    for (const QZUUID &u : spec.omit) {
        bool found = false;
        // Uses the final service and name, so item order does not matter. For example,
        // "omit=FF02,service=isse" is rejected because the isse layout has no FF02, while
        // device-information characteristics may be omitted for any kind.
        for (const VirtualServiceLayout &s : virtualGattLayout(spec.service, spec.name))
            for (const VirtualCharacteristicLayout &c : s.characteristics)
                found |= c.uuid == u;
        if (!found)
            return reject(QStringLiteral("\"omit=%1\": service %2 has no such characteristic")
                              .arg(u.toString(), virtualServiceKindName(spec.service)));
    }
    return spec;
}
