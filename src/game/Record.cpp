// The match as a function of its start and its inputs: taking each frame's input,
// the recording, the match's random stream, the world's hash and the result.
#include "game/GameLocal.h"

#include <algorithm>
#include <cstring>

void (*MatchRecorded)(const MatchLog& log, const MatchResult& result) = nullptr;

namespace {

// FNV-1a over the bytes of each value, so that equal worlds give equal numbers on
// any run of the same build.
struct Hasher {
    uint64_t value = 1469598103934665603ull;

    template <typename T>
    void Add(const T& item)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &item, sizeof(T));
        for (unsigned char b : bytes)
            value = (value ^ b) * 1099511628211ull;
    }
};

void AddBodies(Hasher& h, const b2World& world)
{
    for (const b2Body* body = world.GetBodyList(); body; body = body->GetNext()) {
        h.Add(body->GetPosition());
        h.Add(body->GetAngle());
        h.Add(body->GetLinearVelocity());
        h.Add(body->GetAngularVelocity());
        h.Add(KindOf(body));
    }
}

void AddCounters(Hasher& h, const Game& game)
{
    h.Add(game.randomState);
    h.Add(game.frame);
    h.Add(game.gameOverFrame);
    h.Add(game.quitFrame);
    h.Add(game.score);
    h.Add(game.level);
    h.Add(game.paused);
    h.Add(game.resultsShown);
    h.Add(game.menuCursor);
    h.Add(game.fill);
    h.Add(game.chainHits);
    h.Add(game.chainCleared);
    h.Add(game.chainColours);
    h.Add(game.lastClearFrame);
    h.Add(game.pendingAttack);
    h.Add(game.nextKinds);
    h.Add(game.lastNextFrame);
}

MatchOutcome OutcomeOf(const Game& game)
{
    const bool left = game.fill[0] >= FillLimit;
    const bool right = game.fill[1] >= FillLimit;
    if (left && right)
        return MatchOutcome::BothLost;
    if (left || right)
        return left ? MatchOutcome::LeftLost : MatchOutcome::RightLost;
    return MatchOutcome::Unfinished;
}

}  // namespace

// The frame's events act at its start, in the order they arrived. Recorded, the
// frame keeps the events of the match they leave running: a restart drops the
// ones before it with the match they ended (StartNewMatch).
void TakeFrameInput(Game& game, FrameInput input)
{
    game.input = std::move(input);
    game.frameEvents.clear();
    for (const InputEvent& event : game.input.events) {
        game.frameEvents.push_back(event);
        ApplyInputEvent(game, event);
    }
    if (game.recordsFrames) {
        game.log.frames.push_back(game.input);
        game.log.frames.back().events = std::move(game.frameEvents);
    }
    game.frameEvents.clear();
}

void LogWorldHash(Game& game)
{
    MatchLog& log = game.log;
    if (!log.frames.empty() && log.frames.size() == (log.hashes.size() + 1) * HashInterval)
        log.hashes.push_back(WorldHash(game));
}

void BeginMatchStream(Game& game)
{
    game.log.start.seed = game.scriptedStart ? game.scriptedStart->seed : NewSeed();
    game.randomState = game.log.start.seed;
}

void NoteMatchStart(Game& game)
{
    MatchStart& start = game.log.start;
    start.mode = game.mode;
    start.startUpKeys = game.startUpKeys;
    start.iterations = game.iterations;
    start.cpuControlled[0] = game.cpuControlled[0];
    start.cpuControlled[1] = game.cpuControlled[1];
    start.cpuStrength[0] = game.cpuStrength[0];
    start.cpuStrength[1] = game.cpuStrength[1];
    start.level = game.level;
    start.score = game.score;
    start.highScore = game.highScore;
    start.quitFrame = game.quitFrame;
    start.menuCursor = game.menuCursor;
    start.lastNextFrame[0] = game.lastNextFrame[0];
    start.lastNextFrame[1] = game.lastNextFrame[1];
    start.run = game.run;
}

// A replayed match begins where the recorded one began.
void TakeScriptedStart(Game& game)
{
    const MatchStart& start = *game.scriptedStart;
    game.level = start.level;
    game.score = start.score;
    game.highScore = start.highScore;
    game.quitFrame = start.quitFrame;
    game.menuCursor = start.menuCursor;
    game.lastNextFrame[0] = start.lastNextFrame[0];
    game.lastNextFrame[1] = start.lastNextFrame[1];
    game.run = start.run;
    game.cpuStrength[0] = ValidCpuStrength(start.cpuStrength[0]);
    game.cpuStrength[1] = ValidCpuStrength(start.cpuStrength[1]);
    game.writesHighScore = false;
}

// A match left during its opening or countdown holds nothing worth watching again;
// a cleared level has been played, though its next countdown runs.
bool PlayBegan(const Game& game)
{
    return game.frame >= PlayStartFrame || game.level != game.log.start.level;
}

void FinishMatch(Game& game)
{
    game.finishedResult = ResultOf(game, static_cast<uint32_t>(game.log.frames.size()));
    if (!game.log.frames.empty() && MatchRecorded && PlayBegan(game) && RulesOf(game.mode).keptAsReplay)
        MatchRecorded(game.log, *game.finishedResult);
    game.log.frames.clear();
    game.log.hashes.clear();
}

// Every match starts in a world of its own, so that one replayed alone runs exactly
// as it did after others.
void StartNewMatch(Game& game)
{
    FinishMatch(game);
    // A scripted run's next match takes its seed from the stream of the one before,
    // so every machine that runs the script deals the same.
    if (game.scriptedStart)
        game.scriptedStart->seed = static_cast<uint32_t>(MatchRand(game)) << 16 ^ MatchRand(game);
    CreateWorld(game);
    BeginMatchStream(game);
    ResetMatch(game);
    game.frameEvents.clear();
}

uint64_t WorldHash(const Game& game)
{
    Hasher h;
    AddBodies(h, *game.world);
    AddCounters(h, game);
    return h.value;
}

MatchResult ResultOf(const Game& game, uint32_t frames)
{
    MatchResult result;
    result.frames = frames;
    result.fill[0] = game.fill[0];
    result.fill[1] = game.fill[1];
    result.score = game.score;
    result.level = game.level;
    result.outcome = OutcomeOf(game);
    for (int32_t side = 0; side < 2; ++side)
        result.longestChain[side] = std::max(game.longestChain[side], game.chainCleared[side]);
    return result;
}

bool SaveMatch(const Game& game, MatchCopy& copy)
{
    copy.record = game;
    return CopyWorld(game.world, copy.world);
}

namespace {

// A pointer into the copied world, moved to the same place in the pasted one.
template <typename T>
void Move(T*& pointer, const WorldImage& image, uintptr_t delta)
{
    if (pointer != nullptr && IsInWorld(image, pointer))
        pointer = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(pointer) + delta);
}

}  // namespace

void RestoreMatch(Game& game, const MatchCopy& copy)
{
    const uintptr_t delta = PasteWorld(game.world, copy.world);
    static_cast<MatchRecord&>(game) = copy.record;
    for (b2Body** body : {&game.floorBody, &game.wallBody, &game.dividerBody, &game.currentPiece[0],
                          &game.currentPiece[1]})
        Move(*body, copy.world, delta);
    for (std::vector<b2Body*>* list : {&game.blocks, &game.doomed}) {
        for (b2Body*& body : *list)
            Move(body, copy.world, delta);
    }
    for (TimedBomb& bomb : game.bombs)
        Move(bomb.body, copy.world, delta);
    game.world->SetContactListener(game.contactListener.get());
}
