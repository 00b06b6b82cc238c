// The real mirelune-server holding many idle lobby clients: each connects over
// ENet, says Hello and stays; the server's resident memory is read from /proc.
#include "Runs.h"

#include <enet/enet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "net/Net.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

pid_t StartServer(const std::filesystem::path& folder, uint16_t& port)
{
    const std::filesystem::path log = folder / "server.log";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(log.c_str(), "w", stderr))
            _exit(127);
        // Every client comes from this one address: its limits are lifted for the run.
        execl(MIRELUNE_SERVER, MIRELUNE_SERVER, "--port", "0", "--data", folder.c_str(), "--connects-per-minute",
              "100000", "--datagrams-per-second", "1000000", "--requests-per-second", "1000", nullptr);
        _exit(127);
    }
    const std::regex listening("listening on port ([0-9]+)");
    for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline && port == 0;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        std::smatch found;
        const std::string text = ReadWhole(log);
        if (std::regex_search(text, found, listening))
            port = static_cast<uint16_t>(std::stoi(found[1]));
    }
    return pid;
}

}  // namespace

LobbyFigures RunIdleLobbyClients(uint32_t count)
{
    LobbyFigures figures;
    figures.clients = count;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("mirelune-bench-lobby-" +
                                                                                   std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    uint16_t port = 0;
    const pid_t server = StartServer(folder, port);
    ENetHost* clients = port != 0 && enet_initialize() == 0 ? enet_host_create(nullptr, count, 2, 0, 0) : nullptr;
    if (clients == nullptr) {
        figures.failure = "the server or the clients could not start";
    } else {
        ENetAddress address{0, port};
        enet_address_set_host_ip(&address, "127.0.0.1");
        const auto start = Clock::now();
        for (uint32_t i = 0; i < count; ++i)
            enet_host_connect(clients, &address, 2, 0);
        ENetEvent event;
        for (auto deadline = start + std::chrono::seconds(60); figures.greeted < count && Clock::now() < deadline;) {
            if (enet_host_service(clients, &event, 10) <= 0)
                continue;
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                std::array<uint8_t, PlayerKeySize> key = {};
                const uint32_t n = static_cast<uint32_t>(event.peer - clients->peers);
                std::memcpy(key.data(), &n, sizeof n);
                const std::vector<uint8_t> hello = EncodeLobbyMessage(LobbyHello(key, "IDLE", {}));
                enet_peer_send(event.peer, 0, enet_packet_create(hello.data(), hello.size(), ENET_PACKET_FLAG_RELIABLE));
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                ++figures.greeted;
                enet_packet_destroy(event.packet);
            }
        }
        figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A second of idling, the clients answering the server's pings, before the reading.
        for (auto until = Clock::now() + std::chrono::seconds(1); Clock::now() < until;) {
            if (enet_host_service(clients, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        }
        figures.residentKb = ProcessStatusKb(server, "VmRSS");
        enet_host_destroy(clients);
        enet_deinitialize();
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(folder);
    return figures;
}
