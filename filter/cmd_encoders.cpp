// Command encoders. Each command is one entry of the form table below: a byte
// template plus the ranges of its parameters and, for commands that carry data,
// a rule tying the data length to the parameters. A handful of shared emitters
// run those entries; the public functions only pick the entry and pass their
// arguments through.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "norvik_cmd.h"

namespace {

// ---- Templates ------------------------------------------------------------

// A token below 0x100 is a literal byte.
enum : uint16_t {
    K_BYTE = 0x100, // parameter i, one byte
    K_WORD = 0x200, // parameter i, 16-bit little-endian
    K_DWORD = 0x300, // parameter i, 32-bit little-endian
    K_LEN = 0x400, // data length plus a bias, one byte
    K_LENW = 0x500, // data length, 16-bit little-endian
    K_DATA = 0x600, // the data bytes
    // 1D 28 <letter> pL pH with pL pH counting every byte after them; for a form
    // that allows it and more than 65535 bytes, 1D 38 <letter> p1 p2 p3 p4.
    K_FN = 0x700,
    // Mask for the kind, which sits in bits 8 to 11. The low 8 bits carry a parameter index, a
    // length bias or a function letter, so any value below 0x100 has kind 0 and is a literal byte.
    K_KIND = 0xF00,
};

constexpr uint16_t B(int i) { return uint16_t(K_BYTE | i); }
constexpr uint16_t W(int i) { return uint16_t(K_WORD | i); }
constexpr uint16_t Q(int i) { return uint16_t(K_DWORD | i); }
// The bias is added to the data length in the written byte: LEN(6) with 7 data bytes writes 0x0D.
// K_LEN is one byte, so len plus bias must stay within 255.
constexpr uint16_t LEN(int bias) { return uint16_t(K_LEN | bias); }
constexpr uint16_t LENW = K_LENW;
constexpr uint16_t DATA = K_DATA;
// The letter sits in the low byte and is written as the third byte of the function header, right
// after 1D 28 or 1D 38.
constexpr uint16_t FN(char letter) { return uint16_t(K_FN | uint8_t(letter)); }

// The code table user setting template uses exactly 36 tokens. Because forms is constexpr, a
// longer list would write past t during constant evaluation and fail to compile, so this must grow
// with any longer template.
constexpr int kMaxTokens = 36;
// Size of the argument array a and of rule. A B, W or Q index must stay below 4, and load_args
// silently drops any argument past the fourth.
constexpr int kMaxParams = 4;
// Larger data cannot be real; it also keeps every length sum far from overflow.
constexpr int64_t kMaxData = int64_t(1) << 40;

// A token list built at compile time. n counts the tokens used; the rest of t stays 0 and is never
// read, since every loop stops at n.
struct tokens {
    uint16_t t[kMaxTokens] = {};
    int n = 0;
    constexpr tokens(std::initializer_list<uint16_t> list)
    {
        for (uint16_t v : list)
            t[n++] = v;
    }
};

// Accepted values of a parameter: one or two closed ranges. Unset means the
// natural range of its token (0..255, 0..65535, 0..0xFFFFFFFF).
struct range {
    // Both ranges are inclusive, and a value passes if it lies in either one. When set is false
    // the bounds are ignored and the token's natural range applies.
    int64_t lo1 = 0, hi1 = 0, lo2 = 0, hi2 = 0;
    bool set = false;
};
// R gives both ranges the same bounds. R2(0, 2, 48, 50) accepts 0, 1, 2, 48, 49 and 50 and nothing
// in between.
constexpr range R(int64_t lo, int64_t hi) { return {lo, hi, lo, hi, true}; }
constexpr range R2(int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2) { return {lo1, hi1, lo2, hi2, true}; }
// Covers both the signed and the unsigned reading of 16 bits. put16 keeps only the low 16 bits, so
// -1 and 65535 both go out as FF FF.
constexpr range SIGNED16 = R(-32768, 65535);
constexpr range KEY_CODE = R(32, 126);

using data_rule = bool (*)(const int64_t *a, const uint8_t *data, int64_t length);

// ---- Data rules -----------------------------------------------------------

int64_t ceil8(int64_t v) { return (v + 7) / 8; }

// Mode 33 (odd, above 32) with count 10 needs 2 * 3 * 10 = 60 bytes. Mode 1 needs 20 and mode 0
// needs 10.
bool bit_image_length(const int64_t *a, const uint8_t *, int64_t len)
{
    // Odd modes are double density and modes above 32 three bytes deep.
    return len == ((a[0] & 1) ? 2 : 1) * (a[0] > 32 ? 3 : 1) * a[1];
}
bool up_to_32(const int64_t *, const uint8_t *, int64_t len) { return len <= 32; }
bool apdu_name(const int64_t *, const uint8_t *, int64_t len) { return len >= 1 && len <= 249; }
// x and y are the first two parameters: x 2 and y 3 need 48 bytes.
bool x_y_times_8(const int64_t *a, const uint8_t *, int64_t len) { return len == a[0] * a[1] * 8; }
bool bar_code_data(const int64_t *, const uint8_t *, int64_t len) { return len >= 1 && len <= 255; }
// Width in bytes is parameter 1 and the row count is parameter 2, so 10 bytes by 20 rows need 200.
bool raster_image(const int64_t *a, const uint8_t *, int64_t len) { return len == a[1] * a[2]; }
// Parameter 0, which must be 3 or 5, is written as the length byte, and the data must be one byte
// shorter: 2 or 4 bytes.
bool real_time_params(const int64_t *a, const uint8_t *, int64_t len) { return len == a[0] - 1; }
bool exactly_12(const int64_t *, const uint8_t *, int64_t len) { return len == 12; }
bool exactly_14(const int64_t *, const uint8_t *, int64_t len) { return len == 14; }
// Rows of x dots take ceil8(x) bytes each, so x 100 and y 50 need 13 * 50 = 650 bytes.
bool graphics_raster(const int64_t *a, const uint8_t *, int64_t len) { return len == a[3] * ceil8(a[2]); }
// The column form swaps the roles: x columns of ceil8(y) bytes each, so x 50 and y 100 need 650.
bool graphics_column(const int64_t *a, const uint8_t *, int64_t len) { return len == a[2] * ceil8(a[3]); }
// A by (parameter 1) other than 1 also requires y below 832. The length rule is the raster one, y
// * ceil8(x).
bool store_raster(const int64_t *a, const uint8_t *, int64_t len)
{
    // Double-height dots halve the number of rows the buffer takes.
    return (a[1] == 1 || a[3] < 832) && len == a[3] * ceil8(a[2]);
}
// Checks only the two parameters and ignores the data: 0x30 with 0x30 to 0x38, or 0x31 with 1 to
// 40. Other pairs are refused even though each byte alone is in range.
bool pdf417_level(const int64_t *a, const uint8_t *, int64_t)
{
    return (a[0] == 0x30 && a[1] >= 0x30 && a[1] <= 0x38) || (a[0] == 0x31 && a[1] >= 1 && a[1] <= 40);
}
bool symbol_data(const int64_t *, const uint8_t *, int64_t len) { return len >= 1 && len <= 65532; }
// 1 to 1024 bytes, every one at least 32. A single byte below 32 refuses the whole block.
bool nv_user_data(const int64_t *, const uint8_t *data, int64_t len)
{
    if (len < 1 || len > 1024)
        return false;
    return std::all_of(data, data + len, [](uint8_t c) { return c >= 32; });
}

// ---- The form table -------------------------------------------------------

enum form_id : int {
    // one byte
    f_horizontal_tab,
    f_print_and_line_feed,
    f_print_and_return_standard_mode,
    f_print_and_carriage_return,
    f_cancel_print_data_in_page_mode,
    f_cancel_track_card_reader_mode,
    // ESC without parameter
    f_print_data_in_page_mode,
    f_select_default_line_spacing,
    f_return_home,
    f_initialize_printer,
    f_select_page_mode,
    f_selecting_mode_of_reading_smart_card,
    f_select_standard_mode,
    f_partial_cut_one_point_left_uncut,
    f_partial_cut_three_point_left_uncut,
    f_transmit_peripheral_device_status,
    f_transmit_paper_sensor_status,
    // ESC with one byte
    f_set_right_side_character_spacing,
    f_select_print_modes,
    f_select_or_cancel_defined_charater_set,
    f_turn_underline_mode_on_off,
    f_set_line_spacing,
    f_select_peripheral_device,
    f_cancel_user_defined_characters,
    f_turn_emphasized_mode_on_off,
    f_turn_double_strike_mode_on_off,
    f_print_and_feed_paper,
    f_print_and_reverse_feed,
    f_select_character_font,
    f_selecting_mode_of_operate_smart_card,
    f_select_an_international_character_set,
    f_select_print_direction_in_page_mode,
    f_select_unidirectional_print_mode,
    f_turn90_clockwise_rotation_mode_on_off,
    f_select_justification,
    f_print_and_feed_n_line,
    f_print_and_reverse_feed_n_line,
    f_select_character_code_table,
    f_select_character_code_table_user_setting,
    f_turn_upside_down_print_mode_on_off,
    // ESC with more parameters
    f_set_absolute_print_position,
    f_set_relative_print_position,
    f_define_user_defined_characters,
    f_select_bit_image_mode,
    f_set_horizontal_tab_positions,
    f_set_print_area_in_page_mode,
    f_set_print_area_in_page_mode_11,
    f_generate_pulse,
    f_beep_integrated_beeper,
    f_transmit_printer_version_gs,
    f_transmit_printer_version_esc,
    f_transmit_printer_version_text,
    // card reader
    f_set_1track_card_reader_mode,
    f_set_2track_card_reader_mode,
    f_set_1_2track_card_reader_mode,
    f_set_123track_card_reader_mode,
    f_set_3track_card_reader_mode,
    // smart card
    f_get_random_data_from_smart_card,
    f_smart_card_select_file,
    f_smart_card_get_response,
    f_smart_card_read_record,
    f_cancel_the_mode_of_read_smart_card,
    // GS without parameter
    f_position_next_label,
    f_start_macro_definition,
    // GS with one byte
    f_select_character_size,
    f_print_downloaded_bit_image,
    f_turn_white_black_reverse_print_mode_on_off,
    f_select_the_print_speed,
    f_select_print_position_HRI_characters,
    f_transmit_printer_id,
    f_set_print_position_to_the_beginning_of_print_line,
    f_select_cut_mode_and_cut_paper,
    f_enable_disable_ASB,
    f_turn_smoothing_mode_on_off,
    f_select_font_HRI_characters,
    f_set_bar_code_height,
    f_transmit_status,
    f_set_bar_code_width,
    // GS with more parameters
    f_set_absolute_vertical_print_position_in_page_mode,
    f_set_left_margin,
    f_set_print_area_width,
    f_set_relative_vertical_print_position_in_page_mode,
    f_set_horizontal_and_vertical_motion_units,
    f_execute_macro,
    f_define_downloaded_bit_image,
    f_print_bar_code,
    f_select_cut_mode_and_feed_paper,
    f_print_raster_img_cmd_header,
    f_print_raster_bit_image,
    // GS ( functions
    f_execute_test_print,
    f_enable_real_time_command,
    f_select_the_print_control_mode,
    f_select_the_print_density,
    f_select_the_number_of_parts_for_the_thermal_head_energizing,
    f_draw_line,
    f_draw_rectangle,
    // graphics
    f_transmit_the_NV_graphics_memory_capacity_gmode,
    f_set_the_reference_dot_density_for_graphics_gmode,
    f_print_the_graphics_data_in_the_print_buffer_gmode,
    f_transmit_the_remaining_capacity_of_the_NV_graphics_memory_gmode,
    f_transmit_the_remaining_capacity_of_the_download_graphics_memory_gmode,
    f_transmit_the_key_code_list_for_defined_NV_graphics_gmode,
    f_delete_all_NV_graphics_data_gmode,
    f_delete_the_specified_NV_graphics_data_gmode,
    f_define_the_NV_graphics_data_raster_gmode,
    f_define_the_NV_graphics_data_column_gmode,
    f_print_the_specified_NV_graphics_data_gmode,
    f_transmit_the_key_code_list_for_defined_download_graphics_gmode,
    f_delete_all_memory_graphics_data_gmode,
    f_delete_the_specified_download_memory_graphics_data_gmode,
    f_define_the_downloaded_graphics_data_raster_gmode,
    f_define_the_downloaded_graphics_data_column_gmode,
    f_print_the_specified_downloaded_graphics_data_gmode,
    f_store_the_graphics_data_in_the_print_buffer_raster_gmode,
    f_store_the_graphics_data_in_the_print_buffer_column_gmode,
    // two-dimensional symbols
    f_pdf417_set_the_number_of_columns_in_the_data_region,
    f_pdf417_set_the_number_of_rows,
    f_pdf417_set_the_width_of_the_module,
    f_pdf417_set_the_row_height,
    f_pdf417_set_the_error_correction_level,
    f_pdf417_select_the_options,
    f_pdf417_store_the_data_in_the_symbol_storage_area,
    f_pdf417_print_the_symbol_data_in_the_symbol_storage_area,
    f_pdf417_transmit_the_size_information,
    f_qr_select_the_model,
    f_qr_set_the_size_of_module,
    f_qr_select_the_error_correction_level,
    f_qr_store_the_data_in_the_symbol_storage_area,
    f_qr_print_the_symbol_data_in_the_symbol_storage_area,
    f_qr_transmit_the_size_information,
    // real-time
    f_transmit_real_time_status,
    f_send_real_time_request_to_printer,
    f_generate_pulse_in_real_time,
    f_execute_power_off_sequence,
    f_transmit_specified_status_in_real_time,
    f_clear_buffer,
    // FS
    f_select_kanji_character_mode,
    f_cancel_kanji_character_mode,
    f_print_NV_bit_image,
    f_define_nv_bit_image_fmode,
    f_write_to_nv_user_memory,
    f_read_from_nv_user_memory,
    f_feed_paper_to_the_label_peeling_position,
    f_feed_paper_to_the_cutting_position,
    f_feed_paper_to_the_print_starting_position,
    // others
    f_set_buzzer,
    f_usb_ctl_1,
    f_usb_ctl_2,
    f_count
};

// One command. id must equal its index in forms, and tok is the byte template. rule[i] bounds
// parameter i in every token that uses it. data, when set, is checked after every other rule.
struct form {
    form_id id;
    tokens tok;
    range rule[kMaxParams] = {};
    data_rule data = nullptr;
    uint32_t need = NORVIK_CLASS_ESCPOS; // class bits that must all be set
    bool long_ok = false; // may switch to GS 8 L
};

// Both bits must be set, so a class word with only the USB bit is refused.
constexpr uint32_t kUsbClass = NORVIK_CLASS_USB | NORVIK_CLASS_ESCPOS;

// clang-format off
constexpr form forms[] = {
    // one byte
    {f_horizontal_tab, {0x09}},
    {f_print_and_line_feed, {0x0A}},
    {f_print_and_return_standard_mode, {0x0C}},
    {f_print_and_carriage_return, {0x0D}},
    {f_cancel_print_data_in_page_mode, {0x18}},
    {f_cancel_track_card_reader_mode, {0x04}},
    // ESC without parameter
    {f_print_data_in_page_mode, {0x1B, 0x0C}},
    {f_select_default_line_spacing, {0x1B, 0x32}},
    {f_return_home, {0x1B, 0x3C}},
    {f_initialize_printer, {0x1B, 0x40}},
    {f_select_page_mode, {0x1B, 0x4C}},
    {f_selecting_mode_of_reading_smart_card, {0x1B, 0x4E}},
    {f_select_standard_mode, {0x1B, 0x53}},
    {f_partial_cut_one_point_left_uncut, {0x1B, 0x69}},
    {f_partial_cut_three_point_left_uncut, {0x1B, 0x6D}},
    {f_transmit_peripheral_device_status, {0x1B, 0x75}},
    {f_transmit_paper_sensor_status, {0x1B, 0x76}},
    // ESC with one byte
    {f_set_right_side_character_spacing, {0x1B, 0x20, B(0)}},
    {f_select_print_modes, {0x1B, 0x21, B(0)}},
    {f_select_or_cancel_defined_charater_set, {0x1B, 0x25, B(0)}},
    {f_turn_underline_mode_on_off, {0x1B, 0x2D, B(0)}},
    {f_set_line_spacing, {0x1B, 0x33, B(0)}},
    {f_select_peripheral_device, {0x1B, 0x3D, B(0)}},
    {f_cancel_user_defined_characters, {0x1B, 0x3F, B(0)}},
    {f_turn_emphasized_mode_on_off, {0x1B, 0x45, B(0)}},
    {f_turn_double_strike_mode_on_off, {0x1B, 0x47, B(0)}},
    {f_print_and_feed_paper, {0x1B, 0x4A, B(0)}},
    {f_print_and_reverse_feed, {0x1B, 0x4B, B(0)}},
    {f_select_character_font, {0x1B, 0x4D, B(0)}},
    {f_selecting_mode_of_operate_smart_card, {0x1B, 0x4E, B(0)}},
    {f_select_an_international_character_set, {0x1B, 0x52, B(0)}},
    {f_select_print_direction_in_page_mode, {0x1B, 0x54, B(0)}},
    {f_select_unidirectional_print_mode, {0x1B, 0x55, B(0)}},
    {f_turn90_clockwise_rotation_mode_on_off, {0x1B, 0x56, B(0)}},
    {f_select_justification, {0x1B, 0x61, B(0)}, {R2(0, 2, 48, 50)}},
    {f_print_and_feed_n_line, {0x1B, 0x64, B(0)}},
    {f_print_and_reverse_feed_n_line, {0x1B, 0x65, B(0)}},
    {f_select_character_code_table, {0x1B, 0x74, B(0)}},
    // Enter user setting mode, store n as the power-on code table (setting 116),
    // read it back, leave (the printer resets), then select n for this session.
    {f_select_character_code_table_user_setting,
     {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E,
      0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x74, B(0), 0x00,
      0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, 0x74,
      0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54,
      0x1B, 0x74, B(0)}},
    {f_turn_upside_down_print_mode_on_off, {0x1B, 0x7B, B(0)}},
    // ESC with more parameters
    {f_set_absolute_print_position, {0x1B, 0x24, W(0)}},
    {f_set_relative_print_position, {0x1B, 0x5C, W(0)}, {SIGNED16}},
    // The glyph groups are written by emit_user_characters.
    {f_define_user_defined_characters, {0x1B, 0x26, 0x03, B(0), B(1)}, {KEY_CODE, KEY_CODE}},
    {f_select_bit_image_mode, {0x1B, 0x2A, B(0), W(1), DATA}, {R2(0, 1, 32, 33), R(1, 2047)}, bit_image_length},
    {f_set_horizontal_tab_positions, {0x1B, 0x44, DATA, 0x00}, {}, up_to_32},
    {f_set_print_area_in_page_mode, {0x1B, 0x57, W(0), W(1), W(2), W(3)}},
    {f_set_print_area_in_page_mode_11, {0x1B, 0x57, 0x00, W(0), W(1), W(2), W(3)}},
    {f_generate_pulse, {0x1B, 0x70, B(0), B(1), B(2)}, {R2(0, 1, 48, 49)}},
    {f_beep_integrated_beeper, {0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x64, B(0), B(1), B(2)}, {R(0, 63)}},
    {f_transmit_printer_version_gs, {0x1D, 0x49, 0x41}},
    {f_transmit_printer_version_esc, {0x1B, 0x23, 0x2A, 0x0A, 0x00}},
    {f_transmit_printer_version_text, {'Z', 'Z', 'Z', 'G', 'E', 'T', 'V', 'E', 'R', 'S', 'I', 'O', 'N'}},
    // card reader
    {f_set_1track_card_reader_mode, {0x1B, 0x4D, 0x43}},
    {f_set_2track_card_reader_mode, {0x1B, 0x4D, 0x44}},
    {f_set_1_2track_card_reader_mode, {0x1B, 0x4D, 0x45}},
    {f_set_123track_card_reader_mode, {0x1B, 0x4D, 0x46}},
    {f_set_3track_card_reader_mode, {0x1B, 0x4D, 0x47}},
    // smart card: an APDU behind ESC N, its length in the sixth byte
    {f_get_random_data_from_smart_card, {0x1B, 0x4E, 0x13, 0x00, 0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08}},
    {f_smart_card_select_file, {0x1B, 0x4E, 0x15, 0x00, 0x00, LEN(6), 0x00, 0xA4, 0x04, 0x00, LEN(0), DATA, 0x00}, {}, apdu_name},
    {f_smart_card_get_response, {0x1B, 0x4E, 0x15, 0x00, 0x00, 0x06, 0x00, 0xC0, 0x00, 0x00, 0x00, B(0)}},
    {f_smart_card_read_record, {0x1B, 0x4E, 0x15, 0x00, 0x00, 0x06, 0x00, 0xB2, B(0), B(1), 0x00, B(2)}},
    {f_cancel_the_mode_of_read_smart_card, {0x7E, 0x04, 0x7E}},
    // GS without parameter
    {f_position_next_label, {0x1D, 0x0C}},
    {f_start_macro_definition, {0x1D, 0x3A}},
    // GS with one byte
    {f_select_character_size, {0x1D, 0x21, B(0)}},
    {f_print_downloaded_bit_image, {0x1D, 0x2F, B(0)}},
    {f_turn_white_black_reverse_print_mode_on_off, {0x1D, 0x42, B(0)}},
    {f_select_the_print_speed, {0x1D, 0x45, B(0)}},
    {f_select_print_position_HRI_characters, {0x1D, 0x48, B(0)}},
    {f_transmit_printer_id, {0x1D, 0x49, B(0)}},
    {f_set_print_position_to_the_beginning_of_print_line, {0x1D, 0x54, B(0)}},
    {f_select_cut_mode_and_cut_paper, {0x1D, 0x56, B(0)}, {R2(0, 1, 48, 49)}},
    {f_enable_disable_ASB, {0x1D, 0x61, B(0)}},
    {f_turn_smoothing_mode_on_off, {0x1D, 0x62, B(0)}},
    {f_select_font_HRI_characters, {0x1D, 0x66, B(0)}},
    {f_set_bar_code_height, {0x1D, 0x68, B(0)}},
    {f_transmit_status, {0x1D, 0x72, B(0)}},
    {f_set_bar_code_width, {0x1D, 0x77, B(0)}},
    // GS with more parameters
    {f_set_absolute_vertical_print_position_in_page_mode, {0x1D, 0x24, W(0)}},
    {f_set_left_margin, {0x1D, 0x4C, W(0)}},
    {f_set_print_area_width, {0x1D, 0x57, W(0)}},
    {f_set_relative_vertical_print_position_in_page_mode, {0x1D, 0x5C, W(0)}, {SIGNED16}},
    {f_set_horizontal_and_vertical_motion_units, {0x1D, 0x50, B(0), B(1)}},
    {f_execute_macro, {0x1D, 0x5E, B(0), B(1), B(2)}},
    {f_define_downloaded_bit_image, {0x1D, 0x2A, B(0), B(1), DATA}, {}, x_y_times_8},
    {f_print_bar_code, {0x1D, 0x6B, B(0), LEN(0), DATA}, {R(65, 73)}, bar_code_data},
    {f_select_cut_mode_and_feed_paper, {0x1D, 0x56, B(0), B(1)}, {R(65, 66)}},
    {f_print_raster_img_cmd_header, {0x1D, 0x76, 0x30, B(0), W(1), W(2)}},
    {f_print_raster_bit_image, {0x1D, 0x76, 0x30, B(0), B(1), 0x00, W(2), DATA},
     {R2(0, 3, 48, 51), R(1, 128), R(1, 2303)}, raster_image},
    // GS ( functions
    {f_execute_test_print, {FN('A'), B(0), B(1)}},
    {f_enable_real_time_command, {0x1D, 0x28, 0x44, B(0), 0x00, 0x14, DATA}, {R2(3, 3, 5, 5)}, real_time_params},
    {f_select_the_print_control_mode, {FN('K'), 0x30, B(0)}, {R2(0, 4, 48, 52)}},
    {f_select_the_print_density, {FN('K'), 0x31, B(0)}},
    {f_select_the_number_of_parts_for_the_thermal_head_energizing, {FN('K'), 0x61, B(0)}},
    {f_draw_line, {0x1D, 0x28, 0x51, 0x0C, 0x00, 0x30, DATA}, {}, exactly_12},
    {f_draw_rectangle, {0x1D, 0x28, 0x51, 0x0E, 0x00, 0x31, DATA}, {}, exactly_14},
    // graphics
    {f_transmit_the_NV_graphics_memory_capacity_gmode, {FN('L'), 0x30, 0x30}},
    {f_set_the_reference_dot_density_for_graphics_gmode, {FN('L'), 0x30, 0x31, B(0), B(1)}},
    {f_print_the_graphics_data_in_the_print_buffer_gmode, {FN('L'), 0x30, 0x32}},
    {f_transmit_the_remaining_capacity_of_the_NV_graphics_memory_gmode, {FN('L'), 0x30, 0x33}},
    {f_transmit_the_remaining_capacity_of_the_download_graphics_memory_gmode, {FN('L'), 0x30, 0x34}},
    {f_transmit_the_key_code_list_for_defined_NV_graphics_gmode, {FN('L'), 0x30, 0x40, 0x4B, 0x43}},
    {f_delete_all_NV_graphics_data_gmode, {FN('L'), 0x30, 0x41, 0x43, 0x4C, 0x52}},
    {f_delete_the_specified_NV_graphics_data_gmode, {FN('L'), 0x30, 0x42, B(0), B(1)}},
    {f_define_the_NV_graphics_data_raster_gmode,
     {FN('L'), 0x30, 0x43, 0x30, B(0), B(1), 0x01, W(2), W(3), 0x31, DATA},
     {KEY_CODE, KEY_CODE, R(1, 8192), R(1, 2304)}, graphics_raster, NORVIK_CLASS_ESCPOS, true},
    {f_define_the_NV_graphics_data_column_gmode,
     {FN('L'), 0x30, 0x44, 0x30, B(0), B(1), 0x01, W(2), W(3), 0x31, DATA},
     {KEY_CODE, KEY_CODE, R(1, 8192), R(1, 2304)}, graphics_column, NORVIK_CLASS_ESCPOS, true},
    {f_print_the_specified_NV_graphics_data_gmode, {FN('L'), 0x30, 0x45, B(0), B(1), B(2), B(3)}, {KEY_CODE, KEY_CODE}},
    {f_transmit_the_key_code_list_for_defined_download_graphics_gmode, {FN('L'), 0x30, 0x50, 0x4B, 0x43}},
    {f_delete_all_memory_graphics_data_gmode, {FN('L'), 0x30, 0x51, 0x43, 0x4C, 0x52}},
    {f_delete_the_specified_download_memory_graphics_data_gmode, {FN('L'), 0x30, 0x52, B(0), B(1)}},
    {f_define_the_downloaded_graphics_data_raster_gmode,
     {FN('L'), 0x30, 0x53, 0x30, B(0), B(1), 0x01, W(2), W(3), 0x31, DATA},
     {KEY_CODE, KEY_CODE, R(1, 8192), R(1, 2304)}, graphics_raster, NORVIK_CLASS_ESCPOS, true},
    {f_define_the_downloaded_graphics_data_column_gmode,
     {FN('L'), 0x30, 0x54, 0x30, B(0), B(1), 0x01, W(2), W(3), 0x31, DATA},
     {KEY_CODE, KEY_CODE, R(1, 8192), R(1, 2304)}, graphics_column, NORVIK_CLASS_ESCPOS, true},
    {f_print_the_specified_downloaded_graphics_data_gmode, {FN('L'), 0x30, 0x55, B(0), B(1), B(2), B(3)}},
    {f_store_the_graphics_data_in_the_print_buffer_raster_gmode,
     {FN('L'), 0x30, 0x70, 0x30, B(0), B(1), 0x31, W(2), W(3), DATA},
     {R(1, 2), R(1, 2), R(1, 2047), R(1, 1662)}, store_raster, NORVIK_CLASS_ESCPOS, true},
    {f_store_the_graphics_data_in_the_print_buffer_column_gmode,
     {FN('L'), 0x30, 0x71, 0x30, B(0), B(1), 0x31, W(2), W(3), DATA},
     {}, graphics_column, NORVIK_CLASS_ESCPOS, true},
    // two-dimensional symbols: 0x30 PDF417, 0x31 QR Code
    {f_pdf417_set_the_number_of_columns_in_the_data_region, {FN('k'), 0x30, 0x41, B(0)}},
    {f_pdf417_set_the_number_of_rows, {FN('k'), 0x30, 0x42, B(0)}},
    {f_pdf417_set_the_width_of_the_module, {FN('k'), 0x30, 0x43, B(0)}},
    {f_pdf417_set_the_row_height, {FN('k'), 0x30, 0x44, B(0)}},
    {f_pdf417_set_the_error_correction_level, {FN('k'), 0x30, 0x45, B(0), B(1)}, {}, pdf417_level},
    {f_pdf417_select_the_options, {FN('k'), 0x30, 0x46, B(0)}},
    {f_pdf417_store_the_data_in_the_symbol_storage_area, {FN('k'), 0x30, 0x50, 0x30, DATA}, {}, symbol_data},
    {f_pdf417_print_the_symbol_data_in_the_symbol_storage_area, {FN('k'), 0x30, 0x51, 0x30}},
    {f_pdf417_transmit_the_size_information, {FN('k'), 0x30, 0x52, 0x30}},
    {f_qr_select_the_model, {FN('k'), 0x31, 0x41, B(0), 0x00}},
    {f_qr_set_the_size_of_module, {FN('k'), 0x31, 0x43, B(0)}},
    {f_qr_select_the_error_correction_level, {FN('k'), 0x31, 0x45, B(0)}},
    {f_qr_store_the_data_in_the_symbol_storage_area, {FN('k'), 0x31, 0x50, 0x30, DATA}, {}, symbol_data},
    {f_qr_print_the_symbol_data_in_the_symbol_storage_area, {FN('k'), 0x31, 0x51, 0x30}},
    {f_qr_transmit_the_size_information, {FN('k'), 0x31, 0x52, 0x30}},
    // real-time
    {f_transmit_real_time_status, {0x10, 0x04, B(0)}},
    {f_send_real_time_request_to_printer, {0x10, 0x05, B(0)}, {R(1, 2)}},
    {f_generate_pulse_in_real_time, {0x10, 0x14, 0x01, B(0), B(1)}, {{}, R(1, 8)}},
    {f_execute_power_off_sequence, {0x10, 0x14, 0x02, 0x01, 0x08}},
    {f_transmit_specified_status_in_real_time, {0x10, 0x14, 0x07, B(0)}},
    {f_clear_buffer, {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}},
    // FS
    {f_select_kanji_character_mode, {0x1C, 0x26}},
    {f_cancel_kanji_character_mode, {0x1C, 0x2E}},
    {f_print_NV_bit_image, {0x1C, 0x70, B(0), B(1)}},
    {f_define_nv_bit_image_fmode, {0x1C, 0x71, B(0), DATA}},
    {f_write_to_nv_user_memory, {0x1C, 0x67, 0x31, 0x00, Q(0), LENW, DATA}, {}, nv_user_data},
    {f_read_from_nv_user_memory, {0x1C, 0x67, 0x32, 0x00, W(0), 0x00, 0x00, B(1), 0x00}},
    {f_feed_paper_to_the_label_peeling_position, {0x1C, 0x28, 0x4C, 0x02, 0x00, 0x41, B(0)}},
    {f_feed_paper_to_the_cutting_position, {0x1C, 0x28, 0x4C, 0x02, 0x00, 0x42, B(0)}},
    {f_feed_paper_to_the_print_starting_position, {0x1C, 0x28, 0x4C, 0x02, 0x00, 0x43, B(0)}},
    // others
    {f_set_buzzer, {0x12, 0x27, 0x77, 0x10, B(0), 0x0D, 0x0A}, {R2(0, 0, 2, 2)}},
    {f_usb_ctl_1, {0x1E, 0x1E, 0x1E}, {}, nullptr, kUsbClass},
    {f_usb_ctl_2, {0x1E, 0x10, 0x04}, {}, nullptr, kUsbClass},
};
// clang-format on

constexpr bool table_in_order()
{
    // forms is indexed by form_id, so a new command needs its enumerator and its entry at the same
    // position. This check fails the build when the count or any position differs.
    if (sizeof forms / sizeof forms[0] != f_count)
        return false;
    for (int i = 0; i < f_count; ++i)
        if (forms[i].id != i)
            return false;
    return true;
}
static_assert(table_in_order(), "form table out of step with form_id");

// ---- Emitters -------------------------------------------------------------

struct out_area {
    // The output buffer and its capacity. used points at the caller's count: bytes are appended at
    // buf + *used, and *used grows only after a command is fully written.
    uint8_t *buf;
    int64_t cap;
    int64_t *used;
};

// Every bit of bits must be set in the class word; one matching bit is not enough.
bool class_has(int printer_class, uint32_t bits) { return (uint32_t(printer_class) & bits) == bits; }

// Refuses a null buffer or count, a negative capacity, or a count outside 0..cap before comparing.
// need is then tested against cap - *used, which cannot go negative, so the test itself never
// overflows.
int reserve(const out_area &o, int64_t need)
{
    if (!o.buf || !o.used || o.cap < 0 || *o.used < 0 || *o.used > o.cap)
        return NORVIK_CMD_ERR_BUFFER;
    return need > o.cap - *o.used ? NORVIK_CMD_ERR_BUFFER : NORVIK_CMD_OK;
}

// For a call whose parameters are wrong whatever the buffer: still report the
// class and the buffer first.
int refuse(bool class_ok, const out_area &o, int64_t need)
{
    if (!class_ok)
        return NORVIK_CMD_ERR_CLASS;
    int rc = reserve(o, need);
    return rc ? rc : NORVIK_CMD_ERR_PARAM;
}

// Size of one encoded command: the total bytes, the body counted by an FN length field (-1 without
// FN), and whether that field uses the 4-byte 1D 38 form.
struct layout {
    int64_t total;
    int64_t fn_body; // bytes counted by a K_FN length, -1 without one
    bool long_fn;
};

// Tokens before FN count toward the prefix and tokens after it toward the counted body; FN itself
// adds a 5-byte header, or 7 in long form. FN('K'), 0x31, B(0) has a body of 2 and a total of 7
// bytes: 1D 28 'K' 02 00 31 n.
layout measure(const form &f, int64_t data_len)
{
    int64_t before = 0, after = 0;
    bool fn = false;
    for (int i = 0; i < f.tok.n; ++i) {
        const uint16_t t = f.tok.t[i];
        int64_t size = 1;
        switch (t & K_KIND) {
        case K_WORD:
        case K_LENW:
            size = 2;
            break;
        case K_DWORD:
            size = 4;
            break;
        case K_DATA:
            size = data_len;
            break;
        // The FN token adds no bytes inside the loop; its header size is added once below.
        case K_FN:
            fn = true;
            continue;
        }
        (fn ? after : before) += size;
    }
    layout l{before + after, fn ? after : -1, false};
    if (fn) {
        // Only forms marked long_ok switch. x 8192 and y 2304 make 1024-byte rows and a body far
        // above 65535, so that graphics definition uses 1D 38 with a 4-byte length. x 800 and y
        // 600 give a body of 60011 and keep the 2-byte form.
        l.long_fn = after > 0xFFFF && f.long_ok;
        l.total += l.long_fn ? 7 : 5;
    }
    return l;
}

// A set range replaces the natural bounds entirely. An unset one allows 0 up to the token's
// maximum, so a negative value never passes an unset range.
bool in_range(const range &r, uint16_t kind, int64_t v)
{
    if (r.set)
        return (v >= r.lo1 && v <= r.hi1) || (v >= r.lo2 && v <= r.hi2);
    const int64_t hi = kind == K_WORD ? 0xFFFF : kind == K_DWORD ? 0xFFFFFFFF : 0xFF;
    return v >= 0 && v <= hi;
}

// Runs after the room check. It validates the length, then each parameter against its rule and
// each length field against its width, then the FN body size, and the form's data rule last.
bool params_ok(const form &f, const int64_t *a, const uint8_t *data, int64_t len, const layout &l)
{
    // A negative or oversized length, or missing data for a nonzero length, fails before any token
    // is examined.
    if (len < 0 || len > kMaxData || (len > 0 && !data))
        return false;
    bool has_data = false;
    for (int i = 0; i < f.tok.n; ++i) {
        const uint16_t t = f.tok.t[i];
        const uint16_t kind = t & K_KIND;
        switch (kind) {
        case K_BYTE:
        case K_WORD:
        case K_DWORD:
            // The rule is looked up by parameter number, not by token position, so a parameter
            // written twice is checked against the same range each time.
            if (!in_range(f.rule[t & 0xFF], kind, a[t & 0xFF]))
                return false;
            break;
        case K_LEN:
            // The written byte is len + bias, so it must fit in one byte: with bias 6, at most 249
            // data bytes.
            if (len + (t & 0xFF) > 0xFF)
                return false;
            break;
        case K_LENW:
            if (len > 0xFFFF)
                return false;
            break;
        case K_DATA:
            has_data = true;
            break;
        }
    }
    // A form with no DATA token takes no data, so any nonzero length is refused.
    if (!has_data && len != 0)
        return false;
    // Without long_ok, the 2-byte length field caps the body at 65535 bytes.
    if (l.fn_body > 0xFFFF && !l.long_fn)
        return false;
    return !f.data || f.data(a, data, len);
}

// Little-endian, low byte first. -2 gives FE FF, because the shift of a negative int64_t keeps the
// sign bits.
uint8_t *put16(uint8_t *p, int64_t v)
{
    *p++ = uint8_t(v);
    *p++ = uint8_t(v >> 8);
    return p;
}

uint8_t *put32(uint8_t *p, int64_t v)
{
    p = put16(p, v);
    return put16(p, v >> 16);
}

void put(const form &f, const int64_t *a, const uint8_t *data, int64_t len, const layout &l, uint8_t *p)
{
    for (int i = 0; i < f.tok.n; ++i) {
        const uint16_t t = f.tok.t[i];
        const int arg = t & 0xFF;
        switch (t & K_KIND) {
        case 0:
            *p++ = uint8_t(t);
            break;
        case K_BYTE:
            *p++ = uint8_t(a[arg]);
            break;
        case K_WORD:
            p = put16(p, a[arg]);
            break;
        case K_DWORD:
            p = put32(p, a[arg]);
            break;
        case K_LEN:
            *p++ = uint8_t(len + arg);
            break;
        case K_LENW:
            p = put16(p, len);
            break;
        case K_DATA:
            if (len > 0)
                std::memcpy(p, data, size_t(len));
            p += len;
            break;
        case K_FN:
            *p++ = 0x1D;
            *p++ = l.long_fn ? 0x38 : 0x28;
            *p++ = uint8_t(arg);
            // The FN header is 1D 28, the letter and a 2-byte body length, or 1D 38, the letter
            // and a 4-byte length in long form.
            p = l.long_fn ? put32(p, l.fn_body) : put16(p, l.fn_body);
            break;
        }
    }
}

// Copies at most four arguments in order. Unused slots keep the zeros the caller initialised.
void load_args(std::initializer_list<int64_t> args, int64_t *a)
{
    int i = 0;
    for (int64_t v : args)
        if (i < kMaxParams)
            a[i++] = v;
}

// Checks run in this order: class, then room, then parameters. A call wrong in several ways
// reports ERR_CLASS before ERR_BUFFER, and ERR_BUFFER before ERR_PARAM. Nothing is written unless
// all three pass.
int emit_form(bool class_ok, const form &f, std::initializer_list<int64_t> args, const uint8_t *data, int64_t len,
              const out_area &o)
{
    if (!class_ok)
        return NORVIK_CMD_ERR_CLASS;
    int64_t a[kMaxParams] = {};
    load_args(args, a);
    // The length is clamped only for sizing, so a negative or huge len cannot upset the room
    // check. params_ok still sees the real len and refuses it.
    const layout l = measure(f, std::clamp<int64_t>(len, 0, kMaxData));
    if (int rc = reserve(o, l.total))
        return rc;
    if (!params_ok(f, a, data, len, l))
        return NORVIK_CMD_ERR_PARAM;
    put(f, a, data, len, l, o.buf + *o.used);
    *o.used += l.total;
    return NORVIK_CMD_OK;
}

// Looks up the form by id and tests the class word against its need bits. No data block is passed,
// so the length is 0. emit_data differs only in passing data and its length.
int emit(int cls, form_id id, std::initializer_list<int64_t> args, uint8_t *b, int64_t cap, int64_t *u)
{
    return emit_form(class_has(cls, forms[id].need), forms[id], args, nullptr, 0, {b, cap, u});
}

int emit_data(int cls, form_id id, std::initializer_list<int64_t> args, const uint8_t *data, int64_t len, uint8_t *b,
              int64_t cap, int64_t *u)
{
    return emit_form(class_has(cls, forms[id].need), forms[id], args, data, len, {b, cap, u});
}

// A count above one byte goes out as repeated commands of at most 255 each.
int emit_split(int cls, form_id id, int n, uint8_t *b, int64_t cap, int64_t *u)
{
    const form &f = forms[id];
    if (!class_has(cls, f.need))
        return NORVIK_CMD_ERR_CLASS;
    const out_area o{b, cap, u};
    const layout l = measure(f, 0);
    // The number of commands: 600 gives (600 + 254) / 255 = 3. A count of 0 or less still counts
    // as one command for the room check.
    const int64_t groups = n <= 0 ? 1 : (int64_t(n) + 254) / 255;
    if (int rc = reserve(o, groups * l.total))
        return rc;
    // A negative count is refused only after the room check, in the same order emit_form uses.
    if (n < 0)
        return NORVIK_CMD_ERR_PARAM;
    int64_t rest = n;
    uint8_t *p = b + *u;
    // A do/while loop, so a count of 0 still emits one command with parameter 0. 600 goes out as
    // 255, 255 and 90, each a full copy of the template.
    do {
        const int64_t a[kMaxParams] = {std::min<int64_t>(rest, 255)};
        put(f, a, nullptr, 0, l, p);
        p += l.total;
        rest -= a[0];
    } while (rest > 0);
    *u += groups * l.total;
    return NORVIK_CMD_OK;
}

// ESC & 3 c1 c2, then for each code from c1 to c2 the width x and 3 * x bytes.
int emit_user_characters(int cls, int c1, int c2, int x, const uint8_t *data, int64_t len, uint8_t *b, int64_t cap,
                         int64_t *u)
{
    const form &f = forms[f_define_user_defined_characters];
    if (!class_has(cls, f.need))
        return NORVIK_CMD_ERR_CLASS;
    const out_area o{b, cap, u};
    // The glyph count is clamped to 1..95 for sizing only; the real code range is enforced by the
    // checks below.
    const int64_t glyphs = std::clamp<int64_t>(int64_t(c2) - c1 + 1, 1, 126 - 32 + 1);
    const layout head = measure(f, 0);
    if (int rc = reserve(o, head.total + glyphs + std::clamp<int64_t>(len, 0, kMaxData)))
        return rc;
    const int64_t a[kMaxParams] = {c1, c2};
    // c1 and c2 must be 32..126 through the form's KEY_CODE rules, c1 no greater than c2, and x
    // within 0..255. len must be exactly 3 * x per glyph: codes 65 to 66 with x 12 need 72 bytes,
    // and the command is 5 + 2 + 72 = 79 bytes.
    if (!params_ok(f, a, nullptr, 0, head) || c1 > c2 || x < 0 || x > 0xFF || len != glyphs * 3 * x ||
        (len > 0 && !data))
        return NORVIK_CMD_ERR_PARAM;
    uint8_t *p = b + *u;
    put(f, a, nullptr, 0, head, p);
    p += head.total;
    // Each glyph is written as its width byte followed by its 3 * x bytes, taken in order from
    // data.
    for (int64_t g = 0; g < glyphs; ++g) {
        *p++ = uint8_t(x);
        if (x > 0)
            std::memcpy(p, data + g * 3 * x, size_t(3 * x));
        p += 3 * x;
    }
    *u += head.total + glyphs + len;
    return NORVIK_CMD_OK;
}

// ---- Encrypting card-reader head -------------------------------------------
//
// 1B 4D 53 00 len 02 cmd [arg] 03 lrc: len counts the bytes after it, lrc is the
// XOR of every byte from 02 to 03 (reset: 1B 4D 53 00 04 02 38 03 39).

enum eh_arg { eh_none, eh_mode, eh_data };
// One head command: its command byte and what follows it, which is nothing, one mode byte or a
// data block.
struct eh_form {
    uint8_t cmd;
    eh_arg arg;
};
enum eh_id {
    eh_reset,
    eh_set_default_configuration,
    eh_set_encryption_type,
    eh_request_attestation_data,
    eh_send_attestation_data,
    eh_enable,
    eh_return_all_track_data,
    eh_set_encryption_all_track,
    eh_set_encryption_mode,
};
// Indexed by eh_id, so the entries must stay in the same order as its enumerators.
constexpr eh_form eh_forms[] = {
    {0x38, eh_none}, // reset
    {0x44, eh_none}, // set default configuration
    {0x54, eh_mode}, // encryption type: 0x30 TDES, 0x31 AES
    {0x51, eh_none}, // request attestation data
    {0x41, eh_data}, // send attestation data
    {0x45, eh_mode}, // 0x30 disable, 0x31 enable
    {0x52, eh_mode}, // 0x31 return every track, 0x30 only the selected ones
    {0x4B, eh_mode}, // 0x31 encrypt all tracks
    {0x4D, eh_mode}, // encryption mode
};
// The length byte counts 02, the command byte, the data, 03 and the LRC, so data can be at most
// 251 bytes.
constexpr int64_t kEhMaxData = 0xFF - 4; // len byte = 02 + cmd + data + 03 + lrc

int emit_eh(int cls, eh_id id, int mode, const uint8_t *data, int64_t len, uint8_t *b, int64_t cap, int64_t *u)
{
    if (!class_has(cls, NORVIK_CLASS_ESCPOS))
        return NORVIK_CMD_ERR_CLASS;
    const eh_form &f = eh_forms[id];
    // Mode commands carry one byte, data commands their clamped length, and the rest none. The
    // clamp only keeps the size sum in range before the checks below.
    const int64_t arg_len =
        f.arg == eh_mode ? 1 : f.arg == eh_data ? std::clamp<int64_t>(len, 0, kMaxData) : 0;
    // Five bytes for 1B 4D 53 00 len, plus 02, the command byte, 03 and the LRC. Reset totals 9
    // bytes and writes len 4.
    const int64_t total = 5 + 4 + arg_len;
    if (int rc = reserve({b, cap, u}, total))
        return rc;
    uint8_t mode_byte = 0;
    if (f.arg == eh_mode) {
        // Accepts 0, 1, 0x30 and 0x31 and writes 0x30 or 0x31 from the low bit, so 1 and 0x31 both
        // send 0x31.
        if (mode != 0 && mode != 1 && mode != 0x30 && mode != 0x31)
            return NORVIK_CMD_ERR_PARAM;
        mode_byte = uint8_t(0x30 | (mode & 1));
    } else if (f.arg == eh_data && (len < 1 || len > kEhMaxData || !data)) {
        return NORVIK_CMD_ERR_PARAM;
    }
    uint8_t *p = b + *u;
    const uint8_t head[] = {0x1B, 0x4D, 0x53, 0x00, uint8_t(total - 5), 0x02, f.cmd};
    std::memcpy(p, head, sizeof head);
    p += sizeof head;
    if (f.arg == eh_mode)
        *p++ = mode_byte;
    if (f.arg == eh_data) {
        std::memcpy(p, data, size_t(len));
        p += len;
    }
    *p++ = 0x03;
    // XOR from the 02 byte through 03 inclusive. For reset, 02 ^ 38 ^ 03 = 39, the value in the
    // frame comment above.
    uint8_t lrc = 0;
    for (uint8_t *q = b + *u + 5; q < p; ++q)
        lrc ^= *q;
    *p = lrc;
    *u += total;
    return NORVIK_CMD_OK;
}

} // namespace

