#pragma once
// The job's options record, filled from defaults, the model table and the
// PPD/job options before the first page.
#include <cstdint>

struct norvik_dev_options {
    int32_t model;
    const char *name;
    int32_t type;
    int32_t printer_width;
    int32_t max_render_height;
    uint8_t issupportshiftline;
    uint8_t islabelprinter;
    float cut_spacing;
    float motion_v;
    int32_t resolution;
    float dot_unit;
    int32_t compression;
    int32_t papertype;
    uint8_t pagemode;
    uint8_t ticketmode;
    int32_t finalcut;
    uint8_t is_page_cut;
    int32_t fwdfeed;
    int32_t backfeed;
    int32_t speed;
    int32_t density;
    int32_t linespacing;
    int32_t beepcontrol;
    int32_t beepduration;
    int32_t beepinterval;
    int32_t beeptimes;
    int32_t externalbeepcontrol;
    int32_t externalbeepduration;
    int32_t externalbeepinterval;
    int32_t externalbeeptimes;
    int32_t drawer1;
    int32_t drawer2;
    int32_t postprintaction;
    int32_t feeddistance;
    int32_t cutdistance;
    int32_t printlogo;
    int32_t logoindex;
    int32_t logoalign;
    int32_t papersavemode;
    int32_t papersavebottom;
    // Beyond the printer's own record: nonzero skips the blank top of receipt pages
    // (continuous paper only) down to a small margin; not in the options dump.
    int32_t papersavetop;
};

// Line and band limits of the render buffers: the widest real printer has a few hundred
// bytes per line, bands are at most 1024 lines.
#define NORVIK_MAX_LINE_BYTES 65535
#define NORVIK_MAX_RENDER_BYTES (64LL * 1024 * 1024)

void norvik_options_set_defaults(norvik_dev_options *options);
// The line width and band height make a render buffer of sane size.
bool norvik_render_geometry_ok(const norvik_dev_options *options);
typedef struct ppd_file_s ppd_file_t;
// Fills options from the PPD's default choices and the job's option text (the model,
// then every keyword), without ending the process: returns null, or the text of the
// problem that ends the job (a model not in the table, a refused value).
const char *norvik_read_options(ppd_file_t *ppd, const char *option_text, norvik_dev_options *options);
// Reads $PPD and the job's option string into options; fatal errors end the process.
void get_options(const char *option_text, norvik_dev_options *options);
void dump_options(const norvik_dev_options *options);
