// The lobby's rules: greeting, quick match, invite codes, the relay between
// partners, and their bounds.
#include <algorithm>
#include <ctime>

#include "server/Server.h"

namespace {

void Log(LobbyServer& server, const std::string& line)
{
    if (server.log)
        server.log(line);
}

std::string Who(const LobbyServer& server, uint32_t id)
{
    // Requires the id to be a live client: at() throws for one already erased, so ClientLeft logs
    // before it erases the client.
    const ServerClient& client = server.clients.at(id);
    return AddressText(client.address) + (client.name.empty() ? "" : " (" + client.name + ")");
}

void Send(LobbyServer& server, uint32_t id, const LobbyMessage& message, bool disconnect = false)
{
    // Only queues the message; the program sends everything in out later. With disconnect set, the
    // client is cut off after these bytes arrive.
    server.out.push_back({id, EncodeLobbyMessage(message), disconnect});
}

void Answer(LobbyServer& server, uint32_t id, LobbyKind kind, LobbyRefusal refusal)
{
    LobbyMessage message;
    message.kind = kind;
    message.refusal = refusal;
    // Only a Refused answer ends the connection; Declined leaves the client greeted and able to
    // ask again.
    Send(server, id, message, kind == LobbyKind::Refused);
}

bool SameBuild(const ServerClient& a, const ServerClient& b)
{
    // Protocol, build id and iterations must all agree; a difference in any one keeps two players
    // from being paired.
    return a.protocol == b.protocol && a.buildId == b.buildId && a.iterations == b.iterations;
}

void DropCode(LobbyServer& server, ServerClient& client)
{
    // An empty code means no invite is open, so neither the local map nor the shared store is
    // touched.
    if (!client.code.empty()) {
        server.codes.erase(client.code);
        DropCodeShared(server, client.code);
    }
    client.code.clear();
}

}  // namespace

void LeaveQueue(LobbyServer& server, uint32_t id)
{
    ServerClient& client = server.clients.at(id);
    // The flag marks membership in the quick queue. Removal from both deques is done only when it
    // is set, and removing an absent id from the other deque does nothing.
    if (client.waiting) {
        std::erase(server.waiting, id);
        std::erase(server.ladder.queue, id);
    }
    client.waiting = false;
    client.toldOthersWaiting = false;
    // The code and the ticket are dropped even when the client was not waiting, so Cancel also
    // withdraws an open invite.
    DropCode(server, client);
    DropTicket(server, client);
}

// The one who waited hosts: slot 0, the left field.
void Pair(LobbyServer& server, uint32_t host, uint32_t joiner)
{
    // Both leave every queue first, so neither can be paired again or joined by a stale code or
    // ticket while partnered.
    LeaveQueue(server, host);
    LeaveQueue(server, joiner);
    server.clients.at(host).partner = joiner;
    server.clients.at(joiner).partner = host;
    // Each side's Matched carries its own slot and the other's name and addresses: the host gets
    // slot 0 and the joiner's details, the joiner gets slot 1 and the host's.
    const uint32_t ids[2] = {host, joiner};
    for (int slot = 0; slot < 2; ++slot) {
        const ServerClient& other = server.clients.at(ids[1 - slot]);
        LobbyMessage matched;
        matched.kind = LobbyKind::Matched;
        matched.slot = static_cast<uint8_t>(slot);
        matched.name = other.name;
        matched.opponentPublic = other.address;
        matched.opponentLocal = other.local;
        Send(server, ids[slot], matched);
    }
    ++server.matches;
    Log(server, "matched " + Who(server, host) + " with " + Who(server, joiner));
}

