// The match rules on a real physics world, headless, with scripted random draws.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game/Game.h"
#include "play/Play.h"
#include "game/GameLocal.h"
#include "input/Input.h"
#include "render/Render.h"

namespace fs = std::filesystem;

namespace {

// Runs the match rules of the play scene on a real physics world without a window. SetUp replaces
// the random source with a queue that each test fills, so every draw the rules take is chosen,
// apart from one test that seeds the real generator. Each test starts a fresh scene in its own
// temporary working directory through the RulesTest fixture. It then sets scene fields directly,
// calls one rule such as NextPiece, OnContactAdded, ApplyBlast, SettleChain or StepMatchEnd, and
// checks the lists, counters and bodies it leaves behind. Cleared bodies wait in the doomed list
// until FlushDoomedBodies runs, so tests flush after stepping or after a clearing rule.
std::deque<int32_t> scriptedDraws;
// Counts every call, including those made after the script ran out, so a test can check how many
// draws a single rule took.
int32_t drawsTaken = 0;

// Scripted values first, then a fixed middle value.
int32_t ScriptedRand()
{
    // Counted before the empty check, so the fallback draws are counted as well.
    ++drawsTaken;
    if (scriptedDraws.empty())
        return 16383;
    // Draws come out in the order they were scripted.
    const int32_t r = scriptedDraws.front();
    scriptedDraws.pop_front();
    return r;
}

// Replaces any leftover draws instead of appending, and zeroes the count, so drawsTaken after a
// call equals the draws that call took.
void Script(const std::vector<int32_t>& draws)
{
    scriptedDraws.assign(draws.begin(), draws.end());
    drawsTaken = 0;
}

// Reads only the first fixture and casts it without a check, so it relies on the body's first
// fixture being a polygon, as single-fixture blocks are here.
const b2PolygonShape& PolygonOf(const b2Body* body)
{
    return *static_cast<const b2PolygonShape*>(body->GetFixtureList()->GetShape());
}

// Keeps the stored vertex order, so a piece and the block that replaces it can be compared vertex
// by vertex.
std::vector<b2Vec2> WorldVertices(const b2Body* body)
{
    const b2PolygonShape& shape = PolygonOf(body);
    std::vector<b2Vec2> vertices;
    for (int32 i = 0; i < shape.m_count; ++i)
        vertices.push_back(body->GetWorldPoint(shape.m_vertices[i]));
    return vertices;
}

// Lowest and highest world x and y over every fixture of a body.
struct Extent {
    // The starting values are reversed so that the first vertex replaces them; a shape with no
    // vertices would leave them as they are.
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
};

// Measures only the one fixture it is given, so a caller chooses the fixture, as the left-wall
// check does.
Extent FixtureExtent(const b2Body* body, const b2Fixture* fixture)
{
    Extent e;
    const auto* shape = static_cast<const b2PolygonShape*>(fixture->GetShape());
    for (int32 i = 0; i < shape->m_count; ++i) {
        const b2Vec2 v = body->GetWorldPoint(shape->m_vertices[i]);
        e.minX = std::min(e.minX, v.x);
        e.maxX = std::max(e.maxX, v.x);
        e.minY = std::min(e.minY, v.y);
        e.maxY = std::max(e.maxY, v.y);
    }
    return e;
}

int FixtureCount(const b2Body* body)
{
    int n = 0;
    for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext())
        ++n;
    return n;
}

// Checks the scene's blocks list, not the world: a cleared block leaves the list at once but stays
// in the world until the flush.
bool Listed(const Game& game, const b2Body* body)
{
    return std::find(game.blocks.begin(), game.blocks.end(), body) != game.blocks.end();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream flushes and closes at the end of the statement, so a read that follows sees
// the whole content.
void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path) << content;
}

class RulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs in place and returns the array, which is copied into directory
        // before the array goes out of scope.
        char pattern[] = "/tmp/mirelune-rules-XXXXXX";
        directory = mkdtemp(pattern);
        previous = fs::current_path();
        // Every score.dat read or write in a test lands in this fresh directory, so no test sees a
        // record left by another.
        fs::current_path(directory);
        // GameSettings is global, and some tests change controllerMode or effectNum, so each test
        // starts again from the defaults.
        GameSettings = DefaultGameSettings();
        RandomSource = ScriptedRand;
        Script({});
        // Key states are global too; clearing them keeps a key held in an earlier test from
        // reaching the start-up key check in Init.
        ClearKeyStates();
    }

    void TearDown() override
    {
        game.reset();
        RandomSource = nullptr;
        ClearKeyStates();
        // The previous working directory comes back before the temporary one is removed, so the
        // process is never left inside a deleted directory.
        fs::current_path(previous);
        fs::remove_all(directory);
    }

    // Replaces any earlier scene, so a case loop gets a fresh world on each pass; references to
    // the earlier scene are invalid afterwards.
    PlayScene& Start(GameMode mode)
    {
        game = std::make_unique<PlayScene>();
        game->Init(mode);
        return *game;
    }

    // What the frame update does around the physics, without the rest of it.
    void StepWorld(int frames)
    {
        // Steps at 60 Hz with 10 velocity and 10 position iterations. The flush follows every step
        // because Box2D forbids destroying bodies inside its contact callbacks, so the contact
        // rules only queue them.
        for (int i = 0; i < frames; ++i) {
            game->world->Step(1.0f / 60.0f, 10, 10);
            FlushDoomedBodies(*game);
        }
    }

    // A block counts as big when its sweep radius is above 2, which lies between about 1.41 for
    // half size 1 and 2.83 for half size 2. The exact x comparison works because garbage is placed
    // at an exact drop point.
    int CountGrey(bool big, float x)
    {
        int n = 0;
        for (const b2Body* b : game->blocks) {
            if (KindOf(b) == GreyKind && (SweepRadius(b) > 2.0f) == big && b->GetPosition().x == x)
                ++n;
        }
        return n;
    }

    fs::path directory;
    fs::path previous;
    std::unique_ptr<PlayScene> game;
};

// ---------------------------------------------------------------------------
// Set-up

struct ContainerCase {
    GameMode mode;
    bool cpu0, cpu1;
    // Number of fixtures on the wall body, which differs in survival.
    int wallShapes;
    float floorMinX, floorMaxX;
};

TEST_F(RulesTest, InitBuildsTheContainerOfEachMode)
{
    const ContainerCase cases[] = {
        {VersusMode, false, false, 5, -50, 50},
        {VersusComputerMode, false, true, 5, -50, 50},
        {SurvivalMode, false, false, 6, -100, 0},
        {DemoMode, true, true, 5, -50, 50},
    };
    for (const ContainerCase& c : cases) {
        SCOPED_TRACE(c.mode);
        PlayScene& g = Start(c.mode);
        // The contact listener must refer back to this very scene.
        EXPECT_EQ(&g.contactListener->game, &g);
        EXPECT_EQ(g.world->GetGravity(), b2Vec2(0.0f, -40.0f));
        EXPECT_FALSE(g.world->GetAllowSleeping());
        EXPECT_EQ(g.cpuControlled[0], c.cpu0);
        EXPECT_EQ(g.cpuControlled[1], c.cpu1);

        EXPECT_EQ(g.floorBody->GetType(), b2_kinematicBody);
        EXPECT_EQ(g.floorBody->GetPosition(), b2Vec2(0.0f, -20.0f));
        // The floor body sits at y -20 with its top face at -10; only survival shifts its x span
        // to -100..0.
        const Extent floor = FixtureExtent(g.floorBody, g.floorBody->GetFixtureList());
        EXPECT_FLOAT_EQ(floor.maxY, -10.0f);
        EXPECT_FLOAT_EQ(floor.minX, c.floorMinX);
        EXPECT_FLOAT_EQ(floor.maxX, c.floorMaxX);

        EXPECT_EQ(FixtureCount(g.wallBody), c.wallShapes);
        const b2Fixture* leftWall = g.wallBody->GetFixtureList();
        // Walks to the last fixture in the list, which is the first one created: the left wall,
        // whose right face is at x -20.
        for (int i = 1; i < c.wallShapes; ++i)
            leftWall = leftWall->GetNext();  // 2.4 keeps fixtures newest first
        EXPECT_FLOAT_EQ(FixtureExtent(g.wallBody, leftWall).maxX, -20.0f);

        // The divider is 7 wide, centred on x 0, with its top at 19.75. A point exactly at x 0
        // counts as side 0.
        const Extent divider = FixtureExtent(g.dividerBody, g.dividerBody->GetFixtureList());
        EXPECT_FLOAT_EQ(divider.minX, -3.5f);
        EXPECT_FLOAT_EQ(divider.maxX, 3.5f);
        EXPECT_FLOAT_EQ(divider.maxY, 19.75f);
        EXPECT_EQ(SideOf(g, 0.0f), 0);
        EXPECT_EQ(SideOf(g, 0.001f), 1);
        EXPECT_EQ(g.level, 1);
        EXPECT_EQ(g.highScore, 0u);
    }
}

