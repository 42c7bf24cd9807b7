/*
 * Runs the two one-shot commands. runScan hands the platform central to a manager and prints one
 * line per printer address among the matching advertisements. It then blocks in the application's
 * event loop until one of the two quit callbacks runs. runForget clears the remembered printer
 * from QSettings and reports which one it was.
 */
#include "printer_commands.h"

#include <QSet>
#include <QSettings>

#include <cstdio>

#include "printer_controller.h"
#include "qzbleaccessory.h"
#include "qzcentralmanager.h"

int runScan(QCoreApplication &app, std::unique_ptr<QZPlatformCentral> central, int seconds)
{
    QZCentralManager manager(std::move(central));
    QSet<QString> listed; // by address: one line per printer, however often it advertises
    int status = 0;
    std::fprintf(stderr, "Kestrel: scanning for printers for %d s\n", seconds);
    manager.startScan(
        seconds,
        [&listed](const std::shared_ptr<QZBleAccessory> &accessory) {
            // Advertisements with no readable address are skipped, as are addresses already
            // printed, so a printer seen ten times prints one line.
            const std::optional<QString> address = PrinterController::advertisedAddress(accessory->advertisementData());
            if (!address || listed.contains(*address))
                return;
            listed.insert(*address);
            std::fprintf(stdout, "%-20s %s %4d dBm\n", qUtf8Printable(accessory->name()), qUtf8Printable(*address),
                         accessory->rssi());
            std::fflush(stdout);
        },
        [&app, &status] {
            std::fprintf(stderr, "Kestrel: Bluetooth is off or not available\n");
            status = 1;
            // Queued: the radio may report this before the event loop runs.
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        },
        [&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); },
        PrinterController::isPrinterAdvertisement);
    // Returns only after one of the two quit callbacks has run; status is read afterwards, so it
    // is 1 only when the radio failed.
    app.exec();
    if (status == 0 && listed.isEmpty())
        std::fprintf(stderr, "Kestrel: no printers found\n");
    return status;
}

int runForget()
{
    QSettings settings;
    const QString key = QString::fromLatin1(PrinterController::lastAccessoryMacKey);
    // Read before the removal so the message can name the printer; empty when nothing was stored.
    const QString address = settings.value(key).toString();
    settings.remove(key);
    // sync forces the write now, so status() reports a failure to save the file before success is
    // claimed.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        std::fprintf(stderr, "Kestrel: cannot write the settings file %s\n", qUtf8Printable(settings.fileName()));
        return 1;
    }
    if (address.isEmpty())
        std::fprintf(stdout, "no printer was remembered\n");
    else
        std::fprintf(stdout, "forgot printer %s\n", qUtf8Printable(address));
    return 0;
}
