// The rating ladder's rules: RANKED's queue and pairing, the rated matches'
// uploads, and the decision that moves the ratings or voids the match.
#include <algorithm>
#include <ctime>
#include <limits>

#include "server/Server.h"

namespace {

void Note(LobbyServer& server, const std::string& line)
{
    if (server.log)
        server.log(line);
}

// Encoded at once and appended to server.out; nothing leaves until the program's SendOut walks
// that list after a round of events, so messages go out in the order they were pushed here.
void SendTo(LobbyServer& server, uint32_t id, const LobbyMessage& message)
{
    server.out.push_back({id, EncodeLobbyMessage(message)});
}

// With no store the default-built Standing comes back; FindStanding's result is not checked, so a
// player the store lacks gets whatever that call leaves in the default value.
Standing StoredStanding(LobbyServer& server, const KeyHash& key)
{
    Standing standing;
    if (server.store != nullptr)
        FindStanding(*server.store, key, standing);
    return standing;
}

void SendStanding(LobbyServer& server, uint32_t id, RatedVerdict verdict, double change)
{
    const ServerClient& client = server.clients.at(id);
    LobbyMessage message;
    message.kind = LobbyKind::Standing;
    message.rating = client.rating.rating;
    message.deviation = client.rating.deviation;
    // The store's rank is 64-bit and the message field 32-bit, so a larger rank is sent as
    // UINT32_MAX instead of wrapping.
    message.rank = static_cast<uint32_t>(std::min<int64_t>(StoredStanding(server, client.key).rank, UINT32_MAX));
    message.verdict = verdict;
    message.change = change;
    SendTo(server, id, message);
}

// ---------------------------------------------------------------------------
// Pairing.

bool Fits(const LobbyServer& server, uint32_t older, uint32_t newer, uint32_t now)
{
    // Two entries never pair if they share a key. They must also have the same iterations, and
    // their gap must fit the window grown from the older player's wait. For example, after 4000 ms
    // the window is 100 + 25 * 4 = 200, so ratings 1500 and 1690 fit and 1500 and 1710 do not.
    const ServerClient& a = server.clients.at(older);
    const ServerClient& b = server.clients.at(newer);
    return a.key != b.key && a.iterations == b.iterations &&
           std::abs(a.rating.rating - b.rating.rating) <= RankedWindow(now - a.rankedSince);
}

}  // namespace

void StartRatedMatch(LobbyServer& server, uint32_t host, uint32_t joiner, uint32_t now)
{
    // Each side keeps its key, name and rating as they were at the start. Both hear the same seed
    // before Pair is called, and the seed and host's iterations are what QueueCheck later hands to
    // the replay check.
    RatedMatch match;
    match.id = server.ladder.nextMatch++;
    match.seed = SystemRandom<uint32_t>();
    match.iterations = server.clients.at(host).iterations;
    match.startedAt = now;
    const uint32_t ids[2] = {host, joiner};
    for (int side = 0; side < 2; ++side) {
        const ServerClient& client = server.clients.at(ids[side]);
        match.sides[side].client = ids[side];
        match.sides[side].key = client.key;
        match.sides[side].name = client.name;
        match.sides[side].before = client.rating;
        LobbyMessage seed;
        seed.kind = LobbyKind::RankedSeed;
        seed.seed = match.seed;
        SendTo(server, ids[side], seed);
    }
    server.ladder.matches.push_back(std::move(match));
    Pair(server, host, joiner);
}

bool RankedWaiting(const LobbyServer& server, uint32_t client)
{
    // A linear search of the queue, so its cost grows with the number waiting.
    return std::find(server.ladder.queue.begin(), server.ladder.queue.end(), client) != server.ladder.queue.end();
}

