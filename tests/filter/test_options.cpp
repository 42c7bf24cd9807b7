// The job options record from real PPDs (generated and hand-made) and job option strings.
#include <gtest/gtest.h>

#include <cups/ppd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "norvik_model.h"
#include "norvik_msg.h"
#include "norvik_options.h"

namespace fs = std::filesystem;

namespace {
// One PickOne UI option for make_ppd: the keyword, the choice written on its Default line, and the
// choices, each of which gets an empty invocation string.
struct PpdOption {
    std::string keyword;
    std::string default_choice;
    std::vector<std::string> choices;
};

// A small but real PPD: one receipt page size 204.09 points wide (72 bytes at 203 dpi),
// one whose name does start with digits, and whatever options a test adds.
std::string make_ppd(const std::string &model_name, const std::vector<PpdOption> &options, const std::string &extra = "")
{
    // Each size appears in PageSize, ImageableArea and PaperDimension alike. 58x210mm has a
    // 136.2-point imageable width but a 164-point paper width, and the tests expect the narrower
    // edge: 136.2 * 203 / 72 = 384, and (384 + 7) / 8 = 48. Huge's 1e12 width is there to overflow
    // any int in the geometry test.
    std::string ppd = "*PPD-Adobe: \"4.3\"\n"
                      "*FormatVersion: \"4.3\"\n"
                      "*FileVersion: \"1.0\"\n"
                      "*LanguageVersion: English\n"
                      "*LanguageEncoding: ISOLatin1\n"
                      "*PCFileName: \"TEST.PPD\"\n"
                      "*Manufacturer: \"Norvik\"\n"
                      "*Product: \"(Test)\"\n"
                      "*ModelName: \"" + model_name + "\"\n"
                      "*ShortNickName: \"Test\"\n"
                      "*NickName: \"Test\"\n"
                      "*OpenUI *PageSize: PickOne\n"
                      "*DefaultPageSize: Receipt80\n"
                      "*PageSize Receipt80: \"<</PageSize[204.09 841.89]>>setpagedevice\"\n"
                      "*PageSize 58x210mm: \"<</PageSize[164 595]>>setpagedevice\"\n"
                      "*PageSize Huge: \"<</PageSize[1e12 100]>>setpagedevice\"\n"
                      "*CloseUI: *PageSize\n"
                      "*DefaultImageableArea: Receipt80\n"
                      "*ImageableArea Receipt80: \"0 0 204.09 841.89\"\n"
                      "*ImageableArea 58x210mm: \"0 0 136.2 595\"\n"
                      "*ImageableArea Huge: \"0 0 1e12 100\"\n"
                      "*DefaultPaperDimension: Receipt80\n"
                      "*PaperDimension Receipt80: \"204.09 841.89\"\n"
                      "*PaperDimension 58x210mm: \"164 595\"\n"
                      "*PaperDimension Huge: \"1e12 100\"\n";
    // Options follow the page sizes in the order given, each as an OpenUI, Default, choices,
    // CloseUI block.
    for (const PpdOption &o : options) {
        // The default choice is written verbatim and need not be one of the listed choices.
        ppd += "*OpenUI *" + o.keyword + ": PickOne\n*Default" + o.keyword + ": " + o.default_choice + "\n";
        for (const std::string &c : o.choices)
            ppd += "*" + o.keyword + " " + c + ": \"\"\n";
        ppd += "*CloseUI: *" + o.keyword + "\n";
    }
    // The extra text is raw PPD appended after everything else.
    return ppd + extra;
}

// 4097 is 0x1001, the model norvik_options_set_defaults starts from, so a PPD built with this name
// agrees with the built-in defaults.
const char *receipt_model() { return norvik_printer_model_brief_find_by_id(4097)->model_name; }

// Each test gets its own temporary directory; use_ppd writes the PPD there and points the PPD
// environment variable at it, which is where get_options looks for it.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, and the result is copied into dir_ before
        // pattern goes out of scope.
        char pattern[] = "/tmp/kestrel-options-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override
    {
        // Unsetting PPD here means the next test starts without one, which the first case of
        // FatalCasesEndWithTheirMessage depends on.
        unsetenv("PPD");
        fs::remove_all(dir_);
    }
    void use_ppd(const std::string &text)
    {
        // Every call overwrites the same test.ppd, so a test can switch PPDs between reads.
        fs::path path = dir_ / "test.ppd";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before get_options opens it.
        std::ofstream(path) << text;
        setenv("PPD", path.c_str(), 1);
    }
    // Runs the option step; returns what it wrote to standard error.
    std::string read_options(const char *job_options)
    {
        // Resetting to the defaults makes each call independent of the previous one.
        // JobOptionOverridesThePpdDefault relies on this when PostPrintAction falls back to the
        // PPD default 1.
        norvik_options_set_defaults(&options_);
        // get_options writes its DEBUG dump to standard error, and the captured text is returned
        // for the dump tests.
        testing::internal::CaptureStderr();
        get_options(job_options, &options_);
        return testing::internal::GetCapturedStderr();
    }
    // For the fatal paths: the death test watches standard error itself.
    void read_options_uncaptured(const char *job_options)
    {
        norvik_options_set_defaults(&options_);
        get_options(job_options, &options_);
    }

