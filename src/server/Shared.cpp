// Several servers, one ladder: the codes and the waiting players a server shares
// through the store with the others behind the same name, and the Redirect that
// sends a player to the server where its match waits.
#include <algorithm>
#include <chrono>

#include "server/Server.h"

namespace {

void Note(LobbyServer& server, const std::string& line)
{
    if (server.log)
        server.log(line);
}

// The rows' times are the wall clock's, the one clock the servers share.
int64_t WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t WallSeconds()
{
    return WallMs() / 1000;
}

// A code seen must tell nothing of the next one.
std::string RandomCode()
{
    const auto random = SystemRandom<std::array<uint8_t, InviteCodeLength>>();
    std::string code;
    for (uint8_t r : random)
        code.push_back(InviteCodeAlphabet[r & 31]);
    return code;
}

SharedCode SharedOf(const ServerClient& client, const std::string& code, SharedWait wait)
{
    SharedCode shared;
    shared.code = code;
    shared.wait = wait;
    shared.protocol = client.protocol;
    shared.buildId = client.buildId;
    shared.iterations = client.iterations;
    shared.rating = client.rating.rating;
    shared.key = client.key;
    shared.since = client.sharedSince;
    return shared;
}

void Redirect(LobbyServer& server, uint32_t id, LobbyAddress where, const std::string& code)
{
    LobbyMessage redirect;
    redirect.kind = LobbyKind::Redirect;
    redirect.server = where;
    redirect.code = code;
    server.out.push_back({id, EncodeLobbyMessage(redirect)});
    Note(server, server.clients.at(id).name + " goes to " + AddressText(where) + " for its match");
}

// A player waiting here may go to one that waited longer elsewhere (the one who
// waited first keeps its server, so two servers never swap their players), of the
// same build, and for a ranked match of a rating within the longer wait's window.
bool Fits(const ServerClient& client, bool ranked, const SharedCode& other, int64_t wallNow)
{
    const bool longer = other.since < client.sharedSince || (other.since == client.sharedSince && other.code < client.ticket);
    if (!longer || other.key == client.key || (other.wait == SharedWait::Ranked) != ranked)
        return false;
    if (!ranked)
        return other.protocol == client.protocol && other.buildId == client.buildId && other.iterations == client.iterations;
    const double waited = static_cast<double>(std::clamp<int64_t>(wallNow - other.since, 0, RankedWindowOpenMs));
    return other.iterations == client.iterations &&
           std::abs(other.rating - client.rating.rating) <= RankedWindow(static_cast<uint32_t>(waited));
}

// The players waiting here, the longest waiting first.
std::vector<uint32_t> SharedWaiters(const LobbyServer& server)
{
    std::vector<uint32_t> waiters;
    for (const auto& [ticket, id] : server.tickets)
        waiters.push_back(id);
    std::sort(waiters.begin(), waiters.end(), [&](uint32_t a, uint32_t b) {
        return server.clients.at(a).sharedSince < server.clients.at(b).sharedSince;
    });
    return waiters;
}

void SendToLongerWaiting(LobbyServer& server, const std::vector<SharedCode>& elsewhere, int64_t wallNow)
{
    std::vector<bool> claimed(elsewhere.size(), false);
    for (uint32_t id : SharedWaiters(server)) {
        const ServerClient& client = server.clients.at(id);
        const bool ranked = RankedWaiting(server, id);
        for (size_t i = 0; i < elsewhere.size(); ++i) {
            if (claimed[i] || !Fits(client, ranked, elsewhere[i], wallNow))
                continue;
            claimed[i] = true;  // ours or another server's now: no second look
            const std::optional<LobbyAddress> where =
                ClaimWaiting(*server.store, elsewhere[i].code, wallNow / 1000, (wallNow + ClaimMs) / 1000);
            if (!where)
                continue;
            const std::string ticket = elsewhere[i].code;
            Redirect(server, id, *where, ticket);
            LeaveQueue(server, id);
            break;
        }
    }
}

// The live matches its spectators may still ask for, the oldest first, as many as a list shows.
std::vector<uint32_t> ListableLive(const LobbyServer& server)
{
    std::vector<uint32_t> ids;
    for (const auto& [id, match] : server.live) {
        if (!match.end && ids.size() < MaxListedMatches)
            ids.push_back(id);
    }
    return ids;
}

// Whenever the matches change, and with every refresh: what the others list of ours.
void ShareLive(LobbyServer& server, uint32_t now, int64_t wallNow)
{
    const std::vector<uint32_t> ids = ListableLive(server);
    if (ids == server.sharedLive && now - server.liveSharedAt < SharedRefreshMs)
        return;
    std::vector<SharedLiveMatch> shared;
    for (uint32_t id : ids) {
        const LiveMatch& match = server.live.at(id);
        const int64_t startedAt = wallNow / 1000 - (now - match.startedAt) / 1000;
        shared.push_back({server.announced, id, match.names, match.ratings, match.protocol, match.buildId,
                          match.iterations, startedAt});
    }
    if (ShareLiveMatches(*server.store, server.announced, shared, wallNow / 1000 + SharedLifetimeMs / 1000)) {
        server.sharedLive = ids;
        server.liveSharedAt = now;
    }
}

}  // namespace

