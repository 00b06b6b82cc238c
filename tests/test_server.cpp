// The lobby server: its messages, its rules without a network, its store, and the
// real program on loopback with headless clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include <enet/enet.h>

#include "RouterNetworks.h"
#include "ScratchDirectory.h"
#include "ServerProcess.h"
#include "server/Server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Hex(const std::array<uint8_t, 32>& digest)
{
    std::string text;
    char pair[3];
    for (uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

TEST(Sha256, KnownDigests)
{
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: the length needs a second block
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(Sha256(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size())), c.digest)
            << c.text.size() << " bytes";
}

// ---------------------------------------------------------------------------
// Messages.

LobbyMessage Message(LobbyKind kind)
{
    LobbyMessage m;
    m.kind = kind;
    return m;
}

TEST(LobbyMessages, EveryKindReadsBackAsItself)
{
    LobbyMessage hello = LobbyHello({1, 2, 3}, "MIRA-7", {0x0A000002, 40000});
    LobbyMessage welcome = Message(LobbyKind::Welcome);
    welcome.name = "MIRA-7";
    LobbyMessage refused = Message(LobbyKind::Refused);
    refused.refusal = LobbyRefusal::Build;
    LobbyMessage invite = Message(LobbyKind::Invite);
    invite.code = "7KQ2ZX";
    LobbyMessage matched = Message(LobbyKind::Matched);
    matched.slot = 1;
    matched.name = "OTHER";
    matched.opponentPublic = {0xC0000201, 50000};
    matched.opponentLocal = {0xC0A80002, 7373};
    LobbyMessage redirect = Message(LobbyKind::Redirect);
    redirect.server = {0xC0000202, 7374};
    redirect.code = "7KQ2ZX";
    for (const LobbyMessage& m : {hello, welcome, refused, invite, matched, redirect, Message(LobbyKind::QuickMatch),
                                  Message(LobbyKind::Cancel)}) {
        const std::vector<uint8_t> bytes = EncodeLobbyMessage(m);
        LobbyMessage back;
        ASSERT_TRUE(DecodeLobbyMessage(bytes.data(), bytes.size(), back)) << int(m.kind);
        EXPECT_EQ(EncodeLobbyMessage(back), bytes);
        EXPECT_EQ(back.name, m.name);
        EXPECT_EQ(back.opponentPublic, m.opponentPublic);
        EXPECT_EQ(back.server, m.server);
    }
}

TEST(LobbyMessages, AnythingButOneWholeMessageIsRefused)
{
    const std::vector<uint8_t> hello = EncodeLobbyMessage(LobbyHello({}, "ABC", {}));
    std::vector<uint8_t> trailing = hello;
    trailing.push_back(0);
    std::vector<uint8_t> longName = EncodeLobbyMessage(Message(LobbyKind::Welcome));
    longName[1] = static_cast<uint8_t>(MaxNameLength + 1);
    // A Redirect names a server a client can go to, and a code it can give.
    LobbyMessage redirect = Message(LobbyKind::Redirect);
    redirect.server = {0xC0000202, 7374};
    redirect.code = "7KQ2ZX";
    std::vector<uint8_t> toPortZero = EncodeLobbyMessage(redirect);
    toPortZero[5] = toPortZero[6] = 0;
    redirect.code = "7KQ2ZI";
    const std::vector<uint8_t> notACode = EncodeLobbyMessage(redirect);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"kind 0", {0}},
        {"kind past the last", {LobbyKindCount + 1}},
        {"cut short", std::vector<uint8_t>(hello.begin(), hello.end() - 1)},
        {"a byte too many", trailing},
        {"a name longer than a name", longName},
        {"a refusal past the last", {uint8_t(LobbyKind::Declined), LobbyRefusalCount}},
        {"slot 2", {uint8_t(LobbyKind::Matched), 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a redirect to port 0", toPortZero},
        {"a redirect with no code", notACode},
        {"bigger than any message", std::vector<uint8_t>(MaxLobbyMessageSize + 1, uint8_t(LobbyKind::Cancel))},
    };
    for (const auto& c : cases) {
        LobbyMessage m;
        EXPECT_FALSE(DecodeLobbyMessage(c.bytes.data(), c.bytes.size(), m)) << c.name;
    }
}

TEST(LobbyMessages, NamesAndCodesAsPlayersTypeThem)
{
    for (const char* name : {"ABC", "MIRA-7", "abcdefghijkl"})
        EXPECT_TRUE(ValidName(name)) << name;
    for (const char* name : {"", "AB", "ABCDEFGHIJKLM", "NO SPACE", "DOT.", "\xC3\x84\x42\x43"})
        EXPECT_FALSE(ValidName(name)) << name;
    EXPECT_EQ(NormalInviteCode("7kq 2zx"), "7KQ2ZX");
    EXPECT_EQ(NormalInviteCode("o1-ilz"), "0111Z");
    for (const char* code : {"7KQ2ZX", "000000"})
        EXPECT_TRUE(ValidInviteCode(code)) << code;
    for (const char* code : {"7KQ2Z", "7KQ2ZXX", "7KQ2ZI", "7KQ2ZU", "7kq2zx"})
        EXPECT_FALSE(ValidInviteCode(code)) << code;
}

// ---------------------------------------------------------------------------
// The rules, without a network: clients are ids, time is a number.

class LobbyRules : public ::testing::Test {
public:
    LobbyServer server = NewLobbyServer(ServerLimits{}, nullptr);
    uint32_t now = 1000;

    void Connect(uint32_t id, uint32_t build = 7) { ConnectAs(id, "P" + std::to_string(id) + "XX", build); }
    void ConnectAs(uint32_t id, const std::string& name, uint32_t build = 7)
    {
        ASSERT_TRUE(ClientConnected(server, id, {0x7F000001, static_cast<uint16_t>(40000 + id)}, now));
        LobbyMessage hello = LobbyHello({static_cast<uint8_t>(id)}, name, {0x0A000000 + id, 7000});
        hello.buildId = build;
        Say(id, hello);
    }
    void Say(uint32_t id, const LobbyMessage& message, uint8_t channel = ReliableChannel)
    {
        const std::vector<uint8_t> bytes = EncodeLobbyMessage(message);
        ClientMessage(server, id, bytes.data(), bytes.size(), channel, now);
    }
    void Ask(uint32_t id, LobbyKind kind, const std::string& code = {})
    {
        LobbyMessage m = Message(kind);
        m.code = code;
        Say(id, m);
    }
    // What the server sent a client since the last look, decoded; a cut-off as kind 0.
    std::vector<LobbyMessage> Sent(uint32_t id)
    {
        std::vector<LobbyMessage> sent;
        std::erase_if(server.out, [&](const Outgoing& o) {
            if (o.client != id)
                return false;
            LobbyMessage m;
            const std::vector<uint8_t>& bytes = o.shared ? *o.shared : o.bytes;
            if (!bytes.empty() && DecodeLobbyMessage(bytes.data(), bytes.size(), m))
                sent.push_back(m);
            if (o.disconnect)
                sent.push_back(LobbyMessage{.kind = LobbyKind(0)});
            return true;
        });
        return sent;
    }
    LobbyMessage Last(uint32_t id)
    {
        const std::vector<LobbyMessage> sent = Sent(id);
        return sent.empty() ? Message(LobbyKind(0xFF)) : sent.back();
    }
    // Two greeted clients matched by quick match, with nothing left to hear.
    void Match(uint32_t a, uint32_t b)
    {
        Connect(a);
        Connect(b);
        Ask(a, LobbyKind::QuickMatch);
        Ask(b, LobbyKind::QuickMatch);
        ASSERT_EQ(Last(a).kind, LobbyKind::Matched);
        ASSERT_EQ(Last(b).kind, LobbyKind::Matched);
    }
    // A Relay of a packet of the size, its bytes counting up from the first.
    LobbyMessage RelayOf(size_t size, uint8_t first = 0)
    {
        LobbyMessage relay = Message(LobbyKind::Relay);
        for (size_t i = 0; i < size; ++i)
            relay.payload.push_back(static_cast<uint8_t>(first + i));
        return relay;
    }
    // The relays sent to a client since the last look, left in out: their first bytes and channels.
    std::vector<std::pair<uint8_t, uint8_t>> Relayed(uint32_t id) const
    {
        std::vector<std::pair<uint8_t, uint8_t>> relayed;
        for (const Outgoing& o : server.out) {
            if (o.client == id && o.bytes.size() > 1 && o.bytes[0] == uint8_t(LobbyKind::Relay))
                relayed.push_back({o.bytes[1], o.channel});
        }
        return relayed;
    }
};

TEST_F(LobbyRules, QuickMatchPairsTheFirstWaitingOfTheSameBuild)
{
    Connect(1);
    Connect(2, 8);  // another build: never paired with the others
    Connect(3);
    for (uint32_t id : {1u, 2u, 3u}) {
        Sent(id);
        Ask(id, LobbyKind::QuickMatch);
    }
    const LobbyMessage first = Last(1);
    const LobbyMessage third = Last(3);
    ASSERT_EQ(first.kind, LobbyKind::Matched);
    ASSERT_EQ(third.kind, LobbyKind::Matched);
    EXPECT_EQ(first.slot, 0);  // the one who waited hosts
    EXPECT_EQ(third.slot, 1);
    EXPECT_EQ(first.name, "P3XX");
    EXPECT_EQ(first.opponentPublic, (LobbyAddress{0x7F000001, 40003}));
    EXPECT_EQ(first.opponentLocal, (LobbyAddress{0x0A000003, 7000}));
    // 2 waited beside 1 of another build: told once, and no more as 3 came and went.
    const std::vector<LobbyMessage> second = Sent(2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].kind, LobbyKind::OthersWaiting);
    EXPECT_EQ(server.waiting, std::deque<uint32_t>{2});
    Connect(4);
    Ask(4, LobbyKind::QuickMatch);
    EXPECT_EQ(Last(4).kind, LobbyKind::OthersWaiting);
    EXPECT_TRUE(Sent(2).empty());
}

