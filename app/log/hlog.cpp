/*
 * Keeps one log file per launch. The constructor prunes old dated files and opens a new one with a
 * header, and log() appends timestamped lines to an in-memory buffer. flush() writes that buffer
 * when it grows large, when a one-second single-shot timer fires, at quit, or when the log is
 * destroyed. clear() and close() work on the same buffer and file, and a line logged after close()
 * is dropped because isOpen() is then false.
 */
#include "hlog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>
#include <QTimer>

namespace {
// Written out at once beyond this; otherwise within `kFlushMilliseconds`.
constexpr qsizetype kBufferLimit = 64 * 1024;
constexpr int kFlushMilliseconds = 1000;
// The zone's offset (daylight saving) is looked up again after this long.
constexpr qint64 kOffsetRecheckSeconds = 300;

QString &bundleIdentifier()
{
    // Empty until setBundleValues runs; writeHeader reads these at call time, so values set after
    // the first shared() call reach only headers written by clear().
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

bool HLog::isOwnFileName(const QString &name)
{
    static const QRegularExpression own(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    return own.match(name).hasMatch();
}

HLog::HLog(const QString &documents)
{
    const QString folder = documents + QStringLiteral("/Log");
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);

    const QDateTime now = QDateTime::currentDateTime();
    const QString name = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    // Only the log's own files, directly in the folder, of days before the kept ones.
    const QDate oldestKept = now.date().addDays(-(keepDays - 1));
    const QDir root(folder);
    for (const QFileInfo &entry : root.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // Symbolic links and names not matching the exact timestamp pattern are left alone, even
        // if they start with a date.
        if (entry.isSymLink() || !isOwnFileName(entry.fileName()))
            continue;
        const QDate day = QDate::fromString(entry.fileName().left(10), QStringLiteral("yyyy-MM-dd"));
        if (day.isValid() && day < oldestKept)
            QFile::remove(entry.filePath());
    }

    path_ = folder + QLatin1Char('/') + name;
    file_ = std::make_unique<QFile>(path_);
    // When the file cannot be opened, isOpen() stays false and every later call to log() returns
    // without buffering.
    if (file_->open(QIODevice::WriteOnly | QIODevice::Truncate))
        writeHeader();
}

HLog::~HLog() { flush(); }

void HLog::writeHeader()
{
    const QString header = QStringLiteral("Bundle id: %1\nVersion: %2\n\n").arg(bundleIdentifier(), bundleVersion());
    file_->write(header.toUtf8());
    file_->flush();
}

const QByteArray &HLog::timeText()
{
    const qint64 utc = QDateTime::currentSecsSinceEpoch();
    // Also looked up again when the clock has gone back before the last look-up, since the
    // difference would otherwise be negative and never reach the interval.
    if (offsetCheckedAt_ < 0 || utc - offsetCheckedAt_ >= kOffsetRecheckSeconds || utc < offsetCheckedAt_) {
        offsetSeconds_ = QDateTime::fromSecsSinceEpoch(utc).offsetFromUtc();
        offsetCheckedAt_ = utc;
    }
    const qint64 local = utc + offsetSeconds_;
    if (local != textSecond_) {
        textSecond_ = local;
        // The double modulo keeps the second of day in 0..86399 even for a local time before the
        // epoch: local -1 gives 86399, shown as 23:59:59.
        const qint64 ofDay = ((local % 86400) + 86400) % 86400;
        const int h = int(ofDay / 3600), m = int(ofDay / 60 % 60), s = int(ofDay % 60);
        const char digits[] = {char('0' + h / 10), char('0' + h % 10), ':', char('0' + m / 10), char('0' + m % 10), ':',
                               char('0' + s / 10), char('0' + s % 10)};
        text_ = QByteArray(digits, sizeof digits);
    }
    return text_;
}

void HLog::log(const QString &text)
{
    if (!isOpen())
        return;
    buffer_ += timeText();
    buffer_ += " -> ";
    buffer_ += text.toUtf8();
    buffer_ += '\n';
    // Once the buffer reaches 64 KiB it is written at once and no timer is started for it.
    if (buffer_.size() >= kBufferLimit) {
        flush();
        return;
    }
    // The timer is created only once an application object exists; before that, lines wait in the
    // buffer until it fills, flush() is called or the log is destroyed.
    if (!flushTimer_ && QCoreApplication::instance()) {
        flushTimer_ = std::make_unique<QTimer>();
        flushTimer_->setSingleShot(true);
        QObject::connect(flushTimer_.get(), &QTimer::timeout, [this] { flush(); });
        // At the application's end what is buffered is written at once.
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, flushTimer_.get(), [this] { flush(); });
        // The timer is the context object of both connections, so they go away with it.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, flushTimer_.get(), [this] { flush(); });
    }
    // A running timer is not restarted, so the first buffered line is written at most a second
    // later even while lines keep coming.
    if (flushTimer_ && !flushTimer_->isActive())
        flushTimer_->start(kFlushMilliseconds);
}

void HLog::flush()
{
    if (flushTimer_)
        flushTimer_->stop();
    if (buffer_.isEmpty())
        return;
    if (isOpen()) {
        file_->write(buffer_);
        file_->flush();
    }
    buffer_.clear();
}

void HLog::clear()
{
    if (!isOpen())
        return;
    buffer_.clear();
    // Truncates the file in place and rewrites the header; lines still buffered are discarded
    // rather than written.
    file_->resize(0);
    file_->seek(0);
    writeHeader();
}

void HLog::close()
{
    flush();
    if (file_)
        file_->close();
}
