// Blank feeds, ESC/POS raster bands and their PackBits coding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norvik_cmd.h"
#include "norvik_msg.h"
#include "norvik_raster.h"

namespace {
// Models 6485 and 6486 feed blank paper with ESC J and end each band with ESC J 0. Every other
// model feeds blank paper with white raster images.
bool feeds_with_esc_j(const norvik_dev_options *o) { return o->model == 6485 || o->model == 6486; }

const char *outcome(int rc) { return rc == 0 ? "success." : "fail!"; }

// PackBits-codes one line; returns the bytes written to out.
size_t packbits_line(const uint8_t *line, size_t n, uint8_t *out)
{
    size_t o = 0;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        // A run counts the bytes equal to line[i], capped at 128, the most one run header can
        // express.
        while (i + run < n && run < 128 && line[i + run] == line[i])
            ++run;
        if (run >= 3) {
            // The header is 1 - run as a signed byte, followed by the repeated byte once. Run 3
            // gives -2 (0xFE) and run 128 gives -127 (0x81).
            out[o++] = static_cast<uint8_t>(static_cast<int8_t>(1 - static_cast<int>(run)));
            out[o++] = line[i];
            i += run;
            continue;
        }
        // Literal stretch up to the next run of three or more, at most 128 bytes.
        size_t start = i;
        size_t count = 0;
        while (i < n && count < 128) {
            // Stops just before a run of three or more. It cannot stop on the first pass because
            // run < 3 above, so count is at least 1 and count - 1 never wraps.
            if (i + 2 < n && line[i] == line[i + 1] && line[i] == line[i + 2])
                break;
            ++i;
            ++count;
        }
        // The literal header is count - 1: five bytes give 0x04 followed by the five bytes. A pair
        // of equal bytes stays literal, since only three or more are coded as a run.
        out[o++] = static_cast<uint8_t>(count - 1);
        memcpy(out + o, line + start, count);
        o += count;
    }
    return o;
}
} // namespace

int feed_lines(int millimetres, float dot_unit)
{
    // Float division truncated toward zero: 10 / 0.125 gives 80, and 7.9 becomes 7. A zero
    // dot_unit gives infinity, which is clamped to the limit, or NaN when millimetres is also 0,
    // which returns 0.
    const float lines = static_cast<float>(millimetres) / dot_unit;
    if (std::isnan(lines))
        return 0;
    if (lines >= static_cast<float>(NORVIK_MAX_FEED_LINES))
        return NORVIK_MAX_FEED_LINES;
    if (lines <= -static_cast<float>(NORVIK_MAX_FEED_LINES))
        return -NORVIK_MAX_FEED_LINES;
    return static_cast<int>(lines);
}

// Codes each row on its own, so runs never span rows, and places the coded rows back to back in
// out with their total length in out_length. It always returns 0. The first width_bytes bytes of
// out are cleared first. When width_bytes is 1 or less, nothing is coded and the length is 0.
int tiff_compression(const uint8_t *data, int width_bytes, int height, uint8_t *out, int64_t *out_length)
{
    if (width_bytes > 0)
        memset(out, 0, static_cast<size_t>(width_bytes));
    int64_t total = 0;
    if (width_bytes > 1) {
        for (int y = 0; y < height; ++y)
            total += static_cast<int64_t>(packbits_line(data + static_cast<size_t>(y) * static_cast<size_t>(width_bytes),
                                                        static_cast<size_t>(width_bytes), out + total));
    }
    if (out_length)
        *out_length = total;
    return 0;
}

int print_blank(norvik_printer_dev *dev, int lines)
{
    const norvik_dev_options *o = dev->devOptions;
    // Paper save applies only for modes 1 to 3, each removing that many quarters of the blank
    // lines. Any other value removes none.
    const int save = o->papersavemode >= 1 && o->papersavemode <= 3 ? o->papersavemode : 0;
    norvik_trace("+print_blank(blank_counter:%d, save percent %d/4) start.\n", lines, save);
    if (lines <= 0)
        return 0;
    // Computed in 64 bits. 100 lines at mode 2 give 100 - 200/4 = 50, and at mode 3 give 25.
    int remaining = static_cast<int>(lines - (static_cast<int64_t>(save) * lines) / 4);
    int rc = 0;
    // Room for an 8-byte raster header plus up to 255 white image bytes.
    uint8_t command[8 + 255];
    while (remaining > 0) {
        // No command carries more than 255 lines, so 600 lines go out as 255, 255 and 90.
        const int chunk = std::min(remaining, 255);
        int64_t used = 0;
        if (feeds_with_esc_j(o)) {
            rc = norvik_cmd_print_and_feed_paper(o->type, chunk, command, sizeof command, &used);
        } else {
            // A raster image one byte wide and chunk lines tall, all zero bytes, moves the paper
            // without ink.
            rc = norvik_cmd_print_raster_img_cmd_header(o->type, 0, 1, chunk, command, sizeof command, &used);
            if (rc == 0) {
                memset(command + used, 0, static_cast<size_t>(chunk)); // a one-byte-wide white image
                used += chunk;
            }
        }
        if (rc != 0)
            msgerrno(NORVIK_MSG_ERROR, rc);
        write_bytes(command, static_cast<size_t>(used));
        remaining -= chunk;
    }
    norvik_flush_output();
    dev->state->blank_counter += remaining;
    norvik_trace("-print_blank finished(%d) %s\n", rc, outcome(rc));
    return rc;
}

