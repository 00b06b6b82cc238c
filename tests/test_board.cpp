// The archive: the LEADERBOARD, TOP MATCHES and archived replays, as messages, as
// the lobby's rules answer them from a real store, through the real server on
// loopback (lobby_player), and on the game's screens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "Messages.h"
#include "RunningProgram.h"
#include "ScratchDirectory.h"
#include "ServerProcess.h"
#include "net/Net.h"
#include "replay/Replay.h"
#include "server/Server.h"
#include "shell/Shell.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Gives a message of one kind with every other field at its default, the base each test fills in.
LobbyMessage MessageOf(LobbyKind kind)
{
    LobbyMessage m;
    m.kind = kind;
    return m;
}

// A file that cannot be opened yields an empty vector rather than an error, which the fuzz-seed
// test asserts against.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A real recorded match: two players, several chunks long.
std::vector<uint8_t> RecordedReplay()
{
    // The fixture folder comes from a build macro; the adjacent string literals join into one
    // path.
    return FileBytes(MIRELUNE_FIXTURES "/replays/two-players.replay");
}

// ---------------------------------------------------------------------------
// The players of the archive: player p's key is p then zeros, its name ANNA, BOB,
// CARL for 1 to 3 and PL<p> after; its rating falls with p (the odd ones
// established, the even ones provisional), and each played one rated match.

std::array<uint8_t, PlayerKeySize> KeyOf(uint32_t p)
{
    // Only the two low bytes of p go into the key, low byte first, so every p up to 65535 gets its
    // own key. For example p = 300 gives key[0] = 44 and key[1] = 1.
    std::array<uint8_t, PlayerKeySize> key = {};
    key[0] = static_cast<uint8_t>(p);
    key[1] = static_cast<uint8_t>(p >> 8);
    return key;
}

KeyHash HashOf(uint32_t p)
{
    const std::array<uint8_t, PlayerKeySize> key = KeyOf(p);
    // The store knows players by this hash of their key, so seeding and lookups both go through it
    // rather than the raw key.
    return Sha256(key.data(), key.size());
}

std::string NameOf(uint32_t p)
{
    const char* first[] = {"ANNA", "BOB", "CARL"};
    // For example NameOf(2) is "BOB" and NameOf(4) is "PL4"; 0 falls to the else branch and gives
    // "PL0".
    return p >= 1 && p <= 3 ? first[p - 1] : "PL" + std::to_string(p);
}

Rating RatingOf(uint32_t p)
{
    // For example p = 3 gives 1985 with a second value of 100, and p = 4 gives 1980 with 200. The
    // board tests expect the even players, with 200, to show as provisional.
    return {2000.0 - 5.0 * p, p % 2 == 1 ? 100.0 : 200.0, 0.06};
}

constexpr int64_t FirstPlayedAt = 1765000000;  // 2025-12-06

// Players 1 to count, matched in pairs (1 beats 2, 3 beats 4, ...; an odd last one
// loses to 1), each match with the recorded replay. The ids of the matches in order.
std::vector<int64_t> SeedStore(Store& store, uint32_t count, const std::vector<uint8_t>& replay)
{
    std::vector<int64_t> ids;
    for (uint32_t p = 1; p <= count; ++p)
        EXPECT_TRUE(RememberPlayer(store, HashOf(p), NameOf(p), 1));
    for (uint32_t p = 1; p <= count; p += 2) {
        // When p is the last of an odd count, left becomes 1 and right p, so player 1 plays twice.
        // With count 5 the matches are 1-2, 3-4 and 1-5.
        const uint32_t left = p + 1 <= count ? p : 1;
        const uint32_t right = p + 1 <= count ? p + 1 : p;
        ArchivedMatch match;
        // playedAt grows with p, so later pairs are newer; the "newest first" checks on the
        // top-matches list rest on this.
        match.playedAt = FirstPlayedAt + p;
        match.keys = {HashOf(left), HashOf(right)};
        match.names = {NameOf(left), NameOf(right)};
        match.winner = MatchWinner::Left;
        match.frames = 3600;
        // The callback returns RatingOf for both sides, so the stored ratings the tests expect are
        // these fixed values whatever the result.
        EXPECT_TRUE(RecordRatedMatch(store, match, replay, [&](auto&) { return std::array{RatingOf(left), RatingOf(right)}; }, 100));
        // The id is read from match after the call, which fills it in; the returned list follows
        // the order of the matches.
        ids.push_back(match.id);
    }
    return ids;
}

// The store of a server's data folder, seeded and closed again.
std::vector<int64_t> SeedFolder(const std::filesystem::path& folder, uint32_t count)
{
    std::filesystem::create_directories(folder);
    std::string error;
    // The store lives directly in the folder that the server is later given as --data.
    StorePtr store = OpenStore(folder.string(), error);
    EXPECT_TRUE(store) << error;
    // A failed open is reported by the expectation above, and no ids are returned.
    return store ? SeedStore(*store, count, RecordedReplay()) : std::vector<int64_t>{};
}

// ---------------------------------------------------------------------------
// The messages.

BoardStanding SampleStanding()
{
    return {7, "ANNA", 1612, true, 12, 3, 1};
}

BoardMatch SampleMatch()
{
    // The id is larger than 32 bits, so the round trip checks all of it; "BO" is a shorter name
    // than "ANNA".
    return {123456789012ull, {"ANNA", "BO"}, {1600, 1480}, 1, 7321, FirstPlayedAt};
}

