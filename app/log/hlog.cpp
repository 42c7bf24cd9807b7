#include "hlog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>

namespace {
QString &bundleIdentifier()
{
    static QString id;
    return id;
}
QString &bundleVersion()
{
    static QString version;
    return version;
}
} // namespace

void HLog::setBundleValues(const QString &identifier, const QString &version)
{
    bundleIdentifier() = identifier;
    bundleVersion() = version;
}

HLog &HLog::shared()
{
    static HLog log(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    return log;
}

HLog::HLog(const QString &documents)
{
    const QString folder = documents + QStringLiteral("/Log");
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);

    const QDateTime now = QDateTime::currentDateTime();
    const QString day = now.toString(QStringLiteral("yyyy-MM-dd"));
    const QString name = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    // Everything below the folder that is not of today goes, folders included.
    const QDir root(folder);
    QStringList stale;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (!root.relativeFilePath(entry).startsWith(day))
            stale << entry;
    }
    // Deepest first, so a stale folder is empty by the time it is removed.
    std::sort(stale.begin(), stale.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &entry : stale) {
        QFileInfo info(entry);
        if (info.isDir() && !info.isSymLink())
            QDir(entry).removeRecursively();
        else
            QFile::remove(entry);
    }

    path_ = folder + QLatin1Char('/') + name;
    file_ = std::make_unique<QFile>(path_);
    if (file_->open(QIODevice::WriteOnly | QIODevice::Truncate))
        writeHeader();
}

void HLog::writeHeader()
{
    const QString header = QStringLiteral("Bundle id: %1\nVersion: %2\n\n").arg(bundleIdentifier(), bundleVersion());
    file_->write(header.toUtf8());
    file_->flush();
}

void HLog::log(const QString &text)
{
    if (!isOpen())
        return;
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" -> ") + text + QLatin1Char('\n');
    file_->write(line.toUtf8());
    file_->flush();
}

void HLog::clear()
{
    if (!isOpen())
        return;
    file_->resize(0);
    file_->seek(0);
    writeHeader();
}

void HLog::close()
{
    if (file_)
        file_->close();
}
