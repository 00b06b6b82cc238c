// mirelune-server: the lobby server. Players connect over ENet (one UDP port),
// say who they are (a key the server knows only by its hash, and a NAME) and ask
// for a quick match or an invite code; the server pairs them and hands each the
// other's addresses. Its players are kept in SQLite, or in PostgreSQL when several
// servers share one ladder. Headless: it links the network code, never SDL, GL or audio.
#pragma once

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/Net.h"

// ---------------------------------------------------------------------------
// Bounds, each a flag of the program.

struct ServerLimits {
    uint32_t maxClients = 4000;        // connected at once (ENet numbers at most 4095 peers)
    uint32_t maxWaiting = 1024;        // waiting for a quick match
    uint32_t maxCodes = 4096;          // invite codes alive
    uint32_t requestsPerSecond = 4;    // a client's requests, with a burst of twice as many
    uint32_t connectsPerMinute = 30;   // connections from one address
    uint32_t datagramsPerSecond = 400; // datagrams from one address, before ENet reads them
    uint32_t relayBytesPerSecond = 16384;  // a client's relayed packets' bytes, with a burst of twice as many
    uint32_t maxRelays = 1000;             // matched pairs playing through the server at once
    uint32_t maxSpectators = 50;           // watching one match at once
    uint32_t maxWatchedMinutes = 60;       // a longer match stops being watchable
    uint32_t watchMegabytes = 512;         // the frames kept of every watchable match together
    uint32_t maxUploads = 64;              // rated matches' replays held at once (received, checked or awaiting their match's decision)
    uint32_t archivePerPlayer = 50;        // a player's newest rated matches the archive keeps
};

constexpr uint32_t InviteLifetimeMs = 10 * 60 * 1000;
constexpr uint32_t GreetingLimitMs = 5000;   // a connection must say Hello this soon
constexpr uint32_t ClientSilenceMs = 10000;  // ENet drops a client that answers nothing this long

// A token bucket: rate tokens a second, up to burst, cost tokens per event
// (one per request, a packet's bytes for a relay).
struct RateBucket {
    double tokens = 0.0;
    uint32_t last = 0;
    bool started = false;
};
bool TakeToken(RateBucket& bucket, double rate, double burst, uint32_t now, double cost = 1.0);

// The buckets of many addresses, at most capacity of them: when full, the ones
// idle longest go first (a flood of new addresses cannot grow it).
struct AddressBuckets {
    size_t capacity = 65536;
    std::unordered_map<uint32_t, RateBucket> buckets;
};
bool TakeAddressToken(AddressBuckets& buckets, uint32_t ip, double rate, double burst, uint32_t now);

// ---------------------------------------------------------------------------
// SHA-256, for the players' keys.

std::array<uint8_t, 32> Sha256(const uint8_t* bytes, size_t size);
// A value from the system's generator (seeds, codes, tokens): one seen tells nothing of the next.
template <typename Value>
Value SystemRandom()
{
    Value value;
    while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    }
    return value;
}

// ---------------------------------------------------------------------------
// The store: the players (by their key's hash), their ratings and the archive of
// rated matches. SQLite in WAL mode, one file in the data folder; or PostgreSQL,
// which several servers may share. Plain SQL.

struct Store;
struct StoreDeleter {
    void operator()(Store* store) const;
};
using StorePtr = std::unique_ptr<Store, StoreDeleter>;
using KeyHash = std::array<uint8_t, 32>;

// Opens (creating and migrating) mirelune-server.db in the folder; null with the reason.
StorePtr OpenStore(const std::string& folder, std::string& error);
// Connects to the PostgreSQL database of the URI (postgresql://… or postgres://…,
// as libpq reads them) and migrates it; null with the reason. log hears when the
// connection drops and comes back.
StorePtr OpenPostgresStore(const std::string& uri, std::string& error,
                           const std::function<void(const std::string&)>& log = {});
// Adds the player or gives it its new name; keeps when it was last seen. False on a store error.
bool RememberPlayer(Store& store, const KeyHash& key, const std::string& name, int64_t now);
// The player's name, empty for a key never seen.
std::string PlayerName(Store& store, const KeyHash& key);
int64_t PlayerCount(Store& store);

