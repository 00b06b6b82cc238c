// Several servers on one store: an invite code made on one is joined through
// another, a player waiting on one goes to the one who waited longer on another,
// and two real servers on one PostgreSQL pair two ranked players and agree on the
// ladder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "LobbyDriver.h"
#include "PostgresProcess.h"
#include "ScratchDirectory.h"
#include "ServerProcess.h"
#include "net/Net.h"
#include "server/Server.h"

namespace {

PostgresProcess& Postgres()
{
    static PostgresProcess postgres;
    return postgres;
}

// A server's rules on its own connection to the shared store, as players reach it at port.
struct Lobby : LobbyDriver {
    StorePtr store;

    Lobby(StorePtr opened, uint16_t port) : store(std::move(opened))
    {
        server = NewLobbyServer({}, store.get());
        StartSharing(server, Address(port));
    }
    static LobbyAddress Address(uint16_t port) { return {0x7F000001, port}; }

    void Ask(uint32_t id, LobbyKind kind, const std::string& code = {})
    {
        LobbyDriver::Ask(id, kind, code);
        // The servers compare waits by the millisecond: each player here asks after the last.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

struct StoreKind {
    const char* name;
    bool postgres;
};

// ctest names each case by its parameter.
void PrintTo(const StoreKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class Servers : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        const StorePlace place = GetParam().postgres ? FreshPostgresPlace(Postgres()) : StorePlace{scratch.path.string()};
        if (!place.skip.empty())
            GTEST_SKIP() << place.skip;
        ASSERT_EQ(place.failure, "");
        where = place.where;
        for (uint16_t port : {7001, 7002, 7003})
            lobbies.push_back(std::make_unique<Lobby>(Open(), port));
    }

    StorePtr Open()
    {
        std::string error;
        StorePtr store = GetParam().postgres ? OpenPostgresStore(where, error) : OpenStore(where, error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    // The client was sent to another server: where, and the code to give it.
    std::optional<LobbyMessage> Redirected(Lobby& lobby, uint32_t id) { return lobby.Last(id, LobbyKind::Redirect); }

    ScratchDirectory scratch{"mirelune-shared"};
    std::string where;
    std::vector<std::unique_ptr<Lobby>> lobbies;
};

TEST_P(Servers, AnInviteMadeOnOneServerIsJoinedThroughAnother)
{
    Lobby& first = *lobbies[0];
    Lobby& second = *lobbies[1];
    first.Connect(1, KeyOf(1), "ANNA");
    first.Ask(1, LobbyKind::CreateInvite);
    const std::optional<LobbyMessage> invite = first.Last(1, LobbyKind::Invite);
    ASSERT_TRUE(invite);

    second.Connect(1, KeyOf(2), "BO-7");
    second.Ask(1, LobbyKind::JoinInvite, invite->code);
    const std::optional<LobbyMessage> redirect = Redirected(second, 1);
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->server, Lobby::Address(7001));
    EXPECT_EQ(redirect->code, invite->code);

    // There, the code is an invite like any other.
    first.Connect(2, KeyOf(2), "BO-7");
    first.Ask(2, LobbyKind::JoinInvite, redirect->code);
    const std::optional<LobbyMessage> matched = first.Last(1, LobbyKind::Matched);
    ASSERT_TRUE(matched);
    EXPECT_EQ(matched->name, "BO-7");
    EXPECT_EQ(matched->slot, 0);

    // A code used, or never made, is nowhere.
    for (const std::string& code : {invite->code, std::string("ZZZZZZ")}) {
        second.Connect(2, KeyOf(3), "CARL");
        second.Ask(2, LobbyKind::JoinInvite, code);
        EXPECT_FALSE(Redirected(second, 2)) << code;
        ClientLeft(second.server, 2);
    }
}

TEST_P(Servers, TheCodesOfAServerThatStoppedAreGone)
{
    Lobby& first = *lobbies[0];
    first.Connect(1, KeyOf(1), "ANNA");
    first.Ask(1, LobbyKind::CreateInvite);
    const std::optional<LobbyMessage> invite = first.Last(1, LobbyKind::Invite);
    ASSERT_TRUE(invite);
    const std::function<void(Lobby&)> stops[] = {
        [](Lobby& lobby) { StopSharing(lobby.server); },
        // Killed instead, and started again: it drops what its last run left.
        [&](Lobby& lobby) { Lobby again(Open(), lobby.server.announced.port); },
    };
    for (const auto& stop : stops) {
        stop(first);
        lobbies[1]->Connect(1, KeyOf(2), "BO-7");
        lobbies[1]->Ask(1, LobbyKind::JoinInvite, invite->code);
        EXPECT_EQ(lobbies[1]->Last(1, LobbyKind::Declined).value_or(LobbyMessage{}).refusal, LobbyRefusal::Code);
        ClientLeft(lobbies[1]->server, 1);
        ASSERT_TRUE(ShareCode(*first.store, first.server.announced, {invite->code}, INT64_MAX / 2));
    }
}

// Quick or ranked, the player who asked second goes to the first, whose server hosts the match.
TEST_P(Servers, APlayerWaitingGoesToTheOneWhoWaitedLongerElsewhere)
{
    for (const LobbyKind kind : {LobbyKind::QuickMatch, LobbyKind::RankedMatch}) {
        SCOPED_TRACE(kind == LobbyKind::QuickMatch ? "quick" : "ranked");
        Lobby& first = *lobbies[0];
        Lobby& second = *lobbies[1];
        first.Connect(1, KeyOf(1), "ANNA");
        first.Ask(1, kind);
        second.Connect(1, KeyOf(2), "BO-7");
        second.Ask(1, kind);
        first.Tick();
        EXPECT_FALSE(Redirected(first, 1));  // she waited first: she stays
        second.Tick();
        const std::optional<LobbyMessage> redirect = Redirected(second, 1);
        ASSERT_TRUE(redirect);
        EXPECT_EQ(redirect->server, Lobby::Address(7001));
        EXPECT_TRUE(second.server.waiting.empty() && second.server.ladder.queue.empty());

        first.Connect(2, KeyOf(2), "BO-7");
        first.Ask(2, LobbyKind::JoinInvite, redirect->code);
        EXPECT_EQ(first.Last(1, LobbyKind::Matched).value_or(LobbyMessage{}).name, "BO-7");
        EXPECT_EQ(first.Last(2, LobbyKind::RankedSeed).has_value(), kind == LobbyKind::RankedMatch);
        for (uint32_t id : {1, 2})
            ClientLeft(first.server, id);
        ClientLeft(second.server, 1);
    }
}

TEST_P(Servers, NoPlayerIsSentToAnotherKindOfMatchOrToOneClaimedAlready)
{
    Lobby& first = *lobbies[0];
    first.Connect(1, KeyOf(1), "ANNA");
    first.Ask(1, LobbyKind::QuickMatch);
    lobbies[1]->Connect(1, KeyOf(2), "BO-7");
    lobbies[1]->Ask(1, LobbyKind::RankedMatch);
    lobbies[1]->Tick();
    EXPECT_FALSE(Redirected(*lobbies[1], 1));  // ranked does not take a quick match's player

    lobbies[1]->Connect(2, KeyOf(3), "CARL");
    lobbies[1]->Ask(2, LobbyKind::QuickMatch);
    lobbies[2]->Connect(1, KeyOf(4), "DORA");
    lobbies[2]->Ask(1, LobbyKind::QuickMatch);
    lobbies[1]->Tick();
    const std::optional<LobbyMessage> carlGoes = Redirected(*lobbies[1], 2);
    ASSERT_TRUE(carlGoes);
    lobbies[2]->Tick();
    // Anna is claimed for Carl, and Carl waits no more: Dora waits on.
    EXPECT_FALSE(Redirected(*lobbies[2], 1));

    // Anna paired with another before Carl came: his code is gone, declined as any.
    first.Connect(2, KeyOf(5), "EMIL");
    first.Ask(2, LobbyKind::QuickMatch);
    first.Connect(3, KeyOf(3), "CARL");
    first.Ask(3, LobbyKind::JoinInvite, carlGoes->code);
    EXPECT_EQ(first.Last(3, LobbyKind::Declined).value_or(LobbyMessage{}).refusal, LobbyRefusal::Code);
}

TEST(SharingOptions, AnnounceTakesAnAddressPlayersCanReach)
{
    const struct {
        const char* value;
        bool taken;
        LobbyAddress address;  // when taken
    } cases[] = {
        {"203.0.113.5", true, {0xCB007105, 0}},  // the port it listens on
        {"203.0.113.5:7400", true, {0xCB007105, 7400}},
        {"0.0.0.0", false, {}},
        {"lobby.example", false, {}},
        {"::1", false, {}},
        {"203.0.113.5:0", false, {}},
        {"203.0.113.5:65536", false, {}},
        {"203.0.113.5:", false, {}},
    };
    for (const auto& c : cases) {
        ServerOptions options;
        std::string error;
        EXPECT_EQ(ParseServerOptions({"--announce", c.value}, options, error), c.taken) << c.value;
        if (c.taken)
            EXPECT_EQ(options.announce, c.address) << c.value;
    }
    EXPECT_NE(ServerUsage().find("--announce"), std::string::npos);
}

// Two players of the server matched by an invite, both feeding their match to spectators.
void PlayAndFeed(Lobby& lobby, uint32_t host, uint32_t joiner, uint8_t firstKey)
{
    lobby.Connect(host, KeyOf(firstKey), "HOST-" + std::to_string(firstKey));
    lobby.Connect(joiner, KeyOf(firstKey + 1), "JOIN-" + std::to_string(firstKey));
    lobby.Ask(host, LobbyKind::CreateInvite);
    lobby.Ask(joiner, LobbyKind::JoinInvite, lobby.Last(host, LobbyKind::Invite).value_or(LobbyMessage{}).code);
    for (uint32_t slot = 0; slot < 2; ++slot) {
        LobbyMessage start;
        start.kind = LobbyKind::WatchStart;
        start.seed = 4242;
        start.slot = static_cast<uint8_t>(slot);
        lobby.Send(slot == 0 ? host : joiner, start);
    }
}

TEST_P(Servers, WatchListsTheMatchesOfEveryServerTheOthersWithTheirAddress)
{
    Lobby& first = *lobbies[0];
    Lobby& second = *lobbies[1];
    PlayAndFeed(first, 1, 2, 1);
    PlayAndFeed(second, 1, 2, 3);
    first.Tick();
    second.Tick();
    second.Connect(3, KeyOf(9), "WATCHER");
    second.Ask(3, LobbyKind::WatchList);
    const std::vector<LiveMatchEntry> live = second.Last(3, LobbyKind::WatchList).value_or(LobbyMessage{}).live;
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].names[0], "HOST-3");  // its own first, played here
    EXPECT_EQ(live[0].server, LobbyAddress{});
    EXPECT_EQ(live[1].names, (std::array<std::string, 2>{"HOST-1", "JOIN-1"}));
    EXPECT_EQ(live[1].server, Lobby::Address(7001));
    EXPECT_EQ(live[1].id, first.server.live.begin()->first);

