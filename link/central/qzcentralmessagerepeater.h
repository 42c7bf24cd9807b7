#pragma once
// Relays the central role's events to the objects responsible for single peripherals
// (the accessories that are connecting or connected). Never keeps a target or a
// peripheral alive: an entry vanishes once either side is gone.
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>

#include <memory>
#include <vector>

#include "platform.h"

// A receiver of relayed central events, responsible for one peripheral. Events it does
// not override are the base's no-ops, so they are skipped silently.
class QZCentralMessageTarget : public QObject, public QZCentralDelegate {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QZPeripheralPtr peripheral() const = 0;
};

class QZCentralMessageRepeater : public QZCentralDelegate {
public:
    // At most one target per peripheral: a second registration replaces the first.
    void registTarget(QZCentralMessageTarget *target);
    // Removes whatever is registered under the target's peripheral.
    void unregistTarget(QZCentralMessageTarget *target);
    // True while at least one live target is registered; the relay is skipped otherwise.
    bool respondsToEvents() const;
    // The live target registered for this peripheral, if any.
    QZCentralMessageTarget *targetFor(const QZPeripheralPtr &peripheral) const;

    // Broadcast to every registered target.
    void centralManagerDidUpdateState(QZPlatformCentral &central) override;
    void centralManagerDidDiscoverPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral,
                                             const QVariantMap &advertisement, int rssi) override;
    // Delivered only to the target registered for the event's peripheral.
    void centralManagerDidConnectPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral) override;
    void centralManagerDidDisconnectPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral,
                                               const std::optional<QZError> &error) override;
    void centralManagerDidFailToConnectPeripheral(QZPlatformCentral &central, const QZPeripheralPtr &peripheral,
                                                  const std::optional<QZError> &error) override;

private:
    struct Entry {
        std::weak_ptr<QZPlatformPeripheral> peripheral;
        QPointer<QZCentralMessageTarget> target;
        bool live() const { return !peripheral.expired() && !target.isNull(); }
    };

    // Callers hold the lock.
    void prune() const;
    std::vector<QPointer<QZCentralMessageTarget>> snapshot() const;
    template <typename Deliver> void broadcast(Deliver deliver);

    mutable QRecursiveMutex lock_;
    mutable std::vector<Entry> targets_;
};