TEST(BoardMessages, EveryKindReadsBackAsItself)
{
    LobbyMessage standings = MessageOf(LobbyKind::Standings);
    // Filling the message to its line limit is the largest standings message, and it must still
    // fit in MaxBoardMessageSize.
    standings.standings.assign(BoardLinesPerMessage, SampleStanding());
    standings.last = true;
    LobbyMessage own = MessageOf(LobbyKind::OwnStanding);
    own.standings = {SampleStanding()};
    LobbyMessage matches = MessageOf(LobbyKind::Matches);
    matches.list = BoardList::Top;
    matches.matches.assign(BoardLinesPerMessage, SampleMatch());
    LobbyMessage request = MessageOf(LobbyKind::ReplayRequest);
    request.matchId = 99;
    request.offset = 4096;
    LobbyMessage chunk = MessageOf(LobbyKind::ReplayChunk);
    chunk.matchId = 99;
    chunk.total = 10000;
    chunk.offset = 4096;
    // A full chunk checks the same size bound for replay data.
    chunk.payload.assign(ReplayChunkSize, 0xAB);
    LobbyMessage none = MessageOf(LobbyKind::NoReplay);
    none.matchId = 99;
    none.replayRefusal = ReplayRefusal::Full;
    // The two request kinds carry no fields, so they round-trip as bare kinds.
    for (const LobbyMessage& m : {standings, own, matches, request, chunk, none, MessageOf(LobbyKind::BoardRequest),
                                  MessageOf(LobbyKind::TopMatchesRequest)}) {
        SCOPED_TRACE(int(m.kind));
        const std::vector<uint8_t> bytes = EncodeLobbyMessage(m);
        EXPECT_LE(bytes.size(), MaxBoardMessageSize);
        LobbyMessage back;
        ASSERT_TRUE(DecodeLobbyMessage(bytes.data(), bytes.size(), back));
        // Every field is compared for every kind, so fields a kind does not carry must come back
        // at their defaults.
        EXPECT_EQ(back.standings, m.standings);
        EXPECT_EQ(back.matches, m.matches);
        EXPECT_EQ(back.list, m.list);
        EXPECT_EQ(back.last, m.last);
        EXPECT_EQ(back.matchId, m.matchId);
        EXPECT_EQ(back.offset, m.offset);
        EXPECT_EQ(back.total, m.total);
        EXPECT_EQ(back.payload, m.payload);
        EXPECT_EQ(back.replayRefusal, m.replayRefusal);
    }
}

TEST(BoardMessages, FieldsOutOfRangeAndLongerListsAreRefused)
{
    // Takes a valid message by value, spoils it and encodes it; the encoder writes what it is
    // given, so any refusal has to come from the decoder.
    const auto coded = [](LobbyMessage m, const std::function<void(LobbyMessage&)>& change) {
        change(m);
        return EncodeLobbyMessage(m);
    };
    LobbyMessage standings = MessageOf(LobbyKind::Standings);
    standings.standings = {SampleStanding()};
    LobbyMessage matches = MessageOf(LobbyKind::Matches);
    matches.matches = {SampleMatch()};
    LobbyMessage chunk = MessageOf(LobbyKind::ReplayChunk);
    chunk.payload = {1, 2, 3};
    std::vector<uint8_t> provisional = EncodeLobbyMessage(standings);
    // The flag of the first standing sits at index 11: 3 bytes for kind, last and count, 1 for the
    // rank, 5 for the name ANNA and 2 for the rating. Only 0 and 1 may decode.
    provisional[3 + 1 + 5 + 2] = 2;  // kind, last, count, rank, name, rating: the flag
    std::vector<uint8_t> last = EncodeLobbyMessage(standings);
    // Index 1, right after the kind, is the last flag.
    last[1] = 2;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a standing past the lines of a message",
         coded(standings, [](LobbyMessage& m) { m.standings.assign(BoardLinesPerMessage + 1, SampleStanding()); })},
        {"a match past the lines of a message",
         coded(matches, [](LobbyMessage& m) { m.matches.assign(BoardLinesPerMessage + 1, SampleMatch()); })},
        {"a provisional flag of 2", provisional},
        {"a last flag of 2", last},
        {"no own standing", EncodeLobbyMessage(MessageOf(LobbyKind::OwnStanding))},
        {"two own standings",
         coded(standings, [](LobbyMessage& m) { m.kind = LobbyKind::OwnStanding, m.standings.push_back(m.standings[0]); })},
        {"a winner past a draw", coded(matches, [](LobbyMessage& m) { m.matches[0].winner = 3; })},
        {"a list past the best players'", coded(matches, [](LobbyMessage& m) { m.list = BoardList(2); })},
        {"a chunk past its size", coded(chunk, [](LobbyMessage& m) { m.payload.assign(ReplayChunkSize + 1, 0); })},
        {"a refusal past the last", coded(MessageOf(LobbyKind::NoReplay),
                                          [](LobbyMessage& m) { m.replayRefusal = ReplayRefusal(ReplayRefusalCount); })},
        {"a request cut short", {uint8_t(LobbyKind::ReplayRequest), 1, 0, 0}},
        {"a byte after a request", {uint8_t(LobbyKind::BoardRequest), 0}},
    };
    // Each case must be refused outright; an out-of-range value is not clamped into range.
    for (const auto& c : cases) {
        LobbyMessage m;
        EXPECT_FALSE(DecodeLobbyMessage(c.bytes.data(), c.bytes.size(), m)) << c.name;
    }
}

// The fuzz target's seeds of the archive's kinds read as their names say.
TEST(BoardMessages, TheFuzzSeedsReadAsTheirNamesSay)
{
    const struct {
        const char* file;
        bool valid;
    } cases[] = {
        {"board-request", true},          {"top-matches-request", true},  {"standings", true},
        {"standings-too-many", false},    {"own-standing", true},         {"matches", true},
        {"matches-winner-past-draw", false}, {"replay-request", true},    {"replay-chunk", true},
        {"replay-chunk-too-large", false}, {"no-replay", true},
    };
    for (const auto& c : cases) {
        // An empty read means a missing seed file. It is asserted first so that a missing file is
        // not counted as a correctly refused seed.
        const std::vector<uint8_t> bytes = FileBytes(std::string(MIRELUNE_FIXTURES "/lobby/") + c.file + ".bin");
        ASSERT_FALSE(bytes.empty()) << c.file;
        LobbyMessage m;
        EXPECT_EQ(DecodeLobbyMessage(bytes.data(), bytes.size(), m), c.valid) << c.file;
    }
}

// ---------------------------------------------------------------------------
// The rules, with a real store in a scratch folder.

class BoardRules : public ::testing::Test {
public:
    // Each test gets a new store in its own scratch folder, which is also the working directory.
    void SetUp() override
    {
        std::string error;
        store = OpenStore(scratch.path.string(), error);
        ASSERT_TRUE(store) << error;
        replay = RecordedReplay();
        // The download tests need at least three chunks, so the replay must be longer than two
        // chunk sizes.
        ASSERT_GT(replay.size(), 2 * ReplayChunkSize);
        // The server holds only the store's raw pointer. store is declared before server, so it is
        // destroyed after it.
        server = NewLobbyServer(ServerLimits{}, store.get());
    }

