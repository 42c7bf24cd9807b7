// The HTTP layer against a real server on 127.0.0.1: what the server receives, and how
// every kind of answer (or none) is classified and explained.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "http_request.h"
#include "http_test_server.h"
#include "localization.h"
#include "network_environment.h"
#include "qt_wait.h"

namespace {

// The headers carry the application's version, read once on first use.
class VersionEnvironment : public ::testing::Environment {
public:
    // The Version header test expects this exact value.
    void SetUp() override { QCoreApplication::setApplicationVersion(QStringLiteral("3.4.5")); }
};
// Registered at static initialisation, so these environments are set up before any test runs.
const auto *const kVersion = ::testing::AddGlobalTestEnvironment(new VersionEnvironment);
const auto *const kNetwork = ::testing::AddGlobalTestEnvironment(new fake::NetworkEnvironment);

// Holds the result of one asynchronous request. The completion captures this object, so it must
// outlive the request.
template <typename Result> struct Outcome {
    std::optional<Result> result;
    auto completion()
    {
        return std::function<void(const Result &)>([this](const Result &r) { result = r; });
    }
    // Runs the event loop until the completion has fired or 40 s have passed, and returns whether
    // a result arrived.
    bool wait() { return fake::runUntil([this] { return result.has_value(); }, 40000); }
    // Assumes a result is present. Returns null when that result is not a ResponseError.
    const ResponseError *error() const { return std::get_if<ResponseError>(&*result); }
};

class Http : public ::testing::Test {
protected:
    // Every description text checked by these tests is in Simplified Chinese.
    void SetUp() override { currentLanguage() = Language::zh_Hans; }
    // The monitor, activity hooks and language are global, so each is restored here so that one
    // test cannot affect the next.
    void TearDown() override
    {
        reachabilityMonitor() = savedMonitor;
        activityStartHandler() = nullptr;
        activityStopHandler() = nullptr;
        currentLanguage() = Language::none;
    }

    // Posts the map {"k":"v"} and blocks until the completion runs. A time-out is reported as a
    // non-fatal failure.
    DataResult sendData(const QUrl &url, const HTTPRequest::Options &options = HTTPRequest::defaultOptions())
    {
        Outcome<DataResult> outcome;
        client.sendRequest(url, "POST", options, QVariantMap{{"k", "v"}}, outcome.completion());
        EXPECT_TRUE(outcome.wait());
        return *outcome.result;
    }
    // Sends a GET with no parameters and returns the JSON form of the result.
    JSONResult sendJSON(const QUrl &url)
    {
        Outcome<JSONResult> outcome;
        client.sendRequest(url, "GET", HTTPRequest::defaultOptions(), QVariant(), outcome.completion());
        EXPECT_TRUE(outcome.wait());
        return *outcome.result;
    }