// ---- One byte -------------------------------------------------------------
int norvik_cmd_horizontal_tab(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_horizontal_tab, {}, b, cap, u); }
// Each public encoder appends its command at b + *u, where cap is the size of b, and advances *u
// by the bytes written. On any error nothing is written and *u is unchanged. c is the printer
// class word tested against the form's required bits.
int norvik_cmd_print_and_line_feed(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_and_line_feed, {}, b, cap, u); }
int norvik_cmd_print_and_return_standard_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_and_return_standard_mode, {}, b, cap, u); }
int norvik_cmd_print_and_carriage_return(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_and_carriage_return, {}, b, cap, u); }
int norvik_cmd_cancel_print_data_in_page_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_cancel_print_data_in_page_mode, {}, b, cap, u); }
int norvik_cmd_cancel_track_card_reader_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_cancel_track_card_reader_mode, {}, b, cap, u); }

// ---- ESC without parameter ------------------------------------------------
int norvik_cmd_print_data_in_page_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_data_in_page_mode, {}, b, cap, u); }
int norvik_cmd_select_default_line_spacing(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_default_line_spacing, {}, b, cap, u); }
int norvik_cmd_return_home(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_return_home, {}, b, cap, u); }
int norvik_cmd_initialize_printer(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_initialize_printer, {}, b, cap, u); }
int norvik_cmd_select_page_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_page_mode, {}, b, cap, u); }
int norvik_cmd_selecting_mode_of_reading_smart_card(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_selecting_mode_of_reading_smart_card, {}, b, cap, u); }
int norvik_cmd_select_standard_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_standard_mode, {}, b, cap, u); }
int norvik_cmd_partial_cut_one_point_left_uncut(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_partial_cut_one_point_left_uncut, {}, b, cap, u); }
int norvik_cmd_partial_cut_three_point_left_uncut(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_partial_cut_three_point_left_uncut, {}, b, cap, u); }
int norvik_cmd_transmit_peripheral_device_status(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_transmit_peripheral_device_status, {}, b, cap, u); }
int norvik_cmd_transmit_paper_sensor_status(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_transmit_paper_sensor_status, {}, b, cap, u); }

