// Lookups over the model table and the model property records.
#include <cstdlib>
#include <cstring>
#include <string>

#include "norvik_model.h"
#include "norvik_msg.h"

namespace {
// Every record's barcodes field points at this one array rather than a copy, so the text lives as
// long as the program and callers must not free or change it.
const char default_barcodes[] = "UPC-A,UPC-E,EAN8,EAN13,CODE39,ITF,CODEBAR,CODE128,CODE93,QRCODE";
// The font list is shared by pointer in the same way as default_barcodes; each group ends in ';'
// and its fields are separated by commas.
const char default_fonts[] = "A,12,24,242,311,318,437,720,850,860,863,865,866,852,858;"
                             "B,9,17,242,311,318,437,850,860,863,865,866,852,858,1252;";

// Per-id differences from the defaults; ids not listed keep the defaults.
struct model_quirk {
    // Lists with fewer than nine ids are padded with zeros, and find_quirk skips zeros, so id 0
    // never matches a quirk.
    int ids[9];
    int capability_bytes[6]; // -1 keeps the default byte
    const char *codepage; // null keeps the default
    float motion_unit; // 0 keeps the default
    int flag; // -1 keeps the default
    bool known; // listed ids are known even when nothing changes
};

// No id appears in two entries, so the order of the entries does not matter. Example: id 4099
// (0x1003) gets capability bytes {1,24,2,3,1,1}, code page "576,936" and motion unit 0.0625, and
// keeps flag 0.
const model_quirk model_quirks[] = {
    {{4097}, {1, 23, 2, 3, 1, 1}, "576,936", 0.0625f, -1, true},
    {{4098, 4100, 4101, 4102}, {1, 22, 2, 3, 1, 1}, "576,936", 0.0625f, -1, true},
    {{4099}, {1, 24, 2, 3, 1, 1}, "576,936", 0.0625f, -1, true},
    {{4113, 4114, 4115, 4129}, {-1, -1, -1, 3, -1, -1}, nullptr, 0, -1, true},
    {{4353}, {-1, -1, -1, -1, -1, -1}, nullptr, 0, 1, true},
    {{4354, 4355, 4497, 12832}, {-1, -1, -1, -1, -1, 1}, nullptr, 0, -1, true},
    {{5441, 5474}, {-1, -1, 5, -1, -1, 1}, nullptr, 0, -1, true},
    {{6485, 6486}, {1, 5, 5, 3, -1, -1}, nullptr, 0.0625f, -1, true},
    {{4356, 4401, 4433, 5921, 5925, 12546, 12547, 38401, 38402}, {-1, -1, -1, -1, -1, -1}, nullptr, 0, -1, true},
};

// A linear scan over every slot of every entry; null means the id gets only the defaults.
const model_quirk *find_quirk(int id)
{
    for (const model_quirk &q : model_quirks)
        for (int listed : q.ids)
            if (listed != 0 && listed == id)
                return &q;
    return nullptr;
}

// A null on either side never matches, so a null name or identity finds no row instead of reaching
// strcmp.
bool same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

// Returns the index of the first row, in table order, that satisfies match, or -1 when none does;
// every caller treats -1 as "no such model".
template <typename Match> int find_row(Match match)
{
    for (int i = 0; i < NORVIK_MODEL_ROWS; ++i)
        if (match(model_brief_table[i]))
            return i;
    return -1;
}

// When several rows share an id, this is the first of them, e.g. 0x1001 gives index 0, the
// "Tern58" row.
int row_by_id(int id) { return find_row([id](const norvik_model_brief &r) { return r.id == id; }); }
int row_by_name(const char *name) { return find_row([name](const norvik_model_brief &r) { return same(r.model_name, name); }); }
int row_by_identity(const char *identity) { return find_row([identity](const norvik_model_brief &r) { return same(r.identity, identity); }); }

// Turns -1 into null; any other index gives a pointer into the constant table, which callers must
// not free.
const norvik_model_brief *row_pointer(int index) { return index < 0 ? nullptr : &model_brief_table[index]; }

// Allocates a zeroed record and fills it from the row. The caller owns the result and releases it
// with norvik_printer_model_destroy. *out is cleared first, so every failure leaves it null.
int create_from_row(int index, norvik_printer_model **out)
{
    if (!out)
        return NORVIK_ERR_PARAM;
    *out = nullptr;
    if (index < 0)
        return NORVIK_ERR_MODEL;
    auto *model = static_cast<norvik_printer_model *>(calloc(1, sizeof(norvik_printer_model)));
    if (!model)
        return NORVIK_ERR_MEMORY;
    model_set_properties(&model_brief_table[index], model); // an unlisted id still gets the defaults
    *out = model;
    return 0;
}

// Refills a record in place. The record must already carry NORVIK_MODEL_TAG from an earlier
// model_set_properties, so a merely zeroed struct is refused. Because the result of
// model_set_properties is not checked, an id with no quirk still returns 0.
int fill_from_row(int index, norvik_printer_model *model)
{
    if (!model || model->tag != NORVIK_MODEL_TAG)
        return NORVIK_ERR_PARAM;
    if (index < 0)
        return NORVIK_ERR_MODEL;
    model_set_properties(&model_brief_table[index], model);
    return 0;
}

// Heap records filled by cached_model and freed by norvik_printer_model_detach. Only the slot of
// the first row of each id is ever filled, because row_by_id always picks that row.
norvik_printer_model *models_table[NORVIK_MODEL_ROWS];
} // namespace