namespace {

void Greet(LobbyServer& server, uint32_t id, const LobbyMessage& hello)
{
    ServerClient& client = server.clients.at(id);
    // A Hello of another protocol is refused with a disconnect before anything about the client is
    // stored.
    if (hello.protocol != LobbyProtocolVersion) {
        Log(server, AddressText(client.address) + " refused: lobby protocol " + std::to_string(hello.protocol));
        return Answer(server, id, LobbyKind::Refused, LobbyRefusal::Build);
    }
    // Only the key's hash is kept, and the store indexes players by it.
    client.key = Sha256(hello.key.data(), hello.key.size());
    std::string name = NormalName(hello.name);
    // A name is looked up only when the Hello brings none, and only with a store; with no store,
    // an empty name fails the check below.
    if (name.empty() && server.store != nullptr)
        name = PlayerName(*server.store, client.key);  // a returning player may keep the name it had
    if (!ValidName(name)) {
        Log(server, AddressText(client.address) + " refused: no valid name");
        return Answer(server, id, LobbyKind::Refused, LobbyRefusal::Name);
    }
    // A failed store write is only logged; the player is still welcomed under the name.
    if (server.store != nullptr && !RememberPlayer(*server.store, client.key, name, std::time(nullptr)))
        Log(server, "the store could not keep " + name);
    // From here on the client is greeted, and InPlace lets it send requests instead of a Hello.
    client.greeted = true;
    client.name = name;
    client.protocol = hello.protocol;
    client.buildId = hello.buildId;
    client.iterations = hello.iterations;
    client.local = hello.local;
    LobbyMessage welcome;
    welcome.kind = LobbyKind::Welcome;
    welcome.name = name;
    Send(server, id, welcome);
    Log(server, Who(server, id) + " joined");
    GreetRanked(server, id);
}

// Players waiting while only players of another build wait are told once: nobody
// they see waiting can be their opponent.
void TellOthersWaiting(LobbyServer& server)
{
    // With a single client waiting there is no one to warn it about.
    if (server.waiting.size() < 2)
        return;
    // This runs only after the newest client found no one of its build in the queue. The flag
    // keeps a warning from repeating; LeaveQueue clears it, so a client that waits again can be
    // told again.
    for (uint32_t id : server.waiting) {
        ServerClient& client = server.clients.at(id);
        if (client.toldOthersWaiting)
            continue;
        client.toldOthersWaiting = true;
        LobbyMessage notice;
        notice.kind = LobbyKind::OthersWaiting;
        Send(server, id, notice);
    }
}

void QuickMatch(LobbyServer& server, uint32_t id)
{
    ServerClient& client = server.clients.at(id);
    // The deque runs oldest first, so the longest-waiting client of the same build hosts.
    for (uint32_t other : server.waiting) {
        if (other != id && SameBuild(server.clients.at(other), client))
            return Pair(server, other, id);
    }
    // The bound is checked after the search, so a full queue can still pair a newcomer; only
    // adding to it is declined.
    if (server.waiting.size() >= server.limits.maxWaiting)
        return Answer(server, id, LobbyKind::Declined, LobbyRefusal::Full);
    client.waiting = true;
    server.waiting.push_back(id);
    Log(server, Who(server, id) + " waits for a quick match");
    TellOthersWaiting(server);
    ShareWaiting(server, id, SharedWait::Quick);
}

void CreateInvite(LobbyServer& server, uint32_t id, uint32_t now)
{
    if (server.codes.size() >= server.limits.maxCodes)
        return Answer(server, id, LobbyKind::Declined, LobbyRefusal::Full);
    ServerClient& client = server.clients.at(id);
    client.code = TakeCode(server, id, SharedWait::Invite);
    // Example: created at now = 1000, the code expires at 1000 + 600000 = 601000, when TickServer
    // drops it.
    server.codes[client.code] = {id, now + InviteLifetimeMs};
    LobbyMessage invite;
    invite.kind = LobbyKind::Invite;
    invite.code = client.code;
    Send(server, id, invite);
    Log(server, Who(server, id) + " invites with a code");
}

void JoinInvite(LobbyServer& server, uint32_t id, const std::string& code, uint32_t now)
{
    const auto found = server.codes.find(code);
    // A local invite wins. The shared codes are tried only when the code is not in this server's
    // map.
    if (found == server.codes.end() && JoinShared(server, id, code, now))
        return;
    // A client joining its own code gets the same Code refusal as one using an unknown code.
    if (found == server.codes.end() || found->second.owner == id) {
        Log(server, Who(server, id) + " tried a code that is not there");
        return Answer(server, id, LobbyKind::Declined, LobbyRefusal::Code);
    }
    const uint32_t owner = found->second.owner;
    if (!SameBuild(server.clients.at(owner), server.clients.at(id)))
        return Answer(server, id, LobbyKind::Declined, LobbyRefusal::OtherBuild);
    Pair(server, owner, id);
}

// The partnership of the client, if any, ends; its partner hears why.
void EndPartnership(LobbyServer& server, uint32_t id, Refusal leftWith)
{
    ServerClient& client = server.clients.at(id);
    if (client.partner == 0)
        return;
    ServerClient& partner = server.clients.at(client.partner);
    // Only a Relaying pair was counted in relaying. A Refused or Unused pair leaves the count
    // unchanged.
    if (client.relay == RelayState::Relaying) {
        --server.relaying;
        Log(server, Who(server, id) + " and " + Who(server, client.partner) + " stopped relaying (" +
                        std::to_string(server.relaying) + " pairs relay)");
    }
    LobbyMessage left;
    left.kind = LobbyKind::PartnerLeft;
    left.leftWith = leftWith;
    // Only the partner hears PartnerLeft. Both records are reset, so each may relay again from
    // Unused with a new partner.
    Send(server, client.partner, left);
    partner.partner = 0;
    partner.relay = RelayState::Unused;
    client.partner = 0;
    client.relay = RelayState::Unused;
}

// The first relay of a pair counts it against maxRelays, or, past the bound,
// refuses the pair once: both partners hear it, and their relays are dropped.
void StartRelaying(LobbyServer& server, uint32_t id)
{
    ServerClient& client = server.clients.at(id);
    ServerClient& partner = server.clients.at(client.partner);
    // Both partners turn Refused at once, so a later relay from either is dropped quietly instead
    // of counted or refused again. Declined keeps both connected.
    if (server.relaying >= server.limits.maxRelays) {
        client.relay = partner.relay = RelayState::Refused;
        Answer(server, id, LobbyKind::Declined, LobbyRefusal::Full);
        Answer(server, client.partner, LobbyKind::Declined, LobbyRefusal::Full);
        Log(server, Who(server, id) + " and " + Who(server, client.partner) + " cannot relay: " +
                        std::to_string(server.relaying) + " pairs relay already");
        return;
    }
    client.relay = partner.relay = RelayState::Relaying;
    ++server.relaying;
    Log(server, Who(server, id) + " and " + Who(server, client.partner) + " relay through the server (" +
                    std::to_string(server.relaying) + " pairs relay)");
}

// A packet for the partner goes as it came, or nowhere: a client without one
// may have a leave in flight, and one over its bytes is only dropped.
void Relay(LobbyServer& server, uint32_t id, const uint8_t* bytes, size_t size, uint8_t channel, uint32_t now)
{
    ServerClient& client = server.clients.at(id);
    const auto partner = server.clients.find(client.partner);
    // The partner must still exist and name this client back. Otherwise the packet is dropped, for
    // example after the partner has already left.
    if (client.partner == 0 || partner == server.clients.end() || partner->second.partner != id)
        return;
    if (client.relay == RelayState::Unused)
        StartRelaying(server, id);
    const double rate = server.limits.relayBytesPerSecond;
    // The bucket allows relayBytesPerSecond with a burst of twice that. With 16384, a fresh pair
    // may send 32768 bytes at once, then about 16 per millisecond. A packet the bucket cannot
    // cover is dropped, not delayed.
    if (client.relay != RelayState::Relaying || !TakeToken(client.relayBytes, rate, 2.0 * rate, now, double(size - 1)))
        return;
    // The original bytes go out on the channel they came on, so unsequenced inputs stay
    // unsequenced.
    server.out.push_back({client.partner, std::vector<uint8_t>(bytes, bytes + size), false, channel});
}

// One request from a greeted client that waits for nothing else.
void Request(LobbyServer& server, uint32_t id, const LobbyMessage& message, uint32_t now)
{
    ServerClient& client = server.clients.at(id);
    // Busy covers the quick queue and an open invite. Cancel is checked first, so a busy client
    // can always leave.
    const bool busy = client.waiting || !client.code.empty();
    if (message.kind == LobbyKind::Cancel) {
        LeaveQueue(server, id);
    } else if (busy) {
        Answer(server, id, LobbyKind::Declined, LobbyRefusal::Busy);
    } else if (message.kind == LobbyKind::QuickMatch) {
        QuickMatch(server, id);
    } else if (message.kind == LobbyKind::RankedMatch) {
        RequestRankedMatch(server, id, now);
    } else if (message.kind == LobbyKind::CreateInvite) {
        CreateInvite(server, id, now);
    } else if (message.kind == LobbyKind::JoinInvite && ValidInviteCode(message.code)) {
        JoinInvite(server, id, message.code, now);
    } else {
        Answer(server, id, LobbyKind::Declined, LobbyRefusal::Code);
    }
}

bool IsRequest(LobbyKind kind)
{
    return kind == LobbyKind::QuickMatch || kind == LobbyKind::RankedMatch || kind == LobbyKind::CreateInvite || kind == LobbyKind::JoinInvite ||
           kind == LobbyKind::Cancel;
}

// Only a greeted client's Relay may come unsequenced; a Hello first, then
// requests and relays, all else on the reliable channel.
bool InPlace(const ServerClient& client, LobbyKind kind, uint8_t channel)
{
    // Before Hello, anything but a reliable Hello cuts the client off.
    if (!client.greeted)
        return kind == LobbyKind::Hello && channel == ReliableChannel;
    if (kind == LobbyKind::Relay)
        return channel == ReliableChannel || channel == UnsequencedChannel;
    // Kinds only the server sends, such as Welcome or Matched, fail this check and cut the client
    // off.
    return (IsRequest(kind) || IsFeed(kind) || IsWatchRequest(kind) || IsUploadKind(kind) ||
            IsArchiveRequest(kind)) &&
           channel == ReliableChannel;
}

}  // namespace

