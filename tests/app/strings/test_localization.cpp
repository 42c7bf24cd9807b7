// Language setting, table choice, lookup, the shipped tables and key formatting.
#include <gtest/gtest.h>

#include "localization.h"
#include "qzerror.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <climits>

namespace {

// Every text the application shows, as it is written in the code that shows it.
const QStringList kShownKeys = {
    // main window: status of the current printer, headers, scan label, add button
    QStringLiteral("连接中"), QStringLiteral("已连接"), QStringLiteral("点击连接"),
    QStringLiteral("当前设备"), QStringLiteral("蓝牙设备列表"), QStringLiteral("没有设备纪录"),
    QStringLiteral("扫描中"), QStringLiteral("搜索"), QStringLiteral("添加打印机"),
    // alerts and the queue dialog
    QStringLiteral("确定"), QStringLiteral("取消"), QStringLiteral("提示"), QStringLiteral("忽略"),
    QStringLiteral("连接失败"), QStringLiteral("请选择软件"),
    QStringLiteral("您还没有添加过打印机，请添加打印机"), QStringLiteral("打印机已添加，无需重复添加"),
    QStringLiteral("打印机\"%@\"已添加"), QStringLiteral("发现新版本: %@, 请升级"),
    QStringLiteral("打印机添加失败: %@"),
    // window: exit button, tray menu, job progress
    QStringLiteral("退出"), QStringLiteral("显示窗口"), QStringLiteral("已发送 %@ / %@，%@/秒"), QStringLiteral("打印任务结束: %@"),
    // connection errors
    QStringLiteral("系统错误"),
    QStringLiteral("1.检查打印机和蓝牙是否已打开\n2.检查是否有其他设备自动连接到打印机。如果有，请断开连接。"),
    QStringLiteral("没找到可用服务"), QStringLiteral("没找到可用特征"), QStringLiteral("未定义错误"),
    // HTTP errors
    QStringLiteral("服务器错误，响应数据格式错误(NOT JSON)，请联系客服"), QStringLiteral("服务器错误，响应状态码-%i，%@"),
    QStringLiteral("Multipart Form Data编码错误"), QStringLiteral("网络请求失败，无响应数据，请联系客服"),
    QStringLiteral("网络请求失败，未知错误"), QStringLiteral("网络请求失败，网络不可用"),
    QStringLiteral("您的iPhone尚未接入互联网，请检查手机网络"), QStringLiteral("网络请求失败，连接丢失，请稍后重试"),
    QStringLiteral("网络请求失败，服务器连接失败，请稍后重试"), QStringLiteral("网络请求失败，域名解析失败"),
    QStringLiteral("网络请求超时，请稍后重试"), QStringLiteral("网络请求失败，请检查手机网络\n%@"),
};

// Lists all four languages, including none, so the shipped-table checks visit every table; none
// selects the base table.
constexpr Language kAllLanguages[] = {Language::none, Language::en, Language::zh_Hans, Language::ja};

// Collects the %@, %i and %d markers in order, so two texts compare equal only when they carry the
// same placeholders in the same sequence. %% and %s are not counted.
QStringList placeholders(const QString &text)
{
    // The static expression is compiled once and reused on every call.
    static const QRegularExpression expression(QStringLiteral("%[@id]"));
    QStringList found;
    for (const QRegularExpressionMatch &match : expression.globalMatch(text))
        found.append(match.captured());
    return found;
}

// Restores the process-wide language after each test.
class LanguageTest : public ::testing::Test {
protected:
    // currentLanguage() returns a reference to one process-wide value, so assigning through it
    // resets whatever a test set.
    void TearDown() override { currentLanguage() = Language::none; }
};

} // namespace

// Raw values 0 to 3 map to the four languages in enum order. Anything else, including the int
// extremes, gives an empty optional.
TEST(LanguageValueTest, FromRawValue)
{
    EXPECT_EQ(languageFromRaw(0), Language::none);
    EXPECT_EQ(languageFromRaw(1), Language::en);
    EXPECT_EQ(languageFromRaw(2), Language::zh_Hans);
    EXPECT_EQ(languageFromRaw(3), Language::ja);
    for (int raw : {-1, 4, 100, INT_MIN, INT_MAX})
        EXPECT_FALSE(languageFromRaw(raw).has_value()) << raw;
}

