// The lobby's whole road through home routers (RouterNetworks.h): headless players
// (lobby_player) meet there, play, and save their recordings, which must verify to
// the same match.
#include <gtest/gtest.h>

#include <memory>

#include "RouterNetworks.h"
#include "ScratchDirectory.h"
#include "net/Net.h"

namespace {

using namespace router_networks;

class Routers : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        missing = MissingPrerequisite();
        if (!missing.empty())
            return;
        RemoveStaleNamespaces();
        networks = new Networks;
        std::string failed;
        if (!networks->Build(failed))
            broken = "the networks could not be made: " + failed;
    }
    static void TearDownTestSuite()
    {
        delete networks;
        networks = nullptr;
    }
    void SetUp() override
    {
        if (!missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(broken.empty()) << broken;
        StartServer();
    }

    void StartServer()
    {
        server = std::make_unique<Process>(
            Ns("pub"), std::vector<std::string>{MIRELUNE_SERVER, "--data", (scratch.path / "data").string()},
            scratch.path / ("server" + std::to_string(++servers) + ".log"));
        std::this_thread::sleep_for(300ms);
    }

    std::unique_ptr<Process> Player(const std::string& home, const std::string& name,
                                    const std::vector<std::string>& request, uint32_t frames = 300)
    {
        std::vector<std::string> arguments = {MIRELUNE_LOBBY_PLAYER, "--server", ServerAddress, "--name", name,
                                              "--frames", std::to_string(frames), "--replay",
                                              (scratch.path / (name + ".rep")).string()};
        arguments.insert(arguments.end(), request.begin(), request.end());
        return std::make_unique<Process>(Ns(home), arguments, scratch.path / (name + ".out"));
    }

    // Both players' recordings verify, and are the same match.
    void ExpectTheSameMatch(const std::string& a, const std::string& b)
    {
        Replay replays[2];
        std::string error;
        ASSERT_TRUE(ReadReplayFile((scratch.path / (a + ".rep")).string(), replays[0], error)) << error;
        ASSERT_TRUE(ReadReplayFile((scratch.path / (b + ".rep")).string(), replays[1], error)) << error;
        for (const Replay& replay : replays) {
            const Verdict verdict = VerifyReplay(replay);
            EXPECT_TRUE(verdict.agrees) << verdict.divergedAt;
        }
        EXPECT_GT(replays[0].frameCount, 200u);
        EXPECT_EQ(replays[0].frameCount, replays[1].frameCount);
        EXPECT_EQ(replays[0].hashes, replays[1].hashes);
    }

    static inline std::string missing;  // the suite cannot run here
    static inline std::string broken;   // it could, but the networks failed
    static inline Networks* networks = nullptr;
    ScratchDirectory scratch{"mirelune-routers"};
    std::unique_ptr<Process> server;
    int servers = 0;
};

// Behind routers that keep the port, punching opens a direct link; where one picks
// a new port for every destination, the match goes through the server's relay.
TEST_F(Routers, PlayersMeetDirectlyOrThroughTheRelay)
{
    const struct {
        const char* first;
        const char* second;
        const char* link;
    } cases[] = {
        {"h1a", "h2", "DIRECT"},
        {"h2", "h3", "RELAYED"},
        {"h1a", "h1b", "DIRECT"},  // one home: the opponent's own address on the LAN
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        const std::string a = std::string("A-") + c.first, b = std::string("B-") + c.second;
        auto first = Player(c.first, a, {"--quick"});
        std::this_thread::sleep_for(200ms);  // the first waits, the second finds it
        auto second = Player(c.second, b, {"--quick"});
        for (const auto* player : {first.get(), second.get()}) {
            const std::string playing = player->Line("PLAYING", 20s);
            EXPECT_EQ(playing.substr(0, playing.find(' ')), c.link) << playing;
            EXPECT_NE(player->Line("DONE", 30s).find_first_of("0123456789"), std::string::npos)
                << player->Output();
        }
        ExpectTheSameMatch(a, b);
    }
}

// Two players of one home network: the one waiting answers the other's search, and
// the match is direct, the server never asked.
TEST_F(Routers, LanGamesFindTheGameWaitingAtHome)
{
    server->Stop(SIGKILL);
    auto host = Player("h1a", "HOME-HOST", {"--host"});
    std::this_thread::sleep_for(300ms);
    auto joiner = Player("h1b", "HOME-JOIN", {"--lan"});
    EXPECT_EQ(joiner->Line("FOUND", 10s), "HOME-HOST 192.168.1.10:" + std::to_string(DefaultPort));
    for (const auto* player : {host.get(), joiner.get()}) {
        EXPECT_EQ(player->Line("PLAYING", 20s).substr(0, 6), "DIRECT");
        EXPECT_NE(player->Line("DONE", 30s).find_first_of("0123456789"), std::string::npos) << player->Output();
    }
    ExpectTheSameMatch("HOME-HOST", "HOME-JOIN");
}

// A code is good for one match: the friend of another player who typed it is refused.
TEST_F(Routers, AnInviteCodeMakesOneMatch)
{
    auto inviter = Player("h3", "INVITER", {"--invite"});
    const std::string code = inviter->Line("CODE", 10s);
    ASSERT_TRUE(ValidInviteCode(code)) << code;
    auto friendOf = Player("h2", "FRIEND", {"--code", code});
    EXPECT_EQ(inviter->Line("PLAYING", 20s).substr(0, 7), "RELAYED");
    EXPECT_EQ(friendOf->Line("PLAYING", 20s).substr(0, 7), "RELAYED");
    auto late = Player("h1a", "LATE", {"--code", code});
    EXPECT_EQ(late->Line("END", 10s), LobbyRefusalText(LobbyRefusal::Code));
    for (const auto* player : {inviter.get(), friendOf.get()})
        EXPECT_NE(player->Line("DONE", 30s).find_first_of("0123456789"), std::string::npos) << player->Output();
    ExpectTheSameMatch("INVITER", "FRIEND");
}

// The server goes away mid-match: a direct match plays on to its end, a relayed
// one ends with the connection lost.
TEST_F(Routers, AServerGoneEndsOnlyRelayedMatches)
{
    auto directHost = Player("h1a", "DHOST", {"--quick"}, 900);
    std::this_thread::sleep_for(200ms);
    auto directJoiner = Player("h2", "DJOIN", {"--quick"}, 900);
    ASSERT_EQ(directHost->Line("PLAYING", 20s).substr(0, 6), "DIRECT");
    ASSERT_EQ(directJoiner->Line("PLAYING", 20s).substr(0, 6), "DIRECT");
    auto relayHost = Player("h3", "RHOST", {"--quick"}, 900);
    std::this_thread::sleep_for(200ms);
    auto relayJoiner = Player("h2", "RJOIN", {"--quick"}, 900);
    ASSERT_EQ(relayHost->Line("PLAYING", 20s).substr(0, 7), "RELAYED");
    ASSERT_EQ(relayJoiner->Line("PLAYING", 20s).substr(0, 7), "RELAYED");
    server->Stop(SIGKILL);
    for (const auto* player : {relayHost.get(), relayJoiner.get()})
        EXPECT_EQ(player->Line("END", 20s), "CONNECTION LOST") << player->Output();
    for (const auto* player : {directHost.get(), directJoiner.get()})
        EXPECT_NE(player->Line("DONE", 30s).find_first_of("0123456789"), std::string::npos) << player->Output();
    ExpectTheSameMatch("DHOST", "DJOIN");
}

}  // namespace