// A player's strength as Glicko-2 keeps it, on the rating scale.
struct Rating {
    double rating = 1500.0;
    double deviation = 350.0;
    double volatility = 0.06;
};
struct Standing {
    std::string name;
    Rating rating;
    int64_t wins = 0, losses = 0, draws = 0;
    int64_t faults = 0;  // rated matches voided by a replay of its that did not verify
    int64_t rank = 0;    // 1 for the best rating, 0 before its first rated match
};
// The player's standing; false for a key never seen or a store error.
bool FindStanding(Store& store, const KeyHash& key, Standing& standing);
// The players of the best ratings with a rated match, best first, at most count; rank set.
std::vector<Standing> TopStandings(Store& store, size_t count);

enum class MatchWinner : uint8_t { Left = 0, Right = 1, Draw = 2 };
// A rated match as the archive keeps it: the left player hosted.
struct ArchivedMatch {
    int64_t id = 0;
    int64_t playedAt = 0;  // seconds since 1970
    std::array<KeyHash, 2> keys = {};
    std::array<std::string, 2> names;
    std::array<double, 2> ratings = {};  // before the match
    MatchWinner winner = MatchWinner::Draw;
    uint32_t frames = 0;
    // The recording server's mark of the match, 0 for none: a match recorded under
    // it already is not recorded again (the retry after a COMMIT whose answer was lost).
    int64_t token = 0;
};
// The players' new ratings from their ratings before the match, by side.
using RateMatch = std::function<std::array<Rating, 2>(const std::array<Rating, 2>& before)>;
// In one transaction: both players' ratings as the store holds them (held against
// every other server's change until the end), their new ratings by rate and their
// results, the match and its replay into the archive (its id and ratings before
// set), and each player's archive cut to its newest keepPerPlayer matches. False,
// and nothing kept, on a store error. True, and nothing changed, for a match of
// a token recorded already (its id set).
bool RecordRatedMatch(Store& store, ArchivedMatch& match, const std::vector<uint8_t>& replay, const RateMatch& rate,
                      size_t keepPerPlayer);
// A rated match voided through the player's replay.
bool CountFault(Store& store, const KeyHash& key);
// The player's newest matches, newest first, at most count.
std::vector<ArchivedMatch> PlayerMatches(Store& store, const KeyHash& key, size_t count);
// The newest matches of the best players (the top players best), at most count.
std::vector<ArchivedMatch> TopMatches(Store& store, size_t players, size_t count);
// The archived replay's bytes; false for an id not kept.
bool ArchivedReplay(Store& store, int64_t id, std::vector<uint8_t>& replay);

// Several servers on one store share their invite codes and their players waiting
// for a match (Store.cpp): each row names its server by the address players reach
// it at, and lives while that server refreshes it.
enum class SharedWait : uint8_t { Invite = 0, Quick = 1, Ranked = 2 };
struct SharedCode {
    std::string code;
    SharedWait wait = SharedWait::Invite;
    uint16_t protocol = 0;
    uint32_t buildId = 0;
    int32_t iterations = 0;
    double rating = 0.0;
    KeyHash key = {};
    int64_t since = 0;  // ms since 1970: when its player began to wait
};
// False when the code is another's already, or on a store error.
bool ShareCode(Store& store, LobbyAddress server, const SharedCode& code, int64_t expires);
bool DropSharedCode(Store& store, const std::string& code);
// The server's codes and live matches, all of them.
bool DropServerShared(Store& store, LobbyAddress server);
// The server's codes live until expires (seconds since 1970); every server's dead rows go.
bool RefreshSharedCodes(Store& store, LobbyAddress server, int64_t expires, int64_t now);
// The server of another's invite code still alive; nullopt for none.
std::optional<LobbyAddress> SharedInvite(Store& store, const std::string& code, LobbyAddress server, int64_t now);
// The players waiting on the other servers, unclaimed, the longest waiting first, at most count.
std::vector<SharedCode> SharedWaiting(Store& store, LobbyAddress server, int64_t now, size_t count);
// A live match a server lets the others' spectators list: its server and its id there.
struct SharedLiveMatch {
    LobbyAddress server;
    uint32_t id = 0;
    std::array<std::string, 2> names;
    std::array<uint16_t, 2> ratings = {};
    uint16_t protocol = 0;
    uint32_t buildId = 0;
    int32_t iterations = 0;
    int64_t startedAt = 0;  // seconds since 1970
};
// In one transaction: the server's shared live matches become these, alive until expires.
bool ShareLiveMatches(Store& store, LobbyAddress server, const std::vector<SharedLiveMatch>& live, int64_t expires);
// The other servers' live matches, the longest played first, at most count.
std::vector<SharedLiveMatch> SharedLiveMatches(Store& store, LobbyAddress server, int64_t now, size_t count);
// Claims a waiting player's code until a time (seconds), so that no other server
// sends a player to it meanwhile: its server's address, nullopt when it is gone or claimed.
std::optional<LobbyAddress> ClaimWaiting(Store& store, const std::string& code, int64_t now, int64_t until);

