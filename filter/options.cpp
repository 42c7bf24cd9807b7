// The job options record: built-in defaults, the model, then PPD defaults and job options.
#include <algorithm>
#include <cinttypes>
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
// What a number outside its range does: clamp where the intent is plain (more beeps,
// a darker print), refuse the job where it is not (which cut, which logo).
enum class beyond { clamp, refuse };

struct option_keyword {
    const char *keyword;
    conversion kind;
    size_t field; // offset of the int32 field for the plain conversions
    int32_t min, max; // the printer's range; unused by the PageSize steps
    beyond outside;
};

// Distances in millimetres: a metre of blank paper is already far past any receipt.
constexpr int32_t kMaxFeedMillimetres = 1000;
// Dots per inch a real printer can have; outside this the distances would be nonsense.
constexpr int32_t kMaxResolution = 9600;

#define FIELD(name) offsetof(norvik_dev_options, name)
// Ranges follow the commands the values end up in: the beeper takes fewer than 64 beeps
// and byte-sized times, the pulse time is value × 50 in one byte, a logo key code is
// value + 47 in 32..126, the cut command takes 67 minus 1 or 2.
const option_keyword option_keywords[] = {
    {"Resolution", conversion::resolution, 0, 1, kMaxResolution, beyond::refuse},
    {"PageSize", conversion::page_size_width, 0, 0, 0, beyond::refuse},
    {"PaperType", conversion::integer, FIELD(papertype), 0, 6, beyond::refuse},
    {"PageSize", conversion::page_size_edge, 0, 0, 0, beyond::refuse},
    {"PrintLogo", conversion::integer, FIELD(printlogo), 0, 2, beyond::refuse},
    {"LogoIndex", conversion::integer, FIELD(logoindex), 32 - 47, 126 - 47, beyond::refuse},
    {"LogoAlign", conversion::integer, FIELD(logoalign), 0, 3, beyond::refuse},
    {"BeepControl", conversion::integer, FIELD(beepcontrol), 0, 2, beyond::refuse},
    {"BeepDuration", conversion::integer, FIELD(beepduration), 0, 255, beyond::clamp},
    {"BeepInterval", conversion::integer, FIELD(beepinterval), 0, 255, beyond::clamp},
    {"BeepRepeat", conversion::integer, FIELD(beeptimes), 0, 63, beyond::clamp},
    {"ExternalBeepControl", conversion::integer, FIELD(externalbeepcontrol), 0, 2, beyond::refuse},
    {"ExternalBeepDuration", conversion::integer, FIELD(externalbeepduration), 0, 255 / 50, beyond::clamp},
    {"ExternalBeepInterval", conversion::integer, FIELD(externalbeepinterval), 0, 255 / 50, beyond::clamp},
    {"ExternalBeepRepeat", conversion::integer, FIELD(externalbeeptimes), 0, 63, beyond::clamp},
    {"Drawer1", conversion::integer, FIELD(drawer1), 0, 2, beyond::refuse},
    {"Drawer2", conversion::integer, FIELD(drawer2), 0, 2, beyond::refuse},
    {"BitmapCompression", conversion::integer, FIELD(compression), 0, 1, beyond::refuse},
    {"PaperSaveMode", conversion::integer, FIELD(papersavemode), 0, 3, beyond::refuse},
    {"PaperSaveBottom", conversion::integer, FIELD(papersavebottom), 0, 1, beyond::refuse},
    {"PaperSaveTop", conversion::integer, FIELD(papersavetop), 0, 1, beyond::refuse},
    {"PostPrintAction", conversion::post_print_action, FIELD(postprintaction), 0, 3, beyond::refuse},
    {"FormfeedLength", conversion::integer, FIELD(feeddistance), 0, kMaxFeedMillimetres, beyond::clamp},
    {"CutMode", conversion::integer, FIELD(finalcut), 0, 2, beyond::refuse},
    {"CutPaperLength", conversion::integer, FIELD(cutdistance), 0, kMaxFeedMillimetres, beyond::clamp},
    {"PrintDensity", conversion::density, FIELD(density), 1, 15, beyond::clamp},
};

// The text of the problem that ends the job, for the caller's error().
char failure_text[256];

int32_t &int_field(norvik_dev_options *options, size_t offset)
{
    return *reinterpret_cast<int32_t *>(reinterpret_cast<char *>(options) + offset);
}

// An option value as it may appear in a log line: at most 64 bytes, no control
// characters (a line break would forge a line of the CUPS log protocol).
const char *printable(const char *value, char (&out)[65])
{
    size_t i = 0;
    for (; value[i] && i < sizeof out - 1; ++i)
        out[i] = static_cast<unsigned char>(value[i]) < 0x20 || value[i] == 0x7F ? '?' : value[i];
    out[i] = '\0';
    return out;
}

// Leading decimal integer, saturated far outside every range; *rest is what follows.
bool leading_number(const char *text, int64_t *value, const char **rest)
{
    const char *p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        n = std::min<int64_t>(n * 10 + (*p - '0'), INT64_C(1) << 40);
    *value = negative ? -n : n;
    *rest = p;
    return true;
}

