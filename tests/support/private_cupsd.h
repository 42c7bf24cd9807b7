#pragma once
// A private cupsd for tests: its own configuration, spool, logs and port; our PPDs in
// its model folder (so lpinfo -m lists them as "norvik/<model>.ppd") and our filter next
// to CUPS's own. Nothing of the machine's CUPS is touched.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "free_port.h"
#include "process.h"

namespace kestrel_test {

class PrivateCupsd {
public:
    // `dir` must exist and be empty; `filter` may be empty (no printing through it).
    bool start(const std::filesystem::path &dir, int port, const std::string &ppdDir, const std::string &filter,
               const std::string &serverBin, const std::string &cupsdProgram, const std::string &lpstatProgram)
    {
        namespace fs = std::filesystem;
        dir_ = dir;
        server_ = "127.0.0.1:" + std::to_string(port);
        for (const char *d : {"conf", "spool", "cache", "state", "log", "serverbin/filter", "serverbin/backend", "data/model"})
            fs::create_directories(dir / d);
        // cupsd started by root runs its helpers as an unprivileged user, which must
        // reach these folders.
        for (const fs::path &p : {dir, dir / "serverbin", dir / "serverbin/filter", dir / "serverbin/backend", dir / "data",
                                  dir / "data/model"})
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        for (const auto &entry : fs::directory_iterator(serverBin)) {
            const std::string name = entry.path().filename();
            if (name != "filter" && name != "backend")
                fs::create_symlink(entry.path(), dir / "serverbin" / name);
        }
        for (const char *sub : {"filter", "backend"})
            for (const auto &entry : fs::directory_iterator(fs::path(serverBin) / sub))
                fs::create_symlink(entry.path(), dir / "serverbin" / sub / entry.path().filename());
        if (!filter.empty()) {
            fs::remove(dir / "serverbin/filter/rastertonorvik");
            fs::create_symlink(filter, dir / "serverbin/filter/rastertonorvik");
        }
        for (const auto &entry : fs::directory_iterator("/usr/share/cups"))
            if (entry.path().filename() != "model")
                fs::create_symlink(entry.path(), dir / "data" / entry.path().filename());
        fs::create_symlink(ppdDir, dir / "data/model/norvik");
        std::ofstream(dir / "conf/cupsd.conf") << "LogLevel debug\nListen 127.0.0.1:" << port
                                               << "\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
        std::ofstream(dir / "conf/cups-files.conf")
            << "ServerRoot " << (dir / "conf").string() << "\nRequestRoot " << (dir / "spool").string() << "\nCacheDir "
            << (dir / "cache").string() << "\nStateDir " << (dir / "state").string() << "\nServerBin " << (dir / "serverbin").string()
            << "\nDataDir " << (dir / "data").string() << "\nAccessLog " << (dir / "log/access_log").string() << "\nErrorLog "
            << (dir / "log/error_log").string() << "\nPageLog " << (dir / "log/page_log").string() << "\nSandboxing Relaxed\n";
        Process cupsd;
        cupsd.argv = {cupsdProgram, "-f", "-c", (dir / "conf/cupsd.conf").string(), "-s", (dir / "conf/cups-files.conf").string()};
        cupsd.work_dir = dir.string();
        pid_ = cupsd.start((dir / "cupsd.out").string(), (dir / "cupsd.err").string());
        if (pid_ <= 0)
            return false;
        // Waits for the scheduler to answer (an event, polled: cupsd has no readiness signal).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (run({lpstatProgram, "-h", server_, "-r"}).out.find("is running") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    ~PrivateCupsd() { stop(); }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    const std::string &server() const { return server_; }
    // Runs a CUPS tool against this server.
    ProcessResult run(std::vector<std::string> argv) const
    {
        Process p;
        p.argv = std::move(argv);
        p.env["CUPS_SERVER"] = server_;
        p.work_dir = dir_.string();
        return p.run();
    }

private:
    std::filesystem::path dir_;
    std::string server_;
    pid_t pid_ = -1;
};

} // namespace kestrel_test
