// TarnlinkLaunch: where it looks for Kestrel, and that it starts it and quits.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "launch_path.h"
#include "qt_wait.h"

TEST(LaunchPath, DropsTheLauncherPlaceBelowThePrefix)
{
    EXPECT_EQ(launcherRelativePath(), LAUNCHER_RELATIVE);
    EXPECT_EQ(kestrelRelativePath(), KESTREL_RELATIVE);
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"/usr/libexec/kestrel/TarnlinkLaunch", "/usr/bin/Kestrel"},
        {"/opt/My Apps/libexec/kestrel/TarnlinkLaunch", "/opt/My Apps/bin/Kestrel"},
        {"/home/me/.local/libexec/kestrel/TarnlinkLaunch", "/home/me/.local/bin/Kestrel"},
        {"//usr//libexec/kestrel/TarnlinkLaunch", "/usr/bin/Kestrel"},
        // Too short to hold a prefix, or not absolute.
        {"/libexec/kestrel/TarnlinkLaunch", std::nullopt},
        {"/TarnlinkLaunch", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"usr/libexec/kestrel/TarnlinkLaunch", std::nullopt},
    };
    for (const auto &[launcher, kestrel] : cases)
        EXPECT_EQ(kestrelProgramFor(launcher, "libexec/kestrel/TarnlinkLaunch", "bin/Kestrel"), kestrel) << launcher.toStdString();
}

namespace {
// An installed layout: the launcher copied into <prefix>/libexec/kestrel, and at
// <prefix>/bin/Kestrel (unless `kestrel` is empty) a script that records its start.
QString install(const QTemporaryDir &prefix, const QByteArray &kestrel)
{
    const QString launcher = prefix.filePath(LAUNCHER_RELATIVE);
    QDir().mkpath(QFileInfo(launcher).path());
    EXPECT_TRUE(QFile::copy(LAUNCHER, launcher));
    if (!kestrel.isEmpty()) {
        const QString program = prefix.filePath(KESTREL_RELATIVE);
        QDir().mkpath(QFileInfo(program).path());
        QFile f(program);
        f.open(QIODevice::WriteOnly);
        f.write(kestrel);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return launcher;
}

int runLauncher(const QString &launcher)
{
    QProcess p;
    p.start(launcher, {});
    EXPECT_TRUE(p.waitForFinished(30000));
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
} // namespace

TEST(Launcher, StartsKestrelFromItsPrefixAndQuits)
{
    QTemporaryDir prefix;
    const QString marker = prefix.filePath("started");
    const QString launcher = install(prefix, "#!/bin/sh\necho \"$0\" > '" + marker.toUtf8() + "'\n");
    EXPECT_EQ(runLauncher(launcher), 0);
    // Kestrel runs detached, so it may write after the launcher has ended.
    ASSERT_TRUE(fake::runUntil([&] { return QFile(marker).size() > 0; }, 30000));
    QFile f(marker);
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll().trimmed(), prefix.filePath(KESTREL_RELATIVE).toUtf8());
}

TEST(Launcher, AMissingOrBrokenKestrelIsIgnored)
{
    for (const QByteArray &kestrel : {QByteArray(), QByteArray("not a program")}) {
        QTemporaryDir prefix;
        EXPECT_EQ(runLauncher(install(prefix, kestrel)), 0);
    }
}
