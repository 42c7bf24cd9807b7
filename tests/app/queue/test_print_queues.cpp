// Print queue creation: what lpinfo output yields, the queue name CUPS gets, and
// lpinfo/libcups/lpadmin for real against a private cupsd.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>

#include <cups/cups.h>

#include "print_queues.h"
#include "private_cupsd.h"
#include "qt_wait.h"

namespace {
// Holds one line of lpinfo output with the PPD path and make-and-model name expected from it. An
// empty path means the line must yield no target at all.
struct Listing {
    QString line;
    QString path; // empty: skipped
    QString name;
};

TEST(PPDListing, LinesOfOurFolderSplitAtTheExtension)
{
    // A path is taken from the start of the line through the first .ppd or .ppd.gz. It is accepted
    // only when it lies in the package's own folder at the top level or under lsb/usr or
    // lsb/local. The name is the rest of the line, cut before any later .ppd, so "a.ppd B.ppd C"
    // gives the name B. Lines with no name, other folders, drv URIs, non-PPD files or error text
    // yield nothing.
    const Listing cases[] = {
        {"norvik/tern80.ppd Norvik Tern80, 0.1.0", "norvik/tern80.ppd", "Norvik Tern80, 0.1.0"},
        {"norvik/tern58.ppd.gz Norvik Tern58", "norvik/tern58.ppd.gz", "Norvik Tern58"},
        // Installed under /usr/share/ppd, as the package does.
        {"lsb/usr/norvik/tern80.ppd Norvik Tern80, 0.1.0", "lsb/usr/norvik/tern80.ppd", "Norvik Tern80, 0.1.0"},
        {"lsb/local/norvik/plover20.ppd Norvik Plover20", "lsb/local/norvik/plover20.ppd", "Norvik Plover20"},
        {"norvik/My Model.ppd My Model", "norvik/My Model.ppd", "My Model"},
        // The name is cut at a second separator.
        {"norvik/a.ppd B.ppd C", "norvik/a.ppd", "B"},
        {"norvik/a.ppd.gz x.ppd.gz y", "norvik/a.ppd.gz", "x"},
        // Not ours, or no PPD file name.
        {"drv:///sample.drv/zebra.ppd Zebra ZPL Label Printer", "", ""},
        {"lsb/usr/cupsfilters/Fuji.ppd Fuji", "", ""},
        {"lsb/usr/notnorvik/x.ppd X", "", ""},
        {"lsb/usr/other/x.ppd About /norvik/ printers", "", ""},
        {"everywhere IPP Everywhere", "", ""},
        {"norvik/readme.txt Norvik", "", ""},
        {"norvik/tern80.ppd", "", ""},
        {"", "", ""},
        {"lpinfo: Forbidden", "", ""},
    };
    for (const Listing &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Each line gets a trailing newline, as it has in real lpinfo output.
        const QList<PPDTarget> targets = parsePPDTargets(c.line + "\n");
        if (c.path.isEmpty()) {
            EXPECT_TRUE(targets.isEmpty());
        } else {
            // ASSERT_EQ ends the test on a wrong count, so targets[0] is never read from an empty
            // list.
            ASSERT_EQ(targets.size(), 1);
            EXPECT_EQ(targets[0].path, c.path);
            EXPECT_EQ(targets[0].name, c.name);
        }
    }
    // Order and duplicates as listed.
    const QList<PPDTarget> all = parsePPDTargets("norvik/b.ppd B\nother.ppd O\nnorvik/a.ppd A\nnorvik/b.ppd B\n");
    EXPECT_EQ(all, (QList<PPDTarget>{{"norvik/b.ppd", "B"}, {"norvik/a.ppd", "A"}, {"norvik/b.ppd", "B"}}));
    // description() prints the name first and then the path, in a fixed "name => ... path => ..."
    // form.
    EXPECT_EQ(all[0].description(), "name => B path => norvik/b.ppd");
}

TEST(QueueName, FromTheMakeAndModel)
{
    // bridgeQueueName keeps the text before the first comma and appends (Bluetooth). Spaces and
    // the characters the queue rules reject (/ # ? quotes backslash @ tab) become underscores. A
    // leading space becomes a leading underscore, and an empty model gives just the suffix. Length
    // is capped by encoded bytes: 200 ASCII letters keep 116, and 116 + 11 suffix bytes is 127.
    // For 100 two-byte é, 58 are kept, and 58 × 2 + 11 is also 127.
    const std::pair<QString, QString> cases[] = {
        {"Acme X1, 1.0", "Acme_X1(Bluetooth)"},
        {"Foo Printer", "Foo_Printer(Bluetooth)"},
        {" Lead", "_Lead(Bluetooth)"},
        {"Norvik Tern80, 0.1.0, extra", "Norvik_Tern80(Bluetooth)"},
        {"", "(Bluetooth)"},
        // What CUPS would refuse becomes "_".
        {"A/B#C?D'E\"F\\G@H\tI", "A_B_C_D_E_F_G_H_I(Bluetooth)"},
        {"Tern-80 (v2) $x `y`", "Tern-80_(v2)_$x_`y`(Bluetooth)"},
        {QString(200, 'M'), QString(116, 'M') + "(Bluetooth)"},
        {QString(100, QChar(0x00e9)), QString(58, QChar(0x00e9)) + "(Bluetooth)"},
    };
    // Every generated name must also pass isValidQueueName, so the cap and the substitutions
    // always land inside the accepted set.
    for (const auto &[model, name] : cases) {
        SCOPED_TRACE(model.toStdString());
        EXPECT_EQ(bridgeQueueName(model), name);
        EXPECT_TRUE(isValidQueueName(bridgeQueueName(model)));
    }
    // Rejected names are empty, contain a space, slash, hash or @, or have 128 characters, one
    // more than the 127 the long cases stop at.
    for (const QString &bad : QStringList{"", "a b", "a/b", "a#b", "a@host", QString(128, QLatin1Char('x'))})
        EXPECT_FALSE(isValidQueueName(bad)) << bad.toStdString();
}

TEST(QueueName, ExistenceChecks)
{
    const QStringList names = {"Office", "Norvik_Tern80(Bluetooth)"};
    EXPECT_TRUE(queueExists(names, "Norvik_Tern80(Bluetooth)"));
    EXPECT_TRUE(queueExists(names, "norvik_tern80(bluetooth)")); // CUPS ignores the case
    EXPECT_FALSE(queueExists(names, "Norvik_Tern58(Bluetooth)"));
    // hasBridgeQueue looks for the suffix in its exact case anywhere in a name. Text after the
    // suffix still counts, a lower-case suffix does not, and an empty list has no bridge queue.
    EXPECT_TRUE(hasBridgeQueue({"Office", "Anything(Bluetooth)x"}));
    EXPECT_FALSE(hasBridgeQueue({"Office", "Label(bluetooth)"}));
    EXPECT_FALSE(hasBridgeQueue({}));
}

// The URI always uses the given port. The any-IPv4 address is replaced by IPv4 loopback, a
// specific address is kept as given, and an IPv6 address is put in brackets.
TEST(QueueName, DeviceUriFollowsThePrintPort)
{
    EXPECT_EQ(bridgeDeviceUri(QHostAddress::LocalHost, 9101), "socket://127.0.0.1:9101");
    EXPECT_EQ(bridgeDeviceUri(QHostAddress::AnyIPv4, 9200), "socket://127.0.0.1:9200");
    EXPECT_EQ(bridgeDeviceUri(QHostAddress("192.168.1.5"), 9101), "socket://192.168.1.5:9101");
    EXPECT_EQ(bridgeDeviceUri(QHostAddress::LocalHostIPv6, 9101), "socket://[::1]:9101");
}

// A stand-in for lpadmin that records its arguments one per line and exits as told.
QString fakeLpadmin(const QTemporaryDir &dir, int status, const QString &message)
{
    // Writes a shell script that prints each argument on its own line into an args file, echoes
    // the message to stderr and exits with the given status.
    const QString path = dir.filePath("lpadmin");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The first arg() call fills %1 and %2 with the args path and the message. The second fills
    // the lowest remaining marker, %3, with the status.
    f.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\necho '%2' >&2\nexit %3\n")
                .arg(dir.filePath("args"), message)
                .arg(status)
                .toUtf8());
    f.close();
    // Owner read, write and execute permission makes the script runnable as the program.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Starts addQueue and runs the event loop for up to 30 seconds until the callback stores a result.
// On timeout the expectation fails and a default-constructed Result is returned.
PrintQueues::Result addWith(PrintQueues &queues, const QString &name, const PPDTarget &target, const QString &uri)
{
    std::optional<PrintQueues::Result> result;
    queues.addQueue(name, target, uri, [&](PrintQueues::Result r) { result = r; });
    EXPECT_TRUE(fake::runUntil([&] { return result.has_value(); }, 30000));
    return result.value_or(PrintQueues::Result{});
}

// Quotes, dollar signs and backticks in the queue name and PPD path must reach the program
// unchanged, one argument per line in the args file.
TEST(Lpadmin, ArgumentsArriveUnchangedAndTheExitStatusCounts)
{
    QTemporaryDir dir;
    PrintQueues queues;
    const QString name = "Odd \"name\" $HOME `id`(Bluetooth)";
    const PPDTarget target{"norvik/with space $x `y` \"q\".ppd", "Odd"};
    // setPrograms takes the lpinfo program first and the lpadmin program second; only the second
    // is replaced here.
    queues.setPrograms("lpinfo", fakeLpadmin(dir, 0, ""));
    EXPECT_TRUE(addWith(queues, name, target, "socket://127.0.0.1:9101").ok);
    QFile args(dir.filePath("args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The expected arguments are -p with the name, -E, -v with the device URI, -m with the PPD
    // path, and two -o options. The trailing empty string makes the join end with the newline
    // printf writes after the last argument.
    EXPECT_EQ(QString::fromUtf8(args.readAll()),
              QStringList({"-p", name, "-E", "-v", "socket://127.0.0.1:9101", "-m", target.path, "-o",
                           "printer-error-policy=retry-current-job", "-o", "page-left-default=9", ""}).join('\n'));

    // An exit status of 1 makes the result fail, with the script's stderr line as the reason.
    queues.setPrograms("lpinfo", fakeLpadmin(dir, 1, "lpadmin: Forbidden"));
    const PrintQueues::Result refused = addWith(queues, "X(Bluetooth)", target, "socket://127.0.0.1:9101");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reason, "lpadmin: Forbidden");

    // A program path that does not exist still ends in a failed result, with a reason that begins
    // "lpadmin: ".
    queues.setPrograms("lpinfo", dir.filePath("no-such-lpadmin"));
    const PrintQueues::Result missing = addWith(queues, "X(Bluetooth)", target, "socket://127.0.0.1:9101");
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.reason.startsWith("lpadmin: ")) << missing.reason.toStdString();
}

// One private cupsd is shared by every test in this suite. It starts once in SetUpTestSuite and
// stops after the last test, which is why the state is held in static pointers.
class WithCupsd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        cupsd_ = new kestrel_test::PrivateCupsd;
        // The daemon runs inside the temporary directory on a free port. It serves PPDs from
        // PPD_DIR and uses the build's CUPS server binaries, cupsd and lpstat.
        ASSERT_TRUE(cupsd_->start(dir_->path().toStdString(), kestrel_test::free_port(), PPD_DIR, "", CUPS_SERVERBIN,
                                  CUPSD_EXECUTABLE, LPSTAT_EXECUTABLE));
        // libcups, lpinfo and lpadmin all follow CUPS_SERVER.
        qputenv("CUPS_SERVER", QByteArray::fromStdString(cupsd_->server()));
        cupsSetServer(nullptr); // libcups keeps the server it read first; read CUPS_SERVER again
    }
    static void TearDownTestSuite()
    {
        delete cupsd_;
        delete dir_;
        // Unsetting CUPS_SERVER and resetting libcups again stops later suites from reaching the
        // daemon that was just stopped.
        qunsetenv("CUPS_SERVER");
        cupsSetServer(nullptr);
    }
    static QTemporaryDir *dir_;
    static kestrel_test::PrivateCupsd *cupsd_;
};
QTemporaryDir *WithCupsd::dir_ = nullptr;
kestrel_test::PrivateCupsd *WithCupsd::cupsd_ = nullptr;

