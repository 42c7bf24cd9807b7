// libFuzzer target for the filter's page path: the input is a CUPS raster stream, read
// in process through cupsRasterOpenIO, printed with a fixed PPD and option string that
// turn on the per-page and per-document commands. The printer stream goes to /dev/null.
// libcups itself allocates a line of the header's bytes per line for compressed streams:
// inputs whose first header claims a huge line are skipped, and -fork=1 -ignore_ooms=1
// keeps the run going when a later header does the same (its allocation, not ours).
#include <cups/raster.h>

#include <sys/types.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstddef>

#include "norvik_job.h"
#include "norvik_model.h"

namespace {
norvik_printer_dev *dev = nullptr;

struct memory_stream {
    const uint8_t *data;
    size_t left;
    bool at_end;
};

ssize_t read_memory(void *ctx, unsigned char *buffer, size_t bytes)
{
    auto *in = static_cast<memory_stream *>(ctx);
    const size_t n = std::min(bytes, in->left);
    memcpy(buffer, in->data, n);
    in->data += n;
    in->left -= n;
    in->at_end = n == 0;
    return static_cast<ssize_t>(n);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        abort();
    setenv("PPD", FUZZ_PPD, 1);
    static char options[] = "PostPrintAction=3 CutPaperLength=5 CutMode=2 BeepControl=1 ExternalBeepControl=2 "
                            "ExternalBeepRepeat=2 PrintLogo=2 LogoIndex=1 LogoAlign=2 PaperSaveMode=2 PrintDensity=5";
    norvik_printer_dev_creator(options, &dev);
    return 0;
}

namespace {
// True when the stream is compressed (version 2) and its first header asks libcups for
// a line buffer beyond what the fuzzer's memory limit allows.
bool libcups_would_allocate_a_huge_line(const uint8_t *data, size_t size)
{
    constexpr size_t at = 4 + offsetof(cups_page_header2_t, cupsBytesPerLine);
    if (size < at + 4)
        return false;
    const bool little = memcmp(data, "RaS2", 4) == 0;
    const bool big = memcmp(data, "2SaR", 4) == 0;
    if (!little && !big)
        return false;
    const uint8_t *p = data + at;
    const uint32_t bytes = little ? p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24
                                  : uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
    return bytes > (16u << 20);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (libcups_would_allocate_a_huge_line(data, size))
        return 0;
    memory_stream in{data, size, false};
    cups_raster_t *ras = cupsRasterOpenIO(read_memory, &in, CUPS_RASTER_READ);
    if (!ras)
        return 0;
    static const volatile sig_atomic_t never_cancelled = 0;
    norvik_job_result result;
    // A few copies exercise the copy path; thousands would only slow the search.
    const int rc = norvik_print_job(dev, ras, &never_cancelled, 3, &in.at_end, &result);
    // The verdict must be consistent: a failure has its text, success had a page.
    if ((rc != 0) != (result.failure != nullptr) || (rc == 0 && result.pages == 0))
        abort();
    cupsRasterClose(ras);
    return 0;
}
