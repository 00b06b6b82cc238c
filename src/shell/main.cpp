#include "shell/CommandLine.h"
#include "shell/Shell.h"

int main(int argc, char** argv)
{
    const int answered = AnswerCommandLine(ParseCommandLine(argc, argv), stdout, stderr);
    return answered >= 0 ? answered : RunProgram();
}
