/*
 * Prepares a CUPS queue that prints through a local socket. Free functions turn `lpinfo -m` output
 * into PPD targets, derive a queue name within CUPS's rules and build the socket device URI.
 * printerNames asks libcups for the existing queues and waits for the answer. PrintQueues starts
 * lpinfo and lpadmin through run(), which makes each QProcess its child, caps what it reads and
 * calls the given callback at most once from the event loop. The destructor kills any program
 * still running and cuts its callbacks.
 */
#include "print_queues.h"

#include <QStandardPaths>

#include <algorithm>

#include <unistd.h>

#include <cups/cups.h>

#include "hlog.h"

namespace {
// lpinfo lists every PPD CUPS knows (tens of thousands of lines on a full system);
// more than this is not a listing we can use.
constexpr qint64 kMaxListing = 32 * 1024 * 1024;
// Cap for what lpadmin prints, which is only ever a message.
constexpr qint64 kMaxMessage = 64 * 1024;
// Counted in UTF-8 bytes, not characters.
constexpr int kMaxQueueNameBytes = 127;
const QString kSuffix = QStringLiteral("(Bluetooth)");

bool refusedInQueueName(QChar c)
{
    const char16_t u = c.unicode();
    // Everything up to and including space, plus DEL and the listed punctuation; the space rule is
    // why "Model X1" becomes "Model_X1".
    return u <= 0x20 || u == 0x7f || u == u'/' || u == u'\\' || u == u'?' || u == u'\'' || u == u'"' || u == u'#' || u == u'@';
}

QString findProgram(const QString &name)
{
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return onPath;
    const QString inSbin = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    // Falls back to the bare name, so a program found nowhere surfaces as a launch error when
    // run() starts it.
    return inSbin.isEmpty() ? name : inSbin;
}
} // namespace

QList<PPDTarget> parsePPDTargets(const QString &output, const QString &folder)
{
    QList<PPDTarget> targets;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // CUPS names PPDs by where it found them: "norvik/..." under its model folder,
        // "lsb/usr/norvik/..." under /usr/share/ppd (where the package puts them).
        const QString file = line.left(line.indexOf(QStringLiteral(".ppd")));
        // A line is kept when it starts with the folder, or is an lsb/ line whose text before
        // ".ppd" contains "/" followed by the folder; testing only that part keeps a match in the
        // model text from counting.
        if (!line.startsWith(folder) && !(line.startsWith(QStringLiteral("lsb/")) && file.contains(QLatin1Char('/') + folder)))
            continue;
        // The compressed form is tried first: "x/a.ppd.gz Make A, 1.0" gives path "x/a.ppd.gz" and
        // name "Make A, 1.0"; ".ppd " is tried only when that split fails.
        QString extension = QStringLiteral(".ppd.gz");
        QStringList parts = line.split(QStringLiteral(".ppd.gz "));
        if (parts.size() < 2) {
            extension = QStringLiteral(".ppd");
            parts = line.split(QStringLiteral(".ppd "));
        }
        if (parts.size() < 2)
            continue;
        // Only the first two parts are used; the extension consumed by the split is added back to
        // the path.
        targets.append({parts[0] + extension, parts[1]});
    }
    return targets;
}

QString bridgeQueueName(const QString &makeAndModel)
{
    // Only the text before the first comma is used: "Model X1, 1.0" becomes "Model_X1(Bluetooth)".
    QString model = makeAndModel.section(QLatin1Char(','), 0, 0);
    for (QChar &c : model)
        if (refusedInQueueName(c))
            c = QLatin1Char('_');
    // Shorten by whole code points; the suffix always stays.
    while (!model.isEmpty() && (model + kSuffix).toUtf8().size() > kMaxQueueNameBytes) {
        // Removes one UTF-16 unit, and a high surrogate left at the end goes too so no pair is
        // split. A 120-byte ASCII model loses 4 characters (116 + 11 = 127). If the model empties,
        // the name is the suffix alone.
        model.chop(1);
        if (!model.isEmpty() && model.back().isHighSurrogate())
            model.chop(1);
    }
    return model + kSuffix;
}