    // Once it ends there, the list here forgets it (as soon as its cache of a second has passed).
    LobbyMessage ended;
    ended.kind = LobbyKind::WatchEnded;
    first.Send(1, ended);
    first.Tick();
    second.Tick();
    second.Ask(3, LobbyKind::WatchList);
    EXPECT_EQ(second.Last(3, LobbyKind::WatchList).value_or(LobbyMessage{}).live.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Databases, Servers, testing::Values(StoreKind{"Sqlite", false}, StoreKind{"Postgres", true}),
                         [](const testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });

// Several servers may answer to one name: what follows the match (a rated
// match's replay) goes to the address the name led to, not to the name again.
TEST(SharingClient, AClientKeepsTheAddressTheServersNameLedTo)
{
    LobbyClient client;
    std::string error;
    ASSERT_TRUE(OpenLobby(client, "localhost", DefaultLobbyPort, LobbyHello(KeyOf(1), "ANNA", {}), error)) << error;
    EXPECT_EQ(client.host, "127.0.0.1");
    EXPECT_EQ(client.port, DefaultLobbyPort);
}

// ---------------------------------------------------------------------------
// The real servers and players.

// A lobby_player's lines as it says them, and its exit status.
struct PlayerRun {
    explicit PlayerRun(const std::string& command) : pipe(popen((command + " 2>&1").c_str(), "r")) {}
    ~PlayerRun() { Finish(); }
    // Reads up to the first line that starts with prefix (the whole output if none does).
    std::string Until(const std::string& prefix)
    {
        char line[512];
        while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
            said += line;
            if (std::string(line).rfind(prefix, 0) == 0)
                return line;
        }
        return "";
    }
    int Finish()
    {
        if (pipe != nullptr) {
            Until("\x01");
            status = pclose(pipe);
            pipe = nullptr;
        }
        return status;
    }
    FILE* pipe;
    std::string said;
    int status = -1;
};

class RealServers : public testing::Test {
protected:
    void SetUp() override
    {
        const StorePlace place = FreshPostgresPlace(Postgres());
        if (!place.skip.empty())
            GTEST_SKIP() << place.skip;
        ASSERT_EQ(place.failure, "");
        for (const char* name : {"first", "second"}) {
            servers.push_back(std::make_unique<ServerProcess>(
                scratch.path / name, std::vector<std::string>{"--database", place.where, "--announce", "127.0.0.1"}));
            ASSERT_NE(servers.back()->port, 0) << servers.back()->Log();
        }
    }

