// Printing for real, without a printer: a private cupsd with a queue on our PPD and
// socket://127.0.0.1:<port>, Kestrel --headless with a virtual printer, and the pages
// that printer decodes compared with what CUPS rendered.
#include <regex>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "norvik_emulator.h"
#include "free_port.h"
#include "process.h"
#include "raster_fixture.h"

namespace fs = std::filesystem;
using kestrel_test::Process;
using kestrel_test::ProcessResult;
using kestrel_test::read_all;
using kestrel_test::free_port;

namespace {
const char kAddress[] = "DC:0D:30:11:22:33";

template <typename Condition> bool wait_for(Condition condition, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool send_to_port(int port, const std::string &bytes)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return false;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(s, bytes.data() + sent, std::min<size_t>(4096, bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    close(s);
    return sent == bytes.size();
}

using kestrel_test::trimmed;

kestrel_test::RasterPage read_raster(const std::string &path)
{
    kestrel_test::RasterPage page;
    int fd = open(path.c_str(), O_RDONLY);
    cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t h;
    if (r && cupsRasterReadHeader2(r, &h)) {
        page.width = h.cupsWidth;
        page.height = h.cupsHeight;
        page.bytes_per_line = h.cupsBytesPerLine;
        page.bits.resize(static_cast<size_t>(h.cupsBytesPerLine) * h.cupsHeight);
        cupsRasterReadPixels(r, page.bits.data(), static_cast<unsigned>(page.bits.size()));
    }
    if (r)
        cupsRasterClose(r);
    close(fd);
    return page;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kestrel-e2e-XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::create_directories(dir_ / "home");
        kestrel_port_ = free_port();
    }
    void TearDown() override
    {
        stop(kestrel_pid_, "kestrel");
        stop(cupsd_pid_, "cupsd");
        fs::remove_all(dir_);
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    void stop(pid_t &pid, const char *)
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            pid = -1;
        }
    }

    // Kestrel --headless with one virtual printer that the start-up scan reconnects;
    // `extra` adds printer keys (faults, pacing). Waits for the connection unless told not to.
    void start_kestrel(const std::string &service = "ff00", const std::string &extra = "", bool wait = true)
    {
        Process k;
        k.argv = {KESTREL, "--headless", "--bluetooth", "virtual", "--virtual-printer",
                  std::string("name=Bar80,address=") + kAddress + ",service=" + service + ",mtu=180,credits=8" + extra,
                  "--virtual-output", path("paper"), "--connect", kAddress, "--port", std::to_string(kestrel_port_)};
        k.env["HOME"] = path("home");
        k.env["XDG_CONFIG_HOME"] = path("home/.config");
        k.unset.push_back("XDG_DOCUMENTS_DIR");
        k.work_dir = dir_.string();
        kestrel_pid_ = k.start(path("kestrel.out"), path("kestrel.err"));
        ASSERT_GT(kestrel_pid_, 0);
        if (wait) {
            ASSERT_TRUE(wait_for([&] { return kestrel_out().find("status: connected") != std::string::npos; }, 30)) << kestrel_out();
        }
    }
    std::string kestrel_out() const { return read_all(path("kestrel.out")); }

    // A private cupsd: its own configuration, spool, logs and port; our filter next to
    // CUPS's own in a private server-bin folder.
    void start_cupsd()
    {
        const int cups_port = free_port();
        for (const char *d : {"conf", "spool", "cache", "state", "log", "serverbin/filter", "serverbin/backend"})
            fs::create_directories(dir_ / d);
        // cupsd started by root runs filters and backends as its unprivileged user, which
        // must reach the server-bin folder through our temporary one.
        for (const fs::path &p : {dir_, dir_ / "serverbin", dir_ / "serverbin/filter", dir_ / "serverbin/backend"})
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        for (const auto &entry : fs::directory_iterator(CUPS_SERVERBIN)) {
            const std::string name = entry.path().filename();
            if (name != "filter" && name != "backend")
                fs::create_symlink(entry.path(), dir_ / "serverbin" / name);
        }
        for (const char *sub : {"filter", "backend"})
            for (const auto &entry : fs::directory_iterator(fs::path(CUPS_SERVERBIN) / sub))
                fs::create_symlink(entry.path(), dir_ / "serverbin" / sub / entry.path().filename());
        fs::remove(dir_ / "serverbin/filter/rastertonorvik");
        fs::create_symlink(FILTER_LZO, dir_ / "serverbin/filter/rastertonorvik");
        std::ofstream(path("conf/cupsd.conf")) << "LogLevel debug\nListen 127.0.0.1:" << cups_port
                                               << "\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
        std::ofstream(path("conf/cups-files.conf"))
            << "ServerRoot " << path("conf") << "\nRequestRoot " << path("spool") << "\nCacheDir " << path("cache")
            << "\nStateDir " << path("state") << "\nServerBin " << path("serverbin") << "\nDataDir /usr/share/cups\n"
            << "AccessLog " << path("log/access_log") << "\nErrorLog " << path("log/error_log") << "\nPageLog "
            << path("log/page_log") << "\nSandboxing Relaxed\n";
        Process cupsd;
        cupsd.argv = {CUPSD_EXECUTABLE, "-f", "-c", path("conf/cupsd.conf"), "-s", path("conf/cups-files.conf")};
        cupsd.work_dir = dir_.string();
        cupsd_pid_ = cupsd.start(path("cupsd.out"), path("cupsd.err"));
        ASSERT_GT(cupsd_pid_, 0);
        server_ = "127.0.0.1:" + std::to_string(cups_port);
        ASSERT_TRUE(wait_for([&] { return tool({LPSTAT_EXECUTABLE, "-h", server_, "-r"}).out.find("is running") != std::string::npos; }, 30))
            << read_all(path("cupsd.err"));
    }
    ProcessResult tool(std::vector<std::string> args) const
    {
        Process p;
        p.argv = std::move(args);
        p.env["CUPS_SERVER"] = server_;
        p.work_dir = dir_.string();
        return p.run();
    }
    // The queue as the README sets it up: our PPD, Kestrel's port, and the error policy
    // that sends a failed job again on its own.
    void add_queue()
    {
        ProcessResult admin = tool({LPADMIN_EXECUTABLE, "-h", server_, "-p", "Kestrel", "-E", "-v",
                                    "socket://127.0.0.1:" + std::to_string(kestrel_port_), "-P", PPD_DIR "/tern80.ppd", "-o",
                                    "printer-error-policy=retry-current-job"});
        ASSERT_EQ(admin.exit_code, 0) << admin.err;
    }
    // Submits printer bytes as they are (no filters); the job id.
    std::string print_raw(const std::string &bytes)
    {
        std::ofstream(path("job.bin"), std::ios::binary) << bytes;
        ProcessResult r = tool({LP_EXECUTABLE, "-h", server_, "-d", "Kestrel", "-o", "raw", path("job.bin")});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const size_t at = r.out.find("Kestrel-");
        return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find(' ', at) - at);
    }
    bool job_completed(const std::string &id) const
    {
        return tool({LPSTAT_EXECUTABLE, "-h", server_, "-W", "completed", "-o", "Kestrel"}).out.find(id + " ") != std::string::npos;
    }
    bool job_pending(const std::string &id) const
    {
        return tool({LPSTAT_EXECUTABLE, "-h", server_, "-o", "Kestrel"}).out.find(id + " ") != std::string::npos;
    }
    std::string job_log(const std::string &id) const
    {
        const std::string log = read_all(path("log/error_log"));
        const std::string tag = "[Job " + id.substr(id.find('-') + 1) + "]";
        std::string lines;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.find(tag) != std::string::npos && line.find("PPD") == std::string::npos)
                lines += line + "\n";
        return lines.substr(lines.size() > 6000 ? lines.size() - 6000 : 0);
    }
    // The filter's output for one raster page, with a cut.
    ProcessResult filter_page(const kestrel_test::RasterPage &page)
    {
        EXPECT_TRUE(kestrel_test::write_raster_file(path("job.ras"), {page}));
        Process filter;
        filter.argv = {FILTER_LZO, "1", "me", "receipt", "1", "CutMode=2", path("job.ras")};
        filter.env["PPD"] = PPD_DIR "/tern80.ppd";
        filter.work_dir = dir_.string();
        return filter.run();
    }
    // A valid printer stream of at least `size` bytes: the filter's output for a receipt, repeated.
    std::string printer_stream(size_t size)
    {
        ProcessResult job = filter_page(kestrel_test::receipt_page(576, 1500, 4));
        EXPECT_EQ(job.exit_code, 0) << job.err;
        std::string out;
        while (!job.out.empty() && out.size() < size)
            out += job.out;
        return out;
    }
    std::string received() const { return read_all(path("paper/Bar80/received.bin")); }

    std::string server_;
    fs::path dir_;
    int kestrel_port_ = 0;
    pid_t kestrel_pid_ = -1;
    pid_t cupsd_pid_ = -1;
};
} // namespace

