// TarnlinkLaunch: starts Kestrel and quits. A Kestrel that already runs shows its
// window instead of starting twice (Kestrel keeps one instance per user).
#include <QCoreApplication>
#include <QProcess>

#include "launch_path.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A missing or broken Kestrel is not the launcher's to report: it quits either way.
    if (const std::optional<QString> kestrel = kestrelProgramFor(QCoreApplication::applicationFilePath()))
        QProcess::startDetached(*kestrel, {});
    return 0;
}
