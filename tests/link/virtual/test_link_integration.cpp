// The link layer against virtual printers: scan, connect, set up and print a real
// filter job through each service kind, and the outcome of each fault switch.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "ble_service_write_with_response.h"
#include "fake_platform.h"
#include "ff00_ble_service.h"
#include "process.h"
#include "qt_print.h"
#include "qzbleaccessory.h"
#include "qzcentralmanager.h"
#include "raster_fixture.h"
#include "virtual_platform.h"
#include "zp2200l_ble_service.h"

namespace {

using kestrel_test::RasterPage;
using kestrel_test::trimmed;

// Turns an optional error into "domain/code", or "none", for the event strings compared below.
QString errorText(const std::optional<QZError> &e) { return e ? QStringLiteral("%1/%2").arg(e->domain).arg(e->code) : "none"; }

// One receipt page through the real filter, once for all tests.
struct FilterJob {
    // The page is written as a raster file and run through the FILTER program. Its stdout is the
    // job every print test feeds; on failure error is set, so tests can assert instead of feeding
    // garbage.
    RasterPage page = kestrel_test::receipt_page(384, 2400, 7);
    QByteArray bytes;
    std::string error;

    FilterJob()
    {
        QTemporaryDir dir;
        const std::string raster = (dir.path() + "/job.ras").toStdString();
        if (!kestrel_test::write_raster_file(raster, {page})) {
            error = "cannot write the raster";
            return;
        }
        kestrel_test::Process filter;
        filter.argv = {FILTER, "1", "user", "receipt", "1", "", raster};
        // The filter is given its PPD through the PPD environment variable.
        filter.env["PPD"] = PPD_DIR "/tern58.ppd";
        filter.work_dir = dir.path().toStdString();
        const kestrel_test::ProcessResult r = filter.run();
        // On a non-zero exit the output is still kept, so callers must check error first.
        if (r.exit_code != 0)
            error = "filter failed: " + r.err;
        bytes = QByteArray::fromStdString(r.out);
    }
};

// The function-local static runs the filter on first use only and shares the result across all
// tests.
const FilterJob &job()
{
    static const FilterJob j;
    return j;
}

// The job as framed frames for the four-characteristic service: an ssid frame, then the
// print data in command frames of at most 255 bytes.
QByteArray framed(const QByteArray &data)
{
    // An ssid frame 00 00 04 with payload "home" comes first. Each 255-byte slice of data then
    // follows as a command frame 00 03 with its length; for example, 600 bytes give frames of 255,
    // 255 and 90.
    QByteArray out = QByteArray::fromHex("000004") + "home";
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray part = data.mid(at, 255);
        out += QByteArray::fromHex("0003") + char(part.size()) + part;
    }
    return out;
}

// A central manager over a virtual central, and one accessory with everything it reports.
class Link {
public:
    // The virtual central is built from printer spec strings. radio keeps a raw pointer to it
    // before ownership moves into the manager, so tests can reach the printers and the radio
    // switch.
    explicit Link(const QStringList &specs)
    {
        QString error;
        auto central = createVirtualCentral(specs, {}, &error);
        EXPECT_TRUE(central) << error.toStdString();
        radio = central.get();
        manager = std::make_unique<QZCentralManager>(std::move(central));
    }
    ~Link()
    {
        // Disconnects the chosen accessory so that no connection outlives the test.
        if (accessory)
            accessory->disconnect();
    }
    std::shared_ptr<VirtualPrinter> printer(int i = 0) const { return radio->printers().at(i); }

