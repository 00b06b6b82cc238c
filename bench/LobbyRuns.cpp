// The real mirelune-server holding many idle lobby clients: each connects over
// ENet, says Hello and stays; the server's resident memory is read from /proc.
// Then matched pairs playing through it: their packets relayed, its CPU read
// from /proc.
#include "Runs.h"

#include <enet/enet.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "Measure.h"
#include "ServerProcess.h"
#include "net/Net.h"

namespace {

using Clock = std::chrono::steady_clock;

void Send(ENetPeer* peer, const LobbyMessage& message, uint8_t channel, uint32_t flags)
{
    const std::vector<uint8_t> bytes = EncodeLobbyMessage(message);
    enet_peer_send(peer, channel, enet_packet_create(bytes.data(), bytes.size(), flags));
}

// Every peer of the host connects to the server and says Hello; true when each
// was welcomed within a minute. Each message heard, the welcomes too, may start
// the next step of the run.
bool GreetAll(ENetHost* clients, uint16_t port, uint32_t count, uint32_t& greeted,
              const std::function<void(ENetPeer*, LobbyKind)>& heard = {})
{
    ENetAddress address{0, port};
    enet_address_set_host_ip(&address, "127.0.0.1");
    for (uint32_t i = 0; i < count; ++i)
        enet_host_connect(clients, &address, 2, 0);
    ENetEvent event;
    for (auto deadline = Clock::now() + std::chrono::seconds(60); greeted < count && Clock::now() < deadline;) {
        if (enet_host_service(clients, &event, 10) <= 0)
            continue;
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            std::array<uint8_t, PlayerKeySize> key = {};
            const uint32_t n = static_cast<uint32_t>(event.peer - clients->peers);
            std::memcpy(key.data(), &n, sizeof n);
            Send(event.peer, LobbyHello(key, "IDLE", {}), 0, ENET_PACKET_FLAG_RELIABLE);
        } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            const LobbyKind kind = LobbyKind(event.packet->dataLength > 0 ? event.packet->data[0] : 0);
            enet_packet_destroy(event.packet);
            greeted += kind == LobbyKind::Welcome;
            if (heard)
                heard(event.peer, kind);
        }
    }
    return greeted == count;
}

// The process's CPU seconds in user and in system mode, from /proc/PID/stat; 0 when it cannot be read.
struct CpuSeconds {
    double user = 0.0;
    double system = 0.0;
};
CpuSeconds ProcessCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');  // the command may hold spaces
    if (name == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 14 and 15, counted from the pid
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    const double tick = double(sysconf(_SC_CLK_TCK));
    return {double(utime) / tick, double(stime) / tick};
}

// Players are spread over slots of a tick, as players' machines are spread in time:
// all of them at one instant would overflow the server's receive buffer at once.
constexpr uint32_t SlotsPerTick = 8;

// One slot of a tick: its relayed players' two copies of their input packet, each
// in a datagram of its own as the game's link sends them, and each second a
// reliable probe, the players' seconds staggered. Returns the unsequenced packets sent.
uint32_t SendSlot(ENetHost* clients, uint32_t count, uint64_t slot)
{
    LobbyMessage inputs;
    inputs.kind = LobbyKind::Relay;
    inputs.payload.assign(40, 0x5A);
    LobbyMessage probe = inputs;
    probe.payload.resize(12);
    const uint64_t tick = slot / SlotsPerTick;
    uint32_t sent = 0;
    for (uint32_t copy = 0; copy < InputsCopies; ++copy) {
        for (uint32_t i = slot % SlotsPerTick; i < count; i += SlotsPerTick) {
            if (copy == 0 && (tick + i) % 60 == 0)
                Send(&clients->peers[i], probe, 0, ENET_PACKET_FLAG_RELIABLE);
            Send(&clients->peers[i], inputs, 1, ENET_PACKET_FLAG_UNSEQUENCED);
            ++sent;
        }
        enet_host_flush(clients);
    }
    return sent;
}

// Takes what has arrived without waiting (at most a bounded number of events); the relays among it.
uint32_t ReceiveRelays(ENetHost* clients)
{
    uint32_t relays = 0;
    ENetEvent event;
    for (int events = 0; events < 100000 && enet_host_service(clients, &event, 0) > 0; ++events) {
        if (event.type != ENET_EVENT_TYPE_RECEIVE)
            continue;
        relays += event.packet->dataLength > 0 && event.packet->data[0] == uint8_t(LobbyKind::Relay);
        enet_packet_destroy(event.packet);
    }
    return relays;
}