    std::string Player(int server, const std::string& arguments) const
    {
        return std::string(MIRELUNE_LOBBY_PLAYER) + " --server 127.0.0.1 --port " + std::to_string(servers[server]->port) +
               " --timeout 60 " + arguments;
    }

    // True once the server's log holds the text (a few seconds at most).
    bool Logged(int server, const std::string& text) const
    {
        for (int tries = 0; tries < 500; ++tries, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
            if (servers[server]->Log().find(text) != std::string::npos)
                return true;
        return false;
    }

    ScratchDirectory scratch{"mirelune-shared-servers"};
    std::vector<std::unique_ptr<ServerProcess>> servers;
};

TEST_F(RealServers, TwoRankedPlayersOnTwoServersPlayOnOneAndAgreeOnTheLadder)
{
    PlayerRun anna(Player(0, "--name ANNA --ranked --frames 400"));
    ASSERT_TRUE(Logged(0, "ANNA waits for a ranked match")) << servers[0]->Log();
    PlayerRun bo(Player(1, "--name BO-7 --ranked --frames 400"));
    const std::string moved = bo.Until("MOVED");
    EXPECT_EQ(moved, "MOVED 127.0.0.1:" + std::to_string(servers[0]->port) + "\n") << bo.said << servers[1]->Log();
    EXPECT_EQ(anna.Finish(), 0) << anna.said;
    EXPECT_EQ(bo.Finish(), 0) << bo.said;
    const std::regex rated("RATED ([0-9.]+) ([0-9.]+) ([-+][0-9.]+)");
    for (const std::string& said : {anna.said, bo.said})
        EXPECT_TRUE(std::regex_search(said, rated)) << said << servers[0]->Log();
    EXPECT_EQ(anna.said.find("MOVED"), std::string::npos);

    // Either server shows the same two standings.
    std::string boards[2];
    for (int server = 0; server < 2; ++server) {
        PlayerRun board(Player(server, "--name CARL --board"));
        EXPECT_EQ(board.Finish(), 0) << board.said;
        std::istringstream lines(board.said);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("STANDING", 0) == 0)
                boards[server] += line + "\n";
    }
    EXPECT_NE(boards[0].find("ANNA"), std::string::npos) << boards[0];
    EXPECT_NE(boards[0].find("BO-7"), std::string::npos) << boards[0];
    EXPECT_EQ(boards[0], boards[1]);
}

// A spectator of the second server watches a match played on the first: it is
// sent there and sees the frames the players played.
TEST_F(RealServers, ASpectatorWatchesAMatchOfAnotherServer)
{
    PlayerRun anna(Player(0, "--name ANNA --invite --frames 1200"));
    const std::string code = anna.Until("CODE");
    ASSERT_EQ(code.size(), 5 + InviteCodeLength + 1) << anna.said;
    PlayerRun bo(Player(0, "--name BO-7 --frames 1200 --code " + code.substr(5, InviteCodeLength)));
    ASSERT_NE(bo.Until("PLAYING"), "") << bo.said;
    PlayerRun watcher(Player(1, "--name WATCHER --watch"));
    EXPECT_EQ(watcher.Until("LISTED"), "LISTED ANNA BO-7 1500 1500 0\n") << watcher.said << servers[1]->Log();
    EXPECT_EQ(watcher.Finish(), 0) << watcher.said << servers[0]->Log();
    EXPECT_EQ(bo.Finish(), 0) << bo.said;
    EXPECT_EQ(anna.Finish(), 0) << anna.said;
    EXPECT_NE(watcher.said.find("WATCHING ANNA BO-7"), std::string::npos) << watcher.said;
    const std::regex hash("HASH [0-9]+ [0-9a-f]+");
    size_t hashes = 0;
    for (auto it = std::sregex_iterator(watcher.said.begin(), watcher.said.end(), hash); it != std::sregex_iterator();
         ++it, ++hashes)
        EXPECT_NE(anna.said.find(it->str()), std::string::npos) << it->str();
    EXPECT_GT(hashes, 0u) << watcher.said;
}

TEST_F(RealServers, AFriendOnAnotherServerJoinsByTheCode)
{
    PlayerRun anna(Player(1, "--name ANNA --invite --frames 200"));
    const std::string code = anna.Until("CODE");
    ASSERT_EQ(code.size(), 5 + InviteCodeLength + 1) << anna.said;
    PlayerRun bo(Player(0, "--name BO-7 --frames 200 --code " + code.substr(5, InviteCodeLength)));
    EXPECT_EQ(bo.Finish(), 0) << bo.said << servers[0]->Log();
    EXPECT_EQ(anna.Finish(), 0) << anna.said;
    EXPECT_NE(bo.said.find("MOVED 127.0.0.1:" + std::to_string(servers[1]->port)), std::string::npos) << bo.said;
    EXPECT_NE(bo.said.find("MATCHED 1 ANNA"), std::string::npos) << bo.said;
    EXPECT_NE(anna.said.find("MATCHED 0 BO-7"), std::string::npos) << anna.said;
}

}  // namespace