TEST_F(LobbyRules, AnInviteCodeServesOnceAndOnlyForTenMinutes)
{
    Connect(1);
    Connect(2);
    Connect(3);
    Connect(4);
    Ask(1, LobbyKind::CreateInvite);
    const std::string code = Last(1).code;
    ASSERT_TRUE(ValidInviteCode(code)) << code;
    Ask(2, LobbyKind::JoinInvite, code);
    EXPECT_EQ(Last(2).kind, LobbyKind::Matched);
    EXPECT_EQ(Last(1).kind, LobbyKind::Matched);
    Ask(3, LobbyKind::JoinInvite, code);  // used
    EXPECT_EQ(Last(3).refusal, LobbyRefusal::Code);
    Connect(5, 8);
    Ask(5, LobbyKind::CreateInvite);
    Ask(3, LobbyKind::JoinInvite, Last(5).code);
    EXPECT_EQ(Last(3).refusal, LobbyRefusal::OtherBuild) << "the friend plays another build, not the server";

    Ask(3, LobbyKind::CreateInvite);
    const std::string late = Last(3).code;
    now += InviteLifetimeMs;
    TickServer(server, now);
    EXPECT_EQ(Last(3).refusal, LobbyRefusal::Code);  // its owner hears it expired
    Ask(4, LobbyKind::JoinInvite, late);
    EXPECT_EQ(Last(4).refusal, LobbyRefusal::Code);
}

TEST_F(LobbyRules, LeavingDropsTheWaitAndTheCode)
{
    Connect(1);
    Connect(2);
    Connect(3);
    Ask(1, LobbyKind::QuickMatch);
    Ask(2, LobbyKind::CreateInvite);
    const std::string code = Last(2).code;
    ClientLeft(server, 1);
    ClientLeft(server, 2);
    EXPECT_TRUE(server.waiting.empty());
    EXPECT_TRUE(server.codes.empty());
    Ask(3, LobbyKind::JoinInvite, code);
    EXPECT_EQ(Last(3).refusal, LobbyRefusal::Code);
}

TEST_F(LobbyRules, EveryCountIsBounded)
{
    server.limits.maxClients = 2;
    server.limits.maxWaiting = 1;
    server.limits.maxCodes = 1;
    Connect(1, 1);
    Connect(2, 2);
    EXPECT_FALSE(ClientConnected(server, 3, {1, 1}, now));
    EXPECT_EQ(Sent(3).front().refusal, LobbyRefusal::Full);
    EXPECT_EQ(server.clients.size(), 2u);
    Ask(1, LobbyKind::QuickMatch);
    Ask(2, LobbyKind::QuickMatch);  // another build: would wait, but the queue is full
    EXPECT_EQ(Last(2).refusal, LobbyRefusal::Full);
    Ask(2, LobbyKind::CreateInvite);
    Ask(1, LobbyKind::Cancel);
    Ask(1, LobbyKind::CreateInvite);
    EXPECT_EQ(Last(1).refusal, LobbyRefusal::Full);
}

TEST_F(LobbyRules, RequestsBeyondTheRateAreDeclined)
{
    Connect(1);
    Connect(2);
    int declined = 0;
    for (int i = 0; i < 20; ++i) {
        Ask(1, i % 2 == 0 ? LobbyKind::CreateInvite : LobbyKind::Cancel);
        for (const LobbyMessage& m : Sent(1))
            declined += m.kind == LobbyKind::Declined && m.refusal == LobbyRefusal::RateLimited;
    }
    EXPECT_EQ(declined, 20 - 2 * int(server.limits.requestsPerSecond));
    now += 2000;  // the bucket refills
    Ask(1, LobbyKind::QuickMatch);
    Ask(2, LobbyKind::QuickMatch);
    EXPECT_EQ(Last(1).kind, LobbyKind::Matched);
}

TEST_F(LobbyRules, WhatIsNotTheProtocolCutsTheClientOff)
{
    const struct {
        const char* name;
        std::function<void(LobbyRules&)> act;
        LobbyRefusal said;  // the refusal heard before the cut, if any
    } cases[] = {
        {"a request before Hello", [](LobbyRules& t) { t.Ask(1, LobbyKind::QuickMatch); }, LobbyRefusal::None},
        {"a second Hello", [](LobbyRules& t) { t.Connect(1); t.Sent(1); t.Say(1, LobbyHello({}, "ABC", {})); },
         LobbyRefusal::None},
        {"a server's message", [](LobbyRules& t) { t.Connect(1); t.Sent(1); t.Ask(1, LobbyKind::Welcome); },
         LobbyRefusal::None},
        {"a relay before Hello", [](LobbyRules& t) { t.Say(1, t.RelayOf(8)); }, LobbyRefusal::None},
        {"a request on the unsequenced channel",
         [](LobbyRules& t) { t.Connect(1); t.Sent(1); t.Say(1, Message(LobbyKind::QuickMatch), UnsequencedChannel); },
         LobbyRefusal::None},
        {"a relay on a channel of none", [](LobbyRules& t) { t.Connect(1); t.Sent(1); t.Say(1, t.RelayOf(8), 2); },
         LobbyRefusal::None},
        {"bytes that are no message",
         [](LobbyRules& t) {
             const uint8_t junk[] = {0xFF, 1, 2};
             ClientMessage(t.server, 1, junk, sizeof junk, ReliableChannel, t.now);
         },
         LobbyRefusal::None},
        {"silence after connecting",
         [](LobbyRules& t) {
             t.now += GreetingLimitMs + 1;
             TickServer(t.server, t.now);
         },
         LobbyRefusal::None},
        {"a name outside the rule", [](LobbyRules& t) { t.Say(1, LobbyHello({}, "X", {})); }, LobbyRefusal::Name},
        {"another lobby protocol",
         [](LobbyRules& t) {
             LobbyMessage hello = LobbyHello({}, "ABC", {});
             hello.protocol = LobbyProtocolVersion + 1;
             t.Say(1, hello);
         },
         LobbyRefusal::Build},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server = NewLobbyServer(ServerLimits{}, nullptr);
        ASSERT_TRUE(ClientConnected(server, 1, {1, 1}, now));
        c.act(*this);
        const std::vector<LobbyMessage> sent = Sent(1);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(int(sent.back().kind), 0) << "cut off";
        if (c.said != LobbyRefusal::None)
            EXPECT_EQ(sent.front().refusal, c.said);
    }
}