// ---- ESC with one byte ----------------------------------------------------
int norvik_cmd_set_right_side_character_spacing(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_right_side_character_spacing, {n}, b, cap, u); }
int norvik_cmd_select_print_modes(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_print_modes, {n}, b, cap, u); }
int norvik_cmd_select_or_cancel_defined_charater_set(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_or_cancel_defined_charater_set, {n}, b, cap, u); }
int norvik_cmd_turn_underline_mode_on_off(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_turn_underline_mode_on_off, {n}, b, cap, u); }
int norvik_cmd_set_line_spacing(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_line_spacing, {n}, b, cap, u); }
int norvik_cmd_select_peripheral_device(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_peripheral_device, {n}, b, cap, u); }
int norvik_cmd_cancel_user_defined_characters(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_cancel_user_defined_characters, {n}, b, cap, u); }
int norvik_cmd_turn_emphasized_mode_on_off(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_turn_emphasized_mode_on_off, {n}, b, cap, u); }
int norvik_cmd_turn_double_strike_mode_on_off(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_turn_double_strike_mode_on_off, {n}, b, cap, u); }
// Goes through emit_split, so a feed above 255 becomes several ESC J commands of 3 bytes each.
// print_blank passes at most 255, which yields a single command.
int norvik_cmd_print_and_feed_paper(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit_split(c, f_print_and_feed_paper, n, b, cap, u); }
// Plain emit: n above 255 is refused with ERR_PARAM rather than split.
int norvik_cmd_print_and_reverse_feed(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_and_reverse_feed, {n}, b, cap, u); }
int norvik_cmd_select_character_font(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_character_font, {n}, b, cap, u); }
int norvik_cmd_selecting_mode_of_operate_smart_card(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_selecting_mode_of_operate_smart_card, {n}, b, cap, u); }
int norvik_cmd_select_an_international_character_set(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_an_international_character_set, {n}, b, cap, u); }
int norvik_cmd_select_print_direction_in_page_mode(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_print_direction_in_page_mode, {n}, b, cap, u); }
int norvik_cmd_select_unidirectional_print_mode(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_unidirectional_print_mode, {n}, b, cap, u); }
int norvik_cmd_turn90_clockwise_rotation_mode_on_off(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_turn90_clockwise_rotation_mode_on_off, {n}, b, cap, u); }
int norvik_cmd_select_justification(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_justification, {n}, b, cap, u); }
int norvik_cmd_print_and_feed_n_line(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_and_feed_n_line, {n}, b, cap, u); }
// Split like the forward feed: 300 becomes two commands, 255 and 45.
int norvik_cmd_print_and_reverse_feed_n_line(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit_split(c, f_print_and_reverse_feed_n_line, n, b, cap, u); }
int norvik_cmd_turn_upside_down_print_mode_on_off(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_turn_upside_down_print_mode_on_off, {n}, b, cap, u); }

