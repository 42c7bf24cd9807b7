// The link layer over the real Qt Bluetooth backend and Qt's own BlueZ D-Bus code,
// against the simulated BlueZ on a private bus: scanning, service choice for every kind,
// FF00's set-up, reads, the link's packet size, and what a lost link reports.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLowEnergyController>

#include <cstdio>
#include <memory>

#include "ble_service_write_with_response.h"
#include "bluez/simulated_bluez.h"
#include "fake_platform.h"
#include "ff00_ble_service.h"
#include "qt_platform.h"
#include "qzbleaccessory.h"
#include "qzcentralmanager.h"
#include "zp2200l_ble_service.h"

using kestrel_test::SimulatedBluez;

namespace {

const char *const kPrinters[] = {
    "name=Credit,address=DC:0D:30:00:00:01,service=ff00,mtu=300,credits=3,att-mtu=247",
    "name=Isse,address=DC:0D:30:00:00:02,service=isse",
    "name=Ffe0,address=DC:0D:30:00:00:03,service=ffe0",
    "name=Framed,address=DC:0D:30:00:00:04,service=framed",
    "address=DC:0D:30:00:00:05,service=ff00", // no name: never listed
    "name=Short,address=DC:0D:30:00:00:06,att-mtu=23,mtu=180,credits=8",
};

QString errorText(const std::optional<QZError> &e) { return e ? QStringLiteral("%1/%2").arg(e->domain).arg(e->code) : "none"; }

// One bus and simulator per test program (ctest runs every test in its own process);
// DBUS_SYSTEM_BUS_ADDRESS is set before Qt first opens the system bus.
class BluezEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(bluez.start(std::vector<std::string>(std::begin(kPrinters), std::end(kPrinters)), &error)) << error;
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(bluez.address()));
        qunsetenv("BLUETOOTH_FORCE_DBUS_LE_VERSION");
    }
    void TearDown() override { bluez.stop(); }
    SimulatedBluez bluez;
};
BluezEnvironment *environment = static_cast<BluezEnvironment *>(::testing::AddGlobalTestEnvironment(new BluezEnvironment));
SimulatedBluez &bluez() { return environment->bluez; }

int count(const std::string &text, const std::string &line)
{
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

class QtOnBluez : public ::testing::Test {
protected:
    void SetUp() override { manager = std::make_unique<QZCentralManager>(createQtBluetoothCentral()); }
    void TearDown() override
    {
        if (accessory)
            accessory->disconnect();
        if (!scan.isEmpty())
            manager->stopScan(scan);
    }

    // Scans (with the bridge's filter: a name and 6 bytes of manufacturer data) until the
    // printer with this name is found; the scan keeps running.
    bool discover(const QString &name)
    {
        scan = manager->startScan(
            0, [this](const std::shared_ptr<QZBleAccessory> &a) { found.push_back(a); }, {}, {},
            [](const QZPeripheralPtr &p, int, const QVariantMap &ad) {
                return p->name() && ad.value(QZAdvertisementManufacturerDataKey).toByteArray().size() >= 6;
            });
        const bool ok = fake::runUntil([&] {
            for (const auto &a : found)
                if (a->name() == name)
                    return true;
            return false;
        }, 10000);
        for (const auto &a : found)
            if (a->name() == name && !accessory)
                accessory = a;
        return ok;
    }
    bool connect(std::vector<QZBleServicePtr> services = {})
    {
        if (!services.empty())
            accessory->setServices(std::move(services));
        accessory->setConnectStatusListener([this](unsigned s) { events << QStringLiteral("status %1").arg(s); });
        accessory->setClosedBlock([this](QZAccessory *, const std::optional<QZError> &e) { events << "closed " + errorText(e); });
        QElapsedTimer clock;
        clock.start();
        accessory->connect([this] { events << "success"; }, [this](const QZError &e) { events << "failure " + errorText(e); });
        const bool done = fake::runUntil([&] { return events.contains("success") || !events.filter("failure").isEmpty(); }, 15000);
        connectMs = clock.nsecsElapsed() / 1e6;
        return done && events.contains("success");
    }
    // Writes the data and waits until its last progress report.
    bool print(const QByteArray &data)
    {
        bool finished = false;
        accessory->write(data, [&finished](const QZProgress &p) { finished = p.finished(); });
        return fake::runUntil([&] { return finished || events.filter("closed").size() > 0; }, 20000) && finished;
    }

    std::unique_ptr<QZCentralManager> manager;
    QString scan;
    std::vector<std::shared_ptr<QZBleAccessory>> found;
    std::shared_ptr<QZBleAccessory> accessory;
    QStringList events;
    double connectMs = 0;
};

QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xFF);
    return data;
}

} // namespace