// Clients 1 and 2 are matched, and so are 4 and 5; 3 is greeted alone. Each case
// is one Relay: its packet's first byte tells it apart where it arrives.
TEST_F(LobbyRules, ARelayReachesThePartnerAsItCameAndNoOneElse)
{
    const struct {
        const char* name;
        uint32_t from;
        uint8_t channel;
        uint32_t to;  // 0: nobody
    } cases[] = {
        {"reliable to the partner", 1, ReliableChannel, 2},
        {"unsequenced to the partner", 1, UnsequencedChannel, 2},
        {"back the other way", 2, UnsequencedChannel, 1},
        {"another pair's stays theirs", 5, ReliableChannel, 4},
        {"one without a partner goes nowhere", 3, UnsequencedChannel, 0},
    };
    Match(1, 2);
    Connect(3);
    Match(4, 5);
    for (uint32_t id = 1; id <= 5; ++id)
        Sent(id);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        Say(c.from, RelayOf(40, static_cast<uint8_t>(i)), c.channel);
        for (uint32_t id = 1; id <= 5; ++id) {
            const auto relayed = Relayed(id);
            if (id == c.to)
                EXPECT_EQ(relayed, (std::vector<std::pair<uint8_t, uint8_t>>{{uint8_t(i), c.channel}})) << id;
            const std::vector<LobbyMessage> sent = Sent(id);
            EXPECT_EQ(sent.size(), id == c.to ? 1u : 0u) << "client " << id << " hears nothing else, nor is cut off";
        }
    }
    EXPECT_EQ(server.relaying, 2u);
}

// A third player knows a matched player's connection only by its address: it
// cannot make itself that player's partner, nor break a partnership by relaying.
TEST_F(LobbyRules, AStrangersRelayToAMatchedPlayerGoesNowhere)
{
    Match(1, 2);
    Connect(3);
    Ask(3, LobbyKind::QuickMatch);  // waits: 1 and 2 are matched, not waiting
    Sent(3);
    Say(3, RelayOf(40), UnsequencedChannel);
    Say(3, RelayOf(40), ReliableChannel);
    for (uint32_t id : {1u, 2u, 3u})
        EXPECT_TRUE(Sent(id).empty()) << id;
    Say(1, RelayOf(40, 7));
    EXPECT_EQ(Relayed(2).size(), 1u);
    EXPECT_EQ(server.relaying, 1u);
}

TEST_F(LobbyRules, RelaysSpendTheirOwnBytesNotTheRequests)
{
    Match(1, 2);
    const uint32_t rate = server.limits.relayBytesPerSecond;
    const auto relayedBytes = [&](uint32_t packets) {
        for (uint32_t i = 0; i < packets; ++i)
            Say(1, RelayOf(1024), UnsequencedChannel);
        const uint32_t bytes = static_cast<uint32_t>(Relayed(2).size()) * 1024;
        Sent(2);
        return bytes;
    };
    EXPECT_EQ(relayedBytes(100), 2 * rate) << "a burst of two seconds' bytes";
    EXPECT_EQ(relayedBytes(1), 0u) << "then nothing";
    now += 1000;
    EXPECT_EQ(relayedBytes(100), rate) << "a second's bytes a second";
    EXPECT_EQ(Sent(1).size(), 0u) << "over its bytes a relay is only dropped";
    now += 2000;
    Say(1, RelayOf(MaxPacketSize), ReliableChannel);
    EXPECT_EQ(Relayed(2).size(), 1u) << "the largest packet fits in the burst";
    for (int i = 0; i < 2 * int(server.limits.requestsPerSecond); ++i) {
        Ask(1, i % 2 == 0 ? LobbyKind::CreateInvite : LobbyKind::Cancel);
        EXPECT_NE(Last(1).refusal, LobbyRefusal::RateLimited) << "the requests' burst is whole";
    }
}

TEST_F(LobbyRules, PairsRelayingAreBoundedFromTheirFirstPacketToTheirEnd)
{
    std::vector<std::string> lines;
    server.log = [&](const std::string& line) { lines.push_back(line); };
    server.limits.maxRelays = 1;
    Match(1, 2);
    Match(3, 4);
    Match(5, 6);
    EXPECT_EQ(server.relaying, 0u) << "matched pairs that meet directly count for nothing";
    Say(1, RelayOf(40));
    EXPECT_EQ(Relayed(2).size(), 1u);
    Sent(2);
    Say(4, RelayOf(40), UnsequencedChannel);  // over the bound: the pair hears it once
    for (uint32_t id : {3u, 4u}) {
        const std::vector<LobbyMessage> sent = Sent(id);
        ASSERT_EQ(sent.size(), 1u) << id;
        EXPECT_EQ(sent[0].kind, LobbyKind::Declined);
        EXPECT_EQ(sent[0].refusal, LobbyRefusal::Full);
    }
    Say(3, RelayOf(40));
    Say(4, RelayOf(40));
    EXPECT_TRUE(Sent(3).empty() && Sent(4).empty()) << "its relays are dropped without another word";
    ClientLeft(server, 1);
    EXPECT_EQ(server.relaying, 0u);
    Say(5, RelayOf(40));  // the freed place goes to the next pair to relay
    EXPECT_EQ(Relayed(6).size(), 1u);
    EXPECT_EQ(server.relaying, 1u);
    const auto logged = [&](const std::string& words) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(words) != std::string::npos; });
    };
    EXPECT_EQ(logged("relay through the server"), 2);
    EXPECT_EQ(logged("stopped relaying"), 1);
}

