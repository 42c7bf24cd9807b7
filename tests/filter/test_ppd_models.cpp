// The shipped PPDs against what the filter does with them: it finds the model
// by the PPD's model name and reads every choice name with atoi.
#include <gtest/gtest.h>

#include <cups/ppd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvik_model.h"

namespace {

std::vector<std::string> ppd_files() {
    std::vector<std::string> files;
    std::stringstream list(KESTREL_PPD_FILES);
    for (std::string file; std::getline(list, file, ',');)
        files.push_back(file);
    return files;
}

struct ppd_closer {
    void operator()(ppd_file_t *ppd) const { ppdClose(ppd); }
};
using ppd_ptr = std::unique_ptr<ppd_file_t, ppd_closer>;

bool is_number(const char *text) {
    return text[0] != '\0' && text[std::strspn(text, "0123456789")] == '\0';
}

class ShippedPpd : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ppd.reset(ppdOpenFile(GetParam().c_str()));
        ASSERT_NE(ppd, nullptr) << GetParam() << ": " << ppdErrorString(ppdLastError(nullptr));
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

TEST_P(ShippedPpd, IsANorvikEscPosModelRunThroughTheFilter) {
    EXPECT_STREQ(ppd->manufacturer, "Norvik");
    EXPECT_STREQ(row->manufacturer, "Norvik");
    EXPECT_EQ(row->type & 1, 1) << "the filter's commands need the ESC/POS command set";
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

TEST_P(ShippedPpd, EveryPageSizeGivesTheModelsBytesPerLine) {
    const int bytes = row->width / 8;
    ppd_option_t *sizes = option("PageSize");
    ASSERT_NE(sizes, nullptr);
    ASSERT_NE(ppdPageSize(ppd.get(), sizes->defchoice), nullptr) << sizes->defchoice;
    for (int i = 0; i < sizes->num_choices; ++i) {
        const char *name = sizes->choices[i].choice;
        SCOPED_TRACE(name);
        // First step of the filter: bytes per line from the name, band height 1024 / that.
        EXPECT_EQ(std::atoi(name), bytes);
        // Second step: bytes per line from the imageable right edge.
        ppd_size_t *size = ppdPageSize(ppd.get(), name);
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(static_cast<int>((203 * size->right / 72.0 + 7.0) * 0.125), bytes);
        EXPECT_EQ(size->left, 0.0f);
        // The raster must be exactly as wide as the head, whether a rasterizer
        // rounds points to dots or truncates hundredths of millimetres.
        EXPECT_EQ(static_cast<int>(size->width * 203 / 72.0 + 0.5), row->width);
        const int hundredths_mm = static_cast<int>((size->width * 2540.0 + 36.0) / 72.0);
        EXPECT_EQ(hundredths_mm * 203 / 2540, row->width);
    }
}

TEST_P(ShippedPpd, OffersEveryFilterOptionWithNumericChoices) {
    // Settings with a fixed set of meanings offer each of them and nothing else.
    const std::pair<const char *, std::set<int>> meanings[] = {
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
        {"PaperSaveBottom", {0, 1}},
        {"BitmapCompression", {0, 1}},
    };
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
        EXPECT_NE(ppdFindChoice(o, o->defchoice), nullptr) << keyword << " default " << o->defchoice;
        for (int i = 0; i < o->num_choices; ++i) {
            const char *choice = o->choices[i].choice;
            if (std::strcmp(keyword, "PrintDensity") == 0 && std::strcmp(choice, "None") == 0)
                continue;
            EXPECT_TRUE(is_number(choice)) << keyword << " " << choice;
            values.insert(std::atoi(choice));
        }
    };
    for (const auto &[keyword, expected] : meanings) {
        std::set<int> values;
        values_of(keyword, values);
        EXPECT_EQ(values, expected) << keyword;
    }
    for (const auto &r : ranges) {
        std::set<int> values;
        values_of(r.keyword, values);
        EXPECT_GE(values.size(), 2u) << r.keyword;
        for (int v : values) {
            EXPECT_GE(v, r.low) << r.keyword;
            EXPECT_LE(v, r.high) << r.keyword;
        }
    }
}

TEST_P(ShippedPpd, DefaultsAreWhatAReceiptUserExpects) {
    const std::pair<const char *, const char *> defaults[] = {
        {"PostPrintAction", "2"}, // feed and cut once, at the end of the job
        {"PrintDensity", "None"}, // keep the printer's own setting
        {"PaperSaveBottom", "1"}, // do not feed the blank tail of a page
        {"PaperType", "0"},
        {"BeepControl", "0"},
        {"ExternalBeepControl", "0"},
        {"Drawer1", "0"},
        {"Drawer2", "0"},
        {"PrintLogo", "0"},
    };
    for (const auto &[keyword, value] : defaults)
        if (ppd_option_t *o = option(keyword)) {
            EXPECT_STREQ(o->defchoice, value) << keyword;
        }
    // A cut that is asked for must actually happen.
    if (ppd_option_t *cut = option("CutMode")) {
        EXPECT_STRNE(cut->defchoice, "0");
    }
}

INSTANTIATE_TEST_SUITE_P(ppd, ShippedPpd, testing::ValuesIn(ppd_files()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return std::filesystem::path(info.param).stem().string();
                         });

} // namespace
