// The shipped PPDs against what the filter does with them: it finds the model
// by the PPD's model name and reads every choice name with atoi.
#include <gtest/gtest.h>

#include <cups/ppd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvik_model.h"

namespace {

enum class queue { receipt, label };

struct shipped {
    std::string file;
    queue kind;
};

std::vector<shipped> ppd_files() {
    std::vector<shipped> files;
    for (auto [names, kind] : {std::pair{KESTREL_RECEIPT_PPD_FILES, queue::receipt}, {KESTREL_LABEL_PPD_FILES, queue::label}}) {
        std::stringstream list(names);
        for (std::string file; std::getline(list, file, ',');)
            files.push_back({file, kind});
    }
    return files;
}

// Options whose choices are codes with a meaning, per kind of queue; an option
// missing from a kind's table must not be offered there.
using meanings = std::map<std::string, std::set<int>>;
const meanings receipt_meanings = {
    {"PostPrintAction", {1, 2, 3}},
    {"CutMode", {0, 1, 2}},
    {"PaperType", {0, 1, 2, 6}},
    {"BeepControl", {0, 1, 2}},
    {"ExternalBeepControl", {0, 1, 2}},
    {"Drawer1", {0, 1, 2}},
    {"Drawer2", {0, 1, 2}},
    {"PrintLogo", {0, 1, 2}},
    {"LogoAlign", {1, 2, 3}},
    {"PaperSaveMode", {0, 1, 2, 3}},
    {"PaperSaveTop", {0, 1}},
    {"PaperSaveBottom", {0, 1}},
    {"BitmapCompression", {0, 1}},
};
// Label printers lack the receipt command set: no feeds, cuts, beeps, drawers or
// logos, and the job ends at the next label. Top trimming would move the print on
// the label.
const meanings label_meanings = {
    {"PostPrintAction", {1}},
    {"PaperType", {1, 2, 6}},
    {"PaperSaveBottom", {0, 1}},
};

struct ppd_closer {
    void operator()(ppd_file_t *ppd) const { ppdClose(ppd); }
};
using ppd_ptr = std::unique_ptr<ppd_file_t, ppd_closer>;

bool is_number(const char *text) {
    return text[0] != '\0' && text[std::strspn(text, "0123456789")] == '\0';
}

class ShippedPpd : public testing::TestWithParam<shipped> {
protected:
    void SetUp() override {
        ppd.reset(ppdOpenFile(GetParam().file.c_str()));
        ASSERT_NE(ppd, nullptr) << GetParam().file << ": " << ppdErrorString(ppdLastError(nullptr));
        int matches = 0;
        for (const auto &r : model_brief_table)
            if (ppd->modelname && std::strcmp(r.model_name, ppd->modelname) == 0) {
                row = &r;
                ++matches;
            }
        // The filter takes the first exact match; a second one would be shadowed.
        ASSERT_EQ(matches, 1) << "model name " << (ppd->modelname ? ppd->modelname : "(none)");
    }

    ppd_option_t *option(const char *keyword) {
        ppd_option_t *o = ppdFindOption(ppd.get(), keyword);
        EXPECT_NE(o, nullptr) << keyword;
        return o;
    }