// Client 1 ends the partnership; 2 hears it, and their relays go nowhere after.
TEST_F(LobbyRules, APartnerLeavingOrAskingAgainIsHeard)
{
    const struct {
        const char* name;
        std::function<void(LobbyRules&)> end;
        Refusal heard;
    } cases[] = {
        {"a leave", [](LobbyRules& t) { ClientLeft(t.server, 1); }, Refusal::None},
        {"a leave with a refusal", [](LobbyRules& t) { ClientLeft(t.server, 1, uint32_t(Refusal::Busy)); },
         Refusal::Busy},
        {"a leave with a reason past the refusals", [](LobbyRules& t) { ClientLeft(t.server, 1, 5); },
         Refusal::None},
        {"a quick match", [](LobbyRules& t) { t.Ask(1, LobbyKind::QuickMatch); }, Refusal::None},
        {"an invite", [](LobbyRules& t) { t.Ask(1, LobbyKind::CreateInvite); }, Refusal::None},
        {"a code", [](LobbyRules& t) { t.Ask(1, LobbyKind::JoinInvite, "ZZZZZZ"); }, Refusal::None},
        {"a cancel", [](LobbyRules& t) { t.Ask(1, LobbyKind::Cancel); }, Refusal::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server = NewLobbyServer(ServerLimits{}, nullptr);
        Match(1, 2);
        Say(2, RelayOf(40));  // relaying: the pair counts
        ASSERT_EQ(server.relaying, 1u);
        server.out.clear();
        c.end(*this);
        const std::vector<LobbyMessage> heard = Sent(2);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].kind, LobbyKind::PartnerLeft);
        EXPECT_EQ(heard[0].leftWith, c.heard);
        EXPECT_EQ(server.relaying, 0u);
        Say(2, RelayOf(40));
        Say(1, RelayOf(40));
        EXPECT_TRUE(Relayed(1).empty() && Relayed(2).empty());
        EXPECT_TRUE(Sent(2).empty()) << "a relay with no partner is dropped, never cut off";
    }
}

// One address's flood empties its own bucket only, and a flood of new addresses
// cannot grow the table past its capacity.
// ---------------------------------------------------------------------------
// Spectators: matched players feed their match, spectators watch it.

// Frames of keys that change every few frames, with an event now and then.
std::vector<FrameInput> SomeFrames(uint32_t first, uint32_t count)
{
    std::vector<FrameInput> frames(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = first + i;
        frames[i].clock = FrameClock(n);
        frames[i].players[0].held = static_cast<uint8_t>(n / 7 % 32);
        frames[i].players[1].held = static_cast<uint8_t>(n / 5 % 32);
        if (n % 97 == 0)
            frames[i].events.push_back({.meaning = MeansNext, .player = 1, .clock = FrameClock(n)});
    }
    return frames;
}

std::vector<uint8_t> HeldOf(const std::vector<FrameInput>& frames)
{
    std::vector<uint8_t> held;
    for (const FrameInput& frame : frames)
        held.push_back(static_cast<uint8_t>(frame.players[0].held | frame.players[1].held << 5));
    return held;
}

TEST(WatchMessages, EveryKindReadsBackAsItself)
{
    LobbyMessage start = Message(LobbyKind::WatchStart);
    start.matchId = 7;
    start.seed = 0xDEADBEEF;
    start.iterations = 12;
    start.slot = 1;
    start.players = {"ANNA", "BO-2"};
    LobbyMessage frames = Message(LobbyKind::WatchFrames);
    frames.firstFrame = 7200;
    frames.frames = SomeFrames(7200, 300);
    LobbyMessage ended = Message(LobbyKind::WatchEnded);
    ended.watchEnd = WatchEnd::Slow;
    LobbyMessage list = Message(LobbyKind::WatchList);
    for (uint32_t i = 0; i < MaxListedMatches; ++i)
        list.live.push_back({i + 1, {0xC0000201, 7374}, {"LEFT-NAME-12", "RIGHT-NAME-1"}, {1500, 65535}, static_cast<uint16_t>(i)});
    LobbyMessage watch = Message(LobbyKind::Watch);
    watch.matchId = 0xFFFFFFFF;
    LobbyMessage watchers = Message(LobbyKind::Watchers);
    watchers.watchers = 3;
    for (const LobbyMessage& m : {start, frames, ended, list, watch, watchers, Message(LobbyKind::WatchList)}) {
        const std::vector<uint8_t> bytes = EncodeLobbyMessage(m);
        LobbyMessage back;
        ASSERT_TRUE(DecodeLobbyMessage(bytes.data(), bytes.size(), back)) << int(m.kind);
        EXPECT_EQ(EncodeLobbyMessage(back), bytes) << int(m.kind);
        EXPECT_EQ(back.players, m.players);
        EXPECT_EQ(HeldOf(back.frames), HeldOf(m.frames));
        EXPECT_EQ(back.live.size(), m.live.size());
    }
}

// However many frames, each message holds at most its bound and reads on its own.
TEST(WatchMessages, FramesSplitIntoMessagesThatReadAlone)
{
    for (const uint32_t count : {1u, 500u, 5000u}) {
        std::vector<FrameInput> frames = SomeFrames(100, count);
        for (FrameInput& frame : frames) {  // the largest frames there are
            frame.players[0].steering = Steering::Mouse;
            frame.players[0].mouseTarget = {float(frame.clock % 20), 1.5f};
            for (uint32_t e = frame.events.size(); e < 2 * MaxEventsPerSide; ++e)
                frame.events.push_back({.meaning = MeansLeave, .player = 0, .clock = frame.clock + e});
        }
        std::vector<FrameInput> back;
        for (const std::vector<uint8_t>& bytes : EncodeWatchFrames(100, frames)) {
            LobbyMessage m;
            ASSERT_LE(bytes.size(), MaxWatchFramesMessageSize);
            ASSERT_TRUE(DecodeLobbyMessage(bytes.data(), bytes.size(), m)) << count;
            EXPECT_EQ(m.firstFrame, 100 + back.size());
            back.insert(back.end(), m.frames.begin(), m.frames.end());
        }
        ASSERT_EQ(back.size(), frames.size());
        EXPECT_EQ(HeldOf(back), HeldOf(frames));
        EXPECT_EQ(back.back().events.size(), frames.back().events.size());
    }
}

TEST(WatchMessages, AnythingButOneWholeMessageIsRefused)
{
    const uint8_t frames = uint8_t(LobbyKind::WatchFrames);
    std::vector<uint8_t> longList = {uint8_t(LobbyKind::WatchList), uint8_t(MaxListedMatches + 1)};
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no frames", {frames, 0, 0, 0, 0, 0}},
        {"a first frame repeating none", {frames, 0, 0, 0, 0, 1, 0}},
        {"more frames than bytes", {frames, 0, 0, 0, 0, 3, 0}},
        {"a frame of an unknown coding", {frames, 0, 0, 0, 0, 1, 2}},
        {"a frame number past any match", {frames, 0, 0, 0, 0x41, 1, 0}},
        {"an end past the last", {uint8_t(LobbyKind::WatchEnded), WatchEndCount}},
        {"a list longer than its bound", longList},
        {"a start of slot 2", {uint8_t(LobbyKind::WatchStart), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}},
        {"a watch cut short", {uint8_t(LobbyKind::Watch), 1, 0, 0}},
        {"frames bigger than their bound", std::vector<uint8_t>(MaxWatchFramesMessageSize + 1, frames)},
    };
    for (const auto& c : cases) {
        LobbyMessage m;
        EXPECT_FALSE(DecodeLobbyMessage(c.bytes.data(), c.bytes.size(), m)) << c.name;
    }
}

class Spectating : public LobbyRules {
public:
    static constexpr uint32_t Seed = 4242;

