// The rating ladder: Glicko-2, the server's rules for rated matches with real
// replays (verified, faked, of another match, left), and two headless players
// through the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <cstdio>
#include <random>
#include <regex>
#include <string>

#include "LobbyDriver.h"
#include "RatedRuns.h"
#include "ScratchDirectory.h"
#include "ServerProcess.h"
#include "server/Server.h"

namespace {

// ---------------------------------------------------------------------------
// Glicko-2.

TEST(Glicko, TheAuthorsWorkedExample)
{
    // The player rated 1500 with deviation 200 wins against 1400 and loses against 1550 and 1700,
    // all in one rating period.
    const Rating player{1500.0, 200.0, 0.06};
    const Rating after = RatePeriod(player, {{{1400.0, 30.0, 0.06}, 1.0},
                                             {{1550.0, 100.0, 0.06}, 0.0},
                                             {{1700.0, 300.0, 0.06}, 0.0}});
    // The author's figures are worked with intermediate values cut to four decimals:
    // the rating comes out 1464.0507 unrounded, the volatility 0.059996.
    EXPECT_NEAR(after.rating, 1464.06, 0.01);
    EXPECT_NEAR(after.deviation, 151.52, 0.005);
    EXPECT_NEAR(after.volatility, 0.05999, 0.00001);
}

TEST(Glicko, EdgeCases)
{
    // The deviation bounds of the first case follow from Glicko-2's scale of 173.7178. 200 /
    // 173.7178 = 1.1513, and sqrt(1.1513² + 0.06²) = 1.1529, which times 173.7178 gives 200.27. A
    // deviation already at 350 stays at 350. Between two new players, a win or a loss moves the
    // rating by about 162 either way, and a draw does not move it.
    const struct {
        const char* name;
        Rating player;
        std::vector<RatedGame> games;
        double lowRating, highRating;  // where the new rating must lie
        double lowDeviation, highDeviation;
    } cases[] = {
        // No games: the rating stays, the deviation grows by the volatility, up to a new player's.
        {"no games", {1500, 200, 0.06}, {}, 1500, 1500, 200.27, 200.28},
        {"no games, already unsure", {1700, 350, 0.06}, {}, 1700, 1700, 350, 350},
        // Two new players: the winner gains much, the deviation shrinks but stays wide.
        {"new beats new", {1500, 350, 0.06}, {{{1500, 350, 0.06}, 1.0}}, 1662, 1663, 290, 291},
        {"new loses to new", {1500, 350, 0.06}, {{{1500, 350, 0.06}, 0.0}}, 1337, 1338, 290, 291},
        {"new draws with new", {1500, 350, 0.06}, {{{1500, 350, 0.06}, 0.5}}, 1500, 1500, 290, 291},
        // A sure rating barely moves.
        {"sure beats sure", {1500, 30, 0.06}, {{{1500, 30, 0.06}, 1.0}}, 1500.5, 1503, 30, 32},
        // Far apart: the expected result moves nothing, the upset much.
        {"expected win far above", {2500, 50, 0.06}, {{{1000, 50, 0.06}, 1.0}}, 2500, 2500.01, 50, 52},
        {"upset far below", {1000, 50, 0.06}, {{{2500, 50, 0.06}, 1.0}}, 1010, 1100, 50, 60},
        {"tiny deviation against the widest", {1500, 1, 0.06}, {{{1500, 350, 0.06}, 0.0}}, 1499, 1500, 10, 11},
    };
    for (const auto& c : cases) {
        const Rating after = RatePeriod(c.player, c.games);
        EXPECT_GE(after.rating, c.lowRating) << c.name;
        EXPECT_LE(after.rating, c.highRating) << c.name;
        EXPECT_GE(after.deviation, c.lowDeviation) << c.name;
        EXPECT_LE(after.deviation, c.highDeviation) << c.name;
        // In every case the volatility must stay finite, positive and below 0.1.
        EXPECT_TRUE(std::isfinite(after.volatility) && after.volatility > 0.0 && after.volatility < 0.1) << c.name;
    }
}

// The bound is strict: a deviation of exactly 110 is settled, and anything above it is
// provisional.
TEST(Glicko, ProvisionalAboveTheDeviationBound)
{
    EXPECT_TRUE(Provisional({1500, 350, 0.06}));
    EXPECT_TRUE(Provisional({1500, 110.01, 0.06}));
    EXPECT_FALSE(Provisional({1500, 110, 0.06}));
}

// The window is 100 with no wait and 350 after 10000 ms. These points lie on a line of 25 per
// second, which gives 300 after 8000 ms and just under 1600 at 59999 ms. From 60000 ms the window
// is infinite, so any rating fits.
TEST(RankedWindow, WidensWithTheWaitUntilAnyRatingFits)
{
    EXPECT_EQ(RankedWindow(0), 100.0);
    EXPECT_EQ(RankedWindow(10000), 350.0);
    EXPECT_LT(RankedWindow(59999), 1600.0);
    EXPECT_TRUE(std::isinf(RankedWindow(60000)));
}

// ---------------------------------------------------------------------------
// The rules, with a real store and real replays.

using Key = HelloKey;

// Standings and archived matches are looked up by the SHA-256 of the player's key, not by the key
// itself.
KeyHash HashOf(const Key& key)
{
    return Sha256(key.data(), key.size());
}

// Runs a server over a store in its own scratch directory. Ladder owns the store, and the server
// is given only a raw pointer to it.
struct Ladder : LobbyDriver {
    ScratchDirectory scratch{"mirelune-ranked"};
    StorePtr store;

