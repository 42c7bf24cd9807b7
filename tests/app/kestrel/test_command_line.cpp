// Kestrel's command line as a user meets it: the program run with arguments, a home
// of its own, exit status and output.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"

namespace fs = std::filesystem;
using kestrel_test::Process;
using kestrel_test::ProcessResult;

namespace {

// This fixture gives each test a fresh private home directory. Settings and logs written by the
// program under test land where the test can inspect them, and all of it is deleted afterwards.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a writable array
        // rather than a pointer to a literal; the directory exists once it returns.
        char pattern[] = "/tmp/kestrel-cli-XXXXXX";
        home_ = mkdtemp(pattern);
    }
    // Removes the whole private home, including any .config or Documents tree the program created.
    void TearDown() override { fs::remove_all(home_); }

    // Runs the binary named by the KESTREL macro with the given arguments. HOME, XDG_CONFIG_HOME
    // and the working directory all point at the private home, and the offscreen Qt platform means
    // no display is needed.
    ProcessResult kestrel(const std::vector<std::string> &args) const
    {
        Process p;
        p.argv = {KESTREL};
        p.argv.insert(p.argv.end(), args.begin(), args.end());
        p.env["HOME"] = home_.string();
        // Setting XDG_CONFIG_HOME explicitly fixes where settings go; settings_file relies on it
        // being home_/.config.
        p.env["XDG_CONFIG_HOME"] = (home_ / ".config").string();
        p.env["QT_QPA_PLATFORM"] = "offscreen";
        p.work_dir = home_.string();
        return p.run();
    }
    fs::path settings_file() const { return home_ / ".config/Norvik/Kestrel.conf"; }

    fs::path home_;
};

// One message and exit 2 whatever the mode; nothing started, nothing written.
TEST_F(CommandLine, BadArgumentsAreRefusedTheSameWayWithOrWithoutHeadless)
{
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    // Each case gives the arguments and a fragment the single error line must contain. The cases
    // cover unknown options, stray positionals, --scan values that are not numbers or are zero, a
    // short address, two commands combined, and an option missing its value.
    const Case cases[] = {
        {{"--bogus"}, "Unknown option 'bogus'"},
        {{"stray"}, "unexpected argument \"stray\""},
        {{"--port", "1", "stray"}, "unexpected argument \"stray\""},
        {{"--scan", "abc"}, "--scan: \"abc\" is not a number of seconds"},
        {{"--scan", "0"}, "--scan: \"0\" is not a number of seconds"},
        {{"--scan", "5", "6"}, "unexpected argument \"6\""},
        {{"--connect", "DC:0D:30"}, "--connect: \"DC:0D:30\" is not a printer address"},
        {{"--connect", "DC:0D:30:11:22:33", "--forget"}, "separate commands"},
        {{"--scan", "--forget"}, "separate commands"},
        {{"--listen", "nowhere"}, "--listen"},
        {{"--port"}, "Missing value after '--port'"},
    };
    // Every case runs twice, as given and with --headless in front. Both runs must exit 2 and
    // print the same stderr: one line that starts with the program prefix and contains the
    // fragment, with nothing on stdout.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> headless = {"--headless"};
        headless.insert(headless.end(), c.args.begin(), c.args.end());
        const ProcessResult plain = kestrel(c.args), with = kestrel(headless);
        EXPECT_EQ(plain.exit_code, 2);
        EXPECT_EQ(with.exit_code, 2);
        EXPECT_EQ(plain.err, with.err);
        // rfind starting at position 0 can only match at the very start, so this is a prefix
        // check.
        EXPECT_EQ(with.err.rfind("Kestrel: ", 0), 0u) << with.err;
        EXPECT_NE(with.err.find(c.says), std::string::npos) << with.err;
        // Exactly one newline means the message is a single line.
        EXPECT_EQ(std::count(with.err.begin(), with.err.end(), '\n'), 1) << with.err;
        EXPECT_EQ(with.out, "");
    }
    // Checked before anything starts: no log file, no settings.
    EXPECT_FALSE(fs::exists(home_ / "Documents"));
    // This is checked after the loop, so none of the 22 runs (11 cases, each twice) may have
    // created settings.
    EXPECT_FALSE(fs::exists(settings_file()));
}