namespace {

// One pass, oldest first: each waiting player with the first after it that fits.
void PairWaiting(LobbyServer& server, uint32_t now)
{
    // Pairs are gathered first and started only after the pass, so the indices into queue and
    // taken stay valid whatever starting a match does to the queue.
    std::deque<uint32_t>& queue = server.ladder.queue;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    std::vector<bool> taken(queue.size(), false);
    // At most maxClients matches run at once. For example, with maxClients 10 and 8 matches
    // running, room is 2. With 12 running, the min keeps the subtraction from wrapping and room is
    // 0.
    const size_t room = server.limits.maxClients - std::min<size_t>(server.ladder.matches.size(), server.limits.maxClients);
    for (size_t i = 0; i < queue.size() && pairs.size() < room; ++i) {
        // The inner loop stops as soon as entry i is taken, so each player gets only the first
        // later entry that fits.
        for (size_t j = i + 1; j < queue.size() && !taken[i]; ++j) {
            if (!taken[j] && Fits(server, queue[i], queue[j], now)) {
                pairs.emplace_back(queue[i], queue[j]);
                taken[i] = taken[j] = true;
            }
        }
    }
    for (const auto& [host, joiner] : pairs)
        StartRatedMatch(server, host, joiner, now);
}

// ---------------------------------------------------------------------------
// Uploads.

struct AwaitedSide {
    RatedMatch* match = nullptr;
    int side = 0;
};

// The client's rated match still waiting for its replay.
AwaitedSide AwaitingUpload(LobbyServer& server, uint32_t id)
{
    // Only the first side found still awaiting a replay (None or Receiving) is returned; a null
    // match means none is.
    for (RatedMatch& match : server.ladder.matches) {
        for (int side = 0; side < 2; ++side) {
            const UploadState state = match.sides[side].upload;
            if (match.sides[side].client == id && (state == UploadState::None || state == UploadState::Receiving))
                return {&match, side};
        }
    }
    return {};
}

// The replays held: coming, with the worker, or verified and kept until their match is decided.
size_t UploadsHeld(const LobbyServer& server)
{
    // Sides in None, Broken or Wrong hold no bytes and take no slot; each bool adds 0 or 1 to the
    // count.
    size_t count = 0;
    for (const RatedMatch& match : server.ladder.matches) {
        for (const RatedSide& side : match.sides)
            count += side.upload == UploadState::Receiving || side.upload == UploadState::Checking ||
                     side.upload == UploadState::Verified;
    }
    return count;
}

void BreakUpload(LobbyServer& server, RatedSide& side, const std::string& why)
{
    // The bytes are freed and the client hears nothing. A Broken side is left for Decide, which
    // counts the other side's replay or voids the match.
    side.upload = UploadState::Broken;
    side.bytes = {};
    Note(server, side.name + "'s replay upload ended: " + why);
}

void QueueCheck(LobbyServer& server, const RatedMatch& match, int side)
{
    // The check carries all a replay needs to be run again away from the ladder: bytes, seed,
    // iterations, both names and the side's claim. It waits in ladder.checks until RunUploadChecks
    // or the worker takes it.
    UploadCheck check;
    check.match = match.id;
    check.side = side;
    check.bytes = match.sides[side].bytes;
    check.seed = match.seed;
    check.iterations = match.iterations;
    check.names = {match.sides[0].name, match.sides[1].name};
    check.claim = match.sides[side].claim;
    server.ladder.checks.push_back(std::move(check));
}

void BeginUpload(LobbyServer& server, uint32_t id, RatedSide& side, const LobbyMessage& message, uint32_t now)
{
    ServerClient& client = server.clients.at(id);
    const double rate = server.limits.requestsPerSecond;
    // The rate is checked before anything else, so even a well-formed beginning breaks the upload
    // when requests come too fast.
    if (!TakeToken(client.requests, rate, 2.0 * rate, now))
        return BreakUpload(server, side, "too many requests");
    // AwaitingUpload also returns a Receiving side, so a second beginning lands here and breaks
    // the upload under way.
    if (side.upload != UploadState::None)
        return BreakUpload(server, side, "begun twice");
    // A refusal for room leaves the side in None, so the client may begin again later; the
    // Standing with verdict None tells it so.
    if (UploadsHeld(server) >= server.limits.maxUploads) {
        Note(server, side.name + "'s replay refused: as many uploads run");
        return SendStanding(server, id, RatedVerdict::None, 0.0);
    }
    // The claimed size is taken as given; the chunks that follow must add up to exactly this many
    // bytes.
    side.upload = UploadState::Receiving;
    side.size = message.uploadSize;
    side.claim = message.claim;
    side.nextChunk = 0;
    side.bytes.clear();
}

void TakeChunk(LobbyServer& server, RatedMatch& match, int index, const LobbyMessage& message)
{
    RatedSide& side = match.sides[index];
    const size_t left = side.size - side.bytes.size();
    const size_t size = message.payload.size();
    if (side.upload != UploadState::Receiving)
        return BreakUpload(server, side, "a chunk before its beginning");
    if (message.chunk != side.nextChunk)
        return BreakUpload(server, side, "a chunk out of order");
    // Every chunk but the last must be exactly UploadChunkBytes, and the last exactly what is
    // left. For example, with 2.5 chunks' worth declared, chunks 0 and 1 are full and chunk 2 is
    // half. A full third chunk is too big, and a short second one breaks the upload.
    if (size > left || (size < left && size != UploadChunkBytes))
        return BreakUpload(server, side, "a chunk too big or too short, or one too many");
    side.bytes.insert(side.bytes.end(), message.payload.begin(), message.payload.end());
    ++side.nextChunk;
    if (side.bytes.size() < side.size)
        return;
    // The upload turns to Checking only when the last byte is in; until then the side stays
    // Receiving and counts toward maxUploads.
    side.upload = UploadState::Checking;
    QueueCheck(server, match, index);
    Note(server, side.name + "'s replay of rated match " + std::to_string(match.id) + " is in (" +
                     std::to_string(side.size) + " bytes), to be checked");
}

// ---------------------------------------------------------------------------
// Deciding.

double ScoreOf(MatchWinner winner, int side)
{
    // This relies on side 0 and side 1 being the first two MatchWinner values, as the cast
    // compares them.
    if (winner == MatchWinner::Draw)
        return 0.5;
    return winner == static_cast<MatchWinner>(side) ? 1.0 : 0.0;
}

void TellSides(LobbyServer& server, const RatedMatch& match, RatedVerdict verdict,
               const std::array<Rating, 2>& after, const std::array<double, 2>& before)
{
    for (int side = 0; side < 2; ++side) {
        const uint32_t id = match.sides[side].client;
        // A side whose player left (client 0), or whose id is no longer connected, is skipped. Its
        // new rating reaches it only through the store, when GreetRanked reloads it.
        if (id == 0 || !server.clients.contains(id))
            continue;
        server.clients.at(id).rating = after[side];
        SendStanding(server, id, verdict, after[side].rating - before[side]);
    }
}

void Void(LobbyServer& server, const RatedMatch& match, const std::array<bool, 2>& faults, const std::string& why)
{
    for (int side = 0; side < 2; ++side) {
        // Only the faulting sides are counted against, and a store failure there is noted but does
        // not stop the void.
        if (faults[side] && server.store != nullptr && !CountFault(*server.store, match.sides[side].key))
            Note(server, "the store could not count " + match.sides[side].name + "'s fault");
    }
    ++server.ladder.voided;
    Note(server, "rated match " + std::to_string(match.id) + " of " + match.sides[0].name + " and " +
                     match.sides[1].name + " void: " + why);
    // The sides get back their ratings from the match's start with a change of 0. This also
    // overwrites any in-memory rating moved since then.
    const std::array<Rating, 2> before = {match.sides[0].before, match.sides[1].before};
    TellSides(server, match, RatedVerdict::Void, before, {before[0].rating, before[1].rating});
}

// Both ratings move by Glicko-2, and the replay (empty when none verified) goes to
// the archive. The ratings the match moves are the store's as it records (another
// server's match of a player may have moved them since it began), else its players' at its start.
void Count(LobbyServer& server, const RatedMatch& match, MatchWinner winner, const RatedSide* proof)
{
    std::array<Rating, 2> after;
    // RecordRatedMatch is given this callback so the ratings come from the store's current values.
    // The callback fills after, which TellSides then reports.
    const RateMatch rate = [&](const std::array<Rating, 2>& before) {
        for (int side = 0; side < 2; ++side)
            after[side] = RatePeriod(before[side], {{before[1 - side], ScoreOf(winner, side)}});
        return after;
    };
    ArchivedMatch archived;
    archived.playedAt = std::time(nullptr);
    archived.keys = {match.sides[0].key, match.sides[1].key};
    archived.names = {match.sides[0].name, match.sides[1].name};
    // The archive and the reported change use the ratings at the match's start. If the store's
    // ratings moved meanwhile, the change sent also includes that drift.
    archived.ratings = {match.sides[0].before.rating, match.sides[1].before.rating};
    archived.winner = winner;
    archived.frames = proof != nullptr ? proof->frames : 0;
    // Clearing the sign bit and setting the low one makes the token positive and odd, so it is
    // never zero.
    archived.token = (SystemRandom<int64_t>() & INT64_MAX) | 1;
    const std::vector<uint8_t> none;
    // Without a store the start ratings are moved and nothing is archived.
    if (server.store == nullptr)
        rate({match.sides[0].before, match.sides[1].before});
    else if (!RecordRatedMatch(*server.store, archived, proof != nullptr ? proof->bytes : none, rate,
                               server.limits.archivePerPlayer))
        return Void(server, match, {false, false}, "the store could not keep it");
    ++server.ladder.decided;
    Note(server, "rated match " + std::to_string(match.id) + " of " + match.sides[0].name + " and " +
                     match.sides[1].name + " counted, winner " + std::to_string(int(winner)));
    TellSides(server, match, RatedVerdict::Counted, after, archived.ratings);
}

bool GraceOver(const RatedSide& side, uint32_t now)
{
    // goneAt is set by TickLadder on the first tick after the leave, so the grace runs from that
    // tick. The unsigned subtraction stays right when the millisecond clock wraps.
    return side.gone && side.goneStamped && now - side.goneAt >= LeaveGraceMs;
}

// The side that stayed wins against one gone past its grace, unless the stayer's
// verified replay shows the match played to its end: that result stands.
MatchWinner Forfeited(const RatedSide& stayer, int gone)
{
    if (stayer.upload == UploadState::Verified && stayer.finished)
        return stayer.winner;
    return static_cast<MatchWinner>(1 - gone);
}

// True when the match is decided (counted or void) and done with.
bool Decide(LobbyServer& server, RatedMatch& match, uint32_t now)
{
    // The rules apply in a fixed order and the first that fits decides. A wrong replay voids the
    // match. Two verified replays count or void it. A leave past grace forfeits it. One verified
    // replay counts once the other broke or its wait ran out. Otherwise both broken, or the time
    // limit, void it.
    const RatedSide& a = match.sides[0];
    const RatedSide& b = match.sides[1];
    const bool wrongA = a.upload == UploadState::Wrong, wrongB = b.upload == UploadState::Wrong;
    if (wrongA || wrongB)
        return Void(server, match, {wrongA, wrongB}, "a replay that is not the match's as it was played"), true;
    const bool verifiedA = a.upload == UploadState::Verified, verifiedB = b.upload == UploadState::Verified;
    if (verifiedA && verifiedB) {
        if (a.winner != b.winner)
            return Void(server, match, {false, false}, "the two replays disagree"), true;
        return Count(server, match, a.winner, &a), true;
    }
    for (int side = 0; side < 2; ++side) {
        const RatedSide& gone = match.sides[side];
        const RatedSide& stayer = match.sides[1 - side];
        // While the stayer's replay is still coming or being checked, the forfeit waits, so that
        // replay can serve as proof.
        if (!GraceOver(gone, now) || stayer.upload == UploadState::Checking || stayer.upload == UploadState::Receiving)
            continue;
        if (GraceOver(stayer, now))
            return Void(server, match, {false, false}, "both left it"), true;
        const bool proof = stayer.upload == UploadState::Verified;
        return Count(server, match, Forfeited(stayer, side), proof ? &stayer : nullptr), true;
    }
    for (int side = 0; side < 2; ++side) {
        const RatedSide& verified = match.sides[side];
        const RatedSide& other = match.sides[1 - side];
        // By this point the other side is None, Receiving or Broken; a side still being checked is
        // waited for.
        if (verified.upload != UploadState::Verified || other.upload == UploadState::Checking)
            continue;
        if (other.upload == UploadState::Broken || now - verified.verifiedAt >= UploadWaitMs)
            return Count(server, match, verified.winner, &verified), true;
    }
    // A replay being checked holds off both voids, but one still Receiving does not stop the time
    // limit.
    const bool checking = a.upload == UploadState::Checking || b.upload == UploadState::Checking;
    if (!checking && a.upload == UploadState::Broken && b.upload == UploadState::Broken)
        return Void(server, match, {false, false}, "neither replay came whole"), true;
    if (!checking && now - match.startedAt >= RatedMatchLimitMs)
        return Void(server, match, {false, false}, "no replay in time"), true;
    return false;
}

void DecideAll(LobbyServer& server, uint32_t now)
{
    // Matches that Decide reports done are removed in the same pass, so each is decided only once.
    std::erase_if(server.ladder.matches, [&](RatedMatch& match) { return Decide(server, match, now); });
}

}  // namespace

