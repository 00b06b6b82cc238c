// A match: its record, the rules that run on its physics world, the steering
// of the pieces and the match's commands. Headless: no window, device or sound.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <box2d/box2d.h>
#include <glm/glm.hpp>

#include "input/Input.h"
#include "base/Base.h"

// ---------------------------------------------------------------------------
// Block kinds: the low byte is the colour (1-4 colours, 5 grey, 0 none), flags
// above it mark special blocks. A block's kind is its one fixture's user data.

constexpr int64_t PaintFlag = 0x100;
constexpr int64_t BombFlag = 0x200;
constexpr int64_t TimerFlag = 0x400;
constexpr int64_t GreyKind = 5;

// The low byte of a kind: its colour.
inline int32_t ColourOf(int64_t kind)
{
    return static_cast<int32_t>(kind & 0xFF);
}

// ---------------------------------------------------------------------------
// Game modes, the Game scene's Init argument, and what differs between them.

enum GameMode : int32_t {
    VersusMode = 0,          // two human players
    VersusComputerMode = 1,  // a human on the left, the computer on the right
    SurvivalMode = 2,        // one human player, in levels
    DemoMode = 3,            // the computer against itself; the idle menu starts it
    LessonMode = 4,          // HOW TO PLAY: one player in a prepared field, never kept as a replay
};
constexpr int32_t GameModeCount = 5;

// What a field at the limit means.
enum class FullField : int32_t {
    Results,           // the results menu: RETRY or RETURN TO MAIN MENU
    LevelOrGameOver,   // the right field full clears the level, the left one ends the run
    NextMatch,         // a new match starts at once
};

struct ModeRules {
    int32_t playerCount = 2;         // players dealt pieces; the others' fields only take garbage
    bool cpuControlled[2] = {false, false};
    bool leftFloorOnly = false;      // a fixed floor under both fields and a rising block under the left one
    bool floorRisesByLevel = false;  // the floor rises from the start, by level, instead of in the finale
    bool timedGarbage = false;       // eight grey blocks into the player's field every 300 frames
    bool sharedSequence = false;     // both players are dealt the same sequence of kinds
    bool keepsHighScore = false;     // score.dat; the start-up keys are ignored so that records stay fair
    bool anyKeyLeaves = false;       // any key or button ends the scene
    bool keptAsReplay = false;       // its matches go to MatchRecorded; a lesson's prepared field is not in its start
    FullField fullField = FullField::Results;
};

// The row of a mode; a value outside the enum is a programmer's error.
const ModeRules& RulesOf(GameMode mode);

// ---------------------------------------------------------------------------
// Timings and thresholds of the match, in frames at one frame step a frame.

constexpr uint32_t FramesPerSecond = 60;
constexpr float PieceSpeed = 40.0f;       // steering speed, and the speed a clear needs
constexpr uint32_t OpeningFrames = 120;   // the camera pulls back; NEXT skips it
constexpr uint32_t PlayStartFrame = 300;  // first pieces
constexpr uint32_t LeavingFrames = 120;
constexpr uint32_t AutoNextFrames = 120; // unless its player lets it go earlier, a piece goes this long after the last   // from M or RETURN TO MAIN MENU to the menu
constexpr uint32_t QuietChainFrames = 60; // a chain ends this long after its last clear
constexpr uint32_t FinaleFrame = 3900;    // the floor rises after it, unless it rises by level
constexpr int32_t BigAttackThreshold = 32;  // more owed blocks than this arrive as big ones, four to one
constexpr float FillLimit = 80.0f;        // a field this full loses
constexpr int32_t FieldHeight = 39;       // the room above a field's floor at the start, world units
// The single player's floor rises by FieldHeight times the root of the level over this many frames.
constexpr int32_t LevelRiseFrames = 14400;
// The finale takes the fields' room over this many frames.
constexpr int32_t FinaleShrinkFrames = 3600;
// The right field of a lone player only takes garbage; its room is counted as this many blocks' area.
constexpr float LoneRightFieldCapacity = 618.5f;
constexpr uint32_t PointsPerAttackBlock = 350;  // a chain's points over this are the grey blocks it sends
// A blast's strength at its centre, for what set it off, and how far it reaches.
constexpr float PieceBlast = 20000.0f;       // a piece's clear
constexpr float ColourBombBlast = 10000.0f;  // each block a colour bomb takes
constexpr float TimedBombBlast = 30000.0f;   // a timed bomb's burst
constexpr float BlastFalloff = 8.0f;

// ---------------------------------------------------------------------------
// The recording of a match: its start, every frame's input, the world's hash
// every HashInterval frames, and how it came out. A match is a function of these.