// Clears the whole record, copies the row, applies the defaults, and then applies the id's quirk.
// The strings point into the table or the static arrays above and are not copied. NORVIK_ERR_MODEL
// means the id has no quirk, but by then the record is already complete with defaults.
int model_set_properties(const norvik_model_brief *row, norvik_printer_model *model)
{
    if (!row || !model)
        return NORVIK_ERR_PARAM;
    *model = norvik_printer_model{};
    model->tag = NORVIK_MODEL_TAG;
    model->id = row->id;
    model->manufacturer = row->manufacturer;
    model->model_name = row->model_name;
    model->identity = row->identity;
    model->description = row->description;
    // Puts the low byte of the id into bits 16–23 above the row's class word. Example: Tern58,
    // class 1, id 0x1001 gives 0x00010001; Heron80, class 4353 (0x1101), id 0x1541 gives
    // 0x00411101.
    model->type = static_cast<int32_t>(static_cast<uint32_t>(row->type) | ((static_cast<uint32_t>(row->id) & 0xFFu) << 16));
    model->width = row->width;
    model->capability1 = row->capability1;
    model->capability2 = row->capability2;
    // Only byte 2 is non-zero by default; each quirk may override any of the six bytes one at a
    // time.
    const uint8_t default_bytes[6] = {0, 0, 2, 0, 0, 0};
    memcpy(model->capability_bytes, default_bytes, sizeof default_bytes);
    // The empty default means a code page property reports length 0 unless a quirk sets one.
    model->codepage = "";
    model->barcodes = default_barcodes;
    model->fonts = default_fonts;
    model->extra_bytes[0] = 1;
    model->extra_bytes[1] = 1;
    model->extra_bytes[2] = 8;
    model->resolution = 203;
    model->motion_unit = 0.125f;
    model->second_unit = 0.125f;
    model->flag = 0;
    model->unit = row->unit;

    const model_quirk *quirk = find_quirk(row->id);
    if (!quirk)
        return NORVIK_ERR_MODEL;
    // Entries of -1 are skipped; any value kept is stored as one byte.
    for (int i = 0; i < 6; ++i)
        if (quirk->capability_bytes[i] >= 0)
            model->capability_bytes[i] = static_cast<uint8_t>(quirk->capability_bytes[i]);
    if (quirk->codepage)
        model->codepage = quirk->codepage;
    if (quirk->motion_unit != 0)
        model->motion_unit = quirk->motion_unit;
    if (quirk->flag >= 0)
        model->flag = static_cast<uint8_t>(quirk->flag);
    return 0;
}

// The three creators differ only in which column picks the row; an unmatched key gives
// NORVIK_ERR_MODEL and a null *out.
int norvik_printer_model_creator(int id, norvik_printer_model **out) { return create_from_row(row_by_id(id), out); }
int norvik_printer_model_creator2(const char *model_name, norvik_printer_model **out) { return create_from_row(row_by_name(model_name), out); }
int norvik_printer_model_creator_by_identity(const char *identity, norvik_printer_model **out)
{
    return create_from_row(row_by_identity(identity), out);
}

// Only the struct itself is freed; the strings it points at are static.
int norvik_printer_model_destroy(norvik_printer_model *model)
{
    if (!model)
        return NORVIK_ERR_HANDLE;
    free(model);
    return 0;
}

