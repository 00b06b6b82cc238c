// Spectators of lobby matches: the players' feeds kept once per match, the WATCH
// list, and each spectator sent the same coded chunks as its queue takes them.
#include <algorithm>
#include <cmath>

#include "server/Server.h"

namespace {

// Encodes the message once behind a shared pointer, so the start and each chunk of a match can go
// to every spectator from the same buffer.
SharedBytes Coded(const LobbyMessage& message)
{
    return std::make_shared<const std::vector<uint8_t>>(EncodeLobbyMessage(message));
}

void SendShared(LobbyServer& server, uint32_t id, const SharedBytes& bytes)
{
    server.out.push_back({id, {}, false, ReliableChannel, bytes});
}

// Tells one spectator why its watching stops; callers detach it themselves where needed.
void SendEnd(LobbyServer& server, uint32_t id, WatchEnd end)
{
    LobbyMessage message;
    message.kind = LobbyKind::WatchEnded;
    message.watchEnd = end;
    server.out.push_back({id, EncodeLobbyMessage(message)});
}

// No store, or no standing for the key, gives 0; otherwise the rating is rounded and clamped to
// 0..65535, so 1499.6 gives 1500 and -3 gives 0.
uint16_t RatingOf(LobbyServer& server, const KeyHash& key)
{
    Standing standing;
    if (server.store == nullptr || !FindStanding(*server.store, key, standing))
        return 0;
    return static_cast<uint16_t>(std::clamp(std::lround(standing.rating.rating), 0L, 65535L));
}

// Both players hear how many watch whenever it changes.
void TellFeeders(LobbyServer& server, const LiveMatch& match)
{
    // A feeder slot holding 0 is empty, so nothing is sent for it.
    LobbyMessage count;
    count.kind = LobbyKind::Watchers;
    count.watchers = static_cast<uint32_t>(match.watchers.size());
    for (uint32_t feeder : match.feeders) {
        if (feeder != 0)
            server.out.push_back({feeder, EncodeLobbyMessage(count)});
    }
}

// watchBytes is the sum of every match's kept bytes, so a match's share must leave that total when
// its chunks go.
void DropChunks(LobbyServer& server, LiveMatch& match)
{
    server.watchBytes -= match.bytes;
    match.bytes = 0;
    match.chunks.clear();
}

// A match nobody feeds or watches any longer, or an ended one nobody watches, goes.
void RemoveIfIdle(LobbyServer& server, uint32_t id)
{
    const auto found = server.live.find(id);
    if (found == server.live.end())
        return;
    LiveMatch& match = found->second;
    const bool fed = match.feeders[0] != 0 || match.feeders[1] != 0;
    if (!match.watchers.empty() || (fed && !match.end))
        return;
    // Players still set as feeders of a match that goes get feeds cleared, so their later feeds
    // find no match.
    for (uint32_t feeder : match.feeders) {
        if (feeder != 0)
            server.clients.at(feeder).feeds = 0;
    }
    DropChunks(server, match);
    server.live.erase(found);
}

// The count is told before RemoveIfIdle, which may erase the match that found points to.
void Detach(LobbyServer& server, uint32_t id)
{
    ServerClient& client = server.clients.at(id);
    const uint32_t matchId = client.watches;
    client.watches = 0;
    const auto found = server.live.find(matchId);
    if (found == server.live.end())
        return;
    std::erase(found->second.watchers, id);
    TellFeeders(server, found->second);
    RemoveIfIdle(server, matchId);
}

// The chunks the spectator's queue takes now; once it has them all, an ended
// match's end; one behind too long is cut off.
void Deliver(LobbyServer& server, uint32_t id, uint32_t now)
{
    ServerClient& client = server.clients.at(id);
    const LiveMatch& match = server.live.at(client.watches);
    // queuedBytes reports what the transport already holds for this client; with no callback the
    // queue counts as empty.
    size_t queued = server.queuedBytes ? server.queuedBytes(id) : 0;
    // The last chunk sent may overrun the limit: with a 64 KB limit and 60 KB queued, a 10 KB
    // chunk still goes, and then the loop stops.
    while (client.sentChunks < match.chunks.size() && queued < SpectatorQueueBytes) {
        const SharedBytes& chunk = match.chunks[client.sentChunks++];
        queued += chunk->size();
        SendShared(server, id, chunk);
    }
    // caughtUpAt is the last time this spectator had every chunk; still behind SlowSpectatorMs
    // after that, it gets Slow and is detached.
    if (client.sentChunks < match.chunks.size()) {
        if (now - client.caughtUpAt > SlowSpectatorMs) {
            SendEnd(server, id, WatchEnd::Slow);
            Detach(server, id);
        }
        return;
    }
    client.caughtUpAt = now;
    // The end goes only once every kept chunk is sent, so a spectator sees the whole match before
    // it.
    if (match.end) {
        SendEnd(server, id, *match.end);
        Detach(server, id);
    }
}

void DeliverAll(LobbyServer& server, uint32_t matchId, uint32_t now)
{
    // A copy, because Deliver may Detach a watcher and so erase it from the match's list while
    // this loop runs.
    const std::vector<uint32_t> watchers = server.live.at(matchId).watchers;
    for (uint32_t watcher : watchers)
        Deliver(server, watcher, now);
    RemoveIfIdle(server, matchId);
}

// Too long to keep: its spectators hear so at once, and what it held goes.
void StopKeeping(LobbyServer& server, LiveMatch& match)
{
    // Chunks are dropped before the spectators hear, so they get TooLong at once instead of what
    // was still queued for them.
    DropChunks(server, match);
    match.end = WatchEnd::TooLong;
    const std::vector<uint32_t> watchers = match.watchers;
    for (uint32_t watcher : watchers) {
        SendEnd(server, watcher, WatchEnd::TooLong);
        Detach(server, watcher);
    }
}

// Only matches whose protocol, build and iterations equal the spectator's are listed or may be
// watched.
bool SameBuild(const ServerClient& client, const LiveMatch& match)
{
    return client.protocol == match.protocol && client.buildId == match.buildId &&
           client.iterations == match.iterations;
}

// The partner's live match of the same start, while its side is free, is joined;
// else the first of the pair opens one.
void StartFeed(LobbyServer& server, uint32_t id, const LobbyMessage& start, uint32_t now)
{
    // Leaving any earlier feed first may end that match as Gone before this one starts.
    StopFeeding(server, id);
    ServerClient& client = server.clients.at(id);
    if (client.partner == 0)
        return;
    const ServerClient& partner = server.clients.at(client.partner);
    const auto partners = server.live.find(partner.feeds);
    if (partners != server.live.end()) {
        LiveMatch& match = partners->second;
        // Seed, free slot, no end and the slot's name must all match, so an older match with the
        // same partner is not joined. With seed S, the first player at slot 0 opens the match; the
        // partner at slot 1 finds it through partner.feeds and takes slot 1.
        if (match.seed == start.seed && match.feeders[start.slot] == 0 && !match.end &&
            match.names[start.slot] == client.name) {
            match.feeders[start.slot] = id;
            client.feeds = match.id;
            if (!match.watchers.empty())  // a player whose feed comes late hears who watches already
                TellFeeders(server, match);
            return;
        }
    }
    // 0 means no match in feeds and watches, so ids skip it, also after wrapping.
    if (server.nextLiveId == 0)
        server.nextLiveId = 1;
    LiveMatch& match = server.live[server.nextLiveId];
    match.id = server.nextLiveId++;
    match.feeders[start.slot] = id;
    match.names[start.slot] = client.name;
    match.names[1 - start.slot] = partner.name;
    match.ratings[start.slot] = RatingOf(server, client.key);
    match.ratings[1 - start.slot] = RatingOf(server, partner.key);
    match.protocol = client.protocol;
    match.buildId = client.buildId;
    match.iterations = client.iterations;
    match.seed = start.seed;
    // startedAt is on the server's tick clock; ShareLive turns it into wall time for the other
    // servers.
    match.startedAt = now;
    LobbyMessage spectators;
    spectators.kind = LobbyKind::WatchStart;
    spectators.matchId = match.id;
    spectators.seed = start.seed;
    spectators.iterations = client.iterations;
    spectators.players = match.names;
    // Encoded once here; Watch sends it to each new spectator before any chunk.
    match.start = Coded(spectators);
    client.feeds = match.id;
}

// Frames the match holds already (the other player's copy came first) are skipped;
// a gap is not filled.
void AddFrames(LobbyServer& server, LiveMatch& match, const LobbyMessage& batch, uint32_t now)
{
    // last is one past the batch's final frame, in 64 bits so the sum cannot wrap. With 100 frames
    // held, a batch from 90 of 20 frames gives 110: frames 100..109 are kept and frames becomes
    // 110. A batch from 120 is a gap; one ending at or before 100 holds nothing new.
    const uint64_t last = uint64_t{batch.firstFrame} + batch.frames.size();
    if (match.end || batch.firstFrame > match.frames || last <= match.frames)
        return;
    if (last > uint64_t{server.limits.maxWatchedMinutes} * 60 * FramesPerSecond)
        return StopKeeping(server, match);
    const std::vector<FrameInput> fresh(batch.frames.begin() + (match.frames - batch.firstFrame), batch.frames.end());
    for (std::vector<uint8_t>& bytes : EncodeWatchFrames(match.frames, fresh)) {
        // The megabyte limit counts the bytes of all matches together, yet only the match that
        // would pass it stops.
        if (server.watchBytes + bytes.size() > size_t{server.limits.watchMegabytes} << 20)
            return StopKeeping(server, match);
        match.bytes += bytes.size();
        server.watchBytes += bytes.size();
        match.chunks.push_back(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
    }
    // frames advances only once every chunk of the batch fits.
    match.frames = static_cast<uint32_t>(last);
    DeliverAll(server, match.id, now);
}

// The server's own first, then the other servers' of the ladder.
void ListMatches(LobbyServer& server, uint32_t id, uint32_t now)
{
    const ServerClient& client = server.clients.at(id);
    LobbyMessage list;
    list.kind = LobbyKind::WatchList;
    for (const auto& [matchId, match] : server.live) {
        if (list.live.size() == MaxListedMatches)
            break;
        if (match.end || !SameBuild(client, match))
            continue;
        // Minutes come from the frames kept, not from the clock.
        const uint32_t minutes = match.frames / (60 * FramesPerSecond);
        list.live.push_back(
            {matchId, {}, match.names, match.ratings, static_cast<uint16_t>(std::min(minutes, 65535u))});
    }
    // Other servers' matches fill only the slots left by this server's own.
    for (LiveMatchEntry& entry : OthersLive(server, client, MaxListedMatches - list.live.size(), now))
        list.live.push_back(std::move(entry));
    server.out.push_back({id, EncodeLobbyMessage(list)});
}

void Watch(LobbyServer& server, uint32_t id, uint32_t matchId, uint32_t now)
{
    ServerClient& client = server.clients.at(id);
    const auto found = server.live.find(matchId);
    if (found == server.live.end() || found->second.end || !SameBuild(client, found->second))
        return SendEnd(server, id, WatchEnd::NoMatch);
    LiveMatch& match = found->second;
    if (match.watchers.size() >= server.limits.maxSpectators)
        return SendEnd(server, id, WatchEnd::Full);
    match.watchers.push_back(id);
    client.watches = matchId;
    // A new spectator starts from the first kept chunk, right after the start message.
    client.sentChunks = 0;
    client.caughtUpAt = now;
    SendShared(server, id, match.start);
    TellFeeders(server, match);
    Deliver(server, id, now);
}

}  // namespace

bool IsFeed(LobbyKind kind)
{
    // The messages a player sends about its own match.
    return kind == LobbyKind::WatchStart || kind == LobbyKind::WatchFrames || kind == LobbyKind::WatchEnded;
}

bool IsWatchRequest(LobbyKind kind)
{
    // The requests a spectator sends to list or to watch matches.
    return kind == LobbyKind::WatchList || kind == LobbyKind::Watch;
}

// A feed counts against the client's relay bytes; beyond them, and from a client
// feeding nothing, it is dropped.
void TakeFeed(LobbyServer& server, uint32_t id, const LobbyMessage& message, size_t size, uint32_t now)
{
    ServerClient& client = server.clients.at(id);
    // A start is taken before the relay budget is checked, so it never spends relay bytes.
    if (message.kind == LobbyKind::WatchStart)
        return StartFeed(server, id, message, now);
    const auto found = server.live.find(client.feeds);
    if (found == server.live.end())
        return;
    LiveMatch& match = found->second;
    if (message.kind == LobbyKind::WatchEnded) {
        // An end already set (TooLong, Gone) is kept; the rest of the chunks still go to the
        // spectators.
        if (!match.end)
            match.end = WatchEnd::Over;
        return DeliverAll(server, match.id, now);
    }
    const double rate = server.limits.relayBytesPerSecond;
    // A batch refused here leaves a gap that this player's later batches cannot close; only the
    // other player's copy can cover it.
    if (TakeToken(client.relayBytes, rate, 2.0 * rate, now, static_cast<double>(size)))
        AddFrames(server, match, message, now);
}

void TakeWatchRequest(LobbyServer& server, uint32_t id, const LobbyMessage& message, uint32_t now)
{
    if (message.kind == LobbyKind::WatchList)
        return ListMatches(server, id, now);
    // Match id 0 names no match and is ignored.
    if (message.matchId != 0)
        Watch(server, id, message.matchId, now);
}

void StopWatching(LobbyServer& server, uint32_t id)
{
    if (server.clients.at(id).watches != 0)
        Detach(server, id);
}

// Both players gone before the end: the spectators get what is kept, then hear so
// (TickSpectators).
void StopFeeding(LobbyServer& server, uint32_t id)
{
    ServerClient& client = server.clients.at(id);
    const auto found = server.live.find(client.feeds);
    client.feeds = 0;
    if (found == server.live.end())
        return;
    LiveMatch& match = found->second;
    for (uint32_t& feeder : match.feeders) {
        if (feeder == id)
            feeder = 0;
    }
    // Gone is set only when both slots are empty and no end is set; spectators left then drain the
    // kept chunks before they hear it.
    if (match.feeders[0] == 0 && match.feeders[1] == 0 && !match.end)
        match.end = WatchEnd::Gone;
    RemoveIfIdle(server, match.id);
}

void TickSpectators(LobbyServer& server, uint32_t now)
{
    // The watchers are gathered first, because Deliver can detach spectators and erase matches
    // from live.
    std::vector<uint32_t> behind;
    for (const auto& [matchId, match] : server.live) {
        for (uint32_t watcher : match.watchers) {
            // Watchers already caught up are taken too when the match has ended, so they get the
            // end.
            if (server.clients.at(watcher).sentChunks < match.chunks.size() || match.end)
                behind.push_back(watcher);
        }
    }
    for (uint32_t watcher : behind) {
        if (server.clients.at(watcher).watches != 0)
            Deliver(server, watcher, now);
    }
}
