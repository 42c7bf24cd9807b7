// Parameter encodings and MIME types: pure functions, no network.
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "mime_helper.h"
#include "parameter_encoding.h"

namespace {

// Each case pairs a parameter dictionary with the exact query bytes formQuery must produce. The
// expected strings show the rules: keys come out sorted (app_type before version) and true/false
// become 1/0. List items go under key[] and nested entries under key[inner], with the brackets
// escaped as %5B and %5D. Space, &, =, + and # are escaped, while / and ? stay literal.
TEST(FormQuery, FlattensAndEscapesLikeTheServiceExpects)
{
    struct Case {
        const char *name;
        QVariantMap parameters;
        QByteArray query;
    };
    // Each character in the UTF-8 case is three bytes, so it becomes three %XX groups in both the
    // key and the value. The empty dictionary yields an empty query, not a lone separator.
    const Case cases[] = {
        {"keys sorted, integers as decimal", {{"version", "1.0"}, {"app_type", 6}}, "app_type=6&version=1.0"},
        {"Booleans as numbers", {{"on", true}, {"off", false}}, "off=0&on=1"},
        {"arrays with empty brackets", {{"ids", QVariantList{1, "b"}}}, "ids%5B%5D=1&ids%5B%5D=b"},
        {"nested dictionaries with the inner key", {{"user", QVariantMap{{"name", "li"}, {"tags", QStringList{"x"}}}}},
         "user%5Bname%5D=li&user%5Btags%5D%5B%5D=x"},
        {"reserved characters escaped, / and ? kept", {{"q", "a b&c=d+e/f?g#h"}}, "q=a%20b%26c%3Dd%2Be/f?g%23h"},
        {"UTF-8 percent-encoded", {{"语言", "中文"}}, "%E8%AF%AD%E8%A8%80=%E4%B8%AD%E6%96%87"},
        {"fractions shortest", {{"x", 0.1}, {"y", 2.5}}, "x=0.1&y=2.5"},
        {"empty dictionary", {}, ""},
    };
    // The case name is streamed into the failure message, so a mismatch names the rule it broke.
    for (const Case &c : cases)
        EXPECT_EQ(formQuery(c.parameters), c.query) << c.name;
}

TEST(EncodeParameters, DestinationFollowsMethodAndEncoding)
{
    // The URL already carries a query. This lets the GET case show new parameters appended after
    // the existing ones with & instead of replacing them.
    const QUrl url(QStringLiteral("https://example.com/api?fixed=1"));
    const QVariantMap parameters{{"a", 1}};
    QString error;

    // With GET and urlForm, the parameters go into the URL and no body or content type is set.
    // ASSERT_TRUE ends the test before an empty result could be dereferenced.
    const auto get = encodeParameters(url, "GET", ParameterEncoding::urlForm, parameters, &error);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->url.toString(QUrl::FullyEncoded), QStringLiteral("https://example.com/api?fixed=1&a=1"));
    EXPECT_TRUE(get->body.isEmpty());
    EXPECT_TRUE(get->contentType.isEmpty());

    // POST with the same encoding leaves the URL as given. The same query text moves into the
    // body, with a form content type that names UTF-8.
    const auto post = encodeParameters(url, "POST", ParameterEncoding::urlForm, parameters, &error);
    ASSERT_TRUE(post);
    EXPECT_EQ(post->url, url);
    EXPECT_EQ(post->body, "a=1");
    EXPECT_EQ(post->contentType, "application/x-www-form-urlencoded; charset=utf-8");

    // The JSON encoding accepts a list at the top level, which urlForm refuses in the next test.
    // The list is serialized compactly, with no spaces.
    const auto json = encodeParameters(url, "POST", ParameterEncoding::json, QVariantList{1, "x"}, &error);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->body, "[1,\"x\"]");
    EXPECT_EQ(json->contentType, "application/json");

    // A null QVariant counts as no parameters: the call succeeds with an empty body and no content
    // type rather than failing.
    const auto none = encodeParameters(url, "POST", ParameterEncoding::urlForm, QVariant(), &error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->body.isEmpty());
    EXPECT_TRUE(none->contentType.isEmpty());
}

// urlForm only takes dictionaries, so a list fails and the error out-parameter receives the fixed
// message. The JSON encoding refuses a bare string, although it accepted a list above.
TEST(EncodeParameters, RefusesWhatTheEncodingCannotCarry)
{
    QString error;
    EXPECT_FALSE(encodeParameters(QUrl("https://h/"), "POST", ParameterEncoding::urlForm, QVariantList{1}, &error));
    EXPECT_EQ(error, QStringLiteral("parameters not dictionary can't encode"));
    EXPECT_FALSE(encodeParameters(QUrl("https://h/"), "POST", ParameterEncoding::json, QStringLiteral("text"), &error));
}

// parameterDictionary turns QVariantMap, QVariantHash and QJsonObject into the same string-keyed
// map. It returns an empty optional for a list or a null variant. The QJsonObject case only checks
// the value read back as an int.
TEST(ParameterDictionary, AcceptsEveryStringKeyedDictionary)
{
    const QVariantMap expected{{"k", 1}};
    EXPECT_EQ(parameterDictionary(expected), expected);
    EXPECT_EQ(parameterDictionary(QVariantHash{{"k", 1}}), expected);
    EXPECT_EQ(parameterDictionary(QJsonObject{{"k", 1}})->value("k").toInt(), 1);
    EXPECT_FALSE(parameterDictionary(QVariantList{}));
    EXPECT_FALSE(parameterDictionary(QVariant()));
}

// Lookup ignores case, so PDF matches pdf. An empty extension, an unknown one, or one containing a
// slash falls back to application/octet-stream.
TEST(MIMEHelper, TypeByExtensionWithOctetStreamFallback)
{
    const std::pair<const char *, const char *> cases[] = {
        {"png", "image/png"},
        {"PDF", "application/pdf"},
        {"json", "application/json"},
        {"deb", "application/vnd.debian.binary-package"},
        {"", "application/octet-stream"},
        {"no-such-extension", "application/octet-stream"},
        {"a/b", "application/octet-stream"},
    };
    // Structured bindings unpack each pair, and the extension is printed with any failure.
    for (const auto &[extension, type] : cases)
        EXPECT_EQ(MIMEHelper::mimeType(QString::fromUtf8(extension)), QString::fromUtf8(type)) << extension;
}

} // namespace
