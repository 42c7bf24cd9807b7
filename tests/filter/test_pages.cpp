// Page images, blank feeds, bands and the document commands, byte for byte.
// Compiled once against each build (NORVIK_LZO 1 or 0).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "norvik_model.h"
#include "norvik_msg.h"
#include "norvik_raster.h"

namespace {
using Bytes = std::string;

// Reads pairs of hex digits and skips spaces, so "1B 4A" yields the two bytes 0x1B and 0x4A.
// Lowercase digits work through toupper, and a trailing odd digit is dropped.
Bytes hex(const char *text)
{
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (const char *p = text; *p; ++p) {
        if (*p == ' ')
            continue;
        value = value * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (toupper(*p) - 'A' + 10));
        if (++digits == 2) {
            out.push_back(static_cast<char>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

Bytes zeros(size_t n) { return Bytes(n, '\0'); }

// A device object as the creator leaves it, without a PPD.
struct Device {
    // The options are filled from norvik_options_set_defaults, and each test then changes only
    // what it needs.
    norvik_dev_options options{};
    norvik_dev_state state{};
    std::vector<uint8_t> render, data;
    // dev points into this object's own members, so a Device must stay where it was built and not
    // be copied.
    norvik_printer_dev dev{};

    // The default 48 bytes is a 384-dot line. The buffer sizes follow the creator's rule: width
    // times the default band height of 14, plus 20 bytes for the data buffer.
    explicit Device(int width_bytes = 48)
    {
        norvik_options_set_defaults(&options);
        options.printer_width = width_bytes;
        render.assign(static_cast<size_t>(width_bytes) * 14, 0);
        data.assign(render.size() + 20, 0);
        dev.devOptions = &options;
        dev.state = &state;
        dev.render_buffer = render.data();
        dev.render_buffer_size = render.size();
        dev.data_buffer = data.data();
        dev.data_buffer_size = data.size();
    }
};

template <typename F> Bytes output_of(F f)
{
    // Flushing before the capture keeps earlier buffered output out of it, and flushing after gets
    // all of f's output in. Zero bytes survive in the returned string.
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The page of the worked example: 6 bytes per line, 10 lines, the last 3 white.
std::vector<uint8_t> example_page()
{
    std::vector<uint8_t> page(60, 0);
    page[2] = 0xFF;
    memset(&page[6], 0x0F, 6);
    memset(&page[12], 0xAA, 24);
    page[37] = 0x80;
    return page;
}

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These counters are global and advance with each page, so they are reset for every test
        // to make the sequence bytes predictable.
        siId = 0;
        siId1 = 0;
    }
};
} // namespace

TEST_F(PagesTest, WorkedExamplePage)
{
    Device d;
    std::vector<uint8_t> page = example_page();
    uint32_t height = 10;
    Bytes out = output_of([&] { print_page_image(&d.dev, page.data(), 6, &height, 48); });
    // The three white lines at the bottom are cut: 10 becomes 7, and 7 * 6 = 42 image bytes are
    // sent.
    EXPECT_EQ(height, 7u);
    const Bytes image(reinterpret_cast<char *>(page.data()), 42);
#if NORVIK_LZO
    // With LZO the image goes in two blocks: bytes 0 to 27 of the image in the first and bytes 28
    // to 41 in the second.
    const Bytes expected = hex("1B 1A 01 03 01 00 00 00 00 00 0E 00 00 00 0E 00 01 01 06 00 07 00 01 01 00 00 00 00 F1 DD 50 D5") +
                           hex("1B 1A 01 04 02 00 00 00 00 00 2C 00 00 00 0E 00 00 00 00 00 00 00 20 00 00 00") + hex("2D") +
                           image.substr(0, 28) + hex("11 00 00") + hex("1E 08 DE 4E") +
                           hex("1B 1A 01 05 02 00 00 00 00 00 1E 00 00 00 0E 00 00 00 1C 00 00 00 12 00 00 00") + hex("1F") +
                           image.substr(28) + hex("11 00 00") + hex("8D AC 0F 63");
    EXPECT_EQ(siId, 1u);
#else
    // Without LZO a single block carries all 42 image bytes.
    const Bytes expected = hex("1B 1A 01 03 01 00 00 00 00 00 0E 00 00 00 05 00 01 01 06 00 07 00 04 01 00 00 00 00 AF 77 A5 CA") +
                           hex("1B 1A 01 04 02 00 00 00 00 00 36 00 00 00 05 00 00 00 00 00 00 00 2A 00 00 00") + image +
                           hex("74 6F C5 28");
    EXPECT_EQ(siId, 1u);
    EXPECT_EQ(siId1, 1u);
#endif
    EXPECT_EQ(out, expected);

    // The trimmed height holds for the next copy.
    Bytes second = output_of([&] { print_page_image(&d.dev, page.data(), 6, &height, 48); });
    // Bytes 20 and 21 hold the line count, low byte first. The trimmed height written back by the
    // first call is passed into the second, so it sends 7 lines too.
    EXPECT_EQ(second.substr(20, 2), hex("07 00"));
    // The first copy carried sequence 0, so the second carries 1.
    EXPECT_EQ(static_cast<uint8_t>(second[24]), 1); // next sequence
}

TEST_F(PagesTest, TrimmingAndItsEdges)
{
    Device d;
    struct Case {
        std::vector<uint8_t> page;
        uint32_t bytes_per_line, height, width;
        int papersavebottom;
        uint32_t expected;
    };
    std::vector<uint8_t> tall(6 * 100, 0);
    tall[6 * 59 + 1] = 1; // last inked line is 60: the last 40 lines are white
    std::vector<uint8_t> beyond(6 * 3, 0);
    beyond[6 * 2 + 5] = 0xFF; // ink only past width/8 = 4 bytes: not counted
    // With width 7, 7 / 8 = 0 bytes are scanned, so even an all-black line counts as white. With 2
    // bytes per line under a 64-dot width, only those 2 bytes are scanned.
    const Case cases[] = {
        {tall, 6, 100, 48, 1, 60},
        {tall, 6, 100, 48, 0, 100},
        {std::vector<uint8_t>(60, 0), 6, 10, 48, 1, 0},
        {beyond, 6, 3, 32, 1, 0},
        {std::vector<uint8_t>(6, 0xFF), 6, 1, 7, 1, 0}, // narrower than a byte
        {std::vector<uint8_t>(12, 0xFF), 2, 6, 64, 1, 6}, // bytes per line below width/8: stays inside the line
    };
    for (const Case &c : cases) {
        d.options.papersavebottom = c.papersavebottom;
        uint32_t height = c.height;
        Bytes out = output_of([&] { print_page_image(&d.dev, c.page.data(), c.bytes_per_line, &height, c.width); });
        EXPECT_EQ(height, c.expected);
        // The count in the header must agree with the height written back.
        EXPECT_EQ(static_cast<uint8_t>(out[20]) | (static_cast<uint8_t>(out[21]) << 8), static_cast<int>(c.expected));
    }
}

// Receipts skip their blank top down to a 2 mm margin (15 lines at 203 dpi); label
// and black-mark stock never do, and the page itself stays whole for later copies.
TEST_F(PagesTest, TopTrimmingOnReceiptPaperOnly)
{
    Device d;
    auto page_with_ink = [](std::initializer_list<int> lines) {
        std::vector<uint8_t> page(6 * 100, 0);
        // Each inked line holds its own number at byte 2, so a wrong first line shows in the image
        // bytes.
        for (int line : lines)
            page[6 * static_cast<size_t>(line) + 2] = static_cast<uint8_t>(line);
        return page;
    };
    const std::vector<uint8_t> receipt = page_with_ink({40, 60}), high = page_with_ink({10, 60}), white = page_with_ink({});
    struct Case {
        const char *name;
        const std::vector<uint8_t> &page;
        int papertype, papersavetop, papersavebottom;
        uint32_t height_after, lines, first;
    };
    const Case cases[] = {
        {"receipt, both ends trimmed", receipt, 0, 1, 1, 61, 36, 25},
        {"receipt, top only", receipt, 0, 1, 0, 100, 75, 25},
        {"receipt, top kept", receipt, 0, 0, 1, 61, 61, 0},
        {"ink within the margin", high, 0, 1, 1, 61, 61, 0},
        {"gap labels", receipt, 1, 1, 1, 61, 61, 0},
        {"black-mark stock", receipt, 2, 1, 1, 61, 61, 0},
        {"white page", white, 0, 1, 1, 0, 0, 0},
        {"white page, bottom fed", white, 0, 1, 0, 100, 15, 85},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        d.options.papertype = c.papertype;
        d.options.papersavetop = c.papersavetop;
        d.options.papersavebottom = c.papersavebottom;
        // The second copy reads the same page and must give the same result, which shows the top
        // trim never altered the page or the height.
        for (int copy = 0; copy < 2; ++copy) {
            uint32_t height = 100;
            const Bytes out = output_of([&] { print_page_image(&d.dev, c.page.data(), 6, &height, 48); });
            EXPECT_EQ(height, c.height_after);
            ASSERT_GE(out.size(), 32u);
            EXPECT_EQ(static_cast<uint8_t>(out[20]) | (static_cast<uint8_t>(out[21]) << 8), static_cast<int>(c.lines));
#if !NORVIK_LZO
            // The raw image starts at the first line kept.
            const Bytes image = out.substr(32 + 26, 6 * c.lines);
            EXPECT_EQ(image, Bytes(reinterpret_cast<const char *>(c.page.data()) + 6 * c.first, 6 * c.lines));
#endif
        }
    }
}

#if NORVIK_LZO
TEST_F(PagesTest, WhitePageStillSendsBothBlocksAndSplitPoint)
{
    Device d;
    std::vector<uint8_t> white(60, 0);
    uint32_t height = 10;
    Bytes out = output_of([&] { print_page_image(&d.dev, white.data(), 6, &height, 48); });
    // Two blocks, each a 26-byte header, a 3-byte payload and 4 more bytes, follow the 32-byte
    // first frame.
    ASSERT_EQ(out.size(), 32u + 2 * (26 + 3 + 4));
    EXPECT_EQ(out.substr(32 + 26, 3), hex("11 00 00"));
    EXPECT_EQ(out.substr(32 + 33 + 18, 8), hex("00 00 00 00 03 00 00 00")); // offset 0, payload 3

    // N = 10: 6 bytes in the first block, 4 in the second at offset 6.
    std::vector<uint8_t> page(10, 0x11);
    height = 1;
    d.options.papersavebottom = 0;
    out = output_of([&] { print_page_image(&d.dev, page.data(), 10, &height, 80); });
    // Byte 22 of the second frame's header gives the first block's payload length.
    const size_t first_payload = static_cast<uint8_t>(out[32 + 22]);
    EXPECT_EQ(first_payload, 1u + 6u + 3u);
    EXPECT_EQ(out.substr(32 + 26 + first_payload + 4 + 18, 4), hex("06 00 00 00"));
}
#endif

TEST_F(PagesTest, SequenceByteWrapsAfter256Copies)
{
    Device d;
    std::vector<uint8_t> page(6, 0xFF);
    Bytes last;
    // The first copy carries sequence 0, so the 257th carries 256, which wraps to 0 in both places
    // checked.
    for (int copy = 0; copy < 257; ++copy) {
        uint32_t height = 1;
        last = output_of([&] { print_page_image(&d.dev, page.data(), 6, &height, 48); });
    }
    EXPECT_EQ(static_cast<uint8_t>(last[24]), 0);
    EXPECT_EQ(static_cast<uint8_t>(last[32 + 16]), 0);
}

TEST_F(PagesTest, PageLongerThanTheHeaderCountIsSplit)
{
    Device d;
    d.options.papersavebottom = 0;
    const uint32_t lines = 70000;
    std::vector<uint8_t> page(lines, 0x01);
    uint32_t height = lines;
    // With one byte per line at width 8 and no bottom trimming, all 70000 lines are kept.
    Bytes out = output_of([&] { print_page_image(&d.dev, page.data(), 1, &height, 8); });
    EXPECT_EQ(height, lines);
    EXPECT_EQ(out.substr(0, 4), hex("1B 1A 01 03"));
    EXPECT_EQ(out.substr(20, 2), hex("FF FF"));
    // The search starts at 32, past the first frame's own header.
    size_t second = out.find(hex("1B 1A 01 03"), 32);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(out.substr(second + 20, 2), hex("71 11")); // 70000 - 65535 = 4465
}

TEST(Blank, FeedsInChunksShortenedByPaperSaving)
{
    struct Case {
        int model;
        int save;
        int lines;
        Bytes expected;
    };
    // blank(n) is the expected command for n white lines, each one byte of zeros.
    auto blank = [](int n) { return hex("1D 76 30 00 01 00") + Bytes(1, static_cast<char>(n)) + hex("00") + zeros(static_cast<size_t>(n)); };
    // Feeds go in chunks of at most 255 lines, so 256 becomes 255 then 1. Paper-saving mode 2
    // halves the feed, rounding up: 600 gives 300 (255 + 45) and 159 gives 80. Mode 5 leaves 600
    // whole. Models 6485 and 6486 feed with a short command instead of white lines. Zero or
    // negative lines send nothing.
    const Case cases[] = {
        {4097, 0, 256, blank(255) + blank(1)},
        {4097, 0, 255, blank(255)},
        {4097, 2, 600, blank(255) + blank(45)},
        {4097, 5, 600, blank(255) + blank(255) + blank(90)},
        {4097, 2, 159, blank(80)},
        {6485, 0, 256, hex("1B 4A FF 1B 4A 01")},
        {6486, 1, 4, hex("1B 4A 03")},
        {4097, 0, 0, ""},
        {4097, 0, -5, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        Device d;
        d.options.model = c.model;
        d.options.papersavemode = c.save;
        int rc = -99;
        Bytes out = output_of([&] { rc = print_blank(&d.dev, c.lines); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, c.expected);
        // blank_counter is 0 after every call, including those that send nothing.
        EXPECT_EQ(d.state.blank_counter, 0);
    }
}

TEST(Blank, EncoderErrorIsFatal)
{
    Device d;
    // With the low bits of type clear, the encoder fails and print_blank ends the process with
    // error -3.
    d.options.type = 0x10000; // no command set
    EXPECT_EXIT(print_blank(&d.dev, 10), testing::ExitedWithCode(1), "error\\(-3\\)");
}

TEST(Blank, FeedLinesTruncateAndStayBounded)
{
    const float dot = static_cast<float>(254.0 / 203 / 10.0);
    // 10 / 0.125123 = 79.92, which truncates to 79. Likewise 20 gives 159, and -1 gives -7 as
    // truncation goes toward zero.
    EXPECT_EQ(feed_lines(10, dot), 79);
    EXPECT_EQ(feed_lines(20, dot), 159);
    EXPECT_EQ(feed_lines(-1, dot), -7);
    // Both an overflowing distance and a zero dot size give the cap rather than a wild value.
    EXPECT_EQ(feed_lines(2000000000, dot), NORVIK_MAX_FEED_LINES);
    EXPECT_EQ(feed_lines(10, 0.0f), NORVIK_MAX_FEED_LINES);
}

TEST(Bands, PackBitsLines)
{
    const uint8_t line[] = {0x05, 0x05, 0x05, 0x01, 0x02, 0x03, 0x03};
    uint8_t out[32];
    int64_t length = 0;
    EXPECT_EQ(tiff_compression(line, 7, 1, out, &length), 0);
    // PackBits: FE repeats the next byte 3 times, and 03 copies the following 4 bytes literally,
    // so the final 03 03 pair stays literal.
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(out), static_cast<size_t>(length)), hex("FE 05 03 01 02 03 03"));

    // Long runs and literals split at 128; one-byte lines give nothing.
    std::vector<uint8_t> run(300, 0x55);
    std::vector<uint8_t> coded(700);
    tiff_compression(run.data(), 300, 1, coded.data(), &length);
    // 300 = 128 + 128 + 44: each 81 repeats 128 times and D5 repeats 44.
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(coded.data()), static_cast<size_t>(length)), hex("81 55 81 55 D5 55"));
    std::vector<uint8_t> literal(130);
    for (size_t i = 0; i < literal.size(); ++i)
        literal[i] = static_cast<uint8_t>(i);
    tiff_compression(literal.data(), 130, 1, coded.data(), &length);
    // 7F copies 128 literal bytes and 01 copies the last 2.
    EXPECT_EQ(length, 1 + 128 + 1 + 2);
    EXPECT_EQ(coded[0], 0x7F);
    EXPECT_EQ(coded[129], 0x01);
    tiff_compression(literal.data(), 1, 5, coded.data(), &length);
    // A one-byte line, here with 5 as the third argument, gives length 0.
    EXPECT_EQ(length, 0);
}

