// lobby_player: a headless player for the tests and the benchmark that reach the
// lobby server through routers. It asks the server for a quick match, an invite
// code or a code's match (or hosts a game its network's LAN GAMES find, or joins
// the first game found so), meets the opponent as the game does, plays a versus
// match of chosen keys at the game's pace, and saves its recording. Or it reads the
// server's archive: the LEADERBOARD's lists, TOP MATCHES, or an archived replay
// into a file. What happens goes to stdout one line at a time:
//   CODE <code>                        the invite code, for the friend
//   MATCHED <slot> <opponent>
//   FOUND <name> <host>:<port>         a game on the network answered the search
//   PLAYING DIRECT|RELAYED <ms>        the first frame ran, this long after MATCHED
//   DONE <frames>                      the match was left at the frame asked for, and saved
//   END <line>                         the session ended otherwise (exit status 3)
//   STANDING <rank> <name> <rating>[?] <wins>-<losses>-<draws>   a line of the best standings (? provisional)
//   OWN <rank> <name> <rating>[?] <wins>-<losses>-<draws>        the player's own
//   MATCH <id> <left> <right> <winner 0|1|2> <frames>            a match of the player's, or of TOP MATCHES
//   FETCHED <bytes>                    the replay asked for is written whole
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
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

void SaveRecording(const MatchLog& log, const MatchResult& result)
{
    std::vector<uint8_t> bytes = EncodeReplay(log, result);
    SealReplay(bytes);
    if (!replayPath.empty())
        WriteReplayFile(replayPath, bytes);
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
        if (match.game && LeavingDue(*match.game)) {
            const uint32_t frames = static_cast<uint32_t>(match.game->log.frames.size());
            FinishMatch(*match.game);
            LeaveSession(session);
            Say("DONE " + std::to_string(frames));
            return 0;
        }
        if (session.phase == SessionPhase::Ended) {
            Say("END " + session.endLine);
            return 3;
        }
        tick += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(tick);
    }
    Say("END TIMEOUT");
    return 3;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: lobby_player --server HOST [--port P] --name NAME (--quick | --invite | --code CODE)\n"
                     "       lobby_player --name NAME (--host | --lan)\n"
                     "       lobby_player --server HOST [--port P] --name NAME [--board] [--top] [--fetch ID FILE]\n"
                     "       ... [--frames N] [--timeout S] [--replay FILE] [--key HEX]\n");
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
    if (!FindOpponent(lobby, options, deadline, line)) {
        Say("END " + line);
        return 3;
    }
    Say("MATCHED " + std::to_string(lobby.match->slot) + " " + lobby.match->name);
    match.names = MatchedNames(lobby);
    OpenLobbySession(match.session, std::move(lobby.link), *lobby.match, timeGetTime());
    return Play(match, options, deadline);
}