struct StartUpCase {
    GameMode mode;
    std::vector<int32_t> keys;
    int32_t blastPower;
    bool triangles, specialDrops;
    int32_t frameStep;
    bool skipToFinale;
};

// Keys held while Init runs change the options. From the cases: '1' raises blastPower to 4, '2'
// turns on triangles, and '4' sets frameStep 2. In the demonstration, '3' with '5' turns special
// drops off and sets skipToFinale. Survival with all five keys held keeps every default.
TEST_F(RulesTest, StartUpKeysOutsideSinglePlayer)
{
    const StartUpCase cases[] = {
        {VersusMode, {}, 1, false, true, 1, false},
        {VersusMode, {'1'}, 4, false, true, 1, false},
        {VersusComputerMode, {'2', '4'}, 1, true, true, 2, false},
        {DemoMode, {'3', '5'}, 1, false, false, 1, true},
        {SurvivalMode, {'1', '2', '3', '4', '5'}, 1, false, true, 1, false},
    };
    for (const StartUpCase& c : cases) {
        SCOPED_TRACE(c.mode);
        // Cleared on each pass so keys from an earlier case do not pile up.
        ClearKeyStates();
        for (int32_t key : c.keys)
            SetKeyDown(key, true);
        const PlayScene& g = Start(c.mode);
        EXPECT_EQ(g.blastPower, c.blastPower);
        EXPECT_EQ(g.trianglePieces, c.triangles);
        EXPECT_EQ(g.specialDrops, c.specialDrops);
        EXPECT_EQ(g.frameStep, c.frameStep);
        EXPECT_EQ(g.skipToFinale, c.skipToFinale);
    }
}

TEST_F(RulesTest, ResetMatchClearsTheFieldAndDealsBothPlayersTheSameKinds)
{
    // Four draws fill both queues in Init: 0, 16383, 32766 and 32767 give kinds 1, 2, 4 and 5.
    Script({0, 16383, 32766, 32767});
    PlayScene& g = Start(VersusMode);
    const int64_t expected[4] = {1, 2, 4, 5};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(g.nextKinds[0][k], expected[k]);
        EXPECT_EQ(g.nextKinds[1][k], expected[k]);
    }

    // Sets up a match in progress: a current piece, a timed bomb, a doomed body, a pending
    // fragment, chain counters, a raised floor that is still moving, and a shared kind.
    g.frame = 500;
    NextPiece(g, 0);
    b2Body* bomb = CreateBlock(g, {.kind = TimerFlag, .at = {0, 28}});
    g.bombs.push_back({100, bomb});
    b2Body* doomed = CreateBlock(g, {.kind = 1, .at = {5, 5}});
    // Taking the body off blocks, as a clear does, leaves it only in the world and in doomed.
    g.blocks.pop_back();
    g.doomed.push_back(doomed);
    g.fragmentSpawns[1].push_back(b2Vec2(1, 1));
    g.chainCleared[0] = 4;
    g.chainHits[1] = 2;
    g.pendingAttack[1] = 9;
    g.fill[0] = 50;
    g.resultsShown = true;
    g.score = 1234;
    g.level = 3;
    g.floorBody->SetTransform(b2Vec2(0, -15), 0);
    g.floorBody->SetLinearVelocity(b2Vec2(0, 0.65f));
    g.sharedKinds[0].push_back(3);

    // The refill takes fresh draws, and both queues get the same kinds from them: 8192 gives kind
    // 2.
    Script({8192, 8192, 8192, 8192});
    ResetMatch(g);
    EXPECT_TRUE(g.blocks.empty());
    EXPECT_TRUE(g.doomed.empty());
    EXPECT_TRUE(g.bombs.empty());
    EXPECT_TRUE(g.fragmentSpawns[1].empty());
    EXPECT_TRUE(g.sharedKinds[0].empty());
    // Every block, piece, bomb and doomed body has left the world; only the three fixed bodies
    // remain.
    EXPECT_EQ(g.world->GetBodyCount(), 3);  // floor, walls, divider
    EXPECT_EQ(g.currentPiece[0], nullptr);
    EXPECT_EQ(g.chainCleared[0], 0u);
    EXPECT_EQ(g.chainHits[1], 0);
    EXPECT_EQ(g.pendingAttack[1], 0);
    EXPECT_EQ(g.fill[0], 0.0f);
    EXPECT_FALSE(g.resultsShown);
    EXPECT_EQ(g.frame, 0u);
    EXPECT_EQ(g.floorBody->GetPosition(), b2Vec2(0, -20));
    EXPECT_EQ(g.floorBody->GetLinearVelocity(), b2Vec2(0, 0));
    EXPECT_EQ(g.nextKinds[0][3], 2);
    EXPECT_EQ(g.nextKinds[1][0], 2);
    EXPECT_EQ(g.score, 1234u);  // the callers decide about score and level
    EXPECT_EQ(g.level, 3);
    // lastNextFrame keeps 500 from the NextPiece call, so the 30-frame wait still counts from
    // there.
    EXPECT_EQ(g.lastNextFrame[0], 500u);
}

// ---------------------------------------------------------------------------
// The high score file

TEST_F(RulesTest, HighScoreReadsLikePercentD)
{
    const struct {
        const char* content;
        uint32_t value;
    } cases[] = {
        {"  123abc", 123},
        {"", 0},
        {"abc", 0},
        {"\n\t42\n", 42},
        {"+7", 7},
        {"-", 0},
        {"0005000", 5000},
        {"-1", 0xFFFFFFFFu},
        {"-2147483648", 0x80000000u},
        {"-2147483649", 0},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0},
        {"99999999999999999999999", 0},
        {"18446744073709551621", 0},  // 2^64 + 5 must not wrap to 5
    };
    // The cases show a signed read reinterpreted as unsigned. Leading whitespace and a sign are
    // accepted, and parsing stops at the first non-digit. "-1" becomes 0xFFFFFFFF, and anything
    // below -2147483648 or above 4294967295 becomes 0 instead of wrapping.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        WriteFile("score.dat", c.content);
        EXPECT_EQ(ReadHighScore("score.dat"), c.value);
    }
    // A missing file reads as 0.
    fs::remove("score.dat");
    EXPECT_EQ(ReadHighScore("score.dat"), 0u);
}

TEST_F(RulesTest, InitReadsScoreDatFromTheWorkingDirectory)
{
    // Init looks for the record in the working directory, which SetUp made the temporary one.
    WriteFile("score.dat", "  123abc");
    EXPECT_EQ(Start(SurvivalMode).highScore, 123u);
}

