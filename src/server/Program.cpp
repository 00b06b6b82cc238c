// The program around the lobby: its options, its folders, its log, and the ENet
// host it serves on (the only file of this folder that calls ENet).
#include <enet/enet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

#include "server/Server.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
// Events handled between two flushes at most: under any load the ticks and the sends go on.
constexpr int EventsPerFlush = 1024;
// Commands a peer may have waiting to go out before relays to it are dropped: one
// that takes its opponent's reliable packets slower than they come (it need only
// acknowledge each within the silence limit) would otherwise grow its queue without end.
constexpr size_t RelayBacklog = 64;

void RequestStop(int)
{
    stopRequested = 1;
}

void LogLine(const std::string& line)
{
    std::fprintf(stderr, "mirelune-server: %s\n", line.c_str());
}

// Datagrams from one address beyond its rate are dropped before ENet reads them,
// and so are its connection attempts beyond its own rate: ENet gives every attempt
// a peer slot at once, which one that never completes the handshake would hold for
// seconds. The buckets live as long as the host.
AddressBuckets datagramBuckets;
AddressBuckets connectBuckets;
double datagramRate = 0.0;
double connectsPerMinute = 0.0;

// A datagram without a peer of ours yet carries ENet's maximum peer id: a connection attempt.
bool IsConnectionAttempt(const ENetHost& host)
{
    if (host.receivedDataLength < 2)
        return false;
    const uint16_t peerId = static_cast<uint16_t>(host.receivedData[0] << 8 | host.receivedData[1]);
    return (peerId & ENET_PROTOCOL_MAXIMUM_PEER_ID) == ENET_PROTOCOL_MAXIMUM_PEER_ID;
}

int ENET_CALLBACK InterceptDatagram(ENetHost* host, ENetEvent*)
{
    const uint32_t ip = ENET_NET_TO_HOST_32(host->receivedAddress.host);
    const uint32_t now = timeGetTime();
    if (!TakeAddressToken(datagramBuckets, ip, datagramRate, 2.0 * datagramRate, now))
        return 1;
    const bool refused = IsConnectionAttempt(*host) &&
                         !TakeAddressToken(connectBuckets, ip, connectsPerMinute / 60.0, connectsPerMinute, now);
    return refused ? 1 : 0;
}

LobbyAddress AddressOf(const ENetPeer& peer)
{
    return {ENET_NET_TO_HOST_32(peer.address.host), peer.address.port};
}

uint32_t IdOf(const ENetHost& host, const ENetPeer& peer)
{
    return static_cast<uint32_t>(&peer - host.peers) + 1;
}

// One datagram carries every command queued for a peer since the last flush; a
// relayed packet's copies are sent apart so that each is lost or kept on its own,
// as they came. The stamps mark the peers given an unsequenced packet since then.
struct Flushes {
    std::vector<uint32_t> stamps;  // by peer
    uint32_t round = 1;
};

void Flush(ENetHost& host, Flushes& flushes)
{
    enet_host_flush(&host);
    ++flushes.round;
}

bool Backlogged(ENetPeer& peer)
{
    size_t waiting = 0;
    for (ENetListIterator command = enet_list_begin(&peer.outgoingCommands);
         command != enet_list_end(&peer.outgoingCommands) && waiting < RelayBacklog; command = enet_list_next(command))
        ++waiting;
    return waiting >= RelayBacklog;
}

// The bytes of the commands waiting to go to a peer, counted up to SpectatorQueueBytes.
size_t QueuedBytes(ENetPeer& peer)
{
    size_t bytes = 0;
    for (ENetListIterator command = enet_list_begin(&peer.outgoingCommands);
         command != enet_list_end(&peer.outgoingCommands) && bytes < SpectatorQueueBytes; command = enet_list_next(command))
        bytes += reinterpret_cast<ENetOutgoingCommand*>(command)->fragmentLength;
    return bytes;
}

// One packet of a flush's shared bytes goes to every client they are for: ENet
// counts its references and frees it after the last.
struct SharedPackets {
    std::unordered_map<const std::vector<uint8_t>*, ENetPacket*> made;

    ENetPacket* For(const SharedBytes& bytes)
    {
        ENetPacket*& packet = made[bytes.get()];
        if (packet == nullptr)
            packet = enet_packet_create(bytes->data(), bytes->size(), ENET_PACKET_FLAG_RELIABLE);
        return packet;
    }
    ~SharedPackets()
    {
        for (const auto& [of, packet] : made) {
            if (packet != nullptr && packet->referenceCount == 0)
                enet_packet_destroy(packet);
        }
    }
};

void Queue(ENetHost& host, ENetPeer& peer, const Outgoing& out, Flushes& flushes)
{
    // Unsequenced packets go at the next flush or are dropped there; reliable ones wait for room in ENet's window.
    if (out.channel == ReliableChannel && out.bytes[0] == uint8_t(LobbyKind::Relay) && Backlogged(peer))
        return;
    const bool unsequenced = out.channel == UnsequencedChannel;
    uint32_t& stamp = flushes.stamps[&peer - host.peers];
    if (unsequenced) {
        if (stamp == flushes.round)
            Flush(host, flushes);
        stamp = flushes.round;
    }
    const uint32_t flags = unsequenced ? ENET_PACKET_FLAG_UNSEQUENCED : ENET_PACKET_FLAG_RELIABLE;
    ENetPacket* packet = enet_packet_create(out.bytes.data(), out.bytes.size(), flags);
    if (packet != nullptr && enet_peer_send(&peer, out.channel, packet) != 0)
        enet_packet_destroy(packet);
}

