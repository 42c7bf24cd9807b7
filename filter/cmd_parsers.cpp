// Parsers of printer replies and the raster-command scanner. The filter itself
// never reads from the printer; these serve tools that talk to it both ways.
#include <cstring>

#include "norvik_cmd.h"

namespace {

bool has_escpos(int printer_class) { return uint32_t(printer_class) & NORVIK_CLASS_ESCPOS; }

// Gives bit n of value as 0 or 1; for example bit(0x08, 3) is 1.
int bit(int value, int n) { return (value >> n) & 1; }

// True only when every bit of the mask is set, so both(0x04, 0x0C) is false while both(0x0C, 0x0C)
// is true.
bool both(int value, int mask) { return (value & mask) == mask; }

// Length of a reply text: up to its first NUL, or all of it.
int64_t text_length(const uint8_t *reply, int64_t length)
{
    // Callers check that length is at least 1 before calling, so the size cast never sees a
    // negative value.
    const void *nul = std::memchr(reply, 0, size_t(length));
    return nul ? static_cast<const uint8_t *>(nul) - reply : length;
}

// Reads decimal digits at *pos into *value, which must stay at or below limit.
bool read_number(const uint8_t *text, int64_t length, int64_t *pos, int limit, int *value)
{
    int64_t i = *pos;
    int v = 0;
    // Stops at the first non-digit or at length. The limit check runs after each digit, so "255"
    // with limit 254 fails on its last digit, and a long run of digits cannot overflow v.
    while (i < length && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i] - '0');
        if (v > limit)
            return false;
        ++i;
    }
    // Having no digit at *pos is a failure. On any failure *pos and *value are left unchanged.
    if (i == *pos)
        return false;
    *pos = i;
    *value = v;
    return true;
}

} // namespace

int norvik_cmd_parse_real_time_status(int printer_class, int which, int reply, norvik_cmd_status *status)
{
    if (!has_escpos(printer_class))
        return NORVIK_CMD_ERR_CLASS;
    if (!status || which < 1 || which > 4 || reply < 0 || reply > 0xFF)
        return NORVIK_CMD_ERR_PARAM;
    // Bits 1 and 4 are always set, bits 0 and 7 always clear.
    if ((reply & 0x93) != 0x12)
        return NORVIK_CMD_ERR_PARAM;
    *status = {};
    // Which 3 passes every check but sets no field, so it returns OK with a cleared status.
    // Example: reply 0x1A passes the fixed-bit test, and for which 1 it sets offline from bit 3.
    switch (which) {
    case 1:
        status->offline = bit(reply, 3);
        break;
    case 2:
        status->cover_open = bit(reply, 2);
        break;
    case 4:
        // Paper near end needs bits 2 and 3 both set; paper end needs bits 5 and 6 both set.
        status->paper_near_end = both(reply, 0x0C);
        status->paper_end = both(reply, 0x60);
        break;
    }
    return NORVIK_CMD_OK;
}

int norvik_cmd_parse_ASB_status(int printer_class, const uint8_t *reply, int64_t length, norvik_cmd_status *status)
{
    if (!has_escpos(printer_class))
        return NORVIK_CMD_ERR_CLASS;
    if (!status || !reply || length < 4)
        return NORVIK_CMD_ERR_PARAM;
    // The first byte must have bit 4 set and bits 0, 1 and 7 clear; the other three bytes must
    // have bits 4 and 7 clear. Bytes 1 and 3 are checked but never read.
    if ((reply[0] & 0x93) != 0x10 || (reply[1] & 0x90) || (reply[2] & 0x90) || (reply[3] & 0x90))
        return NORVIK_CMD_ERR_PARAM;
    *status = {};
    status->offline = bit(reply[0], 3);
    status->cover_open = bit(reply[0], 5);
    // In byte 2, bits 0 and 1 together mark paper near end, and bits 2 and 3 together mark paper
    // end.
    status->paper_near_end = both(reply[2], 0x03);
    status->paper_end = both(reply[2], 0x0C);
    return NORVIK_CMD_OK;
}

int norvik_cmd_parse_transmit_status(int printer_class, int which, int reply, norvik_cmd_status *status)
{
    if (!has_escpos(printer_class))
        return NORVIK_CMD_ERR_CLASS;
    // Each kind is accepted as a small number or as 49 or 50, the ASCII codes of the digits 1 and
    // 2.
    const bool paper = which == 1 || which == 49;
    const bool drawer = which == 2 || which == 50;
    if (!status || !(paper || drawer) || reply < 0 || reply > 0xFF || (reply & 0x90))
        return NORVIK_CMD_ERR_PARAM;
    *status = {};
    if (paper) {
        status->paper_near_end = both(reply, 0x03);
        status->paper_end = both(reply, 0x0C);
    } else {
        status->drawer_signal = bit(reply, 0);
    }
    return NORVIK_CMD_OK;
}

int norvik_cmd_parse_status2(int printer_class, int reply, norvik_cmd_status *status)
{
    if (!has_escpos(printer_class))
        return NORVIK_CMD_ERR_CLASS;
    // Bits 1 and 5 must be set and bits 4 and 7 clear. Example: 0x2B passes and gives paper_end 1,
    // cover_open 0, offline 1 and paper_near_end 0.
    if (!status || reply < 0 || reply > 0xFF || (reply & 0xB2) != 0x22)
        return NORVIK_CMD_ERR_PARAM;
    *status = {};
    status->paper_end = bit(reply, 0);
    status->cover_open = bit(reply, 2);
    status->offline = bit(reply, 3);
    status->paper_near_end = bit(reply, 6);
    return NORVIK_CMD_OK;
}

