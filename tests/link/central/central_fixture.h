/*
 * Shared helpers for central-manager tests. ManagerFixture builds a QZCentralManager over a
 * fake::Central and keeps a raw pointer to that fake, so tests can still emit platform events
 * after the manager takes ownership. LogCapture redirects the default link log into a string list
 * for as long as it lives. RecordingTarget appends each relayed callback as a "name event" line to
 * a list the test owns. Several targets can share that list, so one list shows the order of their
 * events. Static helpers build fake peripherals and give them services and characteristics.
 */
#pragma once
// A central manager over the scripted fake platform, recorders for link-log lines and
// relayed events, and a printer offering the FF00 service.
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fake_platform.h"
#include "qzcentralmanager.h"
#include "qzlog.h"

namespace central {

// Each int becomes one byte through a char cast. For example, bytes({2, 20, 0}) gives the three
// bytes 0x02 0x14 0x00, which the accessory tests feed as an FF03 value.
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Captures the link log while alive.
struct LogCapture {
    // Every line the default log writes while this capture is alive, in order.
    QStringList lines;
    LogCapture()
    {
        // Logging is switched on here, so lines are captured even when the log was off before.
        QZLog::defaultLog().setEnable(true);
        // The block captures `this`, so it must be unhooked before this object dies. The
        // destructor does that.
        QZLog::defaultLog().setWriteBlock([this](const QString &line) { lines << line; });
    }
    ~LogCapture()
    {
        // Logging is turned off and the write block is cleared, so later log lines cannot call
        // into a destroyed capture.
        QZLog::defaultLog().setEnable(false);
        QZLog::defaultLog().setWriteBlock(nullptr);
    }
    // A line counts as matching when the pattern is found anywhere in it. Tests that need
    // whole-line matches anchor their patterns with ^ and $.
    QStringList matching(const QString &pattern) const { return lines.filter(QRegularExpression(pattern)); }
};

// A relay target that writes every event it gets into a shared list as "name event".
class RecordingTarget : public QZCentralMessageTarget {
public:
    // The events list is not owned and must outlive the target. The name prefixes every line this
    // target records.
    RecordingTarget(QZPeripheralPtr peripheral, QStringList *events, QString name)
        : peripheral_(std::move(peripheral)), events_(events), name_(std::move(name))
    {
    }
    QZPeripheralPtr peripheral() const override { return peripheral_; }
    // The state is recorded as its integer value. Only then does the optional onState hook run, so
    // the hook already finds its own event in the list.
    void centralManagerDidUpdateState(QZPlatformCentral &central) override
    {
        *events_ << QStringLiteral("%1 state %2").arg(name_).arg(int(central.state()));
        if (onState)
            onState();
    }
    // The advertisement data and signal value are ignored. Only the peripheral identifier goes
    // into the line.
    void centralManagerDidDiscoverPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p, const QVariantMap &,
                                             int) override
    {
        *events_ << QStringLiteral("%1 discover %2").arg(name_, p->identifier());
    }
    void centralManagerDidConnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p) override
    {
        *events_ << QStringLiteral("%1 connect %2").arg(name_, p->identifier());
    }
    // The disconnect error is not recorded. Lines show only which peripheral dropped, not why.
    void centralManagerDidDisconnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p,
                                               const std::optional<QZError> &) override
    {
        *events_ << QStringLiteral("%1 disconnect %2").arg(name_, p->identifier());
    }
    void centralManagerDidFailToConnectPeripheral(QZPlatformCentral &, const QZPeripheralPtr &p,
                                                  const std::optional<QZError> &) override
    {
        *events_ << QStringLiteral("%1 fail %2").arg(name_, p->identifier());
    }
    // Empty by default. When set, it runs after each state event is recorded.
    std::function<void()> onState;

private:
    QZPeripheralPtr peripheral_;
    // A non-owning pointer. Several targets may share one list, so the relative order of their
    // events can be compared.
    QStringList *events_;
    QString name_;
};

class ManagerFixture : public ::testing::Test {
protected:
    ManagerFixture()
    {
        // The platform is created first so that its address can be saved before ownership moves
        // into the manager.
        auto platform = std::make_unique<fake::Central>();
        // Stays valid as long as the manager lives, because it points into an object the manager
        // owns.
        fakeCentral = platform.get();
        manager = std::make_unique<QZCentralManager>(std::move(platform));
    }

    // The defaults give the identifier "P1" and the name "Printer". Passing std::nullopt for the
    // name gives a peripheral with no name.
    static std::shared_ptr<fake::Peripheral> printer(const QString &identifier = QStringLiteral("P1"),
                                                     std::optional<QString> name = QStringLiteral("Printer"))
    {
        return std::make_shared<fake::Peripheral>(identifier, std::move(name));
    }
    // The FF00 printer: notify "FF01", write "FF02", status "FF03" (notify and read).
    static void addFF00(fake::Peripheral &p)
    {
        // addService returns a reference to the new service, and the characteristics below are
        // added to it with their property flags.
        fake::Service &s = p.addService(QStringLiteral("FF00"));
        s.add(QStringLiteral("FF01"), QZPropertyNotify);
        s.add(QStringLiteral("FF02"), QZPropertyWriteWithoutResponse);
        s.add(QStringLiteral("FF03"), QZPropertyNotify | QZPropertyRead);
    }
    // The caller creates the service first. This adds a write characteristic and a notify
    // characteristic with 128-bit UUIDs.
    static void addStandard(fake::Service &s)
    {
        s.add(QStringLiteral("49535343-8841-43F4-A8D4-ECBE34729BB3"), QZPropertyWrite);
        s.add(QStringLiteral("49535343-1E4D-4BD9-BA61-23C647249616"), QZPropertyNotify);
    }

    // A non-owning pointer to the platform inside the manager. It is set in the constructor before
    // any test body runs.
    fake::Central *fakeCentral = nullptr;
    std::unique_ptr<QZCentralManager> manager;
};

} // namespace central
