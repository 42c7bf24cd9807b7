// The printer message protocol end to end: requests built by the tasks go out through
// the accessory's chosen service driver to a virtual printer that answers the protocol;
// its answers come back as notifications split at arbitrary points and are read by a
// KVDataResolver installed as the accessory's resolver.
#include <gtest/gtest.h>

#include <algorithm>

#include "kvframe.h"
#include "kvresolver.h"
#include "qt_wait.h"
#include "qzbleaccessory.h"
#include "qzcentralmanager.h"
#include "virtual_platform.h"

namespace {

// Connects one virtual printer through the real central manager and accessory, and collects what
// the installed KVDataResolver parses into models and the bytes it skips.
struct Session {
    // Non-owning: it points at the central that manager takes over, so it stays valid as long as
    // manager lives.
    VirtualCentral *radio = nullptr;
    std::unique_ptr<QZCentralManager> manager;
    std::shared_ptr<QZBleAccessory> accessory;
    std::shared_ptr<KVDataResolver> resolver = std::make_shared<KVDataResolver>();
    std::vector<QZResolveModelPtr> models;
    QByteArray skipped;
    bool connected = false;

    explicit Session(const QString &spec)
    {
        QString error;
        auto central = createVirtualCentral(QStringList{spec}, {}, &error);
        EXPECT_TRUE(central) << error.toStdString();
        radio = central.get();
        manager = std::make_unique<QZCentralManager>(std::move(central));
        // The scan keeps the first accessory named Bar58, the name every spec in this file gives.
        const QString id = manager->startScan(0, [this](const std::shared_ptr<QZBleAccessory> &a) {
            if (!accessory && a->name() == "Bar58")
                accessory = a;
        }, {}, {}, {});
        EXPECT_TRUE(fake::runUntil([&] { return accessory != nullptr; }));
        manager->stopScan(id);
        if (!accessory)
            return;
        // Parsed models queue in arrival order; bytes the resolver cannot frame collect in
        // skipped, which a test expects to stay empty.
        resolver->setResolvedModelBlock([this](const QZResolveModelPtr &m) { models.push_back(m); });
        resolver->setHandleFailBlock([this](const QByteArray &b) { skipped += b; });
        accessory->setResolver(resolver);
        bool done = false;
        // Both outcomes end the wait, but only success sets connected, which each test asserts
        // before going on.
        accessory->connect([&] { connected = done = true; }, [&](const QZError &) { done = true; });
        EXPECT_TRUE(fake::runUntil([&] { return done; }));
    }
    ~Session()
    {
        if (accessory)
            accessory->disconnect();
    }
    std::shared_ptr<VirtualPrinter> printer() const { return radio->printers().at(0); }
    // Writes the task's bytes through whichever service driver the accessory chose for the
    // printer's service kind.
    void send(const QZSessionTask &task) { accessory->currentService()->writeDataImmutably(task.getTaskData()); }
    // Waits for a parsed model, removes it from the front of the queue and casts it. A timeout or
    // a model of another type gives null, which callers assert against.
    template <typename Model> std::shared_ptr<Model> next()
    {
        if (!fake::runUntil([&] { return !models.empty(); }))
            return nullptr;
        auto m = models.front();
        models.erase(models.begin());
        return std::dynamic_pointer_cast<Model>(m);
    }
};

class ProtocolThrough : public ::testing::TestWithParam<const char *> {};

TEST_P(ProtocolThrough, RequestsAreAnsweredAndReadBackTyped)
{
    // The protocol flag gives the printer a responder that answers requests. The same test runs
    // once per service kind named in the instantiation.
    Session s(QStringLiteral("name=Bar58,protocol,adv-interval=20,service=") + GetParam());
    ASSERT_TRUE(s.connected);
    ASSERT_TRUE(s.printer()->responder());

    s.send(KVSessionValTask(7, 1, "getval", KVValDensity));
    auto density = s.next<KVGetValResolveModel>();
    ASSERT_TRUE(density);
    EXPECT_EQ(density->type, KVValDensity);
    // 3 is the printer's starting density, and packageId repeats the id the request was sent with.
    EXPECT_EQ(density->unsignedValue(), 3u);
    EXPECT_EQ(density->packageId, 7);

    s.send(KVSessionValTask(8, 1, "setval", KVValDensity, KVDataFrame::byte(6)));
    auto set = s.next<KVSetValResolveModel>();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status(), 0);
    // Two requests are in flight at once, and their answers come back in send order.
    s.send(KVSessionValTask(9, 1, "getval", KVValPrintWidth));
    s.send(KVSessionValTask(10, 1, "getval", KVValDensity));
    auto width = s.next<KVGetValResolveModel>();
    auto changed = s.next<KVGetValResolveModel>();
    ASSERT_TRUE(width && changed);
    EXPECT_EQ(width->unsignedValue(), 384u);
    EXPECT_EQ(changed->unsignedValue(), 6u) << "the printer kept the new density";

    s.send(KVSessionDoTask(11, 1, "do", KVCmdHelper::doCmdType("job_complete")));
    auto done = s.next<KVDoResolveModel>();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->type, 24);
    EXPECT_EQ(done->status(), 0);

    KVMapContent options;
    options.setValue("id", "42");
    // The handshake carries a map whose id the printer repeats back; the remaining fields are what
    // the virtual printer announces.
    s.send(NorvikSessionHandshakeTask(12, 2, options.protocolDescription()));
    auto hello = s.next<NorvikHandshakeModel>();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->id(), "42");
    EXPECT_TRUE(hello->userPortEnable());
    EXPECT_EQ(hello->preferredPrintCompressType(), 2);
    EXPECT_TRUE(hello->supports().contains("print"));

    s.send(KVSessionGetProtocolVersionTask());
    auto version = s.next<KVProtocolVersionResolveModel>();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->version, VirtualProtocolResponder::kVersion);

    // report pushes an unsolicited status message, which arrives as an auto-response model
    // carrying the text.
    ASSERT_TRUE(s.printer()->report("device_status", "work_status:printing;err:5"));
    auto report = s.next<KVAutoResponseResolveModel>();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->type, KVCmdHelper::autoResponseCmdType("device_status"));
    const KVPrinterStatus status(report->stringValue());
    EXPECT_EQ(status.workStatus(), "printing");
    ASSERT_EQ(status.errors().size(), 1u);
    EXPECT_EQ(status.errors()[0].code, 5);

    EXPECT_TRUE(s.skipped.isEmpty()) << s.skipped.toHex().toStdString();
    EXPECT_TRUE(s.printer()->violations().isEmpty()) << s.printer()->violations().join('\n').toStdString();
    // The responder logs each request it answered, in order, so a request answered twice or missed
    // shows up here.
    EXPECT_EQ(s.printer()->responder()->answered,
              (QStringList{"getval density", "setval density", "getval print_width", "getval density", "do job_complete",
                           "handshake", "version"}));
}

INSTANTIATE_TEST_SUITE_P(Services, ProtocolThrough, ::testing::Values("ff00", "isse"));

TEST(ProtocolSwitch, OffByDefault)
{
    Session s(QStringLiteral("name=Bar58,adv-interval=20"));
    ASSERT_TRUE(s.connected);
    // Without the protocol flag there is no responder, and report refuses.
    EXPECT_EQ(s.printer()->responder(), nullptr);
    EXPECT_FALSE(s.printer()->report("device_status", "work_status:idle"));
}

} // namespace