bool isValidQueueName(const QString &name)
{
    if (name.isEmpty() || name.toUtf8().size() > kMaxQueueNameBytes)
        return false;
    return std::none_of(name.begin(), name.end(), refusedInQueueName);
}

bool hasBridgeQueue(const QStringList &printerNames)
{
    // This is a substring test, so the suffix anywhere in a name counts.
    return std::any_of(printerNames.begin(), printerNames.end(), [](const QString &n) { return n.contains(kSuffix); });
}

bool queueExists(const QStringList &printerNames, const QString &queueName)
{
    return std::any_of(printerNames.begin(), printerNames.end(), [&](const QString &n) {
        // Lengths must match in UTF-16 units and only A-Z are folded, so "MODEL_X1(Bluetooth)"
        // matches "model_x1(bluetooth)" while other letters must match exactly.
        return n.size() == queueName.size() &&
               std::equal(n.begin(), n.end(), queueName.begin(), [](QChar a, QChar b) {
                   const auto fold = [](char16_t u) { return char16_t(u >= u'A' && u <= u'Z' ? u + 32 : u); };
                   return fold(a.unicode()) == fold(b.unicode());
               });
    });
}

QString bridgeDeviceUri(const QHostAddress &listenAddress, quint16 port)
{
    QHostAddress host = listenAddress;
    // A null address is treated like an any-address listener, and the dual-stack Any maps to the
    // IPv4 loopback.
    if (host == QHostAddress(QHostAddress::AnyIPv4) || host == QHostAddress(QHostAddress::Any) || host.isNull())
        host = QHostAddress(QHostAddress::LocalHost);
    else if (host == QHostAddress(QHostAddress::AnyIPv6))
        host = QHostAddress(QHostAddress::LocalHostIPv6);
    const QString text = host.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                                                         : host.toString();
    return QStringLiteral("socket://%1:%2").arg(text).arg(port);
}

PrintQueues::PrintQueues(QObject *parent) : QObject(parent), lpinfo_(findProgram(QStringLiteral("lpinfo"))),
                                            lpadmin_(findProgram(QStringLiteral("lpadmin")))
{
}

PrintQueues::~PrintQueues()
{
    // No callback after this object is gone: the programs are stopped silently.
    for (QProcess *process : findChildren<QProcess *>()) {
        process->disconnect();
        process->kill();
        // Waits up to five seconds for each program, so destruction can block.
        process->waitForFinished(5000);
    }
}

void PrintQueues::setPrograms(const QString &lpinfo, const QString &lpadmin)
{
    lpinfo_ = lpinfo;
    lpadmin_ = lpadmin;
}

QStringList PrintQueues::printerNames()
{
    QStringList names;
    // An own connection to the server in use, so only its queues (and no printers found
    // on the network) are listed.
    http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
    if (!http) {
        HLog::shared().log(QStringLiteral("CUPS: ") + QString::fromUtf8(cupsLastErrorString()));
        return names;
    }
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(http, &dests);
    // Only the main destination of each queue is taken; instances are skipped so each queue is
    // listed once.
    for (int i = 0; i < count; ++i)
        if (!dests[i].instance)
            names.append(QString::fromUtf8(dests[i].name));
    cupsFreeDests(count, dests);
    httpClose(http);
    return names;
}

