/*
 * Tests write_png against read_png: a packed 1-bit page must come back as a 1-bit grayscale PNG
 * with the same dots. Pages with no valid image, and paths that cannot be written, must fail with
 * a message and leave no file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "norvik_emulator.h"
#include "png_reader.h"

using norvik::emu::Page;

namespace {

// Puts the file in gtest's temp directory with the process id in its name, so test runs at the
// same time do not overwrite each other's files.
std::filesystem::path scratch(const char *name)
{
    return std::filesystem::path(testing::TempDir()) / ("emu-" + std::to_string(getpid()) + "-" + name);
}

}  // namespace

TEST(Png, PageRoundTripsDotForDot)
{
    Page page;
    // 3 bytes per line make a page 24 dots wide; with 5 lines it needs exactly 15 bytes.
    page.bytes_per_line = 3;
    page.height = 5;
    std::mt19937 rng(5);
    for (int i = 0; i < 15; ++i)
        page.bits.push_back(static_cast<uint8_t>(rng()));
    // Bits are read most significant first with 1 as black, so 0x80 blackens dot 0 and leaves dot
    // 1 white.
    page.bits[0] = 0x80;   // only the top-left dot of the first byte

    const auto path = scratch("page.png");
    std::string error;
    ASSERT_TRUE(norvik::emu::write_png(page, path.string(), &error)) << error;
    const PngFile png = read_png(path.string());
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, 24u);
    EXPECT_EQ(png.height, 5u);
    EXPECT_EQ(png.bit_depth, 1);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_GRAY);
    EXPECT_TRUE(png.black(0, 0));
    EXPECT_FALSE(png.black(1, 0));
    // Compares every dot with Page::black, so a packing error anywhere is reported with its
    // coordinates.
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width(); ++x)
            ASSERT_EQ(png.black(x, y), page.black(x, y)) << x << "," << y;
    std::filesystem::remove(path);
}

TEST(Png, PagesWithoutAPngFormFailWithoutAFile)
{
    struct Case {
        const char *name;
        Page page;
    };
    Page empty;
    empty.bytes_per_line = 6;
    Page short_bits;
    short_bits.bytes_per_line = 2;
    short_bits.height = 2;
    // 2 bytes by 2 lines need 4 bytes and only 3 are given.
    short_bits.bits = {1, 2, 3};
    for (const Case &c : {Case{"height 0", empty}, Case{"bits shorter than the page", short_bits}}) {
        SCOPED_TRACE(c.name);
        const auto path = scratch("none.png");
        std::string error;
        EXPECT_FALSE(norvik::emu::write_png(c.page, path.string(), &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(Png, UnwritablePathIsReported)
{
    Page page;
    page.bytes_per_line = 1;
    page.height = 1;
    page.bits = {0xFF};
    std::string error;
    EXPECT_FALSE(norvik::emu::write_png(page, "/nonexistent-dir/page.png", &error));
    // The message must name the path that failed.
    EXPECT_NE(error.find("/nonexistent-dir/page.png"), std::string::npos) << error;
}