// Form 0 sends ESC t n alone. Form 1 sends the longer user-setting sequence, which ends with the
// same ESC t n. Any other form is refused after the usual class and room checks.
int norvik_cmd_select_character_code_table(int c, int n, int form, uint8_t *b, int64_t cap, int64_t *u)
{
    if (form == 0)
        return emit(c, f_select_character_code_table, {n}, b, cap, u);
    if (form == 1)
        return emit(c, f_select_character_code_table_user_setting, {n}, b, cap, u);
    // The room check uses the 3-byte size of plain ESC t. With fewer than 3 free bytes, a bad form
    // therefore reports ERR_BUFFER, not ERR_PARAM.
    return refuse(class_has(c, NORVIK_CLASS_ESCPOS), {b, cap, u}, measure(forms[f_select_character_code_table], 0).total);
}

// ---- ESC with more parameters ---------------------------------------------
int norvik_cmd_set_absolute_print_position(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_absolute_print_position, {n}, b, cap, u); }
int norvik_cmd_set_relative_print_position(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_relative_print_position, {n}, b, cap, u); }
int norvik_cmd_define_user_defined_characters(int c, int c1, int c2, int x, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_user_characters(c, c1, c2, x, d, len, b, cap, u); }
// m must be 0, 1, 32 or 33 and n must be 1..2047, written as two bytes. Mode 33 with n 300 writes
// 1B 2A 21 2C 01 and then 1800 data bytes.
int norvik_cmd_select_bit_image_mode(int c, int m, int n, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_select_bit_image_mode, {m, n}, d, len, b, cap, u); }
// Each position is one data byte, up to 32, and a 0 byte is appended after them. An empty list
// sends just 1B 44 00.
int norvik_cmd_set_horizontal_tab_positions(int c, const uint8_t *positions, int64_t count, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_set_horizontal_tab_positions, {}, positions, count, b, cap, u); }
// n is limited to 0..63, while t1 and t2 take any byte value.
int norvik_cmd_beep_integrated_beeper(int c, int n, int t1, int t2, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_beep_integrated_beeper, {n, t1, t2}, b, cap, u); }

