// What comes out on paper for real documents: Ghostscript makes the PDF, cupsfilter
// renders it with our PPD as CUPS would, our filter encodes it and the virtual
// printer's decoder shows the page.
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/process.h"
#include "norvik_emulator.h"

namespace fs = std::filesystem;
using kestrel_test::Process;
using kestrel_test::ProcessResult;

namespace {

int dots(double millimetres) { return static_cast<int>(std::lround(millimetres * 203 / 25.4)); }

class Paper : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kestrel-paper-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // A one-page PDF of the given size (millimetres) drawn by the PostScript body
    // (which works in millimetres from the bottom left corner).
    std::string make_pdf(const std::string &name, double width, double height, const std::string &body)
    {
        const std::string ps = path(name + ".ps"), pdf = path(name + ".pdf");
        std::ofstream(ps) << "%!PS\n<< /PageSize [" << width * 72 / 25.4 << " " << height * 72 / 25.4
                          << "] >> setpagedevice\n72 25.4 div dup scale\n"
                          << body << "\nshowpage\n";
        Process gs;
        gs.argv = {GS_EXECUTABLE, "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-o", pdf, ps};
        gs.work_dir = dir_.string();
        const ProcessResult r = gs.run();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return pdf;
    }

    // The PDF through cupsfilter and our filter with the same job options; the
    // decoded pages, and the raster's page size in dots through out parameters.
    norvik::emu::Result print(const std::string &pdf, const std::string &ppd, const std::vector<std::string> &options,
                              unsigned *raster_width = nullptr, unsigned *raster_height = nullptr)
    {
        Process cupsfilter;
        cupsfilter.argv = {CUPSFILTER_EXECUTABLE, "-p", ppd, "-m", "application/vnd.cups-raster"};
        std::string joined;
        for (const std::string &o : options) {
            cupsfilter.argv.insert(cupsfilter.argv.end(), {"-o", o});
            joined += (joined.empty() ? "" : " ") + o;
        }
        cupsfilter.argv.push_back(pdf);
        cupsfilter.work_dir = dir_.string();
        const ProcessResult raster = cupsfilter.run();
        EXPECT_EQ(raster.exit_code, 0) << raster.err;
        std::ofstream(path("job.ras"), std::ios::binary) << raster.out;

        if (raster_width || raster_height) {
            const int fd = open(path("job.ras").c_str(), O_RDONLY);
            cups_raster_t *reader = cupsRasterOpen(fd, CUPS_RASTER_READ);
            cups_page_header2_t header{};
            EXPECT_TRUE(reader && cupsRasterReadHeader2(reader, &header));
            if (reader)
                cupsRasterClose(reader);
            close(fd);
            if (raster_width)
                *raster_width = header.cupsWidth;
            if (raster_height)
                *raster_height = header.cupsHeight;
        }

        Process filter;
        filter.argv = {FILTER_LZO, "1", "user", "paper", "1", joined, path("job.ras")};
        filter.env["PPD"] = ppd;
        filter.work_dir = dir_.string();
        const ProcessResult r = filter.run();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        norvik::emu::Result decoded = norvik::emu::decode(reinterpret_cast<const uint8_t *>(r.out.data()), r.out.size());
        EXPECT_TRUE(decoded.status.ok()) << decoded.status.message;
        return decoded;
    }

    fs::path dir_;
};

// First and last line with ink, or -1 for a white page.
int first_inked_line(const norvik::emu::Page &page)
{
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width(); ++x)
            if (page.black(x, y))
                return static_cast<int>(y);
    return -1;
}

// A label with a 1 mm frame on its edges and a 10 mm square 5 mm from its top left
// corner: the frame shows its size is kept, the square that it is neither rotated
// nor mirrored.
const char kLabelDrawing[] =
    "0 0 48 1 rectfill 0 29 48 1 rectfill 0 0 1 30 rectfill 47 0 1 30 rectfill\n"
    "5 15 10 10 rectfill\n";

