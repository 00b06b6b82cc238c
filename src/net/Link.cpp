// The ENet binding: one host, at most one peer. A host takes a few strangers at
// once, each for a short while, until the session chooses one for its Hello; then
// the others are refused as busy. Inputs go unsequenced on channel 1 (the lockstep
// repeats what is lost); the handshake, and the inputs a leave sends last, go
// reliably on channel 0. A lobby's link also holds the server's peer, and through
// it the relay: the same packets wrapped as the lobby's Relay messages.
#include <enet/enet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "net/Net.h"

using Clock = std::chrono::steady_clock;

struct Link {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;  // the one peer: the host while joining, the chosen stranger while hosting
    bool hosting = false;
    // Hosting: since when each of the host's peer slots has held a stranger, connected or half-open.
    std::vector<std::optional<Clock::time_point>> strangerSince;
    ENetPeer* lobby = nullptr;  // the lobby server's peer, while there is one
    // Meeting a matched opponent: its addresses, since when, and slot 1's attempts to connect.
    std::vector<ENetAddress> opponent;
    std::optional<Clock::time_point> meetingSince;
    Clock::time_point lastPunch;
    std::vector<ENetPeer*> attempts;
    bool relayed = false;  // the peer is the opponent behind the lobby server's relay
    bool ofLobby = false;  // takes no connection but its own attempts'
};

namespace {

constexpr size_t ChannelCount = 2;
constexpr uint32_t LeaveWaitMs = 300;
// A host keeps this many strangers at once besides its opponent, each for at most StrangerLimitMs.
constexpr size_t StrangerSlots = 4;
// A lobby's link: the server, slot 1's attempts at the opponent's two addresses, and strangers.
constexpr size_t LobbyPeers = 3 + StrangerSlots;
constexpr uint32_t PunchIntervalMs = 100;
// A first try of a connection is repeated after this (ENet's own guess is 500 ms):
// the opponent's router opens only once the opponent has sent to us.
constexpr uint32_t PunchRoundTripMs = 100;
// What opens a router towards the opponent: too short to be anything else.
constexpr uint8_t PunchBytes[4] = {0xFF, 0xFF, 'M', 'P'};

bool HasPeer(const Link& link)
{
    return link.peer != nullptr || link.relayed;
}

bool IsStranger(const Link& link, const ENetPeer& peer)
{
    return link.hosting && &peer != link.peer && &peer != link.lobby && peer.state != ENET_PEER_STATE_DISCONNECTED;
}

bool IsOpponentAddress(const Link& link, const ENetAddress& address)
{
    return std::any_of(link.opponent.begin(), link.opponent.end(), [&](const ENetAddress& a) {
        return a.host == address.host && a.port == address.port;
    });
}

bool Elapsed(Clock::time_point since, uint32_t ms)
{
    return Clock::now() - since >= std::chrono::milliseconds(ms);
}

// Silent, half-open or slow strangers give their slot back: a few of them never keep
// a real opponent out for longer than StrangerLimitMs.
void DropLateStrangers(Link& link)
{
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < link.strangerSince.size(); ++i) {
        ENetPeer& peer = link.host->peers[i];
        std::optional<Clock::time_point>& since = link.strangerSince[i];
        if (!IsStranger(link, peer))
            since.reset();
        else if (!since)
            since = now;
        else if (now - *since > std::chrono::milliseconds(StrangerLimitMs))
            enet_peer_disconnect_now(&peer, 0);
    }
}

ENetPeer* StrangerAt(Link& link, uint32_t stranger)
{
    if (stranger == 0 || stranger > link.strangerSince.size())
        return nullptr;
    ENetPeer* peer = &link.host->peers[stranger - 1];
    return IsStranger(link, *peer) ? peer : nullptr;
}

bool StartEnet()
{
    static const bool started = enet_initialize() == 0 && std::atexit(enet_deinitialize) == 0;
    return started;
}

int ENET_CALLBACK InterceptPunch(ENetHost* host, ENetEvent*)
{
    return host->receivedDataLength == sizeof PunchBytes &&
           std::memcmp(host->receivedData, PunchBytes, sizeof PunchBytes) == 0;
}

// Nothing bigger than a packet of ours (or a relayed one) is ever assembled or kept
// waiting; the opponent's punches go no further.
void LimitSizes(ENetHost* host)
{
    host->maximumPacketSize = MaxRelayMessageSize;
    host->maximumWaitingData = 16 * MaxRelayMessageSize;
    host->intercept = InterceptPunch;
}

