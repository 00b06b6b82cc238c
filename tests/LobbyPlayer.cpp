// lobby_player: a headless player for the tests and the benchmark that reach the
// lobby server through routers. It asks the server for a quick match, an invite
// code or a code's match (or hosts a game its network's LAN GAMES find, or joins
// the first game found so), meets the opponent as the game does, plays a versus
// match of chosen keys at the game's pace (or --speed times as fast), and saves its
// recording. With --watch it watches the first live match the server lists instead,
// as a spectator's game does, and saves the same recording. Or it reads the
// server's archive: the LEADERBOARD's lists, TOP MATCHES, or an archived replay
// into a file. What happens goes to stdout one line at a time:
//   CODE <code>                        the invite code, for the friend
//   MOVED <host>:<port>                the server sent us to another of its ladder, where we were matched
//   MATCHED <slot> <opponent>
//   FOUND <name> <host>:<port>         a game on the network answered the search
//   PLAYING DIRECT|RELAYED <ms>        the first frame ran, this long after MATCHED
//   LISTED <left> <right> <rating> <rating> <minutes>   the live match about to be watched
//   WATCHING <left> <right>            the watched match's start came
//   HASH <frame> <hash>                the match's world after the frame, every HashInterval frames
//   DONE <frames>                      the match was left at the frame asked for, and saved
//   RESULT <result>                    then, how it came out
//   WATCHERS <count>                   a player: how many watch, as it changes
//   END <line>                         the session ended otherwise (exit status 3)
//   STANDING <rank> <name> <rating>[?] <wins>-<losses>-<draws>   a line of the best standings (? provisional)
//   OWN <rank> <name> <rating>[?] <wins>-<losses>-<draws>        the player's own
//   MATCH <id> <left> <right> <winner 0|1|2> <frames>            a match of the player's, or of TOP MATCHES
//   FETCHED <bytes>                    the replay asked for is written whole
// A ranked player (--ranked) then comes back to the server with its key, as the
// game does, uploads its recording (or --upload FILE's bytes) claiming its result
// (or --claim's), and waits for the server's verdict (exit status 0 on either):
//   RATED <rating> <deviation> <change>
//   VOID <rating> <deviation>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "net/Net.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    OnlinePlan plan;
    uint32_t leaveAt = 300;     // the host leaves after this frame
    uint32_t timeoutS = 60;     // the whole run, at most
    std::string replayPath;     // where the recording goes
    uint32_t speed = 1;         // ticks this many times as often as the game's
    bool watch = false;
    std::string uploadPath;     // ranked: the replay to upload instead of the recording
    std::optional<ClaimedWinner> claim;  // ranked: the result to claim instead of the recording's
    bool board = false;         // the archive: the LEADERBOARD's lists
    bool top = false;           // TOP MATCHES
    uint64_t fetch = 0;         // the archived match whose replay goes to replayPath
    std::string key;            // the player's key in hex; random when not given
};

