// The filter program run as CUPS runs it: arguments, PPD, raster in, bytes out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include "../support/process.h"
#include "norvik_emulator.h"
#include "raster_fixture.h"

namespace fs = std::filesystem;
using kestrel_test::Process;
using kestrel_test::ProcessResult;
using kestrel_test::RasterPage;
using kestrel_test::trimmed;

namespace {
struct Build {
    const char *name;
    const char *binary;
};
// Each TEST_P below runs once per entry; the name is the test-name suffix (see the instantiation
// at the end), part of the PNG file name in RealReceiptDocument, and the switch for the "docstart"
// check in DecodedPagesEqualTheRasterBitForBit.
const Build kBuilds[] = {{"lzo", FILTER_LZO}, {"nolzo", FILTER_NOLZO}};

// Counts matches, overlaps included, because each search restarts one byte after the last hit:
// "aa" occurs 3 times in "aaaa". An empty needle matches at every position, so it gives
// haystack.size() + 1.
size_t count(const std::string &haystack, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// Markers counted in the filter's output: the tests expect one kPageHeader per printed page copy
// and one kCut per cut. The explicit length 4 is needed because kCut ends in a NUL byte, which a
// plain C-string constructor would drop.
const std::string kPageHeader("\x1b\x1a\x01\x03", 4);
const std::string kCut("\x1d\x56\x41\x00", 4);

// Each test gets its own directory from mkdtemp in SetUp, removed again in TearDown, so job files,
// FIFOs and captured output never leak between tests or between the two builds.
class FilterProgram : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/kestrel-filter-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // Builds the process without running it, so callers can still set stdin_path or replace argv.
    // An empty ppd removes PPD from the environment instead of setting it to an empty value; the
    // "PPD environment variable not set" case relies on that.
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
    // Passes the six CUPS filter arguments (job-id, user, title, copies, options, file). It uses
    // EXPECT_TRUE because gtest's ASSERT_* macros can only be used in functions that return void.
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
    // With only five arguments and no file, the filter reads the raster from standard input, which
    // is then pointed at the same job.ras.
    Process from_stdin = filter({"1", "user", "title", "1", ""});
    from_stdin.stdin_path = path("job.ras");
    ProcessResult a = from_file.run();
    ProcessResult b = from_stdin.run();
    EXPECT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(b.exit_code, 0) << b.err;
    // One page with one copy must give exactly one page header.
    EXPECT_EQ(count(a.out, kPageHeader), 1u);
    EXPECT_EQ(a.out.size(), b.out.size());
    EXPECT_NE(a.err.find("INFO: rastertonorvik filter started \n"), std::string::npos);
    EXPECT_NE(a.err.find("DEBUG: rastertonorvik compiled with Norvik library version 0.1.0\n"), std::string::npos);
    EXPECT_NE(a.err.find("PAGE: 1 1\n"), std::string::npos);
    EXPECT_NE(a.err.find("DEBUG: rastertonorvik filter finished (cups:"), std::string::npos);
}

// The first page has copies=3 and gives three headers and three cuts. The second has copies=0 and
// prints nothing, yet is still reported to CUPS as "PAGE: 2 0".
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

// copies = 4000000000 still fits an unsigned 32-bit field. The filter must cap it at 9999 copies
// and warn. The page is 16 dots by 1 line (2 bytes), so even 9999 copies stay a small output.
TEST_P(FilterProgram, VeryManyCopiesAreCapped)
{
    RasterPage page;
    page.width = 16;
    page.height = 1;
    page.bits = {0x80, 0x01};
    page.copies = 4000000000u;
    ProcessResult r = run_pages({page});
    // stderr can be long here, so only its first 2000 characters are printed on failure.
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(count(r.out, kPageHeader), 9999u);
    EXPECT_NE(r.err.find("NumCopies 4000000000 is more than 9999"), std::string::npos);
}

// A stream without one readable page sends nothing and is no success: CUPS must not
// call the job printed.
TEST_P(FilterProgram, EmptyRasterIsAnErrorAndSendsNothing)
{
    // run_pages({}) writes a raster stream that contains no page at all.
    ProcessResult r = run_pages({}, "CutPaperLength=5 CutMode=2 BeepControl=1");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR:Raster(No pages were found.)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    Process from_nothing = filter({"1", "user", "title", "1", ""}); // standard input is /dev/null
    r = from_nothing.run();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // libcups's own words, on the one line.
    EXPECT_NE(r.err.find("ERROR:Raster(cupsRasterOpen failed, cups:Unable to read header from raster stream"), std::string::npos) << r.err;
    // The stream must end with ")\n", so libcups's text adds no newline of its own between the
    // message and the closing parenthesis.
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.err.substr(r.err.size() - 2), ")\n");
    EXPECT_EQ(r.out, "");
}

