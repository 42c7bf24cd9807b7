/*
 * Checks the CRC32 routine and its lookup table against fixed values and against zlib's crc32,
 * including a partial result fed back in as the seed.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "crc32.h"

TEST(Crc32, KnownValues)
{
    EXPECT_EQ(CRC32(0xFFFFFFFFu, "abc", 3), 0x359A672Fu);
    // A null pointer with length 0 returns the seed unchanged.
    EXPECT_EQ(CRC32(0xFFFFFFFFu, nullptr, 0), 0xFFFFFFFFu);
    // The table is the IEEE 802.3 one.
    EXPECT_EQ(crc32tab[1], 0x77073096u);
    EXPECT_EQ(crc32tab[255], 0x2D02EF8Du);
}

TEST(Crc32, MatchesZlibForAnySeedAndChains)
{
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data.push_back(static_cast<char>(i * 37 + 11));
    for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        const auto *p = reinterpret_cast<const Bytef *>(data.data());
        // Matching zlib for seeds 0, all ones and an arbitrary value shows that CRC32 takes its
        // seed the way zlib does.
        EXPECT_EQ(CRC32(seed, data.data(), data.size()), static_cast<uint32_t>(crc32(seed, p, data.size())));
        // Feeding the result back as seed continues the same CRC.
        uint32_t part = CRC32(seed, data.data(), 400);
        EXPECT_EQ(CRC32(part, data.data() + 400, 600), CRC32(seed, data.data(), data.size()));
    }
}
