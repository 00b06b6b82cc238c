// The server's store: the ladder's standings, the archive of rated matches and
// its bounds, on every database the server can keep them in.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "PostgresProcess.h"
#include "ScratchDirectory.h"
#include "ServerProcess.h"
#include "net/Net.h"
#include "server/Server.h"

namespace {

// Player keys are the SHA-256 of the name's bytes, so a name gives the same key on every store and
// connection.
KeyHash KeyOf(const std::string& text)
{
    return Sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The suite's one PostgreSQL server, started at its first use; each case has a database of its own.
PostgresProcess& Postgres()
{
    // A function-local static: built on the first call, which C++ makes thread-safe, and destroyed
    // at exit.
    static PostgresProcess postgres;
    return postgres;
}

// A database to run the suite on.
struct StoreKind {
    const char* name;
    // Where a fresh store lives for this test, built in the test's scratch directory or on the
    // shared server. A skip or failure set in it stops SetUp.
    std::function<StorePlace(ScratchDirectory& scratch)> place;
    // Connects to the store at where, filling error and returning null when it cannot.
    std::function<StorePtr(const std::string& where, std::string& error)> open;
};

// ctest names each case by its parameter.
void PrintTo(const StoreKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// OpenPostgresStore is also called below with a third, logging argument, so it is wrapped in a
// two-argument lambda to fit open. OpenStore is passed as it is.
const StoreKind Kinds[] = {
    {"Sqlite", [](ScratchDirectory& scratch) { return StorePlace{scratch.path.string(), "", ""}; }, OpenStore},
    {"Postgres", [](ScratchDirectory&) { return FreshPostgresPlace(Postgres()); },
     [](const std::string& where, std::string& error) { return OpenPostgresStore(where, error); }},
};

class Stores : public testing::TestWithParam<StoreKind> {
protected:
    // Every case starts on a store of its own with four remembered players: ANNA, BO, CARL and
    // DORA. A place with skip set skips the case instead.
    void SetUp() override
    {
        place = GetParam().place(scratch);
        if (!place.skip.empty())
            GTEST_SKIP() << place.skip;
        ASSERT_EQ(place.failure, "");
        store = Open();
        ASSERT_TRUE(store);
        for (const char* name : {"ANNA", "BO", "CARL", "DORA"})
            ASSERT_TRUE(RememberPlayer(*store, KeyOf(name), name, 1));
    }

    // Another connection to the same store, as another server opens it.
    StorePtr Open()
    {
        std::string error;
        StorePtr opened = GetParam().open(place.where, error);
        // EXPECT rather than ASSERT, so a failed open returns null to the caller, which checks it.
        EXPECT_TRUE(opened) << error;
        return opened;
    }

    // A rated match of two of the players; the left wins unless told.
    ArchivedMatch Play(const char* left, const char* right, double leftAfter, double rightAfter,
                       MatchWinner winner = MatchWinner::Left, size_t keep = 100)
    {
        return PlayOn(*store, left, right, leftAfter, rightAfter, winner, keep);
    }
    ArchivedMatch PlayOn(Store& on, const char* left, const char* right, double leftAfter, double rightAfter,
                         MatchWinner winner = MatchWinner::Left, size_t keep = 100)
    {
        // The rating function ignores what the store held. The left side ends at leftAfter with
        // deviation 200, the right at rightAfter with 210, so ANNA, right of CARL, ends at
        // deviation 210.
        const std::array after = {Rating{leftAfter, 200, 0.06}, Rating{rightAfter, 210, 0.06}};
        return PlayOn(on, left, right, [&](auto&) { return after; }, winner, keep);
    }
    ArchivedMatch PlayOn(Store& on, const char* left, const char* right, const RateMatch& rate,
                         MatchWinner winner = MatchWinner::Left, size_t keep = 100)
    {
        // Each match takes the next tick of an atomic clock, so matches recorded from several
        // threads still get distinct ticks. Tick 3 gives frames 603 and a replay of 103 bytes,
        // each 3.
        const int64_t tick = ++clock;
        ArchivedMatch match;
        match.playedAt = tick;
        match.keys = {KeyOf(left), KeyOf(right)};
        match.names = {left, right};
        // These are replaced by the ratings the store held, by side, as the first test checks:
        // CARL 1500 and ANNA 1600 after her first win.
        match.ratings = {1500.0, 1500.0};
        match.winner = winner;
        match.frames = 600 + static_cast<uint32_t>(tick);
        const std::vector<uint8_t> replay(100 + tick, static_cast<uint8_t>(tick));
        // keep bounds how many matches per player the archive holds, as the archive test shows
        // with 2.
        EXPECT_TRUE(RecordRatedMatch(on, match, replay, rate, keep));
        return match;
    }

    ScratchDirectory scratch{"mirelune-store"};
    StorePlace place;
    StorePtr store;
    // Atomic because ServersRecordingAtOnceLoseNothing calls PlayOn from four threads.
    std::atomic<int64_t> clock{0};
};

TEST_P(Stores, RatedMatchesMoveTheStandingsAndTheRanks)
{
    Standing anna;
    ASSERT_TRUE(FindStanding(*store, KeyOf("ANNA"), anna));
    EXPECT_EQ(anna.rating.rating, 1500.0);
    EXPECT_EQ(anna.rating.deviation, 350.0);
    EXPECT_EQ(anna.rank, 0);  // no rated match yet
    EXPECT_FALSE(FindStanding(*store, KeyOf("NOBODY"), anna));

    // ANNA beats BO, then draws CARL as the right side. She ends at 1580, above CARL's 1550 and
    // BO's 1400, so ranks 1 and 3 follow.
    Play("ANNA", "BO", 1600, 1400);
    const ArchivedMatch second = Play("CARL", "ANNA", 1550, 1580, MatchWinner::Draw);
    EXPECT_EQ(second.ratings, (std::array{1500.0, 1600.0}));  // as the store held them, by side
    ASSERT_TRUE(FindStanding(*store, KeyOf("ANNA"), anna));
    EXPECT_EQ(anna.rating.rating, 1580.0);
    EXPECT_EQ(anna.rating.deviation, 210.0);
    EXPECT_EQ(anna.wins, 1);
    EXPECT_EQ(anna.draws, 1);
    EXPECT_EQ(anna.losses, 0);
    EXPECT_EQ(anna.rank, 1);
    Standing bo;
    ASSERT_TRUE(FindStanding(*store, KeyOf("BO"), bo));
    EXPECT_EQ(bo.losses, 1);
    EXPECT_EQ(bo.rank, 3);

    const std::vector<Standing> top = TopStandings(*store, 10);
    ASSERT_EQ(top.size(), 3u);  // DORA has played no rated match
    EXPECT_EQ(top[0].name, "ANNA");
    EXPECT_EQ(top[1].name, "CARL");
    EXPECT_EQ(top[2].name, "BO");
    EXPECT_EQ(top[2].rank, 3);
    EXPECT_EQ(TopStandings(*store, 1).size(), 1u);

    // A fault is counted on the standing, beside the match results.
    ASSERT_TRUE(CountFault(*store, KeyOf("BO")));
    ASSERT_TRUE(FindStanding(*store, KeyOf("BO"), bo));
    EXPECT_EQ(bo.faults, 1);
}

TEST_P(Stores, TheArchiveKeepsEachPlayersNewestMatchesAndTheirReplays)
{
    // With keep 2, ticks 1 to 3 give: first, ANNA with BO; second, BO with CARL; third, ANNA with
    // CARL. Third's replay is 103 bytes of 3.
    const ArchivedMatch first = Play("ANNA", "BO", 1510, 1490, MatchWinner::Left, 2);
    const ArchivedMatch second = Play("BO", "CARL", 1500, 1500, MatchWinner::Right, 2);
    const ArchivedMatch third = Play("ANNA", "CARL", 1520, 1490, MatchWinner::Left, 2);
    EXPECT_LT(first.id, second.id);
    std::vector<uint8_t> replay;
    ASSERT_TRUE(ArchivedReplay(*store, third.id, replay));
    EXPECT_EQ(replay, std::vector<uint8_t>(100 + 3, 3));

    const std::vector<ArchivedMatch> anna = PlayerMatches(*store, KeyOf("ANNA"), 10);
    ASSERT_EQ(anna.size(), 2u);
    EXPECT_EQ(anna[0].id, third.id);  // newest first
    EXPECT_EQ(anna[0].names[1], "CARL");
    EXPECT_EQ(anna[0].keys[1], KeyOf("CARL"));
    EXPECT_EQ(anna[0].frames, third.frames);
    EXPECT_EQ(anna[0].winner, MatchWinner::Left);
    EXPECT_EQ(PlayerMatches(*store, KeyOf("ANNA"), 1).size(), 1u);

    // CARL's third match pushes its oldest, with BO, out, and BO's with it.
    Play("DORA", "CARL", 1530, 1480, MatchWinner::Left, 2);
    EXPECT_FALSE(ArchivedReplay(*store, second.id, replay));
    EXPECT_EQ(PlayerMatches(*store, KeyOf("BO"), 10).size(), 1u);
    EXPECT_TRUE(ArchivedReplay(*store, first.id, replay));

    // The best two are ANNA and DORA: every match kept with either, newest first.
    const std::vector<ArchivedMatch> best = TopMatches(*store, 2, 10);
    // ANNA at 1520 and DORA at 1530 lead. Their kept matches are DORA's, third and first, newest
    // first.
    ASSERT_EQ(best.size(), 3u);
    EXPECT_EQ(best[0].names[0], "DORA");
    EXPECT_EQ(best[2].id, first.id);
    EXPECT_EQ(TopMatches(*store, 2, 1).size(), 1u);
}

// A COMMIT whose answer was lost is tried again: the match it recorded under its
// token is found, and neither the archive nor the ratings take it twice.
TEST_P(Stores, AMatchRecordedAlreadyUnderItsTokenIsNotRecordedAgain)
{
    int rated = 0;
    const RateMatch up = [&](const std::array<Rating, 2>& before) {
        ++rated;
        return std::array{Rating{before[0].rating + 10, 200, 0.06}, Rating{before[1].rating - 10, 200, 0.06}};
    };
    ArchivedMatch match;
    match.keys = {KeyOf("ANNA"), KeyOf("BO")};
    match.names = {"ANNA", "BO"};
    match.winner = MatchWinner::Left;
    match.token = 77;
    // Token 77 is recorded once. The retry with id cleared gets the first record's id back, and
    // the rating function is not called again, so ANNA stays at 1510 with one win.
    ASSERT_TRUE(RecordRatedMatch(*store, match, {1, 2, 3}, up, 10));
    ArchivedMatch again = match;
    again.id = 0;
    ASSERT_TRUE(RecordRatedMatch(*store, again, {1, 2, 3}, up, 10));
    EXPECT_EQ(again.id, match.id);
    EXPECT_EQ(rated, 1);
    Standing anna;
    ASSERT_TRUE(FindStanding(*store, KeyOf("ANNA"), anna));
    EXPECT_EQ(anna.rating.rating, 1510.0);
    EXPECT_EQ(anna.wins, 1);
    EXPECT_EQ(PlayerMatches(*store, KeyOf("ANNA"), 10).size(), 1u);

    // Matches without a token are all kept.
    for (int i = 0; i < 2; ++i) {
        ArchivedMatch plain = match;
        // A token of 0 takes no part in the check, so both copies are kept, making three.
        plain.token = 0;
        ASSERT_TRUE(RecordRatedMatch(*store, plain, {4}, up, 10));
    }
    EXPECT_EQ(PlayerMatches(*store, KeyOf("ANNA"), 10).size(), 3u);
}

TEST_P(Stores, ServersOnOneStoreShareOneLadder)
{
    // A second connection to the same store: a player remembered on either is named on the other.
    StorePtr other = Open();
    ASSERT_TRUE(other);
    EXPECT_EQ(PlayerName(*other, KeyOf("CARL")), "CARL");
    ASSERT_TRUE(RememberPlayer(*other, KeyOf("EMIL"), "EMIL", 2));
    EXPECT_EQ(PlayerName(*store, KeyOf("EMIL")), "EMIL");

    const ArchivedMatch first = Play("ANNA", "BO", 1600, 1400);
    const ArchivedMatch second = PlayOn(*other, "EMIL", "ANNA", 1700, 1550);
    // Both connections see the same ladder: EMIL 1700 above ANNA 1550 and BO 1400. ANNA's two
    // matches come newest first, and first's replay is still kept.
    for (Store* each : {store.get(), other.get()}) {
        const std::vector<Standing> top = TopStandings(*each, 10);
        ASSERT_EQ(top.size(), 3u);
        EXPECT_EQ(top[0].name, "EMIL");
        EXPECT_EQ(top[1].name, "ANNA");
        EXPECT_EQ(top[1].wins + top[1].losses, 2);
        const std::vector<ArchivedMatch> anna = PlayerMatches(*each, KeyOf("ANNA"), 10);
        ASSERT_EQ(anna.size(), 2u);
        EXPECT_EQ(anna[0].id, second.id);
        EXPECT_EQ(anna[1].id, first.id);
        std::vector<uint8_t> replay;
        EXPECT_TRUE(ArchivedReplay(*each, first.id, replay));
    }
}

TEST_P(Stores, ServersRecordingAtOnceLoseNothing)
{
    // Each server records the same two players' matches, half of them with the
    // players the other way round: their rows are written in opposite orders.
    // Every match moves both ratings up by one from what the store holds as it records.
    const RateMatch up = [](const std::array<Rating, 2>& before) {
        return std::array{Rating{before[0].rating + 1, 200, 0.06}, Rating{before[1].rating + 1, 200, 0.06}};
    };
    // 4 servers of 10 matches each. ANNA ends at 1540 with 40 results only if no update is lost to
    // another server's, and only if every match is kept despite the opposite orders.
    constexpr int Servers = 4;
    constexpr int MatchesEach = 10;
    std::vector<StorePtr> servers;
    for (int i = 0; i < Servers; ++i)
        servers.push_back(Open());
    std::vector<std::thread> threads;
    for (int i = 0; i < Servers; ++i) {
        // Even sums of i and m put ANNA left, odd ones BO left, so servers side by side write the
        // two rows in opposite orders.
        threads.emplace_back([&, i] {
            for (int m = 0; m < MatchesEach; ++m) {
                if ((i + m) % 2 == 0)
                    PlayOn(*servers[i], "ANNA", "BO", up);
                else
                    PlayOn(*servers[i], "BO", "ANNA", up);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    Standing anna;
    ASSERT_TRUE(FindStanding(*store, KeyOf("ANNA"), anna));
    EXPECT_EQ(anna.wins + anna.losses, Servers * MatchesEach);
    EXPECT_EQ(anna.rating.rating, 1500.0 + Servers * MatchesEach);
    EXPECT_EQ(PlayerMatches(*store, KeyOf("BO"), 1000).size(), size_t{Servers * MatchesEach});
}

// Each case runs once per store, named by its kind, as Databases/Stores.Case/Sqlite.
INSTANTIATE_TEST_SUITE_P(Databases, Stores, testing::ValuesIn(Kinds),
                         [](const testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// PostgreSQL's own: its migrations, its connection, and servers sharing it.

class PostgresStore : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipped when the PostgreSQL server is missing. Each case gets a fresh database and its
        // URI.
        if (!Postgres().missing.empty())
            GTEST_SKIP() << Postgres().missing;
        ASSERT_EQ(Postgres().failure, "");
        database = Postgres().FreshDatabase();
        ASSERT_NE(database, "");
        uri = Postgres().Uri(database);
    }

    // Runs SQL on this case's database through the shared PostgresProcess and returns its answer
    // as text.
    std::string Query(const std::string& sql) { return Postgres().Query(database, sql); }

    std::string uri;
    std::string database;
};

TEST_F(PostgresStore, ServersStartingAtOnceMigrateOnceAndANewerSchemaIsLeftAlone)
{
    constexpr int Servers = 4;
    std::vector<StorePtr> stores(Servers);
    std::vector<std::string> errors(Servers);
    std::vector<std::thread> threads;
    for (int i = 0; i < Servers; ++i)
        threads.emplace_back([&, i] { stores[i] = OpenPostgresStore(uri, errors[i]); });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < Servers; ++i)
        ASSERT_TRUE(stores[i]) << errors[i];
    // The count and the highest version in one string: one row, at version 3.
    EXPECT_EQ(Query("SELECT count(*) || ' ' || max(version) FROM schema_version"), "1 3");
    ASSERT_TRUE(RememberPlayer(*stores[0], KeyOf("ANNA"), "ANNA", 1));
    stores.clear();

    // Opening again changes nothing and keeps what was kept.
    std::string error;
    StorePtr again = OpenPostgresStore(uri, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(PlayerName(*again, KeyOf("ANNA")), "ANNA");
    EXPECT_EQ(Query("SELECT count(*) || ' ' || max(version) FROM schema_version"), "1 3");

    // A schema newer than the code reads makes opening fail with cannot read, and the row is left
    // at 99.
    Query("UPDATE schema_version SET version = 99");
    EXPECT_FALSE(OpenPostgresStore(uri, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_EQ(Query("SELECT max(version) FROM schema_version"), "99");
}

TEST_F(PostgresStore, ADroppedConnectionIsMadeAgainAndWhatItLostTriedOnceMore)
{
    std::vector<std::string> log;
    std::string error;
    // The third argument collects each line the store logs, counted at the end.
    StorePtr store = OpenPostgresStore(uri, error, [&log](const std::string& line) { log.push_back(line); });
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(RememberPlayer(*store, KeyOf("ANNA"), "ANNA", 1));
    // Picks this store's own connection, by application name and database, so the shared server's
    // other sessions are neither counted nor cut.
    const std::string ours = "FROM pg_stat_activity WHERE application_name = 'mirelune-server' AND datname = '" +
                             database + "'";
    // Ends those sessions and returns how many, so 1 means the store had exactly one connection
    // open.
    const std::string cutOff = "SELECT count(pg_terminate_backend(pid)) " + ours;

    // Cut off between two statements: the next one is tried again.
    ASSERT_EQ(Query(cutOff), "1");
    EXPECT_EQ(PlayerName(*store, KeyOf("ANNA")), "ANNA");
    ASSERT_TRUE(RememberPlayer(*store, KeyOf("BO"), "BO", 1));
    // Before a transaction: it begins on the new connection.
    ASSERT_EQ(Query(cutOff), "1");
    ArchivedMatch match;
    match.keys = {KeyOf("ANNA"), KeyOf("BO")};
    // The rating function leaves ratings unchanged, and winner stays at its default, counted as a
    // draw at the end.
    EXPECT_TRUE(RecordRatedMatch(*store, match, {1, 2, 3}, [](auto& before) { return before; }, 10));

    // Within one, waiting for BO's row that another connection holds: the whole
    // transaction is tried again, and the match kept once.
    std::unique_ptr<PGconn, decltype(&PQfinish)> holder(PQconnectdb(uri.c_str()), PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> held(
        PQexec(holder.get(), "BEGIN; SELECT 1 FROM players WHERE name = 'BO' FOR UPDATE"), PQclear);
    ASSERT_EQ(PQresultStatus(held.get()), PGRES_TUPLES_OK) << PQerrorMessage(holder.get());
    bool recorded = false;
    // Records on another thread, which blocks on BO's row.
    std::thread recording([&] { recorded = RecordRatedMatch(*store, match, {4, 5, 6}, [](auto& before) { return before; }, 10); });
    bool waited = false;
    // Polls every 5 ms, for up to 5 s, until the store's connection is waiting on a lock.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !waited && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        waited = Query("SELECT count(*) " + ours + " AND wait_event_type = 'Lock'") == "1";
    EXPECT_TRUE(waited);
    // Cuts the store off while it waits. The commit then frees the row for the retried
    // transaction.
    EXPECT_EQ(Query(cutOff), "1");
    held.reset(PQexec(holder.get(), "COMMIT"));
    recording.join();
    EXPECT_TRUE(recorded);
    // BO's earlier match and this one, kept once despite the retry; both are draws.
    EXPECT_EQ(PlayerMatches(*store, KeyOf("BO"), 10).size(), 2u);
    Standing bo;
    ASSERT_TRUE(FindStanding(*store, KeyOf("BO"), bo));
    EXPECT_EQ(bo.draws, 2);

    // One logged line per cut: between statements, before the transaction, and within it.
    ASSERT_EQ(log.size(), 3u);
    for (const std::string& line : log)
        EXPECT_NE(line.find("dropped"), std::string::npos) << line;
}

// What the server says of a database it cannot use, and that it stops.
struct UnusableDatabase {
    const char* uri;
    const char* said;  // in the store's reason and the program's line
};

TEST(PostgresDatabase, AnUnusableOneIsOneLineAndExitStatusOne)
{
    // Malformed URIs, an unknown setting, another scheme and a key=value string are refused as
    // unreadable. A server at port 1 is expected to be unreachable.
    const UnusableDatabase cases[] = {
        {"postgresql://[::1/db", "URI cannot be read"},
        {"postgresql://localhost/db?no_such_setting=1", "URI cannot be read"},
        {"postgres://nobody@127.0.0.1:1/db", "cannot be reached"},
        {"mysql://127.0.0.1/db", "URI cannot be read"},
        {"host=127.0.0.1", "URI cannot be read"},
    };
    for (const UnusableDatabase& c : cases) {
        std::string error;
        // The store's own refusal comes first, then the server program's, with the same words.
        EXPECT_FALSE(OpenPostgresStore(c.uri, error)) << c.uri;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.uri << ": " << error;
        ScratchDirectory scratch{"mirelune-store"};
        // The server is run with port 0 and a scratch data directory. Its stderr is joined to
        // stdout, so every line it writes is read.
        const std::string command =
            std::string(MIRELUNE_SERVER) + " --port 0 --data " + scratch.path.string() + " --database '" + c.uri + "' 2>&1";
        std::FILE* program = popen(command.c_str(), "r");
        ASSERT_NE(program, nullptr);
        std::string said;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, program) != nullptr)
            said += buffer;
        const int status = pclose(program);
        // It must exit with status 1 and say exactly one line, holding the same reason.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.uri << ": " << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.uri << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// The name the server at the port welcomes the player by; "" when it did not within 5 s.
std::string Greeted(uint16_t port, const LobbyMessage& hello)
{
    LobbyClient client;
    std::string error;
    // Empty when the lobby cannot be opened at all.
    if (!OpenLobby(client, "127.0.0.1", port, hello, error))
        return "";
    // Pumped every 5 ms until the server marks the client ready or 5 s pass.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         client.phase != LobbyPhase::Ready && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        PumpLobby(client);
    return client.phase == LobbyPhase::Ready ? client.name : "";
}

TEST_F(PostgresStore, TwoServersKnowTheSamePlayers)
{
    ScratchDirectory scratch{"mirelune-store"};
    // Both servers keep their data in separate scratch directories but share the case's database.
    ServerProcess first(scratch.path / "first", {"--database", uri});
    ASSERT_NE(first.port, 0) << first.Log();
    // The key's first byte is 9 and the rest are zero.
    LobbyMessage hello = LobbyHello(std::array<uint8_t, PlayerKeySize>{9}, "KEEPER", {});
    EXPECT_EQ(Greeted(first.port, hello), "KEEPER") << first.Log();

    // The second server starts knowing the player, and gives it its name when it comes without one.
    ServerProcess second(scratch.path / "second", {"--database", uri});
    ASSERT_NE(second.port, 0) << second.Log();
    EXPECT_NE(second.Log().find("players kept in PostgreSQL (1 known)"), std::string::npos) << second.Log();
    // Without a name, the second server uses the one the first stored for this key.
    hello.name.clear();
    EXPECT_EQ(Greeted(second.port, hello), "KEEPER") << second.Log();
    EXPECT_EQ(second.Log().find(uri), std::string::npos);  // the URI may hold a password
}

TEST(PostgresServer, ADatabaseThatStopsLeavesTheServerServing)
{
    // A PostgreSQL process of this test's own, not the shared one, so it can be stopped while the
    // server runs. Its database named postgres is used.
    auto postgres = std::make_unique<PostgresProcess>();
    if (!postgres->missing.empty())
        GTEST_SKIP() << postgres->missing;
    ASSERT_EQ(postgres->failure, "");
    ScratchDirectory scratch{"mirelune-store"};
    ServerProcess server(scratch.path / "data", {"--database", postgres->Uri("postgres")});
    ASSERT_NE(server.port, 0) << server.Log();
    EXPECT_EQ(Greeted(server.port, LobbyHello(std::array<uint8_t, PlayerKeySize>{1}, "ANNA", {})), "ANNA");
    // Destroys the database process. The server must still greet a new player, keep running, and
    // log both the lost database and the player it could not keep.
    postgres.reset();
    EXPECT_EQ(Greeted(server.port, LobbyHello(std::array<uint8_t, PlayerKeySize>{2}, "BRAVO", {})), "BRAVO") << server.Log();
    // Signal 0 checks that the process exists without disturbing it.
    EXPECT_EQ(kill(server.pid, 0), 0);
    EXPECT_NE(server.Log().find("the database cannot be reached"), std::string::npos) << server.Log();
    EXPECT_NE(server.Log().find("could not keep BRAVO"), std::string::npos) << server.Log();
}

}  // namespace