TEST_F(WithCupsd, ListsOurPpdsAndAddsTheQueue)
{
    PrintQueues queues;
    std::optional<QList<PPDTarget>> targets;
    // loadPPDTargets reports through a callback, so the test waits up to 60 seconds for the
    // listing.
    queues.loadPPDTargets([&](QList<PPDTarget> t) { targets = t; });
    ASSERT_TRUE(fake::runUntil([&] { return targets.has_value(); }, 60000));
    QStringList names;
    // The private cupsd lists its own copies as "norvik/..."; CUPS also scans /usr/share/ppd,
    // so a machine with the package installed adds "lsb/usr/norvik/...".
    qsizetype privateCopies = 0;
    for (const PPDTarget &t : *targets) {
        EXPECT_TRUE(t.path.startsWith("norvik/") || t.path.startsWith("lsb/")) << t.path.toStdString();
        privateCopies += t.path.startsWith("norvik/");
        names.append(t.name);
    }
    const QStringList models = QDir(PPD_DIR).entryList({"*.ppd"});
    // Every .ppd file in PPD_DIR must appear once under the private folder, counted by path
    // prefix.
    EXPECT_EQ(privateCopies, models.size());
    const auto tern80 = std::find_if(targets->begin(), targets->end(), [](const PPDTarget &t) { return t.path == "norvik/tern80.ppd"; });
    ASSERT_NE(tern80, targets->end()) << names.join(", ").toStdString();
    EXPECT_TRUE(tern80->name.startsWith("Norvik Tern80")) << tern80->name.toStdString();

    // The queue is named from the listed make-and-model, and it must not exist before addQueue
    // creates it.
    const QString queue = bridgeQueueName(tern80->name);
    EXPECT_FALSE(PrintQueues::printerNames().contains(queue));
    EXPECT_TRUE(addWith(queues, queue, *tern80, "socket://127.0.0.1:9555").ok);
    EXPECT_TRUE(PrintQueues::printerNames().contains(queue));
    // lpstat -v, run against the private daemon, shows the device URI the queue was given.
    const kestrel_test::ProcessResult devices = cupsd_->run({LPSTAT_EXECUTABLE, "-v", queue.toStdString()});
    EXPECT_NE(devices.out.find("socket://127.0.0.1:9555"), std::string::npos) << devices.out;
    // The queue got our PPD.
    const std::string ppd = kestrel_test::read_all(dir_->filePath("conf/ppd/" + queue + ".ppd").toStdString());
    EXPECT_NE(ppd.find("*ModelName: \"Tern80\""), std::string::npos);
    // Plain text gets its margin (lpadmin took the error policy too: it exited 0).
    const kestrel_test::ProcessResult options = cupsd_->run({LPOPTIONS_EXECUTABLE, "-p", queue.toStdString()});
    // The page-left-default=9 option passed to lpadmin shows up as page-left=9 in lpoptions.
    EXPECT_NE(options.out.find("page-left=9"), std::string::npos) << options.out << options.err;

    // Names derived from awkward model texts are ones CUPS takes as they stand.
    for (const QString &model : QStringList{"A/B#C?D'E\"F\\G@H I", "Tern-80 (v2) $x `y`", QString(200, QChar(0x00e9))}) {
        // Each name comes from the same rule tested above and must be accepted by the real daemon
        // and then listed.
        const QString name = bridgeQueueName(model);
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(addWith(queues, name, *tern80, "socket://127.0.0.1:9555").ok);
        EXPECT_TRUE(PrintQueues::printerNames().contains(name));
    }

    // ... which the rule alone would not give.
    EXPECT_FALSE(addWith(queues, "A/B#C(Bluetooth)", *tern80, "socket://127.0.0.1:9555").ok);

    // A PPD CUPS does not have: lpadmin refuses, and says so.
    const PrintQueues::Result refused = addWith(queues, "Ghost(Bluetooth)", {"norvik/ghost.ppd", "Ghost"}, "socket://127.0.0.1:9555");
    // The PPD path does not exist on the daemon, so the result fails with a non-empty reason and
    // no queue is left behind.
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.reason.isEmpty());
    EXPECT_FALSE(PrintQueues::printerNames().contains("Ghost(Bluetooth)"));
}
} // namespace
