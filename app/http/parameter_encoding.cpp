/*
 * Turns parameters given as a QVariant map, hash or JSON object into a URL query, a
 * form-urlencoded body or a JSON body. parameterDictionary normalizes the container,
 * queryComponents flattens nested maps and lists into bracketed names with scalar text, and
 * formQuery escapes and joins the pairs. encodeParameters chooses query or body from the method
 * and encoding and reports refusals through error.
 */
#include "parameter_encoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QUrlQuery>

std::optional<QVariantMap> parameterDictionary(const QVariant &parameters)
{
    // Every kind becomes a QVariantMap, which is ordered by key, so the flattened query comes out
    // in sorted key order whatever the input container.
    switch (parameters.typeId()) {
    case QMetaType::QVariantMap:
        return parameters.toMap();
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantHash hash = parameters.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    case QMetaType::QJsonObject:
        return parameters.toJsonObject().toVariantMap();
    default:
        return std::nullopt;
    }
}

namespace {

// Lists, string lists and JSON arrays all become a QVariantList for flattening.
std::optional<QVariantList> parameterArray(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return value.toList();
    case QMetaType::QJsonArray:
        return value.toJsonArray().toVariantList();
    default:
        return std::nullopt;
    }
}

QString scalarText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        // Booleans are sent as "1" and "0", never "true" or "false".
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        // Shortest round-trip text: 0.1 gives "0.1", 3.0 gives "3".
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QJsonValue: {
        const QJsonValue json = value.toJsonValue();
        if (json.isBool())
            return json.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        if (json.isDouble())
            return QString::number(json.toDouble(), 'g', QLocale::FloatingPointShortest);
        // A JSON string gives its text; null, object and array give an empty string.
        return json.toString();
    }
    default:
        // Integers give their decimal text, texts themselves, a null value nothing.
        return value.toString();
    }
}

} // namespace

QList<QPair<QString, QString>> queryComponents(const QString &key, const QVariant &value)
{
    QList<QPair<QString, QString>> components;
    if (const auto dictionary = parameterDictionary(value)) {
        // Nested keys take brackets: "user" with {"name": "x", "tags": ["a", "b"]} gives
        // user[name]=x, user[tags][]=a, user[tags][]=b; an empty map or list gives no pair at all.
        for (auto it = dictionary->begin(); it != dictionary->end(); ++it)
            components += queryComponents(key + u'[' + it.key() + u']', it.value());
    } else if (const auto array = parameterArray(value)) {
        for (const QVariant &element : *array)
            components += queryComponents(key + QStringLiteral("[]"), element);
    } else {
        components.append({key, scalarText(value)});
    }
    return components;
}

QByteArray escapeQueryComponent(const QString &text)
{
    // Everything except unreserved characters, "/" and "?" is percent-encoded: "a b&c" gives
    // "a%20b%26c" and "t[]" gives "t%5B%5D".
    return text.toUtf8().toPercentEncoding("/?");
}

QByteArray formQuery(const QVariantMap &parameters)
{
    QByteArray query;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        for (const auto &[name, value] : queryComponents(it.key(), it.value())) {
            if (!query.isEmpty())
                query += '&';
            query += escapeQueryComponent(name) + '=' + escapeQueryComponent(value);
        }
    }
    return query;
}

bool encodesInURL(const QByteArray &method)
{
    const QByteArray verb = method.toUpper();
    // Only these verbs carry URL-form parameters in the query; every other verb gets them as a
    // body.
    return verb == "GET" || verb == "HEAD" || verb == "DELETE";
}

std::optional<EncodedParameters> encodeParameters(const QUrl &url, const QByteArray &method, ParameterEncoding encoding,
                                                  const QVariant &parameters, QString *error)
{
    EncodedParameters encoded{url, {}, {}};
    // No parameters: the URL is unchanged, with no body and no content type.
    if (!parameters.isValid())
        return encoded;
    const auto dictionary = parameterDictionary(parameters);
    if (encoding == ParameterEncoding::urlForm) {
        // URL form needs a dictionary at the top level; a list or scalar is refused.
        if (!dictionary) {
            *error = QStringLiteral("parameters not dictionary can't encode");
            return std::nullopt;
        }
        const QByteArray query = formQuery(*dictionary);
        if (encodesInURL(method)) {
            if (!query.isEmpty()) {
                // Appended after any existing query with "&"; strict mode because the text is
                // already percent-encoded; an empty map leaves the URL as it was.
                const QByteArray existing = url.query(QUrl::FullyEncoded).toLatin1();
                encoded.url.setQuery(QString::fromLatin1(existing.isEmpty() ? query : existing + '&' + query), QUrl::StrictMode);
            }
        } else {
            // Other verbs get the query as a body, with the content type set even when the query
            // is empty.
            encoded.body = query;
            encoded.contentType = "application/x-www-form-urlencoded; charset=utf-8";
        }
        return encoded;
    }
    // The JSON encoding ignores the method, so even a GET carries its parameters as a body; the
    // top level must be an object or an array.
    const QJsonValue json = QJsonValue::fromVariant(parameters);
    if (json.isObject())
        encoded.body = QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
    else if (json.isArray())
        encoded.body = QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact);
    else {
        *error = QStringLiteral("parameters can't encode as a JSON body: neither an object nor an array");
        return std::nullopt;
    }
    encoded.contentType = "application/json";
    return encoded;
}