TEST(Bands, DotlineCutsTheUsedWidthAndShifts)
{
    const uint8_t bitmap[] = {0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x0F, 0x00, 0x00};
    Device d(6);
    Bytes out = output_of([&] { print_dotline(&d.dev, bitmap, 6, 2); });
    // The last inked byte on any line is byte 3, so 4 bytes per line are sent, starting from byte
    // 0.
    EXPECT_EQ(out, hex("1D 76 30 00 04 00 02 00 00 00 FF 00 00 F0 00 0F"));

    d.options.issupportshiftline = 1;
    out = output_of([&] { print_dotline(&d.dev, bitmap, 6, 2); });
    // With shift support, the first inked byte (1) becomes the margin and only bytes 1 to 3 are
    // sent.
    EXPECT_EQ(out, hex("1D 4C 01 00 1D 76 30 00 03 00 02 00 00 FF 00 F0 00 0F"));

    // A fresh printer (no margin in force) with PackBits bands.
    Device c(6);
    c.options.compression = 1;
    std::vector<uint8_t> grey(30, 0x55);
    out = output_of([&] { print_dotline(&c.dev, grey.data(), 6, 5); });
    // Each 6-byte grey line packs to FB 55, a run of 6.
    EXPECT_EQ(out, hex("1D 76 30 20 06 00 05 00 FB 55 FB 55 FB 55 FB 55 FB 55"));
}

