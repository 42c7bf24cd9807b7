// Raster frames: CRC first, then the fixed layout of each kind; page images arrive as
// LZO blocks (code 14) or raw blocks (code 5) and are assembled at their offsets.
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "crc32.h"
#include "decoder_impl.h"

namespace norvik::emu {

using namespace detail;

namespace {

// Turns LZO return codes into message text; any code not listed reads as corrupt data, and callers
// print the number beside it.
const char *lzo_error_text(int r)
{
    switch (r) {
    case LZO_E_INPUT_OVERRUN: return "the data ends inside a run";
    case LZO_E_LOOKBEHIND_OVERRUN: return "a match reaches before the block's start";
    case LZO_E_EOF_NOT_FOUND: return "no end marker";
    case LZO_E_INPUT_NOT_CONSUMED: return "bytes follow the end marker";
    default: return "corrupt data";
    }
}

// The fixed head bytes 4..9 of each frame kind.
const uint8_t *frame_head(uint8_t kind)
{
    // Kinds 4 and 5 share the data head and kind 1 has the media head; kinds 0, 2, 3 and 6 get the
    // plain one. Both callers reject kinds above 6 before using the result.
    static const uint8_t plain_head[6] = {0x01, 0, 0, 0, 0, 0};
    static const uint8_t media_head[6] = {0x01, 0x01, 0x01, 0, 0, 0};
    static const uint8_t data_head[6] = {0x02, 0, 0, 0, 0, 0};
    return kind == 4 || kind == 5 ? data_head : kind == 1 ? media_head : plain_head;
}

bool lzo_ready()
{
    // The static runs lzo_init() once, on first use, and each later block reuses its result.
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

}  // namespace

// Checks the head alone, not the CRC: marker ESC 0x1A, version 1, a kind up to 6, its six fixed
// bytes and a body length the kind allows. A lone ESC, or a matching marker with fewer than 14
// bytes, answers need_more; any failed check answers none. b[0] is read, so n must be at least 1.
Match Decoder::Impl::plausible_frame(const uint8_t *b, size_t n, uint64_t max_body)
{
    if (n < 2)
        return b[0] == 0x1B ? Match::need_more : Match::none;
    if (b[0] != 0x1B || b[1] != 0x1A)
        return Match::none;
    if (n < kFrameHead)
        return Match::need_more;
    const uint8_t kind = b[3];
    if (b[2] != 0x01 || kind > 6)
        return Match::none;
    const bool data = kind == 4 || kind == 5;
    if (std::memcmp(b + 4, frame_head(kind), 6) != 0)
        return Match::none;
    // Body lengths of the fixed kinds (6, 0, 1, 2, 3); data frames only within the limit.
    static const uint32_t fixed_body[7] = {7, 7, 4, 14, 0, 0, 2};
    const uint64_t body = le32(b + 10);
    // Data frames take any body from 2 up to max_body; the others need their exact length, e.g.
    // kind 3 needs 14 and kind 6 needs 2. The zero entries for kinds 4 and 5 are never read.
    if (data ? (body < 2 || body > max_body) : body != fixed_body[kind])
        return Match::none;
    return Match::done;
}

// Layout: ESC 0x1A, version, kind, six fixed bytes, a 32-bit body length at 10, the body, then a
// 32-bit CRC. The length is checked against the limit before waiting for the body, so an oversized
// length fails at once instead of being buffered; a body of 7 makes a 25-byte frame.
Step Decoder::Impl::frame(const uint8_t *b, size_t n)
{
    const uint64_t offset = here();
    if (n < kFrameHead)
        return {Match::need_more};
    const uint64_t body = le32(b + 10);
    if (body > limits.max_frame_body)
        return fail(ErrorKind::too_large, offset,
                    "frame body length " + std::to_string(body) + " is above the limit of " +
                        std::to_string(limits.max_frame_body));
    if (body < 2)
        return fail(ErrorKind::bad_length, offset,
                    "frame body length " + std::to_string(body) + " leaves no room for the frame code");
    const uint64_t total = kFrameHead + body + 4;
    if (n < total)
        return {Match::need_more};
    const uint32_t stored = le32(b + kFrameHead + body);
    // The CRC covers everything from the version byte to the end of the body, body + 12 bytes; the
    // two marker bytes are left out.
    const uint32_t computed = CRC32(0xFFFFFFFFu, b + 2, static_cast<size_t>(body + kFrameHead - 2));
    if (stored != computed) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "frame CRC mismatch: stored %08X, computed %08X", stored, computed);
        return fail(ErrorKind::bad_crc, offset, msg);
    }
    if (!frame_body(b, static_cast<uint32_t>(body), offset))
        return {Match::failed};
    return {Match::done, static_cast<size_t>(total)};
}

