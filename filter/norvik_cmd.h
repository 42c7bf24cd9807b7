#pragma once
// Printer command encoders, reply parsers and the raster-command scanner.
//
// Encoder convention:
//
//   int norvik_cmd_<name>(int printer_class, <parameters in the order of the name>,
//                      uint8_t *buffer, int64_t capacity, int64_t *used);
//
// The command is appended at buffer + *used and *used is advanced by its length.
// Parameters are ints (a byte or a 16-bit value is range-checked, not truncated);
// trailing data comes as (const uint8_t *data, int64_t length).
//
// Results, checked in this order:
//   -3  printer_class lacks bit 0 (or the bits the encoder needs)
//   -2  buffer or used is null, capacity or *used is negative, *used > capacity,
//       or fewer than the command's length bytes are free
//   -1  a parameter is out of range
//    0  command appended
// Nothing is written and *used is left alone unless the result is 0.
//
// Parsers return 0, -1 (bad argument or an invalid status byte), -3 (class) or
// -30 (a reply text that is not in the expected form).
#include <cstdint>

enum {
    NORVIK_CMD_OK = 0,
    NORVIK_CMD_ERR_PARAM = -1,
    NORVIK_CMD_ERR_BUFFER = -2,
    NORVIK_CMD_ERR_CLASS = -3,
    NORVIK_CMD_ERR_REPLY = -30,
};

// Class word bits.
enum : uint32_t {
    NORVIK_CLASS_ESCPOS = 0x0001,
    NORVIK_CLASS_TEXT_VERSION = 0x0002, // answers "ZZZGETVERSION"
    NORVIK_CLASS_ESC_VERSION = 0x0004, // answers ESC # *
    NORVIK_CLASS_USB = 0x1000,
};

