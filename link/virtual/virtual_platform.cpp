/*
 * Builds the virtual central from printer configs and runs its radio, scanning and connection
 * requests. `createVirtualCentral` checks the count, address size and address uniqueness, and
 * picks each printer's output folder. It then adds the printers and queues one radio-state report.
 * `printers_`, `advTimers_` and `reported_` are parallel vectors that `add` grows together, so one
 * index names a printer, its advertising timer and its seen-in-this-scan flag. Connect and cancel
 * calls are forwarded to the printer that owns the given peripheral. Radio switches are queued and
 * delivered only when the state actually changes.
 */
#include "virtual_platform.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <cmath>

namespace {

// Both factory overloads enforce this cap before doing any other work.
constexpr qsizetype kMaxPrinters = 64;

// A folder name from a printer name: letters, digits, '.', '-' and '_' only.
QString folderName(const QString &name)
{
    // Each character outside ASCII letters, digits, '.', '-' and '_' becomes '_'. For example,
    // "Lab printer #2" becomes "Lab_printer__2", and a non-ASCII letter becomes '_' too.
    QString out;
    for (QChar c : name)
        out.append(c.isLetterOrNumber() && c.unicode() < 128 ? c
                   : (c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_')) ? c
                                                                                                : QLatin1Char('_'));
    // An empty name becomes "_" and ".x" becomes "_.x", so no folder name is empty or starts with
    // a dot.
    if (out.isEmpty() || out.startsWith(QLatin1Char('.')))
        out.prepend(QLatin1Char('_'));
    return out;
}

} // namespace

VirtualCentral::~VirtualCentral()
{
    // Printers may outlive the central in the link layer's hands: they go quiet.
    for (const auto &p : printers_) {
        // `radioOff` ends any link without sending an event; `attach(nullptr)` then leaves the
        // printer without this central.
        p->radioOff();
        p->attach(nullptr);
    }
}

void VirtualCentral::scanForPeripherals(bool allowDuplicates)
{
    if (state_ != QZCentralState::poweredOn)
        return; // a real stack ignores it; the caller scans again on power-on
    // Updated even while a scan is already running, so a repeated call can change the duplicate
    // policy mid-scan.
    allowDuplicates_ = allowDuplicates;
    // A second scan call does not restart the timers or clear the seen flags.
    if (scanning_)
        return;
    scanning_ = true;
    for (size_t i = 0; i < printers_.size(); ++i) {
        // Starting a scan forgets which printers were already reported.
        reported_[i] = false;
        advTimers_[i]->start();
        // The first advertisement comes at once rather than one interval later.
        QMetaObject::invokeMethod(advTimers_[i].get(), [this, i] { advertise(i); }, Qt::QueuedConnection);
    }
}

void VirtualCentral::stopScan()
{
    scanning_ = false;
    for (const auto &t : advTimers_)
        t->stop();
}

void VirtualCentral::advertise(size_t index)
{
    VirtualPrinter &p = *printers_[index];
    // Timer ticks that arrive after the scan stopped, the radio went off, or the printer stopped
    // advertising are ignored.
    if (!scanning_ || state_ != QZCentralState::poweredOn || !p.advertising())
        return;
    // Counts every advertisement the printer makes while scanned, including those not reported as
    // duplicates.
    ++p.stats_.advertisements;
    if (!allowDuplicates_ && reported_[index])
        return;
    reported_[index] = true;
    if (delegate())
        delegate()->centralManagerDidDiscoverPeripheral(*this, printers_[index], p.advertisementData(), p.spec().rssi);
}

// Maps a platform peripheral back to this central's shared pointer by object identity; a
// peripheral from elsewhere yields null.
std::shared_ptr<VirtualPrinter> VirtualCentral::own(const QZPeripheralPtr &peripheral) const
{
    for (const auto &p : printers_)
        if (p.get() == peripheral.get())
            return p;
    return nullptr;
}

void VirtualCentral::connectPeripheral(const QZPeripheralPtr &peripheral)
{
    const auto p = own(peripheral);
    // A connect is ignored for a foreign peripheral or while the radio is not powered on.
    if (p && state_ == QZCentralState::poweredOn)
        p->requestConnect();
}

void VirtualCentral::cancelPeripheralConnection(const QZPeripheralPtr &peripheral)
{
    if (const auto p = own(peripheral))
        p->requestCancel();
}

void VirtualCentral::setRadioOn(bool on)
{
    // Queued, so `state()` keeps its old value until the event loop runs `deliverState`.
    QMetaObject::invokeMethod(
        this, [this, on] { deliverState(on ? QZCentralState::poweredOn : QZCentralState::poweredOff); }, Qt::QueuedConnection);
}

void VirtualCentral::deliverState(QZCentralState state)
{
    if (state == state_)
        return; // only changes are reported
    state_ = state;
    // Every state other than `poweredOn`, including `unknown`, stops the scan and drops all links
    // without disconnect events.
    if (state != QZCentralState::poweredOn) {
        stopScan();
        for (const auto &p : printers_)
            p->radioOff();
    }
    if (delegate())
        delegate()->centralManagerDidUpdateState(*this);
}

// The index captured by the timer lambda is the printer's position in all three vectors; the shown
// code only appends, so it stays valid.
void VirtualCentral::add(std::shared_ptr<VirtualPrinter> printer)
{
    printer->attach(this);
    auto timer = std::make_unique<QTimer>();
    // The interval is rounded to whole milliseconds, for example 100.4 becomes 100.
    timer->setInterval(int(std::lround(printer->spec().advIntervalMs)));
    const size_t index = printers_.size();
    QObject::connect(timer.get(), &QTimer::timeout, this, [this, index] { advertise(index); });
    printers_.push_back(std::move(printer));
    advTimers_.push_back(std::move(timer));
    reported_.push_back(false);
}

std::shared_ptr<VirtualPrinter> VirtualCentral::printer(const QString &addressOrName) const
{
    // Addresses match case-insensitively and win over names. Names must match exactly, and an
    // empty name never matches.
    for (const auto &p : printers_)
        if (p->identifier().compare(addressOrName, Qt::CaseInsensitive) == 0)
            return p;
    for (const auto &p : printers_)
        if (!p->spec().name.isEmpty() && p->spec().name == addressOrName)
            return p;
    return nullptr;
}

std::unique_ptr<VirtualCentral> createVirtualCentral(const QList<VirtualPrinterConfig> &specs,
                                                     const VirtualCentralOptions &options, QString *error)
{
    // Returns null so each check can `return fail(...)` directly.
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return nullptr;
    };
    if (specs.size() > kMaxPrinters)
        return fail(QStringLiteral("at most %1 virtual printers").arg(kMaxPrinters));

