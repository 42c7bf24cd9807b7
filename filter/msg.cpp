// CUPS log lines, the fatal exit, the trace file and the printer output routines.
#include "norvik_msg.h"

#include <cups/cups.h>
#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Sends the filter's messages to the CUPS scheduler as prefixed lines on stderr, writes printer
// data to stdout, and mirrors both into an optional trace that is capped in size.
// norvik_trace_init opens the trace and resets its byte count, every trace write passes through
// trace_write so the cap holds across all callers, and norvik_trace_exit closes the trace before
// any fatal exit. Each fatal path, whether an ERROR message, error, error_cups or a failed write
// to stdout, logs one ERROR:Raster line and exits with status 1. info_buf is shared scratch that
// msgerrno fills and msg clears when it is passed as the text.
char info_buf[1024];
// Null means tracing is off; stdout is also a valid value, and neither init nor exit ever closes
// it.
FILE *norvik_trace_handle = nullptr;

namespace {
// Each of msgerrno and msgerrno2 overwrites its own line on every call.
char msgerrno_line[255];
char msgerrno2_line[255];

// The trace is a debugging aid in a shared directory: it never grows past this per job.
uint64_t trace_limit = NORVIK_TRACE_LIMIT;
// Counts bytes written under the cap since the last successful norvik_trace_init; trace_cut
// latches once the cap is hit and is reset only there.
uint64_t trace_written = 0;
bool trace_cut = false;

// Writes what fits under the cap; at the cap, one line says the rest is left out and
// the trace stays silent from then on.
void trace_write(const char *data, size_t length)
{
    if (trace_cut)
        return;
    // Room left is the limit minus what was written, clamped at zero so a limit lowered below the
    // count gives 0 rather than wrapping. Example: limit 100, written 90 and length 30 writes 10
    // bytes, then cuts the trace.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, trace_limit - std::min(trace_written, trace_limit)));
    fwrite(data, 1, n, norvik_trace_handle);
    trace_written += n;
    if (n < length) {
        trace_cut = true;
        fprintf(norvik_trace_handle, "\n[trace limit of %llu bytes reached; the rest of this job is left out]\n",
                static_cast<unsigned long long>(trace_limit));
        fflush(norvik_trace_handle);
    }
}

// Error lines are capped at their buffer; a longer text is cut, by design.
void format_line(char *line, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void format_line(char *line, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(line, size, format, args);
    va_end(args);
}

// Text for the status of the last libcups call on this thread, used to annotate DEBUG and error
// lines.
const char *cups_error_text() { return ippErrorString(cupsLastError()); }

// Writes the bytes as space-separated hex ending in a newline, through trace_write. Callers check
// norvik_trace_handle first because trace_write does not. With sign_extend, 0xC8 prints as
// 0xffffffc8, and values up to 0xF print one digit, so 5 prints as 0x5.
void trace_bytes_hex(const unsigned char *data, size_t length, bool sign_extend)
{
    // One fwrite per chunk instead of a formatted call per byte: page images are large.
    static const char digits[] = "0123456789abcdef";
    char chunk[4096];
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        // The longest token is 11 bytes (0x, six f's, two digits and a space), so a margin of 16
        // never overruns the buffer and always leaves room for the final newline.
        if (used + 16 > sizeof chunk) {
            trace_write(chunk, used);
            // Stops as soon as the cap cuts the trace, because the rest would be dropped anyway.
            if (trace_cut)
                return;
            used = 0;
        }
        unsigned value = data[i];
        chunk[used++] = '0';
        chunk[used++] = 'x';
        if (sign_extend && value > 0x7F) {
            // A signed char above 0x7F prints as its sign-extended int.
            memcpy(chunk + used, "ffffff", 6);
            used += 6;
        }
        if (value > 0xF)
            chunk[used++] = digits[value >> 4];
        chunk[used++] = digits[value & 0xF];
        chunk[used++] = ' ';
    }
    chunk[used++] = '\n';
    trace_write(chunk, used);
}
} // namespace

void norvik_trace(const char *format, ...)
{
    // Skipping when the trace is cut avoids formatting lines that trace_write would drop.
    if (!norvik_trace_handle || trace_cut)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the untruncated length, so the length is clamped below to the 1023 bytes
    // that line actually holds.
    const int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length > 0)
        trace_write(line, std::min(static_cast<size_t>(length), sizeof line - 1));
    fflush(norvik_trace_handle);
}

// Takes effect on the next write; a limit below trace_written cuts the trace at the next non-empty
// write.
void norvik_trace_set_limit(uint64_t bytes) { trace_limit = bytes; }