    void Connect(uint32_t p)
    {
        // Each client p gets its own port, 40000 + p, and connects at the fixture's current now.
        ASSERT_TRUE(ClientConnected(server, p, {0x7F000001, static_cast<uint16_t>(40000 + p)}, now));
        Say(p, LobbyHello(KeyOf(p), NameOf(p), {}));
        // Drains the replies to the hello, so later looks see only the answers to the test's own
        // requests.
        Sent(p);
    }
    void Say(uint32_t p, const LobbyMessage& message)
    {
        const std::vector<uint8_t> bytes = EncodeLobbyMessage(message);
        // All lobby traffic goes on the reliable channel, stamped with the current now.
        ClientMessage(server, p, bytes.data(), bytes.size(), ReliableChannel, now);
    }
    void AskForReplay(uint32_t p, uint64_t id, uint32_t offset = 0)
    {
        LobbyMessage ask = MessageOf(LobbyKind::ReplayRequest);
        ask.matchId = id;
        ask.offset = offset;
        Say(p, ask);
    }
    // What the server sent a client since the last look, each bounded as the client reads it.
    std::vector<LobbyMessage> Sent(uint32_t p)
    {
        std::vector<LobbyMessage> sent;
        // Removes only p's messages from the shared queue and leaves other clients' for later
        // looks. A message that fails its size or decode check fails the test, but a
        // default-decoded message is still returned.
        std::erase_if(server.out, [&](const Outgoing& o) {
            if (o.client != p)
                return false;
            EXPECT_LE(o.bytes.size(), MaxBoardMessageSize);
            LobbyMessage m;
            EXPECT_TRUE(DecodeLobbyMessage(o.bytes.data(), o.bytes.size(), m));
            sent.push_back(m);
            return true;
        });
        return sent;
    }
    // The whole replay of the match as a client takes it, chunk after chunk.
    std::vector<uint8_t> Download(uint32_t p, uint64_t id)
    {
        std::vector<uint8_t> bytes;
        AskForReplay(p, id);
        // The 100-round cap ends the loop if chunks stop coming. Each round expects exactly one
        // chunk, starting at the number of bytes gathered so far.
        for (int chunks = 0; chunks < 100; ++chunks) {
            const std::vector<LobbyMessage> sent = Sent(p);
            if (sent.size() != 1 || sent[0].kind != LobbyKind::ReplayChunk || sent[0].offset != bytes.size()) {
                ADD_FAILURE() << "not the next chunk";
                break;
            }
            bytes.insert(bytes.end(), sent[0].payload.begin(), sent[0].payload.end());
            // Each chunk carries the whole replay's size as total, so reaching it ends the
            // download without asking past the end.
            if (bytes.size() == sent[0].total)
                break;
            AskForReplay(p, id, static_cast<uint32_t>(bytes.size()));
        }
        return bytes;
    }

    // Declared first, so it is built before the store and destroyed after it; the store closes
    // before its folder is removed.
    ScratchDirectory scratch{"mirelune-board"};
    StorePtr store;
    std::vector<uint8_t> replay;
    LobbyServer server;
    // The server's clock is a counter that the tests move forward by hand to cross the board
    // cache's time.
    uint32_t now = 1000;
};

// Each list in the order it came, its parts' lines together, and the own line.
struct Heard {
    // Lines of Standings messages only, in the order they arrived.
    std::vector<BoardStanding> top;
    // Standing lines from every other kind; only OwnStanding carries any.
    std::vector<BoardStanding> own;
    // Matches[list] is created for every message, even those with no matches, so only lists that
    // carried matches should be read with at().
    std::map<BoardList, std::vector<BoardMatch>> matches;
    std::vector<LobbyKind> kinds;
    // The number of last-marked messages other than OwnStanding, that is, how many lists finished.
    int lastParts = 0;
};

Heard HeardOf(const std::vector<LobbyMessage>& sent)
{
    Heard heard;
    for (const LobbyMessage& m : sent) {
        heard.kinds.push_back(m.kind);
        // OwnStanding is excluded, so a board answer (standings and own matches) counts 2 and a
        // top-matches answer counts 1.
        heard.lastParts += m.last && m.kind != LobbyKind::OwnStanding;
        auto& lines = m.kind == LobbyKind::Standings ? heard.top : heard.own;
        lines.insert(lines.end(), m.standings.begin(), m.standings.end());
        auto& matches = heard.matches[m.list];
        matches.insert(matches.end(), m.matches.begin(), m.matches.end());
    }
    return heard;
}

TEST_F(BoardRules, TheLeaderboardHoldsTheBestStandingsTheOwnLineAndItsMatches)
{
    // Five players give the matches 1-2, 3-4 and 1-5: player 1 has two wins and player 5 one loss.
    const std::vector<int64_t> ids = SeedStore(*store, 5, replay);  // 1-2, 3-4, 1-5
    Connect(2);
    Say(2, MessageOf(LobbyKind::BoardRequest));
    const Heard heard = HeardOf(Sent(2));
    // A board request is answered with the best standings, then the asker's own line, then the
    // asker's matches, in this order.
    EXPECT_EQ(heard.kinds, (std::vector<LobbyKind>{LobbyKind::Standings, LobbyKind::OwnStanding, LobbyKind::Matches}));
    EXPECT_EQ(heard.lastParts, 2);
    ASSERT_EQ(heard.top.size(), 5u);
    for (uint32_t p = 1; p <= 5; ++p) {
        SCOPED_TRACE(p);
        const BoardStanding& s = heard.top[p - 1];
        EXPECT_EQ(s.rank, p);
        EXPECT_EQ(s.name, NameOf(p));
        // Ratings are shown as whole numbers cut from the stored value 2000 - 5p; for example BOB
        // shows 1990.
        EXPECT_EQ(s.rating, static_cast<uint32_t>(RatingOf(p).rating));
        EXPECT_EQ(s.provisional, p % 2 == 0) << "a deviation above 110";
    }
    EXPECT_EQ(heard.top[0].wins, 2u);
    EXPECT_EQ(heard.top[4].losses, 1u);
    ASSERT_EQ(heard.own.size(), 1u);
    // Player 2 is BOB, ranked second, so the own line equals the second top line.
    EXPECT_EQ(heard.own[0], heard.top[1]);
    const std::vector<BoardMatch>& own = heard.matches.at(BoardList::Own);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].id, uint64_t(ids[0]));
    EXPECT_EQ(own[0].names, (std::array<std::string, 2>{"ANNA", "BOB"}));
    // The match shows 1500 for both sides, not the players' current RatingOf values.
    EXPECT_EQ(own[0].ratings, (std::array<uint32_t, 2>{1500, 1500}));
    EXPECT_EQ(own[0].winner, 0);
    EXPECT_EQ(own[0].frames, 3600u);
    EXPECT_EQ(own[0].playedAt, FirstPlayedAt + 1);

    // The server does not know client 1 yet. Connect below drains whatever client 1 has been sent
    // before the next request.
    Say(1, MessageOf(LobbyKind::BoardRequest));  // not connected: nothing
    Connect(1);
    Say(1, MessageOf(LobbyKind::TopMatchesRequest));
    const Heard top = HeardOf(Sent(1));
    // All three seeded matches count among the best players' matches.
    ASSERT_EQ(top.matches.at(BoardList::Top).size(), 3u);
    // ids[2] is the 1-5 match, played at FirstPlayedAt + 5, the latest of the three.
    EXPECT_EQ(top.matches.at(BoardList::Top)[0].id, uint64_t(ids[2])) << "newest first";
    // A top-matches request is answered with that one list alone, so there is exactly one finished
    // part.
    EXPECT_EQ(top.lastParts, 1);
}

