#pragma once
// The application log: one file per launch in <Documents>/Log, named by the launch
// time, one "HH:mm:ss -> text" line per entry. Lines are buffered and written at the
// latest a second later, when much is waiting, and at exit. Only the log's own files
// (named like "2024-05-06 14:03:59") older than `keepDays` are removed at start;
// nothing else in the folder is touched. Every failure is silent: the application
// runs without it.
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QTimer;

class HLog {
public:
    static HLog &shared();
    // Days of files kept, today included.
    static constexpr int keepDays = 7;

    // A log rooted at `documents` (the shared one uses the user's documents directory).
    explicit HLog(const QString &documents);
    ~HLog();
    HLog(const HLog &) = delete;
    HLog &operator=(const HLog &) = delete;

    void log(const QString &text);
    void log(const char *text) { log(QString::fromUtf8(text)); }
    // An absent value is written as "nil".
    void log(const std::optional<QString> &value) { log(value.value_or(QStringLiteral("nil"))); }
    // The same entry, for callers that hold a text.
    void write(const QString &text) { log(text); }
    // Writes what is buffered to the file now.
    void flush();
    void clear();
    void close();

    const QString &path() const { return path_; }
    bool isOpen() const { return file_ && file_->isOpen(); }

    // Bundle values written in the header.
    static void setBundleValues(const QString &identifier, const QString &version);
    // Whether a file name is one of the log's own ("yyyy-MM-dd HH:mm:ss").
    static bool isOwnFileName(const QString &name);

private:
    void writeHeader();
    // "HH:mm:ss" of now, local time; the zone's offset is looked up at most every few
    // minutes, not per line.
    const QByteArray &timeText();

    QString path_;
    std::unique_ptr<QFile> file_;
    QByteArray buffer_;
    std::unique_ptr<QTimer> flushTimer_;
    qint64 offsetSeconds_ = 0;
    qint64 offsetCheckedAt_ = -1; // UTC seconds of the last zone look-up
    qint64 textSecond_ = -1;      // the local second `text_` shows
    QByteArray text_;
};