TEST_F(RulesTest, WriteHighScoreReplacesTheRecordWhole)
{
    // The longer old record must leave no trailing digits behind the shorter new one.
    WriteFile("score.dat", "999999");
    EXPECT_TRUE(WriteHighScore("score.dat", 5000));
    EXPECT_EQ(ReadFile("score.dat"), "5000");
    // 3000000000 is written in its signed 32-bit form, 3000000000 - 4294967296 = -1294967296, and
    // reads back as the same unsigned value.
    EXPECT_TRUE(WriteHighScore("score.dat", 3000000000u));
    EXPECT_EQ(ReadFile("score.dat"), "-1294967296");
    EXPECT_EQ(ReadHighScore("score.dat"), 3000000000u);
    // Only score.dat remains in the directory, so the write leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(RulesTest, AFailedHighScoreWriteKeepsTheOldRecord)
{
    WriteFile("score.dat", "4000");
    fs::create_directory("score.dat.tmp");  // the temporary file cannot be made
    // The write reports failure with false, and score.dat still holds 4000, so the record is not
    // truncated before the new one is ready.
    EXPECT_FALSE(WriteHighScore("score.dat", 5000));
    EXPECT_EQ(ReadFile("score.dat"), "4000");
}

// ---------------------------------------------------------------------------
// Blocks and pieces

TEST_F(RulesTest, CreateBlockMakesSquaresAndTriangles)
{
    // Sweep bounds per case: a square's corner lies sqrt(2) × halfSize from its centre, about
    // 1.414 or 2.828, and a triangle lies between 1.7 and 1.8 per unit of half size.
    const struct {
        bool triangles;
        float halfSize, angle;
        float minSweep, maxSweep;
    } cases[] = {
        {false, 1, 0, 1.41f, 1.42f},
        {false, 1, 0.7f, 1.41f, 1.42f},
        {false, 2, 2.0f, 2.82f, 2.83f},
        {true, 1, 0.7f, 1.7f, 1.8f},
        {true, 2, 0, 3.4f, 3.6f},
    };
    PlayScene& g = Start(VersusMode);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.triangles << " " << c.halfSize << " " << c.angle);
        g.trianglePieces = c.triangles;
        // The angle turns the shape's vertices; the body itself keeps angle 0.
        b2Body* b = CreateBlock(g, {.kind = 3 | PaintFlag, .at = {-7, 4}, .angle = c.angle, .halfSize = c.halfSize});
        ASSERT_EQ(g.blocks.back(), b);
        EXPECT_EQ(KindOf(b), 3 | PaintFlag);
        EXPECT_EQ(b->GetType(), b2_dynamicBody);
        EXPECT_EQ(b->GetPosition(), b2Vec2(-7, 4));
        EXPECT_EQ(b->GetAngle(), 0.0f);
        EXPECT_FLOAT_EQ(b->GetLinearDamping(), 0.9f);
        EXPECT_FLOAT_EQ(b->GetAngularDamping(), 0.9f);
        const b2Fixture* f = b->GetFixtureList();
        EXPECT_FLOAT_EQ(f->GetFriction(), 0.3f);
        EXPECT_FLOAT_EQ(f->GetRestitution(), 0.3f);
        EXPECT_FLOAT_EQ(f->GetDensity(), 2.0f);
        // A square of half size h has area 4h², so its mass is 8 for h 1 and 32 for h 2 at density
        // 2.
        EXPECT_NEAR(b->GetMass(), 2.0f * 4.0f * c.halfSize * c.halfSize, 1e-3);  // same area both ways
        EXPECT_GT(SweepRadius(b), c.minSweep);
        EXPECT_LT(SweepRadius(b), c.maxSweep);
        const b2PolygonShape& shape = PolygonOf(b);
        if (c.triangles) {
            ASSERT_EQ(shape.m_count, 3);
            // Triangle vertices for half size 1, matched in any order and scaled by halfSize. Base
            // 3.039 × height 2.632 / 2 gives area 4.0, the same as the square.
            const b2Vec2 expected[3] = {{0, 1.6494074f}, {-1.5196713f, -0.9827407f}, {1.5196713f, -0.9827407f}};
            for (const b2Vec2& e : expected) {
                const bool found = std::any_of(shape.m_vertices, shape.m_vertices + 3, [&](const b2Vec2& v) {
                    return b2Distance(v, c.halfSize * e) < 1e-5f;
                });
                EXPECT_TRUE(found) << e.x << "," << e.y;
            }
        } else {
            ASSERT_EQ(shape.m_count, 4);
            // The first stored vertex of a square is (-h, -h) turned by the angle.
            const b2Vec2 corner = b2Mul(b2Rot(c.angle), b2Vec2(-c.halfSize, -c.halfSize));
            EXPECT_NEAR(shape.m_vertices[0].x, corner.x, 1e-5);
            EXPECT_NEAR(shape.m_vertices[0].y, corner.y, 1e-5);
        }
    }
}

TEST_F(RulesTest, NextPieceIgnoresRequestsWithin30Frames)
{
    // Player 0's piece appears at (-10, 25) with density 0.1, which is lighter than a block.
    PlayScene& g = Start(VersusMode);
    g.frame = 300;
    NextPiece(g, 0);
    b2Body* first = g.currentPiece[0];
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetPosition(), b2Vec2(-10, 25));
    EXPECT_FLOAT_EQ(first->GetFixtureList()->GetDensity(), 0.1f);

    // Frame 329 is only 29 frames after 300, so the request does nothing at all; frame 330,
    // exactly 30 later, is accepted.
    g.frame = 329;
    NextPiece(g, 0);
    EXPECT_EQ(g.blocks, std::vector<b2Body*>{first});
    EXPECT_EQ(g.lastNextFrame[0], 300u);

    g.frame = 330;
    NextPiece(g, 0);
    EXPECT_EQ(g.blocks.size(), 2u);  // released block and new piece
    EXPECT_EQ(g.lastNextFrame[0], 330u);
}

TEST_F(RulesTest, NextPieceWithoutAPieceComesAtOnceAndSettlesNothing)
{
    PlayScene& g = Start(VersusMode);
    g.frame = 300;
    NextPiece(g, 1);
    b2Body* piece = g.currentPiece[1];
    EXPECT_EQ(piece->GetPosition(), b2Vec2(10, 25));
    // Mimics a clear: the piece leaves blocks, waits in doomed, and the flush sets currentPiece to
    // null.
    g.blocks.erase(std::find(g.blocks.begin(), g.blocks.end(), piece));  // cleared by a match
    g.doomed.push_back(piece);
    FlushDoomedBodies(g);
    ASSERT_EQ(g.currentPiece[1], nullptr);

    // These values must survive, which shows that the immediate deal releases nothing and settles
    // no chain.
    g.chainCleared[1] = 5;
    g.pendingAttack[0] = 12;
    const int64_t kind = g.nextKinds[1][0];
    g.frame = 301;
    // Only one frame after the last deal, yet a piece comes at once because player 1 had none.
    NextPiece(g, 1);
    ASSERT_NE(g.currentPiece[1], nullptr);
    EXPECT_EQ(KindOf(g.currentPiece[1]), kind);
    EXPECT_EQ(g.chainCleared[1], 5u);
    EXPECT_EQ(g.pendingAttack[0], 12);
    EXPECT_EQ(g.blocks.size(), 1u);
}

TEST_F(RulesTest, TheReleasedBlockKeepsThePiecesPlaceAndTurnAtRest)
{
    PlayScene& g = Start(VersusMode);
    g.frame = 300;
    NextPiece(g, 0);
    b2Body* piece = g.currentPiece[0];
    const int64_t kind = KindOf(piece);
    // The piece is turned and moving, so the test can see the place and angle carried over while
    // the motion is dropped.
    piece->SetTransform(b2Vec2(-8, 12), 0.7f);
    piece->SetLinearVelocity(b2Vec2(30, -10));
    piece->SetAngularVelocity(3);
    const std::vector<b2Vec2> before = WorldVertices(piece);

    g.frame = 400;
    NextPiece(g, 0);
    ASSERT_EQ(g.blocks.size(), 2u);
    // The released block takes the piece's place in the list, and the new piece is appended after
    // it.
    b2Body* released = g.blocks[0];
    EXPECT_EQ(g.blocks[1], g.currentPiece[0]);
    EXPECT_EQ(KindOf(released), kind);
    EXPECT_EQ(released->GetPosition(), b2Vec2(-8, 12));
    EXPECT_EQ(released->GetLinearVelocity(), b2Vec2(0, 0));
    EXPECT_EQ(released->GetAngularVelocity(), 0.0f);
    EXPECT_FLOAT_EQ(released->GetFixtureList()->GetDensity(), 2.0f);
    const std::vector<b2Vec2> after = WorldVertices(released);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_LT(b2Distance(after[i], before[i]), 1e-5f);
    // 3 fixed bodies + released block + new piece = 5, so the old piece is destroyed at once and
    // never goes through doomed.
    EXPECT_EQ(g.world->GetBodyCount(), 5);  // the old piece left the world at once
}