int norvik_cmd_set_print_area_in_page_mode(int c, int x, int y, int dx, int dy, uint8_t *b, int64_t cap, int64_t *u)
{
    // These printers expect a reserved zero byte after ESC W.
    const uint32_t word = uint32_t(c);
    // Class words 0x11020000 through 0x1102FFFF select the form with the extra zero byte. In both
    // forms the four values go out as 2-byte words.
    const bool padded = word >= 0x11020000u && word <= 0x1102FFFFu;
    return emit(c, padded ? f_set_print_area_in_page_mode_11 : f_set_print_area_in_page_mode, {x, y, dx, dy}, b, cap, u);
}

// t2 is raised to t1, so t1 50 with t2 20 sends 50, 50. m must be 0, 1, 48 or 49.
int norvik_cmd_generate_pulse(int c, int m, int t1, int t2, uint8_t *b, int64_t cap, int64_t *u)
{
    // The off time must not be shorter than the on time.
    return emit(c, f_generate_pulse, {m, t1, std::max(t1, t2)}, b, cap, u);
}

// Picks the command by the first matching class bit: ESCPOS before ESC_VERSION, and ESC_VERSION
// before TEXT_VERSION. A class word with none of the three gets ERR_CLASS. known replaces the
// chosen form's need bits as the class test.
int norvik_cmd_transmit_printer_version(int c, uint8_t *b, int64_t cap, int64_t *u)
{
    const uint32_t word = uint32_t(c);
    const form_id id = (word & NORVIK_CLASS_ESCPOS)        ? f_transmit_printer_version_gs
                       : (word & NORVIK_CLASS_ESC_VERSION) ? f_transmit_printer_version_esc
                                                           : f_transmit_printer_version_text;
    const bool known = word & (NORVIK_CLASS_ESCPOS | NORVIK_CLASS_ESC_VERSION | NORVIK_CLASS_TEXT_VERSION);
    return emit_form(known, forms[id], {}, nullptr, 0, {b, cap, u});
}

