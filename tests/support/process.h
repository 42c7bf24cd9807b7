/*
 * Starts child programs with posix_spawn and collects how they ended. start builds the child's
 * environment from the current one plus env minus unset, redirects the three standard streams to
 * files and returns the PID. wait_for reaps that PID and reads the files back into a
 * ProcessResult. run chains the two, writing to fixed names in work_dir, so runs sharing a
 * work_dir overwrite each other's captures.
 */
#pragma once
// Runs a program the way CUPS or a user would: argument vector, environment
// additions, standard input from a file, standard output and error captured.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kestrel_test {

// A missing or unreadable file gives an empty string, so a child that never started reads as
// having printed nothing.
inline std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct ProcessResult {
    int exit_code = -1; // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct Process {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env; // added to (or, with an empty value and unset, removed from) the environment
    std::vector<std::string> unset;
    std::string stdin_path = "/dev/null";
    std::string work_dir; // for the captured output files

    pid_t start(const std::string &out_path, const std::string &err_path) const
    {
        std::vector<std::string> envs;
        // An inherited variable whose key is in env or unset is dropped here; env entries are
        // appended afterwards, so they replace the inherited value.
        for (char **e = environ; *e; ++e) {
            std::string entry = *e;
            std::string key = entry.substr(0, entry.find('='));
            bool drop = env.count(key) > 0;
            for (const auto &u : unset)
                drop |= u == key;
            if (!drop)
                envs.push_back(entry);
        }
        for (const auto &[k, v] : env)
            envs.push_back(k + "=" + v);
        // These pointers refer into argv and envs, which both stay alive until posix_spawn
        // returns.
        std::vector<char *> args, envp;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (const auto &e : envs)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
        // Truncation means each start begins with empty capture files.
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        // posix_spawn does not search PATH, so args[0] must be a path to the program.
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    static ProcessResult wait_for(pid_t pid, const std::string &out_path, const std::string &err_path)
    {
        ProcessResult r;
        int status = 0;
        // A failed start (pid -1) leaves exit_code at -1 and signal at 0.
        if (pid > 0 && waitpid(pid, &status, 0) == pid) {
            if (WIFEXITED(status))
                r.exit_code = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                r.signal = WTERMSIG(status);
        }
        r.out = read_all(out_path);
        r.err = read_all(err_path);
        return r;
    }

    ProcessResult run() const
    {
        const std::string out = work_dir + "/stdout", err = work_dir + "/stderr";
        return wait_for(start(out, err), out, err);
    }
};

} // namespace kestrel_test
