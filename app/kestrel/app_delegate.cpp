/*
 * Sets the process identity, starts logging and writes a login autostart entry.
 * setApplicationValues has to run before a default QSettings is built, since Qt takes the
 * organisation and application names from it. applicationDidFinishLaunching then sends every link
 * log line to the shared log. registerLoginItem writes an XDG desktop entry through a save file
 * and reports the outcome both as its return value and on standard error.
 */
#include "app_delegate.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>

#include "hlog.h"
#include "kestrel_config.h"
#include "qzlog.h"

namespace app_delegate {

void setApplicationValues()
{
    QCoreApplication::setOrganizationName(QStringLiteral(KESTREL_ORGANIZATION));
    QCoreApplication::setApplicationName(QStringLiteral(KESTREL_DISPLAY_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));
    // Read by AppInfo (the update request's package name).
    QCoreApplication::instance()->setProperty("bundleIdentifier", QStringLiteral(KESTREL_BUNDLE_ID));
    HLog::setBundleValues(QStringLiteral(KESTREL_BUNDLE_ID), QStringLiteral(KESTREL_VERSION));
}

void applicationDidFinishLaunching()
{
    HLog::shared().log(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    QZLog::defaultLog().setEnable(true);
    // Each line the link log writes is passed to HLog's shared log, so both logs end up in one
    // file.
    QZLog::defaultLog().setWriteBlock([](const QString &line) { HLog::shared().log(line); });
}

QString registerLoginItem(const QString &executable)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    QString outcome;
    // QSaveFile writes to a temporary file and replaces kestrel.desktop only on commit, so a
    // failed write leaves any earlier entry as it was.
    QSaveFile entry(folder + QStringLiteral("/kestrel.desktop"));
    // mkpath creates the autostart folder when it is missing; if it or open fails, the entry's
    // errorString is the reason reported.
    if (QDir().mkpath(folder) && entry.open(QIODevice::WriteOnly)) {
        // Exec takes the path as one quoted argument: inside the quotes ", `, $ and \ are
        // escaped with a backslash, % is doubled (field codes), and then the value's own
        // string escaping doubles every backslash.
        QString path;
        for (const QChar ch : executable) {
            if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') || ch == QLatin1Char('\\'))
                path += QLatin1Char('\\');
            else if (ch == QLatin1Char('%'))
                path += QLatin1Char('%');
            path += ch;
        }
        // Example: /opt/a$b becomes /opt/a\$b in the loop, then /opt/a\\$b here, which the desktop
        // entry's string unescaping turns back into /opt/a\$b for Exec.
        path.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Kestrel\nExec=\"%1\"\nX-GNOME-Autostart-enabled=true\n")
                        .arg(path)
                        .toUtf8());
        // The result of commit picks the outcome text, and its errorString supplies the reason on
        // failure.
        outcome = entry.commit() ? QStringLiteral("注册成功") : QStringLiteral("注册失败: ") + entry.errorString();
    } else {
        outcome = QStringLiteral("注册失败: ") + entry.errorString();
    }
    std::fprintf(stderr, "%s\n", qUtf8Printable(outcome));
    return outcome;
}

} // namespace app_delegate
