// The computer players of five strengths: what sets each apart, in small scripted
// fields, and matches of the strong ones that replay exactly wherever their
// look-ahead ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "game/Game.h"
#include "replay/Replay.h"

namespace {

// The right field: the computer of VS COM plays there.
constexpr int32_t Cpu = 1;
constexpr float FloorTop = -10.0f;

// A VS COM match against the computer of this strength, run frame by frame with no one
// at the keys, special drops off, its look-ahead on the match's own thread.
struct ScriptedMatch {
    explicit ScriptedMatch(uint8_t strength)
    {
        MatchStart start;
        start.mode = VersusComputerMode;
        start.startUpKeys = 1 << 2;  // the key 3: no special drops
        start.iterations = 10;
        start.cpuStrength[Cpu] = strength;
        start.seed = 12345;
        start.level = 1;
        game.scriptedStart = start;
        game.lookAheadLaunch = std::launch::deferred;
        StartGame(game, VersusComputerMode, LiveStart{});
        RunTo(PlayStartFrame - 1);
    }
    void RunTo(uint32_t frame)
    {
        while (game.frame < frame) {
            FrameInput input;
            clock += 17;
            input.clock = clock;
            StepGame(game, std::move(input));
        }
    }
    int32_t PieceColour() const { return ColourOf(game.nextKinds[Cpu][0]); }
    // A block at rest on the floor of the computer's field.
    b2Body* Place(int64_t kind, float x, float halfSize = 1.0f)
    {
        return CreateBlock(game, {.kind = kind, .at = {x, FloorTop + halfSize}, .halfSize = halfSize});
    }
    // A small block of every colour, stacked at the far wall: whatever the piece is, it
    // has a target away from where it comes.
    void PlaceTargetsAtTheWall()
    {
        for (int64_t kind = 1; kind <= 4; ++kind)
            CreateBlock(game, {.kind = kind, .at = {18.5f, FloorTop + float(kind) - 0.5f}, .halfSize = 0.5f});
    }
    // Whether a block of the kind still rests where it was placed (a cleared block's body
    // may be taken over by a new piece).
    bool RestsAt(int64_t kind, float x) const
    {
        for (const b2Body* block : game.blocks) {
            const b2Vec2 at = block->GetPosition();
            if (KindOf(block) == kind && std::fabs(at.x - x) < 0.5f && at.y < FloorTop + 1.5f)
                return true;
        }
        return false;
    }

    Game game;
    uint32_t clock = 0;
};

// ---------------------------------------------------------------------------
// The weak ones: late and imprecise; the plain one as it always was.

// How long a new piece hovers before the computer moves it, and how long before it lets
// it go in calm play.
TEST(CpuStrengths, TheWeakOnesReactAndLetGoLate)
{
    struct Case {
        uint8_t strength;
        uint32_t firstMove;  // frames after the piece came
        uint32_t release;
    } const cases[] = {
        {1, 24, 69},
        {2, 12, 32},
        {3, 1, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.strength));
        ScriptedMatch match(c.strength);
        match.PlaceTargetsAtTheWall();
        match.RunTo(PlayStartFrame);
        const b2Body* piece = match.game.currentPiece[Cpu];
        ASSERT_NE(piece, nullptr);
        uint32_t firstMove = 0;
        uint32_t release = 0;
        for (uint32_t age = 1; age <= 100 && release == 0; ++age) {
            match.RunTo(PlayStartFrame + age);
            if (match.game.lastNextFrame[Cpu] != PlayStartFrame)  // the next piece may take the body's place
                release = age;
            else if (firstMove == 0 && piece->GetLinearVelocity().x != 0.0f)
                firstMove = age;
        }
        EXPECT_EQ(firstMove, c.firstMove);
        EXPECT_EQ(release, c.release);
    }
}

// Held right over its target, the plain computer keeps the piece there; a weak one's
// aim wanders off to either side, the weakest's furthest.
TEST(CpuStrengths, TheWeakOnesAimDrifts)
{
    struct Case {
        uint8_t strength;
        float widest;  // of the aim's wandering, world units
    } const cases[] = {
        {1, 3.0f},
        {2, 1.5f},
        {3, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.strength));
        ScriptedMatch match(c.strength);
        const b2Body* target = match.Place(match.PieceColour(), 12.0f);
        match.RunTo(PlayStartFrame);
        b2Body* piece = match.game.currentPiece[Cpu];
        ASSERT_NE(piece, nullptr);
        int32_t left = 0;
        int32_t right = 0;
        match.game.frame += 30;  // past every strength's reaction
        for (uint32_t i = 0; i < 90; ++i, ++match.game.frame) {
            piece->SetTransform(b2Vec2(target->GetPosition().x, 20.0f), 0.0f);
            match.game.lastClearFrame[Cpu] = match.game.frame;  // a chain runs: no piece is let go
            match.game.run.releaseTimes[Cpu] = match.game.input.clock;
            SteerCpuPiece(match.game, Cpu);
            const float vx = piece->GetLinearVelocity().x;
            left += vx < 0.0f ? 1 : 0;
            right += vx > 0.0f ? 1 : 0;
        }
        if (c.widest == 0.0f) {
            EXPECT_EQ(left + right, 0);
        } else {
            EXPECT_GT(left, 0);
            EXPECT_GT(right, 0);
            // The aim is more than a unit off (where the steering moves) for the part of
            // its swing beyond one unit: more of the time the wider it swings.
            EXPECT_NEAR((left + right) / 90.0f, 1.0f - 1.0f / c.widest, 0.05f);
        }
    }
}