int norvik_cmd_parse_printer_version(int printer_class, const uint8_t *reply, int64_t length, int *numbers, int count)
{
    const uint32_t word = uint32_t(printer_class);
    // Accepts ESC/POS classes and classes with the text-version bit. A class with both bits takes
    // the text path.
    if (!(word & (NORVIK_CLASS_ESCPOS | NORVIK_CLASS_TEXT_VERSION)))
        return NORVIK_CMD_ERR_CLASS;
    // count is how many of the three numbers the caller wants. Bad arguments return ERR_PARAM; a
    // missing or malformed reply returns ERR_REPLY.
    if (!numbers || count < 1 || count > 3)
        return NORVIK_CMD_ERR_PARAM;
    if (!reply || length < 1)
        return NORVIK_CMD_ERR_REPLY;
    int v[3] = {};
    if (word & NORVIK_CLASS_ESCPOS) {
        const int64_t n = text_length(reply, length);
        // The text form is an underscore, then three numbers of at most 254 ended by '.', '.' and
        // a space, all within 64 bytes before any NUL. For example "_1.20.3 " yields 1, 20, 3,
        // while "_1.20.3" fails because the trailing space is missing.
        if (n > 64 || reply[0] != '_')
            return NORVIK_CMD_ERR_REPLY;
        int64_t pos = 1;
        for (int i = 0; i < 3; ++i) {
            if (!read_number(reply, n, &pos, 254, &v[i]))
                return NORVIK_CMD_ERR_REPLY;
            const uint8_t end = i < 2 ? '.' : ' ';
            if (pos >= n || reply[pos] != end)
                return NORVIK_CMD_ERR_REPLY;
            ++pos;
        }
    } else {
        // Without ESC/POS, the first three reply bytes are taken as the numbers as they stand.
        if (length < 3)
            return NORVIK_CMD_ERR_REPLY;
        for (int i = 0; i < 3; ++i)
            v[i] = reply[i];
    }
    // Only the first count numbers are copied, so count 2 drops the third.
    for (int i = 0; i < count; ++i)
        numbers[i] = v[i];
    return NORVIK_CMD_OK;
}

int norvik_cmd_parse_qr_code_size(int printer_class, const uint8_t *reply, int64_t length, int *horizontal,
                                  int *vertical)
{
    if (!has_escpos(printer_class))
        return NORVIK_CMD_ERR_CLASS;
    if (!horizontal || !vertical)
        return NORVIK_CMD_ERR_PARAM;
    if (!reply || length < 1)
        return NORVIK_CMD_ERR_REPLY;
    const int64_t n = text_length(reply, length);
    // The reply must start with the characters "76" and be 2 to 18 bytes long before any NUL.
    if (n > 18 || n < 2 || reply[0] != '7' || reply[1] != '6')
        return NORVIK_CMD_ERR_REPLY;
    int v[2] = {};
    int64_t pos = 2;
    // Two numbers of at most 65535 follow, each ended by a 0x1F byte. For example "76", "21",
    // 0x1F, "25", 0x1F gives horizontal 21 and vertical 25. The outputs are written only after
    // both numbers parse.
    for (int i = 0; i < 2; ++i) {
        if (!read_number(reply, n, &pos, 0xFFFF, &v[i]) || pos >= n || reply[pos] != 0x1F)
            return NORVIK_CMD_ERR_REPLY;
        ++pos;
    }
    *horizontal = v[0];
    *vertical = v[1];
    return NORVIK_CMD_OK;
}

// Returns NORVIK_CMD_ERR_CLASS unless the class word has the ESC/POS bit; every parser in this
// file except the version parser needs that bit.
int norvik_cmds_find_raster_imgdata(int printer_class, const uint8_t *data, int64_t length,
                                    norvik_cmd_raster_info *info)
{
    if (!has_escpos(printer_class))
        return NORVIK_CMD_ERR_CLASS;
    if (!info)
        return NORVIK_CMD_ERR_PARAM;
    *info = {};
    if (!data || length <= 0)
        return NORVIK_CMD_OK;
    const void *hit = std::memchr(data, 0x1D, size_t(length));
    if (!hit)
        return NORVIK_CMD_OK;
    const uint8_t *p = static_cast<const uint8_t *>(hit);
    const int64_t offset = p - data;
    // Only the first GS counts; a truncated header is not a command yet.
    if (length - offset < 8 || p[1] != 0x76 || p[2] != 0x30)
        return NORVIK_CMD_OK;
    info->found = 1;
    // After the 0x1D, 0x76, 0x30 prefix come a mode byte and two little-endian 16-bit values.
    info->mode = p[3];
    // Example: width bytes 0x30 0x00 and height bytes 0x10 0x01 give width_bytes 48 and height
    // 272.
    info->width_bytes = p[4] | p[5] << 8;
    info->height = p[6] | p[7] << 8;
    // width is set to the byte count as it stands.
    info->width = info->width_bytes;
    info->offset = offset;
    // Counts the 8-byte header plus the image bytes: 8 + 48 * 272 = 13064 in the example. It is
    // computed in 64 bits, so even the largest 16-bit values cannot wrap it.
    info->total_length = 8 + int64_t(info->width_bytes) * info->height;
    return NORVIK_CMD_OK;
}