// ---------------------------------------------------------------------------
// The lobby's rules, free of the network: connections come and go, their messages
// arrive, and what to send (or whom to cut off) collects in out.
//
// Two clients the server matched are partners until either leaves or asks for
// something new. While they are, each one's Relay goes to the other as it came
// (the match's packets where the players' routers would not let them meet),
// and to no one else.

// The channels a client speaks on, as the game's link uses them: every lobby
// message reliable on the first, a match's inputs unsequenced on the second.
constexpr uint8_t ReliableChannel = 0;
constexpr uint8_t UnsequencedChannel = 1;

// A partnership's use of the relay: none yet, counted against maxRelays, or
// refused because as many pairs relayed already (its relays are dropped).
enum class RelayState : uint8_t { Unused, Relaying, Refused };

// ---------------------------------------------------------------------------
// The rating ladder (Ranked.cpp): RANKED pairs players of near rating who both
// asked for it, and the server chooses the match's seed. After the match both
// upload their replay; the server runs each again itself (CheckUpload, on a worker
// of the program) and only its own result moves the ratings, by Glicko-2.

constexpr double NewPlayerDeviation = 350.0;
// One game of a rating period: the opponent's rating before it, and our score (1 won, 0 lost, ½ drawn).
struct RatedGame {
    Rating opponent;
    double score = 0.5;
};
// Glicko-2 (Glicko.cpp): the player's rating after a period of these games. A
// period without games only grows the deviation (never past a new player's).
Rating RatePeriod(const Rating& player, const std::vector<RatedGame>& games);
bool Provisional(const Rating& rating);

// Whom RANKED pairs: two waiting players whose ratings lie within the window of
// the one who waited longer: ±100 at first, 25 wider each second, any from a minute on.
double RankedWindow(uint32_t waitedMs);
constexpr uint32_t RankedWindowOpenMs = 60000;
constexpr uint32_t UploadWaitMs = 60000;  // once one side's replay verified, the other's has this long
constexpr uint32_t LeaveGraceMs = 30000;  // a player gone from its rated match may come back this long
constexpr uint32_t RatedMatchLimitMs = 2 * 60 * 60 * 1000;  // with no replay by then, a rated match is void

enum class UploadState : uint8_t {
    None,       // nothing received
    Receiving,  // chunks coming
    Checking,   // whole, with the worker
    Verified,   // the server's run agreed with the file and the claim
    Wrong,      // not this match's replay, not agreeing, or the claim is not the result: the player's fault
    Broken,     // the upload broke off (a chunk out of order, too big, too many): no more from it
};

struct RatedSide {
    uint32_t client = 0;  // its connection, 0 while gone
    KeyHash key = {};
    std::string name;
    Rating before;
    UploadState upload = UploadState::None;
    std::vector<uint8_t> bytes;
    uint32_t size = 0;       // as UploadBegin said
    uint16_t nextChunk = 0;
    ClaimedWinner claim = ClaimedWinner::Draw;
    MatchWinner winner = MatchWinner::Draw;  // Verified: as the server's run came out
    bool finished = false;                   // Verified: the match came to its end (else it was left)
    uint32_t frames = 0;
    uint32_t verifiedAt = 0;
    bool gone = false;       // left the server before its replay came
    bool goneStamped = false;
    uint32_t goneAt = 0;     // stamped by the first tick after it left
};

struct RatedMatch {
    uint64_t id = 0;
    uint32_t seed = 0;
    int32_t iterations = 0;
    uint32_t startedAt = 0;
    std::array<RatedSide, 2> sides;  // 0 hosted: the left field
};

// One uploaded replay for the worker: what the match must be and what its player claims.
struct UploadCheck {
    uint64_t match = 0;
    int side = 0;
    std::vector<uint8_t> bytes;
    uint32_t seed = 0;
    int32_t iterations = 0;
    std::array<std::string, 2> names;
    ClaimedWinner claim = ClaimedWinner::Draw;
};
struct UploadVerdict {
    uint64_t match = 0;
    int side = 0;
    bool verified = false;
    MatchWinner winner = MatchWinner::Draw;
    bool finished = false;
    uint32_t frames = 0;
    std::string why;  // not verified: one line
};
// Decodes the replay (this build's only), checks it is the match's (seed, start,
// names), runs it again headless and compares its result with the file's and the claim.
UploadVerdict CheckUpload(const UploadCheck& check);

