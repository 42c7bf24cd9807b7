#pragma once
// The application log: one file per launch in <Documents>/Log, named by the launch
// time, one "HH:mm:ss -> text" line per entry. Files of earlier days are removed at
// the first launch of a day. Every failure is silent: the application runs without it.
#include <QFile>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class HLog {
public:
    static HLog &shared();

    // A log rooted at `documents` (the shared one uses the user's documents directory).
    explicit HLog(const QString &documents);

    void log(const QString &text);
    void log(const char *text) { log(QString::fromUtf8(text)); }
    // An absent value is written as "nil".
    void log(const std::optional<QString> &value) { log(value.value_or(QStringLiteral("nil"))); }
    // The same entry, for callers that hold a text.
    void write(const QString &text) { log(text); }
    void clear();
    void close();

    const QString &path() const { return path_; }
    bool isOpen() const { return file_ && file_->isOpen(); }

    // Bundle values written in the header.
    static void setBundleValues(const QString &identifier, const QString &version);

private:
    void writeHeader();

    QString path_;
    std::unique_ptr<QFile> file_;
};