double RankedWindow(uint32_t waitedMs)
{
    // Past RankedWindowOpenMs any two ratings fit.
    if (waitedMs >= RankedWindowOpenMs)
        return std::numeric_limits<double>::infinity();
    // The window grows by 25 per whole second waited, and fractions are dropped. For example, 2500
    // ms gives 100 + 25 * 2 = 150.
    return 100.0 + 25.0 * (waitedMs / 1000);
}

// Only replays of the server's own build can be run again here, so only its players are rated.
void RequestRankedMatch(LobbyServer& server, uint32_t id, uint32_t now)
{
    ServerClient& client = server.clients.at(id);
    LobbyMessage declined;
    declined.kind = LobbyKind::Declined;
    // The comma expressions set the refusal, send it and return in one statement.
    if (client.buildId != ThisBuildId() || client.protocol != LobbyProtocolVersion)
        return declined.refusal = LobbyRefusal::Build, SendTo(server, id, declined);
    if (server.ladder.queue.size() >= server.limits.maxWaiting)
        return declined.refusal = LobbyRefusal::Full, SendTo(server, id, declined);
    client.waiting = true;
    client.rankedSince = now;
    server.ladder.queue.push_back(id);
    Note(server, client.name + " waits for a ranked match at " + std::to_string(std::lround(client.rating.rating)));
    // The new player is paired at once if it can be. waiting is read again afterward, since the
    // pass may have started its match.
    PairWaiting(server, now);
    if (client.waiting)
        ShareWaiting(server, id, SharedWait::Ranked);
}

