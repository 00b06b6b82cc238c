// Who plays through the lobby: the server of this run, the player's NAME and key.
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <algorithm>

#include "net/Net.h"

std::string ServerOfRun;
const char* const NoServerLine =
    "NO SERVER SET: SERVER=HOST[:PORT] IN [ONLINE] OF CONFIG.INI, OR --server HOST[:PORT]";

namespace {

const char* const KeyFile = "player.key";
const char* const BadServer = "THE SERVER IS NOT HOST OR HOST:PORT WITH A PORT FROM 1 TO 65535";
const char* const NoName = "NO NAME SET: NAME= IN [ONLINE] OF CONFIG.INI, 3 TO 12 LETTERS, DIGITS OR -";

// getrandom may hand out fewer bytes than asked when a signal comes; it is asked again.
bool RandomBytes(uint8_t* bytes, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno != EINTR)
            return false;
        got += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return true;
}

// A new key is written whole or not at all, readable by the player alone.
bool MakeKey(const std::string& path, std::array<uint8_t, PlayerKeySize>& key, std::string& problem)
{
    if (!RandomBytes(key.data(), key.size())) {
        problem = "NO RANDOM BYTES FOR A PLAYER KEY: " + std::string(std::strerror(errno));
        return false;
    }
    if (WriteFileWhole(path, key.data(), key.size(), 0600))
        return true;
    problem = "CANNOT WRITE THE PLAYER KEY " + path;
    return false;
}

}  // namespace

// A key file of any other size is damaged: replacing it would make the player a
// stranger to the server, so it stays for the player to look at.
bool PlayerKey(std::array<uint8_t, PlayerKeySize>& key, std::string& problem)
{
    const std::string path = ResolvePath(KeyFile);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return MakeKey(path, key, problem);
    std::vector<char> bytes(PlayerKeySize + 1);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.gcount() != static_cast<std::streamsize>(PlayerKeySize)) {
        problem = "THE PLAYER KEY " + path + " IS DAMAGED: MOVE IT AWAY FOR A NEW ONE";
        return false;
    }
    std::copy(bytes.begin(), bytes.begin() + PlayerKeySize, key.begin());
    return true;
}

std::string LobbyServerAddress(const DisplaySettings& config)
{
    return ServerOfRun.empty() ? config.onlineServer : ServerOfRun;
}

bool LobbyPlan(OnlineWay way, const std::string& code, const DisplaySettings& config, OnlinePlan& plan,
               std::string& problem)
{
    const std::string server = LobbyServerAddress(config);
    plan = {.way = way, .code = code, .name = NormalName(config.playerName)};
    if (server.empty())
        problem = NoServerLine;
    else if (!ParseAddress(server, plan.host, plan.port, DefaultLobbyPort))
        problem = BadServer;
    else if (!ValidName(plan.name))
        problem = NoName;
    else
        return PlayerKey(plan.key, problem);
    return false;
}