TEST(Bands, BandWithoutInkIsSentWholeAndTheMarginIsReset)
{
    Device d(4);
    d.options.max_render_height = 1;
    d.options.issupportshiftline = 1;
    const uint8_t bitmap[] = {0x00, 0x01, 0x00, 0x00, // ink at 1: margin 1
                              0x00, 0x00, 0x00, 0x00}; // no ink
    // A band height of 1 sends each line as its own band. The inked line sets margin 1 and width
    // 1; the white line is sent whole at 4 bytes and sets the margin back to 0.
    Bytes out = output_of([&] { print_dotline(&d.dev, bitmap, 4, 2); });
    EXPECT_EQ(out, hex("1D 4C 01 00 1D 76 30 00 01 00 01 00 01") + hex("1D 4C 00 00 1D 76 30 00 04 00 01 00 00 00 00 00"));

    // For the ESC J models every band is followed by a zero feed.
    Device e(2);
    e.options.model = 6485;
    e.options.max_render_height = 1;
    const uint8_t two[] = {0x80, 0x01, 0x00, 0x02};
    // Again one line per band, so two 2-byte bands, each followed by the zero feed.
    out = output_of([&] { print_dotline(&e.dev, two, 2, 2); });
    EXPECT_EQ(out, hex("1D 76 30 00 02 00 01 00 80 01 1B 4A 00 1D 76 30 00 02 00 01 00 00 02 1B 4A 00"));
}

