#pragma once
// The update check: once per run (window mode only), ask the update service for the
// newest version; when it is newer than this one and not ignored, announce a notice
// for the window to show (showUpdateAlert in kestrel_update_notice).
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

#include "app_info.h"
#include "http_request.h"

// User-defaults key of the packed version number the user chose to ignore.
inline constexpr const char *appVersionIgnoreKey = "appVersionIgnoreKey";

struct UpdateNotice {
    QString version;        // the server's version text, as received
    QString message;        // the notice text, in the user's language
    QString downloadAddress; // "data"."file_url" as received
    quint64 versionNumber = 0;
};

// Result code of an answer: "ResultCode" when it is a number, else "code", else 0.
int resultCode(const QJsonValue &json);
// A JSON value as text: a string itself, a number its decimal text, a Boolean
// "true"/"false", anything else (missing included) the empty string.
QString stringValue(const QJsonValue &json);

// The address the OK button opens: the text percent-encoded as a URL query allows,
// and only an http or https URL with a host. None otherwise.
std::optional<QUrl> downloadURL(const QString &fileURL);
// Stores `versionNumber` under appVersionIgnoreKey.
void ignoreVersion(quint64 versionNumber);

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    UpdateChecker(UpdateService service, QString localVersion, QObject *parent = nullptr);

    // Sends the update request; the answer arrives at handleUpdateResponse.
    void checkForUpdate();
    void handleUpdateResponse(const JSONResult &result);

    // How long after the answer the notice is announced (1 s).
    void setNoticeDelay(int milliseconds) { noticeDelay_ = milliseconds; }

signals:
    void updateAvailable(const UpdateNotice &notice);

private:
    UpdateService service_;
    QString localVersion_;
    int noticeDelay_ = 1000;
};

// Window mode's start-up step: reads the configuration from the settings and, when an
// update service is configured, starts the check with this application's version.
// Without one, logs the reason once and returns null.
UpdateChecker *startUpdateCheck(QObject *parent);
