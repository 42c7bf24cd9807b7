/*
 * Checks the norvik_cmd encoders and reply parsers against byte-exact expectations. Each encoder
 * takes a class bit mask, its own parameters, then a buffer, its capacity and an in/out used
 * count, and appends its command at buffer[used]. A table pairs each call with either the bytes it
 * must append or the error it must return. Generic tests replay every row to check the buffer
 * contract: exact length, no write before used or past the command, nothing written on error, and
 * the class checked before the buffer state, which is checked before the parameters. Later tests
 * cover chaining calls, long feeds, the long graphics form, overflow-sized lengths and the parsers
 * for status, version, QR size and raster headers.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvik_cmd.h"

namespace {

using bytes = std::vector<uint8_t>;
using encoder = std::function<int(int cls, uint8_t *buffer, int64_t capacity, int64_t *used)>;

// Class mask with only bit 0 set; almost every row uses it.
constexpr int kEsc = 0x0001;
// Bit 0 plus bit 12. The usb_ctl rows accept this mask but refuse bit 0 alone (kEsc) and bit 12
// alone (0x1000) with NORVIK_CMD_ERR_CLASS.
constexpr int kUsb = 0x1001;
// Every bit except 0, 1 and 2: no encoder may accept it.
constexpr int kNoCommandSet = 0x7FFFFFF8;

// Joins a fixed command header and a fixture into one expected output; a is taken by value, so the
// fixture operands stay unchanged.
bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns n bytes counting up from first and wrapping at 256: seq(6, 1) is 01 to 06 and seq(8,
// 0x80) is 80 to 87. Used where the content only has to be distinct and only the length matters.
bytes seq(size_t n, uint8_t first = 0)
{
    bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(first + i);
    return v;
}

// ---- Fixtures ---------------------------------------------------------------

const bytes kGlyphs = seq(6, 1); // two glyphs, three bytes deep, one column wide
// Two bytes. They are enough for a 2-column image in select_bit_image_mode mode 0, and for a
// column store of 2 columns of 8 dots. Asking for 9 dots doubles the need to four bytes, and a 1 x
// 1 raster needs one, so those rows are refused with the same data.
const bytes kTwo = {0xAA, 0x55};
// Four bytes, the size of every two-row graphics row with two bytes per row: 10 or 16 dots round
// up to 2 bytes, and 2 x 2 = 4. pL is then 11 + 4 = 0x0F for the define rows and 10 + 4 = 0x0E for
// the raster store. The NV raster row with height 1 asks for 2 bytes, and the column row with 10
// columns of one byte asks for 10, so both are refused.
const bytes kFour = {0xF0, 0x0F, 0xFF, 0x00};
// Six bytes, taken by select_bit_image_mode mode 33 as one column; the same data for two columns
// is refused.
const bytes kSix = seq(6, 0x10);
// Eight bytes for define_downloaded_bit_image at 1 x 1. The row at 1 x 2 with the same data is
// refused, so the data length is checked against both sizes.
const bytes kEight = seq(8, 1);
// Tab stops are copied as given and followed by a 00 terminator, so three stops give six bytes; an
// empty list gives 1B 44 00.
const bytes kTabs = {8, 16, 24};
// 33 stops are refused, and so is a null pointer with a count of 3.
const bytes kTabs33 = seq(33, 1);
// In the smart-card frames, the byte after 1B 4E 15 00 00 counts everything that follows it. For
// this identifier that is 00 A4 04 00 05, the five data bytes and a trailing 00: 5 + 5 + 1 = 11 =
// 0x0B.
const bytes kAid = {0xA0, 0x00, 0x00, 0x00, 0x03};
// 250 bytes are refused, as is an empty identifier.
const bytes kAid250(250, 0x41);
// Sent as 02 41, the data, then 03 and a check byte. The length byte 07 counts those seven bytes.
// The check is the XOR of 02 through 03: 02 ^ 41 ^ 11 ^ 22 ^ 33 ^ 03 = 0x40.
const bytes kAttest = {0x11, 0x22, 0x33};
// Bar code data follows one length byte, 04 here. Systems 65 and 73 are accepted and 64 and 74
// refused. Empty data is refused, and so are 256 bytes, which would not fit that byte.
const bytes kBarCode = {'{', 'B', '1', '2'};
// enable_real_time_command writes its first argument as pL, with pH 0, then 14 and the data. pL 3
// takes two bytes and pL 5 takes four. pL 3 with three bytes is refused, and so is pL 4 with three
// bytes.
const bytes kRt2 = {0x01, 0x02};
const bytes kRt3 = {0x01, 0x02, 0x03};
const bytes kRt4 = {0x01, 0x02, 0x03, 0x04};
// draw_line wants exactly 12 parameter bytes and draw_rectangle exactly 14, and each refuses the
// other's fixture. The expected pL is the data length itself: 0C and 0E.
const bytes kLine = seq(12);
const bytes kRect = seq(14);
// For both the PDF417 and the QR store rows, pL counts the 30 50 30 prefix plus the data: 3 + 2 =
// 05. Both refuse empty data.
const bytes kAB = {'A', 'B'};
// Copied unchanged after 1C 71 and the image count 01, four header bytes and eight data bytes
// together.
const bytes kNvImage = bytes{0x01, 0x00, 0x01, 0x00} + seq(8, 0x80); // 8 x 8 dots
// The address goes out low byte first as four bytes, and the data length as two: 0x01020304
// becomes 04 03 02 01, and two bytes give 02 00. 0xFFFFFFFF is accepted, while 0x100000000 and -1
// are refused.
const bytes kUserText = {'A', 'B'};
// The 0x1F byte makes this write refused, while 'A' 'B' is accepted.
const bytes kUserLow = {'A', 0x1F};
// 1025 bytes of data are refused, as is an empty write.
const bytes kUser1025(1025, 'x');
// Data of just the size a bad row's other parameters ask for, so only the tested rule fails.
const bytes kZ129(129), kZ256(256, '1'), kZ512(512), kZ831(831), kZ832(832), kZ1663(1663), kZ2048(2048),
    kZ2304(2304);

// ---- The encoder table ------------------------------------------------------

struct enc_case {
    // Besides labelling failures, EveryDeclaredEncoderIsInTheTable matches this against the
    // header's declarations.
    std::string name; // the routine, without its norvik_cmd_ prefix
    // Takes the class, buffer, capacity and used pointer and supplies the row's own fixed
    // parameters, so every row has the same call shape.
    encoder call;
    // Most rows use kEsc, and some rows show output that depends on the class.
    // transmit_printer_version gives 1D 49 41 for kEsc and 0x0007, a 1B 23 form for 0x0006, and a
    // text form for 0x0002. set_print_area_in_page_mode adds a 00 after 1B 57 for 0x11020001 and
    // 0x1102FFFF, but not for kEsc or 0x11030001.
    int cls;
    // Otherwise a NORVIK_CMD_ERR_ code, which must come back with nothing written and used
    // unchanged.
    int code; // 0: expect is written
    bytes expect;
};

// A row that must succeed and append exactly expect; the class defaults to kEsc.
enc_case ok(const char *name, encoder call, bytes expect, int cls = kEsc)
{
    return {name, std::move(call), cls, 0, std::move(expect)};
}

// A row that must fail with code, by default a parameter error, leaving the buffer and used as
// they were.
enc_case bad(const char *name, encoder call, int code = NORVIK_CMD_ERR_PARAM, int cls = kEsc)
{
    return {name, std::move(call), cls, code, {}};
}

// Expands to the name string and a lambda without captures that passes the row's fixed arguments
// between the class and the buffer triple. __VA_OPT__ drops the comma for encoders without
// parameters. Because norvik_cmd_##fn is pasted into a call, a row naming an undeclared routine
// does not compile.
#define ENC(fn, ...)                                                                                                   \
    #fn, [](int c, uint8_t *b, int64_t cap, int64_t *u) { return norvik_cmd_##fn(c __VA_OPT__(, ) __VA_ARGS__, b, cap, u); }
// Turns a byte vector into the pointer and int64 length pair the encoders take; the
// namespace-scope fixtures outlive every call.
#define DATA(v) (v).data(), int64_t((v).size())

// Builds the table once, as a function-local static, so every test walks the same rows in the same
// order and the row index in a trace stays stable.
const std::vector<enc_case> &cases()
{
    // Numbers wider than a byte go out low byte first: 0x0102 becomes 02 01, -2 becomes FE FF, and
    // 300 becomes 2C 01. Feed counts above 255 are split into commands of 255 plus a remainder:
    // 256 gives FF then 01, 600 gives FF, FF, 5A (255 + 255 + 90), and 300 reverse lines give FF,
    // 2D (255 + 45). Some arguments are mapped onto another value: select_cut_mode_and_feed_paper
    // turns 0 and 1 into 41 and 42, eh_enable turns 1 into 31, and eh_set_encryption_mode turns 0
    // into 30.
    static const std::vector<enc_case> table = {
        // one byte
        ok(ENC(horizontal_tab), {0x09}),
        ok(ENC(print_and_line_feed), {0x0A}),
        ok(ENC(print_and_return_standard_mode), {0x0C}),
        ok(ENC(print_and_carriage_return), {0x0D}),
        ok(ENC(cancel_print_data_in_page_mode), {0x18}),
        ok(ENC(cancel_track_card_reader_mode), {0x04}),

        // ESC without parameter
        ok(ENC(print_data_in_page_mode), {0x1B, 0x0C}),
        ok(ENC(select_default_line_spacing), {0x1B, 0x32}),
        ok(ENC(return_home), {0x1B, 0x3C}),
        ok(ENC(initialize_printer), {0x1B, 0x40}),
        ok(ENC(select_page_mode), {0x1B, 0x4C}),
        ok(ENC(selecting_mode_of_reading_smart_card), {0x1B, 0x4E}),
        ok(ENC(select_standard_mode), {0x1B, 0x53}),
        ok(ENC(partial_cut_one_point_left_uncut), {0x1B, 0x69}),
        ok(ENC(partial_cut_three_point_left_uncut), {0x1B, 0x6D}),
        ok(ENC(transmit_peripheral_device_status), {0x1B, 0x75}),
        ok(ENC(transmit_paper_sensor_status), {0x1B, 0x76}),

        // ESC with one byte
        ok(ENC(set_right_side_character_spacing, 0), {0x1B, 0x20, 0x00}),
        ok(ENC(select_print_modes, 0x38), {0x1B, 0x21, 0x38}),
        ok(ENC(select_or_cancel_defined_charater_set, 1), {0x1B, 0x25, 0x01}),
        ok(ENC(turn_underline_mode_on_off, 2), {0x1B, 0x2D, 0x02}),
        ok(ENC(set_line_spacing, 30), {0x1B, 0x33, 0x1E}),
        ok(ENC(set_line_spacing, 255), {0x1B, 0x33, 0xFF}),
        bad(ENC(set_line_spacing, 256)),
        bad(ENC(set_line_spacing, -1)),
        ok(ENC(select_peripheral_device, 1), {0x1B, 0x3D, 0x01}),
        ok(ENC(cancel_user_defined_characters, 0x41), {0x1B, 0x3F, 0x41}),
        ok(ENC(turn_emphasized_mode_on_off, 1), {0x1B, 0x45, 0x01}),
        ok(ENC(turn_double_strike_mode_on_off, 0), {0x1B, 0x47, 0x00}),
        ok(ENC(print_and_feed_paper, 0), {0x1B, 0x4A, 0x00}),
        ok(ENC(print_and_feed_paper, 255), {0x1B, 0x4A, 0xFF}),
        ok(ENC(print_and_feed_paper, 256), {0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0x01}),
        ok(ENC(print_and_feed_paper, 510), {0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0xFF}),
        ok(ENC(print_and_feed_paper, 600), {0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0x5A}),
        bad(ENC(print_and_feed_paper, -1)),
        ok(ENC(print_and_reverse_feed, 24), {0x1B, 0x4B, 0x18}),
        ok(ENC(select_character_font, 1), {0x1B, 0x4D, 0x01}),
        ok(ENC(selecting_mode_of_operate_smart_card, 2), {0x1B, 0x4E, 0x02}),
        ok(ENC(select_an_international_character_set, 15), {0x1B, 0x52, 0x0F}),
        ok(ENC(select_print_direction_in_page_mode, 3), {0x1B, 0x54, 0x03}),
        ok(ENC(select_unidirectional_print_mode, 1), {0x1B, 0x55, 0x01}),
        ok(ENC(turn90_clockwise_rotation_mode_on_off, 1), {0x1B, 0x56, 0x01}),
        ok(ENC(select_justification, 0), {0x1B, 0x61, 0x00}),
        ok(ENC(select_justification, 2), {0x1B, 0x61, 0x02}),
        ok(ENC(select_justification, 48), {0x1B, 0x61, 0x30}),
        ok(ENC(select_justification, 50), {0x1B, 0x61, 0x32}),
        bad(ENC(select_justification, 3)),
        bad(ENC(select_justification, 47)),
        bad(ENC(select_justification, 51)),
        ok(ENC(print_and_feed_n_line, 3), {0x1B, 0x64, 0x03}),
        ok(ENC(print_and_reverse_feed_n_line, 2), {0x1B, 0x65, 0x02}),
        ok(ENC(print_and_reverse_feed_n_line, 300), {0x1B, 0x65, 0xFF, 0x1B, 0x65, 0x2D}),
        bad(ENC(print_and_reverse_feed_n_line, -5)),
        ok(ENC(select_character_code_table, 17, 0), {0x1B, 0x74, 0x11}),
        ok(ENC(select_character_code_table, 17, 1),
           {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E,       // enter user setting mode
            0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x74, 0x11, 0x00, // power-on code table
            0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, 0x74,             // read it back
            0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54, // leave
            0x1B, 0x74, 0x11}),
        bad(ENC(select_character_code_table, 17, 2)),
        bad(ENC(select_character_code_table, 256, 1)),
        ok(ENC(turn_upside_down_print_mode_on_off, 1), {0x1B, 0x7B, 0x01}),

        // ESC with more parameters
        ok(ENC(set_absolute_print_position, 0x0102), {0x1B, 0x24, 0x02, 0x01}),
        bad(ENC(set_absolute_print_position, -1)),
        ok(ENC(set_relative_print_position, -2), {0x1B, 0x5C, 0xFE, 0xFF}),
        ok(ENC(set_relative_print_position, 300), {0x1B, 0x5C, 0x2C, 0x01}),
        bad(ENC(set_relative_print_position, -32769)),
        ok(ENC(define_user_defined_characters, 0x41, 0x42, 1, DATA(kGlyphs)),
           {0x1B, 0x26, 0x03, 0x41, 0x42, 0x01, 0x01, 0x02, 0x03, 0x01, 0x04, 0x05, 0x06}),
        ok(ENC(define_user_defined_characters, 0x20, 0x20, 2, DATA(kGlyphs)),
           bytes{0x1B, 0x26, 0x03, 0x20, 0x20, 0x02} + kGlyphs),
        bad(ENC(define_user_defined_characters, 0x42, 0x41, 1, DATA(kGlyphs))),
        bad(ENC(define_user_defined_characters, 0x1F, 0x20, 1, DATA(kGlyphs))),
        bad(ENC(define_user_defined_characters, 0x7E, 0x7F, 1, DATA(kGlyphs))),
        bad(ENC(define_user_defined_characters, 0x41, 0x41, 1, DATA(kGlyphs))), // 6 bytes for one glyph
        ok(ENC(select_bit_image_mode, 0, 2, DATA(kTwo)), {0x1B, 0x2A, 0x00, 0x02, 0x00, 0xAA, 0x55}),
        ok(ENC(select_bit_image_mode, 1, 1, DATA(kTwo)), {0x1B, 0x2A, 0x01, 0x01, 0x00, 0xAA, 0x55}),
        ok(ENC(select_bit_image_mode, 32, 2, DATA(kTwo)), {0x1B, 0x2A, 0x20, 0x02, 0x00, 0xAA, 0x55}),
        ok(ENC(select_bit_image_mode, 33, 1, DATA(kSix)), bytes{0x1B, 0x2A, 0x21, 0x01, 0x00} + kSix),
        bad(ENC(select_bit_image_mode, 2, 2, DATA(kTwo))),
        bad(ENC(select_bit_image_mode, 0, 0, nullptr, 0)),
        bad(ENC(select_bit_image_mode, 0, 2048, DATA(kZ2048))),
        bad(ENC(select_bit_image_mode, 33, 2, DATA(kSix))),
        ok(ENC(set_horizontal_tab_positions, DATA(kTabs)), {0x1B, 0x44, 0x08, 0x10, 0x18, 0x00}),
        ok(ENC(set_horizontal_tab_positions, nullptr, 0), {0x1B, 0x44, 0x00}),
        bad(ENC(set_horizontal_tab_positions, DATA(kTabs33))),
        bad(ENC(set_horizontal_tab_positions, nullptr, 3)),
        ok(ENC(set_print_area_in_page_mode, 1, 2, 0x200, 0x300),
           {0x1B, 0x57, 0x01, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x03}),
        ok(ENC(set_print_area_in_page_mode, 1, 2, 0x200, 0x300),
           {0x1B, 0x57, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x03}, 0x11020001),
        ok(ENC(set_print_area_in_page_mode, 1, 2, 0x200, 0x300),
           {0x1B, 0x57, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x03}, 0x1102FFFF),
        ok(ENC(set_print_area_in_page_mode, 0, 0, 65535, 65535),
           {0x1B, 0x57, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 0x11030001),
        bad(ENC(set_print_area_in_page_mode, 0, 0, 65536, 1)),
        ok(ENC(generate_pulse, 0, 80, 20), {0x1B, 0x70, 0x00, 0x50, 0x50}),
        ok(ENC(generate_pulse, 1, 80, 80), {0x1B, 0x70, 0x01, 0x50, 0x50}),
        ok(ENC(generate_pulse, 0, 44, 100), {0x1B, 0x70, 0x00, 0x2C, 0x64}),
        ok(ENC(generate_pulse, 49, 0, 0), {0x1B, 0x70, 0x31, 0x00, 0x00}),
        bad(ENC(generate_pulse, 2, 80, 80)),
        bad(ENC(generate_pulse, 0, 256, 0)),
        ok(ENC(beep_integrated_beeper, 2, 3, 2), {0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x64, 0x02, 0x03, 0x02}),
        ok(ENC(beep_integrated_beeper, 63, 0, 255), {0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x64, 0x3F, 0x00, 0xFF}),
        bad(ENC(beep_integrated_beeper, 64, 3, 2)),
        ok(ENC(transmit_printer_version), {0x1D, 0x49, 0x41}),
        ok(ENC(transmit_printer_version), {0x1D, 0x49, 0x41}, 0x0007),
        ok(ENC(transmit_printer_version), {0x1B, 0x23, 0x2A, 0x0A, 0x00}, 0x0006),
        ok(ENC(transmit_printer_version), {'Z', 'Z', 'Z', 'G', 'E', 'T', 'V', 'E', 'R', 'S', 'I', 'O', 'N'}, 0x0002),

        // card reader
        ok(ENC(set_1track_card_reader_mode), {0x1B, 0x4D, 0x43}),
        ok(ENC(set_2track_card_reader_mode), {0x1B, 0x4D, 0x44}),
        ok(ENC(set_1_2track_card_reader_mode), {0x1B, 0x4D, 0x45}),
        ok(ENC(set_123track_card_reader_mode), {0x1B, 0x4D, 0x46}),
        ok(ENC(set_3track_card_reader_mode), {0x1B, 0x4D, 0x47}),

        // smart card
        ok(ENC(get_random_data_from_smart_card), {0x1B, 0x4E, 0x13, 0x00, 0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08}),
        ok(ENC(smart_card_select_file, DATA(kAid)),
           {0x1B, 0x4E, 0x15, 0x00, 0x00, 0x0B, 0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x03, 0x00}),
        bad(ENC(smart_card_select_file, nullptr, 0)),
        bad(ENC(smart_card_select_file, DATA(kAid250))),
        ok(ENC(smart_card_get_response, 0x10), {0x1B, 0x4E, 0x15, 0x00, 0x00, 0x06, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x10}),
        ok(ENC(smart_card_read_record, 1, 0x0C, 0x20),
           {0x1B, 0x4E, 0x15, 0x00, 0x00, 0x06, 0x00, 0xB2, 0x01, 0x0C, 0x00, 0x20}),
        ok(ENC(cancel_the_mode_of_read_smart_card), {0x7E, 0x04, 0x7E}),

        // encrypting head: 1B 4D 53 00 len 02 cmd [arg] 03 xor(02..03)
        ok(ENC(eh_reset), {0x1B, 0x4D, 0x53, 0x00, 0x04, 0x02, 0x38, 0x03, 0x39}),
        ok(ENC(eh_set_default_configuration), {0x1B, 0x4D, 0x53, 0x00, 0x04, 0x02, 0x44, 0x03, 0x45}),
        ok(ENC(eh_set_encryption_type, 0x31), {0x1B, 0x4D, 0x53, 0x00, 0x05, 0x02, 0x54, 0x31, 0x03, 0x64}),
        ok(ENC(eh_request_attestation_data), {0x1B, 0x4D, 0x53, 0x00, 0x04, 0x02, 0x51, 0x03, 0x50}),
        ok(ENC(eh_send_attestation_data, DATA(kAttest)),
           {0x1B, 0x4D, 0x53, 0x00, 0x07, 0x02, 0x41, 0x11, 0x22, 0x33, 0x03, 0x40}),
        bad(ENC(eh_send_attestation_data, nullptr, 0)),
        ok(ENC(eh_enable, 1), {0x1B, 0x4D, 0x53, 0x00, 0x05, 0x02, 0x45, 0x31, 0x03, 0x75}),
        bad(ENC(eh_enable, 2)),
        bad(ENC(eh_enable, 0x32)),
        ok(ENC(eh_return_all_track_data, 0x30), {0x1B, 0x4D, 0x53, 0x00, 0x05, 0x02, 0x52, 0x30, 0x03, 0x63}),
        ok(ENC(eh_set_encryption_all_track, 0x31), {0x1B, 0x4D, 0x53, 0x00, 0x05, 0x02, 0x4B, 0x31, 0x03, 0x7B}),
        ok(ENC(eh_set_encryption_mode, 0), {0x1B, 0x4D, 0x53, 0x00, 0x05, 0x02, 0x4D, 0x30, 0x03, 0x7C}),

        // GS without parameter
        ok(ENC(position_next_label), {0x1D, 0x0C}),
        ok(ENC(start_macro_definition), {0x1D, 0x3A}),

        // GS with one byte
        ok(ENC(select_character_size, 0x11), {0x1D, 0x21, 0x11}),
        ok(ENC(print_downloaded_bit_image, 3), {0x1D, 0x2F, 0x03}),
        ok(ENC(turn_white_black_reverse_print_mode_on_off, 1), {0x1D, 0x42, 0x01}),
        ok(ENC(select_the_print_speed, 4), {0x1D, 0x45, 0x04}),
        ok(ENC(select_print_position_HRI_characters, 2), {0x1D, 0x48, 0x02}),
        ok(ENC(transmit_printer_id, 1), {0x1D, 0x49, 0x01}),
        ok(ENC(set_print_position_to_the_beginning_of_print_line, 1), {0x1D, 0x54, 0x01}),
        ok(ENC(select_cut_mode_and_cut_paper, 1), {0x1D, 0x56, 0x01}),
        ok(ENC(select_cut_mode_and_cut_paper, 48), {0x1D, 0x56, 0x30}),
        bad(ENC(select_cut_mode_and_cut_paper, 2)),
        bad(ENC(select_cut_mode_and_cut_paper, 65)),
        ok(ENC(enable_disable_ASB, 0x0F), {0x1D, 0x61, 0x0F}),
        ok(ENC(turn_smoothing_mode_on_off, 1), {0x1D, 0x62, 0x01}),
        ok(ENC(select_font_HRI_characters, 1), {0x1D, 0x66, 0x01}),
        ok(ENC(set_bar_code_height, 162), {0x1D, 0x68, 0xA2}),
        ok(ENC(transmit_status, 1), {0x1D, 0x72, 0x01}),
        ok(ENC(set_bar_code_width, 3), {0x1D, 0x77, 0x03}),
        bad(ENC(set_bar_code_width, 300)),

        // GS with more parameters
        ok(ENC(set_absolute_vertical_print_position_in_page_mode, 0x0102), {0x1D, 0x24, 0x02, 0x01}),
        ok(ENC(set_left_margin, 1), {0x1D, 0x4C, 0x01, 0x00}),
        ok(ENC(set_left_margin, 65535), {0x1D, 0x4C, 0xFF, 0xFF}),
        bad(ENC(set_left_margin, 65536)),
        bad(ENC(set_left_margin, -1)),
        ok(ENC(set_print_area_width, 512), {0x1D, 0x57, 0x00, 0x02}),
        ok(ENC(set_relative_vertical_print_position_in_page_mode, -1), {0x1D, 0x5C, 0xFF, 0xFF}),
        ok(ENC(set_horizontal_and_vertical_motion_units, 180, 90), {0x1D, 0x50, 0xB4, 0x5A}),
        ok(ENC(execute_macro, 1, 2, 0), {0x1D, 0x5E, 0x01, 0x02, 0x00}),
        ok(ENC(define_downloaded_bit_image, 1, 1, DATA(kEight)), bytes{0x1D, 0x2A, 0x01, 0x01} + kEight),
        bad(ENC(define_downloaded_bit_image, 1, 2, DATA(kEight))),
        ok(ENC(print_bar_code, 73, DATA(kBarCode)), {0x1D, 0x6B, 0x49, 0x04, '{', 'B', '1', '2'}),
        ok(ENC(print_bar_code, 65, DATA(kBarCode)), {0x1D, 0x6B, 0x41, 0x04, '{', 'B', '1', '2'}),
        bad(ENC(print_bar_code, 64, DATA(kBarCode))),
        bad(ENC(print_bar_code, 74, DATA(kBarCode))),
        bad(ENC(print_bar_code, 73, nullptr, 0)),
        bad(ENC(print_bar_code, 73, DATA(kZ256))),
        ok(ENC(select_cut_mode_and_feed_paper, 65, 0), {0x1D, 0x56, 0x41, 0x00}),
        ok(ENC(select_cut_mode_and_feed_paper, 66, 0), {0x1D, 0x56, 0x42, 0x00}),
        ok(ENC(select_cut_mode_and_feed_paper, 0, 5), {0x1D, 0x56, 0x41, 0x05}),
        ok(ENC(select_cut_mode_and_feed_paper, 1, 0), {0x1D, 0x56, 0x42, 0x00}),
        bad(ENC(select_cut_mode_and_feed_paper, 67, 0)), // finalcut 0
        bad(ENC(select_cut_mode_and_feed_paper, 2, 0)),
        ok(ENC(print_raster_img_cmd_header, 0, 1, 255), {0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0xFF, 0x00}),
        ok(ENC(print_raster_img_cmd_header, 0x20, 6, 5), {0x1D, 0x76, 0x30, 0x20, 0x06, 0x00, 0x05, 0x00}),
        ok(ENC(print_raster_img_cmd_header, 0, 0x0130, 0x0902), {0x1D, 0x76, 0x30, 0x00, 0x30, 0x01, 0x02, 0x09}),
        bad(ENC(print_raster_img_cmd_header, 0, 65536, 1)),
        ok(ENC(print_raster_bit_image, 0, 2, 1, DATA(kTwo)), {0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x01, 0x00, 0xAA, 0x55}),
        ok(ENC(print_raster_bit_image, 51, 1, 2, DATA(kTwo)), {0x1D, 0x76, 0x30, 0x33, 0x01, 0x00, 0x02, 0x00, 0xAA, 0x55}),
        bad(ENC(print_raster_bit_image, 4, 2, 1, DATA(kTwo))),
        bad(ENC(print_raster_bit_image, 0, 129, 1, DATA(kZ129))),
        bad(ENC(print_raster_bit_image, 0, 1, 2304, DATA(kZ2304))),
        bad(ENC(print_raster_bit_image, 0, 1, 1, DATA(kTwo))),

        // GS ( functions
        ok(ENC(execute_test_print, 2, 0x31), {0x1D, 0x28, 0x41, 0x02, 0x00, 0x02, 0x31}),
        ok(ENC(enable_real_time_command, 3, DATA(kRt2)), {0x1D, 0x28, 0x44, 0x03, 0x00, 0x14, 0x01, 0x02}),
        ok(ENC(enable_real_time_command, 5, DATA(kRt4)), {0x1D, 0x28, 0x44, 0x05, 0x00, 0x14, 0x01, 0x02, 0x03, 0x04}),
        bad(ENC(enable_real_time_command, 4, DATA(kRt3))),
        bad(ENC(enable_real_time_command, 3, DATA(kRt3))),
        ok(ENC(select_the_print_control_mode, 3), {0x1D, 0x28, 0x4B, 0x02, 0x00, 0x30, 0x03}),
        ok(ENC(select_the_print_control_mode, 52), {0x1D, 0x28, 0x4B, 0x02, 0x00, 0x30, 0x34}),
        bad(ENC(select_the_print_control_mode, 5)),
        ok(ENC(select_the_print_density, 5), {0x1D, 0x28, 0x4B, 0x02, 0x00, 0x31, 0x05}),
        ok(ENC(select_the_number_of_parts_for_the_thermal_head_energizing, 2), {0x1D, 0x28, 0x4B, 0x02, 0x00, 0x61, 0x02}),
        ok(ENC(draw_line, DATA(kLine)), bytes{0x1D, 0x28, 0x51, 0x0C, 0x00, 0x30} + kLine),
        bad(ENC(draw_line, DATA(kRect))),
        ok(ENC(draw_rectangle, DATA(kRect)), bytes{0x1D, 0x28, 0x51, 0x0E, 0x00, 0x31} + kRect),
        bad(ENC(draw_rectangle, DATA(kLine))),

        // graphics
        ok(ENC(transmit_the_NV_graphics_memory_capacity_gmode), {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x30}),
        ok(ENC(set_the_reference_dot_density_for_graphics_gmode, 0x32, 0x33),
           {0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x31, 0x32, 0x33}),
        ok(ENC(print_the_graphics_data_in_the_print_buffer_gmode), {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x32}),
        ok(ENC(transmit_the_remaining_capacity_of_the_NV_graphics_memory_gmode),
           {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x33}),
        ok(ENC(transmit_the_remaining_capacity_of_the_download_graphics_memory_gmode),
           {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x34}),
        ok(ENC(transmit_the_key_code_list_for_defined_NV_graphics_gmode),
           {0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x40, 0x4B, 0x43}),
        ok(ENC(delete_all_NV_graphics_data_gmode), {0x1D, 0x28, 0x4C, 0x05, 0x00, 0x30, 0x41, 0x43, 0x4C, 0x52}),
        ok(ENC(delete_the_specified_NV_graphics_data_gmode, 'A', 'B'),
           {0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x42, 0x41, 0x42}),
        ok(ENC(define_the_NV_graphics_data_raster_gmode, 'A', '1', 10, 2, DATA(kFour)),
           bytes{0x1D, 0x28, 0x4C, 0x0F, 0x00, 0x30, 0x43, 0x30, 0x41, 0x31, 0x01, 0x0A, 0x00, 0x02, 0x00, 0x31} + kFour),
        bad(ENC(define_the_NV_graphics_data_raster_gmode, 'A', '1', 10, 1, DATA(kFour))),
        bad(ENC(define_the_NV_graphics_data_raster_gmode, 'A', 127, 10, 2, DATA(kFour))),
        bad(ENC(define_the_NV_graphics_data_raster_gmode, 'A', '1', 8193, 2, DATA(kFour))),
        bad(ENC(define_the_NV_graphics_data_raster_gmode, 'A', '1', 16, 0, nullptr, 0)),
        ok(ENC(define_the_NV_graphics_data_column_gmode, 'A', '2', 2, 10, DATA(kFour)),
           bytes{0x1D, 0x28, 0x4C, 0x0F, 0x00, 0x30, 0x44, 0x30, 0x41, 0x32, 0x01, 0x02, 0x00, 0x0A, 0x00, 0x31} + kFour),
        bad(ENC(define_the_NV_graphics_data_column_gmode, 'A', '2', 10, 2, DATA(kFour))),
        ok(ENC(print_the_specified_NV_graphics_data_gmode, 0x30, 0x30, 1, 1),
           {0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x30, 0x30, 0x01, 0x01}),
        bad(ENC(print_the_specified_NV_graphics_data_gmode, 0x30, 31, 1, 1)),
        bad(ENC(print_the_specified_NV_graphics_data_gmode, 127, 0x30, 1, 1)),
        ok(ENC(transmit_the_key_code_list_for_defined_download_graphics_gmode),
           {0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x50, 0x4B, 0x43}),
        ok(ENC(delete_all_memory_graphics_data_gmode), {0x1D, 0x28, 0x4C, 0x05, 0x00, 0x30, 0x51, 0x43, 0x4C, 0x52}),
        ok(ENC(delete_the_specified_download_memory_graphics_data_gmode, 'C', 'D'),
           {0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x52, 0x43, 0x44}),
        ok(ENC(define_the_downloaded_graphics_data_raster_gmode, 'B', 'C', 16, 2, DATA(kFour)),
           bytes{0x1D, 0x28, 0x4C, 0x0F, 0x00, 0x30, 0x53, 0x30, 0x42, 0x43, 0x01, 0x10, 0x00, 0x02, 0x00, 0x31} + kFour),
        ok(ENC(define_the_downloaded_graphics_data_column_gmode, 'B', 'C', 4, 8, DATA(kFour)),
           bytes{0x1D, 0x28, 0x4C, 0x0F, 0x00, 0x30, 0x54, 0x30, 0x42, 0x43, 0x01, 0x04, 0x00, 0x08, 0x00, 0x31} + kFour),
        bad(ENC(define_the_downloaded_graphics_data_column_gmode, 'B', 'C', 4, 2305, DATA(kFour))),
        ok(ENC(print_the_specified_downloaded_graphics_data_gmode, 'B', 'C', 2, 1),
           {0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x55, 0x42, 0x43, 0x02, 0x01}),
        ok(ENC(store_the_graphics_data_in_the_print_buffer_raster_gmode, 1, 2, 16, 2, DATA(kFour)),
           bytes{0x1D, 0x28, 0x4C, 0x0E, 0x00, 0x30, 0x70, 0x30, 0x01, 0x02, 0x31, 0x10, 0x00, 0x02, 0x00} + kFour),
        bad(ENC(store_the_graphics_data_in_the_print_buffer_raster_gmode, 3, 1, 16, 2, DATA(kFour))),
        bad(ENC(store_the_graphics_data_in_the_print_buffer_raster_gmode, 1, 1, 2048, 2, DATA(kZ512))),
        bad(ENC(store_the_graphics_data_in_the_print_buffer_raster_gmode, 1, 1, 8, 1663, DATA(kZ1663))),
        ok(ENC(store_the_graphics_data_in_the_print_buffer_raster_gmode, 1, 2, 8, 831, DATA(kZ831)),
           bytes{0x1D, 0x28, 0x4C, 0x49, 0x03, 0x30, 0x70, 0x30, 0x01, 0x02, 0x31, 0x08, 0x00, 0x3F, 0x03} + kZ831),
        bad(ENC(store_the_graphics_data_in_the_print_buffer_raster_gmode, 1, 2, 8, 832, DATA(kZ832))),
        ok(ENC(store_the_graphics_data_in_the_print_buffer_column_gmode, 1, 1, 2, 8, DATA(kTwo)),
           bytes{0x1D, 0x28, 0x4C, 0x0C, 0x00, 0x30, 0x71, 0x30, 0x01, 0x01, 0x31, 0x02, 0x00, 0x08, 0x00} + kTwo),
        bad(ENC(store_the_graphics_data_in_the_print_buffer_column_gmode, 1, 1, 2, 9, DATA(kTwo))),

        // two-dimensional symbols
        ok(ENC(pdf417_set_the_number_of_columns_in_the_data_region, 3), {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x41, 0x03}),
        ok(ENC(pdf417_set_the_number_of_rows, 0), {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x42, 0x00}),
        ok(ENC(pdf417_set_the_width_of_the_module, 2), {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x43, 0x02}),
        ok(ENC(pdf417_set_the_row_height, 3), {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x44, 0x03}),
        ok(ENC(pdf417_set_the_error_correction_level, 0x30, 0x31), {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x30, 0x45, 0x30, 0x31}),
        ok(ENC(pdf417_set_the_error_correction_level, 0x31, 40), {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x30, 0x45, 0x31, 0x28}),
        bad(ENC(pdf417_set_the_error_correction_level, 0x30, 0x39)),
        bad(ENC(pdf417_set_the_error_correction_level, 0x31, 41)),
        bad(ENC(pdf417_set_the_error_correction_level, 0x31, 0)),
        bad(ENC(pdf417_set_the_error_correction_level, 0x32, 1)),
        ok(ENC(pdf417_select_the_options, 1), {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x46, 0x01}),
        ok(ENC(pdf417_store_the_data_in_the_symbol_storage_area, DATA(kAB)),
           {0x1D, 0x28, 0x6B, 0x05, 0x00, 0x30, 0x50, 0x30, 'A', 'B'}),
        bad(ENC(pdf417_store_the_data_in_the_symbol_storage_area, nullptr, 0)),
        ok(ENC(pdf417_print_the_symbol_data_in_the_symbol_storage_area), {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x51, 0x30}),
        ok(ENC(pdf417_transmit_the_size_information_of_the_symbol_data_in_the_symbol_storage_area),
           {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x52, 0x30}),
        ok(ENC(qr_select_the_model, 0x32), {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00}),
        ok(ENC(qr_set_the_size_of_module, 6), {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x06}),
        ok(ENC(qr_select_the_error_correction_level, 0x31), {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31}),
        ok(ENC(qr_store_the_data_in_the_symbol_storage_area, DATA(kAB)),
           {0x1D, 0x28, 0x6B, 0x05, 0x00, 0x31, 0x50, 0x30, 'A', 'B'}),
        bad(ENC(qr_store_the_data_in_the_symbol_storage_area, nullptr, 0)),
        ok(ENC(qr_print_the_symbol_data_in_the_symbol_storage_area), {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30}),
        ok(ENC(qr_transmit_the_size_information_of_the_symbol_data_in_the_symbol_storage_area),
           {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x52, 0x30}),

        // real-time
        ok(ENC(transmit_real_time_status, 4), {0x10, 0x04, 0x04}),
        ok(ENC(send_real_time_request_to_printer, 2), {0x10, 0x05, 0x02}),
        bad(ENC(send_real_time_request_to_printer, 0)),
        bad(ENC(send_real_time_request_to_printer, 3)),
        ok(ENC(generate_pulse_in_real_time, 0, 5), {0x10, 0x14, 0x01, 0x00, 0x05}),
        ok(ENC(generate_pulse_in_real_time, 1, 800), {0x10, 0x14, 0x01, 0x01, 0x08}),
        ok(ENC(generate_pulse_in_real_time, 0, 150), {0x10, 0x14, 0x01, 0x00, 0x01}),
        bad(ENC(generate_pulse_in_real_time, 0, 100)), // not above 100: taken as is
        bad(ENC(generate_pulse_in_real_time, 0, 900)),
        bad(ENC(generate_pulse_in_real_time, 0, 0)),
        ok(ENC(execute_power_off_sequence), {0x10, 0x14, 0x02, 0x01, 0x08}),
        ok(ENC(transmit_specified_status_in_real_time, 1), {0x10, 0x14, 0x07, 0x01}),
        ok(ENC(clear_buffer), {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}),
        ok(ENC(clearbuffer), {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}),

        // FS
        ok(ENC(select_kanji_character_mode), {0x1C, 0x26}),
        ok(ENC(cancel_kanji_character_mode), {0x1C, 0x2E}),
        ok(ENC(print_NV_bit_image, 1, 0), {0x1C, 0x70, 0x01, 0x00}),
        ok(ENC(define_nv_bit_image_fmode, 1, DATA(kNvImage)), bytes{0x1C, 0x71, 0x01} + kNvImage),
        ok(ENC(write_to_nv_user_memory, 0x01020304, DATA(kUserText)),
           {0x1C, 0x67, 0x31, 0x00, 0x04, 0x03, 0x02, 0x01, 0x02, 0x00, 'A', 'B'}),
        ok(ENC(write_to_nv_user_memory, 0xFFFFFFFF, DATA(kUserText)),
           {0x1C, 0x67, 0x31, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 'A', 'B'}),
        bad(ENC(write_to_nv_user_memory, 0x100000000, DATA(kUserText))),
        bad(ENC(write_to_nv_user_memory, -1, DATA(kUserText))),
        bad(ENC(write_to_nv_user_memory, 0, DATA(kUserLow))),
        bad(ENC(write_to_nv_user_memory, 0, DATA(kUser1025))),
        bad(ENC(write_to_nv_user_memory, 0, nullptr, 0)),
        ok(ENC(read_from_nv_user_memory, 0x0102, 16), {0x1C, 0x67, 0x32, 0x00, 0x02, 0x01, 0x00, 0x00, 0x10, 0x00}),
        ok(ENC(feed_paper_to_the_label_peeling_position, 0x30), {0x1C, 0x28, 0x4C, 0x02, 0x00, 0x41, 0x30}),
        ok(ENC(feed_paper_to_the_cutting_position, 0x31), {0x1C, 0x28, 0x4C, 0x02, 0x00, 0x42, 0x31}),
        ok(ENC(feed_paper_to_the_print_starting_position, 0x30), {0x1C, 0x28, 0x4C, 0x02, 0x00, 0x43, 0x30}),

        // others
        ok(ENC(set_buzzer, 2), {0x12, 0x27, 0x77, 0x10, 0x02, 0x0D, 0x0A}),
        ok(ENC(set_buzzer, 0), {0x12, 0x27, 0x77, 0x10, 0x00, 0x0D, 0x0A}),
        bad(ENC(set_buzzer, 1)),
        ok(ENC(usb_ctl, 1), {0x1E, 0x1E, 0x1E}, kUsb),
        ok(ENC(usb_ctl, 2), {0x1E, 0x10, 0x04}, kUsb),
        bad(ENC(usb_ctl, 1), NORVIK_CMD_ERR_CLASS, kEsc),
        bad(ENC(usb_ctl, 2), NORVIK_CMD_ERR_CLASS, 0x1000),
    };
    // In the real-time pulse rows, values above 100 are taken as hundreds (150 gives 01, 800 gives
    // 08) and smaller ones as they are. So 100, 0 and 900 are refused. generate_pulse writes 80 in
    // both time bytes for 80 and 20, but 2C 64 for 44 and 100.
    return table;
}

// Labels each trace with the row index and routine name, so a failure in a loop test points back
// to its table row.
std::string row_label(const enc_case &c, size_t i) { return "row " + std::to_string(i) + " " + c.name; }

// Runs one case with `offset` bytes already used in a buffer of exactly `capacity`
// bytes, pre-filled with a marker, and returns the result.
struct run_result {
    // The encoder's return code.
    int rc;
    // The in/out count after the call; it starts at the offset.
    int64_t used;
    // The whole buffer, kept so the tests can check bytes outside the written range.
    bytes buffer;
};

// Fills the buffer with 0xEE and starts used at offset, so bytes before offset or past the new
// used must still read 0xEE after the call.
run_result run(const enc_case &c, int cls, int64_t offset, int64_t capacity)
{
    run_result r{0, offset, bytes(size_t(capacity), 0xEE)};
    r.rc = c.call(cls, r.buffer.data(), capacity, &r.used);
    return r;
}

// A success must advance used by exactly the expected length, match byte for byte and leave the
// next byte untouched. A failure must leave used at the offset and the whole buffer at 0xEE.
TEST(CmdEncoders, TableProducesExactBytesOrCode)
{
    const auto &table = cases();
    for (size_t i = 0; i < table.size(); ++i) {
        const enc_case &c = table[i];
        SCOPED_TRACE(row_label(c, i));
        // Room for the largest fixture, so a bad row fails on its parameters.
        const int64_t offset = 3, room = 4096 + int64_t(c.expect.size());
        // Capacity counts from the start of the buffer, not from used, so the buffer is offset +
        // room bytes long.
        run_result r = run(c, c.cls, offset, offset + room);
        EXPECT_EQ(r.rc, c.code);
        // With the wrong code, the byte checks below say nothing useful, so the row stops after
        // one failure.
        if (r.rc != c.code)
            continue;
        if (c.code == 0) {
            EXPECT_EQ(r.used, offset + int64_t(c.expect.size()));
            EXPECT_EQ(bytes(r.buffer.begin() + offset, r.buffer.begin() + r.used), c.expect);
            // The buffer is offset + room long and room exceeds the expected length, so index used
            // is always inside the vector.
            EXPECT_EQ(r.buffer[size_t(r.used)], 0xEE) << "wrote past its length";
        } else {
            EXPECT_EQ(r.used, offset);
            EXPECT_EQ(r.buffer, bytes(r.buffer.size(), 0xEE));
        }
        EXPECT_EQ(r.buffer[0], 0xEE) << "wrote before used";
    }
}

// For each succeeding row, a buffer ending exactly where the command ends must be enough. One byte
// less must be refused as a whole: no partial command, and used kept at the offset.
TEST(CmdEncoders, ExactFitAcceptsAndOneByteLessRefuses)
{
    const auto &table = cases();
    for (size_t i = 0; i < table.size(); ++i) {
        const enc_case &c = table[i];
        if (c.code != 0)
            continue;
        SCOPED_TRACE(row_label(c, i));
        const int64_t offset = 5, len = int64_t(c.expect.size());
        // fit.buffer ends at offset + len, so the slice from offset to the end is the whole
        // command.
        run_result fit = run(c, c.cls, offset, offset + len);
        EXPECT_EQ(fit.rc, 0);
        EXPECT_EQ(fit.used, offset + len);
        EXPECT_EQ(bytes(fit.buffer.begin() + offset, fit.buffer.end()), c.expect);

        // For a one-byte command this leaves capacity equal to used, the full case.
        run_result tight = run(c, c.cls, offset, offset + len - 1);
        EXPECT_EQ(tight.rc, NORVIK_CMD_ERR_BUFFER);
        EXPECT_EQ(tight.used, offset);
        EXPECT_EQ(tight.buffer, bytes(tight.buffer.size(), 0xEE));
    }
}

// Every row, including those that fail on parameters, must return NORVIK_CMD_ERR_CLASS for a mask
// with none of the command-set bits, leave used at 2 and write nothing.
TEST(CmdEncoders, ClassWithoutCommandSetIsRefusedBeforeAnythingElse)
{
    const auto &table = cases();
    for (size_t i = 0; i < table.size(); ++i) {
        const enc_case &c = table[i];
        SCOPED_TRACE(row_label(c, i));
        run_result r = run(c, kNoCommandSet, 2, 200);
        EXPECT_EQ(r.rc, NORVIK_CMD_ERR_CLASS);
        EXPECT_EQ(r.used, 2);
        EXPECT_EQ(r.buffer, bytes(r.buffer.size(), 0xEE));
        // The class check comes before the buffer checks.
        int64_t used = 0;
        EXPECT_EQ(c.call(kNoCommandSet, nullptr, 0, &used), NORVIK_CMD_ERR_CLASS);
        // Even with no used pointer to report through, the class error still wins.
        EXPECT_EQ(c.call(kNoCommandSet, nullptr, 0, nullptr), NORVIK_CMD_ERR_CLASS);
    }
}

// Six states are checked: null buffer, null used, negative capacity, negative used, used past
// capacity, and used equal to capacity.
TEST(CmdEncoders, BadBufferStateIsRefusedBeforeParameters)
{
    // Also for the rows whose parameters are wrong: the buffer is checked first.
    const auto &table = cases();
    for (size_t i = 0; i < table.size(); ++i) {
        const enc_case &c = table[i];
        // Rows that fail on their class would report that error first, so they are left out.
        if (c.code == NORVIK_CMD_ERR_CLASS)
            continue;
        SCOPED_TRACE(row_label(c, i));
        uint8_t buf[256];
        std::memset(buf, 0xEE, sizeof buf);
        int64_t used = 0;
        EXPECT_EQ(c.call(c.cls, nullptr, 256, &used), NORVIK_CMD_ERR_BUFFER);
        EXPECT_EQ(c.call(c.cls, buf, 256, nullptr), NORVIK_CMD_ERR_BUFFER);
        EXPECT_EQ(c.call(c.cls, buf, -1, &used), NORVIK_CMD_ERR_BUFFER);
        used = -1;
        EXPECT_EQ(c.call(c.cls, buf, 256, &used), NORVIK_CMD_ERR_BUFFER);
        used = 257;
        EXPECT_EQ(c.call(c.cls, buf, 256, &used), NORVIK_CMD_ERR_BUFFER);
        // A used count past the capacity is refused and left as it was, not clamped.
        EXPECT_EQ(used, 257);
        used = 256; // full
        // No command fits in zero remaining bytes, not even a one-byte one.
        EXPECT_EQ(c.call(c.cls, buf, 256, &used), NORVIK_CMD_ERR_BUFFER);
        EXPECT_EQ(used, 256);
        // None of the six calls wrote into buf.
        EXPECT_EQ(bytes(buf, buf + sizeof buf), bytes(sizeof buf, 0xEE));
    }
}

// Reads the header named by NORVIK_CMD_HEADER. Each norvik_cmd function declared there, apart from
// the seven reply parsers, must have a table row, and there must be exactly 160 declarations.
// Adding or removing a routine therefore means updating both the table and the count.
TEST(CmdEncoders, EveryDeclaredEncoderIsInTheTable)
{
    const std::string path = NORVIK_CMD_HEADER;
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();

    // These have no encoder row but must still be declared. norvik_cmds_find_raster_imgdata is
    // picked up by the scan because it also starts with norvik_cmd.
    const std::set<std::string> parsers = {
        "norvik_cmd_parse_printer_version", "norvik_cmd_parse_real_time_status", "norvik_cmd_parse_ASB_status",
        "norvik_cmd_parse_transmit_status", "norvik_cmd_parse_status2",          "norvik_cmd_parse_qr_code_size",
        "norvik_cmds_find_raster_imgdata"};
    std::set<std::string> in_table;
    for (const enc_case &c : cases())
        in_table.insert("norvik_cmd_" + c.name);

    // Every identifier starting norvik_cmd that is followed by '(' is a declaration.
    std::set<std::string> declared;
    // find restarts one past the last match, so every occurrence is visited. The search is
    // case-sensitive, so uppercase NORVIK_CMD_ constants never match.
    for (size_t at = header.find("norvik_cmd"); at != std::string::npos; at = header.find("norvik_cmd", at + 1)) {
        size_t end = at;
        // Extends the match over letters, digits and underscores; the cast keeps isalnum defined
        // for bytes above 0x7F.
        while (end < header.size() && (std::isalnum(static_cast<unsigned char>(header[end])) || header[end] == '_'))
            ++end;
        // Only a '(' directly after the name counts. A type such as norvik_cmd_status, followed by
        // a space or ';', is skipped, and so would be a name with a space before its '('.
        if (end < header.size() && header[end] == '(')
            declared.insert(header.substr(at, end - at));
    }
    for (const std::string &p : parsers)
        EXPECT_TRUE(declared.count(p)) << p;
    // Only the header-to-table direction is checked, because a row for an undeclared routine fails
    // to compile through ENC.
    for (const std::string &name : declared) {
        if (!parsers.count(name)) {
            EXPECT_TRUE(in_table.count(name)) << name << " has no row in the encoder table";
        }
    }
    // 7 parsers plus 153 routines with table rows.
    EXPECT_EQ(declared.size(), 160u);
}

// ---- Behaviour beyond one row -------------------------------------------------

TEST(CmdEncoders, CommandsAppendOneAfterAnother)
{
    // print_logo: the stored logo then left alignment, 14 bytes in one buffer.
    uint8_t buf[14];
    // Both calls share one used counter, so the second command starts where the first ended.
    int64_t used = 0;
    // 1 + 47 = 48 = 0x30. This call writes 11 bytes.
    ASSERT_EQ(norvik_cmd_print_the_specified_NV_graphics_data_gmode(kEsc, 0x30, 1 + 47, 1, 1, buf, sizeof buf, &used), 0);
    ASSERT_EQ(norvik_cmd_select_justification(kEsc, 0, buf, sizeof buf, &used), 0);
    // 11 + 3 = 14 bytes, the whole buffer.
    EXPECT_EQ(used, 14);
    EXPECT_EQ(bytes(buf, buf + 14),
              (bytes{0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x30, 0x30, 0x01, 0x01, 0x1B, 0x61, 0x00}));
    // The buffer is full, so even a one-byte command is refused.
    EXPECT_EQ(norvik_cmd_print_and_line_feed(kEsc, buf, sizeof buf, &used), NORVIK_CMD_ERR_BUFFER);
}

TEST(CmdEncoders, LongFeedNeedsRoomForEveryGroup)
{
    // 1000 lines are four 1B 4A commands: 12 bytes, all or nothing.
    bytes buf(11, 0xEE);
    int64_t used = 0;
    // Refused with 11 bytes; the first three groups are not written on their own.
    EXPECT_EQ(norvik_cmd_print_and_feed_paper(kEsc, 1000, buf.data(), 11, &used), NORVIK_CMD_ERR_BUFFER);
    EXPECT_EQ(used, 0);
    buf.assign(12, 0xEE);
    ASSERT_EQ(norvik_cmd_print_and_feed_paper(kEsc, 1000, buf.data(), 12, &used), 0);
    // Three full groups of 255, and a remainder of 1000 - 765 = 235 = 0xEB.
    EXPECT_EQ(buf, (bytes{0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0xEB}));
}

// Kind 7 succeeds without writing or advancing used, yet still needs three bytes of room, and the
// class check still applies.
TEST(CmdEncoders, UsbControlOtherKindsReserveThreeBytesAndWriteNothing)
{
    uint8_t buf[3] = {0xEE, 0xEE, 0xEE};
    int64_t used = 0;
    EXPECT_EQ(norvik_cmd_usb_ctl(kUsb, 7, buf, 3, &used), 0);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(bytes(buf, buf + 3), bytes(3, 0xEE));
    EXPECT_EQ(norvik_cmd_usb_ctl(kUsb, 7, buf, 2, &used), NORVIK_CMD_ERR_BUFFER);
    EXPECT_EQ(norvik_cmd_usb_ctl(kEsc, 7, buf, 3, &used), NORVIK_CMD_ERR_CLASS);
}

// When the length p no longer fits the two-byte pL pH, the graphics encoders switch to a 1D 38 4C
// header with four length bytes. Symbol data has no such form and is refused instead. Each case
// checks the header and that the data follows it unchanged.
TEST(CmdEncoders, GraphicsSwitchToTheLongFormPast65535Bytes)
{
    struct graphics_case {
        const char *name;
        std::function<int(const bytes &, uint8_t *, int64_t, int64_t *)> call;
        // Number of seq bytes passed as data.
        int64_t data_len;
        // The exact bytes expected before the data, or empty for a case that must be refused.
        bytes head;
    };
    const std::vector<graphics_case> table = {
        // 255 bytes x 256 rows: p = 10 + 65280, still GS ( L.
        {"store raster short",
         [](const bytes &d, uint8_t *b, int64_t cap, int64_t *u) {
             // 2040 dots are 255 bytes per row; p = 10 + 65280 = 65290 = 0xFF0A, written 0A FF.
             return norvik_cmd_store_the_graphics_data_in_the_print_buffer_raster_gmode(kEsc, 1, 1, 2040, 256, DATA(d), b,
                                                                                        cap, u);
         },
         65280,
         {0x1D, 0x28, 0x4C, 0x0A, 0xFF, 0x30, 0x70, 0x30, 0x01, 0x01, 0x31, 0xF8, 0x07, 0x00, 0x01}},
        // 201 bytes x 326 rows = 65526 bytes: p = 65536, GS 8 L.
        {"store raster long",
         [](const bytes &d, uint8_t *b, int64_t cap, int64_t *u) {
             // 1608 dots are 201 bytes per row. p = 65536 no longer fits two bytes and goes out as
             // 00 00 01 00.
             return norvik_cmd_store_the_graphics_data_in_the_print_buffer_raster_gmode(kEsc, 1, 1, 1608, 326, DATA(d), b,
                                                                                        cap, u);
         },
         65526,
         {0x1D, 0x38, 0x4C, 0x00, 0x00, 0x01, 0x00, 0x30, 0x70, 0x30, 0x01, 0x01, 0x31, 0x48, 0x06, 0x46, 0x01}},
        // 1024 bytes x 64 rows: p = 11 + 65536.
        {"define NV raster long",
         [](const bytes &d, uint8_t *b, int64_t cap, int64_t *u) {
             // 8192 dots are 1024 bytes per row; p = 65547 = 0x1000B, written 0B 00 01 00.
             return norvik_cmd_define_the_NV_graphics_data_raster_gmode(kEsc, 'A', 'B', 8192, 64, DATA(d), b, cap, u);
         },
         65536,
         {0x1D, 0x38, 0x4C, 0x0B, 0x00, 0x01, 0x00, 0x30, 0x43, 0x30, 0x41, 0x42, 0x01, 0x00, 0x20, 0x40, 0x00, 0x31}},
        // Column store, 65525 columns x 8 dots: p = 65535 exactly, the last short one.
        {"store column at the limit",
         [](const bytes &d, uint8_t *b, int64_t cap, int64_t *u) {
             // Each column of 8 dots is one byte, so 65525 columns give 65525 bytes and p = 10 +
             // 65525 = 65535 = FF FF.
             return norvik_cmd_store_the_graphics_data_in_the_print_buffer_column_gmode(kEsc, 1, 1, 65525, 8, DATA(d), b,
                                                                                        cap, u);
         },
         65525,
         {0x1D, 0x28, 0x4C, 0xFF, 0xFF, 0x30, 0x71, 0x30, 0x01, 0x01, 0x31, 0xF5, 0xFF, 0x08, 0x00}},
        {"store column one past",
         [](const bytes &d, uint8_t *b, int64_t cap, int64_t *u) {
             // One more column makes p = 65536, the first length that takes the long form.
             return norvik_cmd_store_the_graphics_data_in_the_print_buffer_column_gmode(kEsc, 1, 1, 65526, 8, DATA(d), b,
                                                                                        cap, u);
         },
         65526,
         {0x1D, 0x38, 0x4C, 0x00, 0x00, 0x01, 0x00, 0x30, 0x71, 0x30, 0x01, 0x01, 0x31, 0xF6, 0xFF, 0x08, 0x00}},
        // Symbol data has no long form: 65532 bytes fill pL pH exactly.
        {"pdf417 store longest",
         [](const bytes &d, uint8_t *b, int64_t cap, int64_t *u) {
             // pL counts 30 50 30 plus the data: 3 + 65532 = 65535 = FF FF.
             return norvik_cmd_pdf417_store_the_data_in_the_symbol_storage_area(kEsc, DATA(d), b, cap, u);
         },
         65532,
         {0x1D, 0x28, 0x6B, 0xFF, 0xFF, 0x30, 0x50, 0x30}},
        {"qr store too long",
         [](const bytes &d, uint8_t *b, int64_t cap, int64_t *u) {
             // One byte more would need p = 65536, so the call returns NORVIK_CMD_ERR_PARAM.
             return norvik_cmd_qr_store_the_data_in_the_symbol_storage_area(kEsc, DATA(d), b, cap, u);
         },
         65533,
         {}},
    };
    for (const graphics_case &g : table) {
        SCOPED_TRACE(g.name);
        // seq wraps at 256, so the data is a repeating ramp, compared byte for byte after the
        // header.
        const bytes data = seq(size_t(g.data_len), 7);
        // 32 spare bytes exceed every header here, so capacity never causes a failure.
        bytes buf(size_t(g.data_len) + 32, 0xEE);
        int64_t used = 0;
        const int rc = g.call(data, buf.data(), int64_t(buf.size()), &used);
        // An empty head marks a case that must be refused without writing: used stays 0.
        if (g.head.empty()) {
            EXPECT_EQ(rc, NORVIK_CMD_ERR_PARAM);
            EXPECT_EQ(used, 0);
            continue;
        }
        ASSERT_EQ(rc, 0);
        // Header plus data, nothing more.
        EXPECT_EQ(used, int64_t(g.head.size()) + g.data_len);
        EXPECT_EQ(bytes(buf.begin(), buf.begin() + int64_t(g.head.size())), g.head);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin() + int64_t(g.head.size())));
    }
}

// Lengths near INT64_MAX must be refused without wrapping. The first call returns the buffer error
// with a 16-byte buffer. With a capacity of INT64_MAX the data length itself is refused, and a
// negative length is a parameter error.
TEST(CmdEncoders, HugeDataLengthIsRefusedWithoutOverflow)
{
    uint8_t buf[16];
    int64_t used = 0;
    const uint8_t one = 0x41;
    EXPECT_EQ(norvik_cmd_qr_store_the_data_in_the_symbol_storage_area(kEsc, &one, INT64_MAX, buf, 16, &used),
              NORVIK_CMD_ERR_BUFFER);
    EXPECT_EQ(norvik_cmd_define_nv_bit_image_fmode(kEsc, 1, &one, INT64_MAX - 2, buf, INT64_MAX, &used),
              NORVIK_CMD_ERR_PARAM);
    EXPECT_EQ(norvik_cmd_define_user_defined_characters(kEsc, 32, 126, 255, &one, INT64_MAX, buf, 16, &used),
              NORVIK_CMD_ERR_BUFFER);
    EXPECT_EQ(norvik_cmd_define_nv_bit_image_fmode(kEsc, 1, &one, -1, buf, 16, &used), NORVIK_CMD_ERR_PARAM);
    // None of the refused calls moved used.
    EXPECT_EQ(used, 0);
}

// ---- Reply parsers ------------------------------------------------------------

struct flags {
    // Five status flags compared as a group, so one EXPECT_EQ covers a whole parsed status.
    int offline, cover_open, paper_near_end, paper_end, drawer_signal;
};

// Copies only the five flags these tests compare.
flags to_flags(const norvik_cmd_status &s)
{
    return {s.offline, s.cover_open, s.paper_near_end, s.paper_end, s.drawer_signal};
}

// Needed by EXPECT_EQ on flags.
bool operator==(const flags &a, const flags &b)
{
    return a.offline == b.offline && a.cover_open == b.cover_open && a.paper_near_end == b.paper_near_end &&
           a.paper_end == b.paper_end && a.drawer_signal == b.drawer_signal;
}

// Lets gtest print both sides of a failed flags comparison.
std::ostream &operator<<(std::ostream &os, const flags &f)
{
    return os << "{offline " << f.offline << ", cover " << f.cover_open << ", near end " << f.paper_near_end
              << ", end " << f.paper_end << ", drawer " << f.drawer_signal << "}";
}

TEST(CmdParsers, StatusBytes)
{
    struct status_case {
        const char *label;
        std::function<int(int cls, norvik_cmd_status *)> call;
        // -1 for a reply the parser refuses.
        int rc;
        // For transmit_status, the request number selects what is decoded: 1 and 49 give the paper
        // flags, 2 and 50 the drawer flag, and 3 is refused. Request 50 ignores the paper bits in
        // 0x0E.
        flags expect;
    };
    const flags none{};
    // Real-time bytes must have bit 4 set and bits 0 and 7 clear; 0x12 is the clean byte. The ASB
    // reply must be four bytes starting 0x10, and the second status must have bit 1 set and fit a
    // byte. Breaking these gives -1. Some flags need two bits: for request 4, 0x7E sets both of
    // two pairs and reports near end and end, while 0x36 sets one bit of each and reports nothing.
    const std::vector<status_case> table = {
        {"rt 1 online", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_real_time_status(c, 1, 0x12, s); }, 0, none},
        {"rt 1 offline", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_real_time_status(c, 1, 0x1A, s); }, 0, {1, 0, 0, 0, 0}},
        {"rt 2 cover", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_real_time_status(c, 2, 0x16, s); }, 0, {0, 1, 0, 0, 0}},
        {"rt 2 ignores bit 3", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_real_time_status(c, 2, 0x1A, s); }, 0, none},
        {"rt 3 validity", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_real_time_status(c, 3, 0x7E, s); }, 0, none},
        {"rt 4 both", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_real_time_status(c, 4, 0x7E, s); }, 0, {0, 0, 1, 1, 0}},
        {"rt 4 half pairs", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_real_time_status(c, 4, 0x36, s); }, 0, none},
        {"rt bit 0 set", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_real_time_status(c, 1, 0x13, s); }, -1, none},
        {"rt bit 7 set", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_real_time_status(c, 1, 0x92, s); }, -1, none},
        {"rt bit 4 clear", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_real_time_status(c, 1, 0x02, s); }, -1, none},
        {"rt which 5", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_real_time_status(c, 5, 0x12, s); }, -1, none},
        {"rt no output", [](int c, norvik_cmd_status *) { return norvik_cmd_parse_real_time_status(c, 1, 0x12, nullptr); }, -1, none},
        {"asb flags",
         [](int c, norvik_cmd_status *s) {
             // 0x38 in the first byte and 0x0F in the third raise offline, cover, near end and
             // end; the drawer flag stays clear.
             const uint8_t r[4] = {0x38, 0x00, 0x0F, 0x00};
             return norvik_cmd_parse_ASB_status(c, r, 4, s);
         },
         0, {1, 1, 1, 1, 0}},
        {"asb half pairs",
         [](int c, norvik_cmd_status *s) {
             // Only one bit of each pair is set, so no flag is raised.
             const uint8_t r[4] = {0x10, 0x00, 0x05, 0x00};
             return norvik_cmd_parse_ASB_status(c, r, 4, s);
         },
         0, none},
        {"asb bad first",
         [](int c, norvik_cmd_status *s) {
             const uint8_t r[4] = {0x11, 0x00, 0x00, 0x00};
             return norvik_cmd_parse_ASB_status(c, r, 4, s);
         },
         -1, none},
        {"asb bit 7 in last",
         [](int c, norvik_cmd_status *s) {
             const uint8_t r[4] = {0x10, 0x00, 0x00, 0x80};
             return norvik_cmd_parse_ASB_status(c, r, 4, s);
         },
         -1, none},
        {"asb bit 4 in second",
         [](int c, norvik_cmd_status *s) {
             const uint8_t r[4] = {0x10, 0x10, 0x00, 0x00};
             return norvik_cmd_parse_ASB_status(c, r, 4, s);
         },
         -1, none},
        {"asb short",
         [](int c, norvik_cmd_status *s) {
             const uint8_t r[3] = {0x10, 0x00, 0x00};
             return norvik_cmd_parse_ASB_status(c, r, 3, s);
         },
         -1, none},
        {"gs r paper", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_transmit_status(c, 1, 0x0F, s); }, 0, {0, 0, 1, 1, 0}},
        {"gs r near end", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_transmit_status(c, 49, 0x03, s); }, 0, {0, 0, 1, 0, 0}},
        {"gs r drawer", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_transmit_status(c, 2, 0x01, s); }, 0, {0, 0, 0, 0, 1}},
        {"gs r drawer ignores paper", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_transmit_status(c, 50, 0x0E, s); }, 0, none},
        {"gs r bit 4", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_transmit_status(c, 1, 0x10, s); }, -1, none},
        {"gs r which 3", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_transmit_status(c, 3, 0x00, s); }, -1, none},
        {"status2 clear", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_status2(c, 0x22, s); }, 0, none},
        {"status2 all", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_status2(c, 0x6F, s); }, 0, {1, 1, 1, 1, 0}},
        {"status2 cover", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_status2(c, 0x26, s); }, 0, {0, 1, 0, 0, 0}},
        {"status2 fixed bit clear", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_status2(c, 0x20, s); }, -1, none},
        {"status2 bit 7", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_status2(c, 0xA2, s); }, -1, none},
        {"status2 not a byte", [](int c, norvik_cmd_status *s) { return norvik_cmd_parse_status2(c, 0x122, s); }, -1, none},
    };
    for (const status_case &t : table) {
        SCOPED_TRACE(t.label);
        norvik_cmd_status s;
        // Filling with 0x5A makes any flag left unset show as a mismatch, so a success must write
        // every compared flag.
        std::memset(&s, 0x5A, sizeof s);
        ASSERT_EQ(t.call(kEsc, &s), t.rc);
        if (t.rc == 0) {
            EXPECT_EQ(to_flags(s), t.expect);
        }
        // Every parser here refuses class 0x0002, whatever the reply.
        EXPECT_EQ(t.call(0x0002, &s), NORVIK_CMD_ERR_CLASS);
    }
}

TEST(CmdParsers, PrinterVersion)
{
    struct version_case {
        const char *label;
        int cls;
        std::string reply;
        int rc;
        int expect[3];
    };
    // The text form is an underscore, three dot-separated decimal numbers each at most 254, and a
    // space. A NUL ends the text: 7 + 57 = 64 characters are accepted and 65 refused, while 100
    // bytes after a NUL do not matter. Class 0x0002 alone reads three binary bytes instead, 0x0003
    // still reads text, and 0x0004 has no version form.
    const std::vector<version_case> table = {
        {"text", kEsc, std::string("_1.2.3 ESC/POS\0", 15), 0, {1, 2, 3}},
        {"largest", kEsc, "_254.0.17 ", 0, {254, 0, 17}},
        {"text ends at NUL", kEsc, std::string("_4.5.6 \0", 8) + std::string(100, 'x'), 0, {4, 5, 6}},
        {"64 characters", kEsc, "_1.2.3 " + std::string(57, 'x'), 0, {1, 2, 3}},
        {"65 characters", kEsc, "_1.2.3 " + std::string(58, 'x'), NORVIK_CMD_ERR_REPLY, {}},
        {"bit 0 wins over bit 1", 0x0003, "_7.8.9 ", 0, {7, 8, 9}},
        {"number 255", kEsc, "_255.0.1 ", NORVIK_CMD_ERR_REPLY, {}},
        {"no underscore", kEsc, "1.2.3 ", NORVIK_CMD_ERR_REPLY, {}},
        {"no space", kEsc, "_1.2.3", NORVIK_CMD_ERR_REPLY, {}},
        {"empty number", kEsc, "_1..3 ", NORVIK_CMD_ERR_REPLY, {}},
        {"NUL inside", kEsc, std::string("_1.2\0.3 ", 8), NORVIK_CMD_ERR_REPLY, {}},
        {"empty", kEsc, "", NORVIK_CMD_ERR_REPLY, {}},
        {"binary", 0x0002, "\x05\x06\x07", 0, {5, 6, 7}},
        {"binary short", 0x0002, "\x05\x06", NORVIK_CMD_ERR_REPLY, {}},
        {"no version class", 0x0004, "_1.2.3 ", NORVIK_CMD_ERR_CLASS, {}},
    };
    for (const version_case &t : table) {
        SCOPED_TRACE(t.label);
        // -1 in each slot shows which slots the parser wrote.
        int v[3] = {-1, -1, -1};
        // The string was built with an explicit length, so embedded NULs reach the parser.
        const auto *reply = reinterpret_cast<const uint8_t *>(t.reply.data());
        ASSERT_EQ(norvik_cmd_parse_printer_version(t.cls, reply, int64_t(t.reply.size()), v, 3), t.rc);
        if (t.rc == 0) {
            EXPECT_EQ(v[0], t.expect[0]);
            EXPECT_EQ(v[1], t.expect[1]);
            EXPECT_EQ(v[2], t.expect[2]);
        }
    }

    // Only the wanted count is stored.
    const std::string reply = "_1.2.3 ";
    const auto *p = reinterpret_cast<const uint8_t *>(reply.data());
    int v[3] = {-1, -1, -1};
    ASSERT_EQ(norvik_cmd_parse_printer_version(kEsc, p, int64_t(reply.size()), v, 2), 0);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], -1);
    // A wanted count of 0 or 4 is refused; 2 and 3 are accepted.
    EXPECT_EQ(norvik_cmd_parse_printer_version(kEsc, p, int64_t(reply.size()), v, 0), NORVIK_CMD_ERR_PARAM);
    EXPECT_EQ(norvik_cmd_parse_printer_version(kEsc, p, int64_t(reply.size()), v, 4), NORVIK_CMD_ERR_PARAM);
    EXPECT_EQ(norvik_cmd_parse_printer_version(kEsc, p, int64_t(reply.size()), nullptr, 3), NORVIK_CMD_ERR_PARAM);
    // A null reply is a reply error, not a parameter error, even with a non-zero length.
    EXPECT_EQ(norvik_cmd_parse_printer_version(kEsc, nullptr, 7, v, 3), NORVIK_CMD_ERR_REPLY);
}

TEST(CmdParsers, QrCodeSize)
{
    struct size_case {
        const char *label;
        std::string reply;
        int rc;
        int h, v;
    };
    // A reply is '76', then two decimal numbers each ended by 0x1F and each at most 65535.
    // Anything after the second terminator is ignored, up to 18 characters in all (2 + 6 + 2 + 8 =
    // 18 is accepted, 19 refused). A NUL before the second terminator is refused.
    const std::vector<size_case> table = {
        {"plain", "76" "25\x1F" "25\x1F", 0, 25, 25},
        {"with trailer", std::string("76" "120\x1F" "8\x1F" "1\x1F\0", 12), 0, 120, 8},
        {"18 characters", "76" "65535\x1F" "1\x1F" "xxxxxxxx", 0, 65535, 1},
        {"19 characters", "76" "65535\x1F" "1\x1F" "xxxxxxxxx", NORVIK_CMD_ERR_REPLY, 0, 0},
        {"wrong start", "77" "25\x1F" "25\x1F", NORVIK_CMD_ERR_REPLY, 0, 0},
        {"second unterminated", "76" "25\x1F" "25", NORVIK_CMD_ERR_REPLY, 0, 0},
        {"no digits", "76" "\x1F" "25\x1F", NORVIK_CMD_ERR_REPLY, 0, 0},
        {"too large", "76" "65536\x1F" "1\x1F", NORVIK_CMD_ERR_REPLY, 0, 0},
        {"NUL before the end", std::string("76" "25\x1F" "\0" "5\x1F", 8), NORVIK_CMD_ERR_REPLY, 0, 0},
        {"only start", "76", NORVIK_CMD_ERR_REPLY, 0, 0},
    };
    for (const size_case &t : table) {
        SCOPED_TRACE(t.label);
        // A refused reply must leave both outputs at -1, which the else branch checks.
        int h = -1, v = -1;
        const auto *reply = reinterpret_cast<const uint8_t *>(t.reply.data());
        ASSERT_EQ(norvik_cmd_parse_qr_code_size(kEsc, reply, int64_t(t.reply.size()), &h, &v), t.rc);
        if (t.rc == 0) {
            EXPECT_EQ(h, t.h);
            EXPECT_EQ(v, t.v);
        } else {
            EXPECT_EQ(h, -1);
            EXPECT_EQ(v, -1);
        }
    }
    // A valid reply, so only the class or the arguments can cause the refusals below.
    const uint8_t ok_reply[] = {'7', '6', '1', 0x1F, '2', 0x1F};
    int h = 0, v = 0;
    EXPECT_EQ(norvik_cmd_parse_qr_code_size(0x0002, ok_reply, 6, &h, &v), NORVIK_CMD_ERR_CLASS);
    // A null output pointer is a parameter error, a null reply a reply error.
    EXPECT_EQ(norvik_cmd_parse_qr_code_size(kEsc, ok_reply, 6, nullptr, &v), NORVIK_CMD_ERR_PARAM);
    EXPECT_EQ(norvik_cmd_parse_qr_code_size(kEsc, nullptr, 6, &h, &v), NORVIK_CMD_ERR_REPLY);
}

TEST(CmdParsers, FindRasterImageData)
{
    struct find_case {
        const char *label;
        bytes stream;
        int found;
        int mode, width, height;
        int64_t offset, total;
    };
    // Only the first 0x1D in the stream is examined: if it does not start a complete eight-byte 1D
    // 76 30 header, nothing is found, even when a later one follows. A found header reports its
    // mode, width in bytes, height, offset, and 8 + width x height as the total, whether or not
    // the data is present. After other commands, that gives offset 3 and 8 + 2 x 3 = 14.
    const std::vector<find_case> table = {
        {"after other commands", bytes{0x1B, 0x40, 0x0A, 0x1D, 0x76, 0x30, 0x20, 0x02, 0x00, 0x03, 0x00} + seq(6), 1, 0x20,
         2, 3, 3, 14},
        {"header only, exactly 8 bytes", {0x1D, 0x76, 0x30, 0x00, 0x30, 0x01, 0x02, 0x01}, 1, 0, 0x130, 0x102, 0,
         8 + 0x130 * 0x102},
        {"header cut short", {0x00, 0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01}, 0, 0, 0, 0, 0, 0},
        {"first GS is another command", {0x1D, 0x56, 0x41, 0x00, 0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFF},
         0, 0, 0, 0, 0, 0},
        {"GS v but not 0", {0x1D, 0x76, 0x31, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFF}, 0, 0, 0, 0, 0, 0},
        {"no GS", {0x1B, 0x40, 0x0A}, 0, 0, 0, 0, 0, 0},
        {"empty", {}, 0, 0, 0, 0, 0, 0},
    };
    for (const find_case &t : table) {
        SCOPED_TRACE(t.label);
        norvik_cmd_raster_info info;
        // The 0x5A fill means even a miss must write every field, here as zero.
        std::memset(&info, 0x5A, sizeof info);
        // An exact-size copy so that any read past the end shows under ASan.
        std::vector<uint8_t> stream(t.stream);
        // The empty case passes nullptr with length 0. The finder returns 0 for each of these
        // calls and reports a match in info.found.
        ASSERT_EQ(norvik_cmds_find_raster_imgdata(kEsc, stream.empty() ? nullptr : stream.data(), int64_t(stream.size()),
                                                  &info),
                  0);
        EXPECT_EQ(info.found, t.found);
        EXPECT_EQ(info.mode, t.mode);
        EXPECT_EQ(info.width_bytes, t.width);
        // width and width_bytes are expected to be equal in every row.
        EXPECT_EQ(info.width, t.width);
        EXPECT_EQ(info.height, t.height);
        EXPECT_EQ(info.offset, t.offset);
        EXPECT_EQ(info.total_length, t.total);
    }
    // A valid header, so the refusals below come from the class and the null output.
    const uint8_t header[8] = {0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00};
    norvik_cmd_raster_info info{};
    info.found = 7;
    EXPECT_EQ(norvik_cmds_find_raster_imgdata(0x0006, header, 8, &info), NORVIK_CMD_ERR_CLASS);
    // A refused class leaves info untouched: found keeps the 7 set before the call.
    EXPECT_EQ(info.found, 7);
    EXPECT_EQ(norvik_cmds_find_raster_imgdata(kEsc, header, 8, nullptr), NORVIK_CMD_ERR_PARAM);
}

} // namespace
