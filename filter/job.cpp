// One job from an open raster stream: every page checked, read and emitted with its
// copies between the document's start and end. Problems are returned, not fatal here,
// so the same path runs in the filter and in process under a fuzzer.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norvik_job.h"
#include "norvik_msg.h"
#include "norvik_raster.h"

namespace {
// A page larger than this is no receipt; refusing it keeps the allocation and every
// frame length well inside 32 bits.
constexpr uint64_t kMaxPageBytes = 1ULL << 30;
// Raster is read in pieces of about this size, so memory follows the data that
// arrives, not what a header claims.
constexpr size_t kReadPiece = 1 << 20;

char problem_text[255];

const char *fail(norvik_job_result *result, bool cups_call, const char *format, ...) __attribute__((format(printf, 3, 4)));
const char *fail(norvik_job_result *result, bool cups_call, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(problem_text, sizeof problem_text, format, args);
    va_end(args);
    result->failure = problem_text;
    result->cups_failure = cups_call;
    return problem_text;
}

// The header's colour space as the number on the wire (any value may arrive; loading
// it as the enum would be undefined for most).
unsigned color_space(const cups_page_header_t &h)
{
    unsigned v;
    memcpy(&v, &h.cupsColorSpace, sizeof v);
    return v;
}

// 1-bit black and white is what our PPDs ask CUPS for. In K a set bit is black;
// in the luminance spaces a set bit is white, so those are inverted.
enum class bit_sense { black, white, unsupported };
bit_sense raster_sense(const cups_page_header_t &h)
{
    if (h.cupsBitsPerPixel != 1 || h.cupsBitsPerColor != 1)
        return bit_sense::unsupported;
    switch (color_space(h)) {
    case CUPS_CSPACE_K: return bit_sense::black;
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW: return bit_sense::white;
    default: return bit_sense::unsupported;
    }
}

// The print head's width in dots: the model's, or the page size's when the model has none.
uint32_t head_dots(const norvik_dev_options *o)
{
    const norvik_model_brief *row = o->name ? norvik_printer_model_brief_find_by_name(o->name) : nullptr;
    if (row && row->width > 0)
        return static_cast<uint32_t>(row->width);
    return o->printer_width > 0 ? static_cast<uint32_t>(o->printer_width) * 8 : 0;
}

struct page_buffer {
    uint8_t *data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

bool reserve(page_buffer &b, size_t needed, size_t limit)
{
    if (needed <= b.capacity)
        return true;
    size_t capacity = std::min(limit, std::max(needed, b.capacity * 2));
    auto *grown = static_cast<uint8_t *>(realloc(b.data, capacity ? capacity : 1));
    if (!grown)
        return false;
    b.data = grown;
    b.capacity = capacity;
    return true;
}

// Reads `lines` lines of `in_bpl` bytes, keeping the first `out_bpl` of each.
// Returns null or the problem.
const char *read_page(cups_raster_t *ras, uint32_t in_bpl, uint32_t out_bpl, uint32_t lines, page_buffer &page,
                      norvik_job_result *result)
{
    const size_t total = static_cast<size_t>(out_bpl) * lines;
    if (total == 0)
        return nullptr;
    if (out_bpl == in_bpl) {
        const size_t piece = std::max<size_t>(kReadPiece / in_bpl, 1) * in_bpl;
        while (page.size < total) {
            const size_t want = std::min(piece, total - page.size);
            if (!reserve(page, page.size + want, total))
                return fail(result, false, "not got enough memory");
            if (cupsRasterReadPixels(ras, page.data + page.size, static_cast<unsigned>(want)) != want)
                return fail(result, true, "cupsRasterReadPixels did not read enough data");
            page.size += want;
        }
        return nullptr;
    }
    uint8_t skip[64 * 1024];
    for (uint32_t line = 0; line < lines; ++line) {
        if (!reserve(page, page.size + out_bpl, total))
            return fail(result, false, "not got enough memory");
        if (cupsRasterReadPixels(ras, page.data + page.size, out_bpl) != out_bpl)
            return fail(result, true, "cupsRasterReadPixels did not read enough data");
        page.size += out_bpl;
        for (uint32_t left = in_bpl - out_bpl; left > 0;) {
            const unsigned n = std::min<uint32_t>(left, sizeof skip);
            if (cupsRasterReadPixels(ras, skip, n) != n)
                return fail(result, true, "cupsRasterReadPixels did not read enough data");
            left -= n;
        }
    }
    return nullptr;
}

// Set bits are black, and no dot beyond the page's width is set (padding of a line
// in a white-is-one space would otherwise print black).
void normalise(page_buffer &page, uint32_t bpl, uint32_t width, bit_sense sense)
{
    const uint8_t flip = sense == bit_sense::white ? 0xFF : 0x00;
    const uint32_t full = width / 8; // bytes wholly inside the page
    const uint8_t edge = static_cast<uint8_t>(0xFF << (8 - width % 8)); // the dots of the partial byte
    for (size_t at = 0; at < page.size; at += bpl) {
        uint8_t *row = page.data + at;
        if (flip)
            for (uint32_t i = 0; i < bpl; ++i)
                row[i] ^= flip;
        if (full < bpl) {
            row[full] &= width % 8 ? edge : 0;
            if (full + 1 < bpl)
                memset(row + full + 1, 0, bpl - full - 1);
        }
    }
}

void emit_copies(norvik_printer_dev *dev, const page_buffer &page, uint32_t bpl, uint32_t height, uint32_t width, unsigned copies)
{
    uint32_t lines = height;
    for (unsigned left = copies; left > 0; --left) {
#if NORVIK_LZO
        char line[64];
        snprintf(line, sizeof line, "qvq,current nCopies=%d", static_cast<int>(left - 1));
        msg(NORVIK_MSG_INFO, line);
#endif
        start_page(dev);
        print_page_image(dev, page.data, bpl, &lines, width);
        end_page(dev);
    }
}
} // namespace

int norvik_print_job(norvik_printer_dev *dev, cups_raster_t *ras, const volatile sig_atomic_t *cancel, unsigned max_copies,
                     const bool *stream_at_end, norvik_job_result *result)
{
    *result = norvik_job_result{};
    const uint32_t printer_dots = head_dots(dev->devOptions);
    cups_page_header_t header;
    page_buffer page;
    bool have_header = false;
    while ((have_header = cupsRasterReadHeader(ras, &header)) && !*cancel) {
        const int number = ++result->pages;
        fprintf(stderr, "PAGE: %d %d\n", number, static_cast<int>(header.NumCopies));
        dump_header(&header);
        char line[255];
#if NORVIK_LZO
        snprintf(line, sizeof line, "qvq,header.NumCopies=%d", static_cast<int>(header.NumCopies));
        msg(NORVIK_MSG_INFO, line);
#endif
        const bit_sense sense = raster_sense(header);
        if (sense == bit_sense::unsupported) {
            fail(result, false,
                 "unsupported raster format on page %d: %u bits per pixel, %u bits per color, color space %u; "
                 "the printer takes 1-bit black and white",
                 number, header.cupsBitsPerPixel, header.cupsBitsPerColor, color_space(header));
            break;
        }
        // A line is at most its bytes per line wide (a header may claim more dots than
        // its lines hold), and no wider than the print head.
        uint32_t width = std::min<uint64_t>(header.cupsWidth, uint64_t{header.cupsBytesPerLine} * 8);
        uint32_t bpl = header.cupsBytesPerLine;
        if (width == 0) {
            fail(result, false, "unsupported raster format on page %d: %u dots wide in %u bytes per line", number,
                 header.cupsWidth, header.cupsBytesPerLine);
            break;
        }
        if (printer_dots && width > printer_dots) {
            snprintf(line, sizeof line, "Page %d is %u dots wide and the printer prints %u; the rest of each line is left out",
                     number, width, printer_dots);
            msg(NORVIK_MSG_INFO, line);
            width = printer_dots;
        }
        if (printer_dots)
            bpl = std::min(bpl, (printer_dots + 7) / 8);
        if (bpl > 0xFFFF) { // the page header frame holds 16 bits
            fail(result, false, "cupsBytesPerLine is too large");
            break;
        }
        if (static_cast<uint64_t>(bpl) * header.cupsHeight > kMaxPageBytes) {
            fail(result, false, "not got enough memory");
            break;
        }
        page.size = 0;
        if (read_page(ras, header.cupsBytesPerLine, bpl, header.cupsHeight, page, result))
            break;
        normalise(page, bpl, width, sense);

        if (!result->started) {
            norvik_flush_output();
            start_doc(dev);
            norvik_trace("\tstart_doc.\n");
            result->started = true;
        }
        unsigned copies = header.NumCopies;
        if (copies > max_copies) {
            snprintf(line, sizeof line, "NumCopies %u is more than %u; printing %u", copies, max_copies, max_copies);
            msg(NORVIK_MSG_INFO, line);
            copies = max_copies;
        }
#if NORVIK_LZO
        snprintf(line, sizeof line, "qvq,nCopies=%d", static_cast<int>(copies));
        msg(NORVIK_MSG_INFO, line);
#endif
        emit_copies(dev, page, bpl, header.cupsHeight, width, copies);
        norvik_flush_output();
    }
    free(page.data);
    if (result->failure)
        return 1;
    // libcups refuses some headers (no bits per pixel, no lines) as if the stream ended.
    if (!have_header && result->pages > 0 && stream_at_end && !*stream_at_end) {
        fail(result, false, "the header of page %d cannot be read", result->pages + 1);
        return 1;
    }

    if (*cancel) {
        result->cancelled = true;
        msg(NORVIK_MSG_DEBUG, "Print job was cancelled");
        return 0;
    }
    if (result->pages == 0) {
        fail(result, false, "No pages were found.");
        return 1;
    }
    const norvik_dev_options *o = dev->devOptions;
    norvik_trace("\tbefore end_doc,lastStripBlanksHeight:%d,pagemode:%s.\n", dev->state->lastStripBlanksHeight,
                 o->pagemode ? "YES" : "NO");
    if (dev->state->lastStripBlanksHeight != 0 && o->pagemode) {
        norvik_trace("print lastStripBlanksHeight:%d.\n", dev->state->lastStripBlanksHeight);
        print_blank(dev, dev->state->lastStripBlanksHeight);
    }
    norvik_trace("end_docing.\n");
    end_doc(dev);
    return 0;
}