// The clock readings a Game keeps across its matches. Zero as the scene starts.
struct GameRunRecord {
    uint32_t releaseTimes[2];  // the computer's last release decision per player, clock ms
    uint32_t lastKeyMove;      // the match menus' last cursor move by key or button, clock ms
    uint32_t lastStickMove;    // ... and by stick
    bool blinkVisible;         // the leave flicker (decoration): a second leave starts where the first stopped
};

// How well a computer player plays: 1 and 2 react late, aim loosely and let go late
// (1 never dives), 3 is the plain one, 4 and 5 try their dives in copies of the match
// first (5 also weighs the opponent's field and the garbage owed).
constexpr uint8_t MinCpuStrength = 1;
constexpr uint8_t PlainCpuStrength = 3;
constexpr uint8_t MaxCpuStrength = 5;
// The strength itself, or the plain one for a value that is none.
inline uint8_t ValidCpuStrength(int32_t strength)
{
    return strength >= MinCpuStrength && strength <= MaxCpuStrength ? static_cast<uint8_t>(strength)
                                                                      : PlainCpuStrength;
}

// Everything besides the inputs that decides how a match goes.
struct MatchStart {
    GameMode mode = VersusMode;
    uint8_t startUpKeys = 0;  // the digit keys 1 to 5 held as the scene started, bit k for key k + 1
    int32_t iterations = 0;   // ITERATIONS as config.ini gave it
    bool cpuControlled[2] = {false, false};
    uint8_t cpuStrength[2] = {PlainCpuStrength, PlainCpuStrength};  // of each side's computer player
    uint32_t seed = 0;        // of the match's random stream
    // What a restarted match carries over from the one before.
    int32_t level = 0;
    uint32_t score = 0;
    uint32_t highScore = 0;
    uint32_t quitFrame = 0;
    int32_t menuCursor = 0;
    uint32_t lastNextFrame[2] = {0, 0};
    GameRunRecord run = {};
};

enum class MatchOutcome : uint8_t { Unfinished, LeftLost, RightLost, BothLost };

struct MatchResult {
    uint32_t frames = 0;  // frames of input, paused ones included
    float fill[2] = {0, 0};
    uint32_t score = 0;
    int32_t level = 0;
    MatchOutcome outcome = MatchOutcome::Unfinished;
    uint32_t longestChain[2] = {0, 0};  // blocks of the side's longest chain, the one running at the end included
};

constexpr uint32_t HashInterval = 60;

struct MatchLog {
    MatchStart start;
    // The players' names, left field then right, when known (an online match's);
    // they decide nothing, and a RETRY keeps them.
    std::array<std::string, 2> names;
    std::vector<FrameInput> frames;
    std::vector<uint64_t> hashes;  // after frames HashInterval, 2 HashInterval, ...
};

struct TimedBomb {
    int32_t framesLeft;
    b2Body* body;
};

class Game;

// Hands every new contact point of its Game's world to OnContactAdded.
class MyContactListener : public b2ContactListener {
public:
    explicit MyContactListener(Game& owner) : game(owner) {}
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;

    Game& game;
};

// The memory of one physics world: an arena of its own that holds the world and
// everything it allocates, so that the world can be copied whole. A match's world
// must be changed inside a WorldScope of its memory: the Game's entry points and
// every function of this header that creates, destroys or moves a body hold one;
// code that calls the world directly must hold its own, or the world's copies would
// share what it allocated outside the arena.
struct WorldMemory {
    uint8_t* arena = nullptr;
    b2World* world = nullptr;

    WorldMemory() = default;
    WorldMemory(const WorldMemory&) = delete;
    WorldMemory& operator=(const WorldMemory&) = delete;
    ~WorldMemory();
    // Destroys the world and unmaps its arena.
    void Release();
    b2World* operator->() const { return world; }
    b2World& operator*() const { return *world; }
    explicit operator bool() const { return world != nullptr; }
};
// While one lives, Box2D's allocations on this thread land in the memory's arena
// (whichever world it holds by then); outside every scope they go to the heap. Scopes nest.
class WorldScope {
public:
    explicit WorldScope(const WorldMemory& memory);
    ~WorldScope();
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;

private:
    const WorldMemory* previous;
};
// A fresh world in a fresh arena; the memory's old world goes.
void NewWorld(WorldMemory& memory, b2Vec2 gravity);

