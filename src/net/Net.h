// Online versus: two machines run the same match in lockstep, each sending its
// player's input for frames a few ahead, over one ENet peer. The packets and the
// lockstep schedule are plain logic (Packets.cpp, Lockstep.cpp); ENet is called
// only in Link.cpp; Session.cpp joins them; OnlineScene.cpp is the scene.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/Game.h"
#include "replay/Replay.h"

constexpr uint16_t ProtocolVersion = 1;
constexpr uint16_t DefaultPort = 7373;
constexpr size_t PlayerKeySize = 32;  // a player's key for the lobby server, random
constexpr uint32_t MinInputDelay = 2;
// Each inputs packet goes out this many times, every copy lost or kept on its own:
// with the delay the round trip asks for, an input has two frames' packets to
// arrive in, so at 10 % loss one is missed only when four packets in a row are.
constexpr uint32_t InputsCopies = 2;
constexpr uint32_t MaxInputDelay = 30;
// Frames of input one packet may carry, and how far ahead of the frame in play a
// peer's frame may lie: anything beyond is hostile.
constexpr uint32_t InputWindow = 64;
constexpr uint32_t MaxEventsPerSide = 16;
constexpr size_t MaxPacketSize = 8192;
constexpr uint32_t SilenceLimitMs = 5000;   // no packet this long: the connection is lost
constexpr uint32_t StrangerLimitMs = 2000;  // a host waits this long for a connecting peer's Hello
constexpr uint32_t StallLimitMs = 10000;    // the peer's inputs or handshake late this long: it is not responding
constexpr uint32_t StallNoticeMs = 500;     // a wait this long shows "WAITING..."
constexpr uint32_t FaultShownMs = 3000;     // a fault's line stays this long before the title menu

// Frames of input delay for a round trip: half of it in frames, one more, at least
// two. Measured in the handshake, and again for each new match.
uint32_t InputDelayFor(uint32_t roundTripMs);
// The match clock of a frame, the same on both machines.
uint32_t FrameClock(uint32_t frame);
// The start of an online match: versus, no start-up keys, the host's seed.
MatchStart OnlineMatchStart(uint32_t seed, int32_t iterations);

// ---------------------------------------------------------------------------
// Packets.

enum class PacketKind : uint8_t { Hello = 1, Ping = 2, Pong = 3, Start = 4, Inputs = 5 };
constexpr uint8_t PacketKindCount = 5;

// What a handshake refuses over, carried as the disconnect's reason.
enum class Refusal : uint32_t { None = 0, Protocol = 1, Build = 2, Rules = 3, Busy = 4 };

// One side's part of a frame.
struct SideInput {
    PlayerInput player;
    std::vector<InputEvent> events;
};

struct Packet {
    PacketKind kind = PacketKind::Hello;
    // Hello: what must agree for the match to come out the same on both machines.
    uint16_t protocol = 0;
    uint32_t buildId = 0;
    int32_t iterations = 0;
    // Ping and Pong: the prober's clock, echoed.
    uint32_t stamp = 0;
    // Start: from the host.
    uint32_t seed = 0;
    uint32_t delay = 0;
    // Inputs: the sender holds every frame of ours before ack; frames from first on.
    uint32_t ack = 0;
    uint32_t first = 0;
    std::vector<SideInput> frames;
    // Inputs: the sender's latest world hash, after frame hashFrame (0: none yet),
    // which was frame matchFrame of its match.
    uint32_t hashFrame = 0;
    uint32_t matchFrame = 0;
    uint64_t hash = 0;
};

std::vector<uint8_t> EncodePacket(const Packet& packet);
// False for anything but one whole packet with every field in range; never
// allocates beyond what the bytes' size allows.
bool DecodePacket(const uint8_t* bytes, size_t size, Packet& packet);
// The line both screens show for a refusal.
const char* RefusalText(Refusal refusal);
// What a Hello from the other machine is refused over, or None.
Refusal CheckHello(const Packet& hello);
Packet ThisHello();

// ---------------------------------------------------------------------------
// The lockstep schedule: frame f runs when both sides' inputs for f are known.
// Each side schedules its input delay frames ahead; the first delay frames are
// empty on both.

struct Lockstep {
    int32_t localSlot = 0;   // 0 the host (left field), 1 the joiner (right field)
    uint32_t delay = MinInputDelay;
    uint32_t nextFrame = 0;  // the next frame to run
    // Ours: frames [localBase, localBase + local.size()); kept until the peer has them and they ran.
    uint32_t localBase = 0;
    std::deque<SideInput> local;
    uint32_t peerAcked = 0;  // the peer holds our frames before this
    // The peer's: frames [nextFrame, nextFrame + remote.size()).
    std::deque<SideInput> remote;
    std::vector<InputEvent> pendingEvents;  // ours, since the last scheduled frame
    // Hashes after frames, kept until both sides' have been compared.
    std::deque<std::pair<uint32_t, uint64_t>> localHashes;
    uint32_t lastHashFrame = 0, lastMatchFrame = 0;
    uint64_t lastHash = 0;
    uint32_t peerHashFrame = 0;  // the peer's latest, until ours for that frame is known
    uint64_t peerHash = 0;
    uint32_t desyncMatchFrame = 0;  // the match frame of a hash that differed; 0 while in sync
    bool desynced = false;
    uint32_t malformed = 0;  // packets dropped as invalid
    uint32_t restartsFrom = 0;  // the first frame whose restart is taken
};

