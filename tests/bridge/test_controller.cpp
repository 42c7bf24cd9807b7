// The printer connection controller: listing, remembering and reconnecting printers,
// the connection status and its effect on the print port, failures, and forwarding of
// print blocks. Precise sequences run on the scripted fake platform; one whole flow
// runs on virtual printers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cmath>
#include <functional>

#include "central/central_fixture.h"
#include "hlog.h"
#include "localization.h"
#include "printer_controller.h"
#include "virtual/qt_print.h"
#include "qt_wait.h"
#include "qzbleaccessory.h"
#include "raw_client.h"
#include "temporary_home.h"
#include "virtual/virtual_platform.h"

using bridge_test::RawClient;

namespace {

// The settings key the controller reads at start-up and writes on each pick.
const QString kKey = QString::fromLatin1(PrinterController::lastAccessoryMacKey);
const QString kAddressA = QStringLiteral("DC:0D:30:11:22:33");
const QString kAddressB = QStringLiteral("DC:0D:30:44:55:66");

// Each test gets its own settings and log under this temporary home.
void useTemporaryHome()
{
    fake::useTemporaryHome(QStringLiteral("test_printer_controller"));
}
using fake::logEntries;

// The entries that are the application's own, not the link log's (which name the
// source line they come from).
QStringList ownEntries(const QString &containing)
{
    // Keeps entries that contain the text but not " line: ", which marks entries from the link
    // log.
    QStringList own;
    for (const QString &entry : logEntries())
        if (entry.contains(containing) && !entry.contains(QStringLiteral(" line: ")))
            own << entry;
    return own;
}

// Company id 0xFFFF, then the six address bytes.
QByteArray manufacturerData(const QString &address)
{
    // Colons are removed and the rest is hex-decoded. A six-byte address plus the two-byte company
    // id gives 8 bytes.
    return QByteArray::fromHex("FFFF") + QByteArray::fromHex(QString(address).remove(QLatin1Char(':')).toLatin1());
}

// Names used in the event strings. Any value not handled falls through to "disconnected".
QString statusName(ConnectStatus s)
{
    switch (s) {
    case ConnectStatus::connecting:
        return QStringLiteral("connecting");
    case ConnectStatus::connected:
        return QStringLiteral("connected");
    case ConnectStatus::disconnected:
        break;
    }
    return QStringLiteral("disconnected");
}

// Waits until the socket is either connected or unconnected. Callers check the state themselves,
// since a refused connection counts as done too.
std::unique_ptr<QTcpSocket> connectClient(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    // A refused connection may close before the client has seen it open.
    fake::runUntil([&] {
        return socket->state() == QAbstractSocket::ConnectedState || socket->state() == QAbstractSocket::UnconnectedState;
    });
    return socket;
}
// True once the socket reaches the unconnected state within runUntil's default wait.
bool closedByServer(QTcpSocket &s)
{
    return fake::runUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; });
}

class Controller : public central::ManagerFixture {
protected:
    void SetUp() override
    {
        useTemporaryHome();
        currentLanguage() = Language::zh_Hans;
        // Removing the key means no printer is remembered unless a test sets one.
        QSettings().remove(kKey);
        HLog::shared().clear();
    }
    void TearDown() override
    {
        // The controller goes first, so its teardown runs while the fake platform is still alive.
        controller.reset();
        // A running attempt keeps its accessory alive: end it before the next test.
        for (const auto &weak : attempted)
            if (auto a = weak.lock(); a && a->connectTimeoutPending())
                a->whenConnectTimeout();
        currentLanguage() = Language::none;
    }

    // A fresh controller; the print port on a free port, scans that outlast the test
    // unless told otherwise. Every status change is recorded with the print port's
    // state at that moment.
    PrinterController &make(double scanSeconds = 60.0, quint16 port = 0,
                            const std::function<void(PrinterController::Options &)> &adjust = {})
    {
        // The old controller is destroyed before the new one is built, so two never hold the print
        // port or scans at once.
        controller.reset();
        PrinterController::Options options;
        options.port = port;
        options.scanSeconds = scanSeconds;
        if (adjust)
            adjust(options);
        controller = std::make_unique<PrinterController>(manager.get(), options);
        PrinterController *c = controller.get();
        // Each change is recorded with the port's state, for example "connected accept=1
        // clients=0".
        QObject::connect(c, &PrinterController::connectStatusChanged, [this, c](ConnectStatus s) {
            events << QStringLiteral("%1 accept=%2 clients=%3")
                          .arg(statusName(s))
                          .arg(c->service()->canAcceptSocket())
                          .arg(c->service()->clientCount());
            // Each accessory that starts connecting is kept weakly, for TearDown to finish its
            // timeout.
            if (s == ConnectStatus::connecting && c->currentAccessory())
                attempted.push_back(c->currentAccessory());
        });
        // Failure alerts are recorded as "alert title | text", in the same list as status changes,
        // so their order is checked too.
        QObject::connect(c, &PrinterController::connectionFailed,
                         [this](const QString &message, const QString &text) { events << "alert " + message + " | " + text; });
        return *c;
    }

