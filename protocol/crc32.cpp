/*
 * Builds the byte-at-a-time CRC-32 table at compile time and folds each byte through it; passing
 * an earlier result as the seed continues the same checksum over split data.
 */
#include "crc32.h"

namespace {
constexpr std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[i] = c;
    }
    return t;
}
} // namespace

extern const std::array<uint32_t, 256> crc32tab = make_table();

uint32_t CRC32(uint32_t seed, const void *data, size_t length)
{
    const auto *p = static_cast<const unsigned char *>(data);
    uint32_t reg = ~seed;
    for (size_t i = 0; i < length; ++i)
        reg = (reg >> 8) ^ crc32tab[(reg ^ p[i]) & 0xFFu];
    return ~reg;
}
