#pragma once
// The one-shot printer commands of the command line: list the printers nearby, and
// drop the remembered printer. Both print to standard output and end.
#include <QCoreApplication>

#include <memory>

class QZPlatformCentral;

// Scans for `seconds`, printing each printer once as it is found: name, address and
// signal strength. 0 when the scan ran to its end (found printers or not), 1 when the
// radio is off or goes off.
int runScan(QCoreApplication &app, std::unique_ptr<QZPlatformCentral> central, int seconds);
// Removes the remembered printer from the settings and says which it was.
int runForget();
