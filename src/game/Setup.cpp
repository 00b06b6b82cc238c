// A match's set-up: world, container, high score, fresh match.
#include "game/GameLocal.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>


namespace {

const ModeRules ModeTable[] = {
    // VersusMode
    {.sharedSequence = true, .keptAsReplay = true, .fullField = FullField::Results},
    // VersusComputerMode
    {.cpuControlled = {false, true}, .sharedSequence = true, .keptAsReplay = true, .fullField = FullField::Results},
    // SurvivalMode
    {.playerCount = 1, .leftFloorOnly = true, .floorRisesByLevel = true, .timedGarbage = true,
     .keepsHighScore = true, .keptAsReplay = true, .fullField = FullField::LevelOrGameOver},
    // DemoMode
    {.cpuControlled = {true, true}, .sharedSequence = true, .anyKeyLeaves = true, .keptAsReplay = true,
     .fullField = FullField::NextMatch},
    // LessonMode
    {.playerCount = 1, .leftFloorOnly = true, .fullField = FullField::NextMatch},
};
static_assert(std::size(ModeTable) == GameModeCount, "every mode has its rules");

// The divider's rest position; ResetMatch puts the divider body back here at every new match.
const b2Vec2 DividerHome(0.0f, -9.5f);
// ResetMatch puts the floor body here at every new match, even in left-only modes that create it
// elsewhere.
const b2Vec2 FloorHome(0.0f, -20.0f);

// The body belongs to the world: it lives until the world destroys it or DestroyBody is called on
// it.
b2Body* CreateContainerBody(b2World& world, b2BodyType type, b2Vec2 position)
{
    b2BodyDef def;
    def.type = type;
    def.position = position;
    return world.CreateBody(&def);
}

// Container pieces: no mass, a little friction, no bounce, kind 0.
void AddContainerShape(b2Body* body, const b2PolygonShape& shape)
{
    b2FixtureDef def;
    def.shape = &shape;
    def.friction = 0.2f;
    def.restitution = 0.0f;
    def.density = 0.0f;
    // Box2D copies the shape into the fixture, so callers may pass a local shape that goes out of
    // scope afterwards.
    body->CreateFixture(&def);
}

void AddBox(b2Body* body, float hx, float hy, b2Vec2 centre)
{
    b2PolygonShape shape;
    // SetAsBox takes half sizes, so hx 1 and hy 110 give a box 2 wide and 220 tall, centred at
    // centre in body coordinates.
    shape.SetAsBox(hx, hy, centre, 0.0f);
    AddContainerShape(body, shape);
}

void AddTriangle(b2Body* body, b2Vec2 a, b2Vec2 b, b2Vec2 c)
{
    const b2Vec2 vertices[3] = {a, b, c};
    b2PolygonShape shape;
    // Set builds the convex hull of the points, so the winding order of a, b and c does not
    // matter.
    shape.Set(vertices, 3);
    AddContainerShape(body, shape);
}

// The floor is kinematic rather than static: it is raised by a velocity that
// covers the rise within one step, which carries a pile instead of squeezing it.
void CreateFloor(Game& game)
{
    const bool leftOnly = RulesOf(game.mode).leftFloorOnly;
    game.floorBody = CreateContainerBody(*game.world, b2_kinematicBody,
                                         leftOnly ? b2Vec2(-30.0f, -20.0f) : FloorHome);
    // At FloorHome the left-only box spans x −100 to 0 and y −110 to −10. Its top starts level
    // with the full floor's top at −10, and its right edge stops on the divider's line, so it
    // lifts only the left field.
    if (leftOnly)
        AddBox(game.floorBody, 50.0f, 50.0f, b2Vec2(-50.0f, -40.0f));  // under the left field only
    else
        AddBox(game.floorBody, 50.0f, 10.0f, b2Vec2(0.0f, 0.0f));
}

void CreateWalls(Game& game)
{
    game.wallBody = CreateContainerBody(*game.world, b2_staticBody, b2Vec2(0.0f, 0.0f));
    // Walls at x ±21 with half width 1 leave inner faces at ±20, so the field is 40 wide.
    AddBox(game.wallBody, 1.0f, 110.0f, b2Vec2(-21.0f, 27.5f));
    AddBox(game.wallBody, 1.0f, 110.0f, b2Vec2(21.0f, 27.5f));
    AddBox(game.wallBody, 40.0f, 1.0f, b2Vec2(0.0f, 30.0f));
    if (RulesOf(game.mode).leftFloorOnly)
        AddBox(game.wallBody, 50.0f, 10.0f, b2Vec2(0.0f, -20.0f));  // the right field's fixed floor
    // These fill the top corners between the side walls and the ceiling, which sits at y 29 to 31.
    // The slopes run from (±20, 24) up to (±10, 29).
    AddTriangle(game.wallBody, b2Vec2(-20.0f, 29.0f), b2Vec2(-20.0f, 24.0f), b2Vec2(-10.0f, 29.0f));
    AddTriangle(game.wallBody, b2Vec2(10.0f, 29.0f), b2Vec2(20.0f, 24.0f), b2Vec2(20.0f, 29.0f));
}

void CreateDivider(Game& game)
{
    game.dividerBody = CreateContainerBody(*game.world, b2_staticBody, DividerHome);
    // At DividerHome the box's centre is at world y 0.25, so it spans y −19.25 to 19.75 and x −3.5
    // to 3.5.
    AddBox(game.dividerBody, 3.5f, 19.5f, b2Vec2(0.0f, 9.75f));
}

// What a run starts with; the match itself is ResetMatch's.
void StartRun(Game& game, int32_t cpuStrength)
{
    game.level = 1;
    game.quitFrame = 0;
    game.cpuControlled[0] = RulesOf(game.mode).cpuControlled[0];
    game.cpuControlled[1] = RulesOf(game.mode).cpuControlled[1];
    game.cpuStrength[0] = PlainCpuStrength;  // the demonstration's pair are always the plain ones
    // The caller's strength counts only in VersusComputerMode. In that mode it passes through
    // ValidCpuStrength.
    game.cpuStrength[1] = game.mode == VersusComputerMode ? ValidCpuStrength(cpuStrength) : PlainCpuStrength;
    game.score = 0;
    game.highScore = ReadHighScore("score.dat");
}

void SetDefaultModifiers(Game& game)
{
    game.blastPower = 1;
    game.frameStep = 1;
    game.paused = false;
    game.trianglePieces = false;
    game.specialDrops = true;
    game.skipToFinale = false;
}

// The digit keys 1 to 5 held while a match is entered change its rules; a mode
// that keeps a high score keeps its rules too.
void ApplyStartUpKeys(Game& game)
{
    if (RulesOf(game.mode).keepsHighScore)
        return;
    // Digit n is bit n − 1. For example, startUpKeys 5 (bits 0 and 2) sets blastPower to 4 and
    // turns specialDrops off.
    const auto held = [&game](int32_t digit) { return (game.startUpKeys & 1 << (digit - 1)) != 0; };
    if (held(1))
        game.blastPower = 4;
    if (held(2))
        game.trianglePieces = true;
    if (held(3))
        game.specialDrops = false;
    if (held(4))
        game.frameStep = 2;
    if (held(5))
        game.skipToFinale = true;
}

void DestroyFromEnd(Game& game, std::vector<b2Body*>& bodies)
{
    // Each body is destroyed through the world before its pointer leaves the vector. The vector is
    // empty on return.
    while (!bodies.empty()) {
        game.world->DestroyBody(bodies.back());
        bodies.pop_back();
    }
}

void DealFirstKinds(Game& game)
{
    // The same four draws go to both players, so both queues start alike. Each call takes exactly
    // four kinds from RandomKind.
    for (int k = 0; k < 4; ++k) {
        const int64_t kind = RandomKind(game);
        game.nextKinds[0][k] = kind;
        game.nextKinds[1][k] = kind;
    }
}

}  // namespace

