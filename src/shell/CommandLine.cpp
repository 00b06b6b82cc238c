// The option table and the answers that end the program before any window opens.
#include "shell/CommandLine.h"

#include <cstring>

#include "replay/Replay.h"

namespace {

// What an option takes after it: nothing, one file, or every argument left.
enum class Takes { Nothing, OneFile, Files };

struct OptionRow {
    const char* name;
    Takes takes;
    const char* help;
};

const OptionRow Options[] = {
    {"--replay", Takes::OneFile, "FILE  watch a recorded match (Space pauses, the right arrow changes the speed)"},
    {"--verify", Takes::Files, "FILE...  run recorded matches again without a window; exit status 0 when all "
                               "come out as recorded, 1 when one diverged, 2 when one cannot be read"},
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

// Sets what the row asks for from the arguments after it; returns the next argument's index.
int Take(const OptionRow& row, int at, int argc, const char* const* argv, CommandLineRecord& options)
{
    const std::string name = row.name;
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
        if (row == nullptr || (row->takes != Takes::Nothing && i + 1 >= argc)) {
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
        const char* problem = RowOf(options.unknownOption.c_str()) ? "needs a file" : "unknown option";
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
        return VerifyReplayFiles(options.verifyFiles, out);
    return -1;
}
