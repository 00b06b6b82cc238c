// A match frame by frame on the real world: steering, the computer player, the
// timeline of Update, the scene's commands and whole matches run headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Messages.h"
#include "game/Game.h"
#include "play/Play.h"
#include "DeliverNow.h"
#include "input/Input.h"
#include "render/Render.h"
#include "ScratchDirectory.h"
#include "shell/Shell.h"

namespace {

// The clock only moves when a test moves it; every fixture starts far beyond the
// throttles' last timestamps, which live for the whole program run.
uint32_t testNow = 0;
uint32_t TestClock()
{
    return testNow;
}

uint32_t randomState = 1;
int32_t TestRandom()
{
    randomState = randomState * 1103515245u + 12345u;
    return static_cast<int32_t>((randomState >> 16) & 0x7FFF);
}

constexpr uintptr_t KeyM = 0x4D;

class MatchTest : public ::testing::Test {
protected:
    ScratchDirectory scratch{"mirelune-match"};  // Init reads score.dat from here
    std::unique_ptr<PlayScene> game;

    void SetUp() override
    {
        GameSettings = DefaultGameSettings();
        ClearKeyStates();
        testNow += 100000;
        ClockSource = TestClock;
        randomState = 12345;
        RandomSource = TestRandom;
        SceneRequest = {0, 0};
    }
    void TearDown() override
    {
        game.reset();
        ClockSource = nullptr;
        RandomSource = nullptr;
        ClearKeyStates();
        GameSettings = DefaultGameSettings();
    }

    void Start(GameMode mode)
    {
        game = std::make_unique<PlayScene>();
        game->Init(mode);
    }
    // The frame's input as the devices show it now, then the steering alone.
    void SteerFromDevices()
    {
        SampleDevices(game->input);
        SteerPieces(*game);
    }
    void ThinkFromDevices()
    {
        SampleDevices(game->input);
        SteerCpuPiece(*game, 1);
    }
    void RunTo(uint32_t frame)
    {
        while (game->frame < frame)
            game->Update();
    }
    void Key(uintptr_t code, intptr_t lParam = 1) { DeliverNow(*game, WM_KEYDOWN, code, lParam); }
    void Button(uintptr_t button, int32_t joystick) { DeliverNow(*game, WM_KEYDOWN, button, JoystickFlag | joystick); }
    void Click() { DeliverNow(*game, WM_LBUTTONDOWN, 0, 0); }
    void Stick(int32_t joystick, int32_t lX, int32_t lY) { DeliverNow(*game, WM_USER, joystick, StickParam(lX, lY)); }