TEST_F(EndToEnd, HeadlessReportsAndEndsCleanly)
{
    start_kestrel();
    const std::string out = kestrel_out();
    EXPECT_NE(out.find("listening on 127.0.0.1:" + std::to_string(kestrel_port_) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("found: Bar80 ") + kAddress + "\n"), std::string::npos) << out;
    EXPECT_LT(out.find("status: connecting"), out.find("status: connected"));
    kill(kestrel_pid_, SIGTERM);
    int status = 0;
    waitpid(kestrel_pid_, &status, 0);
    kestrel_pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The log file of the launch holds the link log.
    bool linkLines = false;
    for (const auto &entry : fs::recursive_directory_iterator(path("home")))
        if (entry.is_regular_file() && entry.path().parent_path().filename() == "Log")
            linkLines |= read_all(entry.path().string()).find("didConnect called on") != std::string::npos;
    EXPECT_TRUE(linkLines);
}

TEST_F(EndToEnd, BadCommandLinesAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--listen", "nowhere"}, "--listen"},
        {{"--port", "70000"}, "--port"},
        {{"--bluetooth", "carrier-pigeon"}, "--bluetooth"},
        {{"--bluetooth", "virtual", "--virtual-printer", "name=X,service=warp"}, "service"},
        {{"--connect", "not-an-address"}, "--connect"},
    };
    for (const Case &c : cases) {
        Process k;
        k.argv = {KESTREL, "--headless"};
        k.argv.insert(k.argv.end(), c.args.begin(), c.args.end());
        k.env["HOME"] = path("home");
        k.work_dir = dir_.string();
        ProcessResult r = k.run();
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The print path without CUPS: the filter's bytes into the print port arrive at the
// printer unchanged and in order, and the printer prints the raster.
TEST_F(EndToEnd, PrintPortToVirtualPrinter)
{
    kestrel_test::RasterPage page = kestrel_test::receipt_page(576, 1500, 4);
    ProcessResult job = filter_page(page);
    ASSERT_EQ(job.exit_code, 0) << job.err;

    start_kestrel();
    ASSERT_TRUE(send_to_port(kestrel_port_, job.out));
    const std::string received = path("paper/Bar80/received.bin");
    ASSERT_TRUE(wait_for([&] { return fs::exists(received) && fs::file_size(received) == job.out.size(); }, 60));
    EXPECT_TRUE(read_all(received) == job.out);
    ASSERT_TRUE(wait_for([&] { return kestrel_out().find("job: sent " + std::to_string(job.out.size()) + " bytes to the printer") != std::string::npos; }))
        << kestrel_out();
    // The job's progress, as the window shows it.
    EXPECT_TRUE(std::regex_search(kestrel_out(), std::regex("job: [1-9][0-9]* of [1-9][0-9]* bytes at the printer, [0-9.]+ KB/s")))
        << kestrel_out();

    norvik::emu::Result d = norvik::emu::decode(reinterpret_cast<const uint8_t *>(job.out.data()), job.out.size());
    ASSERT_TRUE(d.status.ok());
    ASSERT_EQ(d.pages.size(), 1u);
    EXPECT_EQ(d.pages[0].bits, trimmed(page));
    EXPECT_TRUE(fs::exists(path("paper/Bar80/page-1.png")));
    // The printer writes its event log as it decodes, which may trail the port's report.
    EXPECT_TRUE(wait_for([&] { return read_all(path("paper/Bar80/events.txt")).find("cut mode=full") != std::string::npos; }))
        << read_all(path("paper/Bar80/events.txt"));
}

// CUPS's own filter chain, our filter, the socket backend, Kestrel and the printer.
TEST_F(EndToEnd, PrintAPdfThroughAPrivateCupsd)
{
    start_kestrel();

    start_cupsd();
    const std::string server = server_;
    ProcessResult admin = tool({LPADMIN_EXECUTABLE, "-h", server, "-p", "Kestrel", "-E", "-v",
                                "socket://127.0.0.1:" + std::to_string(kestrel_port_), "-P", PPD_DIR "/tern80.ppd"});
    ASSERT_EQ(admin.exit_code, 0) << admin.err;

    Process gs;
    gs.argv = {GS_EXECUTABLE, "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-o", path("receipt.pdf"), DATA_DIR "/receipt.ps"};
    gs.work_dir = dir_.string();
    ASSERT_EQ(gs.run().exit_code, 0);

    ProcessResult printed = tool({LP_EXECUTABLE, "-h", server, "-d", "Kestrel", "-o", "CutMode=2", path("receipt.pdf")});
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    ASSERT_TRUE(wait_for([&] { return kestrel_out().find("job: sent ") != std::string::npos; }, 90))
        << kestrel_out() << [&] {
               const std::string log = read_all(path("log/error_log"));
               std::string lines;
               std::istringstream in(log);
               for (std::string line; std::getline(in, line);)
                   if (line.find("[Job 1]") != std::string::npos && line.find("PPD") == std::string::npos)
                       lines += line + "\n";
               return lines.substr(lines.size() > 8000 ? lines.size() - 8000 : 0);
           }();
    ASSERT_TRUE(wait_for([&] { return tool({LPSTAT_EXECUTABLE, "-h", server, "-o"}).out.empty(); }, 60));

    // What CUPS rendered for that queue: the same PDF through cupsfilter with our PPD.
    Process cupsfilter;
    cupsfilter.argv = {CUPSFILTER_EXECUTABLE, "-p", PPD_DIR "/tern80.ppd", "-m", "application/vnd.cups-raster", path("receipt.pdf")};
    cupsfilter.work_dir = dir_.string();
    ProcessResult raster = cupsfilter.run();
    ASSERT_EQ(raster.exit_code, 0);
    std::ofstream(path("receipt.ras"), std::ios::binary) << raster.out;
    kestrel_test::RasterPage source = read_raster(path("receipt.ras"));
    ASSERT_EQ(source.width, 576u);

    const std::string received = read_all(path("paper/Bar80/received.bin"));
    norvik::emu::Result d = norvik::emu::decode(reinterpret_cast<const uint8_t *>(received.data()), received.size());
    ASSERT_TRUE(d.status.ok()) << d.status.message;
    ASSERT_EQ(d.pages.size(), 1u);
    // The receipt queue skips both blank ends of the page, keeping 2 mm (15 lines) on top.
    EXPECT_EQ(d.pages[0].bits, trimmed(source, 15));
    EXPECT_NE(read_all(path("paper/Bar80/events.txt")).find("cut mode=full"), std::string::npos);
    // Kept for a person to look at; not part of the verdict.
    std::error_code ignored;
    fs::create_directories(ARTEFACT_DIR, ignored);
    fs::copy_file(path("paper/Bar80/page-1.png"), fs::path(ARTEFACT_DIR) / "e2e-cups-receipt.png", fs::copy_options::overwrite_existing,
                  ignored);
}

// A job printed while no printer is connected waits in CUPS (the port refuses it) and
// prints whole, once, when the printer appears 30 s after Kestrel started.
TEST_F(EndToEnd, AJobWaitsForAPrinterThatAppearsLater)
{
    start_kestrel("ff00", ",power-on-after=30000", false);
    start_cupsd();
    add_queue();
    const std::string job = printer_stream(1);
    const std::string id = print_raw(job);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_for([&] { return kestrel_out().find("not found yet") != std::string::npos; }, 30)) << kestrel_out();
    EXPECT_FALSE(job_completed(id));
    ASSERT_TRUE(wait_for([&] { return job_completed(id); }, 120)) << kestrel_out() << job_log(id);
    EXPECT_TRUE(received() == job) << received().size() << " of " << job.size();
    EXPECT_NE(kestrel_out().find("job: sent " + std::to_string(job.size()) + " bytes to the printer"), std::string::npos);
}