Lockstep StartLockstep(int32_t localSlot, uint32_t delay);
// One event of ours, for the next frame we schedule.
void AddLocalEvent(Lockstep& step, const InputEvent& event);
// Schedules our input for the next frame unless delay frames of ours already lie ahead; true when it did.
bool ScheduleLocal(Lockstep& step, const PlayerInput& player);
// The packet to send now: our unacknowledged frames, our acknowledgement, our last hash.
Packet OutgoingInputs(const Lockstep& step);
// Takes the peer's Inputs packet, without its F3; false (and counted) when it lies outside the window.
bool ReceiveInputs(Lockstep& step, const Packet& packet);
// The next frame's input when both sides are known: the host's events first, a
// restart only a while after the last.
bool TakeFrame(Lockstep& step, FrameInput& frame);
// After running frame nextFrame - 1: its hash, when the match logged one.
void NoteHash(Lockstep& step, uint32_t matchFrame, uint64_t hash);
// True while a frame waits for the peer.
bool Waiting(const Lockstep& step);

// ---------------------------------------------------------------------------
// The link: one ENet host with at most one peer (Link.cpp). While hosting, the
// packets of peers not chosen yet come as a stranger's, until the session chooses one.
//
// A link of the lobby also talks to the lobby server from the same socket, so the
// address the server sees is the one the player's router opened for the match too.
// Once matched it meets the opponent: both send to each other's addresses at once
// to open their routers, slot 1 connecting and slot 0 taking a stranger only from
// the opponent's addresses; when no direct link stands within PunchLimitMs, slot 1
// goes through the server's relay, and slot 0 follows when its Hello comes that way.

// An IPv4 address and port as the lobby's messages carry them (host order); zero for none.
struct LobbyAddress {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const LobbyAddress&) const = default;
};
// "203.0.113.5:4000"; without the port, "203.0.113.5".
std::string AddressText(LobbyAddress address);
std::string IpText(uint32_t ip);

constexpr uint32_t PunchLimitMs = 3000;
// A relayed opponent's packets come as this stranger's until the session chooses it.
constexpr uint32_t RelayStranger = 0xFFFFFFFF;

enum class LinkEventKind { None, Connected, Received, Disconnected };
struct LinkEvent {
    LinkEventKind kind = LinkEventKind::None;
    std::vector<uint8_t> bytes;
    Refusal refusal = Refusal::None;
    uint32_t stranger = 0;  // hosting: received from this stranger (not the peer); 0 for the peer
    bool lobby = false;     // from the lobby server rather than the opponent
    bool lost = false;      // Disconnected: the relay's server went away, not the opponent
};
struct Link;
struct LinkDeleter {
    void operator()(Link* link) const;
};
using LinkPtr = std::unique_ptr<Link, LinkDeleter>;

// Listens on the port of every address; null with the reason on failure.
LinkPtr HostLink(uint16_t port, std::string& error);
LinkPtr JoinLink(const std::string& host, uint16_t port, std::string& error);
// One event, without waiting; None when there is nothing.
LinkEvent PollLink(Link& link);
// Hosting: the stranger becomes the peer, and the other strangers are refused as busy.
void ChooseStranger(Link& link, uint32_t stranger);
// Hosting: the stranger is cut off, its slot free for another.
void DropStranger(Link& link, uint32_t stranger);
void SendReliable(Link& link, const std::vector<uint8_t>& bytes);
void SendUnreliable(Link& link, const std::vector<uint8_t>& bytes);
// Ends the peer with a reason the other side receives, after what is queued.
void RefusePeer(Link& link, Refusal refusal);
// Leaves the peer gracefully, waiting up to a few hundred milliseconds.
void LeaveLink(Link& link);
uint16_t LinkPort(const Link& link);
// Connects to the lobby server at host:port; the match's peer comes later (MeetOpponent).
LinkPtr LobbyLink(const std::string& host, uint16_t port, std::string& error);
void SendToLobby(Link& link, const std::vector<uint8_t>& bytes);
// This machine's address on the way to the lobby server, with the link's port: what
// an opponent on the same network reaches it at.
LobbyAddress LinkLocalAddress(const Link& link);
// The lobby server's address, as the name asked for resolved.
LobbyAddress LinkServerAddress(const Link& link);
// After Matched: slot 0 waits for the opponent from its addresses, slot 1 connects to them.
struct LobbyMessage;
void MeetOpponent(Link& link, const LobbyMessage& matched);
// The match goes through the lobby server.
bool LinkRelayed(const Link& link);
// This machine's addresses, for the host's waiting screen.
std::vector<std::string> MachineAddresses();

// ---------------------------------------------------------------------------
// A session: the handshake, then the match's lockstep, over one link.

enum class SessionPhase { Connecting, Measuring, Playing, Ended };

