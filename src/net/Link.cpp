// The ENet binding: one host, at most one peer. A host takes a few strangers at
// once, each for a short while, until the session chooses one for its Hello; then
// the others are refused as busy. Inputs go unsequenced on channel 1 (the lockstep
// repeats what is lost); the handshake, and the inputs a leave sends last, go
// reliably on channel 0.
#include <enet/enet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "net/Net.h"

using Clock = std::chrono::steady_clock;

struct Link {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;  // the one peer: the host while joining, the chosen stranger while hosting
    bool hosting = false;
    // Hosting: since when each of the host's peer slots has held a stranger, connected or half-open.
    std::vector<std::optional<Clock::time_point>> strangerSince;
};

namespace {

constexpr size_t ChannelCount = 2;
constexpr uint32_t LeaveWaitMs = 300;
// A host keeps this many strangers at once besides its opponent, each for at most StrangerLimitMs.
constexpr size_t StrangerSlots = 4;

bool IsStranger(const Link& link, const ENetPeer& peer)
{
    return link.hosting && &peer != link.peer && peer.state != ENET_PEER_STATE_DISCONNECTED;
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

// Nothing bigger than a packet of ours is ever assembled or kept waiting.
void LimitSizes(ENetHost* host)
{
    host->maximumPacketSize = MaxPacketSize;
    host->maximumWaitingData = 16 * MaxPacketSize;
}

void Send(Link& link, const std::vector<uint8_t>& bytes, uint8_t channel, uint32_t flags)
{
    if (link.peer == nullptr)
        return;
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
    if (packet != nullptr && enet_peer_send(link.peer, channel, packet) != 0)
        enet_packet_destroy(packet);
    enet_host_flush(link.host);
}

}  // namespace

void LinkDeleter::operator()(Link* link) const
{
    if (link->peer != nullptr)
        enet_peer_disconnect_now(link->peer, 0);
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
    LinkEvent result;
    ENetEvent event;
    while (result.kind == LinkEventKind::None && enet_host_service(link.host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            if (link.hosting && link.peer != nullptr)
                enet_peer_disconnect(event.peer, static_cast<uint32_t>(Refusal::Busy));
            if (link.hosting)
                continue;  // a stranger until the session chooses it
            link.peer = event.peer;
            // The session's own silence limit speaks first.
            enet_peer_timeout(link.peer, 0, 2 * SilenceLimitMs, 3 * SilenceLimitMs);
            result.kind = LinkEventKind::Connected;
        } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            const bool fromStranger = link.peer == nullptr && IsStranger(link, *event.peer);
            if (event.peer == link.peer || fromStranger) {
                result.kind = LinkEventKind::Received;
                result.bytes.assign(event.packet->data, event.packet->data + event.packet->dataLength);
                result.stranger = fromStranger ? static_cast<uint32_t>(event.peer - link.host->peers) + 1 : 0;
            }
            enet_packet_destroy(event.packet);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == link.peer) {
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
    if (chosen == nullptr || link.peer != nullptr)
        return;
    link.peer = chosen;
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

void RefusePeer(Link& link, Refusal refusal)
{
    if (link.peer != nullptr)
        enet_peer_disconnect_later(link.peer, static_cast<uint32_t>(refusal));
    enet_host_flush(link.host);
}

// Bounded: at most LeaveWaitMs for what is queued to be acknowledged, then the
// leave goes at once, unacknowledged, and the peer with it.
void LeaveLink(Link& link)
{
    if (link.peer == nullptr)
        return;
    enet_peer_disconnect_later(link.peer, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LeaveWaitMs);
    ENetEvent event;
    for (auto now = std::chrono::steady_clock::now(); link.peer != nullptr && now < deadline;
         now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (enet_host_service(link.host, &event, static_cast<uint32_t>(left)) <= 0)
            break;
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        else if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == link.peer)
            link.peer = nullptr;
    }
    if (link.peer != nullptr)
        enet_peer_disconnect_now(link.peer, 0);
    link.peer = nullptr;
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
