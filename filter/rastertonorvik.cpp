// rastertonorvik: CUPS raster in, the printer's byte stream out.
//   rastertonorvik job-id user title copies options [file]
#include <cups/cups.h>
#include <cups/raster.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norvik_model.h"
#include "norvik_msg.h"
#include "norvik_raster.h"

namespace {
volatile sig_atomic_t cancel_flag = 0;

// A page larger than this is no receipt; refusing it keeps the allocation and every
// frame length well inside 32 bits.
constexpr uint64_t kMaxPageBytes = 1ULL << 30;
// What CUPS itself allows by default (MaxCopies).
constexpr unsigned kMaxCopies = 9999;

// Only async-signal-safe calls here: the trace is flushed after every line, so
// writing straight to its descriptor keeps the order.
void trace_from_handler(const char *text, size_t length)
{
    FILE *trace = norvik_trace_handle;
    if (trace)
        (void)!write(fileno(trace), text, length);
}

void cancel_handler(int signum)
{
    char line[64] = "+cancel_handler(signum:";
    size_t n = strlen(line);
    char digits[12];
    size_t d = 0;
    unsigned value = static_cast<unsigned>(signum);
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && d < sizeof digits);
    while (d)
        line[n++] = digits[--d];
    memcpy(line + n, ") start.\n", 9);
    trace_from_handler(line, n + 9);
    cancel_flag = 1;
    static const char done[] = "-cancel_handler finished.";
    trace_from_handler(done, sizeof done - 1);
}
} // namespace

int main(int argc, char *argv[])
{
    norvik_trace_init(NORVIK_TRACE_PATH);
    norvik_debug_hold(NORVIK_DEBUG_HOLD_PATH, 100);
    setbuf(stderr, nullptr);
    msg(NORVIK_MSG_INFO, "rastertonorvik filter started");
    fprintf(stderr, "DEBUG: rastertonorvik compiled with Norvik library version %d.%d.%d\n", 0, 1, 0);

    if (argc != 6 && argc != 7)
        error("ERROR: rastertonorvik job-id user title copies options [file]\n");

    const size_t option_length = strlen(argv[5]);
    char *option_text = static_cast<char *>(calloc(option_length + 1, 1));
    if (!option_text)
        error("not got enough memory");
    memcpy(option_text, argv[5], option_length);
    norvik_printer_dev *dev = nullptr;
    const int rc = norvik_printer_dev_creator(option_text, &dev);
    free(option_text);
    if (rc != 0)
        msgerrno2(NORVIK_MSG_ERROR, rc, "ERROR: failed init printer device object.");
    dump_args(argc, argv);

    int fd = 0;
    if (argc == 7) {
        fd = open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd == -1)
            error("Unable to open raster file");
    }

    cancel_flag = 0;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = cancel_handler;
    sigaction(SIGTERM, &action, nullptr);

    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (!ras)
        error("cupsRasterOpen failed");

    fflush(stdout);
    start_doc(dev);
    norvik_trace("\tstart_doc.\n");

    cups_page_header_t header;
    int page = 0;
    while (cupsRasterReadHeader(ras, &header) && !cancel_flag) {
        ++page;
        fprintf(stderr, "PAGE: %d %d\n", page, static_cast<int>(header.NumCopies));
        dump_header(&header);
        char line[64];
#if NORVIK_LZO
        snprintf(line, sizeof line, "qvq,header.NumCopies=%d", static_cast<int>(header.NumCopies));
        msg(NORVIK_MSG_INFO, line);
#endif
        const uint64_t page_bytes = static_cast<uint64_t>(header.cupsBytesPerLine) * header.cupsHeight;
        uint8_t *buffer = page_bytes > kMaxPageBytes ? nullptr : static_cast<uint8_t *>(calloc(page_bytes ? page_bytes : 1, 1));
        if (!buffer)
            error("not got enough memory");
        if (header.cupsBytesPerLine > 0xFFFF) // the page header frame holds 16 bits
            error("cupsBytesPerLine is too large");
        if (cupsRasterReadPixels(ras, buffer, static_cast<unsigned>(page_bytes)) != page_bytes)
            error("cupsRasterReadPixels did not read enough data");

        unsigned copies = header.NumCopies;
        if (copies > kMaxCopies) {
            snprintf(line, sizeof line, "NumCopies %u is more than %u; printing %u", copies, kMaxCopies, kMaxCopies);
            msg(NORVIK_MSG_INFO, line);
            copies = kMaxCopies;
        }
#if NORVIK_LZO
        snprintf(line, sizeof line, "qvq,nCopies=%d", static_cast<int>(copies));
        msg(NORVIK_MSG_INFO, line);
#endif
        uint32_t height = header.cupsHeight;
        for (unsigned left = copies; left > 0; --left) {
#if NORVIK_LZO
            snprintf(line, sizeof line, "qvq,current nCopies=%d", static_cast<int>(left - 1));
            msg(NORVIK_MSG_INFO, line);
#endif
            start_page(dev);
            print_page_image(dev, buffer, header.cupsBytesPerLine, &height, header.cupsWidth);
            end_page(dev);
        }
        free(buffer);
        fflush(stdout);
    }

    if (cancel_flag) {
        msg(NORVIK_MSG_DEBUG, "Print job was cancelled");
    } else {
        const norvik_dev_options *o = dev->devOptions;
        norvik_trace("\tbefore end_doc,lastStripBlanksHeight:%d,pagemode:%s.\n", dev->state->lastStripBlanksHeight,
                     o->pagemode ? "YES" : "NO");
        if (dev->state->lastStripBlanksHeight != 0 && o->pagemode) {
            norvik_trace("print lastStripBlanksHeight:%d.\n", dev->state->lastStripBlanksHeight);
            print_blank(dev, dev->state->lastStripBlanksHeight);
        }
        norvik_trace("end_docing.\n");
        end_doc(dev);
    }

    norvik_trace("Closing.\n");
    fflush(stdout);
    cupsRasterClose(ras);
    norvik_printer_dev_destroy(dev);
    signal(SIGTERM, SIG_DFL);
    if (fd != 0)
        close(fd);
    msg(NORVIK_MSG_DEBUG, "rastertonorvik filter finished");
    norvik_trace_exit();
    return 0;
}
