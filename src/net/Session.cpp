// A session over one link: the joiner says hello, the host checks it, measures
// the round trip with a few probes, chooses the seed and the input delay, and
// both run the lockstep. Whatever ends it leaves one line to show.
#include <algorithm>

#include "net/Net.h"

namespace {

constexpr size_t Probes = 3;        // in the handshake
constexpr size_t KeptRoundTrips = 5;  // the latest, for the delay of the next match
constexpr uint32_t ProbeIntervalMs = 1000;
constexpr uint32_t MaxEventsPerPump = 256;
const char* const NotRespondingLine = "OPPONENT NOT RESPONDING";

void End(Session& session, const std::string& line)
{
    if (session.phase == SessionPhase::Ended)
        return;
    session.phase = SessionPhase::Ended;
    session.endLine = line;
}

void SendProbe(Session& session, uint32_t now)
{
    Packet ping;
    ping.kind = PacketKind::Ping;
    ping.stamp = now;
    SendReliable(*session.link, EncodePacket(ping));
}

void Begin(Session& session, uint32_t seed, uint32_t delay)
{
    session.start = OnlineMatchStart(seed, GameSettings.iterations);
    const uint32_t dropped = session.step.malformed;
    session.step = StartLockstep(session.hosting ? 0 : 1, delay);
    session.step.malformed = dropped;
    session.phase = SessionPhase::Playing;
}

// Inputs may overtake the start they follow: those are dropped, not counted.
void TakeInputs(Session& session, const Packet& packet)
{
    if (packet.kind != PacketKind::Inputs)
        ++session.step.malformed;
    else if (session.phase == SessionPhase::Playing)
        ReceiveInputs(session.step, packet);
}

// The host's side of the handshake: a hello, then the probes, then the start.
void HostTakes(Session& session, const Packet& packet, uint32_t now)
{
    if (packet.kind == PacketKind::Hello && session.phase == SessionPhase::Connecting) {
        session.refusal = CheckHello(packet);
        if (session.refusal != Refusal::None) {
            RefusePeer(*session.link, session.refusal);
            return End(session, RefusalText(session.refusal));
        }
        session.phase = SessionPhase::Measuring;
        return SendProbe(session, now);
    }
    if (packet.kind == PacketKind::Pong && session.phase == SessionPhase::Measuring) {
        session.roundTrips.push_back(now - packet.stamp);
        if (session.roundTrips.size() < Probes)
            return SendProbe(session, now);
        std::sort(session.roundTrips.begin(), session.roundTrips.end());
        Packet start;
        start.kind = PacketKind::Start;
        start.seed = session.seed ? *session.seed : NewSeed();
        start.delay = InputDelayFor(session.roundTrips[Probes / 2]);
        SendReliable(*session.link, EncodePacket(start));
        return Begin(session, start.seed, start.delay);
    }
    TakeInputs(session, packet);
}

void JoinerTakes(Session& session, const Packet& packet)
{
    // A rated match is played from the lobby's seed: a host that chose another is refused.
    if (packet.kind == PacketKind::Start && session.seed && packet.seed != *session.seed) {
        session.refusal = Refusal::Rules;
        RefusePeer(*session.link, session.refusal);
        return End(session, RefusalText(session.refusal));
    }
    if (packet.kind == PacketKind::Start && session.phase == SessionPhase::Connecting)
        return Begin(session, packet.seed, packet.delay);
    TakeInputs(session, packet);
}

// A frame just ran: its hash goes out when the match logged one, and a hash of the
// peer's that differed ends the session.
void AfterFrame(OnlineMatch& match)
{
    const MatchLog& log = match.game->log;
    const size_t frames = log.frames.size();
    if (frames > 0 && frames % HashInterval == 0 && log.hashes.size() == frames / HashInterval)
        NoteHash(match.session.step, static_cast<uint32_t>(frames), log.hashes.back());
}

// A new match on this side takes the delay of the round trips measured lately. Each
// side schedules its own input as far ahead as its delay says: the frames are
// numbered, so the two need not agree once the first frames are past.
void NoteNewMatch(OnlineMatch& match)
{
    const size_t frames = match.game->log.frames.size();
    std::vector<uint32_t> trips = match.session.roundTrips;
    if (frames < match.loggedFrames && !trips.empty()) {
        std::nth_element(trips.begin(), trips.begin() + trips.size() / 2, trips.end());
        match.session.step.delay = InputDelayFor(trips[trips.size() / 2]);
    }
    match.loggedFrames = frames;
}

// The next frame, when both sides' inputs for it are known; true when it ran.
bool RunNextFrame(OnlineMatch& match)
{
    FrameInput input;
    if (!TakeFrame(match.session.step, input))
        return false;
    FeedFrame(match, input);
    StepGame(*match.game, std::move(input));
    if (match.actOnReport)
        match.actOnReport(*match.game);
    else
        match.game->report = {};
    AfterFrame(match);
    NoteNewMatch(match);
    return true;
}

// The peer left on purpose, after sending its input for every frame it ran: this
// side runs the frames it holds both inputs for, up to the match's own leave when
// both left together, so that the two recordings hold the same frames.
void RunFramesBeforeLeave(OnlineMatch& match)
{
    const Lockstep& step = match.session.step;
    for (size_t n = 0; n < InputWindow + MaxInputDelay && !LeavingDue(*match.game) && !Waiting(step); ++n)
        RunNextFrame(match);
}

// The names join the log, which keeps them through every RETRY of the Game.
void BeginMatch(OnlineMatch& match)
{
    const MatchStart& start = match.session.start;
    if (match.makeGame) {
        match.game = match.makeGame(start);
    } else {
        match.game = std::make_unique<Game>();
        match.game->scriptedStart = start;
        StartGame(*match.game, start.mode, LiveStart{});
    }
    match.game->log.names = match.names;
    StartMatchFeed(match);
}

void NoteConnected(Session& session, uint32_t now)
{
    session.connected = true;
    session.connectedAt = now;
    session.lastHeard = now;
}

// Hosting, a stranger's first packet: a Hello makes it the opponent (checked as
// any Hello is), anything else cuts it off and the hosting goes on waiting.
void MeetStranger(Session& session, const LinkEvent& event, uint32_t now)
{
    Packet packet;
    if (!DecodePacket(event.bytes.data(), event.bytes.size(), packet) || packet.kind != PacketKind::Hello ||
        session.phase != SessionPhase::Connecting)
        return DropStranger(*session.link, event.stranger);
    ChooseStranger(*session.link, event.stranger);
    NoteConnected(session, now);
    HostTakes(session, packet, now);
}

void Take(Session& session, const LinkEvent& event, uint32_t now)
{
    if (event.kind == LinkEventKind::Connected && !event.lobby) {
        NoteConnected(session, now);
        SendReliable(*session.link, EncodePacket(ThisHello()));
        return;
    }
    if (event.lobby)
        return TakeLobbyNews(session, event.bytes);  // the match goes on without the lobby server
    if (event.stranger != 0)
        return MeetStranger(session, event, now);
    if (event.lost)
        return End(session, "CONNECTION LOST");
    if (event.kind == LinkEventKind::Disconnected) {
        session.refusal = event.refusal;
        session.peerLeft = event.refusal == Refusal::None && session.connected;
        if (event.refusal != Refusal::None)
            return End(session, RefusalText(event.refusal));
        return End(session, session.connected ? "OPPONENT LEFT" : "NO ANSWER FROM THE HOST");
    }
    session.lastHeard = now;
    Packet packet;
    if (!DecodePacket(event.bytes.data(), event.bytes.size(), packet)) {
        ++session.step.malformed;
        return;
    }
    // Either side probes the round trip while playing, for the delay of the next match.
    if (packet.kind == PacketKind::Ping) {
        Packet pong = packet;
        pong.kind = PacketKind::Pong;
        return SendReliable(*session.link, EncodePacket(pong));
    }
    if (packet.kind == PacketKind::Pong && session.phase == SessionPhase::Playing) {
        session.roundTrips.push_back(now - packet.stamp);
        if (session.roundTrips.size() > KeptRoundTrips)
            session.roundTrips.erase(session.roundTrips.begin());
        return;
    }
    if (session.hosting)
        HostTakes(session, packet, now);
    else
        JoinerTakes(session, packet);
}

}  // namespace

