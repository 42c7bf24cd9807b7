// Kestrel --headless --bluetooth system, the Qt backend and Qt's own BlueZ code path,
// against the simulated BlueZ on a private bus: a real filter job, byte for byte, and
// what the user sees when the link fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "bluez/simulated_bluez.h"
#include "free_port.h"
#include "process.h"
#include "raster_fixture.h"

namespace fs = std::filesystem;
using kestrel_test::Process;
using kestrel_test::read_all;
using kestrel_test::free_port;
using kestrel_test::SimulatedBluez;

namespace {
const char kAddress[] = "DC:0D:30:11:22:33";

// Sends the job and waits until Kestrel has closed the connection (whatever the reason).
bool print_job(int port, const std::string &bytes)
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
        const ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    close(s);
    return sent == bytes.size();
}

// The filter's bytes for a 576-dot receipt: what CUPS would send for one job.
std::string filter_job(const fs::path &dir, unsigned lines)
{
    const std::string raster = (dir / "job.ras").string();
    if (!kestrel_test::write_raster_file(raster, {kestrel_test::receipt_page(576, lines, 3)}))
        return {};
    Process filter;
    filter.argv = {FILTER, "1", "me", "receipt", "1", "CutMode=2", raster};
    filter.env["PPD"] = PPD_DIR "/tern80.ppd";
    filter.work_dir = dir.string();
    const auto job = filter.run();
    return job.exit_code == 0 ? job.out : std::string();
}

class KestrelOnBluez : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kestrel-qtbluez-XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::create_directories(dir_ / "home");
        port_ = free_port();
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        bluez_.stop();
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    void startKestrel()
    {
        Process k;
        k.argv = {KESTREL, "--headless", "--bluetooth", "system", "--connect", kAddress, "--port", std::to_string(port_)};
        k.env["HOME"] = (dir_ / "home").string();
        k.env["XDG_CONFIG_HOME"] = (dir_ / "home/.config").string();
        k.env["DBUS_SYSTEM_BUS_ADDRESS"] = bluez_.address();
        // Its own texts, whatever the machine's language.
        k.env["LANGUAGE"] = "zh_CN";
        k.env["LC_ALL"] = "zh_CN.UTF-8";
        k.unset.push_back("XDG_DOCUMENTS_DIR");
        k.unset.push_back("BLUETOOTH_FORCE_DBUS_LE_VERSION"); // the version probe runs for real
        k.work_dir = dir_.string();
        pid_ = k.start((dir_ / "kestrel.out").string(), (dir_ / "kestrel.err").string());
        ASSERT_GT(pid_, 0);
    }
    std::string out() const { return read_all((dir_ / "kestrel.out").string()); }
    bool saw(const std::string &line, int seconds = 30) const
    {
        return SimulatedBluez::waitFor([&] { return out().find(line) != std::string::npos; }, seconds);
    }
    std::string diagnostics() const
    {
        return "kestrel:\n" + out() + read_all((dir_ / "kestrel.err").string()).substr(0, 4000) + "\nsimulator:\n" +
               bluez_.events() + bluez_.log();
    }

    fs::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    SimulatedBluez bluez_;
};
} // namespace

// Every service kind Kestrel claims prints the job byte for byte; the others are refused
// right after service discovery with the "no usable service" text.
TEST_F(KestrelOnBluez, PrintsAFilterJobOnEveryServiceKind)
{
    const std::string job = filter_job(dir_, 1200);
    ASSERT_FALSE(job.empty());
    struct Case {
        const char *printer;
        bool prints;
    };
    const Case cases[] = {
        {"service=ff00,mtu=180,credits=4", true},
        // More than the link carries: packets are cut to what the ATT MTU allows.
        {"service=ff00,mtu=300,credits=4,att-mtu=247", true},
        {"service=isse", true},
        {"service=ffe0", false},
        {"service=framed", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.printer);
        std::string error;
        ASSERT_TRUE(bluez_.start({std::string("name=Bar80,address=") + kAddress + "," + c.printer}, &error)) << error;
        startKestrel();
        if (c.prints) {
            ASSERT_TRUE(saw("status: connected")) << diagnostics();
            ASSERT_TRUE(print_job(port_, job));
            ASSERT_TRUE(SimulatedBluez::waitFor([&] { return bluez_.received(kAddress).size() >= job.size(); }, 60))
                << diagnostics();
            EXPECT_TRUE(bluez_.received(kAddress) == job) << diagnostics();
            EXPECT_EQ(bluez_.events().find("write-failed"), std::string::npos) << diagnostics();
        } else {
            EXPECT_TRUE(saw("连接失败: 没找到可用服务")) << diagnostics();
        }
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << diagnostics();
        bluez_.stop();
    }
}