struct Session {
    LinkPtr link;
    bool hosting = false;
    SessionPhase phase = SessionPhase::Connecting;
    bool connected = false;
    Lockstep step;
    MatchStart start;
    std::vector<uint32_t> roundTrips;  // the latest probes' round trips, ms
    uint32_t lastProbe = 0;            // the clock of the last probe sent while playing
    uint32_t lastHeard = 0;            // the clock of the last packet received
    uint32_t connectedAt = 0;          // the clock the peer connected (hosting: said a valid hello)
    std::string endLine;               // why it ended: the line on the screen
    Refusal refusal = Refusal::None;
    bool peerLeft = false;
    bool matchedByLobby = false;       // hosting for an opponent the lobby found, not for whoever comes
    uint32_t watchers = 0;             // spectators of the match, as the lobby server last said
    std::optional<uint32_t> seed;      // a rated match's, chosen by the lobby server: the host plays it
};

// Hosting on the port (0: any free one), or joining host:port; false with the reason.
bool OpenSession(Session& session, bool hosting, const std::string& host, uint16_t port, std::string& error,
                 uint32_t now);
// A matched lobby client's link becomes the session's; slot 0 hosts the match.
void OpenLobbySession(Session& session, LinkPtr link, const LobbyMessage& matched, uint32_t now);
// Takes every pending event, answers the handshake, sends our inputs; now is the clock.
void PumpSession(Session& session, uint32_t now);
// What a lobby match's player sends the server for spectators (Watch.cpp): the
// start as the match begins, then the settled frames every FeedEveryMs, then the end.
constexpr uint32_t FeedEveryMs = 250;
struct MatchFeed {
    bool started = false;
    bool ended = false;
    uint32_t sent = 0;                // frames sent so far
    std::vector<FrameInput> pending;  // settled since
    uint32_t lastSent = 0;            // the clock
};
// A session and the match it plays: what the scene runs and the tests drive.
struct OnlineMatch {
    Session session;
    SessionReplays saving;       // the session's replays never prune the player's others
    // The players' names, left (the host's) then right, as the lobby told them: every
    // match of the session records them, so both machines' replays name both players.
    std::array<std::string, 2> names;
    // Makes the match as the lockstep starts, from the session's start: a bare Game
    // unless set (the screen makes one it draws and plays).
    std::function<std::unique_ptr<Game>(const MatchStart& start)> makeGame;
    // Carries out each frame's report (the screen's sounds and sparks); unset, it is dropped.
    std::function<void(Game& game)> actOnReport;
    std::unique_ptr<Game> game;  // from the start of the lockstep on
    size_t loggedFrames = 0;     // the match's recorded frames after the last frame run
    bool waiting = false;        // the frame in play waits for the peer
    uint32_t waitingSince = 0;   // since this clock
    MatchFeed feed;              // a lobby match's frames for its spectators
};
// One tick: the link, our input for the frame delay ahead, the next frame when
// both sides' inputs are known, the hashes; the replay is saved as the session ends.
void StepOnlineMatch(OnlineMatch& match, const PlayerInput& local, uint32_t now);
// True while a frame has waited for the peer longer than StallNoticeMs.
bool ShowsWaiting(const OnlineMatch& match, uint32_t now);
// Our key event while the match shows WAITING...: true when it leaves the match
// (M, or the open menu's RETURN TO MAIN MENU confirmed), which then ends here at
// once without a line, its replay saved.
bool LeaveStalledMatch(OnlineMatch& match, const InputEvent& event, uint32_t now);
// The lobby match's feed (Watch.cpp): its start once the match begins; each frame
// as it runs; the frames gathered when FeedEveryMs has passed, and all of them and
// the end once the match is left (or over is true) or the session ends. Nothing for
// a match not of the lobby.
void StartMatchFeed(OnlineMatch& match);
void FeedFrame(OnlineMatch& match, const FrameInput& frame);
void FeedSpectators(OnlineMatch& match, uint32_t now, bool over = false);
// A lobby server's message during the session: the count of spectators is kept.
void TakeLobbyNews(Session& session, const std::vector<uint8_t>& bytes);
// Leaves the peer: while playing, our input for every frame scheduled goes ahead of
// the leave, so that the peer can run the frames we ran. Waits a few hundred milliseconds at most.
void LeaveSession(Session& session);
// A port number, 1 to 65535, in decimal digits only.
bool ParsePort(const std::string& digits, uint16_t& port);
// Splits "host[:port]" (defaultPort without one); false for an empty host or a bad port.
bool ParseAddress(const std::string& text, std::string& host, uint16_t& port, uint16_t defaultPort = DefaultPort);

// ---------------------------------------------------------------------------
// LAN games: a game waiting to be joined answers a search broadcast on the local
// network (Lan.cpp), on a port of its own beside the game's.

constexpr uint16_t LanSearchPort = 7375;
struct LanGame {
    std::string name;  // the host's NAME, or its machine's name
    std::string host;  // its address as the answer came from
    uint16_t port = DefaultPort;  // the game's port to join
};

// A query is always LanQuerySize bytes, padded, and an answer never more: an
// answerer cannot be made to send more than it was sent.
constexpr size_t LanQuerySize = 48;
constexpr size_t MaxLanNameLength = 32;
constexpr uint32_t LanQueryEveryMs = 1000;
constexpr uint32_t LanForgetMs = 4000;       // a game not heard from this long is gone
constexpr uint32_t LanAnswersPerSecond = 4;  // an answerer's most, whoever asks
constexpr size_t MaxLanGames = 6;            // a search lists no more: the LAN GAMES page shows as many