LobbyServer NewLobbyServer(const ServerLimits& limits, Store* store)
{
    LobbyServer server;
    server.limits = limits;
    server.store = store;
    return server;
}

bool ClientConnected(LobbyServer& server, uint32_t id, LobbyAddress from, uint32_t now)
{
    // The record is reset, so an id ENet reuses starts clean.
    ServerClient& client = server.clients[id];
    client = ServerClient{};
    client.address = from;
    client.connectedAt = now;
    // The new client is already counted, so with maxClients 4000 the 4000th is kept and the 4001st
    // is refused and erased.
    if (server.clients.size() <= server.limits.maxClients)
        return true;
    Answer(server, id, LobbyKind::Refused, LobbyRefusal::Full);
    server.clients.erase(id);
    return false;
}

// A message that is not one, or not in its place, cuts the client off: nothing
// but our own game speaks this protocol.
void ClientMessage(LobbyServer& server, uint32_t id, const uint8_t* bytes, size_t size, uint8_t channel,
                   uint32_t now)
{
    const auto found = server.clients.find(id);
    if (found == server.clients.end())
        return;
    ServerClient& client = found->second;
    LobbyMessage message;
    const bool valid = DecodeLobbyMessage(bytes, size, message);
    // The disconnect carries no bytes. The client is not erased here; that happens when ClientLeft
    // reports it gone.
    if (!valid || !InPlace(client, message.kind, channel)) {
        Log(server, Who(server, id) + " cut off: a message out of place");
        server.out.push_back({id, {}, true});
        return;
    }
    if (!client.greeted)
        return Greet(server, id, message);
    // Relays, archive looks, feeds and uploads return before the partnership code below, so they
    // never end a match.
    if (message.kind == LobbyKind::Relay)
        return Relay(server, id, bytes, size, channel, now);
    if (IsArchiveRequest(message.kind))  // a look at the archive leaves the match as it is
        return ArchiveRequest(server, id, message, now);
    if (IsFeed(message.kind))
        return TakeFeed(server, id, message, size, now);
    if (IsUploadKind(message.kind))
        return TakeUpload(server, id, message, now);
    // Any request, granted or not, says the player is done with its match (and its
    // feed), and with watching one.
    EndPartnership(server, id, Refusal::None);
    StopFeeding(server, id);
    StopWatching(server, id);
    const double rate = server.limits.requestsPerSecond;
    // The partnership, feed and watch have already ended, so even a rate-limited request leaves
    // the match.
    if (!TakeToken(client.requests, rate, 2.0 * rate, now))
        return Answer(server, id, LobbyKind::Declined, LobbyRefusal::RateLimited);
    if (IsWatchRequest(message.kind))
        return TakeWatchRequest(server, id, message, now);
    Request(server, id, message, now);
}

