#pragma once
// Application information and the update service's configuration and client. The four
// types hold static values only and are never instantiated.
#include <QSettings>
#include <QString>
#include <QUrl>

#include <optional>

#include "http_request.h"

struct AppInfo {
    // From what main sets on the application: its version, the "bundleIdentifier" and
    // "bundleVersion" properties, its name. Read once, on first use.
    static const QString &version();          // empty when not set
    static const QString &bundleIdentifier(); // empty when not set
    static const QString &displayName();      // empty when not set
    static const QString &build();            // "0" when not set
};

struct SandBox {
    static const QString &documentsDirectory();
    static const QString &cachesDirectory();
};

// The update service as the operator configured it.
struct UpdateService {
    QUrl baseURL;
    QString appId;
    QString secret;
};

struct AppConfig {
    static constexpr const char *baseURLKey = "updateServiceURL";
    static constexpr const char *appIdKey = "updateAppID";
    static constexpr const char *secretKey = "updateSecret";

    // The settings' values over the build's defaults. None, with the reason in *why, when
    // no base URL is configured or the configuration cannot be used: the base URL must be
    // https (http only to a loopback address) and the identifier and secret present.
    static std::optional<UpdateService> updateService(const QSettings &settings, QString *why);
};

struct HTTPApi {
    static constexpr const char *appDownloadPath = "/api/upgrade.download/appDownload";

    // Adds "time_stamp", "appid" and "signature" for the time `seconds` (since 1970) to a
    // dictionary of parameters (the caller's values win) or to none; any other value is
    // returned unchanged.
    static std::pair<HTTPRequest::Options, QVariant> signParameters(const UpdateService &service, qint64 seconds,
                                                                    const HTTPRequest::Options &options, const QVariant &parameters);
    // The client of the update service: every request signed at the current second.
    static HTTPRequest updateClient(const UpdateService &service);
};
