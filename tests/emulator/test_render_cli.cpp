/*
 * Runs the norvik-render program as a child process on streams built with the stream_builder
 * helpers, then checks what it leaves behind: the exit status, the stderr and stdout text, the PNG
 * pages read back with read_png, and the events.txt log. SetUp gives each test a fresh directory.
 * run() sends the child's output into that directory before reading it back, and TearDown removes
 * the directory. The exit codes checked are 0 for success and for --help or --version, 1 for file
 * problems, and 2 for malformed input and command-line mistakes.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "png_reader.h"
#include "stream_builder.h"

using namespace streams;
namespace fs = std::filesystem;

extern char **environ;

namespace {

// status stays -1 when the child could not be started.
struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class RenderCli : public testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place and creates the directory, so tests running at the same
    // time get separate directories.
    void SetUp() override
    {
        std::string tmpl = (fs::path(testing::TempDir()) / "norvik-render-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const char *name, const Bytes &b)
    {
        const fs::path p = dir_ / name;
        // The temporary ofstream is flushed and closed at the end of this statement, before the
        // path goes back to a caller that hands it to the child.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
        return p;
    }

    // Runs norvik-render with its standard input from `input`.
    Outcome run(const std::vector<std::string> &args, const fs::path &input = "/dev/null")
    {
        const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Descriptors 0, 1 and 2 are opened in the child only, so the test's own streams stay as
        // they are; O_TRUNC empties output left by an earlier run in the same test.
        posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // argv[0] is the program path. argv points into these strings, so all must stay alive
        // until posix_spawn returns.
        std::vector<std::string> all = {NORVIK_RENDER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        Outcome r;
        const int rc = posix_spawn(&pid, NORVIK_RENDER, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            return r;
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal is reported as 128 plus the signal number, which none of the
        // expected statuses 0, 1 or 2 matches.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    fs::path dir_;
};

const Bytes kImage = cat({hex("00 00 FF 00 00 00"), repeat(6, 0x0F), repeat(24, 0xAA), hex("00 80 00 00 00 00")});

// A full job. The expected event log shows each piece in order: an empty framed page that yields
// no PNG, an ESC/POS raster two bytes wide and three lines high, an all-zero raster logged as a
// two-line feed, and the final 1D 56 41 00 logged as a cut.
Bytes job()
{
    return cat({docstart(), media(0), setup(), lzo_page(6, 7, kImage), lzo_page(6, 0, {}, 1, 1),
                raster(0x00, 2, 3, hex("80 00 00 01 FF FF")), raster(0x00, 1, 2, hex("00 00")), hex("1D 56 41 00")});
}

}  // namespace

TEST_F(RenderCli, CleanStreamGivesPngPagesAndTheEventLog)
{
    const fs::path input = write("job.bin", job());
    // The parent directories do not exist yet, so the program must create them.
    const fs::path out = dir_ / "new" / "out";
    const Outcome r = run({"--out", out.string(), input.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const PngFile first = read_png((out / "page-1.png").string());
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.width, 48u);
    EXPECT_EQ(first.height, 7u);
    EXPECT_EQ(first.bit_depth, 1);
    EXPECT_TRUE(first.black(16, 0));
    EXPECT_FALSE(first.black(15, 0));
    EXPECT_TRUE(first.black(8, 6));
    // The empty page has no PNG; the ESC/POS image is the next one.
    const PngFile second = read_png((out / "page-2.png").string());
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.width, 16u);
    EXPECT_EQ(second.height, 3u);
    EXPECT_FALSE(fs::exists(out / "page-3.png"));

    EXPECT_EQ(slurp(out / "events.txt"),
              "docstart\n"
              "media code=0\n"
              "setup\n"
              "page width=48 height=7 seq=0 media=1 source=frame\n"
              "page width=48 height=0 seq=1 media=1 source=frame\n"
              "page width=16 height=3 source=escpos\n"
              "feed lines=2 source=raster\n"
              "cut mode=full feed=0\n");
}

TEST_F(RenderCli, MalformedStreamExitsWith2AndKeepsWhatCameBefore)
{
    Bytes bad = page_header(14, 6, 7, 1, 5);
    bad[20] ^= 0xFF;   // the CRC no longer matches
    const Bytes good = cat({docstart(), lzo_page(6, 7, kImage)});
    const fs::path input = write("bad.bin", cat({good, bad}));
    const Outcome r = run({"--out", (dir_ / "out").string(), input.string()});
    EXPECT_EQ(r.status, 2);
    // The error names the offset where the bad header starts, right after the good part.
    EXPECT_NE(r.err.find("byte offset " + std::to_string(good.size())), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("CRC"), std::string::npos) << r.err;
    // Output written before the error stays on disk.
    EXPECT_TRUE(read_png((dir_ / "out" / "page-1.png").string()).ok);
    EXPECT_EQ(slurp(dir_ / "out" / "events.txt"), "docstart\npage width=48 height=7 seq=0 media=1 source=frame\n");
}

TEST_F(RenderCli, TruncatedStreamExitsWith2)
{
    const Bytes stream = docstart();
    // Drops the last byte of the document start, so the stream ends inside the first item and the
    // reported offset is 0.
    const fs::path input = write("cut.bin", Bytes(stream.begin(), stream.end() - 1));
    // --out=DIR is accepted as well as --out DIR.
    const Outcome r = run({"--out=" + (dir_ / "out").string(), input.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("truncated at byte offset 0"), std::string::npos) << r.err;
}

TEST_F(RenderCli, ReadsStandardInput)
{
    const fs::path input = write("job.bin", job());
    // No input file is named, so the job comes through standard input.
    const Outcome r = run({"--out=" + (dir_ / "in").string()}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_png((dir_ / "in" / "page-2.png").string()).ok);
    // The first 9 characters are the docstart line with its newline.
    EXPECT_EQ(slurp(dir_ / "in" / "events.txt").substr(0, 9), "docstart\n");
}

TEST_F(RenderCli, CommandLineErrorsExitWith2AndIoErrorsWith1)
{
    const fs::path input = write("job.bin", job());
    const fs::path file = write("plain", hex("00"));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    };
    // The first two cases are file problems with status 1: an input that does not exist and an
    // output path under a regular file. The last three are usage mistakes with status 2.
    const Case cases[] = {
        {{"--out", (dir_ / "o").string(), (dir_ / "missing.bin").string()}, 1, "missing.bin"},
        {{"--out", (file / "sub").string(), input.string()}, 1, "cannot create directory"},
        {{"--bogus", input.string()}, 2, "unknown option --bogus"},
        {{input.string(), input.string()}, 2, "more than one input file"},
        {{input.string(), "--out"}, 2, "--out needs a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A usage mistake shows the usage; a file problem only says what is wrong.
        EXPECT_EQ(r.err.find("usage: norvik-render") != std::string::npos, c.status == 2) << r.err;
    }
}

// Started at a terminal without a file it would wait for typed bytes: it explains
// itself instead. Piped input without a file is still read.
TEST_F(RenderCli, NoInputAtATerminalShowsUsage)
{
    // The slave end of this pseudo-terminal is opened by name as the child's standard input, so
    // the program sees a terminal; O_NOCTTY keeps it from becoming this process's controlling
    // terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const Outcome r = run({"--out", (dir_ / "o").string()}, ptsname(master));
    // run() has already waited for the child, so the master can be closed here.
    close(master);
    EXPECT_EQ(r.status, 2);
    // rfind at position 0 checks that stderr starts with the usage line.
    EXPECT_EQ(r.err.rfind("usage: norvik-render [--out DIR] [FILE]", 0), 0u) << r.err;
    // No events file: the program stops before creating any output.
    EXPECT_FALSE(fs::exists(dir_ / "o" / "events.txt"));

    const Outcome piped = run({"--out", (dir_ / "p").string()}, write("job.bin", job()));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(fs::exists(dir_ / "p" / "page-1.png"));
}

TEST_F(RenderCli, VersionNamesTheProgramAndItsVersion)
{
    const Outcome r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // KESTREL_VERSION is a string literal joined to the expected text at compile time.
    EXPECT_EQ(r.out, "norvik-render " KESTREL_VERSION "\n");
}

TEST_F(RenderCli, HelpPrintsUsage)
{
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: norvik-render [--out DIR] [FILE]", 0), 0u) << r.out;
}
