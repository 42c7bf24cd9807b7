#pragma once
// Writes CUPS raster pages with libcups's own writer, as CUPS's filters would.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kestrel_test {

struct RasterPage {
    unsigned width = 384; // dots
    unsigned height = 0;
    unsigned bytes_per_line = 0; // 0: width / 8
    unsigned copies = 1;
    std::vector<uint8_t> bits; // bytes_per_line × height, 1 = black
};

inline cups_page_header2_t raster_header(const RasterPage &p)
{
    cups_page_header2_t h;
    memset(&h, 0, sizeof h);
    h.HWResolution[0] = h.HWResolution[1] = 203;
    h.PageSize[0] = p.width * 72 / 203;
    h.PageSize[1] = p.height * 72 / 203;
    h.NumCopies = p.copies;
    h.cupsWidth = p.width;
    h.cupsHeight = p.height;
    h.cupsBitsPerColor = 1;
    h.cupsBitsPerPixel = 1;
    h.cupsBytesPerLine = p.bytes_per_line ? p.bytes_per_line : (p.width + 7) / 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_K;
    strcpy(h.MediaClass, "PwgRaster");
    return h;
}

// Writes the pages to fd (raster version 3, uncompressed, as cupsfilter can produce;
// or version 2, compressed, as CUPS passes raster between its filters).
inline bool write_raster_fd(int fd, const std::vector<RasterPage> &pages, bool close_stream = true,
                            cups_mode_t mode = CUPS_RASTER_WRITE)
{
    cups_raster_t *r = cupsRasterOpen(fd, mode);
    if (!r)
        return false;
    bool ok = true;
    for (const RasterPage &p : pages) {
        cups_page_header2_t h = raster_header(p);
        ok &= cupsRasterWriteHeader2(r, &h) != 0;
        if (!p.bits.empty())
            ok &= cupsRasterWritePixels(r, const_cast<unsigned char *>(p.bits.data()), static_cast<unsigned>(p.bits.size())) ==
                  p.bits.size();
    }
    if (close_stream)
        cupsRasterClose(r);
    return ok;
}

inline bool write_raster_file(const std::string &path, const std::vector<RasterPage> &pages)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    bool ok = write_raster_fd(fd, pages);
    close(fd);
    return ok;
}

// A receipt-like page: a few text-like blocks, a rule and a barcode-like block.
inline RasterPage receipt_page(unsigned width, unsigned height, unsigned seed = 1)
{
    RasterPage p;
    p.width = width;
    p.height = height;
    const unsigned bpl = (width + 7) / 8;
    p.bits.assign(static_cast<size_t>(bpl) * height, 0);
    uint32_t state = seed * 2654435761u;
    for (unsigned y = 0; y < height; ++y) {
        uint8_t *row = &p.bits[static_cast<size_t>(y) * bpl];
        const unsigned band = y % 40;
        if (band < 24) { // "text": sparse glyph-like dots in the left part
            for (unsigned x = 2; x < bpl * 2 / 3; ++x) {
                state = state * 1103515245u + 12345u;
                row[x] = ((state >> 16) % 5 == 0) ? static_cast<uint8_t>(state >> 8) : 0;
            }
        } else if (band == 30) { // a rule
            memset(row + 1, 0xFF, bpl - 2);
        } else if (y > height * 3 / 4 && band > 31) { // barcode-like bars
            for (unsigned x = 4; x + 4 < bpl; ++x)
                row[x] = (x * 7 + y / 40) % 3 ? 0xF0 : 0x0F;
        }
    }
    return p;
}

// The page as the printer should print it: the raster cut after its last inked line
// and, with a top margin given, from that many lines above its first. Only the first
// width/8 bytes of a line count, as in the filter.
inline std::vector<uint8_t> trimmed(const RasterPage &page, int top_margin = -1)
{
    const unsigned bpl = page.bytes_per_line ? page.bytes_per_line : (page.width + 7) / 8;
    const size_t k = std::min<size_t>(page.width / 8, bpl);
    auto inked = [&](unsigned line) {
        const uint8_t *row = &page.bits[static_cast<size_t>(line) * bpl];
        return std::any_of(row, row + k, [](uint8_t b) { return b != 0; });
    };
    unsigned lines = page.height;
    while (lines > 0 && !inked(lines - 1))
        --lines;
    unsigned first = 0;
    if (top_margin >= 0) {
        while (first < lines && !inked(first))
            ++first;
        first = first > static_cast<unsigned>(top_margin) ? first - static_cast<unsigned>(top_margin) : 0;
    }
    return std::vector<uint8_t>(page.bits.begin() + static_cast<long>(first) * bpl,
                                page.bits.begin() + static_cast<long>(lines) * bpl);
}

} // namespace kestrel_test