// Under pressure the piece flies down onto its target, except at the weakest strength.
TEST(CpuStrengths, AllButTheWeakestDiveUnderPressure)
{
    const std::pair<uint8_t, bool> cases[] = {{1, false}, {2, true}, {3, true}};
    for (const auto& [strength, dives] : cases) {
        SCOPED_TRACE(static_cast<int>(strength));
        ScriptedMatch match(strength);
        match.PlaceTargetsAtTheWall();
        match.RunTo(PlayStartFrame + 30);
        ASSERT_NE(match.game.currentPiece[Cpu], nullptr);
        match.game.lastClearFrame[Cpu] = match.game.frame;  // a chain runs
        match.game.run.releaseTimes[Cpu] = match.game.input.clock;
        SteerCpuPiece(match.game, Cpu);
        EXPECT_EQ(match.game.currentPiece[Cpu]->GetLinearVelocity().y, dives ? -PieceSpeed : 0.0f);
    }
}

// ---------------------------------------------------------------------------
// The strong ones: the look-ahead.

// Two blocks of the piece's colour: the last one listed (the plain computer's target)
// lies under a heavy grey block, the other in the open. Under pressure the plain
// computer dives at the covered one and clears nothing; the strong ones try both and
// clear the open one.
TEST(CpuStrengths, TheLookAheadDivesAtTheTargetThatClears)
{
    const std::pair<uint8_t, bool> cases[] = {{3, false}, {4, true}, {5, true}};
    for (const auto& [strength, clearsTheOpenOne] : cases) {
        SCOPED_TRACE(static_cast<int>(strength));
        ScriptedMatch match(strength);
        const int64_t colour = match.PieceColour();
        match.Place(colour, 17.0f);
        // The covered one stands higher, on a grey pedestal: the look-ahead tries it first.
        match.Place(GreyKind, 7.0f);
        match.Place(colour, 7.0f)->SetTransform(b2Vec2(7.0f, FloorTop + 3.0f), 0.0f);
        match.Place(GreyKind, 7.0f, 2.5f)->SetTransform(b2Vec2(7.0f, FloorTop + 6.5f), 0.0f);
        match.game.lastClearFrame[Cpu] = match.game.frame;  // a chain runs: the plain computer dives
        match.RunTo(PlayStartFrame + 60);
        EXPECT_NE(match.RestsAt(colour, 17.0f), clearsTheOpenOne);
    }
}

// ---------------------------------------------------------------------------
// Matches of the strong ones are functions of their start and inputs.

struct Recording {
    MatchLog log;
    MatchResult result;
};
std::vector<Recording> recorded;

void Keep(const MatchLog& log, const MatchResult& result)
{
    recorded.push_back({log, result});
}

Recording Recorded(uint8_t left, uint8_t right, uint32_t seed, std::launch lookAhead)
{
    recorded.clear();
    MatchRecorded = Keep;
    PlayCpuMatch(left, right, seed, lookAhead, true);
    MatchRecorded = nullptr;
    EXPECT_EQ(recorded.size(), 1u);
    return recorded.empty() ? Recording{} : recorded.front();
}

TEST(CpuMatches, FourAgainstFiveRecordedVerifiesAndComesOutTheSameOnEitherThread)
{
    PrepareWorldsForThreads();
    const Recording here = Recorded(4, 5, 7, std::launch::deferred);
    const Recording apart = Recorded(4, 5, 7, std::launch::async);
    ASSERT_GT(here.log.frames.size(), PlayStartFrame + 600u);
    EXPECT_NE(here.result.outcome, MatchOutcome::Unfinished);
    EXPECT_EQ(here.log.hashes, apart.log.hashes);
    EXPECT_EQ(DescribeResult(here.result), DescribeResult(apart.result));
    Replay replay;
    std::string error;
    const std::vector<uint8_t> bytes = EncodeReplay(here.log, here.result);
    ASSERT_TRUE(DecodeReplay(bytes.data(), bytes.size(), replay, error)) << error << DescribeResult(here.result);
    EXPECT_EQ(replay.start.cpuStrength[0], 4);
    EXPECT_EQ(replay.start.cpuStrength[1], 5);
    const Verdict verdict = VerifyReplay(replay);  // its look-ahead on threads of its own
    EXPECT_TRUE(verdict.agrees) << "diverged at frame " << verdict.divergedAt;
}

}  // namespace
