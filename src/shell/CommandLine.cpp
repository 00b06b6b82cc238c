// The option table and the answers that end the program before any window opens.
#include "shell/CommandLine.h"

#include <cstring>

namespace {

struct OptionRow {
    const char* name;
    bool CommandLineRecord::*flag;
    const char* help;
};

const OptionRow Options[] = {
    {"--version", &CommandLineRecord::showVersion, "print the version and exit"},
    {"--help", &CommandLineRecord::showHelp, "print this help and exit"},
};

void PrintUsage(FILE* file)
{
    std::fprintf(file, "usage: mirelune [OPTION]\n");
    for (const OptionRow& row : Options)
        std::fprintf(file, "  %-12s %s\n", row.name, row.help);
}

}  // namespace

CommandLineRecord ParseCommandLine(int argc, const char* const* argv)
{
    CommandLineRecord options;
    for (int i = 1; i < argc && options.unknownOption.empty(); ++i) {
        const OptionRow* found = nullptr;
        for (const OptionRow& row : Options)
            found = std::strcmp(argv[i], row.name) == 0 ? &row : found;
        if (found)
            options.*(found->flag) = true;
        else
            options.unknownOption = argv[i];
    }
    return options;
}

int AnswerCommandLine(const CommandLineRecord& options, FILE* out, FILE* err)
{
    if (!options.unknownOption.empty()) {
        std::fprintf(err, "mirelune: unknown option '%s'\n", options.unknownOption.c_str());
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
    return -1;
}