std::vector<uint8_t> EncodeLanQuery();
// True for one whole query of this protocol.
bool DecodeLanQuery(const uint8_t* bytes, size_t size);
// The name is cut to MaxLanNameLength, and anything but printable ASCII becomes '?'.
std::vector<uint8_t> EncodeLanAnswer(const std::string& name, uint16_t port);
// False for anything but one whole answer of this protocol: a name of 1 to
// MaxLanNameLength printable characters and a port from 1 on.
bool DecodeLanAnswer(const uint8_t* bytes, size_t size, std::string& name, uint16_t& port);

// Where a search sends its queries: every IPv4 interface's broadcast address and
// 127.0.0.1, host order.
std::vector<uint32_t> LanSearchTargets();

// A search: one datagram socket that asks the targets on the port every
// LanQueryEveryMs and keeps the games that answer.
struct LanSearch;
struct LanSearchDeleter {
    void operator()(LanSearch* search) const;
};
using LanSearchPtr = std::unique_ptr<LanSearch, LanSearchDeleter>;
LanSearchPtr StartLanSearch(uint16_t port, std::vector<uint32_t> targets, std::string& error);
// Asks when a query is due and takes every answer waiting, without waiting; now is the clock.
void PumpLanSearch(LanSearch& search, uint32_t now);
// The games heard within LanForgetMs, in the order first heard.
std::vector<LanGame> LanGamesFound(const LanSearch& search);

// An answerer: a game waiting for an opponent, bound to the search port beside any
// other game of the machine, answering each valid query with its name (the
// machine's host name when empty) and its game port.
struct LanAnswerer;
struct LanAnswererDeleter {
    void operator()(LanAnswerer* answerer) const;
};
using LanAnswererPtr = std::unique_ptr<LanAnswerer, LanAnswererDeleter>;
LanAnswererPtr StartLanAnswerer(uint16_t searchPort, const std::string& name, uint16_t gamePort, std::string& error);
// Answers the queries waiting, at most LanAnswersPerSecond a second; now is the clock.
void PumpLanAnswerer(LanAnswerer& answerer, uint32_t now);

// ---------------------------------------------------------------------------
// The online scene.

// What the next OnlineScene does: host on the port, join host:port, or ask the
// lobby server at host:port for a quick match, an invite code or the match of a code.
// Archive: the LEADERBOARD or TOP MATCHES screens, which play no match.
enum class OnlineWay { Host, Join, QuickMatch, Invite, JoinInvite, Ranked, Archive };
struct OnlinePlan {
    OnlineWay way = OnlineWay::Host;
    std::string host = {};        // Join: the hosting machine; the lobby's ways: the server
    uint16_t port = DefaultPort;  // the game's port, or the server's (DefaultLobbyPort)
    std::string code = {};        // JoinInvite: as typed
    // The lobby's ways: who plays.
    std::array<uint8_t, PlayerKeySize> key = {};
    std::string name = {};
};
void PrepareOnline(const OnlinePlan& plan);
// The plan the next OnlineScene takes, if one is prepared.
std::optional<OnlinePlan> PreparedOnline();
// --server HOST[:PORT]: this run's lobby server instead of config.ini's SERVER; empty: config.ini's.
extern std::string ServerOfRun;
// The server the lobby's ways ask: ServerOfRun, else the config's; empty for none.
std::string LobbyServerAddress(const DisplaySettings& config);
// How to set a server, the one line shown or printed without one.
extern const char* const NoServerLine;
// Where the LAN GAMES screen searches: the game's port and every network, or (tests)
// a port of their own on 127.0.0.1 alone.
struct LanSearchPlace {
    uint16_t port = LanSearchPort;
    bool loopbackOnly = false;
};
extern LanSearchPlace LanScreenSearch;
// The lobby's way with this run's server, the NAME and the player's key; false with
// one line for the screen or stderr when no server is set, the server is no
// HOST[:PORT], the NAME is not valid or the key cannot be had.
bool LobbyPlan(OnlineWay way, const std::string& code, const DisplaySettings& config, OnlinePlan& plan,
               std::string& problem);