void PrintQueues::run(const QString &program, const QStringList &arguments, Finished finished)
{
    auto *process = new QProcess(this);
    auto out = std::make_shared<QByteArray>();
    auto err = std::make_shared<QByteArray>();
    // The cap is chosen by comparing program paths: lpinfo gets the listing cap, any other program
    // the message cap.
    const qint64 limit = program == lpinfo_ ? kMaxListing : kMaxMessage;
    auto done = std::make_shared<bool>(false);
    // The shared flag makes the callback run at most once, whether the start failed or the process
    // finished.
    auto finish = [process, out, err, done, finished](int code, bool crashed, const QString &launchError) {
        if (*done)
            return;
        *done = true;
        process->deleteLater();
        // The message for a failure: what the program said on standard error, else on standard output.
        finished(code, crashed, err->isEmpty() || code == 0 ? *out : *err, launchError);
    };
    auto collect = [process, limit](QProcess::ProcessChannel channel, QByteArray &into) {
        process->setReadChannel(channel);
        const QByteArray chunk = process->readAll();
        // Past the cap, only the part that fits is kept and the process is killed; later chunks
        // add nothing.
        if (into.size() + chunk.size() > limit) {
            into.append(chunk.left(limit - into.size()));
            process->kill();
        } else {
            into.append(chunk);
        }
    };
    connect(process, &QProcess::readyReadStandardOutput, this, [collect, out] { collect(QProcess::StandardOutput, *out); });
    connect(process, &QProcess::readyReadStandardError, this, [collect, err] { collect(QProcess::StandardError, *err); });
    connect(process, &QProcess::finished, this, [finish, process, collect, out, err](int code, QProcess::ExitStatus status) {
        // What is still pending on both channels is read before reporting, since the last output
        // may arrive together with the exit.
        collect(QProcess::StandardOutput, *out);
        collect(QProcess::StandardError, *err);
        finish(code, status == QProcess::CrashExit, status == QProcess::CrashExit ? process->errorString() : QString());
    });
    connect(process, &QProcess::errorOccurred, this, [finish, process](QProcess::ProcessError error) {
        // A crash also reaches finished, which reports it there; only a failed start is handled
        // here.
        if (error == QProcess::FailedToStart)
            finish(-1, false, process->errorString());
    });
    // No controlling terminal: a lpadmin that wants a password must fail with its reason,
    // not wait for it on the terminal Kestrel was started from.
    process->setChildProcessModifier([] { ::setsid(); });
    process->start(program, arguments);
}

void PrintQueues::loadPPDTargets(std::function<void(QList<PPDTarget>)> done)
{
    run(lpinfo_, {QStringLiteral("-m")}, [done](int code, bool crashed, const QByteArray &output, const QString &launchError) {
        // Any failure gives an empty list; the log gets the launch error or lpinfo's trimmed
        // message.
        if (!launchError.isEmpty() || crashed || code != 0) {
            HLog::shared().log(QStringLiteral("lpinfo -m: ") + (launchError.isEmpty() ? QString::fromUtf8(output).trimmed() : launchError));
            done({});
            return;
        }
        const QString text = QString::fromUtf8(output);
        // The full listing goes to the log, followed by each target found.
        HLog::shared().log(text);
        const QList<PPDTarget> targets = parsePPDTargets(text);
        for (const PPDTarget &target : targets)
            HLog::shared().log(target.description());
        done(targets);
    });
}

void PrintQueues::addQueue(const QString &queueName, const PPDTarget &target, const QString &deviceUri, std::function<void(Result)> done)
{
    // A job whose connection failed goes back to the head of the queue and is sent again
    // once Kestrel takes jobs (docs/cups-failed-jobs.md); plain text gets a 3 mm left margin.
    const QStringList arguments = {QStringLiteral("-p"), queueName, QStringLiteral("-E"), QStringLiteral("-v"), deviceUri,
                                   QStringLiteral("-m"), target.path,
                                   QStringLiteral("-o"), QStringLiteral("printer-error-policy=retry-current-job"),
                                   QStringLiteral("-o"), QStringLiteral("page-left-default=9")};
    // The command is logged as one line, its arguments joined by spaces.
    HLog::shared().log(lpadmin_ + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
    run(lpadmin_, arguments, [done](int code, bool crashed, const QByteArray &output, const QString &launchError) {
        Result result;
        result.ok = launchError.isEmpty() && !crashed && code == 0;
        if (!launchError.isEmpty())
            result.reason = QStringLiteral("lpadmin: ") + launchError;
        else if (crashed)
            result.reason = QStringLiteral("lpadmin crashed");
        else if (!result.ok)
            result.reason = QString::fromUtf8(output).trimmed();
        // A failed lpadmin that printed nothing still gets a reason: exit status 1 with no output
        // becomes "lpadmin exit status 1".
        if (!result.ok && result.reason.isEmpty())
            result.reason = QStringLiteral("lpadmin exit status %1").arg(code);
        HLog::shared().log(result.ok ? QStringLiteral("lpadmin: ok") : result.reason);
        done(result);
    });
}
