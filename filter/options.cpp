// The job options record: built-in defaults, the model, then PPD defaults and job options.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cups/cups.h>
#include <cups/ppd.h>

#include "norvik_model.h"
#include "norvik_msg.h"
#include "norvik_options.h"

namespace {
enum class conversion { integer, resolution, page_size_width, page_size_edge, post_print_action, density };

struct option_keyword {
    const char *keyword;
    conversion kind;
    size_t field; // offset of the int32 field for the plain conversions
};

#define FIELD(name) offsetof(norvik_dev_options, name)
const option_keyword option_keywords[] = {
    {"Resolution", conversion::resolution, 0},
    {"PageSize", conversion::page_size_width, 0},
    {"PaperType", conversion::integer, FIELD(papertype)},
    {"PageSize", conversion::page_size_edge, 0},
    {"PrintLogo", conversion::integer, FIELD(printlogo)},
    {"LogoIndex", conversion::integer, FIELD(logoindex)},
    {"LogoAlign", conversion::integer, FIELD(logoalign)},
    {"BeepControl", conversion::integer, FIELD(beepcontrol)},
    {"BeepDuration", conversion::integer, FIELD(beepduration)},
    {"BeepInterval", conversion::integer, FIELD(beepinterval)},
    {"BeepRepeat", conversion::integer, FIELD(beeptimes)},
    {"ExternalBeepControl", conversion::integer, FIELD(externalbeepcontrol)},
    {"ExternalBeepDuration", conversion::integer, FIELD(externalbeepduration)},
    {"ExternalBeepInterval", conversion::integer, FIELD(externalbeepinterval)},
    {"ExternalBeepRepeat", conversion::integer, FIELD(externalbeeptimes)},
    {"Drawer1", conversion::integer, FIELD(drawer1)},
    {"Drawer2", conversion::integer, FIELD(drawer2)},
    {"BitmapCompression", conversion::integer, FIELD(compression)},
    {"PaperSaveMode", conversion::integer, FIELD(papersavemode)},
    {"PaperSaveBottom", conversion::integer, FIELD(papersavebottom)},
    {"PostPrintAction", conversion::post_print_action, 0},
    {"FormfeedLength", conversion::integer, FIELD(feeddistance)},
    {"CutMode", conversion::integer, FIELD(finalcut)},
    {"CutPaperLength", conversion::integer, FIELD(cutdistance)},
    {"PrintDensity", conversion::density, 0},
};

// Dots per inch a real printer can have; outside this the distances would be nonsense.
constexpr int kMaxResolution = 9600;

int32_t &int_field(norvik_dev_options *options, size_t offset)
{
    return *reinterpret_cast<int32_t *>(reinterpret_cast<char *>(options) + offset);
}

void apply(const option_keyword &entry, const char *value, ppd_file_t *ppd, norvik_dev_options *o)
{
    switch (entry.kind) {
    case conversion::integer:
        int_field(o, entry.field) = atoi(value);
        break;
    case conversion::resolution: {
        const int dpi = atoi(value);
        if (dpi <= 0 || dpi > kMaxResolution) {
            char line[255];
            snprintf(line, sizeof line, "Resolution \"%.64s\" is out of range (1..%d dpi)", value, kMaxResolution);
            msg(NORVIK_MSG_DEBUG, line);
            error("invalid Resolution");
        }
        o->resolution = dpi;
        o->motion_v = o->dot_unit = static_cast<float>(254.0 / dpi / 10.0);
        break;
    }
    case conversion::page_size_width:
        o->printer_width = atoi(value);
        if (o->printer_width != 0)
            o->max_render_height = 1024 / o->printer_width;
        break;
    case conversion::page_size_edge:
        if (ppd_size_t *size = ppdPageSize(ppd, value)) {
            // resolution × right is a float product, as the printer's own arithmetic has it.
            const float dots = static_cast<float>(o->resolution) * size->right;
            const double bytes = (static_cast<double>(dots) / 72.0 + 7.0) * 0.125;
            // A page size from a broken PPD must not become an out-of-range conversion;
            // 0 makes the device creator refuse it with its message.
            o->printer_width = std::isfinite(bytes) && bytes >= 0 && bytes < 2147483647.0 ? static_cast<int32_t>(bytes) : 0;
        }
        break;
    case conversion::post_print_action:
        o->postprintaction = atoi(value);
        if (o->postprintaction == 3)
            o->is_page_cut = 1;
        break;
    case conversion::density:
        o->density = strcmp(value, "None") == 0 ? -1 : atoi(value);
        break;
    }
}

enum class dump_kind { hex, text, integer, flag, real };
struct dump_line {
    const char *format;
    dump_kind kind;
    size_t field;
};

const dump_line dump_lines[] = {
    {"model            = 0x%x", dump_kind::hex, FIELD(model)},
    {"name             = %s", dump_kind::text, FIELD(name)},
    {"type             = 0x%x", dump_kind::hex, FIELD(type)},
    {"printer_width    = %d bytes", dump_kind::integer, FIELD(printer_width)},
    {"max_render_height= %d", dump_kind::integer, FIELD(max_render_height)},
    {"issupportshiftline= %s", dump_kind::flag, FIELD(issupportshiftline)},
    {"islabelprinter   = %s", dump_kind::flag, FIELD(islabelprinter)},
    {"cut_spacing     = %f", dump_kind::real, FIELD(cut_spacing)},
    {"motion_v        = %f", dump_kind::real, FIELD(motion_v)},
    {"dot_unit         = %f", dump_kind::real, FIELD(dot_unit)},
    {"compression         = %d", dump_kind::integer, FIELD(compression)},
    {"papertype        = %d", dump_kind::integer, FIELD(papertype)},
    {"pagemode         = %s", dump_kind::flag, FIELD(pagemode)},
    {"ticketmode       = %s", dump_kind::flag, FIELD(ticketmode)},
    {"finalcut         = %d", dump_kind::integer, FIELD(finalcut)},
    {"is_page_cut      = %s", dump_kind::flag, FIELD(is_page_cut)},
    {"fwdfeed          = %d", dump_kind::integer, FIELD(fwdfeed)},
    {"backfeed         = %d", dump_kind::integer, FIELD(backfeed)},
    {"speed            = %d", dump_kind::integer, FIELD(speed)},
    {"density          = %d", dump_kind::integer, FIELD(density)},
    {"linespacing      = %d", dump_kind::integer, FIELD(linespacing)},
    {"printlogo        = %d", dump_kind::integer, FIELD(printlogo)},
    {"logoindex        = %d", dump_kind::integer, FIELD(logoindex)},
    {"logoalign        = %d", dump_kind::integer, FIELD(logoalign)},
    {"beepcontrol        = %d", dump_kind::integer, FIELD(beepcontrol)},
    {"beepduration        = %d", dump_kind::integer, FIELD(beepduration)},
    {"beepinterval        = %d", dump_kind::integer, FIELD(beepinterval)},
    {"beeptimes        = %d", dump_kind::integer, FIELD(beeptimes)},
    {"externalbeepcontrol        = %d", dump_kind::integer, FIELD(externalbeepcontrol)},
    {"externalbeepduration        = %d", dump_kind::integer, FIELD(externalbeepduration)},
    {"externalbeepinterval        = %d", dump_kind::integer, FIELD(externalbeepinterval)},
    {"externalbeeptimes        = %d", dump_kind::integer, FIELD(externalbeeptimes)},
    {"drawer1        = %d", dump_kind::integer, FIELD(drawer1)},
    {"drawer2        = %d", dump_kind::integer, FIELD(drawer2)},
    {"postprintaction       =%d", dump_kind::integer, FIELD(postprintaction)},
    {"feeddistance        = %d", dump_kind::integer, FIELD(feeddistance)},
    {"cutdistance        = %d", dump_kind::integer, FIELD(cutdistance)},
    {"papersavemode        = %d", dump_kind::integer, FIELD(papersavemode)},
    {"papersavebottom        = %d", dump_kind::integer, FIELD(papersavebottom)},
};
#undef FIELD
} // namespace