// A byte copy of a world's arena and where it was.
struct WorldImage {
    std::vector<uint8_t> bytes;  // empty: the world had outgrown its arena and cannot be copied
    const uint8_t* from = nullptr;
    const b2World* world = nullptr;
};
// Into the image's buffer, which keeps its capacity from one copy to the next. False
// (and no bytes) when the world outgrew its arena.
bool CopyWorld(const WorldMemory& memory, WorldImage& image);
// The image's world in the memory's arena (a fresh one when it has none), in place
// of its world; returns how far every address moved, for the pointers into the world
// that are kept outside it.
uintptr_t PasteWorld(WorldMemory& memory, const WorldImage& image);
bool IsInWorld(const WorldImage& image, const void* pointer);
// Box2D fills its table of contact kinds at the first contact of the process; this
// makes that contact, once, before worlds step on several threads.
void PrepareWorldsForThreads();

// What a look-ahead chose for one piece: the target of a dive (its offset in the world's
// arena, where every copy of the match keeps it) and the way there.
enum class Approach : uint8_t { Straight, OverThenDown };
constexpr int32_t ApproachCount = 2;
struct CpuChoice {
    uintptr_t targetOffset = 0;  // 0: no dive worth more than the plain computer's play
    Approach approach = Approach::Straight;
};
// A computer player's plan for the piece in hand (strengths 4 and 5). The look-ahead
// starts as the piece comes, on a copy of the match as it is then; its choice is taken
// a fixed number of frames later, whatever thread computed it, so the match stays a function of
// its start and inputs. Copies of the match share the pending choice.
struct CpuPlan {
    uint32_t pieceFrame = 0;  // lastNextFrame of the piece it is for; the choice is taken LookAheadFrames later
    std::shared_future<CpuChoice> pending;
    bool decided = false;
    CpuChoice choice;
};

// What the match menus' cursor points at: the results offer the first two, the pause
// menu all three (drawn bottom up).
enum MatchMenuEntry : int32_t { ReturnToMainMenuEntry = 0, RetryEntry = 1, ContinueEntry = 2 };

// Everything the rules of a match read and write, besides its world's memory: what
// SaveMatch copies. Arrays of two are indexed by player or side: 0 the left field, 1 the right.
struct MatchRecord {
    // ---- Per scene: set by Init, kept until the Game ends. ----
    GameMode mode = VersusMode;
    int32_t iterations = 0;  // ITERATIONS as the match started with it (its start's)
    b2Body* floorBody = nullptr;
    b2Body* wallBody = nullptr;
    b2Body* dividerBody = nullptr;
    bool cpuControlled[2] = {false, false};
    uint8_t cpuStrength[2] = {PlainCpuStrength, PlainCpuStrength};
    uint32_t highScore = 0;
    // The start-up keys held as the scene started, and their modifiers.
    uint8_t startUpKeys = 0;
    int32_t blastPower = 0;
    bool trianglePieces = false;
    bool specialDrops = false;
    int32_t frameStep = 0;
    bool skipToFinale = false;
    // The commands' state: a match restarted keeps these.
    bool paused = false;
    int32_t menuCursor = ReturnToMainMenuEntry;  // a MatchMenuEntry
    uint32_t quitFrame = 0;  // the frame M was pressed, 0 while not leaving
    uint32_t lastNextFrame[2] = {0, 0};
    GameRunRecord run = {};
    // The input: this frame's.
    FrameInput input;
    // The result of the last match finished.
    std::optional<MatchResult> finishedResult;

    // ---- Per run of levels: set by Init, F1 and RETRY; a cleared level keeps them. ----
    int32_t level = 0;
    uint32_t score = 0;

    // ---- Per match: set by ResetMatch, the stream when a recording starts. ----
    uint32_t randomState = 0;  // the match's random stream
    uint32_t frame = 0;
    uint32_t openingFrame = 0;  // the last frame of the opening passed: where the camera stands
    uint32_t gameOverFrame = 0;
    bool resultsShown = false;
    std::vector<b2Body*> blocks;  // every live block, the steered pieces included, in creation order
    std::vector<b2Body*> doomed;  // out of play, destroyed after the physics step
    std::vector<TimedBomb> bombs;
    std::vector<b2Vec2> fragmentSpawns[2];
    b2Body* currentPiece[2] = {nullptr, nullptr};
    int64_t nextKinds[2][4] = {};
    std::deque<uint8_t> sharedKinds[2];
    int32_t chainHits[2] = {0, 0};
    uint32_t chainCleared[2] = {0, 0};
    uint32_t chainColours[2] = {0, 0};
    uint32_t lastClearFrame[2] = {0, 0};
    int32_t lastChainSize[2] = {0, 0};
    uint32_t longestChain[2] = {0, 0};     // the side's longest settled chain of the match, for its result
    uint32_t lastSettleFrame[2] = {0, 0};  // frame of the last settlement that removed anything
    int32_t pendingAttack[2] = {0, 0};
    float fill[2] = {0, 0};
    CpuPlan cpuPlans[2];
};

