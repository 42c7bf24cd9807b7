// libFuzzer target for the filter's page path: the input is a CUPS raster stream, read
// in process through cupsRasterOpenIO, printed with a fixed PPD and option string that
// turn on the per-page and per-document commands. The printer stream goes to /dev/null.
// libcups itself allocates a line of the header's bytes per line for compressed streams,
// so run with -fork=1 -ignore_ooms=1: a huge claimed line is its allocation, not ours.
#include <cups/raster.h>

#include <sys/types.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
