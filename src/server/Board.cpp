// The archive's answers: the LEADERBOARD (the best standings, the asker's own and
// its last matches), TOP MATCHES, and an archived match's replay, a chunk for each
// request of the client, so that what goes out never runs ahead of what it takes.
#include <algorithm>
#include <cmath>

#include "server/Server.h"

namespace {

// Only queues the message: it is encoded now and goes out later with the rest of server.out, in
// the order it was added.
void Send(LobbyServer& server, uint32_t id, const LobbyMessage& message)
{
    server.out.push_back({id, EncodeLobbyMessage(message), false});
}

LobbyMessage MessageOf(LobbyKind kind)
{
    LobbyMessage message;
    message.kind = kind;
    return message;
}

// Clamps a 64-bit count into 0..UINT32_MAX, so a negative rank becomes 0 and 5000000000 becomes
// 4294967295.
uint32_t Count(int64_t n)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(n, 0, UINT32_MAX));
}

// NaN and infinities give 0. Any other rating is rounded to the nearest whole number and clamped
// to 0..100000, so 1523.6 gives 1524 and -20 gives 0.
uint32_t Rounded(double rating)
{
    return std::isfinite(rating) ? static_cast<uint32_t>(std::clamp(std::lround(rating), 0L, 100000L)) : 0;
}

BoardStanding LineOf(const Standing& s)
{
    // Rank, wins, losses and draws go through Count, the rating through Rounded. The provisional
    // mark comes from the deviation through Provisional.
    return {Count(s.rank), s.name, Rounded(s.rating.rating), Provisional(s.rating),
            Count(s.wins), Count(s.losses), Count(s.draws)};
}

BoardMatch LineOf(const ArchivedMatch& m)
{
    return {static_cast<uint64_t>(m.id), m.names, {Rounded(m.ratings[0]), Rounded(m.ratings[1])},
            static_cast<uint8_t>(m.winner), m.frames, m.playedAt};
}

// A list in parts of BoardLinesPerMessage lines, the last one marked; an empty list is one empty last part.
template <typename Line, typename Record>
void SendList(LobbyServer& server, uint32_t id, LobbyMessage part, std::vector<Line> LobbyMessage::*lines,
              const std::vector<Record>& records)
{
    size_t at = 0;
    do {
        // Each pass takes up to BoardLinesPerMessage records and clears the lines the previous
        // pass left in the reused part. With 2N+1 records and N lines a part, three parts of N, N
        // and 1 lines go out, and only the third is marked last. The do-while still sends one part
        // when there are no records.
        const size_t end = std::min(records.size(), at + BoardLinesPerMessage);
        (part.*lines).clear();
        for (; at < end; ++at)
            (part.*lines).push_back(LineOf(records[at]));
        part.last = at == records.size();
        Send(server, id, part);
    } while (!part.last);
}

// The kept list, or the store's anew once it is BoardCacheMs old.
template <typename Record, typename Fetch>
const std::vector<Record>& Cached(std::vector<Record>& kept, uint32_t& at, bool& valid, uint32_t now, Fetch fetch)
{
    // A first call always fetches, because valid starts false. The unsigned subtraction still
    // measures the age correctly after the millisecond clock wraps past 2^32. An empty list from a
    // missing store is kept like any other.
    if (!valid || now - at >= BoardCacheMs) {
        kept = fetch();
        at = now;
        valid = true;
    }
    return kept;
}

// A player the store does not know (or no store) stands unranked under its name.
BoardStanding OwnLine(LobbyServer& server, const ServerClient& client)
{
    Standing standing;
    standing.name = client.name;
    // With no store, the default standing under the client's name is used. A failed lookup resets
    // the standing to its defaults and puts the name back, so the line shows those defaults under
    // that name.
    if (server.store != nullptr && !FindStanding(*server.store, client.key, standing)) {
        standing = Standing();
        standing.name = client.name;
    }
    return LineOf(standing);
}

void Leaderboard(LobbyServer& server, uint32_t id, uint32_t now)
{
    BoardCache& cache = server.board;
    // The top list is kept in server.board for all clients, so requests within BoardCacheMs of a
    // fetch read no store. The player's own line and matches below are read anew on every request.
    const std::vector<Standing>& top = Cached(cache.top, cache.topAt, cache.topKept, now, [&] {
        return server.store ? TopStandings(*server.store, BoardTopCount) : std::vector<Standing>{};
    });
    // The reply is the Standings parts, then one OwnStanding message marked last, then the
    // player's Matches parts.
    SendList(server, id, MessageOf(LobbyKind::Standings), &LobbyMessage::standings, top);
    const ServerClient& client = server.clients.at(id);
    LobbyMessage own = MessageOf(LobbyKind::OwnStanding);
    own.standings = {OwnLine(server, client)};
    own.last = true;
    Send(server, id, own);
    const std::vector<ArchivedMatch> matches =
        server.store ? PlayerMatches(*server.store, client.key, BoardOwnMatches) : std::vector<ArchivedMatch>{};
    SendList(server, id, MessageOf(LobbyKind::Matches), &LobbyMessage::matches, matches);
}

