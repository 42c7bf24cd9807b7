#pragma once
// Builds printer byte streams for the emulator tests: raster frames with their CRC,
// LZO1X-1 page images (liblzo2, as the filter compresses) and literal command bytes.
#include <lzo/lzo1x.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crc32.h"

namespace streams {

using Bytes = std::vector<uint8_t>;

// "1B 1A 01" to bytes.
inline Bytes hex(std::string_view text)
{
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c == ' ')
            continue;
        else
            throw std::invalid_argument("bad hex text");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd hex text");
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes repeat(size_t n, uint8_t value) { return Bytes(n, value); }

inline void put16(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(Bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

inline void set32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Appends the frame CRC over everything from offset 2.
inline Bytes with_crc(Bytes b)
{
    put32(b, CRC32(0xFFFFFFFFu, b.data() + 2, b.size() - 2));
    return b;
}

// Recomputes the CRC of a complete frame after a test changed its bytes.
inline Bytes recrc(Bytes b)
{
    b.resize(b.size() - 4);
    return with_crc(std::move(b));
}

// A frame with head bytes 4..9 as the filter writes them for `kind`.
inline Bytes frame(uint8_t kind, uint16_t code, const Bytes &rest)
{
    const bool data = kind == 4 || kind == 5;
    Bytes b = {0x1B, 0x1A, 0x01, kind, static_cast<uint8_t>(data ? 2 : 1), 0, 0, 0, 0, 0};
    if (kind == 1)
        b[5] = b[6] = 1;
    put32(b, static_cast<uint32_t>(rest.size() + 2));
    put16(b, code);
    b.insert(b.end(), rest.begin(), rest.end());
    return with_crc(std::move(b));
}

inline Bytes page_header(uint16_t code, uint16_t bytes_per_line, uint16_t lines, uint8_t media, uint8_t seq)
{
    Bytes rest = {0x01, 0x01};
    put16(rest, bytes_per_line);
    put16(rest, lines);
    rest.insert(rest.end(), {media, 0x01, seq, 0, 0, 0});
    return frame(3, code, rest);
}

inline Bytes data_frame(uint8_t kind, uint16_t code, uint8_t seq, uint32_t offset, const Bytes &payload)
{
    Bytes rest = {seq, 0};
    put32(rest, offset);
    put32(rest, static_cast<uint32_t>(payload.size()));
    rest.insert(rest.end(), payload.begin(), payload.end());
    return frame(kind, code, rest);
}

inline Bytes lzo(const uint8_t *data, size_t size)
{
    static bool ready = lzo_init() == LZO_E_OK;
    if (!ready)
        throw std::runtime_error("lzo_init failed");
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    Bytes out(size + size / 16 + 67);
    lzo_uint n = out.size();
    if (lzo1x_1_compress(data, size, out.data(), &n, work.data()) != LZO_E_OK)
        throw std::runtime_error("lzo1x_1_compress failed");
    out.resize(n);
    return out;
}

inline Bytes lzo(const Bytes &data) { return lzo(data.data(), data.size()); }

// A page as the LZO build sends it: header, then the first two thirds and the rest.
inline Bytes lzo_page(uint16_t bytes_per_line, uint16_t lines, const Bytes &image, uint8_t media = 1,
                      uint8_t seq = 0)
{
    const size_t n = size_t{bytes_per_line} * lines;
    if (image.size() != n)
        throw std::invalid_argument("image size");
    const size_t s = n / 3 * 2;
    return cat({page_header(14, bytes_per_line, lines, media, seq),
                data_frame(4, 14, seq, 0, lzo(image.data(), s)),
                data_frame(5, 14, seq, static_cast<uint32_t>(s), lzo(image.data() + s, n - s))});
}

// A page as the build without LZO sends it: header and one raw data frame.
inline Bytes raw_page(uint16_t bytes_per_line, uint16_t lines, const Bytes &image, uint8_t media = 4,
                      uint8_t seq = 0)
{
    return cat({page_header(5, bytes_per_line, lines, media, seq), data_frame(4, 5, seq, 0, image)});
}

// The document set-up frames, byte for byte as the filter writes them.
inline Bytes docstart() { return hex("1B 1A 01 06 01 00 00 00 00 00 02 00 00 00 0F 00 FF 30 E0 93"); }
inline Bytes setup() { return hex("1B 1A 01 02 01 00 00 00 00 00 04 00 00 00 0A 00 01 00 56 E1 F2 96"); }
inline Bytes density(uint8_t d)
{
    return with_crc(cat({hex("1B 1A 01 00 01 00 00 00 00 00 07 00 00 00 02 00 01 CB 00 01"), {d}}));
}
inline Bytes media(uint8_t m)
{
    return with_crc(cat({hex("1B 1A 01 01 01 01 01 00 00 00 07 00 00 00 02 00 01 CE 00 01"), {m}}));
}

// 1D 76 30 m xL xH yL yH, then data.
inline Bytes raster(uint8_t mode, uint16_t x, uint16_t y, const Bytes &data)
{
    Bytes b = {0x1D, 0x76, 0x30, mode};
    put16(b, x);
    put16(b, y);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace streams
