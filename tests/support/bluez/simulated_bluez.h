#pragma once
// A private D-Bus daemon and the simulated BlueZ on it, for one test or one test program.
// Everything lives in a fresh temporary folder (bus socket, logs, received bytes); both
// processes are stopped by PID. The machine's own buses and Bluetooth are never used.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace kestrel_test {

class SimulatedBluez {
public:
    SimulatedBluez() = default;
    SimulatedBluez(const SimulatedBluez &) = delete;
    SimulatedBluez &operator=(const SimulatedBluez &) = delete;
    ~SimulatedBluez() { stop(); }

    // Starts the bus and a simulator serving `printers` (printer texts, see bluez_sim.py).
    // False with `error` set when either does not come up.
    bool start(const std::vector<std::string> &printers, std::string *error)
    {
        char pattern[] = "/tmp/kestrel-bluez-XXXXXX";
        if (!mkdtemp(pattern)) {
            *error = "mkdtemp failed";
            return false;
        }
        dir_ = pattern;
        std::filesystem::create_directories(dir_ / "out");
        std::ofstream(path("bus.conf"))
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <listen>unix:tmpdir=/tmp</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n";
        address_ = "unix:path=" + path("bus.sock");
        Process bus;
        bus.argv = {DBUS_DAEMON_EXECUTABLE, "--config-file=" + path("bus.conf"), "--address=" + address_, "--nofork",
                    "--print-address"};
        bus_pid_ = bus.start(path("bus.address"), path("bus.log"));
        if (bus_pid_ <= 0 || !waitFor([&] { return read_all(path("bus.address")).find('\n') != std::string::npos; })) {
            *error = "dbus-daemon did not start: " + read_all(path("bus.log"));
            return false;
        }
        Process sim;
        sim.argv = {BLUEZ_SIM_DIR "/bluetoothd", "--out", path("out"), "--ready", path("ready")};
        for (const std::string &p : printers) {
            sim.argv.push_back("--printer");
            sim.argv.push_back(p);
        }
        sim.env["DBUS_SYSTEM_BUS_ADDRESS"] = address_;
        sim_pid_ = sim.start(path("sim.out"), path("sim.log"));
        if (sim_pid_ <= 0 || !waitFor([&] { return std::filesystem::exists(path("ready")) || exited(sim_pid_); })
            || sim_pid_ <= 0) {
            *error = "the simulator did not start: " + read_all(path("sim.log"));
            return false;
        }
        return true;
    }

    void stop()
    {
        for (pid_t *pid : {&sim_pid_, &bus_pid_}) {
            if (*pid > 0) {
                kill(*pid, SIGTERM);
                int status = 0;
                waitpid(*pid, &status, 0);
                *pid = -1;
            }
        }
        if (!dir_.empty() && !getenv("KESTREL_KEEP_BLUEZ")) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
        dir_.clear();
    }

    // For DBUS_SYSTEM_BUS_ADDRESS of whatever talks to the simulator.
    const std::string &address() const { return address_; }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    // The print bytes the printer with this address received, all connections, in order.
    std::string received(const std::string &address) const
    {
        std::string file;
        for (char c : address)
            if (c != ':')
                file += c;
        return read_all(path("out/" + file + ".bin"));
    }
    // One line per event (see bluez_sim.py): "connect DC:...", "read DC:... <uuid>", ...
    std::string events() const { return read_all(path("out/events.txt")); }
    std::string log() const { return read_all(path("sim.log")); }

    // Runs a control call of the simulator (org.kestrel.Simulator1) with dbus-send.
    bool control(const std::string &method, const std::vector<std::string> &args) const
    {
        Process p;
        p.argv = {DBUS_SEND_EXECUTABLE, "--bus=" + address_, "--print-reply", "--dest=org.bluez", "/org/kestrel/Simulator",
                  "org.kestrel.Simulator1." + method};
        p.argv.insert(p.argv.end(), args.begin(), args.end());
        p.work_dir = dir_.string();
        return p.run().exit_code == 0;
    }

    // Waits for a condition on the simulator's files (another process writes them).
    template <typename Condition> static bool waitFor(Condition condition, int seconds = 30)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    // Reaps it if it has ended, so that stop() never signals a reused PID.
    static bool exited(pid_t &pid)
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid)
            return false;
        pid = -1;
        return true;
    }

    std::filesystem::path dir_;
    std::string address_;
    pid_t bus_pid_ = -1;
    pid_t sim_pid_ = -1;
};

} // namespace kestrel_test
