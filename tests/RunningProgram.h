// The real program under the X display of the test run, started in a directory
// of its own: the reliability and online suites drive it with xdotool.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace running_program {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Environment = std::vector<std::pair<const char*, const char*>>;
inline const Environment WindowEnvironment = {{"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}};

// The first line a shell command prints, without its line end.
inline std::string FirstLineOf(const std::string& command)
{
    char line[256] = "";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe) {
        if (!std::fgets(line, sizeof line, pipe))
            line[0] = '\0';
        pclose(pipe);
    }
    return std::string(line, std::strcspn(line, "\n"));
}

// The program started in a directory; killed at the end if it is still running.
class RunningProgram {
public:
    RunningProgram(const fs::path& dir, const Environment& environment, const std::vector<std::string>& arguments = {})
    {
        const int errors = fileno(errorFile);
        pid = fork();
        if (pid != 0)
            return;
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        for (const auto& [name, value] : environment)
            setenv(name, value, 1);
        dup2(errors, STDERR_FILENO);
        std::vector<char*> argv = {const_cast<char*>(MIRELUNE_BINARY)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(MIRELUNE_BINARY, argv.data());
        _exit(127);
    }
    ~RunningProgram()
    {
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::fclose(errorFile);
    }

    // The visible window titled MIRELUNE, or false when none shows in time.
    bool WaitForWindow()
    {
        window = FirstLineOf("timeout 90 xdotool search --sync --onlyvisible --all --pid " + std::to_string(pid) +
                             " --name '^MIRELUNE$' 2>/dev/null");
        return !window.empty();
    }

    // False once the program has ended, by itself or otherwise.
    bool Running()
    {
        if (!ended && waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return !ended;
    }

    // Lets the program run; false when it ends before the time is up.
    bool RunsFor(std::chrono::milliseconds time)
    {
        const Clock::time_point end = Clock::now() + time;
        while (Clock::now() < end) {
            if (!Running())
                return false;
            std::this_thread::sleep_for(100ms);
        }
        return Running();
    }

    // A key sent to the window itself.
    void Press(const std::string& key) const
    {
        std::system(("xdotool key --window " + window + " " + key + " 2>/dev/null").c_str());
    }

    // Escape sent to the window itself, again while the program goes on; its exit status, -1 if none.
    int EndWithEscape()
    {
        for (int32_t attempt = 0; attempt < 10 && Running(); ++attempt) {
            Press("Escape");
            const Clock::time_point end = Clock::now() + 6s;
            while (Clock::now() < end && Running())
                std::this_thread::sleep_for(50ms);
        }
        return !Running() && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What the program wrote to stderr so far.
    std::string Errors()
    {
        std::fflush(errorFile);
        std::string text(static_cast<size_t>(lseek(fileno(errorFile), 0, SEEK_END)), '\0');
        pread(fileno(errorFile), text.data(), text.size(), 0);
        return text;
    }

    // VmRSS of /proc/<pid>/status, in kB.
    long ResidentKilobytes() const
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0)
                return std::atol(line.c_str() + 6);
        }
        return -1;
    }

private:
    FILE* errorFile = std::tmpfile();
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
    std::string window;
};

}  // namespace running_program

using running_program::Environment;
using running_program::FirstLineOf;
using running_program::RunningProgram;
using running_program::WindowEnvironment;
