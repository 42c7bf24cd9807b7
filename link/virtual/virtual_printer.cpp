/*
 * Simulates one printer peripheral: its GATT layout from the config, a connection state machine,
 * and a private event queue with a single precise timer through which every answer and
 * notification is delivered at a modelled time. Central requests pass through `request`, which
 * takes a slot from the link model in `linkDue`; `answer` then adds the ack delay. Writes reach
 * `deliver`, which applies permissions and configured faults, passes data-characteristic bytes to
 * the decoder, recorder and optional protocol responder, and grants credits on ff00 services.
 * `ClockScope` fixes one clock reading per turn or write, and `teardown` empties the queue and
 * closes the decoding session.
 */
#include "virtual_printer.h"

#include <QDir>
#include <QtDebug>

#include <algorithm>
#include <cmath>

#include "virtual_platform.h"

namespace {
// Like a printer's parser: a damaged frame is skipped, the next valid one prints.
std::unique_ptr<norvik::emu::Decoder> newDecoder()
{
    auto decoder = std::make_unique<norvik::emu::Decoder>();
    decoder->set_resync(true);
    return decoder;
}

qint64 nowNs()
{
    // Started on first use and shared by every printer, so all event times have the same origin.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed();
}

// For example, 7.5 ms becomes 7,500,000 ns.
qint64 msToNs(double ms) { return qint64(std::llround(ms * 1e6)); }

QZError attError(int code) { return QZError{QString::fromLatin1(VirtualAttErrorDomain), code, {}}; }

// Caps on the write log and the violation list, and the largest attribute value accepted for
// responses and notifications.
constexpr size_t kMaxWrites = 4096;
constexpr qsizetype kMaxViolations = 100;
constexpr qsizetype kMaxAttributeLength = 512;

} // namespace

// Writes what arrives the way norvik-render lays it out, as it arrives.
class VirtualPrinter::Recorder {
public:
    explicit Recorder(const QString &dir) : dir_(dir), bin_(dir + "/received.bin"), events_(dir + "/events.txt") {}

    bool open(QString *error)
    {
        // Both files are truncated; the first one that fails to open stops the loop and reports
        // its error.
        for (QFile *f : {&bin_, &events_})
            if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                if (error)
                    *error = QStringLiteral("%1: %2").arg(f->fileName(), f->errorString());
                return false;
            }
        return true;
    }

    void bytes(const QByteArray &data)
    {
        // Once `ok_` is false nothing more is written. Flushing after each chunk keeps the file up
        // to date with the data received.
        if (ok_ && (bin_.write(data) != data.size() || !bin_.flush()))
            fail(bin_.fileName() + ": " + bin_.errorString());
    }

    void output(const norvik::emu::Output &batch)
    {
        // Pages are matched to "page" events in order, and `nextPage` walks `batch.pages` as those
        // events appear.
        size_t nextPage = 0;
        for (const norvik::emu::Event &e : batch.events) {
            if (!ok_)
                return;
            const QByteArray line = QByteArray::fromStdString(norvik::emu::format_event(e)) + '\n';
            if (events_.write(line) != line.size())
                fail(events_.fileName() + ": " + events_.errorString());
            if (e.kind != "page" || nextPage >= batch.pages.size())
                continue;
            const norvik::emu::Page &page = batch.pages[nextPage++];
            // A zero-height page still takes its slot in the batch but writes no PNG and leaves
            // the page numbering unchanged.
            if (page.height == 0)
                continue;
            // The numbering runs across batches from 1: page-1.png, page-2.png and so on.
            const QString path = QStringLiteral("%1/page-%2.png").arg(dir_).arg(++pngs_);
            std::string why;
            if (!norvik::emu::write_png(page, path.toStdString(), &why))
                fail(path + ": " + QString::fromStdString(why));
        }
        if (ok_ && !batch.events.empty() && !events_.flush())
            fail(events_.fileName() + ": " + events_.errorString());
    }

private:
    void fail(const QString &why)
    {
        qWarning("virtual printer: %s; no more output is written there", qUtf8Printable(why));
        // Every later `bytes` or `output` call then writes nothing, so a failing disk warns once
        // per failure without stopping the printer.
        ok_ = false;
    }

    QString dir_;
    QFile bin_;
    QFile events_;
    unsigned pngs_ = 0;
    bool ok_ = true;
};

