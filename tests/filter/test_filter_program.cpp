// The filter program run as CUPS runs it: arguments, PPD, raster in, bytes out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../support/process.h"
#include "raster_fixture.h"

namespace fs = std::filesystem;
using kestrel_test::Process;
using kestrel_test::ProcessResult;
using kestrel_test::RasterPage;

namespace {
struct Build {
    const char *name;
    const char *binary;
};
const Build kBuilds[] = {{"lzo", FILTER_LZO}, {"nolzo", FILTER_NOLZO}};

size_t count(const std::string &haystack, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

const std::string kPageHeader("\x1b\x1a\x01\x03", 4);
const std::string kCut("\x1d\x56\x41\x00", 4);

class FilterProgram : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kestrel-filter-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    Process filter(std::vector<std::string> args, const std::string &ppd = PPD_DIR "/tern58.ppd") const
    {
        Process p;
        p.argv = {GetParam().binary};
        p.argv.insert(p.argv.end(), args.begin(), args.end());
        if (!ppd.empty())
            p.env["PPD"] = ppd;
        else
            p.unset.push_back("PPD");
        p.work_dir = dir_.string();
        return p;
    }
    ProcessResult run_pages(const std::vector<RasterPage> &pages, const std::string &options = "")
    {
        EXPECT_TRUE(kestrel_test::write_raster_file(path("job.ras"), pages));
        return filter({"1", "user", "title", "1", options, path("job.ras")}).run();
    }

    fs::path dir_;
};
} // namespace

TEST_P(FilterProgram, ReadsFromStandardInputOrFile)
{
    RasterPage page = kestrel_test::receipt_page(384, 200);
    ASSERT_TRUE(kestrel_test::write_raster_file(path("job.ras"), {page}));
    Process from_file = filter({"1", "user", "title", "1", "", path("job.ras")});
    Process from_stdin = filter({"1", "user", "title", "1", ""});
    from_stdin.stdin_path = path("job.ras");
    ProcessResult a = from_file.run();
    ProcessResult b = from_stdin.run();
    EXPECT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(count(a.out, kPageHeader), 1u);
    EXPECT_EQ(a.out.size(), b.out.size());
    EXPECT_NE(a.err.find("INFO: rastertonorvik filter started \n"), std::string::npos);
    EXPECT_NE(a.err.find("DEBUG: rastertonorvik compiled with Norvik library version 0.1.0\n"), std::string::npos);
    EXPECT_NE(a.err.find("PAGE: 1 1\n"), std::string::npos);
    EXPECT_NE(a.err.find("DEBUG: rastertonorvik filter finished (cups:"), std::string::npos);
}

TEST_P(FilterProgram, CopiesAndZeroCopies)
{
    RasterPage three = kestrel_test::receipt_page(384, 50);
    three.copies = 3;
    RasterPage none = kestrel_test::receipt_page(384, 50, 2);
    none.copies = 0;
    ProcessResult r = run_pages({three, none}, "PostPrintAction=3 CutPaperLength=5 CutMode=2");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.out, kPageHeader), 3u);
    EXPECT_EQ(count(r.out, kCut), 3u); // each copy ends with its own cut
    EXPECT_NE(r.err.find("PAGE: 2 0\n"), std::string::npos);
}

TEST_P(FilterProgram, VeryManyCopiesAreCapped)
{
    RasterPage page;
    page.width = 16;
    page.height = 1;
    page.bits = {0x80, 0x01};
    page.copies = 4000000000u;
    ProcessResult r = run_pages({page});
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(count(r.out, kPageHeader), 9999u);
    EXPECT_NE(r.err.find("NumCopies 4000000000 is more than 9999"), std::string::npos);
}

TEST_P(FilterProgram, EmptyRasterStillStartsAndEndsTheDocument)
{
    ProcessResult r = run_pages({}, "CutPaperLength=5 CutMode=2");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.out, kPageHeader), 0u);
    EXPECT_EQ(count(r.out, std::string("\x1b\x1a\x01\x02", 4)), 1u); // job set-up frame
    EXPECT_EQ(r.out.substr(r.out.size() - 4), kCut);
}

