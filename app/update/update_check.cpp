/*
 * Asks the update service for its newest version and turns a newer, non-ignored answer into an
 * UpdateNotice. startUpdateCheck builds the service from the settings and sends the request. The
 * reply reaches handleUpdateResponse, which logs it, compares packed version numbers and checks
 * the stored ignore value. The notice is announced through updateAvailable only after
 * noticeDelay_, from a timer bound to the checker.
 */
#include "update_check.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <cmath>

#include "hlog.h"
#include "localization.h"
#include "string_helpers.h"

namespace {

// Longest answer text written to the log, and longest version text shown.
constexpr qsizetype kMaxLoggedAnswer = 4096;
constexpr qsizetype kMaxShownVersion = 64;

QString jsonText(const QJsonValue &json)
{
    QString text;
    if (json.isObject())
        text = QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    else if (json.isArray())
        text = QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    else
        text = stringValue(json);
    // Over 4096 characters, the text is cut and an ellipsis is appended.
    return text.size() > kMaxLoggedAnswer ? text.left(kMaxLoggedAnswer) + QStringLiteral("…") : text;
}

// A number or Boolean as an integer (fraction dropped); none for anything else.
std::optional<int> intValue(const QJsonValue &json)
{
    if (json.isBool())
        return json.toBool() ? 1 : 0;
    // The range check keeps the double-to-int conversion defined; fractions truncate toward zero,
    // so 2.9 gives 2 and -2.9 gives -2.
    if (json.isDouble() && std::isfinite(json.toDouble()) && std::abs(json.toDouble()) < 2147483648.0)
        return int(json.toDouble());
    return std::nullopt;
}

} // namespace

int resultCode(const QJsonValue &json)
{
    // Looking up a key on a value that is not an object gives undefined, which yields no code.
    if (const auto code = intValue(json[QLatin1String("ResultCode")]))
        return *code;
    const QJsonValue code = json[QLatin1String("code")];
    // A string code is trimmed and parsed, so " 200 " gives 200 and non-numeric text gives 0.
    if (code.isString())
        return code.toString().trimmed().toInt();
    return intValue(code).value_or(0);
}

QString stringValue(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Double:
        // Shortest round-trip formatting: 3.0 gives "3" and 1.5 gives "1.5".
        return QString::number(json.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return json.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return {};
    }
}

std::optional<QUrl> downloadURL(const QString &fileURL)
{
    // The query-allowed characters: unreserved, sub-delimiters, ":", "@", "/", "?".
    const QByteArray encoded = fileURL.toUtf8().toPercentEncoding("!$&'()*+,;=:@/?");
    const QUrl url(QString::fromLatin1(encoded), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

void ignoreVersion(quint64 versionNumber)
{
    QSettings settings;
    settings.setValue(QString::fromLatin1(appVersionIgnoreKey), versionNumber);
    // sync writes the choice at once rather than waiting for the settings to flush.
    settings.sync();
}

UpdateChecker::UpdateChecker(UpdateService service, QString localVersion, QObject *parent)
    : QObject(parent), service_(std::move(service)), localVersion_(std::move(localVersion))
{
}

void UpdateChecker::checkForUpdate()
{
    const QVariantMap parameters{
        {QStringLiteral("app_type"), 6},
        {QStringLiteral("version"), localVersion_},
        {QStringLiteral("app_package_name"), AppInfo::bundleIdentifier()},
        {QStringLiteral("language"), QStringLiteral("cn")},
    };
    const QUrl url(service_.baseURL.toString(QUrl::StripTrailingSlash) + QLatin1String(HTTPApi::appDownloadPath));
    HTTPApi::updateClient(service_).sendRequest(url, "POST", HTTPRequest::defaultOptions(), parameters,
                                                std::function<void(const JSONResult &)>([self = QPointer(this)](const JSONResult &result) {
                                                    if (self)
                                                        self->handleUpdateResponse(result);
                                                }));
}

void UpdateChecker::handleUpdateResponse(const JSONResult &result)
{
    if (const auto *error = std::get_if<ResponseError>(&result)) {
        HLog::shared().log(error->description());
        return;
    }
    const QJsonValue &json = std::get<QJsonValue>(result);
    HLog::shared().log(jsonText(json));
    if (resultCode(json) != 200)
        return;
    const QJsonValue data = json[QLatin1String("data")];
    const QString version = stringValue(data[QLatin1String("version")]);
    const quint64 serverNumber = versionNumber(version, VersionComponentMax::UInt16);
    const quint64 localNumber = versionNumber(localVersion_, VersionComponentMax::UInt16);
    // For example, local "1.2" packs below server "1.10" (component 2 against 10), so only the
    // server being newer goes on.
    if (localNumber >= serverNumber)
        return;
    // Stored unsigned, so read unsigned: a version whose first part is 32768 or more can
    // be ignored too. Text that is not a number does not suppress the notice.
    bool ok = false;
    const quint64 ignored = QSettings().value(QString::fromLatin1(appVersionIgnoreKey)).toString().toULongLong(&ok);
    if (ok && ignored == serverNumber)
        return;
    const QString shown = version.size() > kMaxShownVersion ? version.left(kMaxShownVersion) + QStringLiteral("…") : version;
    const UpdateNotice notice{version, stringWithFormat(localized(QStringLiteral("发现新版本: %@, 请升级")), {shown}),
                              stringValue(data[QLatin1String("file_url")]), serverNumber};
    // Using this as the timer's context cancels the emit if the checker is gone. Because the
    // signal only fires from the event loop, a caller can still connect after startUpdateCheck
    // returns.
    QTimer::singleShot(noticeDelay_, this, [this, notice] { emit updateAvailable(notice); });
}

UpdateChecker *startUpdateCheck(QObject *parent)
{
    QString why;
    const std::optional<UpdateService> service = AppConfig::updateService(QSettings(), &why);
    if (!service) {
        HLog::shared().log(QStringLiteral("update check skipped: ") + why);
        return nullptr;
    }
    // The checker is owned by parent; the request goes out before anyone has connected to
    // updateAvailable.
    auto *checker = new UpdateChecker(*service, AppInfo::version(), parent);
    checker->checkForUpdate();
    return checker;
}
