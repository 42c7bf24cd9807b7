/*
 * Validators, version packing, hex decoding, grapheme-based substrings, trimming and digests, each
 * a free function over QString. The validators share one path: a stored pattern becomes a
 * whole-text, Unicode-aware QRegularExpression, built once in a function-local static on first use
 * and reused after that. versionNumber depends on normalizedVersion to turn any version text into
 * a fixed count of decimal pieces before packing them. hexStringToData uses the same hex matcher
 * as isHexString, so text the validator accepts is the same text the decoder accepts.
 */
#include "string_helpers.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <limits>

namespace {

// The patterns as stored; a backslash is a regular-expression escape.
constexpr QStringView kHexTextPattern = uR"(^[ \n\r]*([0-9a-fA-F]{2}[ \n\r]+)*([0-9a-fA-F]{2})*$)";
constexpr QStringView kMobilePattern = uR"(^((1[389][0-9])|(14[579])|(15[0-3,5-9])|(16[2567])|(17[0-8]))\d{8}$)";
constexpr QStringView kOctetPattern = uR"((2[0-4]\d|25[0-5]|[01]?\d\d?))";
constexpr QStringView kAddressTemplate = u"^(%@.){3}%@$";
constexpr QStringView kEmailCharacters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.@-_";

// "SELF MATCHES" is a whole-text match in ICU's dialect, where \d is any Unicode
// decimal digit; PCRE2 matches that with Unicode properties on.
QRegularExpression wholeTextMatcher(QStringView pattern)
{
    // anchoredPattern wraps the pattern so a match must cover the whole subject, not just a part
    // of it.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern.toString()),
                              QRegularExpression::UseUnicodePropertiesOption);
}

bool matchesWhole(const QRegularExpression &expression, const QString &text)
{
    return expression.match(text).hasMatch();
}

const QRegularExpression &hexTextMatcher()
{
    // Built once and shared by hexStringToData and isHexString.
    static const QRegularExpression expression = wholeTextMatcher(kHexTextPattern);
    return expression;
}

QString digest(const QString &text, QCryptographicHash::Algorithm algorithm)
{
    // toHex yields lowercase digits, two per byte, so an MD5 digest is 32 characters.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), algorithm).toHex());
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Only called on characters isHexDigit accepted; anything else falls to the last branch and gives
// a meaningless value.
int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    return c.unicode() - u'A' + 10;
}

} // namespace

QString normalizedVersion(const QString &version, int count)
{
    // Any run of characters other than digits and dots becomes one dot; for example "v1.2-beta3"
    // turns into ".1.2.3", which splits (empties skipped) into 1, 2 and 3.
    static const QRegularExpression separators(QStringLiteral("[^0-9.]+"));
    QString cleaned = version;
    cleaned.replace(separators, QStringLiteral("."));
    QStringList pieces = cleaned.split(u'.', Qt::SkipEmptyParts);
    // A negative count acts as zero and gives the empty string.
    const qsizetype wanted = std::max(count, 0);
    if (pieces.size() > wanted)
        pieces.resize(wanted);
    while (pieces.size() < wanted)
        pieces.append(QStringLiteral("0"));
    return pieces.join(u'.');
}

quint64 versionNumber(const QString &version, VersionComponentMax max)
{
    // UInt16 packs 4 components of 16 bits; UInt8 packs 8 of 8 bits. Either way the 64 bits are
    // filled exactly.
    const int count = max == VersionComponentMax::UInt16 ? 4 : 8;
    const int bits = 64 / count;
    const quint64 allOnes = (quint64{1} << bits) - 1;
    quint64 number = 0;
    for (const QString &piece : normalizedVersion(version, count).split(u'.')) {
        bool ok = false;
        // Pieces are digits only, so the only failure is a number too big for 64 bits; it and any
        // value over the width both become all ones. For example, with 16 bits "70000" becomes
        // 65535.
        quint64 value = piece.toULongLong(&ok);
        if (!ok || value > allOnes)
            value = allOnes;
        number = (number << bits) | value;
    }
    return number;
}

HexDataResult hexStringToData(const QString &text)
{
    // The pattern admits only whitespace and digit pairs, so the text left after removing
    // whitespace always has an even length.
    if (!matchesWhole(hexTextMatcher(), text))
        return AKError::irregularHexString;
    QString digits = text;
    digits.remove(u' ').remove(u'\n').remove(u'\r');
    QByteArray bytes;
    bytes.reserve(digits.size() / 2);
    // Each pair is checked again before it is converted, so hexValue only ever sees hex digits.
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
        const QChar high = digits[i], low = digits[i + 1];
        if (!isHexDigit(high) || !isHexDigit(low))
            return AKError::hexStringToDataOverflowoutCharacter;
        bytes.append(static_cast<char>(hexValue(high) << 4 | hexValue(low)));
    }
    return bytes;
}

bool isHexString(const QString &text)
{
    return matchesWhole(hexTextMatcher(), text);
}

bool isPhoneNumber(const QString &text)
{
    static const QRegularExpression expression = wholeTextMatcher(kMobilePattern);
    return matchesWhole(expression, text);
}

bool isIPAddress(const QString &text)
{
    // The octet pattern is put into each "%@" of the template once, and the result is compiled a
    // single time.
    static const QRegularExpression expression = [] {
        QString pattern = kAddressTemplate.toString();
        pattern.replace(QStringLiteral("%@"), kOctetPattern.toString());
        return wholeTextMatcher(pattern);
    }();
    return matchesWhole(expression, text);
}

bool isEmail(const QString &text)
{
    // Any character outside ASCII letters, digits and ".@-_" rejects the address before the
    // address is split.
    for (QChar c : text) {
        if (!kEmailCharacters.contains(c))
            return false;
    }
    const QStringList parts = text.split(u'@');
    if (parts.size() != 2)
        return false;
    if (parts[0].split(u'.').contains(QString()))
        return false;
    const QStringList domain = parts[1].split(u'.');
    // The domain needs at least one dot and no empty labels, so "a@b" and "a@b." both fail.
    return domain.size() >= 2 && !domain.contains(QString());
}

QString substring(const QString &text, int from, int to)
{
    // Offsets count user-perceived characters, so a surrogate pair or a letter with
    // its combining marks is one character.
    if (text.isEmpty())
        return {};
    QList<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder starts at position 0, so the first boundary is 0; toNextBoundary returns -1 after
    // the last one, which ends the loop.
    for (qsizetype position = 0; position != -1; position = finder.toNextBoundary())
        boundaries.append(position);
    if (boundaries.last() != text.size())
        boundaries.append(text.size());
    const qsizetype length = boundaries.size() - 1;
    if (from < 0 || from > to || to >= length)
        return {};
    return text.mid(boundaries[from], boundaries[to + 1] - boundaries[from]);
}

QString trimmingWhitespace(const QString &text)
{
    // Zs covers the plain space and the no-break space; a newline is a control character, so it is
    // kept.
    const auto isWhitespace = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && isWhitespace(text[begin]))
        ++begin;
    while (end > begin && isWhitespace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString md5(const QString &text)
{
    return digest(text, QCryptographicHash::Md5);
}

QString sha1(const QString &text)
{
    return digest(text, QCryptographicHash::Sha1);
}

QString sha256(const QString &text)
{
    return digest(text, QCryptographicHash::Sha256);
}
