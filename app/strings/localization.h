#pragma once
// Localized text lookup. Every text the application shows is its Chinese wording used
// as a key into one table per language; the translations are Qt resources.
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

enum class Language { none = 0, en = 1, zh_Hans = 2, ja = 3 };

// No value outside 0...3.
std::optional<Language> languageFromRaw(int raw);
// The localization a table belongs to: "en", "zh-Hans", "ja"; "Base" for none.
QString localizationName(Language language);

// Process-wide language choice; none follows the system.
Language &currentLanguage();
// Name under which a change of currentLanguage is announced.
const QString &languageDidChangeNotification();

// A set of string tables: the default table plus one per language, and the user's
// preferred UI languages that pick the table for Language::none.
class StringBundle {
public:
    using Table = QHash<QString, QString>;

    StringBundle() = default;
    // `tables` is indexed by the raw Language value; index 0 is the default table.
    StringBundle(std::array<std::optional<Table>, 4> tables, QStringList preferredLanguages);

    // Reads "<directory>/Base.json", "en.json", "zh-Hans.json" and "ja.json" (JSON objects
    // of key to text); a missing or malformed file leaves that table out.
    static StringBundle fromDirectory(const QString &directory, const QStringList &preferredLanguages);
    // The application's tables, following QLocale::system().uiLanguages().
    static const StringBundle &main();

    // The first preferred UI language that has a table here; none when there is none
    // (the default table then serves).
    Language preferredLocalization() const;
    // The key's entry in the table of `table` (none: the table picked by preference),
    // which may be empty; the key itself when the table or the entry is missing.
    QString localizedString(const QString &key, Language table) const;

    const Table *table(Language language) const;

private:
    std::array<std::optional<Table>, 4> tables_;
    Language preferred_ = Language::none;
};

// Language that a UI language tag ("ja-JP", "zh-Hans-CN", "en") names; none for a
// language without a table (Traditional Chinese included).
Language languageForTag(const QString &tag);

// The text shown for `key` in currentLanguage(); the key when the translation is
// empty or missing.
QString localized(const StringBundle &bundle, const QString &key);
QString localized(const QString &key); // the main bundle

// Formats like the keys' printf-style placeholders: each "%@", "%i" or "%d" takes the
// next argument in order, "%%" is a percent sign, anything else stays as written.
QString stringWithFormat(const QString &format, const QStringList &arguments);