// The link drops in the middle of a job: the job is not reported done while the printer
// is away, and prints whole after reconnection; a partial first copy is the only duplicate.
TEST_F(EndToEnd, ALinkDropMidJobPrintsTheJobWholeAfterReconnection)
{
    const std::string job = printer_stream(200 * 1024);
    start_kestrel("ff00", ",drop-after=" + std::to_string(job.size() / 2) + ",drop-count=1");
    start_cupsd();
    add_queue();
    const std::string id = print_raw(job);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_for([&] { return kestrel_out().find("status: disconnected") != std::string::npos; }, 60)) << kestrel_out();
    ASSERT_TRUE(wait_for([&] { return job_completed(id); }, 180)) << kestrel_out() << job_log(id);
    const std::string paper = received();
    // A partial copy (a prefix of the job), then the whole job, and nothing else.
    ASSERT_GE(paper.size(), job.size());
    const std::string partial = paper.substr(0, paper.size() - job.size());
    EXPECT_TRUE(paper.compare(partial.size(), job.size(), job) == 0);
    EXPECT_LT(partial.size(), job.size());
    EXPECT_TRUE(job.compare(0, partial.size(), partial) == 0);
    EXPECT_NE(kestrel_out().find("job: sent " + std::to_string(job.size()) + " bytes to the printer"), std::string::npos);
}