    // With ff00 false the printer offers only 180A. A connection then fails for lack of a usable
    // service.
    std::shared_ptr<fake::Peripheral> makePrinter(const QString &id, std::optional<QString> name, bool ff00 = true)
    {
        auto p = printer(id, std::move(name));
        if (ff00)
            addFF00(*p);
        else
            p->addService(QStringLiteral("180A"));
        return p;
    }
    void advertise(const std::shared_ptr<fake::Peripheral> &p, const QString &address)
    {
        // Every advertisement carries the address in manufacturer data and an RSSI of -50.
        fakeCentral->emitDiscover(p, {{QZAdvertisementManufacturerDataKey, manufacturerData(address)}}, -50);
    }
    // The FF00 set-up up to readiness: packet size 20, four credits.
    void driveReady(const std::shared_ptr<fake::Peripheral> &p)
    {
        fakeCentral->emitConnect(p);
        p->emitServicesDiscovered();
        p->emitCharacteristicsDiscovered(QStringLiteral("FF00"));
        p->emitNotificationState(QStringLiteral("FF01"));
        // A first byte of 2 sets the packet size and 1 grants credits. Later tests grant more with
        // {1, n}.
        p->emitValue(QStringLiteral("FF03"), central::bytes({2, 20, 0}));
        p->emitValue(QStringLiteral("FF03"), central::bytes({1, 4}));
    }
    QStringList names() const
    {
        QStringList list;
        for (const auto &a : controller->accessories())
            list << a->name();
        return list;
    }
    // The settings file as written to disk.
    static QString settingsOnDisk()
    {
        QFile f(QSettings().fileName());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

    std::unique_ptr<PrinterController> controller;
    QStringList events;
    std::vector<std::weak_ptr<QZBleAccessory>> attempted;
};

// Connects and cancels, in order: the radio scan's pause around a link belongs to the
// central manager and is tested there.
QStringList linkCalls(const QStringList &calls)
{
    QStringList out;
    for (const QString &call : calls)
        if (!call.startsWith(QLatin1String("scan ")) && call != QLatin1String("stopScan"))
            out << call;
    return out;
}

} // namespace

TEST(AdvertisedAddress, LastSixManufacturerBytesInUpperCaseHex)
{
    // The address is read from the last six manufacturer bytes. Fewer bytes, text values and
    // missing data give no address.
    const QString key = QString::fromLatin1(QZAdvertisementManufacturerDataKey);
    const struct {
        const char *what;
        QVariantMap advertisement;
        std::optional<QString> address;
    } cases[] = {
        {"no manufacturer data", {{QString::fromLatin1(QZAdvertisementLocalNameKey), "Bar58"}}, std::nullopt},
        {"five bytes", {{key, QByteArray::fromHex("0102030405")}}, std::nullopt},
        {"text, not bytes", {{key, QStringLiteral("DC0D30A1B2C3")}}, std::nullopt},
        {"exactly six", {{key, QByteArray::fromHex("dc0d30a1b2c3")}}, QStringLiteral("DC:0D:30:A1:B2:C3")},
        {"company id first", {{key, QByteArray::fromHex("ffff0a0b0c0d0e0f")}}, QStringLiteral("0A:0B:0C:0D:0E:0F")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PrinterController::advertisedAddress(c.advertisement), c.address) << c.what;
}

TEST_F(Controller, ListsNamedPrintersWithAnAddressOnePerName)
{
    make().awakeFromNib();
    const QString key = QString::fromLatin1(QZAdvertisementManufacturerDataKey);
    // An empty name, no name, five-byte data and no data are each left out of the list.
    fakeCentral->emitDiscover(makePrinter("E", QStringLiteral("")), {{key, manufacturerData(kAddressA)}}, -50);
    fakeCentral->emitDiscover(makePrinter("N", std::nullopt), {{key, manufacturerData(kAddressA)}}, -50);
    fakeCentral->emitDiscover(makePrinter("S", QStringLiteral("Short")), {{key, QByteArray::fromHex("0102030405")}}, -50);
    fakeCentral->emitDiscover(makePrinter("D", QStringLiteral("NoData")), {}, -50);
    EXPECT_TRUE(controller->accessories().empty());

    auto first = makePrinter("A1", QStringLiteral("Bar58"));
    auto other = makePrinter("O", QStringLiteral("Other"));
    auto twin = makePrinter("A2", QStringLiteral("Bar58"));
    advertise(first, kAddressA);
    advertise(other, kAddressB);
    // The twin has its own address but the same name as the first printer.
    advertise(twin, QStringLiteral("DC:0D:30:77:88:99"));
    // Two printers of one name share the row; the later discovery holds it.
    EXPECT_EQ(names(), (QStringList{"Bar58", "Other"}));
    // The row is the first printer's position, but it now holds the twin.
    EXPECT_EQ(controller->accessories()[0]->peripheral(), twin);
    // A re-advertisement refreshes its row in place with the new object.
    const QZBleAccessory *before = controller->accessories()[1].get();
    advertise(other, kAddressB);
    EXPECT_EQ(names(), (QStringList{"Bar58", "Other"}));
    EXPECT_NE(controller->accessories()[1].get(), before);
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::disconnected);
    EXPECT_EQ(controller->currentAccessory(), nullptr);
}

TEST_F(Controller, StartUpConnectsTheFirstPrinterWithTheRememberedAddress)
{
    QSettings().setValue(kKey, kAddressA);
    make().awakeFromNib();
    EXPECT_TRUE(controller->scaning());
    // iden is the scan task's identifier, and it must be the manager's only task.
    const QString scan = controller->iden().value_or(QString());
    EXPECT_EQ(manager->taskIdentifiers(), QStringList{scan});

    auto other = makePrinter("O", QStringLiteral("Other"));
    // A printer with another address is listed but never connected.
    advertise(other, kAddressB);
    EXPECT_EQ(controller->currentAccessory(), nullptr);

    auto remembered = makePrinter("R", QStringLiteral("Bar58"));
    advertise(remembered, kAddressA);
    ASSERT_NE(controller->currentAccessory(), nullptr);
    EXPECT_EQ(controller->currentAccessory()->peripheral(), remembered);
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::connecting);
    // scaning() reads false once connecting, though the scan task identifier below stays the same.
    EXPECT_FALSE(controller->scaning());
    EXPECT_TRUE(logEntries().contains(QStringLiteral("开始连接")));

    // Later discoveries only refresh the list; the scan itself runs on.
    const std::shared_ptr<QZBleAccessory> current = controller->currentAccessory();
    advertise(remembered, kAddressA);
    EXPECT_EQ(controller->currentAccessory(), current);
    EXPECT_NE(controller->accessories()[1], current);
    // Exactly one connect, despite the second advertisement of the remembered printer.
    EXPECT_EQ(fakeCentral->calls.filter(QStringLiteral("connect ")), QStringList{"connect R"});
    EXPECT_EQ(manager->taskIdentifiers(), QStringList{scan});

    driveReady(remembered);
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::connected);
    EXPECT_TRUE(logEntries().contains(QStringLiteral("连接成功")));
}