// ---- Card reader ----------------------------------------------------------
int norvik_cmd_set_1track_card_reader_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_1track_card_reader_mode, {}, b, cap, u); }
int norvik_cmd_set_2track_card_reader_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_2track_card_reader_mode, {}, b, cap, u); }
int norvik_cmd_set_1_2track_card_reader_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_1_2track_card_reader_mode, {}, b, cap, u); }
int norvik_cmd_set_123track_card_reader_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_123track_card_reader_mode, {}, b, cap, u); }
int norvik_cmd_set_3track_card_reader_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_3track_card_reader_mode, {}, b, cap, u); }

// ---- Smart card -----------------------------------------------------------
int norvik_cmd_get_random_data_from_smart_card(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_get_random_data_from_smart_card, {}, b, cap, u); }
// Takes an APDU name of 1 to 249 bytes. The two length bytes are len + 6 and len, so a 7-byte name
// writes 0x0D and 0x07. The command is 12 + len bytes.
int norvik_cmd_smart_card_select_file(int c, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_smart_card_select_file, {}, d, len, b, cap, u); }
int norvik_cmd_smart_card_get_response(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_smart_card_get_response, {n}, b, cap, u); }
int norvik_cmd_smart_card_read_record(int c, int p1, int p2, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_smart_card_read_record, {p1, p2, n}, b, cap, u); }
int norvik_cmd_cancel_the_mode_of_read_smart_card(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_cancel_the_mode_of_read_smart_card, {}, b, cap, u); }