TEST(LanguageValueTest, SharedSettingAndNotificationName)
{
    // This test is not a LanguageTest, so it relies on earlier tests having reset the shared value
    // to none.
    EXPECT_EQ(currentLanguage(), Language::none);
    // Both calls return the same object, showing the language is a single shared variable.
    EXPECT_EQ(&currentLanguage(), &currentLanguage());
    EXPECT_EQ(languageDidChangeNotification(), QStringLiteral("string.language.did.change"));
}

// en and ja match with any region or script. zh matches with Hans or a mainland or Singapore
// region. Traditional script, the TW and HK regions, other languages, C and the empty tag all give
// none.
TEST(LanguageValueTest, TagsNameTheTableLanguages)
{
    struct Case {
        const char *tag;
        Language language;
    };
    const Case cases[] = {
        {"en", Language::en},         {"en-US", Language::en},         {"en_GB", Language::en},
        {"ja", Language::ja},         {"ja-JP", Language::ja},         {"ja-Jpan-JP", Language::ja},
        {"zh", Language::zh_Hans},    {"zh-CN", Language::zh_Hans},    {"zh-Hans", Language::zh_Hans},
        {"zh-Hans-CN", Language::zh_Hans}, {"zh_SG", Language::zh_Hans},
        {"zh-TW", Language::none},    {"zh-Hant", Language::none},     {"zh-HK", Language::none},
        {"de-DE", Language::none},    {"fr", Language::none},          {"C", Language::none},
        {"", Language::none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(languageForTag(QString::fromLatin1(c.tag)), c.language) << c.tag;
}

TEST(StringBundleTest, PreferenceTakesTheFirstLanguageWithATable)
{
    // Index 0 holds the base table and indices 1 to 3 follow the enum order en, zh_Hans, ja.
    // Leaving index 3 empty models a bundle with no Japanese table.
    const auto tables = [](bool withJapanese) {
        std::array<std::optional<StringBundle::Table>, 4> t;
        t[0] = StringBundle::Table{{QStringLiteral("k"), QStringLiteral("base")}};
        t[1] = StringBundle::Table{{QStringLiteral("k"), QStringLiteral("english")}};
        t[2] = StringBundle::Table{{QStringLiteral("k"), QStringLiteral("简体")}};
        if (withJapanese)
            t[3] = StringBundle::Table{{QStringLiteral("k"), QStringLiteral("日本語")}};
        return t;
    };
    struct Case {
        QStringList preferred;
        bool withJapanese;
        Language chosen;
        const char16_t *text;
    };
    // Preferences are tried in order, and the first tag that maps to a language with a table wins.
    // de-DE and zh-Hant-TW map to none and are skipped. When no tag matches, or the list is empty,
    // the base table is chosen.
    const Case cases[] = {
        {{"de-DE", "ja-JP", "en"}, true, Language::ja, u"日本語"},
        {{"zh-Hant-TW", "zh-Hans-CN", "en"}, true, Language::zh_Hans, u"简体"},
        {{"zh-TW", "en-US"}, true, Language::en, u"english"},
        {{"fr-FR", "de"}, true, Language::none, u"base"},
        {{}, true, Language::none, u"base"},
        {{"ja", "en"}, false, Language::en, u"english"}, // no Japanese table: next preference
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preferred.join(u',').toStdString());
        const StringBundle bundle(tables(c.withJapanese), c.preferred);
        EXPECT_EQ(bundle.preferredLocalization(), c.chosen);
        // A lookup with Language::none uses the preferred localization. localized() gives the same
        // text here because the shared language is none.
        EXPECT_EQ(bundle.localizedString(QStringLiteral("k"), Language::none), QString::fromUtf16(c.text));
        EXPECT_EQ(localized(bundle, QStringLiteral("k")), QString::fromUtf16(c.text));
    }
}

// Before each test, writes Base, en, zh-Hans and ja JSON tables into a temporary directory. It
// derives from LanguageTest, so the shared language is reset afterwards.
class BundleFromFilesTest : public LanguageTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // "空" has an empty translation in English only; "缺" is missing from Japanese.
        write("Base.json", R"({"键": "default", "空": "base empty", "缺": "base missing"})");
        write("en.json", R"({"键": "english", "空": "", "缺": "en missing"})");
        write("zh-Hans.json", R"({"键": "中文", "空": "空的", "缺": "缺的"})");
        write("ja.json", R"({"键": "日本語", "空": "から"})");
    }
    // An ASSERT inside this void helper only returns from the helper, so SetUp carries on after a
    // failed open.
    void write(const char *name, const char *json)
    {
        QFile file(dir_.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    QTemporaryDir dir_;
};

TEST_F(BundleFromFilesTest, LookupByEachLanguage)
{
    // fromDirectory reads one file per language name, and the ja-JP preference makes Japanese the
    // preferred localization.
    const StringBundle bundle = StringBundle::fromDirectory(dir_.path(), {QStringLiteral("ja-JP")});
    struct Case {
        Language language;
        const char16_t *key, *text;
    };
    // An empty string or a missing entry in the chosen table falls back to the key itself, not to
    // the base table. English 空 gives the key even though Base has a value for it.
    const Case cases[] = {
        {Language::none, u"键", u"日本語"}, // follows the preferred UI language
        {Language::en, u"键", u"english"},
        {Language::zh_Hans, u"键", u"中文"},
        {Language::ja, u"键", u"日本語"},
        {Language::en, u"空", u"空"},     // empty translation: the key
        {Language::zh_Hans, u"空", u"空的"},
        {Language::ja, u"缺", u"缺"},     // missing entry: the key
        {Language::none, u"缺", u"缺"},
        {Language::en, u"未知", u"未知"}, // in no table
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.language));
        currentLanguage() = c.language;
        EXPECT_EQ(localized(bundle, QString::fromUtf16(c.key)), QString::fromUtf16(c.text));
    }
    // The raw lookup still tells an empty entry from a missing one.
    EXPECT_EQ(bundle.localizedString(QStringLiteral("空"), Language::en), QString());
}

