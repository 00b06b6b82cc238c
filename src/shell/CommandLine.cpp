// The command line. Without options the program plays as always; every option
// adds a way to start it.
#include <cstdio>
#include <cstring>

#include "replay/Replay.h"
#include "shell/Shell.h"

const char* const UsageText =
    "usage: mirelune [OPTION]\n"
    "  (no option)        play\n"
    "  --replay FILE      watch a recorded match (Space pauses, the right arrow\n"
    "                     changes the speed, Escape ends)\n"
    "  --verify FILE...   run recorded matches again without a window and say\n"
    "                     whether each comes out as recorded (exit status 0 all\n"
    "                     agree, 1 one diverged, 2 one could not be read)\n"
    "  --help             this text\n";

CommandLine ParseCommandLine(int argc, char** argv)
{
    CommandLine line;
    if (argc <= 1)
        return line;
    const char* option = argv[1];
    if (std::strcmp(option, "--help") == 0 && argc == 2) {
        line.action = CommandLine::Help;
    } else if (std::strcmp(option, "--replay") == 0 && argc == 3) {
        line.action = CommandLine::Replay;
        line.files.push_back(argv[2]);
    } else if (std::strcmp(option, "--verify") == 0 && argc >= 3) {
        line.action = CommandLine::Verify;
        line.files.assign(argv + 2, argv + argc);
    } else {
        line.action = CommandLine::Wrong;
    }
    return line;
}

int RunCommandLine(const CommandLine& line)
{
    switch (line.action) {
    case CommandLine::Help:
        std::fputs(UsageText, stdout);
        return 0;
    case CommandLine::Wrong:
        std::fputs(UsageText, stderr);
        return 2;
    case CommandLine::Verify:
        return VerifyReplayFiles(line.files);
    default:
        return RunProgram(line);
    }
}