// A sound the rules play; the scene that holds the match has the effects.
enum class MatchSound : uint8_t { Bang, Select, Enter };

// A burst of sparks in a block's colour (6: a special's) at a point of the play plane.
struct SparkBurst {
    int32_t kind;
    float x;
    float y;
};

// What the rules asked of the scene around them in the last frame (StepGame starts
// it afresh), and since, by calls from outside a frame.
struct MatchReport {
    bool leave = false;               // the leaving delay ran out: back to the title menu
    bool colourMarksToggled = false;  // F3: the player's colour marks on or off
    std::vector<MatchSound> sounds;   // in the order they were played
    std::vector<SparkBurst> sparks;
};

// A match: its record, its world and its recording. Whoever holds one chooses
// where its frames come from (the devices, a replay, the network, a script) and
// hands each to StepGame; it needs no window, device or sound.
class Game : public MatchRecord {
public:
    Game() = default;
    virtual ~Game();  // a match in play is finished, and so recorded; virtual: a scene may hold one
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Set before StartGame to replay a match: its start. Its later matches (RETRY)
    // take their seeds from the stream of the one before.
    std::optional<MatchStart> scriptedStart;
    bool recordsFrames = true;    // the frames run join log
    bool writesHighScore = true;  // false while a replay runs
    WorldMemory world;            // a new one for every match
    std::unique_ptr<MyContactListener> contactListener;
    // The running frame's events that act in the match in play (a restart drops those before it).
    std::vector<InputEvent> frameEvents;
    MatchLog log;
    MatchReport report;
    // The computer's look-ahead: on a thread of its own (async), or on the match's own
    // thread when the choice is due (deferred); the match comes out the same.
    std::launch lookAheadLaunch = std::launch::async;
    bool plansAhead = true;   // false in the look-ahead's own trial matches
};

// What a live run takes from the player's settings and devices as it starts; a
// scripted start's own replace them.
struct LiveStart {
    int32_t iterations = 10;  // ITERATIONS
    uint8_t startUpKeys = 0;  // the digit keys held, as MatchStart keeps them
    int32_t cpuStrength = PlainCpuStrength;  // VS COM's computer player
};
// Sets up a run of the mode in a fresh world.
void StartGame(Game& game, GameMode mode, const LiveStart& live);
// One frame: the input's events act in the order they arrived, then the rules'
// numbered steps, then the recording's hash. Live and recorded frames alike.
void StepGame(Game& game, FrameInput input);

// A whole match at one frame: its world with every body, contact and the broad-phase,
// and its record with the match's random stream. Restored into another Game (one that
// has run Init), the match runs on exactly as the original would, on any thread; the
// Game keeps its own source of frames, recording and decoration.
struct MatchCopy {
    WorldImage world;
    MatchRecord record;
};
// False when the world cannot be copied (it outgrew its arena).
bool SaveMatch(const Game& game, MatchCopy& copy);
void RestoreMatch(Game& game, const MatchCopy& copy);

// ---------------------------------------------------------------------------
// Set-up and the side rule.

// Puts the field back into the state of a fresh match.
void ResetMatch(Game& game);
// 0 when the divider's x is at or right of x, else 1.
int32_t SideOf(const Game& game, float x);
int32_t SideOf(const Game& game, const b2Body* body);
// A block's kind (its fixture's user data) and its replacement.
int64_t KindOf(const b2Body* body);
void SetKind(b2Body* body, int64_t kind);
// Largest distance from the body's centre of mass to a vertex: over 2 for a big block.
float SweepRadius(const b2Body* body);
// The high score file.
uint32_t ReadHighScore(const char* path);
// Writes the score whole or not at all (temporary file renamed over the old one).
bool WriteHighScore(const char* path, uint32_t score);

// ---------------------------------------------------------------------------
// Blocks and pieces.