TEST(Bands, EscJModelsWithShiftStayInsideTheLine)
{
    // printer_width 4 of a 6-byte line, ink only in the last byte, shift support on:
    // the section starts at byte 5 and may only be 1 byte wide.
    Device d(6);
    d.options.model = 6485;
    d.options.printer_width = 4;
    d.options.issupportshiftline = 1;
    const uint8_t bitmap[] = {0, 0, 0, 0, 0, 0x81};
    Bytes out = output_of([&] { print_dotline(&d.dev, bitmap, 6, 1); });
    EXPECT_EQ(out, hex("1D 4C 05 00 1D 76 30 00 01 00 01 00 81 1B 4A 00"));

    // The margin set by one call is still in force at the next: a whole band resets it.
    const uint8_t whole[] = {0x80, 0, 0, 0, 0, 0};
    // Widening back to the whole line lets the full band be sent from byte 0.
    d.options.printer_width = 6;
    out = output_of([&] { print_dotline(&d.dev, whole, 6, 1); });
    EXPECT_EQ(out, hex("1D 4C 00 00 1D 76 30 00 06 00 01 00 80 00 00 00 00 00 1B 4A 00"));
}

TEST(Bands, TooSmallADataBufferIsFatal)
{
    Device d(4);
    // Device(4) has a data buffer of 4 * 14 + 20 = 76 bytes, and a 77-byte line cannot fit in it.
    EXPECT_EXIT(print_dotline(&d.dev, d.data.data(), static_cast<int>(d.data.size()) + 1, 1), testing::ExitedWithCode(1),
                "prt databufsize is too small!");
}