    // Scans until the printer called `name` is found; every accessory found is kept.
    bool discover(const QString &name)
    {
        // The scan callback collects every accessory reported. runUntil turns the event loop until
        // one of them has the name or the wait runs out.
        const QString id = manager->startScan(0, [this](const std::shared_ptr<QZBleAccessory> &a) { found.push_back(a); }, {}, {}, {});
        const bool ok = fake::runUntil([&] {
            return std::any_of(found.begin(), found.end(), [&](const auto &a) { return a->name() == name; });
        });
        manager->stopScan(id);
        // The first accessory with the name is chosen; one already chosen is not replaced.
        for (const auto &a : found)
            if (a->name() == name && !accessory)
                accessory = a;
        return ok;
    }
    void connect(double timeout = 5)
    {
        // Timeout is in seconds. Status changes, closes and the connect result are recorded as
        // text in events, in order of arrival.
        accessory->setConnectTimeout(timeout);
        accessory->setConnectStatusListener([this](unsigned s) { events << QStringLiteral("status %1").arg(s); });
        accessory->setClosedBlock([this](QZAccessory *a, const std::optional<QZError> &e) {
            events << QStringLiteral("closed %1 status %2").arg(errorText(e)).arg(a->connectStatus());
        });
        accessory->connect([this] { events << "success"; }, [this](const QZError &e) { events << "failure " + errorText(e); });
    }
    // Waits for either result, then returns true only for success.
    bool connected() { return fake::runUntil([&] { return events.contains("success") || !events.filter("failure").isEmpty(); }) && events.contains("success"); }
    bool waitFor(const QString &event, int timeoutMs = 5000)
    {
        return fake::runUntil([&] { return events.contains(event); }, timeoutMs);
    }

    // Writes `data` in blocks of `block` bytes, one block per turn of the event loop, as
    // a print port hands on what its socket reads; `done` counts blocks fully reported.
    void feed(const QByteArray &data, qsizetype block)
    {
        // All blocks are cut up front. feedNext() writes one and queues the next with a zero-delay
        // timer, so each block goes on its own turn of the loop.
        for (qsizetype at = 0; at < data.size(); at += block)
            blocks.push_back(data.mid(at, block));
        feedNext();
    }
    int done = 0;
    QStringList progress;

    VirtualCentral *radio = nullptr;
    std::unique_ptr<QZCentralManager> manager;
    std::vector<std::shared_ptr<QZBleAccessory>> found;
    std::shared_ptr<QZBleAccessory> accessory;
    QStringList events;

private:
    void feedNext()
    {
        if (next_ >= blocks.size())
            return;
        const QByteArray &b = blocks[next_++];
        // Every report is recorded as completed/total; done counts the blocks whose reports
        // reached finished.
        accessory->write(b, [this](const QZProgress &p) {
            progress << QStringLiteral("%1/%2").arg(p.completedUnitCount).arg(p.totalUnitCount);
            if (p.finished())
                ++done;
        });
        // The manager is the timer's context, so a pending feed is dropped once the manager is
        // destroyed.
        QTimer::singleShot(0, manager.get(), [this] { feedNext(); });
    }
    std::vector<QByteArray> blocks;
    size_t next_ = 0;
};

// spec is appended to the printer's spec string. An empty services keeps the accessory's default
// list, frames wraps the job with framed(), and reportsProgress is false for the framed driver,
// which reports none.
struct Kind {
    const char *name;
    QString spec;
    std::function<std::vector<QZBleServicePtr>()> services; // none: the accessory's default list
    bool frames = false;
    bool reportsProgress = true;
};

// Lets gtest print a parameter by its name.
void PrintTo(const Kind &kind, std::ostream *os) { *os << kind.name; }

class PrintThrough : public ::testing::TestWithParam<Kind> {};

} // namespace

