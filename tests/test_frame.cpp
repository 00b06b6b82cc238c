// The rules of the frame update, each checked through Game::Update on a real world:
// on which frames a rule fires, in which phase, for which field, in which order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/Game.h"
#include "play/Play.h"
#include "game/GameLocal.h"
#include "input/Input.h"
#include "ScratchDirectory.h"
#include "shell/Shell.h"

namespace {

// Scripted draws first, then the middle value, which never drops a special block.
std::deque<int32_t> scriptedDraws;
int32_t ScriptedRand()
{
    if (scriptedDraws.empty())
        return 16383;
    const int32_t r = scriptedDraws.front();
    scriptedDraws.pop_front();
    return r;
}

// The three draws of a special drop: dropped, a paint block, colour 1.
const std::deque<int32_t> PaintDropDraws = {0, 0, 0};
// The same after the angles of four grey fragments, which come first in a play frame.
const std::deque<int32_t> FragmentsThenPaintDropDraws = {1, 1, 1, 1, 0, 0, 0};

bool IsSmallGrey(const b2Body* body)
{
    return KindOf(body) == GreyKind && SweepRadius(body) < 2.0f;
}

// The special block of PaintDropDraws.
bool IsPainter(const b2Body* body)
{
    return KindOf(body) == PaintFlag + 1;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GameSettings = DefaultGameSettings();
        ClearKeyStates();
        scriptedDraws.clear();
        RandomSource = ScriptedRand;
        SceneRequest = {0, 0};
    }
    void TearDown() override
    {
        game.reset();
        RandomSource = nullptr;
        ClearKeyStates();
    }

    void Start(GameMode mode, std::vector<int32_t> heldKeys = {})
    {
        for (int32_t key : heldKeys)
            SetKeyDown(key, true);
        game = std::make_unique<PlayScene>();
        game->Init(mode);
        ClearKeyStates();
    }
    void RunTo(uint32_t frame)
    {
        for (int i = 0; i < 10000 && game->frame < frame; ++i)
            game->Update();
        ASSERT_EQ(game->frame, frame);
    }
    // The blocks the next Update adds, in creation order.
    std::vector<b2Body*> UpdateAndTakeNew()
    {
        const std::set<b2Body*> before(game->blocks.begin(), game->blocks.end());
        game->Update();
        std::vector<b2Body*> added;
        for (b2Body* block : game->blocks) {
            if (before.count(block) == 0)
                added.push_back(block);
        }
        return added;
    }
    int CountOn(const std::vector<b2Body*>& bodies, int32_t side, bool (*test)(const b2Body*))
    {
        return static_cast<int>(std::count_if(bodies.begin(), bodies.end(), [&](const b2Body* b) {
            return SideOf(*game, b) == side && test(b);
        }));
    }
    bool Listed(const b2Body* body) const
    {
        return std::find(game->blocks.begin(), game->blocks.end(), body) != game->blocks.end();
    }
    // Fills a field as far as the rules are concerned: the match ends in the next Update.
    void EndMatchWithLoser(int32_t side) { game->fill[side] = FillLimit; }

    ScratchDirectory scratch{"mirelune-frame"};  // Init reads score.dat from here
    std::unique_ptr<PlayScene> game;
};

// ---------------------------------------------------------------------------
// Timed grey blocks