// ---- Encrypting card-reader head ------------------------------------------
int norvik_cmd_eh_reset(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit_eh(c, eh_reset, 0, nullptr, 0, b, cap, u); }
int norvik_cmd_eh_set_default_configuration(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit_eh(c, eh_set_default_configuration, 0, nullptr, 0, b, cap, u); }
// type takes 0, 1, 0x30 or 0x31, as checked in emit_eh; anything else returns ERR_PARAM.
int norvik_cmd_eh_set_encryption_type(int c, int type, uint8_t *b, int64_t cap, int64_t *u) { return emit_eh(c, eh_set_encryption_type, type, nullptr, 0, b, cap, u); }
int norvik_cmd_eh_request_attestation_data(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit_eh(c, eh_request_attestation_data, 0, nullptr, 0, b, cap, u); }
// Takes 1 to 251 data bytes; the command is 9 + len bytes long.
int norvik_cmd_eh_send_attestation_data(int c, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_eh(c, eh_send_attestation_data, 0, d, len, b, cap, u); }
int norvik_cmd_eh_enable(int c, int mode, uint8_t *b, int64_t cap, int64_t *u) { return emit_eh(c, eh_enable, mode, nullptr, 0, b, cap, u); }
int norvik_cmd_eh_return_all_track_data(int c, int mode, uint8_t *b, int64_t cap, int64_t *u) { return emit_eh(c, eh_return_all_track_data, mode, nullptr, 0, b, cap, u); }
int norvik_cmd_eh_set_encryption_all_track(int c, int mode, uint8_t *b, int64_t cap, int64_t *u) { return emit_eh(c, eh_set_encryption_all_track, mode, nullptr, 0, b, cap, u); }
int norvik_cmd_eh_set_encryption_mode(int c, int mode, uint8_t *b, int64_t cap, int64_t *u) { return emit_eh(c, eh_set_encryption_mode, mode, nullptr, 0, b, cap, u); }

// ---- GS without parameter -------------------------------------------------
int norvik_cmd_position_next_label(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_position_next_label, {}, b, cap, u); }
int norvik_cmd_start_macro_definition(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_start_macro_definition, {}, b, cap, u); }

// ---- GS with one byte -----------------------------------------------------
int norvik_cmd_select_character_size(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_character_size, {n}, b, cap, u); }
int norvik_cmd_print_downloaded_bit_image(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_downloaded_bit_image, {n}, b, cap, u); }
int norvik_cmd_turn_white_black_reverse_print_mode_on_off(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_turn_white_black_reverse_print_mode_on_off, {n}, b, cap, u); }
int norvik_cmd_select_the_print_speed(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_the_print_speed, {n}, b, cap, u); }
int norvik_cmd_select_print_position_HRI_characters(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_print_position_HRI_characters, {n}, b, cap, u); }
int norvik_cmd_transmit_printer_id(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_transmit_printer_id, {n}, b, cap, u); }
int norvik_cmd_set_print_position_to_the_beginning_of_print_line(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_print_position_to_the_beginning_of_print_line, {n}, b, cap, u); }
int norvik_cmd_select_cut_mode_and_cut_paper(int c, int m, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_cut_mode_and_cut_paper, {m}, b, cap, u); }
int norvik_cmd_enable_disable_ASB(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_enable_disable_ASB, {n}, b, cap, u); }
int norvik_cmd_turn_smoothing_mode_on_off(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_turn_smoothing_mode_on_off, {n}, b, cap, u); }
int norvik_cmd_select_font_HRI_characters(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_font_HRI_characters, {n}, b, cap, u); }
int norvik_cmd_set_bar_code_height(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_bar_code_height, {n}, b, cap, u); }
int norvik_cmd_transmit_status(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_transmit_status, {n}, b, cap, u); }
int norvik_cmd_set_bar_code_width(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_bar_code_width, {n}, b, cap, u); }

// ---- GS with more parameters ----------------------------------------------
int norvik_cmd_set_absolute_vertical_print_position_in_page_mode(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_absolute_vertical_print_position_in_page_mode, {n}, b, cap, u); }
// n goes out as two little-endian bytes, 0..65535. print_dotline sends it for shifted bands and to
// reset the margin to 0.
int norvik_cmd_set_left_margin(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_left_margin, {n}, b, cap, u); }
int norvik_cmd_set_print_area_width(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_print_area_width, {n}, b, cap, u); }
int norvik_cmd_set_relative_vertical_print_position_in_page_mode(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_relative_vertical_print_position_in_page_mode, {n}, b, cap, u); }
int norvik_cmd_set_horizontal_and_vertical_motion_units(int c, int x, int y, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_horizontal_and_vertical_motion_units, {x, y}, b, cap, u); }
int norvik_cmd_execute_macro(int c, int r, int t, int m, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_execute_macro, {r, t, m}, b, cap, u); }
int norvik_cmd_define_downloaded_bit_image(int c, int x, int y, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_define_downloaded_bit_image, {x, y}, d, len, b, cap, u); }
// m must be 65..73, with 1 to 255 data bytes whose length is written as one byte before them.
int norvik_cmd_print_bar_code(int c, int m, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_print_bar_code, {m}, d, len, b, cap, u); }
// No data and only default ranges, giving an 8-byte header: width 72 and height 24 write 1D 76 30
// m 48 00 18 00. The caller writes the image bytes afterwards, as print_blank and print_dotline
// do.
int norvik_cmd_print_raster_img_cmd_header(int c, int m, int width_bytes, int height, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_raster_img_cmd_header, {m, width_bytes, height}, b, cap, u); }
// m must be 0..3 or 48..51. x is 1..128, written as one byte plus a zero high byte, and y is
// 1..2303. The data must be exactly x * y bytes.
int norvik_cmd_print_raster_bit_image(int c, int m, int x, int y, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_print_raster_bit_image, {m, x, y}, d, len, b, cap, u); }

// Any m other than 0, 1, 65 or 66 fails the form's 65..66 range.
int norvik_cmd_select_cut_mode_and_feed_paper(int c, int m, int n, uint8_t *b, int64_t cap, int64_t *u)
{
    // 0 and 1 are the short names of the full (65) and partial (66) cut.
    if (m == 0 || m == 1)
        m += 65;
    return emit(c, f_select_cut_mode_and_feed_paper, {m, n}, b, cap, u);
}

// ---- GS ( functions -------------------------------------------------------
int norvik_cmd_execute_test_print(int c, int n, int m, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_execute_test_print, {n, m}, b, cap, u); }
// n must be 3 or 5 and is written as the length byte; real_time_params sets the data length from
// it.
int norvik_cmd_enable_real_time_command(int c, int n, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_enable_real_time_command, {n}, d, len, b, cap, u); }
int norvik_cmd_select_the_print_control_mode(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_the_print_control_mode, {n}, b, cap, u); }
// Encodes as 1D 28 'K' 02 00 31 n, with the FN body being 0x31 and n.
int norvik_cmd_select_the_print_density(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_the_print_density, {n}, b, cap, u); }
int norvik_cmd_select_the_number_of_parts_for_the_thermal_head_energizing(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_the_number_of_parts_for_the_thermal_head_energizing, {n}, b, cap, u); }
// Needs exactly 12 data bytes; draw_rectangle needs exactly 14.
int norvik_cmd_draw_line(int c, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_draw_line, {}, d, len, b, cap, u); }
int norvik_cmd_draw_rectangle(int c, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_draw_rectangle, {}, d, len, b, cap, u); }

