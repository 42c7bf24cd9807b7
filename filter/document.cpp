// Document set-up frames and the finishing commands around the page images.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "norvik_cmd.h"
#include "norvik_msg.h"
#include "norvik_raster.h"

namespace {
// Five-byte extra fields passed to write_raster_frame. The media frame uses media_extra; every
// other frame here uses no_extra.
const uint8_t no_extra[5] = {0, 0, 0, 0, 0};
const uint8_t media_extra[5] = {0x01, 0x01, 0x00, 0x00, 0x00};

// Each command routine encodes into this buffer and writes it when the encoder agrees.
uint8_t command_buffer[255];

const char *outcome(int rc) { return rc == 0 ? "success." : "fail!"; }

// Clears the shared buffer, lets encode fill it with capacity 255 and report the bytes used, and
// writes exactly those bytes only when encode returns 0. The encoder's code is returned either
// way, so nothing reaches the output on failure.
template <typename Encode> int send_command(Encode encode)
{
    memset(command_buffer, 0, sizeof command_buffer);
    int64_t used = 0;
    const int rc = encode(command_buffer, static_cast<int64_t>(sizeof command_buffer), &used);
    if (rc == 0)
        write_bytes(command_buffer, static_cast<size_t>(used));
    return rc;
}

// Sends one settings frame carrying a single setting code and value, with payload bytes 0x01,
// setting, 0x00, 0x01, value and the final flag false.
void write_setting_frame(uint8_t kind, const uint8_t extra[5], uint8_t setting, uint8_t value)
{
    const uint8_t rest[] = {0x01, setting, 0x00, 0x01, value};
    write_raster_frame(kind, 0x01, extra, NORVIK_CODE_SETTINGS, rest, sizeof rest, nullptr, 0, false);
}
} // namespace

// Papertype 0 to 6 indexes a table that differs by build, and any other value gives 0. Example:
// papertype 6 gives 3 with NORVIK_LZO and 0 without; papertype 1 gives 1 and 2 respectively.
uint8_t media_code(int papertype)
{
#if NORVIK_LZO
    static const uint8_t codes[] = {0, 1, 2, 0, 0, 0, 3};
#else
    static const uint8_t codes[] = {0, 2, 1, 0, 0, 0, 0};
#endif
    return papertype >= 0 && papertype < 7 ? codes[papertype] : 0;
}

int print_cut_page(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
    norvik_trace("+print_cut_page(printer_class:%d) start.\n", o->type);
    // The cut mode is 67 minus finalcut, so finalcut 0 sends 67 and finalcut 1 sends 66; the feed
    // amount is 0.
    const int rc = send_command([&](uint8_t *b, int64_t c, int64_t *u) {
        return norvik_cmd_select_cut_mode_and_feed_paper(o->type, 67 - o->finalcut, 0, b, c, u);
    });
    norvik_trace("-print_cut_page finished(%d) %s\n", rc, outcome(rc));
    return rc;
}

int print_position_next_ticket(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
    norvik_trace("+print_position_next_ticket(printer_class:%d) start.\n", o->type);
    const int rc = send_command([&](uint8_t *b, int64_t c, int64_t *u) { return norvik_cmd_print_and_return_standard_mode(o->type, b, c, u); });
    norvik_trace("-print_position_next_ticket finished(%d) %s\n", rc, outcome(rc));
    return rc;
}

int printer_set_speed(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
    norvik_trace("+printer_set_speed(printer_class:%d) start.\n", o->type);
    const int rc = send_command([&](uint8_t *b, int64_t c, int64_t *u) { return norvik_cmd_select_the_print_speed(o->type, o->speed, b, c, u); });
    norvik_trace("-printer_set_speed finished(%d) %s\n", rc, outcome(rc));
    return rc;
}

int printer_set_density(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
    norvik_trace("+printer_set_density(printer_class:%d) start.\n", o->type);
    const int rc = send_command([&](uint8_t *b, int64_t c, int64_t *u) { return norvik_cmd_select_the_print_density(o->type, o->density, b, c, u); });
    norvik_trace("-printer_set_density finished(%d) %s\n", rc, outcome(rc));
    return rc;
}

