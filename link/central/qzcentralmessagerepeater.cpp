/*
 * Relays central events to targets, each stored with its peripheral as a pair of a weak peripheral
 * reference and a QPointer, under a recursive mutex. A registration for a peripheral that already
 * has an entry replaces that entry's target, and an entry stops counting once either side is
 * destroyed. Dead entries are pruned on every registration, on unregistration, on respondsToEvents
 * and on each snapshot. State and discovery events go to every target in a snapshot; connect,
 * disconnect and failure events go only to the target that targetFor finds.
 */
#include "qzcentralmessagerepeater.h"

#include <QMutexLocker>

#include <algorithm>

#include "qzlog.h"

namespace {

// Two owner_before tests that are both false mean the two pointers share one control block, so the
// comparison is by ownership and not by address. The expiry test keeps a dead entry from matching
// anything.
bool samePeripheral(const std::weak_ptr<QZPlatformPeripheral> &key, const QZPeripheralPtr &peripheral)
{
    return !key.owner_before(peripheral) && !peripheral.owner_before(key) && !key.expired();
}

} // namespace

void QZCentralMessageRepeater::prune() const
{
    std::erase_if(targets_, [](const Entry &entry) { return !entry.live(); });
}

void QZCentralMessageRepeater::registTarget(QZCentralMessageTarget *target)
{
    if (!target)
        return;
    // The target's peripheral is read before the lock is taken; a target without a peripheral is
    // ignored.
    const QZPeripheralPtr peripheral = target->peripheral();
    QZ_LOG("%s registTarget called on %s line: %d", peripheral ? QZ_DESC(*peripheral) : "(null)", __FILE__, __LINE__);
    if (!peripheral)
        return;
    QMutexLocker locker(&lock_);
    // Pruning first keeps the vector from collecting dead entries across many registrations.
    prune();
    for (Entry &entry : targets_) {
        // Replacing the target in place keeps the entry's position in broadcast order.
        if (samePeripheral(entry.peripheral, peripheral)) {
            entry.target = target;
            return;
        }
    }
    targets_.push_back({peripheral, target});
}

void QZCentralMessageRepeater::unregistTarget(QZCentralMessageTarget *target)
{
    if (!target)
        return;
    const QZPeripheralPtr peripheral = target->peripheral();
    QZ_LOG("%s unregistTarget called on %s line: %d", peripheral ? QZ_DESC(*peripheral) : "(null)", __FILE__, __LINE__);
    if (!peripheral)
        return;
    QMutexLocker locker(&lock_);
    prune();
    // The match is by peripheral, not by target pointer, so this also removes a different target
    // registered later for the same peripheral.
    std::erase_if(targets_, [&](const Entry &entry) { return samePeripheral(entry.peripheral, peripheral); });
}

bool QZCentralMessageRepeater::respondsToEvents() const
{
    QMutexLocker locker(&lock_);
    prune();
    // Because of the prune, this turns false as soon as every target or peripheral is gone.
    return !targets_.empty();
}

QZCentralMessageTarget *QZCentralMessageRepeater::targetFor(const QZPeripheralPtr &peripheral) const
{
    if (!peripheral)
        return nullptr;
    QMutexLocker locker(&lock_);
    // Does not prune; it checks each entry with live() instead. The pointer is returned after the
    // lock is released.
    for (const Entry &entry : targets_)
        if (entry.live() && samePeripheral(entry.peripheral, peripheral))
            return entry.target.data();
    return nullptr;
}

std::vector<QPointer<QZCentralMessageTarget>> QZCentralMessageRepeater::snapshot() const
{
    // The copy holds QPointers, so a target deleted while the broadcast is running reads as null
    // and is skipped.
    prune();
    std::vector<QPointer<QZCentralMessageTarget>> list;
    list.reserve(targets_.size());
    for (const Entry &entry : targets_)
        list.push_back(entry.target);
    return list;
}

// The lock is held until every target has had the event; it is recursive, so a target
// may register or unregister from inside its handler.
template <typename Deliver> void QZCentralMessageRepeater::broadcast(Deliver deliver)
{
    QMutexLocker locker(&lock_);
    // The loop walks the copy, so a handler may change targets_ without disturbing it; a target
    // added during the broadcast does not get this event.
    for (const QPointer<QZCentralMessageTarget> &target : snapshot())
        if (target)
            deliver(*target);
}

void QZCentralMessageRepeater::centralManagerDidUpdateState(QZPlatformCentral &central)
{
    broadcast([&](QZCentralMessageTarget &target) { target.centralManagerDidUpdateState(central); });
}

void QZCentralMessageRepeater::centralManagerDidDiscoverPeripheral(QZPlatformCentral &central,
                                                                   const QZPeripheralPtr &peripheral,
                                                                   const QVariantMap &advertisement, int rssi)
{
    broadcast([&](QZCentralMessageTarget &target) {
        target.centralManagerDidDiscoverPeripheral(central, peripheral, advertisement, rssi);
    });
}

void QZCentralMessageRepeater::centralManagerDidConnectPeripheral(QZPlatformCentral &central,
                                                                  const QZPeripheralPtr &peripheral)
{
    // targetFor has released the lock by the time the target handles the event.
    if (QZCentralMessageTarget *target = targetFor(peripheral))
        target->centralManagerDidConnectPeripheral(central, peripheral);
}

void QZCentralMessageRepeater::centralManagerDidDisconnectPeripheral(QZPlatformCentral &central,
                                                                     const QZPeripheralPtr &peripheral,
                                                                     const std::optional<QZError> &error)
{
    if (QZCentralMessageTarget *target = targetFor(peripheral))
        target->centralManagerDidDisconnectPeripheral(central, peripheral, error);
}

void QZCentralMessageRepeater::centralManagerDidFailToConnectPeripheral(QZPlatformCentral &central,
                                                                       const QZPeripheralPtr &peripheral,
                                                                       const std::optional<QZError> &error)
{
    if (QZCentralMessageTarget *target = targetFor(peripheral))
        target->centralManagerDidFailToConnectPeripheral(central, peripheral, error);
}
