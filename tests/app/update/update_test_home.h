#pragma once
// Settings and the application log of the update tests live under a temporary HOME,
// set before either is first used.
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "hlog.h"

namespace updatetest {

inline void useTemporaryHome()
{
    static struct Home {
        QTemporaryDir dir;
        Home()
        {
            qputenv("HOME", dir.path().toUtf8());
            qunsetenv("XDG_DOCUMENTS_DIR");
            qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toUtf8());
            QCoreApplication::setOrganizationName(QStringLiteral("KestrelTests"));
            QCoreApplication::setApplicationName(QStringLiteral("test_update"));
            QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
            QCoreApplication::instance()->setProperty("bundleIdentifier", QStringLiteral("com.norvik.Kestrel"));
        }
    } home;
}

class HomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { useTemporaryHome(); }
};

// The text of each application log entry ("HH:mm:ss -> text").
inline QStringList logEntries()
{
    QFile f(HLog::shared().path());
    f.open(QIODevice::ReadOnly);
    QStringList entries;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        if (const qsizetype at = line.indexOf(QStringLiteral(" -> ")); at >= 0)
            entries << line.mid(at + 4);
    return entries;
}

} // namespace updatetest