// The matched players relay for a second before the measuring starts, then for
// the given seconds. A generator that falls behind skips ticks rather than
// catching up in a burst: what it sent is counted, not what it meant to.
void PlayRelayedMatches(ENetHost* clients, pid_t server, uint32_t count, double seconds, RelayFigures& figures)
{
    const auto slotLength =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60.0 / SlotsPerTick));
    const auto start = Clock::now();
    const auto measureFrom = start + std::chrono::seconds(1);
    const auto end = measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    CpuSeconds cpuFrom;
    bool measuring = false;
    uint64_t sent = 0, received = 0, slot = 0;
    for (auto next = start; Clock::now() < end; next += slotLength, ++slot) {
        while (Clock::now() < next)
            received += ReceiveRelays(clients);
        if (!measuring && Clock::now() >= measureFrom) {
            measuring = true;
            cpuFrom = ProcessCpuSeconds(server);
            sent = received = 0;
        }
        sent += SendSlot(clients, count, slot);
        received += ReceiveRelays(clients);
        if (Clock::now() - next > std::chrono::milliseconds(100))
            next = Clock::now();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - measureFrom).count();
    figures.seconds = wall;
    const CpuSeconds cpuTo = ProcessCpuSeconds(server);
    figures.serverUser = (cpuTo.user - cpuFrom.user) / wall;
    figures.serverSystem = (cpuTo.system - cpuFrom.system) / wall;
    figures.sentPerSecond = double(sent) / wall;
    figures.wantedPerSecond = double(count) * InputsCopies * 60.0;
    figures.relayedPerSecond = double(received) / wall;
}

// The real server in a folder of its own; every client comes from this one address,
// so its limits are lifted for the run.
struct ServerRun {
    std::filesystem::path folder;
    std::unique_ptr<ServerProcess> server;
};

ServerRun StartRun(const char* name)
{
    ServerRun run;
    run.folder = std::filesystem::temp_directory_path() / (name + std::to_string(getpid()));
    run.server = std::make_unique<ServerProcess>(
        run.folder, std::vector<std::string>{"--connects-per-minute", "100000", "--datagrams-per-second", "1000000",
                                             "--requests-per-second", "1000", "--max-relays", "2047"});
    return run;
}

void EndRun(ServerRun& run)
{
    run.server->Stop(SIGTERM);
    std::filesystem::remove_all(run.folder);
}

}  // namespace