// The player's key, kept in the data folder as player.key (mode 0600): read when
// there, else made from getrandom and written whole. False with one line when the
// file is damaged, which is then left as it is, or cannot be written.
bool PlayerKey(std::array<uint8_t, PlayerKeySize>& key, std::string& problem);
std::unique_ptr<Scene> CreateOnlineScene();
// What that scene says before its match: the title and the lines under it.
std::pair<std::string, std::string> OnlineSceneTexts(const Scene& scene, uint32_t now);
// The ONLINE screen of the title menu: RANKED, CASUAL, INVITE A FRIEND, JOIN A FRIEND
// with the code typed there, LAN GAMES, and DIRECT: HOST, or JOIN the address typed.
std::unique_ptr<Scene> CreateOnlineSetupScene();
// That screen's texts from the top, by page. The entries: the title, RANKED (with
// the latest standing heard), CASUAL, INVITE A FRIEND, JOIN A FRIEND with the code (and the cursor while typing), LAN
// GAMES, DIRECT, the line on setting a server (empty with one), the problem line,
// the hint. DIRECT: the title, HOST, JOIN with the address (and the cursor), the
// problem line, the hint. The NAME prompt: the title, the name and the cursor, the
// problem line, the hint. LAN GAMES: the title, a line per game found (or the
// search's state), the problem line, the hint.
std::vector<std::string> OnlineSetupTexts(const Scene& screen);
// The WATCH screen (WatchScene.cpp) the factory builds for WatchScene, for the
// plan prepared: the lobby server's live matches, and the one chosen as it is played.
void PrepareWatching(const OnlinePlan& plan);
std::unique_ptr<Scene> CreateWatchScene();
// Its texts: the title, a line per live match (or why none is listed), the problem
// line, the hint; while a match is shown: WATCHING, the players, the end line, the hint.
std::vector<std::string> WatchSceneTexts(const Scene& screen);
// The match it shows; null on the list.
class PlayScene;
const PlayScene* MatchOfWatchScene(const Scene& screen);
// Back to the ONLINE screen from waiting or connecting, with the reason a session
// could not start under its entries (none for a player who went back).
void ReturnToOnlineSetup(const std::string& problem);
// What a key typed on that screen adds to the address, 0 for none.
char AddressCharOf(uintptr_t virtualKey);
// The archive's screens (BoardScene.cpp), the scene the factory builds for
// BoardScene; its Init argument is the page. Back from the viewer it shows the
// page as it was, and Escape goes back to the ONLINE screen.
enum BoardPage : int32_t { LeaderboardPage = 0, TopMatchesPage = 1 };
std::unique_ptr<Scene> CreateBoardScene();
// That screen's texts: the title, the player's own line (LEADERBOARD), the state
// (or why a replay cannot be had), the page line, the hint, then the page's rows,
// their cells between spaces, the chosen one after a '>'.
std::vector<std::string> BoardTexts(const Scene& board);
// Where downloaded replays go: $XDG_CACHE_HOME/mirelune/archive, else
// ~/.cache/mirelune/archive; empty when neither is set.
std::string BoardCacheFolder();

// ---------------------------------------------------------------------------
// The lobby: a client's conversation with the lobby server (mirelune-server),
// which pairs players by quick match or invite code and hands each the other's
// addresses. One reliable message per ENet packet on channel 0 (Lobby.cpp).

constexpr uint16_t LobbyProtocolVersion = 3;
constexpr uint16_t DefaultLobbyPort = 7374;
constexpr size_t MinNameLength = 3;
constexpr size_t MaxNameLength = 12;
constexpr size_t InviteCodeLength = 6;
constexpr size_t MaxLobbyMessageSize = 128;
// A Relay message: its kind, then one packet of the match.
constexpr size_t MaxRelayMessageSize = 1 + MaxPacketSize;

enum class LobbyKind : uint8_t {
    Hello = 1,         // client: who plays, and what must agree for a match
    Welcome = 2,       // server: the name it knows the player by
    Refused = 3,       // server: the client cannot be served (reason), and is disconnected
    QuickMatch = 4,    // client: pair me with the next player waiting
    CreateInvite = 5,  // client: a code for a friend
    Invite = 6,        // server: the code
    JoinInvite = 7,    // client: the friend's code
    Cancel = 8,        // client: stop waiting, drop my code
    Matched = 9,       // server: the opponent, its addresses and our side
    Declined = 10,     // server: a request not granted (reason); the client stays
    // Both ways once matched: one packet of the match, from the client for its
    // opponent, from the server from it. Only ever between the two the server matched.
    Relay = 11,
    PartnerLeft = 12,  // server: the opponent left the server, or asked for another match (its refusal)
    OthersWaiting = 13,  // server: a quick match waits, and the players waiting run another build
    // Watching a match (Watch.cpp): both players feed the server the match's start
    // and its settled frames; spectators ask for the list, then for one match.
    WatchStart = 14,   // player: the session's start (seed, its slot); server: a watched match's start and names
    WatchFrames = 15,  // player: settled frames; server: the same for a spectator
    WatchEnded = 16,   // player: the session ended; server: no more frames for this spectator (why)
    WatchList = 17,    // client: which matches can be watched; server: the live matches
    Watch = 18,        // client: watch this match (0: stop watching)
    Watchers = 19,     // server: how many watch the player's match now
    // The rating ladder.
    RankedMatch = 20,  // client: pair me, rated, with a player of near rating who asked the same
    Standing = 21,     // server: our rating, deviation and rank; after a rated match, its verdict
    RankedSeed = 22,   // server, just before Matched: the rated match's seed, which its host plays
    UploadBegin = 23,  // client: our replay of the rated match follows, its size and the result we claim
    UploadChunk = 24,  // client: the next UploadChunkBytes of it (the last one shorter)
    // Several servers, one ladder.
    Redirect = 25,  // server: the match asked for waits on another server of the ladder (its address): give it the code
    // The archive (Board.cpp): the LEADERBOARD, TOP MATCHES and their replays.
    BoardRequest = 28,       // client: the best standings, mine and my last matches
    TopMatchesRequest = 29,  // client: the best players' recent matches
    Standings = 30,          // server: a part of the best standings, in order
    OwnStanding = 31,        // server: the asker's standing
    Matches = 32,            // server: a part of a list of archived matches (list says which)
    ReplayRequest = 33,      // client: an archived match's replay from offset (0 starts it)
    ReplayChunk = 34,        // server: the replay's bytes from offset, of total
    NoReplay = 35,           // server: the replay asked for cannot be had (why)
};
constexpr uint8_t LobbyKindCount = 35;
// A replay uploaded after a rated match: at most MaxUploadBytes, in chunks of
// UploadChunkBytes numbered from 0, every one full but the last.
constexpr size_t MaxUploadBytes = size_t{1} << 20;
constexpr size_t UploadChunkBytes = 4096;
constexpr size_t MaxUploadChunkMessageSize = 3 + UploadChunkBytes;
// What a Standing says of the rated match just decided: nothing (the player's
// standing as it is), counted (the change), or void (not counted).
// A rating whose deviation is above this is shown as provisional.
constexpr double ProvisionalDeviation = 110.0;
enum class RatedVerdict : uint8_t { None = 0, Counted = 1, Void = 2 };
// A claimed or verified result: the left field's player won, the right's, or neither.
enum class ClaimedWinner : uint8_t { Left = 0, Right = 1, Draw = 2 };

