#pragma once
// Kestrel without a window, for print servers and tests: the same start-up as the
// window, with one line on standard output per event a user cares about.
#include <QStringList>

class QCoreApplication;

// Parses the command line and runs until SIGINT or SIGTERM (or, for --scan and
// --forget, until that is done). Exit status: 0, 1 when --scan finds the radio off, or 2
// for a bad command line (with the reason on standard error).
int runHeadless(QCoreApplication &app);
// The same parsing as runHeadless without running anything: 0, or 2 with the reason
// on standard error. --help and --version are answered (the process ends).
int checkCommandLine(QCoreApplication &app);