QList<QZPlatformCharacteristic *> VirtualService::characteristics() const
{
    QList<QZPlatformCharacteristic *> list;
    // Empty until a characteristic discovery for this service has been answered.
    if (discovered_)
        for (const auto &c : characteristics_)
            list.append(c.get());
    return list;
}

std::shared_ptr<VirtualPrinter> VirtualPrinter::create(VirtualPrinterConfig spec, const QString &outputDir, bool keep,
                                                       bool decode, QString *error)
{
    // Held by `shared_ptr` from the start because the queue callbacks use `shared_from_this` and
    // `weak_from_this`.
    std::shared_ptr<VirtualPrinter> printer(new VirtualPrinter(std::move(spec), keep, decode));
    if (!outputDir.isEmpty()) {
        if (!QDir().mkpath(outputDir)) {
            if (error)
                *error = QStringLiteral("%1: cannot create the folder").arg(outputDir);
            return nullptr;
        }
        auto recorder = std::make_unique<Recorder>(outputDir);
        // On failure `open` has already filled `error` with the file and reason, and the printer
        // is discarded.
        if (!recorder->open(error))
            return nullptr;
        printer->recorder_ = std::move(recorder);
    }
    return printer;
}

VirtualPrinter::VirtualPrinter(VirtualPrinterConfig spec, bool keep, bool decode)
    : spec_(std::move(spec)), keep_(keep), decode_(decode), decoder_(newDecoder())
{
    // Characteristics in `omit` are left out, but their service stays, possibly empty.
    for (const VirtualServiceLayout &layout : virtualGattLayout(spec_.service, spec_.name)) {
        auto service = std::make_unique<VirtualService>(layout.uuid);
        for (const VirtualCharacteristicLayout &c : layout.characteristics)
            if (!spec_.omit.contains(c.uuid))
                service->characteristics_.push_back(std::make_unique<VirtualCharacteristic>(c));
        services_.push_back(std::move(service));
    }
    // `find` returns null for a null UUID or an omitted characteristic, so `data_`, `notify_` and
    // `status_` may be null and are checked where they are used.
    data_ = find(virtualDataCharacteristic(spec_.service));
    notify_ = find(virtualNotifyCharacteristic(spec_.service));
    if (spec_.protocol)
        responder_ = std::make_unique<VirtualProtocolResponder>(spec_.name);
    if (spec_.service == VirtualServiceKind::ff00)
        status_ = find(virtualStatusCharacteristic());

    // With a power-on delay the printer starts unpowered. A connect request waits in
    // `connectWaiting_` until `setPowered(true)` retries it.
    if (spec_.faults.powerOnAfterMs > 0) {
        powered_ = false;
        QTimer::singleShot(qRound64(spec_.faults.powerOnAfterMs), this, [this] { setPowered(true); });
    }
    // A single-shot timer, rearmed by `armTimer` for whichever event is at the head of the queue.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        // An event may release the last outside reference; finish the turn first.
        const auto self = weak_from_this().lock();
        if (self)
            runDue();
    });
}

VirtualPrinter::~VirtualPrinter() = default;

QString VirtualPrinter::identifier() const { return virtualAddressText(spec_.address); }

std::optional<QString> VirtualPrinter::name() const
{
    if (spec_.name.isEmpty())
        return std::nullopt;
    return spec_.name;
}

QString VirtualPrinter::description() const
{
    // Indexed by the integer value of `state_`.
    static const char *const states[] = {"disconnected", "connecting", "connected", "disconnecting"};
    return QStringLiteral("<VirtualPeripheral: %1, name = %2, service = %3, state = %4>")
        .arg(identifier(), spec_.name.isEmpty() ? QStringLiteral("(null)") : spec_.name,
             virtualServiceKindName(spec_.service), QLatin1String(states[int(state_)]));
}

