#pragma once
// The virtual printer's decoder: turns the byte stream rastertonorvik writes (raster
// frames and the ESC/POS commands around them) back into paper, that is page bitmaps
// and an ordered event log. Qt-free; strict about everything it reads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvik::emu {

// One page image, one bit per dot, rows top to bottom; the most significant bit of a
// byte is the leftmost dot and a set bit is a black dot (the wire's own layout).
struct Page {
    enum class Source { frame, escpos };
    Source source = Source::frame;
    uint64_t offset = 0;          // stream offset of the page header frame or raster command
    uint32_t bytes_per_line = 0;
    uint32_t height = 0;          // 0 for a page trimmed to nothing
    uint8_t seq = 0;              // frame pages: sequence byte of the page header
    uint8_t media = 0;            // frame pages: media flag of the page header
    std::vector<uint8_t> bits;    // height * bytes_per_line bytes

    uint32_t width() const { return bytes_per_line * 8; }
    // False outside the page.
    bool black(uint32_t x, uint32_t y) const;
};

// One frame or command, in stream order. `fields` keep their printed order.
struct Event {
    std::string kind;
    uint64_t offset = 0;
    std::vector<std::pair<std::string, std::string>> fields;

    std::optional<std::string> get(std::string_view key) const;
};

enum class ErrorKind {
    none,
    truncated,     // the stream ends inside a frame, a command or a page
    too_large,     // a frame body or image is above the decoder's limits
    bad_length,    // a frame's body length does not fit its kind
    bad_crc,
    bad_frame,     // a fixed byte, frame kind or frame code is wrong
    bad_lzo,       // LZO data is corrupt or decompresses to the wrong size
    bad_block,     // a data block lies outside its page or overlaps another
    bad_order,     // data without a page header, or anything else inside a page
    bad_packbits,  // a PackBits line of a raster command does not decode to its width
};
const char *error_kind_name(ErrorKind kind);

struct Status {
    ErrorKind kind = ErrorKind::none;
    uint64_t offset = 0;  // stream offset of the frame, command or page at fault
    std::string message;

    bool ok() const { return kind == ErrorKind::none; }
};

struct Limits {
    uint64_t max_frame_body = uint64_t{64} << 20;
    uint64_t max_image_bytes = uint64_t{64} << 20;  // one page or raster image, undecoded size
};

// Every `page` event has exactly one Page; the k-th page event of a batch goes with
// pages[k] of the same batch. A page event with height 0 has an empty Page.
struct Output {
    std::vector<Event> events;
    std::vector<Page> pages;
};

// Incremental decoder: bytes may arrive in any chunks. The first malformed frame or
// command stops decoding; everything before it stays available and later feeds are
// ignored. With resynchronisation on, it behaves like a printer's parser instead: a
// fault is recorded and decoding goes on at the next frame whose head is well formed
// and whose CRC matches (bytes skipped meanwhile are reported as unknown); `status()`
// still names the first fault and `faults()` lists every one.
class Decoder {
public:
    explicit Decoder(Limits limits = {});
    ~Decoder();
    Decoder(Decoder &&) noexcept;
    Decoder &operator=(Decoder &&) noexcept;

    // Decodes what it can and keeps an incomplete frame or command for the next call.
    void feed(const uint8_t *data, size_t size);
    // End of stream: an incomplete frame, command or page is reported as truncated.
    // Later feeds are ignored.
    void finish();

    const Status &status() const;
    // Before the first feed.
    void set_resync(bool on);
    // Every fault so far, in stream order (the first is `status()`).
    const std::vector<Status> &faults() const;
    // Events and pages completed since the previous call.
    Output take();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct Result : Output {
    Status status;
};
Result decode(const uint8_t *data, size_t size, Limits limits = {});

// "kind key=value key=value", one line without the line break.
std::string format_event(const Event &event);

// 1-bit grayscale PNG, black dots on white. A page of height 0 has no PNG form: the
// call fails without creating a file. On failure `error` (when given) says why.
bool write_png(const Page &page, const std::string &path, std::string *error = nullptr);

}  // namespace norvik::emu
