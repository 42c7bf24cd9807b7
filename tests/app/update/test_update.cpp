// The update check: signing, configuration, and the whole check against a real local
// update service, down to the notice it announces.
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include "app_info.h"
#include "http_test_server.h"
#include "localization.h"
#include "network_environment.h"
#include "qt_wait.h"
#include "string_helpers.h"
#include "update_check.h"
#include "update_test_home.h"

namespace {

// AddGlobalTestEnvironment takes ownership and runs SetUp before the first test and TearDown after
// the last. Holding the result in a namespace-scope constant registers both environments during
// static initialization, before any test runs.
const auto *const kHome = ::testing::AddGlobalTestEnvironment(new updatetest::HomeEnvironment);
const auto *const kNetwork = ::testing::AddGlobalTestEnvironment(new fake::NetworkEnvironment);

using updatetest::kService;

// What the service computes: SHA-1 of the MD5 of appid + seconds + secret, both as hex.
QString expectedSignature(const QString &seconds)
{
    // SHA-1 is fed the 32 hex characters of the MD5, not the raw 16-byte digest; feeding the raw
    // bytes would produce a different signature.
    const QByteArray md5 = QCryptographicHash::hash((kService.appId + seconds + kService.secret).toUtf8(), QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(QCryptographicHash::hash(md5, QCryptographicHash::Sha1).toHex());
}

QJsonValue answer(const char *json)
{
    // Malformed JSON gives a null document whose object() is empty, so a typo in a case reads as
    // {} without failing.
    return QJsonDocument::fromJson(json).object();
}

// Runs everything already queued (zero-delay timers run in order).
void flushEvents()
{
    // A zero-delay timer queues behind everything already posted, so once it fires, earlier
    // zero-delay work such as a notice with delay 0 has run. ASSERT in this void helper returns
    // only from the helper, so the caller carries on after a recorded failure.
    bool flushed = false;
    QTimer::singleShot(0, [&] { flushed = true; });
    ASSERT_TRUE(fake::runUntil([&] { return flushed; }));
}

using Update = updatetest::Fixture;

// signParameters returns the options unchanged, with the parameters plus appid, time_stamp and a
// signature derived from the given seconds.
TEST(SignParameters, AddsTheSignatureOfTheSecondAndLetsTheCallerWin)
{
    const HTTPRequest::Options options = HTTPRequest::defaultOptions();
    // No parameters: the three signing fields alone.
    const auto [sameOptions, none] = HTTPApi::signParameters(kService, 1700000000, options, QVariant());
    const QVariantMap signedNone = none.toMap();
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical rather than in
    // insertion order.
    EXPECT_EQ(signedNone.keys(), (QStringList{"appid", "signature", "time_stamp"}));
    EXPECT_EQ(signedNone["time_stamp"].toLongLong(), 1700000000);
    EXPECT_EQ(signedNone["appid"].toString(), kService.appId);
    EXPECT_EQ(signedNone["signature"].toString(), expectedSignature("1700000000"));
    // 40 characters is the hex length of a 20-byte SHA-1.
    EXPECT_EQ(signedNone["signature"].toString().size(), 40);
    EXPECT_EQ(sameOptions.timeout, options.timeout);

    // The caller's values merged in, winning on a shared key.
    const QVariantMap merged =
        HTTPApi::signParameters(kService, 5, options, QVariantMap{{"appid", "mine"}, {"version", "1.0"}}).second.toMap();
    EXPECT_EQ(merged["appid"].toString(), QStringLiteral("mine"));
    EXPECT_EQ(merged["version"].toString(), QStringLiteral("1.0"));
    // The signature is still computed from the service's own appid, although the caller's "appid"
    // replaced the value that is sent.
    EXPECT_EQ(merged["signature"].toString(), expectedSignature("5"));

    // Not a dictionary: unchanged, unsigned.
    EXPECT_EQ(HTTPApi::signParameters(kService, 5, options, QVariantList{1, 2}).second, QVariant(QVariantList{1, 2}));
}

// A numeric ResultCode is used whenever present, even 0. A string or null ResultCode falls through
// to code, and a string code "200" is converted. An object with neither field gives 0.
TEST(ResultCode, ResultCodeBeforeCode)
{
    const std::pair<const char *, int> cases[] = {
        {R"({"ResultCode":0,"code":200})", 0},
        {R"({"ResultCode":200})", 200},
        {R"({"code":200})", 200},
        {R"({"ResultCode":"200","code":404})", 404},
        {R"({"code":"200"})", 200},
        {R"({"ResultCode":null,"code":201})", 201},
        {R"({})", 0},
    };
    for (const auto &[json, code] : cases)
        EXPECT_EQ(resultCode(answer(json)), code) << json;
}

TEST_F(Update, ConfigurationComesFromSettingsAndMustBeSafe)
{
    struct Case {
        const char *baseURL;
        bool usable;
    };
    const Case cases[] = {
        {"https://updates.example.com", true},
        {"https://updates.example.com/v2/", true},
        {"http://127.0.0.1:8080", true},
        {"http://[::1]:8080", true},
        {"http://localhost", true},
        {"http://updates.example.com", false},
        {"http://10.0.0.1", false},
        {"ftp://updates.example.com", false},
        {"file:///srv/update", false},
        {"https://", false},
        {"https://updates.example.com?x=1", false},
    };
    QSettings settings;
    settings.setValue(AppConfig::appIdKey, kService.appId);
    settings.setValue(AppConfig::secretKey, kService.secret);
    for (const Case &c : cases) {
        settings.setValue(AppConfig::baseURLKey, c.baseURL);
        QString why;
        EXPECT_EQ(AppConfig::updateService(settings, &why).has_value(), c.usable) << c.baseURL << " " << why.toStdString();
        if (!c.usable) {
            EXPECT_TRUE(why.contains(c.baseURL)) << why.toStdString();
        }
    }
    settings.setValue(AppConfig::baseURLKey, "https://updates.example.com");
    const auto service = AppConfig::updateService(settings, nullptr);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->appId, kService.appId);
    EXPECT_EQ(service->secret, kService.secret);

    // Removing only the secret makes the configuration unusable, and the reason names the missing
    // key.
    settings.remove(AppConfig::secretKey);
    QString why;
    EXPECT_FALSE(AppConfig::updateService(settings, &why)) << "no secret";
    EXPECT_TRUE(why.contains(AppConfig::secretKey));
}

TEST_F(Update, NoServiceConfiguredSkipsWithOneLogLine)
{
    // Set empty: the settings override any default the build has.
    QSettings().setValue(AppConfig::baseURLKey, QString());
    EXPECT_EQ(startUpdateCheck(nullptr), nullptr);
    const QStringList entries = fake::logEntries();
    // Exactly one skip line is expected, so a repeated log of the same skip also fails.
    EXPECT_EQ(entries.filter("update check skipped").size(), 1) << entries.join('\n').toStdString();
    EXPECT_TRUE(entries.filter("update check skipped").first().contains(AppConfig::baseURLKey));
}

TEST_F(Update, ServiceReceivesTheSignedRequestAndTheNoticeFollows)
{
    // The server gives every request the same success body, and the test processes events for up
    // to 20 s until one notice arrives.
    fake::HttpTestServer server;
    server.handler = [](const fake::HttpRecord &) {
        return fake::HttpAnswer{200, R"({"ResultCode":200,"data":{"version":"V2.0 build 5","file_url":"https://dl.example.com/kestrel 2.0.deb"}})"};
    };
    QSettings settings;
    // The service path "/svc/" is kept: the API path is appended beneath it, as the target check
    // below shows.
    settings.setValue(AppConfig::baseURLKey, server.url("/svc/").toString());
    settings.setValue(AppConfig::appIdKey, kService.appId);
    settings.setValue(AppConfig::secretKey, kService.secret);

    UpdateChecker *checker = startUpdateCheck(nullptr);
    ASSERT_NE(checker, nullptr);
    // startUpdateCheck was given a null parent, so the unique_ptr deletes the checker at the end
    // of the test.
    std::unique_ptr<UpdateChecker> owner(checker);
    QSignalSpy notices(checker, &UpdateChecker::updateAvailable);
    ASSERT_TRUE(fake::runUntil([&] { return notices.count() == 1; }, 20000));

    ASSERT_EQ(server.requests.size(), 1);
    const fake::HttpRecord &got = server.requests[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/svc/api/upgrade.download/appDownload");
    EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(got.header("Platform"), "iOS");
    EXPECT_EQ(got.header("Version"), "1.2.3");
    // The order of the headers is checked as well as their values: Platform, then Version, then
    // Language.
    EXPECT_LT(got.headerIndex("Platform"), got.headerIndex("Version"));
    EXPECT_LT(got.headerIndex("Version"), got.headerIndex("Language"));

    const QUrlQuery form(QString::fromLatin1(got.body));
    QStringList names;
    for (const auto &[name, value] : form.queryItems())
        names << name;
    // The form fields arrive alphabetically, matching a form built from the sorted map of signed
    // parameters.
    EXPECT_EQ(names, (QStringList{"app_package_name", "app_type", "appid", "language", "signature", "time_stamp", "version"}));
    EXPECT_EQ(form.queryItemValue("app_type"), "6");
    EXPECT_EQ(form.queryItemValue("version"), "1.2.3");
    EXPECT_EQ(form.queryItemValue("app_package_name"), "com.norvik.Kestrel");
    EXPECT_EQ(form.queryItemValue("language"), "cn");
    EXPECT_EQ(form.queryItemValue("appid"), kService.appId);
    const QString seconds = form.queryItemValue("time_stamp");
    // The timestamp is the current time in seconds, so it is only checked against a fixed lower
    // bound, and the signature is recomputed from whatever seconds were sent.
    EXPECT_GT(seconds.toLongLong(), 1700000000);
    EXPECT_EQ(form.queryItemValue("signature"), expectedSignature(seconds));
    // The secret enters only the signature hash and never appears in the body.
    EXPECT_EQ(got.body.indexOf(kService.secret.toUtf8()), -1) << "the secret is never sent";

    const UpdateNotice notice = notices[0][0].value<UpdateNotice>();
    EXPECT_EQ(notice.version, "V2.0 build 5");
    EXPECT_EQ(notice.message, "发现新版本: V2.0 build 5, 请升级");
    EXPECT_EQ(notice.downloadAddress, "https://dl.example.com/kestrel 2.0.deb");
    EXPECT_EQ(notice.versionNumber, 0x0002000000050000ull);
    // The logged text has "file_url" before "version", the reverse of the body sent, so the log
    // holds the answer re-serialized with sorted keys.
    EXPECT_TRUE(fake::logEntries().contains(QStringLiteral(
        R"({"ResultCode":200,"data":{"file_url":"https://dl.example.com/kestrel 2.0.deb","version":"V2.0 build 5"}})")));
}

TEST_F(Update, NoticeOnlyForANewerVersionNotIgnored)
{
    struct Case {
        const char *name;
        const char *local;
        const char *json;
        QVariant ignored; // stored under appVersionIgnoreKey; invalid: nothing stored
        const char *noticeVersion; // null: no notice
    };
    // In the last case 40000 is 0x9C40, so the packed number has its top bit set and lies above
    // 2^63. The stored ignore value must still match it. A numeric version 2 is announced as the
    // text "2".
    const Case cases[] = {
        {"1.2.3 vs 1.2.3.0 equal", "1.2.3", R"({"code":200,"data":{"version":"1.2.3.0"}})", {}, nullptr},
        {"1.2.3 vs 1.10 newer", "1.2.3", R"({"code":200,"data":{"version":"1.10"}})", {}, "1.10"},
        {"older server", "2.0", R"({"code":200,"data":{"version":"1.99.99.99"}})", {}, nullptr},
        {"ResultCode 0 wins over code 200", "1.0", R"({"ResultCode":0,"code":200,"data":{"version":"9.0"}})", {}, nullptr},
        {"result code not 200", "1.0", R"({"code":500,"data":{"version":"9.0"}})", {}, nullptr},
        {"no version", "1.0", R"({"code":200,"data":{}})", {}, nullptr},
        {"numeric version", "1.0", R"({"code":200,"data":{"version":2}})", {}, "2"},
        {"ignored same version", "1.0", R"({"code":200,"data":{"version":"2.0"}})", QVariant(0x0002000000000000ull), nullptr},
        {"ignored older, newer offered", "1.0", R"({"code":200,"data":{"version":"2.1"}})", QVariant(0x0002000000000000ull), "2.1"},
        {"ignore value not a number", "1.0", R"({"code":200,"data":{"version":"2.0"}})", QVariant("two"), "2.0"},
        {"ignore value negative", "1.0", R"({"code":200,"data":{"version":"2.0"}})", QVariant(-1), "2.0"},
        {"ignoring works beyond 2^63", "1.0", R"({"code":200,"data":{"version":"40000.1"}})", QVariant(0x9C40000100000000ull), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing settings for each case keeps a previous case's ignore value from carrying over.
        QSettings().clear();
        if (c.ignored.isValid())
            QSettings().setValue(appVersionIgnoreKey, c.ignored);
        UpdateChecker checker(kService, QString::fromUtf8(c.local));
        // With zero delay the notice is posted on the next pass of the event loop, which
        // flushEvents then runs.
        checker.setNoticeDelay(0);
        QSignalSpy notices(&checker, &UpdateChecker::updateAvailable);
        checker.handleUpdateResponse(answer(c.json));
        flushEvents();
        if (!c.noticeVersion) {
            EXPECT_EQ(notices.count(), 0);
            continue;
        }
        ASSERT_EQ(notices.count(), 1);
        EXPECT_EQ(notices[0][0].value<UpdateNotice>().version, QString::fromUtf8(c.noticeVersion));
    }
}

TEST_F(Update, FailuresAreLoggedAndShowNothing)
{
    UpdateChecker checker(kService, "1.0");
    checker.setNoticeDelay(0);
    QSignalSpy notices(&checker, &UpdateChecker::updateAvailable);
    // A failed response with status 503 must only be logged. The expected log line carries the
    // status code and its standard reason phrase.
    checker.handleUpdateResponse(ResponseError::makeStatusCode(503));
    flushEvents();
    EXPECT_EQ(notices.count(), 0);
    EXPECT_TRUE(fake::logEntries().contains(QStringLiteral("服务器错误，响应状态码-503，Service Unavailable")));
}

TEST_F(Update, TheNoticeWaitsForItsDelay)
{
    // No setNoticeDelay here, so the default delay applies. The notice must not yet have arrived
    // after a flush, yet must arrive within five seconds.
    UpdateChecker checker(kService, "1.0");
    QSignalSpy notices(&checker, &UpdateChecker::updateAvailable);
    checker.handleUpdateResponse(answer(R"({"code":200,"data":{"version":"1.1"}})"));
    flushEvents();
    EXPECT_EQ(notices.count(), 0) << "announced before its delay";
    EXPECT_TRUE(notices.wait(5000));
}

// Only http and https addresses with a host are opened, and the scheme is lower-cased. The text is
// treated as unencoded, so spaces and brackets are percent-encoded and an existing "%20" becomes
// "%2520". File, custom, javascript and host-less addresses, and empty text, give no URL.
TEST(DownloadURL, OnlyWebAddressesAreOpened)
{
    struct Case {
        const char *fileURL;
        const char *opened; // null: refused
    };
    const Case cases[] = {
        {"https://dl.example.com/kestrel.deb", "https://dl.example.com/kestrel.deb"},
        {"HTTP://dl.example.com/a b.deb?x=1&y=[2]", "http://dl.example.com/a%20b.deb?x=1&y=%5B2%5D"},
        {"https://dl.example.com/a%20b", "https://dl.example.com/a%2520b"},
        {"file:///etc/passwd", nullptr},
        {"kestrel-helper://run", nullptr},
        {"javascript:alert(1)", nullptr},
        {"https:///no-host", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        const auto url = downloadURL(QString::fromUtf8(c.fileURL));
        if (!c.opened) {
            EXPECT_FALSE(url) << c.fileURL;
            continue;
        }
        ASSERT_TRUE(url) << c.fileURL;
        // Comparing the FullyEncoded form checks the exact bytes that would be handed on,
        // percent-escapes included.
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(c.opened));
    }
}

} // namespace
