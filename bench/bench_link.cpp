// The link layer's write path against virtual printers.
//
// CreditDriver: the credit-based driver (FF00) writing one block to a printer that
// grants credits as soon as packets are written; bytes per second and CPU time per MB.
// The cost per byte must not grow with the block: 64 KiB and 10 MB blocks.
//
// LinkUtilisation: a printer paced like a fast real link, its packets delivered at the
// modelled rate; the bytes delivered per second over what the link can carry at best.
// The best for credits is packets x packet size per second; for an acknowledged service
// it is one chunk per round trip (a packet's time on the link plus the acknowledgement
// delay), since the next chunk may only leave after the acknowledgement.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>

#include "ble_service_write_with_response.h"
#include "qzbleaccessory.h"
#include "qzcentralmanager.h"
#include "virtual_platform.h"

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs the event loop until the condition holds, sleeping while nothing is due (a
// waking timer only bounds the wait), so CPU time counts work and not polling.
template <typename Condition> bool runUntil(Condition condition, int timeoutMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(50);
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QByteArray payload(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &c : out) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 16);
    }
    return out;
}

// One connected accessory over one virtual printer.
struct Session {
    VirtualCentral *radio = nullptr;
    std::unique_ptr<QZCentralManager> manager;
    std::shared_ptr<QZBleAccessory> accessory;
    std::string error;

    // `services`: the accessory's candidate drivers; none keeps its default list.
    explicit Session(const QString &spec, std::vector<QZBleServicePtr> services = {})
    {
        VirtualCentralOptions options;
        options.keepInMemory = false; // only the count of bytes matters here
        options.decode = false;
        QString why;
        auto central = createVirtualCentral(QStringList{"name=Bench," + spec}, options, &why);
        if (!central) {
            error = why.toStdString();
            return;
        }
        radio = central.get();
        manager = std::make_unique<QZCentralManager>(std::move(central));
        const QString id = manager->startScan(0, [this](const std::shared_ptr<QZBleAccessory> &a) {
            if (!accessory)
                accessory = a;
        }, {}, {}, {});
        if (!runUntil([&] { return accessory != nullptr; }, 5000)) {
            error = "printer not found";
            return;
        }
        manager->stopScan(id);
        if (!services.empty())
            accessory->setServices(std::move(services));
        bool done = false, ok = false;
        accessory->connect([&] { done = ok = true; }, [&](const QZError &) { done = true; });
        if (!runUntil([&] { return done; }, 15000) || !ok)
            error = "connection failed";
    }
    ~Session()
    {
        if (accessory)
            accessory->disconnect();
    }
    VirtualPrinter &printer() const { return *radio->printers().front(); }
};

void CreditDriver(benchmark::State &state)
{
    Session s(QStringLiteral("service=ff00,mtu=180,credits=128,credit-policy=immediate"));
    if (!s.error.empty())
        return state.SkipWithError(s.error.c_str());
    const QByteArray block = payload(state.range(0));
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        bool finished = false;
        s.accessory->write(block, [&](const QZProgress &p) { finished = p.finished(); });
        if (!runUntil([&] { return finished; }))
            return state.SkipWithError("the write did not finish");
    }
    const double mb = double(state.iterations()) * double(block.size()) / 1e6;
    state.SetBytesProcessed(state.iterations() * block.size());
    state.counters["cpu_ms_per_MB"] = (processCpuSeconds() - cpuStart) * 1e3 / mb;
    if (!s.printer().violations().isEmpty())
        state.SkipWithError(qPrintable(s.printer().violations().first()));
}
BENCHMARK(CreditDriver)->Arg(64 << 10)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bytes delivered per second at the printer over the best the link allows.
void utilisation(benchmark::State &state, const QString &spec, double capacityBytesPerSecond, qsizetype size,
                 std::vector<QZBleServicePtr> services = {})
{
    Session s(spec, std::move(services));
    if (!s.error.empty())
        return state.SkipWithError(s.error.c_str());
    const QByteArray data = payload(size);
    double seconds = 0;
    for (auto _ : state) {
        const quint64 start = s.printer().stats().bytes;
        QElapsedTimer clock;
        clock.start();
        // As a print port hands it on: 4 KiB blocks, all queued at once.
        for (qsizetype at = 0; at < data.size(); at += 4096)
            s.accessory->write(data.mid(at, 4096), {});
        if (!runUntil([&] { return s.printer().stats().bytes - start >= quint64(size); }))
            return state.SkipWithError("not everything arrived");
        const double elapsed = double(clock.nsecsElapsed()) * 1e-9;
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    const double delivered = double(state.iterations()) * double(size) / seconds;
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["capacity_Bps"] = capacityBytesPerSecond;
    state.counters["delivered_Bps"] = delivered;
    state.counters["utilisation_pct"] = 100.0 * delivered / capacityBytesPerSecond;
    if (!s.printer().violations().isEmpty())
        state.SkipWithError(qPrintable(s.printer().violations().first()));
}

// 2M PHY, 180-byte packets at 1000 per second: 1.44 Mbit/s of payload.
void Utilisation_FF00_Rate(benchmark::State &state)
{
    utilisation(state, "service=ff00,mtu=180,credits=10,pps=1000", 1000.0 * 180, 256 << 10);
}
// The same rate as 15 ms connection events of 15 packets; grants return one interval later.
void Utilisation_FF00_Interval(benchmark::State &state)
{
    utilisation(state, "service=ff00,mtu=180,credits=40,interval=15,per-interval=15,grant-delay=15", 15 * 180 / 0.015,
                256 << 10);
}
// Acknowledged, 127-byte chunks; the acknowledgement comes one 15 ms connection interval
// after the chunk's 1 ms on the link.
void Utilisation_ISSE(benchmark::State &state)
{
    utilisation(state, "service=isse,pps=1000,ack-delay=15", 127 / 0.016, 16 << 10);
}
// Acknowledged, 185-byte chunks, the same link.
void Utilisation_FFE0(benchmark::State &state)
{
    utilisation(state, "service=ffe0,pps=1000,ack-delay=15", 185 / 0.016, 16 << 10, {std::make_shared<FFE0BleService>()});
}
BENCHMARK(Utilisation_FF00_Rate)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Utilisation_FF00_Interval)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Utilisation_ISSE)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Utilisation_FFE0)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