TEST_F(Controller, StartUpRunsOnceAndGoesOnWithoutAPrintPort)
{
    // holder occupies a port. probe shows it is taken and yields the exact error text to look for
    // in the log.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    QTcpServer probe;
    ASSERT_FALSE(probe.listen(QHostAddress::LocalHost, holder.serverPort()));

    make(60.0, holder.serverPort()).awakeFromNib();
    // The bind failure is logged exactly once.
    EXPECT_EQ(logEntries().filter(probe.errorString()).size(), 1) << logEntries().join('\n').toStdString();
    // boundPort is 0 when listening failed. The scan starts anyway.
    EXPECT_EQ(controller->service()->boundPort(), 0);
    EXPECT_TRUE(controller->scaning());
    const QStringList scans = manager->taskIdentifiers();
    EXPECT_EQ(scans.size(), 1);

    // A second call changes nothing: no new scan task and no second log line.
    controller->awakeFromNib();
    EXPECT_EQ(manager->taskIdentifiers(), scans);
    EXPECT_EQ(logEntries().filter(probe.errorString()).size(), 1);
}

TEST_F(Controller, NothingConnectsWithoutARememberedAddressOrAfterRescan)
{
    // A 0.05 s start-up scan ends quickly. With nothing remembered, it connects nothing.
    make(0.05).awakeFromNib();
    auto p = makePrinter("R", QStringLiteral("Bar58"));
    advertise(p, kAddressA);
    EXPECT_EQ(controller->currentAccessory(), nullptr);
    EXPECT_EQ(names(), QStringList{"Bar58"});

    // The start-up scan has ended; a rescan never connects, remembered or not.
    ASSERT_TRUE(fake::runUntil([&] { return !controller->scaning(); }));
    // The address is remembered only now, so a rescan that auto-connected would show it.
    QSettings().setValue(kKey, kAddressA);
    controller->rescan();
    EXPECT_TRUE(controller->scaning());
    EXPECT_TRUE(controller->accessories().empty());
    advertise(p, kAddressA);
    EXPECT_EQ(names(), QStringList{"Bar58"});
    EXPECT_EQ(controller->currentAccessory(), nullptr);
    EXPECT_TRUE(fakeCentral->calls.filter(QStringLiteral("connect ")).isEmpty());
    // No status change happened at all.
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(Controller, RescanDoesNothingWhileScanningOrConnecting)
{
    make().awakeFromNib();
    // A printer without FF00, so the later connection fails.
    auto p = makePrinter("P", QStringLiteral("Bar58"), false);
    advertise(p, kAddressA);
    const std::optional<QString> scan = controller->iden();

    // Checks that a rescan left the scan, the task list, the printer list and the log untouched.
    const auto unchanged = [&](const char *when) {
        SCOPED_TRACE(when);
        controller->rescan();
        EXPECT_EQ(controller->iden(), scan);
        EXPECT_EQ(manager->taskIdentifiers(), QStringList{*scan});
        EXPECT_EQ(names(), QStringList{"Bar58"});
        EXPECT_FALSE(logEntries().contains(QStringLiteral("停止蓝牙搜索")));
    };
    unchanged("scanning");
    // Picking starts connecting and pauses the scan.
    controller->selectAccessory(0);
    ASSERT_EQ(controller->connectStatus(), ConnectStatus::connecting);
    ASSERT_FALSE(controller->scaning());
    unchanged("connecting");

    // Failed (this printer offers no usable service): now a rescan runs.
    fakeCentral->emitConnect(p);
    p->emitServicesDiscovered();
    ASSERT_EQ(controller->connectStatus(), ConnectStatus::disconnected);
    controller->rescan();
    EXPECT_TRUE(logEntries().contains(QStringLiteral("停止蓝牙搜索")));
    EXPECT_TRUE(controller->accessories().empty());
    EXPECT_TRUE(controller->scaning());
    ASSERT_TRUE(controller->iden());
    // The rescan starts a new task with a new identifier, and it is the manager's only task.
    EXPECT_NE(controller->iden(), scan);
    EXPECT_EQ(manager->taskIdentifiers(), QStringList{*controller->iden()});
}

TEST_F(Controller, PickingAnotherPrinterDisconnectsThePreviousFirstAndRemembersTheNew)
{
    make().awakeFromNib();
    auto a = makePrinter("A", QStringLiteral("Bar58"));
    auto b = makePrinter("B", QStringLiteral("Other"));
    advertise(a, kAddressA);
    advertise(b, kAddressB);

    controller->selectAccessory(0);
    // The address is remembered as soon as the printer is picked, before it connects.
    EXPECT_EQ(QSettings().value(kKey).toString(), kAddressA);
    driveReady(a);
    const std::shared_ptr<QZBleAccessory> previous = controller->currentAccessory();
    ASSERT_TRUE(previous && previous->connected());
    fakeCentral->calls.clear();

    controller->selectAccessory(1);
    // The previous link is cancelled before the new connect is issued.
    EXPECT_EQ(linkCalls(fakeCentral->calls), (QStringList{"cancel A", "connect B"}));
    EXPECT_FALSE(previous->connected());
    EXPECT_EQ(controller->currentAccessory()->peripheral(), b);
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::connecting);
    EXPECT_EQ(QSettings().value(kKey).toString(), kAddressB);
    // The new address has reached the file on disk.
    EXPECT_TRUE(settingsOnDisk().contains(kAddressB)) << settingsOnDisk().toStdString();
}