struct RatedLadder {
    std::deque<uint32_t> queue;        // waiting for a ranked match, first come first
    std::vector<RatedMatch> matches;   // played, their replays awaited or checked
    std::deque<UploadCheck> checks;    // whole uploads for the worker
    uint64_t nextMatch = 1;
    uint64_t decided = 0, voided = 0;
};

struct ServerClient {
    LobbyAddress address;  // as the server sees it
    bool greeted = false;
    uint32_t connectedAt = 0;
    KeyHash key = {};
    std::string name;
    uint16_t protocol = 0;
    uint32_t buildId = 0;
    int32_t iterations = 0;
    LobbyAddress local;
    RateBucket requests;
    std::string code;      // its invite code while it waits
    bool waiting = false;  // in the quick match queue
    std::string ticket;    // waiting, shared with the other servers: the code their players join it by
    int64_t sharedSince = 0;  // ms since 1970 it began to wait, as the other servers compare
    bool toldOthersWaiting = false;  // while it waits: that the others waiting run another build
    uint32_t partner = 0;  // the client it was matched with, 0 for none; always mutual
    RelayState relay = RelayState::Unused;  // the same on both partners
    RateBucket relayBytes;  // relayed bytes, and the bytes it feeds to spectators
    uint32_t feeds = 0;     // the live match it feeds, 0 for none
    uint32_t watches = 0;   // the live match it watches, 0 for none
    size_t sentChunks = 0;  // watching: the match's chunks sent to it so far
    uint32_t caughtUpAt = 0;  // watching: the clock it last had every chunk
    Rating rating;               // as the store had it at Hello, kept up to date
    uint32_t rankedSince = 0;    // while waiting for a ranked match
    // The archived replay it downloads (0: none), and the bytes of it sent so far.
    uint64_t downloadId = 0;
    std::vector<uint8_t> download;
    uint32_t downloadSent = 0;
};

struct InviteRecord {
    uint32_t owner = 0;
    uint32_t expires = 0;
};

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct Outgoing {
    uint32_t client = 0;
    std::vector<uint8_t> bytes;  // empty: nothing to send
    bool disconnect = false;     // after the bytes
    uint8_t channel = ReliableChannel;  // UnsequencedChannel: unsequenced, as a relayed packet came
    SharedBytes shared = nullptr;  // instead of bytes: the same for many clients (reliable), coded once
};

// A lobby match its players feed (Spectators.cpp): its start and its frames as
// WatchFrames messages coded once for every spectator, and who watches.
struct LiveMatch {
    uint32_t id = 0;
    std::array<uint32_t, 2> feeders = {};  // the players' clients by slot, 0 once gone
    std::array<std::string, 2> names;
    std::array<uint16_t, 2> ratings = {};
    uint16_t protocol = 0;  // the players' build: a spectator's must be the same
    uint32_t buildId = 0;
    int32_t iterations = 0;
    uint32_t seed = 0;
    uint32_t startedAt = 0;
    SharedBytes start;
    std::vector<SharedBytes> chunks;
    uint32_t frames = 0;  // in the chunks
    size_t bytes = 0;
    std::optional<WatchEnd> end;  // set once no frame will come: over, gone, or too long to keep
    std::vector<uint32_t> watchers;
};

// The archive's lists every asker gets alike, asked of the store at most once per
// BoardCacheMs however many ask.
constexpr uint32_t BoardCacheMs = 1000;
struct BoardCache {
    std::vector<Standing> top;
    std::vector<ArchivedMatch> topMatches;
    uint32_t topAt = 0, topMatchesAt = 0;
    bool topKept = false, topMatchesKept = false;
};
// Replays sent at once: each download holds its replay's bytes (at most
// MaxDownloadBytes) until the client has all of it or leaves.
constexpr uint32_t MaxReplayDownloads = 32;