enum class LobbyRefusal : uint8_t {
    None = 0,
    Build = 1,        // another build or lobby protocol: never paired with this one
    Name = 2,         // a NAME outside 3 to 12 letters, digits and '-'
    Full = 3,         // the server holds as many clients, waiting players or codes as it takes
    Code = 4,         // no such code: unknown, used or expired
    Busy = 5,         // already waiting or matched
    RateLimited = 6,  // too many requests from this address
    OtherBuild = 7,   // the friend of the code runs another build
};
constexpr uint8_t LobbyRefusalCount = 8;

// Why a spectator gets no more frames.
enum class WatchEnd : uint8_t {
    Over = 0,     // the match ended, every frame sent
    Gone = 1,     // both players left the server before it ended
    NoMatch = 2,  // no such live match (ended, unknown, or of another build)
    Full = 3,     // as many spectators watch it as the server allows
    TooLong = 4,  // it outgrew what the server keeps of a match
    Slow = 5,     // this spectator fell too far behind
};
constexpr uint8_t WatchEndCount = 6;

// A live match as the WATCH list shows it.
struct LiveMatchEntry {
    uint32_t id = 0;
    LobbyAddress server;                 // the server it is played on when another of the ladder's; else ip 0
    std::array<std::string, 2> names;    // left, right
    std::array<uint16_t, 2> ratings = {};  // 0 when not known
    uint16_t minutes = 0;                // played so far
};
// The list's bound, and a WatchFrames message's: a spectator's and a player's batches.
constexpr size_t MaxListedMatches = 10;
constexpr size_t MaxWatchListMessageSize = 512;
constexpr size_t MaxWatchFramesMessageSize = MaxRelayMessageSize;
constexpr uint32_t MaxFramesPerWatchMessage = 1024;
// Settled frames as WatchFrames messages of at most MaxWatchFramesMessageSize bytes each.
std::vector<std::vector<uint8_t>> EncodeWatchFrames(uint32_t firstFrame, const std::vector<FrameInput>& frames);
// The line a spectator's screen shows for the end.
const char* WatchEndText(WatchEnd end);

// The archive's lines. A standing: rank 0 before the first rated match; a rating
// is provisional while its deviation is above ProvisionalDeviation.
struct BoardStanding {
    uint32_t rank = 0;
    std::string name;
    uint32_t rating = 0;  // rounded
    bool provisional = false;
    uint32_t wins = 0, losses = 0, draws = 0;
    bool operator==(const BoardStanding&) const = default;
};
// An archived match: the left player hosted; winner 0 left, 1 right, 2 a draw.
struct BoardMatch {
    uint64_t id = 0;
    std::array<std::string, 2> names;
    std::array<uint32_t, 2> ratings = {};  // before the match, rounded
    uint8_t winner = 2;
    uint32_t frames = 0;
    int64_t playedAt = 0;  // seconds since 1970
    bool operator==(const BoardMatch&) const = default;
};
enum class BoardList : uint8_t { Own = 0, Top = 1 };
enum class ReplayRefusal : uint8_t {
    Unknown = 0,  // no match of that id is kept (or the offset was not the next)
    Busy = 1,     // another download of the client's runs
    Full = 2,     // the server sends as many replays as it takes at once
};
constexpr uint8_t ReplayRefusalCount = 3;
constexpr size_t BoardTopCount = 100;       // the LEADERBOARD's standings
constexpr size_t BoardOwnMatches = 10;      // the asker's last matches beside them
constexpr size_t BoardTopPlayers = 10;      // TOP MATCHES: of the best this many players,
constexpr size_t BoardTopMatchCount = 50;   // this many of their newest matches
constexpr size_t BoardLinesPerMessage = 20; // standings or matches in one message
constexpr size_t ReplayChunkSize = 4096;
// A replay larger than this is neither sent nor taken.
constexpr uint32_t MaxDownloadBytes = 4u << 20;
// The archive's answers (a chunk is the largest), well under the hosts' packet limit.
constexpr size_t MaxBoardMessageSize = 24 + ReplayChunkSize;