int norvik_printer_model_get_by_id(int id, norvik_printer_model *model) { return fill_from_row(row_by_id(id), model); }
int norvik_printer_model_get_by_name(const char *model_name, norvik_printer_model *model) { return fill_from_row(row_by_name(model_name), model); }

const norvik_model_brief *norvik_printer_model_brief_find_by_id(int id) { return row_pointer(row_by_id(id)); }
const norvik_model_brief *norvik_printer_model_brief_find_by_name(const char *model_name) { return row_pointer(row_by_name(model_name)); }
const norvik_model_brief *norvik_printer_model_brief_find_by_identity(const char *identity) { return row_pointer(row_by_identity(identity)); }

// Unlike the other id lookups, this scans the whole table. For 0x1001 it reports Tern58-POS, while
// norvik_printer_model_brief_find_by_id reports Tern58. An unknown id still returns 0 and leaves
// *out untouched.
int norvik_printer_model_brief_find_by_id2(int id, norvik_model_brief_info *out)
{
    if (!out)
        return NORVIK_ERR_PARAM;
    for (const norvik_model_brief &row : model_brief_table) {
        if (row.id == id) // the last matching row wins
            *out = {row.id, row.model_name, row.description, row.width};
    }
    return 0;
}

// type is the row's plain class word, without the id byte that model_set_properties adds. Any out
// pointer may be null to skip that value.
int norvik_printer_model_get_info_by_id(int id, const char **model_name, int *type, int *width)
{
    const norvik_model_brief *row = norvik_printer_model_brief_find_by_id(id);
    if (!row)
        return NORVIK_ERR_MODEL;
    if (model_name)
        *model_name = row->model_name;
    if (type)
        *type = row->type;
    if (width)
        *width = row->width;
    return 0;
}

int norvik_printer_model_get_info_by_name(const char *model_name, int *type, int *width)
{
    const norvik_model_brief *row = norvik_printer_model_brief_find_by_name(model_name);
    if (!row)
        return NORVIK_ERR_MODEL;
    if (type)
        *type = row->type;
    if (width)
        *width = row->width;
    return 0;
}

// Writes each matching name followed by a tab, then a terminator. *total counts only name
// characters, including names that did not fit. Example: capacity 10 with "Tern58" and "Tern58-B"
// gives "Tern58\t" and total 14. Returns NORVIK_ERR_PARAM when the name lengths add up to zero.
int norvik_printer_model_get_manufacture_modelnames(const char *manufacturer, char *buffer, int capacity, int *total)
{
    long long sum = 0;
    size_t used = 0;
    // With no buffer or a capacity of zero or less, nothing is written and only *total is
    // computed.
    const size_t room = buffer && capacity > 0 ? static_cast<size_t>(capacity) : 0;
    bool full = false; // once a name does not fit the list stops: a clean prefix, no gaps
    for (const norvik_model_brief &row : model_brief_table) {
        if (!same(row.manufacturer, manufacturer))
            continue;
        const size_t length = strlen(row.model_name);
        sum += static_cast<long long>(length);
        if (!full && used + length + 2 <= room) { // name, tab and the terminator
            memcpy(buffer + used, row.model_name, length);
            used += length;
            buffer[used++] = '\t';
        } else {
            full = true;
        }
    }
    // There is always room here, because each append reserved two bytes beyond the name.
    if (room)
        buffer[used] = '\0';
    if (total)
        *total = static_cast<int>(sum);
    return sum == 0 ? NORVIK_ERR_PARAM : 0;
}

int norvik_printer_model_get_manufacture_modelnames_wchar(const char *manufacturer, wchar_t *buffer, int capacity, int *total)
{
    // The narrow list is cut at the same number of characters the wide buffer holds. The result of
    // the count-only case (no buffer) is returned before any widening.
    std::string narrow(capacity > 0 ? static_cast<size_t>(capacity) : 0, '\0');
    int rc = norvik_printer_model_get_manufacture_modelnames(manufacturer, narrow.data(), capacity, total);
    if (rc != 0 || !buffer || capacity <= 0)
        return rc;
    int count = 0;
    return a2w(buffer, capacity, narrow.c_str(), 0, NORVIK_LANG_ENGLISH, &count);
}

