// Kestrel: the print bridge between CUPS and Bluetooth LE receipt printers.
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

#include "app_delegate.h"
#include "headless.h"
#ifdef KESTREL_WINDOW
#include <QApplication>

#include "window_app.h"
#endif

int main(int argc, char *argv[])
{
    bool headless = false;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        // --scan and --forget do their work and end: no window either.
        headless |= std::strcmp(argv[i], "--headless") == 0 || std::strcmp(argv[i], "--scan") == 0 ||
                    std::strcmp(argv[i], "--forget") == 0;
        help |= std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--version") == 0;
    }
    // Headless needs no display: a plain core application, no widgets.
    if (headless || help) {
        QCoreApplication app(argc, argv);
        app_delegate::setApplicationValues();
        return runHeadless(app);
    }
#ifdef KESTREL_WINDOW
    {
        // A bad command line is refused the same way with or without --headless, before
        // the window needs a display.
        QCoreApplication check(argc, argv);
        app_delegate::setApplicationValues();
        if (const int status = checkCommandLine(check))
            return status;
    }
    QApplication app(argc, argv);
    app_delegate::setApplicationValues();
    return runWindow(app);
#else
    QCoreApplication app(argc, argv);
    app_delegate::setApplicationValues();
    // A bad command line is refused the same way with or without --headless.
    if (const int status = checkCommandLine(app))
        return status;
    std::fprintf(stderr, "Kestrel: this build has no window; run it with --headless (see --help).\n");
    return 2;
#endif
}