// SIGTERM while a job is still arriving: Kestrel resets the connection, so CUPS keeps
// the job (it is not marked completed).
TEST_F(EndToEnd, SigtermMidJobLeavesTheJobInCups)
{
    // Larger than what CUPS's backend can hold in its own socket buffer, through a slow link.
    const std::string job = printer_stream(8 * 1024 * 1024);
    start_kestrel("ff00", ",pps=100");
    start_cupsd();
    add_queue();
    const std::string id = print_raw(job);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_for([&] { return kestrel_out().find("job: receiving") != std::string::npos; }, 60)) << kestrel_out();
    kill(kestrel_pid_, SIGTERM);
    int status = 0;
    waitpid(kestrel_pid_, &status, 0);
    kestrel_pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(kestrel_out().find("job: failed after "), std::string::npos) << kestrel_out();
    // The backend saw the reset: it failed the job (retried at once), or, reset while it
    // was still connecting, it is trying to connect again; either way the job stays.
    ASSERT_TRUE(wait_for([&] {
        const std::string log = job_log(id);
        return log.find("Backend returned status 1") != std::string::npos || log.find("Connection error") != std::string::npos;
    }, 60)) << job_log(id);
    EXPECT_FALSE(job_completed(id));
    EXPECT_TRUE(job_pending(id));
}