TEST_F(Controller, PickingTheRowOfTheCurrentPrintersNameOnlyReconnectsTheCurrentObject)
{
    const struct {
        const char *what;
        bool connected;
        QStringList calls; // after the pick
    } cases[] = {
        {"current lost its link", false, {"connect A"}},
        {"current connected", true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QSettings().remove(kKey);
        make().awakeFromNib();
        auto a = makePrinter("A", QStringLiteral("Bar58"));
        advertise(a, kAddressA);
        controller->selectAccessory(0);
        driveReady(a);
        if (!c.connected)
            fakeCentral->emitDisconnect(a);
        const std::shared_ptr<QZBleAccessory> current = controller->currentAccessory();
        const ConnectStatus status = controller->connectStatus();

        // The twin takes row 0, so the pick below selects the current printer's name but not its
        // object.
        auto twin = makePrinter("T", QStringLiteral("Bar58"));
        advertise(twin, kAddressB);
        ASSERT_EQ(controller->accessories()[0]->peripheral(), twin);
        fakeCentral->calls.clear();
        controller->selectAccessory(0);

        EXPECT_EQ(linkCalls(fakeCentral->calls), c.calls);
        EXPECT_EQ(controller->currentAccessory(), current);
        // The remembered address stays the current printer's, never the twin's.
        EXPECT_EQ(QSettings().value(kKey).toString(), kAddressA);
        // A connected current printer is left as it was; a lost one is connecting again.
        EXPECT_EQ(controller->connectStatus(), c.connected ? status : ConnectStatus::connecting);
    }
}

TEST_F(Controller, PicksAreIgnoredWhileConnecting)
{
    make().awakeFromNib();
    auto a = makePrinter("A", QStringLiteral("Bar58"));
    auto b = makePrinter("B", QStringLiteral("Other"));
    advertise(a, kAddressA);
    advertise(b, kAddressB);
    controller->selectAccessory(0);
    const std::shared_ptr<QZBleAccessory> current = controller->currentAccessory();
    fakeCentral->calls.clear();
    events.clear();

    // Picks of either row and a toggle while connecting issue no link calls and no status changes.
    controller->selectAccessory(1);
    controller->selectAccessory(0);
    controller->toggleCurrentAccessory();
    EXPECT_TRUE(fakeCentral->calls.isEmpty());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(controller->currentAccessory(), current);
    EXPECT_EQ(QSettings().value(kKey).toString(), kAddressA);
}

TEST_F(Controller, AFailedConnectionEndsDisconnectedWithTheAlertAndALogLine)
{
    const QString hintZh = QStringLiteral("1.检查打印机和蓝牙是否已打开\n2.检查是否有其他设备自动连接到打印机。如果有，请断开连接。");
    const QString hintEn = QStringLiteral("1. Check that the printer and Bluetooth are turned on.\n2. Check whether another device "
                                          "has connected to the printer automatically. If so, disconnect it.");
    using Provoke = std::function<void(fake::Central &, const std::shared_ptr<fake::Peripheral> &)>;
    const struct {
        const char *what;
        Language language;
        bool ff00;
        Provoke provoke;
        int code;
        QString alert;
        QString text;
        QString logged; // besides domain and code
    } cases[] = {
        {"time-out", Language::zh_Hans, true, nullptr, 1, QStringLiteral("连接失败"), hintZh, {}},
        {"time-out, English", Language::en, true, nullptr, 1, QStringLiteral("Connection failed"), hintEn, {}},
        {"no usable service", Language::zh_Hans, false,
         [](fake::Central &c, const std::shared_ptr<fake::Peripheral> &p) {
             c.emitConnect(p);
             p->emitServicesDiscovered();
         },
         2, QStringLiteral("连接失败"), QStringLiteral("没找到可用服务"), {}},
        {"refused by the system", Language::zh_Hans, true,
         [](fake::Central &c, const std::shared_ptr<fake::Peripheral> &p) {
             // The system refuses with code 7 and a description, which must reach the log.
             c.emitFailToConnect(p, QZError{QStringLiteral("BlueZ"), 7, {{QStringLiteral("description"), QStringLiteral("Peer busy")}}});
         },
         0, QStringLiteral("连接失败"), QStringLiteral("系统错误"), QStringLiteral("Peer busy")},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        currentLanguage() = c.language;
        QSettings().remove(kKey);
        HLog::shared().clear();
        make().awakeFromNib();
        // Each case gets a new peripheral id.
        auto p = makePrinter(QStringLiteral("P%1").arg(++n), QStringLiteral("Bar58"), c.ff00);
        advertise(p, kAddressA);
        controller->accessories()[0]->setConnectTimeout(0.05);
        events.clear();
        controller->selectAccessory(0);
        if (c.provoke)
            c.provoke(*fakeCentral, p);
        ASSERT_TRUE(fake::runUntil([&] { return controller->connectStatus() == ConnectStatus::disconnected; }));

        // The port never accepts during a failed attempt. The alert follows the change to
        // disconnected.
        EXPECT_EQ(events, (QStringList{"connecting accept=0 clients=0", "disconnected accept=0 clients=0",
                                       "alert " + c.alert + " | " + c.text}));
        // Exactly one failure line, whatever the language.
        const QStringList failed = logEntries().filter(QRegularExpression(QStringLiteral("^连接失败: ")));
        ASSERT_EQ(failed.size(), 1);
        // The log keeps what the error was, in any language.
        EXPECT_TRUE(failed[0].contains(QLatin1String(QZBleConnectErrorDomain))) << failed[0].toStdString();
        EXPECT_TRUE(failed[0].contains(QStringLiteral("Code=%1").arg(c.code))) << failed[0].toStdString();
        EXPECT_TRUE(failed[0].contains(c.logged)) << failed[0].toStdString();
        // The failed printer stays current but unconnected.
        EXPECT_FALSE(controller->currentAccessory()->connected());
    }
}

TEST_F(Controller, EveryStatusChangeClosesTheOpenPrintConnection)
{
    make().awakeFromNib();
    const quint16 port = controller->service()->boundPort();
    ASSERT_NE(port, 0);
    auto p = makePrinter("P", QStringLiteral("Bar58"));
    advertise(p, kAddressA);
    controller->selectAccessory(0);

    // A connection let in while connecting: the change to connected closes it too.
    controller->service()->setCanAcceptSocket(true);
    auto early = connectClient(port);
    ASSERT_TRUE(fake::runUntil([&] { return controller->service()->clientCount() == 1; }));
    driveReady(p);
    EXPECT_TRUE(closedByServer(*early));
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::connected);

    auto job = connectClient(port);
    ASSERT_TRUE(fake::runUntil([&] { return controller->service()->clientCount() == 1; }));
    // The bytes must reach the printer unchanged in the first write.
    job->write("\x1b@job");
    ASSERT_TRUE(fake::runUntil([&] { return !p->writes.empty(); }));
    EXPECT_EQ(p->writes[0].data, QByteArray("\x1b@job"));

    // The link drops: the print connection goes, and no new one is adopted.
    HLog::shared().clear();
    // The link is lost with a system error (code 8).
    fakeCentral->emitDisconnect(p, QZError{QStringLiteral("BlueZ"), 8, {}});
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::disconnected);
    EXPECT_TRUE(closedByServer(*job));
    // The error appears once in the application's own entries.
    EXPECT_EQ(ownEntries(QStringLiteral("BlueZ")).size(), 1) << logEntries().join('\n').toStdString();
    // While disconnected, a new client is closed without being adopted.
    auto refused = connectClient(port);
    EXPECT_TRUE(closedByServer(*refused));
    EXPECT_EQ(controller->service()->clientCount(), 0u);

    // The print port followed the status at every change; the job's connection was kept
    // just long enough to learn that its client was still sending (then reset).
    EXPECT_EQ(events, (QStringList{"connecting accept=0 clients=0", "connected accept=1 clients=0",
                                   "disconnected accept=0 clients=1"}));
}