struct LobbyMessage {
    LobbyKind kind = LobbyKind::Hello;
    // Hello: the build the player runs, its key, its name and its address on its own network.
    uint16_t protocol = 0;
    uint32_t buildId = 0;
    int32_t iterations = 0;
    std::array<uint8_t, PlayerKeySize> key = {};
    std::string name = {};  // Hello, Welcome; Matched: the opponent's
    LobbyAddress local;
    // Refused, Declined.
    LobbyRefusal refusal = LobbyRefusal::None;
    // Invite, JoinInvite, Redirect.
    std::string code;
    LobbyAddress server;  // Redirect: where to go
    // Matched: our side (0 hosts the match's left field) and the opponent's addresses
    // as the server saw it and as it sees itself.
    uint8_t slot = 0;
    LobbyAddress opponentPublic;
    LobbyAddress opponentLocal;
    // Relay: the packet, 1 to MaxPacketSize bytes.
    std::vector<uint8_t> payload;
    // PartnerLeft: what the opponent's leave carried (None, or a refusal of the handshake).
    Refusal leftWith = Refusal::None;
    // WatchStart (also slot and iterations; a player's has no id and no names), Watch.
    uint32_t seed = 0;  // also RankedSeed: the rated match's seed, which its host plays
    std::array<std::string, 2> players;  // left field, right field
    // WatchFrames: frames firstFrame on, as the lockstep settled them.
    uint32_t firstFrame = 0;
    std::vector<FrameInput> frames;
    WatchEnd watchEnd = WatchEnd::Over;    // WatchEnded
    std::vector<LiveMatchEntry> live;      // WatchList: the server's answer
    uint32_t watchers = 0;                 // Watchers
    // Standing: on the rating scale, to a hundredth; rank 0 before a first rated match.
    double rating = 0.0;
    double deviation = 0.0;
    uint32_t rank = 0;
    RatedVerdict verdict = RatedVerdict::None;
    double change = 0.0;  // Counted: the rating's change
    bool ranked = false;  // not sent: the client's mark on a Matched after a RankedSeed
    // UploadBegin: the replay's size (1 to MaxUploadBytes) and the result claimed.
    uint32_t uploadSize = 0;
    ClaimedWinner claim = ClaimedWinner::Draw;
    // UploadChunk: its number and its bytes (in payload).
    uint16_t chunk = 0;
    // Standings, Matches: the lines of this part, and whether it is the list's last.
    std::vector<BoardStanding> standings = {};  // OwnStanding: the one
    std::vector<BoardMatch> matches = {};
    BoardList list = BoardList::Own;
    bool last = false;
    // ReplayRequest, ReplayChunk, NoReplay: the match; a chunk's bytes are the payload.
    uint64_t matchId = 0;  // also WatchStart's and Watch's: a live match
    uint32_t offset = 0;
    uint32_t total = 0;
    ReplayRefusal replayRefusal = ReplayRefusal::Unknown;
};

std::vector<uint8_t> EncodeLobbyMessage(const LobbyMessage& message);
// False for anything but one whole message with every field in range (a Relay
// up to MaxRelayMessageSize, a WatchFrames up to MaxWatchFramesMessageSize, a
// WatchList up to MaxWatchListMessageSize, the archive's answers up to
// MaxBoardMessageSize with at most BoardLinesPerMessage lines, any other up to
// MaxLobbyMessageSize).
bool DecodeLobbyMessage(const uint8_t* bytes, size_t size, LobbyMessage& message);
// 3 to 12 letters, digits and '-'; letters are kept as capitals.
bool ValidName(const std::string& name);
std::string NormalName(const std::string& name);
// Six characters of InviteCodeAlphabet: 32 signs without look-alikes (no I, L, O
// or U), so 2^30 codes. Typed, case is ignored and O, I and L read as 0, 1 and 1.
extern const char InviteCodeAlphabet[33];
bool ValidInviteCode(const std::string& code);
std::string NormalInviteCode(const std::string& typed);
// The line a screen shows for a refusal.
const char* LobbyRefusalText(LobbyRefusal refusal);
// This build's Hello for a player.
LobbyMessage LobbyHello(const std::array<uint8_t, PlayerKeySize>& key, const std::string& name, LobbyAddress local);

// What a spectator's client holds of the match it watches: its start, and the
// frames received and not yet taken by the match on its screen (at most
// MaxReplayFrames; a server sending more or out of order ends the watching).
struct WatchedMatch {
    uint32_t id = 0;  // 0: none asked for
    bool started = false;
    MatchStart start;
    std::array<std::string, 2> names;
    std::deque<FrameInput> arriving;
    uint32_t received = 0;  // frames received in all
    std::optional<WatchEnd> end;
};

// What a client has heard of the archive: each list as far as it came (done once
// its last part came), and the replay it downloads.
struct LobbyArchive {
    std::vector<BoardStanding> top;
    std::optional<BoardStanding> own;
    std::vector<BoardMatch> ownMatches;
    std::vector<BoardMatch> topMatches;
    bool topDone = false, ownMatchesDone = false, topMatchesDone = false;
    uint64_t downloading = 0;      // the match whose replay comes; 0 for none
    std::vector<uint8_t> replay;   // its bytes so far
    uint32_t replayTotal = 0;
    bool replayDone = false;       // replay holds the whole of the match downloading
    std::string trouble;           // why the last replay asked for cannot be had
};

