// Filter benchmarks on a long 80 mm receipt:
//  - the page encoder in process against plain LZO1X-1 plus CRC-32 of the same bytes;
//  - whole filter processes, ours (both builds) against CUPS's rastertolabel.
// Run: build/bench/bench_filter   (or with --benchmark_repetitions=5)
#include <benchmark/benchmark.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crc32.h"
#include "norvik_model.h"
#include "norvik_msg.h"
#include "norvik_raster.h"

namespace {
// One page: its CUPS header and its bits, cupsBytesPerLine × cupsHeight bytes stored row after
// row.
struct Raster {
    cups_page_header2_t header{};
    std::vector<uint8_t> bits;
};

const Raster &receipt()
{
    // Read once on first use and shared by all benchmarks; a missing file or page ends the process
    // with status 1 instead of measuring empty data.
    static Raster r = [] {
        Raster raster;
        int fd = open(BENCH_RASTER, O_RDONLY);
        if (fd < 0) {
            fprintf(stderr, "cannot open %s\n", BENCH_RASTER);
            exit(1);
        }
        cups_raster_t *in = cupsRasterOpen(fd, CUPS_RASTER_READ);
        if (!in || !cupsRasterReadHeader2(in, &raster.header)) {
            fprintf(stderr, "no raster page in %s\n", BENCH_RASTER);
            exit(1);
        }
        raster.bits.resize(static_cast<size_t>(raster.header.cupsBytesPerLine) * raster.header.cupsHeight);
        cupsRasterReadPixels(in, raster.bits.data(), static_cast<unsigned>(raster.bits.size()));
        cupsRasterClose(in);
        close(fd);
        return raster;
    }();
    return r;
}

// The encoder writes to standard output: send it to /dev/null for the measurement.
struct QuietStdout {
    // saved is initialised before the constructor body redirects fd 1, so it holds the real
    // standard output for the destructor to restore.
    int saved = dup(1);
    QuietStdout()
    {
        // Flushing first sends already-buffered output to the real standard output rather than to
        // /dev/null.
        fflush(stdout);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void BM_PageEncoder(benchmark::State &state)
{
    const Raster &r = receipt();
    norvik_dev_options options;
    norvik_options_set_defaults(&options);
    options.printer_width = 72;
    norvik_dev_state dev_state{};
    norvik_printer_dev dev{};
    dev.devOptions = &options;
    dev.state = &dev_state;
    QuietStdout quiet;
    for (auto _ : state) {
        uint32_t height = r.header.cupsHeight;
        // height is passed by pointer, so each iteration starts from a fresh copy of the page
        // height.
        print_page_image(&dev, r.bits.data(), r.header.cupsBytesPerLine, &height, r.header.cupsWidth);
        benchmark::DoNotOptimize(height);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.bits.size()));
}
BENCHMARK(BM_PageEncoder)->Unit(benchmark::kMillisecond);

// The floor: the same two LZO1X-1 blocks and the CRC of their output, nothing else.
void BM_PlainLzoAndCrc(benchmark::State &state)
{
    const Raster &r = receipt();
    lzo_init();
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    // The bytes the encoder sends: the page without its white bottom.
    const size_t bpl = r.header.cupsBytesPerLine;
    size_t lines = r.header.cupsHeight;
    // Drops all-zero rows from the bottom: a 1000-line page whose last 200 rows are zero gives 800
    // lines.
    while (lines > 0) {
        const uint8_t *row = r.bits.data() + (lines - 1) * bpl;
        if (std::any_of(row, row + bpl, [](uint8_t b) { return b != 0; }))
            break;
        --lines;
    }
    const size_t n = bpl * lines;
    // Sized for LZO1X-1's worst case for n input bytes, n + n/16 + 64 + 3.
    std::vector<uint8_t> out(n + n / 16 + 67);
    size_t total = 0;
    for (auto _ : state) {
        // Two blocks, the first two thirds and the rest: n = 3000 splits at 2000 into blocks of
        // 2000 and 1000.
        const size_t split = (n / 3) * 2;
        total = 0;
        uint32_t crc = 0;
        for (auto [from, length] : {std::pair<size_t, size_t>{0, split}, {split, n - split}}) {
            lzo_uint produced = 0;
            lzo1x_1_compress(r.bits.data() + from, length, out.data(), &produced, work.data());
            // Both blocks reuse out; XOR-ing the two CRCs gives one value to pass to
            // DoNotOptimize.
            crc ^= CRC32(0xFFFFFFFFu, out.data(), produced);
            total += produced;
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    // The ratio is input size over compressed size, from the last iteration's total.
    state.counters["compression_ratio"] = static_cast<double>(n) / static_cast<double>(total);
}
BENCHMARK(BM_PlainLzoAndCrc)->Unit(benchmark::kMillisecond);

int run_filter(const char *program, const char *ppd)
{
    std::string env_ppd = std::string("PPD=") + ppd;
    char *envp[] = {env_ppd.data(), nullptr};
    // The CUPS filter argument order: job id, user, title, copies, options (empty here), then the
    // raster file.
    char *argv[] = {const_cast<char *>(program), const_cast<char *>("1"), const_cast<char *>("bench"), const_cast<char *>("receipt"),
                    const_cast<char *>("1"), const_cast<char *>(""), const_cast<char *>(BENCH_RASTER), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error go to /dev/null, so only the filter's own work is timed.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // Returns -1 when the child did not exit normally; a failed spawn also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_FilterProcess(benchmark::State &state, const char *program, const char *ppd)
{
    for (auto _ : state) {
        // Any non-zero result stops that benchmark and reports it as an error.
        if (run_filter(program, ppd) != 0) {
            state.SkipWithError("filter failed");
            return;
        }
    }
}
// Real time is used because the work happens in child processes, whose CPU time this process's CPU
// timer does not count.
BENCHMARK_CAPTURE(BM_FilterProcess, rastertonorvik, FILTER_LZO, NORVIK_PPD)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FilterProcess, rastertonorvik_nolzo, FILTER_NOLZO, NORVIK_PPD)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FilterProcess, cups_rastertolabel, CUPS_FILTER_DIR "/rastertolabel", ZEBRA_PPD)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