    Ladder()
    {
        std::string error;
        store = OpenStore(scratch.path.string(), error);
        EXPECT_TRUE(store) << error;
        server = NewLobbyServer({}, store.get());
    }

    // The size and the claimed winner go in UploadBegin. The bytes follow in pieces of
    // UploadChunkBytes, each with a chunk number one higher than the last, and the final piece
    // holds what is left. UploadChunkBytes + 10 bytes make one full chunk and one 10-byte chunk,
    // and no bytes make only the begin message.
    void Upload(uint32_t id, const std::vector<uint8_t>& bytes, ClaimedWinner claim)
    {
        LobbyMessage begin;
        begin.kind = LobbyKind::UploadBegin;
        begin.uploadSize = static_cast<uint32_t>(bytes.size());
        begin.claim = claim;
        Send(id, begin);
        LobbyMessage chunk;
        chunk.kind = LobbyKind::UploadChunk;
        for (size_t at = 0; at < bytes.size(); at += UploadChunkBytes, ++chunk.chunk) {
            chunk.payload.assign(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + UploadChunkBytes));
            Send(id, chunk);
        }
    }
    // A missing standing records a failure and returns a default-constructed Standing.
    Standing StandingOf(const Key& key)
    {
        Standing standing;
        EXPECT_TRUE(FindStanding(*store, HashOf(key), standing));
        return standing;
    }
};

// In these tests Anna, with key 1, is client 1 and the left side, and Bo, with key 2, is client 2
// and the right side.
const Key Anna = KeyOf(1), Bo = KeyOf(2);
const std::array<std::string, 2> Names = {"ANNA", "BO-7"};

// Anna (client 1) and Bo (client 2) ask for RANKED and are paired; the seed the server chose.
uint32_t PairAnnaAndBo(Ladder& ladder)
{
    // Both ask for RANKED with the same fresh rating, and both must be matched. The seed must
    // reach Anna before Matched does, and reach Bo with the same value. The function returns 0
    // when Anna heard no seed, after the expectation has already failed.
    ladder.Connect(1, Anna, Names[0]);
    ladder.Connect(2, Bo, Names[1]);
    ladder.Ask(1, LobbyKind::RankedMatch);
    ladder.Ask(2, LobbyKind::RankedMatch);
    const std::vector<LobbyMessage> heard = ladder.Heard(1);
    const auto seed = std::find_if(heard.begin(), heard.end(), [](auto& m) { return m.kind == LobbyKind::RankedSeed; });
    const auto matched = std::find_if(heard.begin(), heard.end(), [](auto& m) { return m.kind == LobbyKind::Matched; });
    EXPECT_TRUE(seed != heard.end() && matched != heard.end() && seed < matched);
    const std::optional<LobbyMessage> bosSeed = ladder.Last(2, LobbyKind::RankedSeed);
    EXPECT_TRUE(bosSeed && seed != heard.end() && bosSeed->seed == seed->seed);
    return seed != heard.end() ? seed->seed : 0;
}