bool OpenSession(Session& session, bool hosting, const std::string& host, uint16_t port, std::string& error,
                 uint32_t now)
{
    session.hosting = hosting;
    session.link = hosting ? HostLink(port, error) : JoinLink(host, port, error);
    session.lastHeard = now;
    return session.link != nullptr;
}

void OpenLobbySession(Session& session, LinkPtr link, const LobbyMessage& matched, uint32_t now)
{
    session.hosting = matched.slot == 0;
    session.matchedByLobby = true;
    if (matched.ranked)
        session.seed = matched.seed;
    MeetOpponent(*link, matched);
    session.link = std::move(link);
    session.lastHeard = now;
}

void PumpSession(Session& session, uint32_t now)
{
    for (uint32_t i = 0; i < MaxEventsPerPump && session.phase != SessionPhase::Ended; ++i) {
        const LinkEvent event = PollLink(*session.link);
        if (event.kind == LinkEventKind::None)
            break;
        Take(session, event, now);
    }
    const bool waitsForever = session.hosting && !session.connected && !session.matchedByLobby;
    if (!waitsForever && session.phase != SessionPhase::Ended && now - session.lastHeard > SilenceLimitMs)
        End(session, session.connected ? "CONNECTION LOST"
                     : session.hosting ? "NO ANSWER FROM THE OPPONENT"
                                       : "NO ANSWER FROM THE HOST");
    // A peer that answers probes but never finishes the handshake is not responding either.
    if (session.connected && session.phase < SessionPhase::Playing && now - session.connectedAt > StallLimitMs)
        End(session, NotRespondingLine);
    if (session.phase != SessionPhase::Playing)
        return;
    const std::vector<uint8_t> inputs = EncodePacket(OutgoingInputs(session.step));
    for (uint32_t copy = 0; copy < InputsCopies; ++copy)
        SendUnreliable(*session.link, inputs);
    if (now - session.lastProbe >= ProbeIntervalMs) {
        session.lastProbe = now;
        SendProbe(session, now);
    }
}