    // Clients 1 and 2 matched, and both feeding their match: its id.
    uint32_t Feed()
    {
        Match(1, 2);
        for (uint32_t slot = 0; slot < 2; ++slot) {
            LobbyMessage start = Message(LobbyKind::WatchStart);
            start.seed = Seed;
            start.slot = static_cast<uint8_t>(slot);
            Say(1 + slot, start);
        }
        return server.live.empty() ? 0 : server.live.begin()->first;
    }
    void Frames(uint32_t feeder, uint32_t first, uint32_t count)
    {
        for (uint32_t at = first; at < first + count; at += 600) {
            for (const std::vector<uint8_t>& bytes : EncodeWatchFrames(at, SomeFrames(at, std::min(600u, first + count - at))))
                ClientMessage(server, feeder, bytes.data(), bytes.size(), ReliableChannel, now);
            now += 10000;  // the feed's bytes come back
        }
    }
    void WatchAs(uint32_t id, uint32_t match)
    {
        LobbyMessage watch = Message(LobbyKind::Watch);
        watch.matchId = match;
        Say(id, watch);
    }
    // What a spectator heard: the start's names, the frames in order, and the end.
    struct Heard {
        std::array<std::string, 2> names;
        std::vector<FrameInput> frames;
        std::optional<WatchEnd> end;
        bool inOrder = true;
    };
    Heard HeardBy(uint32_t id)
    {
        Heard heard;
        for (const LobbyMessage& m : Sent(id)) {
            if (m.kind == LobbyKind::WatchStart)
                heard.names = m.players;
            heard.inOrder = heard.inOrder && (m.kind != LobbyKind::WatchFrames || m.firstFrame == heard.frames.size());
            heard.frames.insert(heard.frames.end(), m.frames.begin(), m.frames.end());
            if (m.kind == LobbyKind::WatchEnded)
                heard.end = m.watchEnd;
        }
        return heard;
    }
    std::vector<uint32_t> CountsHeardBy(uint32_t id)
    {
        std::vector<uint32_t> counts;
        for (const LobbyMessage& m : Sent(id)) {
            if (m.kind == LobbyKind::Watchers)
                counts.push_back(m.watchers);
        }
        return counts;
    }
};

// Both players' copies are kept once; a spectator from the start and one who comes
// late hear the same frames in order, and the players hear how many watch.
TEST_F(Spectating, EverySpectatorHearsTheStartAndEveryFrameOnce)
{
    const uint32_t match = Feed();
    ASSERT_NE(match, 0u);
    ConnectAs(20, "EARLY");
    ConnectAs(21, "LATE");
    WatchAs(20, match);
    Frames(1, 0, 1000);
    Frames(2, 0, 1500);  // its first 1000 are there already
    Frames(1, 1000, 1000);
    WatchAs(21, match);
    Frames(2, 1500, 700);
    const Heard early = HeardBy(20), late = HeardBy(21);
    EXPECT_EQ(early.names, (std::array<std::string, 2>{"P1XX", "P2XX"}));
    EXPECT_EQ(late.names, early.names);
    EXPECT_TRUE(early.inOrder && late.inOrder);
    EXPECT_EQ(HeldOf(early.frames), HeldOf(SomeFrames(0, 2200)));
    EXPECT_EQ(HeldOf(late.frames), HeldOf(early.frames));
    EXPECT_FALSE(early.end || late.end);
    // The spectators' chunks are the same bytes, coded once.
    Frames(1, 2200, 10);
    std::vector<const std::vector<uint8_t>*> chunks;
    for (const Outgoing& out : server.out) {
        if (out.shared)
            chunks.push_back(out.shared.get());
    }
    EXPECT_EQ(chunks, (std::vector<const std::vector<uint8_t>*>{chunks[0], chunks[0]}));
    EXPECT_EQ(CountsHeardBy(1), (std::vector<uint32_t>{1, 2}));
    ClientLeft(server, 20);
    EXPECT_EQ(CountsHeardBy(2), (std::vector<uint32_t>{1, 2, 1}));
}