    fs::path dir_;
    norvik_dev_options options_{};
};
} // namespace

TEST(OptionDefaults, BuiltInValues)
{
    norvik_dev_options o;
    // Filling every byte with 0x5A means a field the defaults leave alone cannot pass just by
    // being zero.
    memset(&o, 0x5A, sizeof o);
    norvik_options_set_defaults(&o);
    EXPECT_EQ(o.model, 0x1001);
    EXPECT_EQ(o.type, 0x10001);
    EXPECT_EQ(o.printer_width, 48);
    EXPECT_EQ(o.max_render_height, 14);
    EXPECT_EQ(o.resolution, 203);
    uint32_t bits;
    // dot_unit is checked by its exact bit pattern, copied out with memcpy so the float is not
    // read through an integer pointer.
    memcpy(&bits, &o.dot_unit, sizeof bits);
    EXPECT_EQ(bits, 0x3E002049u);
    // The value -1 means "not set". Document.DefaultsSendOnlyTheSetUpFrames shows that density -1
    // sends no density frame and cutdistance -1 gives no feed.
    EXPECT_EQ(o.speed, -1);
    EXPECT_EQ(o.density, -1);
    EXPECT_EQ(o.linespacing, -1);
    EXPECT_EQ(o.cutdistance, -1);
    EXPECT_EQ(o.beeptimes, 1);
    EXPECT_EQ(o.externalbeeptimes, 1);
    EXPECT_EQ(o.postprintaction, 2);
    EXPECT_EQ(o.papersavebottom, 1);
    EXPECT_EQ(o.issupportshiftline, 0);
    EXPECT_EQ(o.finalcut, 0);
    EXPECT_EQ(o.is_page_cut, 0);
}

TEST_F(OptionsTest, ModelAndPageSizeEdgeWithoutOtherOptions)
{
    use_ppd(make_ppd(receipt_model(), {}));
    // An empty job string leaves only PPD defaults at work, and this PPD offers nothing but
    // PageSize, so every other field keeps its built-in value.
    std::string err = read_options("");
    const norvik_model_brief *row = norvik_printer_model_brief_find_by_id(4097);
    EXPECT_EQ(options_.model, 4097);
    EXPECT_STREQ(options_.name, row->model_name);
    // type is the model row's type with bit 16 set, the same form as the default 0x10001.
    EXPECT_EQ(options_.type, row->type | (0x01 << 16));
    // "Receipt80" has no leading number: the width comes from the right edge alone.
    EXPECT_EQ(options_.printer_width, 72);
    // Only a page size whose name starts with a number changes the band height, so 14 remains.
    EXPECT_EQ(options_.max_render_height, 14);
    EXPECT_EQ(options_.motion_v, 0.0625f); // the model's motion unit, no Resolution given
    EXPECT_EQ(options_.postprintaction, 2);
    EXPECT_EQ(options_.papersavebottom, 1);
    EXPECT_EQ(options_.density, -1);
    // The dump heading carries a space before its newline, as every dump line does.
    EXPECT_NE(err.find("DEBUG: CUPS printing options \n"), std::string::npos);
}