    QList<VirtualPrinterConfig> all = specs;
    QSet<QByteArray> addresses;
    QHash<QString, int> names;
    bool radioOn = options.radioOn;
    for (qsizetype i = 0; i < all.size(); ++i) {
        VirtualPrinterConfig &s = all[i];
        // An unset address gets a fixed five-byte prefix plus i+1, so the third printer ends in
        // byte 3. A generated address equal to an explicit one is caught by the duplicate check
        // below.
        if (s.address.isEmpty())
            s.address = QByteArray::fromHex("024B560000") + char(i + 1);
        if (s.address.size() != 6)
            return fail(QStringLiteral("virtual printer %1: the address must have 6 bytes").arg(i + 1));
        if (addresses.contains(s.address))
            return fail(QStringLiteral("virtual printer %1: address %2 is taken by another printer")
                            .arg(i + 1)
                            .arg(virtualAddressText(s.address)));
        addresses.insert(s.address);
        // Counted by folder name, so names that differ only in replaced characters, such as "a b"
        // and "a#b", share one folder name and both fall back to their addresses.
        if (!s.name.isEmpty())
            ++names[folderName(s.name)];
        // One config with radio=off starts the whole central's radio off.
        radioOn &= !s.radioOff;
    }

    std::unique_ptr<VirtualCentral> central(new VirtualCentral);
    for (const VirtualPrinterConfig &s : all) {
        QString dir;
        if (!options.outputDir.isEmpty()) {
            // Only a name unique after `folderName` names the folder. Otherwise the upper-case hex
            // address is used, for example "024B56000001".
            const bool byName = !s.name.isEmpty() && names.value(folderName(s.name)) == 1;
            dir = QDir(options.outputDir).filePath(byName ? folderName(s.name) : QString::fromLatin1(s.address.toHex()).toUpper());
        }
        QString why;
        auto printer = VirtualPrinter::create(s, dir, options.keepInMemory, options.decode, &why);
        // The first failing printer aborts; the central and the printers already added are
        // destroyed with `central`.
        if (!printer)
            return fail(QStringLiteral("virtual printer %1: %2").arg(virtualAddressText(s.address), why));
        central->add(std::move(printer));
    }
    // Like a real stack, the radio state is reported once after creation.
    VirtualCentral *c = central.get();
    // The state stays `unknown` until this queued call runs, which gives the caller time to set a
    // delegate first.
    QMetaObject::invokeMethod(
        c, [c, radioOn] { c->deliverState(radioOn ? QZCentralState::poweredOn : QZCentralState::poweredOff); },
        Qt::QueuedConnection);
    return central;
}

std::unique_ptr<VirtualCentral> createVirtualCentral(const QStringList &specTexts, const VirtualCentralOptions &options,
                                                     QString *error)
{
    if (specTexts.size() > kMaxPrinters) {
        if (error)
            *error = QStringLiteral("at most %1 virtual printers").arg(kMaxPrinters);
        return nullptr;
    }
    QList<VirtualPrinterConfig> specs;
    for (const QString &text : specTexts) {
        QString why;
        auto spec = parseVirtualPrinterConfig(text, &why);
        if (!spec) {
            if (error)
                *error = QStringLiteral("virtual printer \"%1\": %2").arg(text.left(200), why);
            return nullptr;
        }
        specs.append(*spec);
    }
    return createVirtualCentral(specs, options, error);
}