QVariantMap VirtualPrinter::advertisementData() const
{
    QVariantMap ad;
    if (!spec_.name.isEmpty())
        ad.insert(QString::fromLatin1(QZAdvertisementLocalNameKey), spec_.name);
    QByteArray manufacturer;
    // The company id is stored little-endian, followed by the 6 address bytes, 8 bytes in all.
    // `shortMfr` cuts this to 5 bytes: the company id plus the first 3 address bytes.
    manufacturer.append(char(spec_.company & 0xFF));
    manufacturer.append(char(spec_.company >> 8));
    manufacturer.append(spec_.address);
    if (spec_.shortMfr)
        manufacturer.truncate(5);
    ad.insert(QString::fromLatin1(QZAdvertisementManufacturerDataKey), manufacturer);
    return ad;
}

QList<QZPlatformService *> VirtualPrinter::services() const
{
    QList<QZPlatformService *> list;
    // Empty until `discoverServices` has been answered on the current connection.
    if (servicesDiscovered_)
        for (const auto &s : services_)
            list.append(s.get());
    return list;
}

QZPeripheralDelegate *VirtualPrinter::peripheralDelegate() const { return delegate(); }

// Returns the first match across all services in layout order.
VirtualCharacteristic *VirtualPrinter::find(const QZUUID &uuid) const
{
    if (uuid.isNull())
        return nullptr;
    for (const auto &s : services_)
        for (const auto &c : s->characteristics_)
            if (c->uuid_ == uuid)
                return c.get();
    return nullptr;
}

VirtualCharacteristic *VirtualPrinter::own(QZPlatformCharacteristic &characteristic) const
{
    for (const auto &s : services_)
        for (const auto &c : s->characteristics_)
            if (c.get() == &characteristic)
                return c.get();
    return nullptr;
}

// --- Event queue ---

// One clock read per turn or per write: what a turn or a write schedules is due, at the
// earliest, at the time it started. The clock is read often enough per packet to show.
qint64 VirtualPrinter::now() const { return turnNow_ >= 0 ? turnNow_ : nowNs(); }

// With `fresh`, or when no scope is open (`saved_ < 0`), the clock is read; otherwise the
// enclosing reading is kept. The destructor restores it, so a nested scope never moves the outer
// turn's time.
VirtualPrinter::ClockScope::ClockScope(VirtualPrinter &printer, bool fresh) : printer_(printer), saved_(printer.turnNow_)
{
    if (fresh || saved_ < 0)
        printer_.turnNow_ = nowNs();
}

VirtualPrinter::ClockScope::~ClockScope() { printer_.turnNow_ = saved_; }

// The heap's order: the earliest due first, then the first scheduled.
bool VirtualPrinter::later(const Event &a, const Event &b) { return a.due != b.due ? a.due > b.due : a.seq > b.seq; }

// The due time is clamped to `now()`. `seq` breaks ties, so events due at the same time run in the
// order they were scheduled.
void VirtualPrinter::schedule(qint64 dueNs, Action action)
{
    // Never in the past: what is scheduled now runs after everything already due.
    queue_.push_back(Event{std::max(dueNs, now()), nextSeq_++, std::move(action)});
    // With `later` as the comparator, `std::push_heap` keeps the earliest event at `front()`.
    std::push_heap(queue_.begin(), queue_.end(), later);
    armTimer();
}