// A client of the lobby: a link to the server and where the conversation stands.
enum class LobbyPhase { Connecting, Greeting, Ready, Waiting, Matched, Ended };
struct LobbyClient {
    LinkPtr link;
    LobbyPhase phase = LobbyPhase::Connecting;
    LobbyMessage hello;
    std::string name;           // as the server knows it
    std::string code;           // our invite code while it waits
    // The server we talk to, by the address its name led to: the one opened, or the last a Redirect named.
    std::string host;
    uint16_t port = 0;
    LobbyKind asked = LobbyKind::Hello;  // the request that waits (QuickMatch, RankedMatch, CreateInvite, JoinInvite)
    std::string ticket;                  // a Redirect's code, said as soon as its server welcomes us
    uint32_t redirects = 0;              // followed for the request that waits
    std::optional<LobbyMessage> match;
    LobbyRefusal refusal = LobbyRefusal::None;  // the last refusal or decline
    bool othersWaiting = false;  // our quick match waits beside players of another build
    std::string endLine;        // why it ended
    uint32_t openedAt = 0;      // the clock as it started to connect
    // Watching: the live matches as last listed (listed once the answer came), and the one watched.
    std::vector<LiveMatchEntry> live;
    bool listed = false;
    WatchedMatch watched;
    std::optional<uint32_t> rankedSeed;  // the rated match's seed, from RankedSeed until Matched
    std::optional<LobbyMessage> standing;  // the latest Standing
    LobbyArchive archive;
};
// A request follows at most this many Redirects: servers that send it round in
// circles are left.
constexpr uint32_t MaxLobbyRedirects = 2;
// A server that has not answered the connection this long cannot be reached
// (ENet itself would try for up to half a minute).
constexpr uint32_t LobbyConnectLimitMs = 5000;
// Connects to host:port; false with the reason.
bool OpenLobby(LobbyClient& client, const std::string& host, uint16_t port, const LobbyMessage& hello,
               std::string& error);
// Takes every pending event and answers the server.
void PumpLobby(LobbyClient& client);
// The client leaves its server for another of the ladder's, and greets it as it did the first.
void MoveLobby(LobbyClient& client, LobbyAddress server);
void RequestQuickMatch(LobbyClient& client);
void RequestInvite(LobbyClient& client);
void JoinInvite(LobbyClient& client, const std::string& code);
void CancelLobbyWait(LobbyClient& client);
// Asks for a rated match with a player of near rating.
void RequestRanked(LobbyClient& client);
// Sends our replay of the rated match whole, in chunks, with the result we claim.
void UploadRatedReplay(LobbyClient& client, const std::vector<uint8_t>& replay, ClaimedWinner claim);
// The winner a match's result names.
ClaimedWinner WinnerOf(const MatchResult& result);
// After a rated match: on a thread of its own, the player's key says Hello to the
// plan's server again, the replay goes up with the result claimed, and the verdict
// becomes the latest standing. One report at a time; the replay is copied.
void ReportRatedMatch(const OnlinePlan& plan, const std::vector<uint8_t>& replay, ClaimedWinner claim);
// The latest standing this run heard, and whether a report still waits for its verdict.
struct RatedStatus {
    std::optional<LobbyMessage> standing;
    bool reporting = false;
};
RatedStatus RatedReportStatus();
void NoteStanding(const LobbyMessage& standing);
// Stops the report and waits for its thread (at exit).
void StopRatedReports();
// A Standing as one line: "RATING 1523 ±80 RANK 4", provisional marked, a change as "(+23)".
std::string StandingLine(const LobbyMessage& standing);
// The request of the plan's lobby way: a quick match, a code, or the match of its code.
void RequestPlanned(LobbyClient& client, const OnlinePlan& plan);
// Watching (Watch.cpp), once Ready: asks for the live matches; asks for a match's
// start and frames (what watched had goes); stops watching.
void RequestWatchList(LobbyClient& client);
void WatchMatch(LobbyClient& client, const LiveMatchEntry& entry);
void SendWatch(LobbyClient& client, uint32_t id);
void StopWatching(LobbyClient& client);
// A spectator's message from the server, kept in the client.
void TakeWatchNews(LobbyClient& client, const LobbyMessage& message);
// The match on a spectator's screen, made from the watched start as the players' is.
std::unique_ptr<Game> MakeWatchedGame(const WatchedMatch& watched);
// Stands this many frames behind the newest frame received while the match goes on.
constexpr uint32_t WatchBehindFrames = 3 * FramesPerSecond;
// Takes arriving frames into the game: at once up to maxFast frames when more than
// a second's lie beyond WatchBehindFrames (the catching up, headless), else one a
// tick while any lie beyond it; every frame left once the match is over. Stops at
// the match's leave. act carries out a played frame's report (unset: dropped). The frames run.
uint32_t StepWatchedMatch(WatchedMatch& watched, Game& game, uint32_t maxFast,
                          const std::function<void(Game&)>& act = {});
// True once the watched match has nothing more to show: its leave ran, or it ended
// and every frame received ran.
bool WatchedMatchDone(const WatchedMatch& watched, const Game& game);

// The archive, once greeted: the LEADERBOARD's lists, TOP MATCHES' list, or an
// archived match's replay, whose chunks are asked for one after another; a new
// request forgets what the last one of its kind brought.
void RequestLeaderboard(LobbyClient& client);
void RequestTopMatches(LobbyClient& client);
void RequestArchivedReplay(LobbyClient& client, uint64_t matchId);
// The line a screen shows for a replay that cannot be had.
const char* ReplayRefusalText(ReplayRefusal refusal);
// A matched client's players by field: the host's name (slot 0) on the left. Both
// machines so name the same sides with the names the server knows.
std::array<std::string, 2> MatchedNames(const LobbyClient& client);