void TopMatchList(LobbyServer& server, uint32_t id, uint32_t now)
{
    BoardCache& cache = server.board;
    const std::vector<ArchivedMatch>& best =
        Cached(cache.topMatches, cache.topMatchesAt, cache.topMatchesKept, now, [&] {
            return server.store ? TopMatches(*server.store, BoardTopPlayers, BoardTopMatchCount)
                                : std::vector<ArchivedMatch>{};
        });
    LobbyMessage part = MessageOf(LobbyKind::Matches);
    // Marks these Matches parts as the top list, unlike the player's own matches, which
    // Leaderboard sends with the message's default list.
    part.list = BoardList::Top;
    SendList(server, id, part, &LobbyMessage::matches, best);
}

void Refuse(LobbyServer& server, uint32_t id, uint64_t matchId, ReplayRefusal refusal)
{
    LobbyMessage no = MessageOf(LobbyKind::NoReplay);
    no.matchId = matchId;
    no.replayRefusal = refusal;
    Send(server, id, no);
}

void SendChunk(LobbyServer& server, uint32_t id)
{
    ServerClient& client = server.clients.at(id);
    // Takes the rest of the replay, up to ReplayChunkSize. The rest is never zero here:
    // StartDownload refuses empty replays, and the download ends once everything is sent.
    const size_t size = std::min(ReplayChunkSize, client.download.size() - client.downloadSent);
    LobbyMessage chunk = MessageOf(LobbyKind::ReplayChunk);
    chunk.matchId = client.downloadId;
    chunk.offset = client.downloadSent;
    chunk.total = static_cast<uint32_t>(client.download.size());
    chunk.payload.assign(client.download.begin() + client.downloadSent,
                         client.download.begin() + client.downloadSent + size);
    Send(server, id, chunk);
    client.downloadSent += static_cast<uint32_t>(size);
    // After the last chunk the download ends at once. A further request at that offset then finds
    // downloadId 0 and is refused.
    if (client.downloadSent == client.download.size())
        EndDownload(server, client);
}

// A new download: one per client, MaxReplayDownloads in all, a replay the archive keeps.
void StartDownload(LobbyServer& server, uint32_t id, uint64_t matchId)
{
    ServerClient& client = server.clients.at(id);
    // downloadId 0 means no download is running. That is also why matchId 0 is refused below.
    if (client.downloadId != 0)
        return Refuse(server, id, matchId, ReplayRefusal::Busy);
    if (server.downloads >= MaxReplayDownloads)
        return Refuse(server, id, matchId, ReplayRefusal::Full);
    std::vector<uint8_t> replay;
    // The checks run in order: no store, id 0, an id too large for the store's int64_t, an unknown
    // match, an empty replay, or one over MaxDownloadBytes. Each one refuses the request as
    // Unknown. Busy and Full are checked before this, so those refusals cost no read.
    if (server.store == nullptr || matchId == 0 || matchId > uint64_t{INT64_MAX} ||
        !ArchivedReplay(*server.store, static_cast<int64_t>(matchId), replay) || replay.empty() ||
        replay.size() > MaxDownloadBytes)
        return Refuse(server, id, matchId, ReplayRefusal::Unknown);
    client.downloadId = matchId;
    client.download = std::move(replay);
    client.downloadSent = 0;
    ++server.downloads;
    // The first chunk goes out at once. Each later chunk waits for a request at the offset the
    // sent bytes reach.
    SendChunk(server, id);
}

// The next chunk of the download running, asked for at the offset it ends at; any
// other offset ends the download.
void ContinueDownload(LobbyServer& server, uint32_t id, const LobbyMessage& message)
{
    ServerClient& client = server.clients.at(id);
    // The request must name the running download and ask for the offset where the sent bytes end.
    // After a first chunk of N bytes, only offset N continues. Anything else ends any running
    // download and refuses.
    if (client.downloadId != message.matchId || client.downloadId == 0 || client.downloadSent != message.offset) {
        EndDownload(server, client);
        return Refuse(server, id, message.matchId, ReplayRefusal::Unknown);
    }
    SendChunk(server, id);
}

}  // namespace

// ArchiveRequest treats any kind other than the first two as a replay request, so only these three
// kinds may be passed to it.
bool IsArchiveRequest(LobbyKind kind)
{
    return kind == LobbyKind::BoardRequest || kind == LobbyKind::TopMatchesRequest ||
           kind == LobbyKind::ReplayRequest;
}

void ArchiveRequest(LobbyServer& server, uint32_t id, const LobbyMessage& message, uint32_t now)
{
    // Continuing requests skip the rate limit, so a download moves at the pace of its client's
    // requests. A replay request at offset 0 starts a new download and is rate-limited.
    if (message.kind == LobbyKind::ReplayRequest && message.offset > 0)
        return ContinueDownload(server, id, message);
    const double rate = server.limits.requestsPerSecond;
    // Each client has its own requests state, so one client's requests never use up another's
    // allowance. A refused request gets only the Declined reply.
    if (!TakeToken(server.clients.at(id).requests, rate, 2.0 * rate, now)) {
        LobbyMessage declined = MessageOf(LobbyKind::Declined);
        declined.refusal = LobbyRefusal::RateLimited;
        return Send(server, id, declined);
    }
    if (message.kind == LobbyKind::BoardRequest)
        Leaderboard(server, id, now);
    else if (message.kind == LobbyKind::TopMatchesRequest)
        TopMatchList(server, id, now);
    else
        StartDownload(server, id, message.matchId);
}

void EndDownload(LobbyServer& server, ServerClient& client)
{
    // Returns early when no download is running, so server.downloads drops only once per download,
    // even if this is called again.
    if (client.downloadId == 0)
        return;
    --server.downloads;
    client.downloadId = 0;
    client.download = {};
    client.downloadSent = 0;
}
