/*
 * Reads application facts and standard directories, builds the update service configuration from
 * QSettings over compiled-in defaults, and signs update requests. Each getter caches its value in
 * a function-local static on first call, so later changes to the application's properties are not
 * seen. updateService checks the URL scheme, host and credentials before handing out a service.
 * updateClient installs signParameters as the request adapter, so every request is stamped with
 * the current second and a signature.
 */
#include "app_info.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHostAddress>
#include <QStandardPaths>

#include "string_helpers.h"
#include "update_defaults.h"

namespace {

QString stringProperty(const char *name)
{
    // Gives empty text when there is no application object yet, or when the property is not stored
    // as a QString.
    const QVariant value = QCoreApplication::instance() ? QCoreApplication::instance()->property(name) : QVariant();
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString setting(const QSettings &settings, const char *key, const char *fallback)
{
    const QVariant value = settings.value(QString::fromLatin1(key));
    // A key that is present but empty overrides the build default, so an empty base URL turns the
    // check off.
    return value.isValid() ? value.toString().trimmed() : QString::fromUtf8(fallback);
}

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    // A host that does not parse as an address gives a null QHostAddress and is not treated as
    // loopback.
    return !address.isNull() && address.isLoopback();
}

} // namespace

const QString &AppInfo::version()
{
    // The value is fixed on first use, so this must not be called before main sets the version.
    static const QString value = QCoreApplication::applicationVersion();
    return value;
}

const QString &AppInfo::bundleIdentifier()
{
    static const QString value = stringProperty("bundleIdentifier");
    return value;
}

const QString &AppInfo::displayName()
{
    static const QString value = QCoreApplication::applicationName();
    return value;
}

const QString &AppInfo::build()
{
    // A missing bundle version gives "0" rather than empty text.
    static const QString value = [] {
        const QString build = stringProperty("bundleVersion");
        return build.isEmpty() ? QStringLiteral("0") : build;
    }();
    return value;
}

const QString &SandBox::documentsDirectory()
{
    static const QString value = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return value;
}

const QString &SandBox::cachesDirectory()
{
    static const QString value = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return value;
}

// why must not be null; it is written on every failure path.
std::optional<UpdateService> AppConfig::updateService(const QSettings &settings, QString *why)
{
    const QString base = setting(settings, baseURLKey, KESTREL_UPDATE_BASE_URL);
    if (base.isEmpty()) {
        *why = QStringLiteral("no update service configured (%1)").arg(QLatin1String(baseURLKey));
        return std::nullopt;
    }
    // StrictMode makes a malformed base URL invalid instead of silently corrected, so the isValid
    // check below catches it.
    UpdateService service{QUrl(base, QUrl::StrictMode), setting(settings, appIdKey, KESTREL_UPDATE_APP_ID),
                          setting(settings, secretKey, KESTREL_UPDATE_SECRET)};
    const QString scheme = service.baseURL.scheme().toLower();
    const bool https = scheme == QLatin1String("https");
    const bool loopbackHttp = scheme == QLatin1String("http") && isLoopback(service.baseURL.host());
    // A query or fragment is rejected because the request path is appended to the base URL text.
    if (!service.baseURL.isValid() || service.baseURL.host().isEmpty() || !(https || loopbackHttp)
        || service.baseURL.hasQuery() || service.baseURL.hasFragment()) {
        // The answer decides what the user is asked to download: it must come from the
        // service itself, not from whoever sits on the network.
        *why = QStringLiteral("%1 \"%2\" is not an https URL (http only to a loopback address)").arg(QLatin1String(baseURLKey), base);
        return std::nullopt;
    }
    if (service.appId.isEmpty() || service.secret.isEmpty()) {
        *why = QStringLiteral("%1 and %2 must be set for the update service").arg(QLatin1String(appIdKey), QLatin1String(secretKey));
        return std::nullopt;
    }
    return service;
}

std::pair<HTTPRequest::Options, QVariant> HTTPApi::signParameters(const UpdateService &service, qint64 seconds,
                                                                  const HTTPRequest::Options &options, const QVariant &parameters)
{
    const std::optional<QVariantMap> callers = parameterDictionary(parameters);
    // A value that is present but not a dictionary is passed through unsigned; an absent value
    // gets only the three signing fields.
    if (parameters.isValid() && !callers)
        return {options, parameters};
    // The digest is SHA-1 of the lowercase MD5 hex of appId, seconds and secret joined; for
    // example, appId "a", 100 and "s" hash "a100s".
    const QString signature = sha1(md5(service.appId + QString::number(seconds) + service.secret));
    QVariantMap signedParameters{{QStringLiteral("time_stamp"), seconds},
                                 {QStringLiteral("appid"), service.appId},
                                 {QStringLiteral("signature"), signature}};
    // Inserting the caller's map last replaces any same-named signing fields with the caller's
    // values.
    if (callers)
        signedParameters.insert(*callers);
    return {options, signedParameters};
}

HTTPRequest HTTPApi::updateClient(const UpdateService &service)
{
    HTTPRequest client;
    // The service is copied into the lambda, so the client keeps its own credentials, and the
    // timestamp is read on each call.
    client.adaptHandler = [service](const HTTPRequest::Options &options, const QVariant &parameters) {
        return signParameters(service, QDateTime::currentSecsSinceEpoch(), options, parameters);
    };
    return client;
}
