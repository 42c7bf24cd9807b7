#pragma once
// Raster frames, page images, blank feeds, ESC/POS bands and the document and
// page commands. The page encoder and start_doc differ between the LZO build
// (NORVIK_LZO=1) and the build without LZO (NORVIK_LZO=0); the rest is shared.
#include <cstddef>
#include <cstdint>

#include "norvik_model.h"

// Process-wide page sequence counters; only their low byte is sent.
extern uint32_t siId;
extern uint32_t siId1;

// Frame kinds and codes of the raster frame format.
enum {
    NORVIK_FRAME_DENSITY = 0x00,
    NORVIK_FRAME_MEDIA = 0x01,
    NORVIK_FRAME_JOB = 0x02,
    NORVIK_FRAME_PAGE = 0x03,
    NORVIK_FRAME_DATA1 = 0x04,
    NORVIK_FRAME_DATA2 = 0x05,
    NORVIK_FRAME_DOCSTART = 0x06,
};
enum {
    NORVIK_CODE_SETTINGS = 2,
    NORVIK_CODE_RAW = 5,
    NORVIK_CODE_JOB = 10,
    NORVIK_CODE_LZO = 14,
    NORVIK_CODE_DOCSTART = 15,
};

// Writes one raster frame: the 14-byte head (marker, kind, class byte, the five
// kind-specific bytes, body length), the code, the rest of the body, the payload,
// then the CRC-32 of everything from offset 2. The payload and CRC go out as
// separate writes when crc_apart is set (data frames are large).
void write_raster_frame(uint8_t kind, uint8_t class_byte, const uint8_t extra[5], uint16_t code, const uint8_t *rest,
                        size_t rest_length, const uint8_t *payload, size_t payload_length, bool crc_apart);

// Shared by both builds.
int print_blank(norvik_printer_dev *dev, int lines);
int print_dotline(norvik_printer_dev *dev, const uint8_t *bitmap, int width_bytes, int height);
int tiff_compression(const uint8_t *data, int width_bytes, int height, uint8_t *out, int64_t *out_length);
// Lines of blank feed for a distance in millimetres, truncated toward zero like the
// printer's own arithmetic, but bounded: a distance no paper roll has is cut to one.
int feed_lines(int millimetres, float dot_unit);
enum { NORVIK_MAX_FEED_LINES = 16000 }; // about 2 m of paper at 203 dpi

// Build-specific.
// Encodes one copy of a page; *height may be lowered by bottom trimming.
void print_page_image(norvik_printer_dev *dev, const uint8_t *page, uint32_t bytes_per_line, uint32_t *height,
                      uint32_t width);
#if NORVIK_LZO
size_t LZOCompress(const uint8_t *data, size_t length, uint8_t **out, size_t *out_length);
void LZOCompressFree(uint8_t *out);
#endif
uint8_t page_media_flag(const norvik_dev_options *options);
uint8_t media_code(int papertype);

void start_doc(norvik_printer_dev *dev);
void start_page(norvik_printer_dev *dev);
void end_page(norvik_printer_dev *dev);
void end_doc(norvik_printer_dev *dev);

int print_cut_page(norvik_printer_dev *dev);
int print_position_next_ticket(norvik_printer_dev *dev);
int printer_set_speed(norvik_printer_dev *dev);
int printer_set_density(norvik_printer_dev *dev);
int printer_set_linespacing(norvik_printer_dev *dev);
int print_beep(norvik_printer_dev *dev);
int print_external_beep(norvik_printer_dev *dev);
int print_logo(norvik_printer_dev *dev);
int printer_set_align(norvik_printer_dev *dev);
int print_open_drawer(norvik_printer_dev *dev, int pin);
