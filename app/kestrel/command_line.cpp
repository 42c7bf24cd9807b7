/*
 * Declares, parses and checks Kestrel's command line and turns it into LaunchOptions.
 * processCommandLine builds a parser with addLaunchOptions and answers --help and --version.
 * readLaunchOptions then validates each value in turn, falling back to QSettings for the listen
 * address and the language, and returns the first reason it finds. createCentral turns the
 * bluetooth choice into a backend, and rememberConnectAddress stores --connect; both expect
 * options that have already been read.
 */
#include "command_line.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>

#include <cstdio>

#include "platform.h"
#include "qt_platform.h"
#include "virtual_platform.h"

void addLaunchOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Kestrel prints to Bluetooth LE receipt printers. --headless runs the print "
                                                    "bridge without a window, for print servers."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("headless"), QStringLiteral("Run without a window.")});
    parser.addOption({QStringLiteral("scan"),
                      QStringLiteral("List the printers nearby (name, address, signal) for SECONDS (default 10) and exit.")});
    parser.addOption({QStringLiteral("forget"), QStringLiteral("Forget the remembered printer and exit.")});
    // The fourth argument is the default value, so parser.value("bluetooth") yields "system" when
    // the option is absent.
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
    parser.addOption({QStringLiteral("language"),
                      QStringLiteral("Language of the window: en, zh-Hans, ja or system (default: the \"language\" setting, else system)."),
                      QStringLiteral("LANG")});
    // This is declared for the help text only; readLaunchOptions itself checks how many positional
    // arguments were given.
    parser.addPositionalArgument(QStringLiteral("SECONDS"), QStringLiteral("With --scan: how long to scan (1-600 s)."),
                                 QStringLiteral("[SECONDS]"));
}

std::optional<QString> readLaunchOptions(const QCommandLineParser &parser, LaunchOptions &options)
{
    // A default-constructed QSettings takes the organisation and application names, so
    // setApplicationValues has to have run first.
    QSettings settings;
    options.headless = parser.isSet(QStringLiteral("headless"));
    // Command line over settings over the safe default.
    const QString listen = parser.isSet(QStringLiteral("listen"))
                               ? parser.value(QStringLiteral("listen"))
                               : settings.value(QStringLiteral("listenAddress"), QStringLiteral("127.0.0.1")).toString();
    // setAddress accepts only IPv4 or IPv6 literals, so host names are refused; the stored setting
    // goes through the same check as the command-line value.
    if (!options.printer.listenAddress.setAddress(listen))
        return QStringLiteral("--listen: \"%1\" is not an IP address").arg(listen);
    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        // Text that is not an unsigned number leaves ok false; 65536 parses but fails the range
        // check. Port 0 is accepted here.
        const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
        if (!ok || port > 65535)
            return QStringLiteral("--port: \"%1\" is not a port number (0-65535)").arg(parser.value(QStringLiteral("port")));
        // Without --port, options.printer.port keeps the default from PrinterController::Options.
        options.printer.port = quint16(port);
    }
    options.bluetooth = parser.value(QStringLiteral("bluetooth"));
    // values returns every occurrence, so the option can repeat; the texts are passed unchanged to
    // createVirtualCentral.
    options.virtualPrinters = parser.values(QStringLiteral("virtual-printer"));
    options.virtualOutput = parser.value(QStringLiteral("virtual-output"));
    if (parser.isSet(QStringLiteral("connect"))) {
        // Upper-casing first lets lower-case input match the pattern and makes the stored form
        // always upper case: dc:0d:30:11:22:33 becomes DC:0D:30:11:22:33.
        const QString address = parser.value(QStringLiteral("connect")).toUpper();
        if (!QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$")).match(address).hasMatch())
            return QStringLiteral("--connect: \"%1\" is not a printer address like DC:0D:30:11:22:33").arg(address);
        options.connect = address;
    }
    if (parser.isSet(QStringLiteral("idle-timeout"))) {
        bool ok = false;
        const uint seconds = parser.value(QStringLiteral("idle-timeout")).toUInt(&ok);
        if (!ok || seconds < 1 || seconds > 86400)
            return QStringLiteral("--idle-timeout: \"%1\" is not a number of seconds (1-86400)").arg(parser.value(QStringLiteral("idle-timeout")));
        // The range check bounds the value at 86400, so the conversion to int cannot overflow.
        options.printer.idleSeconds = int(seconds);
    }
    options.scan = parser.isSet(QStringLiteral("scan"));
    options.forget = parser.isSet(QStringLiteral("forget"));
    // Counts the one-shot commands given: --scan together with --connect gives 2 and is refused,
    // while none or one passes.
    if (int(options.scan) + int(options.forget) + int(options.connect.has_value()) > 1)
        return QStringLiteral("--scan, --forget and --connect are separate commands; give one");
    const QStringList positional = parser.positionalArguments();
    // Only --scan accepts a positional argument, and at most one; the reason quotes the last extra
    // argument.
    if (positional.size() > (options.scan ? 1 : 0))
        return QStringLiteral("unexpected argument \"%1\" (see Kestrel --help)").arg(positional.last());
    if (options.scan && !positional.isEmpty()) {
        bool ok = false;
        // Without a positional argument, scanSeconds keeps its default of 10.
        options.scanSeconds = positional.first().toInt(&ok);
        if (!ok || options.scanSeconds < 1 || options.scanSeconds > 600)
            return QStringLiteral("--scan: \"%1\" is not a number of seconds (1-600)").arg(positional.first());
    }
    const QString language = parser.isSet(QStringLiteral("language")) ? parser.value(QStringLiteral("language"))
                                                                       : settings.value(QStringLiteral("language")).toString();
    // An empty value (no option and no setting) and "system" both mean follow the system, stored
    // as Language::none rather than left unset.
    if (language.isEmpty() || language == QLatin1String("system")) {
        options.language = Language::none;
    } else {
        const Language named = languageForTag(language);
        // The round trip through localizationName demands the exact tag: a tag that languageForTag
        // accepts but names differently is refused.
        if (named == Language::none || localizationName(named) != language)
            return QStringLiteral("--language: \"%1\" is none of en, zh-Hans, ja, system").arg(language);
        options.language = named;
    }
    return std::nullopt;
}

