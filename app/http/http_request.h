#pragma once
// Every request of the application has the same shape: a per-client hook that may
// rewrite options and parameters, fixed headers, a transfer time-out, and one
// classification of the outcome into a result or a ResponseError. One
// QNetworkAccessManager on the main thread carries them all; completions, progress and
// the activity hooks run on the main thread.
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "multipart_form.h"
#include "parameter_encoding.h"
#include "response_error.h"

class QNetworkAccessManager;

using DataResult = std::variant<QByteArray, ResponseError>;
using JSONResult = std::variant<QJsonValue, ResponseError>;
// Success: the path the file was stored at.
using DownloadResult = std::variant<QString, ResponseError>;

// Progress of an upload, in bytes.
struct HTTPProgress {
    qint64 totalUnitCount = 0;
    qint64 completedUnitCount = 0;
    double fractionCompleted() const { return totalUnitCount > 0 ? double(completedUnitCount) / double(totalUnitCount) : 0.0; }
};

class HTTPRequest {
public:
    struct Options {
        // Always carries the headers "Platform", "Version", "Language", in that order.
        Options(bool activityVisible, double timeout, ParameterEncoding encoding);

        bool activityVisible;
        double timeout; // seconds without any transfer before the request fails
        ParameterEncoding encoding;
        QList<QPair<QByteArray, QByteArray>> httpHeaders; // added to the request, not replacing
    };
    // Activity shown, 30 s, URL form encoding.
    static const Options &defaultOptions();

    using AdaptHandler = std::function<std::pair<Options, QVariant>(const Options &, const QVariant &)>;
    // Runs before every request; its results replace the options and parameters.
    AdaptHandler adaptHandler = [](const Options &options, const QVariant &parameters) { return std::pair{options, parameters}; };
    // Called with each successful result (QByteArray, then QJsonValue for the JSON
    // form) just before the caller's completion.
    std::function<void(const QVariant &)> completeSuccessInjectHandler;

    // `parameters` invalid means none. A value the encoding cannot take is the caller's
    // mistake: it is logged and no request is made (null result, no completion).
    QPointer<QNetworkReply> sendRequest(const QUrl &url, const QByteArray &method, const Options &options,
                                        const QVariant &parameters, std::function<void(const DataResult &)> completion) const;
    // The same request; a 200 body that is not a JSON object or array is bodyNotJson.
    QPointer<QNetworkReply> sendRequest(const QUrl &url, const QByteArray &method, const Options &options,
                                        const QVariant &parameters, std::function<void(const JSONResult &)> completion) const;

    // A POST of a multipart form: the (adapted) parameters flattened into plain values,
    // then whatever `form` adds.
    QPointer<QNetworkReply> uploadMultipart(const QUrl &url, const Options &options, const QVariant &parameters,
                                            std::function<void(MultipartFormData &)> form,
                                            std::function<void(const HTTPProgress &)> progress,
                                            std::function<void(const JSONResult &)> completion) const;

    // A GET with the parameters in the query. The body goes to a temporary file; once
    // complete, `destination` picks the path (given the final URL and the status); an
    // existing file there is replaced and missing folders are created.
    QPointer<QNetworkReply> downloadFile(const QUrl &url, const QVariant &parameters,
                                         std::function<QString(const QUrl &, int status)> destination,
                                         std::function<void(const DownloadResult &)> completion) const;

    // Bodies held in memory are capped; a larger answer fails as a network error.
    static constexpr qint64 maxBodyBytes = 16 * 1024 * 1024;
    static constexpr qint64 maxDownloadBytes = qint64(2) * 1024 * 1024 * 1024;
};

// Process-wide hooks around requests whose options show activity; empty at start.
std::function<void()> &activityStartHandler();
std::function<void()> &activityStopHandler();

// The one network manager, created on first use on the main thread.
QNetworkAccessManager &networkManager();

// Whether the network is reachable: none when no monitor exists. Defaults to
// QNetworkInformation's reachability where a backend loads.
using ReachabilityMonitor = std::function<std::optional<bool>()>;
ReachabilityMonitor &reachabilityMonitor();