TEST_F(RulesTest, NextPieceDeliversTheOwedAttack)
{
    // In versus, pendingAttack[1] lands on player 0's field at x -10 after cancelling: 12 - 5
    // gives 7 small greys. An owed 33 gives 8 big greys, 200 gives 30 big, and 32 gives 32 small.
    // In survival, pendingAttack[0] lands on the right at x 10: 150 gives 37 big and 200 gives 40.
    const struct {
        GameMode mode;
        int32_t pending0, pending1;
        int count;
        bool big;
        float x;
    } cases[] = {
        {VersusMode, 5, 12, 7, false, -10},
        {VersusMode, 0, 33, 8, true, -10},
        {VersusMode, 0, 200, 30, true, -10},
        {VersusMode, 0, 32, 32, false, -10},
        {SurvivalMode, 150, 0, 37, true, 10},
        {SurvivalMode, 200, 0, 40, true, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << ": " << c.pending0 << ", " << c.pending1);
        PlayScene& g = Start(c.mode);
        g.frame = 300;
        // The first deal comes at 300, and the second call at 400 releases it and delivers the
        // attack, so blocks hold the greys + released block + new piece.
        NextPiece(g, 0);
        g.frame = 400;
        g.pendingAttack[0] = c.pending0;
        g.pendingAttack[1] = c.pending1;
        NextPiece(g, 0);
        EXPECT_EQ(g.pendingAttack[0], 0);
        EXPECT_EQ(g.pendingAttack[1], 0);
        EXPECT_EQ(CountGrey(c.big, c.x), c.count);
        EXPECT_EQ(g.blocks.size(), static_cast<size_t>(c.count) + 2);
    }
}

TEST_F(RulesTest, BothPlayersAreDealtTheSameKinds)
{
    // The first four draws fill both queues with kinds 1 to 4. Each later kind is drawn once by
    // whichever player is ahead and handed to the other through sharedKinds, so ten pieces take
    // only five more draws; the fifth, 32766, gives kind 4.
    Script({0, 8192, 16384, 24576, 32766, 0, 8192, 16384, 24576, 32766, 0});
    PlayScene& g = Start(VersusMode);
    std::vector<int64_t> dealt[2];
    // The order puts each player ahead at some point, so sharing runs both ways.
    const int32_t order[] = {0, 0, 0, 1, 0, 1, 1, 1, 1, 0};
    for (int32_t player : order) {
        g.frame += 30;
        NextPiece(g, player);
        dealt[player].push_back(KindOf(g.currentPiece[player]));
    }
    EXPECT_EQ(dealt[0], (std::vector<int64_t>{1, 2, 3, 4, 4}));
    EXPECT_EQ(dealt[1], (std::vector<int64_t>{1, 2, 3, 4, 4}));
    EXPECT_EQ(drawsTaken, 4 + 5);  // the first four, then one draw per kind

    // Player 1 with two kinds waiting takes the older one and draws nothing.
    g.sharedKinds[1].assign({3, 2});
    const int32_t draws = drawsTaken;
    g.frame += 30;
    NextPiece(g, 1);
    EXPECT_EQ(g.nextKinds[1][3], 3);
    EXPECT_EQ(g.sharedKinds[1].size(), 1u);
    EXPECT_EQ(drawsTaken, draws);
}

TEST_F(RulesTest, SinglePlayerSharesNoKinds)
{
    // In survival, player 0's deals push nothing into player 1's waiting list.
    PlayScene& g = Start(SurvivalMode);
    g.frame = 300;
    NextPiece(g, 0);
    g.frame = 330;
    NextPiece(g, 0);
    EXPECT_TRUE(g.sharedKinds[1].empty());
}

TEST_F(RulesTest, DropGarbageFallsIntoTheFieldAtRandomAngles)
{
    PlayScene& g = Start(VersusMode);
    // DropGarbage takes a count, a side and a half size. Counts of 0 and -3 drop nothing and draw
    // nothing, while 2 drops two blocks, one draw each for the angle.
    Script({0, 32767});
    DropGarbage(g, 2, 1, 1.0f);
    DropGarbage(g, 0, 0, 1.0f);
    DropGarbage(g, -3, 0, 1.0f);
    ASSERT_EQ(g.blocks.size(), 2u);
    EXPECT_EQ(drawsTaken, 2);
    for (const b2Body* b : g.blocks) {
        EXPECT_EQ(b->GetPosition(), b2Vec2(-10, 25));
        // Both extreme draws leave the first corner at (-1, -1).
        const b2Vec2 corner = PolygonOf(b).m_vertices[0];  // (-1, -1) turned by the angle
        EXPECT_NEAR(corner.x, -1.0f, 1e-5);
        EXPECT_NEAR(corner.y, -1.0f, 1e-5);
    }
    // Moving the divider to x 2 moves the right drop point from 10 to 11, so the drop point
    // follows the divider.
    g.dividerBody->SetTransform(b2Vec2(2, -9.5f), 0);
    DropGarbage(g, 1, 0, 2.0f);
    EXPECT_EQ(g.blocks.back()->GetPosition(), b2Vec2(11, 25));
    EXPECT_GT(SweepRadius(g.blocks.back()), 2.0f);
}

TEST_F(RulesTest, FlushingADoomedBodyDropsItsPieceAndBombEntries)
{
    PlayScene& g = Start(VersusMode);
    g.frame = 300;
    NextPiece(g, 0);
    b2Body* piece = g.currentPiece[0];
    b2Body* bomb = CreateBlock(g, {.kind = TimerFlag, .at = {0, 28}});
    b2Body* otherBomb = CreateBlock(g, {.kind = TimerFlag, .at = {5, 28}});
    g.bombs = {{10, bomb}, {20, otherBomb}};
    // Leaves only the other bomb listed, as if the piece and the first bomb had already been
    // cleared.
    g.blocks = {otherBomb};
    g.doomed = {piece, bomb};
    FlushDoomedBodies(g);
    EXPECT_EQ(g.currentPiece[0], nullptr);
    ASSERT_EQ(g.bombs.size(), 1u);
    EXPECT_EQ(g.bombs[0].body, otherBomb);
    EXPECT_TRUE(g.doomed.empty());
    // 3 fixed bodies + the surviving bomb. The flush also removes the bomb entry and the piece
    // slot of each destroyed body.
    EXPECT_EQ(g.world->GetBodyCount(), 4);
}

// ---------------------------------------------------------------------------
// Contacts

TEST_F(RulesTest, AFastBlockClearsARestingBlockOfItsColour)
{
    // The clearing speed is 40: a piece at 40 clears and at 39.9 does not, and a plain block at 45
    // clears and at 39 does not.
    const struct {
        bool piece;
        float speed;
        bool cleared;
    } cases[] = {
        {true, 40.0f, true},
        {true, 39.9f, false},
        {false, 45.0f, true},
        {false, 39.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.piece << " " << c.speed);
        PlayScene& g = Start(VersusMode);
        // The resting block settles on the floor for 30 steps first; the witness, of another
        // colour, shows whether a blast went off.
        b2Body* resting = CreateBlock(g, {.kind = 1, .at = {-10, -9}});
        b2Body* witness = CreateBlock(g, {.kind = 2, .at = {-15, -9}});
        StepWorld(30);
        g.frame = 500;
        b2Body* mover = CreateBlock(g, {.kind = 1, .at = {-10, -6.5f}, .density = c.piece ? 0.1f : 2.0f});
        if (c.piece)
            g.currentPiece[0] = mover;
        // The speed is set again before each step so that gravity and damping cannot change it
        // before impact; the loop stops once the mover is cleared.
        for (int i = 0; i < 20 && Listed(g, mover); ++i) {
            mover->SetLinearVelocity(b2Vec2(0, -c.speed));
            StepWorld(1);
        }
        EXPECT_EQ(!Listed(g, mover), c.cleared);
        EXPECT_EQ(!Listed(g, resting), c.cleared);
        // Two blocks are cleared; the colour mask 2 is bit 1 for kind 1, and the clear is stamped
        // with frame 500.
        EXPECT_EQ(g.chainCleared[0], c.cleared ? 2u : 0u);
        EXPECT_EQ(g.chainColours[0], c.cleared ? 2u : 0u);
        EXPECT_EQ(g.lastClearFrame[0], c.cleared ? 500u : 0u);
        // A flat landing makes two contact points: the second finds both
        // blocks gone but still counts a hit.
        EXPECT_EQ(g.chainHits[0], c.cleared && c.piece ? 2 : 0);
        EXPECT_EQ(g.report.sparks.size(), c.cleared ? 2u : 0u);  // a burst for each block
        if (c.cleared && c.piece) {
            EXPECT_EQ(g.currentPiece[0], nullptr);
            EXPECT_GT(witness->GetLinearVelocity().Length(), 5.0f);  // the piece's blast
        } else {
            EXPECT_LT(witness->GetLinearVelocity().Length(), 1.0f);
        }
    }
}