int print_dotline(norvik_printer_dev *dev, const uint8_t *bitmap, int width_bytes, int height)
{
    if (height < 1)
        return 0;
    norvik_trace("+print_dotline(pData:%d,dwWidthBytes:%d,dwHeight:%d) start.\n",
                 static_cast<int>(reinterpret_cast<intptr_t>(bitmap)), width_bytes, height);
    const norvik_dev_options *o = dev->devOptions;
    if (dev->state->lastStripBlanksHeight > 0)
        dev->state->lastStripBlanksHeight = 0;

    const size_t w = width_bytes > 0 ? static_cast<size_t>(width_bytes) : 0;
    // Band height is how many rows of w bytes fit in data_buffer, capped at max_render_height.
    // Because band * w stays within data_buffer_size, a cropped section copied into data_buffer
    // below always fits. An 8192-byte buffer with 72-byte rows gives 113 rows before the cap.
    const int64_t band_limit = w ? static_cast<int64_t>(dev->data_buffer_size / w) : 0;
    const int band = static_cast<int>(std::min<int64_t>(band_limit, o->max_render_height));
    if (band < 1 || w == 0 || dev->data_buffer_size < w)
        msg(NORVIK_MSG_ERROR, "prt databufsize is too small!/n");

    uint8_t *coded = nullptr;
    uint8_t mode = 0;
    if (o->compression) {
        coded = static_cast<uint8_t *>(malloc(w * static_cast<size_t>(band) * 2 + 8));
        if (!coded)
            return 0;
        // With compression on, 0x20 is the m byte of every raster header sent, and the image bytes
        // go through tiff_compression.
        mode = 0x20;
    }

    // Sends a raster header and its image bytes, PackBits-coded when compression is on.
    auto send_image = [&](const uint8_t *image, int image_width, int lines) {
        uint8_t command[16];
        int64_t used = 0;
        int rc = norvik_cmd_print_raster_img_cmd_header(o->type, mode, image_width, lines, command, sizeof command, &used);
        if (rc != 0)
            msg(NORVIK_MSG_ERROR, "Error in print_dotline");
        write_bytes(command, static_cast<size_t>(used));
        const size_t raw = static_cast<size_t>(image_width) * static_cast<size_t>(lines);
        if (coded) {
            int64_t coded_length = 0;
            tiff_compression(image, image_width, lines, coded, &coded_length);
            write_bytes(coded, static_cast<size_t>(coded_length));
        } else {
            write_bytes(image, raw);
        }
    };
    auto send_margin = [&](int dots) {
        uint8_t command[8];
        int64_t used = 0;
        if (norvik_cmd_set_left_margin(o->type, dots, command, sizeof command, &used) == 0)
            write_bytes(command, static_cast<size_t>(used));
    };

    int &margin = dev->state->left_margin; // stays in force on the printer once set, across calls
    for (int top = 0; top < height; top += band) {
        const int lines = std::min(band, height - top);
        const uint8_t *rows = bitmap + static_cast<size_t>(top) * w;
        int left = 0;
        int right = 0;
        // With shift support, left starts at the full width and shrinks to the leftmost inked byte
        // of any row. Without it, left stays 0 and only the right side is trimmed.
        if (o->issupportshiftline) {
            norvik_trace("\tisSupportShiftLine:TRUE");
            left = width_bytes;
        }
        for (int y = 0; y < lines; ++y) {
            const uint8_t *row = rows + static_cast<size_t>(y) * w;
            for (int x = 0; x < width_bytes; ++x) {
                if (row[x]) {
                    if (o->issupportshiftline)
                        left = std::min(left, x);
                    break;
                }
            }
            // right ends as one past the rightmost nonzero byte over all rows of the band, or 0
            // when the band has no ink.
            for (int x = width_bytes; x > 0; --x) {
                if (row[x - 1]) {
                    right = std::max(right, x);
                    break;
                }
            }
        }
        // Example without shift support: width_bytes 72, printer_width 80 and rightmost ink in
        // byte 47 give right 48 and a 48-byte section. With shift support and leftmost ink in byte
        // 10, the section is 38 bytes at margin 10. A printer_width below width_bytes sets the
        // width to printer_width - left instead.
        int used_width;
        if (feeds_with_esc_j(o))
            used_width = std::min(o->printer_width, width_bytes - left); // never past the line
        else
            used_width = (o->printer_width < width_bytes ? o->printer_width : right) - left;

        // A band without ink (or a margin past the used width) leaves nothing to cut
        // out: send it whole so the paper still advances by its height.
        if (used_width <= 0 || used_width >= width_bytes) {
            // The margin command is sent only when the margin is not already 0, so a run of
            // full-width bands sends none after the first.
            if (margin != 0) {
                send_margin(0);
                margin = 0;
            }
            send_image(rows, width_bytes, lines);
        } else {
            if (o->issupportshiftline) {
                norvik_trace("\tcmd_shift_dotline");
                send_margin(left);
                margin = left;
            }
            // The section's rows are packed at a stride of used_width in data_buffer before
            // sending.
            uint8_t *section = dev->data_buffer;
            for (int y = 0; y < lines; ++y)
                memcpy(section + static_cast<size_t>(y) * static_cast<size_t>(used_width),
                       rows + static_cast<size_t>(y) * w + static_cast<size_t>(left), static_cast<size_t>(used_width));
            send_image(section, used_width, lines);
            norvik_trace("\tone section complete.\n");
        }
        if (feeds_with_esc_j(o)) {
            // On ESC J models each band ends with a zero-length feed.
            static const uint8_t no_feed[] = {0x1B, 0x4A, 0x00};
            write_bytes(no_feed, sizeof no_feed);
        }
    }
    norvik_flush_output();
    free(coded);
    norvik_trace("-print_dotline finished(%d) %s\n", 0, outcome(0));
    return 0;
}