TEST_F(BoardRules, AnArchivedReplayComesInChunksWholeAndVerifies)
{
    const std::vector<int64_t> ids = SeedStore(*store, 2, replay);
    Connect(2);
    // The bytes must match the stored replay exactly, then decode and verify as a replay.
    const std::vector<uint8_t> fetched = Download(2, ids[0]);
    EXPECT_EQ(fetched, replay);
    Replay decoded;
    std::string error;
    ASSERT_TRUE(DecodeReplay(fetched.data(), fetched.size(), decoded, error)) << error;
    EXPECT_TRUE(VerifyReplay(decoded).agrees);
    // downloads counts the downloads still running; it drops to 0 once the last chunk has gone.
    EXPECT_EQ(server.downloads, 0u) << "a finished download holds nothing";
    // A second full download proves that the finished one freed its slot.
    EXPECT_EQ(Download(2, ids[0]), replay) << "and the next may start";
}

// Every bound of the archive's requests: what the client hears last, and the downloads running after.
TEST_F(BoardRules, TheArchivesRequestsAreBounded)
{
    const std::vector<int64_t> ids = SeedStore(*store, 2, replay);
    // Each case below runs on a new server but uses this same seeded store.
    const uint64_t id = ids[0];
    const struct {
        const char* name;
        std::function<void(BoardRules&)> act;
        LobbyKind heard;
        ReplayRefusal refusal;
        uint32_t downloads;
    } cases[] = {
        {"an unknown id", [](BoardRules& t) { t.AskForReplay(1, 999); }, LobbyKind::NoReplay, ReplayRefusal::Unknown,
         0},
        {"id 0", [](BoardRules& t) { t.AskForReplay(1, 0); }, LobbyKind::NoReplay, ReplayRefusal::Unknown, 0},
        {"an id past the store's", [](BoardRules& t) { t.AskForReplay(1, ~0ull); }, LobbyKind::NoReplay,
         ReplayRefusal::Unknown, 0},
        {"a second download while one runs",
         [id](BoardRules& t) {
             // Sent between the two asks drains the first chunk, so the last message heard is the
             // refusal of the second ask.
             t.AskForReplay(1, id);
             t.Sent(1);
             t.AskForReplay(1, id);
         },
         LobbyKind::NoReplay, ReplayRefusal::Busy, 1},
        {"the first goes on beside the refused second",
         [id](BoardRules& t) {
             // Both asks come before any draining: the second is refused as Busy. Asking next for
             // the second chunk still continues the first download, so the last thing heard is a
             // chunk.
             t.AskForReplay(1, id);
             t.AskForReplay(1, id);
             t.Sent(1);
             t.AskForReplay(1, id, ReplayChunkSize);
         },
         LobbyKind::ReplayChunk, ReplayRefusal::Unknown, 1},
        {"a chunk asked for ahead of the next ends the download",
         [id](BoardRules& t) {
             t.AskForReplay(1, id);
             // Skipping ahead a chunk is refused as Unknown and drops the download, leaving 0
             // running.
             t.AskForReplay(1, id, 2 * ReplayChunkSize);
         },
         LobbyKind::NoReplay, ReplayRefusal::Unknown, 0},
        {"a chunk without a download", [id](BoardRules& t) { t.AskForReplay(1, id, ReplayChunkSize); },
         LobbyKind::NoReplay, ReplayRefusal::Unknown, 0},
        {"as many downloads as the server sends at once",
         [id](BoardRules& t) {
             // Other clients fill every slot, so client 1 is refused as Full and the count stays
             // at the maximum.
             for (uint32_t p = 10; p < 10 + MaxReplayDownloads; ++p) {
                 t.Connect(p);
                 t.AskForReplay(p, id);
             }
             t.AskForReplay(1, id);
         },
         LobbyKind::NoReplay, ReplayRefusal::Full, MaxReplayDownloads},
        {"leaving ends the download",
         [id](BoardRules& t) {
             t.AskForReplay(1, id);
             // Leaving frees the slot. After reconnecting, the last thing heard is the matches
             // answer, not a chunk.
             ClientLeft(t.server, 1);
             t.Connect(1);
             t.Say(1, MessageOf(LobbyKind::TopMatchesRequest));
         },
         LobbyKind::Matches, ReplayRefusal::Unknown, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new server with no clients and no downloads; client 1 is then connected
        // again.
        server = NewLobbyServer(ServerLimits{}, store.get());
        Connect(1);
        c.act(*this);
        const std::vector<LobbyMessage> sent = Sent(1);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().kind, c.heard);
        if (c.heard == LobbyKind::NoReplay)
            EXPECT_EQ(sent.back().replayRefusal, c.refusal);
        EXPECT_EQ(server.downloads, c.downloads);
        // A refusal of any kind leaves the client connected.
        EXPECT_EQ(server.clients.contains(1), true) << "a bounded request never cuts the client off";
    }
}