TEST_F(Paper, LabelPrintsAtItsOwnSizeWithoutRotationOrStretching)
{
    const std::string pdf = make_pdf("label", 48, 30, kLabelDrawing);
    struct Case {
        const char *ppd;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"pipit20.ppd", {"PageSize=30x48mmRotated.Fullbleed"}},    // the 48 mm head's own label size
        {"plover20.ppd", {"PageSize=30x48mmRotated.Fullbleed"}},   // the same label on a wider head
        {"plover22.ppd", {"PageSize=Custom.48x30mm"}},             // a custom size
        {"pipit20.ppd", {"PageSize=30x48mmRotated.Fullbleed", "PaperSaveTop=1"}}, // never trimmed on labels
        {"pipit20.ppd", {"PageSize=30x48mmRotated.Fullbleed", "print-scaling=fit"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options.front() + (c.options.size() > 1 ? " " + c.options.back() : ""));
        unsigned raster_width = 0, raster_height = 0;
        const norvik::emu::Result d = print(pdf, PPD_DIR "/" + std::string(c.ppd), c.options, &raster_width, &raster_height);
        ASSERT_EQ(d.pages.size(), 1u);
        const norvik::emu::Page &page = d.pages[0];
        EXPECT_NEAR(raster_width, dots(48), 1);
        EXPECT_NEAR(raster_height, dots(30), 1);
        // The whole label goes to the printer, and the printer sees its width.
        EXPECT_EQ(page.height, raster_height);
        EXPECT_EQ(page.bytes_per_line, (raster_width + 7) / 8);
        const uint32_t w = raster_width, h = raster_height;
        // The frame on all four edges.
        EXPECT_TRUE(page.black(w / 2, 3));
        EXPECT_TRUE(page.black(w / 2, h - 4));
        EXPECT_TRUE(page.black(3, h / 2));
        EXPECT_TRUE(page.black(w - 4, h / 2));
        EXPECT_FALSE(page.black(w / 2, h / 2));
        // The square in the top left corner only.
        const uint32_t square = static_cast<uint32_t>(dots(10)); // its centre, 5 + 5 mm in
        EXPECT_TRUE(page.black(square, square));
        EXPECT_FALSE(page.black(w - square, square));
        EXPECT_FALSE(page.black(square, h - square));
        EXPECT_FALSE(page.black(w - square, h - square));
    }
}

// Receipts rendered onto the queue's long default page: the blank above the receipt
// is skipped down to a 2 mm margin unless the job asks to keep it.
TEST_F(Paper, ReceiptPagesStartBelowASmallTopMargin)
{
    // A rule 3 mm below the top of a 58 mm x 60 mm receipt, and one on a letter page.
    const std::string narrow = make_pdf("narrow", 58, 60, "4 55 50 2 rectfill 4 10 30 2 rectfill");
    const std::string letter = make_pdf("letter", 215.9, 279.4, "20 250 170 4 rectfill 20 30 100 4 rectfill");
    const int margin = static_cast<int>(2 / (25.4 / 203)); // what the filter keeps
    struct Case {
        const char *name;
        std::string pdf;
        const char *ppd;
        const char *option;
        bool trimmed;
    };
    const Case cases[] = {
        {"58 mm receipt, default", narrow, "tern58.ppd", nullptr, true},
        {"letter page, default", letter, "tern58.ppd", nullptr, true},
        {"letter page on 80 mm", letter, "tern80.ppd", nullptr, true},
        {"58 mm receipt, kept", narrow, "tern58.ppd", "PaperSaveTop=0", false},
        {"label stock keeps its place", narrow, "tern58.ppd", "PaperType=1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options;
        if (c.option)
            options.push_back(c.option);
        const norvik::emu::Result d = print(c.pdf, PPD_DIR "/" + std::string(c.ppd), options);
        ASSERT_EQ(d.pages.size(), 1u);
        const int top = first_inked_line(d.pages[0]);
        ASSERT_GE(top, 0) << "white page";
        if (c.trimmed)
            EXPECT_EQ(top, margin);
        else
            EXPECT_GT(top, dots(10)) << "the blank top was removed";
    }
}

} // namespace
