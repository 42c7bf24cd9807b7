/*
 * Turns a URL, a method, options and parameters into one QNetworkReply on the shared manager, then
 * reduces its outcome to a result or a ResponseError. Each public method runs the start hook and
 * passes options and parameters through adaptHandler. It then builds the request with buildRequest
 * and hands the reply to track, which enforces the idle time-out and the size cap and calls one
 * completion before releasing the reply. failureOf and completeData classify the outcome, and
 * jsonForm layers JSON parsing on top, while downloadFile streams the body into a temporary file
 * instead. A failure record shared by track's handlers lets a time-out or cap replace Qt's generic
 * cancellation error.
 */
#include "http_request.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <cmath>
#include <limits>
#include <memory>

#include "localization.h"

namespace {

using Options = HTTPRequest::Options;
// A failure the layer itself decided (time-out, size cap, file error); it takes the
// place of what Qt reports, which is then only "operation canceled".
using OwnFailure = std::shared_ptr<std::optional<ClientError>>;

int timeoutMilliseconds(double seconds)
{
    // A negated comparison, so NaN, for which every comparison is false, takes this branch
    // together with zero and negative values.
    if (!(seconds > 0.0))
        return 1;
    const double ms = std::ceil(seconds * 1000.0);
    // Clamps before converting, because converting a double beyond the int range to int is
    // undefined behaviour.
    return ms >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(ms);
}

// Runs a process-wide hook only for requests whose options show activity, and only when a hook is
// installed.
void runHook(bool activityVisible, const std::function<void()> &hook)
{
    if (activityVisible && hook)
        hook();
}

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The request for `url` with the encoded parameters and the options' headers, or none
// (logged) when the caller asked for something that cannot be sent.
std::optional<std::pair<QNetworkRequest, QByteArray>> buildRequest(const QUrl &url, const QByteArray &method,
                                                                   const Options &options, const QVariant &parameters)
{
    if (!isHttpUrl(url)) {
        qCritical("HTTP request refused: \"%s\" is not an http or https URL", qUtf8Printable(url.toDisplayString()));
        return std::nullopt;
    }
    QString error;
    // Places the parameters in the query or in a body, depending on method and encoding; on
    // refusal the reason lands in error.
    const auto encoded = encodeParameters(url, method, options.encoding, parameters, &error);
    if (!encoded) {
        qCritical("HTTP request to %s refused: %s", qUtf8Printable(url.toDisplayString()), qUtf8Printable(error));
        return std::nullopt;
    }
    QNetworkRequest request(encoded->url);
    // Only set when the encoding produced a body; a GET with URL-form parameters carries no
    // Content-Type.
    if (!encoded->contentType.isEmpty())
        request.setRawHeader("Content-Type", encoded->contentType);
    // Headers with the same name are joined, not replaced: ("X", "a") then ("X", "b") send "X: a,
    // b", and a caller's Content-Type joins the encoding's in the same way.
    for (const auto &[name, value] : options.httpHeaders) {
        const QByteArray existing = request.rawHeader(name);
        request.setRawHeader(name, request.hasRawHeader(name) ? existing + ", " + value : value);
    }
    // The body travels beside the request because QNetworkRequest holds none.
    return std::pair{request, encoded->body};
}

// Fails the transfer after `timeout` seconds without progress, and when more than
// `cap` bytes arrive; calls `finished` once, then lets the reply go.
void track(QNetworkReply *reply, double timeout, qint64 cap, std::function<void(QNetworkReply *, const std::optional<ClientError> &)> finished)
{
    // The layer's own failure reason, shared by the three handlers below; while it stays empty,
    // Qt's error stands.
    auto own = std::make_shared<std::optional<ClientError>>();
    // Parented to the reply, so the timer is destroyed with it.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(timeoutMilliseconds(timeout));
    // Records a TimeoutError before aborting, because abort alone makes Qt report only a
    // cancellation.
    QObject::connect(timer, &QTimer::timeout, reply, [reply, own, timeout] {
        *own = ClientError{QNetworkReply::TimeoutError, QStringLiteral("The request timed out (no data for %1 s).").arg(timeout)};
        reply->abort();
    });
    // Any progress restarts the countdown, so the time-out measures idleness, not duration: a
    // ten-minute upload that keeps moving under a 30 s limit still succeeds.
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, [timer] { timer->start(); });
    // The announced total counts too, so an answer declaring 20 MiB fails against the 16 MiB cap
    // before its body arrives.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, timer, own, cap](qint64 received, qint64 total) {
        timer->start();
        // The check of the record keeps the first reason when progress is reported again after the
        // abort.
        if ((received > cap || total > cap) && !*own) {
            *own = ClientError{QNetworkReply::UnknownContentError, QStringLiteral("The answer is larger than %1 bytes.").arg(cap)};
            reply->abort();
        }
    });
    // Stops the timer so it cannot fire during the completion; deleteLater, not delete, because
    // this runs inside the reply's own signal.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timer, own, finished = std::move(finished)] {
        timer->stop();
        finished(reply, *own);
        reply->deleteLater();
    });
    // The first countdown also covers connecting and waiting for the first byte.
    timer->start();
}