// Either buffer or length must be given; with no buffer, only the length and kind come back. Text
// is copied with no terminator and cut at capacity, while *length keeps the full length, so
// *length > capacity means the text was truncated.
int norvik_printer_model_get_property(const norvik_printer_model *model, int key, int *kind, void *buffer, int capacity, int *length)
{
    if (!model || model->tag != NORVIK_MODEL_TAG || !kind || (!buffer && !length) || (buffer && capacity <= 0))
        return NORVIK_ERR_PARAM;
    auto *out = static_cast<uint8_t *>(buffer);
    const size_t room = buffer ? static_cast<size_t>(capacity) : 0;
    auto put_text = [&](const char *text) {
        const size_t n = strlen(text);
        if (out)
            memcpy(out, text, n < room ? n : room);
        *kind = NORVIK_KIND_TEXT;
        if (length)
            *length = static_cast<int>(n);
    };
    switch (key) {
    // The id is written as four little-endian bytes, cut at capacity: with capacity 2 only the low
    // two bytes land, while *length still says 4.
    case NORVIK_PROP_ID: {
        const uint32_t id = static_cast<uint32_t>(model->id);
        for (size_t i = 0; i < 4 && i < room; ++i)
            out[i] = static_cast<uint8_t>(id >> (8 * i));
        *kind = NORVIK_KIND_INT;
        if (length)
            *length = 4;
        return 0;
    }
    case NORVIK_PROP_NAME:
        put_text(model->model_name);
        return 0;
    case NORVIK_PROP_CAPS6:
        if (out)
            out[0] = model->capability_bytes[5];
        *kind = NORVIK_KIND_BYTE;
        if (length)
            *length = 1;
        return 0;
    case NORVIK_PROP_CODEPAGE:
        put_text(model->codepage);
        return 0;
    default:
        return NORVIK_ERR_PARAM;
    }
}

// Names and code pages are widened one character per byte. Other keys are passed on with the
// capacity turned from wide characters into bytes, capped at 0x7FFFFFFF, so their raw bytes fill
// the wchar_t buffer.
int norvik_printer_model_get_property_wchar(const norvik_printer_model *model, int key, int *kind, wchar_t *buffer, int capacity,
                                            int *length)
{
    if (!model || model->tag != NORVIK_MODEL_TAG || !kind || (!buffer && !length) || (buffer && capacity <= 0))
        return NORVIK_ERR_PARAM;
    if (key != NORVIK_PROP_NAME && key != NORVIK_PROP_CODEPAGE) {
        const long long bytes = static_cast<long long>(capacity) * static_cast<long long>(sizeof(wchar_t));
        return norvik_printer_model_get_property(model, key, kind, buffer, bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes),
                                                 length);
    }
    const char *text = key == NORVIK_PROP_NAME ? model->model_name : model->codepage;
    const size_t n = strlen(text);
    if (buffer) {
        // Model names and code pages are ASCII: widen byte by byte, no terminator.
        for (size_t i = 0; i < n && i < static_cast<size_t>(capacity); ++i)
            buffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    }
    *kind = NORVIK_KIND_TEXT;
    // Reported as twice the character count whatever the size of wchar_t, e.g. 12 for "Tern58".
    if (length)
        *length = static_cast<int>(n * 2);
    return 0;
}

namespace {
// The cached record of the id's row, created on first use; the code when there is none.
int cached_model(int id, norvik_printer_model **model)
{
    const int index = row_by_id(id);
    if (index < 0)
        return NORVIK_ERR_MODEL;
    // If allocation fails, the slot stays null, NORVIK_ERR_MEMORY is returned, and the next call
    // tries again.
    if (!models_table[index])
        create_from_row(index, &models_table[index]);
    *model = models_table[index];
    return *model ? 0 : NORVIK_ERR_MEMORY;
}
} // namespace

// The cached record is reused by every later call for the same id until
// norvik_printer_model_detach.
int norvik_printer_model_id_get_property(int id, int key, int *kind, void *buffer, int capacity, int *length)
{
    norvik_printer_model *model = nullptr;
    const int rc = cached_model(id, &model);
    return rc ? rc : norvik_printer_model_get_property(model, key, kind, buffer, capacity, length);
}

int norvik_printer_model_id_get_property_wchar(int id, int key, int *kind, wchar_t *buffer, int capacity, int *length)
{
    norvik_printer_model *model = nullptr;
    const int rc = cached_model(id, &model);
    return rc ? rc : norvik_printer_model_get_property_wchar(model, key, kind, buffer, capacity, length);
}

// Frees every cached record and nulls its slot, so a later property call builds the record again;
// unused slots hold null, which free ignores.
void norvik_printer_model_detach(void)
{
    for (norvik_printer_model *&model : models_table) {
        free(model);
        model = nullptr;
    }
}