TEST_F(Controller, ToggleDisconnectsAConnectedPrinterAndReconnectsAnIdleOne)
{
    make().awakeFromNib();
    controller->toggleCurrentAccessory(); // no current printer
    EXPECT_TRUE(events.isEmpty());

    auto p = makePrinter("P", QStringLiteral("Bar58"));
    advertise(p, kAddressA);
    controller->selectAccessory(0);
    driveReady(p);
    auto job = connectClient(controller->service()->boundPort());
    ASSERT_TRUE(fake::runUntil([&] { return controller->service()->clientCount() == 1; }));
    fakeCentral->calls.clear();
    events.clear();

    controller->toggleCurrentAccessory();
    EXPECT_EQ(linkCalls(fakeCentral->calls), QStringList{"cancel P"});
    EXPECT_FALSE(controller->currentAccessory()->connected());
    EXPECT_EQ(events, QStringList{"disconnected accept=0 clients=1"}); // reset once it shows it is not done
    EXPECT_TRUE(closedByServer(*job));

    controller->toggleCurrentAccessory();
    // The calls list is not cleared, so it holds the earlier cancel followed by the new connect.
    EXPECT_EQ(linkCalls(fakeCentral->calls), (QStringList{"cancel P", "connect P"}));
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::connecting);
}

TEST_F(Controller, ScanTimeOutKeepsTheListAndPowerOffEmptiesIt)
{
    make(0.05).awakeFromNib();
    auto p = makePrinter("P", QStringLiteral("Bar58"));
    advertise(p, kAddressA);
    // The controller prints "timeout" to stdout when its scan ends; the capture checks that.
    testing::internal::CaptureStdout();
    const bool ended = fake::runUntil([&] { return !controller->scaning(); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "timeout\n");
    ASSERT_TRUE(ended);
    EXPECT_EQ(names(), QStringList{"Bar58"});
    // An ended scan clears iden and leaves the manager no tasks, but keeps the list.
    EXPECT_FALSE(controller->iden());
    EXPECT_TRUE(manager->taskIdentifiers().isEmpty());

    // A connected printer when the radio goes off: list emptied, link lost.
    controller->rescan();
    advertise(p, kAddressA);
    controller->selectAccessory(0);
    driveReady(p);
    ASSERT_EQ(names(), QStringList{"Bar58"});
    HLog::shared().clear();
    testing::internal::CaptureStdout();
    // The radio powering off prints "power off". It empties the list, ends the scan and drops the
    // link.
    fakeCentral->emitState(QZCentralState::poweredOff);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "power off\n");
    EXPECT_TRUE(controller->accessories().empty());
    EXPECT_FALSE(controller->scaning());
    EXPECT_FALSE(controller->iden());
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::disconnected);
    // The loss is logged once, under the error domain.
    EXPECT_EQ(ownEntries(QString::fromLatin1(QZErrorDomain)).size(), 1) << logEntries().join('\n').toStdString();
}

