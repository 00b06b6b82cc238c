// The lobby's rules driven as a client's messages would drive them, without a
// network: clients connect and say Hello, ask, and hear what the server sent them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "net/Net.h"
#include "server/Server.h"

using HelloKey = std::array<uint8_t, PlayerKeySize>;

inline HelloKey KeyOf(uint8_t b)
{
    HelloKey key = {};
    key.fill(b);
    return key;
}

struct LobbyDriver {
    LobbyServer server;
    uint32_t now = 1000;

    void Send(uint32_t id, const LobbyMessage& message)
    {
        const std::vector<uint8_t> bytes = EncodeLobbyMessage(message);
        ClientMessage(server, id, bytes.data(), bytes.size(), ReliableChannel, now);
    }
    void Connect(uint32_t id, const HelloKey& key, const std::string& name)
    {
        ASSERT_TRUE(ClientConnected(server, id, {0x7F000001, static_cast<uint16_t>(40000 + id)}, now));
        Send(id, LobbyHello(key, name, {}));
    }
    void Ask(uint32_t id, LobbyKind kind, const std::string& code = {})
    {
        LobbyMessage message;
        message.kind = kind;
        message.code = code;
        Send(id, message);
    }
    // The messages the server sent the client since the last look, decoded.
    std::vector<LobbyMessage> Heard(uint32_t id)
    {
        std::vector<LobbyMessage> heard;
        std::erase_if(server.out, [&](const Outgoing& out) {
            if (out.client != id)
                return false;
            LobbyMessage message;
            if (!out.bytes.empty() && DecodeLobbyMessage(out.bytes.data(), out.bytes.size(), message))
                heard.push_back(message);
            return true;
        });
        return heard;
    }
    // The last of them of the kind.
    std::optional<LobbyMessage> Last(uint32_t id, LobbyKind kind)
    {
        std::optional<LobbyMessage> last;
        for (const LobbyMessage& message : Heard(id))
            if (message.kind == kind)
                last = message;
        return last;
    }
    void Tick(uint32_t later = 1000)
    {
        now += later;
        TickServer(server, now);
    }
};