TEST_F(OptionsTest, JobOptionOverridesThePpdDefault)
{
    use_ppd(make_ppd(receipt_model(), {{"PostPrintAction", "1", {"1", "2", "3"}},
                                       {"PaperType", "2", {"0", "1", "2", "6"}},
                                       {"CutPaperLength", "5", {"0", "5", "10"}},
                                       {"Resolution", "203dpi", {"203dpi", "300dpi"}}}));
    read_options("PostPrintAction=3 CutPaperLength=10 Resolution=300dpi");
    EXPECT_EQ(options_.postprintaction, 3);
    // is_page_cut follows PostPrintAction: 3 sets it, and the PPD default 1 in the second read
    // clears it.
    EXPECT_EQ(options_.is_page_cut, 1);
    EXPECT_EQ(options_.cutdistance, 10);
    EXPECT_EQ(options_.papertype, 2); // PPD default, no job option
    EXPECT_EQ(options_.resolution, 300);
    // dot_unit is 254 / resolution / 10, worked in double and then narrowed: 254 / 300 / 10 =
    // 0.0846667. Because the cast matches the code's arithmetic, exact float equality holds.
    EXPECT_EQ(options_.dot_unit, static_cast<float>(254.0 / 300 / 10.0));
    EXPECT_NEAR(options_.dot_unit, 0.084667, 1e-6);
    // Once Resolution is given, motion_v takes dot_unit instead of the model's own 0.0625.
    EXPECT_EQ(options_.motion_v, options_.dot_unit);
    // Edge step at 300 dpi: (300 * 204.09 / 72 + 7) / 8.
    EXPECT_EQ(options_.printer_width, 107);

    // A bare number without "dpi" is accepted. The options not repeated here go back to their PPD
    // defaults because read_options resets first.
    read_options("Resolution=203");
    EXPECT_EQ(options_.dot_unit, static_cast<float>(254.0 / 203 / 10.0));
    EXPECT_NEAR(options_.dot_unit, 0.125123, 1e-6);
    EXPECT_EQ(options_.postprintaction, 1);
    EXPECT_EQ(options_.is_page_cut, 0);
}

TEST_F(OptionsTest, PageSizeWithLeadingNumberSetsTheBandHeight)
{
    use_ppd(make_ppd(receipt_model(), {}));
    read_options("PageSize=58x210mm");
    // The leading 58 gives a band height of 1024 / 58 = 17 by integer division.
    EXPECT_EQ(options_.max_render_height, 1024 / 58);
    EXPECT_EQ(options_.printer_width, 48); // then replaced from the 136.2-point edge

    // A size the PPD does not know keeps the number of its name.
    read_options("PageSize=40");
    // Here nothing replaces the width, so 40 stays, and the band is 1024 / 40 = 25.
    EXPECT_EQ(options_.printer_width, 40);
    EXPECT_EQ(options_.max_render_height, 25);
}

TEST_F(OptionsTest, ConversionsOfDensityAndText)
{
    use_ppd(make_ppd(receipt_model(), {{"PrintDensity", "None", {"None", "1", "5"}}}));
    struct Case {
        const char *job;
        int density;
        int beeptimes;
    };
    // "None" keeps the unset -1, and a leading plus sign is read as part of the number.
    const Case cases[] = {
        {"", -1, 1},
        {"PrintDensity=5", 5, 1},
        {"PrintDensity=None BeepRepeat=+2", -1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.job);
        read_options(c.job);
        EXPECT_EQ(options_.density, c.density);
        EXPECT_EQ(options_.beeptimes, c.beeptimes);
    }
}