// 64 hex digits into the key; false for anything else.
bool KeyOfHex(const std::string& hex, std::array<uint8_t, PlayerKeySize>& key)
{
    if (hex.size() != 2 * PlayerKeySize || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    for (size_t i = 0; i < PlayerKeySize; ++i)
        key[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return true;
}

std::string replayPath;
// The session's first recording: a rated match's.
std::vector<uint8_t> recorded;
ClaimedWinner recordedWinner = ClaimedWinner::Draw;

void SaveRecording(const MatchLog& log, const MatchResult& result)
{
    std::vector<uint8_t> bytes = EncodeReplay(log, result);
    SealReplay(bytes);
    if (!replayPath.empty())
        WriteReplayFile(replayPath, bytes);
    if (recorded.empty())
        recorded = bytes, recordedWinner = WinnerOf(result);
}

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool Parse(int argc, char** argv, Options& options)
{
    OnlinePlan& plan = options.plan;
    plan.port = DefaultLobbyPort;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--quick")
            plan.way = OnlineWay::QuickMatch;
        else if (arg == "--ranked")
            plan.way = OnlineWay::Ranked;
        else if (arg == "--upload" && hasValue)
            options.uploadPath = argv[++i];
        else if (arg == "--claim" && hasValue) {
            const std::string claim = argv[++i];
            options.claim = claim == "left" ? ClaimedWinner::Left : claim == "right" ? ClaimedWinner::Right : ClaimedWinner::Draw;
        }
        else if (arg == "--invite")
            plan.way = OnlineWay::Invite;
        else if (arg == "--code" && hasValue)
            plan.way = OnlineWay::JoinInvite, plan.code = argv[++i];
        else if (arg == "--host")
            plan.way = OnlineWay::Host;
        else if (arg == "--lan")
            plan.way = OnlineWay::Join;
        else if (arg == "--server" && hasValue)
            plan.host = argv[++i];
        else if (arg == "--port" && hasValue)
            plan.port = static_cast<uint16_t>(std::stoul(argv[++i]));
        else if (arg == "--name" && hasValue)
            plan.name = argv[++i];
        else if (arg == "--frames" && hasValue)
            options.leaveAt = static_cast<uint32_t>(std::stoul(argv[++i]));
        else if (arg == "--timeout" && hasValue)
            options.timeoutS = static_cast<uint32_t>(std::stoul(argv[++i]));
        else if (arg == "--replay" && hasValue)
            options.replayPath = argv[++i];
        else if (arg == "--speed" && hasValue)
            options.speed = std::clamp<uint32_t>(static_cast<uint32_t>(std::stoul(argv[++i])), 1, 100);
        else if (arg == "--watch")
            options.watch = true, plan.way = OnlineWay::QuickMatch;
        else if (arg == "--key" && hasValue)
            options.key = argv[++i];
        else if (arg == "--board")
            plan.way = OnlineWay::Archive, options.board = true;
        else if (arg == "--top")
            plan.way = OnlineWay::Archive, options.top = true;
        else if (arg == "--fetch" && i + 2 < argc)
            plan.way = OnlineWay::Archive, options.fetch = std::stoull(argv[++i]), options.replayPath = argv[++i];
        else
            return false;
    }
    const bool viaLobby = plan.way != OnlineWay::Host && plan.way != OnlineWay::Join;
    return !viaLobby || !plan.host.empty();
}

// The keys held: a new choice every few frames, each player's own.
PlayerInput ChosenInput(const std::string& name, uint32_t frame)
{
    std::mt19937 choice(static_cast<uint32_t>(std::hash<std::string>{}(name)) + frame / 6);
    PlayerInput input;
    input.held = static_cast<uint8_t>(choice() % 32);
    return input;
}

void AddEvent(Session& session, uint8_t meaning)
{
    InputEvent event;
    event.meaning = meaning;
    AddLocalEvent(session.step, event);
}

// Until matched: the lobby's conversation. False with the line when it ends first.
bool FindOpponent(LobbyClient& lobby, const Options& options, Clock::time_point deadline, std::string& line)
{
    std::string error;
    if (!OpenLobby(lobby, options.plan.host, options.plan.port, LobbyHello(options.plan.key, options.plan.name, {}),
                   error))
        return line = error, false;
    bool asked = false;
    bool codeSaid = false;
    while (Clock::now() < deadline) {
        PumpLobby(lobby);
        if (lobby.phase == LobbyPhase::Ready && !asked) {
            RequestPlanned(lobby, options.plan);
            asked = true;
        }
        else if (lobby.phase == LobbyPhase::Ready && lobby.refusal != LobbyRefusal::None)
            return line = LobbyRefusalText(lobby.refusal), false;
        if (lobby.phase == LobbyPhase::Ended)
            return line = lobby.endLine, false;
        if (lobby.phase == LobbyPhase::Matched)
            return true;
        if (!lobby.code.empty() && !codeSaid)
            Say("CODE " + lobby.code), codeSaid = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return line = "TIMEOUT", false;
}

// Hosting on the game's port, answering the network's searches until the opponent comes.
bool HostOnTheNetwork(OnlineMatch& match, const Options& options, Clock::time_point deadline, std::string& line)
{
    if (!OpenSession(match.session, true, "", DefaultPort, line, timeGetTime()))
        return false;
    LanAnswererPtr answerer = StartLanAnswerer(LanSearchPort, options.plan.name, DefaultPort, line);
    if (!answerer)
        return false;
    while (Clock::now() < deadline && match.session.phase < SessionPhase::Playing) {
        PumpLanAnswerer(*answerer, timeGetTime());
        PumpSession(match.session, timeGetTime());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return match.session.phase == SessionPhase::Playing || (line = "TIMEOUT", false);
}

// The first game the network's search finds, joined at its address.
bool JoinFromTheNetwork(OnlineMatch& match, Clock::time_point deadline, std::string& line)
{
    LanSearchPtr search = StartLanSearch(LanSearchPort, LanSearchTargets(), line);
    if (!search)
        return false;
    while (Clock::now() < deadline) {
        PumpLanSearch(*search, timeGetTime());
        const std::vector<LanGame> found = LanGamesFound(*search);
        if (!found.empty()) {
            Say("FOUND " + found[0].name + " " + found[0].host + ":" + std::to_string(found[0].port));
            return OpenSession(match.session, false, found[0].host, found[0].port, line, timeGetTime());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return line = "TIMEOUT", false;
}

// The hashes the match logged since the last said.
void SayHashes(const Game& game, size_t& said)
{
    for (; said < game.log.hashes.size(); ++said) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(game.log.hashes[said]));
        Say("HASH " + std::to_string((said + 1) * HashInterval) + " " + hash);
    }
}

void SayDone(Game& game)
{
    const uint32_t frames = static_cast<uint32_t>(game.log.frames.size());
    FinishMatch(game);
    Say("DONE " + std::to_string(frames));
    Say("RESULT " + DescribeResult(game.finishedResult.value_or(MatchResult{})));
}

std::string StandingLine(const BoardStanding& s)
{
    return std::to_string(s.rank) + " " + s.name + " " + std::to_string(s.rating) + (s.provisional ? "?" : "") + " " +
           std::to_string(s.wins) + "-" + std::to_string(s.losses) + "-" + std::to_string(s.draws);
}

void SayMatches(const std::vector<BoardMatch>& matches)
{
    for (const BoardMatch& m : matches)
        Say("MATCH " + std::to_string(m.id) + " " + m.names[0] + " " + m.names[1] + " " + std::to_string(m.winner) +
            " " + std::to_string(m.frames));
}

// Pumps the lobby until done says so; false with the line when it ends first.
bool PumpUntil(LobbyClient& lobby, Clock::time_point deadline, const std::function<bool()>& done, std::string& line)
{
    while (Clock::now() < deadline) {
        PumpLobby(lobby);
        if (lobby.phase == LobbyPhase::Ended)
            return line = lobby.endLine, false;
        if (!lobby.archive.trouble.empty())
            return line = lobby.archive.trouble, false;
        if (lobby.refusal != LobbyRefusal::None)
            return line = LobbyRefusalText(lobby.refusal), false;
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return line = "TIMEOUT", false;
}

// The archive's lists asked for, then the replay; each said as it came.
int ReadArchive(const Options& options, Clock::time_point deadline)
{
    LobbyClient lobby;
    std::string line;
    const OnlinePlan& plan = options.plan;
    const LobbyArchive& archive = lobby.archive;
    const bool greeted = OpenLobby(lobby, plan.host, plan.port, LobbyHello(plan.key, plan.name, {}), line) &&
                         PumpUntil(lobby, deadline, [&] { return lobby.phase == LobbyPhase::Ready; }, line);
    if (greeted && options.board) {
        RequestLeaderboard(lobby);
        if (PumpUntil(lobby, deadline, [&] { return archive.topDone && archive.own && archive.ownMatchesDone; }, line)) {
            for (const BoardStanding& s : archive.top)
                Say("STANDING " + StandingLine(s));
            Say("OWN " + StandingLine(*archive.own));
            SayMatches(archive.ownMatches);
        }
    }
    if (greeted && line.empty() && options.top) {
        RequestTopMatches(lobby);
        if (PumpUntil(lobby, deadline, [&] { return archive.topMatchesDone; }, line))
            SayMatches(archive.topMatches);
    }
    if (greeted && line.empty() && options.fetch != 0) {
        RequestArchivedReplay(lobby, options.fetch);
        if (PumpUntil(lobby, deadline, [&] { return archive.replayDone; }, line) &&
            !WriteReplayFile(options.replayPath, archive.replay))
            line = "CANNOT WRITE " + options.replayPath;
        if (line.empty())
            Say("FETCHED " + std::to_string(archive.replay.size()));
    }
    if (line.empty())
        return 0;
    Say("END " + line);
    return 3;
}

uint32_t MsSince(Clock::time_point since)
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The match at the game's pace, a tick each 1/60 s; the host leaves after the frame asked for.
int Play(OnlineMatch& match, const Options& options, Clock::time_point deadline)
{
    Session& session = match.session;
    const Clock::time_point matchedAt = Clock::now();
    bool opened = false;
    bool playing = false;
    bool leaving = false;
    size_t hashesSaid = 0;
    uint32_t watchers = 0;
    auto tick = Clock::now();
    while (Clock::now() < deadline) {
        if (session.phase == SessionPhase::Playing && !opened)
            AddEvent(session, MeansNext), opened = true;  // past the opening
        if (session.hosting && !leaving && session.step.nextFrame >= options.leaveAt)
            AddEvent(session, MeansLeave), leaving = true;
        const uint32_t frame = session.phase == SessionPhase::Playing ? session.step.nextFrame : 0;
        StepOnlineMatch(match, ChosenInput(options.plan.name, frame), timeGetTime());
        if (!playing && match.game && session.step.nextFrame > 0) {
            playing = true;
            Say(std::string("PLAYING ") + (LinkRelayed(*session.link) ? "RELAYED " : "DIRECT ") +
                std::to_string(MsSince(matchedAt)));
        }
        if (match.game)
            SayHashes(*match.game, hashesSaid);
        if (session.watchers != watchers)
            watchers = session.watchers, Say("WATCHERS " + std::to_string(watchers));
        if (match.game && LeavingDue(*match.game)) {
            SayDone(*match.game);
            LeaveSession(session);
            return 0;
        }
        if (session.phase == SessionPhase::Ended) {
            Say("END " + session.endLine);
            return 3;
        }
        tick += std::chrono::microseconds(16667 / options.speed);
        std::this_thread::sleep_until(tick);
    }
    Say("END TIMEOUT");
    return 3;
}

// Asks for the list until a match is live, then watches the first one listed.
bool FindMatchToWatch(LobbyClient& lobby, Clock::time_point deadline, std::string& line)
{
    auto asked = Clock::now() - std::chrono::seconds(1);
    while (Clock::now() < deadline) {
        PumpLobby(lobby);
        if (lobby.phase == LobbyPhase::Ended)
            return line = lobby.endLine, false;
        if (lobby.phase == LobbyPhase::Ready && lobby.listed && !lobby.live.empty()) {
            const LiveMatchEntry& entry = lobby.live.front();
            Say("LISTED " + entry.names[0] + " " + entry.names[1] + " " + std::to_string(entry.ratings[0]) + " " +
                std::to_string(entry.ratings[1]) + " " + std::to_string(entry.minutes));
            WatchMatch(lobby, entry);
            return true;
        }
        if (lobby.phase == LobbyPhase::Ready && Clock::now() - asked > std::chrono::milliseconds(500)) {
            RequestWatchList(lobby);
            asked = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return line = "TIMEOUT", false;
}

// The watched match as the frames come, as fast as they come.
int Watch(LobbyClient& lobby, Clock::time_point deadline)
{
    WatchedMatch& watched = lobby.watched;
    std::unique_ptr<Game> game;
    size_t hashesSaid = 0;
    while (Clock::now() < deadline) {
        PumpLobby(lobby);
        if (lobby.phase == LobbyPhase::Ended) {
            Say("END " + lobby.endLine);
            return 3;
        }
        if (watched.started && !game) {
            game = MakeWatchedGame(watched);
            Say("WATCHING " + watched.names[0] + " " + watched.names[1]);
        }
        if (!game && watched.end) {
            Say(std::string("END ") + WatchEndText(*watched.end));
            return 3;
        }
        if (!game) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        StepWatchedMatch(watched, *game, MaxReplayFrames);
        SayHashes(*game, hashesSaid);
        if (WatchedMatchDone(watched, *game)) {
            SayDone(*game);
            return watched.end.value_or(WatchEnd::Over) == WatchEnd::Over ? 0 : 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Say("END TIMEOUT");
    return 3;
}

bool ReadBytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    uint8_t buffer[4096];
    for (size_t got = std::fread(buffer, 1, sizeof buffer, file); got > 0; got = std::fread(buffer, 1, sizeof buffer, file))
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes.size() <= MaxUploadBytes;
}

// After a rated match: back to the server with the same key, the replay up, the verdict awaited.
int Report(const Options& options, const std::string& host, uint16_t port, Clock::time_point deadline)
{
    std::vector<uint8_t> bytes = recorded;
    if (!options.uploadPath.empty() && !(bytes.clear(), ReadBytes(options.uploadPath, bytes)))
        return Say("END CANNOT READ " + options.uploadPath), 3;
    if (bytes.empty())
        return Say("END NOTHING RECORDED"), 3;
    LobbyClient lobby;
    std::string error;
    if (!OpenLobby(lobby, host, port, LobbyHello(options.plan.key, options.plan.name, {}), error))
        return Say("END " + error), 3;
    bool sent = false;
    while (Clock::now() < deadline && lobby.phase != LobbyPhase::Ended) {
        PumpLobby(lobby);
        if (lobby.phase == LobbyPhase::Ready && !sent) {
            UploadRatedReplay(lobby, bytes, options.claim.value_or(recordedWinner));
            sent = true;
            lobby.standing.reset();  // the Welcome's: the verdict's is awaited
        }
        if (sent && lobby.standing && lobby.standing->verdict != RatedVerdict::None) {
            const LobbyMessage& standing = *lobby.standing;
            char line[128];
            if (standing.verdict == RatedVerdict::Counted)
                std::snprintf(line, sizeof line, "RATED %.2f %.2f %+.2f", standing.rating, standing.deviation, standing.change);
            else
                std::snprintf(line, sizeof line, "VOID %.2f %.2f", standing.rating, standing.deviation);
            return Say(line), 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Say("END " + (lobby.phase == LobbyPhase::Ended ? lobby.endLine : std::string("TIMEOUT"))), 3;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: lobby_player --server HOST [--port P] --name NAME (--quick | --invite | --code CODE)\n"
                     "       lobby_player --name NAME (--host | --lan)\n"
                     "       lobby_player --server HOST [--port P] --name NAME --watch\n"
                     "       lobby_player --server HOST [--port P] --name NAME [--board] [--top] [--fetch ID FILE]\n"
                     "       ... [--frames N] [--speed N] [--timeout S] [--replay FILE] [--key HEX]\n"
                     "       --ranked [--upload FILE] [--claim left|right|draw]\n");
        return 2;
    }
    std::random_device random;
    for (uint8_t& b : options.plan.key)
        b = static_cast<uint8_t>(random());
    if (!options.key.empty() && !KeyOfHex(options.key, options.plan.key)) {
        std::fprintf(stderr, "lobby_player: --key takes %zu hex digits\n", 2 * PlayerKeySize);
        return 2;
    }
    replayPath = options.replayPath;
    MatchRecorded = SaveRecording;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutS);
    if (options.plan.way == OnlineWay::Archive)
        return ReadArchive(options, deadline);
    std::string line;
    OnlineMatch match;
    if (options.plan.way == OnlineWay::Host || options.plan.way == OnlineWay::Join) {
        const bool met = options.plan.way == OnlineWay::Host ? HostOnTheNetwork(match, options, deadline, line)
                                                             : JoinFromTheNetwork(match, deadline, line);
        if (!met) {
            Say("END " + line);
            return 3;
        }
        return Play(match, options, deadline);
    }
    LobbyClient lobby;
    if (options.watch) {
        if (!OpenLobby(lobby, options.plan.host, options.plan.port, LobbyHello(options.plan.key, options.plan.name, {}),
                       line) ||
            !FindMatchToWatch(lobby, deadline, line)) {
            Say("END " + line);
            return 3;
        }
        return Watch(lobby, deadline);
    }
    if (!FindOpponent(lobby, options, deadline, line)) {
        Say("END " + line);
        return 3;
    }
    // The match runs on the server that matched us, and its replay goes back there.
    const std::string host = lobby.host;
    const uint16_t port = lobby.port;
    if (lobby.redirects > 0)
        Say("MOVED " + host + ":" + std::to_string(port));
    Say("MATCHED " + std::to_string(lobby.match->slot) + " " + lobby.match->name);
    match.names = MatchedNames(lobby);
    OpenLobbySession(match.session, std::move(lobby.link), *lobby.match, timeGetTime());
    const int status = Play(match, options, deadline);
    if (options.plan.way != OnlineWay::Ranked)
        return status;
    if (match.game)
        FinishMatch(*match.game);  // recorded now, if it was not yet
    match.session.link.reset();
    return Report(options, host, port, deadline);
}