TEST(RankedRules, WelcomeIsFollowedByTheStandingOfANewPlayer)
{
    Ladder ladder;
    // A new player's first standing is rating 1500, deviation 350, rank 0 and no verdict.
    ladder.Connect(1, Anna, "ANNA");
    const std::optional<LobbyMessage> standing = ladder.Last(1, LobbyKind::Standing);
    ASSERT_TRUE(standing);
    EXPECT_EQ(standing->rating, 1500.0);
    EXPECT_EQ(standing->deviation, 350.0);
    EXPECT_EQ(standing->rank, 0u);
    EXPECT_EQ(standing->verdict, RatedVerdict::None);
}

TEST(RankedRules, PairsOnlyRankedPlayersOfNearRatingUntilTheWindowWidens)
{
    // The casual player waits in QuickMatch and is not paired with Anna. Bo is set to 1800, 300
    // away from Anna's 1500 and outside the first window of 100. After 8000 ms Anna's window
    // reaches 300, and the two are paired into one match.
    Ladder ladder;
    ladder.Connect(1, Anna, "ANNA");
    ladder.Connect(2, Bo, "BO-7");
    ladder.Connect(3, KeyOf(3), "CASUAL");
    ladder.Ask(3, LobbyKind::QuickMatch);
    ladder.Ask(1, LobbyKind::RankedMatch);
    EXPECT_FALSE(ladder.Last(1, LobbyKind::Matched)) << "a casual player is no ranked opponent";
    ladder.server.clients.at(2).rating.rating = 1800.0;
    ladder.Ask(2, LobbyKind::RankedMatch);
    EXPECT_FALSE(ladder.Last(2, LobbyKind::Matched)) << "300 apart at first";
    ladder.Tick(8000);  // Anna has waited 8 s: ±300
    EXPECT_TRUE(ladder.Last(1, LobbyKind::Matched));
    EXPECT_EQ(ladder.server.ladder.matches.size(), 1u);
}

// Each value says how one side uploads: an honest replay, a false winner, a replay altered and
// resealed, another seed's replay, nothing, or a first chunk numbered out of order.
enum class Upload { Honest, FalseClaim, Edited, OtherMatch, None, OutOfOrder };

// counted says whether the match is rated, and faults holds the fault counts expected for Anna and
// Bo.
struct UploadCase {
    const char* name;
    Upload anna, bo;
    bool counted;
    std::array<int64_t, 2> faults;
};

// Anna's or Bo's upload as the case says.
void UploadAs(Ladder& ladder, uint32_t id, Upload how, uint32_t seed, const std::vector<uint8_t>& honest,
              ClaimedWinner truth)
{
    // A false claim names the other side, or names Left when the truth is neither side. The edited
    // replay has one byte flipped and is then sealed again. The out-of-order upload sends chunk 1
    // first, with no claim set, and returns without the normal upload.
    std::vector<uint8_t> bytes = honest;
    ClaimedWinner claim = truth;
    if (how == Upload::None)
        return;
    if (how == Upload::FalseClaim)
        claim = truth == ClaimedWinner::Left ? ClaimedWinner::Right : ClaimedWinner::Left;
    if (how == Upload::Edited) {
        Replay replay;
        std::string error;
        ASSERT_TRUE(DecodeReplay(bytes.data(), bytes.size(), replay, error)) << error;
        bytes[bytes.size() - replay.inputs.size() / 2 - 64] ^= 0x5A;  // somewhere in the frames
        SealReplay(bytes);
    }
    if (how == Upload::OtherMatch)
        bytes = PlayRatedMatch(seed + 1, Names, 400, 1).replay;
    if (how == Upload::OutOfOrder) {
        LobbyMessage begin;
        begin.kind = LobbyKind::UploadBegin;
        begin.uploadSize = static_cast<uint32_t>(bytes.size());
        ladder.Send(id, begin);
        LobbyMessage chunk;
        chunk.kind = LobbyKind::UploadChunk;
        chunk.chunk = 1;
        chunk.payload.assign(bytes.begin(), bytes.begin() + std::min(bytes.size(), UploadChunkBytes));
        return ladder.Send(id, chunk);
    }
    ladder.Upload(id, bytes, claim);
}

