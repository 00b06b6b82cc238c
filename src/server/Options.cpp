// mirelune-server's command line.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "server/Server.h"

namespace {

// A whole decimal number from low to high.
bool ParseNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t& value)
{
    // Digits only, so signs, spaces and empty text fail. At most nine digits keeps the number
    // under 1000000000, which strtoul and uint32_t both hold; every flag's high bound fits. "0070"
    // reads as 70.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long number = std::strtoul(text.c_str(), nullptr, 10);
    // Both bounds are inclusive. On failure, value is left as it was.
    if (number < low || number > high)
        return false;
    value = static_cast<uint32_t>(number);
    return true;
}

// Names a flag with its inclusive bounds and the ServerLimits member it sets, so one loop parses
// every numeric limit.
struct NumberFlag {
    const char* name;
    uint32_t low, high;
    uint32_t ServerLimits::*field;
};

// This table serves both the check for known options and the parsing of their values.
const NumberFlag NumberFlags[] = {
    {"--max-clients", 2, 4094, &ServerLimits::maxClients},
    {"--max-waiting", 1, 60000, &ServerLimits::maxWaiting},
    {"--max-codes", 1, 1000000, &ServerLimits::maxCodes},
    {"--requests-per-second", 1, 1000, &ServerLimits::requestsPerSecond},
    {"--connects-per-minute", 1, 100000, &ServerLimits::connectsPerMinute},
    {"--datagrams-per-second", 10, 1000000, &ServerLimits::datagramsPerSecond},
    // Half the largest packet at least: its burst must hold one.
    {"--relay-bytes", MaxPacketSize / 2, 100000000, &ServerLimits::relayBytesPerSecond},
    {"--max-relays", 0, 2047, &ServerLimits::maxRelays},
    {"--max-spectators", 0, 4000, &ServerLimits::maxSpectators},
    {"--max-watched-minutes", 1, 1000, &ServerLimits::maxWatchedMinutes},
    {"--watch-megabytes", 1, 65536, &ServerLimits::watchMegabytes},
    {"--max-uploads", 1, 4096, &ServerLimits::maxUploads},
    {"--archive-per-player", 1, 100000, &ServerLimits::archivePerPlayer},
};

// "203.0.113.5" or "203.0.113.5:7374": an IPv4 address and a port other than 0.
bool ParseAnnounced(const std::string& value, LobbyAddress& address)
{
    // Without a colon, substr takes the whole text and the port stays 0. The usage text reads that
    // 0 as --port's port.
    const size_t colon = value.find(':');
    in_addr ip{};
    if (inet_pton(AF_INET, value.substr(0, colon).c_str(), &ip) != 1 || ntohl(ip.s_addr) == 0)
        return false;
    uint32_t port = 0;
    // A written port must be 1 to 65535. Only an absent port leaves 0.
    if (colon != std::string::npos && !ParseNumber(value.substr(colon + 1), 1, 65535, port))
        return false;
    address = {ntohl(ip.s_addr), static_cast<uint16_t>(port)};
    return true;
}

}  // namespace

bool ParseServerOptions(const std::vector<std::string>& args, ServerOptions& options, std::string& error)
{
    // Options may come in any order, and a repeated option overwrites the earlier value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // --help and --version take no value. Parsing goes on after them, so a later bad option
        // still fails.
        if (arg == "--help") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        // An unknown option is reported before a missing value.
        const bool known = arg == "--port" || arg == "--data" || arg == "--database" || arg == "--announce" ||
                           std::any_of(std::begin(NumberFlags), std::end(NumberFlags),
                                       [&](const NumberFlag& flag) { return arg == flag.name; });
        if (!known)
            return error = "unknown option: " + arg, false;
        if (i + 1 >= args.size())
            return error = arg + " needs a value", false;
        // The next argument is taken as the value whatever it looks like. "--data --port" sets the
        // data folder to "--port".
        const std::string& value = args[++i];
        if (arg == "--port") {
            uint32_t port = 0;
            // Unlike --announce, 0 is accepted here.
            if (!ParseNumber(value, 0, 65535, port))
                return error = "--port takes 0 (any free port) to 65535", false;
            options.port = static_cast<uint16_t>(port);
        } else if (arg == "--data") {
            if (value.empty())
                return error = "--data takes a folder", false;
            options.dataFolder = value;
        } else if (arg == "--database") {
            if (value.empty())
                return error = "--database takes a postgresql:// URI", false;
            options.database = value;  // read as the server starts, which says what is wrong with it
        } else if (arg == "--announce") {
            if (!ParseAnnounced(value, options.announce))
                return error = "--announce takes this server's IPv4 address as players reach it, and its port if not --port's",
                       false;
        } else {
            for (const NumberFlag& flag : NumberFlags) {
                // Parses straight into the member the flag names. Only the flag whose name matches
                // is parsed.
                if (arg == flag.name && !ParseNumber(value, flag.low, flag.high, options.limits.*flag.field))
                    return error = arg + " takes " + std::to_string(flag.low) + " to " + std::to_string(flag.high),
                           false;
            }
        }
    }
    return true;
}

std::string ServerUsage()
{
    // A default ServerLimits supplies the defaults shown, so the usage text follows any change to
    // them.
    const ServerLimits d;
    return "usage: mirelune-server [OPTION]...\n"
           "The lobby server of MIRELUNE: pairs players by quick match and invite codes, and\n"
           "relays the matches of players who cannot reach each other.\n\n"
           "  --port PORT                 UDP port to serve on, 0 for any free one (default " +
               std::to_string(DefaultLobbyPort) + ")\n"
           "  --data DIR                  where the players are kept (default $XDG_DATA_HOME/mirelune-server)\n"
           "  --database URI              keep them in PostgreSQL instead (postgresql://user@host/db), which\n"
           "                              several servers may share: one ladder, one archive\n"
           "  --announce IP[:PORT]        this server's address as players reach it: servers on one store\n"
           "                              then share invite codes and waiting players (default port: --port's)\n"
           "  --max-clients N             clients connected at once (default " + std::to_string(d.maxClients) + ")\n"
           "  --max-waiting N             players waiting for a quick match (default " + std::to_string(d.maxWaiting) + ")\n"
           "  --max-codes N               invite codes alive at once (default " + std::to_string(d.maxCodes) + ")\n"
           "  --requests-per-second N     a client's requests (default " + std::to_string(d.requestsPerSecond) + ")\n"
           "  --connects-per-minute N     connections from one address (default " + std::to_string(d.connectsPerMinute) + ")\n"
           "  --datagrams-per-second N    datagrams from one address (default " + std::to_string(d.datagramsPerSecond) + ")\n"
           "  --relay-bytes N             bytes a second a client may relay to its opponent (default " + std::to_string(d.relayBytesPerSecond) + ")\n"
           "  --max-relays N              matched pairs playing through the server at once, 0 for none (default " + std::to_string(d.maxRelays) + ")\n"
           "  --max-spectators N          spectators of one match at once, 0 for none (default " + std::to_string(d.maxSpectators) + ")\n"
           "  --max-watched-minutes N     a longer match stops being watchable (default " + std::to_string(d.maxWatchedMinutes) + ")\n"
           "  --watch-megabytes N         the frames kept of all watchable matches together (default " + std::to_string(d.watchMegabytes) + ")\n"
           "  --max-uploads N             rated matches' replays received or checked at once (default " + std::to_string(d.maxUploads) + ")\n"
           "  --archive-per-player N      a player's newest rated matches kept with their replays (default " + std::to_string(d.archivePerPlayer) + ")\n"
           "  --help                      print this and exit\n"
           "  --version                   print the version and exit\n";
}
