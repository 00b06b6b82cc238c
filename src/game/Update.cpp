// The frame update of a match.
#include <cmath>
#include <optional>
#include <utility>

#include "game/GameLocal.h"

namespace {
constexpr float FinaleRise = 0.010833333f;
constexpr uint32_t PhysicsAfterEndFrames = 30;
constexpr uint32_t GarbageInterval = 300;
constexpr float FrameSeconds = 0.016666668f;

// The picture's camera pulls back through the opening, to where it stands at its last frame.
void MoveOpeningCamera(Game& game)
{
    if (game.frame <= OpeningFrames)
        game.openingFrame = game.frame;
}

void LeaveWhenDue(Game& game)
{
    if (LeavingDue(game))
        game.report.leave = true;
}

void DealFirstPieces(Game& game)
{
    if (game.frame != PlayStartFrame)
        return;
    for (int32_t player = 0; player < RulesOf(game.mode).playerCount; ++player)
        NextPiece(game, player);
}

bool InPlay(const Game& game)
{
    return !FieldFull(game) && game.frame >= PlayStartFrame;
}

void SteerComputerPieces(Game& game)
{
    for (int32_t player = 0; player < RulesOf(game.mode).playerCount; ++player) {
        if (game.cpuControlled[player])
            SteerCpuPiece(game, player);
    }
}

// Unless a player asks earlier, the next piece comes 120 frames after the previous one.
void DealDuePieces(Game& game)
{
    for (int32_t player = 0; player < RulesOf(game.mode).playerCount; ++player) {
        if (game.frame - game.lastNextFrame[player] >= AutoNextFrames)
            NextPiece(game, player);
    }
}

// How far the floor rises in this frame: from the start, by level, where the mode
// says so; otherwise only in the finale.
float FloorRise(const Game& game)
{
    if (RulesOf(game.mode).floorRisesByLevel)
        return std::sqrt(static_cast<float>(game.level)) * float(FieldHeight) / float(LevelRiseFrames);
    return game.frame > FinaleFrame ? FinaleRise : 0.0f;
}

// The floor is given the speed that carries it there during the step, so the pile rides
// up on it instead of being squeezed by a jump; the step's end puts it exactly in place.
std::optional<b2Vec2> StartFloorRise(Game& game)
{
    const float rise = FloorRise(game);
    if (rise == 0.0f)
        return std::nullopt;
    const b2Vec2 position = game.floorBody->GetPosition();
    game.floorBody->SetLinearVelocity(b2Vec2(0.0f, rise / (game.frameStep * FrameSeconds)));
    return b2Vec2(position.x, position.y + rise);
}

void FinishFloorRise(Game& game, const std::optional<b2Vec2>& floorGoal)
{
    if (!floorGoal)
        return;
    game.floorBody->SetTransform(*floorGoal, 0.0f);
    game.floorBody->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
}

// Where the mode says so, eight small grey blocks fall into the player's field every 300 frames.
void DropTimedGarbage(Game& game)
{
    if (RulesOf(game.mode).timedGarbage && game.frame % GarbageInterval == 0)
        DropGarbage(game, 8, 1, 1.0f);
}

// Returns where the floor has to be at the end of the frame, when it moves.
std::optional<b2Vec2> RunPlayPhase(Game& game)
{
    SteerPieces(game);
    SteerComputerPieces(game);
    DealDuePieces(game);
    SpawnGreyFragments(game);
    if (game.specialDrops)
        TrySpecialDrop(game);
    const std::optional<b2Vec2> floorGoal = StartFloorRise(game);
    UpdateFill(game);
    DropTimedGarbage(game);
    BurnBombs(game);
    return floorGoal;
}

// Physics goes on for 30 frames after the match ended, then the field stands still.
void StepPhysics(Game& game)
{
    if (game.gameOverFrame != 0 && game.frame - game.gameOverFrame >= PhysicsAfterEndFrames)
        return;
    const int32_t iterations = StepIterations(game.iterations);
    game.world->Step(game.frameStep * FrameSeconds, iterations, iterations);
}

// A chain ends a second after its last clear.
void SettleQuietChains(Game& game)
{
    for (int32_t player = 0; player < 2; ++player) {
        if (game.frame - game.lastClearFrame[player] >= QuietChainFrames)
            SettleChain(game, player);
    }
}

}  // namespace

bool FieldFull(const Game& game)
{
    return game.fill[0] >= FillLimit || game.fill[1] >= FillLimit;
}

void StepRules(Game& game)
{
    WorldScope scope(game.world);
    if (game.paused)                                   // 2.
        return;
    if (game.skipToFinale && game.frame == PlayStartFrame)  // 3.
        game.frame = FinaleFrame - game.frameStep;
    game.frame += game.frameStep;                      // 4.
    MoveOpeningCamera(game);                           // 5.
    LeaveWhenDue(game);                                // 6.
    DealFirstPieces(game);                             // 7.
    if (FieldFull(game))                               // 8.
        StepMatchEnd(game);
    std::optional<b2Vec2> floorGoal;                   // 9. (after 8, which may reset the match)
    if (InPlay(game))
        floorGoal = RunPlayPhase(game);
    StepPhysics(game);                                 // 10.
    FinishFloorRise(game, floorGoal);
    FlushDoomedBodies(game);                           // 11.
    SettleQuietChains(game);                           // 12.
    CancelAttacks(game);                               // 13.
}

bool LeavingDue(const Game& game)
{
    return game.quitFrame != 0 && game.frame - game.quitFrame >= LeavingFrames;
}

// 1. the frame's input, then the rules, steps 2 to 13, then the recording's hash.
void StepGame(Game& game, FrameInput input)
{
    WorldScope scope(game.world);
    game.report = {};
    TakeFrameInput(game, std::move(input));
    StepRules(game);
    LogWorldHash(game);
}