// What the rules asked for goes out; an id no longer connected is skipped. A
// client cut off here may add its partner's news to the list, which goes too.
void SendOut(ENetHost& host, LobbyServer& server, Flushes& flushes)
{
    SharedPackets shared;
    for (size_t i = 0; i < server.out.size(); ++i) {
        const Outgoing out = std::move(server.out[i]);
        ENetPeer& peer = host.peers[out.client - 1];
        if (peer.state != ENET_PEER_STATE_CONNECTED)
            continue;
        ENetPacket* packet = out.shared ? shared.For(out.shared) : nullptr;
        if (packet != nullptr)
            enet_peer_send(&peer, ReliableChannel, packet);
        if (!out.bytes.empty())
            Queue(host, peer, out, flushes);
        if (out.disconnect) {
            enet_peer_disconnect_later(&peer, 0);
            ClientLeft(server, out.client);
        }
    }
    server.out.clear();
    Flush(host, flushes);
}

void Handle(ENetHost& host, LobbyServer& server, const ENetEvent& event, uint32_t now)
{
    const uint32_t id = IdOf(host, *event.peer);
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT: {
        const LobbyAddress from = AddressOf(*event.peer);
        enet_peer_timeout(event.peer, 0, ClientSilenceMs, ClientSilenceMs);
        if (!ClientConnected(server, id, from, now))
            LogLine(AddressText(from) + " refused: the server is full");
        return;
    }
    case ENET_EVENT_TYPE_RECEIVE:
        ClientMessage(server, id, event.packet->data, event.packet->dataLength, event.channelID, now);
        enet_packet_destroy(event.packet);
        return;
    case ENET_EVENT_TYPE_DISCONNECT:
        ClientLeft(server, id, event.data);
        return;
    case ENET_EVENT_TYPE_NONE:
        return;
    }
}

std::string DefaultDataFolder()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::string(data) + "/mirelune-server";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/share/mirelune-server";
    return "mirelune-server";
}

}  // namespace

int RunServer(const ServerOptions& options)
{
    const std::string folder = options.dataFolder.empty() ? DefaultDataFolder() : options.dataFolder;
    std::string error;
    StorePtr store = options.database.empty() ? OpenStore(folder, error)
                                              : OpenPostgresStore(options.database, error, LogLine);
    if (!store) {
        LogLine(error);
        return 1;
    }
    if (enet_initialize() != 0) {
        LogLine("the network cannot start");
        return 1;
    }
    ENetAddress address{ENET_HOST_ANY, options.port};
    // One slot more than the clients taken, so that the one too many hears why.
    ENetHost* host = enet_host_create(&address, options.limits.maxClients + 1, 2, 0, 0);
    if (host == nullptr) {
        LogLine("port " + std::to_string(options.port) + " cannot be opened");
        enet_deinitialize();
        return 1;
    }
    // A relayed packet is the largest message; a peer's messages not yet read are held to a few of them.
    host->maximumPacketSize = MaxRelayMessageSize;
    host->maximumWaitingData = 4 * MaxRelayMessageSize;
    datagramRate = options.limits.datagramsPerSecond;
    connectsPerMinute = options.limits.connectsPerMinute;
    host->intercept = InterceptDatagram;
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);
    ENetAddress bound = host->address;
    enet_socket_get_address(host->socket, &bound);
    const std::string kept = options.database.empty() ? folder : "PostgreSQL";  // its URI may hold a password
    LogLine("listening on port " + std::to_string(bound.port) + ", players kept in " + kept + " (" +
            std::to_string(PlayerCount(*store)) + " known)");
    LobbyServer server = NewLobbyServer(options.limits, store.get());
    server.log = LogLine;
    if (options.announce.ip != 0) {
        StartSharing(server, {options.announce.ip, options.announce.port != 0 ? options.announce.port : bound.port});
        LogLine("shares invite codes and waiting players as " + AddressText(server.announced));
    }
    server.queuedBytes = [host](uint32_t id) { return QueuedBytes(host->peers[id - 1]); };
    UploadWorkerPtr worker = StartUploadWorker();
    Flushes flushes;
    flushes.stamps.assign(host->peerCount, 0);
    uint32_t lastTick = timeGetTime();
    while (!stopRequested) {
        // The events of what one service read, then one flush for all they asked
        // for: a relaying server would otherwise flush (and walk every peer) per packet.
        ENetEvent event;
        int served = enet_host_service(host, &event, 100);
        const uint32_t now = timeGetTime();
        for (int handled = 0; served > 0;) {
            Handle(*host, server, event, now);
            served = ++handled < EventsPerFlush ? enet_host_check_events(host, &event) : 0;
        }
        if (now - lastTick >= 1000) {
            TickServer(server, now);
            lastTick = now;
        }
        TickSpectators(server, now);
        ExchangeUploadChecks(*worker, server, now);
        SendOut(*host, server, flushes);
    }
    StopSharing(server);
    LogLine("stopping: " + std::to_string(server.clients.size()) + " clients, " +
            std::to_string(server.matches) + " matches made");
    enet_host_destroy(host);
    enet_deinitialize();
    return 0;
}