namespace {
Bytes frame_prefix(const char *bytes) { return hex(bytes); }

#if NORVIK_LZO
const Bytes kDocStart = hex("1B 1A 01 06 01 00 00 00 00 00 02 00 00 00 0F 00 FF 30 E0 93");
#else
// Without LZO there is no leading frame, so the offsets below built from kDocStart.size() hold in
// both builds.
const Bytes kDocStart;
#endif
const Bytes kJob = hex("1B 1A 01 02 01 00 00 00 00 00 04 00 00 00 0A 00 01 00 56 E1 F2 96");
const Bytes kMedia0Head = hex("1B 1A 01 01 01 01 01 00 00 00 07 00 00 00 02 00 01 CE 00 01 00");
} // namespace

TEST(Document, DefaultsSendOnlyTheSetUpFrames)
{
    Device d;
    Bytes start = output_of([&] { start_doc(&d.dev); });
    // After any leading frame come a 25-byte media frame (21 checked bytes and 4 more) and the
    // 22-byte job frame. Defaults add no density frame.
    ASSERT_EQ(start.size(), kDocStart.size() + 25 + 22);
    EXPECT_EQ(start.substr(0, kDocStart.size()), kDocStart);
    EXPECT_EQ(start.substr(kDocStart.size(), 21), kMedia0Head);
    EXPECT_EQ(start.substr(kDocStart.size() + 25), kJob);

    // Default cut distance -1 gives -7 lines: no feed; finalcut 0 is refused: no cut.
    Bytes end = output_of([&] { end_doc(&d.dev); });
    EXPECT_EQ(end, "");
}