    fake::HttpTestServer server;
    HTTPRequest client;
    // Captured when the fixture is built, before any test replaces the global monitor.
    ReachabilityMonitor savedMonitor = reachabilityMonitor();
};

TEST_F(Http, ServerReceivesMethodPathHeadersAndFormBody)
{
    // URL-form encoding with a 30 s time-out.
    HTTPRequest::Options options(false, 30, ParameterEncoding::urlForm);
    options.httpHeaders.append(QPair<QByteArray, QByteArray>("X-Trace", "a"));
    options.httpHeaders.append(QPair<QByteArray, QByteArray>("X-Trace", "b"));
    QVariantMap adaptedWith;
    // The adapter sees the caller's parameters and returns the options and parameters that are
    // actually sent, here with one extra key.
    client.adaptHandler = [&](const HTTPRequest::Options &o, const QVariant &p) {
        adaptedWith = p.toMap();
        QVariantMap more = p.toMap();
        more.insert("added", true);
        return std::pair{o, QVariant(more)};
    };
    Outcome<DataResult> outcome;
    client.sendRequest(server.url("/api/x?fixed=1"), "POST", options, QVariantMap{{"name", "a b"}}, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(server.requests.size(), 1);
    const fake::HttpRecord &got = server.requests[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/api/x?fixed=1");
    EXPECT_EQ(adaptedWith, (QVariantMap{{"name", "a b"}}));
    // The map's keys come out in sorted order, true becomes "1", and the space is percent-encoded
    // as %20.
    EXPECT_EQ(got.body, "added=1&name=a%20b");
    EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(got.header("Platform"), "iOS");
    EXPECT_EQ(got.header("Version"), "3.4.5");
    // Only the three values listed here are accepted for the Language header.
    EXPECT_TRUE(QList<QByteArray>({"en", "zh-Hans", "ja"}).contains(got.header("Language"))) << got.header("Language").toStdString();
    // The layer's own headers are sent in the order Platform, Version, Language.
    EXPECT_LT(got.headerIndex("Platform"), got.headerIndex("Version"));
    EXPECT_LT(got.headerIndex("Version"), got.headerIndex("Language"));
    // Added, not replaced.
    EXPECT_EQ(got.header("X-Trace"), "a, b");
}

TEST_F(Http, GetCarriesParametersInTheQuery)
{
    Outcome<DataResult> outcome;
    // For GET, the parameters go into the query; a list is sent as one "ids[]" pair per item, with
    // the brackets percent-encoded.
    client.sendRequest(server.url("/q"), "GET", HTTPRequest::defaultOptions(), QVariantMap{{"ids", QVariantList{1, 2}}}, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].method, "GET");
    EXPECT_EQ(server.requests[0].target, "/q?ids%5B%5D=1&ids%5B%5D=2");
    EXPECT_TRUE(server.requests[0].body.isEmpty());
}

TEST_F(Http, AnswersAreClassifiedAsTheServiceMeansThem)
{
    // Each answer is sent twice, once through the data form and once through the JSON form, so the
    // two classifications can be compared.
    struct Case {
        const char *name;
        fake::HttpAnswer answer;
        // Data form: the body on success, or the error kind.
        std::optional<ResponseError::Kind> dataError;
        // JSON form.
        std::optional<ResponseError::Kind> jsonError;
        // For a network error: what Qt or the layer reported.
        QNetworkReply::NetworkError qtError = QNetworkReply::NoError;
    };
    // Only status 200 counts as success. A non-JSON body passes the data form but fails the JSON
    // form, and the JSON form accepts only objects and arrays. A body cut short, or one announced
    // at maxBodyBytes + 1, is a network error, each with its own Qt code.
    const Case cases[] = {
        {"200 JSON object", {200, R"({"code":200})"}, {}, {}},
        {"200 JSON array", {200, "[1,2]"}, {}, {}},
        {"201 is not success", {201, R"({"code":200})"}, ResponseError::statusCode, ResponseError::statusCode},
        {"204 is not success", {204, ""}, ResponseError::statusCode, ResponseError::statusCode},
        {"404 with a body", {404, "missing"}, ResponseError::statusCode, ResponseError::statusCode},
        {"200 without body", {200, ""}, ResponseError::emptyBody, ResponseError::emptyBody},
        {"200 not JSON", {200, "<html>hi</html>", "text/html"}, {}, ResponseError::bodyNotJson},
        {"200 bare JSON number", {200, "42"}, {}, ResponseError::bodyNotJson},
        {"200 cut short", {200, R"({"code":)", "application/json", fake::HttpAnswer::truncated}, ResponseError::network, ResponseError::network,
         QNetworkReply::RemoteHostClosedError},
        {"200 announcing more than the layer holds",
         {200, "{}", "application/json", fake::HttpAnswer::truncated, HTTPRequest::maxBodyBytes + 1},
         ResponseError::network, ResponseError::network, QNetworkReply::UnknownContentError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The handler captures c by reference, so each loop pass answers both requests with that
        // case's answer.
        server.handler = [&](const fake::HttpRecord &) { return c.answer; };
        const DataResult data = sendData(server.url());
        if (c.dataError) {
            ASSERT_TRUE(std::holds_alternative<ResponseError>(data));
            EXPECT_EQ(std::get<ResponseError>(data).kind(), *c.dataError);
            if (*c.dataError == ResponseError::statusCode) {
                // For a status code error, code() returns the HTTP status that was sent.
                EXPECT_EQ(std::get<ResponseError>(data).code(), c.answer.status);
            }
            if (*c.dataError == ResponseError::network) {
                EXPECT_EQ(std::get<ResponseError>(data).clientError().error, c.qtError);
            }
        } else {
            ASSERT_TRUE(std::holds_alternative<QByteArray>(data));
            EXPECT_EQ(std::get<QByteArray>(data), c.answer.body);
        }
        const JSONResult json = sendJSON(server.url());
        if (c.jsonError) {
            ASSERT_TRUE(std::holds_alternative<ResponseError>(json));
            const ResponseError &error = std::get<ResponseError>(json);
            EXPECT_EQ(error.kind(), *c.jsonError);
            if (error.kind() == ResponseError::bodyNotJson) {
                // A bodyNotJson error carries the raw body it failed to parse.
                EXPECT_EQ(error.data(), c.answer.body);
            }
        } else {
            ASSERT_TRUE(std::holds_alternative<QJsonValue>(json));
            // The expected value is the parsed body, wrapped as an object or an array to match
            // what the JSON form returns.
            EXPECT_EQ(std::get<QJsonValue>(json), QJsonDocument::fromJson(c.answer.body).isObject()
                                                      ? QJsonValue(QJsonDocument::fromJson(c.answer.body).object())
                                                      : QJsonValue(QJsonDocument::fromJson(c.answer.body).array()));
        }
    }
}

TEST_F(Http, NoAnswerIsExplainedByWhatWentWrong)
{
    // The server accepts each request and never replies, so only the time-out ends it.
    server.handler = [](const fake::HttpRecord &) { return fake::HttpAnswer{200, {}, {}, fake::HttpAnswer::never}; };
    struct Case {
        const char *name;
        double timeout;
        QUrl url;
        QNetworkReply::NetworkError qtError;
        const char *text;
    };
    // Each failure has its own Qt error and its own text. The .invalid domain never resolves.
    const Case cases[] = {
        {"refused port", 30, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(fake::refusedPort())), QNetworkReply::ConnectionRefusedError,
         "网络请求失败，服务器连接失败，请稍后重试"},
        // A slow resolver must not turn this into a time-out: the full 30 s.
        {"unknown host", 30, QUrl(QStringLiteral("http://kestrel-test.invalid/")), QNetworkReply::HostNotFoundError, "网络请求失败，域名解析失败"},
        // The server accepts and never answers: the transfer time-out ends it.
        {"server never answers", 0.3, server.url(), QNetworkReply::TimeoutError, "网络请求超时，请稍后重试"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own time-out; only the last case relies on it.
        const DataResult result = sendData(c.url, HTTPRequest::Options(false, c.timeout, ParameterEncoding::urlForm));
        ASSERT_TRUE(std::holds_alternative<ResponseError>(result));
        const ResponseError &error = std::get<ResponseError>(result);
        ASSERT_EQ(error.kind(), ResponseError::network);
        EXPECT_EQ(error.clientError().error, c.qtError);
        EXPECT_EQ(error.description(), QString::fromUtf8(c.text));
    }
}

TEST_F(Http, UnreachableNetworkWinsOverTheClientError)
{
    int asked = 0;
    // A monitor returning false means the network is unreachable, and it counts how often it is
    // asked.
    reachabilityMonitor() = [&]() -> std::optional<bool> {
        ++asked;
        return false;
    };
    const DataResult refused = sendData(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(fake::refusedPort())));
    ASSERT_TRUE(std::holds_alternative<ResponseError>(refused));
    // With no answer and the monitor saying unreachable, the error is notReachable rather than the
    // refused connection.
    EXPECT_EQ(std::get<ResponseError>(refused).kind(), ResponseError::notReachable);
    EXPECT_EQ(std::get<ResponseError>(refused).description(), QStringLiteral("网络请求失败，网络不可用"));
    EXPECT_EQ(asked, 1);

    // Reachability is only asked when there is no answer at all.
    server.handler = [](const fake::HttpRecord &) { return fake::HttpAnswer{500, "x"}; };
    const DataResult answered = sendData(server.url());
    EXPECT_EQ(std::get<ResponseError>(answered).kind(), ResponseError::statusCode);
    // The 500 answer leaves the count at 1.
    EXPECT_EQ(asked, 1);

    // No monitor: the client's error decides.
    reachabilityMonitor() = [] { return std::optional<bool>(); };
    EXPECT_EQ(std::get<ResponseError>(sendData(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(fake::refusedPort())))).kind(),
              ResponseError::network);
}

TEST_F(Http, HooksAndInjectionRunAroundEachRequest)
{
    QStringList events;
    activityStartHandler() = [&] { events << "start"; };
    activityStopHandler() = [&] { events << "stop"; };
    // The injection handler runs on success for each form of the value, with raw bytes first and
    // then parsed JSON.
    client.completeSuccessInjectHandler = [&](const QVariant &value) {
        events << (value.typeId() == QMetaType::QByteArray ? "inject bytes" : "inject json");
    };
    server.handler = [](const fake::HttpRecord &) { return fake::HttpAnswer{200, R"({"a":1})"}; };

    Outcome<JSONResult> json;
    client.sendRequest(server.url(), "POST", HTTPRequest::defaultOptions(), QVariant(),
                       std::function<void(const JSONResult &)>([&](const JSONResult &r) {
                           events << "done";
                           json.result = r;
                       }));
    ASSERT_TRUE(json.wait());
    // The stop hook runs before both injections, and the completion runs last.
    EXPECT_EQ(events, (QStringList{"start", "stop", "inject bytes", "inject json", "done"}));

    // Hidden activity: no hooks. A failure: no injection.
    events.clear();
    server.handler = [](const fake::HttpRecord &) { return fake::HttpAnswer{503, "busy"}; };
    // The first Options argument is false here, and with it neither activity hook runs; the 503
    // answer also skips injection.
    const DataResult failed = sendData(server.url(), HTTPRequest::Options(false, 30, ParameterEncoding::urlForm));
    EXPECT_TRUE(std::holds_alternative<ResponseError>(failed));
    EXPECT_TRUE(events.isEmpty()) << events.join(',').toStdString();
}

TEST_F(Http, ProgrammingErrorsSendNothing)
{
    Outcome<DataResult> outcome;
    // A list as POST parameters and a file URL are both rejected at once: sendRequest returns
    // false.
    EXPECT_FALSE(client.sendRequest(server.url(), "POST", HTTPRequest::defaultOptions(), QVariantList{1}, outcome.completion()));
    EXPECT_FALSE(client.sendRequest(QUrl("file:///etc/passwd"), "GET", HTTPRequest::defaultOptions(), QVariant(), outcome.completion()));
    // Everything queued so far has run.
    bool flushed = false;
    // A zero-delay timer fires only after events queued before it, so any completion these calls
    // had queued would already have run.
    QTimer::singleShot(0, [&] { flushed = true; });
    ASSERT_TRUE(fake::runUntil([&] { return flushed; }));
    EXPECT_TRUE(server.requests.isEmpty());
    // A rejected request never calls its completion.
    EXPECT_FALSE(outcome.result);
}

TEST(ResponseErrorText, EveryCaseHasItsMessage)
{
    // This test is not in the fixture, so it sets the language itself and resets it at the end.
    currentLanguage() = Language::zh_Hans;
    struct Case {
        ResponseError error;
        const char *text;
    };
    // A status text includes the code and a reason phrase. Two different network errors share the
    // not-connected text. An SSL failure adds the client's own message after a newline.
    const Case cases[] = {
        {ResponseError::makeBodyNotJson("x"), "服务器错误，响应数据格式错误(NOT JSON)，请联系客服"},
        {ResponseError::makeStatusCode(404), "服务器错误，响应状态码-404，Not Found"},
        {ResponseError::makeStatusCode(299), "服务器错误，响应状态码-299，Success"},
        {ResponseError::makeMultipartEncode("disk"), "Multipart Form Data编码错误"},
        {ResponseError::make(ResponseError::emptyBody), "网络请求失败，无响应数据，请联系客服"},
        {ResponseError::make(ResponseError::unknown), "网络请求失败，未知错误"},
        {ResponseError::make(ResponseError::notReachable), "网络请求失败，网络不可用"},
        // Not connected: the phone's text, on every platform.
        {ResponseError::makeNetwork({QNetworkReply::NetworkSessionFailedError, "down"}), "您的iPhone尚未接入互联网，请检查手机网络"},
        {ResponseError::makeNetwork({QNetworkReply::TemporaryNetworkFailureError, "down"}), "您的iPhone尚未接入互联网，请检查手机网络"},
        {ResponseError::makeNetwork({QNetworkReply::RemoteHostClosedError, "closed"}), "网络请求失败，连接丢失，请稍后重试"},
        {ResponseError::makeNetwork({QNetworkReply::ConnectionRefusedError, "refused"}), "网络请求失败，服务器连接失败，请稍后重试"},
        {ResponseError::makeNetwork({QNetworkReply::HostNotFoundError, "nx"}), "网络请求失败，域名解析失败"},
        {ResponseError::makeNetwork({QNetworkReply::TimeoutError, "slow"}), "网络请求超时，请稍后重试"},
        {ResponseError::makeNetwork({QNetworkReply::SslHandshakeFailedError, "bad certificate"}), "网络请求失败，请检查手机网络\nbad certificate"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.error.description(), QString::fromUtf8(c.text)) << c.text;

    // The texts follow the language.
    currentLanguage() = Language::en;
    // In English, the same errors get English texts, with the status phrase for 201.
    EXPECT_EQ(ResponseError::makeStatusCode(201).description(), QStringLiteral("Server error (response status code 201): Created"));
    EXPECT_EQ(ResponseError::makeNetwork({QNetworkReply::TimeoutError, ""}).description(),
              QStringLiteral("The network request timed out. Please try again later."));
    currentLanguage() = Language::none;
}

TEST_F(Http, MultipartUploadCarriesParametersThenPartsWithProgress)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("receipt.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG-bytes");
    file.close();
    // Parameters come first in the body, then the parts in the order the form callback appends
    // them.
    server.handler = [](const fake::HttpRecord &) { return fake::HttpAnswer{200, R"({"ok":true})"}; };
    std::vector<HTTPProgress> progress;
    Outcome<JSONResult> outcome;
    client.uploadMultipart(
        server.url("/upload"), HTTPRequest::defaultOptions(),
        QVariantMap{{"flag", true}, {"list", QVariantList{"x", "y"}}, {"nested", QVariantMap{{"k", "v w"}}}},
        [&](MultipartFormData &form) {
            form.appendFile(file.fileName(), "image");
            // append takes the value first and then the name, so this part's name is the string
            // with a quote, CR and LF in it.
            form.append("raw", "note\"\r\nX-Evil: 1");
        },
        [&](const HTTPProgress &p) { progress.push_back(p); }, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(std::holds_alternative<QJsonValue>(*outcome.result));
    ASSERT_EQ(server.requests.size(), 1);
    const fake::HttpRecord &got = server.requests[0];
    EXPECT_EQ(got.method, "POST");
    const QByteArray type = got.header("Content-Type");
    ASSERT_TRUE(type.startsWith("multipart/form-data; boundary="));
    const QByteArray boundary = type.mid(type.indexOf('=') + 1);
    // true becomes "1", lists become repeated "name[]" parts, and nested maps become "name[key]".
    // The file part gets its file name and an image/png type. The quote, CR and LF in a name are
    // percent-encoded so the name stays inside its header line.
    const QByteArray expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"flag\"\r\n\r\n1\r\n"
                              + "--" + boundary + "\r\nContent-Disposition: form-data; name=\"list[]\"\r\n\r\nx\r\n"
                              + "--" + boundary + "\r\nContent-Disposition: form-data; name=\"list[]\"\r\n\r\ny\r\n"
                              + "--" + boundary + "\r\nContent-Disposition: form-data; name=\"nested[k]\"\r\n\r\nv w\r\n"
                              + "--" + boundary + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"receipt.png\"\r\n"
                              + "Content-Type: image/png\r\n\r\n\x89PNG-bytes\r\n"
                              + "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note%22%0D%0AX-Evil: 1\"\r\n\r\nraw\r\n"
                              + "--" + boundary + "--\r\n";
    EXPECT_EQ(got.body, expected);
    ASSERT_FALSE(progress.empty());
    // The final progress report covers the whole body: completed equals total equals the encoded
    // size.
    EXPECT_EQ(progress.back().completedUnitCount, expected.size());
    EXPECT_EQ(progress.back().totalUnitCount, expected.size());
    EXPECT_DOUBLE_EQ(progress.back().fractionCompleted(), 1.0);
}

TEST(MultipartFormData, LargeBodiesGoThroughAFileWithTheSameBytes)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("blob.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(200000, 'z'));
    file.close();
    MultipartFormData form;
    form.append("v", "name");
    form.appendFile(file.fileName(), "blob");
    QString error;
    // With no size limit the body is built in a QBuffer. With a limit of 1000 bytes, this body of
    // over 200000 bytes goes to a QTemporaryFile.
    auto inMemory = form.encode(&error);
    auto onDisk = form.encode(&error, 1000);
    ASSERT_TRUE(inMemory && onDisk) << error.toStdString();
    EXPECT_TRUE(inMemory->inherits("QBuffer"));
    EXPECT_TRUE(onDisk->inherits("QTemporaryFile"));
    const QByteArray bytes = inMemory->readAll();
    // contentLength() matches the encoded size, and the in-memory and on-disk forms hold the same
    // bytes.
    EXPECT_EQ(bytes.size(), form.contentLength());
    EXPECT_EQ(onDisk->readAll(), bytes);

    MultipartFormData missing;
    missing.appendFile(dir.filePath("gone.bin"), "f");
    // A missing file makes encode fail, and the error names the file.
    EXPECT_FALSE(missing.encode(&error));
    EXPECT_TRUE(error.contains("gone.bin"));
}

TEST_F(Http, UnreadableUploadFileIsAnEncodingError)
{
    Outcome<JSONResult> outcome;
    // The progress callback may be null. The file cannot be read, so encoding fails before
    // anything is sent.
    client.uploadMultipart(server.url(), HTTPRequest::defaultOptions(), QVariant(),
                           [](MultipartFormData &form) { form.appendFile("/nonexistent/kestrel.bin", "f"); }, nullptr, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.error());
    EXPECT_EQ(outcome.error()->kind(), ResponseError::multipartEncode);
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(Http, DownloadCreatesFoldersAndReplacesTheFile)
{
    QTemporaryDir dir;
    // The folders "new/sub" do not exist yet; the download must create them.
    const QString target = dir.filePath("new/sub/kestrel.deb");
    QByteArray served = "first";
    server.handler = [&](const fake::HttpRecord &) { return fake::HttpAnswer{200, served, "application/octet-stream"}; };
    // The second content is shorter than the first, so leftover bytes would show if the file were
    // overwritten in place instead of replaced.
    for (const QByteArray &content : {QByteArray("first version"), QByteArray("second")}) {
        served = content;
        Outcome<DownloadResult> outcome;
        QUrl askedFor;
        // The destination callback gets the URL with the parameters in its query, and it returns
        // the path to write to.
        client.downloadFile(server.url("/dl"), QVariantMap{{"v", 2}}, [&](const QUrl &url, int) {
            askedFor = url;
            return target;
        }, outcome.completion());
        ASSERT_TRUE(outcome.wait());
        // On failure, the message streams the error's description.
        ASSERT_TRUE(std::holds_alternative<QString>(*outcome.result)) << outcome.error()->description().toStdString();
        EXPECT_EQ(std::get<QString>(*outcome.result), target);
        EXPECT_EQ(askedFor, server.url("/dl?v=2"));
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content);
    }
    // Downloads are sent as GET.
    EXPECT_EQ(server.requests.last().method, "GET");

    // A failed download leaves what was there.
    server.handler = [](const fake::HttpRecord &) { return fake::HttpAnswer{404, "gone"}; };
    Outcome<DownloadResult> failed;
    client.downloadFile(server.url("/dl"), QVariant(), [&](const QUrl &, int) { return target; }, failed.completion());
    ASSERT_TRUE(failed.wait());
    ASSERT_TRUE(failed.error());
    EXPECT_EQ(failed.error()->code(), 404);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "second");
}

} // namespace
