#pragma once
// A driver wired to a fake peripheral as the accessory would wire it, plus recorders
// for set-up verdicts, progress reports and link-log lines.
#include <QStringList>

#include <memory>
#include <vector>

#include "fake_platform.h"
#include "qzbleservice.h"
#include "qzlog.h"

namespace svc {

// Progress reports in delivery order, as "tag done/total".
struct Reports {
    QStringList list;
    QZProgressBlock block(const QString &tag)
    {
        return [this, tag](const QZProgress &p) { list << QStringLiteral("%1 %2/%3").arg(tag).arg(p.completedUnitCount).arg(p.totalUnitCount); };
    }
};

// Captures the link log while alive.
struct LogCapture {
    QStringList lines;
    LogCapture()
    {
        QZLog::defaultLog().setEnable(true);
        QZLog::defaultLog().setWriteBlock([this](const QString &line) { lines << line; });
    }
    ~LogCapture()
    {
        QZLog::defaultLog().setEnable(false);
        QZLog::defaultLog().setWriteBlock(nullptr);
    }
};

template <typename Driver> struct Harness {
    std::shared_ptr<fake::Peripheral> peripheral = std::make_shared<fake::Peripheral>(QStringLiteral("AA:BB:CC:DD:EE:FF"));
    std::unique_ptr<Driver> driver = std::make_unique<Driver>();
    int successes = 0;
    std::vector<QZError> failures;
    std::vector<unsigned> statuses;
    QList<QByteArray> received;

    Harness()
    {
        driver->setPeripheral(peripheral);
        peripheral->setDelegate(driver.get());
        driver->setConfigureSuccess([this] { ++successes; });
        driver->setConfigureFail([this](const QZError &e) { failures.push_back(e); });
        driver->setConnectStatusListener([this](unsigned s) { statuses.push_back(s); });
        driver->resolver()->setResolvedBlock([this](const QByteArray &d) { received << d; });
    }
    ~Harness() { peripheral->setDelegate(nullptr); }

    // The payloads written so far, from `from` on.
    QList<QByteArray> writtenData(size_t from = 0) const
    {
        QList<QByteArray> out;
        for (size_t i = from; i < peripheral->writes.size(); ++i)
            out << peripheral->writes[i].data;
        return out;
    }
    QByteArray allWritten() const
    {
        QByteArray out;
        for (const auto &w : peripheral->writes)
            out += w.data;
        return out;
    }
};

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Distinct, position-dependent content so misplaced or repeated bytes show.
inline QByteArray pattern(qsizetype size, int seed = 0)
{
    QByteArray out(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return out;
}

// Runs every call queued so far (progress reports), without waiting for more.
inline void flush() { QCoreApplication::sendPostedEvents(); }

// Lets queued progress reports run until `expected` have arrived.
inline bool deliver(const Reports &reports, qsizetype expected)
{
    return fake::runUntil([&] { return reports.list.size() >= expected; });
}

} // namespace svc
