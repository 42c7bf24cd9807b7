// Model lookups, property records and getters.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <set>
#include <string>

#include "norvik_model.h"
#include "norvik_msg.h"

namespace {
// The final table row is the catch-all entry; the lookups below expect it to carry id -1 and the
// name "unknown".
const norvik_model_brief &last_row() { return model_brief_table[NORVIK_MODEL_ROWS - 1]; }

// An id of the table that has no per-id properties.
int plain_id()
{
    // The listed ids are the ones given their own property values; the loop returns the first
    // table id that is neither in this set nor -1, so its record must hold only the defaults, and
    // 0 comes back only when no such row exists.
    const std::set<int> listed = {4097, 4098, 4099, 4100, 4101, 4102, 4113, 4114, 4115, 4129, 4353, 4354, 4355, 4497,
                                  12832, 5441, 5474, 6485, 6486, 4356, 4401, 4433, 5921, 5925, 12546, 12547, 38401, 38402};
    for (const auto &row : model_brief_table)
        if (row.id != -1 && !listed.count(row.id))
            return row.id;
    return 0;
}

// Owns a record made by a creator and destroys it when the test scope ends, also after a failed
// ASSERT returns early; a creator that failed leaves p null, and destroying null returns
// NORVIK_ERR_HANDLE, as ModelRecord shows.
struct ModelPtr {
    norvik_printer_model *p = nullptr;
    ~ModelPtr() { norvik_printer_model_destroy(p); }
};
} // namespace

// Rows may share an id, so a lookup by id yields the first row with that id, while the catch-all
// row is reached only by its exact name.
TEST(ModelLookup, ByNameIdAndIdentityFindTheFirstRow)
{
    const norvik_model_brief *unknown = norvik_printer_model_brief_find_by_name("unknown");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown, &last_row());
    EXPECT_EQ(unknown->id, -1);

    for (int i = 0; i < NORVIK_MODEL_ROWS; ++i) {
        const norvik_model_brief &row = model_brief_table[i];
        const norvik_model_brief *by_id = norvik_printer_model_brief_find_by_id(row.id);
        ASSERT_NE(by_id, nullptr);
        // The address can lie before row when an earlier row carries the same id.
        EXPECT_LE(by_id, &row); // first match wins
        EXPECT_EQ(by_id->id, row.id);
        // Identity is compared by content; the table test builds each identity from the
        // manufacturer and a unique model name, so the match must be this row's text.
        EXPECT_EQ(norvik_printer_model_brief_find_by_identity(row.identity)->identity, std::string(row.identity));
    }

    // Exact, case-sensitive comparison.
    std::string upper = model_brief_table[0].model_name;
    // The cast to unsigned char keeps toupper defined for bytes above 0x7F, which would be
    // negative as plain char.
    for (char &c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // If the first name had no lowercase letter, the uppercase copy would equal it and the case
    // check would prove nothing.
    ASSERT_NE(upper, model_brief_table[0].model_name);
    EXPECT_EQ(norvik_printer_model_brief_find_by_name(upper.c_str()), nullptr);
    // The catch-all row too is matched only by its exact lowercase spelling.
    EXPECT_EQ(norvik_printer_model_brief_find_by_name("UNKNOWN"), nullptr);
    // A null name gives a null result rather than a match or a crash.
    EXPECT_EQ(norvik_printer_model_brief_find_by_name(nullptr), nullptr);
    // 0x7FFF is an id no row carries, used as the missing-id probe throughout these tests.
    EXPECT_EQ(norvik_printer_model_brief_find_by_id(0x7FFF), nullptr);
}

