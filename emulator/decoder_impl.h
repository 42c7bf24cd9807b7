#pragma once
// Inside the decoder: shared by decoder.cpp (stream loop), frames.cpp and escpos.cpp.
// Not part of the library's interface.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norvik_emulator.h"

namespace norvik::emu {

namespace detail {

inline constexpr size_t kFrameHead = 14;   // marker .. body length

inline uint32_t le16(const uint8_t *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
inline uint32_t le32(const uint8_t *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::pair<std::string, std::string> kv(const char *key, uint64_t value)
{
    return {key, std::to_string(value)};
}

enum class Match { need_more, none, done, opaque, failed };

struct Step {
    Match match;
    size_t length = 0;
};

// How the available bytes compare with a fixed command prefix.
inline Match prefix(const uint8_t *b, size_t n, std::initializer_list<uint8_t> pre)
{
    size_t i = 0;
    for (uint8_t want : pre) {
        if (i == n)
            return Match::need_more;
        if (b[i] != want)
            return Match::none;
        ++i;
    }
    return Match::done;
}

}  // namespace detail

struct Decoder::Impl {
    using Fields = detail::Fields;
    using Match = detail::Match;
    using Step = detail::Step;

    // A page image arriving in data frames after its header.
    struct PageAsm {
        uint64_t offset = 0;
        uint16_t code = 0;
        uint32_t bytes_per_line = 0;
        uint32_t lines = 0;
        uint8_t media = 0;
        uint8_t seq = 0;
        uint64_t size = 0;    // N
        uint64_t split = 0;   // S, LZO build
        bool have_first = false, have_second = false;   // LZO build
        std::map<uint64_t, uint64_t> ranges;            // raw blocks, start -> end
        uint64_t covered = 0;
        std::vector<uint8_t> bits;
    };

    // An ESC/POS raster image whose data is still arriving.
    struct Image {
        uint64_t offset = 0;
        uint32_t width = 0;   // bytes per line
        uint32_t height = 0;
        bool packbits = false;
        uint64_t filled = 0;  // raw: bytes so far
        uint32_t line = 0;    // PackBits: current line and column
        uint32_t col = 0;
        std::vector<uint8_t> bits;
    };

    Limits limits;
    Status status;
    bool finished = false;
    bool resync = false;
    // After a fault (with resync): only a frame with a well-formed head ends the hunt.
    bool hunting = false;
    std::vector<Status> faults;

    bool stopped() const { return !status.ok() && !resync; }

    std::vector<uint8_t> buf;   // fed but not yet consumed
    size_t pos = 0;
    uint64_t base = 0;          // stream offset of buf[0]

    std::vector<uint8_t> unknown;
    uint64_t unknown_offset = 0;

    std::optional<PageAsm> page;
    std::optional<Image> image;
    Output out;

    uint64_t here() const { return base + pos; }

    // Stream loop, unknown runs and end of stream (decoder.cpp).
    void emit(std::string kind, uint64_t offset, Fields fields = {});
    void flush_unknown();
    void add_unknown(const uint8_t *p, size_t n, uint64_t offset);
    Step fail(ErrorKind kind, uint64_t offset, std::string message);
    std::string page_progress() const;
    // Everything but a page's own data frames must wait until the page is complete.
    bool outside_page(uint64_t offset, const char *what);
    // A complete, meaningful command: flush the unknown run before it, then report it.
    Step command(size_t length, const char *kind, Fields fields = {});
    void run();
    void compact();
    Step step();
    void end();

    // ESC/POS commands and raster images (escpos.cpp).
    Step esc(const uint8_t *b, size_t n);
    Step gs(const uint8_t *b, size_t n);
    Step raster(const uint8_t *b, size_t n);
    // Consumes image data; true when the image is complete.
    bool image_data();
    void finish_image();

    // Raster frames and page assembly (frames.cpp).
    Step frame(const uint8_t *b, size_t n);
    // While hunting: whether the bytes can start a frame the filter writes (fixed head).
    static Match plausible_frame(const uint8_t *b, size_t n, uint64_t max_body);
    // Called only for frames whose CRC matched.
    bool frame_body(const uint8_t *b, uint32_t body, uint64_t offset);
    bool page_header(const uint8_t *b, uint32_t code, uint64_t offset);
    bool data_block(const uint8_t *b, uint8_t kind, uint32_t code, uint64_t offset);
    void complete_page();
};

}  // namespace norvik::emu