// Looks only at a's contact edges; a contact that exists but is not touching does not count.
bool Touching(const b2Body* a, const b2Body* b)
{
    for (const b2ContactEdge* edge = a->GetContactList(); edge; edge = edge->next)
        if (edge->other == b && edge->contact->IsTouching())
            return true;
    return false;
}

// The mouse steers at 40 towards the cursor; rounding leaves many directions a
// hair below 40, and each of them must still clear what it dives into the moment
// it touches it.
TEST_F(RulesTest, AFullSpeedMouseDiveClearsWhateverItsDirection)
{
    // Player 0 is put on the mouse with the left button held, so SampleDevices and SteerPieces
    // drive the piece toward the cursor.
    GameSettings.controllerMode[0] = -2;
    SetKeyDown(VK_LBUTTON, true);
    // The resting block at (-10, -9) covers about client 241-270 x 560-590; the
    // piece sets off from a row of places above it, to the cursor at a grid of points.
    for (float startX = -16.0f; startX <= -4.0f; startX += 1.5f) {
        for (int32_t cx = 249; cx <= 261; cx += 3) {
            for (int32_t cy = 569; cy <= 581; cy += 3) {
                PlayScene& g = Start(VersusMode);
                b2Body* resting = CreateBlock(g, {.kind = 1, .at = {-10, -9}});
                StepWorld(30);
                g.frame = 500;
                b2Body* piece = CreateBlock(g, {.kind = 1, .at = {startX, -3}, .density = PieceDensity});
                g.currentPiece[0] = piece;
                SetCursorClientPosition(cx, cy);
                // Stops after 30 frames, once the resting block is gone, or once the piece touches
                // it. A touch without a clear then fails the check below.
                for (int i = 0; i < 30 && Listed(g, resting) && !Touching(piece, resting); ++i) {
                    SampleDevices(g.input);
                    SteerPieces(g);
                    StepWorld(1);
                }
                EXPECT_FALSE(Listed(g, resting)) << "from x " << startX << " to cursor " << cx << "," << cy;
            }
        }
    }
}

TEST_F(RulesTest, DifferentColoursGreyAndUncolouredDoNothing)
{
    const struct {
        int64_t kindA, kindB;
    } cases[] = {{1, 2}, {3, 5}, {5, 5}, {5 | PaintFlag, 5}, {TimerFlag, TimerFlag}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kindA << " " << c.kindB);
        PlayScene& g = Start(VersusMode);
        b2Body* a = CreateBlock(g, {.kind = c.kindA, .at = {-10, 0}});
        b2Body* b = CreateBlock(g, {.kind = c.kindB, .at = {-10, 2}});
        b2Body* grey = CreateBlock(g, {.kind = GreyKind, .at = {-12, 1}});
        a->SetLinearVelocity(b2Vec2(0, 80));
        g.currentPiece[0] = a;
        OnContactAdded(g, a->GetFixtureList(), b->GetFixtureList(), b2Vec2(-10, 1));
        OnContactAdded(g, a->GetFixtureList(), g.floorBody->GetFixtureList(), b2Vec2(-10, -1));
        EXPECT_EQ(g.blocks.size(), 3u);
        EXPECT_TRUE(g.doomed.empty());
        EXPECT_TRUE(g.report.sparks.empty());
        EXPECT_EQ(g.chainHits[0], 0);
        EXPECT_EQ(KindOf(grey), GreyKind);
        EXPECT_EQ(grey->GetLinearVelocity(), b2Vec2(0, 0));
    }
}

TEST_F(RulesTest, AContactPointAtTheDividersXCountsAsSideZero)
{
    const struct {
        float x;
        int32_t hits0;
    } cases[] = {{0.0f, 1}, {0.001f, 0}, {-0.001f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        PlayScene& g = Start(VersusMode);
        // The piece and the block sit on either side of the divider, so each cleared block counts
        // on its own side while the hit follows the contact point.
        b2Body* piece = CreateBlock(g, {.kind = 2, .at = {-1, 21}, .density = PieceDensity});
        b2Body* block = CreateBlock(g, {.kind = 2, .at = {1, 21}});
        b2Body* witness = CreateBlock(g, {.kind = 3, .at = {10, 21}});
        g.currentPiece[0] = piece;
        piece->SetLinearVelocity(b2Vec2(40, 0));
        OnContactAdded(g, piece->GetFixtureList(), block->GetFixtureList(), b2Vec2(c.x, 21));
        EXPECT_EQ(g.chainHits[0], c.hits0);
        EXPECT_EQ(g.chainHits[1], 0);
        EXPECT_EQ(g.chainCleared[0], 1u);  // each block counts on its own side
        EXPECT_EQ(g.chainCleared[1], 1u);
        EXPECT_GT(witness->GetLinearVelocity().x, 0.0f);  // blasted from either side

        // A second point of the same collision finds both gone: no more clears,
        // but another hit and another blast.
        const b2Vec2 pushed = witness->GetLinearVelocity();
        OnContactAdded(g, piece->GetFixtureList(), block->GetFixtureList(), b2Vec2(c.x, 21));
        EXPECT_EQ(g.chainCleared[0] + g.chainCleared[1], 2u);
        EXPECT_EQ(g.chainHits[0], 2 * c.hits0);
        EXPECT_GT(witness->GetLinearVelocity().x, pushed.x);
    }
}

TEST_F(RulesTest, AColourBombClearsItsColourOnItsSideOnly)
{
    PlayScene& g = Start(VersusMode);
    // A colour-3 bomb struck by a plain colour-3 block clears every colour-3 block on its side,
    // itself and the hitter included, and leaves the right side alone. No piece is involved, so no
    // hit is counted.
    b2Body* bomb = CreateBlock(g, {.kind = 3 | BombFlag, .at = {-10, 0}});
    b2Body* hitter = CreateBlock(g, {.kind = 3, .at = {-10, 2.5f}});
    b2Body* left1 = CreateBlock(g, {.kind = 3, .at = {-16, -5}});
    b2Body* other = CreateBlock(g, {.kind = 1, .at = {-13, 5}});
    b2Body* left2 = CreateBlock(g, {.kind = 3, .at = {-6, -5}});
    b2Body* right1 = CreateBlock(g, {.kind = 3, .at = {10, -5}});
    b2Body* right2 = CreateBlock(g, {.kind = 3, .at = {15, -5}});
    hitter->SetLinearVelocity(b2Vec2(0, -50));
    OnContactAdded(g, bomb->GetFixtureList(), hitter->GetFixtureList(), b2Vec2(-10, 1.25f));

    EXPECT_EQ(g.blocks, (std::vector<b2Body*>{other, right1, right2}));
    EXPECT_EQ(g.doomed.size(), 4u);
    for (b2Body* gone : {bomb, hitter, left1, left2})
        EXPECT_NE(std::find(g.doomed.begin(), g.doomed.end(), gone), g.doomed.end());
    EXPECT_EQ(g.chainCleared[0], 4u);
    EXPECT_EQ(g.chainCleared[1], 0u);
    EXPECT_EQ(g.chainColours[0], 1u << 3);
    EXPECT_EQ(g.chainHits[0], 0);
    EXPECT_GT(other->GetLinearVelocity().Length(), 1.0f);  // the blasts of the bomb's clears
    FlushDoomedBodies(g);
    // 3 fixed bodies + other + right1 + right2.
    EXPECT_EQ(g.world->GetBodyCount(), 6);
}

TEST_F(RulesTest, PaintColoursTheGreyBlocksOfItsSideOnly)
{
    PlayScene& g = Start(VersusMode);
    // A paint block of colour 2 on the right is struck by a plain block of the same colour.
    b2Body* paint = CreateBlock(g, {.kind = 2 | PaintFlag, .at = {10, 0}});
    b2Body* hitter = CreateBlock(g, {.kind = 2, .at = {10, 2.5f}});
    b2Body* rightGrey1 = CreateBlock(g, {.kind = GreyKind, .at = {6, -5}});
    b2Body* rightGrey2 = CreateBlock(g, {.kind = GreyKind, .at = {15, -5}, .halfSize = 2});
    b2Body* leftGrey = CreateBlock(g, {.kind = GreyKind, .at = {-10, -5}});
    hitter->SetLinearVelocity(b2Vec2(0, -50));
    OnContactAdded(g, hitter->GetFixtureList(), paint->GetFixtureList(), b2Vec2(10, 1.25f));
    EXPECT_EQ(KindOf(rightGrey1), 2);
    EXPECT_EQ(KindOf(rightGrey2), 2);
    EXPECT_EQ(KindOf(leftGrey), GreyKind);
    // Both the paint block and the hitter count as cleared, and the three greys stay listed.
    EXPECT_EQ(g.chainCleared[1], 2u);
    EXPECT_EQ(g.blocks.size(), 3u);
}

// ---------------------------------------------------------------------------
// Blasts and chains

TEST_F(RulesTest, ABlastBreaksTheFirstBlockAndStillPushesTheSecond)
{
    PlayScene& g = Start(VersusMode);
    g.frame = 700;
    b2Body* grey = CreateBlock(g, {.kind = GreyKind, .at = {-10, 0}});
    b2Body* block = CreateBlock(g, {.kind = 1, .at = {-12, 0}});
    // The blast is centred at (-10, 2). The grey at distance 2 breaks, and the coloured block at
    // distance sqrt(8) ≈ 2.83 is pushed, not broken.
    BlastAll(g, -10, 2, 10000, 8, 1);
    EXPECT_EQ(g.blocks, std::vector<b2Body*>{block});
    EXPECT_EQ(g.doomed, std::vector<b2Body*>{grey});
    EXPECT_EQ(g.chainCleared[0], 1u);
    EXPECT_EQ(g.lastClearFrame[0], 700u);
    ASSERT_EQ(g.report.sparks.size(), 1u);
    EXPECT_EQ(g.report.sparks[0].kind, GreyKind);
    // d = sqrt 8: a push of 2 S / (1 + 8 d^2) on a body of mass 8, away from the centre.
    const float dv = 2.0f * 10000.0f / 65.0f / 8.0f;
    EXPECT_NEAR(block->GetLinearVelocity().x, -dv / std::sqrt(2.0f), 1e-2);
    EXPECT_NEAR(block->GetLinearVelocity().y, -dv / std::sqrt(2.0f), 1e-2);
}

TEST_F(RulesTest, BlastPowerAndTheBreakingRadius)
{
    // The push on the block of mass 8 from a blast of 1000 with falloff 8: 2 S / (1 + 8 d^2) / 8.
    const struct {
        int32_t blastPower;
        float distance;
        int64_t source;
        bool breaks;
        float push;
    } cases[] = {
        {1, 5.99f, 1, true, 0.867933f},       {1, 6.0f, 1, false, 0.865052f},
        {4, 6.0f, 1, false, 3.460208f},       {4, 5.99f, 0, true, 3.471731f},
        {1, 1.0f, GreyKind, false, 27.77778f}, {1, 1.0f, GreyKind | PaintFlag, false, 27.77778f},
        {1, 0.0f, 0, true, 0.0f},             // no direction to push in
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blastPower << " " << c.distance << " " << c.source);
        PlayScene& g = Start(VersusMode);
        g.blastPower = c.blastPower;
        b2Body* grey = CreateBlock(g, {.kind = GreyKind, .at = {8 + c.distance, 0}});
        ApplyBlast(g, 8, 0, 1000, 8, grey, c.source);
        EXPECT_EQ(!Listed(g, grey), c.breaks);
        EXPECT_NEAR(grey->GetLinearVelocity().x, c.push, 1e-4);
        EXPECT_EQ(grey->GetLinearVelocity().y, 0.0f);  // never NaN, also at the centre
    }
}

