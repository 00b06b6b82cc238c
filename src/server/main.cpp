// mirelune-server's entry point.
#include <cstdio>

#include "server/Server.h"

// Parse errors exit with 2, printing the error and then the usage on stderr. Help and version are
// answered on stdout with 0, help first, and only then does the server run.
int main(int argc, char** argv)
{
    ServerOptions options;
    std::string error;
    if (!ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "mirelune-server: %s\n%s", error.c_str(), ServerUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(ServerUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("mirelune-server %s\n", MIRELUNE_VERSION);
        return 0;
    }
    return RunServer(options);
}
