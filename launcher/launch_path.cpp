/*
 * Turns the build-time relative paths into strings and finds Kestrel from the launcher's path.
 * Example: "/opt/k/libexec/kestrel/TarnlinkLaunch" has 5 components; dropping the 3 of
 * "libexec/kestrel/TarnlinkLaunch" leaves "/opt/k", giving "/opt/k/bin/Kestrel". Empty parts are
 * skipped, so doubled slashes don't change the count.
 */
#include "launch_path.h"

#include <QStringList>

QString launcherRelativePath()
{
    return QStringLiteral(KESTREL_LAUNCHER_RELATIVE);
}

QString kestrelRelativePath()
{
    return QStringLiteral(KESTREL_PROGRAM_RELATIVE);
}

std::optional<QString> kestrelProgramFor(const QString &launcherPath, const QString &launcherRelative, const QString &kestrelRelative)
{
    if (!launcherPath.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QStringList components = launcherPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype drop = launcherRelative.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
    if (components.size() <= drop)
        return std::nullopt;
    return QLatin1Char('/') + components.first(components.size() - drop).join(QLatin1Char('/')) + QLatin1Char('/') + kestrelRelative;
}