TEST_F(BundleFromFilesTest, UnreadableTableIsLeftOut)
{
    // A JSON array instead of an object makes the Japanese table unreadable. Together with the
    // deleted zh-Hans file, neither preferred tag has a table, so the preference falls to none.
    write("ja.json", R"(["not", "an", "object"])");
    QFile::remove(dir_.filePath(QStringLiteral("zh-Hans.json")));
    const StringBundle bundle = StringBundle::fromDirectory(dir_.path(), {QStringLiteral("ja"), QStringLiteral("zh-CN")});
    EXPECT_EQ(bundle.table(Language::ja), nullptr);
    EXPECT_EQ(bundle.table(Language::zh_Hans), nullptr);
    EXPECT_EQ(bundle.preferredLocalization(), Language::none);
    currentLanguage() = Language::none;
    EXPECT_EQ(localized(bundle, QStringLiteral("键")), QStringLiteral("default"));
    currentLanguage() = Language::ja;
    // An explicit language without a table gives the key, not the base text.
    EXPECT_EQ(localized(bundle, QStringLiteral("键")), QStringLiteral("键"));
}

// localized() without a bundle argument reads the shipped main bundle.
TEST_F(LanguageTest, ShippedTablesTranslate)
{
    struct Case {
        Language language;
        const char16_t *key, *text;
    };
    const Case cases[] = {
        {Language::en, u"取消", u"Cancel"},
        {Language::zh_Hans, u"取消", u"取消"},
        {Language::ja, u"取消", u"キャンセル"},
        {Language::en, u"打印机\"%@\"已添加", u"Printer \"%@\" has been added."},
        {Language::ja, u"网络请求失败，请检查手机网络\n%@",
         u"ネットワークリクエストに失敗しました。スマートフォンのネットワークを確認してください。\n%@"},
        {Language::en, u"不是键", u"不是键"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.key).toStdString());
        currentLanguage() = c.language;
        EXPECT_EQ(localized(QString::fromUtf16(c.key)), QString::fromUtf16(c.text));
    }
}

