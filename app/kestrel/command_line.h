#pragma once
// The command line of Kestrel, one parser for the window and --headless: what it
// accepts, what it checks, and the Bluetooth backend it asks for.
#include <QCommandLineParser>
#include <QStringList>

#include <memory>
#include <optional>

#include "localization.h"
#include "printer_controller.h"

class QZPlatformCentral;

struct LaunchOptions {
    bool headless = false;
    PrinterController::Options printer;
    QString bluetooth;          // "system" or "virtual"
    QStringList virtualPrinters; // printer texts
    QString virtualOutput;
    std::optional<QString> connect;       // printer address to remember, upper case
    std::optional<Language> language;     // --language or the "language" setting; none follows the system
    // One-shot commands: list the printers nearby for `scanSeconds`, or drop the remembered one.
    bool scan = false;
    bool forget = false;
    int scanSeconds = 10;
};

// Declares every option (help and version included) on `parser`.
void addLaunchOptions(QCommandLineParser &parser);
// Checks and reads what `parser` (already processed) holds, falling back to the
// settings; the reason when something is not acceptable.
std::optional<QString> readLaunchOptions(const QCommandLineParser &parser, LaunchOptions &options);
// The whole command line of `app`: --help and --version answered (the process ends),
// options read, the language chosen. An unknown option, a missing value or a stray
// argument is refused the same way with or without --headless: the one-line reason.
std::optional<QString> processCommandLine(const QCoreApplication &app, LaunchOptions &options);
// Writes "Kestrel: <message>" to standard error; returns the exit status of a bad command line, 2.
int commandLineFailure(const QString &message);
// The backend the options ask for, or none with the reason.
std::unique_ptr<QZPlatformCentral> createCentral(const LaunchOptions &options, QString *error);
// Stores the --connect address as the remembered printer, so the start-up scan connects it.
void rememberConnectAddress(const LaunchOptions &options);