// Classification shared by every form: no response, a status other than 200, or a 200
// whose transfer did not complete. None for a complete 200.
std::optional<ResponseError> failureOf(QNetworkReply *reply, const std::optional<ClientError> &own)
{
    const bool failed = own.has_value() || reply->error() != QNetworkReply::NoError;
    // The layer's own reason wins over Qt's, which after an abort is only "operation canceled".
    const ClientError error = own ? *own : ClientError{reply->error(), reply->errorString()};
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP response arrived; an offline network then outranks whatever error Qt
    // gave, and unknown reachability falls through.
    if (!status.isValid()) {
        const ReachabilityMonitor &monitor = reachabilityMonitor();
        // An empty monitor function counts as unknown reachability.
        const std::optional<bool> reachable = monitor ? monitor() : std::nullopt;
        if (reachable && !*reachable)
            return ResponseError::make(ResponseError::notReachable);
        if (failed)
            return ResponseError::makeNetwork(error);
        return ResponseError::make(ResponseError::unknown);
    }
    // Any status other than 200, including 201 or 204, is an error, and it is checked before
    // transfer failure, so a 404 cut off midway still reports 404.
    if (status.toInt() != 200)
        return ResponseError::makeStatusCode(status.toInt());
    // A body cut short is not the server's answer; handing it on as a success would
    // pass on truncated data.
    if (failed)
        return ResponseError::makeNetwork(error);
    return std::nullopt;
}

using DataCompletion = std::function<void(const DataResult &)>;

void completeData(QNetworkReply *reply, const std::optional<ClientError> &own, bool activityVisible,
                  const std::function<void(const QVariant &)> &inject, const DataCompletion &completion)
{
    // Runs before classification, so the stop hook follows every outcome, errors included.
    runHook(activityVisible, activityStopHandler());
    if (auto failure = failureOf(reply, own)) {
        completion(*failure);
        return;
    }
    const QByteArray body = reply->readAll();
    // A complete 200 with an empty body is an emptyBody error, never an empty success.
    if (body.isEmpty()) {
        completion(ResponseError::make(ResponseError::emptyBody));
        return;
    }
    // For the JSON form this is the first of two calls: here with the raw bytes, later in jsonForm
    // with the parsed value.
    if (inject)
        inject(body);
    completion(body);
}

// Wraps a JSON completion as a data completion; errors from the data path pass through unchanged.
DataCompletion jsonForm(std::function<void(const QVariant &)> inject, std::function<void(const JSONResult &)> completion)
{
    return [inject = std::move(inject), completion = std::move(completion)](const DataResult &result) {
        if (const auto *error = std::get_if<ResponseError>(&result)) {
            completion(*error);
            return;
        }
        const QByteArray &body = std::get<QByteArray>(result);
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        // Any parse error becomes bodyNotJson, which carries the raw body.
        if (parseError.error != QJsonParseError::NoError || document.isNull()) {
            completion(ResponseError::makeBodyNotJson(body));
            return;
        }
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        if (inject)
            inject(QVariant::fromValue(value));
        completion(value);
    };
}

