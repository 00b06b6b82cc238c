// Network namespaces for the lobby's road through home routers: a "public" network
// with the lobby server, and homes behind routers that masquerade with nftables (and
// drop what nobody inside asked for, as home routers do). The router suite and the
// benchmark build them; every namespace goes with the object, whatever failed.
//
//   public 10.77.0.0/24: the server at 10.77.0.1
//   r1 (keeps ports)   10.77.0.11 -> home 192.168.1.0/24: h1a .10, h1b .11
//   r2 (keeps ports)   10.77.0.12 -> home 192.168.2.0/24: h2 .10
//   r3 (a new port for every destination) 10.77.0.13 -> home 192.168.3.0/24: h3 .10
#pragma once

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

namespace router_networks {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline const std::string Prefix = "mln" + std::to_string(getpid());
inline const char* const ServerAddress = "10.77.0.1";

inline std::string Ns(const std::string& name)
{
    return Prefix + "-" + name;
}

inline bool Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The namespaces of an earlier run that was killed before it could remove them.
inline void RemoveStaleNamespaces()
{
    std::system("for n in $(ip netns list | awk '{print $1}' | grep '^mln[0-9]*-'); do "
                "p=${n#mln}; p=${p%%-*}; kill -0 $p 2>/dev/null || ip netns del $n; done");
}

// Why the suite cannot run here, or empty.
inline std::string MissingPrerequisite()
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

inline std::string RouterRules(bool newPortPerDestination)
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
        s.push_back("ip -n " + ns + " addr add " + lan + "." + std::to_string(host) + "/24 brd + dev " + end);
        s.push_back("ip -n " + ns + " link set " + end + " up");
        s.push_back("ip -n " + ns + " route add default via " + lan + ".1");
    }
};

// A program in a namespace (or on this machine's own network for an empty one), its
// output in a file; killed at the end if it still runs.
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
        if (ns.empty())
            all.clear();
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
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

}  // namespace router_networks