TEST_F(RulesTest, ABigGreyBlockBreaksIntoFourSmallOnes)
{
    PlayScene& g = Start(VersusMode);
    b2Body* big = CreateBlock(g, {.kind = GreyKind, .at = {8, 0}, .halfSize = 2});
    // The big grey lies within 3 of the centre, so it breaks. At x 8 it counts on side 1, and it
    // leaves four fragment places at its position.
    ApplyBlast(g, 8, 3, 10000, 8, big, 0);
    EXPECT_FALSE(Listed(g, big));
    EXPECT_EQ(g.chainCleared[1], 1u);
    EXPECT_EQ(g.fragmentSpawns[1], std::vector<b2Vec2>(4, b2Vec2(8, 0)));
    FlushDoomedBodies(g);

    // Fragments come later, one draw each, as four small greys at the recorded place.
    Script({0, 8192, 16384, 32767});
    SpawnGreyFragments(g);
    EXPECT_TRUE(g.fragmentSpawns[1].empty());
    EXPECT_EQ(drawsTaken, 4);
    ASSERT_EQ(g.blocks.size(), 4u);
    for (const b2Body* b : g.blocks) {
        EXPECT_EQ(KindOf(b), GreyKind);
        EXPECT_EQ(b->GetPosition(), b2Vec2(8, 0));
        EXPECT_LT(SweepRadius(b), 2.0f);
    }
}

TEST_F(RulesTest, SettleChainTurnsTheChainIntoScoreAndAttack)
{
    const struct {
        int32_t hits;
        uint32_t cleared, colours, points;
        int32_t attack, lastChainSize;
    } cases[] = {
        {0, 2, 2, 0, 0, 2},          // a single match earns nothing
        {1, 3, 2, 660, 1, 3},        // base 16 + 6
        {2, 6, 20, 4800, 13, 6},     // colours 2 and 4: base 32 + 48
        {0, 3, 0, 90, 0, 3},         // a bomb and broken greys: base 3
        {0, 3, 1u << 4, 1440, 4, 3}, // colour 4 alone weighs more ...
        {0, 3, 14, 720, 2, 3},       // ... than colours 1, 2 and 3
        {0, 3, 1, 0, 0, 3},          // bit length 1 adds nothing
        {0, 0, 0, 0, 0, 7},          // an empty chain keeps the last size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hits << " " << c.cleared << " " << c.colours);
        PlayScene& g = Start(VersusMode);
        // Non-zero starting values show that SettleChain adds to the score and the pending attack
        // instead of overwriting them, and that it leaves lastClearFrame alone.
        g.score = 100;
        g.pendingAttack[1] = 1;
        g.lastChainSize[1] = 7;
        g.lastClearFrame[1] = 321;
        g.lastSettleFrame[1] = 300;
        g.frame = 340;
        g.chainHits[1] = c.hits;
        g.chainCleared[1] = c.cleared;
        g.chainColours[1] = c.colours;
        // The preview gives the same attack SettleChain will add, without touching the score.
        EXPECT_EQ(AttackPreview(g, 1), static_cast<uint32_t>(c.attack));
        EXPECT_EQ(g.score, 100u);
        SettleChain(g, 1);
        EXPECT_EQ(g.score, 100 + c.points);
        EXPECT_EQ(g.pendingAttack[1], 1 + c.attack);
        EXPECT_EQ(g.lastChainSize[1], c.lastChainSize);
        EXPECT_EQ(g.chainHits[1], 0);
        EXPECT_EQ(g.chainCleared[1], 0u);
        EXPECT_EQ(g.chainColours[1], 0u);
        EXPECT_EQ(g.lastClearFrame[1], 321u);
        EXPECT_EQ(g.lastSettleFrame[1], c.cleared != 0 ? 340u : 300u);  // when the shown count began to fade
        EXPECT_EQ(g.pendingAttack[0], 0);
    }
}

TEST_F(RulesTest, PendingAttacksCancelEachOther)
{
    // The smaller attack is subtracted from both: 7 and 12 leave 0 and 5, and equal attacks leave
    // nothing.
    const struct {
        int32_t before0, before1, after0, after1;
    } cases[] = {{7, 12, 0, 5}, {12, 7, 5, 0}, {4, 4, 0, 0}, {0, 3, 0, 3}};
    PlayScene& g = Start(VersusMode);
    for (const auto& c : cases) {
        g.pendingAttack[0] = c.before0;
        g.pendingAttack[1] = c.before1;
        CancelAttacks(g);
        EXPECT_EQ(g.pendingAttack[0], c.after0);
        EXPECT_EQ(g.pendingAttack[1], c.after1);
    }
}

// ---------------------------------------------------------------------------
// Special drops and bombs

