// LAN games over plain datagram sockets: a search asks every local network, and a
// game waiting for an opponent answers with its name and port.
//
// Both messages begin with "MIRELUNE", a kind byte and the protocol. A query is
// then zeros up to LanQuerySize; an answer is the game port, the name's length and
// the name, which together never reach LanQuerySize.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/Net.h"

namespace {

constexpr char Magic[] = "MIRELUNE";
constexpr size_t MagicSize = sizeof Magic - 1;
constexpr uint8_t QueryKind = 'Q';
constexpr uint8_t AnswerKind = 'A';
constexpr size_t HeaderSize = MagicSize + 3;                  // magic, kind, protocol
constexpr size_t AnswerHeaderSize = HeaderSize + 3;           // and the port, the name's length
constexpr int32_t MaxDatagramsPerPump = 64;  // a flood waits for the next frame
static_assert(AnswerHeaderSize + MaxLanNameLength <= LanQuerySize, "an answer outgrows the query");

std::vector<uint8_t> Header(uint8_t kind)
{
    std::vector<uint8_t> bytes(Magic, Magic + MagicSize);
    bytes.push_back(kind);
    bytes.push_back(static_cast<uint8_t>(ProtocolVersion >> 8));
    bytes.push_back(static_cast<uint8_t>(ProtocolVersion & 0xFF));
    return bytes;
}

bool HasHeader(const uint8_t* bytes, size_t size, uint8_t kind)
{
    const std::vector<uint8_t> header = Header(kind);
    return size >= header.size() && std::equal(header.begin(), header.end(), bytes);
}

bool Printable(uint8_t c)
{
    return c >= 0x20 && c <= 0x7E;
}

sockaddr_in SocketAddress(uint32_t ip, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    return address;
}

// A non-blocking datagram socket with the option set, bound to the port on every
// address (0: any free one); -1 with the reason.
int OpenSocket(int option, uint16_t port, std::string& error)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    const sockaddr_in any = SocketAddress(INADDR_ANY, port);
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) == 0 &&
        bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0)
        return fd;
    error = std::string("cannot open a LAN socket: ") + std::strerror(errno);
    if (fd >= 0)
        close(fd);
    return -1;
}

// One datagram waiting, at most LanQuerySize bytes of it (a longer one is no
// message of ours, and comes out too long); false when none waits.
bool Receive(int fd, std::vector<uint8_t>& bytes, sockaddr_in& from)
{
    bytes.resize(LanQuerySize + 1);
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd, bytes.data(), bytes.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0)
        return false;
    bytes.resize(std::min(static_cast<size_t>(n), LanQuerySize + 1));
    return true;
}

void SendTo(int fd, const std::vector<uint8_t>& bytes, const sockaddr_in& to)
{
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::string MachineName()
{
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "MIRELUNE";
}

}  // namespace

struct LanSearch {
    int fd = -1;
    uint16_t port = LanSearchPort;
    std::vector<uint32_t> targets;
    bool asked = false;
    uint32_t lastQuery = 0;
    std::vector<std::pair<LanGame, uint32_t>> games;  // and when each was last heard
};

struct LanAnswerer {
    int fd = -1;
    std::vector<uint8_t> answer;
    uint32_t secondStart = 0;  // the clock of the second the answers are counted in
    uint32_t answered = 0;
};

std::vector<uint8_t> EncodeLanQuery()
{
    std::vector<uint8_t> bytes = Header(QueryKind);
    bytes.resize(LanQuerySize, 0);
    return bytes;
}

bool DecodeLanQuery(const uint8_t* bytes, size_t size)
{
    return size == LanQuerySize && HasHeader(bytes, size, QueryKind);
}

std::vector<uint8_t> EncodeLanAnswer(const std::string& name, uint16_t port)
{
    std::vector<uint8_t> bytes = Header(AnswerKind);
    const std::string cut = name.substr(0, MaxLanNameLength);
    bytes.push_back(static_cast<uint8_t>(port >> 8));
    bytes.push_back(static_cast<uint8_t>(port & 0xFF));
    bytes.push_back(static_cast<uint8_t>(cut.size()));
    for (const char c : cut)
        bytes.push_back(Printable(static_cast<uint8_t>(c)) ? static_cast<uint8_t>(c) : '?');
    return bytes;
}

