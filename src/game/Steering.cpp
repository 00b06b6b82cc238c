// Piece steering: human players by keys, buttons, mouse or stick, and the computer,
// all read from the frame's input record.
#include <cmath>
#include <limits>

#include "game/GameLocal.h"

namespace {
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

}  // namespace

namespace {

// When the computer stops playing calmly: above a field this full (percent), or with
// this many grey blocks owed.
struct Temper {
    float calmFill;
    int32_t pressingAttack;
};

// The plain computer dives once its field is 30 % full or 32 grey blocks are owed. The
// look-ahead's ones are patient: in duels a pile let grow to 65 % (more blocks to chain
// through once a clear starts) wins more often, and owed garbage is better met by that
// chain, which cancels it, than by early dives.
Temper TemperOf(const Game& game, int32_t player)
{
    if (game.cpuStrength[player] > PlainCpuStrength)
        return {65.0f, std::numeric_limits<int32_t>::max()};
    return {30.0f, 32};
}

}  // namespace

bool UnderPressure(const Game& game, int32_t player)
{
    const Temper temper = TemperOf(game, player);
    return game.fill[player] > temper.calmFill || game.pendingAttack[player] >= temper.pressingAttack ||
           game.frame - game.lastClearFrame[player] < QuietChainFrames;
}

namespace {

// In calm play the computer lets a piece go as soon as it may (a weak one once its late
// release is due); a stuck piece goes after 3 s.
void DecideRelease(Game& game, int32_t player, bool calmReleaseDue)
{
    const Temper temper = TemperOf(game, player);
    const bool calm = game.fill[player] < temper.calmFill && game.pendingAttack[player] < temper.pressingAttack &&
                      game.frame - game.lastClearFrame[player] >= QuietChainFrames;
    const uint32_t now = game.input.clock;
    if (game.currentPiece[player] == nullptr || now - game.run.releaseTimes[player] > ReleaseTimeout ||
        (calm && calmReleaseDue)) {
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

// How a weak computer player falls short of the plain one, as a person would: it sees
// a new piece late, its aim wanders to either side of the target, it lets go late in
// calm play, and at the weakest it never dives.
struct Weakness {
    uint32_t reactionFrames;  // the piece hovers this long after it came
    float aimDrift;           // the aim wanders this far either side of the target, world units
    uint32_t lateRelease;     // frames after the reaction before a calm release
    bool dives;               // under pressure, onto the target
};
const Weakness Weaknesses[] = {
    {24, 3.0f, 45, false},  // strength 1
    {12, 1.5f, 20, true},   // strength 2
};
constexpr uint32_t DriftPeriod = 90;  // frames for the aim to swing from one side to the other and back

// A number of the piece in hand that every run of the match computes alike: a mix of
// the frame it came, its player and the kinds waiting after it.
uint32_t PieceNumber(const Game& game, int32_t player)
{
    uint32_t h = game.lastNextFrame[player] * 2654435761u ^ static_cast<uint32_t>(player) * 0x9E3779B9u;
    for (int64_t kind : game.nextKinds[player])
        h = (h ^ static_cast<uint32_t>(kind)) * 16777619u;
    return h ^ h >> 15;
}

// From -1 to 1 and back over DriftPeriod frames, starting where the piece's number says.
float Drift(const Game& game, int32_t player)
{
    const uint32_t at = (game.frame - game.lastNextFrame[player] + PieceNumber(game, player)) % DriftPeriod;
    const float half = DriftPeriod / 2.0f;
    return at < half ? at / half * 2.0f - 1.0f : 3.0f - at / half * 2.0f;
}

void SteerTowards(b2Body* piece, b2Vec2 to, bool dive)
{
    const b2Vec2 from = piece->GetPosition();
    const float vx = std::fabs(to.x - from.x) > 1.0f ? Towards(from.x, to.x) : 0.0f;
    const float vy = dive ? Towards(from.y, to.y) : 0.0f;
    SetVelocity(piece, vx, vy);
}

// The release decision, then the piece's target; a piece without one goes. Null when
// there is nothing to steer.
const b2Body* ReleaseOrTarget(Game& game, int32_t player, bool calmReleaseDue)
{
    DecideRelease(game, player, calmReleaseDue);
    if (game.currentPiece[player] == nullptr)
        return nullptr;
    const b2Body* target = FindTarget(game, player);
    if (target == nullptr)
        NextPiece(game, player);
    return target;
}

// The plain computer: strength 3.
void SteerPlainPiece(Game& game, int32_t player)
{
    if (const b2Body* target = ReleaseOrTarget(game, player, true))
        SteerTowards(game.currentPiece[player], target->GetPosition(), UnderPressure(game, player));
}

// Dives at the target the chosen way: straight at it, or over it first and down from there.
void FollowChoice(b2Body* piece, const b2Body* target, Approach approach)
{
    const b2Vec2 to = target->GetPosition();
    const bool over = std::fabs(to.x - piece->GetPosition().x) <= 1.0f;
    SteerTowards(piece, to, approach == Approach::Straight || over);
}

// Strengths 4 and 5: the plain computer's play until the look-ahead's choice is due,
// then its dive; false when the plain computer steers.
bool SteerByPlan(Game& game, int32_t player)
{
    b2Body* piece = game.currentPiece[player];
    if (piece == nullptr)
        return false;
    CpuPlan& plan = game.cpuPlans[player];
    if (plan.pieceFrame != game.lastNextFrame[player]) {
        if (!game.plansAhead)  // a trial match tries one piece only: the plain computer plays the next
            return false;
        plan = CpuPlan{};
        plan.pieceFrame = game.lastNextFrame[player];
        plan.pending = StartLookAhead(game, player);
    }
    if (game.frame - plan.pieceFrame < LookAheadFrames)
        return false;
    if (!plan.decided) {
        plan.choice = plan.pending.get();  // at the same frame of every run of the match
        plan.pending = {};
        plan.decided = true;
    }
    const b2Body* target = TargetOf(game, player, plan.choice);
    if (target == nullptr)
        return false;
    FollowChoice(piece, target, plan.choice.approach);
    return true;
}

void SteerWeakPiece(Game& game, int32_t player, const Weakness& weakness)
{
    b2Body* piece = game.currentPiece[player];
    const uint32_t age = game.frame - game.lastNextFrame[player];
    if (piece != nullptr && age < weakness.reactionFrames) {
        SetVelocity(piece, 0.0f, 0.0f);
        return;
    }
    const b2Body* target = ReleaseOrTarget(game, player, age >= weakness.reactionFrames + weakness.lateRelease);
    if (target == nullptr)
        return;
    const b2Vec2 aim = target->GetPosition() + b2Vec2(weakness.aimDrift * Drift(game, player), 0.0f);
    SteerTowards(game.currentPiece[player], aim, weakness.dives && UnderPressure(game, player));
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
    const uint8_t strength = game.cpuStrength[player];
    if (strength < PlainCpuStrength)
        SteerWeakPiece(game, player, Weaknesses[strength - MinCpuStrength]);
    else if (strength == PlainCpuStrength || !SteerByPlan(game, player))
        SteerPlainPiece(game, player);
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