// Every numeric option has the range of the command it ends up in: outside it a value
// is clamped (with an INFO line naming option and value) or the job is refused.
TEST_F(OptionsTest, ValuesOutsideTheirRangeAreClampedOrRefused)
{
    use_ppd(make_ppd(receipt_model(), {{"Resolution", "203dpi", {"203dpi"}}}));
    // The same PPD is opened directly so norvik_read_options can be called. That function returns
    // a refusal as text instead of ending the process, which lets many cases run in one test.
    ppd_file_t *ppd = ppdOpenFile(getenv("PPD"));
    ASSERT_NE(ppd, nullptr);
    ppdMarkDefaults(ppd);
    using F = int32_t norvik_dev_options::*;
    struct Case {
        const char *job;
        F field;
        int32_t value; // when accepted
        const char *message; // INFO text when clamped, failure text when refused, null when taken as is
        bool refused;
    };
    // Three kinds of case: clamped values log an INFO line naming the option, value, range and
    // replacement; values taken as is log no INFO at all; refused values return the failure text.
    // A 20-digit length still clamps to 1000, but -2147483648 for CutMode is refused as out of
    // range rather than as not a number. "203x203dpi" is accepted while "203dpix" and "203xdpi"
    // are not.
    const Case cases[] = {
        {"ExternalBeepRepeat=2147483647", &norvik_dev_options::externalbeeptimes, 63,
         "INFO: ExternalBeepRepeat \"2147483647\" is outside 0 to 63; using 63 \n", false},
        {"BeepRepeat=64", &norvik_dev_options::beeptimes, 63, "INFO: BeepRepeat \"64\" is outside 0 to 63; using 63 \n", false},
        {"PrintDensity=99999", &norvik_dev_options::density, 15, "INFO: PrintDensity \"99999\" is outside 1 to 15; using 15 \n", false},
        {"PrintDensity=-2", &norvik_dev_options::density, 1, "INFO: PrintDensity \"-2\" is outside 1 to 15; using 1 \n", false},
        {"ExternalBeepDuration=6", &norvik_dev_options::externalbeepduration, 5, "using 5", false}, // 300 would wrap in its byte
        {"BeepDuration=256", &norvik_dev_options::beepduration, 255, "using 255", false},
        {"CutPaperLength=99999999999999999999", &norvik_dev_options::cutdistance, 1000, "using 1000", false},
        {"FormfeedLength=-5", &norvik_dev_options::feeddistance, 0, "using 0", false},
        {"LogoIndex=79", &norvik_dev_options::logoindex, 79, nullptr, false},
        {"PostPrintAction=0", &norvik_dev_options::postprintaction, 0, nullptr, false},
        {"Resolution=203x203dpi", &norvik_dev_options::resolution, 203, nullptr, false},
        {"LogoIndex=2147483647", nullptr, 0, "invalid LogoIndex \"2147483647\": the printer takes -15 to 79", true},
        {"LogoIndex=80", nullptr, 0, "invalid LogoIndex \"80\": the printer takes -15 to 79", true},
        {"CutMode=-2147483648", nullptr, 0, "invalid CutMode \"-2147483648\": the printer takes 0 to 2", true},
        {"CutMode=abc", nullptr, 0, "invalid CutMode \"abc\": not a number", true},
        {"CutMode=2.5", nullptr, 0, "invalid CutMode \"2.5\": not a number", true},
        {"PrintDensity=abc", nullptr, 0, "invalid PrintDensity \"abc\": not a number", true},
        {"BeepRepeat=2x", nullptr, 0, "invalid BeepRepeat \"2x\": not a number", true},
        {"BeepRepeat=", nullptr, 0, "invalid BeepRepeat \"\": not a number", true},
        {"PostPrintAction=4", nullptr, 0, "invalid PostPrintAction \"4\": the printer takes 0 to 3", true},
        {"PaperType=7", nullptr, 0, "invalid PaperType \"7\": the printer takes 0 to 6", true},
        {"Drawer1=3", nullptr, 0, "invalid Drawer1 \"3\": the printer takes 0 to 2", true},
        {"Resolution=203dpix", nullptr, 0, "invalid Resolution \"203dpix\": not a number", true},
        {"Resolution=203xdpi", nullptr, 0, "invalid Resolution \"203xdpi\": not a number", true},
        // A line break in a value must not forge a line of the CUPS log.
        {"CutMode='1\nERROR: forged'", nullptr, 0, "invalid CutMode \"1?ERROR: forged\": not a number", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.job);
        // The record is reset for each case, so a clamped value cannot leak into the next.
        norvik_options_set_defaults(&options_);
        testing::internal::CaptureStderr();
        // A null result means the job string was accepted.
        const char *failure = norvik_read_options(ppd, c.job, &options_);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.refused) {
            ASSERT_NE(failure, nullptr);
            EXPECT_STREQ(failure, c.message);
            // A refused case sets nothing worth checking, so it stops at the message.
            continue;
        }
        // The failure text is streamed only when the assertion fails, which is when it is
        // non-null.
        ASSERT_EQ(failure, nullptr) << failure;
        EXPECT_EQ(options_.*c.field, c.value);
        if (c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("INFO:"), std::string::npos) << err;
    }
    ppdClose(ppd);

    // Refused through the option step, the job ends with that text.
    EXPECT_EXIT(read_options_uncaptured("CutMode=abc"), testing::ExitedWithCode(1),
                "ERROR:Raster\\(invalid CutMode \"abc\": not a number\\)\n");
}

