#pragma once
// How request parameters become part of a request: URL form encoding (query string or
// form body, chosen by the method) and JSON encoding.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

enum class ParameterEncoding { urlForm, json };

// The parameters as a dictionary with string keys (QVariantMap, QVariantHash or
// QJsonObject), in key order; none for any other value.
std::optional<QVariantMap> parameterDictionary(const QVariant &parameters);

// Flattens one key and value into name/value pairs: a nested dictionary gives
// "key[inner]", an array "key[]" per element, a Boolean "1" or "0", a number its
// decimal text. Names and values are returned unescaped.
QList<QPair<QString, QString>> queryComponents(const QString &key, const QVariant &value);

// Percent-encodes everything except letters, digits and "-._~/?".
QByteArray escapeQueryComponent(const QString &text);

// "a=1&b%5B%5D=x&b%5B%5D=y": every key of the dictionary in order, flattened and escaped.
QByteArray formQuery(const QVariantMap &parameters);

// GET, HEAD and DELETE carry form parameters in the URL; every other method in the body.
bool encodesInURL(const QByteArray &method);

struct EncodedParameters {
    QUrl url;
    QByteArray body;
    QByteArray contentType; // empty: no body set by the encoding
};

// Encodes `parameters` (invalid: none) for the request. Refused (none, with the reason
// in *error) when the value cannot be encoded: a value that is not a dictionary with
// URL form encoding, or a JSON body that is neither an object nor an array.
std::optional<EncodedParameters> encodeParameters(const QUrl &url, const QByteArray &method, ParameterEncoding encoding,
                                                  const QVariant &parameters, QString *error);
