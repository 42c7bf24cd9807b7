/*
 * Runs Kestrel without a window: the command line chooses between --forget, --scan and the
 * long-running print bridge. For the bridge it starts logging, creates the Bluetooth backend,
 * routes signals through a socket pair, and builds a QZCentralManager and a PrinterController. The
 * controller's signals then become one line each on standard output until the event loop ends.
 * Order matters: logging comes before the backend, the --connect address is stored before the
 * controller reads settings, and every handler is connected before awakeFromNib starts the
 * controller.
 */
#include "headless.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <optional>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "app_delegate.h"
#include "command_line.h"
#include "printer_commands.h"
#include "printer_controller.h"
#include "qt_platform.h"
#include "qzcentralmanager.h"
#include "virtual_platform.h"

namespace {
// The self-pipe: onSignal writes to end 1, and a notifier on end 0 handles the signal inside the
// Qt event loop. Both ends stay -1 until runHeadless creates them.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // write is on POSIX's list of functions a signal handler may call; the reader ignores the
    // byte's value.
    const char byte = 1;
    (void)!write(signalPipe[1], &byte, 1);
}

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qUtf8Printable(line));
    // Flushing each line makes it appear at once when stdout is a pipe or a file, where output is
    // otherwise block-buffered.
    std::fflush(stdout);
}

// How long a job that has fully arrived may take to reach the printer at SIGTERM.
constexpr int kStopGraceMilliseconds = 10000;

int fail(const QString &message)
{
    std::fprintf(stderr, "Kestrel: %s\n", qUtf8Printable(message));
    return 2;
}

// disconnected and any value outside the enum both give "disconnected".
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

} // namespace

int checkCommandLine(QCoreApplication &app)
{
    LaunchOptions launch;
    const std::optional<QString> error = processCommandLine(app, launch);
    return error ? fail(*error) : 0;
}

int runHeadless(QCoreApplication &app)
{
    LaunchOptions launch;
    if (const std::optional<QString> error = processCommandLine(app, launch))
        return fail(*error);
    // --forget returns before logging or the backend is set up.
    if (launch.forget)
        return runForget();
    const PrinterController::Options &options = launch.printer;
    QSettings settings;

    // The log file and the link log first, so the backend's own start-up lines land there.
    app_delegate::applicationDidFinishLaunching();

    QString error;
    std::unique_ptr<QZPlatformCentral> central = createCentral(launch, &error);
    if (!central)
        return fail(error);

    // --scan never stores a --connect address; readLaunchOptions refuses the two together anyway.
    if (launch.scan)
        return runScan(app, std::move(central), launch.scanSeconds);
    rememberConnectAddress(launch);

    // The pair is created before sigaction, so the handler never writes to -1; SOCK_CLOEXEC keeps
    // both ends out of child processes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return fail(QStringLiteral("cannot set up signal handling"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupts instead of letting them fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    QZCentralManager manager(std::move(central));
    PrinterController controller(&manager, options);
    // The first signal stops taking jobs and lets a job that has fully arrived reach the
    // printer (bounded); a job still arriving is reset so CUPS keeps it. A second one ends at once.
    bool stopping = false;
    // This runs from the event loop, not inside the handler, so it may touch Qt objects. It reads
    // one byte per activation to match the one byte written per signal, and a second signal, seen
    // through `stopping`, quits without waiting.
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
        // The callback quits the event loop; shutdown decides when to call it, within
        // kStopGraceMilliseconds.
        controller.shutdown(kStopGraceMilliseconds, [&app] { app.quit(); });
    });
    // Read after rememberConnectAddress, so a --connect address is the one named in
    // printerNotFound lines.
    const QString remembered = settings.value(QString::fromLatin1(PrinterController::lastAccessoryMacKey)).toString();
    QObject::connect(&controller, &PrinterController::connectStatusChanged, &app, [&](ConnectStatus status) {
        say(QStringLiteral("status: %1").arg(QLatin1String(statusWord(status))));
        if (status == ConnectStatus::connected && controller.service()->isListening())
            say(QStringLiteral("listening on %1:%2").arg(options.listenAddress.toString()).arg(controller.service()->boundPort()));
    });
    QObject::connect(&controller, &PrinterController::printerFound, &app,
                     [](const QString &name, const QString &address) { say(QStringLiteral("found: %1 %2").arg(name, address)); });
    QObject::connect(&controller, &PrinterController::connectionFailed, &app, [](const QString &message, const QString &text) {
        // Newlines in the text become spaces so each event stays on one output line.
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
    // Progress as the window shows it: the first report of a job, then at most one a second.
    QElapsedTimer sinceProgress;
    // Invalidating the timer at each job start makes that job's first progress report print at
    // once.
    QObject::connect(&controller, &PrinterController::printJobStarted, &app, [&] { sinceProgress.invalidate(); });
    QObject::connect(&controller, &PrinterController::printProgress, &app, [&](quint64 sent, quint64 received, double bytesPerSecond) {
        // Reports less than 1000 ms after the last printed one are dropped: reports at 0, 400 and
        // 1100 ms print the first and the third.
        if (sinceProgress.isValid() && sinceProgress.elapsed() < 1000)
            return;
        sinceProgress.start();
        // The rate is shown in KB/s with one decimal: 25600 bytes per second prints 25.6.
        say(QStringLiteral("job: %1 of %2 bytes at the printer, %3 KB/s").arg(sent).arg(received).arg(bytesPerSecond / 1000.0, 0, 'f', 1));
    });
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
    // A bound port of 0 is taken to mean that the print port could not be opened, so the line
    // names the requested port instead.
    if (port->boundPort() != 0)
        say(QStringLiteral("print port %1:%2 takes jobs while a printer is connected").arg(options.listenAddress.toString()).arg(port->boundPort()));
    else
        say(QStringLiteral("print port %1:%2 is not available (see the log)").arg(options.listenAddress.toString()).arg(options.port));
    if (remembered.isEmpty())
        say(QStringLiteral("printer: none remembered; pass --connect ADDRESS (found: lines show addresses)"));

    const int status = app.exec();
    // Default handling is restored once the loop ends, so a later SIGINT or SIGTERM ends the
    // process instead of writing to a pipe that nothing reads.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    return status;
}