    ppd_ptr ppd;
    const norvik_model_brief *row = nullptr;
};

void PrintTo(const shipped &s, std::ostream *os) { *os << s.file; }

TEST_P(ShippedPpd, IsANorvikModelOfItsKindRunThroughTheFilter) {
    EXPECT_STREQ(ppd->manufacturer, "Norvik");
    EXPECT_STREQ(row->manufacturer, "Norvik");
    const std::string description = row->description;
    if (GetParam().kind == queue::receipt) {
        EXPECT_EQ(row->type & 1, 1) << "the filter's commands need the ESC/POS command set";
    } else {
        EXPECT_TRUE(description.ends_with("Label Printer")) << description;
    }
    ppd_attr_t *filter = ppdFindAttr(ppd.get(), "cupsFilter2", nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(filter->value, "application/vnd.cups-raster application/vnd.cups-raster 0 rastertonorvik");
    EXPECT_EQ(ppdFindAttr(ppd.get(), "cupsFilter", nullptr), nullptr);
}

TEST_P(ShippedPpd, AsksForOneBitBlackAt203Dpi) {
    ppd_option_t *res = option("Resolution");
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_choices, 1);
    EXPECT_STREQ(res->defchoice, "203dpi");
    EXPECT_EQ(std::atoi(res->choices[0].choice), 203);
    EXPECT_NE(std::strstr(res->choices[0].code, "/cupsBitsPerColor 1/"), nullptr);
    EXPECT_NE(std::strstr(res->choices[0].code, "/cupsColorSpace 3>>"), nullptr) << "1 must mean a black dot";
    ppd_option_t *color = option("ColorModel");
    ASSERT_NE(color, nullptr);
    for (int i = 0; i < color->num_choices; ++i) {
        EXPECT_NE(std::strstr(color->choices[i].code, "/cupsColorSpace 3/"), nullptr) << color->choices[i].choice;
    }
}

TEST_P(ShippedPpd, EveryPageSizeFitsTheHead) {
    const int bytes = row->width / 8;
    const bool label = GetParam().kind == queue::label;
    ppd_option_t *sizes = option("PageSize");
    ASSERT_NE(sizes, nullptr);
    ASSERT_NE(ppdPageSize(ppd.get(), sizes->defchoice), nullptr) << sizes->defchoice;
    for (int i = 0; i < sizes->num_choices; ++i) {
        const char *name = sizes->choices[i].choice;
        if (std::strcmp(name, "Custom") == 0)
            continue; // the custom size, below
        SCOPED_TRACE(name);
        EXPECT_STRNE(sizes->choices[i].text, name) << "a readable size name";
        ppd_size_t *size = ppdPageSize(ppd.get(), name);
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(size->left, 0.0f);
        EXPECT_EQ(size->right, size->width) << "no margins: the raster is the label or the head";
        // Bytes per line as the filter takes them from the imageable right edge.
        const int edge_bytes = static_cast<int>((203 * size->right / 72.0 + 7.0) * 0.125);
        // The raster width whether a rasterizer rounds points to dots or truncates
        // hundredths of millimetres.
        const int rounded = static_cast<int>(size->width * 203 / 72.0 + 0.5);
        const int hundredths_mm = static_cast<int>((size->width * 2540.0 + 36.0) / 72.0);
        if (!label) {
            // Receipt pages are as wide as the head, and the filter's first step (bytes
            // per line from the name) agrees with its second.
            EXPECT_EQ(std::atoi(name), bytes);
            EXPECT_EQ(edge_bytes, bytes);
            EXPECT_EQ(rounded, row->width);
            EXPECT_EQ(hundredths_mm * 203 / 2540, row->width);
        } else {
            // A label is at most as wide as the head, and the filter sends its lines whole.
            EXPECT_LE(rounded, row->width);
            EXPECT_GE(edge_bytes * 8, rounded - 7);
            EXPECT_LE(edge_bytes, bytes);
        }
    }
    // Labels of any size up to the head's width.
    EXPECT_EQ(ppd->variable_sizes != 0, label);
    if (label) {
        EXPECT_GT(ppd->custom_min[0], 0.0f);
        EXPECT_LE(static_cast<int>(ppd->custom_max[0] * 203 / 72.0 + 0.5), row->width);
        EXPECT_GE(static_cast<int>(ppd->custom_max[0] * 203 / 72.0 + 0.5), row->width - 8) << "the whole head is usable";
        ppd_size_t *custom = ppdPageSize(ppd.get(), "Custom.48x30mm");
        ASSERT_NE(custom, nullptr);
        EXPECT_NEAR(custom->right, 48 * 72 / 25.4, 0.01);
    }
}

TEST_P(ShippedPpd, OffersEveryFilterOptionWithNumericChoices) {
    const bool label = GetParam().kind == queue::label;
    // Settings with a fixed set of meanings offer each of them and nothing else.
    const meanings &expected_meanings = label ? label_meanings : receipt_meanings;
    // Quantities stay where the filter and its command encoders can carry them.
    struct range {
        const char *keyword;
        int low, high;
    };
    const range ranges[] = {
        {"CutPaperLength", 0, 100},
        {"FormfeedLength", 0, 100},
        {"PrintDensity", 0, 255}, // one byte in the density frame
        {"BeepDuration", 1, 255},
        {"BeepInterval", 0, 255},
        {"BeepRepeat", 1, 63}, // the beeper command takes fewer than 64
        {"ExternalBeepDuration", 1, 5}, // x50 must fit a byte
        {"ExternalBeepInterval", 0, 5},
        {"ExternalBeepRepeat", 1, 20},
        {"LogoIndex", -15, 79}, // key code index + 47 must be printable
    };
    auto values_of = [&](const char *keyword, std::set<int> &values) {
        ppd_option_t *o = option(keyword);
        if (!o)
            return;
        for (int i = 0; i < o->num_choices; ++i) {
            // What the print dialog shows: a text, and for a code, words saying what it does.
            EXPECT_STRNE(o->choices[i].text, "") << keyword << " " << o->choices[i].choice;
            if (expected_meanings.count(keyword)) {
                EXPECT_NE(std::strpbrk(o->choices[i].text, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), nullptr)
                    << keyword << " " << o->choices[i].choice << " reads \"" << o->choices[i].text << "\"";
            }
        }
        EXPECT_NE(ppdFindChoice(o, o->defchoice), nullptr) << keyword << " default " << o->defchoice;
        for (int i = 0; i < o->num_choices; ++i) {
            const char *choice = o->choices[i].choice;
            if (std::strcmp(keyword, "PrintDensity") == 0 && std::strcmp(choice, "None") == 0)
                continue;
            EXPECT_TRUE(is_number(choice)) << keyword << " " << choice;
            values.insert(std::atoi(choice));
        }
    };
    for (const auto &table : {receipt_meanings, label_meanings}) {
        for (const auto &[keyword, unused] : table) {
            if (!expected_meanings.count(keyword)) {
                EXPECT_EQ(ppdFindOption(ppd.get(), keyword.c_str()), nullptr) << keyword << " is not for this queue";
            }
        }
    }
    for (const auto &[keyword, expected] : expected_meanings) {
        std::set<int> values;
        values_of(keyword.c_str(), values);
        EXPECT_EQ(values, expected) << keyword;
    }
    for (const auto &r : ranges) {
        if (label && std::strcmp(r.keyword, "PrintDensity") != 0) {
            EXPECT_EQ(ppdFindOption(ppd.get(), r.keyword), nullptr) << r.keyword << " is not for labels";
            continue;
        }
        std::set<int> values;
        values_of(r.keyword, values);
        EXPECT_GE(values.size(), 2u) << r.keyword;
        for (int v : values) {
            EXPECT_GE(v, r.low) << r.keyword;
            EXPECT_LE(v, r.high) << r.keyword;
        }
    }
}

TEST_P(ShippedPpd, DefaultsAreWhatItsUsersExpect) {
    using defaults = std::vector<std::pair<const char *, const char *>>;
    const defaults receipt = {
        {"PostPrintAction", "2"}, // feed and cut once, at the end of the job
        {"PrintDensity", "None"}, // keep the printer's own setting
        {"PaperSaveTop", "1"},    // do not feed the blank top of a page
        {"PaperSaveBottom", "1"}, // nor its blank tail
        {"PaperType", "0"},
        {"BeepControl", "0"},
        {"ExternalBeepControl", "0"},
        {"Drawer1", "0"},
        {"Drawer2", "0"},
        {"PrintLogo", "0"},
    };
    const defaults label = {
        {"PostPrintAction", "1"}, // stop at the next label
        {"PrintDensity", "None"},
        {"PaperSaveBottom", "0"}, // the whole label, also on continuous stock
        {"PaperType", "1"},       // labels with gaps
    };
    for (const auto &[keyword, value] : GetParam().kind == queue::label ? label : receipt)
        if (ppd_option_t *o = option(keyword)) {
            EXPECT_STREQ(o->defchoice, value) << keyword;
        }
    // A cut that is asked for must actually happen.
    if (ppd_option_t *cut = ppdFindOption(ppd.get(), "CutMode")) {
        EXPECT_STRNE(cut->defchoice, "0");
    }
}

INSTANTIATE_TEST_SUITE_P(ppd, ShippedPpd, testing::ValuesIn(ppd_files()),
                         [](const testing::TestParamInfo<shipped> &info) {
                             return std::filesystem::path(info.param.file).stem().string();
                         });

} // namespace