void ClientLeft(LobbyServer& server, uint32_t id, uint32_t reason)
{
    if (!server.clients.contains(id))
        return;
    LeaveQueue(server, id);
    EndDownload(server, server.clients.at(id));
    // Disconnect values up to Busy are passed on as that Refusal; larger values reach the partner
    // as None.
    EndPartnership(server, id, reason <= uint32_t(Refusal::Busy) ? Refusal(reason) : Refusal::None);
    StopWatching(server, id);
    StopFeeding(server, id);
    RankedClientLeft(server, id);
    Log(server, Who(server, id) + " left");
    server.clients.erase(id);
}

void TickServer(LobbyServer& server, uint32_t now)
{
    std::erase_if(server.codes, [&](const auto& entry) {
        // The signed difference survives the millisecond clock wrapping. With now = 5 and expires
        // = 0xFFFFFFF0, now - expires is 21, so the code is expired.
        if (static_cast<int32_t>(now - entry.second.expires) < 0)
            return false;
        // The owner's code is cleared before the map entry goes, so DropCode will not later erase
        // it twice. The owner hears it expired.
        server.clients.at(entry.second.owner).code.clear();
        DropCodeShared(server, entry.first);
        Answer(server, entry.second.owner, LobbyKind::Declined, LobbyRefusal::Code);
        return true;
    });
    for (const auto& [id, client] : server.clients) {
        // The disconnect is queued again on every tick until the connection is reported gone.
        if (!client.greeted && now - client.connectedAt > GreetingLimitMs)
            server.out.push_back({id, {}, true});
    }
    TickLadder(server, now);
    TickSharing(server, now);
}

