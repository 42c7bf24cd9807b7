/*
 * Runs the windowed app in a fixed order. It parses the command line, claims the single instance,
 * runs the launch hooks and registers the login item, then creates the Bluetooth central. Next it
 * builds the window, decides on the tray and shows the window. Only after that does it call
 * awakeFromNib, and then it enters the event loop. The manager, window and instance live on this
 * function's stack, so they stay valid for the whole of app.exec().
 */
#include "window_app.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include "app_delegate.h"
#include "command_line.h"
#include "main_window.h"
#include "platform.h"
#include "qzcentralmanager.h"
#include "single_instance.h"
#include "update_check.h"
#include "update_notice.h"
#include "view_controller.h"

int runWindow(QApplication &app)
{
    LaunchOptions launch;
    if (std::optional<QString> error = processCommandLine(app, launch))
        return commandLineFailure(*error);

    // A Kestrel of this user runs already: it shows its window, this one ends.
    SingleInstance instance;
    // Everything after this point runs only in the process that claimed the instance.
    if (!instance.claim())
        return 0;

    app_delegate::applicationDidFinishLaunching();
    app_delegate::registerLoginItem(QCoreApplication::applicationFilePath());

    QString error;
    std::unique_ptr<QZPlatformCentral> central = createCentral(launch, &error);
    // A failed central leaves the function the same way a bad command line does, with the reason
    // from error.
    if (!central)
        return commandLineFailure(error);
    rememberConnectAddress(launch);

    QZCentralManager manager(std::move(central));
    ViewController::Options options;
    options.printer = launch.printer;
    // Window mode's last start-up step: the update notice, over this window.
    options.checkForUpdate = [](ViewController &viewController) {
        // When startUpdateCheck returns null, no notice is ever shown. The alert lambda captures
        // the view controller by reference, and the connection goes away with it.
        if (UpdateChecker *checker = startUpdateCheck(&viewController))
            QObject::connect(checker, &UpdateChecker::updateAvailable, &viewController,
                             [&viewController](const UpdateNotice &notice) { showUpdateAlert(viewController.window(), notice); });
    };
    MainWindow window(new ViewController(&manager, options));
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    window.setUsesTray(tray);
    // With a tray, closing the last window must not end the process; quitting goes through
    // quitRequested instead.
    app.setQuitOnLastWindowClosed(!tray);
    QObject::connect(&instance, &SingleInstance::raiseRequested, &window, &MainWindow::raiseWindow);
    // The queued connection lets the close event or button click finish before the event loop
    // quits.
    QObject::connect(&window, &MainWindow::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    window.show();
    // Called after show(), so any start-up prompt or update alert opens over a visible window.
    window.viewController()->awakeFromNib();
    return app.exec();
}