TEST_F(RulesTest, SpecialDropDraws)
{
    const struct {
        std::vector<int32_t> draws;
        bool drops;
        int64_t kind;
        bool fuse;
        int32_t drawsTaken;
    } cases[] = {
        {{54, 0, 0}, true, 1 | PaintFlag, false, 3},
        {{55}, false, 0, false, 1},
        {{0, 16384, 32767}, true, GreyKind | BombFlag, false, 3},
        {{54, 21845}, true, TimerFlag, true, 2},
        {{54, 32767}, true, 0, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draws.front());
        PlayScene& g = Start(VersusMode);
        Script(c.draws);
        TrySpecialDrop(g);
        EXPECT_EQ(drawsTaken, c.drawsTaken);
        ASSERT_EQ(g.blocks.size(), c.drops ? 1u : 0u);
        if (!c.drops)
            continue;
        const b2Body* b = g.blocks[0];
        EXPECT_EQ(KindOf(b), c.kind);
        EXPECT_EQ(b->GetPosition(), b2Vec2(0, 28));
        EXPECT_FLOAT_EQ(b->GetFixtureList()->GetDensity(), 2.0f);
        ASSERT_EQ(g.bombs.size(), c.fuse ? 1u : 0u);
        if (c.fuse) {
            EXPECT_EQ(g.bombs[0].body, b);
            EXPECT_EQ(g.bombs[0].framesLeft, 1140);
        }
    }
}

TEST_F(RulesTest, ATimedBombExplodesWhenItsFuseHasBurnt)
{
    const struct {
        int32_t frameStep;
        uint32_t after;
    } cases[] = {{1, 1139}, {2, 1138}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameStep);
        PlayScene& g = Start(VersusMode);
        // With frameStep 2 the frame advances by two, so the fuse shows its end at 1138 frames
        // instead of 1139.
        g.frameStep = c.frameStep;
        const uint32_t dropFrame = 1000;
        g.frame = dropFrame;
        Script({0, 21845});
        TrySpecialDrop(g);
        // The near grey lies across the divider from the drop point (0, 28), about 4.5 away; the
        // far grey is out of reach.
        b2Body* nearGrey = CreateBlock(g, {.kind = GreyKind, .at = {4, 26}});  // across the divider
        b2Body* farGrey = CreateBlock(g, {.kind = GreyKind, .at = {15, -5}});
        // One burn at the drop frame, before the clock moves.
        BurnBombs(g);
        uint32_t exploded = 0;
        while (!g.bombs.empty() && g.frame < dropFrame + 2000) {
            g.frame += c.frameStep;
            BurnBombs(g);
            // The bomb itself, at x 0, counts as side 0's only clear, so the first frame with one
            // left clear is the explosion.
            if (g.chainCleared[0] == 1 && exploded == 0)
                exploded = g.frame;
            FlushDoomedBodies(g);
        }
        EXPECT_EQ(exploded, dropFrame + c.after);
        EXPECT_EQ(g.lastClearFrame[0], dropFrame + c.after);
        EXPECT_EQ(g.chainCleared[1], 1u);  // the near grey block on the other side broke
        EXPECT_FALSE(Listed(g, nearGrey));
        EXPECT_TRUE(Listed(g, farGrey));
        // The last spark burst comes from the explosion, with kind 6.
        EXPECT_EQ(g.report.sparks.back().kind, 6);
    }
}

// ---------------------------------------------------------------------------
// Fill and match end

TEST_F(RulesTest, FillCountsBlocksAgainstTheCapacity)
{
    const struct {
        int small, big;
        float fill;
    } cases[] = {{123, 0, 79.547295f}, {124, 0, 80.19402f}, {0, 31, 80.19402f}, {120, 1, 80.19402f}, {0, 0, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.small << " " << c.big);
        PlayScene& g = Start(VersusMode);
        g.frame = 300;
        for (int i = 0; i < c.small; ++i)
            CreateBlock(g, {.kind = 1, .at = {-10, 0}});
        for (int i = 0; i < c.big; ++i)
            CreateBlock(g, {.kind = GreyKind, .at = {-10, 0}, .halfSize = 2});
        // One small block on the right, so fill[1] is 400 / 618.5 ≈ 0.647 in every case.
        CreateBlock(g, {.kind = 1, .at = {10, 0}});
        UpdateFill(g);
        EXPECT_NEAR(g.fill[0], c.fill, 1e-3);
        EXPECT_NEAR(g.fill[1], 400.0f / 618.5f, 1e-5);
        EXPECT_EQ(g.fill[0] >= FillLimit, c.fill >= 80.0f);
    }
}

TEST_F(RulesTest, CapacityShrinksLateOrWithTheLevel)
{
    // The capacity is read back as 400 / the fill of one block. In versus it holds at 618.5
    // through frame 3780 and falls from 3781, reaching 597.05 in the demonstration at 3900.
    // Survival shrinks only the left field: 1440 frames at level 1 take it to 554.15, and level 4
    // gets there in 720.
    const struct {
        GameMode mode;
        int32_t level;
        uint32_t frame;
        float left, right;
    } cases[] = {
        {VersusMode, 1, 3780, 618.5f, 618.5f},
        {VersusMode, 1, 3781, 618.32125f, 618.32125f},
        {DemoMode, 1, 3900, 597.05f, 597.05f},
        {SurvivalMode, 1, 0, 618.5f, 618.5f},
        {SurvivalMode, 1, 1440, 554.15f, 618.5f},
        {SurvivalMode, 4, 720, 554.15f, 618.5f},  // twice the speed of level 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.level << " " << c.frame);
        PlayScene& g = Start(c.mode);
        g.level = c.level;
        g.frame = c.frame;
        CreateBlock(g, {.kind = 1, .at = {-10, 0}});
        CreateBlock(g, {.kind = 1, .at = {10, 0}});
        UpdateFill(g);
        EXPECT_NEAR(400.0f / g.fill[0], c.left, 1e-2);
        EXPECT_NEAR(400.0f / g.fill[1], c.right, 1e-2);
    }
}

TEST_F(RulesTest, TheClosingSequenceGreysTheLoserAndEmptiesTheWinner)
{
    // The left field, at 85 against 20, loses. 10 winners on the right + 3 coloured and 1 grey on
    // the left = 14 blocks.
    PlayScene& g = Start(VersusMode);
    std::vector<b2Body*> winners;
    for (int i = 0; i < 10; ++i)
        winners.push_back(CreateBlock(g, {.kind = 1 + i % 4, .at = {10, static_cast<float>(i * 2)}}));
    for (int i = 0; i < 3; ++i)
        CreateBlock(g, {.kind = 2, .at = {-10, static_cast<float>(i * 2)}});
    CreateBlock(g, {.kind = GreyKind, .at = {-12, 20}});  // grey already, passed over
    g.fill[0] = 85;
    g.fill[1] = 20;
    const uint32_t endFrame = 1000;
    auto colouredOnLeft = [&] {
        return std::count_if(g.blocks.begin(), g.blocks.end(),
                             [&](const b2Body* b) { return SideOf(g, b) == 0 && KindOf(b) != GreyKind; });
    };
    for (g.frame = endFrame; g.frame < endFrame + 45; ++g.frame) {
        StepMatchEnd(g);
        FlushDoomedBodies(g);
        // Nothing happens for 30 frames. Then each frame removes one winner, starting from the
        // top, and greys one coloured loser. Once the 10 winners are gone the count stays at 4,
        // and the results show from the eleventh frame of the sequence.
        const uint32_t closing = g.frame - endFrame < 30 ? 0 : g.frame - endFrame - 29;  // frames of the sequence so far
        SCOPED_TRACE(g.frame);
        EXPECT_EQ(g.gameOverFrame, endFrame);
        EXPECT_EQ(g.blocks.size(), 14u - std::min(closing, 10u));
        EXPECT_EQ(colouredOnLeft(), 3 - std::min<int>(closing, 3));
        EXPECT_EQ(g.resultsShown, closing >= 11);
        if (closing == 1)
            EXPECT_FALSE(Listed(g, winners.back()));  // from the top
    }
    EXPECT_EQ(g.menuCursor, 1);
    // A versus match writes no record.
    EXPECT_FALSE(fs::exists("score.dat"));
}

