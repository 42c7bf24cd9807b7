#include "headless.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <optional>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "app_delegate.h"
#include "printer_commands.h"
#include "printer_controller.h"
#include "qt_platform.h"
#include "qzcentralmanager.h"
#include "virtual_platform.h"

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    (void)!write(signalPipe[1], &byte, 1);
}

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

// How long a job that has fully arrived may take to reach the printer at SIGTERM.
constexpr int kStopGraceMilliseconds = 10000;

int fail(const QString &message)
{
    std::fprintf(stderr, "Kestrel: %s\n", qUtf8Printable(message));
    return 2;
}

const char *statusWord(ConnectStatus status)
{
    switch (status) {
    case ConnectStatus::connecting:
        return "connecting";
    case ConnectStatus::connected:
        return "connected";
    case ConnectStatus::disconnected:
        break;
    }
    return "disconnected";
}

// Reads the arguments: --help and --version are answered here (the process ends); an
// unknown option, a missing value or a stray argument gives the one-line reason.
std::optional<QString> parseCommandLine(QCommandLineParser &parser, const QCoreApplication &app)
{
    if (!parser.parse(app.arguments()))
        return parser.errorText() + QStringLiteral(" (see Kestrel --help)");
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
        parser.isSet(QStringLiteral("version")))
        parser.process(app.arguments()); // prints and exits
    const QStringList stray = parser.positionalArguments();
    if (stray.size() > (parser.isSet(QStringLiteral("scan")) ? 1 : 0))
        return QStringLiteral("unexpected argument \"%1\" (see Kestrel --help)").arg(stray.last());
    return std::nullopt;
}

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Kestrel prints to Bluetooth LE receipt printers. --headless runs the print "
                                                    "bridge without a window, for print servers."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("headless"), QStringLiteral("Run without a window.")});
    parser.addOption({QStringLiteral("scan"),
                      QStringLiteral("List the printers nearby (name, address, signal) for SECONDS (default 10) and exit.")});
    parser.addOption({QStringLiteral("forget"), QStringLiteral("Forget the remembered printer and exit.")});
    parser.addOption({QStringLiteral("bluetooth"), QStringLiteral("Bluetooth backend: system (the computer's radio) or virtual."),
                      QStringLiteral("system|virtual"), QStringLiteral("system")});
    // No word longer than the help's column: Qt would break it in the middle.
    parser.addOption({QStringLiteral("virtual-printer"),
                      QStringLiteral("A virtual printer, e.g. name=Bar58,service=ff00 plus address=DC:0D:30:11:22:33 "
                                     "(repeatable; see man Kestrel)."),
                      QStringLiteral("SPEC")});
    parser.addOption({QStringLiteral("virtual-output"),
                      QStringLiteral("Folder where each virtual printer writes <name>/received.bin, page-N.png and events.txt."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("connect"), QStringLiteral("Remember this printer address, so the start-up scan connects it."),
                      QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("listen"),
                      QStringLiteral("Address of the print port (default 127.0.0.1; 0.0.0.0 opens it to the network)."),
                      QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Print port (default 9101)."), QStringLiteral("N")});
    parser.addOption({QStringLiteral("idle-timeout"),
                      QStringLiteral("Reset a print connection that sends nothing for this long (default 300 seconds)."),
                      QStringLiteral("SECONDS")});
    parser.addPositionalArgument(QStringLiteral("SECONDS"), QStringLiteral("With --scan: how long to scan (1-600 s)."),
                                 QStringLiteral("[SECONDS]"));
}
// What the command line asks for, every value checked.
struct Command {
    PrinterController::Options options;
    std::optional<QString> connectAddress;
    bool scan = false;
    bool forget = false;
    int scanSeconds = 10;
};

// Parses and checks everything before anything starts (log file, Bluetooth, settings
// written); the one-line reason when something is not acceptable.
std::optional<QString> readCommandLine(QCommandLineParser &parser, const QCoreApplication &app, Command &command)
{
    addOptions(parser);
    if (std::optional<QString> error = parseCommandLine(parser, app))
        return error;
    QSettings settings;
    // Command line over settings over the safe default.
    const QString listen = parser.isSet(QStringLiteral("listen")) ? parser.value(QStringLiteral("listen"))
                                                                 : settings.value(QStringLiteral("listenAddress"), QStringLiteral("127.0.0.1")).toString();
    if (!command.options.listenAddress.setAddress(listen))
        return QStringLiteral("--listen: \"%1\" is not an IP address").arg(listen);
    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
        if (!ok || port > 65535)
            return QStringLiteral("--port: \"%1\" is not a port number (0-65535)").arg(parser.value(QStringLiteral("port")));
        command.options.port = quint16(port);
    }
    if (parser.isSet(QStringLiteral("idle-timeout"))) {
        bool ok = false;
        const uint seconds = parser.value(QStringLiteral("idle-timeout")).toUInt(&ok);
        if (!ok || seconds < 1 || seconds > 86400)
            return QStringLiteral("--idle-timeout: \"%1\" is not a number of seconds (1-86400)").arg(parser.value(QStringLiteral("idle-timeout")));
        command.options.idleSeconds = int(seconds);
    }
    if (parser.isSet(QStringLiteral("connect"))) {
        const QString address = parser.value(QStringLiteral("connect")).toUpper();
        if (!QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$")).match(address).hasMatch())
            return QStringLiteral("--connect: \"%1\" is not a printer address like DC:0D:30:11:22:33").arg(address);
        command.connectAddress = address;
    }
    command.scan = parser.isSet(QStringLiteral("scan"));
    command.forget = parser.isSet(QStringLiteral("forget"));
    if (int(command.scan) + int(command.forget) + int(command.connectAddress.has_value()) > 1)
        return QStringLiteral("--scan, --forget and --connect are separate commands; give one");
    if (command.scan && !parser.positionalArguments().isEmpty()) {
        bool ok = false;
        command.scanSeconds = parser.positionalArguments().first().toInt(&ok);
        if (!ok || command.scanSeconds < 1 || command.scanSeconds > 600)
            return QStringLiteral("--scan: \"%1\" is not a number of seconds (1-600)").arg(parser.positionalArguments().first());
    }
    return std::nullopt;
}
} // namespace

int checkCommandLine(QCoreApplication &app)
{
    QCommandLineParser parser;
    Command command;
    const std::optional<QString> error = readCommandLine(parser, app, command);
    return error ? fail(*error) : 0;
}

int runHeadless(QCoreApplication &app)
{
    QCommandLineParser parser;
    Command command;
    if (const std::optional<QString> error = readCommandLine(parser, app, command))
        return fail(*error);
    if (command.forget)
        return runForget();
    const PrinterController::Options &options = command.options;
    QSettings settings;

    // The log file and the link log first, so the backend's own start-up lines land there.
    app_delegate::applicationDidFinishLaunching();

    const QString backend = parser.value(QStringLiteral("bluetooth"));
    std::unique_ptr<QZPlatformCentral> central;
    if (backend == QLatin1String("virtual")) {
        VirtualCentralOptions virtualOptions;
        virtualOptions.outputDir = parser.value(QStringLiteral("virtual-output"));
        virtualOptions.keepInMemory = false;
        // Decoded paper is only kept in the output folder: without one, nothing to decode.
        virtualOptions.decode = parser.isSet(QStringLiteral("virtual-output"));
        QString error;
        central = createVirtualCentral(parser.values(QStringLiteral("virtual-printer")), virtualOptions, &error);
        if (!central)
            return fail(error);
    } else if (backend == QLatin1String("system")) {
        if (parser.isSet(QStringLiteral("virtual-printer")))
            return fail(QStringLiteral("--virtual-printer needs --bluetooth virtual"));
        central = createQtBluetoothCentral();
    } else {
        return fail(QStringLiteral("--bluetooth: \"%1\" is neither system nor virtual").arg(backend));
    }

    if (command.scan)
        return runScan(app, std::move(central), command.scanSeconds);
    if (command.connectAddress) {
        settings.setValue(QString::fromLatin1(PrinterController::lastAccessoryMacKey), *command.connectAddress);
        settings.sync();
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return fail(QStringLiteral("cannot set up signal handling"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    QZCentralManager manager(std::move(central));
    PrinterController controller(&manager, options);
    // The first signal stops taking jobs and lets a job that has fully arrived reach the
    // printer (bounded); a job still arriving is reset so CUPS keeps it. A second one ends at once.
    bool stopping = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        (void)!read(signalPipe[0], &byte, 1);
        if (stopping) {
            app.quit();
            return;
        }
        stopping = true;
        if (controller.jobInFlight())
            say(QStringLiteral("stopping: finishing the job in flight (at most %1 s)").arg(kStopGraceMilliseconds / 1000));
        controller.shutdown(kStopGraceMilliseconds, [&app] { app.quit(); });
    });
    const QString remembered = settings.value(QString::fromLatin1(PrinterController::lastAccessoryMacKey)).toString();
    QObject::connect(&controller, &PrinterController::connectStatusChanged, &app, [&](ConnectStatus status) {
        say(QStringLiteral("status: %1").arg(QLatin1String(statusWord(status))));
        if (status == ConnectStatus::connected && controller.service()->isListening())
            say(QStringLiteral("listening on %1:%2").arg(options.listenAddress.toString()).arg(controller.service()->boundPort()));
    });
    QObject::connect(&controller, &PrinterController::printerFound, &app,
                     [](const QString &name, const QString &address) { say(QStringLiteral("found: %1 %2").arg(name, address)); });
    QObject::connect(&controller, &PrinterController::connectionFailed, &app, [](const QString &message, const QString &text) {
        say(QStringLiteral("%1: %2").arg(message, QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    });
    QObject::connect(&controller, &PrinterController::linkNoticeChanged, &app, [&](LinkNotice notice, const QString &detail) {
        switch (notice) {
        case LinkNotice::none:
            break;
        case LinkNotice::bluetoothUnavailable:
            say(QStringLiteral("bluetooth: no adapter or no Bluetooth service (is bluetoothd running?); still trying"));
            break;
        case LinkNotice::radioOff:
            say(QStringLiteral("bluetooth: the radio is off; switch it on to print"));
            break;
        case LinkNotice::printerNotFound:
            say(QStringLiteral("printer: %1 not found yet (is it on and in range?); still looking").arg(remembered));
            break;
        case LinkNotice::retrying:
            say(QStringLiteral("printer: %1; retrying").arg(detail));
            break;
        }
    });
    QObject::connect(&controller, &PrinterController::printJobStarted, &app, [] { say(QStringLiteral("job: receiving")); });
    QObject::connect(&controller, &PrinterController::printJobReceived, &app,
                     [](quint64 bytes) { say(QStringLiteral("job: received %1 bytes").arg(bytes)); });
    QObject::connect(&controller, &PrinterController::printJobSent, &app,
                     [](quint64 bytes) { say(QStringLiteral("job: sent %1 bytes to the printer").arg(bytes)); });
    QObject::connect(&controller, &PrinterController::printJobHeld, &app, [](quint64 bytes, const QString &reason) {
        say(QStringLiteral("job: %1 bytes kept; printed again whole when the printer is back (%2)").arg(bytes).arg(reason));
    });
    QObject::connect(&controller, &PrinterController::printJobFailed, &app, [](quint64 written, quint64 received, const QString &reason) {
        say(QStringLiteral("job: failed after %1 of %2 bytes: %3 (connection reset; CUPS keeps the job)").arg(written).arg(received).arg(reason));
    });

    controller.awakeFromNib();
    DriverSocketService *port = controller.service();
    if (port->boundPort() != 0)
        say(QStringLiteral("print port %1:%2 takes jobs while a printer is connected").arg(options.listenAddress.toString()).arg(port->boundPort()));
    else
        say(QStringLiteral("print port %1:%2 is not available (see the log)").arg(options.listenAddress.toString()).arg(options.port));
    if (remembered.isEmpty())
        say(QStringLiteral("printer: none remembered; pass --connect ADDRESS (found: lines show addresses)"));

    const int status = app.exec();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    return status;
}