struct LobbyServer {
    ServerLimits limits;
    Store* store = nullptr;  // null: players are not kept (tests of the rules)
    std::unordered_map<uint32_t, ServerClient> clients;  // by connection id
    std::deque<uint32_t> waiting;                        // quick match, first come first served
    std::unordered_map<std::string, InviteRecord> codes;
    std::vector<Outgoing> out;
    std::function<void(const std::string&)> log;
    uint64_t matches = 0;
    uint32_t relaying = 0;  // pairs counted against maxRelays
    std::map<uint32_t, LiveMatch> live;  // by id, the oldest first
    uint32_t nextLiveId = 1;
    size_t watchBytes = 0;  // the live matches' chunks together
    // The bytes waiting to go to a client (the program's ENet queue); unset, none.
    std::function<size_t(uint32_t client)> queuedBytes;
    RatedLadder ladder;
    BoardCache board;
    uint32_t downloads = 0;  // clients with a replay download running
    // Several servers, one ladder (Shared.cpp): this one's address as players reach
    // it (ip 0: it shares nothing), and its waiting players' tickets.
    LobbyAddress announced;
    std::unordered_map<std::string, uint32_t> tickets;
    uint32_t refreshedAt = 0;
    std::vector<uint32_t> sharedLive;  // the ids of its live matches as last shared
    uint32_t liveSharedAt = 0;
    std::vector<SharedLiveMatch> othersLive;  // the others' as last read, at most once a BoardCacheMs
    uint32_t othersLiveAt = 0;
    bool othersLiveKept = false;
};

LobbyServer NewLobbyServer(const ServerLimits& limits, Store* store);
// False when the server takes no more clients (it was refused and is to be cut off).
bool ClientConnected(LobbyServer& server, uint32_t client, LobbyAddress from, uint32_t now);
// One message as it arrived, on the channel it came on.
void ClientMessage(LobbyServer& server, uint32_t client, const uint8_t* bytes, size_t size, uint8_t channel,
                   uint32_t now);
// The client is gone: reason is what its disconnect carried, passed to its
// partner when it is a handshake's Refusal (anything else as None).
void ClientLeft(LobbyServer& server, uint32_t client, uint32_t reason = 0);
// Expires codes and cuts off connections that never said Hello.
void TickServer(LobbyServer& server, uint32_t now);

// Spectators (Spectators.cpp). Both players of a lobby match feed it: the first
// WatchStart of a pair opens a live match, its partner's joins it, the frames each
// sends are kept once, and a WatchEnded (or both players gone) ends it. A
// spectator lists the live matches of its build, watches one (at most maxSpectators
// on each), and is sent the chunks as fast as its queue empties: one that has not
// had every chunk within SlowSpectatorMs is cut off. A match past maxWatchedMinutes,
// or one that would take the live matches past watchMegabytes, stops being watchable.
constexpr uint32_t SlowSpectatorMs = 20000;
// A spectator's queue is filled up to this many bytes at a time.
constexpr size_t SpectatorQueueBytes = 64 * 1024;
// The messages a greeted client sends as a player feeding its match, or as a spectator.
bool IsFeed(LobbyKind kind);
bool IsWatchRequest(LobbyKind kind);
// A feed of size bytes: its bytes count against the client's relayBytes.
void TakeFeed(LobbyServer& server, uint32_t client, const LobbyMessage& message, size_t size, uint32_t now);
// A WatchList or a Watch (id 0 stops watching), past the client's rate of requests.
void TakeWatchRequest(LobbyServer& server, uint32_t client, const LobbyMessage& message, uint32_t now);
// The client no longer watches, or feeds (it left, or asks for something else).
void StopWatching(LobbyServer& server, uint32_t client);
void StopFeeding(LobbyServer& server, uint32_t client);
// The spectators behind are sent what their queues take, those of an ended match
// its end once they have every chunk; the slow ones are cut off.
void TickSpectators(LobbyServer& server, uint32_t now);
// The client stops waiting: out of either queue, its code and its ticket dropped.
void LeaveQueue(LobbyServer& server, uint32_t client);
// Makes two waiting clients partners: each hears Matched; the host takes slot 0.
void Pair(LobbyServer& server, uint32_t host, uint32_t joiner);

