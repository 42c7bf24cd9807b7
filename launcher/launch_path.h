#pragma once
// Where Kestrel is, seen from the launcher: both are installed under one prefix, so
// dropping the launcher's own place below the prefix from its path leaves the prefix.
#include <QString>

#include <optional>

// The launcher's place below the prefix ("libexec/kestrel/TarnlinkLaunch") and Kestrel's
// ("bin/Kestrel"), as installed.
QString launcherRelativePath();
QString kestrelRelativePath();

// Kestrel's program for a launcher at `launcherPath` (absolute): the path with as many
// trailing components dropped as `launcherRelative` has, then `kestrelRelative`
// appended. None when the path has no more components than that (nothing would be
// left of the prefix) or is not absolute.
std::optional<QString> kestrelProgramFor(const QString &launcherPath, const QString &launcherRelative = launcherRelativePath(),
                                         const QString &kestrelRelative = kestrelRelativePath());
