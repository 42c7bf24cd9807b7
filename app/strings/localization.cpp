/*
 * Loads JSON string tables and looks texts up in them. fromDirectory reads Base.json and one file
 * per language that has a table into a four-slot array indexed by the language's value. The
 * constructor picks the first preferred language tag that has a loaded table. localized() looks a
 * key up for currentLanguage(), and Language::none falls back to that preferred language. When no
 * entry is found, the key itself is returned. stringWithFormat fills %@, %i and %d placeholders in
 * order.
 */
#include "localization.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QtDebug>

// Resources of a static library are not registered until someone asks.
static void initStringResources()
{
    Q_INIT_RESOURCE(kestrel_strings);
}

namespace {

// Base is read separately, so only these three have files named by localizationName.
constexpr std::array<Language, 3> kLanguagesWithTables{Language::en, Language::zh_Hans, Language::ja};

std::optional<StringBundle::Table> readTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("string table %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A file that parses but is not an object is rejected whole, like an unreadable one, leaving
    // its slot empty.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning("string table %s: not a JSON object (%s)", qUtf8Printable(path), qUtf8Printable(error.errorString()));
        return std::nullopt;
    }
    StringBundle::Table table;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Entries that are not text are skipped with a warning; the rest of the table is kept.
        if (it.value().isString())
            table.insert(it.key(), it.value().toString());
        else
            qWarning("string table %s: entry %s is not text", qUtf8Printable(path), qUtf8Printable(it.key()));
    }
    return table;
}

} // namespace

std::optional<Language> languageFromRaw(int raw)
{
    // Only the four values 0 to 3 are accepted; anything else gives nothing.
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<Language>(raw);
}

QString localizationName(Language language)
{
    switch (language) {
    case Language::en:
        return QStringLiteral("en");
    case Language::zh_Hans:
        return QStringLiteral("zh-Hans");
    case Language::ja:
        return QStringLiteral("ja");
    case Language::none:
        break;
    }
    // Language::none reaches this fallback, which names the base table.
    return QStringLiteral("Base");
}

Language &currentLanguage()
{
    static Language language = Language::none;
    return language;
}

const QString &languageDidChangeNotification()
{
    static const QString name = QStringLiteral("string.language.did.change");
    return name;
}

Language languageForTag(const QString &tag)
{
    const QLocale locale(tag);
    switch (locale.language()) {
    case QLocale::English:
        return Language::en;
    case QLocale::Japanese:
        return Language::ja;
    case QLocale::Chinese:
        // Only the simplified script has a table; Traditional Chinese readers get the
        // next preferred language instead of a script they did not ask for.
        return locale.script() == QLocale::SimplifiedHanScript ? Language::zh_Hans : Language::none;
    default:
        return Language::none;
    }
}

StringBundle::StringBundle(std::array<std::optional<Table>, 4> tables, QStringList preferredLanguages)
    : tables_(std::move(tables))
{
    // The first tag that maps to a language with a loaded table wins; "zh-Hant" maps to none and
    // is skipped, so the next tag decides. If no tag matches, preferred_ keeps its default.
    for (const QString &tag : preferredLanguages) {
        const Language language = languageForTag(tag);
        if (language != Language::none && tables_[static_cast<int>(language)]) {
            preferred_ = language;
            break;
        }
    }
}

StringBundle StringBundle::fromDirectory(const QString &directory, const QStringList &preferredLanguages)
{
    std::array<std::optional<Table>, 4> tables;
    // Slot 0 holds Base.json; a missing or malformed file leaves its slot empty.
    tables[0] = readTable(directory + QStringLiteral("/Base.json"));
    for (Language language : kLanguagesWithTables)
        tables[static_cast<int>(language)] = readTable(directory + u'/' + localizationName(language) + QStringLiteral(".json"));
    return StringBundle(std::move(tables), preferredLanguages);
}

const StringBundle &StringBundle::main()
{
    // Built once, on first use, from the compiled-in resources and the system's UI languages.
    static const StringBundle bundle = [] {
        initStringResources();
        return fromDirectory(QStringLiteral(":/kestrel/strings"), QLocale::system().uiLanguages());
    }();
    return bundle;
}

Language StringBundle::preferredLocalization() const
{
    return preferred_;
}

const StringBundle::Table *StringBundle::table(Language language) const
{
    const auto &table = tables_[static_cast<int>(language)];
    return table ? &*table : nullptr;
}

QString StringBundle::localizedString(const QString &key, Language language) const
{
    // Language::none stands for the preferred language; a language with no table returns the key
    // unchanged.
    const Table *chosen = table(language == Language::none ? preferred_ : language);
    if (!chosen)
        return key;
    const auto it = chosen->constFind(key);
    return it == chosen->constEnd() ? key : *it;
}

QString localized(const StringBundle &bundle, const QString &key)
{
    const QString answer = bundle.localizedString(key, currentLanguage());
    // An entry that is present but empty also falls back to the key.
    return answer.isEmpty() ? key : answer;
}

QString localized(const QString &key)
{
    return localized(StringBundle::main(), key);
}

QString stringWithFormat(const QString &format, const QStringList &arguments)
{
    QString result;
    result.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // A lone trailing % is copied as it is.
        if (c != u'%' || i + 1 == format.size()) {
            result += c;
            continue;
        }
        const QChar conversion = format[i + 1];
        if (conversion == u'%') {
            result += u'%';
            ++i;
        } else if ((conversion == u'@' || conversion == u'i' || conversion == u'd') && next < arguments.size()) {
            result += arguments[next++];
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}