bool DecodeLanAnswer(const uint8_t* bytes, size_t size, std::string& name, uint16_t& port)
{
    if (size < AnswerHeaderSize || !HasHeader(bytes, size, AnswerKind))
        return false;
    const uint16_t game = static_cast<uint16_t>(bytes[HeaderSize] << 8 | bytes[HeaderSize + 1]);
    const size_t length = bytes[HeaderSize + 2];
    if (game == 0 || length == 0 || length > MaxLanNameLength || size != AnswerHeaderSize + length)
        return false;
    const uint8_t* text = bytes + AnswerHeaderSize;
    if (!std::all_of(text, text + length, Printable))
        return false;
    name.assign(text, text + length);
    port = game;
    return true;
}

std::vector<uint32_t> LanSearchTargets()
{
    std::vector<uint32_t> targets = {INADDR_LOOPBACK};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return targets;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        const bool broadcast = (i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr &&
                               i->ifa_broadaddr->sa_family == AF_INET;
        const uint32_t ip =
            broadcast ? ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr) : 0;
        if (broadcast && std::find(targets.begin(), targets.end(), ip) == targets.end())
            targets.push_back(ip);
    }
    freeifaddrs(list);
    return targets;
}

void LanSearchDeleter::operator()(LanSearch* search) const
{
    close(search->fd);
    delete search;
}

LanSearchPtr StartLanSearch(uint16_t port, std::vector<uint32_t> targets, std::string& error)
{
    const int fd = OpenSocket(SO_BROADCAST, 0, error);
    if (fd < 0)
        return nullptr;
    LanSearchPtr search(new LanSearch);
    search->fd = fd;
    search->port = port;
    search->targets = std::move(targets);
    return search;
}

namespace {

void Ask(LanSearch& search, uint32_t now)
{
    const std::vector<uint8_t> query = EncodeLanQuery();
    for (const uint32_t target : search.targets)
        SendTo(search.fd, query, SocketAddress(target, search.port));
    search.asked = true;
    search.lastQuery = now;
}

// A game already listed is heard again; a new one is listed while there is room.
void Heard(LanSearch& search, const LanGame& game, uint32_t now)
{
    for (auto& [known, heardAt] : search.games) {
        if (known.host == game.host && known.port == game.port) {
            known.name = game.name;
            heardAt = now;
            return;
        }
    }
    if (search.games.size() < MaxLanGames)
        search.games.emplace_back(game, now);
}

}  // namespace

void PumpLanSearch(LanSearch& search, uint32_t now)
{
    if (!search.asked || now - search.lastQuery >= LanQueryEveryMs)
        Ask(search, now);
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
    for (int32_t i = 0; i < MaxDatagramsPerPump && Receive(search.fd, bytes, from); ++i) {
        LanGame game;
        char host[INET_ADDRSTRLEN] = {};
        if (!DecodeLanAnswer(bytes.data(), bytes.size(), game.name, game.port))
            continue;
        inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
        game.host = host;
        Heard(search, game, now);
    }
    std::erase_if(search.games, [now](const auto& g) { return now - g.second > LanForgetMs; });
}

std::vector<LanGame> LanGamesFound(const LanSearch& search)
{
    std::vector<LanGame> games;
    for (const auto& [game, heardAt] : search.games)
        games.push_back(game);
    return games;
}

void LanAnswererDeleter::operator()(LanAnswerer* answerer) const
{
    close(answerer->fd);
    delete answerer;
}

LanAnswererPtr StartLanAnswerer(uint16_t searchPort, const std::string& name, uint16_t gamePort, std::string& error)
{
    const int fd = OpenSocket(SO_REUSEADDR, searchPort, error);
    if (fd < 0)
        return nullptr;
    LanAnswererPtr answerer(new LanAnswerer);
    answerer->fd = fd;
    answerer->answer = EncodeLanAnswer(name.empty() ? MachineName() : name, gamePort);
    return answerer;
}

// The datagrams waiting are taken, so that a flood beyond the limit is dropped here
// rather than kept in the socket's queue.
void PumpLanAnswerer(LanAnswerer& answerer, uint32_t now)
{
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
    for (int32_t i = 0; i < MaxDatagramsPerPump && Receive(answerer.fd, bytes, from); ++i) {
        if (now - answerer.secondStart >= 1000) {
            answerer.secondStart = now;
            answerer.answered = 0;
        }
        if (!DecodeLanQuery(bytes.data(), bytes.size()) || answerer.answered >= LanAnswersPerSecond)
            continue;
        SendTo(answerer.fd, answerer.answer, from);
        ++answerer.answered;
    }
}