TEST_F(Controller, PrintJobsGoToTheCurrentPrinterWithSpeedAndProgressLogged)
{
    make().awakeFromNib();
    const QStringList before = logEntries();
    controller->forwardPrintData("nobody"); // no current printer: dropped without a word
    EXPECT_EQ(logEntries(), before);

    auto p = makePrinter("P", QStringLiteral("Bar58"));
    advertise(p, kAddressA);
    controller->selectAccessory(0);
    driveReady(p);
    HLog::shared().clear();
    // 30 bytes split into packets of 20 and 10. Both fit within the four credits.
    const QByteArray block(30, '\x55');
    // Started before the client connects, so this span covers the job's and bounds its time from
    // above.
    QElapsedTimer sinceArrival;
    sinceArrival.start();
    RawClient client(controller->service()->boundPort());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.sendAll(block));
    client.endInput();
    // The clean close comes because every byte fits in the printer's credits.
    EXPECT_EQ(client.waitForEnd(), RawClient::End::closed);
    // The job's speed and share written: sums for the job, not a pair per packet.
    ASSERT_TRUE(fake::runUntil([&] { return logEntries().filter(QStringLiteral("传输速度: ")).size() == 1; }));
    // For example, 30 bytes over at most 0.01 s means a speed of at least 2970 bytes per second.
    const double atMostSeconds = double(sinceArrival.nsecsElapsed()) / 1e9;
    ASSERT_EQ(p->writes.size(), 2u); // packet size 20
    EXPECT_EQ(p->writes[0].data + p->writes[1].data, block);

    const QStringList entries = logEntries();
    // The link log reaches the application log from start-up on.
    EXPECT_EQ(entries.filter(QStringLiteral(" 写入: ")).size(), 1);
    const qsizetype i = entries.indexOf(entries.filter(QStringLiteral("传输速度: ")).first());
    bool ok = false;
    // mid(6) skips the six-character label and its colon and space before the number.
    const double speed = entries[i].mid(6).toDouble(&ok);
    EXPECT_TRUE(ok);
    // Bytes written over the job's time so far: at least the bytes over the test's longer span.
    EXPECT_TRUE(std::isfinite(speed));
    // The 0.99 factor allows for rounding in the logged value.
    EXPECT_GE(speed, 0.99 * 30.0 / atMostSeconds);
    ASSERT_LT(i + 1, entries.size());
    // The next entry is the share sent, 1.0 for the whole job.
    EXPECT_DOUBLE_EQ(entries[i + 1].toDouble(&ok), 1.0);
    EXPECT_TRUE(ok);
}

TEST_F(Controller, ReconnectsTheRememberedVirtualPrinterAndPrintsAJobThroughThePort)
{
    // Two virtual printers with FF00. The remembered one uses packets of 64.
    QString error;
    auto radio = createVirtualCentral(QStringList{QStringLiteral("name=Other,address=DC:0D:30:44:55:66,service=ff00"),
                                                  QStringLiteral("name=Bar58,address=DC:0D:30:11:22:33,service=ff00,mtu=64")},
                                      {}, &error);
    ASSERT_TRUE(radio) << error.toStdString();
    // The raw pointer is kept before the central is moved into the manager, to reach the printers
    // later.
    VirtualCentral *printers = radio.get();
    QZCentralManager virtualManager(std::move(radio));
    QSettings().setValue(kKey, kAddressA);

    PrinterController::Options options;
    options.port = 0;
    PrinterController bridge(&virtualManager, options);
    quint64 jobBytes = 0;
    // printJobEnded reports the job's byte count once the client has closed.
    QObject::connect(&bridge, &PrinterController::printJobEnded, [&](quint64 bytes) { jobBytes = bytes; });
    bridge.awakeFromNib();
    ASSERT_TRUE(fake::runUntil([&] { return bridge.connectStatus() == ConnectStatus::connected; }));
    EXPECT_EQ(bridge.currentAccessory()->name(), "Bar58");

    QByteArray job("\x1b@");
    // About 3 KB of text, so the job spans many packets.
    for (int i = 0; i < 200; ++i)
        job += QByteArray("receipt line ") + QByteArray::number(i) + '\n';
    auto client = connectClient(bridge.service()->boundPort());
    ASSERT_EQ(client->state(), QAbstractSocket::ConnectedState);
    client->write(job);
    const std::shared_ptr<VirtualPrinter> target = printers->printer(kAddressA);
    ASSERT_TRUE(fake::runUntil([&] { return target->received().size() >= job.size(); }));
    EXPECT_EQ(target->received(), job);
    // The other printer received nothing.
    EXPECT_TRUE(printers->printer(kAddressB)->received().isEmpty());
    client->disconnectFromHost();
    ASSERT_TRUE(fake::runUntil([&] { return jobBytes != 0; }));
    EXPECT_EQ(jobBytes, quint64(job.size()));
    EXPECT_FALSE(logEntries().filter(QStringLiteral("传输速度: ")).isEmpty());
    // The link is ended before the objects on this stack go.
    bridge.currentAccessory()->disconnect();
}