// The help keeps every word whole: Qt wraps at spaces, but cuts a word longer than
// its column.
TEST_F(CommandLine, HelpShowsTheCommandsWithWordsWhole)
{
    const ProcessResult r = kestrel({"--help"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Every run of whitespace is collapsed to one space. The expected sentences then match however
    // the help was wrapped into columns, but a word split across lines would read as two words and
    // fail to match.
    std::string flat; // the help with every run of white space as one space
    for (char c : r.out)
        if (!isspace(static_cast<unsigned char>(c)))
            flat += c;
        else if (!flat.empty() && flat.back() != ' ')
            flat += ' ';
    for (const char *text : {"--scan List the printers nearby (name, address, signal) for SECONDS (default 10) and exit.",
                             "--forget Forget the remembered printer and exit.",
                             "e.g. name=Bar58,service=ff00 plus address=DC:0D:30:11:22:33 (repeatable; see man Kestrel).",
                             "<name>/received.bin, page-N.png and events.txt."})
        EXPECT_NE(flat.find(text), std::string::npos) << text << "\nin:\n" << r.out;
    // --version prints the name and KESTREL_VERSION on one line and exits 0.
    const ProcessResult version = kestrel({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "Kestrel " KESTREL_VERSION "\n");
}

// The printers nearby, each once however often it advertises, then the program ends.
TEST_F(CommandLine, ScanListsThePrintersNearbyAndEnds)
{
    // The virtual Bluetooth backend is given two printers through repeated options. The second
    // address is written in lower case on purpose.
    const ProcessResult r = kestrel({"--scan", "1", "--bluetooth", "virtual", "--virtual-printer",
                                     "name=Bar58,address=DC:0D:30:11:22:33,service=ff00", "--virtual-printer",
                                     "name=Bar80,address=dc:0d:30:44:55:66,service=ffe0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The expected lines show the name padded to a fixed column and the address in upper case,
    // even for the one given in lower case.
    for (const char *line : {"Bar58                DC:0D:30:11:22:33", "Bar80                DC:0D:30:44:55:66"}) {
        const size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\nin:\n" << r.out;
        // Searching again from one past the first match finds a second listing if there is one.
        EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << "listed twice: " << line;
    }
    EXPECT_NE(r.out.find(" dBm\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(settings_file())) << "a scan remembers nothing";

    // With no printers the scan still exits 0. It prints nothing on stdout and reports the empty
    // result on stderr.
    const ProcessResult none = kestrel({"--scan", "1", "--bluetooth", "virtual"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no printers found"), std::string::npos) << none.err;
}

TEST_F(CommandLine, ForgetDropsTheRememberedPrinter)
{
    fs::create_directories(settings_file().parent_path());
    // Writes an INI settings file by hand before the program runs. It holds the remembered printer
    // key and one unrelated key, so the test can check that only the first is dropped.
    std::ofstream(settings_file()) << "[General]\nlastAccessoryMacKey=DC:0D:30:11:22:33\nlistenAddress=127.0.0.1\n";
    const ProcessResult r = kestrel({"--forget"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "forgot printer DC:0D:30:11:22:33\n");
    const std::string kept = kestrel_test::read_all(settings_file().string());
    EXPECT_EQ(kept.find("lastAccessoryMacKey"), std::string::npos) << kept;
    EXPECT_NE(kept.find("listenAddress"), std::string::npos) << "other settings stay";

    // A second --forget finds nothing remembered, says so, and still exits 0.
    const ProcessResult again = kestrel({"--forget"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "no printer was remembered\n");
}

} // namespace
