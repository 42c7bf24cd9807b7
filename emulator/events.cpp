// Text forms of events and error kinds (events.txt, messages).
#include "norvik_emulator.h"

namespace norvik::emu {

// Each enumerator has its own text; only a value outside the enumerators falls through to "unknown
// error".
const char *error_kind_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::none: return "ok";
    case ErrorKind::truncated: return "truncated";
    case ErrorKind::too_large: return "too large";
    case ErrorKind::bad_length: return "bad length";
    case ErrorKind::bad_crc: return "bad CRC";
    case ErrorKind::bad_frame: return "bad frame";
    case ErrorKind::bad_lzo: return "bad LZO data";
    case ErrorKind::bad_block: return "bad data block";
    case ErrorKind::bad_order: return "out of order";
    case ErrorKind::bad_packbits: return "bad PackBits data";
    }
    return "unknown error";
}

// Fields are appended in their stored order as " key=value"; an event with no fields gives just
// its kind, and lines=3 on a feed gives "feed lines=3".
std::string format_event(const Event &event)
{
    std::string line = event.kind;
    for (const auto &[key, value] : event.fields) {
        line += ' ';
        line += key;
        line += '=';
        line += value;
    }
    return line;
}

}  // namespace norvik::emu
