// Invariants of the model table that the filter's lookups and the PPDs rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "norvik_model.h"

namespace {

// A view over every row, the catch-all last row included, for range loops.
std::span<const norvik_model_brief> rows() { return {model_brief_table, NORVIK_MODEL_ROWS}; }

const norvik_model_brief &last_row() { return model_brief_table[NORVIK_MODEL_ROWS - 1]; }

// Compares by address, so a row that merely equals the catch-all would not count as last.
bool is_last(const norvik_model_brief &row) { return &row == &last_row(); }

TEST(ModelTable, EveryRowIsFilledIn) {
    // A missing initializer would leave zeroed rows with null texts at the end.
    for (const auto &row : rows()) {
        ASSERT_NE(row.manufacturer, nullptr);
        ASSERT_NE(row.model_name, nullptr);
        ASSERT_NE(row.identity, nullptr);
        ASSERT_NE(row.description, nullptr);
        EXPECT_NE(row.model_name[0], '\0');
        // A zero width is also what a zeroed row with no initializer would hold.
        EXPECT_NE(row.width, 0) << row.model_name;
    }
}

// The id set also takes the catch-all -1, so forty distinct values mean thirty-nine family codes
// plus it.
TEST(ModelTable, IdsAreFortyFamilyCodes) {
    std::set<int32_t> ids;
    for (const auto &row : rows()) {
        ids.insert(row.id);
        if (is_last(row))
            continue;
        // The bounds 0x1001 and 0x9603 are 4097 and 38403.
        EXPECT_GE(row.id, 0x1001) << row.model_name;
        EXPECT_LE(row.id, 0x9603) << row.model_name;
    }
    EXPECT_EQ(ids.size(), 40u);
    // Ids with their own model properties, plus both ends of the range.
    for (int32_t id : {4097, 4098, 4099, 4100, 4101, 4102, 4113, 4114, 4115, 4129, 4353, 4354, 4355, 4356,
                       4401, 4433, 4497, 5441, 5474, 5921, 5925, 6485, 6486, 12546, 12547, 12832, 38401,
                       38402, 0x9603})
        EXPECT_TRUE(ids.contains(id)) << id;
}

// Unique names keep lookups by name unambiguous; the identity is the manufacturer, a space and the
// name, so the catch-all gives "Unknown unknown".
TEST(ModelTable, ModelNamesAreUniqueAndIdentityJoinsMakeAndName) {
    std::set<std::string> names;
    for (const auto &row : rows()) {
        EXPECT_TRUE(names.insert(row.model_name).second) << "duplicate " << row.model_name;
        EXPECT_EQ(std::string(row.identity), std::string(row.manufacturer) + " " + row.model_name);
        if (!is_last(row)) {
            EXPECT_STREQ(row.manufacturer, "Norvik") << row.model_name;
        }
    }
}

// Each column may hold only allowed values and must use every one, so a stale entry in an allowed
// set fails as surely as a stray value in the table; the member pointer lets one loop read each
// int32 column.
TEST(ModelTable, ColumnsHoldOnlyKnownValuesAndUseEveryOne) {
    struct column {
        const char *name;
        int32_t norvik_model_brief::*field;
        std::set<int32_t> allowed;
    };
    const column columns[] = {
        {"type", &norvik_model_brief::type, {1, 2, 3, 8, 56, 64, 66, 257, 513, 1025, 4353, 4609}},
        {"width", &norvik_model_brief::width, {384, 432, 448, 576, 848, 864, 1680, 2376}},
        {"capability1", &norvik_model_brief::capability1, {8401, 10927}},
        {"capability2", &norvik_model_brief::capability2, {28679, 28680, 28681, 41217, 663809}},
    };
    for (const auto &col : columns) {
        std::set<int32_t> seen;
        for (const auto &row : rows()) {
            EXPECT_TRUE(col.allowed.contains(row.*col.field)) << col.name << " of " << row.model_name;
            seen.insert(row.*col.field);
        }
        EXPECT_EQ(seen, col.allowed) << col.name;
    }
    for (const auto &row : rows()) {
        // Units are compared exactly, which works because both values are powers of two.
        EXPECT_TRUE(row.unit == 0.0625f || row.unit == 0.125f) << row.model_name;
        EXPECT_EQ(row.unit2, 0.0f) << row.model_name;
    }
}

// The map keeps the first row for each id; later rows with that id must match it in every hardware
// column, since the first-match and last-match lookups would otherwise report different hardware.
TEST(ModelTable, RowsSharingAnIdDescribeTheSameHardware) {
    std::map<int32_t, const norvik_model_brief *> first;
    for (const auto &row : rows()) {
        auto [it, inserted] = first.try_emplace(row.id, &row);
        if (inserted)
            continue;
        const auto &ref = *it->second;
        EXPECT_EQ(row.type, ref.type) << row.model_name << " vs " << ref.model_name;
        EXPECT_EQ(row.width, ref.width) << row.model_name << " vs " << ref.model_name;
        EXPECT_EQ(row.capability1, ref.capability1) << row.model_name << " vs " << ref.model_name;
        EXPECT_EQ(row.capability2, ref.capability2) << row.model_name << " vs " << ref.model_name;
        EXPECT_EQ(row.unit, ref.unit) << row.model_name << " vs " << ref.model_name;
    }
}

TEST(ModelTable, DescriptionMatchesKindAndWidth) {
    for (const auto &row : rows()) {
        const std::string_view desc = row.description;
        const bool receipt = desc.ends_with("Receipt Printer");
        const bool kiosk = desc.ends_with("Kiosk Printer");
        // Every description must end with one of the three printer kinds.
        EXPECT_TRUE(receipt || kiosk || desc.ends_with("Label Printer")) << desc;
        // Receipt and kiosk models are driven with ESC/POS commands.
        if (receipt || kiosk) {
            // Both kinds need bit 0 of type set.
            EXPECT_EQ(row.type & 1, 1) << desc;
        }
        if (receipt && desc.find("58 mm") != std::string_view::npos) {
            // 384 dots make 48 bytes per line, and the 576 dots of 80 mm paper make 72.
            EXPECT_EQ(row.width, 384) << desc;
        }
        if (receipt && desc.find("80 mm") != std::string_view::npos) {
            EXPECT_EQ(row.width, 576) << desc;
        }
    }
}

TEST(ModelTable, DefaultModelIsA58mmReceiptPrinterOfClassOne) {
    // The filter's built-in defaults are model 0x1001 with class word 0x10001 and 48 bytes per line.
    int found = 0;
    for (const auto &row : rows()) {
        if (row.id != 0x1001)
            continue;
        ++found;
        // With type 1 this is 1 | 0x01 << 16 = 0x10001, and 384 / 8 = 48.
        EXPECT_EQ(row.type | ((row.id & 0xFF) << 16), 0x10001) << row.model_name;
        EXPECT_EQ(row.width / 8, 48) << row.model_name;
    }
    EXPECT_GT(found, 0);
}

TEST(ModelTable, LastRowIsTheUnknownModel) {
    const auto &row = last_row();
    EXPECT_EQ(row.id, -1);
    EXPECT_STREQ(row.manufacturer, "Unknown");
    EXPECT_STREQ(row.model_name, "unknown");
    EXPECT_STREQ(row.identity, "Unknown unknown");
    EXPECT_TRUE(std::string_view(row.description).ends_with("Printer"));
    EXPECT_EQ(row.type, 1);
    EXPECT_EQ(row.width, 384);
    EXPECT_EQ(row.capability1, 8401);
    EXPECT_EQ(row.capability2, 28679);
    EXPECT_EQ(row.unit, 0.125f);
    EXPECT_EQ(row.unit2, 0.0f);
    // Only one row may carry -1, so a lookup of -1 by id reaches this row.
    EXPECT_EQ(std::count_if(rows().begin(), rows().end(), [](const auto &r) { return r.id == -1; }), 1);
}

} // namespace