// Re-checks version, kind and head, which frame() does not. The frame code is the 16-bit value
// opening the body. Kinds 6, 0, 1 and 2 report an event, kind 3 starts a page, and kinds 4 and 5
// carry page data.
bool Decoder::Impl::frame_body(const uint8_t *b, uint32_t body, uint64_t offset)
{
    const uint8_t kind = b[3];
    if (b[2] != 0x01) {
        fail(ErrorKind::bad_frame, offset, "frame version byte " + std::to_string(b[2]) + ", expected 1");
        return false;
    }
    if (kind > 6) {
        fail(ErrorKind::bad_frame, offset, "unknown frame kind " + std::to_string(kind));
        return false;
    }
    const uint8_t *head = frame_head(kind);
    if (std::memcmp(b + 4, head, 6) != 0) {
        fail(ErrorKind::bad_frame, offset,
             "frame kind " + std::to_string(kind) + " has head bytes " + hex(b + 4, 6) + ", expected " +
                 hex(head, 6));
        return false;
    }
    const uint32_t code = le16(b + 14);
    auto expect = [&](uint32_t length, std::initializer_list<uint32_t> codes) {
        // A length of 0 skips the length check; data frames pass 0 because their body varies.
        if (length != 0 && body != length) {
            fail(ErrorKind::bad_length, offset,
                 "frame kind " + std::to_string(kind) + " with body length " + std::to_string(body) +
                     ", expected " + std::to_string(length));
            return false;
        }
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) {
            fail(ErrorKind::bad_frame, offset,
                 "frame kind " + std::to_string(kind) + " with frame code " + std::to_string(code));
            return false;
        }
        return true;
    };
    auto fixed = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        if (std::equal(bytes.begin(), bytes.end(), b + at))
            return true;
        fail(ErrorKind::bad_frame, offset,
             "frame kind " + std::to_string(kind) + " has bytes " + hex(b + at, bytes.size()) +
                 " at offset " + std::to_string(at) + ", expected " + hex(bytes.begin(), bytes.size()));
        return false;
    };
    auto in_order = [&](const char *what) { return outside_page(offset, what); };

    switch (kind) {
    case 6:
        if (!expect(2, {15}) || !in_order("document start frame"))
            return false;
        flush_unknown();
        emit("docstart", offset);
        return true;
    case 0:
        if (!expect(7, {2}) || !fixed(16, {0x01, 0xCB, 0x00, 0x01}) || !in_order("density frame"))
            return false;
        flush_unknown();
        // The value is the byte after the four fixed bytes at 16..19.
        emit("density", offset, {kv("value", b[20])});
        return true;
    case 1:
        if (!expect(7, {2}) || !fixed(16, {0x01, 0xCE, 0x00, 0x01}) || !in_order("media frame"))
            return false;
        flush_unknown();
        emit("media", offset, {kv("code", b[20])});
        return true;
    case 2:
        if (!expect(4, {10}) || !fixed(16, {0x01, 0x00}) || !in_order("job set-up frame"))
            return false;
        flush_unknown();
        emit("setup", offset);
        return true;
    case 3:
        // The header's code, 14 for LZO or 5 for raw, later decides how its data frames are read;
        // page_header() makes the order check itself.
        return expect(14, {14, 5}) && page_header(b, code, offset);
    default:
        if (body < 12) {
            fail(ErrorKind::bad_length, offset,
                 "data frame body length " + std::to_string(body) + " is shorter than its 12-byte head");
            return false;
        }
        if (!expect(0, {14, 5}))
            return false;
        // After the code, the body holds the block's page offset at 18 and its payload length at
        // 22, with the payload from 26; a body of 112 must declare 100 payload bytes.
        if (le32(b + 22) != body - 12) {
            fail(ErrorKind::bad_length, offset,
                 "data frame payload length " + std::to_string(le32(b + 22)) + " but body length " +
                     std::to_string(body) + " leaves " + std::to_string(body - 12));
            return false;
        }
        return data_block(b, kind, code, offset);
    }
}

