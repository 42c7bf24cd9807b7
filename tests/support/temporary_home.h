#pragma once
// Settings and the application log of a test program live under a temporary HOME, set
// once, before either is first used.
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "hlog.h"

namespace fake {

inline void useTemporaryHome(const QString &applicationName)
{
    static struct Home {
        QTemporaryDir dir;
        explicit Home(const QString &name)
        {
            qputenv("HOME", dir.path().toUtf8());
            qunsetenv("XDG_DOCUMENTS_DIR");
            qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toUtf8());
            QCoreApplication::setOrganizationName(QStringLiteral("KestrelTests"));
            QCoreApplication::setApplicationName(name);
        }
    } home(applicationName);
}

// The text of each application log entry ("HH:mm:ss -> text").
inline QStringList logEntries()
{
    HLog::shared().flush(); // entries are buffered
    QFile f(HLog::shared().path());
    f.open(QIODevice::ReadOnly);
    QStringList entries;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        if (const qsizetype at = line.indexOf(QStringLiteral(" -> ")); at >= 0)
            entries << line.mid(at + 4);
    return entries;
}

} // namespace fake