TEST_P(PrintThrough, ARealJobArrivesWholeAndDecodesToItsPage)
{
    ASSERT_TRUE(job().error.empty()) << job().error;
    ASSERT_GT(job().bytes.size(), 4096 * 3) << "the job should span several blocks";
    const Kind &kind = GetParam();
    // Two printers advertise and only "Bar58" is connected, so it is printer index 1 below.
    Link link({"name=Other,service=none,adv-interval=20", "name=Bar58,address=DC:0D:30:11:22:33,adv-interval=20," + kind.spec});
    ASSERT_TRUE(link.discover("Bar58"));
    // The last six bytes of the manufacturer data equal the address given in the spec.
    EXPECT_EQ(link.accessory->advertisementData().value(QZAdvertisementManufacturerDataKey).toByteArray().right(6),
              QByteArray::fromHex("DC0D30112233"));
    if (kind.services)
        link.accessory->setServices(kind.services());
    link.connect();
    ASSERT_TRUE(link.connected()) << link.events.join(", ").toStdString();
    EXPECT_EQ(link.events, (QStringList{"status 1", "status 2", "success"}));

    const QByteArray data = kind.frames ? framed(job().bytes) : job().bytes;
    link.feed(data, 4096);
    auto p = link.printer(1);
    // The printer's received bytes are compared with the unframed job, since framing is stripped
    // before the printer sees it.
    ASSERT_TRUE(fake::runUntil([&] { return p->received().size() >= job().bytes.size(); }, 30000))
        << p->received().size() << " of " << job().bytes.size();
    EXPECT_EQ(p->received(), job().bytes) << "every byte, in order";
    EXPECT_TRUE(p->violations().isEmpty()) << p->violations().join('\n').toStdString();
    EXPECT_TRUE(p->decoderStatus().ok()) << p->decoderStatus().message;
    ASSERT_EQ(p->pages().size(), 1u);
    EXPECT_EQ(p->pages()[0].width(), 384u);
    EXPECT_EQ(p->pages()[0].bits, trimmed(job().page));
    if (kind.reportsProgress) {
        // Blocks are rounded up, and the last report equals its own block size. For example, 10000
        // bytes give 3 blocks, with the last report "1808/1808".
        const int blocks = int((data.size() + 4095) / 4096);
        ASSERT_TRUE(fake::runUntil([&] { return link.done == blocks; })) << link.done << " of " << blocks;
        EXPECT_EQ(link.progress.last(), QStringLiteral("%1/%1").arg(data.size() - qsizetype(blocks - 1) * 4096));
    }
    if (kind.frames) {
        ASSERT_FALSE(p->writes().empty());
        EXPECT_EQ(p->writes().front().characteristic, QZUUID::fromString("ACA0EF7C-EEAA-48AD-9508-19A6CEF6B356"));
        EXPECT_EQ(p->writes().front().data, "home");
        // The last acknowledgement may still be on its way when the last byte has landed.
        const quint64 frames = quint64(1 + (job().bytes.size() + 254) / 255);
        // The count is first awaited and then checked for equality, so an extra acknowledgement
        // would still fail.
        EXPECT_TRUE(fake::runUntil([&] { return p->stats().acks >= frames; }));
        EXPECT_EQ(p->stats().acks, frames) << "one acknowledged write per frame";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PrintThrough,
    ::testing::Values(
        // Credits come back one connection interval after the packets they pay for.
        Kind{"ff00", "service=ff00,mtu=180,credits=12,interval=7.5,per-interval=6,grant-delay=7.5", {}},
        Kind{"ff00_grant_per_4", "service=ff00,mtu=244,credits=8,grant=4", {}},
        // Packets the printer asks for that the link cannot carry are cut to the link.
        Kind{"ff00_att_mtu_below_packet_size", "service=ff00,mtu=300,credits=8,att-mtu=247", {}},
        Kind{"isse", "service=isse,pps=2000,ack-delay=1", {}},
        Kind{"ffe0", "service=ffe0", [] { return std::vector<QZBleServicePtr>{std::make_shared<FFE0BleService>()}; }},
        Kind{"framed", "service=framed", [] { return std::vector<QZBleServicePtr>{std::make_shared<ZP2200lBleService>()}; }, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A printer that never accepts the connection, with a 0.2 s timeout: status goes 1 then 0, connect
// fails with code 1, and the pending connection is cancelled.
TEST(LinkFaults, NoConnectFailsAtTheTimeOut)
{
    Link link({"name=Mute,no-connect,adv-interval=20"});
    ASSERT_TRUE(link.discover("Mute"));
    link.connect(0.2);
    ASSERT_TRUE(link.waitFor("failure qz.ble.connect/1"));
    EXPECT_EQ(link.events, (QStringList{"status 1", "status 0", "failure qz.ble.connect/1"}));
    EXPECT_EQ(link.printer()->state(), QZPeripheralState::disconnected) << "the waiting connect was cancelled";
}

// The printer drops the link after 5000 bytes. The close comes with the platform error while
// status is still 2, then status 0. What arrived is an unbroken prefix of the job between 5000 and
// 5179 bytes, and the driver is gone.
TEST(LinkFaults, DropAfterClosesWithThePlatformErrorThenStatusZero)
{
    Link link({"name=Drop,credits=8,drop-after=5000,adv-interval=20"});
    ASSERT_TRUE(link.discover("Drop"));
    link.connect();
    ASSERT_TRUE(link.connected());
    link.events.clear();
    link.feed(job().bytes, 4096);
    ASSERT_TRUE(link.waitFor("status 0"));
    EXPECT_EQ(link.events, (QStringList{"closed CBErrorDomain/6 status 2", "status 0"}));
    const QByteArray &got = link.printer()->received();
    EXPECT_GE(got.size(), 5000);
    EXPECT_LT(got.size(), 5000 + 180);
    EXPECT_EQ(got, job().bytes.left(got.size()));
    EXPECT_FALSE(link.accessory->currentService()) << "the driver was dropped with its queue";
}

TEST(LinkFaults, RadioOffWhileConnectedGivesStatusZeroThenClosed)
{
    Link link({"name=Radio,adv-interval=20"});
    ASSERT_TRUE(link.discover("Radio"));
    link.connect();
    ASSERT_TRUE(link.connected());
    link.events.clear();
    link.radio->setRadioOn(false);
    // The order is reversed from a drop: status 0 comes first, then the close with status 0.
    ASSERT_TRUE(link.waitFor("closed QZErrorDomain/1 status 0"));
    EXPECT_EQ(link.events, (QStringList{"status 0", "closed QZErrorDomain/1 status 0"}));
}

// The printer refuses its third write, and the driver resends it without another write() call.
// 1000 bytes in 127-byte chunks give eight reports, and the refused chunk is not reported twice.
TEST(LinkFaults, RefusedAcknowledgementIsSentAgainByItself)
{
    Link link({"name=Nack,service=isse,nack-at=3,adv-interval=20"});
    ASSERT_TRUE(link.discover("Nack"));
    link.connect();
    ASSERT_TRUE(link.connected());
    auto p = link.printer();
    const QByteArray first = job().bytes.left(1000);
    link.feed(first, 1000);
    // The third chunk is refused; it goes again without another write to push it.
    ASSERT_TRUE(fake::runUntil([&] { return link.done == 1; }));
    EXPECT_EQ(p->stats().nacks, 1u);
    EXPECT_EQ(p->received(), first);
    EXPECT_EQ(p->writes()[2].data, p->writes()[3].data) << "the refused chunk went again";
    // 7 × 127 = 889; the last chunk holds 111 bytes.
    EXPECT_EQ(link.progress, (QStringList{"127/1000", "254/1000", "381/1000", "508/1000", "635/1000", "762/1000", "889/1000",
                                          "1000/1000"}));
}

// Each poll moves nackAt to the next write's index (acks + nacks + 1), so every resend of the
// second chunk is refused. After kMaxResends resends the connection closes with qz.ble.write/0,
// status 0 first, and only the first chunk arrives.
TEST(LinkFaults, AChunkRefusedAgainAndAgainFailsTheJobVisibly)
{
    Link link({"name=Nack,service=isse,adv-interval=20"});
    ASSERT_TRUE(link.discover("Nack"));
    link.connect();
    ASSERT_TRUE(link.connected());
    auto p = link.printer();
    link.events.clear();
    p->faults().nackAt = 2;
    // Every attempt of the second chunk is the second write of a fresh count: refuse them all.
    link.feed(job().bytes.left(1000), 1000);
    ASSERT_TRUE(fake::runUntil([&] {
        if (p->stats().nacks > 0)
            p->faults().nackAt = qint64(p->stats().acks + p->stats().nacks + 1);
        return link.events.contains("status 0");
    }));
    EXPECT_EQ(link.events, (QStringList{"status 0", "closed qz.ble.write/0 status 0"}));
    EXPECT_EQ(p->stats().nacks, quint64(QZBleService::kMaxResends + 1));
    EXPECT_EQ(p->received(), job().bytes.left(127)) << "nothing after the refused chunk";
}

TEST(LinkFaults, WithoutCreditsBytesWaitInTheQueue)
{
    // The printer grants 4 credits, then stops granting after 4 more.
    Link link({"name=Stingy,credits=4,stop-credits-after=4,adv-interval=20"});
    ASSERT_TRUE(link.discover("Stingy"));
    link.connect();
    ASSERT_TRUE(link.connected());
    auto driver = std::dynamic_pointer_cast<FF00BleService>(link.accessory->currentService());
    ASSERT_TRUE(driver);
    auto p = link.printer();
    link.feed(job().bytes.left(4096), 4096);
    // Four credits, then four more for the first four packets, then none.
    ASSERT_TRUE(fake::runUntil([&] { return p->stats().packets == 8 && driver->credit() == 0 && p->stats().creditsGranted == 8; }));
    ASSERT_TRUE(fake::runUntil([&] { return link.progress.size() == 8; }));
    // Eight reports end at 1440 bytes; the rest of the block waits in the driver's data() queue.
    EXPECT_EQ(link.progress.last(), "1440/4096");
    EXPECT_EQ(driver->data(), job().bytes.mid(1440, 4096 - 1440)) << "the rest waits in the queue";
    EXPECT_EQ(p->received(), job().bytes.left(1440));
    // A grant lets it go on.
    ASSERT_TRUE(p->grantCredits(255));
    ASSERT_TRUE(fake::runUntil([&] { return link.done == 1; }));
    EXPECT_EQ(p->received(), job().bytes.left(4096));
}

// Each case ends with status 1, then 0, then the failure. A missing characteristic gives code 3
// and a missing service code 2; FF00 without FF03 gives code 1 at the 0.3 s timeout.
TEST(LinkFaults, MissingPiecesFailTheConnectionWithTheirCode)
{
    const struct {
        QString spec;
        std::function<std::vector<QZBleServicePtr>()> services;
        QString failure;
    } cases[] = {
        {"service=isse,omit=49535343-8841-43F4-A8D4-ECBE34729BB3", {}, "failure qz.ble.connect/3"},
        {"service=ffe0,omit=0000", [] { return std::vector<QZBleServicePtr>{std::make_shared<FFE0BleService>()}; }, "failure qz.ble.connect/3"},
        {"service=framed,omit=42B8DF34-94E5-4D8C-A978-D9745546B7BF",
         [] { return std::vector<QZBleServicePtr>{std::make_shared<ZP2200lBleService>()}; }, "failure qz.ble.connect/3"},
        {"service=none", {}, "failure qz.ble.connect/2"},
        // FF00 without its status characteristic never becomes ready.
        {"service=ff00,omit=FF03", {}, "failure qz.ble.connect/1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec.toStdString());
        Link link({"name=Part,adv-interval=20," + c.spec});
        ASSERT_TRUE(link.discover("Part"));
        if (c.services)
            link.accessory->setServices(c.services());
        link.connect(0.3);
        ASSERT_TRUE(link.waitFor(c.failure)) << link.events.join(", ").toStdString();
        EXPECT_EQ(link.events, (QStringList{"status 1", "status 0", c.failure}));
    }
}

TEST(LinkFaults, NamelessPrinterIsNeverDiscovered)
{
    Link link({"address=DC:0D:30:00:00:01,adv-interval=20", "name=Named,adv-interval=20"});
    const QString id = link.manager->startScan(0, [&](const std::shared_ptr<QZBleAccessory> &a) { link.found.push_back(a); }, {}, {}, {});
    // The nameless printer advertises at least five times while at least five reports arrive. Each
    // report must be the named printer.
    ASSERT_TRUE(fake::runUntil([&] { return link.printer(0)->stats().advertisements >= 5 && link.found.size() >= 5; }));
    link.manager->stopScan(id);
    for (const auto &a : link.found)
        EXPECT_EQ(a->name(), "Named");
}
