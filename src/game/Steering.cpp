// Piece steering: human players by keys, buttons, mouse or stick, and the computer,
// all read from the frame's input record.
#include <cmath>

#include "game/Game.h"

namespace {
constexpr float CalmFill = 30.0f;          // percent; above it the computer is under pressure
constexpr int32_t PressingAttack = 32;     // owed grey blocks that put the computer under pressure
constexpr uint32_t ReleaseTimeout = 3000;  // ms: the computer lets a piece go at the latest then

bool SteersByStick(const Game& game, int32_t player)
{
    return game.input.players[player].steering == Steering::KeysAndStick;
}

bool Held(const Game& game, int32_t player, int32_t action)
{
    return (game.input.players[player].held & 1 << action) != 0;
}

void SetVelocity(b2Body* piece, float vx, float vy)
{
    piece->SetLinearVelocity(b2Vec2(vx, vy));
}

// (0, 0) stays (0, 0); anything else keeps its direction at the steering speed.
b2Vec2 AtSteeringSpeed(b2Vec2 v)
{
    const float length = v.Length();
    if (length == 0.0f)
        return v;
    return b2Vec2(v.x / length * PieceSpeed, v.y / length * PieceSpeed);
}

// Flies the piece towards the cursor while the left button is held; the keys are not read.
void SteerByMouse(Game& game, int32_t player)
{
    const PlayerInput& mouse = game.input.players[player];
    b2Body* piece = game.currentPiece[player];
    if (piece != nullptr) {
        b2Vec2 v(0.0f, 0.0f);
        if (mouse.mouseLeft)
            v = AtSteeringSpeed(mouse.mouseTarget - piece->GetPosition());
        SetVelocity(piece, v.x, v.y);
    }
    if (mouse.mouseRight)
        NextPiece(game, player);
}

// Opposite directions cancel; a diagonal keeps the steering speed.
b2Vec2 KeyDirection(const Game& game, int32_t player)
{
    b2Vec2 v(0.0f, 0.0f);
    if (Held(game, player, LEFT))
        v.x = -PieceSpeed;
    if (Held(game, player, RIGHT))
        v.x += PieceSpeed;
    if (Held(game, player, DOWN))
        v.y = -PieceSpeed;
    if (Held(game, player, UP))
        v.y += PieceSpeed;
    return AtSteeringSpeed(v);
}

void SteerByKeys(Game& game, int32_t player)
{
    b2Vec2 v = KeyDirection(game, player);
    b2Body* piece = game.currentPiece[player];
    const bool next = Held(game, player, NEXT);
    if (next) {
        v.SetZero();
        if (piece != nullptr && SteersByStick(game, player))
            SetVelocity(piece, 0.0f, 0.0f);
    }
    if (piece != nullptr && !SteersByStick(game, player))
        SetVelocity(piece, v.x, v.y);
    if (next)
        NextPiece(game, player);
}

bool UnderPressure(const Game& game, int32_t player)
{
    return game.fill[player] > CalmFill || game.pendingAttack[player] >= PressingAttack ||
           game.frame - game.lastClearFrame[player] < QuietChainFrames;
}

// In calm play the computer lets a piece go as soon as it may; a stuck piece goes after 3 s.
void DecideRelease(Game& game, int32_t player)
{
    const bool calm = game.fill[player] < CalmFill && game.pendingAttack[player] < PressingAttack &&
                      game.frame - game.lastClearFrame[player] >= QuietChainFrames;
    const uint32_t now = game.input.clock;
    if (game.currentPiece[player] == nullptr || now - game.run.releaseTimes[player] > ReleaseTimeout || calm) {
        NextPiece(game, player);
        game.run.releaseTimes[player] = now;
    }
}

// The last block of the piece's colour on the player's side.
b2Body* FindTarget(const Game& game, int32_t player)
{
    const b2Body* piece = game.currentPiece[player];
    const int32_t colour = ColourOf(KindOf(piece));
    b2Body* target = nullptr;
    for (b2Body* block : game.blocks) {
        if (block != piece && ColourOf(KindOf(block)) == colour && SideOf(game, block) == player)
            target = block;
    }
    return target;
}

float Towards(float from, float to)
{
    return from > to ? -PieceSpeed : (from < to ? PieceSpeed : 0.0f);
}
}  // namespace

void SteerPieces(Game& game)
{
    for (int32_t player = 0; player < 2; ++player) {
        if (game.cpuControlled[player] || player >= RulesOf(game.mode).playerCount)
            continue;
        if (game.input.players[player].steering == Steering::Mouse)
            SteerByMouse(game, player);
        else
            SteerByKeys(game, player);
    }
}

void SteerCpuPiece(Game& game, int32_t player)
{
    DecideRelease(game, player);
    b2Body* piece = game.currentPiece[player];
    if (piece == nullptr)
        return;
    const b2Body* target = FindTarget(game, player);
    if (target == nullptr) {
        NextPiece(game, player);
        return;
    }
    const b2Vec2 from = piece->GetPosition();
    const b2Vec2 to = target->GetPosition();
    const float vx = std::fabs(to.x - from.x) > 1.0f ? Towards(from.x, to.x) : 0.0f;
    const float vy = UnderPressure(game, player) ? Towards(from.y, to.y) : 0.0f;
    SetVelocity(piece, vx, vy);
}

void SteerByStick(Game& game, int32_t player, int32_t lX, int32_t lY)
{
    if (player < 0 || player > 1 || game.cpuControlled[player])
        return;
    b2Body* piece = game.currentPiece[player];
    if (piece == nullptr)
        return;
    const float vx = std::abs(lX) > SteeringDeadZone ? lX / 1000.0f * PieceSpeed : 0.0f;
    const float vy = std::abs(lY) > SteeringDeadZone ? lY / 1000.0f * -PieceSpeed : 0.0f;
    SetVelocity(piece, vx, vy);
}