bool TakeToken(RateBucket& bucket, double rate, double burst, uint32_t now, double cost)
{
    if (!bucket.started) {
        // A bucket starts full: with rate 4 and burst 8, eight requests pass at once, and the
        // ninth waits 250 ms for the next token.
        bucket = {burst, now, true};
    } else {
        // The unsigned difference stays right across a clock wrap. The refill is capped at burst,
        // so a long idle spell saves up no more than that.
        bucket.tokens = std::min(burst, bucket.tokens + (now - bucket.last) * rate / 1000.0);
        bucket.last = now;
    }
    if (bucket.tokens < cost)
        return false;
    bucket.tokens -= cost;
    return true;
}

bool TakeAddressToken(AddressBuckets& buckets, uint32_t ip, double rate, double burst, uint32_t now)
{
    // Eviction happens only when a new address arrives at capacity. A known address always keeps
    // its bucket.
    if (!buckets.buckets.contains(ip) && buckets.buckets.size() >= buckets.capacity) {
        // Full: the buckets that have refilled completely hold nothing worth keeping.
        std::erase_if(buckets.buckets,
                      [&](const auto& entry) { return (now - entry.second.last) * rate / 1000.0 >= burst; });
        // When no bucket is full, one entry is dropped, the first in the map's iteration order, to
        // make room.
        if (buckets.buckets.size() >= buckets.capacity)
            buckets.buckets.erase(buckets.buckets.begin());
    }
    return TakeToken(buckets.buckets[ip], rate, burst, now);
}
