// Blocks and pieces: creation, the next piece, garbage drops, leaving the world.
#include "game/GameLocal.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uintptr_t OutOfPlayMark = 1;

// An equilateral triangle with the area of the square of this half size.
b2PolygonShape TriangleShape(float halfSize)
{
    const double f = std::pow(3.0, -0.25);
    const float a = static_cast<float>(halfSize * f * std::sqrt(3.0));
    const float w = static_cast<float>(2.0 * halfSize * f);
    const float third = halfSize / 3.0f;
    const b2Vec2 vertices[3] = {b2Vec2(0.0f, a + third), b2Vec2(-w, -a + third), b2Vec2(w, -a + third)};
    b2PolygonShape shape;
    shape.Set(vertices, 3);
    return shape;
}

b2PolygonShape SquareShape(float halfSize, float angle)
{
    b2PolygonShape shape;
    shape.SetAsBox(halfSize, halfSize, b2Vec2(0.0f, 0.0f), angle);
    return shape;
}

// Player 0's spawn point lies over the left field, player 1's over the right.
float SpawnX(const Game& game, int32_t player)
{
    const float dividerX = game.dividerBody->GetPosition().x;
    return player == 0 ? (dividerX - 20.0f) * 0.5f : (dividerX + 20.0f) * 0.5f;
}

// The piece in hand becomes an ordinary heavy block where it is, at rest.
void ReleasePiece(Game& game, int32_t player)
{
    b2Body* old = game.currentPiece[player];
    const b2Vec2 position = old->GetPosition();
    CreateBlock(game, {.kind = KindOf(old), .at = {position.x, position.y}, .angle = old->GetAngle()});
    game.blocks.erase(std::find(game.blocks.begin(), game.blocks.end(), old));
    game.world->DestroyBody(old);
    game.currentPiece[player] = nullptr;
}

// Many owed blocks arrive as fewer big ones.
void DeliverAttack(Game& game, int32_t owner, int32_t field, int32_t bigCap)
{
    int32_t count = game.pendingAttack[owner];
    float halfSize = 1.0f;
    if (count > BigAttackThreshold) {
        count = std::min(count / 4, bigCap);
        halfSize = 2.0f;
    }
    DropGarbage(game, count, field, halfSize);
    game.pendingAttack[owner] = 0;
}

// Whoever needs a kind first draws it and leaves it for the other player, so
// both are dealt the same sequence however fast they play.
int64_t TakeNextKind(Game& game, int32_t player)
{
    std::deque<uint8_t>& shared = game.sharedKinds[player];
    if (!shared.empty()) {
        const int64_t kind = shared.front();
        shared.pop_front();
        return kind;
    }
    const int64_t kind = RandomKind(game);
    if (RulesOf(game.mode).sharedSequence)
        game.sharedKinds[1 - player].push_back(static_cast<uint8_t>(kind));
    return kind;
}

void AdvanceKindQueue(Game& game, int32_t player)
{
    int64_t* kinds = game.nextKinds[player];
    std::copy(kinds + 1, kinds + 4, kinds);
    kinds[3] = TakeNextKind(game, player);
}

}  // namespace

int32_t MatchRand(Game& game)
{
    return RandomSource ? RandomSource() : StepRandom(game.randomState);
}

double RandomFraction(Game& game)
{
    return MatchRand(game) / 32767.0;
}

float RandomAngle(Game& game)
{
    return static_cast<float>(RandomFraction(game) * 2.0 * static_cast<double>(3.1415927f));
}

int64_t RandomKind(Game& game)
{
    return static_cast<int64_t>(RandomFraction(game) * 4.0 + 1.0);
}

void TakeOutOfPlay(Game& game, b2Body* body)
{
    body->GetUserData().pointer = OutOfPlayMark;
    game.doomed.push_back(body);
}

bool IsOutOfPlay(const b2Body* body)
{
    return const_cast<b2Body*>(body)->GetUserData().pointer == OutOfPlayMark;
}

void DropOutOfPlay(Game& game)
{
    game.blocks.erase(std::remove_if(game.blocks.begin(), game.blocks.end(), IsOutOfPlay), game.blocks.end());
}

b2Body* CreateBlock(Game& game, const BlockSpec& spec)
{
    WorldScope scope(game.world);
    b2BodyDef bodyDef;
    bodyDef.type = b2_dynamicBody;
    bodyDef.position = spec.at;
    bodyDef.linearDamping = 0.9f;
    bodyDef.angularDamping = 0.9f;
    b2Body* body = game.world->CreateBody(&bodyDef);

    // The square turns inside an unturned body; a triangle always stands upright.
    const b2PolygonShape shape =
        game.trianglePieces ? TriangleShape(spec.halfSize) : SquareShape(spec.halfSize, spec.angle);
    b2FixtureDef fixtureDef;
    fixtureDef.shape = &shape;
    fixtureDef.friction = 0.3f;
    fixtureDef.restitution = 0.3f;
    fixtureDef.density = spec.density;
    fixtureDef.userData.pointer = static_cast<uintptr_t>(spec.kind);
    body->CreateFixture(&fixtureDef);

    game.blocks.push_back(body);
    return body;
}

void NextPiece(Game& game, int32_t player)
{
    const bool hasPiece = game.currentPiece[player] != nullptr;
    if (hasPiece && game.frame - game.lastNextFrame[player] < 30u)
        return;
    game.lastNextFrame[player] = game.frame;
    if (hasPiece) {
        ReleasePiece(game, player);
        SettleChain(game, player);
        CancelAttacks(game);
        DeliverAttack(game, 1 - player, 1 - player, 30);  // into the player's own field
        if (RulesOf(game.mode).playerCount == 1)
            DeliverAttack(game, player, player, 40);  // a lone player's own attack fills the other field
    }
    game.currentPiece[player] =
        CreateBlock(game, {.kind = game.nextKinds[player][0], .at = {SpawnX(game, player), 25.0f}, .density = PieceDensity});
    AdvanceKindQueue(game, player);
}

void DropGarbage(Game& game, int32_t count, int32_t field, float halfSize)
{
    const float x = SpawnX(game, field == 1 ? 0 : 1);
    for (int32_t i = 0; i < count; ++i)
        CreateBlock(game, {.kind = GreyKind, .at = {x, 25.0f}, .angle = RandomAngle(game), .halfSize = halfSize});
}

void FlushDoomedBodies(Game& game)
{
    WorldScope scope(game.world);
    while (!game.doomed.empty()) {
        b2Body* body = game.doomed.back();
        for (b2Body*& piece : game.currentPiece) {
            if (piece == body)
                piece = nullptr;
        }
        if (const TimedBomb* bomb = FindBomb(game, body))
            game.bombs.erase(game.bombs.begin() + (bomb - game.bombs.data()));
        game.world->DestroyBody(body);
        game.doomed.pop_back();
    }
}
