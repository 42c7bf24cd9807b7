// The raster frame format shared by page images and the document set-up records.
#include <cstring>

#include "crc32.h"
#include "norvik_msg.h"
#include "norvik_raster.h"

uint32_t siId = 0;
uint32_t siId1 = 0;

namespace {
void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace

void write_raster_frame(uint8_t kind, uint8_t class_byte, const uint8_t extra[5], uint16_t code, const uint8_t *rest,
                        size_t rest_length, const uint8_t *payload, size_t payload_length, bool crc_apart)
{
    // Head and the fixed part of the body are small; the payload is written from the caller's buffer.
    uint8_t head[64];
    if (rest_length > sizeof head - 16)
        return;
    head[0] = 0x1B;
    head[1] = 0x1A;
    head[2] = 0x01;
    head[3] = kind;
    head[4] = class_byte;
    memcpy(head + 5, extra, 5);
    put_le32(head + 10, static_cast<uint32_t>(2 + rest_length + payload_length));
    head[14] = static_cast<uint8_t>(code);
    head[15] = static_cast<uint8_t>(code >> 8);
    if (rest_length)
        memcpy(head + 16, rest, rest_length);
    const size_t head_length = 16 + rest_length;

    uint32_t crc = CRC32(0xFFFFFFFFu, head + 2, head_length - 2);
    if (payload_length)
        crc = CRC32(crc, payload, payload_length);
    uint8_t crc_bytes[4];
    put_le32(crc_bytes, crc);

    if (crc_apart || payload_length) {
        write_bytes(head, head_length);
        if (payload_length)
            write_bytes(payload, payload_length);
        write_bytes(crc_bytes, 4);
    } else {
        memcpy(head + head_length, crc_bytes, 4);
        write_bytes(head, head_length + 4);
    }
}