// A flood of requests: only the bucket's worth are answered, each by its lists alone.
TEST_F(BoardRules, AFloodOfRequestsIsAnsweredAsFarAsTheBucketGoes)
{
    SeedStore(*store, 3, replay);
    Connect(1);
    // All 50 requests come at the same now, so time never refills the bucket; only what it holds
    // at the start is answered.
    for (int i = 0; i < 50; ++i)
        Say(1, MessageOf(LobbyKind::BoardRequest));
    int boards = 0, declined = 0;
    for (const LobbyMessage& m : Sent(1)) {
        boards += m.kind == LobbyKind::OwnStanding;
        declined += m.kind == LobbyKind::Declined && m.refusal == LobbyRefusal::RateLimited;
    }
    // Each answered board request includes exactly one OwnStanding, so counting them counts
    // answers. The bucket holds two seconds' worth: if requestsPerSecond were 5, 10 requests would
    // be answered and 40 declined.
    EXPECT_EQ(boards, 2 * int(server.limits.requestsPerSecond));
    EXPECT_EQ(declined, 50 - boards);
}

// More players than the board shows: the best 100 in parts, the rest by their own line.
TEST_F(BoardRules, ManyPlayersTheBoardShowsTheBestHundredInParts)
{
    // 130 players is more than the board's top list holds.
    const uint32_t players = 130;
    SeedStore(*store, players, replay);
    const struct {
        uint32_t player;
        uint32_t rank;
    } cases[] = {{1, 1}, {100, 100}, {101, 101}, {players, players}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.player);
        Connect(c.player);
        Say(c.player, MessageOf(LobbyKind::BoardRequest));
        const std::vector<LobbyMessage> sent = Sent(c.player);
        const Heard heard = HeardOf(sent);
        ASSERT_EQ(heard.top.size(), BoardTopCount);
        EXPECT_EQ(heard.top.back().rank, BoardTopCount);
        // The number of Standings parts is the line count divided by the lines per message,
        // rounded up.
        EXPECT_EQ(std::count(heard.kinds.begin(), heard.kinds.end(), LobbyKind::Standings),
                  long((BoardTopCount + BoardLinesPerMessage - 1) / BoardLinesPerMessage));
        // With sent[4] the last marked part, five Standings messages come first and only the fifth
        // is marked.
        EXPECT_TRUE(sent[4].last && !sent[3].last) << "only the last part is marked";
        ASSERT_EQ(heard.own.size(), 1u);
        EXPECT_EQ(heard.own[0].rank, c.rank);
        EXPECT_EQ(heard.own[0].name, NameOf(c.player));
    }
}

// The best standings are asked of the store once a second however many ask.
TEST_F(BoardRules, TheBestStandingsAreAskedOfTheStoreOnceASecond)
{
    SeedStore(*store, 2, replay);
    Connect(1);
    Say(1, MessageOf(LobbyKind::BoardRequest));
    // Adds players 3 to 6 and records the pairs again, including a new 1-2 match; the next answer
    // within the cache time must still show only two players.
    SeedStore(*store, 6, replay);  // four more come, and 1 and 2 play again
    // Still one millisecond short of the cache time since the first request read the store.
    now += BoardCacheMs - 1;
    Say(1, MessageOf(LobbyKind::BoardRequest));
    // Drains the answer above, so the next look holds a single answer.
    Sent(1);
    Say(1, MessageOf(LobbyKind::BoardRequest));
    EXPECT_EQ(HeardOf(Sent(1)).top.size(), 2u);
    // now is exactly BoardCacheMs past the first read, so the store is read again and all six
    // players show.
    now += 1;
    Say(1, MessageOf(LobbyKind::BoardRequest));
    EXPECT_EQ(HeardOf(Sent(1)).top.size(), 6u);
}

TEST(BoardWithoutAStore, TheListsAreEmptyAndNoReplayIsKept)
{
    // With no store, the server runs without an archive.
    LobbyServer server = NewLobbyServer(ServerLimits{}, nullptr);
    ASSERT_TRUE(ClientConnected(server, 1, {1, 1}, 0));
    for (const LobbyMessage& m : {LobbyHello(KeyOf(1), "ANNA", {}), MessageOf(LobbyKind::BoardRequest),
                                  MessageOf(LobbyKind::TopMatchesRequest), MessageOf(LobbyKind::ReplayRequest)}) {
        const std::vector<uint8_t> bytes = EncodeLobbyMessage(m);
        // The ReplayRequest goes out with its default id, 0.
        ClientMessage(server, 1, bytes.data(), bytes.size(), ReliableChannel, 0);
    }
    std::vector<LobbyMessage> sent;
    for (const Outgoing& o : server.out) {
        LobbyMessage m;
        ASSERT_TRUE(DecodeLobbyMessage(o.bytes.data(), o.bytes.size(), m));
        sent.push_back(m);
    }
    // Welcome and the ladder's Standing, the three lists, the own line, the refusal.
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[1].kind, LobbyKind::Standing);
    EXPECT_EQ(sent[2].kind, LobbyKind::Standings);
    EXPECT_TRUE(sent[2].last && sent[2].standings.empty());
    // With no store, the own line has rank 0, a 1500 rating, the provisional mark and no results.
    EXPECT_EQ(sent[3].standings.at(0), (BoardStanding{0, "ANNA", 1500, true, 0, 0, 0}));
    EXPECT_TRUE(sent[4].last && sent[4].matches.empty());
    EXPECT_TRUE(sent[5].last && sent[5].matches.empty() && sent[5].list == BoardList::Top);
    // The replay request, without a store, is refused as Unknown.
    EXPECT_EQ(sent[6].replayRefusal, ReplayRefusal::Unknown);
}

// ---------------------------------------------------------------------------
// The real server on loopback, its store seeded before it starts: lobby_player
// reads the board and fetches a replay that verifies.

// Every line a command prints; it ends by itself (lobby_player's --timeout).
std::vector<std::string> LinesOf(const std::string& command)
{
    std::vector<std::string> lines;
    // popen runs the command through the shell and reads only its standard output.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        lines.emplace_back(line, std::strcspn(line, "\n"));
    pclose(pipe);
    return lines;
}