// Reads bytes per line at 18, line count at 20, media at 22 and sequence at 24. A line count of 0
// is allowed and gives a zero-size page.
bool Decoder::Impl::page_header(const uint8_t *b, uint32_t code, uint64_t offset)
{
    if (!outside_page(offset, "page header"))
        return false;
    PageAsm pg;
    pg.offset = offset;
    pg.code = static_cast<uint16_t>(code);
    pg.bytes_per_line = le16(b + 18);
    pg.lines = le16(b + 20);
    pg.media = b[22];
    pg.seq = b[24];
    if (pg.bytes_per_line == 0) {
        fail(ErrorKind::bad_frame, offset, "page header with 0 bytes per line");
        return false;
    }
    pg.size = uint64_t{pg.bytes_per_line} * pg.lines;
    if (pg.size > limits.max_image_bytes) {
        fail(ErrorKind::too_large, offset,
             "page image of " + std::to_string(pg.size) + " bytes is above the limit of " +
                 std::to_string(limits.max_image_bytes));
        return false;
    }
    // S is rounded down before doubling: N = 1000 gives S = 666, so the two blocks hold 666 and
    // 334 bytes.
    pg.split = pg.size / 3 * 2;
    pg.bits.assign(pg.size, 0);
    flush_unknown();
    page = std::move(pg);
    return true;
}