void SendTo(Link& link, ENetPeer* peer, const std::vector<uint8_t>& bytes, uint8_t channel, uint32_t flags)
{
    if (peer == nullptr)
        return;
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
    if (packet != nullptr && enet_peer_send(peer, channel, packet) != 0)
        enet_packet_destroy(packet);
    enet_host_flush(link.host);
}

// To the opponent: straight, or wrapped for the relay.
void Send(Link& link, const std::vector<uint8_t>& bytes, uint8_t channel, uint32_t flags)
{
    if (!link.relayed)
        return SendTo(link, link.peer, bytes, channel, flags);
    LobbyMessage relay;
    relay.kind = LobbyKind::Relay;
    relay.payload = bytes;
    SendTo(link, link.lobby, EncodeLobbyMessage(relay), channel, flags);
}

// The opponent's router opens for us once we have sent to it, so slot 0 sends
// first and often; the strays are dropped by the other side's intercept.
void Punch(Link& link)
{
    if (!Elapsed(link.lastPunch, PunchIntervalMs))
        return;
    link.lastPunch = Clock::now();
    ENetBuffer buffer{const_cast<uint8_t*>(PunchBytes), sizeof PunchBytes};
    for (const ENetAddress& address : link.opponent)
        enet_socket_send(link.host->socket, &address, &buffer, 1);
}

void DropAttempts(Link& link)
{
    for (ENetPeer* attempt : link.attempts) {
        if (attempt != link.peer)
            enet_peer_reset(attempt);
    }
    link.attempts.clear();
}

// Meeting the opponent: slot 0 punches until the opponent's Hello comes, slot 1 goes
// through the relay when its attempts have not connected in time, and says so.
LinkEvent StepMeeting(Link& link)
{
    LinkEvent result;
    if (!link.meetingSince || HasPeer(link))
        return result;
    if (link.hosting)
        Punch(link);
    else if (Elapsed(*link.meetingSince, PunchLimitMs) && link.lobby != nullptr) {
        DropAttempts(link);
        link.relayed = true;
        result.kind = LinkEventKind::Connected;
    }
    return result;
}

// What the lobby server sends a link: the relayed opponent, or the lobby's own.
LinkEvent FromLobby(Link& link, const uint8_t* bytes, size_t size)
{
    LinkEvent result;
    LobbyMessage message;
    const bool relayable = link.meetingSince.has_value() && (link.relayed || (link.hosting && link.peer == nullptr));
    if (relayable && DecodeLobbyMessage(bytes, size, message)) {
        if (message.kind == LobbyKind::Relay) {
            result.kind = LinkEventKind::Received;
            result.bytes = std::move(message.payload);
            result.stranger = link.relayed ? 0 : RelayStranger;
            return result;
        }
        if (message.kind == LobbyKind::PartnerLeft && link.relayed) {
            result.kind = LinkEventKind::Disconnected;
            result.refusal = message.leftWith;
            link.relayed = false;
            return result;
        }
    }
    result.kind = LinkEventKind::Received;
    result.lobby = true;
    result.bytes.assign(bytes, bytes + size);
    return result;
}

LinkEvent LobbyDisconnected(Link& link)
{
    LinkEvent result;
    link.lobby = nullptr;
    result.kind = LinkEventKind::Disconnected;
    result.lobby = !link.relayed;
    result.lost = link.relayed;
    link.relayed = false;
    return result;
}

// A connection that stands: the joiner's one, or the first of slot 1's attempts.
bool TakeConnection(Link& link, ENetPeer* peer)
{
    if (link.hosting)
        return false;
    const bool attempt = std::find(link.attempts.begin(), link.attempts.end(), peer) != link.attempts.end();
    if (link.ofLobby && (!attempt || HasPeer(link)))
        return enet_peer_reset(peer), false;
    link.peer = peer;
    DropAttempts(link);
    // The session's own silence limit speaks first.
    enet_peer_timeout(link.peer, 0, 2 * SilenceLimitMs, 3 * SilenceLimitMs);
    return true;
}

}  // namespace

void LinkDeleter::operator()(Link* link) const
{
    for (ENetPeer* peer : {link->peer, link->lobby}) {
        if (peer != nullptr)
            enet_peer_disconnect_now(peer, 0);
    }
    enet_host_destroy(link->host);
    delete link;
}

