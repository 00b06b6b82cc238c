// The real mirelune-server on a free port of this machine, its data and its log in
// a folder of the test's; killed at the end if it still runs.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Runs the server binary as a forked child on a port the system picks (--port 0), with the given
// data folder and its stderr sent to server.log there. The constructor then reads that log every
// 20 ms for up to 10 s until a "listening on port N" line gives the port; if none appears, port
// stays 0, which callers check. Stop signals and reaps the child, so the destructor's SIGKILL does
// nothing after an earlier Stop.
class ServerProcess {
public:
    explicit ServerProcess(const std::filesystem::path& data, const std::vector<std::string>& extra = {})
        : log(data / "server.log")
    {
        std::filesystem::create_directories(data);
        std::filesystem::remove(log);  // a log of an earlier run would name its port
        pid = fork();
        if (pid == 0) {
            // This runs only in the child, before exec, so the server's messages and the line
            // naming its port all land in the file the parent reads.
            std::FILE* out = std::freopen(log.c_str(), "w", stderr);
            (void)out;
            std::vector<std::string> args = {MIRELUNE_SERVER, "--port", "0", "--data", data.string()};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(MIRELUNE_SERVER, argv.data());
            // Reached only if execv fails; _exit keeps the child from running the parent's exit
            // handlers and flushing its copied streams.
            _exit(127);
        }
        const std::regex listening("listening on port ([0-9]+)");
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             std::chrono::steady_clock::now() < deadline && port == 0;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            std::smatch found;
            const std::string text = Log();
            if (std::regex_search(text, found, listening))
                port = static_cast<uint16_t>(std::stoi(found[1]));
        }
    }
    ~ServerProcess() { Stop(SIGKILL); }
    void Stop(int signal)
    {
        if (pid <= 0)
            return;
        kill(pid, signal);
        waitpid(pid, &status, 0);
        pid = -1;
    }
    std::string Log() const
    {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path log;
    pid_t pid = -1;
    uint16_t port = 0;
    int status = 0;
};