Game::~Game()
{
    // A Game whose world was never made has no match to finish.
    if (world)
        FinishMatch(*this);
}

void CreateWorld(Game& game)
{
    // Every list that points into the old world is emptied before NewWorld, so no pointer from it
    // is kept.
    game.blocks.clear();
    game.doomed.clear();
    game.bombs.clear();
    game.fragmentSpawns[0].clear();
    game.fragmentSpawns[1].clear();
    game.currentPiece[0] = game.currentPiece[1] = nullptr;
    NewWorld(game.world, b2Vec2(0.0f, -40.0f));
    WorldScope scope(game.world);
    game.world->SetAllowSleeping(false);  // a rising floor must lift resting piles
    CreateFloor(game);
    CreateWalls(game);
    CreateDivider(game);
    // The world keeps only a raw pointer to the listener, so the Game's unique_ptr must keep it
    // alive while the world steps.
    game.contactListener = std::make_unique<MyContactListener>(game);
    game.world->SetContactListener(game.contactListener.get());
}

const ModeRules& RulesOf(GameMode mode)
{
    // Callers must pass a mode from 0 to GameModeCount − 1. The check runs only in builds with
    // assertions.
    assert(mode >= 0 && mode < GameModeCount);
    return ModeTable[mode];
}

void StartGame(Game& game, GameMode mode, const LiveStart& live)
{
    WorldScope scope(game.world);
    const std::optional<MatchStart>& scripted = game.scriptedStart;
    game.mode = mode;
    // A scripted start supplies the iterations and start-up keys. The live values are used only
    // without one.
    game.iterations = scripted ? scripted->iterations : live.iterations;
    game.startUpKeys = scripted ? scripted->startUpKeys : live.startUpKeys;
    game.blocks.reserve(10);
    // CreateWorld must come before ResetMatch, which moves the divider and floor bodies it
    // creates.
    CreateWorld(game);
    // This runs before ResetMatch because ResetMatch's DealFirstKinds already draws kinds through
    // RandomKind.
    BeginMatchStream(game);
    ResetMatch(game);
    StartRun(game, live.cpuStrength);
    SetDefaultModifiers(game);
    // This runs after SetDefaultModifiers, so held keys override the defaults.
    ApplyStartUpKeys(game);
    if (scripted)
        TakeScriptedStart(game);
    NoteMatchStart(game);
}