LinkPtr HostLink(uint16_t port, std::string& error)
{
    if (!StartEnet())
        return error = "the network cannot start", nullptr;
    ENetAddress address{ENET_HOST_ANY, port};
    ENetHost* host = enet_host_create(&address, 1 + StrangerSlots, ChannelCount, 0, 0);
    if (host == nullptr)
        return error = "port " + std::to_string(port) + " cannot be opened", nullptr;
    LimitSizes(host);
    LinkPtr link(new Link);
    link->host = host;
    link->hosting = true;
    link->strangerSince.resize(host->peerCount);
    return link;
}

LinkPtr JoinLink(const std::string& name, uint16_t port, std::string& error)
{
    if (!StartEnet())
        return error = "the network cannot start", nullptr;
    ENetAddress address{0, port};
    if (enet_address_set_host(&address, name.c_str()) != 0)
        return error = "no machine is called " + name, nullptr;
    ENetHost* host = enet_host_create(nullptr, 1, ChannelCount, 0, 0);
    if (host == nullptr)
        return error = "the network cannot start", nullptr;
    LimitSizes(host);
    LinkPtr link(new Link);
    link->host = host;
    link->peer = enet_host_connect(host, &address, ChannelCount, 0);
    if (link->peer == nullptr)
        return error = "cannot connect to " + name, nullptr;
    return link;
}

LinkEvent PollLink(Link& link)
{
    DropLateStrangers(link);
    LinkEvent result = StepMeeting(link);
    ENetEvent event;
    while (result.kind == LinkEventKind::None && enet_host_service(link.host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            if (event.peer == link.lobby) {
                result.kind = LinkEventKind::Connected;
                result.lobby = true;
            } else if (link.hosting && link.meetingSince && !IsOpponentAddress(link, event.peer->address)) {
                enet_peer_reset(event.peer);  // a match's host takes nobody but its opponent
            } else if (link.hosting && HasPeer(link)) {
                enet_peer_disconnect(event.peer, static_cast<uint32_t>(Refusal::Busy));
            } else if (TakeConnection(link, event.peer)) {
                result.kind = LinkEventKind::Connected;
            }  // else hosting: a stranger until the session chooses it
        } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            const bool fromStranger = !HasPeer(link) && IsStranger(link, *event.peer);
            if (event.peer == link.lobby) {
                result = FromLobby(link, event.packet->data, event.packet->dataLength);
            } else if ((event.peer == link.peer && link.peer != nullptr) || fromStranger) {
                result.kind = LinkEventKind::Received;
                result.bytes.assign(event.packet->data, event.packet->data + event.packet->dataLength);
                result.stranger = fromStranger ? static_cast<uint32_t>(event.peer - link.host->peers) + 1 : 0;
            }
            enet_packet_destroy(event.packet);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == link.lobby) {
            result = LobbyDisconnected(link);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == link.peer && link.peer != nullptr) {
            link.peer = nullptr;
            result.kind = LinkEventKind::Disconnected;
            result.refusal = event.data <= static_cast<uint32_t>(Refusal::Busy) ? static_cast<Refusal>(event.data)
                                                                                : Refusal::None;
        }
    }
    return result;
}

void ChooseStranger(Link& link, uint32_t stranger)
{
    ENetPeer* chosen = StrangerAt(link, stranger);
    if (HasPeer(link) || (chosen == nullptr && !(stranger == RelayStranger && link.lobby != nullptr)))
        return;
    link.peer = chosen;
    link.relayed = chosen == nullptr;
    if (chosen != nullptr)
        enet_peer_timeout(link.peer, 0, 2 * SilenceLimitMs, 3 * SilenceLimitMs);
    for (size_t i = 0; i < link.host->peerCount; ++i) {
        if (IsStranger(link, link.host->peers[i]))
            enet_peer_disconnect(&link.host->peers[i], static_cast<uint32_t>(Refusal::Busy));
    }
    enet_host_flush(link.host);
}

void DropStranger(Link& link, uint32_t stranger)
{
    if (ENetPeer* peer = StrangerAt(link, stranger))
        enet_peer_disconnect_now(peer, 0);
}

void SendReliable(Link& link, const std::vector<uint8_t>& bytes)
{
    Send(link, bytes, 0, ENET_PACKET_FLAG_RELIABLE);
}

