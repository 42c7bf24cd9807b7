#pragma once
// The link layer's switchable diagnostic log. Lines are built only when logging is
// on and a sink is installed.
#include <QByteArray>
#include <QString>

#include <functional>

class QZLog {
public:
    static QZLog &defaultLog(); // the shared instance ("default")

    bool enable() const { return enable_; }
    void setEnable(bool on) { enable_ = on; }
    const std::function<void(const QString &)> &writeBlock() const { return writeBlock_; }
    void setWriteBlock(std::function<void(const QString &)> block) { writeBlock_ = std::move(block); }

    void write(const QString &line) const;
    template <typename Generator> void writeWithGenerator(Generator &&generator) const
    {
        if (enable_ && writeBlock_)
            writeBlock_(generator());
    }
    // "01 02 ff data length: 3"; at most 50 bytes shown above 300; "" while disabled.
    QString dataLogDescription(const QByteArray &data) const;

private:
    bool enable_ = false;
    std::function<void(const QString &)> writeBlock_;
};

// Writes one link-log line with this source location; the arguments are only
// evaluated when the line is written.
#define QZ_LOG(...) QZLog::defaultLog().writeWithGenerator([&] { return QString::asprintf(__VA_ARGS__); })
#define QZ_DESC(object) qUtf8Printable((object).description())
