#pragma once
// String helpers of the application shell: version packing for the update check,
// text validators, hex text decoding and digests.
#include <QByteArray>
#include <QString>

#include <variant>

// How a version text is packed into 64 bits: 8 components of 8 bits or 4 of 16 bits.
enum class VersionComponentMax { UInt8, UInt16 };

// Packs the normalised version with its first component most significant; a component
// too large for its width becomes all ones. Larger means newer.
quint64 versionNumber(const QString &version, VersionComponentMax max);
// Exactly `count` decimal components joined by "."; runs of other characters
// separate components, missing ones are "0", extra ones are dropped.
QString normalizedVersion(const QString &version, int count);

enum class AKError { hexStringToDataOverflowoutCharacter, irregularHexString };

// Bytes, or the reason the text is not hex text. No partial result.
using HexDataResult = std::variant<QByteArray, AKError>;
// Pairs of hex digits, optionally separated by spaces, newlines and carriage returns.
HexDataResult hexStringToData(const QString &text);

bool isHexString(const QString &text);
bool isPhoneNumber(const QString &text);
// Four octets 0...255 with any one character between them.
bool isIPAddress(const QString &text);
bool isEmail(const QString &text);

// Characters (grapheme clusters) `from` through `to`, both included. Outside
// 0 <= from <= to < length the result is empty.
QString substring(const QString &text, int from, int to);
// Without leading and trailing spaces (Unicode Zs) and tabs; newlines stay.
QString trimmingWhitespace(const QString &text);

// Lowercase hex digests of the text's UTF-8 bytes.
QString md5(const QString &text);
QString sha1(const QString &text);
QString sha256(const QString &text);