void GreetRanked(LobbyServer& server, uint32_t id)
{
    ServerClient& client = server.clients.at(id);
    // The rating comes from the store on each greeting, not from any earlier in-memory value.
    client.rating = StoredStanding(server, client.key).rating;
    for (RatedMatch& match : server.ladder.matches) {
        for (RatedSide& side : match.sides) {
            // Only sides still awaiting a replay are taken back by key. A side already Checking,
            // Verified, Broken or Wrong keeps client 0 and its upload as it stands.
            if (side.key != client.key || (side.upload != UploadState::None && side.upload != UploadState::Receiving))
                continue;
            side.client = id;
            side.gone = side.goneStamped = false;
            side.upload = UploadState::None;  // an upload cut by the leave begins again
            side.bytes = {};
            Note(server, client.name + " is back for rated match " + std::to_string(match.id));
        }
    }
    SendStanding(server, id, RatedVerdict::None, 0.0);
}

bool IsUploadKind(LobbyKind kind)
{
    return kind == LobbyKind::UploadBegin || kind == LobbyKind::UploadChunk;
}

void TakeUpload(LobbyServer& server, uint32_t id, const LobbyMessage& message, uint32_t now)
{
    const AwaitedSide found = AwaitingUpload(server, id);
    // No rated match of its waits for a replay: a beginning hears so, a chunk is out of place.
    if (found.match == nullptr && message.kind == LobbyKind::UploadBegin)
        return SendStanding(server, id, RatedVerdict::Void, 0.0);
    if (found.match == nullptr) {
        Note(server, server.clients.at(id).name + " cut off: a replay's chunk without its replay");
        // An empty message with disconnect set. SendOut queues no bytes for it, disconnects the
        // peer later and calls ClientLeft.
        server.out.push_back({id, {}, true});
        return;
    }
    if (message.kind == LobbyKind::UploadBegin)
        BeginUpload(server, id, found.match->sides[found.side], message, now);
    else
        TakeChunk(server, *found.match, found.side, message);
    // Decide runs after every upload message, so a side that just broke may settle its match at
    // once.
    DecideAll(server, now);
}