// What may follow a resolution's number: "dpi" or "x<number>dpi", as in PPD choices.
bool dpi_suffix(const char *rest)
{
    if (*rest == 'x') {
        ++rest;
        if (*rest < '0' || *rest > '9')
            return false;
        while (*rest >= '0' && *rest <= '9')
            ++rest;
    }
    return strcmp(rest, "dpi") == 0;
}

// The value of a numeric option: a whole number (Resolution may end in "dpi", as its
// PPD choices do); inside the range as it is, outside clamped with an INFO line or refused.
bool number_in_range(const option_keyword &entry, const char *value, int32_t *out)
{
    char shown[65];
    int64_t n = 0;
    const char *rest = nullptr;
    const bool resolution = entry.kind == conversion::resolution;
    if (!leading_number(value, &n, &rest) || (*rest && !(resolution && dpi_suffix(rest)))) {
        snprintf(failure_text, sizeof failure_text, "invalid %s \"%s\": not a number", entry.keyword, printable(value, shown));
        return false;
    }
    if (n >= entry.min && n <= entry.max) {
        *out = static_cast<int32_t>(n);
        return true;
    }
    if (entry.outside == beyond::refuse) {
        snprintf(failure_text, sizeof failure_text, "invalid %s \"%s\": the printer takes %d to %d", entry.keyword,
                 printable(value, shown), entry.min, entry.max);
        return false;
    }
    *out = n < entry.min ? entry.min : entry.max;
    char line[255];
    snprintf(line, sizeof line, "%s \"%s\" is outside %d to %d; using %d", entry.keyword, printable(value, shown), entry.min,
             entry.max, *out);
    msg(NORVIK_MSG_INFO, line);
    return true;
}

// The leading number of a page size name, as the band height step reads it.
int32_t page_size_number(const char *value)
{
    int64_t n = 0;
    const char *rest = nullptr;
    if (!leading_number(value, &n, &rest))
        return 0;
    return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// False when the value is refused (failure_text says why).
bool apply(const option_keyword &entry, const char *value, ppd_file_t *ppd, norvik_dev_options *o)
{
    int32_t n = 0;
    switch (entry.kind) {
    case conversion::integer:
        if (!number_in_range(entry, value, &n))
            return false;
        int_field(o, entry.field) = n;
        break;
    case conversion::resolution:
        if (!number_in_range(entry, value, &n))
            return false;
        o->resolution = n;
        o->motion_v = o->dot_unit = static_cast<float>(254.0 / n / 10.0);
        break;
    case conversion::page_size_width:
        o->printer_width = page_size_number(value);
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
        if (!number_in_range(entry, value, &n))
            return false;
        o->postprintaction = n;
        if (n == 3)
            o->is_page_cut = 1;
        break;
    case conversion::density:
        if (strcmp(value, "None") == 0) {
            o->density = -1;
        } else {
            if (!number_in_range(entry, value, &n))
                return false;
            o->density = n;
        }
        break;
    }
    return true;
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

bool norvik_render_geometry_ok(const norvik_dev_options *o)
{
    const int64_t width = o->printer_width;
    const int64_t height = o->max_render_height;
    return width > 0 && height > 0 && width <= NORVIK_MAX_LINE_BYTES && width * height <= NORVIK_MAX_RENDER_BYTES;
}

const char *norvik_read_options(ppd_file_t *ppd, const char *option_text, norvik_dev_options *options)
{
    cups_option_t *job_options = nullptr;
    const int job_option_count = option_text ? cupsParseOptions(option_text, 0, &job_options) : 0;
    const char *failure = nullptr;

    const char *model_name = ppd->modelname ? ppd->modelname : "";
    norvik_trace("\tget_options modelname:%s.\n", model_name);
    norvik_printer_model *model = nullptr;
    const int rc = norvik_printer_model_creator2(model_name, &model);
    if (rc != 0) {
        msgerrno(NORVIK_MSG_DEBUG, rc);
        norvik_trace("-wrong ppd modelname!\n");
        cupsFreeOptions(job_option_count, job_options);
        return "wrong ppd modelname!";
    }
    options->model = model->id;
    options->name = model->model_name;
    options->type = model->type;
    options->printer_width = model->width / 8;
    options->motion_v = model->motion_unit;
    norvik_printer_model_destroy(model);

    const char *page_size = nullptr;
    for (const option_keyword &entry : option_keywords) {
        const char *value = cupsGetOption(entry.keyword, job_option_count, job_options);
        if (!value) {
            if (ppd_choice_t *choice = ppdFindMarkedChoice(ppd, entry.keyword))
                value = choice->choice;
        }
        if (!value)
            continue;
        if (entry.kind == conversion::page_size_edge)
            page_size = value;
        if (!apply(entry, value, ppd, options)) {
            failure = failure_text;
            break;
        }
    }
    // Say in words why the device creator is about to refuse the page size.
    if (!failure && page_size && !norvik_render_geometry_ok(options)) {
        char shown[65];
        fprintf(stderr, "ERROR: The printer cannot take page size \"%s\": it is not one of this printer's page sizes\n",
                printable(page_size, shown));
    }
    cupsFreeOptions(job_option_count, job_options);
    return failure;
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
        int line = 0;
        error_cups("ppdOpenFile failed", ppdErrorString(ppdLastError(&line)));
    }
    ppdMarkDefaults(ppd);
    const char *failure = norvik_read_options(ppd, option_text, options);
    ppdClose(ppd);
    if (failure)
        error(failure);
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
