#include "headless.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "app_delegate.h"
#include "command_line.h"
#include "platform.h"
#include "printer_controller.h"
#include "qzcentralmanager.h"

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

int fail(const QString &message)
{
    return commandLineFailure(message);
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
} // namespace

int runHeadless(QCoreApplication &app)
{
    LaunchOptions launch;
    if (std::optional<QString> error = processCommandLine(app, launch))
        return fail(*error);
    const PrinterController::Options &options = launch.printer;

    // The log file and the link log first, so the backend's own start-up lines land there.
    app_delegate::applicationDidFinishLaunching();

    QString error;
    std::unique_ptr<QZPlatformCentral> central = createCentral(launch, &error);
    if (!central)
        return fail(error);
    rememberConnectAddress(launch);

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return fail(QStringLiteral("cannot set up signal handling"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        (void)!read(signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    QZCentralManager manager(std::move(central));
    PrinterController controller(&manager, options);
    QObject::connect(&controller, &PrinterController::connectStatusChanged, &app,
                     [](ConnectStatus status) { say(QStringLiteral("status: %1").arg(QLatin1String(statusWord(status)))); });
    QObject::connect(&controller, &PrinterController::printerFound, &app,
                     [](const QString &name, const QString &address) { say(QStringLiteral("found: %1 %2").arg(name, address)); });
    QObject::connect(&controller, &PrinterController::printJobEnded, &app,
                     [](quint64 bytes) { say(QStringLiteral("job: %1 bytes").arg(bytes)); });
    QObject::connect(&controller, &PrinterController::connectionFailed, &app, [](const QString &message, const QString &text) {
        say(QStringLiteral("%1: %2").arg(message, QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    });

    controller.awakeFromNib();
    DriverSocketService *port = controller.service();
    if (port->boundPort() != 0)
        say(QStringLiteral("listening on %1:%2").arg(options.listenAddress.toString()).arg(port->boundPort()));
    else
        say(QStringLiteral("print port %1:%2 is not available (see the log)").arg(options.listenAddress.toString()).arg(options.port));

    const int status = app.exec();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    return status;
}
