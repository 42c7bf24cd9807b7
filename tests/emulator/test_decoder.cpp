/*
 * Checks the norvik::emu decoder against byte streams built with the streams helpers, either
 * through the one-shot decode or through a Decoder whose feed, take, finish and status calls are
 * used in that order. Results are compared as formatted event lines and page bits, and fingerprint
 * folds events with their offsets, pages and the final status into strings so that different
 * feeding patterns can be compared exactly. Malformed streams are listed once in bad_streams and
 * reused by the strict, chunking and resync tests, so a case added there is checked by all three.
 * Offsets in expectations are absolute stream positions.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "norvik_emulator.h"
#include "stream_builder.h"

using namespace streams;
using norvik::emu::Decoder;
using norvik::emu::ErrorKind;
using norvik::emu::Output;
using norvik::emu::Page;
using norvik::emu::Result;
using norvik::emu::Status;

namespace {

// Decodes a whole buffer in one call; the Result is also handed to text and lines, which read it
// as an Output.
Result decode(const Bytes &b) { return norvik::emu::decode(b.data(), b.size()); }

// One formatted string per event, in stream order; pages are left out.
std::vector<std::string> lines(const Output &out)
{
    std::vector<std::string> v;
    for (const auto &e : out.events)
        v.push_back(norvik::emu::format_event(e));
    return v;
}

// Joins the event lines with newlines and no trailing newline, so an output with no events gives
// an empty string and a single event gives exactly its line.
std::string text(const Output &out)
{
    std::string s;
    for (const auto &l : lines(out))
        s += (s.empty() ? "" : "\n") + l;
    return s;
}

// Events with their offsets, pages with their bits: everything a chunking change could alter.
std::vector<std::string> fingerprint(const Output &out, const Status &st)
{
    std::vector<std::string> v;
    for (const auto &e : out.events)
        v.push_back(std::to_string(e.offset) + " " + norvik::emu::format_event(e));
    for (const auto &p : out.pages)
        v.push_back("page@" + std::to_string(p.offset) + " " + std::to_string(p.bytes_per_line) + "x" +
                    std::to_string(p.height) + " " + std::string(p.bits.begin(), p.bits.end()));
    v.push_back(std::string(norvik::emu::error_kind_name(st.kind)) + " @" + std::to_string(st.offset) + " " +
                st.message);
    return v;
}

// Feeds b in chunk sizes taken cyclically from sizes, calling take after each feed and
// concatenating the outputs; sizes must be non-empty with a non-zero entry or the loop does not
// advance. For a 10-byte stream and sizes {3}, the feeds are 3, 3, 3 and 1 bytes.
std::vector<std::string> fed_in_chunks(const Bytes &b, std::vector<size_t> sizes)
{
    Decoder d;
    Output all;
    size_t at = 0;
    for (size_t i = 0; at < b.size(); ++i) {
        // The min clamps the last chunk to what remains of the stream.
        const size_t n = std::min(sizes[i % sizes.size()], b.size() - at);
        d.feed(b.data() + at, n);
        at += n;
        Output o = d.take();   // collect as the virtual printer does
        all.events.insert(all.events.end(), o.events.begin(), o.events.end());
        all.pages.insert(all.pages.end(), o.pages.begin(), o.pages.end());
    }
    // finish comes after the last feed, and the take after it collects anything emitted during
    // finish, so the fingerprint covers the same events as a one-shot decode.
    d.finish();
    Output o = d.take();
    all.events.insert(all.events.end(), o.events.begin(), o.events.end());
    all.pages.insert(all.pages.end(), o.pages.begin(), o.pages.end());
    return fingerprint(all, d.status());
}

// The page of the worked example: 6 bytes per line, 7 lines after trimming.
Bytes example_image()
{
    return cat({hex("00 00 FF 00 00 00"), repeat(6, 0x0F), repeat(24, 0xAA), hex("00 80 00 00 00 00")});
}

}  // namespace

// ---- the filter's documented byte sequences ----

TEST(WorkedExamples, LzoBuildPageDecodesToTheImage)
{
    // The split at 28 is two thirds of the 42 bytes, 42 / 3 * 2, the same point lzo_page uses.
    const Bytes img = example_image();
    const Bytes first(img.begin(), img.begin() + 28), second(img.begin() + 28, img.end());
    // Each data payload is one LZO literal run plus the end marker 11 00 00: lead byte 2D is 17 +
    // 28 and 1F is 17 + 14, giving payload lengths 20 (32) and 12 (18) and body lengths 2C (44)
    // and 1E (30), which add 12 bytes of code, sequence, offset and length. The second block's
    // offset 1C is 28. The header's body 0E (14) is the code plus 12 bytes of page fields, with 6
    // bytes per line and 7 lines.
    const Bytes stream = cat({
        hex("1B 1A 01 03 01 00 00 00 00 00 0E 00 00 00 0E 00 01 01 06 00 07 00 01 01 00 00 00 00 F1 DD 50 D5"),
        hex("1B 1A 01 04 02 00 00 00 00 00 2C 00 00 00 0E 00 00 00 00 00 00 00 20 00 00 00 2D"),
        first,
        hex("11 00 00 1E 08 DE 4E"),
        hex("1B 1A 01 05 02 00 00 00 00 00 1E 00 00 00 0E 00 00 00 1C 00 00 00 12 00 00 00 1F"),
        second,
        hex("11 00 00 8D AC 0F 63"),
    });
    const Result r = decode(stream);
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    // The width in dots is bytes per line times 8, 6 * 8 = 48.
    EXPECT_EQ(text(r), "page width=48 height=7 seq=0 media=1 source=frame");
    ASSERT_EQ(r.pages.size(), 1u);
    const Page &p = r.pages[0];
    EXPECT_EQ(p.bits, img);
    EXPECT_EQ(p.offset, 0u);
    // Most significant bit first: line 1's FF covers dots 16..23, line 7's 80 is dot 8.
    EXPECT_FALSE(p.black(15, 0));
    EXPECT_TRUE(p.black(16, 0));
    EXPECT_TRUE(p.black(23, 0));
    EXPECT_FALSE(p.black(24, 0));
    EXPECT_TRUE(p.black(8, 6));
    EXPECT_FALSE(p.black(9, 6));
    // Line index 7 is one past the last of the 7 lines, and the test expects black to answer false
    // there.
    EXPECT_FALSE(p.black(8, 7));
}

// The build without LZO sends code 5 and the whole 42-byte image in one data frame: payload length
// 2A (42), body 36 (54 = 12 + 42), with the CRC after the image.
TEST(WorkedExamples, BuildWithoutLzoPageDecodesToTheImage)
{
    const Bytes stream = cat({
        hex("1B 1A 01 03 01 00 00 00 00 00 0E 00 00 00 05 00 01 01 06 00 07 00 04 01 00 00 00 00 AF 77 A5 CA"),
        hex("1B 1A 01 04 02 00 00 00 00 00 36 00 00 00 05 00 00 00 00 00 00 00 2A 00 00 00"),
        example_image(),
        hex("74 6F C5 28"),
    });
    const Result r = decode(stream);
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    EXPECT_EQ(text(r), "page width=48 height=7 seq=0 media=4 source=frame");
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0].bits, example_image());
}

TEST(WorkedExamples, DocumentFramesAndFinishingCommands)
{
    const Bytes stream = cat({
        docstart(),
        hex("1B 1A 01 00 01 00 00 00 00 00 07 00 00 00 02 00 01 CB 00 01 05 37 35 42 E4"),
        hex("1B 1A 01 01 01 01 01 00 00 00 07 00 00 00 02 00 01 CE 00 01 03 A8 9C 3E C2"),
        setup(),
        hex("1B 28 41 05 00 61 64 02 03 02"),
        hex("1B 61 01 1D 28 4C 06 00 30 45 30 30 01 01 1B 61 00"),
        // print_blank of 256 lines, then the cut and an external beep.
        hex("1D 76 30 00 01 00 FF 00"), repeat(255, 0),
        hex("1D 76 30 00 01 00 01 00 00"),
        hex("1D 56 41 00"),
        hex("1B 70 00 2C 64"),
    });
    // An all-zero raster image becomes a feed of its line count rather than a page, so the blank
    // lines come out as feeds of 255 and 1 with no page.
    const Result r = decode(stream);
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    // Parameters print in decimal: the pulse bytes 2C and 64 give on=44 and off=100, and the logo
    // key bytes 30 30 give key1=48 key2=48.
    EXPECT_EQ(text(r),
              "docstart\n"
              "density value=5\n"
              "media code=3\n"
              "setup\n"
              "beep times=2 duration=3 interval=2\n"
              "align value=1\n"
              "logo key1=48 key2=48 x=1 y=1\n"
              "align value=0\n"
              "feed lines=255 source=raster\n"
              "feed lines=1 source=raster\n"
              "cut mode=full feed=0\n"
              "pulse pin=0 on=44 off=100");
    EXPECT_TRUE(r.pages.empty());
    std::vector<uint64_t> offsets;
    for (const auto &e : r.events)
        offsets.push_back(e.offset);
    // Offsets follow from piece sizes: docstart 20, density and media 25 each, setup 22, beep 10,
    // each align 3, logo 11, the first raster 8 + 255, the second 8 + 1 and the cut 4, so the
    // pulse starts at 395.
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 20, 45, 70, 92, 102, 105, 116, 119, 382, 391, 395}));
    // get returns the named field as an optional string, empty for a field the event does not
    // carry.
    EXPECT_EQ(r.events[1].get("value"), "5");
    EXPECT_EQ(r.events[1].get("missing"), std::nullopt);
}

// ---- page frames ----

TEST(Frames, PagesRoundTripInBothBuilds)
{
    // A fixed seed keeps the images reproducible; about one byte in four is random and the rest
    // zero.
    std::mt19937 rng(7);
    struct Case {
        uint16_t bpl, lines;
    };
    // N = 10 splits 6 + 4; 72 x 300 is a real 80 mm page; 0 lines is a page trimmed to nothing.
    for (Case c : {Case{5, 2}, Case{72, 300}, Case{1, 1}, Case{3, 0}}) {
        Bytes img(size_t{c.bpl} * c.lines);
        for (auto &v : img)
            v = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
        // Each image goes out both ways with different media and sequence values, so the event
        // shows which header was read; for 72 bytes per line the width is 576.
        for (bool with_lzo : {true, false}) {
            SCOPED_TRACE(std::to_string(c.bpl) + "x" + std::to_string(c.lines) + (with_lzo ? " lzo" : " raw"));
            const Bytes stream = with_lzo ? lzo_page(c.bpl, c.lines, img, 2, 200) : raw_page(c.bpl, c.lines, img, 0, 9);
            const Result r = decode(stream);
            ASSERT_TRUE(r.status.ok()) << r.status.message;
            const std::string tail = with_lzo ? " seq=200 media=2 source=frame" : " seq=9 media=0 source=frame";
            EXPECT_EQ(text(r), "page width=" + std::to_string(c.bpl * 8) + " height=" + std::to_string(c.lines) + tail);
            ASSERT_EQ(r.pages.size(), 1u);
            EXPECT_EQ(r.pages[0].height, c.lines);
            EXPECT_EQ(r.pages[0].bits, img);
        }
    }
}

// Header code 5 with 4 bytes per line and 3 lines, 12 bytes; the kind-4 frame carries bytes 8 to
// 11 at offset 8 and the kind-5 frame bytes 0 to 7 at offset 0, so blocks need not arrive in
// offset order.
TEST(Frames, RawBlocksAssembleAtTheirOffsetsAndThePageWaitsForTheLast)
{
    const Bytes img = hex("01 02 03 04 05 06 07 08 09 0A 0B 0C");
    const Bytes first = cat({page_header(5, 4, 3, 4, 1), data_frame(4, 5, 1, 8, Bytes(img.begin() + 8, img.end()))});
    const Bytes second = data_frame(5, 5, 1, 0, Bytes(img.begin(), img.begin() + 8));
    Decoder d;
    d.feed(first.data(), first.size());
    // After the first frame only 4 of the 12 bytes are filled and no page event is out yet.
    EXPECT_TRUE(d.take().events.empty());
    d.feed(second.data(), second.size());
    Output o = d.take();
    // The page appears once the kind-5 frame fills bytes 0 to 7.
    EXPECT_EQ(text(o), "page width=32 height=3 seq=1 media=4 source=frame");
    ASSERT_EQ(o.pages.size(), 1u);
    EXPECT_EQ(o.pages[0].bits, img);
    d.finish();
    EXPECT_TRUE(d.status().ok());
}

// ---- ESC/POS commands ----

TEST(EscPos, CommandsAndUnknownBytes)
{
    struct Case {
        const char *bytes;
        const char *events;
    };
    // Events print decimal values: 1D 4C 34 01 is a margin of 0x0134 = 308 dots and 1B 33 18 is
    // 24. A known command prefix with a parameter outside its set, such as align 03, cut 02, pulse
    // pin 02, a beep length of 3 or logo selector 55, is reported whole as unknown bytes, together
    // with any further unknown bytes up to the next known command.
    const Case cases[] = {
        {"1B 4A 05", "feed lines=5"},
        {"1D 56 00 1D 56 30 1D 56 01 1D 56 31",
         "cut mode=full\ncut mode=full\ncut mode=partial\ncut mode=partial"},
        {"1D 56 41 10 1D 56 42 00", "cut mode=full feed=16\ncut mode=partial feed=0"},
        {"1B 69 1B 6D", "cut mode=partial\ncut mode=partial"},
        {"1B 28 41 05 00 61 64 02 03 02", "beep times=2 duration=3 interval=2"},
        {"1B 70 01 32 32 1B 70 30 01 02", "pulse pin=1 on=50 off=50\npulse pin=0 on=1 off=2"},
        {"1B 61 02 1B 61 31", "align value=2\nalign value=1"},
        {"1D 28 4C 06 00 30 45 30 31 02 01", "logo key1=48 key2=49 x=2 y=1"},
        {"1D 4C 34 01", "margin dots=308"},
        {"0C", "formfeed"},
        {"1D 45 03", "speed value=3"},
        {"1B 33 18", "linespacing value=24"},
        {"1D 28 4B 02 00 31 07", "density value=7 source=escpos"},
        // Not a command the decoder knows: kept verbatim, grouped up to the next known one.
        {"1B 40", "unknown offset=0 bytes=1B40"},
        {"00 1B 40 1B 4A 02 41 42 0C", "unknown offset=0 bytes=001B40\nfeed lines=2\nunknown offset=6 bytes=4142\nformfeed"},
        {"1B 1B 4A 01", "unknown offset=0 bytes=1B\nfeed lines=1"},
        {"1B 61 03", "unknown offset=0 bytes=1B6103"},
        {"1D 56 02", "unknown offset=0 bytes=1D5602"},
        {"1B 70 02 01 01", "unknown offset=0 bytes=1B70020101"},
        {"1B 28 41 03 00 61 64", "unknown offset=0 bytes=1B284103006164"},
        {"1D 28 4C 06 00 30 55 30 30 01 01", "unknown offset=0 bytes=1D284C06003055303001" "01"},
        {"1D 76 31 00", "unknown offset=0 bytes=1D763100"},
        {"1D 76 30 01 01 00 01 00 FF", "unknown offset=0 bytes=1D76300101000100FF"},
        // A zero-sized raster image draws nothing and carries no data.
        {"1D 76 30 00 00 00 05 00 1B 4A 01", "unknown offset=0 bytes=1D76300000000500\nfeed lines=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        const Result r = decode(hex(c.bytes));
        EXPECT_TRUE(r.status.ok()) << r.status.message;
        EXPECT_EQ(text(r), c.events);
    }
}

TEST(EscPos, LongUnknownRunsAreSplit)
{
    // 5000 unknown bytes come out as one event of 4096 bytes and one of 904 (5000 - 4096); each
    // byte is written as two hex digits, hence twice those counts, and the second event's offset
    // field and offset member both say 4096.
    const Result r = decode(repeat(5000, 0x41));
    ASSERT_TRUE(r.status.ok());
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].get("bytes")->size(), 2u * 4096);
    EXPECT_EQ(r.events[1].get("offset"), "4096");
    EXPECT_EQ(r.events[1].offset, 4096u);
    EXPECT_EQ(r.events[1].get("bytes")->size(), 2u * 904);
}

TEST(EscPos, RasterImages)
{
    struct Case {
        Bytes stream;
        const char *events;
        Bytes bits;   // the page's bits; empty when no page
    };
    // Modes 00 and 30 carry raw lines and mode 20 PackBits lines, where a control byte n from 00
    // to 7F copies n + 1 literal bytes and a negative one repeats the next byte 1 - n times: FB
    // (-5) gives six 55, FE (-2) gives three 05, 81 (-127) gives 128 copies and 7F copies 128
    // literals.
    const Case cases[] = {
        {raster(0x00, 2, 3, hex("80 00 00 01 FF FF")), "page width=16 height=3 source=escpos", hex("80 00 00 01 FF FF")},
        {raster(0x30, 1, 2, hex("0F F0")), "page width=8 height=2 source=escpos", hex("0F F0")},
        // The band path's PackBits examples: five lines of six 0x55, and one mixed line.
        {cat({hex("1D 76 30 20 06 00 05 00"), hex("FB 55 FB 55 FB 55 FB 55 FB 55")}),
         "page width=48 height=5 source=escpos", repeat(30, 0x55)},
        {raster(0x20, 7, 1, hex("FE 05 03 01 02 03 03")), "page width=56 height=1 source=escpos",
         hex("05 05 05 01 02 03 03")},
        // Runs of the maximum lengths, 128 repeated then 128 literal bytes.
        {raster(0x20, 256, 1, cat({hex("81 AA 7F"), repeat(128, 0x3C)})), "page width=2048 height=1 source=escpos",
         cat({repeat(128, 0xAA), repeat(128, 0x3C)})},
        {raster(0x20, 3, 2, hex("FE 00 FE 00")), "feed lines=2 source=raster", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.events);
        const Result r = decode(c.stream);
        ASSERT_TRUE(r.status.ok()) << r.status.message;
        EXPECT_EQ(text(r), c.events);
        // Cases with empty bits, such as the all-white 3 by 2 image that becomes a feed, must
        // yield no page.
        if (c.bits.empty()) {
            EXPECT_TRUE(r.pages.empty());
        } else {
            ASSERT_EQ(r.pages.size(), 1u);
            EXPECT_EQ(r.pages[0].bits, c.bits);
            EXPECT_EQ(r.pages[0].source, Page::Source::escpos);
        }
    }
}

// ---- malformed streams ----

namespace {

// One malformed tail; the tests put a docstart frame first, so expected offsets get 20 added and
// the expected events begin with docstart.
struct Bad {
    const char *name;
    Bytes tail;         // follows a document-start frame (20 bytes)
    ErrorKind kind;
    uint64_t offset;    // relative to the tail
    std::vector<std::string> events_before;   // after the docstart event
};

// The example page's LZO header, 32 bytes: a 14-byte head with the version at 2, kind at 3, data
// flag at 4 and body length at 10 to 13, a 14-byte body starting with the code at 14, and the CRC
// at 28 to 31; the cut points below are chosen against this layout.
Bytes header_frame() { return page_header(14, 6, 7, 1, 0); }
Bytes cut(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }
Bytes patched(Bytes b, size_t at, uint8_t v)
{
    b.at(at) = v;
    return b;
}
// Overwrites the body length without touching the CRC; callers wrap it in recrc when the CRC must
// still match.
Bytes with_length(Bytes b, uint32_t body)
{
    set32(b, 10, body);
    return b;
}

std::vector<Bad> bad_streams()
{
    const Bytes img = example_image();   // N = 42, S = 28
    const Bytes h = header_frame();
    const Bytes raw_h = page_header(5, 6, 7, 4, 0);
    const Bytes lzo_first = data_frame(4, 14, 0, 0, lzo(img.data(), 28));
    const Bytes lzo_second = data_frame(5, 14, 0, 28, lzo(img.data() + 28, 14));
    // A complete page; the after-completion case expects its fault at page.size(), just past it.
    const Bytes page = cat({h, lzo_first, lzo_second});
    // In the line-one-byte-short case, 00 AA fills one byte of the first line, so the two-byte
    // literal run after it would cross into the second line, which the decoder rejects; FF AA
    // fills only the first of two lines, which counts as truncation instead.
    const char *page_event = "page width=48 height=7 seq=0 media=1 source=frame";
    // hs also equals the size of raw_h, since both headers have the same 12-byte body.
    const uint64_t hs = h.size();
    // A body length of 34 makes the frame span 14 + 34 + 4 = 52 bytes, exactly h plus the
    // following docstart, so the CRC is read from docstart's bytes. Byte 20 is the line count's
    // low byte, changed to 8 without recrc. In lzo_first, byte 22 is the payload length's low byte
    // after 14 head, 2 code, 2 sequence and 4 offset bytes. The first raw block frame is 14 + 12 +
    // 8 + 4 = 38 bytes, hence hs + 38 for the overlap.
    return {
        {"frame cut after its first byte", cut(h, 1), ErrorKind::truncated, 0, {}},
        {"frame cut inside its head", cut(h, 13), ErrorKind::truncated, 0, {}},
        {"frame cut after its head", cut(h, 14), ErrorKind::truncated, 0, {}},
        {"frame cut inside its body", cut(h, 20), ErrorKind::truncated, 0, {}},
        {"frame cut inside its CRC", cut(h, 31), ErrorKind::truncated, 0, {}},
        {"data frame cut inside its payload", cat({h, cut(lzo_first, 30)}), ErrorKind::truncated, hs, {}},
        {"body length past the end of the stream", with_length(h, 100), ErrorKind::truncated, 0, {}},
        {"absurd body length", with_length(h, 0xFFFFFFF0u), ErrorKind::too_large, 0, {}},
        {"body length without room for a code", recrc(with_length(cut(h, 20), 1)), ErrorKind::bad_length, 0, {}},
        {"body length reaching into the next frame", cat({with_length(h, 34), docstart()}), ErrorKind::bad_crc, 0, {}},
        {"CRC byte changed", patched(h, 31, h[31] ^ 1), ErrorKind::bad_crc, 0, {}},
        {"body byte changed", patched(h, 20, 8), ErrorKind::bad_crc, 0, {}},
        {"unknown frame kind", recrc(patched(h, 3, 7)), ErrorKind::bad_frame, 0, {}},
        {"wrong version byte", recrc(patched(h, 2, 2)), ErrorKind::bad_frame, 0, {}},
        {"data head byte on a page header", recrc(patched(h, 4, 2)), ErrorKind::bad_frame, 0, {}},
        {"unknown frame code", recrc(patched(h, 14, 6)), ErrorKind::bad_frame, 0, {}},
        {"page header of the wrong length", frame(3, 14, repeat(14, 1)), ErrorKind::bad_length, 0, {}},
        {"density frame with another setting id", recrc(patched(density(3), 17, 0xCC)), ErrorKind::bad_frame, 0, {}},
        {"page header with 0 bytes per line", page_header(14, 0, 7, 1, 0), ErrorKind::bad_frame, 0, {}},
        {"page above the size limit", page_header(5, 65535, 65535, 1, 0), ErrorKind::too_large, 0, {}},
        {"data payload length disagreeing with the body", cat({h, recrc(patched(lzo_first, 22, lzo_first[22] ^ 1))}),
         ErrorKind::bad_length, hs, {}},
        {"LZO payload with a match before its start", cat({h, data_frame(4, 14, 0, 0, hex("12 41 40 40 11 00 00"))}),
         ErrorKind::bad_lzo, hs, {}},
        {"LZO payload one byte short", cat({h, data_frame(4, 14, 0, 0, lzo(img.data(), 27))}), ErrorKind::bad_lzo, hs,
         {}},
        {"LZO payload one byte long", cat({h, data_frame(4, 14, 0, 0, lzo(img.data(), 29))}), ErrorKind::bad_lzo, hs,
         {}},
        {"LZO second block at the wrong offset", cat({h, lzo_first, data_frame(5, 14, 0, 27, lzo(img.data() + 27, 14))}),
         ErrorKind::bad_block, hs + lzo_first.size(), {}},
        {"LZO block sent twice", cat({h, lzo_first, lzo_first}), ErrorKind::bad_block, hs + lzo_first.size(), {}},
        {"data offset beyond the page", cat({raw_h, data_frame(4, 5, 0, 43, {})}), ErrorKind::bad_block, hs, {}},
        {"raw block running past the page", cat({raw_h, data_frame(4, 5, 0, 40, hex("01 02 03"))}),
         ErrorKind::bad_block, hs, {}},
        {"raw blocks overlapping", cat({raw_h, data_frame(4, 5, 0, 10, repeat(8, 1)), data_frame(5, 5, 0, 0, repeat(11, 1))}),
         ErrorKind::bad_block, hs + 38, {}},
        {"data frame code unlike its header", cat({raw_h, data_frame(4, 14, 0, 0, lzo(img))}), ErrorKind::bad_frame,
         hs, {}},
        {"data frame without a header", lzo_first, ErrorKind::bad_order, 0, {}},
        {"data frame after its page completed", cat({page, lzo_second}), ErrorKind::bad_order, page.size(), {page_event}},
        {"new header before the page completed", cat({h, lzo_first, h}), ErrorKind::bad_order, hs + lzo_first.size(), {}},
        {"set-up frame inside a page", cat({h, setup()}), ErrorKind::bad_order, hs, {}},
        {"command inside a page", cat({h, hex("1B 4A 01")}), ErrorKind::bad_order, hs, {}},
        {"unknown bytes inside a page", cat({h, hex("41")}), ErrorKind::bad_order, hs, {}},
        {"page incomplete at the end", cat({h, lzo_first}), ErrorKind::truncated, 0, {}},
        {"PackBits run overrunning its line", raster(0x20, 2, 1, hex("02 AA BB CC")), ErrorKind::bad_packbits, 0, {}},
        {"PackBits line one byte short", raster(0x20, 2, 2, hex("00 AA 01 BB CC 01 DD EE")), ErrorKind::bad_packbits,
         0, {}},
        {"PackBits control byte 0x80", raster(0x20, 2, 1, hex("80 FF AA")), ErrorKind::bad_packbits, 0, {}},
        {"PackBits image cut short", raster(0x20, 2, 2, hex("FF AA")), ErrorKind::truncated, 0, {}},
        {"PackBits cut inside a literal run", raster(0x20, 4, 1, hex("03 01 02")), ErrorKind::truncated, 0, {}},
        {"raw raster image cut short", cat({hex("1B 4A 01"), raster(0x00, 2, 2, hex("FF"))}), ErrorKind::truncated, 3,
         {"feed lines=1"}},
        {"raster image above the size limit", raster(0x00, 65535, 65535, {}), ErrorKind::too_large, 0, {}},
        {"command cut after its first byte", hex("1B"), ErrorKind::truncated, 0, {}},
        {"feed command cut short", hex("1B 4A"), ErrorKind::truncated, 0, {}},
        {"beep command cut short", hex("1B 28 41 05 00 61"), ErrorKind::truncated, 0, {}},
        {"cut command cut short", hex("0C 1D 56 41"), ErrorKind::truncated, 1, {"formfeed"}},
        {"unknown bytes kept before a bad frame", cat({hex("40 41"), patched(h, 31, 0)}), ErrorKind::bad_crc, 2,
         {"unknown offset=20 bytes=4041"}},
        {"unknown bytes kept before a cut-off command", hex("40 1B 70 00"), ErrorKind::truncated, 1,
         {"unknown offset=20 bytes=40"}},
    };
}

}  // namespace

TEST(Malformed, EachStreamStopsAtItsFaultAndKeepsWhatCameBefore)
{
    // Each case must stop at its fault: same kind, offset shifted by the 20-byte docstart, a
    // non-empty message and no events beyond those listed.
    for (const Bad &c : bad_streams()) {
        SCOPED_TRACE(c.name);
        const Result r = decode(cat({docstart(), c.tail}));
        EXPECT_EQ(r.status.kind, c.kind) << norvik::emu::error_kind_name(r.status.kind) << ": " << r.status.message;
        EXPECT_EQ(r.status.offset, 20 + c.offset);
        EXPECT_FALSE(r.status.message.empty());
        std::vector<std::string> want = {"docstart"};
        want.insert(want.end(), c.events_before.begin(), c.events_before.end());
        EXPECT_EQ(lines(r), want);
    }
}

TEST(Malformed, OversizedFrameIsRefusedWithoutWaitingForItsBody)
{
    // A body length of 0x7FFFFFFF with only the 14-byte head fed; the decoder has to refuse from
    // the length alone rather than wait for the body.
    const Bytes head = cut(with_length(header_frame(), 0x7FFFFFFF), 14);
    Decoder d;
    d.feed(head.data(), head.size());
    EXPECT_EQ(d.status().kind, ErrorKind::too_large);
    EXPECT_EQ(d.status().offset, 0u);
}

// Once a fault is set, later bytes are ignored: the docstart and feed in more produce no events,
// and the status keeps the first fault's kind and offset.
TEST(Malformed, NothingIsDecodedAfterTheFault)
{
    Decoder d;
    const Bytes bad = cat({hex("1B 4A 01"), patched(header_frame(), 31, 0)});
    d.feed(bad.data(), bad.size());
    const Status first = d.status();
    ASSERT_EQ(first.kind, ErrorKind::bad_crc);
    const Bytes more = cat({docstart(), hex("1B 4A 02")});
    d.feed(more.data(), more.size());
    d.finish();
    EXPECT_EQ(text(d.take()), "feed lines=1");
    EXPECT_EQ(d.status().kind, first.kind);
    EXPECT_EQ(d.status().offset, first.offset);
}

// ---- chunking ----

namespace {

// Every kind of frame and command, with unknown bytes between them.
Bytes rich_stream()
{
    // About one byte in three is random, the rest zero.
    std::mt19937 rng(3);
    Bytes img(72 * 40);
    for (auto &v : img)
        v = static_cast<uint8_t>(rng() % 3 ? 0 : rng());
    // The five pages are the 72 by 40 LZO page, the raw example page, the 0-line LZO page and the
    // two raster images with ink; the 1 by 255 all-zero raster becomes a feed. The PackBits
    // raster's second line, 81 00 81 00, is 256 zero bytes.
    return cat({
        docstart(), density(5), media(1), setup(),
        hex("1D 45 03 1B 33 18 1B 28 41 05 00 61 64 02 03 02 1B 70 00 32 32 1B 61 01"),
        hex("1D 28 4C 06 00 30 45 30 30 01 01 1B 61 00"),
        lzo_page(72, 40, img, 1, 0),
        raw_page(6, 7, example_image(), 4, 1),
        lzo_page(6, 0, {}, 1, 2),
        hex("1D 4C 08 00 40 41"),
        raster(0x00, 2, 3, hex("80 00 00 01 FF FF")),
        raster(0x20, 256, 2, cat({hex("81 AA 7F"), repeat(128, 0x3C), hex("81 00 81 00")})),
        raster(0x00, 1, 255, repeat(255, 0)),
        hex("1B 4A 10 1D 56 41 00 1B 69 0C 1D 28 4B 02 00 31 07 1B 40 1B"),
    });
}

}  // namespace

TEST(Chunking, AnyChunkingGivesTheSameResult)
{
    const Bytes stream = rich_stream();
    const Result whole = decode(stream);
    ASSERT_EQ(whole.status.kind, ErrorKind::truncated);   // the lone 1B at the end
    EXPECT_EQ(whole.pages.size(), 5u);
    const auto expected = fingerprint(whole, whole.status);
    // Byte by byte, a cycle of mixed sizes, and 50 random sizes from 1 to 40 must each reproduce
    // the one-shot fingerprint, status included.
    EXPECT_EQ(fed_in_chunks(stream, {1}), expected);
    EXPECT_EQ(fed_in_chunks(stream, {2, 3, 5, 7, 11, 13, 64, 1000}), expected);
    std::mt19937 rng(11);
    std::vector<size_t> sizes;
    for (int i = 0; i < 50; ++i)
        sizes.push_back(1 + rng() % 40);
    EXPECT_EQ(fed_in_chunks(stream, sizes), expected);
}

TEST(Chunking, MalformedStreamsFailTheSameWayByteByByte)
{
    for (const Bad &c : bad_streams()) {
        SCOPED_TRACE(c.name);
        const Bytes stream = cat({docstart(), c.tail});
        const Result whole = decode(stream);
        // Fed one byte at a time, each malformed stream must give the same events, pages and
        // stopping point as when decoded whole.
        EXPECT_EQ(fed_in_chunks(stream, {1}), fingerprint(whole, whole.status));
    }
}

// ---- resynchronisation (the virtual printer's parser) ----

// Whatever damaged frame or command a job ends with, the next whole job prints; the
// first fault is still reported, and every fault is listed.
TEST(Resync, TheNextWholeJobPrintsAfterAnyDamagedOne)
{
    const Bytes img = example_image();
    // A complete job with the example page and a cut, appended after each damaged tail.
    const Bytes good = cat({docstart(), header_frame(), data_frame(4, 14, 0, 0, lzo(img.data(), 28)),
                            data_frame(5, 14, 0, 28, lzo(img.data() + 28, 14)), hex("1D 56 41 00")});
    const std::vector<std::string> printed = {"page width=48 height=7 seq=0 media=1 source=frame", "cut mode=full feed=0"};
    for (const Bad &c : bad_streams()) {
        SCOPED_TRACE(c.name);
        const Bytes stream = cat({docstart(), c.tail, good});
        Decoder d;
        // Resync mode keeps decoding after a fault and lists each one in faults, where strict
        // decoding stops at the first.
        d.set_resync(true);
        // Byte by byte, as a link may deliver it.
        for (uint8_t b : stream)
            d.feed(&b, 1);
        d.finish();
        const Output out = d.take();
        const std::vector<std::string> got = lines(out);
        ASSERT_GE(got.size(), 2u);
        // Only the last two events are checked, since the damaged tail may leave other events
        // ahead of the good job.
        EXPECT_EQ(std::vector<std::string>(got.end() - 2, got.end()), printed);
        ASSERT_FALSE(out.pages.empty());
        EXPECT_EQ(out.pages.back().bits, img);
        // Fed whole, the same paper and the same faults.
        Decoder whole;
        whole.set_resync(true);
        whole.feed(stream.data(), stream.size());
        whole.finish();
        EXPECT_EQ(lines(whole.take()), got);
        EXPECT_EQ(whole.faults().size(), d.faults().size());
        // (A command cut short may only swallow bytes ahead of the next frame: no fault.)
        EXPECT_EQ(d.status().ok(), d.faults().empty());
        if (!d.faults().empty()) {
            EXPECT_EQ(d.status().kind, d.faults().front().kind);
            EXPECT_EQ(d.status().offset, d.faults().front().offset);
        }
    }
}

// A job cut inside a frame whose length reaches over the next job: the next job's
// bytes are not swallowed as the rest of that frame.
TEST(Resync, AFrameCutShortDoesNotSwallowTheNextJob)
{
    const Bytes img = example_image();
    const Bytes h = header_frame();
    const Bytes first = data_frame(4, 14, 0, 0, lzo(img.data(), 28));
    const Bytes second = data_frame(5, 14, 0, 28, lzo(img.data() + 28, 14));
    const Bytes job = cat({docstart(), h, first, second, hex("1D 56 41 00")});
    // cut(first, 20) keeps a data frame head whose body length still claims the full payload, so
    // counting that length would run into the jobs that follow.
    const Bytes stream = cat({docstart(), h, cut(first, 20), job, job});
    Decoder d;
    d.set_resync(true);
    d.feed(stream.data(), stream.size());
    d.finish();
    const Output out = d.take();
    EXPECT_EQ(out.pages.size(), 2u);
    ASSERT_EQ(d.faults().size(), 1u);
    EXPECT_EQ(d.faults()[0].kind, ErrorKind::bad_crc);
    // The single fault is at 20 + 32 = 52, where the cut frame starts, and both following jobs
    // still print.
    EXPECT_EQ(d.faults()[0].offset, docstart().size() + h.size());
    // Strict mode still stops there.
    EXPECT_EQ(decode(stream).pages.size(), 0u);
}
