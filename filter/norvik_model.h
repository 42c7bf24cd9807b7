/*
 * Declares the fixed table of printer models, the fuller model record built from one row, lookups
 * by id, model name or identity, property getters, and the per-job device object. The options
 * reader resolves the PPD's model name with norvik_printer_model_creator2, copies the id, name,
 * type, width and motion unit into the job options, then releases the record with
 * norvik_printer_model_destroy. The device object ties those options to its state and its render
 * and data buffers.
 */
#pragma once
// Printer model table, model property records and the device object.
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "norvik_options.h"

struct norvik_model_brief {
    int32_t id;
    const char *manufacturer;
    const char *model_name;
    const char *identity;
    const char *description;
    int32_t type; // printer class word (bit 0: ESC/POS command set)
    // The options reader divides this by 8 for bytes per line, so a 384-dot head gives 48 bytes,
    // the default printer_width.
    int32_t width; // print width in dots
    int32_t capability1;
    int32_t capability2;
    float unit; // millimetres
    float unit2;
};

enum { NORVIK_MODEL_ROWS = 171, NORVIK_MODEL_TAG = 120 };
extern const norvik_model_brief model_brief_table[NORVIK_MODEL_ROWS];

// The fuller record of one model; model_set_properties takes a table row and this record to fill.
struct norvik_printer_model {
    int32_t tag; // NORVIK_MODEL_TAG while valid
    int32_t id;
    const char *manufacturer;
    const char *model_name;
    const char *identity;
    const char *description;
    int32_t type; // class word: row type, id low byte in bits 16..23
    int32_t width;
    int32_t capability1;
    int32_t capability2;
    uint8_t capability_bytes[6];
    const char *codepage;
    const char *barcodes;
    const char *fonts;
    uint8_t extra_bytes[3];
    int32_t resolution;
    float motion_unit;
    float second_unit;
    uint8_t flag;
    float unit;
};

struct norvik_model_brief_info {
    int32_t id;
    const char *model_name;
    const char *description;
    int32_t width;
};

int model_set_properties(const norvik_model_brief *row, norvik_printer_model *model);

// Each creator returns a record through out, to be released with norvik_printer_model_destroy; a
// nonzero result is a library error code, which the options reader passes to msgerrno and then
// ends the job.
int norvik_printer_model_creator(int id, norvik_printer_model **out);
int norvik_printer_model_creator2(const char *model_name, norvik_printer_model **out);
int norvik_printer_model_creator_by_identity(const char *identity, norvik_printer_model **out);
int norvik_printer_model_destroy(norvik_printer_model *model);
// These two fill a record the caller owns instead of returning a new one.
int norvik_printer_model_get_by_id(int id, norvik_printer_model *model);
int norvik_printer_model_get_by_name(const char *model_name, norvik_printer_model *model);

const norvik_model_brief *norvik_printer_model_brief_find_by_id(int id);
const norvik_model_brief *norvik_printer_model_brief_find_by_name(const char *model_name);
const norvik_model_brief *norvik_printer_model_brief_find_by_identity(const char *identity);
int norvik_printer_model_brief_find_by_id2(int id, norvik_model_brief_info *out);

int norvik_printer_model_get_info_by_id(int id, const char **model_name, int *type, int *width);
int norvik_printer_model_get_info_by_name(const char *model_name, int *type, int *width);

int norvik_printer_model_get_manufacture_modelnames(const char *manufacturer, char *buffer, int capacity, int *total);
int norvik_printer_model_get_manufacture_modelnames_wchar(const char *manufacturer, wchar_t *buffer, int capacity, int *total);

// Property keys and kinds of the getters.
enum { NORVIK_PROP_ID = 1, NORVIK_PROP_NAME = 2, NORVIK_PROP_CAPS6 = 129, NORVIK_PROP_CODEPAGE = 130 };
enum { NORVIK_KIND_BYTE = 1, NORVIK_KIND_TEXT = 2, NORVIK_KIND_INT = 3 };

// key is one of the NORVIK_PROP_* values; *kind reports a NORVIK_KIND_* value, and the value is
// written to buffer, up to capacity.
int norvik_printer_model_get_property(const norvik_printer_model *model, int key, int *kind, void *buffer, int capacity, int *length);
int norvik_printer_model_get_property_wchar(const norvik_printer_model *model, int key, int *kind, wchar_t *buffer, int capacity, int *length);
int norvik_printer_model_id_get_property(int id, int key, int *kind, void *buffer, int capacity, int *length);
int norvik_printer_model_id_get_property_wchar(int id, int key, int *kind, wchar_t *buffer, int capacity, int *length);
void norvik_printer_model_detach(void);

struct norvik_dev_state {
    int32_t spare;
    int32_t blank_counter; // lines print_blank did not send
    int32_t lastStripBlanksHeight;
    int32_t left_margin; // the band path's margin in force on the printer (bytes)
};

struct norvik_printer_dev {
    norvik_dev_options *devOptions;
    norvik_dev_state *state;
    uint8_t *render_buffer;
    size_t render_buffer_size;
    uint8_t *data_buffer;
    size_t data_buffer_size;
};

// A page width of 0 in the options is refused here with its own message, which is why the page
// size step writes 0 for a size it cannot convert.
int norvik_printer_dev_creator(const char *option_text, norvik_printer_dev **out);
int norvik_printer_dev_destroy(norvik_printer_dev *dev);