void SendUnreliable(Link& link, const std::vector<uint8_t>& bytes)
{
    Send(link, bytes, 1, ENET_PACKET_FLAG_UNSEQUENCED);
}

// The relayed opponent hears a leave of ours as we leave the server, which tells it why.
ENetPeer*& PeerToLeave(Link& link)
{
    return link.relayed ? link.lobby : link.peer;
}

void RefusePeer(Link& link, Refusal refusal)
{
    if (ENetPeer* peer = PeerToLeave(link))
        enet_peer_disconnect_later(peer, static_cast<uint32_t>(refusal));
    enet_host_flush(link.host);
}

// Bounded: at most LeaveWaitMs for what is queued to be acknowledged, then the
// leave goes at once, unacknowledged, and the peer with it.
void LeaveLink(Link& link)
{
    ENetPeer*& peer = PeerToLeave(link);
    if (peer == nullptr)
        return;
    enet_peer_disconnect_later(peer, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LeaveWaitMs);
    ENetEvent event;
    for (auto now = std::chrono::steady_clock::now(); peer != nullptr && now < deadline;
         now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (enet_host_service(link.host, &event, static_cast<uint32_t>(left)) <= 0)
            break;
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        else if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == peer)
            peer = nullptr;
    }
    if (peer != nullptr)
        enet_peer_disconnect_now(peer, 0);
    peer = nullptr;
    link.relayed = false;
}

uint16_t LinkPort(const Link& link)
{
    ENetAddress address = link.host->address;
    if (address.port == 0)
        enet_socket_get_address(link.host->socket, &address);
    return address.port;
}

std::vector<std::string> MachineAddresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && std::string(text) != "127.0.0.1")
            addresses.push_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

LinkPtr LobbyLink(const std::string& name, uint16_t port, std::string& error)
{
    if (!StartEnet())
        return error = "the network cannot start", nullptr;
    ENetAddress address{0, port};
    if (enet_address_set_host(&address, name.c_str()) != 0)
        return error = "no machine is called " + name, nullptr;
    ENetHost* host = enet_host_create(nullptr, LobbyPeers, ChannelCount, 0, 0);
    if (host == nullptr)
        return error = "the network cannot start", nullptr;
    LimitSizes(host);
    LinkPtr link(new Link);
    link->host = host;
    link->strangerSince.resize(host->peerCount);
    link->ofLobby = true;
    link->lobby = enet_host_connect(host, &address, ChannelCount, 0);
    if (link->lobby == nullptr)
        return error = "cannot connect to " + name, nullptr;
    return link;
}

void SendToLobby(Link& link, const std::vector<uint8_t>& bytes)
{
    SendTo(link, link.lobby, bytes, 0, ENET_PACKET_FLAG_RELIABLE);
}

// The system's own choice of the way out: a datagram socket connected towards the
// server (which sends nothing) names the address it would leave from.
LobbyAddress LinkServerAddress(const Link& link)
{
    if (link.lobby == nullptr)
        return {};
    return {ntohl(link.lobby->address.host), link.lobby->address.port};
}

LobbyAddress LinkLocalAddress(const Link& link)
{
    LobbyAddress local;
    if (link.lobby == nullptr)
        return local;
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0)
        return local;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = link.lobby->address.host;
    server.sin_port = htons(link.lobby->address.port);
    sockaddr_in self{};
    socklen_t size = sizeof self;
    if (connect(probe, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&self), &size) == 0)
        local = {ntohl(self.sin_addr.s_addr), LinkPort(link)};
    close(probe);
    return local;
}

void MeetOpponent(Link& link, const LobbyMessage& matched)
{
    link.hosting = matched.slot == 0;
    link.opponent.clear();
    for (const LobbyAddress& a : {matched.opponentPublic, matched.opponentLocal}) {
        const ENetAddress address{ENET_HOST_TO_NET_32(a.ip), a.port};
        if (a.ip != 0 && a.port != 0 && !IsOpponentAddress(link, address))
            link.opponent.push_back(address);
    }
    link.meetingSince = Clock::now();
    link.lastPunch = Clock::time_point{};
    if (link.hosting)
        return;
    for (const ENetAddress& address : link.opponent) {
        if (ENetPeer* attempt = enet_host_connect(link.host, &address, ChannelCount, 0)) {
            attempt->roundTripTime = PunchRoundTripMs;
            link.attempts.push_back(attempt);
        }
    }
}

bool LinkRelayed(const Link& link)
{
    return link.relayed;
}