TEST_F(OptionsTest, EveryKeywordReachesItsField)
{
    use_ppd(make_ppd(receipt_model(), {}));
    // The job string sets each option once; CutMode lands in finalcut, BitmapCompression in
    // compression, BeepRepeat in beeptimes, and FormfeedLength in feeddistance.
    read_options("PrintLogo=1 LogoIndex=2 LogoAlign=3 BeepControl=2 BeepDuration=4 BeepInterval=5 BeepRepeat=6 "
                 "ExternalBeepControl=1 ExternalBeepDuration=3 ExternalBeepInterval=5 ExternalBeepRepeat=9 "
                 "Drawer1=1 Drawer2=2 BitmapCompression=1 PaperSaveMode=3 PaperSaveBottom=0 FormfeedLength=20 "
                 "CutMode=2 PaperType=6");
    const int32_t norvik_dev_options::*fields[] = {
        &norvik_dev_options::printlogo, &norvik_dev_options::logoindex, &norvik_dev_options::logoalign,
        &norvik_dev_options::beepcontrol, &norvik_dev_options::beepduration, &norvik_dev_options::beepinterval,
        &norvik_dev_options::beeptimes, &norvik_dev_options::externalbeepcontrol, &norvik_dev_options::externalbeepduration,
        &norvik_dev_options::externalbeepinterval, &norvik_dev_options::externalbeeptimes, &norvik_dev_options::drawer1,
        &norvik_dev_options::drawer2, &norvik_dev_options::compression, &norvik_dev_options::papersavemode,
        &norvik_dev_options::papersavebottom, &norvik_dev_options::feeddistance, &norvik_dev_options::finalcut,
        &norvik_dev_options::papertype};
    // expected runs parallel to fields, and the index is streamed to show which pair failed.
    const int expected[] = {1, 2, 3, 2, 4, 5, 6, 1, 3, 5, 9, 1, 2, 1, 3, 0, 20, 2, 6};
    for (size_t i = 0; i < std::size(fields); ++i)
        EXPECT_EQ(options_.*fields[i], expected[i]) << i;
}

TEST_F(OptionsTest, DumpLinesAndRawOptionString)
{
    use_ppd(make_ppd(receipt_model(), {}));
    std::string err = read_options("PostPrintAction=3 PrintDensity=None");
    const char *expected[] = {
        "DEBUG: PostPrintAction=3 PrintDensity=None \n",
        "DEBUG: CUPS printing options \n",
        "DEBUG: model            = 0x1001 \n",
        "DEBUG: printer_width    = 72 bytes \n",
        "DEBUG: max_render_height= 14 \n",
        "DEBUG: issupportshiftline= NO \n",
        "DEBUG: cut_spacing     = 0.000000 \n",
        "DEBUG: dot_unit         = 0.125123 \n",
        "DEBUG: is_page_cut      = YES \n",
        "DEBUG: density          = -1 \n",
        "DEBUG: postprintaction       =3 \n",
        "DEBUG: papersavebottom        = 1 \n",
    };
    // Each search starts at the previous match, so the lines must appear in this order.
    size_t at = 0;
    for (const char *line : expected) {
        size_t found = err.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << err;
        at = found; // in this order
    }
    // 39 field lines follow the heading.
    std::string dump = err.substr(err.find("DEBUG: CUPS printing options \n"));
    // 40 newlines from the heading onward: the heading itself plus 39 field lines.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 40);
}

