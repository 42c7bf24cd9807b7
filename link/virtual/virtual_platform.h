#pragma once
// The virtual Bluetooth central: a radio that can be switched, and the virtual printers
// it can see, scan, connect and lose. It stands behind the platform interface exactly
// like the Qt Bluetooth backend, so the link layer cannot tell them apart.
//
// Like a real stack it reports its radio state once after it is created (state() is
// `unknown` until then), reports advertisements only while scanning with the radio on,
// forgets its scan and its links when the radio goes off, and answers a cancel with a
// disconnected event.
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

#include "platform.h"
#include "printer_config.h"
#include "virtual_printer.h"

struct VirtualCentralOptions {
    // Where each printer writes DIR/<name>/received.bin, page-N.png and events.txt as
    // print data arrives (<name>: the printer's name made file-safe, or its address when
    // it has none or shares its name); empty writes nothing.
    QString outputDir;
    // False keeps no received bytes, pages or events in memory (long runs with outputDir).
    bool keepInMemory = true;
    // False skips decoding (benchmarks of the link alone).
    bool decode = true;
    // The radio at start; a printer text with radio=off also starts it off.
    bool radioOn = true;
};

class VirtualCentral : public QObject, public QZPlatformCentral {
    Q_OBJECT
public:
    ~VirtualCentral() override;

    QZCentralState state() const override { return state_; }
    void scanForPeripherals(bool allowDuplicates) override;
    void stopScan() override;
    void connectPeripheral(const QZPeripheralPtr &peripheral) override;
    void cancelPeripheralConnection(const QZPeripheralPtr &peripheral) override;

    // Switches the radio; the state changes when its event is delivered, later. Off
    // ends the scan and every link and waiting connect without further events.
    void setRadioOn(bool on);
    bool isScanning() const { return scanning_; }

    const std::vector<std::shared_ptr<VirtualPrinter>> &printers() const { return printers_; }
    // By address ("DC:0D:30:11:22:33") or by name; none when unknown.
    std::shared_ptr<VirtualPrinter> printer(const QString &addressOrName) const;

private:
    friend std::unique_ptr<VirtualCentral> createVirtualCentral(const QList<VirtualPrinterConfig> &,
                                                                const VirtualCentralOptions &, QString *);
    friend class VirtualPrinter;
    VirtualCentral() = default;

    void add(std::shared_ptr<VirtualPrinter> printer);
    void advertise(size_t index);
    void deliverState(QZCentralState state);
    std::shared_ptr<VirtualPrinter> own(const QZPeripheralPtr &peripheral) const;

    QZCentralState state_ = QZCentralState::unknown;
    bool scanning_ = false;
    bool allowDuplicates_ = true;
    std::vector<std::shared_ptr<VirtualPrinter>> printers_;
    std::vector<std::unique_ptr<QTimer>> advTimers_;
    std::vector<bool> reported_; // without duplicates: seen in this scan
};

// A central holding one printer per printer text, or none with `error` saying why (two printers
// with one address, an output folder that cannot be made).
std::unique_ptr<VirtualCentral> createVirtualCentral(const QList<VirtualPrinterConfig> &specs,
                                                     const VirtualCentralOptions &options = {}, QString *error = nullptr);
// The same from printer texts, as a command line gives them; errors name the text.
std::unique_ptr<VirtualCentral> createVirtualCentral(const QStringList &specTexts,
                                                     const VirtualCentralOptions &options = {}, QString *error = nullptr);