void msg(int type, const char *text)
{
    // Each type goes to the trace first and then to its own sink: stderr with a CUPS prefix, the
    // printer through write_string, or a fatal exit for ERROR. Unknown types do nothing.
    switch (type) {
    case NORVIK_MSG_INFO:
        norvik_trace("INFO: %s\n", text);
        fprintf(stderr, "INFO: %s \n", text);
        break;
    case NORVIK_MSG_DEBUG:
        norvik_trace("DEBUG: %s\n", text);
        fprintf(stderr, "DEBUG: %s (cups:%s)\n", text, cups_error_text());
        break;
    case NORVIK_MSG_ERROR:
        norvik_trace("ERROR: %s\n", text);
        // The trace is closed before error exits, so the ERROR line above is the last line it
        // holds. error does not return, so control never reaches the OUTPUT case.
        norvik_trace_exit();
        error(text);
    case NORVIK_MSG_OUTPUT:
        norvik_trace("OUTPUT: %s\n", text);
        write_string(text);
        break;
    case NORVIK_MSG_DUMP:
        norvik_trace("DEBUG: %s\n", text);
        fprintf(stderr, "DEBUG: %s \n", text);
        break;
    default:
        break;
    }
    // Clears the shared scratch buffer only when it was the text passed in, so its old text cannot
    // turn up again the next time it is used.
    if (text == info_buf)
        memset(info_buf, 0, sizeof info_buf);
}

// Unlike msg, these three write to stderr only and never to the trace.
void info(const char *text) { fprintf(stderr, "INFO: %s \n", text); }
void dump(const char *text) { fprintf(stderr, "DEBUG: %s \n", text); }
void debug(const char *text) { fprintf(stderr, "DEBUG: %s (cups:%s)\n", text, cups_error_text()); }

namespace {
// Closes the trace first so its buffered lines reach the file before exit; the CUPS status is
// added only when one is given.
[[noreturn]] void fatal(const char *text, const char *cups_status)
{
    norvik_trace_exit();
    if (cups_status)
        fprintf(stderr, "ERROR:Raster(%s, cups:%s)\n", text, cups_status);
    else
        fprintf(stderr, "ERROR:Raster(%s)\n", text);
    // Output may already be failing; the exit status carries the verdict.
    fflush(stdout);
    exit(1);
}
} // namespace

void error(const char *text) { fatal(text, nullptr); }

void error_cups(const char *text, const char *cups_status)
{
    // A missing or empty status falls back to libcups's own last error, or to none when that error
    // is IPP_STATUS_OK.
    if (!cups_status || !*cups_status)
        cups_status = cupsLastError() != IPP_STATUS_OK ? cups_error_text() : nullptr;
    if (!cups_status)
        fatal(text, nullptr);
    // libcups ends its raster messages with a line break; the log line is one line.
    char status[255];
    size_t n = 0;
    // Copies at most 254 bytes and turns each control character into a space. Example: "bad
    // header\n" becomes "bad header " and the trim below drops the trailing space.
    for (; cups_status[n] && n < sizeof status - 1; ++n)
        status[n] = static_cast<unsigned char>(cups_status[n]) < 0x20 ? ' ' : cups_status[n];
    while (n > 0 && status[n - 1] == ' ')
        --n;
    status[n] = '\0';
    fatal(text, status);
}

void norvik_flush_output(void)
{
    // ferror catches a write error set earlier, even when this flush itself succeeds.
    if (fflush(stdout) != 0 || ferror(stdout))
        output_failed();
}

void output_failed(void)
{
    char line[255];
    // When errno is 0, EIO is reported so the line still names a cause.
    snprintf(line, sizeof line, "Unable to write print data: %s", strerror(errno ? errno : EIO));
    error(line);
}

// Returns 0 with no message for code 0. Otherwise it logs "error(<code>):<text>" at the given type
// and returns the code, so callers can pass it on; for the ERROR type, msg exits instead.
int msgerrno(int type, int code)
{
    if (code == 0)
        return 0;
    norvik_format_error_ansi(code, NORVIK_LANG_ENGLISH, info_buf, 0, sizeof info_buf);
    format_line(msgerrno_line, sizeof msgerrno_line, "error(%i):%s", code, info_buf);
    msg(type, msgerrno_line);
    return code;
}

int msgerrno2(int type, int code, const char *prefix)
{
    if (code == 0)
        return 0;
    norvik_format_error_ansi(code, NORVIK_LANG_ENGLISH, info_buf, 0, sizeof info_buf);
    format_line(msgerrno2_line, sizeof msgerrno2_line, "%s error(%i):%s.\n", prefix, code, info_buf);
    msg(type, msgerrno2_line);
    return code;
}

// Takes the arguments and writes nothing.
void dump_args(int, char **) {}