TEST_F(OptionsTest, FatalCasesEndWithTheirMessage)
{
    // No use_ppd has been called and TearDown unset PPD, so the variable is absent.
    EXPECT_EXIT(read_options_uncaptured(""), testing::ExitedWithCode(1), "ERROR:Raster\\(PPD environment variable not set");

    // The path lies in the test directory but is never written.
    setenv("PPD", (dir_ / "missing.ppd").c_str(), 1);
    EXPECT_EXIT(read_options_uncaptured(""), testing::ExitedWithCode(1), "ERROR:Raster\\(ppdOpenFile failed");

    // Names are compared exactly: a name differing only in case is not a model.
    std::string name = receipt_model();
    std::string other_case = name;
    // Flipping the case of every letter gives a name that differs only in case; ASSERT_NE proves
    // the name has at least one letter.
    for (char &c : other_case)
        c = static_cast<char>(islower(static_cast<unsigned char>(c)) ? toupper(c) : tolower(c));
    ASSERT_NE(other_case, name);
    // The table lookup is case-sensitive, so this name matches no row.
    ASSERT_EQ(norvik_printer_model_brief_find_by_name(other_case.c_str()), nullptr);
    use_ppd(make_ppd(other_case, {}));
    EXPECT_EXIT(read_options_uncaptured(""), testing::ExitedWithCode(1),
                "error\\(-8\\):Unable to identify the printer model.*\n(.*\n)*ERROR:Raster\\(wrong ppd modelname!");

    use_ppd(make_ppd("", {}));
    // An empty ModelName is refused the same way.
    EXPECT_EXIT(read_options_uncaptured(""), testing::ExitedWithCode(1), "wrong ppd modelname!");
}

TEST_F(OptionsTest, DeviceCreatorRefusesAbsurdGeometry)
{
    use_ppd(make_ppd(receipt_model(), {{"Resolution", "203dpi", {"203dpi"}}}));
    struct Case {
        const char *job;
        const char *message;
        // When words is set, the message is used as the whole regular expression; otherwise it is
        // prefixed with the escaped ERROR:Raster( so that only the wrapped fatal line matches.
        bool words = false; // message is the whole pattern
    };
    // A negative or zero band or width, an edge past int, or a Resolution that is zero, negative,
    // digitless or too large each end the creator with code 1.
    const Case cases[] = {
        {"PageSize=-8", "Cannot allocate rending data buffer"}, // negative width and band
        {"PageSize=2000", "Cannot allocate rending data buffer"}, // band height 1024/2000 = 0
        {"PageSize=Huge", "Cannot allocate rending data buffer"}, // edge far past any int
        {"Resolution=0", "invalid Resolution"},
        {"Resolution=-203dpi", "invalid Resolution"},
        {"Resolution=dpi", "invalid Resolution"},
        {"Resolution=99999999999", "invalid Resolution"},
        // A page size the printer cannot take is said so in words first.
        {"PageSize=A4",
         "ERROR: The printer cannot take page size \"A4\": it is not one of this printer's page sizes\n(.*\n)*"
         "ERROR:Raster\\(Cannot allocate rending data buffer\\)",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.job);
        norvik_printer_dev *dev = nullptr;
        EXPECT_EXIT(norvik_printer_dev_creator(c.job, &dev), testing::ExitedWithCode(1), c.words ? c.message : std::string("ERROR:Raster\\(") + c.message);
    }
}

TEST_F(OptionsTest, DeviceCreatorAllocatesZeroedBuffers)
{
    use_ppd(make_ppd(receipt_model(), {}));
    norvik_printer_dev *dev = nullptr;
    testing::internal::CaptureStderr();
    // 58x210mm gives a width of 48 and a band of 1024 / 58 = 17 lines.
    ASSERT_EQ(norvik_printer_dev_creator("PageSize=58x210mm", &dev), 0);
    // The DEBUG dump is discarded.
    testing::internal::GetCapturedStderr();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->devOptions->printer_width, 48);
    // The render buffer holds one band: width times band height, 48 * 17 = 816 bytes. The data
    // buffer has 20 bytes on top of that.
    EXPECT_EQ(dev->render_buffer_size, 48u * 17u);
    EXPECT_EQ(dev->data_buffer_size, 48u * 17u + 20u);
    // Counting zero bytes against the size proves the whole data buffer starts zeroed.
    EXPECT_EQ(std::count(dev->data_buffer, dev->data_buffer + dev->data_buffer_size, 0), static_cast<long>(dev->data_buffer_size));
    EXPECT_EQ(dev->state->blank_counter, 0);
    EXPECT_EQ(dev->state->lastStripBlanksHeight, 0);
    EXPECT_EQ(norvik_printer_dev_destroy(dev), 0);
}