LobbyFigures RunIdleLobbyClients(uint32_t count)
{
    LobbyFigures figures;
    figures.clients = count;
    ServerRun run = StartRun("mirelune-bench-lobby-");
    ENetHost* clients =
        run.server->port != 0 && enet_initialize() == 0 ? enet_host_create(nullptr, count, 2, 0, 0) : nullptr;
    if (clients == nullptr) {
        figures.failure = "the server or the clients could not start";
    } else {
        const auto start = Clock::now();
        GreetAll(clients, run.server->port, count, figures.greeted);
        figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A second of idling, the clients answering the server's pings, before the reading.
        ENetEvent event;
        for (auto until = Clock::now() + std::chrono::seconds(1); Clock::now() < until;) {
            if (enet_host_service(clients, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        }
        figures.residentKb = ProcessStatusKb(run.server->pid, "VmRSS");
        enet_host_destroy(clients);
        enet_deinitialize();
    }
    EndRun(run);
    return figures;
}

RelayFigures RunRelayedMatches(uint32_t pairs, double seconds)
{
    RelayFigures figures;
    figures.pairs = pairs;
    const uint32_t count = 2 * pairs;
    ServerRun run = StartRun("mirelune-bench-relay-");
    ENetHost* clients =
        run.server->port != 0 && enet_initialize() == 0 ? enet_host_create(nullptr, count, 2, 0, 0) : nullptr;
    if (clients == nullptr) {
        figures.failure = "the server or the clients could not start";
        EndRun(run);
        return figures;
    }
    // Each player asks for a quick match once welcomed; the server pairs them as they come.
    uint32_t greeted = 0;
    const auto heard = [&figures](ENetPeer* peer, LobbyKind kind) {
        LobbyMessage quickMatch;
        quickMatch.kind = LobbyKind::QuickMatch;
        if (kind == LobbyKind::Welcome)
            Send(peer, quickMatch, 0, ENET_PACKET_FLAG_RELIABLE);
        figures.matched += kind == LobbyKind::Matched;
    };
    ENetEvent event;
    if (GreetAll(clients, run.server->port, count, greeted, heard)) {
        for (auto deadline = Clock::now() + std::chrono::seconds(20); figures.matched < count && Clock::now() < deadline;) {
            if (enet_host_service(clients, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                heard(event.peer, LobbyKind(event.packet->data[0]));
                enet_packet_destroy(event.packet);
            }
        }
    }
    if (figures.matched < count)
        figures.failure = Format("%u of %u players greeted, %u matched", greeted, count, figures.matched);
    else
        PlayRelayedMatches(clients, run.server->pid, count, seconds, figures);
    enet_host_destroy(clients);
    enet_deinitialize();
    EndRun(run);
    return figures;
}

namespace {

// The frames of a match that feeds spectators: keys that change every few frames.
std::vector<FrameInput> BenchFrames(uint32_t first, uint32_t count)
{
    std::vector<FrameInput> frames(count);
    for (uint32_t i = 0; i < count; ++i) {
        frames[i].clock = FrameClock(first + i);
        frames[i].players[0].held = static_cast<uint8_t>((first + i) / 7 % 32);
        frames[i].players[1].held = static_cast<uint8_t>((first + i) / 5 % 32);
    }
    return frames;
}

// What the clients heard while spectating: starts, and frames.
struct Watching {
    uint32_t matched = 0;
    uint32_t started = 0;
    uint64_t frames = 0;
};

// Takes every event waiting: a player's Matched makes it feed its match (both of a
// pair, as the game's players do); a spectator's start and frames are counted.
void TakeSpectatorEvents(ENetHost* clients, Watching& watching)
{
    ENetEvent event;
    for (int events = 0; events < 200000 && enet_host_service(clients, &event, 0) > 0; ++events) {
        if (event.type != ENET_EVENT_TYPE_RECEIVE)
            continue;
        LobbyMessage m;
        if (DecodeLobbyMessage(event.packet->data, event.packet->dataLength, m)) {
            if (m.kind == LobbyKind::Matched) {
                ++watching.matched;
                LobbyMessage start;
                start.kind = LobbyKind::WatchStart;
                start.slot = m.slot;
                Send(event.peer, start, 0, ENET_PACKET_FLAG_RELIABLE);
            }
            watching.started += m.kind == LobbyKind::WatchStart;
            watching.frames += m.frames.size();
        }
        enet_packet_destroy(event.packet);
    }
}

}  // namespace

// Players 0 to 2 matches - 1 feed their matches four times a second as the game's
// players do; the spectators after them watch match 1 + (their number modulo the
// matches): a fresh server numbers its live matches from 1 in the order they start.
SpectatorFigures RunSpectators(uint32_t matches, uint32_t spectators, double seconds)
{
    SpectatorFigures figures;
    figures.matches = matches;
    figures.spectators = spectators;
    const uint32_t players = 2 * matches;
    ServerRun run = StartRun("mirelune-bench-watch-");
    ENetHost* clients = run.server->port != 0 && enet_initialize() == 0
                            ? enet_host_create(nullptr, players + spectators, 2, 0, 0)
                            : nullptr;
    if (clients == nullptr) {
        figures.failure = "the server or the clients could not start";
        EndRun(run);
        return figures;
    }
    uint32_t greeted = 0;
    Watching watching;
    if (GreetAll(clients, run.server->port, players + spectators, greeted)) {
        LobbyMessage quickMatch;
        quickMatch.kind = LobbyKind::QuickMatch;
        for (uint32_t i = 0; i < players; ++i)
            Send(&clients->peers[i], quickMatch, 0, ENET_PACKET_FLAG_RELIABLE);
        for (auto deadline = Clock::now() + std::chrono::seconds(20); watching.matched < players && Clock::now() < deadline;)
            TakeSpectatorEvents(clients, watching);
        for (auto until = Clock::now() + std::chrono::milliseconds(500); Clock::now() < until;)
            TakeSpectatorEvents(clients, watching);  // every start on the server
        LobbyMessage watch;
        watch.kind = LobbyKind::Watch;
        for (uint32_t i = 0; i < spectators; ++i) {
            watch.matchId = 1 + i % matches;
            Send(&clients->peers[players + i], watch, 0, ENET_PACKET_FLAG_RELIABLE);
        }
    }
    if (watching.matched < players) {
        figures.failure = Format("%u of %u players greeted, %u matched", greeted, players, watching.matched);
        enet_host_destroy(clients);
        enet_deinitialize();
        EndRun(run);
        return figures;
    }
    // A batch of FeedEveryMs's frames from every player each FeedEveryMs, the players spread over it.
    const uint32_t batch = FeedEveryMs * FramesPerSecond / 1000;
    const auto slot = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(FeedEveryMs)) / players;
    const auto start = Clock::now();
    const auto measureFrom = start + std::chrono::seconds(2);
    const auto end = measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    CpuSeconds cpuFrom;
    bool measuring = false;
    uint64_t framesFrom = 0;
    uint32_t sent = 0;
    for (auto next = start; Clock::now() < end; next += slot) {
        while (Clock::now() < next)
            TakeSpectatorEvents(clients, watching);
        if (!measuring && Clock::now() >= measureFrom) {
            measuring = true;
            cpuFrom = ProcessCpuSeconds(run.server->pid);
            framesFrom = watching.frames;
        }
        const uint32_t player = sent % players;
        const uint32_t first = sent / players * batch;
        for (const std::vector<uint8_t>& bytes : EncodeWatchFrames(first, BenchFrames(first, batch)))
            enet_peer_send(&clients->peers[player], 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(clients);
        ++sent;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - measureFrom).count();
    const CpuSeconds cpuTo = ProcessCpuSeconds(run.server->pid);
    figures.started = watching.started;
    figures.serverUser = (cpuTo.user - cpuFrom.user) / wall;
    figures.serverSystem = (cpuTo.system - cpuFrom.system) / wall;
    figures.framesPerSecond = double(watching.frames - framesFrom) / wall;
    figures.wantedPerSecond = double(spectators) * FramesPerSecond;
    enet_host_destroy(clients);
    enet_deinitialize();
    EndRun(run);
    return figures;
}