void dump_header(const cups_page_header_s *h)
{
    // The header is outside input: its enum fields may hold any number, so they are
    // read as the raw 32-bit values they are on the wire, never loaded as enums.
    auto raw = [](const auto &field) {
        static_assert(sizeof field == sizeof(unsigned));
        unsigned v;
        memcpy(&v, &field, sizeof v);
        return v;
    };
    auto b = [&](const auto &field) { return raw(field) ? "TRUE" : "FALSE"; };
    // Each value is printed as an int, so a field above INT_MAX shows as negative.
    auto i = [&](const auto &field) { return static_cast<int>(raw(field)); };
    fprintf(stderr, "INFO: AdvanceDistance:%d\n", i(h->AdvanceDistance));
    fprintf(stderr, "INFO: AdvanceMedia:%d\n", i(h->AdvanceMedia));
    fprintf(stderr, "INFO: Collate:%s\n", b(h->Collate));
    fprintf(stderr, "INFO: CutMedia:%d\n", i(h->CutMedia));
    fprintf(stderr, "INFO: Duplex:%s\n", b(h->Duplex));
    fprintf(stderr, "INFO: HWResolution:%d%d\n", i(h->HWResolution[0]), i(h->HWResolution[1]));
    fprintf(stderr, "INFO: ImagingBoundingBox:left%d, bottom%d, right%d, top%d\n", i(h->ImagingBoundingBox[0]),
            i(h->ImagingBoundingBox[1]), i(h->ImagingBoundingBox[2]), i(h->ImagingBoundingBox[3]));
    fprintf(stderr, "INFO: InsertSheet:%s\n", b(h->InsertSheet));
    fprintf(stderr, "INFO: cups_jog_t:%d\n", i(h->Jog));
    fprintf(stderr, "INFO: cups_edge_t:%d\n", i(h->LeadingEdge));
    fprintf(stderr, "INFO: ManualFeed:%s\n", b(h->ManualFeed));
    fprintf(stderr, "INFO: Margins:%d%d\n", i(h->Margins[0]), i(h->Margins[1]));
    fprintf(stderr, "INFO: MediaClass:%.*s\n", int(sizeof h->MediaClass), h->MediaClass);
    fprintf(stderr, "INFO: MediaColor:%.*s\n", int(sizeof h->MediaColor), h->MediaColor);
    fprintf(stderr, "INFO: MediaPosition:%d\n", i(h->MediaPosition));
    fprintf(stderr, "INFO: MediaType:%.*s\n", int(sizeof h->MediaType), h->MediaType);
    fprintf(stderr, "INFO: MediaWeight:%d\n", i(h->MediaWeight));
    fprintf(stderr, "INFO: MirrorPrint:%s\n", b(h->MirrorPrint));
    fprintf(stderr, "INFO: NegativePrint:%s\n", b(h->NegativePrint));
    fprintf(stderr, "INFO: NumCopies:%d\n", i(h->NumCopies));
    fprintf(stderr, "INFO: Orientation:%d\n", i(h->Orientation));
    fprintf(stderr, "INFO: OutputFaceUp:%s\n", b(h->OutputFaceUp));
    fprintf(stderr, "INFO: OutputType:%.*s\n", int(sizeof h->OutputType), h->OutputType);
    fprintf(stderr, "INFO: PageSize:%d%d\n", i(h->PageSize[0]), i(h->PageSize[1]));
    fprintf(stderr, "INFO: Separations:%s\n", b(h->Separations));
    fprintf(stderr, "INFO: TraySwitch:%s\n", b(h->TraySwitch));
    fprintf(stderr, "INFO: Tumble:%s\n", b(h->Tumble));
    fprintf(stderr, "INFO: cupsBitsPerColor:%d\n", i(h->cupsBitsPerColor));
    fprintf(stderr, "INFO: cupsBitsPerPixel:%d\n", i(h->cupsBitsPerPixel));
    fprintf(stderr, "INFO: cupsBytesPerLine:%d\n", i(h->cupsBytesPerLine));
    fprintf(stderr, "INFO: cupsColorOrder:%d\n", i(h->cupsColorOrder));
    fprintf(stderr, "INFO: cupsColorSpace:%d\n", i(h->cupsColorSpace));
    fprintf(stderr, "INFO: cupsCompression:%d\n", i(h->cupsCompression));
    fprintf(stderr, "INFO: cupsHeight:%d\n", i(h->cupsHeight));
    fprintf(stderr, "INFO: cupsMediaType:%d\n", i(h->cupsMediaType));
    fprintf(stderr, "INFO: cupsRowCount:%d\n", i(h->cupsRowCount));
    fprintf(stderr, "INFO: cupsRowFeed:%d\n", i(h->cupsRowFeed));
    fprintf(stderr, "INFO: cupsRowStep:%d\n", i(h->cupsRowStep));
    fprintf(stderr, "INFO: cupsWidth:%d\n", i(h->cupsWidth));
    fprintf(stderr, "INFO: cupsHeight:%d\n", i(h->cupsHeight));
}

