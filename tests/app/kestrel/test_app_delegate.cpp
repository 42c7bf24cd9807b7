// Launch steps: the login item entry and the link log routed into the log file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app_delegate.h"
#include "app_info.h"
#include "hlog.h"
#include "kestrel_config.h"
#include "qzlog.h"

namespace {
QString read(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
} // namespace

TEST(AppDelegate, LoginItemIsAnAutostartEntryWithAQuotedPath)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    struct Case {
        QString path;
        QString exec; // as the .desktop file must hold it
    };
    const Case cases[] = {
        {"/usr/bin/Kestrel", "Exec=\"/usr/bin/Kestrel\"\n"},
        {"/opt/My Apps/Kestrel", "Exec=\"/opt/My Apps/Kestrel\"\n"},
        // " becomes \" in the argument, then \\" in the string value.
        {"/opt/K \"beta\"", "Exec=\"/opt/K \\\\\"beta\\\\\"\"\n"},
        {"/opt/$HOME/`x`", "Exec=\"/opt/\\\\$HOME/\\\\`x\\\\`\"\n"},
        {"/opt/100%/K", "Exec=\"/opt/100%%/K\"\n"},
        {"/opt/a\\b", "Exec=\"/opt/a\\\\\\\\b\"\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(app_delegate::registerLoginItem(c.path), QStringLiteral("注册成功"));
        const QString entry = read(config.path() + "/autostart/kestrel.desktop");
        EXPECT_TRUE(entry.startsWith("[Desktop Entry]\nType=Application\n"));
        EXPECT_TRUE(entry.contains(c.exec)) << entry.toStdString() << " wants " << c.exec.toStdString();
    }

    // A file where the folder should be: the outcome says so, nothing else happens.
    QTemporaryDir blocked;
    QFile(blocked.path() + "/autostart").open(QIODevice::WriteOnly);
    qputenv("XDG_CONFIG_HOME", blocked.path().toUtf8());
    EXPECT_TRUE(app_delegate::registerLoginItem("/usr/bin/Kestrel").startsWith(QStringLiteral("注册失败: ")));
}

TEST(AppDelegate, LaunchRoutesTheLinkLogIntoTheLogFile)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_DOCUMENTS_DIR");
    app_delegate::setApplicationValues();
    app_delegate::applicationDidFinishLaunching();
    QZ_LOG("%s didConnect called on %s line: %d", "<peripheral>", __FILE__, __LINE__);
    HLog::shared().flush(); // entries are buffered
    const QString log = read(HLog::shared().path());
    EXPECT_TRUE(HLog::shared().path().startsWith(home.path() + "/Documents/Log/"));
    EXPECT_TRUE(log.startsWith("Bundle id: com.norvik.Kestrel\nVersion: "));
    EXPECT_TRUE(log.contains(" -> " + home.path() + "/Documents\n"));
    EXPECT_TRUE(log.contains(" -> <peripheral> didConnect called on "));
}

// The update request names this build: the values main sets are what AppInfo reads.
TEST(AppDelegate, ApplicationValuesAreTheUpdateChecksAppInfo)
{
    app_delegate::setApplicationValues();
    EXPECT_EQ(AppInfo::version(), QStringLiteral(KESTREL_VERSION));
    EXPECT_EQ(AppInfo::bundleIdentifier(), QStringLiteral(KESTREL_BUNDLE_ID));
    EXPECT_EQ(AppInfo::displayName(), QStringLiteral(KESTREL_DISPLAY_NAME));
    EXPECT_EQ(AppInfo::build(), QStringLiteral("0"));
}
