// Spectators of lobby matches: what a player feeds the lobby server, and a
// spectator's side: the list, the watched match's start and frames, and running
// them a few seconds behind the players.
#include <algorithm>

#include "net/Net.h"

namespace {

bool Feeds(const OnlineMatch& match)
{
    return match.session.matchedByLobby && match.session.link && match.game;
}

void SendFrames(OnlineMatch& match)
{
    MatchFeed& feed = match.feed;
    if (feed.pending.empty())
        return;
    for (const std::vector<uint8_t>& message : EncodeWatchFrames(feed.sent, feed.pending))
        SendToLobby(*match.session.link, message);
    feed.sent += static_cast<uint32_t>(feed.pending.size());
    feed.pending.clear();
}

std::vector<uint8_t> Bare(LobbyKind kind)
{
    LobbyMessage message;
    message.kind = kind;
    return EncodeLobbyMessage(message);
}

void EndWatching(WatchedMatch& watched, WatchEnd end)
{
    if (!watched.end)
        watched.end = end;
}

void TakeFrames(WatchedMatch& watched, const LobbyMessage& m)
{
    // Frames before the start, out of order or beyond what a replay holds: the server is not to be followed.
    if (!watched.started || m.firstFrame != watched.received ||
        watched.received + m.frames.size() > MaxReplayFrames)
        return EndWatching(watched, WatchEnd::NoMatch);
    watched.received += static_cast<uint32_t>(m.frames.size());
    for (const FrameInput& frame : m.frames)
        watched.arriving.push_back(frame);
}

void RunOne(WatchedMatch& watched, Game& game, const std::function<void(Game&)>& act)
{
    StepGame(game, std::move(watched.arriving.front()));
    watched.arriving.pop_front();
    if (act)
        act(game);
    else
        game.report = {};
}

}  // namespace

// Both players feed the server the same frames, and it keeps whichever comes
// first: the match stays watchable when one player's link to the server fails,
// at the price of a few hundred bytes a second more from each player.
void StartMatchFeed(OnlineMatch& match)
{
    if (!Feeds(match) || match.feed.started)
        return;
    match.feed = MatchFeed{};
    match.feed.started = true;
    match.feed.lastSent = timeGetTime();
    LobbyMessage start;
    start.kind = LobbyKind::WatchStart;
    start.seed = match.session.start.seed;
    start.iterations = match.session.start.iterations;
    start.slot = static_cast<uint8_t>(match.session.step.localSlot);
    SendToLobby(*match.session.link, EncodeLobbyMessage(start));
}

void FeedFrame(OnlineMatch& match, const FrameInput& frame)
{
    if (match.feed.started && !match.feed.ended)
        match.feed.pending.push_back(frame);
}

void FeedSpectators(OnlineMatch& match, uint32_t now, bool over)
{
    MatchFeed& feed = match.feed;
    if (!feed.started || feed.ended || !Feeds(match))
        return;
    over = over || LeavingDue(*match.game) || match.session.phase == SessionPhase::Ended;
    if (!over && now - feed.lastSent < FeedEveryMs)
        return;
    feed.lastSent = now;
    SendFrames(match);
    if (!over)
        return;
    feed.ended = true;
    SendToLobby(*match.session.link, Bare(LobbyKind::WatchEnded));
}

void TakeLobbyNews(Session& session, const std::vector<uint8_t>& bytes)
{
    LobbyMessage message;
    if (DecodeLobbyMessage(bytes.data(), bytes.size(), message) && message.kind == LobbyKind::Watchers)
        session.watchers = message.watchers;
}

void RequestWatchList(LobbyClient& client)
{
    if (client.phase != LobbyPhase::Ready)
        return;
    client.listed = false;
    SendToLobby(*client.link, Bare(LobbyKind::WatchList));
}

// A match played on another server of the ladder is watched there: the client
// goes, and asks for it once welcomed.
void WatchMatch(LobbyClient& client, const LiveMatchEntry& entry)
{
    if (client.phase != LobbyPhase::Ready)
        return;
    client.watched = WatchedMatch{};
    client.watched.id = entry.id;
    if (entry.server.ip != 0)
        return MoveLobby(client, entry.server);
    SendWatch(client, entry.id);
}

void SendWatch(LobbyClient& client, uint32_t id)
{
    LobbyMessage watch;
    watch.kind = LobbyKind::Watch;
    watch.matchId = id;
    SendToLobby(*client.link, EncodeLobbyMessage(watch));
}

void StopWatching(LobbyClient& client)
{
    if (client.watched.id != 0 && client.phase == LobbyPhase::Ready)
        SendToLobby(*client.link, Bare(LobbyKind::Watch));
    client.watched = WatchedMatch{};
}

// News of a match not asked for (the one watched before) is dropped.
void TakeWatchNews(LobbyClient& client, const LobbyMessage& m)
{
    WatchedMatch& watched = client.watched;
    if (m.kind == LobbyKind::WatchList) {
        client.live = m.live;
        client.listed = true;
    } else if (m.kind == LobbyKind::WatchStart && m.matchId == watched.id && watched.id != 0 && !watched.started) {
        watched.started = true;
        watched.start = OnlineMatchStart(m.seed, m.iterations);
        watched.names = m.players;
    } else if (m.kind == LobbyKind::WatchFrames && watched.id != 0 && !watched.end) {
        TakeFrames(watched, m);
    } else if (m.kind == LobbyKind::WatchEnded && watched.id != 0) {
        EndWatching(watched, m.watchEnd);
    }
}

std::unique_ptr<Game> MakeWatchedGame(const WatchedMatch& watched)
{
    auto game = std::make_unique<Game>();
    game->scriptedStart = watched.start;
    StartGame(*game, watched.start.mode, LiveStart{});
    game->log.names = watched.names;
    return game;
}

uint32_t StepWatchedMatch(WatchedMatch& watched, Game& game, uint32_t maxFast, const std::function<void(Game&)>& act)
{
    const size_t behind = watched.end ? 0 : WatchBehindFrames;
    const size_t ahead = watched.arriving.size() > behind ? watched.arriving.size() - behind : 0;
    const size_t count = ahead > FramesPerSecond ? std::min<size_t>(ahead, maxFast) : std::min<size_t>(ahead, 1);
    uint32_t ran = 0;
    for (; ran < count && !LeavingDue(game); ++ran)
        RunOne(watched, game, count > 1 ? std::function<void(Game&)>{} : act);
    return ran;
}

bool WatchedMatchDone(const WatchedMatch& watched, const Game& game)
{
    return LeavingDue(game) || (watched.end && watched.arriving.empty());
}