void norvik_options_set_defaults(norvik_dev_options *o)
{
    *o = norvik_dev_options{};
    o->model = 0x1001;
    o->name = nullptr;
    o->type = 0x10001;
    o->printer_width = 48;
    o->max_render_height = 14;
    o->motion_v = 0.0f;
    o->resolution = 203;
    o->dot_unit = static_cast<float>(25.4 / 203);
    o->speed = -1;
    o->density = -1;
    o->linespacing = -1;
    o->beeptimes = 1;
    o->externalbeeptimes = 1;
    o->postprintaction = 2;
    o->cutdistance = -1;
    o->papersavebottom = 1;
}

void get_options(const char *option_text, norvik_dev_options *options)
{
    norvik_trace("+get_options() start.\n");
    const char *ppd_path = getenv("PPD");
    if (!ppd_path) {
        norvik_trace("\tPPD environment variable not set!\n");
        error("PPD environment variable not set");
    }
    norvik_trace("\tget_options PPD:%s.\n", ppd_path);
    ppd_file_t *ppd = ppdOpenFile(ppd_path);
    if (!ppd) {
        norvik_trace("\tppdOpenFile failed!\n");
        error("ppdOpenFile failed");
    }
    ppdMarkDefaults(ppd);
    cups_option_t *job_options = nullptr;
    const int job_option_count = option_text ? cupsParseOptions(option_text, 0, &job_options) : 0;

    const char *model_name = ppd->modelname ? ppd->modelname : "";
    norvik_trace("\tget_options modelname:%s.\n", model_name);
    norvik_printer_model *model = nullptr;
    const int rc = norvik_printer_model_creator2(model_name, &model);
    if (rc != 0) {
        msgerrno(NORVIK_MSG_DEBUG, rc);
        norvik_trace("-wrong ppd modelname!\n");
        error("wrong ppd modelname!");
    }
    options->model = model->id;
    options->name = model->model_name;
    options->type = model->type;
    options->printer_width = model->width / 8;
    options->motion_v = model->motion_unit;
    norvik_printer_model_destroy(model);

    for (const option_keyword &entry : option_keywords) {
        const char *value = cupsGetOption(entry.keyword, job_option_count, job_options);
        if (!value) {
            if (ppd_choice_t *choice = ppdFindMarkedChoice(ppd, entry.keyword))
                value = choice->choice;
        }
        if (value)
            apply(entry, value, ppd, options);
    }

    cupsFreeOptions(job_option_count, job_options);
    ppdClose(ppd);
    msg(NORVIK_MSG_DUMP, option_text ? option_text : "");
    norvik_trace("-get options finished.\n");
    dump_options(options);
}

void dump_options(const norvik_dev_options *o)
{
    msg(NORVIK_MSG_DUMP, "CUPS printing options");
    const char *base = reinterpret_cast<const char *>(o);
    for (const dump_line &line : dump_lines) {
        char text[255];
        const char *field = base + line.field;
        switch (line.kind) {
        case dump_kind::hex:
            snprintf(text, sizeof text, line.format, static_cast<unsigned>(*reinterpret_cast<const int32_t *>(field)));
            break;
        case dump_kind::integer:
            snprintf(text, sizeof text, line.format, *reinterpret_cast<const int32_t *>(field));
            break;
        case dump_kind::text: {
            const char *value = *reinterpret_cast<const char *const *>(field);
            snprintf(text, sizeof text, line.format, value ? value : "");
            break;
        }
        case dump_kind::flag:
            snprintf(text, sizeof text, line.format, *reinterpret_cast<const uint8_t *>(field) ? "YES" : "NO");
            break;
        case dump_kind::real:
            snprintf(text, sizeof text, line.format, static_cast<double>(*reinterpret_cast<const float *>(field)));
            break;
        }
        msg(NORVIK_MSG_DUMP, text);
    }
    norvik_trace("-dump options finished.\n");
}