// A block as it is made; the defaults make an ordinary one: level, a side of 2,
// density 2. A steered piece is light (PieceDensity), a big grey block twice the size.
struct BlockSpec {
    int64_t kind = 0;
    b2Vec2 at = {0.0f, 0.0f};
    float angle = 0.0f;
    float halfSize = 1.0f;
    float density = 2.0f;
};
constexpr float PieceDensity = 0.1f;
b2Body* CreateBlock(Game& game, const BlockSpec& spec);
// Player p asks for the next piece: releases the old one, settles, delivers attacks.
void NextPiece(Game& game, int32_t player);
// Drops count grey blocks: field 1 is the left field, field 0 the right.
void DropGarbage(Game& game, int32_t count, int32_t field, float halfSize);
// Destroys the bodies in doomed (after the physics step).
void FlushDoomedBodies(Game& game);
// A random piece kind, 1 to 4 (5 only for the draw 32767).
int64_t RandomKind(Game& game);
// The match's random stream, 0 to 32767; RandomSource instead when a test sets it.
int32_t MatchRand(Game& game);

// ---------------------------------------------------------------------------
// Contacts, chains, blasts, sparks.

// A new contact point of the world, with its two fixtures and its world position.
void OnContactAdded(Game& game, b2Fixture* fixtureA, b2Fixture* fixtureB, b2Vec2 point);
void ApplyBlast(Game& game, float cx, float cy, float strength, float falloff, b2Body* body, int64_t sourceKind);
void BlastAll(Game& game, float cx, float cy, float strength, float falloff, int64_t sourceKind);
void SettleChain(Game& game, int32_t player);
void CancelAttacks(Game& game);
// The attack SettleChain would add now for the side's running chain.
uint32_t AttackPreview(const Game& game, int32_t player);

// ---------------------------------------------------------------------------
// Special drops, bombs and fragments; fill and match end.

void SpawnGreyFragments(Game& game);
// The timed bomb of a body, or null for a bomb whose fuse is not lit (or any other block).
const TimedBomb* FindBomb(const Game& game, const b2Body* body);
void TrySpecialDrop(Game& game);
// A small block of the kind at rest, unrotated, at (x, y); a timed bomb's fuse is lit
// as it appears. The special drops and the lessons' prepared fields make theirs here.
b2Body* PlaceBlock(Game& game, int64_t kind, float x, float y);
void BurnBombs(Game& game);
void UpdateFill(Game& game);
void StepMatchEnd(Game& game);
// The leaving delay has run out: true from the frame that reports the leave on.
bool LeavingDue(const Game& game);

// ---------------------------------------------------------------------------
// Input and the recording.

// One input event acting on the match: a key, a click or a stick.
void ApplyInputEvent(Game& game, const InputEvent& event);
// The recording so far and the result go to MatchRecorded, unless the match was
// left before play began; finishedResult keeps the result. For a match that is
// left, restarted, or whose scene ends.
void FinishMatch(Game& game);
// RETRY, F1 and the demonstration's next match: the match before is finished, and a
// new one starts in a fresh world with a fresh stream. The caller then sets what the
// new match carries over and calls NoteMatchStart.
void StartNewMatch(Game& game);
// The recording's start: the Game as it is now, before the match's first frame.
void NoteMatchStart(Game& game);
// The world's bodies and the match's counters as one number.
uint64_t WorldHash(const Game& game);
MatchResult ResultOf(const Game& game, uint32_t frames);
// Receives every recording of a live match as it finishes; the shell saves it.
// Null (tests, benchmarks): nothing is kept.
extern void (*MatchRecorded)(const MatchLog& log, const MatchResult& result);

// ---------------------------------------------------------------------------
// Duels of computer players, headless: the benchmark's table and `--cpu-duel`.

// A demonstration's first match of the left strength against the right one, dealt from
// the seed; the look-ahead runs as launch says. A recorded Game's log goes to MatchRecorded.
MatchResult PlayCpuMatch(uint8_t left, uint8_t right, uint32_t seed, std::launch lookAhead, bool recorded = false);

struct DuelTally {
    uint32_t wins = 0;    // the left strength's
    uint32_t losses = 0;
    uint32_t draws = 0;   // both fields full at once, or no end in time
    uint64_t frames = 0;  // of all matches
};
// Matches seed, seed + 1, ... on this many threads, each match's look-ahead on its own thread.
DuelTally RunCpuDuel(uint8_t left, uint8_t right, uint32_t matches, uint32_t seed, uint32_t workers);

// ---------------------------------------------------------------------------
// Steering and commands.

void SteerPieces(Game& game);
// The computer player of the side, at its strength.
void SteerCpuPiece(Game& game, int32_t player);
// The stick of a player who steers by stick (-1000 to 1000 each way).
void SteerByStick(Game& game, int32_t player, int32_t lX, int32_t lY);
void ConfirmMenuChoice(Game& game);
// NEXT or a left click: ends the opening, or cuts the leaving delay short.
void SkipAction(Game& game);