// The set comparison works both ways: no table may miss a shown key or hold an extra one. The size
// check first catches duplicates in kShownKeys, which the set would otherwise hide.
TEST(ShippedTablesTest, EveryTableHoldsExactlyTheShownKeys)
{
    const StringBundle &bundle = StringBundle::main();
    const QSet<QString> expected(kShownKeys.begin(), kShownKeys.end());
    ASSERT_EQ(expected.size(), kShownKeys.size());
    for (Language language : kAllLanguages) {
        SCOPED_TRACE(localizationName(language).toStdString());
        const StringBundle::Table *table = bundle.table(language);
        ASSERT_NE(table, nullptr);
        const QList<QString> keys = table->keys();
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), expected);
    }
    // The connection-error texts come from the link layer and must be keys too.
    for (int code : {0, 1, 2, 3, 99})
        EXPECT_TRUE(expected.contains(QZBleConnectErrorCodeDescription(code))) << code;
}

// For every key and language, the text must be non-blank with the same placeholder sequence and
// newline count as the key. The simplified Chinese table must return the key unchanged and
// Japanese must differ from it. Base and English must contain no Han characters.
TEST(ShippedTablesTest, TranslationsAreCompleteAndKeepPlaceholdersAndLineBreaks)
{
    const StringBundle &bundle = StringBundle::main();
    // \p{Han} matches any Han ideograph in Qt's PCRE2-based syntax.
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    for (Language language : kAllLanguages) {
        const StringBundle::Table *table = bundle.table(language);
        ASSERT_NE(table, nullptr);
        for (const QString &key : kShownKeys) {
            SCOPED_TRACE((localizationName(language) + u' ' + key).toStdString());
            const QString text = table->value(key);
            EXPECT_FALSE(text.trimmed().isEmpty());
            EXPECT_EQ(placeholders(text), placeholders(key));
            EXPECT_EQ(text.count(u'\n'), key.count(u'\n'));
            if (language == Language::zh_Hans) {
                EXPECT_EQ(text, key);
            } else if (language == Language::ja) {
                EXPECT_NE(text, key);
            } else {
                EXPECT_FALSE(text.contains(han)) << "untranslated Chinese";
            }
        }
    }
}

// Each %@, %i or %d takes the next argument as text, in order, and %% becomes one percent sign.
// Inserted arguments are not scanned again, a placeholder with no argument left stays as written,
// and %s, %x and a trailing % are left alone.
TEST(StringWithFormatTest, FillsPlaceholdersInOrder)
{
    struct Case {
        const char16_t *format;
        QStringList arguments;
        const char16_t *result;
    };
    const Case cases[] = {
        {u"打印机\"%@\"已添加", {QStringLiteral("Acme_X1(Bluetooth)")}, u"打印机\"Acme_X1(Bluetooth)\"已添加"},
        {u"服务器错误，响应状态码-%i，%@", {QStringLiteral("404"), QStringLiteral("not found")},
         u"服务器错误，响应状态码-404，not found"},
        {u"%d%% done", {QStringLiteral("50")}, u"50% done"},
        {u"%@ and %@", {QStringLiteral("%@"), QStringLiteral("x")}, u"%@ and x"}, // arguments are not reformatted
        {u"%@ and %@", {QStringLiteral("one")}, u"one and %@"},                  // too few arguments
        {u"%s %x %", {QStringLiteral("unused")}, u"%s %x %"},
        {u"", {}, u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.format).toStdString());
        EXPECT_EQ(stringWithFormat(QString::fromUtf16(c.format), c.arguments), QString::fromUtf16(c.result));
    }
}
