// libFuzzer target for the printer stream decoder. The first input byte steers the
// harness: bit 0 repairs the CRC of every frame that fits the input (so mutations reach
// the frame contents instead of dying at the CRC check), bit 1 turns resynchronisation
// on, all of them seed the chunk sizes. Besides the sanitizers it checks that chunked and whole decoding agree and
// that every page is consistent with its event.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crc32.h"
#include "norvik_emulator.h"

namespace emu = norvik::emu;

namespace {

// Small limits keep iterations fast; the decoder's checks are the same at any limit.
constexpr emu::Limits kLimits{uint64_t{1} << 20, uint64_t{1} << 20};

uint32_t le32(const uint8_t *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void repair_crcs(std::vector<uint8_t> &b)
{
    size_t i = 0;
    while (i + 14 <= b.size()) {
        if (b[i] != 0x1B || b[i + 1] != 0x1A) {
            ++i;
            continue;
        }
        const uint64_t body = le32(&b[i + 10]);
        if (body < 2 || body > kLimits.max_frame_body || i + 18 + body > b.size()) {
            ++i;
            continue;
        }
        const uint32_t crc = CRC32(0xFFFFFFFFu, &b[i + 2], static_cast<size_t>(12 + body));
        for (int k = 0; k < 4; ++k)
            b[i + 14 + body + k] = static_cast<uint8_t>(crc >> (8 * k));
        i += static_cast<size_t>(18 + body);
    }
}

std::vector<std::string> summary(const emu::Output &out, const emu::Status &st)
{
    std::vector<std::string> v;
    size_t page = 0;
    for (const auto &e : out.events) {
        v.push_back(std::to_string(e.offset) + " " + emu::format_event(e));
        if (e.kind != "page")
            continue;
        if (page >= out.pages.size())
            std::abort();
        const emu::Page &p = out.pages[page++];
        if (p.offset != e.offset || p.bits.size() != uint64_t{p.bytes_per_line} * p.height ||
            e.get("height") != std::to_string(p.height) || e.get("width") != std::to_string(p.width()))
            std::abort();
        v.emplace_back(p.bits.begin(), p.bits.end());
    }
    if (page != out.pages.size())
        std::abort();
    v.push_back(std::to_string(static_cast<int>(st.kind)) + " " + std::to_string(st.offset) + " " + st.message);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t steer = data[0];
    std::vector<uint8_t> stream(data + 1, data + size);
    if (steer & 1)
        repair_crcs(stream);

    // Bit 1: decode as the virtual printer does, resynchronising after faults.
    const bool resync = steer & 2;
    emu::Decoder w(kLimits);
    w.set_resync(resync);
    w.feed(stream.data(), stream.size());
    w.finish();
    emu::Result whole;
    static_cast<emu::Output &>(whole) = w.take();
    whole.status = w.status();

    emu::Decoder d(kLimits);
    d.set_resync(resync);
    emu::Output chunked;
    uint32_t rng = steer | 0x100u;
    for (size_t at = 0; at < stream.size();) {
        rng = rng * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(1 + (rng >> 16) % 61, stream.size() - at);
        d.feed(stream.data() + at, n);
        at += n;
        emu::Output o = d.take();
        chunked.events.insert(chunked.events.end(), o.events.begin(), o.events.end());
        chunked.pages.insert(chunked.pages.end(), o.pages.begin(), o.pages.end());
    }
    d.finish();
    emu::Output o = d.take();
    chunked.events.insert(chunked.events.end(), o.events.begin(), o.events.end());
    chunked.pages.insert(chunked.pages.end(), o.pages.begin(), o.pages.end());

    if (summary(whole, whole.status) != summary(chunked, d.status()))
        std::abort();
    if (w.faults().size() != d.faults().size() || (!resync && w.faults().size() > 1) ||
        w.status().ok() != w.faults().empty())
        std::abort();
    if (!whole.status.ok() && (whole.status.offset > stream.size() || whole.status.message.empty()))
        std::abort();
    return 0;
}
