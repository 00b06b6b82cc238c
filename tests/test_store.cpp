// The server's store: the ladder's standings, the archive of rated matches and
// its bounds, on every database the server can keep them in.
#include <gtest/gtest.h>

#include <functional>

#include "ScratchDirectory.h"
#include "server/Server.h"

namespace {

KeyHash KeyOf(const std::string& text)
{
    return Sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A database to run the suite on: opens an empty store, or skips saying why.
struct StoreKind {
    const char* name;
    std::function<StorePtr(ScratchDirectory& scratch, std::string& error)> open;
};

const StoreKind Kinds[] = {
    {"Sqlite", [](ScratchDirectory& scratch, std::string& error) { return OpenStore(scratch.path.string(), error); }},
};

class Stores : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        std::string error;
        store = GetParam().open(scratch, error);
        ASSERT_TRUE(store) << error;
        for (const char* name : {"ANNA", "BO", "CARL", "DORA"})
            ASSERT_TRUE(RememberPlayer(*store, KeyOf(name), name, 1));
    }

    // A rated match of two of the players; the left wins unless told.
    ArchivedMatch Play(const char* left, const char* right, double leftAfter, double rightAfter,
                       MatchWinner winner = MatchWinner::Left, size_t keep = 100)
    {
        ArchivedMatch match;
        match.playedAt = ++clock;
        match.keys = {KeyOf(left), KeyOf(right)};
        match.names = {left, right};
        match.ratings = {1500.0, 1500.0};
        match.winner = winner;
        match.frames = 600 + static_cast<uint32_t>(clock);
        const std::vector<uint8_t> replay(100 + clock, static_cast<uint8_t>(clock));
        EXPECT_TRUE(RecordRatedMatch(*store, match, replay, {Rating{leftAfter, 200, 0.06}, Rating{rightAfter, 210, 0.06}},
                                     keep));
        return match;
    }

    ScratchDirectory scratch{"mirelune-store"};
    StorePtr store;
    int64_t clock = 0;
};

TEST_P(Stores, RatedMatchesMoveTheStandingsAndTheRanks)
{
    Standing anna;
    ASSERT_TRUE(FindStanding(*store, KeyOf("ANNA"), anna));
    EXPECT_EQ(anna.rating.rating, 1500.0);
    EXPECT_EQ(anna.rating.deviation, 350.0);
    EXPECT_EQ(anna.rank, 0);  // no rated match yet
    EXPECT_FALSE(FindStanding(*store, KeyOf("NOBODY"), anna));

    Play("ANNA", "BO", 1600, 1400);
    Play("CARL", "ANNA", 1550, 1580, MatchWinner::Draw);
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

    ASSERT_TRUE(CountFault(*store, KeyOf("BO")));
    ASSERT_TRUE(FindStanding(*store, KeyOf("BO"), bo));
    EXPECT_EQ(bo.faults, 1);
}

TEST_P(Stores, TheArchiveKeepsEachPlayersNewestMatchesAndTheirReplays)
{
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
    ASSERT_EQ(best.size(), 3u);
    EXPECT_EQ(best[0].names[0], "DORA");
    EXPECT_EQ(best[2].id, first.id);
    EXPECT_EQ(TopMatches(*store, 2, 1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Databases, Stores, testing::ValuesIn(Kinds),
                         [](const testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });

}  // namespace