void VirtualPrinter::armTimer()
{
    if (queue_.empty()) {
        timer_.stop();
        armedFor_ = -1;
        return;
    }
    const qint64 head = queue_.front().due;
    // A running timer already armed for this head, or for an earlier time, is left alone.
    if (timer_.isActive() && armedFor_ <= head)
        return;
    const qint64 wait = head - nowNs(); // the real clock: timers are in whole milliseconds
    // Rounding up to whole milliseconds means the timer never fires before the head is due. A 1.2
    // ms wait becomes 2 ms, and an overdue head fires at 0.
    timer_.start(wait <= 0 ? 0 : int((wait + 999'999) / 1'000'000));
    armedFor_ = head;
}

void VirtualPrinter::runDue()
{
    // Cleared so the `armTimer` at the end always rearms.
    armedFor_ = -1;
    const ClockScope turn(*this, true);
    const qint64 start = turnNow_;
    // Events scheduled during this turn have `seq >= limit` and wait for the next turn even when
    // already due. `armTimer` then fires at 0, so a callback that keeps scheduling cannot spin
    // forever inside one turn.
    const quint64 limit = nextSeq_; // what this turn schedules waits for the next one
    while (!queue_.empty()) {
        const Event &head = queue_.front();
        if (head.due > start || head.seq >= limit)
            break;
        std::pop_heap(queue_.begin(), queue_.end(), later);
        // The action is moved out before it runs because it may push onto `queue_`, which would
        // invalidate `head`.
        Action action = std::move(queue_.back().action);
        queue_.pop_back();
        action();
    }
    armTimer();
}

// --- Connection ---

void VirtualPrinter::requestConnect()
{
    // Only a disconnected printer accepts a connect; repeated requests while connecting are
    // ignored.
    if (state_ != QZPeripheralState::disconnected)
        return;
    state_ = QZPeripheralState::connecting;
    connectWaiting_ = true;
    startConnectIfAnswering();
}

void VirtualPrinter::startConnectIfAnswering()
{
    // An unpowered printer keeps the request waiting. With the `noConnect` fault it stays in
    // connecting until cancelled.
    if (state_ != QZPeripheralState::connecting || !connectWaiting_ || !powered_ || spec_.faults.noConnect)
        return;
    connectWaiting_ = false;
    schedule(now() + msToNs(spec_.link.connectDelayMs), [this] { completeConnect(); });
}

void VirtualPrinter::completeConnect()
{
    // Every per-connection counter, the credit state, the decoder and the responder buffer start
    // fresh. `linkAnchor_` anchors the connection-event grid at the moment of connecting.
    state_ = QZPeripheralState::connected;
    ++stats_.connections;
    linkFreeAt_ = 0;
    linkAnchor_ = now();
    lastEvent_ = -1;
    inLastEvent_ = 0;
    connectionBytes_ = 0;
    creditedPackets_ = 0;
    acknowledgedWrites_ = 0;
    sinceGrant_ = 0;
    creditsAvailable_ = 0;
    decoder_ = newDecoder();
    if (responder_)
        responder_->reset();
    sessionOpen_ = true;
    if (central_ && central_->delegate())
        central_->delegate()->centralManagerDidConnectPeripheral(*central_, shared_from_this());
}

void VirtualPrinter::teardown()
{
    // Dropping the queue discards every pending answer, notification and in-flight write of this
    // link, which is why `inFlight_` is zeroed with it.
    queue_.clear();
    timer_.stop();
    armedFor_ = -1;
    inFlight_ = 0;
    connectWaiting_ = false;
    servicesDiscovered_ = false;
    for (const auto &s : services_) {
        s->discovered_ = false;
        for (const auto &c : s->characteristics_)
            c->notifying_ = false;
    }
    finishSession();
}

void VirtualPrinter::finishSession()
{
    // Guards against finishing twice, because `teardown` can run after a session was already
    // closed.
    if (!sessionOpen_)
        return;
    sessionOpen_ = false;
    if (!decode_)
        return;
    // `finish` flushes what the decoder still holds; the final output and its faults are collected
    // once per session.
    decoder_->finish();
    takeDecoded();
    for (const norvik::emu::Status &fault : decoder_->faults())
        decoderFaults_.push_back(fault);
}

void VirtualPrinter::requestCancel()
{
    if (state_ == QZPeripheralState::disconnected)
        return;
    // `teardown` runs before the disconnect event is scheduled; in the other order, clearing the
    // queue would remove the event itself.
    teardown();
    state_ = QZPeripheralState::disconnected;
    schedule(now(), [this] {
        if (central_ && central_->delegate())
            central_->delegate()->centralManagerDidDisconnectPeripheral(*central_, shared_from_this(), std::nullopt);
    });
}

bool VirtualPrinter::dropLink()
{
    // Only a connected link can drop. The disconnect event carries a timeout error, unlike a
    // cancel.
    if (state_ != QZPeripheralState::connected)
        return false;
    teardown();
    state_ = QZPeripheralState::disconnected;
    schedule(now(), [this] {
        if (central_ && central_->delegate())
            central_->delegate()->centralManagerDidDisconnectPeripheral(
                *central_, shared_from_this(),
                QZError{QString::fromLatin1(VirtualPlatformErrorDomain), VirtualErrorConnectionTimeout, {}});
    });
    return true;
}

void VirtualPrinter::radioOff()
{
    // Radio off tears down silently: no disconnect event is scheduled.
    if (state_ == QZPeripheralState::disconnected)
        return;
    teardown();
    state_ = QZPeripheralState::disconnected;
}

void VirtualPrinter::setPowered(bool on)
{
    powered_ = on;
    // Power off drops a connected link; power on retries a connect that is waiting.
    if (!on)
        dropLink();
    else
        startConnectIfAnswering();
}

// --- GATT, the central's requests ---

// Each request crosses the link like a write; its answer follows after the ack delay,
// so answers keep the order of their requests.
void VirtualPrinter::request(std::function<void(qint64 at)> arrive)
{
    // The request takes a link slot, and the slot's time is passed on so that `answer` can add the
    // ack delay to it.
    const qint64 due = linkDue(now());
    schedule(due, [arrive = std::move(arrive), due] { arrive(due); });
}

void VirtualPrinter::answer(qint64 at, Action action) { schedule(at + msToNs(spec_.link.ackDelayMs), std::move(action)); }

void VirtualPrinter::discoverServices()
{
    if (state_ != QZPeripheralState::connected)
        return;
    request([this](qint64 at) {
        answer(at, [this] {
            servicesDiscovered_ = true;
            if (QZPeripheralDelegate *d = peripheralDelegate())
                d->peripheralDidDiscoverServices(*this, std::nullopt);
        });
    });
}

void VirtualPrinter::discoverCharacteristics(QZPlatformService &service)
{
    // Characteristic discovery is ignored until services were discovered on this connection, and
    // for a service this printer does not own.
    if (state_ != QZPeripheralState::connected || !servicesDiscovered_)
        return;
    VirtualService *own = nullptr;
    for (const auto &s : services_)
        if (s.get() == &service)
            own = s.get();
    if (!own)
        return;
    request([this, own](qint64 at) {
        answer(at, [this, own] {
            own->discovered_ = true;
            if (QZPeripheralDelegate *d = peripheralDelegate())
                d->peripheralDidDiscoverCharacteristics(*this, *own, std::nullopt);
        });
    });
}

void VirtualPrinter::readValue(QZPlatformCharacteristic &characteristic)
{
    VirtualCharacteristic *c = own(characteristic);
    if (state_ != QZPeripheralState::connected || !c)
        return;
    request([this, c](qint64 at) {
        // Readability and the printer-side value are captured when the request arrives and
        // delivered after the ack delay. A read without permission leaves `value_` unchanged and
        // reports an ATT error.
        const bool readable = c->properties_ & QZPropertyRead;
        const QByteArray value = c->printerValue_;
        answer(at, [this, c, readable, value] {
            if (readable)
                c->value_ = value;
            if (QZPeripheralDelegate *d = peripheralDelegate())
                d->peripheralDidUpdateValue(*this, *c,
                                            readable ? std::nullopt : std::optional(attError(VirtualAttReadNotPermitted)));
        });
    });
}

void VirtualPrinter::setNotifyValue(bool enabled, QZPlatformCharacteristic &characteristic)
{
    VirtualCharacteristic *c = own(characteristic);
    if (state_ != QZPeripheralState::connected || !c)
        return;
    request([this, c, enabled](qint64 at) {
        // A characteristic without the notify property answers a request-not-supported error and
        // its subscription state stays unchanged.
        if (!(c->properties_ & QZPropertyNotify)) {
            answer(at, [this, c] {
                if (QZPeripheralDelegate *d = peripheralDelegate())
                    d->peripheralDidUpdateNotificationState(*this, *c, attError(VirtualAttRequestNotSupported));
            });
            return;
        }
        // Only a change from not notifying to notifying counts as subscribing, so enabling twice
        // does not resend the status reports.
        const bool subscribing = enabled && !c->notifying_;
        c->notifying_ = enabled;
        answer(at, [this, c] {
            if (QZPeripheralDelegate *d = peripheralDelegate())
                d->peripheralDidUpdateNotificationState(*this, *c, std::nullopt);
        });
        // A new subscriber to the status learns the packet size, then gets its first credits.
        if (subscribing && c == status_) {
            const quint16 mtu = quint16(spec_.mtu);
            const qint64 reportAt = at + msToNs(spec_.link.ackDelayMs);
            // Sends 0x02 followed by the packet size, little-endian: an mtu of 244 gives 02 F4 00.
            // Next comes 0x01 with `spec_.credits`, which adds that many credits on delivery. Both
            // share one time and arrive in that order by `seq`.
            sendValue(status_, QByteArray{"\x02", 1} + char(mtu & 0xFF) + char(mtu >> 8), reportAt);
            sendValue(status_, QByteArray{"\x01", 1} + char(spec_.credits), reportAt, spec_.credits);
        }
    });
}

void VirtualPrinter::writeValue(const QByteArray &data, QZPlatformCharacteristic &characteristic, QZWriteType type)
{
    // One clock reading for this whole write, or the enclosing turn's reading when the write is
    // made from inside a callback.
    const ClockScope clock(*this);
    VirtualCharacteristic *c = own(characteristic);
    if (state_ != QZPeripheralState::connected)
        return; // a real stack drops it too
    if (!c) {
        violation(QStringLiteral("write to a characteristic that is not this printer's"));
        return;
    }
    const bool withResponse = type == QZWriteType::withResponse;
    // A write without response that the characteristic does not allow is recorded as a violation
    // and never delivered.
    if (!withResponse && !(c->properties_ & QZPropertyWriteWithoutResponse))
        return violation(QStringLiteral("write without response to %1, which does not allow it").arg(c->uuid_.toString()));
    if (!withResponse && data.size() > maximumWriteValueLength(type)) {
        // A real stack fails it and says so; it is also the link's mistake to send it.
        violation(QStringLiteral("write of %1 bytes to %2, above %3")
                      .arg(data.size())
                      .arg(c->uuid_.toString())
                      .arg(maximumWriteValueLength(type)));
        logWrite({c->uuid_, data, type, false});
        answer(now(), [this, c] { acknowledge(c, attError(VirtualAttInvalidLength)); });
        return;
    }
    // On ff00 each data packet written without response spends a credit. A packet sent without a
    // credit, or above the packet size, is still delivered after the violation is recorded.
    if (c == data_ && spec_.service == VirtualServiceKind::ff00 && !withResponse) {
        if (creditsAvailable_ > 0)
            --creditsAvailable_;
        else
            violation(QStringLiteral("packet of %1 bytes sent without a credit").arg(data.size()));
        if (data.size() > spec_.mtu)
            violation(QStringLiteral("packet of %1 bytes above the packet size %2").arg(data.size()).arg(spec_.mtu));
        // The immediate policy credits at send time; the consumed policy credits on delivery in
        // `deliver`.
        if (spec_.creditPolicy == VirtualCreditPolicy::immediate)
            creditPacket(now());
    }
    // Deep copy: the caller's bytes may be a view into its own buffer.
    const QByteArray bytes(data.constData(), data.size());
    // Counts writes still crossing the link; `teardown` resets it when their events are dropped.
    ++inFlight_;
    request([this, c, bytes, type](qint64 at) {
        --inFlight_;
        deliver(c, bytes, type, at);
    });
}

int VirtualPrinter::maximumWriteValueLength(QZWriteType type) const
{
    if (type == QZWriteType::withResponse)
        return kMaxAttributeLength; // the stack splits a longer value itself
    // Writes without response fit in one ATT packet minus its 3-byte header: an `attMtu` of 247
    // gives 244, and 600 is capped to 512.
    return int(std::min<qsizetype>(spec_.attMtu - 3, kMaxAttributeLength));
}

qint64 VirtualPrinter::linkDue(qint64 arrival)
{
    const VirtualLinkModel &link = spec_.link;
    // With `pps`, packets cross one at a time, 1/pps apart. At 1000 pps, two writes arriving at
    // t=0 are due at 1 ms and 2 ms.
    if (link.pps > 0) {
        const qint64 start = std::max(arrival, linkFreeAt_);
        linkFreeAt_ = start + qint64(std::llround(1e9 / link.pps));
        return linkFreeAt_;
    }
    if (link.intervalMs > 0) {
        const double interval = link.intervalMs * 1e6;
        // Without `pps`, packets wait for the next connection event on a grid anchored at the
        // connect time. With `intervalMs` 7.5 and `perInterval` 2, three writes 1 ms after the
        // anchor land on events 1, 1 and 2, due at 7.5, 7.5 and 15 ms.
        qint64 event = qint64(std::ceil(double(arrival - linkAnchor_) / interval));
        event = std::max(event, lastEvent_);
        if (event == lastEvent_ && inLastEvent_ >= link.perInterval)
            ++event;
        if (event != lastEvent_) {
            lastEvent_ = event;
            inLastEvent_ = 0;
        }
        ++inLastEvent_;
        return linkAnchor_ + qint64(std::llround(double(event) * interval));
    }
    // With neither model, a packet arrives at the moment it was sent.
    return arrival;
}

// --- The printer's side ---

void VirtualPrinter::deliver(VirtualCharacteristic *c, const QByteArray &bytes, QZWriteType type, qint64 at)
{
    // Counted even when the write is then refused.
    ++stats_.packets;
    const bool withResponse = type == QZWriteType::withResponse;
    // A refused write is logged as not accepted and answered with the ATT error after the ack
    // delay; it reaches neither the decoder nor the responder.
    auto refuse = [&](int code) {
        logWrite({c->uuid_, bytes, type, false});
        answer(at, [this, c, code] { acknowledge(c, attError(code)); });
    };
    if (withResponse && !(c->properties_ & QZPropertyWrite))
        return refuse(VirtualAttWriteNotPermitted);
    if (withResponse && bytes.size() > kMaxAttributeLength)
        return refuse(VirtualAttInvalidLength);
    // The counter advances only for writes with response and restarts at each connect. The
    // `nackAt`-th such write of a connection fails.
    if (withResponse && ++acknowledgedWrites_ == spec_.faults.nackAt) {
        ++stats_.nacks;
        return refuse(VirtualAttUnlikelyError);
    }
    logWrite({c->uuid_, bytes, type, true});
    // Bytes on the data characteristic are print data. Bytes on any other characteristic become
    // its value for later reads.
    if (c == data_) {
        takePrintData(bytes);
        // Responder answers go back as notifications, split into pieces, all from this delivery
        // time.
        if (responder_)
            for (const QByteArray &answer : responder_->feed(bytes))
                sendInPieces(answer, at);
    } else
        c->printerValue_ = bytes;
    if (withResponse)
        answer(at, [this, c] { acknowledge(c, std::nullopt); });
    if (c == data_ && spec_.service == VirtualServiceKind::ff00 && spec_.creditPolicy == VirtualCreditPolicy::consumed)
        creditPacket(at);
    // Once a connection has carried `dropAfter` bytes, the link drops. A negative `dropCount`
    // allows unlimited drops; otherwise `linksDropped_` limits them, counted over all connections.
    if (spec_.faults.dropAfter > 0 && connectionBytes_ >= spec_.faults.dropAfter &&
        (spec_.faults.dropCount < 0 || linksDropped_ < spec_.faults.dropCount)) {
        ++linksDropped_;
        dropLink();
    }
}

void VirtualPrinter::acknowledge(VirtualCharacteristic *c, std::optional<QZError> error)
{
    if (!error)
        ++stats_.acks;
    if (QZPeripheralDelegate *d = peripheralDelegate())
        d->peripheralDidWriteValue(*this, *c, error);
}

void VirtualPrinter::creditPacket(qint64 at)
{
    if (spec_.creditPolicy == VirtualCreditPolicy::none)
        return;
    ++creditedPackets_;
    // After `stopCreditsAfter` credited packets no more grants are sent. With 10, the eleventh
    // packet onward grants nothing.
    if (spec_.faults.stopCreditsAfter >= 0 && creditedPackets_ > spec_.faults.stopCreditsAfter)
        return;
    // One grant every `grant` packets. With `grant` 4, each fourth packet sends 01 04, which adds
    // 4 credits after `grantDelayMs`.
    if (++sinceGrant_ < spec_.grant)
        return;
    sinceGrant_ = 0;
    sendValue(status_, QByteArray{"\x01", 1} + char(spec_.grant), at + msToNs(spec_.link.grantDelayMs), spec_.grant);
}

void VirtualPrinter::sendValue(VirtualCharacteristic *c, const QByteArray &value, qint64 at, int credits)
{
    // A characteristic omitted from the layout is null, and nothing is sent.
    if (!c)
        return;
    schedule(at, [this, c, value, credits] {
        if (!c->notifying_)
            return; // nobody listens: the printer does not send it
        c->value_ = value;
        // Credits are added only when a subscriber actually receives the value, so a grant sent to
        // no listener adds none.
        creditsAvailable_ += credits;
        stats_.creditsGranted += quint64(credits);
        if (QZPeripheralDelegate *d = peripheralDelegate())
            d->peripheralDidUpdateValue(*this, *c, std::nullopt);
    });
}

bool VirtualPrinter::notify(const QByteArray &data)
{
    // Fails while not connected, without a subscribed notify characteristic, or for more than 512
    // bytes; otherwise the copy goes out at the current time.
    if (state_ != QZPeripheralState::connected || !notify_ || !notify_->notifying_ || data.size() > kMaxAttributeLength)
        return false;
    sendValue(notify_, QByteArray(data.constData(), data.size()), now());
    return true;
}

bool VirtualPrinter::report(const QString &type, const QString &mapText)
{
    if (!responder_ || state_ != QZPeripheralState::connected || !notify_ || !notify_->notifying_)
        return false;
    sendInPieces(VirtualProtocolResponder::report(type, mapText), now());
    return true;
}

void VirtualPrinter::sendInPieces(const QByteArray &message, qint64 at)
{
    // Pieces of 1 to 20 bytes from a fixed sequence: splits fall anywhere, runs repeat.
    for (qsizetype from = 0; from < message.size();) {
        // A linear congruential step. `splitState_` persists across messages and connections, so
        // the piece boundaries depend on everything split before.
        splitState_ = splitState_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The high bits give a length of 1..20, cut short at the end of the message.
        const qsizetype n = std::min<qsizetype>(qsizetype((splitState_ >> 33) % 20) + 1, message.size() - from);
        sendValue(notify_, message.mid(from, n), at);
        from += n;
    }
}

bool VirtualPrinter::grantCredits(int n)
{
    // `n` must fit the one-byte count of the status report, so it ranges from 1 to 255.
    if (state_ != QZPeripheralState::connected || !status_ || !status_->notifying_ || n < 1 || n > 255)
        return false;
    sendValue(status_, QByteArray{"\x01", 1} + char(n), now(), n);
    return true;
}

void VirtualPrinter::takePrintData(const QByteArray &data)
{
    stats_.bytes += quint64(data.size());
    // `connectionBytes_` restarts at each connect and drives the `dropAfter` fault.
    connectionBytes_ += data.size();
    if (keep_)
        received_.append(data);
    if (recorder_)
        recorder_->bytes(data);
    if (decode_) {
        decoder_->feed(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
        takeDecoded();
    }
}

void VirtualPrinter::takeDecoded()
{
    norvik::emu::Output out = decoder_->take();
    // Nothing is recorded or kept for a batch without events.
    if (out.events.empty())
        return;
    if (recorder_)
        recorder_->output(out);
    if (keep_) {
        // The events and pages are moved into the kept lists, so the batch is left empty.
        events_.insert(events_.end(), std::make_move_iterator(out.events.begin()), std::make_move_iterator(out.events.end()));
        pages_.insert(pages_.end(), std::make_move_iterator(out.pages.begin()), std::make_move_iterator(out.pages.end()));
    }
}

const norvik::emu::Status &VirtualPrinter::decoderStatus() const { return decoder_->status(); }

void VirtualPrinter::clearReceived()
{
    received_.clear();
    writes_.clear();
    violations_.clear();
    pages_.clear();
    events_.clear();
    decoderFaults_.clear();
    // A new decoder discards any partly decoded data, so decoding restarts at the next bytes
    // received.
    decoder_ = newDecoder();
}

void VirtualPrinter::violation(const QString &text)
{
    // After 100 entries, further violations are dropped.
    if (violations_.size() < kMaxViolations)
        violations_.append(text);
}

void VirtualPrinter::logWrite(VirtualWrite write)
{
    if (!keep_)
        return;
    writes_.push_back(std::move(write));
    // Only the newest 4096 writes are kept; the oldest entry is dropped first.
    if (writes_.size() > kMaxWrites)
        writes_.pop_front();
}