int printer_set_linespacing(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
    norvik_trace("+printer_set_linespacing(printer_class:%d) start.\n", o->type);
    const int rc = send_command([&](uint8_t *b, int64_t c, int64_t *u) { return norvik_cmd_set_line_spacing(o->type, o->linespacing, b, c, u); });
    norvik_trace("-printer_set_linespacing finished(%d) %s\n", rc, outcome(rc));
    return rc;
}

int print_beep(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
    const int rc = send_command([&](uint8_t *b, int64_t c, int64_t *u) {
        return norvik_cmd_beep_integrated_beeper(o->type, o->beeptimes, o->beepduration, o->beepinterval, b, c, u);
    });
    norvik_trace("-print_beep finished(%d) %s\n", rc, outcome(rc));
    return rc;
}

int print_external_beep(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
    norvik_trace("-print_external_beep start(%d)\n", o->externalbeeptimes);
    // Durations are in 50 ms units on the buzzer line; the pulse bytes carry the low byte.
    const int on = static_cast<uint8_t>(o->externalbeepduration * 50);
    // The off time is never shorter than the on time: interval 1 gives 50, which is raised to 150
    // when on is 150.
    const int off = std::max(on, static_cast<int>(static_cast<uint8_t>(o->externalbeepinterval * 50)));
    int rc = 0;
    // Sends one pulse command per repetition and stops at the first encoder failure. A count of
    // zero or less sends nothing and returns 0.
    for (int i = 0; i < o->externalbeeptimes && rc == 0; ++i)
        rc = send_command([&](uint8_t *b, int64_t c, int64_t *u) { return norvik_cmd_generate_pulse(o->type, 0, on, off, b, c, u); });
    norvik_trace("-print_external_beep finished(%d) %s\n", rc, outcome(rc));
    return rc;
}

int print_open_drawer(norvik_printer_dev *dev, int pin)
{
    const norvik_dev_options *o = dev->devOptions;
    // start_doc and end_doc pass pin 0 for drawer1 and pin 1 for drawer2. The on and off times are
    // both 0x50.
    const int rc = send_command([&](uint8_t *b, int64_t c, int64_t *u) { return norvik_cmd_generate_pulse(o->type, pin, 0x50, 0x50, b, c, u); });
    norvik_trace("-print_open_drawer finished(%d) %s\n", rc, outcome(rc));
    return rc;
}

int printer_set_align(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
    // logoalign is one-based in the options, so 1 becomes justification 0.
    const int rc = send_command([&](uint8_t *b, int64_t c, int64_t *u) { return norvik_cmd_select_justification(o->type, o->logoalign - 1, b, c, u); });
    norvik_trace("-print_set_logo_align finished(%d) %s\n", rc, outcome(rc));
    return rc;
}

int print_logo(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
    const int rc = send_command([&](uint8_t *b, int64_t c, int64_t *u) {
        // logoindex is shifted by 47, so logoindex 1 requests 48. Justification 0 is encoded only
        // after the graphics encoder returns 0, and the first nonzero result is returned.
        int r = norvik_cmd_print_the_specified_NV_graphics_data_gmode(o->type, 0x30, o->logoindex + 47, 1, 1, b, c, u);
        return r == 0 ? norvik_cmd_select_justification(o->type, 0, b, c, u) : r;
    });
    norvik_trace("-print_logo finished(%d) %s\n", rc, outcome(rc));
    return rc;
}

