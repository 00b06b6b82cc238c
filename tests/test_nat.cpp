// The lobby's whole road through home routers, in network namespaces the suite
// makes itself: a "public" network with the lobby server, and homes behind routers
// that masquerade with nftables (and drop what nobody inside asked for, as home
// routers do). Headless players (lobby_player) meet there, play, and save their
// recordings, which must verify to the same match.
//
//   public 10.77.0.0/24: the server at 10.77.0.1
//   r1 (keeps ports)   10.77.0.11 -> home 192.168.1.0/24: h1a .10, h1b .11
//   r2 (keeps ports)   10.77.0.12 -> home 192.168.2.0/24: h2 .10
//   r3 (a new port for every destination) 10.77.0.13 -> home 192.168.3.0/24: h3 .10
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScratchDirectory.h"
#include "net/Net.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string Prefix = "mln" + std::to_string(getpid());
const char* const ServerAddress = "10.77.0.1";

std::string Ns(const std::string& name)
{
    return Prefix + "-" + name;
}

bool Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The namespaces of an earlier run that was killed before it could remove them.
void RemoveStaleNamespaces()
{
    std::system("for n in $(ip netns list | awk '{print $1}' | grep '^mln[0-9]*-'); do "
                "p=${n#mln}; p=${p%%-*}; kill -0 $p 2>/dev/null || ip netns del $n; done");
}

// Why the suite cannot run here, or empty.
std::string MissingPrerequisite()
{
    if (geteuid() != 0)
        return "network namespaces need root (the CI runs as root)";
    if (!Shell("command -v ip") || !Shell("command -v nft"))
        return "iproute2 and nftables are not installed (tools/install-deps.sh installs them)";
    if (!Shell("ip netns add " + Ns("probe")))
        return "this machine cannot make network namespaces";
    Shell("ip netns del " + Ns("probe"));
    return "";
}

std::string RouterRules(bool newPortPerDestination)
{
    return std::string("table ip nat {\n"
                       "  chain post {\n"
                       "    type nat hook postrouting priority srcnat; policy accept;\n"
                       "    oifname \"wan\" masquerade") +
           (newPortPerDestination ? " random" : "") +
           "\n"
           "  }\n"
           "}\n"
           "table inet filter {\n"
           "  chain input {\n"
           "    type filter hook input priority filter; policy drop;\n"
           "    iifname { \"lo\", \"lan\" } accept\n"
           "    ct state established,related accept\n"
           "  }\n"
           "  chain forward {\n"
           "    type filter hook forward priority filter; policy drop;\n"
           "    iifname \"lan\" accept\n"
           "    ct state established,related accept\n"
           "  }\n"
           "}\n";
}

// The networks of the picture above; every namespace goes with it, whatever failed.
class Networks {
public:
    bool Build(std::string& failed)
    {
        const std::vector<std::string> steps = Steps();
        for (const std::string& step : steps) {
            if (!Shell(step))
                return failed = step, false;
        }
        return true;
    }
    ~Networks()
    {
        for (const char* name : {"h1a", "h1b", "h2", "h3", "r1", "r2", "r3", "pub"})
            Shell("ip netns del " + Ns(name));
    }

private:
    static std::vector<std::string> Steps()
    {
        std::vector<std::string> s;
        const std::string pub = Ns("pub");
        s.push_back("ip netns add " + pub);
        s.push_back("ip -n " + pub + " link set lo up");
        s.push_back("ip -n " + pub + " link add br0 type bridge");
        s.push_back("ip -n " + pub + " addr add 10.77.0.1/24 dev br0");
        s.push_back("ip -n " + pub + " link set br0 up");
        for (int r = 1; r <= 3; ++r)
            AddRouter(s, r, r == 3);
        AddHome(s, 1, "h1a", 10);
        AddHome(s, 1, "h1b", 11);
        AddHome(s, 2, "h2", 10);
        AddHome(s, 3, "h3", 10);
        return s;
    }

    static void AddRouter(std::vector<std::string>& s, int r, bool newPortPerDestination)
    {
        const std::string ns = Ns("r" + std::to_string(r));
        const std::string wan = Prefix + "w" + std::to_string(r);
        const std::string n = std::to_string(r);
        s.push_back("ip netns add " + ns);
        s.push_back("ip -n " + ns + " link set lo up");
        s.push_back("ip link add " + wan + " type veth peer name " + wan + "p");
        s.push_back("ip link set " + wan + " netns " + ns);
        s.push_back("ip link set " + wan + "p netns " + Ns("pub"));
        s.push_back("ip -n " + Ns("pub") + " link set " + wan + "p master br0 up");
        s.push_back("ip -n " + ns + " link set " + wan + " name wan");
        s.push_back("ip -n " + ns + " addr add 10.77.0.1" + n + "/24 dev wan");
        s.push_back("ip -n " + ns + " link set wan up");
        s.push_back("ip -n " + ns + " link add lan type bridge");
        s.push_back("ip -n " + ns + " addr add 192.168." + n + ".1/24 dev lan");
        s.push_back("ip -n " + ns + " link set lan up");
        s.push_back("ip netns exec " + ns + " sysctl -qw net.ipv4.ip_forward=1");
        s.push_back("echo '" + RouterRules(newPortPerDestination) + "' | ip netns exec " + ns + " nft -f -");
    }

    static void AddHome(std::vector<std::string>& s, int r, const std::string& name, int host)
    {
        const std::string ns = Ns(name);
        const std::string router = Ns("r" + std::to_string(r));
        const std::string end = Prefix + name;
        const std::string lan = "192.168." + std::to_string(r);
        s.push_back("ip netns add " + ns);
        s.push_back("ip -n " + ns + " link set lo up");
        s.push_back("ip link add " + end + " type veth peer name " + end + "p");
        s.push_back("ip link set " + end + " netns " + ns);
        s.push_back("ip link set " + end + "p netns " + router);
        s.push_back("ip -n " + router + " link set " + end + "p master lan up");
        s.push_back("ip -n " + ns + " addr add " + lan + "." + std::to_string(host) + "/24 dev " + end);
        s.push_back("ip -n " + ns + " link set " + end + " up");
        s.push_back("ip -n " + ns + " route add default via " + lan + ".1");
    }
};

// A program in a namespace, its output in a file; killed at the end if it still runs.
class Process {
public:
    Process(const std::string& ns, const std::vector<std::string>& arguments, const fs::path& output)
        : output(output)
    {
        pid = fork();
        if (pid != 0)
            return;
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<std::string> all = {"ip", "netns", "exec", ns};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("ip", argv.data());
        _exit(127);
    }
    ~Process() { Stop(SIGKILL); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void Stop(int signal)
    {
        if (pid <= 0)
            return;
        kill(pid, signal);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    std::string Output() const
    {
        std::ifstream in(output);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The rest of the first line that starts with the word, waiting up to the limit.
    std::string Line(const std::string& word, std::chrono::seconds limit) const
    {
        for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
            std::istringstream lines(Output());
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind(word + " ", 0) == 0)
                    return line.substr(word.size() + 1);
            }
        }
        return "(no " + word + " line) " + Output();
    }

private:
    pid_t pid = -1;
    fs::path output;
};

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
