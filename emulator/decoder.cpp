// Stream decoder: raster frames (CRC-checked, LZO or raw page images) and the ESC/POS
// commands the filter sends. One pass over the bytes; an incomplete item waits in the
// buffer for the next feed, so chunking never changes the result.
#include <algorithm>

#include "decoder_impl.h"

namespace norvik::emu {

using namespace detail;

namespace {

// A long run of unrecognised bytes becomes several "unknown" events of at most this size. For
// example, 10000 such bytes give runs of 4096, 4096 and 1808.
constexpr size_t kUnknownRunMax = 4096;   // longer runs of unknown bytes are split

}  // namespace

void Decoder::Impl::emit(std::string kind, uint64_t offset, Fields fields)
{
    out.events.push_back(Event{std::move(kind), offset, std::move(fields)});
}

// Emits the pending run as one event at the offset of its first byte. Clearing it makes the next
// unknown byte start a new run with its own offset.
void Decoder::Impl::flush_unknown()
{
    if (unknown.empty())
        return;
    emit("unknown", unknown_offset,
         {kv("offset", unknown_offset), {"bytes", hex(unknown.data(), unknown.size())}});
    unknown.clear();
}

// `offset` is the stream offset of p[0]. A run grows across calls until something else is emitted,
// since `command` and `fail` flush first, or until it reaches kUnknownRunMax.
void Decoder::Impl::add_unknown(const uint8_t *p, size_t n, uint64_t offset)
{
    for (size_t i = 0; i < n; ++i) {
        if (unknown.empty())
            unknown_offset = offset + i;
        unknown.push_back(p[i]);
        if (unknown.size() == kUnknownRunMax)
            flush_unknown();
    }
}

// Pending unknown bytes are flushed first so that events stay in stream order. With resync, every
// fault is listed, `status` keeps the first one, and the buffer stays so decoding goes on. Without
// it, `status` becomes this fault and the buffered bytes are dropped.
Step Decoder::Impl::fail(ErrorKind kind, uint64_t offset, std::string message)
{
    flush_unknown();
    if (resync) {
        faults.push_back(Status{kind, offset, std::move(message)});
        if (status.ok())
            status = faults.back();
        // A page cut short is given up and the item that broke into it is read
        // afresh; anything else is skipped up to the next well-formed frame.
        hunting = !(kind == ErrorKind::bad_order && page.has_value());
        page.reset();
        image.reset();
        return {Match::failed};
    }
    status = Status{kind, offset, std::move(message)};
    faults.push_back(status);
    buf.clear();
    buf.shrink_to_fit();
    pos = 0;
    page.reset();
    image.reset();
    return {Match::failed};
}

std::string Decoder::Impl::page_progress() const
{
    return "the page at offset " + std::to_string(page->offset) + " is incomplete";
}

// Returns true when no page is open. Otherwise it records a bad_order fault naming `what` and the
// open page, and returns false.
bool Decoder::Impl::outside_page(uint64_t offset, const char *what)
{
    if (!page)
        return true;
    fail(ErrorKind::bad_order, offset, std::string(what) + " while " + page_progress());
    return false;
}

// `length` is how many bytes the command takes from the buffer. The command is refused while a
// page is open.
Step Decoder::Impl::command(size_t length, const char *kind, Fields fields)
{
    const uint64_t offset = here();
    if (!outside_page(offset, kind))
        return {Match::failed};
    flush_unknown();
    emit(kind, offset, std::move(fields));
    return {Match::done, length};
}

void Decoder::Impl::run()
{
    while (!stopped()) {
        // This count tells whether image_data failed with a new fault or only ran out of bytes.
        // Only a new fault in resync mode lets the loop fall through to `step`.
        const size_t faulted = faults.size();
        if (image) {
            if (image_data())
                continue;
            if (faults.size() == faulted || stopped())
                break;
        }
        if (pos == buf.size())
            break;
        const uint64_t offset = here();
        const Step s = step();
        if (s.match == Match::failed && !stopped()) {
            // Resynchronising: the item at fault is skipped by one byte, or (out of
            // order) read again now that the page is given up.
            if (hunting && pos < buf.size()) {
                add_unknown(buf.data() + pos, 1, offset);
                ++pos;
            }
            continue;
        }
        if (s.match == Match::need_more || s.match == Match::failed)
            break;
        // Unrecognised bytes are allowed only between pages. `none` takes one byte, while `opaque`
        // takes the whole length that `step` reported.
        if (s.match == Match::none || s.match == Match::opaque) {
            if (!outside_page(offset, "unrecognised bytes")) {
                if (stopped())
                    break;
                continue; // resynchronising: the page is given up, the byte read afresh
            }
            const size_t n = s.match == Match::none ? 1 : s.length;
            add_unknown(buf.data() + pos, n, offset);
            pos += n;
        } else {
            pos += s.length;
        }
    }
    compact();
}

// Drops the consumed bytes and adds them to `base`, so stream offsets stay absolute after the
// buffer shrinks.
void Decoder::Impl::compact()
{
    if (pos == buf.size()) {
        base += pos;
        buf.clear();
        pos = 0;
    } else if (pos > 0) {
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
        base += pos;
        pos = 0;
    }
}

Step Decoder::Impl::step()
{
    const uint8_t *b = buf.data() + pos;
    const size_t n = buf.size() - pos;
    // While hunting, only a whole frame is accepted. plausible_frame screens the bytes cheaply
    // before `frame` parses them, and success ends the hunt.
    if (hunting) {
        const Match m = plausible_frame(b, n, limits.max_frame_body);
        if (m != Match::done)
            return {m};
        const Step s = frame(b, n);
        if (s.match == Match::done)
            hunting = false;
        return s;
    }
    switch (b[0]) {
    case 0x0C: return command(1, "formfeed");
    case 0x1B: return esc(b, n);
    case 0x1D: return gs(b, n);
    default: return {Match::none};
    }
}

// Checks in this order: an unfinished image, then leftover bytes, then an open page. Only a clean
// end reaches flush_unknown, because `fail` flushes on its own.
void Decoder::Impl::end()
{
    if (image) {
        const Image &img = *image;
        fail(ErrorKind::truncated, img.offset,
             "stream ends inside the raster image at offset " + std::to_string(img.offset) + " (line " +
                 std::to_string(img.packbits ? img.line + 1 : img.filled / img.width + 1) + " of " +
                 std::to_string(img.height) + ")");
        return;
    }
    if (pos < buf.size()) {
        const uint8_t *b = buf.data() + pos;
        const size_t n = buf.size() - pos;
        std::string what = "stream ends inside a command (" + std::to_string(n) + " bytes: " +
                           hex(b, std::min<size_t>(n, 16)) + ")";
        // ESC 0x1A starts a frame. Once the header is complete, its length is kFrameHead plus the
        // 32-bit body length at byte 10 plus 4; a body of 100 gives kFrameHead + 104.
        if (n >= 2 && b[0] == 0x1B && b[1] == 0x1A) {
            what = "stream ends inside a frame after " + std::to_string(n) + " bytes";
            if (n >= kFrameHead)
                what += " of " + std::to_string(kFrameHead + uint64_t{le32(b + 10)} + 4);
        }
        fail(ErrorKind::truncated, here(), what);
        return;
    }
    if (page) {
        fail(ErrorKind::truncated, page->offset,
             "stream ends before the page at offset " + std::to_string(page->offset) + " is complete (" +
                 std::to_string(page->covered) + " of " + std::to_string(page->size) + " bytes)");
        return;
    }
    flush_unknown();
}

// Rows are `bytes_per_line` bytes, and the high bit of each byte is the leftmost pixel. For
// example, x=10, y=2, 48 bytes per line gives byte 97, bit 5. A short `bits` reads as white.
bool Page::black(uint32_t x, uint32_t y) const
{
    if (x >= width() || y >= height)
        return false;
    const uint64_t i = uint64_t{y} * bytes_per_line + x / 8;
    return i < bits.size() && (bits[i] >> (7 - x % 8) & 1) != 0;
}

// Returns the first field with this key.
std::optional<std::string> Event::get(std::string_view key) const
{
    for (const auto &[k, v] : fields)
        if (k == key)
            return v;
    return std::nullopt;
}

Decoder::Decoder(Limits limits) : impl_(std::make_unique<Impl>())
{
    impl_->limits = limits;
}

Decoder::~Decoder() = default;
Decoder::Decoder(Decoder &&) noexcept = default;
Decoder &Decoder::operator=(Decoder &&) noexcept = default;

void Decoder::set_resync(bool on) { impl_->resync = on; }

const std::vector<Status> &Decoder::faults() const { return impl_->faults; }

void Decoder::feed(const uint8_t *data, size_t size)
{
    Impl &d = *impl_;
    // Input after finish, after a stopping fault, or of zero length is ignored.
    if (d.finished || d.stopped() || size == 0)
        return;
    d.buf.insert(d.buf.end(), data, data + size);
    d.run();
}

// Repeated calls do nothing, and `end` runs only if decoding has not stopped.
void Decoder::finish()
{
    Impl &d = *impl_;
    if (d.finished)
        return;
    d.finished = true;
    if (!d.stopped())
        d.end();
}

const Status &Decoder::status() const { return impl_->status; }

// Hands over the events gathered so far and starts an empty list, so each call returns only the
// newer ones.
Output Decoder::take() { return std::exchange(impl_->out, Output{}); }

// A one-shot decode of a whole buffer with resync off, so the result holds events up to the first
// fault and that fault as its status.
Result decode(const uint8_t *data, size_t size, Limits limits)
{
    Decoder d(limits);
    d.feed(data, size);
    d.finish();
    Result r;
    static_cast<Output &>(r) = d.take();
    r.status = d.status();
    return r;
}

}  // namespace norvik::emu
