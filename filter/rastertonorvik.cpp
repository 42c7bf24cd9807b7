// rastertonorvik: CUPS raster in, the printer's byte stream out.
//   rastertonorvik job-id user title copies options [file]
#include <cups/cups.h>
#include <cups/raster.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "norvik_job.h"
#include "norvik_model.h"
#include "norvik_msg.h"
#include "norvik_raster.h"

namespace {
volatile sig_atomic_t cancel_flag = 0;

// The raster stream's reader, as libcups's own but telling when the end was seen.
struct raster_input {
    int fd;
    bool at_end;
};

ssize_t read_raster(void *ctx, unsigned char *buffer, size_t bytes)
{
    auto *in = static_cast<raster_input *>(ctx);
    ssize_t n;
    do
        n = read(in->fd, buffer, bytes);
    while (n < 0 && (errno == EINTR || errno == EAGAIN));
    if (n == 0)
        in->at_end = true;
    return n;
}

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
    // A closed standard output is a printer that cannot be reached, and its descriptor
    // must not be handed to the trace or the raster file; closed input or error get
    // /dev/null for the same reason.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        setbuf(stderr, nullptr);
        error("Unable to write print data: standard output is not open");
    }
    for (int fd : {STDIN_FILENO, STDERR_FILENO})
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
            return 1;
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
        if (fd == -1) {
            char line[255];
            snprintf(line, sizeof line, "Unable to open raster file: %s", strerror(errno));
            error(line);
        }
    }

    cancel_flag = 0;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = cancel_handler;
    sigaction(SIGTERM, &action, nullptr);
    // A backend that went away shows as a failed write (and a clear message), not a signal.
    signal(SIGPIPE, SIG_IGN);

    raster_input input{fd, false};
    cups_raster_t *ras = cupsRasterOpenIO(read_raster, &input, CUPS_RASTER_READ);
    if (!ras)
        error_cups("cupsRasterOpen failed", cupsRasterErrorString());

    norvik_job_result result;
    if (norvik_print_job(dev, ras, &cancel_flag, NORVIK_MAX_COPIES, &input.at_end, &result) != 0) {
        if (result.cups_failure)
            error_cups(result.failure, cupsRasterErrorString());
        error(result.failure);
    }

    norvik_trace("Closing.\n");
    norvik_flush_output();
    cupsRasterClose(ras);
    norvik_printer_dev_destroy(dev);
    signal(SIGTERM, SIG_DFL);
    if (fd != 0)
        close(fd);
    msg(NORVIK_MSG_DEBUG, "rastertonorvik filter finished");
    norvik_trace_exit();
    return 0;
}