bool Decoder::Impl::data_block(const uint8_t *b, uint8_t kind, uint32_t code, uint64_t offset)
{
    if (!page) {
        fail(ErrorKind::bad_order, offset, "data frame without a page header");
        return false;
    }
    PageAsm &pg = *page;
    if (code != pg.code) {
        fail(ErrorKind::bad_frame, offset,
             "data frame code " + std::to_string(code) + " under a page header with code " +
                 std::to_string(pg.code));
        return false;
    }
    const uint64_t at = le32(b + 18);
    const uint32_t length = le32(b + 22);
    const uint8_t *payload = b + 26;
    if (at > pg.size) {
        fail(ErrorKind::bad_block, offset,
             "block offset " + std::to_string(at) + " is beyond the page's " + std::to_string(pg.size) +
                 " bytes");
        return false;
    }
    // Each of kinds 4 and 5 must arrive exactly once, at offset 0 and S respectively, in either
    // order; the page completes when both have.
    if (pg.code == 14) {
        // LZO build: the first block holds bytes [0, S), the second [S, N).
        const bool first = kind == 4;
        const uint64_t start = first ? 0 : pg.split;
        const uint64_t size = first ? pg.split : pg.size - pg.split;
        bool &have = first ? pg.have_first : pg.have_second;
        if (at != start) {
            fail(ErrorKind::bad_block, offset,
                 "LZO block of kind " + std::to_string(kind) + " at offset " + std::to_string(at) +
                     ", expected " + std::to_string(start));
            return false;
        }
        if (have) {
            fail(ErrorKind::bad_block, offset, "second LZO block of kind " + std::to_string(kind));
            return false;
        }
        if (!lzo_ready()) {
            fail(ErrorKind::bad_lzo, offset, "the LZO library failed to initialise");
            return false;
        }
        uint8_t spare = 0;
        // An empty half (N = 1 gives S = 0) decompresses into a local byte so the pointer stays
        // valid; its capacity of 0 makes any output an overrun.
        uint8_t *dst = size ? pg.bits.data() + start : &spare;
        // produced carries the capacity in and the count written out.
        lzo_uint produced = static_cast<lzo_uint>(size);
        const int r = lzo1x_decompress_safe(payload, length, dst, &produced, nullptr);
        if (r == LZO_E_OUTPUT_OVERRUN) {
            fail(ErrorKind::bad_lzo, offset,
                 "LZO block would decompress to more than the expected " + std::to_string(size) + " bytes");
            return false;
        }
        if (r != LZO_E_OK) {
            fail(ErrorKind::bad_lzo, offset,
                 std::string("LZO block does not decompress: ") + lzo_error_text(r) + " (error " +
                     std::to_string(r) + ")");
            return false;
        }
        // Short output is rejected too, so every byte of the half is written.
        if (produced != size) {
            fail(ErrorKind::bad_lzo, offset,
                 "LZO block decompresses to " + std::to_string(produced) + " bytes, expected " +
                     std::to_string(size));
            return false;
        }
        // Marked only after a clean decompress, so a failed block never counts.
        have = true;
        pg.covered += size;
        if (pg.have_first && pg.have_second)
            complete_page();
        return true;
    }
    // Raw build: blocks land where their offset says and must not overlap.
    const uint64_t end = at + length;
    // at is at most the page size and length fits in 32 bits, so end cannot overflow.
    if (end > pg.size) {
        fail(ErrorKind::bad_block, offset,
             "block of " + std::to_string(length) + " bytes at offset " + std::to_string(at) +
                 " runs past the page's " + std::to_string(pg.size) + " bytes");
        return false;
    }
    // An empty block is neither recorded nor copied, but can still complete a zero-size page.
    if (length > 0) {
        // ranges holds disjoint [start, end) blocks keyed by start. With [0, 100) stored, [50,
        // 150) hits it through prev (100 > 50), while [100, 200) is accepted because touching
        // blocks do not overlap.
        auto next = pg.ranges.lower_bound(at);
        const bool hits_next = next != pg.ranges.end() && next->first < end;
        const bool hits_prev = next != pg.ranges.begin() && std::prev(next)->second > at;
        if (hits_next || hits_prev) {
            fail(ErrorKind::bad_block, offset,
                 "block [" + std::to_string(at) + ", " + std::to_string(end) + ") overlaps data already received");
            return false;
        }
        pg.ranges.emplace(at, end);
        std::memcpy(pg.bits.data() + at, payload, length);
        pg.covered += length;
    }
    // Since blocks are disjoint and inside the page, covered reaching the size means every byte
    // was written exactly once.
    if (pg.covered == pg.size)
        complete_page();
    return true;
}

// page is cleared first, so frames after this one are outside a page again. The page event and its
// Page are added together, matching pages to page events in order.
void Decoder::Impl::complete_page()
{
    PageAsm pg = std::move(*page);
    page.reset();
    emit("page", pg.offset,
         {kv("width", uint64_t{pg.bytes_per_line} * 8), kv("height", pg.lines), kv("seq", pg.seq),
          kv("media", pg.media), {"source", "frame"}});
    Page p;
    p.source = Page::Source::frame;
    p.offset = pg.offset;
    p.bytes_per_line = pg.bytes_per_line;
    p.height = pg.lines;
    p.seq = pg.seq;
    p.media = pg.media;
    p.bits = std::move(pg.bits);
    out.pages.push_back(std::move(p));
}

}  // namespace norvik::emu