// Completions of requests that never reach the network still arrive later, from the
// event loop, like every other.
template <typename Result> void completeLater(std::function<void(const Result &)> completion, Result result)
{
    // A zero-delay timer on the application object, so the completion runs from the event loop
    // after the calling method has returned.
    QTimer::singleShot(0, QCoreApplication::instance(), [completion = std::move(completion), result = std::move(result)] { completion(result); });
}

} // namespace

HTTPRequest::Options::Options(bool activityVisible, double timeout, ParameterEncoding encoding)
    : activityVisible(activityVisible), timeout(timeout), encoding(encoding)
{
    // Read once per process, on the first construction.
    static const QByteArray version = QCoreApplication::applicationVersion().toUtf8();
    static const QByteArray language = [] {
        const Language preferred = StringBundle::main().preferredLocalization();
        // With no preferred localization, "en" is sent.
        return preferred == Language::none ? QByteArray("en") : localizationName(preferred).toUtf8();
    }();
    // Assignment replaces any earlier list, so callers add their own headers after construction.
    httpHeaders = {{"Platform", "iOS"}, {"Version", version}, {"Language", language}};
}

const HTTPRequest::Options &HTTPRequest::defaultOptions()
{
    // Built on first call and shared for the rest of the process.
    static const Options options(true, 30.0, ParameterEncoding::urlForm);
    return options;
}

QPointer<QNetworkReply> HTTPRequest::sendRequest(const QUrl &url, const QByteArray &method, const Options &options,
                                                 const QVariant &parameters, std::function<void(const DataResult &)> completion) const
{
    // On refusal the stop hook runs right away, null is returned and the completion is never
    // called.
    runHook(options.activityVisible, activityStartHandler());
    const auto [adaptedOptions, adaptedParameters] = adaptHandler(options, parameters);
    const auto built = buildRequest(url, method, adaptedOptions, adaptedParameters);
    if (!built) {
        runHook(options.activityVisible, activityStopHandler());
        return nullptr;
    }
    QNetworkAccessManager &manager = networkManager();
    // The method is compared case-insensitively; GET and HEAD go without a body, and every other
    // verb, POST included, goes through sendCustomRequest with the built body.
    const QByteArray verb = method.toUpper();
    QNetworkReply *reply = verb == "GET"    ? manager.get(built->first)
                           : verb == "HEAD" ? manager.head(built->first)
                                            : manager.sendCustomRequest(built->first, verb, built->second);
    // In-memory answers use the smaller cap; the stop hook follows the adapted activity flag.
    track(reply, adaptedOptions.timeout, maxBodyBytes,
          [activity = adaptedOptions.activityVisible, inject = completeSuccessInjectHandler, completion = std::move(completion)](
              QNetworkReply *finished, const std::optional<ClientError> &own) { completeData(finished, own, activity, inject, completion); });
    // As a QPointer the result turns null once track has deleted the reply, so callers can test it
    // before aborting.
    return reply;
}

QPointer<QNetworkReply> HTTPRequest::sendRequest(const QUrl &url, const QByteArray &method, const Options &options,
                                                 const QVariant &parameters, std::function<void(const JSONResult &)> completion) const
{
    // Reuses the data path; jsonForm parses a successful body before the caller's completion sees
    // it.
    return sendRequest(url, method, options, parameters, jsonForm(completeSuccessInjectHandler, std::move(completion)));
}