TEST(Document, SetUpFramesForDensityAndMedia)
{
    Device d;
    d.options.density = 5;
    d.options.papertype = 6;
    Bytes start = output_of([&] { start_doc(&d.dev); });
    // Density 5 adds a 25-byte frame ahead of the media frame, and its byte 20 holds the value 5.
    const Bytes density = start.substr(kDocStart.size(), 25);
    EXPECT_EQ(density.substr(0, 20), frame_prefix("1B 1A 01 00 01 00 00 00 00 00 07 00 00 00 02 00 01 CB 00 01"));
    EXPECT_EQ(density.substr(20), hex("05 37 35 42 E4"));
    const Bytes media = start.substr(kDocStart.size() + 25, 25);
#if NORVIK_LZO
    EXPECT_EQ(media.substr(20), hex("03 A8 9C 3E C2"));
#else
    EXPECT_EQ(static_cast<uint8_t>(media[20]), 0);
#endif
    // Type 3 and the unknown 99 map to 0 in both builds, while 1, 2 and 6 map differently between
    // them.
    const int types[] = {0, 1, 2, 3, 6, 99};
#if NORVIK_LZO
    const uint8_t codes[] = {0, 1, 2, 0, 3, 0};
#else
    const uint8_t codes[] = {0, 2, 1, 0, 0, 0};
#endif
    for (size_t i = 0; i < std::size(types); ++i)
        EXPECT_EQ(media_code(types[i]), codes[i]) << types[i];
}