// Several servers, one ladder (Shared.cpp). A server started with an address
// players reach it at shares, in the store, its invite codes and its players
// waiting for a quick or ranked match. A player asking another server for a shared
// code, or waiting there when a fitting player has waited longer here, is sent
// here by a Redirect with the code, and joins by it as by an invite: the match
// runs on one server, the one where the first of the two waited.
constexpr uint32_t SharedLifetimeMs = 30000;  // a row its server stopped refreshing is dead after this
constexpr uint32_t SharedRefreshMs = 10000;
constexpr uint32_t ClaimMs = 5000;            // a claimed player waits for the one sent to it this long
constexpr size_t SharedWaitingRead = 64;      // the other servers' waiting players read at a time
// Announces the server (its own rows of an earlier run go).
void StartSharing(LobbyServer& server, LobbyAddress announced);
bool Sharing(const LobbyServer& server);
// The server stops: its rows go, so that no player is sent to it any more.
void StopSharing(LobbyServer& server);
// A fresh code, unknown here and, sharing, to every server: the invite's, or the
// waiting client's ticket. Shared in the store with what the other servers match on.
std::string TakeCode(LobbyServer& server, uint32_t client, SharedWait wait);
void DropCodeShared(LobbyServer& server, const std::string& code);
// The waiting client is shared with the other servers (ranked: at its rating).
void ShareWaiting(LobbyServer& server, uint32_t client, SharedWait wait);
void DropTicket(LobbyServer& server, ServerClient& client);
// JoinInvite of a code not an invite here: a player waiting here joined by its
// ticket, or a Redirect to the server of another's invite. False: no such code.
bool JoinShared(LobbyServer& server, uint32_t client, const std::string& code, uint32_t now);
// The other servers' live matches of the client's build, at most room, for its WATCH list.
std::vector<LiveMatchEntry> OthersLive(LobbyServer& server, const ServerClient& client, size_t room, uint32_t now);
// Refreshes the server's rows and shares its live matches as they change, and
// sends its waiting players to the players that waited longer on other servers and fit them.
void TickSharing(LobbyServer& server, uint32_t now);

// The ladder's part of the rules (Ranked.cpp), called by them.
void RequestRankedMatch(LobbyServer& server, uint32_t client, uint32_t now);
// Two players fit for a rated match: its seed to both, then Matched.
void StartRatedMatch(LobbyServer& server, uint32_t host, uint32_t joiner, uint32_t now);
bool RankedWaiting(const LobbyServer& server, uint32_t client);
// After Welcome: the player's rating, its rated match taken up again if it left one, its Standing.
void GreetRanked(LobbyServer& server, uint32_t client);
bool IsUploadKind(LobbyKind kind);
void TakeUpload(LobbyServer& server, uint32_t client, const LobbyMessage& message, uint32_t now);
void RankedClientLeft(LobbyServer& server, uint32_t client);
// Pairs waiting players as their windows widen, ends graces and waits.
void TickLadder(LobbyServer& server, uint32_t now);
// The worker's verdict on a check the ladder queued: the match is decided once it can be.
void UploadChecked(LobbyServer& server, const UploadVerdict& verdict, uint32_t now);
// Runs the queued checks here and now (the tests').
void RunUploadChecks(LobbyServer& server, uint32_t now);

// The program's worker (Verifier.cpp): the checks run on a thread of their own,
// so that the lobby goes on answering while a long match runs again.
struct UploadWorker;
struct UploadWorkerDeleter {
    void operator()(UploadWorker* worker) const;
};
using UploadWorkerPtr = std::unique_ptr<UploadWorker, UploadWorkerDeleter>;
UploadWorkerPtr StartUploadWorker();
// Hands the ladder's queued checks to the worker and its verdicts to the ladder.
void ExchangeUploadChecks(UploadWorker& worker, LobbyServer& server, uint32_t now);

// The archive's requests (Board.cpp): the LEADERBOARD, TOP MATCHES and an archived
// replay, chunk by chunk as the client asks, one download per client at a time.
// Without a store the lists are empty and no replay is kept.
bool IsArchiveRequest(LobbyKind kind);
// A request of the archive from a greeted client; a new list or a new download
// counts against its requests, the next chunk of its download does not.
void ArchiveRequest(LobbyServer& server, uint32_t client, const LobbyMessage& message, uint32_t now);
// The client's download, if any, ends: its bytes go.
void EndDownload(LobbyServer& server, ServerClient& client);

// ---------------------------------------------------------------------------
// The program.

struct ServerOptions {
    uint16_t port = DefaultLobbyPort;
    std::string dataFolder;  // empty: $XDG_DATA_HOME/mirelune-server (or ~/.local/share/...)
    std::string database;    // a PostgreSQL URI; empty: SQLite in the data folder
    LobbyAddress announce;   // players reach the server here (port 0: the one it listens on); ip 0: not shared
    ServerLimits limits;
    bool help = false;
    bool version = false;
};
// False with one line in error for an unknown option or a bad value.
bool ParseServerOptions(const std::vector<std::string>& args, ServerOptions& options, std::string& error);
std::string ServerUsage();
// Serves until SIGTERM or SIGINT; the exit status.
int RunServer(const ServerOptions& options);