QPointer<QNetworkReply> HTTPRequest::uploadMultipart(const QUrl &url, const Options &options, const QVariant &parameters,
                                                     std::function<void(MultipartFormData &)> form,
                                                     std::function<void(const HTTPProgress &)> progress,
                                                     std::function<void(const JSONResult &)> completion) const
{
    runHook(options.activityVisible, activityStartHandler());
    const auto [adaptedOptions, adaptedParameters] = adaptHandler(options, parameters);
    // Built without parameters, so they go into form parts rather than the query; this step only
    // checks the URL and sets headers.
    const auto built = buildRequest(url, "POST", adaptedOptions, QVariant());
    if (!built) {
        runHook(options.activityVisible, activityStopHandler());
        return nullptr;
    }
    MultipartFormData formData;
    // Only dictionary parameters become parts, flattened like queries: {"a": {"b": 1}} gives a
    // part named "a[b]" with the value "1".
    if (const auto dictionary = parameterDictionary(adaptedParameters)) {
        for (auto it = dictionary->begin(); it != dictionary->end(); ++it)
            for (const auto &[name, value] : queryComponents(it.key(), it.value()))
                formData.append(value.toUtf8(), name);
    }
    // Parts added by form follow the parameter parts.
    if (form)
        form(formData);
    const DataCompletion jsonCompletion = jsonForm(completeSuccessInjectHandler, std::move(completion));
    QString error;
    std::unique_ptr<QIODevice> body = formData.encode(&error);
    // Unlike a refused URL, an encoding failure still reaches the completion, later and from the
    // event loop, while null is returned at once.
    if (!body) {
        runHook(adaptedOptions.activityVisible, activityStopHandler());
        completeLater<DataResult>(jsonCompletion, ResponseError::makeMultipartEncode(error));
        return nullptr;
    }
    QNetworkRequest request = built->first;
    request.setRawHeader("Content-Type", formData.contentType());
    // The device's size equals the encoded body, since encode wrote every byte and rewound.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    QNetworkReply *reply = networkManager().post(request, body.get());
    // Ownership moves to the reply, so the body device lives as long as the reply reads from it.
    body.release()->setParent(reply);
    if (progress) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [progress](qint64 sent, qint64 total) {
            // Reports only when the total is known, so fractionCompleted never divides by zero
            // here.
            if (total > 0)
                progress(HTTPProgress{total, sent});
        });
    }
    track(reply, adaptedOptions.timeout, maxBodyBytes,
          [activity = adaptedOptions.activityVisible, inject = completeSuccessInjectHandler, jsonCompletion](
              QNetworkReply *finished, const std::optional<ClientError> &own) { completeData(finished, own, activity, inject, jsonCompletion); });
    return reply;
}