std::optional<QString> processCommandLine(const QCoreApplication &app, LaunchOptions &options)
{
    QCommandLineParser parser;
    addLaunchOptions(parser);
    // parse, unlike process, returns on an unknown option or a missing value instead of exiting,
    // so the error is reported in Kestrel's own format with status 2.
    if (!parser.parse(app.arguments()))
        return parser.errorText() + QStringLiteral(" (see Kestrel --help)");
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
        parser.isSet(QStringLiteral("version")))
        parser.process(app.arguments()); // prints and exits
    std::optional<QString> error = readLaunchOptions(parser, options);
    if (!error)
        currentLanguage() = options.language.value_or(Language::none);
    return error;
}

int commandLineFailure(const QString &message)
{
    std::fprintf(stderr, "Kestrel: %s\n", qUtf8Printable(message));
    // 2 is the exit status for a bad command line that headless.h documents.
    return 2;
}

std::unique_ptr<QZPlatformCentral> createCentral(const LaunchOptions &options, QString *error)
{
    if (options.bluetooth == QLatin1String("virtual")) {
        VirtualCentralOptions virtualOptions;
        virtualOptions.outputDir = options.virtualOutput;
        virtualOptions.keepInMemory = false;
        // Decoded paper is only kept in the output folder: without one, nothing to decode.
        virtualOptions.decode = !options.virtualOutput.isEmpty();
        return createVirtualCentral(options.virtualPrinters, virtualOptions, error);
    }
    if (options.bluetooth == QLatin1String("system")) {
        // Virtual printer specs mean something only to the virtual backend, so giving them with
        // the system radio is refused rather than ignored.
        if (!options.virtualPrinters.isEmpty()) {
            *error = QStringLiteral("--virtual-printer needs --bluetooth virtual");
            return nullptr;
        }
        return createQtBluetoothCentral();
    }
    *error = QStringLiteral("--bluetooth: \"%1\" is neither system nor virtual").arg(options.bluetooth);
    return nullptr;
}

void rememberConnectAddress(const LaunchOptions &options)
{
    if (!options.connect)
        return;
    QSettings settings;
    settings.setValue(QString::fromLatin1(PrinterController::lastAccessoryMacKey), *options.connect);
    // sync writes the value to storage right away, rather than whenever the QSettings object is
    // destroyed.
    settings.sync();
}