// ---- Graphics -------------------------------------------------------------
int norvik_cmd_transmit_the_NV_graphics_memory_capacity_gmode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_transmit_the_NV_graphics_memory_capacity_gmode, {}, b, cap, u); }
int norvik_cmd_set_the_reference_dot_density_for_graphics_gmode(int c, int x, int y, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_the_reference_dot_density_for_graphics_gmode, {x, y}, b, cap, u); }
int norvik_cmd_print_the_graphics_data_in_the_print_buffer_gmode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_the_graphics_data_in_the_print_buffer_gmode, {}, b, cap, u); }
int norvik_cmd_transmit_the_remaining_capacity_of_the_NV_graphics_memory_gmode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_transmit_the_remaining_capacity_of_the_NV_graphics_memory_gmode, {}, b, cap, u); }
int norvik_cmd_transmit_the_remaining_capacity_of_the_download_graphics_memory_gmode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_transmit_the_remaining_capacity_of_the_download_graphics_memory_gmode, {}, b, cap, u); }
int norvik_cmd_transmit_the_key_code_list_for_defined_NV_graphics_gmode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_transmit_the_key_code_list_for_defined_NV_graphics_gmode, {}, b, cap, u); }
int norvik_cmd_delete_all_NV_graphics_data_gmode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_delete_all_NV_graphics_data_gmode, {}, b, cap, u); }
int norvik_cmd_delete_the_specified_NV_graphics_data_gmode(int c, int kc1, int kc2, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_delete_the_specified_NV_graphics_data_gmode, {kc1, kc2}, b, cap, u); }
// kc1 and kc2 must be 32..126, x 1..8192 and y 1..2304, with y * ceil8(x) data bytes. Bodies above
// 65535 bytes switch to the 4-byte length form.
int norvik_cmd_define_the_NV_graphics_data_raster_gmode(int c, int kc1, int kc2, int x, int y, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_define_the_NV_graphics_data_raster_gmode, {kc1, kc2, x, y}, d, len, b, cap, u); }
int norvik_cmd_define_the_NV_graphics_data_column_gmode(int c, int kc1, int kc2, int x, int y, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_define_the_NV_graphics_data_column_gmode, {kc1, kc2, x, y}, d, len, b, cap, u); }
int norvik_cmd_print_the_specified_NV_graphics_data_gmode(int c, int kc1, int kc2, int x, int y, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_the_specified_NV_graphics_data_gmode, {kc1, kc2, x, y}, b, cap, u); }
int norvik_cmd_transmit_the_key_code_list_for_defined_download_graphics_gmode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_transmit_the_key_code_list_for_defined_download_graphics_gmode, {}, b, cap, u); }
int norvik_cmd_delete_all_memory_graphics_data_gmode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_delete_all_memory_graphics_data_gmode, {}, b, cap, u); }
int norvik_cmd_delete_the_specified_download_memory_graphics_data_gmode(int c, int kc1, int kc2, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_delete_the_specified_download_memory_graphics_data_gmode, {kc1, kc2}, b, cap, u); }
int norvik_cmd_define_the_downloaded_graphics_data_raster_gmode(int c, int kc1, int kc2, int x, int y, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_define_the_downloaded_graphics_data_raster_gmode, {kc1, kc2, x, y}, d, len, b, cap, u); }
int norvik_cmd_define_the_downloaded_graphics_data_column_gmode(int c, int kc1, int kc2, int x, int y, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_define_the_downloaded_graphics_data_column_gmode, {kc1, kc2, x, y}, d, len, b, cap, u); }
int norvik_cmd_print_the_specified_downloaded_graphics_data_gmode(int c, int kc1, int kc2, int x, int y, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_the_specified_downloaded_graphics_data_gmode, {kc1, kc2, x, y}, b, cap, u); }
// bx and by must be 1..2, x 1..2047 and y 1..1662; store_raster checks the length.
int norvik_cmd_store_the_graphics_data_in_the_print_buffer_raster_gmode(int c, int bx, int by, int x, int y, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_store_the_graphics_data_in_the_print_buffer_raster_gmode, {bx, by, x, y}, d, len, b, cap, u); }
// No ranges are set, so bx and by allow 0..255 and x and y allow 0..65535. The length must be x *
// ceil8(y).
int norvik_cmd_store_the_graphics_data_in_the_print_buffer_column_gmode(int c, int bx, int by, int x, int y, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_store_the_graphics_data_in_the_print_buffer_column_gmode, {bx, by, x, y}, d, len, b, cap, u); }

// ---- Two-dimensional symbols ----------------------------------------------
int norvik_cmd_pdf417_set_the_number_of_columns_in_the_data_region(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_pdf417_set_the_number_of_columns_in_the_data_region, {n}, b, cap, u); }
int norvik_cmd_pdf417_set_the_number_of_rows(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_pdf417_set_the_number_of_rows, {n}, b, cap, u); }
int norvik_cmd_pdf417_set_the_width_of_the_module(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_pdf417_set_the_width_of_the_module, {n}, b, cap, u); }
int norvik_cmd_pdf417_set_the_row_height(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_pdf417_set_the_row_height, {n}, b, cap, u); }
// pdf417_level also refuses pairs whose bytes are each in range but do not go together.
int norvik_cmd_pdf417_set_the_error_correction_level(int c, int m, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_pdf417_set_the_error_correction_level, {m, n}, b, cap, u); }
int norvik_cmd_pdf417_select_the_options(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_pdf417_select_the_options, {n}, b, cap, u); }
// The body is 3 bytes plus the data, so the 65532-byte limit keeps it within 65535. This form has
// no long_ok and never needs the long header.
int norvik_cmd_pdf417_store_the_data_in_the_symbol_storage_area(int c, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_pdf417_store_the_data_in_the_symbol_storage_area, {}, d, len, b, cap, u); }
int norvik_cmd_pdf417_print_the_symbol_data_in_the_symbol_storage_area(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_pdf417_print_the_symbol_data_in_the_symbol_storage_area, {}, b, cap, u); }
int norvik_cmd_pdf417_transmit_the_size_information_of_the_symbol_data_in_the_symbol_storage_area(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_pdf417_transmit_the_size_information, {}, b, cap, u); }
int norvik_cmd_qr_select_the_model(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_qr_select_the_model, {n}, b, cap, u); }
int norvik_cmd_qr_set_the_size_of_module(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_qr_set_the_size_of_module, {n}, b, cap, u); }
int norvik_cmd_qr_select_the_error_correction_level(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_qr_select_the_error_correction_level, {n}, b, cap, u); }
int norvik_cmd_qr_store_the_data_in_the_symbol_storage_area(int c, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_qr_store_the_data_in_the_symbol_storage_area, {}, d, len, b, cap, u); }
int norvik_cmd_qr_print_the_symbol_data_in_the_symbol_storage_area(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_qr_print_the_symbol_data_in_the_symbol_storage_area, {}, b, cap, u); }
int norvik_cmd_qr_transmit_the_size_information_of_the_symbol_data_in_the_symbol_storage_area(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_qr_transmit_the_size_information, {}, b, cap, u); }

// ---- Real-time ------------------------------------------------------------
int norvik_cmd_transmit_real_time_status(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_transmit_real_time_status, {n}, b, cap, u); }
// n must be 1 or 2.
int norvik_cmd_send_real_time_request_to_printer(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_send_real_time_request_to_printer, {n}, b, cap, u); }
int norvik_cmd_execute_power_off_sequence(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_execute_power_off_sequence, {}, b, cap, u); }
int norvik_cmd_transmit_specified_status_in_real_time(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_transmit_specified_status_in_real_time, {n}, b, cap, u); }
int norvik_cmd_clear_buffer(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_clear_buffer, {}, b, cap, u); }
// Sends the same bytes as norvik_cmd_clear_buffer.
int norvik_cmd_clearbuffer(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_clear_buffer, {}, b, cap, u); }

// A t above 100 is divided down with truncation: 500 becomes 5 and 150 becomes 1. Values up to 100
// pass unchanged and must already be 1..8 to meet the form's range.
int norvik_cmd_generate_pulse_in_real_time(int c, int m, int t, uint8_t *b, int64_t cap, int64_t *u)
{
    // Callers may give the time in milliseconds; the command counts 100 ms units.
    if (t > 100)
        t /= 100;
    return emit(c, f_generate_pulse_in_real_time, {m, t}, b, cap, u);
}

// ---- FS -------------------------------------------------------------------
int norvik_cmd_select_kanji_character_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_select_kanji_character_mode, {}, b, cap, u); }
int norvik_cmd_cancel_kanji_character_mode(int c, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_cancel_kanji_character_mode, {}, b, cap, u); }
int norvik_cmd_print_NV_bit_image(int c, int n, int m, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_print_NV_bit_image, {n, m}, b, cap, u); }
int norvik_cmd_define_nv_bit_image_fmode(int c, int n, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_define_nv_bit_image_fmode, {n}, d, len, b, cap, u); }
// address is a 4-byte word, 0..0xFFFFFFFF. It is followed by a 2-byte length and 1 to 1024 data
// bytes, each 32 or more.
int norvik_cmd_write_to_nv_user_memory(int c, int64_t address, const uint8_t *d, int64_t len, uint8_t *b, int64_t cap, int64_t *u) { return emit_data(c, f_write_to_nv_user_memory, {address}, d, len, b, cap, u); }
// address goes out as two bytes and n as one.
int norvik_cmd_read_from_nv_user_memory(int c, int address, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_read_from_nv_user_memory, {address, n}, b, cap, u); }
int norvik_cmd_feed_paper_to_the_label_peeling_position(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_feed_paper_to_the_label_peeling_position, {n}, b, cap, u); }
int norvik_cmd_feed_paper_to_the_cutting_position(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_feed_paper_to_the_cutting_position, {n}, b, cap, u); }
int norvik_cmd_feed_paper_to_the_print_starting_position(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_feed_paper_to_the_print_starting_position, {n}, b, cap, u); }

// ---- Others ---------------------------------------------------------------
int norvik_cmd_set_buzzer(int c, int n, uint8_t *b, int64_t cap, int64_t *u) { return emit(c, f_set_buzzer, {n}, b, cap, u); }

// Kinds 1 and 2 each send three fixed bytes and need both bits of kUsbClass.
int norvik_cmd_usb_ctl(int c, int kind, uint8_t *b, int64_t cap, int64_t *u)
{
    if (kind == 1)
        return emit(c, f_usb_ctl_1, {}, b, cap, u);
    if (kind == 2)
        return emit(c, f_usb_ctl_2, {}, b, cap, u);
    // Other kinds are reserved: the room is checked, nothing is sent.
    if (!class_has(c, kUsbClass))
        return NORVIK_CMD_ERR_CLASS;
    // Returns OK with nothing written and *u unchanged when 3 bytes would fit, and ERR_BUFFER
    // otherwise.
    return reserve({b, cap, u}, 3);
}