TEST_F(QtOnBluez, ScanReportsNamedPrintersWithTheirManufacturerData)
{
    ASSERT_TRUE(discover("Framed")) << bluez().events();
    ASSERT_TRUE(fake::runUntil([&] { return found.size() >= 8; }));
    for (const auto &a : found) {
        EXPECT_FALSE(a->name().isEmpty());
        const QByteArray mfr = a->advertisementData().value(QZAdvertisementManufacturerDataKey).toByteArray();
        ASSERT_EQ(mfr.size(), 8);
        EXPECT_EQ(mfr.left(2), QByteArray::fromHex("FFFF")) << "company id, little-endian";
        EXPECT_EQ(mfr.left(7).right(5), QByteArray::fromHex("DC0D300000"));
        EXPECT_EQ(a->peripheral()->identifier(), QString::fromLatin1(mfr.right(6).toHex(':')).toUpper());
        EXPECT_LT(a->rssi(), 0);
    }
}

// Each kind is chosen by its driver and carries bytes in order; the device information
// is read once per connection.
TEST_F(QtOnBluez, EveryServiceKindIsChosenSetUpAndCarriesBytes)
{
    struct Case {
        const char *name;
        const char *address;
        const char *driver;
        bool frames;
    };
    const Case cases[] = {
        {"Credit", "DC:0D:30:00:00:01", "FF00BleService", false},
        {"Isse", "DC:0D:30:00:00:02", "StandardWriteWithResponseService", false},
        {"Ffe0", "DC:0D:30:00:00:03", "FFE0BleService", false},
        {"Framed", "DC:0D:30:00:00:04", "ZP2200lBleService", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        accessory.reset();
        events.clear();
        ASSERT_TRUE(discover(c.name));
        manager->stopScan(scan);
        scan.clear();
        ASSERT_TRUE(connect({std::make_shared<FF00BleService>(), std::make_shared<StandardWriteWithResponseService>(),
                             std::make_shared<FFE0BleService>(), std::make_shared<ZP2200lBleService>()}))
            << events.join(", ").toStdString() << bluez().events();
        std::printf("[ measure ] connect to %s through Qt and the simulated BlueZ: %.1f ms (20 ms simulated connect delay)\n",
                    c.name, connectMs);
        ASSERT_TRUE(accessory->currentService());
        EXPECT_STREQ(accessory->currentService()->metaObject()->className(), c.driver);
        if (auto ff00 = std::dynamic_pointer_cast<FF00BleService>(accessory->currentService())) {
            EXPECT_EQ(ff00->mtu(), 300) << "packet size from FF03";
            EXPECT_EQ(ff00->process(), FF00BleService::ProcessReady);
        }
        const QByteArray data = pattern(3000);
        const std::string before = bluez().received(c.address);
        if (c.frames) {
            QByteArray frames;
            for (qsizetype at = 0; at < data.size(); at += 200)
                frames += QByteArray::fromHex("0003") + char(qMin<qsizetype>(200, data.size() - at)) + data.mid(at, 200);
            accessory->write(frames, {});
        } else {
            EXPECT_TRUE(print(data)) << events.join(", ").toStdString();
        }
        ASSERT_TRUE(fake::runUntil([&] { return bluez().received(c.address).size() >= before.size() + 3000; }, 20000));
        EXPECT_EQ(bluez().received(c.address).substr(before.size()), data.toStdString());
        const std::string log = bluez().events();
        EXPECT_EQ(count(log, std::string("read ") + c.address + " 00002a29"), 1) << "device information read once";
        EXPECT_EQ(count(log, std::string("read ") + c.address + " 00002a24"), 1);
        accessory->disconnect();
    }
    EXPECT_EQ(bluez().events().find("write-failed"), std::string::npos) << "no packet longer than the link";
}

// A printer that asks for packets longer than the link carries gets packets cut to the
// link (ATT MTU 247 -> 244 bytes; 23 -> 20), and every byte arrives.
TEST_F(QtOnBluez, PacketsNeverExceedTheLink)
{
    for (const auto &[name, address, limit] :
         {std::tuple{"Credit", "DC:0D:30:00:00:01", 244}, std::tuple{"Short", "DC:0D:30:00:00:06", 20}}) {
        SCOPED_TRACE(name);
        accessory.reset();
        events.clear();
        ASSERT_TRUE(discover(name));
        ASSERT_TRUE(connect()) << events.join(", ").toStdString();
        EXPECT_EQ(accessory->peripheral()->maximumWriteValueLength(QZWriteType::withoutResponse), limit);
        EXPECT_EQ(accessory->peripheral()->maximumWriteValueLength(QZWriteType::withResponse), 512);
        const std::string before = bluez().received(address);
        const QByteArray data = pattern(2000);
        ASSERT_TRUE(print(data)) << events.join(", ").toStdString();
        ASSERT_TRUE(fake::runUntil([&] { return bluez().received(address).size() >= before.size() + 2000; }));
        EXPECT_EQ(bluez().received(address).substr(before.size()), data.toStdString());
        accessory->disconnect();
    }
    EXPECT_EQ(bluez().events().find("write-failed"), std::string::npos) << bluez().events();
}

// BlueZ says only Connected=false; the owner still hears of a lost link, with an error.
TEST_F(QtOnBluez, ALostLinkIsReportedAsALoss)
{
    ASSERT_TRUE(discover("Isse"));
    ASSERT_TRUE(connect());
    events.clear();
    ASSERT_TRUE(bluez().control("DropLink", {"string:DC:0D:30:00:00:02"}));
    ASSERT_TRUE(fake::runUntil([&] { return events.contains("status 0"); }));
    ASSERT_EQ(events.size(), 2) << events.join(", ").toStdString();
    EXPECT_EQ(events[0], "closed QLowEnergyController/" + QString::number(int(QLowEnergyController::RemoteHostClosedError)));
    EXPECT_EQ(events[1], "status 0");
}

// The radio does not scan beside a link: a connect pauses the scan, and it resumes for
// the scan task still waiting once the link has ended.
TEST_F(QtOnBluez, TheRadioScanPausesWhileAPrinterIsConnected)
{
    ASSERT_TRUE(discover("Isse"));
    const auto on = [] { return count(bluez().events(), "discovery on"); };
    const auto off = [] { return count(bluez().events(), "discovery off"); };
    ASSERT_EQ(on(), 1);
    ASSERT_TRUE(connect());
    ASSERT_TRUE(fake::runUntil([&] { return off() == 1; })) << bluez().events();
    EXPECT_TRUE(manager->scanning()) << "the scan task is still there";
    accessory->disconnect();
    ASSERT_TRUE(fake::runUntil([&] { return on() == 2; })) << bluez().events();
    manager->stopScan(scan);
    scan.clear();
    EXPECT_TRUE(fake::runUntil([&] { return off() == 2; })) << bluez().events();
}

// Switching the adapter off ends the link with the radio's own close.
TEST_F(QtOnBluez, RadioOffClosesTheLink)
{
    ASSERT_TRUE(discover("Isse"));
    ASSERT_TRUE(connect());
    events.clear();
    ASSERT_TRUE(bluez().control("SetPowered", {"boolean:false"}));
    // The link's end and the adapter's state are separate signals: wait for both.
    ASSERT_TRUE(fake::runUntil([&] { return events.contains("status 0") && !manager->isBlePowerOn(); })) << bluez().events();
    EXPECT_TRUE(events.filter("closed").size() == 1) << events.join(", ").toStdString();
}