// The PPDs we ship: each names a model of the table and yields that model's print width.
TEST(ShippedPpds, LoadIntoTheRecord)
{
    std::vector<fs::path> ppds;
    // KESTREL_PPD_BUILD_DIR comes from the build and holds the generated PPDs.
    for (const auto &entry : fs::directory_iterator(KESTREL_PPD_BUILD_DIR))
        if (entry.path().extension() == ".ppd")
            ppds.push_back(entry.path());
    // At least two PPDs are required, since the loop must see both a 384-dot and a 576-dot model.
    ASSERT_GE(ppds.size(), 2u);
    bool saw58 = false, saw80 = false;
    for (const fs::path &path : ppds) {
        SCOPED_TRACE(path.string());
        setenv("PPD", path.c_str(), 1);
        norvik_dev_options o;
        norvik_options_set_defaults(&o);
        testing::internal::CaptureStderr();
        get_options("", &o);
        testing::internal::GetCapturedStderr();
        // The name taken from the PPD must be a row of the model table, found by its exact
        // spelling.
        const norvik_model_brief *row = norvik_printer_model_brief_find_by_name(o.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(o.resolution, 203);
        EXPECT_EQ(o.density, -1);
        EXPECT_GT(o.max_render_height, 0);
        // papertype 0 marks a receipt queue; any other value is treated as a label queue here.
        if (o.papertype == 0) {
            // A receipt queue: pages as wide as the head, both blank ends skipped, one cut.
            EXPECT_EQ(o.printer_width, row->width / 8);
            EXPECT_EQ(o.type & 1, 1); // the command set the filter needs
            EXPECT_EQ(o.papersavetop, 1);
            EXPECT_EQ(o.papersavebottom, 1);
            EXPECT_EQ(o.postprintaction, 2);
        } else {
            // A label queue: the default label fits the head and is printed whole, in place.
            EXPECT_GT(o.printer_width, 0);
            EXPECT_LE(o.printer_width, row->width / 8);
            EXPECT_EQ(o.papersavetop, 0);
            EXPECT_EQ(o.papersavebottom, 0);
            EXPECT_EQ(o.postprintaction, 1);
        }
        saw58 |= row->width == 384;
        saw80 |= row->width == 576;

        // A job option lands over the PPD's default.
        norvik_options_set_defaults(&o);
        testing::internal::CaptureStderr();
        get_options("PostPrintAction=1 FormfeedLength=20 PrintDensity=3", &o);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(o.postprintaction, 1);
        EXPECT_EQ(o.feeddistance, 20);
        EXPECT_EQ(o.density, 3);
    }
    EXPECT_TRUE(saw58);
    EXPECT_TRUE(saw80);
    // Unset so later tests do not inherit the last shipped PPD.
    unsetenv("PPD");
}

// Every choice a shipped PPD offers lies inside the filter's ranges: none is clamped
// or refused.
TEST(ShippedPpds, EveryChoiceIsInsideItsRange)
{
    size_t checked = 0;
    for (const auto &entry : fs::directory_iterator(KESTREL_PPD_BUILD_DIR)) {
        if (entry.path().extension() != ".ppd")
            continue;
        SCOPED_TRACE(entry.path().string());
        ppd_file_t *ppd = ppdOpenFile(entry.path().c_str());
        ASSERT_NE(ppd, nullptr);
        ppdMarkDefaults(ppd);
        // Every choice of every option in every group is sent as its own one-option job string.
        for (int g = 0; g < ppd->num_groups; ++g) {
            for (int i = 0; i < ppd->groups[g].num_options; ++i) {
                const ppd_option_t &option = ppd->groups[g].options[i];
                for (int c = 0; c < option.num_choices; ++c) {
                    std::string job = std::string(option.keyword) + "=" + option.choices[c].choice;
                    // A job never carries the bare custom choice: CUPS sends the size in it.
                    if (job == "PageSize=Custom")
                        job = "PageSize=Custom.30x20mm";
                    SCOPED_TRACE(job);
                    norvik_dev_options o;
                    norvik_options_set_defaults(&o);
                    testing::internal::CaptureStderr();
                    const char *failure = norvik_read_options(ppd, job.c_str(), &o);
                    const std::string err = testing::internal::GetCapturedStderr();
                    // No shipped choice may be refused, clamped (INFO) or reported as an error.
                    EXPECT_EQ(failure, nullptr) << failure;
                    EXPECT_EQ(err.find("INFO:"), std::string::npos) << err;
                    EXPECT_EQ(err.find("ERROR:"), std::string::npos) << err;
                    ++checked;
                }
            }
        }
        ppdClose(ppd);
    }
    // More than 100 checks shows the loops actually walked the PPDs' options.
    EXPECT_GT(checked, 100u); // the loop reached the options
}
