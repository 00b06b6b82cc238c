/*
 * Parses the command line; a non-negative answer becomes the exit status, otherwise the program
 * runs.
 */
#include "shell/CommandLine.h"
#include "shell/Shell.h"

int main(int argc, char** argv)
{
    const CommandLineRecord options = ParseCommandLine(argc, argv);
    const int answered = AnswerCommandLine(options, stdout, stderr);
    return answered >= 0 ? answered : RunProgram(options);
}