std::string HexOf(const std::array<uint8_t, PlayerKeySize>& key)
{
    std::string hex;
    char pair[3];
    for (uint8_t b : key) {
        // Two lowercase hex digits per byte, the form the --key option takes.
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

TEST(BoardProgram, APlayerReadsTheBoardAndFetchesAReplayThatVerifies)
{
    ScratchDirectory scratch("mirelune-board-program");
    // The store is seeded before the server starts, so the server opens a filled store.
    const std::vector<int64_t> ids = SeedFolder(scratch.path / "data", 4);
    ServerProcess server(scratch.path / "data");
    // Port 0 means no "listening" line appeared in the log within 10 s; the log is printed to show
    // why.
    ASSERT_NE(server.port, 0) << server.Log();
    const std::filesystem::path fetched = scratch.path / "fetched.replay";
    const std::string command = std::string(MIRELUNE_LOBBY_PLAYER) + " --server 127.0.0.1 --port " +
                                std::to_string(server.port) + " --name CARL --key " + HexOf(KeyOf(3)) +
                                " --board --top --fetch " + std::to_string(ids[1]) + " " + fetched.string() +
                                " --timeout 20";
    const std::vector<std::string> lines = LinesOf(command);
    // A '?' after the rating marks a provisional player, the even ones here. ids[1] (CARL-PL4)
    // appears twice: first as CARL's own match, then at the top of the best matches, ahead of the
    // older ids[0].
    const std::vector<std::string> expected = {
        "STANDING 1 ANNA 1995 1-0-0",     "STANDING 2 BOB 1990? 0-1-0",
        "STANDING 3 CARL 1985 1-0-0",     "STANDING 4 PL4 1980? 0-1-0",
        "OWN 3 CARL 1985 1-0-0",          "MATCH " + std::to_string(ids[1]) + " CARL PL4 0 3600",
        "MATCH " + std::to_string(ids[1]) + " CARL PL4 0 3600",
        "MATCH " + std::to_string(ids[0]) + " ANNA BOB 0 3600",
        "FETCHED " + std::to_string(RecordedReplay().size())};
    EXPECT_EQ(lines, expected) << server.Log();
    EXPECT_EQ(FileBytes(fetched), RecordedReplay());
    Replay replay;
    std::string error;
    ASSERT_TRUE(ReadReplayFile(fetched.string(), replay, error)) << error;
    EXPECT_TRUE(VerifyReplay(replay).agrees);
    const std::vector<std::string> unknown =
        LinesOf(std::string(MIRELUNE_LOBBY_PLAYER) + " --server 127.0.0.1 --port " + std::to_string(server.port) +
                " --name CARL --fetch 999 " + (scratch.path / "none.replay").string() + " --timeout 20");
    // For an unknown id, the only line is END with the refusal's text, and no file is written.
    EXPECT_EQ(unknown, std::vector<std::string>{std::string("END ") + ReplayRefusalText(ReplayRefusal::Unknown)});
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "none.replay"));
}

// ---------------------------------------------------------------------------
// The screens, through the real loop and scenes, against the real server.

class BoardScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        // DisplayConfig is global and the tests change its server and name, so it is saved here
        // and restored in TearDown.
        saved = DisplayConfig;
        ids = SeedFolder(scratch.path / "data", players);
        server = std::make_unique<ServerProcess>(scratch.path / "data");
        ASSERT_NE(server->port, 0) << server->Log();
        DisplayConfig.onlineServer = "127.0.0.1:" + std::to_string(server->port);
        DisplayConfig.playerName = "CARL";
        const std::array<uint8_t, PlayerKeySize> key = KeyOf(3);  // the player.key of CARL
        // CARL's key is written as the player.key that ResolvePath names, readable by its owner
        // only (0600).
        ASSERT_TRUE(WriteFileWhole(ResolvePath("player.key"), key.data(), key.size(), 0600));
        // Points the cache at the scratch folder, so downloaded replays land there.
        setenv("XDG_CACHE_HOME", (scratch.path / "cache").c_str(), 1);
        // Clears any scene request left from before, so only this test's requests are checked.
        SceneRequest = {NoScene, 0};
    }
    void TearDown() override
    {
        DisplayConfig = saved;
        unsetenv("XDG_CACHE_HOME");
        SceneRequest = {NoScene, 0};
    }

    static std::vector<std::string> Shown() { return BoardTexts(*CurrentScene); }

    // A look that runs the current scene's frames, a millisecond apart, until the
    // check holds or 10 s pass.
    static ScriptStep Until(std::function<bool()> check)
    {
        return Look([check] {
            // Updates the scene every millisecond so replies from the server are handled. If the
            // check never holds, the look simply ends after 10 s and later assertions fail.
            for (auto end = Clock::now() + 10s; Clock::now() < end && !check(); std::this_thread::sleep_for(1ms))
                CurrentScene->Update();
        });
    }

    // Text 2 is the status line; loading has finished once it is empty.
    static bool Loaded() { return Shown()[2].empty(); }

    // A mouse message with its position in the last field and no key.
    static ScriptStep Mouse(uint32_t message, intptr_t at) { return {Message{message, 0, at}, 0, nullptr}; }

    ScratchDirectory scratch{"mirelune-board-screens"};
    const uint32_t players = 30;
    std::vector<int64_t> ids;
    std::unique_ptr<ServerProcess> server;
    DisplaySettings saved;
};

