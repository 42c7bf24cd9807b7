/*
 * Converts between QZUUID and text. UUIDs in the Bluetooth base range print as four hex digits,
 * and 4- and 8-digit hex texts are placed onto that base.
 */
#include "platform.h"

namespace {
// Bluetooth base UUID: 0000xxxx-0000-1000-8000-00805F9B34FB.
const QUuid kBase(0x00000000, 0x0000, 0x1000, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB);

// True only when the UUID differs from the base in nothing but the low 16 bits of data1.
bool isBaseRange(const QUuid &u)
{
    return (u.data1 & 0xFFFF0000u) == 0 && u.data2 == kBase.data2 && u.data3 == kBase.data3 &&
           std::equal(std::begin(u.data4), std::end(u.data4), std::begin(kBase.data4));
}
} // namespace

QZUUID QZUUID::fromShort(quint16 value)
{
    QUuid u = kBase;
    u.data1 = value;
    return QZUUID(u);
}

QZUUID QZUUID::fromString(const QString &text)
{
    const QString t = text.trimmed();
    if (t.size() == 4) {
        bool ok = false;
        const uint v = t.toUInt(&ok, 16);
        // Four hex digits such as "1234" become 00001234-0000-1000-8000-00805F9B34FB; text that is
        // not hex gives a null UUID.
        return ok ? fromShort(static_cast<quint16>(v)) : QZUUID();
    }
    if (t.size() == 8) { // 32-bit form
        bool ok = false;
        const uint v = t.toUInt(&ok, 16);
        if (!ok)
            return QZUUID();
        QUuid u = kBase;
        u.data1 = v;
        return QZUUID(u);
    }
    return QZUUID(QUuid::fromString(t));
}

QString QZUUID::toString() const
{
    if (uuid_.isNull())
        return QString();
    // Only 16-bit base values are shortened, so a value from eight digits with its high bits set
    // prints in full.
    if (isBaseRange(uuid_))
        return QStringLiteral("%1").arg(uuid_.data1, 4, 16, QLatin1Char('0')).toUpper();
    return uuid_.toString(QUuid::WithoutBraces).toUpper();
}