TEST(Document, StartCommandsFollowTheJobFrame)
{
    struct Case {
        const char *what;
        void (*set)(norvik_dev_options &);
        Bytes expected;
    };
    // Both logo cases end with the same three bytes, and align 0 only drops the leading three. A
    // logo index of 200 sends nothing. Beep control 2 sends nothing at the start; its beep comes
    // at the end of the document.
    const Case cases[] = {
        {"beep", [](norvik_dev_options &o) { o.beepcontrol = 1; o.beeptimes = 2; o.beepduration = 3; o.beepinterval = 2; },
         hex("1B 28 41 05 00 61 64 02 03 02")},
        {"logo", [](norvik_dev_options &o) { o.printlogo = 1; o.logoindex = 1; o.logoalign = 2; },
         hex("1B 61 01 1D 28 4C 06 00 30 45 30 30 01 01 1B 61 00")},
        {"logo without align", [](norvik_dev_options &o) { o.printlogo = 1; o.logoindex = 1; o.logoalign = 0; },
         hex("1D 28 4C 06 00 30 45 30 30 01 01 1B 61 00")},
        {"logo key out of range", [](norvik_dev_options &o) { o.printlogo = 1; o.logoindex = 200; }, ""},
        {"drawers", [](norvik_dev_options &o) { o.drawer1 = 1; o.drawer2 = 1; }, hex("1B 70 00 50 50 1B 70 01 50 50")},
        {"speed and spacing", [](norvik_dev_options &o) { o.speed = 3; o.linespacing = 30; }, hex("1D 45 03 1B 33 1E")},
        {"external beep", [](norvik_dev_options &o) { o.externalbeepcontrol = 1; o.externalbeepduration = 6; o.externalbeeptimes = 1; },
         hex("1B 70 00 2C 2C")},
        {"beep at end only", [](norvik_dev_options &o) { o.beepcontrol = 2; }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device d;
        c.set(d.options);
        Bytes start = output_of([&] { start_doc(&d.dev); });
        // Only what follows the job frame is compared, so the same expectations hold for both
        // builds.
        const size_t after_job = start.find(kJob) + kJob.size();
        EXPECT_EQ(start.substr(after_job), c.expected);
    }
}

TEST(Document, EndCommandsAndPostPrintActions)
{
    auto blank = [](int n) { return hex("1D 76 30 00 01 00") + Bytes(1, static_cast<char>(n)) + hex("00") + zeros(static_cast<size_t>(n)); };
    struct Case {
        const char *what;
        void (*set)(norvik_dev_options &);
        Bytes expected;
    };
    // A 10-unit cut length gives 79 lines of feed before the cut, and finalcut 1 selects the other
    // cut command. A 20-unit feed gives 159 lines, halved to 80 by paper-saving mode 2 as in
    // print_blank. With PostPrintAction 3 the cut belongs to each page, so end_doc sends nothing.
    const Case cases[] = {
        {"cut", [](norvik_dev_options &o) { o.cutdistance = 10; o.finalcut = 2; }, blank(79) + hex("1D 56 41 00")},
        {"partial cut", [](norvik_dev_options &o) { o.cutdistance = 0; o.finalcut = 1; }, hex("1D 56 42 00")},
        {"feed", [](norvik_dev_options &o) { o.postprintaction = 1; o.feeddistance = 20; }, blank(159)},
        {"feed with paper saving", [](norvik_dev_options &o) { o.postprintaction = 1; o.feeddistance = 20; o.papersavemode = 2; }, blank(80)},
        {"external beep twice",
         [](norvik_dev_options &o) {
             o.externalbeepcontrol = 2; o.externalbeepduration = 6; o.externalbeepinterval = 2; o.externalbeeptimes = 2;
         },
         hex("1B 70 00 2C 64 1B 70 00 2C 64")},
        {"beep at end", [](norvik_dev_options &o) { o.beepcontrol = 2; }, hex("1B 28 41 05 00 61 64 01 00 00")},
        {"cut per page: nothing at the end", [](norvik_dev_options &o) { o.postprintaction = 3; o.cutdistance = 10; o.finalcut = 2; }, ""},
        {"absurd cut length stays bounded", [](norvik_dev_options &o) { o.cutdistance = 2000000000; },
         [] {
             Bytes b;
             // Expected chunks of 255 up to the cap, with the remainder last.
             for (int left = NORVIK_MAX_FEED_LINES; left > 0; left -= 255) {
                 const int n = left < 255 ? left : 255;
                 b += hex("1D 76 30 00 01 00") + Bytes(1, static_cast<char>(n)) + hex("00") + Bytes(static_cast<size_t>(n), '\0');
             }
             return b;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device d;
        c.set(d.options);
        EXPECT_EQ(output_of([&] { end_doc(&d.dev); }), c.expected);
    }
}

TEST(Document, CutAfterEveryPage)
{
    Device d;
    d.options.postprintaction = 3;
    d.options.cutdistance = 10;
    d.options.finalcut = 2;
    d.state.blank_counter = 5;
    Bytes out = output_of([&] { end_page(&d.dev); });
    // The output opens with the 79-line feed for the 10-unit cut length (0x4F lines), not with a
    // separate feed for the 5 pending blank lines.
    EXPECT_EQ(out.substr(0, 8), hex("1D 76 30 00 01 00 4F 00"));
    EXPECT_EQ(out.substr(out.size() - 4), hex("1D 56 41 00"));
    // The pending blank count is cleared after the page.
    EXPECT_EQ(d.state.blank_counter, 0);
}