void RankedClientLeft(LobbyServer& server, uint32_t id)
{
    for (RatedMatch& match : server.ladder.matches) {
        for (RatedSide& side : match.sides) {
            if (side.client != id)
                continue;
            // Every side this client held is cleared, even one already uploaded.
            side.client = 0;
            // Only a side still awaiting its replay is marked gone and loses its partial bytes; a
            // side already Checking or later can never forfeit.
            if (side.upload == UploadState::None || side.upload == UploadState::Receiving) {
                side.gone = true;
                side.goneStamped = false;
                side.upload = UploadState::None;
                side.bytes = {};
            }
        }
    }
}

void TickLadder(LobbyServer& server, uint32_t now)
{
    // Pairing runs first, then leaves are stamped, then matches are decided. A leave stamped now
    // cannot pass its grace in this same tick unless LeaveGraceMs is 0.
    PairWaiting(server, now);
    for (RatedMatch& match : server.ladder.matches) {
        for (RatedSide& side : match.sides) {
            if (side.gone && !side.goneStamped)
                side.goneStamped = true, side.goneAt = now;
        }
    }
    DecideAll(server, now);
}

void UploadChecked(LobbyServer& server, const UploadVerdict& verdict, uint32_t now)
{
    for (RatedMatch& match : server.ladder.matches) {
        // The & 1 keeps the index at 0 or 1. A verdict for a match already decided, or for a side
        // no longer Checking, changes nothing.
        RatedSide& side = match.sides[verdict.side & 1];
        if (match.id != verdict.match || side.upload != UploadState::Checking)
            continue;
        side.upload = verdict.verified ? UploadState::Verified : UploadState::Wrong;
        side.winner = verdict.winner;
        side.finished = verdict.finished;
        side.frames = verdict.frames;
        side.verifiedAt = now;
        Note(server, side.name + "'s replay of rated match " + std::to_string(match.id) +
                         (verdict.verified ? " verified" : " refused: " + verdict.why));
    }
    DecideAll(server, now);
}

void RunUploadChecks(LobbyServer& server, uint32_t now)
{
    // Each check runs in turn in the caller's thread, and each verdict is applied before the next
    // check starts.
    while (!server.ladder.checks.empty()) {
        const UploadCheck check = std::move(server.ladder.checks.front());
        server.ladder.checks.pop_front();
        UploadChecked(server, CheckUpload(check), now);
    }
}
