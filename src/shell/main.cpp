#include "shell/Shell.h"

int main(int argc, char** argv)
{
    return RunCommandLine(ParseCommandLine(argc, argv));
}
