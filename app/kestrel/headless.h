#pragma once
// Kestrel without a window, for print servers and tests: the same start-up as the
// window, with one line on standard output per event a user cares about.
#include <QStringList>

class QCoreApplication;

// Parses the command line and runs until SIGINT or SIGTERM. Exit status: 0, or 2 for
// a bad command line (with the reason on standard error).
int runHeadless(QCoreApplication &app);
