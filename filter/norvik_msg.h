#pragma once
// Messages to CUPS (standard error), the trace file, the printer output routines
// and the library's error texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

// Message types of msg().
enum {
    NORVIK_MSG_INFO = 0,
    NORVIK_MSG_DEBUG = 1,
    NORVIK_MSG_ERROR = 2, // fatal: ends the process through error()
    NORVIK_MSG_OUTPUT = 32, // the text goes to the printer
    NORVIK_MSG_DUMP = 64,
};

// Library result codes (their texts come from the error-text table).
enum {
    NORVIK_OK = 0,
    NORVIK_ERR_PARAM = -1,
    NORVIK_ERR_BUFFER = -2,
    NORVIK_ERR_TYPE = -3,
    NORVIK_ERR_HANDLE = -6,
    NORVIK_ERR_MODEL = -8,
    NORVIK_ERR_MEMORY = -9,
    NORVIK_ERR_REPLY = -30,
};

// Language selector of the text routines: 4 is Chinese (GBK), anything else English.
enum { NORVIK_LANG_ENGLISH = 0, NORVIK_LANG_CHINESE = 4 };

// Default trace path; the trace file is created owner-only and never through a symlink.
#define NORVIK_TRACE_PATH "/tmp/norvik-raster"
// Developer hold at start-up: while this file exists the filter waits. /etc/cups is
// writable by root only, so no unprivileged user can stall print jobs with it.
#define NORVIK_DEBUG_HOLD_PATH "/etc/cups/norvik-debug-hold"
// Bytes of trace per job; then one line says the rest was left out.
#define NORVIK_TRACE_LIMIT (16ULL * 1024 * 1024)

extern char info_buf[1024];
extern FILE *norvik_trace_handle;

void msg(int type, const char *text);
void info(const char *text);
void dump(const char *text);
void debug(const char *text);
// The fatal path: "ERROR:Raster(text)" and exit status 1.
[[noreturn]] void error(const char *text);
// The same for a failed CUPS call, with that call's status text; when the call left
// none, the last CUPS error if there is one, else no status at all.
[[noreturn]] void error_cups(const char *text, const char *cups_status);
// A failed or short write to the printer stream ends the job through error().
[[noreturn]] void output_failed(void);
// fflush(stdout), checked.
void norvik_flush_output(void);
int msgerrno(int type, int code);
int msgerrno2(int type, int code, const char *prefix);
void dump_args(int argc, char **argv);

struct cups_page_header_s;
void dump_header(const struct cups_page_header_s *header);

size_t write_bytes(const void *data, size_t length);
size_t write_string(const char *text);

// printf-style trace line; skipped while the trace is off, flushed after every write.
void norvik_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
int norvik_trace_init(const char *path);
void norvik_trace_set_limit(uint64_t bytes);
void norvik_trace_exit(void);
void norvik_trace_dump(FILE *stream, const void *data, size_t length);

// Waits while the hold marker exists, polling every poll_ms milliseconds.
void norvik_debug_hold(const char *marker_path, unsigned poll_ms);

int norvik_get_last_error(void);
void norvik_set_last_error(int code);

int norvik_format_error_ansi(int code, int language, char *buffer, int offset, int capacity);
int norvik_format_error_wchar(int code, int language, wchar_t *buffer, int offset, int capacity);
int format_norvik_error(int code, char *buffer, int capacity, int language, int *length);

int w2a(char *buffer, int capacity, const wchar_t *text, int ignored, int language, int *count);
int a2w(wchar_t *buffer, int capacity, const char *text, int ignored, int language, int *count);