void StartSharing(LobbyServer& server, LobbyAddress announced)
{
    server.announced = announced;
    if (Sharing(server) && !DropServerShared(*server.store, announced))
        Note(server, "the store could not drop the codes of this server's last run");
}

bool Sharing(const LobbyServer& server)
{
    return server.announced.ip != 0 && server.store != nullptr;
}

void StopSharing(LobbyServer& server)
{
    if (Sharing(server))
        DropServerShared(*server.store, server.announced);
}

std::string TakeCode(LobbyServer& server, uint32_t id, SharedWait wait)
{
    // A code another server holds is refused by the store: a few draws find a free one.
    constexpr int Draws = 4;
    std::string code;
    for (int draw = 0; draw < Draws; ++draw) {
        do {
            code = RandomCode();
        } while (server.codes.contains(code) || server.tickets.contains(code));
        if (!Sharing(server))
            return code;
        const int64_t expires = WallSeconds() + SharedLifetimeMs / 1000;
        if (ShareCode(*server.store, server.announced, SharedOf(server.clients.at(id), code, wait), expires))
            return code;
    }
    Note(server, "the store could not share a code: it stays with this server");
    return code;
}

void DropCodeShared(LobbyServer& server, const std::string& code)
{
    if (Sharing(server))
        DropSharedCode(*server.store, code);
}

void ShareWaiting(LobbyServer& server, uint32_t id, SharedWait wait)
{
    if (!Sharing(server))
        return;
    ServerClient& client = server.clients.at(id);
    client.sharedSince = WallMs();
    client.ticket = TakeCode(server, id, wait);
    server.tickets[client.ticket] = id;
}

void DropTicket(LobbyServer& server, ServerClient& client)
{
    if (client.ticket.empty())
        return;
    server.tickets.erase(client.ticket);
    DropCodeShared(server, client.ticket);
    client.ticket.clear();
}

bool JoinShared(LobbyServer& server, uint32_t id, const std::string& code, uint32_t now)
{
    if (const auto ticket = server.tickets.find(code); ticket != server.tickets.end()) {
        const uint32_t waiter = ticket->second;
        if (waiter == id || server.clients.at(waiter).key == server.clients.at(id).key)
            return false;
        Note(server, server.clients.at(id).name + " came from another server for " + server.clients.at(waiter).name);
        if (RankedWaiting(server, waiter))
            StartRatedMatch(server, waiter, id, now);
        else
            Pair(server, waiter, id);
        return true;
    }
    if (!Sharing(server))
        return false;
    const std::optional<LobbyAddress> where = SharedInvite(*server.store, code, server.announced, WallSeconds());
    if (where)
        Redirect(server, id, *where, code);
    return where.has_value();
}

std::vector<LiveMatchEntry> OthersLive(LobbyServer& server, const ServerClient& client, size_t room, uint32_t now)
{
    std::vector<LiveMatchEntry> entries;
    if (!Sharing(server) || room == 0)
        return entries;
    // Read at most once a BoardCacheMs however many spectators ask: enough of
    // them for a list of each build.
    constexpr size_t Read = 4 * MaxListedMatches;
    const int64_t wallSeconds = WallSeconds();
    if (!server.othersLiveKept || now - server.othersLiveAt >= BoardCacheMs) {
        server.othersLive = SharedLiveMatches(*server.store, server.announced, wallSeconds, Read);
        server.othersLiveAt = now;
        server.othersLiveKept = true;
    }
    for (const SharedLiveMatch& match : server.othersLive) {
        const bool sameBuild = match.protocol == client.protocol && match.buildId == client.buildId &&
                               match.iterations == client.iterations;
        if (!sameBuild || entries.size() == room)
            continue;
        const int64_t minutes = std::clamp<int64_t>((wallSeconds - match.startedAt) / 60, 0, 65535);
        entries.push_back({match.id, match.server, match.names, match.ratings, static_cast<uint16_t>(minutes)});
    }
    return entries;
}

void TickSharing(LobbyServer& server, uint32_t now)
{
    if (!Sharing(server))
        return;
    const int64_t wallNow = WallMs();
    if (now - server.refreshedAt >= SharedRefreshMs) {
        server.refreshedAt = now;
        RefreshSharedCodes(*server.store, server.announced, wallNow / 1000 + SharedLifetimeMs / 1000, wallNow / 1000);
    }
    ShareLive(server, now, wallNow);
    if (server.tickets.empty())
        return;
    SendToLongerWaiting(server, SharedWaiting(*server.store, server.announced, wallNow / 1000, SharedWaitingRead),
                        wallNow);
}