// ---- One byte -------------------------------------------------------------
int norvik_cmd_horizontal_tab(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_and_line_feed(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_and_return_standard_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_and_carriage_return(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_cancel_print_data_in_page_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_cancel_track_card_reader_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- ESC without parameter ------------------------------------------------
int norvik_cmd_print_data_in_page_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_default_line_spacing(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_return_home(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_initialize_printer(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_page_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_selecting_mode_of_reading_smart_card(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_standard_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_partial_cut_one_point_left_uncut(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_partial_cut_three_point_left_uncut(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_transmit_peripheral_device_status(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_transmit_paper_sensor_status(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- ESC with one byte ----------------------------------------------------
int norvik_cmd_set_right_side_character_spacing(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_print_modes(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_or_cancel_defined_charater_set(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_turn_underline_mode_on_off(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_line_spacing(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_peripheral_device(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_cancel_user_defined_characters(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_turn_emphasized_mode_on_off(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_turn_double_strike_mode_on_off(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// Counts above 255 go out as several 1B 4A commands of at most 255 each.
int norvik_cmd_print_and_feed_paper(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_and_reverse_feed(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_character_font(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_selecting_mode_of_operate_smart_card(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_an_international_character_set(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_print_direction_in_page_mode(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_unidirectional_print_mode(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_turn90_clockwise_rotation_mode_on_off(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_justification(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_and_feed_n_line(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_and_reverse_feed_n_line(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// form 0: ESC t n; form 1: the 36-byte user-setting sequence that also stores n
// as the power-on code table.
int norvik_cmd_select_character_code_table(int printer_class, int n, int form, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_turn_upside_down_print_mode_on_off(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- ESC with more parameters ---------------------------------------------
int norvik_cmd_set_absolute_print_position(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// n may be negative (-32768..-1 move left).
int norvik_cmd_set_relative_print_position(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// data holds (c2 - c1 + 1) glyphs of 3 * x bytes each; every glyph is sent as x + its bytes.
int norvik_cmd_define_user_defined_characters(int printer_class, int c1, int c2, int x, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_bit_image_mode(int printer_class, int m, int n, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_horizontal_tab_positions(int printer_class, const uint8_t *positions, int64_t count, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_print_area_in_page_mode(int printer_class, int x, int y, int dx, int dy, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_generate_pulse(int printer_class, int m, int t1, int t2, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_beep_integrated_beeper(int printer_class, int n, int t1, int t2, uint8_t *buffer, int64_t capacity, int64_t *used);
// Needs class bit 0, 2 or 1; the first one set picks the form.
int norvik_cmd_transmit_printer_version(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- Card reader (ESC M) --------------------------------------------------
int norvik_cmd_set_1track_card_reader_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_2track_card_reader_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_1_2track_card_reader_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_123track_card_reader_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_3track_card_reader_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- Smart card (ESC N) ---------------------------------------------------
int norvik_cmd_get_random_data_from_smart_card(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
// data: the file name (AID), 1 to 249 bytes.
int norvik_cmd_smart_card_select_file(int printer_class, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_smart_card_get_response(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_smart_card_read_record(int printer_class, int p1, int p2, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_cancel_the_mode_of_read_smart_card(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- Encrypting card-reader head (ESC M S) --------------------------------
// Frame: 1B 4D 53 00 len 02 cmd [mode | data] 03 lrc, where len counts the bytes
// after it and lrc is the XOR of 02 .. 03. mode is 0x30 or 0x31 (0 and 1 are
// taken as 0x30 and 0x31).
int norvik_cmd_eh_reset(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_eh_set_default_configuration(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_eh_set_encryption_type(int printer_class, int type, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_eh_request_attestation_data(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
// data: 1 to 251 bytes.
int norvik_cmd_eh_send_attestation_data(int printer_class, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_eh_enable(int printer_class, int mode, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_eh_return_all_track_data(int printer_class, int mode, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_eh_set_encryption_all_track(int printer_class, int mode, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_eh_set_encryption_mode(int printer_class, int mode, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- GS without parameter -------------------------------------------------
int norvik_cmd_position_next_label(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_start_macro_definition(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- GS with one byte -----------------------------------------------------
int norvik_cmd_select_character_size(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_downloaded_bit_image(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_turn_white_black_reverse_print_mode_on_off(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_the_print_speed(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_print_position_HRI_characters(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_transmit_printer_id(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_print_position_to_the_beginning_of_print_line(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_cut_mode_and_cut_paper(int printer_class, int m, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_enable_disable_ASB(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_turn_smoothing_mode_on_off(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_font_HRI_characters(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_bar_code_height(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_transmit_status(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_bar_code_width(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- GS with more parameters ----------------------------------------------
int norvik_cmd_set_absolute_vertical_print_position_in_page_mode(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_left_margin(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_print_area_width(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// n may be negative (-32768..-1 move up).
int norvik_cmd_set_relative_vertical_print_position_in_page_mode(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_horizontal_and_vertical_motion_units(int printer_class, int x, int y, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_execute_macro(int printer_class, int r, int t, int m, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_define_downloaded_bit_image(int printer_class, int x, int y, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
// m 65..73; data 1 to 255 bytes (its length is sent as n).
int norvik_cmd_print_bar_code(int printer_class, int m, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
// m 0 and 1 are sent as 65 and 66.
int norvik_cmd_select_cut_mode_and_feed_paper(int printer_class, int m, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// 1D 76 30 m xL xH yL yH only; the caller appends width_bytes * height bytes.
int norvik_cmd_print_raster_img_cmd_header(int printer_class, int m, int width_bytes, int height, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_raster_bit_image(int printer_class, int m, int x, int y, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- GS ( functions -------------------------------------------------------
int norvik_cmd_execute_test_print(int printer_class, int n, int m, uint8_t *buffer, int64_t capacity, int64_t *used);
// n is 3 or 5; data carries the n - 1 parameter bytes that follow the function byte.
int norvik_cmd_enable_real_time_command(int printer_class, int n, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_the_print_control_mode(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_the_print_density(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_select_the_number_of_parts_for_the_thermal_head_energizing(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// Exactly 12 (line) or 14 (rectangle) bytes of figure data.
int norvik_cmd_draw_line(int printer_class, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_draw_rectangle(int printer_class, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- Graphics (GS ( L; GS 8 L when the function is longer than 65535 bytes) -
int norvik_cmd_transmit_the_NV_graphics_memory_capacity_gmode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_set_the_reference_dot_density_for_graphics_gmode(int printer_class, int x, int y, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_the_graphics_data_in_the_print_buffer_gmode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_transmit_the_remaining_capacity_of_the_NV_graphics_memory_gmode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_transmit_the_remaining_capacity_of_the_download_graphics_memory_gmode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_transmit_the_key_code_list_for_defined_NV_graphics_gmode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_delete_all_NV_graphics_data_gmode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_delete_the_specified_NV_graphics_data_gmode(int printer_class, int kc1, int kc2, uint8_t *buffer, int64_t capacity, int64_t *used);
// One colour plane; kc 32..126, 1 <= x <= 8192, 1 <= y <= 2304; data is
// y * ceil(x / 8) bytes (raster) or x * ceil(y / 8) bytes (column).
int norvik_cmd_define_the_NV_graphics_data_raster_gmode(int printer_class, int kc1, int kc2, int x, int y, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_define_the_NV_graphics_data_column_gmode(int printer_class, int kc1, int kc2, int x, int y, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_the_specified_NV_graphics_data_gmode(int printer_class, int kc1, int kc2, int x, int y, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_transmit_the_key_code_list_for_defined_download_graphics_gmode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_delete_all_memory_graphics_data_gmode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_delete_the_specified_download_memory_graphics_data_gmode(int printer_class, int kc1, int kc2, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_define_the_downloaded_graphics_data_raster_gmode(int printer_class, int kc1, int kc2, int x, int y, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_define_the_downloaded_graphics_data_column_gmode(int printer_class, int kc1, int kc2, int x, int y, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_the_specified_downloaded_graphics_data_gmode(int printer_class, int kc1, int kc2, int x, int y, uint8_t *buffer, int64_t capacity, int64_t *used);
// bx, by 1 or 2; 1 <= x < 2048; 1 <= y <= 1662 (by 1) or < 832 (by 2); data y * ceil(x / 8).
int norvik_cmd_store_the_graphics_data_in_the_print_buffer_raster_gmode(int printer_class, int bx, int by, int x, int y, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
// data x * ceil(y / 8).
int norvik_cmd_store_the_graphics_data_in_the_print_buffer_column_gmode(int printer_class, int bx, int by, int x, int y, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- Two-dimensional symbols (GS ( k) -------------------------------------
int norvik_cmd_pdf417_set_the_number_of_columns_in_the_data_region(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_pdf417_set_the_number_of_rows(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_pdf417_set_the_width_of_the_module(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_pdf417_set_the_row_height(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// m 0x30 with n 0x30..0x38 (level), or m 0x31 with n 1..40 (ratio).
int norvik_cmd_pdf417_set_the_error_correction_level(int printer_class, int m, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_pdf417_select_the_options(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// data 1 to 65532 bytes.
int norvik_cmd_pdf417_store_the_data_in_the_symbol_storage_area(int printer_class, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_pdf417_print_the_symbol_data_in_the_symbol_storage_area(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_pdf417_transmit_the_size_information_of_the_symbol_data_in_the_symbol_storage_area(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_qr_select_the_model(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_qr_set_the_size_of_module(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_qr_select_the_error_correction_level(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// data 1 to 65532 bytes.
int norvik_cmd_qr_store_the_data_in_the_symbol_storage_area(int printer_class, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_qr_print_the_symbol_data_in_the_symbol_storage_area(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_qr_transmit_the_size_information_of_the_symbol_data_in_the_symbol_storage_area(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- Real-time (DLE) ------------------------------------------------------
int norvik_cmd_transmit_real_time_status(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_send_real_time_request_to_printer(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// A t above 100 is taken in milliseconds and divided by 100; then 1 <= t <= 8.
int norvik_cmd_generate_pulse_in_real_time(int printer_class, int m, int t, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_execute_power_off_sequence(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_transmit_specified_status_in_real_time(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_clear_buffer(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_clearbuffer(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- FS -------------------------------------------------------------------
int norvik_cmd_select_kanji_character_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_cancel_kanji_character_mode(int printer_class, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_print_NV_bit_image(int printer_class, int n, int m, uint8_t *buffer, int64_t capacity, int64_t *used);
// data: the n image definitions, sent as given.
int norvik_cmd_define_nv_bit_image_fmode(int printer_class, int n, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
// address 0..0xFFFFFFFF; data 1 to 1024 bytes, each >= 32.
int norvik_cmd_write_to_nv_user_memory(int printer_class, int64_t address, const uint8_t *data, int64_t length, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_read_from_nv_user_memory(int printer_class, int address, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_feed_paper_to_the_label_peeling_position(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_feed_paper_to_the_cutting_position(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
int norvik_cmd_feed_paper_to_the_print_starting_position(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- Others ---------------------------------------------------------------
int norvik_cmd_set_buzzer(int printer_class, int n, uint8_t *buffer, int64_t capacity, int64_t *used);
// Needs class bits 0x1001. kind 1: 1E 1E 1E, kind 2: 1E 10 04; any other kind
// needs 3 free bytes, writes nothing and leaves *used alone.
int norvik_cmd_usb_ctl(int printer_class, int kind, uint8_t *buffer, int64_t capacity, int64_t *used);

// ---- Reply parsers --------------------------------------------------------
struct norvik_cmd_status {
    int offline;
    int cover_open;
    int paper_near_end;
    int paper_end;
    int drawer_signal; // drawer kick-out connector pin 3 high
};

// DLE EOT reply. which 1: offline, 2: cover open, 3: validity only,
// 4: paper near end and paper end. Valid when (reply & 0x93) == 0x12, else -1.
int norvik_cmd_parse_real_time_status(int printer_class, int which, int reply, norvik_cmd_status *status);
// The 4-byte automatic status block. Valid when (reply[0] & 0x93) == 0x10 and
// bits 4 and 7 of the other three bytes are clear, else -1.
int norvik_cmd_parse_ASB_status(int printer_class, const uint8_t *reply, int64_t length, norvik_cmd_status *status);
// GS r reply. which 1 or 49: paper near end (bits 0-1) and paper end (bits 2-3);
// 2 or 50: drawer signal (bit 0). Valid when bits 4 and 7 are clear, else -1.
int norvik_cmd_parse_transmit_status(int printer_class, int which, int reply, norvik_cmd_status *status);
// Compact status byte: bits 1 and 5 set and bits 4 and 7 clear when valid (0x22
// is all clear); bit 0 paper end, bit 2 cover open, bit 3 offline, bit 6 paper near end.
int norvik_cmd_parse_status2(int printer_class, int reply, norvik_cmd_status *status);
// Class bit 0: "_major.minor.build " text of at most 64 characters (up to a NUL),
// each number below 255. Otherwise class bit 1: the first three reply bytes.
// Stores the first count (1..3) numbers.
int norvik_cmd_parse_printer_version(int printer_class, const uint8_t *reply, int64_t length, int *numbers, int count);
// "76", then two decimal numbers each ended by 0x1F; at most 18 characters (up to a NUL).
int norvik_cmd_parse_qr_code_size(int printer_class, const uint8_t *reply, int64_t length, int *horizontal, int *vertical);

struct norvik_cmd_raster_info {
    int found;
    int mode;
    int width_bytes;
    int height;
    int width; // the same as width_bytes
    int64_t offset; // of the 1D byte
    int64_t total_length; // 8 + width_bytes * height
};

// Looks at the first 0x1D byte of data only: when it begins a complete
// 1D 76 30 m xL xH yL yH header the command is reported in info (found 1),
// otherwise info is zeroed. -3 for a class without bit 0, -1 for a null info.
int norvik_cmds_find_raster_imgdata(int printer_class, const uint8_t *data, int64_t length, norvik_cmd_raster_info *info);
