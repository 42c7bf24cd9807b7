/*
 * Maps failures to the text a user reads. urlErrorCode translates Qt's reply error into a URL
 * error code through kQtErrors. ResponseError::description then picks a text by kind; for network
 * errors it looks that code up in kURLErrorTexts, and otherwise falls back to a generic text that
 * carries the client's own description. Status-code errors pair the number with a phrase from
 * kStatusPhrases or, failing that, the phrase for its hundreds class. Every text key goes through
 * localized before it is shown.
 */
#include "response_error.h"

#include <array>
#include <utility>

#include "localization.h"

namespace {

// One row pairs a URL error code with the localization key of the text shown for it.
struct URLErrorRow {
    URLErrorCode code;
    const char16_t *key;
};
// Texts for the URL errors the user can act on; any other error gets the generic text.
constexpr std::array<URLErrorRow, 5> kURLErrorTexts{{
    {URLErrorNotConnectedToInternet, u"您的iPhone尚未接入互联网，请检查手机网络"},
    {URLErrorNetworkConnectionLost, u"网络请求失败，连接丢失，请稍后重试"},
    {URLErrorCannotConnectToHost, u"网络请求失败，服务器连接失败，请稍后重试"},
    {URLErrorCannotFindHost, u"网络请求失败，域名解析失败"},
    {URLErrorTimedOut, u"网络请求超时，请稍后重试"},
}};

struct QtErrorRow {
    QNetworkReply::NetworkError error;
    URLErrorCode code;
};
// Qt's errors that mean one of the URL errors above (docs/architecture.md keeps the table).
constexpr std::array<QtErrorRow, 6> kQtErrors{{
    {QNetworkReply::NetworkSessionFailedError, URLErrorNotConnectedToInternet},
    {QNetworkReply::TemporaryNetworkFailureError, URLErrorNotConnectedToInternet},
    {QNetworkReply::RemoteHostClosedError, URLErrorNetworkConnectionLost},
    {QNetworkReply::ConnectionRefusedError, URLErrorCannotConnectToHost},
    {QNetworkReply::HostNotFoundError, URLErrorCannotFindHost},
    {QNetworkReply::TimeoutError, URLErrorTimedOut},
}};

struct StatusRow {
    int code;
    const char *phrase;
};
// Exact-match phrases, searched linearly; a code missing from this table falls back to its class
// phrase in localizedStringForStatusCode.
constexpr std::array<StatusRow, 41> kStatusPhrases{{
    {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
    {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
    {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
    {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
    {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {429, "Too Many Requests"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {511, "Network Authentication Required"},
}};

// Keys are stored as UTF-16 literals so they fit in constexpr tables; this turns one into a
// QString and returns its localized text.
QString lookup(const char16_t *key)
{
    return localized(QString::fromUtf16(key));
}

} // namespace

// Linear scan in table order. Two Qt errors both map to URLErrorNotConnectedToInternet, and any
// error not in the table, NoError included, gives URLErrorNone.
URLErrorCode urlErrorCode(QNetworkReply::NetworkError error)
{
    for (const QtErrorRow &row : kQtErrors)
        if (row.error == error)
            return row.code;
    return URLErrorNone;
}

QString localizedStringForStatusCode(int code)
{
    for (const StatusRow &row : kStatusPhrases)
        if (row.code == code)
            return QString::fromLatin1(row.phrase);
    // The index is the hundreds digit minus one: 418 is not in the table and gives 4 - 1 = 3,
    // "Client Error"; 599 gives 4, "Server Error". The range check keeps the index within 0 to 4.
    static constexpr std::array<const char *, 5> classes{"Informational", "Success", "Redirection", "Client Error", "Server Error"};
    if (code >= 100 && code < 600)
        return QString::fromLatin1(classes[std::size_t(code / 100 - 1)]);
    return QStringLiteral("Unknown Status");
}

QString ResponseError::description() const
{
    switch (kind_) {
    case bodyNotJson:
        return lookup(u"服务器错误，响应数据格式错误(NOT JSON)，请联系客服");
    case statusCode:
        // Passes the code as decimal text and its phrase as the two arguments for the format's %i
        // and %@ placeholders, e.g. 404 and "Not Found".
        return stringWithFormat(lookup(u"服务器错误，响应状态码-%i，%@"), {QString::number(code_), localizedStringForStatusCode(code_)});
    case network: {
        // Only the network kind reads clientError_. A URL code with no entry in kURLErrorTexts,
        // URLErrorNone included, falls through to the generic text, which appends the client's
        // description.
        const URLErrorCode code = urlErrorCode(clientError_.error);
        for (const URLErrorRow &row : kURLErrorTexts)
            if (row.code == code)
                return lookup(row.key);
        return stringWithFormat(lookup(u"网络请求失败，请检查手机网络\n%@"), {clientError_.description});
    }
    case multipartEncode:
        return lookup(u"Multipart Form Data编码错误");
    case emptyBody:
        return lookup(u"网络请求失败，无响应数据，请联系客服");
    // unknown breaks out of the switch to reach the shared fallback text below, as does any value
    // outside the enum.
    case unknown:
        break;
    case notReachable:
        return lookup(u"网络请求失败，网络不可用");
    }
    return lookup(u"网络请求失败，未知错误");
}