TEST_F(BoardScreens, TheOnlineScreensEntriesOpenThePages)
{
    const struct {
        std::vector<uintptr_t> keys;
        int32_t page;
    } cases[] = {{{VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, LeaderboardPage},
                 {{VK_UP, VK_UP, VK_RETURN}, TopMatchesPage}};
    for (const auto& c : cases) {
        SceneRequest = {NoScene, 0};
        std::unique_ptr<Scene> screen = CreateOnlineSetupScene();
        screen->Init(0);
        for (const uintptr_t key : c.keys)
            screen->HandleMessage(nullptr, WM_KEYDOWN, key, 0);
        EXPECT_EQ(SceneRequest.nextSceneId, BoardScene);
        EXPECT_EQ(SceneRequest.initArgument, c.page);
    }
}

// LEADERBOARD: the player's own line, the standings a page at a time with its own
// row marked, then its last matches; TOP MATCHES: the best players' matches.
TEST_F(BoardScreens, ThePagesShowTheListsAndMarkThePlayersOwnLine)
{
    std::vector<std::vector<std::string>> shown;
    const auto note = Look([&] { shown.push_back(Shown()); });
    // Looks are taken after loading, after two downs, after two rights, after End, and after Left.
    const ScriptRun& board = RunScript(BoardScene, LeaderboardPage,
                                       {Frames(1), Until(Loaded), note, Press(VK_DOWN), Press(VK_DOWN), note,
                                        Press(VK_RIGHT), Press(VK_RIGHT), note, Press(VK_END), note, Press(VK_LEFT),
                                        note});
    EXPECT_TRUE(board.ranOut);
    ASSERT_EQ(shown.size(), 5u);
    const std::string carl = std::to_string(ids[1]);
    EXPECT_EQ(shown[0][0], "LEADERBOARD");
    EXPECT_EQ(shown[0][1], "YOU: RANK 3  CARL  1985  1-0-0");
    // 30 standings, one heading row and one match make 32 rows; at 12 rows a page that is 3 pages.
    EXPECT_EQ(shown[0][3], "<  PAGE 1 / 3  >");  // 30 standings, a line and a match: 32 rows
    // Five fixed texts come before the page's 12 rows.
    ASSERT_EQ(shown[0].size(), 5u + 12u);
    // '>' marks the chosen row, the first one after loading.
    EXPECT_EQ(shown[0][5], ">1 ANNA 1995 1-0-0");
    EXPECT_EQ(shown[0][6], "2 BOB 1990? 0-1-0");
    // Two downs move the marker to the third row, CARL's, which is also marked YOU.
    EXPECT_EQ(shown[1][7], ">3 CARL 1985 1-0-0 YOU");
    EXPECT_EQ(shown[2][3], "<  PAGE 3 / 3  >");
    // Pages 1 and 2 hold rows 1 to 24, so page 3 starts with standing 25 and runs to 30, followed
    // by the heading and the match.
    EXPECT_EQ(shown[2][5], "25 PL25 1875 1-0-0");
    // Changing page keeps the marker on the third row of the page, which here is standing 27.
    EXPECT_EQ(shown[2][7], ">27 PL27 1865 1-0-0");
    EXPECT_EQ(shown[2][10], "30 PL30 1850? 0-1-0");
    EXPECT_EQ(shown[2][11], "YOUR LAST MATCHES");
    // End chooses the last row, CARL's match, at text 12 (5 + 7), the eighth row of page 3.
    EXPECT_EQ(shown[3][12], ">CARL 1500 VS PL4 1500 CARL WON 1:00 2025-12-06");
    EXPECT_EQ(shown[4][3], "<  PAGE 2 / 3  >");

    shown.clear();
    RunScript(BoardScene, TopMatchesPage, {Frames(1), Until(Loaded), note});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0][0], "TOP MATCHES");
    EXPECT_EQ(shown[0][1], "");
    EXPECT_EQ(shown[0][3], "<  PAGE 1 / 1  >");
    // 30 players play 15 matches, but only the five among the ten best players (1-2 to 9-10) are
    // listed.
    ASSERT_EQ(shown[0].size(), 5u + 5u) << "the matches of the best ten players";
    // Newest first: PL9-PL10 was played latest of the five.
    EXPECT_EQ(shown[0][5], ">PL9 1500 VS PL10 1500 PL9 WON 1:00 2025-12-06");
    EXPECT_EQ(shown[0][9], "ANNA 1500 VS BOB 1500 ANNA WON 1:00 2025-12-06");
}

// A match chosen (NEXT, or a click on its row once chosen) is downloaded into the
// cache folder, whole, and opens in the viewer; Escape comes back to the list as it was.
TEST_F(BoardScreens, ChoosingAMatchOpensItsReplayAndEscapeComesBackToTheList)
{
    // Rows start at y = 120 and are 30 high; seven rows down plus 15 puts the point in the middle
    // of the eighth row.
    const intptr_t at = PointAt(100, 120 + 7 * 30 + 15);  // the last row, CARL's match, eighth on its page
    const struct {
        const char* how;
        std::vector<ScriptStep> choose;
    } cases[] = {
        {"NEXT", {Press(VK_RETURN)}},
        {"a click on the chosen row", {Mouse(WM_MOUSEMOVE, at), Mouse(WM_LBUTTONDOWN, at)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The cache is cleared for each case, so the file check below sees this case's own
        // download.
        std::filesystem::remove_all(scratch.path / "cache");
        std::vector<std::vector<std::string>> shown;
        std::vector<ScriptStep> steps = {Frames(1), Until(Loaded), Press(VK_END),
                                         Look([&] { shown.push_back(Shown()); })};
        steps.insert(steps.end(), c.choose.begin(), c.choose.end());
        // The switch to the replay scene comes only after the download has finished.
        steps.push_back(Until([] { return SceneRequest.nextSceneId == ReplayScene; }));
        steps.push_back(Frames(30));
        steps.push_back(Press(VK_ESCAPE));
        steps.push_back(Frames(2));
        steps.push_back(Look([&] { shown.push_back(Shown()); }));
        const ScriptRun& run = RunScript(BoardScene, LeaderboardPage, steps);
        EXPECT_TRUE(run.ranOut);
        EXPECT_EQ(run.scenes, (std::vector<int32_t>{BoardScene, ReplayScene, BoardScene}));
        const std::filesystem::path cached =
            scratch.path / "cache/mirelune/archive" / ("match-" + std::string(20 - std::to_string(ids[1]).size(), '0') +
                                                       std::to_string(ids[1]) + ".replay");
        EXPECT_EQ(FileBytes(cached), RecordedReplay());
        ASSERT_EQ(shown.size(), 2u);
        // Coming back restores the same page with the same row chosen.
        EXPECT_EQ(shown[1], shown[0]) << "the list as it was, the same row chosen";
    }
}

// A match the server no longer keeps, and a request beyond the player's rate, are
// said on the status line, and the list stays.
TEST_F(BoardScreens, ARefusedReplayIsSaidAndTheListStays)
{
    // Restarts the server on the same data folder, allowing one request per second.
    server.reset();
    server = std::make_unique<ServerProcess>(scratch.path / "data", std::vector<std::string>{"--requests-per-second", "1"});
    ASSERT_NE(server->port, 0) << server->Log();
    DisplayConfig.onlineServer = "127.0.0.1:" + std::to_string(server->port);
    // CARL plays PL4 again, and the archive keeps only its newest match: the one listed goes.
    const auto pruneListedMatch = Look([&] {
        std::string error;
        StorePtr store = OpenStore((scratch.path / "data").string(), error);
        ASSERT_TRUE(store) << error;
        ArchivedMatch again;
        again.keys = {HashOf(3), HashOf(4)};
        again.names = {"CARL", "PL4"};
        EXPECT_TRUE(RecordRatedMatch(*store, again, RecordedReplay(), [](auto&) { return std::array{RatingOf(3), RatingOf(4)}; }, 1));
    });
    // Waits until the status line shows exactly the given text.
    const auto says = [](const char* line) { return Until([line] { return Shown()[2] == line; }); };
    std::vector<std::vector<std::string>> shown;
    const auto note = Look([&] { shown.push_back(Shown()); });
    // The first Enter asks for the pruned match and is refused as Unknown; the second goes past
    // the one-per-second limit.
    const ScriptRun& run = RunScript(BoardScene, LeaderboardPage,
                                     {Frames(1), Until(Loaded), pruneListedMatch, Press(VK_END), note,
                                      Press(VK_RETURN), says(ReplayRefusalText(ReplayRefusal::Unknown)), note,
                                      Press(VK_RETURN), says(LobbyRefusalText(LobbyRefusal::RateLimited)), note});
    EXPECT_EQ(run.scenes, std::vector<int32_t>{BoardScene});
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1][2], ReplayRefusalText(ReplayRefusal::Unknown));
    EXPECT_EQ(shown[2][2], LobbyRefusalText(LobbyRefusal::RateLimited));
    // From text 3 on (the page line and its rows), every look equals the first: only the status
    // line changes.
    for (const std::vector<std::string>& texts : shown)
        EXPECT_EQ(std::vector<std::string>(texts.begin() + 3, texts.end()),
                  std::vector<std::string>(shown[0].begin() + 3, shown[0].end()));
}

