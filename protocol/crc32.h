#pragma once
// Frame CRC-32 of the printer wire formats (raster frames and message frames).
// Reflected polynomial 0xEDB88320, one 256-entry table. The register starts at
// the complement of the seed and the result is complemented, so with the seed
// 0xFFFFFFFF the register starts at 0: "abc" gives 0x359A672F, no bytes 0xFFFFFFFF.
#include <array>
#include <cstddef>
#include <cstdint>

extern const std::array<uint32_t, 256> crc32tab;

uint32_t CRC32(uint32_t seed, const void *data, size_t length);