TEST_P(FilterProgram, BadInvocationsEndWithTheirMessage)
{
    ASSERT_TRUE(kestrel_test::write_raster_file(path("job.ras"), {kestrel_test::receipt_page(384, 10)}));
    std::ofstream(path("wrong-model.ppd")) << kestrel_test::read_all(PPD_DIR "/tern58.ppd").replace(
        kestrel_test::read_all(PPD_DIR "/tern58.ppd").find("*ModelName: \"Tern58\""), 20, "*ModelName: \"TERN58\"");
    struct Case {
        std::vector<std::string> args;
        std::string ppd;
        std::string message;
    };
    const Case cases[] = {
        {{"1", "u", "t", "1"}, PPD_DIR "/tern58.ppd", "ERROR:Raster(ERROR: rastertonorvik job-id user title copies options [file]\n"},
        {{"1", "u", "t", "1", "", path("job.ras"), "extra"}, PPD_DIR "/tern58.ppd", "rastertonorvik job-id user title copies options [file]"},
        {{"1", "u", "t", "1", "", path("job.ras")}, "", "ERROR:Raster(PPD environment variable not set, cups:"},
        {{"1", "u", "t", "1", "", path("job.ras")}, path("missing.ppd"), "ERROR:Raster(ppdOpenFile failed, cups:"},
        {{"1", "u", "t", "1", "", path("job.ras")}, path("wrong-model.ppd"), "ERROR:Raster(wrong ppd modelname!, cups:"},
        {{"1", "u", "t", "1", "", path("missing.ras")}, PPD_DIR "/tern58.ppd", "ERROR:Raster(Unable to open raster file, cups:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ProcessResult r = filter(c.args, c.ppd).run();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_P(FilterProgram, TruncatedPageIsFatalWithoutEndOfDocument)
{
    ASSERT_TRUE(kestrel_test::write_raster_file(path("full.ras"), {kestrel_test::receipt_page(384, 100)}));
    std::string raster = kestrel_test::read_all(path("full.ras"));
    std::ofstream(path("job.ras"), std::ios::binary) << raster.substr(0, raster.size() - 1000);
    ProcessResult r = filter({"1", "u", "t", "1", "CutPaperLength=5 CutMode=2", path("job.ras")}).run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("ERROR:Raster(cupsRasterReadPixels did not read enough data"), std::string::npos) << r.err;
    EXPECT_EQ(count(r.out, kPageHeader), 0u);
    EXPECT_EQ(count(r.out, kCut), 0u);
}

TEST_P(FilterProgram, HugePageIsRefusedCleanly)
{
    // A header that promises far more bytes than any receipt: 65535 bytes per line
    // times a billion lines must not become a wrapped or giant allocation.
    RasterPage page;
    page.width = 65535 * 8;
    page.height = 1000000000;
    ASSERT_TRUE(kestrel_test::write_raster_file(path("job.ras"), {page}));
    ProcessResult r = filter({"1", "u", "t", "1", "", path("job.ras")}).run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("ERROR:Raster(not got enough memory"), std::string::npos) << r.err.substr(r.err.size() > 500 ? r.err.size() - 500 : 0);
}

TEST_P(FilterProgram, CancelFinishesThePageAndSkipsTheEnd)
{
    const std::string fifo = path("job.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Process p = filter({"1", "u", "t", "1", "CutPaperLength=5 CutMode=2"});
    p.stdin_path = fifo;
    const std::string out = path("stdout"), err = path("stderr");
    // Hold the writing end before the filter opens the reading end, so neither blocks;
    // close-on-exec keeps it out of the filter, which sees the end when we close it.
    int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    pid_t pid = p.start(out, err);
    ASSERT_GT(pid, 0);
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    RasterPage first = kestrel_test::receipt_page(384, 300);
    first.copies = 2;
    cups_page_header2_t header = kestrel_test::raster_header(first);
    cupsRasterWriteHeader2(raster, &header);
    cupsRasterWritePixels(raster, first.bits.data(), static_cast<unsigned>(first.bits.size()));

    // Wait until both copies of the first page are out, then cancel.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count(kestrel_test::read_all(out), kPageHeader) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(kill(pid, SIGTERM), 0);

    RasterPage second = kestrel_test::receipt_page(384, 300, 7);
    header = kestrel_test::raster_header(second);
    cupsRasterWriteHeader2(raster, &header);
    cupsRasterWritePixels(raster, second.bits.data(), static_cast<unsigned>(second.bits.size()));
    cupsRasterClose(raster);
    close(fd);

    ProcessResult r = Process::wait_for(pid, out, err);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("DEBUG: Print job was cancelled (cups:"), std::string::npos) << r.err;
    EXPECT_EQ(count(r.out, kPageHeader), 2u);
    EXPECT_EQ(count(r.out, kCut), 0u); // no end of document
}

INSTANTIATE_TEST_SUITE_P(Builds, FilterProgram, ::testing::ValuesIn(kBuilds), [](const auto &info) { return std::string(info.param.name); });
