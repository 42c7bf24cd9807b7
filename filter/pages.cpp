// The page-image encoder: bottom trimming, the page header frame and the image data,
// LZO1X-1 compressed in two frames (LZO build) or raw in one (build without LZO).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if NORVIK_LZO
#include <lzo/lzo1x.h>
#endif

#include "norvik_msg.h"
#include "norvik_raster.h"

namespace {
const uint8_t no_extra[5] = {0, 0, 0, 0, 0};

#if NORVIK_LZO
constexpr uint16_t kPageCode = NORVIK_CODE_LZO;
// Work memory shared by every compression of the process, cleared before each.
alignas(16) unsigned char ucWrkmem[128 * 1024 > LZO1X_1_MEM_COMPRESS ? 128 * 1024 : LZO1X_1_MEM_COMPRESS];

// Compresses into a fresh, cleared buffer of length + length/16 + 67 bytes.
size_t compress_block(const uint8_t *data, size_t length, uint8_t **out)
{
    static bool ready = lzo_init() == LZO_E_OK;
    *out = nullptr;
    if (!ready)
        return 0;
    const size_t capacity = length + length / 16 + 67;
    auto *buffer = static_cast<uint8_t *>(calloc(capacity, 1));
    if (!buffer)
        return 0;
    memset(ucWrkmem, 0, sizeof ucWrkmem);
    lzo_uint compressed = 0;
    if (lzo1x_1_compress(data, length, buffer, &compressed, ucWrkmem) != LZO_E_OK) {
        free(buffer);
        return 0;
    }
    *out = buffer;
    return compressed;
}
#else
constexpr uint16_t kPageCode = NORVIK_CODE_RAW;
#endif

void put_le16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Only the first width/8 bytes of a line (at most a whole line) count as printable.
bool line_printed(const uint8_t *page, uint32_t bytes_per_line, uint32_t line, uint32_t width)
{
    const uint8_t *row = page + static_cast<size_t>(line) * bytes_per_line;
    const size_t k = std::min<size_t>(width / 8, bytes_per_line);
    return std::any_of(row, row + k, [](uint8_t b) { return b != 0; });
}

// Line count after dropping white lines at the bottom.
uint32_t trimmed_height(const uint8_t *page, uint32_t bytes_per_line, uint32_t height, uint32_t width)
{
    if (height == 0 || width < 8)
        return 0;
    for (uint32_t line = height; line > 0; --line)
        if (line_printed(page, bytes_per_line, line - 1, width))
            return line;
    return 0;
}

// Receipts keep this much paper above their first printed line.
constexpr int kTopMarginMillimetres = 2;

// Lines to skip at the top of a receipt page: its white lines less the margin. Only
// on continuous paper: on labels and black-mark stock the position on the form counts.
uint32_t top_skip(const norvik_dev_options *o, const uint8_t *page, uint32_t bytes_per_line, uint32_t height,
                  uint32_t width)
{
    if (!o->papersavetop || o->papertype != 0 || width < 8)
        return 0;
    uint32_t blank = 0;
    while (blank < height && !line_printed(page, bytes_per_line, blank, width))
        ++blank;
    const uint32_t margin = static_cast<uint32_t>(std::max(0, feed_lines(kTopMarginMillimetres, o->dot_unit)));
    return blank > margin ? blank - margin : 0;
}

void write_data_frame(uint8_t kind, uint8_t sequence, uint32_t offset, const uint8_t *payload, size_t length)
{
    uint8_t rest[10] = {sequence, 0};
    put_le32(rest + 2, offset);
    put_le32(rest + 6, static_cast<uint32_t>(length));
    write_raster_frame(kind, 0x02, no_extra, kPageCode, rest, sizeof rest, payload, length, true);
}
} // namespace

#if NORVIK_LZO
size_t LZOCompress(const uint8_t *data, size_t length, uint8_t **out, size_t *out_length)
{
    size_t compressed = compress_block(data, length, out);
    if (out_length)
        *out_length = compressed;
    return compressed;
}

void LZOCompressFree(uint8_t *out) { free(out); }
#endif

uint8_t page_media_flag(const norvik_dev_options *o)
{
#if NORVIK_LZO
    if (o->papertype == 1 || o->papertype == 2)
        return 2;
    if (o->papertype == 0 && o->postprintaction == 1)
        return 4;
    return 1;
#else
    switch (o->papertype) {
    case 0: return 4;
    case 1:
    case 2: return 2;
    case 3: return 1;
    default: return 0;
    }
#endif
}

namespace {
// One page image: the header frame and its data frame(s).
void emit_image(const norvik_dev_options *o, const uint8_t *image, uint32_t bytes_per_line, uint32_t lines)
{
    uint8_t rest[12] = {0x01, 0x01};
    put_le16(rest + 2, bytes_per_line);
    put_le16(rest + 4, lines);
    rest[6] = page_media_flag(o);
    rest[7] = 0x01;
    rest[8] = static_cast<uint8_t>(siId);
#if !NORVIK_LZO
    ++siId; // this build counts pages as soon as the header is built
#endif
    write_raster_frame(NORVIK_FRAME_PAGE, 0x01, no_extra, kPageCode, rest, sizeof rest, nullptr, 0, false);

    // The driver bounds the page buffer, so the image size fits in 32 bits.
    const uint32_t n = bytes_per_line * lines;
#if NORVIK_LZO
    const uint32_t split = (n / 3) * 2;
    uint8_t *payload = nullptr;
    size_t length = compress_block(image, split, &payload);
    write_data_frame(NORVIK_FRAME_DATA1, static_cast<uint8_t>(siId), 0, payload, length);
    free(payload);

    length = compress_block(image + split, n - split, &payload);
    write_data_frame(NORVIK_FRAME_DATA2, static_cast<uint8_t>(siId), split, payload, length);
    free(payload);
    ++siId;
#else
    write_data_frame(NORVIK_FRAME_DATA1, static_cast<uint8_t>(siId1), 0, image, n);
    ++siId1;
#endif
}
} // namespace

void print_page_image(norvik_printer_dev *dev, const uint8_t *page, uint32_t bytes_per_line, uint32_t *height, uint32_t width)
{
    const norvik_dev_options *o = dev->devOptions;
    if (o->papersavebottom)
        *height = trimmed_height(page, bytes_per_line, *height, width);
    // Not kept in *height: every copy starts from the page as it was read.
    uint32_t first = top_skip(o, page, bytes_per_line, *height, width);
    if (first)
        norvik_trace("\tpaper save top: %u blank lines skipped.\n", first);
    // The header holds 16-bit line counts: a longer page goes out as consecutive
    // images, which the printer prints back to back.
    do {
        const uint32_t lines = std::min<uint32_t>(*height - first, 0xFFFF);
        emit_image(o, page + static_cast<size_t>(first) * bytes_per_line, bytes_per_line, lines);
        first += lines;
    } while (first < *height);
    norvik_flush_output();
}