// The print connection ends cleanly only when the printer has every byte. A link lost
// while the client still sends resets it (CUPS's backend fails and CUPS keeps the job);
// lost after the client sent everything (when the backend can no longer be told), the
// job is kept and sent again whole once the printer is back.
TEST_F(Controller, AJobEndsCleanOnlyWhenThePrinterHasEveryByte)
{
    enum class Case { printerTakesAll, dropAfterAllSent, dropWhileSending };
    for (const Case c : {Case::printerTakesAll, Case::dropAfterAllSent, Case::dropWhileSending}) {
        SCOPED_TRACE(int(c));
        make().awakeFromNib();
        auto p = makePrinter("P", QStringLiteral("Bar58"));
        advertise(p, kAddressA);
        controller->selectAccessory(0);
        // Four credits of 20 bytes let 80 of the 200 go before the printer grants more.
        driveReady(p); // four credits of 20 bytes
        QList<quint64> received, sent, held;
        QStringList failed;
        QObject::connect(controller.get(), &PrinterController::printJobReceived, [&](quint64 b) { received << b; });
        QObject::connect(controller.get(), &PrinterController::printJobSent, [&](quint64 b) { sent << b; });
        QObject::connect(controller.get(), &PrinterController::printJobHeld, [&](quint64 b, const QString &) { held << b; });
        QObject::connect(controller.get(), &PrinterController::printJobFailed,
                         [&](quint64 w, quint64 r, const QString &why) { failed << QStringLiteral("%1/%2 %3").arg(w).arg(r).arg(why); });

        // Bytes 0 to 199, so any loss or reordering shows in the comparison.
        QByteArray job(200, Qt::Uninitialized);
        for (int i = 0; i < job.size(); ++i)
            job[i] = char(i);
        RawClient client(controller->service()->boundPort());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.sendAll(job));
        if (c != Case::dropWhileSending) {
            client.endInput();
            // printJobReceived fires once the client has half-closed, with the full 200.
            ASSERT_TRUE(fake::runUntil([&] { return !received.isEmpty(); }));
            EXPECT_EQ(received, QList<quint64>{200});
        }
        // Four writes of 20 make 80 bytes sent, leaving 120 queued.
        ASSERT_TRUE(fake::runUntil([&] { return p->writes.size() == 4 && controller->jobQueuedBytes() == 120; }));
        // 80 bytes are at the printer: the connection stays open.
        EXPECT_EQ(client.end(), RawClient::End::open);
        EXPECT_TRUE(sent.isEmpty());

        auto printed = [&](size_t from) {
            QByteArray bytes;
            for (size_t i = from; i < p->writes.size(); ++i)
                bytes += p->writes[i].data;
            return bytes;
        };
        switch (c) {
        case Case::printerTakesAll:
            // Twenty more credits let the last six packets go. The client then sees a clean close.
            p->emitValue(QStringLiteral("FF03"), central::bytes({1, 20}));
            EXPECT_EQ(client.waitForEnd(), RawClient::End::closed);
            EXPECT_EQ(sent, QList<quint64>{200});
            EXPECT_EQ(printed(0), job);
            break;
        case Case::dropAfterAllSent: {
            fakeCentral->emitDisconnect(p, QZError{QStringLiteral("BlueZ"), 8, {}});
            // The whole job is held, and the client is neither closed nor reset.
            EXPECT_EQ(held, QList<quint64>{200});
            EXPECT_EQ(client.end(), RawClient::End::open);
            // Back again (the user picks it; the background search would too): sent whole.
            const size_t before = p->writes.size();
            controller->selectAccessory(0);
            driveReady(p);
            p->emitValue(QStringLiteral("FF03"), central::bytes({1, 20}));
            EXPECT_EQ(client.waitForEnd(), RawClient::End::closed);
            EXPECT_EQ(sent, QList<quint64>{200});
            EXPECT_EQ(printed(before), job);
            break;
        }
        case Case::dropWhileSending:
            fakeCentral->emitDisconnect(p, QZError{QStringLiteral("BlueZ"), 8, {}});
            // The client had not finished sending, so the job fails with a reset.
            EXPECT_EQ(client.waitForEnd(), RawClient::End::reset);
            ASSERT_EQ(failed.size(), 1);
            // "80/200": bytes written to the printer over bytes received.
            EXPECT_TRUE(failed[0].startsWith("80/200 ")) << failed[0].toStdString();
            EXPECT_TRUE(held.isEmpty());
            break;
        }
        EXPECT_EQ(failed.isEmpty(), c != Case::dropWhileSending);
        // Each case ends with no job in flight before the next controller is made.
        EXPECT_TRUE(fake::runUntil([&] { return !controller->jobInFlight(); }));
    }
}

// Back-pressure: the bridge holds at most its window (plus one read) of a job the
// printer is not taking; the sender is stopped by TCP; a stalled printer fails the job.
TEST_F(Controller, AStalledPrinterStopsTheSenderAndFailsTheJob)
{
    make(60.0, 0, [](PrinterController::Options &o) {
        // A 4096-byte window and a one-second stall time.
        o.windowBytes = 4096;
        o.stallSeconds = 1;
    }).awakeFromNib();
    auto p = makePrinter("P", QStringLiteral("Bar58"));
    advertise(p, kAddressA);
    controller->selectAccessory(0);
    driveReady(p); // four credits, then none
    QStringList failed;
    QObject::connect(controller.get(), &PrinterController::printJobFailed,
                     [&](quint64, quint64, const QString &why) { failed << why; });

    RawClient client(controller->service()->boundPort());
    ASSERT_TRUE(client.connected());
    // 256 KiB offered on each try. The socket takes only what its buffers hold.
    const QByteArray chunk(256 * 1024, '\x20');
    qint64 sent = 0, mostQueued = 0;
    int stuck = 0;
    fake::runUntil([&] {
        const qsizetype n = client.sendSome(chunk);
        sent += n;
        mostQueued = std::max<qint64>(mostQueued, qint64(controller->jobQueuedBytes()));
        // Twenty tries in a row that send nothing count as stopped by TCP.
        stuck = n == 0 ? stuck + 1 : 0;
        return stuck >= 20 || !failed.isEmpty();
    }, 20000);
    // The sender is stopped well before 16 MiB.
    EXPECT_LT(sent, 16 * 1024 * 1024);
    // The queue holds at most the window plus one 64 KiB read.
    EXPECT_LE(mostQueued, 4096 + 64 * 1024);
    EXPECT_GT(mostQueued, 0);
    // Nothing moves for a second: the job is given up and CUPS keeps it.
    EXPECT_EQ(client.waitForEnd(), RawClient::End::reset);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].contains("took no data")) << failed[0].toStdString();
}