TEST_F(FrameTest, SinglePlayerGetsEightSmallGreyBlocksInItsOwnFieldEvery300Frames)
{
    const uint32_t watched[] = {299, 300, 301, 599, 600, 601};
    for (const GameMode mode : {SurvivalMode, VersusMode}) {
        SCOPED_TRACE(mode);
        Start(mode);
        for (uint32_t frame : watched) {
            SCOPED_TRACE(frame);
            RunTo(frame - 1);
            const std::vector<b2Body*> added = UpdateAndTakeNew();
            const bool due = mode == SurvivalMode && frame % 300 == 0;
            EXPECT_EQ(CountOn(added, 0, IsSmallGrey), due ? 8 : 0);
            EXPECT_EQ(CountOn(added, 1, IsSmallGrey), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Chains and attacks

TEST_F(FrameTest, AChainSettlesExactlySixtyFramesAfterItsLastClear)
{
    for (int32_t side : {0, 1}) {
        SCOPED_TRACE(side);
        Start(VersusMode);
        RunTo(100);  // the opening: an empty field, but physics and chains run
        const float x = side == 0 ? -10.0f : 10.0f;
        CreateBlock(*game, {.kind = 1, .at = {x, -9.0f}});  // resting on the floor
        CreateBlock(*game, {.kind = 1, .at = {x, -5.0f}})->SetLinearVelocity(b2Vec2(0.0f, -45.0f));
        for (int i = 0; i < 30 && game->chainCleared[side] == 0; ++i)
            game->Update();
        ASSERT_EQ(game->chainCleared[side], 2u);
        const uint32_t clearFrame = game->frame;
        ASSERT_EQ(game->lastClearFrame[side], clearFrame);

        RunTo(clearFrame + 59);
        EXPECT_EQ(game->chainCleared[side], 2u);
        EXPECT_EQ(game->lastChainSize[side], 0);
        game->Update();
        EXPECT_EQ(game->chainCleared[side], 0u);
        EXPECT_EQ(game->lastChainSize[side], 2);
        EXPECT_EQ(game->lastChainSize[1 - side], 0);
    }
}

// The result keeps each side's longest chain of the match: the longest settled, or the
// one still running as the match ends; a new match starts with none.
TEST_F(FrameTest, TheResultKeepsEachSidesLongestChain)
{
    struct Chain {
        int32_t side;
        uint32_t blocks;
    };
    const struct {
        const char* name;
        std::vector<Chain> settled;
        Chain running;
        bool newMatch;  // ResetMatch after the chains
        uint32_t longest[2];
    } cases[] = {
        {"the longest of several", {{0, 3}, {0, 7}, {0, 2}}, {0, 0}, false, {7, 0}},
        {"each side its own", {{0, 3}, {1, 5}}, {0, 0}, false, {3, 5}},
        {"a chain still running at the end", {{1, 5}}, {1, 9}, false, {0, 9}},
        {"a running chain shorter than a settled one", {{1, 5}}, {1, 2}, false, {0, 5}},
        {"a new match", {{0, 7}, {1, 5}}, {0, 0}, true, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(VersusMode);
        for (const Chain& chain : c.settled) {
            game->chainCleared[chain.side] = chain.blocks;
            SettleChain(*game, chain.side);
        }
        game->chainCleared[c.running.side] = c.running.blocks;
        if (c.newMatch)
            ResetMatch(*game);
        const MatchResult result = ResultOf(*game, game->frame);
        EXPECT_EQ(result.longestChain[0], c.longest[0]);
        EXPECT_EQ(result.longestChain[1], c.longest[1]);
    }
}

// A chain of six blocks, two piece hits, colours 2 and 4 earns an attack of 13.
TEST_F(FrameTest, PendingAttacksCancelAtTheEndOfTheFrameAfterChainsSettle)
{
    const struct {
        int32_t pending[2];
        int32_t chainSide;  // -1: no chain settles
        int32_t expected[2];
    } cases[] = {
        {{7, 12}, -1, {0, 5}},
        {{4, 4}, -1, {0, 0}},
        {{0, 5}, 0, {8, 0}},
        {{3, 0}, 1, {0, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chainSide);
        Start(VersusMode);
        RunTo(100);
        game->pendingAttack[0] = c.pending[0];
        game->pendingAttack[1] = c.pending[1];
        if (c.chainSide >= 0) {
            game->chainCleared[c.chainSide] = 6;
            game->chainHits[c.chainSide] = 2;
            game->chainColours[c.chainSide] = 0x14;
            game->lastClearFrame[c.chainSide] = 101 - 60;  // due in the coming frame
        }
        game->Update();
        EXPECT_EQ(game->pendingAttack[0], c.expected[0]);
        EXPECT_EQ(game->pendingAttack[1], c.expected[1]);
    }
}

// ---------------------------------------------------------------------------
// What runs only in the play phase

TEST_F(FrameTest, FusesFragmentsAndSpecialDropsWaitOutsideThePlayPhase)
{
    enum Phase { Opening, Play, MatchEnd, Paused };
    for (Phase phase : {Opening, Play, MatchEnd, Paused}) {
        SCOPED_TRACE(phase);
        Start(VersusMode);
        RunTo(phase == Opening ? 100 : 400);
        if (phase == MatchEnd)
            EndMatchWithLoser(1);
        game->paused = phase == Paused;
        b2Body* bomb = CreateBlock(*game, {.kind = TimerFlag, .at = {-17.0f, -9.0f}});
        game->bombs.push_back({5, bomb});
        game->fragmentSpawns[0].assign(4, b2Vec2(-15.0f, 5.0f));
        scriptedDraws = FragmentsThenPaintDropDraws;

        const std::vector<b2Body*> added = UpdateAndTakeNew();
        const bool inPlay = phase == Play;
        EXPECT_EQ(game->bombs.front().framesLeft, inPlay ? 4 : 5);
        EXPECT_EQ(game->fragmentSpawns[0].size(), inPlay ? 0u : 4u);
        EXPECT_EQ(CountOn(added, 0, IsSmallGrey), inPlay ? 4 : 0);
        EXPECT_EQ(std::count_if(added.begin(), added.end(), IsPainter), inPlay ? 1 : 0);
    }
}

TEST_F(FrameTest, ABigGreyBlockBrokenByABombComesBackAsFourSmallOnesOnTheNextFrame)
{
    Start(VersusMode);
    RunTo(400);
    b2Body* bomb = CreateBlock(*game, {.kind = TimerFlag, .at = {-17.0f, -9.0f}});
    game->bombs.push_back({1, bomb});
    b2Body* big = CreateBlock(*game, {.kind = GreyKind, .at = {-13.0f, -8.0f}, .halfSize = 2.0f});

    std::vector<b2Body*> added = UpdateAndTakeNew();
    EXPECT_TRUE(game->bombs.empty());
    EXPECT_FALSE(Listed(big));
    EXPECT_EQ(game->chainCleared[0], 2u);  // the bomb and the grey block
    EXPECT_EQ(game->fragmentSpawns[0].size(), 4u);
    EXPECT_EQ(CountOn(added, 0, IsSmallGrey), 0);

    added = UpdateAndTakeNew();
    EXPECT_TRUE(game->fragmentSpawns[0].empty());
    EXPECT_EQ(CountOn(added, 0, IsSmallGrey), 4);
}

// ---------------------------------------------------------------------------
// Start-up keys

TEST_F(FrameTest, HoldingThreeAtTheStartKeepsSpecialBlocksFromFalling)
{
    const struct {
        GameMode mode;
        bool threeHeld;
        int dropped;
    } cases[] = {
        {VersusMode, false, 1},
        {VersusMode, true, 0},
        {VersusComputerMode, true, 0},
        {SurvivalMode, true, 1},  // the single player keeps its rules
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.threeHeld);
        Start(c.mode, c.threeHeld ? std::vector<int32_t>{'3'} : std::vector<int32_t>{});
        RunTo(300);
        scriptedDraws = PaintDropDraws;
        const std::vector<b2Body*> added = UpdateAndTakeNew();
        EXPECT_EQ(std::count_if(added.begin(), added.end(), IsPainter), c.dropped);
    }
}

// ---------------------------------------------------------------------------
// The closing sequence

TEST_F(FrameTest, TheClosingSequenceTakesTheEarlierOfTwoEqualTopBlocks)
{
    const struct {
        int32_t loser;
        float firstX, secondX;  // both on the left field, at the same height
    } cases[] = {
        {1, -15.0f, -5.0f},
        {1, -5.0f, -15.0f},
        {0, -5.0f, -15.0f},  // the losing side greys instead
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loser << " " << c.firstX);
        Start(VersusMode);
        RunTo(10);
        EndMatchWithLoser(c.loser);
        game->Update();
        ASSERT_EQ(game->gameOverFrame, 11u);
        RunTo(game->gameOverFrame + 29);  // the last frame of physics: the blocks stay put
        b2Body* first = CreateBlock(*game, {.kind = 1, .at = {c.firstX, 0.0f}});
        b2Body* second = CreateBlock(*game, {.kind = 2, .at = {c.secondX, 0.0f}});
        game->Update();
        if (c.loser == 0) {
            EXPECT_EQ(KindOf(first), GreyKind);
            EXPECT_EQ(KindOf(second), 2);
        } else {
            EXPECT_FALSE(Listed(first));
            EXPECT_TRUE(Listed(second));
        }
    }
}

// ---------------------------------------------------------------------------
// Blasts

// Looks at a body right after the contact handling that took it out of play, still
// inside the physics step, before the body leaves the world at the end of the frame.
class WatchingListener : public MyContactListener {
public:
    WatchingListener(Game& game, b2Body* body) : MyContactListener(game), watched(body) {}
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override
    {
        MyContactListener::PreSolve(contact, oldManifold);
        if (!seen && IsOutOfPlay(watched)) {
            seen = true;
            velocity = watched->GetLinearVelocity();
        }
    }
    b2Body* watched;
    bool seen = false;
    b2Vec2 velocity{0.0f, 0.0f};
};

// A falling block sets off a colour bomb of its colour: the bomb block goes first, then
// the other block of the colour with a blast of its own. That blast must not push the
// bomb block, which is out of play already but still takes part in this physics step.
TEST_F(FrameTest, ABlastPassesOverBlocksTakenOutBeforeIt)
{
    Start(VersusMode);
    RunTo(100);
    b2Body* bomb = CreateBlock(*game, {.kind = 1 + BombFlag, .at = {-10.0f, -9.0f}});
    CreateBlock(*game, {.kind = 1, .at = {-13.0f, -9.0f}});
    b2Body* faller = CreateBlock(*game, {.kind = 1, .at = {-10.0f, -5.0f}});
    faller->SetLinearVelocity(b2Vec2(0.0f, -45.0f));
    WatchingListener listener(*game, bomb);
    game->world->SetContactListener(&listener);
    for (int i = 0; i < 30 && !listener.seen; ++i)
        game->Update();
    game->world->SetContactListener(game->contactListener.get());

    ASSERT_TRUE(listener.seen);
    EXPECT_NEAR(listener.velocity.x, 0.0f, 0.5f);
    EXPECT_NEAR(listener.velocity.y, 0.0f, 0.5f);
    EXPECT_EQ(game->chainCleared[0], 3u);
    EXPECT_TRUE(game->blocks.empty());
    EXPECT_TRUE(game->doomed.empty());
}

}  // namespace