// Faults are charged to the side that lied or sent a foreign or altered replay. Whether counted or
// not, the match leaves the ladder and Bo hears a verdict. A counted match rates Anna as one game
// between two fresh players, scoring 1, 0 or 0.5, and a void match leaves her fresh. When Anna
// uploads nothing, UploadWaitMs passes before Bo's replay decides.
TEST(RankedRules, OnlyTheServersOwnRunOfTheReplaysMovesTheRatings)
{
    const UploadCase cases[] = {
        {"both honest", Upload::Honest, Upload::Honest, true, {0, 0}},
        {"Anna claims a false result", Upload::FalseClaim, Upload::Honest, false, {1, 0}},
        {"Bo uploads an edited replay", Upload::Honest, Upload::Edited, false, {0, 1}},
        {"Anna uploads another match's replay", Upload::OtherMatch, Upload::Honest, false, {1, 0}},
        {"only Bo uploads: his verified replay decides after the wait", Upload::None, Upload::Honest, true, {0, 0}},
        {"Anna's upload breaks off: Bo's decides at once", Upload::OutOfOrder, Upload::Honest, true, {0, 0}},
    };
    for (const UploadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ladder ladder;
        const uint32_t seed = PairAnnaAndBo(ladder);
        const RatedRecording recorded = PlayRatedMatch(seed, Names, 400, 1);
        const std::vector<uint8_t>& honest = recorded.replay;
        ASSERT_FALSE(honest.empty());
        const ClaimedWinner truth = WinnerOf(recorded.result);
        UploadAs(ladder, 1, c.anna, seed, honest, truth);
        UploadAs(ladder, 2, c.bo, seed, honest, truth);
        RunUploadChecks(ladder.server, ladder.now);
        if (c.anna == Upload::None)
            ladder.Tick(UploadWaitMs);
        EXPECT_TRUE(ladder.server.ladder.matches.empty());
        const std::optional<LobbyMessage> verdict = ladder.Last(2, LobbyKind::Standing);
        ASSERT_TRUE(verdict);
        EXPECT_EQ(verdict->verdict, c.counted ? RatedVerdict::Counted : RatedVerdict::Void);
        const Standing anna = ladder.StandingOf(Anna), bo = ladder.StandingOf(Bo);
        EXPECT_EQ(anna.faults, c.faults[0]);
        EXPECT_EQ(bo.faults, c.faults[1]);
        const double score = truth == ClaimedWinner::Left ? 1.0 : truth == ClaimedWinner::Right ? 0.0 : 0.5;
        // A default Rating is a fresh player's, so the expected rating comes from the same
        // RatePeriod call and can be compared to within 1e-9.
        const Rating fresh;
        const Rating expected = c.counted ? RatePeriod(fresh, {{fresh, score}}) : fresh;
        EXPECT_NEAR(anna.rating.rating, expected.rating, 1e-9);
        EXPECT_NEAR(anna.rating.deviation, expected.deviation, 1e-9);
        EXPECT_EQ(anna.wins + anna.losses + anna.draws, c.counted ? 1 : 0);
        const std::vector<ArchivedMatch> archived = PlayerMatches(*ladder.store, HashOf(Bo), 10);
        ASSERT_EQ(archived.size(), c.counted ? 1u : 0u);
        // A counted match is archived once under Bo, with the honest bytes and both names.
        if (c.counted) {
            std::vector<uint8_t> kept;
            ASSERT_TRUE(ArchivedReplay(*ladder.store, archived[0].id, kept));
            EXPECT_EQ(kept, honest);
            EXPECT_EQ(archived[0].names, Names);
        }
    }
}

TEST(RankedRules, AFinishedMatchRatesItsWinnerUp)
{
    Ladder ladder;
    const uint32_t seed = PairAnnaAndBo(ladder);
    RatedRecording recorded;
    // Key patterns 1 to 39 are tried on up to 20000 frames until a match finishes, and the test is
    // skipped if none does. As between two new players, the winner rises above 1600, the loser
    // falls below 1400, and the winner ranks first.
    for (uint32_t keys = 1; keys < 40 && recorded.result.outcome == MatchOutcome::Unfinished; ++keys)
        recorded = PlayRatedMatch(seed, Names, 20000, keys);
    ASSERT_FALSE(recorded.replay.empty());
    if (recorded.result.outcome == MatchOutcome::Unfinished)
        GTEST_SKIP() << "no finished match was recorded from the keys tried";
    const ClaimedWinner truth = WinnerOf(recorded.result);
    ladder.Upload(1, recorded.replay, truth);
    ladder.Upload(2, recorded.replay, truth);
    RunUploadChecks(ladder.server, ladder.now);
    const Standing anna = ladder.StandingOf(Anna), bo = ladder.StandingOf(Bo);
    const Standing& winner = truth == ClaimedWinner::Left ? anna : bo;
    const Standing& loser = truth == ClaimedWinner::Left ? bo : anna;
    EXPECT_EQ(winner.wins, 1);
    EXPECT_EQ(loser.losses, 1);
    EXPECT_GT(winner.rating.rating, 1600.0);
    EXPECT_LT(loser.rating.rating, 1400.0);
    EXPECT_EQ(winner.rank, 1);
}