TEST_P(FilterProgram, BadInvocationsEndWithTheirMessage)
{
    ASSERT_TRUE(kestrel_test::write_raster_file(path("job.ras"), {kestrel_test::receipt_page(384, 10)}));
    // Replaces the 20-character *ModelName: "Tern58" with an upper-case spelling, so the
    // model-name check must be case-sensitive to reject it. If the line is not in the PPD, find
    // returns npos and replace throws std::out_of_range.
    std::ofstream(path("wrong-model.ppd")) << kestrel_test::read_all(PPD_DIR "/tern58.ppd").replace(
        kestrel_test::read_all(PPD_DIR "/tern58.ppd").find("*ModelName: \"Tern58\""), 20, "*ModelName: \"TERN58\"");
    struct Case {
        std::vector<std::string> args;
        std::string ppd;
        std::string message;
    };
    // In order: four arguments (too few), seven (too many), no PPD variable, a PPD path that does
    // not exist, the wrong model, a raster file that does not exist, and a CutMode that is not a
    // number.
    const Case cases[] = {
        {{"1", "u", "t", "1"}, PPD_DIR "/tern58.ppd", "ERROR:Raster(ERROR: rastertonorvik job-id user title copies options [file]\n"},
        {{"1", "u", "t", "1", "", path("job.ras"), "extra"}, PPD_DIR "/tern58.ppd", "rastertonorvik job-id user title copies options [file]"},
        // A CUPS status only where a CUPS call failed: the PPD reader's own words.
        {{"1", "u", "t", "1", "", path("job.ras")}, "", "ERROR:Raster(PPD environment variable not set)\n"},
        {{"1", "u", "t", "1", "", path("job.ras")}, path("missing.ppd"), "ERROR:Raster(ppdOpenFile failed, cups:Unable to open PPD file)\n"},
        {{"1", "u", "t", "1", "", path("job.ras")}, path("wrong-model.ppd"), "ERROR:Raster(wrong ppd modelname!)\n"},
        {{"1", "u", "t", "1", "", path("missing.ras")}, PPD_DIR "/tern58.ppd",
         "ERROR:Raster(Unable to open raster file: No such file or directory)\n"},
        {{"1", "u", "t", "1", "CutMode=abc", path("job.ras")}, PPD_DIR "/tern58.ppd", "ERROR:Raster(invalid CutMode \"abc\": not a number)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Each case runs filter() with its own PPD value; an empty one takes the unset-PPD path.
        ProcessResult r = filter(c.args, c.ppd).run();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("successful-ok)\n", r.err.rfind("ERROR")), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_P(FilterProgram, TruncatedPageIsFatalWithoutEndOfDocument)
{
    ASSERT_TRUE(kestrel_test::write_raster_file(path("full.ras"), {kestrel_test::receipt_page(384, 100)}));
    std::string raster = kestrel_test::read_all(path("full.ras"));
    // The page has 100 lines of 48 bytes (4800 pixel bytes). Dropping the last 1000 bytes keeps
    // the header but leaves the pixel data short.
    std::ofstream(path("job.ras"), std::ios::binary) << raster.substr(0, raster.size() - 1000);
    ProcessResult r = filter({"1", "u", "t", "1", "CutPaperLength=5 CutMode=2", path("job.ras")}).run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("ERROR:Raster(cupsRasterReadPixels did not read enough data"), std::string::npos) << r.err;
    // No page header and no cut: a page that cannot be read completely is not sent at all.
    EXPECT_EQ(count(r.out, kPageHeader), 0u);
    EXPECT_EQ(count(r.out, kCut), 0u);
}

TEST_P(FilterProgram, HugePageIsRefusedCleanly)
{
    // A header that promises far more bytes than any receipt: 65535 bytes per line
    // times a billion lines must not become a wrapped or giant allocation.
    RasterPage page;
    // 65535 × 8 dots gives 65535 bytes per line. Times 10^9 lines that is about 6.6 × 10^13 bytes,
    // far past 32 bits, so the size must be computed and checked without wrapping.
    page.width = 65535 * 8;
    page.height = 1000000000;
    ASSERT_TRUE(kestrel_test::write_raster_file(path("job.ras"), {page}));
    ProcessResult r = filter({"1", "u", "t", "1", "", path("job.ras")}).run();
    EXPECT_EQ(r.exit_code, 1);
    // Only the last 500 characters of stderr are shown on failure.
    EXPECT_NE(r.err.find("ERROR:Raster(not got enough memory"), std::string::npos) << r.err.substr(r.err.size() > 500 ? r.err.size() - 500 : 0);
}

TEST_P(FilterProgram, CancelFinishesThePageAndSkipsTheEnd)
{
    const std::string fifo = path("job.fifo");
    // A FIFO lets the test feed the raster a page at a time while the filter is already running.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Process p = filter({"1", "u", "t", "1", "CutPaperLength=5 CutMode=2"});
    p.stdin_path = fifo;
    const std::string out = path("stdout"), err = path("stderr");
    // Hold the writing end before the filter opens the reading end, so neither blocks;
    // close-on-exec keeps it out of the filter, which sees the end when we close it.
    int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // stdout and stderr go to files, so the loop below can read the output while the process is
    // still alive.
    pid_t pid = p.start(out, err);
    ASSERT_GT(pid, 0);
    // The first page is written through libcups with 300 lines and 2 copies; the header is written
    // before the pixels, as the raster format requires.
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    RasterPage first = kestrel_test::receipt_page(384, 300);
    first.copies = 2;
    cups_page_header2_t header = kestrel_test::raster_header(first);
    cupsRasterWriteHeader2(raster, &header);
    cupsRasterWritePixels(raster, first.bits.data(), static_cast<unsigned>(first.bits.size()));

    // Wait until both copies of the first page are out, then cancel.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms for the two copies, giving up after 20 s. On timeout the test still sends
    // the signal, and the final count assertion reports the failure.
    while (count(kestrel_test::read_all(out), kPageHeader) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIGTERM arrives after the first page is done. The second page is written only afterwards, so
    // any output from it would show that the cancel was ignored.
    ASSERT_EQ(kill(pid, SIGTERM), 0);

    RasterPage second = kestrel_test::receipt_page(384, 300, 7);
    header = kestrel_test::raster_header(second);
    cupsRasterWriteHeader2(raster, &header);
    cupsRasterWritePixels(raster, second.bits.data(), static_cast<unsigned>(second.bits.size()));
    // Closing both the raster and the descriptor gives the filter end-of-file, so it can finish
    // even if it is still reading.
    cupsRasterClose(raster);
    close(fd);

    ProcessResult r = Process::wait_for(pid, out, err);
    // A cancelled job still exits 0. The output holds exactly the two copies of page one, and the
    // second page never appears.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("DEBUG: Print job was cancelled (cups:"), std::string::npos) << r.err;
    EXPECT_EQ(count(r.out, kPageHeader), 2u);
    EXPECT_EQ(count(r.out, kCut), 0u); // no end of document
}

namespace {
// Turns each decoded emulator event into its text form, so the tests can compare events as
// strings.
std::vector<std::string> event_lines(const norvik::emu::Result &r)
{
    std::vector<std::string> lines;
    for (const auto &e : r.events)
        lines.push_back(norvik::emu::format_event(e));
    return lines;
}

norvik::emu::Result decode(const std::string &bytes)
{
    // Runs the emulator's decoder over the filter's raw standard output.
    return norvik::emu::decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}
} // namespace

TEST_P(FilterProgram, DecodedPagesEqualTheRasterBitForBit)
{
    RasterPage first = kestrel_test::receipt_page(384, 400);
    // At 384 dots a line is 48 bytes, so this blanks the last 60 of the 400 lines.
    std::fill(first.bits.end() - 48 * 60, first.bits.end(), 0); // 60 white lines at the bottom
    RasterPage second = kestrel_test::receipt_page(384, 120, 3);
    second.copies = 2;
    ProcessResult r = run_pages({first, second}, "CutPaperLength=10 CutMode=2");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    norvik::emu::Result d = decode(r.out);
    ASSERT_TRUE(d.status.ok()) << d.status.message;
    ASSERT_EQ(d.pages.size(), 3u);
    // 400 − 60 = 340: the white lines at the bottom are trimmed.
    EXPECT_EQ(d.pages[0].height, 340u);
    EXPECT_EQ(d.pages[0].bits, trimmed(first));
    EXPECT_EQ(d.pages[1].bits, trimmed(second));
    EXPECT_EQ(d.pages[2].bits, trimmed(second));
    for (const auto &page : d.pages)
        EXPECT_EQ(page.width(), 384u);
    std::vector<std::string> events = event_lines(d);
    // The document ends with a feed followed by a full cut.
    EXPECT_EQ(events.back(), "cut mode=full feed=0");
    EXPECT_EQ(events[events.size() - 2], "feed lines=79 source=raster");
    // Compares two booleans, so the lzo build must start with "docstart" and the nolzo build must
    // not.
    EXPECT_EQ(std::string(GetParam().name) == "lzo", events.front() == "docstart");

    // Without bottom trimming every line goes out.
    r = run_pages({first}, "PaperSaveBottom=0");
    d = decode(r.out);
    ASSERT_TRUE(d.status.ok()) << d.status.message;
    ASSERT_EQ(d.pages.size(), 1u);
    EXPECT_EQ(d.pages[0].bits, first.bits);
}

// With tern80.ppd the wide page is 576 dots, or 72 bytes per line.
TEST_P(FilterProgram, EightyMillimetreReceiptAndANarrowLine)
{
    RasterPage wide = kestrel_test::receipt_page(576, 800, 9);
    RasterPage narrow; // bytes per line below width / 8: nothing is read past a line
    narrow.width = 384;
    narrow.height = 4;
    narrow.bytes_per_line = 2;
    narrow.bits.assign(8, 0xA5);
    ASSERT_TRUE(kestrel_test::write_raster_file(path("job.ras"), {wide, narrow}));
    ProcessResult r = filter({"1", "u", "t", "1", "", path("job.ras")}, PPD_DIR "/tern80.ppd").run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    norvik::emu::Result d = decode(r.out);
    ASSERT_TRUE(d.status.ok()) << d.status.message;
    ASSERT_EQ(d.pages.size(), 2u);
    EXPECT_EQ(d.pages[0].width(), 576u);
    EXPECT_EQ(d.pages[0].bits, trimmed(wide));
    // The decoded width is 16 because the narrow page's 2 bytes per line hold 16 dots, although
    // its header says 384. No line is trimmed, since 0xA5 is never white.
    EXPECT_EQ(d.pages[1].width(), 16u);
    EXPECT_EQ(d.pages[1].bits, narrow.bits);
}

// A real document through CUPS's own tools: PostScript to PDF (Ghostscript), PDF to
// raster (cupsfilter with our PPD), our filter, the virtual printer.
TEST_P(FilterProgram, RealReceiptDocument)
{
    Process gs;
    // Ghostscript turns the PostScript receipt into a PDF in the test directory.
    gs.argv = {GS_EXECUTABLE, "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-o", path("receipt.pdf"), DATA_DIR "/receipt.ps"};
    gs.work_dir = dir_.string();
    ProcessResult made = gs.run();
    ASSERT_EQ(made.exit_code, 0) << made.err;

    Process cupsfilter;
    // cupsfilter turns the PDF into raster with the tern80 PPD; the raster comes back on its
    // standard output and is saved to a file.
    cupsfilter.argv = {CUPSFILTER_EXECUTABLE, "-p", PPD_DIR "/tern80.ppd", "-m", "application/vnd.cups-raster", path("receipt.pdf")};
    cupsfilter.work_dir = dir_.string();
    ProcessResult raster = cupsfilter.run();
    ASSERT_EQ(raster.exit_code, 0) << raster.err;
    std::ofstream(path("receipt.ras"), std::ios::binary) << raster.out;

    // The raster as CUPS made it.
    int fd = open(path("receipt.ras").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    cups_raster_t *reader = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    ASSERT_TRUE(cupsRasterReadHeader2(reader, &header));
    RasterPage source;
    source.width = header.cupsWidth;
    source.height = header.cupsHeight;
    source.bytes_per_line = header.cupsBytesPerLine;
    // The cast to size_t makes the multiplication happen in size_t rather than in unsigned.
    source.bits.resize(static_cast<size_t>(header.cupsBytesPerLine) * header.cupsHeight);
    ASSERT_EQ(cupsRasterReadPixels(reader, source.bits.data(), static_cast<unsigned>(source.bits.size())), source.bits.size());
    cupsRasterClose(reader);
    close(fd);
    EXPECT_EQ(header.cupsWidth, 576u);
    EXPECT_EQ(header.cupsBitsPerPixel, 1u);

    ProcessResult r = filter({"7", "user", "receipt", "1", "CutMode=2", path("receipt.ras")}, PPD_DIR "/tern80.ppd").run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    norvik::emu::Result d = decode(r.out);
    ASSERT_TRUE(d.status.ok()) << d.status.message;
    ASSERT_EQ(d.pages.size(), 1u);
    const auto &page = d.pages[0];
    // The receipt queue skips both blank ends of the page, keeping 2 mm (15 lines) on top.
    EXPECT_EQ(page.bits, trimmed(source, 15));
    // The receipt sits at the top of a 297 mm page: most of the page is trimmed away,
    // and what is left has ink: text, rules and the bars.
    EXPECT_GT(page.height, 500u);
    EXPECT_LT(page.height, source.height / 2);
    // Counts the non-zero bytes of the decoded page; more than one in twenty must carry ink.
    const size_t ink = static_cast<size_t>(std::count_if(page.bits.begin(), page.bits.end(), [](uint8_t b) { return b != 0; }));
    EXPECT_GT(ink, page.bits.size() / 20);

    fs::create_directories(ARTEFACT_DIR);
    // One PNG per build, so the two outputs can be inspected side by side.
    const std::string png = std::string(ARTEFACT_DIR) + "/receipt-" + GetParam().name + ".png";
    std::string error;
    EXPECT_TRUE(norvik::emu::write_png(page, png, &error)) << error;
}

namespace {
// A page with any header at all: the fixture's 1-bit header, changed by the case, and
// as many pixel bytes as that header asks for (within reason).
struct RawPage {
    // Written exactly as given, with no checks, unlike the fixture's own writer.
    cups_page_header2_t header;
    std::string pixels;
};

// Starts from the fixture's header for base, applies change, then sizes the pixels as bytes per
// line × height, capped at 1 << 20 = 1048576 bytes. The 64-bit product avoids wrapping. The base
// pixels are reused only if that size matches exactly. For example, "8-bit gray" sets 384 bytes
// per line × 20 lines = 7680 bytes, which is not the base's 960, so it gets 0x55 filler.
RawPage raw_page(const RasterPage &base, const std::function<void(cups_page_header2_t &)> &change = {})
{
    RawPage p{kestrel_test::raster_header(base), {}};
    if (change)
        change(p.header);
    const uint64_t bytes = std::min<uint64_t>(uint64_t{p.header.cupsBytesPerLine} * p.header.cupsHeight, 1 << 20);
    // If the base has no pixels and the size is 0, pixels stays empty and write_raw_pages writes
    // the header alone.
    if (!base.bits.empty() && bytes == base.bits.size())
        p.pixels.assign(base.bits.begin(), base.bits.end());
    else
        p.pixels.assign(bytes, '\x55');
    return p;
}

// Returns false if the file cannot be opened or any write fails. Once ok is false, the &&
// short-circuit skips the remaining writes, but the stream and the descriptor are still closed.
bool write_raw_pages(const std::string &path, const std::vector<RawPage> &pages)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    bool ok = r != nullptr;
    for (const RawPage &p : pages) {
        cups_page_header2_t h = p.header;
        ok = ok && cupsRasterWriteHeader2(r, &h);
        if (!p.pixels.empty())
            ok = ok && cupsRasterWritePixels(r, reinterpret_cast<unsigned char *>(const_cast<char *>(p.pixels.data())),
                                             static_cast<unsigned>(p.pixels.size())) == p.pixels.size();
    }
    if (r)
        cupsRasterClose(r);
    close(fd);
    return ok;
}
} // namespace

// Raster the printer cannot print ends with a clear error and exit status 1; nothing
// of such a page reaches the printer, and a good page before it stays printed.
TEST_P(FilterProgram, HostileHeadersEndWithAClearError)
{
    // 384 dots by 20 lines: 48 × 20 = 960 pixel bytes.
    const RasterPage good = kestrel_test::receipt_page(384, 20);
    using H = cups_page_header2_t;
    struct Case {
        const char *name;
        std::function<void(H &)> change;
        bool good_page_first;
        size_t keep_bytes; // cut the stream after this many bytes; 0 keeps it whole
        const char *message;
    };
    const Case cases[] = {
        {"8-bit gray", [](H &h) { h.cupsBitsPerColor = h.cupsBitsPerPixel = 8; h.cupsColorSpace = CUPS_CSPACE_SW; h.cupsBytesPerLine = 384; },
         false, 0, "unsupported raster format on page 1: 8 bits per pixel, 8 bits per color, color space 18;"},
        {"24-bit RGB", [](H &h) { h.cupsBitsPerColor = 8; h.cupsBitsPerPixel = 24; h.cupsColorSpace = CUPS_CSPACE_RGB; h.cupsBytesPerLine = 1152; },
         false, 0, "unsupported raster format on page 1: 24 bits per pixel, 8 bits per color, color space 1;"},
        {"16-bit gray after a good page",
         [](H &h) { h.cupsBitsPerColor = h.cupsBitsPerPixel = 16; h.cupsColorSpace = CUPS_CSPACE_W; h.cupsBytesPerLine = 768; }, true, 0,
         "unsupported raster format on page 2: 16 bits per pixel, 16 bits per color, color space 0;"},
        {"1-bit CMY", [](H &h) { h.cupsColorSpace = CUPS_CSPACE_CMY; }, false, 0, "unsupported raster format on page 1: 1 bits per pixel"},
        {"bits per pixel 0", [](H &h) { h.cupsBitsPerPixel = 0; }, false, 0, "No pages were found."},
        {"height 0", [](H &h) { h.cupsHeight = 0; }, false, 0, "No pages were found."},
        {"bits per pixel 0 after a good page", [](H &h) { h.cupsBitsPerPixel = 0; }, true, 0, "the header of page 2 cannot be read"},
        {"header cut short", nullptr, false, 1000, "No pages were found."},
        {"no dots in a line", [](H &h) { h.cupsWidth = 0; }, false, 0, "unsupported raster format on page 1"},
        {"page data cut short", nullptr, false, 1796 + 4 + 500, "cupsRasterReadPixels did not read enough data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RawPage> pages;
        if (c.good_page_first)
            pages.push_back(raw_page(good));
        pages.push_back(raw_page(good, c.change));
        ASSERT_TRUE(write_raw_pages(path("job.ras"), pages));
        // resize_file truncates the stream; 0 means the stream is kept whole.
        if (c.keep_bytes)
            fs::resize_file(path("job.ras"), c.keep_bytes);
        ProcessResult r = filter({"1", "u", "t", "1", "CutPaperLength=5 CutMode=2", path("job.ras")}).run();
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("ERROR:Raster(") + c.message), std::string::npos) << r.err.substr(r.err.size() > 800 ? r.err.size() - 800 : 0);
        // A good page before the bad one stays printed (one header), but no cut follows.
        EXPECT_EQ(count(r.out, kPageHeader), c.good_page_first ? 1u : 0u);
        EXPECT_EQ(count(r.out, kCut), 0u); // the document is not ended as if printed
        if (!c.good_page_first) {
            EXPECT_EQ(r.out, "");
        }
    }
}

// Pages are checked and made fit before use: wider than the head is clipped (with an
// INFO line), white-is-one raster is inverted, dots past the page's width stay white.
// Any number in a header's enum fields is only logged (a fuzzer finding: loading them as
// enums was undefined behaviour).
TEST_P(FilterProgram, PagesAreMadeToFitThePrinter)
{
    // Builds a 1-bit page whose bytes change with position and line. The | 0x01 keeps every byte
    // non-zero, so no line is white and trimmed, and inverting it can never look the same as not
    // inverting it.
    auto pattern = [](unsigned width, unsigned height) {
        RasterPage p;
        p.width = width;
        p.height = height;
        const unsigned bpl = (width + 7) / 8;
        p.bits.resize(static_cast<size_t>(bpl) * height);
        for (size_t i = 0; i < p.bits.size(); ++i)
            p.bits[i] = static_cast<uint8_t>(i * 7 + i / bpl + 1) | 0x01;
        return p;
    };
    using H = cups_page_header2_t;
    struct Case {
        const char *name;
        RasterPage page;
        std::function<void(H &)> change;
        std::function<uint8_t(size_t column, uint8_t byte)> expected; // per byte of the first 48 of a line
        const char *info;
    };
    const Case cases[] = {
        {"100000 dots wide", pattern(100000, 3), nullptr, [](size_t, uint8_t b) { return b; },
         "INFO: Page 1 is 100000 dots wide and the printer prints 384; the rest of each line is left out \n"},
        {"white is one", pattern(384, 3), [](H &h) { h.cupsColorSpace = CUPS_CSPACE_W; },
         [](size_t, uint8_t b) { return static_cast<uint8_t>(~b); }, nullptr},
        {"white is one, 380 dots", pattern(380, 3), [](H &h) { h.cupsColorSpace = CUPS_CSPACE_SW; },
         [](size_t column, uint8_t b) { return static_cast<uint8_t>(column == 47 ? ~b & 0xF0 : ~b); }, nullptr},
        {"odd enum values", pattern(384, 3),
         [](H &h) {
             // memcpy puts the raw bit pattern into the enum fields without converting through the
             // enum type. Read back as a signed int, 0xCB000000 is -889192448, the value the INFO
             // line must show.
             const unsigned odd = 0xCB000000u;
             memcpy(&h.CutMedia, &odd, sizeof odd);
             memcpy(&h.Orientation, &odd, sizeof odd);
             memcpy(&h.Collate, &odd, sizeof odd);
             memcpy(&h.LeadingEdge, &odd, sizeof odd);
         },
         [](size_t, uint8_t b) { return b; }, "INFO: CutMedia:-889192448\nINFO: Duplex:FALSE\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_raw_pages(path("job.ras"), {raw_page(c.page, c.change)}));
        ProcessResult r = filter({"1", "u", "t", "1", "", path("job.ras")}).run();
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (c.info)
            EXPECT_NE(r.err.find(c.info), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("dots wide"), std::string::npos);
        norvik::emu::Result d = decode(r.out);
        ASSERT_TRUE(d.status.ok()) << d.status.message;
        ASSERT_EQ(d.pages.size(), 1u);
        // Every case must come out at the head's 384 dots, clipped or not.
        EXPECT_EQ(d.pages[0].width(), 384u);
        // Uses the source's own bytes per line: 12500 for the 100000-dot case, of which only the
        // first 48 per line are expected back.
        const size_t bpl = (c.page.width + 7) / 8;
        std::vector<uint8_t> expected;
        for (unsigned y = 0; y < c.page.height; ++y)
            for (size_t x = 0; x < 48; ++x)
                expected.push_back(c.expected(x, c.page.bits[y * bpl + x]));
        EXPECT_EQ(d.pages[0].bits, expected);
    }
}

// A closed or full output is a failed job, not a printed one.
TEST_P(FilterProgram, FailedOutputEndsTheJobWithAnError)
{
    ASSERT_TRUE(kestrel_test::write_raster_file(path("job.ras"), {kestrel_test::receipt_page(384, 200)}));
    struct Case {
        const char *name;
        const char *redirect;
        const char *message;
    };
    const Case cases[] = {
        {"closed", ">&-", "ERROR:Raster(Unable to write print data: standard output is not open)\n"},
        {"disk full", ">/dev/full", "ERROR:Raster(Unable to write print data: No space left on device)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // filter({}) is used only for its PPD environment and working directory; argv is replaced
        // on the next line.
        Process p = filter({});
        // The shell applies the redirect (stdout closed, or /dev/full, where writes fail with
        // ENOSPC) and then execs the filter, with $0 as the binary and $@ as the CUPS arguments.
        // The exit status is therefore the filter's own.
        p.argv = {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirect, GetParam().binary, "1", "u", "t", "1", "", path("job.ras")};
        ProcessResult r = p.run();
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // After a failed write the filter must not log that it finished normally.
        EXPECT_EQ(r.err.find("filter finished"), std::string::npos);
    }
}

// No option makes the output grow without bound: the buzzer's repeat count is clamped
// to what the printer's beeper takes.
TEST_P(FilterProgram, HugeRepeatCountIsClampedNotSent)
{
    // 2147483647 is the largest 32-bit signed value.
    ProcessResult r = run_pages({kestrel_test::receipt_page(384, 10)}, "ExternalBeepControl=1 ExternalBeepRepeat=2147483647");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("INFO: ExternalBeepRepeat \"2147483647\" is outside 0 to 63; using 63 \n"), std::string::npos) << r.err;
    EXPECT_EQ(count(r.out, std::string("\x1b\x70\x00\x64\x64", 5)), 63u); // 1B 70 00 t1 t2: the PPD's 2 × 50 each
    // 63 beep commands plus a 10-line page must stay well under 4096 bytes.
    EXPECT_LT(r.out.size(), 4096u);
}

// Instantiates every test once per build and names each instance by the build's name, so results
// read as .../lzo and .../nolzo.
INSTANTIATE_TEST_SUITE_P(Builds, FilterProgram, ::testing::ValuesIn(kBuilds), [](const auto &info) { return std::string(info.param.name); });