void ResetMatch(Game& game)
{
    WorldScope scope(game.world);
    DestroyFromEnd(game, game.blocks);
    DestroyFromEnd(game, game.doomed);
    game.fragmentSpawns[0].clear();
    game.fragmentSpawns[1].clear();
    game.bombs.clear();  // a bomb entry must never outlive its block
    game.currentPiece[0] = game.currentPiece[1] = nullptr;
    std::fill(std::begin(game.chainCleared), std::end(game.chainCleared), 0u);
    std::fill(std::begin(game.lastClearFrame), std::end(game.lastClearFrame), 0u);
    game.dividerBody->SetTransform(DividerHome, 0.0f);
    std::fill(std::begin(game.pendingAttack), std::end(game.pendingAttack), 0);
    game.floorBody->SetTransform(FloorHome, 0.0f);
    game.floorBody->SetLinearVelocity(b2Vec2(0.0f, 0.0f));  // a rise in progress ends with the match
    game.frame = 0;
    game.gameOverFrame = 0;
    game.sharedKinds[0].clear();
    game.sharedKinds[1].clear();
    // sharedKinds are cleared first, so the fresh match starts only with the four dealt kinds.
    DealFirstKinds(game);
    std::fill(std::begin(game.fill), std::end(game.fill), 0.0f);
    std::fill(std::begin(game.chainHits), std::end(game.chainHits), 0);
    std::fill(std::begin(game.chainColours), std::end(game.chainColours), 0u);
    std::fill(std::begin(game.lastChainSize), std::end(game.lastChainSize), 0);
    std::fill(std::begin(game.longestChain), std::end(game.longestChain), 0u);
    std::fill(std::begin(game.lastSettleFrame), std::end(game.lastSettleFrame), 0u);
    game.resultsShown = false;
    std::fill(std::begin(game.cpuPlans), std::end(game.cpuPlans), CpuPlan{});
}

int32_t SideOf(const Game& game, float x)
{
    // A point exactly on the divider's x counts as side 0. With the divider at 0, x 0 gives 0 and
    // x 0.1 gives 1.
    return game.dividerBody->GetPosition().x >= x ? 0 : 1;
}

int32_t SideOf(const Game& game, const b2Body* body)
{
    return SideOf(game, body->GetPosition().x);
}

// Box2D hands out user data only through non-const references.
int64_t KindOf(const b2Body* body)
{
    b2Fixture* fixture = const_cast<b2Body*>(body)->GetFixtureList();
    // Only the first fixture holds the kind. On a 64-bit build a negative kind such as −1 goes
    // through uintptr_t and comes back as −1.
    return static_cast<int64_t>(fixture->GetUserData().pointer);
}

void SetKind(b2Body* body, int64_t kind)
{
    body->GetFixtureList()->GetUserData().pointer = static_cast<uintptr_t>(kind);
}

float SweepRadius(const b2Body* body)
{
    const auto* polygon = static_cast<const b2PolygonShape*>(body->GetFixtureList()->GetShape());
    const b2Vec2 centre = body->GetLocalCenter();
    float radius = 0.0f;
    // The radius is the farthest polygon vertex from the centre of mass. A 2 × 2 box centred on
    // its body gives √2 ≈ 1.414.
    for (int32 i = 0; i < polygon->m_count; ++i)
        radius = std::max(radius, b2Distance(centre, polygon->m_vertices[i]));
    return radius;
}