QPointer<QNetworkReply> HTTPRequest::downloadFile(const QUrl &url, const QVariant &parameters,
                                                  std::function<QString(const QUrl &, int)> destination,
                                                  std::function<void(const DownloadResult &)> completion) const
{
    // Downloads always use the default options: activity shown and a 30 s idle time-out.
    const Options &options = defaultOptions();
    runHook(options.activityVisible, activityStartHandler());
    Options urlForm = options;
    urlForm.encoding = ParameterEncoding::urlForm;
    const auto [adaptedOptions, adaptedParameters] = adaptHandler(urlForm, parameters);
    Options getOptions = adaptedOptions;
    // URL form is forced both before and after the adapt hook, so the parameters always land in
    // the query whatever the hook returns.
    getOptions.encoding = ParameterEncoding::urlForm;
    const auto built = buildRequest(url, "GET", getOptions, adaptedParameters);
    if (!built) {
        runHook(options.activityVisible, activityStopHandler());
        return nullptr;
    }
    // Shared by the chunk writer and the finish handler; while auto-removal stays on, the
    // temporary file is deleted with the last owner.
    auto file = std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/kestrel-download-XXXXXX"));
    if (!file->open()) {
        runHook(options.activityVisible, activityStopHandler());
        completeLater<DownloadResult>(std::move(completion),
                                      ResponseError::makeNetwork({QNetworkReply::UnknownContentError, file->errorString()}));
        return nullptr;
    }
    QNetworkReply *reply = networkManager().get(built->first);
    auto writeFailed = std::make_shared<QString>();
    // Writes each chunk as it arrives, so the body never sits in memory whole; after the first
    // failed write the reason is kept, the transfer is aborted and later chunks are dropped.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file, writeFailed] {
        const QByteArray chunk = reply->readAll();
        if (writeFailed->isEmpty() && file->write(chunk) != chunk.size()) {
            *writeFailed = file->errorString();
            reply->abort();
        }
    });
    // The larger download cap applies, since the body goes to disk.
    track(reply, getOptions.timeout, maxDownloadBytes,
          [activity = getOptions.activityVisible, file, writeFailed, destination = std::move(destination),
           completion = std::move(completion)](QNetworkReply *finished, const std::optional<ClientError> &own) {
              runHook(activity, activityStopHandler());
              std::optional<ClientError> failure = own;
              // A write failure replaces the cancellation that its own abort caused.
              if (!writeFailed->isEmpty())
                  failure = ClientError{QNetworkReply::UnknownContentError, *writeFailed};
              if (auto error = failureOf(finished, failure)) {
                  completion(*error);
                  return;
              }
              // Bytes not yet taken by the chunk writer.
              const QByteArray rest = finished->readAll();
              // Asked with the final URL (after redirects) and 200, the only status that gets past
              // failureOf; no destination yields an empty path and an error.
              const QString path = destination ? destination(finished->url(), 200) : QString();
              QString problem;
              // The first failing step names the problem: write and flush, then path, folder,
              // removing an existing file, and moving the temporary file.
              if (file->write(rest) != rest.size() || !file->flush())
                  problem = file->errorString();
              else if (path.isEmpty())
                  problem = QStringLiteral("no destination for the download");
              else if (!QDir().mkpath(QFileInfo(path).absolutePath()))
                  problem = QStringLiteral("cannot create the folder of ") + path;
              else if (QFileInfo::exists(path) && !QFile::remove(path))
                  problem = QStringLiteral("cannot replace ") + path;
              else if (!file->rename(path))
                  problem = QStringLiteral("cannot store the download at ") + path + QStringLiteral(": ") + file->errorString();
              if (!problem.isEmpty()) {
                  completion(ResponseError::makeNetwork({QNetworkReply::UnknownContentError, problem}));
                  return;
              }
              // Only after a successful rename, so the stored file survives the temporary object's
              // destruction.
              file->setAutoRemove(false);
              completion(path);
          });
    return reply;
}

std::function<void()> &activityStartHandler()
{
    // Starts empty; the reference lets callers install a hook by assignment.
    static std::function<void()> handler;
    return handler;
}

std::function<void()> &activityStopHandler()
{
    static std::function<void()> handler;
    return handler;
}

QNetworkAccessManager &networkManager()
{
    // A QPointer, so the next call builds a new manager if the old one was deleted.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        // Checked in debug builds only.
        Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
        // Owned by the application, so it goes before the event loop does.
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return *manager;
}

ReachabilityMonitor &reachabilityMonitor()
{
    // Built once per process; the mutable lambda keeps the result of loading the backend.
    static ReachabilityMonitor monitor = [] {
        return [loaded = std::optional<bool>()]() mutable -> std::optional<bool> {
            // The backend load is tried once, and a failed attempt is remembered too.
            if (!loaded)
                loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
            const QNetworkInformation *information = *loaded ? QNetworkInformation::instance() : nullptr;
            // No backend or unknown reachability gives none, so failureOf falls back to the
            // transfer error.
            if (!information || information->reachability() == QNetworkInformation::Reachability::Unknown)
                return std::nullopt;
            // Only Disconnected counts as unreachable; local or site-only connectivity counts as
            // reachable.
            return information->reachability() != QNetworkInformation::Reachability::Disconnected;
        };
    }();
    return monitor;
}