// Returns 1 when the whole block was written and 0 for an empty block, because fwrite counts one
// item of length bytes. Any shorter write is fatal through output_failed.
size_t write_bytes(const void *data, size_t length)
{
    norvik_trace("+write_bytes start(data_size:%d):\n", static_cast<int>(length));
    if (norvik_trace_handle) {
        trace_bytes_hex(static_cast<const unsigned char *>(data), length, false);
        fflush(norvik_trace_handle); // the cancel handler writes to the descriptor directly
    }
    size_t written = length ? fwrite(data, length, 1, stdout) : 0;
    norvik_trace("-write_bytes finished(writed:%d).\n", static_cast<int>(written));
    if (length && written != 1)
        output_failed();
    return written;
}

// Same contract as write_bytes, for a NUL-terminated string; the trace gets both the text and its
// hex with sign extension.
size_t write_string(const char *text)
{
    size_t length = strlen(text);
    norvik_trace("+write_string start(data_size:%d).\n", static_cast<int>(length));
    norvik_trace("\tText:%s.\n", text);
    if (norvik_trace_handle) {
        trace_write("\tHex:", 5);
        trace_bytes_hex(reinterpret_cast<const unsigned char *>(text), length, true);
        fflush(norvik_trace_handle);
    }
    size_t written = length ? fwrite(text, length, 1, stdout) : 0;
    norvik_trace("-write_string finished(writed:%d).\n", static_cast<int>(written));
    if (length && written != 1)
        output_failed();
    return written;
}

int norvik_trace_init(const char *path)
{
    // Reinitialising closes an earlier file trace first, so a failure below leaves tracing off
    // rather than still writing to the old file.
    if (norvik_trace_handle && norvik_trace_handle != stdout) {
        fflush(norvik_trace_handle);
        fclose(norvik_trace_handle);
    }
    norvik_trace_handle = nullptr;
    if (!path)
        return EINVAL;
    // The name "stdout" sends the trace into the print data stream itself.
    if (strcmp(path, "stdout") == 0) {
        trace_written = 0;
        trace_cut = false;
        norvik_trace_handle = stdout;
        return 0;
    }
    // The trace holds every job's bytes and lives in a shared directory: owner-only,
    // never through a symlink, and never into a file somebody else planted there.
    // Non-blocking so a planted FIFO cannot hang the job here; refused below.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return err;
    }
    if (S_ISREG(st.st_mode)) {
        // Refuses a file owned by another user or with another hard link, so the trace cannot
        // write into some other file's contents.
        if (st.st_uid != geteuid() || st.st_nlink != 1) {
            close(fd);
            return EPERM;
        }
        // An existing file is set back to 0600 and emptied, so each trace starts from zero bytes.
        if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
            int err = errno;
            close(fd);
            return err;
        }
    } else if (!S_ISCHR(st.st_mode)) {
        close(fd);
        return EPERM;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode was needed only for the open; trace writes must block, or they could fail
    // with EAGAIN and lose buffered data.
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        int err = errno;
        close(fd);
        return err;
    }
    // On success the FILE owns fd; fd is closed here only when fdopen fails.
    FILE *stream = fdopen(fd, "wb");
    if (!stream) {
        int err = errno;
        close(fd);
        return err;
    }
    norvik_trace_handle = stream;
    trace_written = 0;
    trace_cut = false;
    return 0;
}

void norvik_trace_exit(void)
{
    if (norvik_trace_handle && norvik_trace_handle != stdout) {
        fflush(norvik_trace_handle);
        fclose(norvik_trace_handle);
    }
    norvik_trace_handle = nullptr;
}

// Ignores the trace handle and cap: it writes the bytes as two-digit hex between a "[DUMP(n):"
// header and a "]." footer ended by CRLF.
void norvik_trace_dump(FILE *stream, const void *data, size_t length)
{
    if (!stream)
        return;
    const auto *p = static_cast<const unsigned char *>(data);
    fprintf(stream, "[DUMP(%d):", static_cast<int>(length));
    for (size_t i = 0; i < length; ++i)
        fprintf(stream, "0x%02x ", p[i]);
    fputs("].\r\n", stream);
    fflush(stream);
}

// Blocks while marker_path exists, checking it every poll_ms milliseconds; a null path or a
// missing file returns at once. Example: 1500 gives a pause of 1 s and 500000000 ns.
void norvik_debug_hold(const char *marker_path, unsigned poll_ms)
{
    struct stat st;
    const struct timespec pause = {static_cast<time_t>(poll_ms / 1000), static_cast<long>(poll_ms % 1000) * 1000000L};
    while (marker_path && stat(marker_path, &st) == 0)
        nanosleep(&pause, nullptr);
}
