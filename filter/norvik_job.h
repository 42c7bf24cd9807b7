#pragma once
// The filter's job: pages from an open CUPS raster stream to the printer stream.
#include <cups/raster.h>

#include <csignal>

#include "norvik_model.h"

struct norvik_job_result {
    int pages; // page headers accepted
    bool started; // the document was started (start_doc sent)
    bool cancelled;
    const char *failure; // null, or why the job must end with an error
    bool cups_failure; // the failure is a CUPS call's (its status belongs in the message)
};

// What CUPS itself allows by default (MaxCopies).
enum { NORVIK_MAX_COPIES = 9999 };

// Checks and prints every page with its copies (at most max_copies each), then ends the document unless the job
// was cancelled (*cancel set) or failed. The document is started with the first page
// that reads completely, so a stream without one sends nothing. Returns 0, or 1 with
// result->failure set: a page the printer cannot take, a short read, no page at all.
// stream_at_end, when given, tells whether the stream's reader has seen its end: a page
// header that cannot be read before that is a broken stream, not the end of the job.
int norvik_print_job(norvik_printer_dev *dev, cups_raster_t *ras, const volatile sig_atomic_t *cancel, unsigned max_copies,
                     const bool *stream_at_end, norvik_job_result *result);