// A replay the cache cannot take, or that does not decode, is said, and the list stays.
TEST_F(BoardScreens, AReplayThatCannotBeWatchedIsSaidAndTheListStays)
{
    std::filesystem::create_directories(scratch.path / "cache/mirelune");
    // A plain file sits where the archive folder should go, so the cache folder cannot be created
    // there.
    std::ofstream(scratch.path / "cache/mirelune/archive") << "a file where the folder goes";
    std::vector<std::string> shown;
    const ScriptRun& run = RunScript(
        BoardScene, LeaderboardPage,
        {Frames(1), Until(Loaded), Press(VK_END), Press(VK_RETURN),
         Until([] { return Shown()[2].find("CACHE") != std::string::npos; }), Look([&] { shown = Shown(); })});
    EXPECT_EQ(run.scenes, std::vector<int32_t>{BoardScene});
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[2], "NO CACHE FOLDER FOR THE REPLAY: SET HOME OR XDG_CACHE_HOME");
}

// ---------------------------------------------------------------------------
// The real program under the display of the test run: the title menu's ONLINE,
// LEADERBOARD, the last row (the player's match) chosen, its replay downloaded
// into the cache folder and watched, and Escape all the way back out.

TEST_F(BoardScreens, TheRealProgramDownloadsAChosenMatchAndWatchesIt)
{
    // Skipped when there is no X display to open a window on.
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs the X display of the test run";
    const std::filesystem::path dir = scratch.path / "game";
    std::filesystem::create_directories(dir);
    std::filesystem::copy(MIRELUNE_RUN_DIR, dir, std::filesystem::copy_options::recursive);
    // Saved replays are removed, so the final check can tell whether the download was saved as a
    // replay of the player's own.
    std::filesystem::remove_all(dir / "replays");
    std::filesystem::copy_file(scratch.path / "player.key", dir / "player.key");
    std::filesystem::remove(dir / "lessons.dat");
    std::ifstream in(dir / "config.ini");
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = config.find("\nNAME=\n");
    ASSERT_NE(name, std::string::npos);
    // Replaces the 7 characters "\nNAME=\n" so the name is CARL, matching the copied player.key.
    config.replace(name, 7, "\nNAME=CARL\n");
    std::ofstream(dir / "config.ini") << config;
    const std::string cache = (scratch.path / "game-cache").string();
    // Video goes to X, audio to a dummy driver, and the cache to the scratch folder; the server is
    // the one SetUp started.
    RunningProgram game(dir, {{"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}, {"XDG_CACHE_HOME", cache.c_str()}},
                        {"--server", DisplayConfig.onlineServer});
    ASSERT_TRUE(game.WaitForWindow()) << game.Errors();
    const std::filesystem::path cached = cache + "/mirelune/archive/match-" +
                                         std::string(20 - std::to_string(ids[1]).size(), '0') +
                                         std::to_string(ids[1]) + ".replay";
    // Two presses of w move up from HOW TO PLAY to ONLINE.
    for (int up = 0; up < 2; ++up) {  // the first start offers HOW TO PLAY, two below ONLINE
        EXPECT_TRUE(game.RunsFor(1s));
        game.Press("w");
    }
    EXPECT_TRUE(game.RunsFor(2s));
    game.Press("space");
    EXPECT_TRUE(game.RunsFor(4s));  // the menu's fade
    // Six downs reach LEADERBOARD, as in the keyboard test of the online screen.
    for (int down = 0; down < 6; ++down)
        game.Press("s");
    game.Press("space");
    EXPECT_TRUE(game.RunsFor(3s));  // the lists come
    game.Press("End");
    game.Press("space");
    // Waits up to 10 s for the download to appear in the cache.
    for (auto end = Clock::now() + 10s; Clock::now() < end && !std::filesystem::exists(cached);)
        EXPECT_TRUE(game.RunsFor(100ms));
    EXPECT_TRUE(game.RunsFor(2s)) << "the viewer plays it";
    EXPECT_EQ(FileBytes(cached), RecordedReplay());
    EXPECT_EQ(game.EndWithEscape(), 0) << game.Errors();
    std::error_code none;  // no replays folder at all: nothing saved
    // With an error_code, a missing replays folder simply yields no entries; any file inside it
    // fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "replays", none))
        EXPECT_TRUE(entry.is_directory()) << entry.path() << ": a downloaded replay is none of the player's";
}

}  // namespace