// A slow printer is not a stalled one: credits that keep coming keep the job alive well
// past the stall time, whatever the time between reports.
TEST_F(Controller, ASlowPrinterThatKeepsTakingDataIsNotStalled)
{
    make(60.0, 0, [](PrinterController::Options &o) { o.stallSeconds = 1; }).awakeFromNib();
    auto p = makePrinter("P", QStringLiteral("Bar58"));
    advertise(p, kAddressA);
    controller->selectAccessory(0);
    driveReady(p); // packets of 20, four credits
    QStringList failed;
    QList<quint64> sent;
    QObject::connect(controller.get(), &PrinterController::printJobFailed,
                     [&](quint64, quint64, const QString &why) { failed << why; });
    QObject::connect(controller.get(), &PrinterController::printJobSent, [&](quint64 b) { sent << b; });
    QTimer grants;
    // Every 150 ms one more credit arrives.
    QObject::connect(&grants, &QTimer::timeout, [&] { p->emitValue(QStringLiteral("FF03"), central::bytes({1, 1})); });
    grants.start(150); // 16 more packets: about 2.4 s, over twice the stall time

    RawClient client(controller->service()->boundPort());
    ASSERT_TRUE(client.connected());
    // 400 bytes make 20 packets: four on the first credits, then one per grant.
    ASSERT_TRUE(client.sendAll(QByteArray(400, '\x20')));
    client.endInput();
    EXPECT_EQ(client.waitForEnd(), RawClient::End::closed);
    EXPECT_TRUE(failed.isEmpty()) << failed.join(',').toStdString();
    EXPECT_EQ(sent, QList<quint64>{400});
}

// The remembered printer is found whenever it appears: not there at start-up, lost
// later; a background scan with back-off finds it again. The user's own disconnect ends it.
TEST_F(Controller, FindsTheRememberedPrinterWheneverItAppearsUnlessTheUserDisconnected)
{
    QSettings().setValue(kKey, kAddressA);
    // A short start-up scan and a 0.02 s retry, so background scans come quickly.
    make(0.05, 0, [](PrinterController::Options &o) { o.retrySeconds = {0.02}; });
    QList<LinkNotice> notices;
    QObject::connect(controller.get(), &PrinterController::linkNoticeChanged,
                     [&](LinkNotice n, const QString &) { notices << n; });
    // Captures the controller's stdout prints so they do not reach the test output.
    testing::internal::CaptureStdout();
    controller->awakeFromNib();
    // Nothing advertises: the start-up scan ends, the notice says so, scans go on.
    ASSERT_TRUE(fake::runUntil([&] { return notices.contains(LinkNotice::printerNotFound); }));
    // After the not-found notice, background scans go on.
    ASSERT_TRUE(fake::runUntil([&] { return controller->reconnecting() && controller->iden().has_value(); }));

    auto p = makePrinter("P", QStringLiteral("Bar58"));
    // Waits for a running scan, so the advertisement below is seen.
    ASSERT_TRUE(fake::runUntil([&] { return controller->iden().has_value(); }));
    advertise(p, kAddressA);
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::connecting);
    driveReady(p);
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::connected);
    EXPECT_FALSE(controller->reconnecting());
    EXPECT_EQ(notices.last(), LinkNotice::none);

    // The link drops on its own: found and connected again.
    fakeCentral->emitDisconnect(p, QZError{QStringLiteral("BlueZ"), 8, {}});
    // A link drop starts background retrying and emits the retrying notice.
    EXPECT_EQ(notices.last(), LinkNotice::retrying);
    ASSERT_TRUE(fake::runUntil([&] { return controller->iden().has_value(); }));
    fakeCentral->calls.clear();
    advertise(p, kAddressA);
    EXPECT_TRUE(fakeCentral->calls.contains("connect P")) << fakeCentral->calls.join(',').toStdString();
    driveReady(p);
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::connected);

    // The user disconnects: no scan, no attempt, also when the printer advertises.
    controller->toggleCurrentAccessory();
    fakeCentral->calls.clear();
    // Waits 200 ms, longer than several retry periods.
    fake::runUntil([] { return false; }, 200);
    EXPECT_FALSE(controller->reconnecting());
    advertise(p, kAddressA);
    EXPECT_FALSE(fakeCentral->calls.contains("connect P"));
    EXPECT_EQ(controller->connectStatus(), ConnectStatus::disconnected);
    // Ends the stdout capture; its content is not checked.
    testing::internal::GetCapturedStdout();
}

// Stopping: a job still arriving is reset at once; one that has fully arrived gets the
// grace time to reach the printer and then ends cleanly.
TEST_F(Controller, ShutdownResetsAnIncompleteJobAndLetsAWholeOneFinish)
{
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole job" : "job still arriving");
        make().awakeFromNib();
        auto p = makePrinter("P", QStringLiteral("Bar58"));
        advertise(p, kAddressA);
        controller->selectAccessory(0);
        driveReady(p);
        RawClient client(controller->service()->boundPort());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.sendAll(QByteArray(100, 'x')));
        if (whole)
            client.endInput();
        // Waits until the job is in flight with bytes queued.
        ASSERT_TRUE(fake::runUntil([&] { return controller->jobInFlight() && controller->jobQueuedBytes() > 0; }));
        if (whole) {
            // Four writes sent and the client still open: 80 bytes are at the printer.
            ASSERT_TRUE(fake::runUntil([&] { return client.end() == RawClient::End::open && p->writes.size() == 4; }));
        }
        bool done = false;
        // A five-second grace time. done is called once shutdown finishes.
        controller->shutdown(5000, [&] { done = true; });
        // The port stops listening as soon as shutdown begins.
        EXPECT_FALSE(controller->service()->isListening());
        if (whole) {
            // A whole job with bytes left keeps shutdown from finishing.
            EXPECT_FALSE(done);
            // Twenty credits let the rest go, so the client closes cleanly.
            p->emitValue(QStringLiteral("FF03"), central::bytes({1, 20}));
            EXPECT_EQ(client.waitForEnd(), RawClient::End::closed);
        } else {
            EXPECT_EQ(client.waitForEnd(), RawClient::End::reset);
        }
        EXPECT_TRUE(fake::runUntil([&] { return done; }));
    }
}