bool ParsePort(const std::string& digits, uint16_t& port)
{
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(digits);
    port = static_cast<uint16_t>(value);
    return value >= 1 && value <= 65535;
}

bool ParseAddress(const std::string& text, std::string& host, uint16_t& port, uint16_t defaultPort)
{
    const size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    port = defaultPort;
    return !host.empty() && (colon == std::string::npos || ParsePort(text.substr(colon + 1), port));
}

void StepOnlineMatch(OnlineMatch& match, const PlayerInput& local, uint32_t now)
{
    Session& session = match.session;
    if (session.phase == SessionPhase::Ended)
        return;
    PumpSession(session, now);
    if (session.phase == SessionPhase::Playing && !match.game)
        BeginMatch(match);
    if (!match.game)
        return;
    if (session.peerLeft)
        RunFramesBeforeLeave(match);
    if (session.phase == SessionPhase::Playing) {
        while (ScheduleLocal(session.step, local)) {
        }  // several frames when the delay has just grown
        const bool ran = RunNextFrame(match);
        if (ran || !match.waiting)
            match.waitingSince = now;
        match.waiting = !ran;
        // The peer's probes keep the link alive, not the match: inputs late this long end it.
        if (match.waiting && now - match.waitingSince > StallLimitMs)
            End(session, NotRespondingLine);
        if (session.step.desynced)
            End(session, "OUT OF SYNC AT FRAME " + std::to_string(session.step.desyncMatchFrame));
    }
    FeedSpectators(match, now);
    // The recording so far is saved as the session ends, whatever ended it.
    if (session.phase == SessionPhase::Ended)
        FinishMatch(*match.game);
}

bool ShowsWaiting(const OnlineMatch& match, uint32_t now)
{
    return match.waiting && now - match.waitingSince > StallNoticeMs;
}

// Leaving waits in the lockstep like any input, and a stalled lockstep never takes
// it: M, or confirming an open menu's RETURN TO MAIN MENU, leaves here at once.
bool LeaveStalledMatch(OnlineMatch& match, const InputEvent& event, uint32_t now)
{
    if (!match.game || match.session.phase != SessionPhase::Playing || !ShowsWaiting(match, now) ||
        event.kind != InputEventKind::Key)
        return false;
    const Game& game = *match.game;
    const bool menuReturns = (game.paused || game.resultsShown) && game.menuCursor == ReturnToMainMenuEntry;
    if ((event.meaning & MeansLeave) == 0 && !((event.meaning & MeansNext) && menuReturns))
        return false;
    FeedSpectators(match, now, true);
    LeaveSession(match.session);
    End(match.session, "");
    FinishMatch(*match.game);
    return true;
}

// Our input for every frame we ran goes reliably ahead of the leave, which ENet sends
// only once everything reliable before it has arrived: the peer can run those frames.
void LeaveSession(Session& session)
{
    if (!session.link)
        return;
    if (session.phase == SessionPhase::Playing)
        SendReliable(*session.link, EncodePacket(OutgoingInputs(session.step)));
    LeaveLink(*session.link);
}