TEST(RankedRules, APlayerGoneFromItsRatedMatchLosesItAfterTheGrace)
{
    // Bo leaves his rated match. If he says Hello again with his key before the grace runs out,
    // the match stays open with his new client 7. If not, it ends as Anna's win and Bo's loss.
    const struct {
        const char* name;
        bool back;  // Bo says Hello again with his key within the grace
    } cases[] = {{"back in time", true}, {"not back", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ladder ladder;
        PairAnnaAndBo(ladder);
        ClientLeft(ladder.server, 2);
        ladder.Tick(1000);  // the leave is stamped
        if (c.back) {
            ladder.Tick(LeaveGraceMs - 5000);
            ladder.Connect(7, Bo, "");
        }
        ladder.Tick(LeaveGraceMs + 1000);
        const Standing anna = ladder.StandingOf(Anna), bo = ladder.StandingOf(Bo);
        EXPECT_EQ(ladder.server.ladder.matches.size(), c.back ? 1u : 0u);
        EXPECT_EQ(anna.wins, c.back ? 0 : 1);
        EXPECT_EQ(bo.losses, c.back ? 0 : 1);
        if (c.back) {
            // Bo's place is his new connection's: it may still upload.
            EXPECT_EQ(ladder.server.ladder.matches[0].sides[1].client, 7u);
            EXPECT_FALSE(ladder.server.ladder.matches[0].sides[1].gone);
        }
    }
}

TEST(RankedRules, AnUploadIsBoundedAndTakesOnlyWholeChunksInOrder)
{
    // Each case starts one upload from Anna and checks its state. A whole upload moves to
    // Checking. A chunk out of order, a short chunk that is not the last, more bytes than
    // announced, or a chunk past the end breaks it. In every case the client stays connected.
    const struct {
        const char* name;
        uint32_t size;
        std::vector<std::pair<uint16_t, size_t>> chunks;  // number, bytes
        UploadState state;
    } cases[] = {
        {"whole", UploadChunkBytes + 10, {{0, UploadChunkBytes}, {1, 10}}, UploadState::Checking},
        {"out of order", UploadChunkBytes + 10, {{1, UploadChunkBytes}}, UploadState::Broken},
        {"a short chunk before the last", UploadChunkBytes + 10, {{0, 10}}, UploadState::Broken},
        {"more than it said", 10, {{0, 11}}, UploadState::Broken},
        {"one too many", UploadChunkBytes + 10, {{0, UploadChunkBytes}, {1, UploadChunkBytes}}, UploadState::Broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ladder ladder;
        PairAnnaAndBo(ladder);
        LobbyMessage begin;
        begin.kind = LobbyKind::UploadBegin;
        begin.uploadSize = c.size;
        ladder.Send(1, begin);
        for (const auto& [number, size] : c.chunks) {
            LobbyMessage chunk;
            chunk.kind = LobbyKind::UploadChunk;
            chunk.chunk = number;
            chunk.payload.assign(size, 7);
            ladder.Send(1, chunk);
        }
        EXPECT_EQ(ladder.server.ladder.matches[0].sides[0].upload, c.state);
        EXPECT_TRUE(ladder.server.clients.contains(1)) << "an upload gone wrong ends the upload, not the client";
    }
    // Beyond the bound, the message itself is refused.
    LobbyMessage begin;
    begin.kind = LobbyKind::UploadBegin;
    begin.uploadSize = MaxUploadBytes + 1;
    const std::vector<uint8_t> bytes = EncodeLobbyMessage(begin);
    LobbyMessage back;
    EXPECT_FALSE(DecodeLobbyMessage(bytes.data(), bytes.size(), back));
    std::vector<uint8_t> big(MaxUploadChunkMessageSize + 1, 0);
    big[0] = uint8_t(LobbyKind::UploadChunk);
    EXPECT_FALSE(DecodeLobbyMessage(big.data(), big.size(), back));
}

// ---------------------------------------------------------------------------
// Two headless players through the real server.

size_t Occurrences(const std::string& text, const std::string& word)
{
    // The search resumes one character past each match, so overlapping occurrences are counted
    // too.
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

TEST(RankedServer, TwoRankedPlayersAreMatchedPlayVerifiedAndRated)
{
    // Two lobby players run as child processes against a real server process, both ranked, each
    // playing 400 frames with a 60-second timeout. Their output is read to the end, Anna's first,
    // and each must exit with status 0. Each must have printed MATCHED, PLAYING and a RATED line
    // giving rating, deviation and a signed change. The server log must show two verifications,
    // and the store must hold two standings of one game each and one match.
    ScratchDirectory scratch("mirelune-ranked-server");
    ServerProcess server(scratch.path / "data");
    ASSERT_NE(server.port, 0) << server.Log();
    const std::string common = std::string(MIRELUNE_LOBBY_PLAYER) + " --server 127.0.0.1 --port " +
                               std::to_string(server.port) + " --ranked --frames 400 --timeout 60";
    FILE* anna = popen((common + " --name ANNA").c_str(), "r");
    FILE* bo = popen((common + " --name BO-7").c_str(), "r");
    ASSERT_TRUE(anna != nullptr && bo != nullptr);
    std::string said[2];
    FILE* players[2] = {anna, bo};
    for (int p = 0; p < 2; ++p) {
        char line[256];
        while (std::fgets(line, sizeof line, players[p]) != nullptr)
            said[p] += line;
        EXPECT_EQ(pclose(players[p]), 0) << said[p];
    }
    const std::regex rated("RATED ([0-9.]+) ([0-9.]+) ([-+][0-9.]+)");
    for (const std::string& text : said) {
        EXPECT_NE(text.find("MATCHED"), std::string::npos) << text;
        EXPECT_NE(text.find("PLAYING"), std::string::npos) << text;
        EXPECT_TRUE(std::regex_search(text, rated)) << text << server.Log();
    }
    const std::string log = server.Log();
    EXPECT_EQ(Occurrences(log, " verified"), 2u) << log;
    std::string error;
    StorePtr store = OpenStore((scratch.path / "data").string(), error);
    ASSERT_TRUE(store) << error;
    const std::vector<Standing> top = TopStandings(*store, 10);
    ASSERT_EQ(top.size(), 2u) << log;
    for (const Standing& standing : top) {
        EXPECT_EQ(standing.wins + standing.losses + standing.draws, 1);
        EXPECT_LT(standing.rating.deviation, NewPlayerDeviation) << standing.name;
    }
    EXPECT_EQ(TopMatches(*store, 10, 10).size(), 1u);
}

// A rated match is played from the lobby's seed: the joiner refuses a host that plays another.
TEST(RankedSession, TheJoinerRefusesAHostThatPlaysAnotherSeed)
{
    // The joiner expects seed 77, and the host plays 77 or 78. Both are pumped every 2 ms for up
    // to 5 seconds, until the joiner's phase reaches Playing or beyond. With a matching seed the
    // joiner reaches Playing with start seed 77. With a different seed the joiner's session ends
    // with a Rules refusal.
    const struct {
        const char* name;
        uint32_t hostSeed;
        SessionPhase joiner;
    } cases[] = {{"the lobby's seed", 77, SessionPhase::Playing}, {"another seed", 78, SessionPhase::Ended}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session host, joiner;
        std::string error;
        ASSERT_TRUE(OpenSession(host, true, "", 0, error, timeGetTime())) << error;
        ASSERT_TRUE(OpenSession(joiner, false, "127.0.0.1", LinkPort(*host.link), error, timeGetTime())) << error;
        host.seed = c.hostSeed;
        joiner.seed = 77;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             std::chrono::steady_clock::now() < until && joiner.phase < SessionPhase::Playing;
             std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
            PumpSession(host, timeGetTime());
            PumpSession(joiner, timeGetTime());
        }
        EXPECT_EQ(joiner.phase, c.joiner) << joiner.endLine;
        EXPECT_EQ(joiner.refusal, c.joiner == SessionPhase::Ended ? Refusal::Rules : Refusal::None);
        if (c.joiner == SessionPhase::Playing)
            EXPECT_EQ(joiner.start.seed, 77u);
    }
}

// Pumps the clients every few milliseconds until done says so, for at most ten seconds.
bool PumpUntil(std::vector<LobbyClient*> clients, const std::function<bool()>& done)
{
    // Each round pumps the clients in order and then asks done. The function returns false if ten
    // seconds pass without done returning true.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        for (LobbyClient* client : clients)
            PumpLobby(*client);
        if (done())
            return true;
    }
    return false;
}

// The game's own report (ReportRatedMatch), on its thread, beside an opponent's upload.
TEST(RankedServer, TheGameReportsItsRatedMatchOnItsOwnAndHearsTheVerdict)
{
    // Anna and Bo go through the real lobby client to a ranked match with the same seed. With the
    // links closed, Anna's report runs in the background through ReportRatedMatch, while Bo
    // reconnects with a fresh client and uploads the same replay. The test waits until Anna's
    // report has stopped reporting, then reads its standing. That standing must be counted, with a
    // deviation below a new player's, and its line must start with "RATING " and still be marked
    // provisional after one game.
    ScratchDirectory scratch("mirelune-ranked-report");
    ServerProcess server(scratch.path / "data");
    ASSERT_NE(server.port, 0) << server.Log();
    OnlinePlan plans[2];
    LobbyClient clients[2];
    for (int p = 0; p < 2; ++p) {
        plans[p] = {.way = OnlineWay::Ranked, .host = "127.0.0.1", .port = server.port, .key = KeyOf(uint8_t(p + 1)),
                    .name = Names[p]};
        std::string error;
        ASSERT_TRUE(OpenLobby(clients[p], "127.0.0.1", server.port, LobbyHello(plans[p].key, Names[p], {}), error));
        ASSERT_TRUE(PumpUntil({&clients[p]}, [&] { return clients[p].phase == LobbyPhase::Ready; }));
        RequestRanked(clients[p]);
    }
    ASSERT_TRUE(PumpUntil({&clients[0], &clients[1]}, [&] {
        return clients[0].phase == LobbyPhase::Matched && clients[1].phase == LobbyPhase::Matched;
    })) << server.Log();
    ASSERT_TRUE(clients[0].match->ranked && clients[1].match->ranked);
    ASSERT_EQ(clients[0].match->seed, clients[1].match->seed);
    ASSERT_EQ(MatchedNames(clients[0]), Names) << "Anna waited: she hosts";
    const RatedRecording recorded = PlayRatedMatch(clients[0].match->seed, Names, 400, 1);
    for (LobbyClient& client : clients)
        client.link.reset();  // the match is over: its links close, as the game's scene does
    ReportRatedMatch(plans[0], recorded.replay, WinnerOf(recorded.result));
    EXPECT_TRUE(RatedReportStatus().reporting);
    LobbyClient bo;
    std::string error;
    ASSERT_TRUE(OpenLobby(bo, "127.0.0.1", server.port, LobbyHello(plans[1].key, "", {}), error));
    ASSERT_TRUE(PumpUntil({&bo}, [&] { return bo.phase == LobbyPhase::Ready; }));
    UploadRatedReplay(bo, recorded.replay, WinnerOf(recorded.result));
    ASSERT_TRUE(PumpUntil({&bo}, [&] { return !RatedReportStatus().reporting; })) << server.Log();
    const std::optional<LobbyMessage> standing = RatedReportStatus().standing;
    ASSERT_TRUE(standing) << server.Log();
    EXPECT_EQ(standing->verdict, RatedVerdict::Counted) << server.Log();
    EXPECT_LT(standing->deviation, NewPlayerDeviation);
    // rfind from position 0 can only match at the start, so this checks that the line begins with
    // "RATING ".
    EXPECT_EQ(StandingLine(*standing).rfind("RATING ", 0), 0u) << StandingLine(*standing);
    EXPECT_NE(StandingLine(*standing).find("PROVISIONAL"), std::string::npos) << "one match leaves it unsure";
    StopRatedReports();
}

}  // namespace
