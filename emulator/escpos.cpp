// The ESC/POS commands the filter sends, and raster images (raw or PackBits lines)
// decoded as their data arrives.
#include <algorithm>
#include <cstring>

#include "decoder_impl.h"

namespace norvik::emu {

using namespace detail;

// Dispatches on the byte after ESC; b[0] itself is not checked here. Each branch answers need_more
// until the whole command is buffered, so a command split across feeds is tried again with more
// bytes. An unknown second byte or parameter answers none, and a recognised one goes through
// command() with its full length.
Step Decoder::Impl::esc(const uint8_t *b, size_t n)
{
    if (n < 2)
        return {Match::need_more};
    switch (b[1]) {
    case 0x1A: return frame(b, n);
    case 0x4A:
        if (n < 3)
            return {Match::need_more};
        return command(3, "feed", {kv("lines", b[2])});
    case 0x69:
    case 0x6D: return command(2, "cut", {{"mode", "partial"}});
    case 0x28: {
        // prefix() answers need_more while the buffered bytes still agree with the seven fixed
        // bytes, and none at the first difference; the three parameters follow at 7, 8 and 9.
        const Match m = prefix(b, n, {0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x64});
        if (m != Match::done)
            return {m};
        if (n < 10)
            return {Match::need_more};
        return command(10, "beep", {kv("times", b[7]), kv("duration", b[8]), kv("interval", b[9])});
    }
    case 0x70: {
        if (n < 3)
            return {Match::need_more};
        const uint8_t m = b[2];
        // m & 1 folds the binary and ASCII forms together: 0 and 48 give pin 0, and 1 and 49 give
        // pin 1.
        if (m != 0 && m != 1 && m != 48 && m != 49)
            return {Match::none};
        if (n < 5)
            return {Match::need_more};
        return command(5, "pulse", {kv("pin", m & 1), kv("on", b[3]), kv("off", b[4])});
    }
    case 0x61: {
        if (n < 3)
            return {Match::need_more};
        const uint8_t v = b[2];
        // Accepts 0..2 and the ASCII digits 48..50; v & 0x0F maps 50 (0x32) to 2.
        if (v > 2 && (v < 48 || v > 50))
            return {Match::none};
        return command(3, "align", {kv("value", v & 0x0F)});
    }
    case 0x33:
        if (n < 3)
            return {Match::need_more};
        return command(3, "linespacing", {kv("value", b[2])});
    default: return {Match::none};
    }
}

Step Decoder::Impl::gs(const uint8_t *b, size_t n)
{
    if (n < 2)
        return {Match::need_more};
    switch (b[1]) {
    case 0x76: return raster(b, n);
    case 0x56: {
        if (n < 3)
            return {Match::need_more};
        const uint8_t m = b[2];
        // Modes 0/48 and 1/49 are three bytes long; only 65 and 66 carry a fourth, feed byte.
        if (m == 0 || m == 48)
            return command(3, "cut", {{"mode", "full"}});
        if (m == 1 || m == 49)
            return command(3, "cut", {{"mode", "partial"}});
        if (m != 65 && m != 66)
            return {Match::none};
        if (n < 4)
            return {Match::need_more};
        return command(4, "cut", {{"mode", m == 65 ? "full" : "partial"}, kv("feed", b[3])});
    }
    case 0x28: {
        if (n < 3)
            return {Match::need_more};
        // A third byte other than 0x4C is tried as the density command, whose prefix answers none
        // if that does not match either.
        if (b[2] == 0x4C) {
            const Match m = prefix(b, n, {0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45});
            if (m != Match::done)
                return {m};
            if (n < 11)
                return {Match::need_more};
            return command(11, "logo",
                           {kv("key1", b[7]), kv("key2", b[8]), kv("x", b[9]), kv("y", b[10])});
        }
        const Match m = prefix(b, n, {0x1D, 0x28, 0x4B, 0x02, 0x00, 0x31});
        if (m != Match::done)
            return {m};
        if (n < 7)
            return {Match::need_more};
        return command(7, "density", {kv("value", b[6]), {"source", "escpos"}});
    }
    case 0x4C:
        if (n < 4)
            return {Match::need_more};
        // Little-endian: bytes 0x10 0x01 give 272 dots.
        return command(4, "margin", {kv("dots", le16(b + 2))});
    case 0x45:
        if (n < 3)
            return {Match::need_more};
        return command(3, "speed", {kv("value", b[2])});
    default: return {Match::none};
    }
}

// Parses the eight-byte head: 0x30, a mode (0x00 or 0x30 raw, 0x20 PackBits), then width x in
// bytes and height y as 16-bit values. The step covers only the head; the data after it stays in
// buf for image_data() while image is set.
Step Decoder::Impl::raster(const uint8_t *b, size_t n)
{
    if (n < 3)
        return {Match::need_more};
    if (b[2] != 0x30)
        return {Match::none};
    if (n < 4)
        return {Match::need_more};
    const uint8_t mode = b[3];
    if (mode != 0x00 && mode != 0x30 && mode != 0x20)
        return {Match::none};
    if (n < 8)
        return {Match::need_more};
    const uint32_t x = le16(b + 4), y = le16(b + 6);
    if (x == 0 || y == 0)
        return {Match::opaque, 8};   // draws nothing and has no data
    const uint64_t offset = here();
    // Both factors fit in 16 bits, so the 64-bit product cannot overflow; it is checked against
    // the limit before anything is allocated, e.g. 72 x 1000 gives 72000 bytes.
    const uint64_t size = uint64_t{x} * y;
    if (size > limits.max_image_bytes)
        return fail(ErrorKind::too_large, offset,
                    "raster image of " + std::to_string(x) + " x " + std::to_string(y) +
                        " bytes is above the limit of " + std::to_string(limits.max_image_bytes));
    // outside_page() records its own fault, so only failed is returned.
    if (!outside_page(offset, "raster image command"))
        return {Match::failed};
    // Flushing first keeps a pending unknown run ahead of the image in the event order.
    flush_unknown();
    Image img;
    img.offset = offset;
    img.width = x;
    img.height = y;
    img.packbits = mode == 0x20;
    img.bits.assign(size, 0);
    image = std::move(img);
    return {Match::done, 8};
}

bool Decoder::Impl::image_data()
{
    Image &img = *image;
    if (!img.packbits) {
        const uint64_t want = img.bits.size() - img.filled;
        // Copies the smaller of what is missing and what is buffered: a 100-byte image with 60
        // filled and 50 buffered takes 40, leaving 10 bytes at pos.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(want, buf.size() - pos));
        if (take == 0)
            return false;
        std::memcpy(img.bits.data() + img.filled, buf.data() + pos, take);
        img.filled += take;
        pos += take;
        if (img.filled < img.bits.size())
            return false;
    } else {
        // Each run starts with a control byte c: below 0x80 it is followed by c + 1 literal bytes,
        // above it by one byte repeated 257 - c times (0xFE gives 3, 0x81 gives 128).
        while (img.line < img.height) {
            const size_t avail = buf.size() - pos;
            if (avail == 0)
                return false;
            const uint8_t c = buf[pos];
            if (c == 0x80) {
                fail(ErrorKind::bad_packbits, img.offset,
                     "raster line " + std::to_string(img.line + 1) + ": control byte 0x80");
                return false;
            }
            const bool literal = c < 0x80;
            const uint32_t count = literal ? c + 1u : 257u - c;
            // A run may not cross the end of a line, so each line decodes to exactly width bytes
            // and col reaches width without passing it.
            if (img.col + count > img.width) {
                fail(ErrorKind::bad_packbits, img.offset,
                     "raster line " + std::to_string(img.line + 1) + ": a run of " + std::to_string(count) +
                         " bytes at column " + std::to_string(img.col) + " overruns the " +
                         std::to_string(img.width) + "-byte line");
                return false;
            }
            const size_t need = literal ? 1 + size_t{count} : 2;
            // A run is applied only once all its bytes are buffered; otherwise pos stays on the
            // control byte and the whole run is read again after the next feed.
            if (avail < need)
                return false;
            uint8_t *dst = img.bits.data() + uint64_t{img.line} * img.width + img.col;
            if (literal)
                std::memcpy(dst, buf.data() + pos + 1, count);
            else
                std::memset(dst, buf[pos + 1], count);
            pos += need;
            img.col += count;
            if (img.col == img.width) {
                img.col = 0;
                ++img.line;
            }
        }
    }
    finish_image();
    return true;
}

// The image is moved out and cleared before emitting. An image with no set bit becomes a feed
// event and no Page; any other becomes a page event plus one Page, keeping page events and pages
// paired.
void Decoder::Impl::finish_image()
{
    Image img = std::move(*image);
    image.reset();
    const bool ink = std::any_of(img.bits.begin(), img.bits.end(), [](uint8_t v) { return v != 0; });
    if (!ink) {
        // The filter feeds blank paper as all-zero images.
        emit("feed", img.offset, {kv("lines", img.height), {"source", "raster"}});
        return;
    }
    emit("page", img.offset,
         {kv("width", uint64_t{img.width} * 8), kv("height", img.height), {"source", "escpos"}});
    Page p;
    p.source = Page::Source::escpos;
    p.offset = img.offset;
    p.bytes_per_line = img.width;
    p.height = img.height;
    p.bits = std::move(img.bits);
    out.pages.push_back(std::move(p));
}

}  // namespace norvik::emu