    // A body outside the container that drifts at one unit per second while the world steps.
    b2Body* AddProbe()
    {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position.Set(0.0f, 200.0f);
        def.gravityScale = 0.0f;
        b2Body* probe = game->world->CreateBody(&def);
        b2PolygonShape box;
        box.SetAsBox(0.5f, 0.5f);
        probe->CreateFixture(&box, 1.0f);
        probe->SetLinearVelocity(b2Vec2(1.0f, 0.0f));
        return probe;
    }
    // Updates once; true when the world stepped in it.
    bool Stepped(b2Body* probe)
    {
        const float x = probe->GetPosition().x;
        game->Update();
        return probe->GetPosition().x != x;
    }
    // Grey blocks in rows over the left field from the floor up.
    void FillLeftField(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            CreateBlock(*game, {.kind = GreyKind, .at = {-19.0f + 2.0f * (i % 8), -9.0f + 2.0f * (i / 8)}});
    }
    b2Vec2 PieceVelocity(int32_t player) const { return game->currentPiece[player]->GetLinearVelocity(); }
};

// ---------------------------------------------------------------------------
// Steering by keys, mouse and stick.

using SteeringTest = MatchTest;

TEST_F(SteeringTest, KeysSteerAtFortyAndOppositesCancel)
{
    struct Case {
        std::vector<int32_t> keys;
        float vx, vy;
    };
    const Case cases[] = {
        {{}, 0.0f, 0.0f},
        {{'A'}, -40.0f, 0.0f},
        {{'D'}, 40.0f, 0.0f},
        {{'S'}, 0.0f, -40.0f},
        {{'A', 'W'}, -28.284271f, 28.284271f},
        {{'D', 'S'}, 28.284271f, -28.284271f},
        {{'A', 'D'}, 0.0f, 0.0f},
        {{'A', 'D', 'W', 'S'}, 0.0f, 0.0f},
        {{'A', 'D', 'W'}, 0.0f, 40.0f},
    };
    Start(VersusMode);
    RunTo(PlayStartFrame);
    for (const Case& c : cases) {
        ClearKeyStates();
        for (int32_t key : c.keys)
            SetKeyDown(key, true);
        game->currentPiece[0]->SetLinearVelocity(b2Vec2(3.0f, 3.0f));
        SteerFromDevices();
        EXPECT_FLOAT_EQ(PieceVelocity(0).x, c.vx) << c.keys.size();
        EXPECT_FLOAT_EQ(PieceVelocity(0).y, c.vy) << c.keys.size();
    }
    ClearKeyStates();
    SetKeyDown(VK_LEFT, true);  // player 2's arrows steer player 2 only
    SteerFromDevices();
    EXPECT_FLOAT_EQ(PieceVelocity(1).x, -40.0f);
    EXPECT_FLOAT_EQ(PieceVelocity(0).x, 0.0f);
}

TEST_F(SteeringTest, NextStopsThePieceAndAsksForTheNextOne)
{
    Start(VersusMode);
    RunTo(PlayStartFrame + 10);
    SetKeyDown('D', true);
    SetKeyDown(VK_SPACE, true);
    SteerFromDevices();  // within 30 frames of the first piece: the piece only stops
    EXPECT_EQ(game->lastNextFrame[0], PlayStartFrame);
    EXPECT_FLOAT_EQ(PieceVelocity(0).x, 0.0f);
    ClearKeyStates();
    RunTo(PlayStartFrame + 30);
    SetKeyDown(VK_SPACE, true);
    const size_t blocks = game->blocks.size();
    SteerFromDevices();
    EXPECT_EQ(game->lastNextFrame[0], PlayStartFrame + 30);
    EXPECT_EQ(game->blocks.size(), blocks + 1);  // the released block and a fresh piece
}

TEST_F(SteeringTest, MouseModeFliesToTheCursorAndIgnoresTheKeys)
{
    GameSettings.controllerMode[0] = -2;
    Start(VersusMode);
    RunTo(PlayStartFrame + 40);
    SetKeyDown('A', true);
    SetKeyDown(VK_SPACE, true);
    SteerFromDevices();
    EXPECT_FLOAT_EQ(PieceVelocity(0).x, 0.0f);  // the button is up: the piece hovers
    EXPECT_FLOAT_EQ(PieceVelocity(0).y, 0.0f);
    EXPECT_EQ(game->lastNextFrame[0], PlayStartFrame);

    SetKeyDown(VK_LBUTTON, true);
    SetCursorClientPosition(400, 300);  // aims at (0, 10)
    SteerFromDevices();
    const b2Vec2 p = game->currentPiece[0]->GetPosition();
    b2Vec2 expected = b2Vec2(0.0f, 10.0f) - p;
    expected *= 40.0f / expected.Length();
    EXPECT_NEAR(PieceVelocity(0).x, expected.x, 1e-4);
    EXPECT_NEAR(PieceVelocity(0).y, expected.y, 1e-4);
    EXPECT_NEAR(PieceVelocity(0).Length(), 40.0f, 1e-4);

    game->currentPiece[0]->SetTransform(CursorWorldPosition(), 0.0f);
    SteerFromDevices();  // on the cursor: no direction
    EXPECT_FLOAT_EQ(PieceVelocity(0).Length(), 0.0f);

    SetKeyDown(VK_RBUTTON, true);
    SteerFromDevices();
    EXPECT_EQ(game->lastNextFrame[0], PlayStartFrame + 40);
}

TEST_F(SteeringTest, TheStickSteersWithADeadZone)
{
    struct Case {
        int32_t lX, lY;
        float vx, vy;
    };
    const Case cases[] = {
        {10, -10, 0.0f, 0.0f},   {11, 0, 0.44f, 0.0f},     {0, -11, 0.0f, 0.44f},
        {1000, -1000, 40.0f, 40.0f}, {-1000, 1000, -40.0f, -40.0f}, {-500, 5, -20.0f, 0.0f},
    };
    GameSettings.controllerMode[0] = 0;
    GameSettings.useAxis[0] = true;
    Start(VersusMode);
    RunTo(PlayStartFrame);
    for (const Case& c : cases) {
        Stick(0, c.lX, c.lY);
        EXPECT_FLOAT_EQ(PieceVelocity(0).x, c.vx) << c.lX << "," << c.lY;
        EXPECT_FLOAT_EQ(PieceVelocity(0).y, c.vy) << c.lX << "," << c.lY;
    }
    Stick(0, 1000, 0);
    SteerFromDevices();  // the keys leave a stick player's piece alone ...
    EXPECT_FLOAT_EQ(PieceVelocity(0).x, 40.0f);
    SetKeyDown(VK_SPACE, true);
    SteerFromDevices();  // ... except that NEXT stops it
    EXPECT_FLOAT_EQ(PieceVelocity(0).x, 0.0f);

    GameSettings.useAxis[0] = false;
    game->currentPiece[0]->SetLinearVelocity(b2Vec2(5.0f, 5.0f));
    Stick(0, 1000, 1000);
    EXPECT_FLOAT_EQ(PieceVelocity(0).x, 5.0f);  // without USE_AXIS the stick does not steer
}

// ---------------------------------------------------------------------------
// The computer player (mode 1: player 2 is the computer).

class ComputerTest : public MatchTest {
protected:
    void SetUp() override
    {
        MatchTest::SetUp();
        Start(VersusComputerMode);
        game->specialDrops = false;
        RunTo(PlayStartFrame);
        Calm();
        game->frame += 30;
        ASSERT_TRUE(Released());  // a calm release starts the release timer now
        Piece()->SetTransform(b2Vec2(10.0f, 20.0f), 0.0f);
        game->frame += 30;
    }
    b2Body* Piece() const { return game->currentPiece[1]; }
    int64_t PieceColour() const { return KindOf(Piece()) & 0xFF; }
    void Calm()
    {
        game->fill[1] = 0.0f;
        game->pendingAttack[1] = 0;
        game->lastClearFrame[1] = game->frame - 60;
    }
    // Pressure keeps the computer from letting go early and makes it move vertically.
    void Pressure() { game->fill[1] = 50.0f; }
    b2Body* Block(int64_t kind, float x, float y) { return CreateBlock(*game, {.kind = kind, .at = {x, y}}); }
    // Every other block turns grey and the target takes the piece's colour.
    void OnlyTarget(b2Body* target)
    {
        for (b2Body* block : game->blocks) {
            if (block != Piece())
                SetKind(block, GreyKind);
        }
        if (target != nullptr)
            SetKind(target, PieceColour());
    }
    bool Released()
    {
        const uint32_t before = game->lastNextFrame[1];
        ThinkFromDevices();
        return game->lastNextFrame[1] != before;
    }
};

TEST_F(ComputerTest, AimsAtTheLastBlockOfItsColourOnItsSide)
{
    Pressure();
    const int64_t colour = PieceColour();
    OnlyTarget(nullptr);
    Block(colour, 15.0f, 0.0f);
    Block(colour, 6.0f, -5.0f);        // the last of its colour on the right: the target
    Block(colour % 4 + 1, 18.0f, 0.0f);  // another colour
    Block(colour, -10.0f, 0.0f);       // the left side
    ThinkFromDevices();
    EXPECT_FLOAT_EQ(PieceVelocity(1).x, -40.0f);
    EXPECT_FLOAT_EQ(PieceVelocity(1).y, -40.0f);
}

TEST_F(ComputerTest, MovesOnlyWhenMoreThanOneUnitOff)
{
    Pressure();
    b2Body* target = Block(GreyKind, 0.0f, 0.0f);
    OnlyTarget(target);
    struct Case {
        float targetX, targetY;
        float vx, vy;
    };
    const Case cases[] = {
        {11.0f, 20.0f, 0.0f, 0.0f},
        {9.0f, 25.0f, 0.0f, 40.0f},
        {11.5f, 0.0f, 40.0f, -40.0f},
        {8.5f, 20.0f, -40.0f, 0.0f},
    };
    for (const Case& c : cases) {
        target->SetTransform(b2Vec2(c.targetX, c.targetY), 0.0f);
        ThinkFromDevices();
        EXPECT_FLOAT_EQ(PieceVelocity(1).x, c.vx) << c.targetX;
        EXPECT_FLOAT_EQ(PieceVelocity(1).y, c.vy) << c.targetX;
    }
}

TEST_F(ComputerTest, LetsGoInCalmPlayAndClimbsOnlyUnderPressure)
{
    b2Body* target = Block(GreyKind, 12.0f, 0.0f);  // below the piece
    struct Case {
        float fill;
        int32_t attack;
        uint32_t sinceClear;
        bool releases;
        float vy;
    };
    const Case cases[] = {
        {0.0f, 0, 60, true, 0.0f},
        {29.9f, 31, 60, true, 0.0f},
        {30.0f, 0, 60, false, 0.0f},  // exactly 30: neither calm nor pressed
        {30.5f, 0, 60, false, -40.0f},
        {0.0f, 32, 60, false, -40.0f},
        {0.0f, 0, 59, false, -40.0f},
    };
    for (const Case& c : cases) {
        OnlyTarget(target);
        game->frame += 30;
        game->fill[1] = c.fill;
        game->pendingAttack[1] = c.attack;
        game->lastClearFrame[1] = game->frame - c.sinceClear;
        testNow += 100;
        EXPECT_EQ(Released(), c.releases) << c.fill << " " << c.attack << " " << c.sinceClear;
        OnlyTarget(target);
        Piece()->SetTransform(b2Vec2(12.0f, 20.0f), 0.0f);
        ThinkFromDevices();
        EXPECT_FLOAT_EQ(PieceVelocity(1).x, 0.0f);
        EXPECT_FLOAT_EQ(PieceVelocity(1).y, c.vy) << c.fill << " " << c.attack << " " << c.sinceClear;
    }
}

TEST_F(ComputerTest, LetsGoAfterThreeSecondsWhateverThePressure)
{
    b2Body* target = Block(GreyKind, 12.0f, 0.0f);
    OnlyTarget(target);
    Pressure();
    testNow += 3000;
    EXPECT_FALSE(Released());
    testNow += 1;
    EXPECT_TRUE(Released());
    OnlyTarget(target);
    game->frame += 30;
    EXPECT_FALSE(Released());  // the timer started again
}

TEST_F(ComputerTest, WithoutATargetItAsksForANewPieceEveryFrame)
{
    Pressure();
    OnlyTarget(nullptr);
    game->frame += 1;
    EXPECT_TRUE(Released());
    for (int32_t i = 1; i < 30; ++i) {
        OnlyTarget(nullptr);
        game->frame += 1;
        EXPECT_FALSE(Released()) << i;  // the 30-frame guard keeps the rate down
    }
    OnlyTarget(nullptr);
    game->frame += 1;
    EXPECT_TRUE(Released());
}

// ---------------------------------------------------------------------------
// The timeline.

using TimelineTest = MatchTest;

// The picture is drawn from where the opening has brought the camera: before the
// match's first frame the camera stays as the scene before left it.
TEST_F(TimelineTest, TheOpeningCameraPullsBack)
{
    Start(VersusMode);
    SetViewCamera(glm::vec3(1.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    game->Draw();
    EXPECT_FLOAT_EQ(Camera.eye.x, 1.0f);
    game->Update();
    game->Draw();
    EXPECT_EQ(game->frame, 1u);
    EXPECT_FLOAT_EQ(Camera.eye.x, 0.0f);
    EXPECT_FLOAT_EQ(Camera.eye.y, 10.0f);
    EXPECT_NEAR(Camera.eye.z, -0.6544, 1e-3);
    EXPECT_FLOAT_EQ(Camera.target.y, 10.0f);
    RunTo(119);
    game->Draw();
    EXPECT_NEAR(Camera.eye.z, -49.9957, 1e-3);
    RunTo(200);
    game->Draw();
    EXPECT_FLOAT_EQ(Camera.eye.z, -50.0f);
}

// Only the demonstration says in its corner what it is, and how to leave it.
TEST_F(TimelineTest, TheDemonstrationIsMarkedAsSuch)
{
    for (const GameMode mode : {VersusMode, VersusComputerMode, SurvivalMode, DemoMode}) {
        Start(mode);
        EXPECT_EQ(game->cornerMark, mode == DemoMode ? "DEMO, ANY KEY RETURNS" : "") << mode;
    }
}

TEST_F(TimelineTest, FirstPiecesComeAtFrame300InEveryMode)
{
    for (const GameMode mode : {VersusMode, VersusComputerMode, SurvivalMode, DemoMode}) {
        Start(mode);
        RunTo(PlayStartFrame - 1);
        EXPECT_EQ(game->currentPiece[0], nullptr) << mode;
        EXPECT_EQ(game->currentPiece[1], nullptr) << mode;
        game->Update();
        EXPECT_NE(game->currentPiece[0], nullptr) << mode;
        EXPECT_EQ(game->currentPiece[1] != nullptr, mode != SurvivalMode) << mode;
        EXPECT_EQ(game->lastNextFrame[0], PlayStartFrame) << mode;
    }
    Start(SurvivalMode);
    RunTo(PlayStartFrame + 700);
    EXPECT_EQ(game->currentPiece[1], nullptr);  // the single player's right field gets none
}

TEST_F(TimelineTest, APieceIsLetGoAfter120Frames)
{
    Start(VersusMode);
    RunTo(PlayStartFrame + 119);
    EXPECT_EQ(game->lastNextFrame[0], PlayStartFrame);
    EXPECT_EQ(game->lastNextFrame[1], PlayStartFrame);
    game->Update();
    EXPECT_EQ(game->lastNextFrame[0], PlayStartFrame + 120);
    EXPECT_EQ(game->lastNextFrame[1], PlayStartFrame + 120);
}

TEST_F(TimelineTest, DoubleSpeedStepsTwoFramesAndTwiceTheTime)
{
    SetKeyDown('4', true);
    Start(VersusMode);
    SetKeyDown('4', false);
    ASSERT_EQ(game->frameStep, 2);
    b2Body* probe = AddProbe();
    game->Update();
    EXPECT_EQ(game->frame, 2u);
    EXPECT_NEAR(probe->GetPosition().x, 2.0f / 60.0f, 1e-5);
    RunTo(PlayStartFrame - 2);
    EXPECT_EQ(game->currentPiece[0], nullptr);
    game->Update();
    EXPECT_EQ(game->frame, PlayStartFrame);
    EXPECT_NE(game->currentPiece[0], nullptr);
    EXPECT_NE(game->currentPiece[1], nullptr);
}

TEST_F(TimelineTest, SkipToFinaleJumpsAndTheFloorRisesAfter3900)
{
    Start(VersusMode);
    game->skipToFinale = true;
    RunTo(PlayStartFrame);
    EXPECT_NE(game->currentPiece[0], nullptr);
    game->Update();
    EXPECT_EQ(game->frame, 3900u);
    EXPECT_FLOAT_EQ(game->floorBody->GetPosition().y, -20.0f);
    // 39 units a minute: 0.0108333 a frame.
    for (const float expected : {-19.9891667f, -19.9783333f, -19.9675f, -19.9566667f, -19.9458333f}) {
        game->Update();
        EXPECT_NEAR(game->floorBody->GetPosition().y, expected, 1e-5) << game->frame;
        EXPECT_EQ(game->floorBody->GetPosition().x, 0.0f);
        EXPECT_EQ(game->floorBody->GetLinearVelocity().y, 0.0f);
    }
}

TEST_F(TimelineTest, TheSinglePlayerFloorRisesByLevelFromTheStartOfPlay)
{
    // sqrt(level) x 39 units in 14400 frames: 0.0027083 a frame at level 1, twice that at level 4.
    const struct {
        int32_t level;
        float heights[3];  // after each of the first three frames of play
    } cases[] = {
        {1, {-19.9972917f, -19.9945833f, -19.991875f}},
        {4, {-19.9945833f, -19.9891667f, -19.98375f}},
    };
    for (const auto& c : cases) {
        Start(SurvivalMode);
        game->level = c.level;
        RunTo(PlayStartFrame - 1);
        EXPECT_FLOAT_EQ(game->floorBody->GetPosition().y, -20.0f);
        for (const float expected : c.heights) {
            game->Update();
            EXPECT_NEAR(game->floorBody->GetPosition().y, expected, 1e-5) << c.level;
        }
    }
}

// The rising floor carries the pile: no block is pressed into another.
TEST_F(TimelineTest, TheRisingFloorCarriesThePileWithoutSqueezingIt)
{
    Start(VersusMode);
    game->specialDrops = false;
    game->skipToFinale = true;
    std::vector<b2Body*> pile;
    for (int32_t i = 0; i < 56; ++i) {
        const float x = (i % 2 ? 5.5f : -18.5f) + 2.02f * (i / 2 % 7);
        pile.push_back(CreateBlock(*game, {.kind = GreyKind, .at = {x, -8.99f + 2.02f * (i / 14)}}));
    }
    float worst = 10.0f;
    while (game->frame < 3900 + 600) {
        // The pieces hover at the top (also over the jump to 3900), so nothing falls onto the pile.
        game->lastNextFrame[0] = game->lastNextFrame[1] = std::max(game->frame, 3900u);
        game->Update();
        for (size_t a = 0; a < pile.size(); ++a) {
            for (size_t b = a + 1; b < pile.size(); ++b)
                worst = std::min(worst, b2Distance(pile[a]->GetPosition(), pile[b]->GetPosition()));
        }
    }
    EXPECT_GT(game->floorBody->GetPosition().y, -20.0f + 6.0f);
    // Two squares of side 2 that do not overlap keep their centres 2 apart; a floor that
    // jumps each frame presses the bottom rows about 0.03 into each other.
    EXPECT_GT(worst, 1.995f);
}

TEST_F(TimelineTest, TheMatchEndsTheFrameAfterAFieldReaches80)
{
    Start(VersusMode);
    game->specialDrops = false;
    RunTo(PlayStartFrame);
    b2Body* probe = AddProbe();
    FillLeftField(124);
    game->Update();
    EXPECT_GE(game->fill[0], 80.0f);
    EXPECT_EQ(game->gameOverFrame, 0u);
    EXPECT_TRUE(Stepped(probe));  // the end frame still steps
    EXPECT_EQ(game->gameOverFrame, game->frame);
    for (int32_t i = 1; i < 30; ++i)
        EXPECT_TRUE(Stepped(probe)) << i;
    EXPECT_FALSE(Stepped(probe));
    EXPECT_FALSE(Stepped(probe));
    EXPECT_EQ(game->frame - game->gameOverFrame, 31u);
}

TEST_F(TimelineTest, AClearedLevelResumesAtFrame300WithTheNextLevel)
{
    Start(SurvivalMode);
    RunTo(PlayStartFrame + 10);
    game->score = 1234;
    game->fill[1] = FillLimit;  // the right field is full: the level is won
    for (int32_t i = 0; i < 400 && game->level == 1; ++i)
        game->Update();
    ASSERT_EQ(game->level, 2);
    EXPECT_EQ(game->frame, PlayStartFrame - 1);
    EXPECT_EQ(game->currentPiece[0], nullptr);
    game->Draw();
    const float cameraZ = Camera.eye.z;
    game->Update();
    game->Draw();
    EXPECT_EQ(game->frame, PlayStartFrame);
    EXPECT_NE(game->currentPiece[0], nullptr);
    EXPECT_EQ(game->score, 1234u);
    EXPECT_EQ(Camera.eye.z, cameraZ);  // no opening
}

TEST_F(TimelineTest, TheDemonstrationStartsAgainAfterItsEnd)
{
    Start(DemoMode);
    RunTo(PlayStartFrame + 10);
    game->fill[0] = FillLimit;
    bool ended = false;
    for (int32_t i = 0; i < 400 && !(ended && game->frame < PlayStartFrame); ++i) {
        game->Update();
        ended = ended || game->gameOverFrame != 0;
    }
    ASSERT_TRUE(ended);
    EXPECT_LT(game->frame, PlayStartFrame);
    EXPECT_EQ(game->gameOverFrame, 0u);
    EXPECT_FALSE(game->resultsShown);
    RunTo(PlayStartFrame);
    EXPECT_NE(game->currentPiece[0], nullptr);
    EXPECT_NE(game->currentPiece[1], nullptr);
}

TEST_F(TimelineTest, LeavingRequestsTheMenu120FramesLaterOrAtOnceAfterAClick)
{
    Start(VersusMode);
    RunTo(200);
    Key(KeyM);
    EXPECT_EQ(game->quitFrame, 200u);
    RunTo(319);
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
    game->Update();
    EXPECT_EQ(SceneRequest.nextSceneId, MenuScene);
    EXPECT_EQ(SceneRequest.initArgument, 0);

    SceneRequest = {0, 0};
    Start(VersusMode);
    RunTo(50);
    Key(KeyM);
    Click();
    game->Update();
    EXPECT_EQ(SceneRequest.nextSceneId, MenuScene);
}

// ---------------------------------------------------------------------------
// The commands.

using CommandTest = MatchTest;

TEST_F(CommandTest, F2TogglesThePauseAndThePauseHoldsTheMatch)
{
    Start(VersusMode);
    RunTo(10);
    b2Body* probe = AddProbe();
    game->menuCursor = 0;
    Key(VK_F2);
    EXPECT_TRUE(game->paused);
    EXPECT_EQ(game->menuCursor, 2);  // "CONTINUE"
    EXPECT_FALSE(Stepped(probe));
    EXPECT_EQ(game->frame, 10u);
    Key(KeyM);  // M while paused does nothing
    Key(VK_F1);
    EXPECT_EQ(game->quitFrame, 0u);
    EXPECT_EQ(game->frame, 10u);
    Key(VK_F2);
    EXPECT_FALSE(game->paused);
    EXPECT_TRUE(Stepped(probe));
    EXPECT_EQ(game->frame, 11u);
}

// The scene only collects what the devices send: each event acts as the first
// thing of the next frame, in the order it arrived, as a replayed frame's do.
TEST_F(CommandTest, EventsActWhenTheNextFrameStarts)
{
    Start(VersusMode);
    RunTo(10);
    game->HandleMessage(nullptr, WM_KEYDOWN, VK_F2, 1);
    game->HandleMessage(nullptr, WM_KEYDOWN, 'S', 1);  // the pause menu's cursor: down from CONTINUE
    EXPECT_FALSE(game->paused);
    game->Update();
    EXPECT_TRUE(game->paused);
    EXPECT_EQ(game->menuCursor, RetryEntry);
    EXPECT_EQ(game->frame, 10u);
    ASSERT_FALSE(game->log.frames.empty());
    EXPECT_EQ(game->log.frames.back().events.size(), 2u);
    EXPECT_TRUE(game->arrivedEvents.empty());
}

// Every press moves the cursor, however quick; a held key's repeats move it at
// most every 300 ms, counted from the last move by key.
TEST_F(CommandTest, PressesAlwaysMoveTheCursorAndRepeatsEvery300Milliseconds)
{
    Start(VersusMode);
    RunTo(10);
    Key(VK_F2);
    game->menuCursor = 0;
    struct Case {
        uint32_t at;  // ms after the first press
        uintptr_t key;
        bool repeat;
        int32_t cursor;
    };
    const Case cases[] = {
        {0, 'W', false, 1},
        {100, VK_UP, false, 2},  // a second press at once; player 2's UP works the same menu
        {200, 'S', false, 1},
        {300, 'S', true, 1},     // a repeat too soon
        {500, 'S', true, 0},
        {700, 'S', true, 0},     // too soon
        {800, 'S', true, 0},     // DOWN at 0 moves nothing but restarts the timer
        {1000, 'W', true, 0},    // too soon
        {1050, 'W', false, 1},
        {1300, 'W', true, 1},    // too soon after the press
        {1350, 'W', true, 2},
        {1400, 'W', false, 2},   // the top entry
    };
    const uint32_t start = testNow;
    for (const Case& c : cases) {
        testNow = start + c.at;
        Key(c.key, c.repeat ? 1 | KeyRepeatFlag : 1);
        EXPECT_EQ(game->menuCursor, c.cursor) << c.at;
    }
}

// A player who pauses and presses DOWN twice at once leaves for the title menu
// rather than restarting the match.
TEST_F(CommandTest, TwoQuickPressesInThePauseMenuReachReturnToMainMenu)
{
    const ScriptRun& run = RunScript(GameScene, VersusMode,
                                     {Frames(10), Press(VK_F2), Press('S'), Press('S'), Press(VK_SPACE), Frames(130)});
    EXPECT_TRUE(run.ranOut);
    EXPECT_EQ(run.scenes, (std::vector<int32_t>{GameScene, MenuScene}));
}

TEST_F(CommandTest, TheStickMovesTheCursorOnItsOwnTimer)
{
    GameSettings.controllerMode[0] = 0;
    Start(VersusMode);
    RunTo(10);
    Key(VK_F2);
    game->menuCursor = 0;
    Stick(0, 0, -201);
    EXPECT_EQ(game->menuCursor, 1);
    Stick(0, 0, -1000);
    EXPECT_EQ(game->menuCursor, 1);
    Key('W');  // the keys' timer is another one
    EXPECT_EQ(game->menuCursor, 2);
    testNow += 300;
    Stick(0, 0, 200);  // not beyond 200
    EXPECT_EQ(game->menuCursor, 2);
    Stick(0, 0, 201);
    EXPECT_EQ(game->menuCursor, 1);
    testNow += 300;
    Stick(1, 0, 1000);  // a joystick that is nobody's
    EXPECT_EQ(game->menuCursor, 1);
}

TEST_F(CommandTest, JoystickButtonsWorkTheMenuOnlyForTheirPlayer)
{
    Start(VersusMode);
    RunTo(10);
    Key(VK_F2);
    game->menuCursor = 0;
    Button(GameSettings.joyButtons[0][UP], 0);  // nobody plays on joystick 1
    Button(GameSettings.joyButtons[0][NEXT], 0);
    EXPECT_EQ(game->menuCursor, 0);
    EXPECT_TRUE(game->paused);

    GameSettings.controllerMode[1] = 0;
    Button(GameSettings.joyButtons[1][UP], 0);
    EXPECT_EQ(game->menuCursor, 1);
    Button(GameSettings.joyButtons[1][NEXT], 0);  // RETRY
    EXPECT_FALSE(game->paused);
    EXPECT_EQ(game->frame, 0u);
}

// A pad's B continues from the pause menu; a raw joystick's button of that number does not.
TEST_F(CommandTest, APadsBackLeavesThePauseMenu)
{
    Start(VersusMode);
    RunTo(10);
    GameSettings.controllerMode[0] = 0;
    GameSettings.controllerMode[1] = FirstPad;
    Key(VK_F2);
    game->menuCursor = 0;
    Button(PadBackButton, 0);
    EXPECT_TRUE(game->paused);
    Button(PadBackButton, FirstPad);
    EXPECT_FALSE(game->paused);
    EXPECT_EQ(game->quitFrame, 0u);
    EXPECT_NE(game->frame, 0u);
    Button(PadBackButton, FirstPad);  // outside the menu it does nothing
    EXPECT_FALSE(game->paused);
}

TEST_F(CommandTest, EachMenuChoiceDoesItsThing)
{
    struct Case {
        int32_t cursor;
        bool leaving;
        bool restarted;
    };
    const Case cases[] = {{2, false, false}, {1, false, true}, {0, true, false}};
    for (const Case& c : cases) {
        Start(VersusMode);
        RunTo(150);
        game->level = 3;
        game->score = 99;
        Key(VK_F2);
        game->menuCursor = c.cursor;
        Key(VK_RETURN);  // player 2's NEXT confirms as well
        EXPECT_FALSE(game->paused) << c.cursor;
        EXPECT_EQ(game->quitFrame != 0, c.leaving) << c.cursor;
        EXPECT_EQ(game->frame == 0, c.restarted) << c.cursor;
        EXPECT_EQ(game->level, c.restarted ? 1 : 3) << c.cursor;
        EXPECT_EQ(game->score, c.restarted ? 0u : 99u) << c.cursor;
    }
    // Once leaving, the menu confirms nothing more.
    Key(VK_F2);
    game->menuCursor = 1;
    Key(VK_SPACE);
    EXPECT_TRUE(game->paused);
    EXPECT_NE(game->frame, 0u);
}

TEST_F(CommandTest, TheResultsMenuOffersRetryAndReturn)
{
    Start(VersusMode);
    RunTo(400);
    game->fill[1] = FillLimit;
    game->resultsShown = true;
    game->menuCursor = 0;
    Key('W');
    EXPECT_EQ(game->menuCursor, 1);
    testNow += 300;
    Key('W');
    EXPECT_EQ(game->menuCursor, 1);  // "RETRY" is its top entry
    Key(VK_SPACE);
    EXPECT_EQ(game->frame, 0u);
    EXPECT_FALSE(game->resultsShown);
}

TEST_F(CommandTest, F2DoesNothingWhileTheResultsAreShown)
{
    Start(VersusMode);
    RunTo(400);
    game->fill[0] = FillLimit;
    game->gameOverFrame = 390;
    game->resultsShown = true;
    game->menuCursor = 0;
    Key(VK_F2);
    EXPECT_FALSE(game->paused);
    EXPECT_EQ(game->menuCursor, 0);
    Key('W');  // the results menu still works
    EXPECT_EQ(game->menuCursor, 1);
}

// The colour marks are the player's: an F3 in a recorded or networked match's frames
// (a replay watched) leaves them alone.
TEST_F(CommandTest, AnF3InTheScriptLeavesThePlayersColourMarksAlone)
{
    game = std::make_unique<PlayScene>();
    game->scriptedStart = MatchStart{};
    uint32_t given = 0;
    game->scriptedInput = [&given](FrameInput& input) {
        input = FrameInput{};
        if (++given == 5)
            input.events.push_back(InputEvent{InputEventKind::Key, MeansMarks});
        return true;
    };
    game->Init(VersusMode);
    GameSettings.colorMarks = false;
    while (given < 10)
        game->Update();
    EXPECT_FALSE(GameSettings.colorMarks);
}

TEST_F(CommandTest, F3TogglesTheColourMarksAndNothingElse)
{
    constexpr uintptr_t F3 = 0x72;
    Start(VersusMode);
    RunTo(400);
    const uint32_t frame = game->frame;
    Key(F3);
    EXPECT_TRUE(GameSettings.colorMarks);
    Key(VK_F2);
    Key(F3);  // also while paused
    EXPECT_FALSE(GameSettings.colorMarks);
    EXPECT_TRUE(game->paused);
    EXPECT_EQ(game->frame, frame);
    EXPECT_EQ(game->quitFrame, 0u);
}

TEST_F(CommandTest, NextOrAClickSkipsTheOpening)
{
    Start(VersusMode);
    RunTo(50);
    Key(VK_SPACE);
    EXPECT_EQ(game->frame, 119u);
    game->Update();
    game->Draw();
    EXPECT_FLOAT_EQ(Camera.eye.z, -50.0f);

    Start(VersusMode);
    game->frameStep = 2;
    RunTo(10);
    Click();
    EXPECT_EQ(game->frame, 118u);
    RunTo(200);
    Click();  // after the opening a click changes nothing
    EXPECT_EQ(game->frame, 200u);
}

TEST_F(CommandTest, F1RestartsTheMatch)
{
    Start(VersusMode);
    RunTo(500);
    game->level = 2;
    game->score = 7;
    Key(VK_F1);
    EXPECT_EQ(game->frame, 0u);
    EXPECT_EQ(game->level, 1);
    EXPECT_EQ(game->score, 0u);
    EXPECT_EQ(game->currentPiece[0], nullptr);
}

TEST_F(CommandTest, AnyKeyEndsTheDemonstration)
{
    struct Case {
        uintptr_t code;
        intptr_t lParam;
    };
    const Case cases[] = {{'Q', 1}, {VK_F2, 1}, {7, JoystickFlag | 0}, {3, JoystickFlag | 1}};
    for (const Case& c : cases) {
        Start(DemoMode);
        RunTo(40);
        DeliverNow(*game, WM_KEYDOWN, c.code, c.lParam);
        EXPECT_EQ(game->quitFrame, 40u) << c.code;
        EXPECT_FALSE(game->paused);
    }
    SceneRequest = {0, 0};
    Click();
    EXPECT_EQ(game->frame, 160u);
    game->Update();
    EXPECT_EQ(SceneRequest.nextSceneId, MenuScene);
}

// ---------------------------------------------------------------------------
// Whole matches, headless and unpaced.

using WholeMatchTest = MatchTest;

TEST_F(WholeMatchTest, TheDemonstrationPlaysToAnEndAndStartsAgain)
{
    Start(DemoMode);
    bool cleared[2] = {false, false};
    bool ended = false;
    bool restarted = false;
    for (int32_t updates = 0; updates < 20000 && !(restarted && game->frame >= PlayStartFrame); ++updates) {
        game->Update();
        for (int32_t side = 0; side < 2; ++side)
            cleared[side] = cleared[side] || game->chainCleared[side] > 0;
        ended = ended || game->gameOverFrame != 0;
        restarted = restarted || (ended && game->frame < PlayStartFrame);
    }
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(cleared[0]);
    EXPECT_TRUE(cleared[1]);
    EXPECT_EQ(game->frame, PlayStartFrame);  // the next match has begun
    EXPECT_NE(game->currentPiece[0], nullptr);
    EXPECT_NE(game->currentPiece[1], nullptr);
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
}

TEST_F(WholeMatchTest, ASinglePlayerGameWithoutInputEndsInGameOver)
{
    Start(SurvivalMode);
    for (int32_t updates = 0; updates < 20000 && !game->resultsShown; ++updates)
        game->Update();
    EXPECT_TRUE(game->resultsShown);
    EXPECT_GE(game->fill[0], FillLimit);
    EXPECT_EQ(game->level, 1);
    EXPECT_EQ(game->menuCursor, 1);  // "RETRY"
}

}  // namespace