// Creating by id, by model name and by identity from the same row must yield identical records.
TEST(ModelRecord, CreatorsFillTheRecordWithTheClassWord)
{
    const norvik_model_brief &row = model_brief_table[0];
    ModelPtr a, b, c;
    ASSERT_EQ(norvik_printer_model_creator(row.id, &a.p), 0);
    ASSERT_EQ(norvik_printer_model_creator2(row.model_name, &b.p), 0);
    ASSERT_EQ(norvik_printer_model_creator_by_identity(row.identity, &c.p), 0);
    for (norvik_printer_model *m : {a.p, b.p, c.p}) {
        EXPECT_EQ(m->tag, NORVIK_MODEL_TAG);
        EXPECT_EQ(m->id, row.id);
        EXPECT_STREQ(m->model_name, row.model_name);
        // The record's type is the class word: the row's type with the low byte of the id in bits
        // 16 to 23; for id 0x1001 and type 1 that is 1 | 0x01 << 16 = 0x10001.
        EXPECT_EQ(m->type, row.type | ((row.id & 0xFF) << 16));
        EXPECT_EQ(m->width, row.width);
        EXPECT_EQ(m->capability1, row.capability1);
        EXPECT_EQ(m->capability2, row.capability2);
        EXPECT_EQ(m->unit, row.unit);
    }

    // The pointer is preset to a non-null value that is never dereferenced, so finding null
    // afterwards proves the creator cleared it on failure.
    norvik_printer_model *out = reinterpret_cast<norvik_printer_model *>(0x1);
    EXPECT_EQ(norvik_printer_model_creator(0x7FFF, &out), NORVIK_ERR_MODEL);
    EXPECT_EQ(out, nullptr); // cleared first
    out = reinterpret_cast<norvik_printer_model *>(0x1);
    EXPECT_EQ(norvik_printer_model_creator2("no such printer", &out), NORVIK_ERR_MODEL);
    EXPECT_EQ(out, nullptr);
    // Destroying a null record is reported as a bad handle rather than ignored.
    EXPECT_EQ(norvik_printer_model_destroy(nullptr), NORVIK_ERR_HANDLE);
}

