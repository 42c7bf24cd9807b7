// The main bundle follows the system's UI languages. ctest runs this program once per
// LANGUAGE value below (Qt reads LANGUAGE first for the UI languages).
#include <gtest/gtest.h>

#include "localization.h"

#include <map>

TEST(SystemLanguageTest, MainBundleFollowsTheUiLanguages)
{
    const std::map<QString, Language> expectations = {
        {QStringLiteral("ja:en"), Language::ja},
        {QStringLiteral("zh_TW:zh_CN:en"), Language::zh_Hans}, // no Traditional table: next preference
        {QStringLiteral("de_DE:en_US"), Language::en},
        {QStringLiteral("fr_FR"), Language::none},              // no table: the default one
    };
    const QString languages = qEnvironmentVariable("LANGUAGE");
    const auto expected = expectations.find(languages);
    ASSERT_NE(expected, expectations.end()) << "no expectation for LANGUAGE=" << languages.toStdString();

    const StringBundle &bundle = StringBundle::main();
    EXPECT_EQ(bundle.preferredLocalization(), expected->second);
    const StringBundle::Table *table = bundle.table(expected->second);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(currentLanguage(), Language::none);
    EXPECT_EQ(localized(QStringLiteral("添加打印机")), table->value(QStringLiteral("添加打印机")));
}