// Every way a spectator's watching ends, and what it heard of the match until then.
TEST_F(Spectating, EachBoundEndsTheWatchingWithItsReason)
{
    const struct {
        const char* name;
        ServerLimits limits;
        std::function<void(Spectating&, uint32_t match)> act;  // client 30 watches
        WatchEnd end;
        size_t framesHeard;
    } cases[] = {
        {"the match ends", {}, [](Spectating& t, uint32_t match) {
             t.Frames(1, 0, 300);
             t.WatchAs(30, match);
             t.Frames(2, 0, 400);
             t.Say(1, Message(LobbyKind::WatchEnded));
         }, WatchEnd::Over, 400},
        {"both players leave", {}, [](Spectating& t, uint32_t match) {
             t.WatchAs(30, match);
             t.Frames(1, 0, 300);
             ClientLeft(t.server, 1);
             ClientLeft(t.server, 2);
         }, WatchEnd::Gone, 300},
        {"both players ask for another match", {}, [](Spectating& t, uint32_t match) {
             t.WatchAs(30, match);
             t.Frames(2, 0, 200);
             t.Ask(1, LobbyKind::QuickMatch);
             t.Ask(2, LobbyKind::CreateInvite);
         }, WatchEnd::Gone, 200},
        {"as many watch as allowed", {.maxSpectators = 1}, [](Spectating& t, uint32_t match) {
             t.ConnectAs(31, "FIRST");
             t.WatchAs(31, match);
             t.WatchAs(30, match);
         }, WatchEnd::Full, 0},
        {"no spectators allowed", {.maxSpectators = 0}, [](Spectating& t, uint32_t match) { t.WatchAs(30, match); },
         WatchEnd::Full, 0},
        {"no such match", {}, [](Spectating& t, uint32_t match) { t.WatchAs(30, match + 1000); }, WatchEnd::NoMatch, 0},
        {"a match that ended", {}, [](Spectating& t, uint32_t match) {
             t.Frames(1, 0, 300);
             t.Say(2, Message(LobbyKind::WatchEnded));
             t.WatchAs(30, match);
         }, WatchEnd::NoMatch, 0},
        {"a match longer than kept", {.maxWatchedMinutes = 1}, [](Spectating& t, uint32_t match) {
             t.WatchAs(30, match);
             t.Frames(1, 0, 3600);
             t.Frames(1, 3600, 1);
         }, WatchEnd::TooLong, 3600},
        {"more frames than the server keeps", {.watchMegabytes = 1}, [](Spectating& t, uint32_t match) {
             t.WatchAs(30, match);
             t.server.watchBytes = (size_t{1} << 20) - 100;  // other matches hold the rest
             t.Frames(1, 0, 600);
         }, WatchEnd::TooLong, 0},
        {"a spectator that takes nothing", {}, [](Spectating& t, uint32_t match) {
             t.server.queuedBytes = [](uint32_t) { return SpectatorQueueBytes; };
             t.WatchAs(30, match);
             t.Frames(1, 0, 300);
             t.now += SlowSpectatorMs;
             TickSpectators(t.server, t.now);
         }, WatchEnd::Slow, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server = NewLobbyServer(c.limits, nullptr);
        const uint32_t match = Feed();
        ASSERT_NE(match, 0u);
        ConnectAs(30, "WATCHER");
        c.act(*this, match);
        TickSpectators(server, now);
        const Heard heard = HeardBy(30);
        EXPECT_EQ(heard.end, c.end);
        EXPECT_EQ(heard.frames.size(), c.framesHeard);
        EXPECT_EQ(server.clients.at(30).watches, 0u);
    }
}

// The list: the live matches of the spectator's build, at most MaxListedMatches,
// with their players and minutes; an ended one is gone from it.
TEST_F(Spectating, TheListShowsTheLiveMatchesOfTheBuild)
{
    const uint32_t first = Feed();
    Frames(1, 0, 2 * 3600 + 10);
    for (uint32_t pair = 1; pair <= MaxListedMatches + 2; ++pair) {
        const uint32_t a = 100 + 2 * pair, b = a + 1;
        Match(a, b);
        for (uint32_t slot = 0; slot < 2; ++slot) {
            LobbyMessage start = Message(LobbyKind::WatchStart);
            start.seed = pair;
            start.slot = static_cast<uint8_t>(slot);
            Say(slot == 0 ? a : b, start);
        }
    }
    Say(103, Message(LobbyKind::WatchEnded));  // the second match ends
    ConnectAs(40, "LOOKER");
    ConnectAs(41, "OTHERBUILD", 8);
    Say(40, Message(LobbyKind::WatchList));
    Say(41, Message(LobbyKind::WatchList));
    const LobbyMessage list = Last(40);
    ASSERT_EQ(list.kind, LobbyKind::WatchList);
    ASSERT_EQ(list.live.size(), MaxListedMatches);
    EXPECT_EQ(list.live[0].id, first);
    EXPECT_EQ(list.live[0].names, (std::array<std::string, 2>{"P1XX", "P2XX"}));
    EXPECT_EQ(list.live[0].minutes, 2);
    EXPECT_EQ(list.live[0].ratings, (std::array<uint16_t, 2>{0, 0}));  // no store
    for (const LiveMatchEntry& entry : list.live)
        EXPECT_NE(entry.names[0], "P102XX");
    EXPECT_TRUE(Last(41).live.empty());
}

TEST(RateLimits, EachAddressHasItsOwnBucketAndTheTableIsBounded)
{
    AddressBuckets buckets;
    buckets.capacity = 100;
    int passed = 0;
    for (int i = 0; i < 50; ++i)
        passed += TakeAddressToken(buckets, 0x7F000002, 10.0, 20.0, 0);
    EXPECT_EQ(passed, 20);
    EXPECT_TRUE(TakeAddressToken(buckets, 0x7F000001, 10.0, 20.0, 0));
    EXPECT_FALSE(TakeAddressToken(buckets, 0x7F000002, 10.0, 20.0, 50));
    EXPECT_TRUE(TakeAddressToken(buckets, 0x7F000002, 10.0, 20.0, 100));  // a tenth of a second: one token
    for (uint32_t ip = 1; ip <= 10000; ++ip)
        TakeAddressToken(buckets, 0x0A000000 + ip, 10.0, 20.0, 200);
    EXPECT_LE(buckets.buckets.size(), 100u);
}

// The relay's flags: a client's burst must hold the largest packet, and no more
// pairs can relay than the clients taken make.
TEST(ServerOptions, TheRelaysBoundsAreFlagsWithinReason)
{
    const struct {
        std::vector<std::string> args;
        bool taken;
        uint32_t relayBytes, maxRelays;  // when taken
    } cases[] = {
        {{}, true, 16384, 1000},
        {{"--relay-bytes", "4096", "--max-relays", "0"}, true, 4096, 0},
        {{"--max-relays", "2047"}, true, 16384, 2047},
        {{"--relay-bytes", "4095"}, false, 0, 0},
        {{"--max-relays", "2048"}, false, 0, 0},
        {{"--relay-bytes"}, false, 0, 0},
    };
    for (const auto& c : cases) {
        ServerOptions options;
        std::string error;
        const std::string line = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
        ASSERT_EQ(ParseServerOptions(c.args, options, error), c.taken) << line << ": " << error;
        if (c.taken) {
            EXPECT_EQ(options.limits.relayBytesPerSecond, c.relayBytes) << line;
            EXPECT_EQ(options.limits.maxRelays, c.maxRelays) << line;
        }
    }
    for (const char* flag : {"--relay-bytes", "--max-relays"})
        EXPECT_NE(ServerUsage().find(flag), std::string::npos) << flag;
}

// The spectators' flags, each alone: its default, both ends of its range taken,
// a step past either end refused, and a line of the usage.
TEST(ServerOptions, TheSpectatorsBoundsAreFlagsWithinReason)
{
    const struct {
        const char* flag;
        uint32_t byDefault, low, high;
        uint32_t ServerLimits::*field;
    } flags[] = {
        {"--max-spectators", 50, 0, 4000, &ServerLimits::maxSpectators},
        {"--max-watched-minutes", 60, 1, 1000, &ServerLimits::maxWatchedMinutes},
        {"--watch-megabytes", 512, 1, 65536, &ServerLimits::watchMegabytes},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.flag);
        EXPECT_EQ(ServerOptions{}.limits.*f.field, f.byDefault);
        for (const uint32_t value : {f.low, f.high}) {
            ServerOptions options;
            std::string error;
            ASSERT_TRUE(ParseServerOptions({f.flag, std::to_string(value)}, options, error)) << error;
            EXPECT_EQ(options.limits.*f.field, value);
        }
        for (const int64_t value : {int64_t{f.low} - 1, int64_t{f.high} + 1}) {
            ServerOptions options;
            std::string error;
            EXPECT_FALSE(ParseServerOptions({f.flag, std::to_string(value)}, options, error)) << value;
        }
        EXPECT_NE(ServerUsage().find(f.flag), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// The store.

TEST(ServerStore, PlayersOutliveTheServerAndKeepTheirNames)
{
    ScratchDirectory scratch{"mirelune-store"};
    const KeyHash key = Sha256(reinterpret_cast<const uint8_t*>("key"), 3);
    std::string error;
    {
        StorePtr store = OpenStore(scratch.path.string(), error);
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(PlayerName(*store, key), "");
        EXPECT_TRUE(RememberPlayer(*store, key, "FIRST", 1));
        EXPECT_TRUE(RememberPlayer(*store, key, "SECOND", 2));
    }
    StorePtr store = OpenStore(scratch.path.string(), error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(PlayerName(*store, key), "SECOND");
    EXPECT_EQ(PlayerCount(*store), 1);
    LobbyServer server = NewLobbyServer(ServerLimits{}, store.get());
    ASSERT_TRUE(ClientConnected(server, 1, {1, 1}, 0));
    const std::vector<uint8_t> hello = EncodeLobbyMessage(LobbyHello({'k', 'e', 'y'}, "", {}));
    // The key's bytes are hashed whole, so this key differs from "key": a stranger without a name.
    ClientMessage(server, 1, hello.data(), hello.size(), ReliableChannel, 0);
    LobbyMessage answer;
    ASSERT_TRUE(DecodeLobbyMessage(server.out.front().bytes.data(), server.out.front().bytes.size(), answer));
    EXPECT_EQ(answer.refusal, LobbyRefusal::Name);
}

TEST(ServerStore, AStoreOfANewerServerIsLeftAlone)
{
    ScratchDirectory scratch{"mirelune-store"};
    std::string error;
    ASSERT_TRUE(OpenStore(scratch.path.string(), error)) << error;
    const std::string path = (scratch.path / "mirelune-server.db").string();
    ASSERT_EQ(std::system(("sqlite3 '" + path + "' 'PRAGMA user_version = 99'").c_str()), 0);
    EXPECT_FALSE(OpenStore(scratch.path.string(), error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// The real program on loopback.


std::array<uint8_t, PlayerKeySize> KeyOf(uint8_t n)
{
    std::array<uint8_t, PlayerKeySize> key = {};
    key.fill(n);
    return key;
}

// Pumps the clients until every one reached its phase, or 5 s passed.
bool PumpUntil(std::vector<LobbyClient*> clients, LobbyPhase phase)
{
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
        bool all = true;
        for (LobbyClient* c : clients) {
            PumpLobby(*c);
            all = all && c->phase == phase;
        }
        if (all)
            return true;
    }
    return false;
}

class LobbyProgram : public ::testing::Test {
protected:
    ScratchDirectory scratch{"mirelune-lobby"};

    void Open(LobbyClient& client, uint16_t port, uint8_t key, const std::string& name)
    {
        std::string error;
        ASSERT_TRUE(OpenLobby(client, "127.0.0.1", port, LobbyHello(KeyOf(key), name, {}), error)) << error;
    }
    // ALPHA waits for a quick match and BRAVO comes: both hear of the other.
    void MeetByQuickMatch(LobbyClient& a, LobbyClient& b, const ServerProcess& server)
    {
        Open(a, server.port, 1, "ALPHA");
        Open(b, server.port, 2, "BRAVO");
        ASSERT_TRUE(PumpUntil({&a, &b}, LobbyPhase::Ready)) << server.Log();
        RequestQuickMatch(a);
        ASSERT_TRUE(PumpUntil({&a}, LobbyPhase::Waiting));
        RequestQuickMatch(b);
        ASSERT_TRUE(PumpUntil({&a, &b}, LobbyPhase::Matched)) << server.Log();
    }
};

TEST_F(LobbyProgram, TwoPlayersMeetByQuickMatchAndByCode)
{
    ServerProcess server(scratch.path / "data");
    ASSERT_NE(server.port, 0) << server.Log();
    LobbyClient a, b;
    MeetByQuickMatch(a, b, server);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(a.match->slot, 0);
    EXPECT_EQ(a.match->name, "BRAVO");
    EXPECT_EQ(b.match->name, "ALPHA");
    EXPECT_EQ(a.match->opponentPublic.ip, 0x7F000001u);
    EXPECT_EQ(a.match->opponentPublic.port, LinkPort(*b.link));

    LobbyClient c, d, e;
    Open(c, server.port, 3, "CHARLIE");
    Open(d, server.port, 4, "DELTA");
    Open(e, server.port, 5, "ECHO");
    ASSERT_TRUE(PumpUntil({&c, &d, &e}, LobbyPhase::Ready));
    RequestInvite(c);
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline && c.code.empty(); std::this_thread::sleep_for(5ms))
        PumpLobby(c);
    ASSERT_TRUE(ValidInviteCode(c.code));
    JoinInvite(d, c.code);
    ASSERT_TRUE(PumpUntil({&c, &d}, LobbyPhase::Matched));
    EXPECT_EQ(d.match->name, "CHARLIE");
    JoinInvite(e, "ZZZZZZ");
    ASSERT_TRUE(PumpUntil({&e}, LobbyPhase::Ready));
    EXPECT_EQ(e.refusal, LobbyRefusal::Code);
    server.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(server.status) && WEXITSTATUS(server.status) == 0) << server.Log();
    EXPECT_NE(server.Log().find("matched"), std::string::npos);
}

TEST_F(LobbyProgram, ARestartedServerKnowsItsPlayers)
{
    {
        ServerProcess server(scratch.path / "data");
        LobbyClient a;
        Open(a, server.port, 9, "KEEPER");
        ASSERT_TRUE(PumpUntil({&a}, LobbyPhase::Ready)) << server.Log();
        server.Stop(SIGTERM);
    }
    ServerProcess server(scratch.path / "data");
    EXPECT_NE(server.Log().find("(1 known)"), std::string::npos) << server.Log();
    LobbyClient a;
    Open(a, server.port, 9, "");  // no name given: the one it had
    ASSERT_TRUE(PumpUntil({&a}, LobbyPhase::Ready)) << server.Log();
    EXPECT_EQ(a.name, "KEEPER");
}

// A bare ENet connection to the server, speaking the lobby's messages itself:
// the partners' side of the relay is not the game's link.
struct RawClient {
    std::unique_ptr<ENetHost, void (*)(ENetHost*)> host{nullptr, enet_host_destroy};
    ENetPeer* peer = nullptr;
};

struct Heard {
    LobbyMessage message;
    uint8_t channel = 0;
    uint32_t flags = 0;
};

// Pumps the client until it hears a message of the kind, with the payload when
// one is given (false after 5 s, or on a disconnect).
bool Hear(RawClient& client, LobbyKind kind, Heard& heard, const std::vector<uint8_t>& payload = {})
{
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
        ENetEvent event;
        if (enet_host_service(client.host.get(), &event, 5) <= 0)
            continue;
        if (event.type == ENET_EVENT_TYPE_DISCONNECT)
            return false;
        if (event.type != ENET_EVENT_TYPE_RECEIVE)
            continue;
        const bool decoded =
            DecodeLobbyMessage(event.packet->data, event.packet->dataLength, heard.message);
        heard.channel = event.channelID;
        heard.flags = event.packet->flags;
        enet_packet_destroy(event.packet);
        if (decoded && heard.message.kind == kind && (payload.empty() || heard.message.payload == payload))
            return true;
    }
    return false;
}

void SendRaw(RawClient& client, const LobbyMessage& message, uint8_t channel)
{
    const std::vector<uint8_t> bytes = EncodeLobbyMessage(message);
    const uint32_t flags = channel == UnsequencedChannel ? ENET_PACKET_FLAG_UNSEQUENCED : ENET_PACKET_FLAG_RELIABLE;
    enet_peer_send(client.peer, channel, enet_packet_create(bytes.data(), bytes.size(), flags));
    enet_host_flush(client.host.get());
}

// Connected, greeted and waiting for a quick match (or matched, for the second).
void Join(RawClient& client, uint16_t port, uint8_t key, const std::string& name)
{
    client.host.reset(enet_host_create(nullptr, 1, 2, 0, 0));
    ASSERT_NE(client.host, nullptr);
    client.host->maximumPacketSize = MaxRelayMessageSize;
    ENetAddress address{0, port};
    enet_address_set_host_ip(&address, "127.0.0.1");
    client.peer = enet_host_connect(client.host.get(), &address, 2, 0);
    ASSERT_NE(client.peer, nullptr);
    ENetEvent event;
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline && client.peer->state != ENET_PEER_STATE_CONNECTED;)
        enet_host_service(client.host.get(), &event, 5);
    ASSERT_EQ(client.peer->state, ENET_PEER_STATE_CONNECTED);
    SendRaw(client, LobbyHello(KeyOf(key), name, {}), ReliableChannel);
    Heard heard;
    ASSERT_TRUE(Hear(client, LobbyKind::Welcome, heard));
    SendRaw(client, Message(LobbyKind::QuickMatch), ReliableChannel);
}

TEST_F(LobbyProgram, MatchedPlayersPlayThroughTheServerUntilOneLeaves)
{
    ServerProcess server(scratch.path / "data");
    ASSERT_NE(server.port, 0) << server.Log();
    RawClient a, b;
    Join(a, server.port, 1, "ALPHA");
    ASSERT_FALSE(HasFatalFailure());
    Heard heard;
    Join(b, server.port, 2, "BRAVO");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Hear(a, LobbyKind::Matched, heard)) << server.Log();
    ASSERT_TRUE(Hear(b, LobbyKind::Matched, heard)) << server.Log();
    const struct {
        const char* name;
        RawClient& from;
        RawClient& to;
        uint8_t channel;
        size_t size;
        uint32_t flag;  // as it arrives
    } cases[] = {
        {"an input, unsequenced", a, b, UnsequencedChannel, 40, ENET_PACKET_FLAG_UNSEQUENCED},
        {"a probe, reliable", b, a, ReliableChannel, 12, ENET_PACKET_FLAG_RELIABLE},
        {"the largest packet, reliable", a, b, ReliableChannel, MaxPacketSize, ENET_PACKET_FLAG_RELIABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LobbyMessage relay = Message(LobbyKind::Relay);
        relay.payload.assign(c.size, 0x5A);
        relay.payload.front() = static_cast<uint8_t>(c.size);
        // An unsequenced packet may be lost even on loopback: a few go, one must arrive.
        for (int copy = 0; copy < (c.channel == UnsequencedChannel ? 3 : 1); ++copy)
            SendRaw(c.from, relay, c.channel);
        ASSERT_TRUE(Hear(c.to, LobbyKind::Relay, heard, relay.payload)) << server.Log();
        EXPECT_EQ(heard.channel, c.channel);
        EXPECT_TRUE(heard.flags & c.flag);
    }
    enet_peer_disconnect(a.peer, uint32_t(Refusal::Busy));
    enet_host_flush(a.host.get());
    ASSERT_TRUE(Hear(b, LobbyKind::PartnerLeft, heard)) << server.Log();
    EXPECT_EQ(heard.message.leftWith, Refusal::Busy);
    const std::string log = server.Log();
    EXPECT_NE(log.find("(BRAVO) relay through the server"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped relaying"), std::string::npos) << log;
}

// A player that takes its opponent's reliable packets slower than they come (here:
// not at all for a while) holds a bounded queue on the server, not all of them.
TEST_F(LobbyProgram, ASlowPartnersQueueOnTheServerIsBounded)
{
    ServerProcess server(scratch.path / "data", {"--relay-bytes", "100000000", "--datagrams-per-second", "1000000"});
    ASSERT_NE(server.port, 0) << server.Log();
    RawClient a, b;
    Join(a, server.port, 1, "ALPHA");
    Join(b, server.port, 2, "BRAVO");
    ASSERT_FALSE(HasFatalFailure());
    Heard heard;
    ASSERT_TRUE(Hear(a, LobbyKind::Matched, heard)) << server.Log();
    ASSERT_TRUE(Hear(b, LobbyKind::Matched, heard)) << server.Log();
    constexpr int Sent = 600;  // 600 KB: far beyond ENet's window of unacknowledged data
    LobbyMessage relay = Message(LobbyKind::Relay);
    relay.payload.assign(1000, 0x5A);
    // A sends in rounds the server takes whole (it holds a few packets of a peer's
    // unread), and B reads nothing meanwhile.
    ENetEvent event;
    for (int round = 0; round < Sent / 20; ++round) {
        for (int i = 0; i < 20; ++i)
            SendRaw(a, relay, ReliableChannel);
        for (auto deadline = Clock::now() + 5s;
             Clock::now() < deadline && (!enet_list_empty(&a.peer->outgoingCommands) ||
                                         !enet_list_empty(&a.peer->sentReliableCommands));)
            enet_host_service(a.host.get(), &event, 1);
        ASSERT_TRUE(enet_list_empty(&a.peer->sentReliableCommands)) << "the server took round " << round;
    }
    int received = 0;
    for (auto until = Clock::now() + 2s; Clock::now() < until;) {
        if (enet_host_service(b.host.get(), &event, 5) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
            received += event.packet->data[0] == uint8_t(LobbyKind::Relay);
            enet_packet_destroy(event.packet);
        }
    }
    EXPECT_GT(received, 0);
    EXPECT_LT(received, Sent / 2) << "the relays beyond the server's queue were dropped";
    EXPECT_EQ(kill(server.pid, 0), 0) << "the server is still there";
}

// Random datagrams, connections that never speak and a flood of connections, all
// from one address (127.0.0.2, loopback too), leave two players elsewhere
// (127.0.0.1) meeting as before.
TEST_F(LobbyProgram, HostileTrafficChangesNothingForTwoPlayers)
{
    ServerProcess server(scratch.path / "data", {"--connects-per-minute", "10", "--datagrams-per-second", "1000000", "--max-clients", "20"});
    ASSERT_NE(server.port, 0) << server.Log();
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint32_t random = 12345;
    for (int i = 0; i < 2000; ++i) {
        uint8_t datagram[1500];
        const size_t size = 1 + (random = random * 1103515245u + 12345u) % sizeof datagram;
        for (size_t j = 0; j < size; ++j)
            datagram[j] = static_cast<uint8_t>((random = random * 1103515245u + 12345u) >> 16);
        sendto(sock, datagram, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(sock);
    ENetAddress local{0, 0};
    enet_address_set_host_ip(&local, "127.0.0.2");
    // Its handshakes are left half done: each attempt would hold a slot of the server's for seconds.
    const std::unique_ptr<ENetHost, void (*)(ENetHost*)> flood(enet_host_create(&local, 40, 2, 0, 0),
                                                               enet_host_destroy);
    ASSERT_NE(flood, nullptr);
    ENetAddress target{0, server.port};
    enet_address_set_host_ip(&target, "127.0.0.1");
    for (int i = 0; i < 40; ++i)
        enet_host_connect(flood.get(), &target, 2, 0);
    enet_host_flush(flood.get());
    std::this_thread::sleep_for(200ms);
    LobbyClient a, b;
    MeetByQuickMatch(a, b, server);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(kill(server.pid, 0), 0) << "the server is still there";
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.good() || in.eof();
}

// Two players and three spectators through the real server, one spectator coming
// at minute 2: the five run the same match, hash for hash, to the same result, and
// each spectator keeps the players' recording. The headless players run four times
// as fast as the game.
TEST_F(LobbyProgram, SpectatorsRunTheMatchThePlayersPlay)
{
    ServerProcess server(scratch.path / "data");
    ASSERT_NE(server.port, 0) << server.Log();
    const auto run = [&](const std::string& name, const std::vector<std::string>& way) {
        std::vector<std::string> arguments = {MIRELUNE_LOBBY_PLAYER, "--server", "127.0.0.1", "--port",
                                              std::to_string(server.port), "--name", name, "--speed", "4",
                                              "--timeout", "200", "--replay", (scratch.path / (name + ".rep")).string()};
        arguments.insert(arguments.end(), way.begin(), way.end());
        return std::make_unique<router_networks::Process>("", arguments, scratch.path / (name + ".out"));
    };
    auto left = run("LEFT", {"--quick", "--frames", "7800"});
    std::this_thread::sleep_for(300ms);  // the first waits, the second finds it
    auto right = run("RIGHT", {"--quick", "--frames", "7800"});
    auto first = run("EYE-1", {"--watch"});
    auto second = run("EYE-2", {"--watch"});
    ASSERT_EQ(left->Line("HASH 7200", 150s).size(), 16u) << left->Output() << server.Log();
    auto late = run("EYE-3", {"--watch"});
    const auto hashes = [](const router_networks::Process& process) {
        std::istringstream lines(process.Output());
        std::vector<std::string> said;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("HASH ", 0) == 0)
                said.push_back(line);
        }
        return said;
    };
    const std::string result = left->Line("RESULT", 100s);
    EXPECT_GT(hashes(*left).size(), 7800u / HashInterval) << left->Output();
    std::vector<uint8_t> recorded;
    ASSERT_TRUE(ReadFileBytes((scratch.path / "LEFT.rep").string(), recorded));
    for (const auto* process : {right.get(), first.get(), second.get(), late.get()}) {
        EXPECT_EQ(process->Line("RESULT", 60s), result) << process->Output();
        EXPECT_EQ(hashes(*process), hashes(*left));
    }
    for (const char* spectator : {"EYE-1", "EYE-2", "EYE-3"}) {
        SCOPED_TRACE(spectator);
        const std::string path = (scratch.path / (std::string(spectator) + ".rep")).string();
        Replay replay;
        std::string error;
        ASSERT_TRUE(ReadReplayFile(path, replay, error)) << error;
        EXPECT_EQ(replay.names, (std::array<std::string, 2>{"LEFT", "RIGHT"}));
        EXPECT_TRUE(VerifyReplay(replay).agrees);
        std::vector<uint8_t> kept;
        ASSERT_TRUE(ReadFileBytes(path, kept));
        EXPECT_TRUE(kept == recorded) << "the spectator's recording is the player's, byte for byte";
    }
    EXPECT_NE(left->Output().find("WATCHERS 3"), std::string::npos) << left->Output();
    EXPECT_EQ(late->Line("LISTED", 1s).rfind("LEFT RIGHT 1500 1500 ", 0), 0u) << late->Output();
}

}  // namespace
