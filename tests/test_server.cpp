// The lobby server: its messages, its rules without a network, its store, and the
// real program on loopback with headless clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <enet/enet.h>

#include "ScratchDirectory.h"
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
    for (const LobbyMessage& m : {hello, welcome, refused, invite, matched, Message(LobbyKind::QuickMatch),
                                  Message(LobbyKind::Cancel)}) {
        const std::vector<uint8_t> bytes = EncodeLobbyMessage(m);
        LobbyMessage back;
        ASSERT_TRUE(DecodeLobbyMessage(bytes.data(), bytes.size(), back)) << int(m.kind);
        EXPECT_EQ(EncodeLobbyMessage(back), bytes);
        EXPECT_EQ(back.name, m.name);
        EXPECT_EQ(back.opponentPublic, m.opponentPublic);
    }
}

TEST(LobbyMessages, AnythingButOneWholeMessageIsRefused)
{
    const std::vector<uint8_t> hello = EncodeLobbyMessage(LobbyHello({}, "ABC", {}));
    std::vector<uint8_t> trailing = hello;
    trailing.push_back(0);
    std::vector<uint8_t> longName = EncodeLobbyMessage(Message(LobbyKind::Welcome));
    longName[1] = static_cast<uint8_t>(MaxNameLength + 1);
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
    void Say(uint32_t id, const LobbyMessage& message)
    {
        const std::vector<uint8_t> bytes = EncodeLobbyMessage(message);
        ClientMessage(server, id, bytes.data(), bytes.size(), now);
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
            if (!o.bytes.empty() && DecodeLobbyMessage(o.bytes.data(), o.bytes.size(), m))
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
    EXPECT_TRUE(Sent(2).empty());
    EXPECT_EQ(server.waiting, std::deque<uint32_t>{2});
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
        {"bytes that are no message",
         [](LobbyRules& t) {
             const uint8_t junk[] = {0xFF, 1, 2};
             ClientMessage(t.server, 1, junk, sizeof junk, t.now);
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

// One address's flood empties its own bucket only, and a flood of new addresses
// cannot grow the table past its capacity.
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
    ClientMessage(server, 1, hello.data(), hello.size(), 0);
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

// mirelune-server in a scratch folder on a free port, its log in a file; killed at the end.
class ServerProcess {
public:
    explicit ServerProcess(const std::filesystem::path& data, const std::vector<std::string>& extra = {})
        : log(data / "server.log")
    {
        std::filesystem::create_directories(data);
        std::filesystem::remove(log);  // a log of an earlier run would name its port
        pid = fork();
        if (pid == 0) {
            std::FILE* out = std::freopen(log.c_str(), "w", stderr);
            (void)out;
            std::vector<std::string> args = {MIRELUNE_SERVER, "--port", "0", "--data", data.string()};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(MIRELUNE_SERVER, argv.data());
            _exit(127);
        }
        const std::regex listening("listening on port ([0-9]+)");
        for (auto deadline = Clock::now() + 10s; Clock::now() < deadline && port == 0;
             std::this_thread::sleep_for(20ms)) {
            std::smatch found;
            const std::string text = Log();
            if (std::regex_search(text, found, listening))
                port = static_cast<uint16_t>(std::stoi(found[1]));
        }
    }
    ~ServerProcess() { Stop(SIGKILL); }
    void Stop(int signal)
    {
        if (pid <= 0)
            return;
        kill(pid, signal);
        waitpid(pid, &status, 0);
        pid = -1;
    }
    std::string Log() const
    {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path log;
    pid_t pid = -1;
    uint16_t port = 0;
    int status = 0;
};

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

}  // namespace