// A link that drops in the middle of a job, and a radio switched off, end in
// "status: disconnected": the link layer reports the loss and the print connection is closed.
TEST_F(KestrelOnBluez, LinkLossAndRadioOffEndTheConnection)
{
    const std::string job = filter_job(dir_, 1500);
    ASSERT_GT(job.size(), 4000u);
    for (const bool radioOff : {false, true}) {
        SCOPED_TRACE(radioOff ? "radio off" : "link lost");
        std::string error;
        const std::string printer = std::string("name=Bar80,address=") + kAddress + ",service=isse,ack-delay=5" +
                                    (radioOff ? "" : ",drop-after=2000");
        ASSERT_TRUE(bluez_.start({printer}, &error)) << error;
        startKestrel();
        ASSERT_TRUE(saw("status: connected")) << diagnostics();
        ASSERT_TRUE(print_job(port_, job));
        if (radioOff) {
            ASSERT_TRUE(SimulatedBluez::waitFor([&] { return bluez_.received(kAddress).size() >= 1000; })) << diagnostics();
            ASSERT_TRUE(bluez_.control("SetPowered", {"boolean:false"}));
        }
        ASSERT_TRUE(saw("status: disconnected")) << diagnostics();
        const std::string received = bluez_.received(kAddress);
        EXPECT_LT(received.size(), job.size());
        EXPECT_EQ(job.compare(0, received.size(), received), 0); // what arrived is the job's start, in order
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        bluez_.stop();
    }
}

TEST_F(KestrelOnBluez, APrinterThatNeverConnectsEndsWithTheTimeOut)
{
    std::string error;
    ASSERT_TRUE(bluez_.start({std::string("name=Bar80,address=") + kAddress + ",no-connect"}, &error)) << error;
    startKestrel();
    ASSERT_TRUE(saw("status: connecting")) << diagnostics();
    // The accessory's own 10 s time-out, not D-Bus's 25 s reply time-out.
    EXPECT_TRUE(saw("连接失败: 1.检查打印机和蓝牙是否已打开 2.检查是否有其他设备自动连接到打印机。如果有，请断开连接。", 20))
        << diagnostics();
    EXPECT_NE(out().find("status: disconnected"), std::string::npos);
}

// The third acknowledged write is refused with an ATT error: the chunk goes again and the
// job arrives whole, without waiting for another job to push it.
TEST_F(KestrelOnBluez, ARefusedAcknowledgedWriteIsSentAgain)
{
    const std::string job = filter_job(dir_, 600);
    ASSERT_FALSE(job.empty());
    std::string error;
    ASSERT_TRUE(bluez_.start({std::string("name=Bar80,address=") + kAddress + ",service=isse,nack-at=3,nack-error=0x0e"}, &error))
        << error;
    startKestrel();
    ASSERT_TRUE(saw("status: connected")) << diagnostics();
    ASSERT_TRUE(print_job(port_, job));
    ASSERT_TRUE(SimulatedBluez::waitFor([&] { return bluez_.received(kAddress).size() >= job.size(); }, 30)) << diagnostics();
    EXPECT_TRUE(bluez_.received(kAddress) == job);
    EXPECT_NE(bluez_.events().find("refused " + std::string(kAddress) + " 3 0x0e"), std::string::npos);
}