TEST_F(RulesTest, ScoreDatIsWrittenOnceForABeatenSinglePlayerRecord)
{
    const struct {
        GameMode mode;
        uint32_t score;
        bool written;
    } cases[] = {{SurvivalMode, 5000, true},
                 {SurvivalMode, 4000, false},
                 {VersusMode, 5000, false},
                 {VersusComputerMode, 5000, false},
                 {DemoMode, 5000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.score);
        WriteFile("score.dat", "4000");
        PlayScene& g = Start(c.mode);
        ASSERT_EQ(g.highScore, 4000u);
        g.score = c.score;
        g.fill[0] = 90;
        g.frame = 2000;
        // Thirty-one calls reach the first frame of the closing sequence, where the record is
        // written.
        for (int i = 0; i <= 30; ++i, ++g.frame)  // the demonstration resets the clock
            StepMatchEnd(g);
        EXPECT_EQ(ReadFile("score.dat"), c.written ? "5000" : "4000");
        EXPECT_EQ(g.highScore, c.written ? 5000u : 4000u);

        // With the file removed, five more frames must not write it again, so the write happens
        // once.
        fs::remove("score.dat");
        for (int i = 0; i < 5; ++i, ++g.frame)
            StepMatchEnd(g);
        EXPECT_FALSE(fs::exists("score.dat"));
    }
}

TEST_F(RulesTest, ASinglePlayerLevelIsClearedWhenTheRightFieldFills)
{
    // In survival, a right field filled past the limit clears the level instead of ending the
    // game. On the 31st call, level becomes 2 and frame is set to 299, while score and the
    // game-over frame stay as they were.
    PlayScene& g = Start(SurvivalMode);
    g.score = 777;
    g.fill[1] = 81;
    for (g.frame = 5000; g.frame < 5030; ++g.frame)
        StepMatchEnd(g);
    StepMatchEnd(g);
    EXPECT_EQ(g.level, 2);
    EXPECT_EQ(g.frame, 299u);
    EXPECT_EQ(g.score, 777u);
    EXPECT_FALSE(g.resultsShown);
    EXPECT_EQ(g.fill[1], 0.0f);
    EXPECT_EQ(g.gameOverFrame, 0u);
}

TEST_F(RulesTest, TheDemonstrationRestartsAfterItsResults)
{
    // The demonstration takes the same 31 calls and then restarts at frame 0 with the field
    // emptied.
    PlayScene& g = Start(DemoMode);
    g.fill[1] = 81;
    for (g.frame = 5000; g.frame < 5030; ++g.frame)
        StepMatchEnd(g);
    StepMatchEnd(g);
    EXPECT_EQ(g.frame, 0u);
    EXPECT_EQ(g.fill[1], 0.0f);
    EXPECT_FALSE(g.resultsShown);
}

// ---------------------------------------------------------------------------
// All rules together

// Pieces dived into the pile, garbage, paint, colour bombs and timed bombs on a
// real world for a while: the lists must stay consistent with the world.
TEST_F(RulesTest, ABusyFieldKeepsItsListsConsistent)
{
    // The real generator, seeded with 7, gives a repeatable run. The loop plays the frame update
    // by hand: pieces dive at 40, garbage falls every 97 frames, paint or colour bombs come every
    // 50, and timed bombs every 150.
    RandomSource = nullptr;
    SeedRandom(7);
    PlayScene& g = Start(VersusMode);
    uint32_t cleared = 0;
    for (g.frame = 300; g.frame < 1200; ++g.frame) {
        for (int32_t p = 0; p < 2; ++p) {
            // A new piece comes after 40 frames or once the piece was cleared; 40 is past
            // NextPiece's 30-frame wait, so the call always deals.
            if (g.frame - g.lastNextFrame[p] >= 40 || !g.currentPiece[p])
                NextPiece(g, p);
            g.currentPiece[p]->SetLinearVelocity(b2Vec2(0, -40));
        }
        if (g.frame % 97 == 0)
            DropGarbage(g, 6, g.frame % 2, g.frame % 3 == 0 ? 2.0f : 1.0f);
        const int64_t colour = 1 + g.frame % 4;
        if (g.frame % 50 == 0)
            CreateBlock(g, {.kind = colour | (g.frame % 100 == 0 ? PaintFlag : BombFlag), .at = {0, 28}});
        if (g.frame % 150 == 0)
            g.bombs.push_back({60, CreateBlock(g, {.kind = TimerFlag, .at = {-1, 28}})});
        SpawnGreyFragments(g);
        UpdateFill(g);
        BurnBombs(g);
        g.world->Step(1.0f / 60.0f, 10, 10);
        // Counted before the flush empties the list.
        cleared += g.doomed.size();
        FlushDoomedBodies(g);
        for (int32_t p = 0; p < 2; ++p) {
            // A side that has cleared nothing for 60 frames settles its chain into score and
            // attack.
            if (g.frame - g.lastClearFrame[p] >= 60)
                SettleChain(g, p);
        }
        CancelAttacks(g);

        // After each frame there are no duplicate blocks, the world holds exactly the blocks + 3
        // fixed bodies, nothing is out of play, and every bomb and piece is still listed.
        ASSERT_EQ(std::set<b2Body*>(g.blocks.begin(), g.blocks.end()).size(), g.blocks.size());
        ASSERT_EQ(g.world->GetBodyCount(), static_cast<int32>(g.blocks.size()) + 3);
        for (const b2Body* b : g.blocks)
            ASSERT_FALSE(IsOutOfPlay(b));
        for (const TimedBomb& bomb : g.bombs)
            ASSERT_TRUE(Listed(g, bomb.body));
        for (b2Body* piece : g.currentPiece)
            ASSERT_TRUE(!piece || Listed(g, piece));
        // A full field restarts the match, so the run goes on past a match end.
        if (g.fill[0] >= FillLimit || g.fill[1] >= FillLimit)
            ResetMatch(g);
    }
    EXPECT_GT(cleared, 50u);
    EXPECT_GT(g.score, 0u);
}

// ---------------------------------------------------------------------------
// Sparks

TEST_F(RulesTest, ABurstThrowsEffectNumSparksDiagonally)
{
    PlayScene& g = Start(VersusMode);
    // With the default settings a burst is eight sparks of four draws each, 32 in all; the eight
    // scripted draws feed the first two sparks, and the rest get 16383.
    Script({0, 32767, 2, 3, 32767, 0, 1, 4});
    // The burst is given as kind 3 at x 4, y 5.
    SpawnSparks(g, {3, 4, 5});
    EXPECT_EQ(drawsTaken, 32);
    ASSERT_EQ(g.particles.size(), 8u);
    EXPECT_EQ(g.particles[0].velocity, glm::vec3(-0.5f, 1.5f, 0.0f));
    EXPECT_EQ(g.particles[1].velocity, glm::vec3(1.5f, -0.5f, 0.0f));
    for (const Particle& p : g.particles) {
        EXPECT_EQ(p.position, glm::vec3(4, 5, 0));
        EXPECT_EQ(p.life, 20u);
        EXPECT_EQ(p.colour, BlockColours[3]);
        // Every spark moves between 0.5 and 1.5 along each axis, so it flies diagonally.
        EXPECT_GE(std::fabs(p.velocity.x), 0.5f);
        EXPECT_GE(std::fabs(p.velocity.y), 0.5f);
        EXPECT_LE(std::fabs(p.velocity.x), 1.5f);
    }

    // With effectNum 0 a burst makes no sparks and takes no draws, and earlier sparks stay.
    GameSettings.effectNum = 0;
    Script({});
    SpawnSparks(g, {6, 0, 0});
    EXPECT_EQ(drawsTaken, 0);
    EXPECT_EQ(g.particles.size(), 8u);
}

TEST_F(RulesTest, ANegativeEffectNumStaysBounded)
{
    PlayScene& g = Start(VersusMode);
    // -5 cast to uint32 is 4294967291. The list stays at 20000, and the oldest sparks go first:
    // the front now comes from burst 30, so the last 20 bursts fill it, 1000 sparks each.
    GameSettings.effectNum = static_cast<uint32_t>(-5);
    for (int i = 0; i < 50; ++i)
        SpawnSparks(g, {1, static_cast<float>(i), 0});
    EXPECT_EQ(g.particles.size(), 20000u);
    EXPECT_EQ(g.particles.back().position.x, 49.0f);  // the oldest made room
    EXPECT_EQ(g.particles.front().position.x, 30.0f);
}

}  // namespace
