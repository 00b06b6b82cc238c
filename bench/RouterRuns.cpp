// Players meeting through home routers (tests/RouterNetworks.h): pairs of headless
// lobby_player processes matched by the real server, each saying how long after
// its match the first frame ran.
#include "Runs.h"

#include <algorithm>

#include "RouterNetworks.h"

namespace {

using namespace router_networks;

// The milliseconds of a PLAYING line, when it names the way expected.
bool FirstFrameMs(const Process& player, const std::string& way, uint32_t& ms)
{
    const std::string line = player.Line("PLAYING", std::chrono::seconds(20));
    if (line.rfind(way + " ", 0) != 0)
        return false;
    ms = static_cast<uint32_t>(std::stoul(line.substr(way.size() + 1)));
    return true;
}

// One pair, the first waiting when the second asks: the later first frame of the two.
bool MeetOnce(const fs::path& folder, const std::string (&homes)[2], const std::string& way, uint32_t n,
              uint32_t& ms)
{
    std::unique_ptr<Process> players[2];
    for (int p = 0; p < 2; ++p) {
        const std::string name = "P" + std::to_string(n) + "-" + std::to_string(p);
        players[p] = std::make_unique<Process>(
            Ns(homes[p]),
            std::vector<std::string>{MIRELUNE_LOBBY_PLAYER, "--server", ServerAddress, "--name", name, "--quick",
                                     "--frames", "20", "--timeout", "30"},
            folder / (name + ".out"));
        std::this_thread::sleep_for(100ms);
    }
    ms = 0;
    for (const auto& player : players) {
        uint32_t own = 0;
        if (!FirstFrameMs(*player, way, own))
            return false;
        ms = std::max(ms, own);
        player->Line("DONE", std::chrono::seconds(10));
    }
    return true;
}

}  // namespace

RouterFigures RunRouterMeetings(uint32_t pairs)
{
    RouterFigures figures;
    figures.failure = MissingPrerequisite();
    if (!figures.failure.empty())
        return figures;
    RemoveStaleNamespaces();
    Networks networks;
    if (!networks.Build(figures.failure))
        return figures.failure = "the networks could not be made: " + figures.failure, figures;
    const fs::path folder = fs::temp_directory_path() / ("mirelune-bench-routers-" + std::to_string(getpid()));
    fs::create_directories(folder);
    {
        Process server(Ns("pub"), {MIRELUNE_SERVER, "--data", (folder / "data").string()}, folder / "server.log");
        std::this_thread::sleep_for(300ms);
        const std::string direct[2] = {"h1a", "h2"};
        const std::string relayed[2] = {"h2", "h3"};
        for (uint32_t n = 0; n < pairs; ++n) {
            uint32_t ms = 0;
            if (MeetOnce(folder, direct, "DIRECT", n, ms))
                figures.directMs.push_back(ms);
            if (n >= std::max(1u, pairs / 4))
                continue;  // the relay waits out its 3 s every time: fewer of those
            ++figures.relayedTried;
            if (MeetOnce(folder, relayed, "RELAYED", pairs + n, ms))
                figures.relayedMs.push_back(ms);
        }
        figures.pairs = pairs;
    }
    fs::remove_all(folder);
    return figures;
}