// Each case gives an id's expected six capability bytes, code page list, motion unit and flag; the
// last case uses an id without its own values, so it expects the defaults.
TEST(ModelRecord, PerIdProperties)
{
    struct Case {
        int id;
        uint8_t bytes[6];
        const char *codepage;
        float motion;
        uint8_t flag;
    };
    const Case cases[] = {
        {4097, {1, 23, 2, 3, 1, 1}, "576,936", 0.0625f, 0},
        {4100, {1, 22, 2, 3, 1, 1}, "576,936", 0.0625f, 0},
        {4099, {1, 24, 2, 3, 1, 1}, "576,936", 0.0625f, 0},
        {4129, {0, 0, 2, 3, 0, 0}, "", 0.125f, 0},
        {4353, {0, 0, 2, 0, 0, 0}, "", 0.125f, 1},
        {12832, {0, 0, 2, 0, 0, 1}, "", 0.125f, 0},
        {5474, {0, 0, 5, 0, 0, 1}, "", 0.125f, 0},
        {6486, {1, 5, 5, 3, 0, 0}, "", 0.0625f, 0},
        {38402, {0, 0, 2, 0, 0, 0}, "", 0.125f, 0},
        {plain_id(), {0, 0, 2, 0, 0, 0}, "", 0.125f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        ModelPtr m;
        ASSERT_EQ(norvik_printer_model_creator(c.id, &m.p), 0);
        // Comparing as byte strings of length 6 checks all six bytes at once, zero bytes included.
        EXPECT_EQ(std::basic_string<uint8_t>(m.p->capability_bytes, 6), std::basic_string<uint8_t>(c.bytes, 6));
        EXPECT_STREQ(m.p->codepage, c.codepage);
        // Exact float equality holds here because 0.0625 and 0.125 are powers of two and are
        // stored exactly.
        EXPECT_EQ(m.p->motion_unit, c.motion);
        // The remaining expectations are the same for every id, listed ones and the plain one
        // alike.
        EXPECT_EQ(m.p->second_unit, 0.125f);
        EXPECT_EQ(m.p->flag, c.flag);
        EXPECT_EQ(m.p->resolution, 203);
        EXPECT_EQ(m.p->extra_bytes[2], 8);
        EXPECT_STREQ(m.p->barcodes, "UPC-A,UPC-E,EAN8,EAN13,CODE39,ITF,CODEBAR,CODE128,CODE93,QRCODE");
    }
    // An id outside the per-id list is reported, yet the record is filled with the defaults.
    norvik_model_brief odd = model_brief_table[0];
    // The class word then takes this id's low byte 0x77, giving type | 0x770000, as the last check
    // expects.
    odd.id = 0x7777;
    // Zero-initialising makes every checked field start at 0, so the tag, byte and unit seen
    // afterwards were written by the call.
    norvik_printer_model m{};
    EXPECT_EQ(model_set_properties(&odd, &m), NORVIK_ERR_MODEL);
    EXPECT_EQ(m.tag, NORVIK_MODEL_TAG);
    EXPECT_EQ(m.capability_bytes[2], 2);
    EXPECT_EQ(m.motion_unit, 0.125f);
    EXPECT_EQ(m.type, odd.type | (0x77 << 16));
}

// The get functions fill a record owned by the caller and require its tag to equal
// NORVIK_MODEL_TAG already: a zeroed record is refused with NORVIK_ERR_PARAM, just like a null
// one.
TEST(ModelRecord, FillCallersRecordNeedsAValidTag)
{
    const norvik_model_brief &row = model_brief_table[3];
    norvik_printer_model m{};
    EXPECT_EQ(norvik_printer_model_get_by_id(row.id, &m), NORVIK_ERR_PARAM);
    EXPECT_EQ(norvik_printer_model_get_by_id(row.id, nullptr), NORVIK_ERR_PARAM);
    m.tag = NORVIK_MODEL_TAG;
    // Once the tag is valid, an unknown id is reported as a model error instead.
    EXPECT_EQ(norvik_printer_model_get_by_id(0x7FFF, &m), NORVIK_ERR_MODEL);
    ASSERT_EQ(norvik_printer_model_get_by_name(row.model_name, &m), 0);
    EXPECT_EQ(m.id, row.id);
    // A failed name lookup after a successful one still reports the model error.
    EXPECT_EQ(norvik_printer_model_get_by_name("nope", &m), NORVIK_ERR_MODEL);
}

// Unlike find_by_id, which returns the first row with an id, find_by_id2 copies its fields from
// the last such row.
TEST(ModelBrief, FindById2CopiesTheLastRowWithThatId)
{
    const int id = model_brief_table[0].id;
    const norvik_model_brief *last = nullptr;
    // The loop keeps overwriting last, so it ends at the final row with the id.
    for (const auto &row : model_brief_table)
        if (row.id == id)
            last = &row;
    norvik_model_brief_info info{};
    EXPECT_EQ(norvik_printer_model_brief_find_by_id2(id, &info), 0);
    EXPECT_EQ(info.model_name, last->model_name);
    EXPECT_EQ(info.description, last->description);
    EXPECT_EQ(info.width, last->width);

    // The info is prefilled so the test can see that an unknown id returns 0 while leaving every
    // field as it was.
    norvik_model_brief_info untouched{42, "keep", "keep", 7};
    EXPECT_EQ(norvik_printer_model_brief_find_by_id2(0x7FFF, &untouched), 0);
    EXPECT_EQ(untouched.id, 42);
    // A null destination is refused with NORVIK_ERR_PARAM.
    EXPECT_EQ(norvik_printer_model_brief_find_by_id2(id, nullptr), NORVIK_ERR_PARAM);
}

// Row 5 may share its id with an earlier row, so the name is compared with the first match by id;
// EXPECT_EQ on char pointers compares addresses, so the returned name must point into the table.
TEST(ModelBrief, InfoByIdAndName)
{
    const norvik_model_brief &row = model_brief_table[5];
    const char *name = nullptr;
    int type = 0, width = 0;
    ASSERT_EQ(norvik_printer_model_get_info_by_id(row.id, &name, &type, &width), 0);
    EXPECT_EQ(norvik_printer_model_brief_find_by_id(row.id)->model_name, name);
    // By name the function reports the type as stored in the row, not the class word of the
    // record.
    ASSERT_EQ(norvik_printer_model_get_info_by_name(row.model_name, &type, &width), 0);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(width, row.width);
    EXPECT_EQ(norvik_printer_model_get_info_by_id(0x7FFF, &name, &type, &width), NORVIK_ERR_MODEL);
    EXPECT_EQ(norvik_printer_model_get_info_by_name("nope", &type, &width), NORVIK_ERR_MODEL);
}

// The expected list holds the names of the Norvik rows in table order, each followed by a tab,
// while the sum counts only name bytes; names "A1" and "B22" would give "A1\tB22\t" and a total of
// 5.
TEST(ModelNames, ByManufacturerWithAFullAndAShortBuffer)
{
    std::string expected;
    int sum = 0;
    for (const auto &row : model_brief_table) {
        if (std::string(row.manufacturer) == "Norvik") {
            expected += std::string(row.model_name) + "\t";
            sum += static_cast<int>(strlen(row.model_name));
        }
    }
    ASSERT_GT(sum, 0);
    // One byte beyond the expected text leaves room for the terminator; the x filler means the
    // c_str() read stops only at a terminator the function wrote.
    std::string big(expected.size() + 1, 'x');
    int total = 0;
    ASSERT_EQ(norvik_printer_model_get_manufacture_modelnames("Norvik", big.data(), static_cast<int>(big.size()), &total), 0);
    EXPECT_EQ(std::string(big.c_str()), expected);
    EXPECT_EQ(total, sum);

    // Too small for everything: the names that fit, still the full total and success.
    char small[16];
    // The x filler shows whether a terminator was written inside the 16 bytes.
    memset(small, 'x', sizeof small);
    total = 0;
    ASSERT_EQ(norvik_printer_model_get_manufacture_modelnames("Norvik", small, sizeof small, &total), 0);
    EXPECT_EQ(total, sum);
    EXPECT_LT(strlen(small), sizeof small);
    // rfind at position 0 succeeds only when expected starts with small, so the short result is a
    // prefix of the full list.
    EXPECT_EQ(expected.rfind(small, 0), 0u) << small; // a prefix made of whole names
    if (small[0]) {
        // Ending on a tab shows that no name was cut in half.
        EXPECT_EQ(small[strlen(small) - 1], '\t');
    }

    // An unknown manufacturer fails with -1 and resets total to 0 from its earlier value.
    EXPECT_EQ(norvik_printer_model_get_manufacture_modelnames("Nobody", big.data(), static_cast<int>(big.size()), &total), -1);
    EXPECT_EQ(total, 0);

    // The wide result must hold each narrow character widened, which the comparison builds from
    // the bytes of expected.
    std::wstring wide(expected.size() + 1, L'x');
    ASSERT_EQ(norvik_printer_model_get_manufacture_modelnames_wchar("Norvik", wide.data(), static_cast<int>(wide.size()), &total), 0);
    EXPECT_EQ(std::wstring(wide.c_str()), std::wstring(expected.begin(), expected.end()));
}

// Properties are read by key into a caller buffer, with the kind and the full length reported
// apart from what fits.
TEST(ModelProperty, KeysKindsAndLengths)
{
    const norvik_model_brief &row = model_brief_table[0];
    ModelPtr m;
    ASSERT_EQ(norvik_printer_model_creator(4097, &m.p), 0);
    int kind = 0, length = 0;
    uint8_t buffer[64];

    memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(norvik_printer_model_get_property(m.p, NORVIK_PROP_ID, &kind, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(kind, NORVIK_KIND_INT);
    EXPECT_EQ(length, 4);
    // Model 4097 is 0x1001, so its id property is the four bytes 01 10 00 00, lowest byte first;
    // the 0xEE filler in the fifth byte shows nothing more was written.
    EXPECT_EQ(std::basic_string<uint8_t>(buffer, 5), (std::basic_string<uint8_t>{0x01, 0x10, 0x00, 0x00, 0xEE}));

    memset(buffer, 0xEE, sizeof buffer);
    // With capacity 2 only two bytes of the id are copied, and the filler after them survives.
    ASSERT_EQ(norvik_printer_model_get_property(m.p, NORVIK_PROP_ID, &kind, buffer, 2, &length), 0);
    EXPECT_EQ(buffer[1], 0x10);
    EXPECT_EQ(buffer[2], 0xEE); // fewer bytes for a smaller capacity

    memset(buffer, 0xEE, sizeof buffer);
    // A name longer than the capacity is cut to 3 bytes with no terminator, while length still
    // gives the full name length.
    ASSERT_EQ(norvik_printer_model_get_property(m.p, NORVIK_PROP_NAME, &kind, buffer, 3, &length), 0);
    EXPECT_EQ(kind, NORVIK_KIND_TEXT);
    EXPECT_EQ(length, static_cast<int>(strlen(m.p->model_name)));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 3), std::string(m.p->model_name).substr(0, 3));
    EXPECT_EQ(buffer[3], 0xEE); // no terminator past the capacity

    ASSERT_EQ(norvik_printer_model_get_property(m.p, NORVIK_PROP_CAPS6, &kind, buffer, 1, &length), 0);
    EXPECT_EQ(kind, NORVIK_KIND_BYTE);
    EXPECT_EQ(length, 1);
    // The value 1 matches the first of 4097's capability bytes in PerIdProperties.
    EXPECT_EQ(buffer[0], 1);

    ASSERT_EQ(norvik_printer_model_get_property(m.p, NORVIK_PROP_CODEPAGE, &kind, buffer, sizeof buffer, &length), 0);
    // Length counts the code page text without a terminator: "576,936" gives 7.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), static_cast<size_t>(length)), "576,936");

    // Length only, without a buffer.
    length = 0;
    // A null buffer with capacity 0 is accepted as a length query; RefusesBadArguments shows that
    // zero capacity with a buffer is refused.
    ASSERT_EQ(norvik_printer_model_get_property(m.p, NORVIK_PROP_CODEPAGE, &kind, nullptr, 0, &length), 0);
    EXPECT_EQ(length, 7);

    wchar_t wide[16];
    ASSERT_EQ(norvik_printer_model_get_property_wchar(m.p, NORVIK_PROP_CODEPAGE, &kind, wide, 16, &length), 0);
    // The wide variant reports 2 per character, so the seven characters give 14.
    EXPECT_EQ(length, 14);
    EXPECT_EQ(std::wstring(wide, 7), L"576,936");
    (void)row;
}

// For every key, -1 comes back for a wrong tag, a null record, a null kind, a null buffer without
// a length pointer or zero capacity; key 3 is refused even with valid arguments.
TEST(ModelProperty, RefusesBadArguments)
{
    ModelPtr m;
    ASSERT_EQ(norvik_printer_model_creator(4097, &m.p), 0);
    int kind = 0, length = 0;
    uint8_t buffer[8];
    wchar_t wide[8];
    for (int key : {NORVIK_PROP_ID, NORVIK_PROP_NAME, NORVIK_PROP_CAPS6, NORVIK_PROP_CODEPAGE}) {
        SCOPED_TRACE(key);
        // The copy differs from a valid record only in its tag, so the tag alone explains the
        // failure.
        norvik_printer_model bad = *m.p;
        bad.tag = 121;
        EXPECT_EQ(norvik_printer_model_get_property(&bad, key, &kind, buffer, 8, &length), -1);
        EXPECT_EQ(norvik_printer_model_get_property_wchar(&bad, key, &kind, wide, 8, &length), -1);
        EXPECT_EQ(norvik_printer_model_get_property(nullptr, key, &kind, buffer, 8, &length), -1);
        EXPECT_EQ(norvik_printer_model_get_property(m.p, key, nullptr, buffer, 8, &length), -1);
        EXPECT_EQ(norvik_printer_model_get_property(m.p, key, &kind, nullptr, 8, nullptr), -1);
        EXPECT_EQ(norvik_printer_model_get_property(m.p, key, &kind, buffer, 0, &length), -1);
    }
    EXPECT_EQ(norvik_printer_model_get_property(m.p, 3, &kind, buffer, 8, &length), -1);
}

// The by-id getters cache a record per id: the first round creates it and the second must reuse it
// with the same result.
TEST(ModelProperty, ByIdThroughTheCache)
{
    int kind = 0, length = 0;
    char name[64] = {};
    const norvik_model_brief *row = norvik_printer_model_brief_find_by_id(4353);
    ASSERT_NE(row, nullptr);
    for (int round = 0; round < 2; ++round) { // created once, then reused
        ASSERT_EQ(norvik_printer_model_id_get_property(4353, NORVIK_PROP_NAME, &kind, name, sizeof name, &length), 0);
        EXPECT_EQ(std::string(name, static_cast<size_t>(length)), row->model_name);
    }
    wchar_t wide[64] = {};
    ASSERT_EQ(norvik_printer_model_id_get_property_wchar(4353, NORVIK_PROP_NAME, &kind, wide, 64, &length), 0);
    // The wide length is twice the narrow name length, matching the count of 2 per character of
    // the wide property getter.
    EXPECT_EQ(length, 2 * static_cast<int>(strlen(row->model_name)));
    // An unknown id fails with NORVIK_ERR_MODEL even through the cache.
    EXPECT_EQ(norvik_printer_model_id_get_property(0x7FFF, NORVIK_PROP_NAME, &kind, name, sizeof name, &length), NORVIK_ERR_MODEL);
    norvik_printer_model_detach(); // frees the cache; the sanitizer build checks nothing leaks
    // After a detach the next call must build the record again.
    ASSERT_EQ(norvik_printer_model_id_get_property(4353, NORVIK_PROP_ID, &kind, name, sizeof name, &length), 0);
    // Detaching again leaves nothing cached for later tests.
    norvik_printer_model_detach();
}
