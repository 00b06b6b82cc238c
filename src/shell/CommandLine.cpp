// The option table and the answers that end the program before any window opens.
#include "shell/CommandLine.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "net/Net.h"
#include "replay/Replay.h"

namespace {

// What an option takes after it: nothing, one file, every argument left, a port
// if the next argument is one, or an address.
enum class Takes { Nothing, OneFile, Files, MaybePort, Address };

struct OptionRow {
    const char* name;
    Takes takes;
    const char* help;
};

const OptionRow Options[] = {
    {"--replay", Takes::OneFile, "FILE  watch a recorded match (NEXT pauses, LEFT/RIGHT jump, UP/DOWN change the speed)"},
    {"--verify", Takes::Files, "FILE...  run recorded matches again without a window; exit status 0 when all "
                               "come out as recorded, 1 when one diverged, 2 when one cannot be read"},
    {"--host", Takes::MaybePort, "[PORT]  wait for an opponent on the port (7373 when none is given) and play "
                                 "online on the left field"},
    {"--join", Takes::Address, "HOST[:PORT]  play online against the machine hosting there, on the right field"},
    {"--version", Takes::Nothing, "print the version and exit"},
    {"--help", Takes::Nothing, "print this help and exit"},
};

void PrintUsage(FILE* file)
{
    std::fprintf(file, "usage: mirelune [OPTION]\n");
    for (const OptionRow& row : Options)
        std::fprintf(file, "  %-10s %s\n", row.name, row.help);
}

const OptionRow* RowOf(const char* argument)
{
    for (const OptionRow& row : Options) {
        if (std::strcmp(argument, row.name) == 0)
            return &row;
    }
    return nullptr;
}

// --host takes the next argument only when it is a port; --join needs a good address.
int TakeOnline(const OptionRow& row, int at, int argc, const char* const* argv, CommandLineRecord& options)
{
    options.port = DefaultPort;
    if (row.takes == Takes::MaybePort) {
        options.hosting = true;
        const bool portGiven = at + 1 < argc && ParsePort(argv[at + 1], options.port);
        return at + (portGiven ? 2 : 1);
    }
    if (!ParseAddress(argv[at + 1], options.joinHost, options.port))
        options.unknownOption = argv[at];
    return at + 2;
}

// Sets what the row asks for from the arguments after it; returns the next argument's index.
int Take(const OptionRow& row, int at, int argc, const char* const* argv, CommandLineRecord& options)
{
    const std::string name = row.name;
    if (row.takes == Takes::MaybePort || row.takes == Takes::Address)
        return TakeOnline(row, at, argc, argv, options);
    if (name == "--version")
        options.showVersion = true;
    else if (name == "--help")
        options.showHelp = true;
    else if (row.takes == Takes::OneFile)
        options.replayFile = argv[at + 1];
    else
        options.verifyFiles.assign(argv + at + 1, argv + argc);
    return row.takes == Takes::Files ? argc : at + 1 + (row.takes == Takes::OneFile ? 1 : 0);
}

}  // namespace

CommandLineRecord ParseCommandLine(int argc, const char* const* argv)
{
    CommandLineRecord options;
    for (int i = 1; i < argc && options.unknownOption.empty();) {
        const OptionRow* row = RowOf(argv[i]);
        const bool needsOne = row != nullptr && row->takes != Takes::Nothing && row->takes != Takes::MaybePort;
        if (row == nullptr || (needsOne && i + 1 >= argc)) {
            options.unknownOption = argv[i];
            break;
        }
        i = Take(*row, i, argc, argv, options);
    }
    return options;
}

int AnswerCommandLine(const CommandLineRecord& options, FILE* out, FILE* err)
{
    if (!options.unknownOption.empty()) {
        const OptionRow* row = RowOf(options.unknownOption.c_str());
        const char* problem = row == nullptr                 ? "unknown option"
                              : row->takes == Takes::Address ? "needs HOST or HOST:PORT"
                                                             : "needs a file";
        std::fprintf(err, "mirelune: %s '%s'\n", problem, options.unknownOption.c_str());
        PrintUsage(err);
        return 2;
    }
    if (options.showHelp) {
        PrintUsage(out);
        return 0;
    }
    if (options.showVersion) {
        std::fprintf(out, "mirelune %s\n", MIRELUNE_VERSION);
        return 0;
    }
    if (!options.verifyFiles.empty())
        return VerifyReplayFiles(options.verifyFiles, out, std::max(1u, std::thread::hardware_concurrency()));
    return -1;
}