void start_doc(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
#if NORVIK_LZO
    // In NORVIK_LZO builds, a document-start frame with the flag set comes before every other
    // frame.
    write_raster_frame(NORVIK_FRAME_DOCSTART, 0x01, no_extra, NORVIK_CODE_DOCSTART, nullptr, 0, nullptr, 0, true);
#endif
    norvik_trace("+start_doc start.\n");
    // Density -1 means unset and sends no frame. The media frame is always sent.
    if (o->density != -1)
        write_setting_frame(NORVIK_FRAME_DENSITY, no_extra, 0xCB, static_cast<uint8_t>(o->density));
    write_setting_frame(NORVIK_FRAME_MEDIA, media_extra, 0xCE, media_code(o->papertype));
    const uint8_t job[] = {0x01, 0x00};
    write_raster_frame(NORVIK_FRAME_JOB, 0x01, no_extra, NORVIK_CODE_JOB, job, sizeof job, nullptr, 0, false);
    // The set-up frames are flushed before the printer commands below are written.
    norvik_flush_output();
    dev->state->lastStripBlanksHeight = 0;

    // Speed and line spacing of -1 are skipped. Control values of 1 act here at document start;
    // end_doc acts on value 2.
    if (o->speed != -1)
        printer_set_speed(dev);
    if (o->linespacing != -1)
        printer_set_linespacing(dev);
    if (o->beepcontrol == 1)
        print_beep(dev);
    if (o->externalbeepcontrol == 1)
        print_external_beep(dev);
    if (o->drawer1 == 1)
        print_open_drawer(dev, 0);
    if (o->drawer2 == 1)
        print_open_drawer(dev, 1);
    if (o->printlogo == 1) {
        // Alignment is set before the logo is printed.
        printer_set_align(dev);
        print_logo(dev);
    }
    norvik_flush_output();
    norvik_trace("-start_doc finished.\n");
}

void start_page(norvik_printer_dev *dev)
{
    norvik_trace("+start_page start.\n");
    dev->state->blank_counter = 0;
    dev->state->lastStripBlanksHeight = 0;
    norvik_trace("-start_page finished.\n");
}

void end_page(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
    norvik_trace("+end_page start.\n");
    dev->state->blank_counter = 0;
    // lastStripBlanksHeight is reset at page end only in ticket mode without page mode.
    if (!o->pagemode && o->ticketmode)
        dev->state->lastStripBlanksHeight = 0;
    // Postprintaction 3 feeds cutdistance, converted by feed_lines with dot_unit, and cuts after
    // every page. Value 2 does the same once in end_doc, and value 1 feeds feeddistance there
    // without cutting.
    if (o->postprintaction == 3) {
        print_blank(dev, feed_lines(o->cutdistance, o->dot_unit));
        print_cut_page(dev);
    }
    norvik_trace("-end_page finished.\n");
}

void end_doc(norvik_printer_dev *dev)
{
    const norvik_dev_options *o = dev->devOptions;
    norvik_trace("+end_doc start.\n");
    // Fwdfeed 0 and -1 both feed nothing. Any other value goes to print_blank directly as a count,
    // without feed_lines.
    if (o->fwdfeed != 0) {
        norvik_trace("\tfwdfeed:%d.\n", o->fwdfeed);
        if (o->fwdfeed != -1)
            print_blank(dev, o->fwdfeed);
    }
    norvik_trace("\tticketmode:%d.\n", o->ticketmode);
    if (!o->ticketmode)
        norvik_trace("\tticketmode:False.\n");

    // End-of-document actions use control value 2, in the same order as start_doc.
    if (o->beepcontrol == 2)
        print_beep(dev);
    if (o->externalbeepcontrol == 2)
        print_external_beep(dev);
    if (o->drawer1 == 2)
        print_open_drawer(dev, 0);
    if (o->drawer2 == 2)
        print_open_drawer(dev, 1);
    if (o->printlogo == 2) {
        printer_set_align(dev);
        print_logo(dev);
    }

    // The final feed and cut come after the beeps, drawers and logo.
    if (o->postprintaction == 2) {
        const int lines = feed_lines(o->cutdistance, o->dot_unit);
        print_blank(dev, lines);
        print_cut_page(dev);
        norvik_trace("*end_doc cut_dots = %d, feeddistance = %d, dot_unit = %f.\n", lines, o->cutdistance, static_cast<double>(o->dot_unit));
    } else if (o->postprintaction == 1) {
        const int lines = feed_lines(o->feeddistance, o->dot_unit);
        print_blank(dev, lines);
        norvik_trace("*end_doc feed_dots = %d, feeddistance = %d, dot_unit = %f.\n", lines, o->feeddistance, static_cast<double>(o->dot_unit));
    }
    norvik_flush_output();
    norvik_trace("-end_doc finished.\n");
}
