// Replays: the size of a recorded two-player minute, how fast --verify runs against
// the physics it cannot avoid, and how long the frame takes that hands a finished
// match to the disk.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "Measure.h"
#include "Runs.h"
#include "game/Game.h"
#include "play/Play.h"
#include "input/Input.h"
#include "replay/Replay.h"
#include "base/Base.h"
#include "shell/Shell.h"

namespace {

// Long enough for the floor to rise after FinaleFrame and end any match.
constexpr uint32_t MatchFrameLimit = 15 * 60 * FramesPerSecond;

uint32_t clockNow = 0;
uint32_t BenchClock()
{
    return clockNow;
}

std::vector<MatchLog> logs;
std::vector<MatchResult> results;
void Keep(const MatchLog& log, const MatchResult& result)
{
    logs.push_back(log);
    results.push_back(result);
}

// One player on the keys who plays to clear: flies over the last block of the piece's
// colour on its side, dives into it, and lets the piece go once it has hit or after
// a few seconds. Looks again every eighth to quarter of a second, as a person reacts.
struct KeyPlayer {
    int32_t keys[5];
    uint32_t nextLook = 0;
    uint32_t pieceFrames = 0;
};

void Hold(int32_t key, bool down)
{
    if (IsKeyDown(key) != down)
        SetKeyDown(key, down);
}

const b2Body* LastOfColour(const Game& game, int32_t player, const b2Body* piece)
{
    const b2Body* target = nullptr;
    for (const b2Body* block : game.blocks) {
        if (block != piece && ColourOf(KindOf(block)) == ColourOf(KindOf(piece)) && SideOf(game, block) == player)
            target = block;
    }
    return target;
}

void LetGo(PlayScene& game, KeyPlayer& player)
{
    game.HandleMessage(nullptr, WM_KEYDOWN, static_cast<uintptr_t>(player.keys[NEXT]), 1);
    player.pieceFrames = 0;
}

void Look(PlayScene& game, int32_t side, KeyPlayer& player, uint32_t& random)
{
    player.nextLook = game.frame + 8 + StepRandom(random) % 8;
    const b2Body* piece = game.currentPiece[side];
    const b2Body* target = piece ? LastOfColour(game, side, piece) : nullptr;
    if (target == nullptr || player.pieceFrames > 4 * FramesPerSecond) {
        LetGo(game, player);
        return;
    }
    const float dx = target->GetPosition().x - piece->GetPosition().x;
    const bool over = std::fabs(dx) < 1.0f;
    Hold(player.keys[LEFT], !over && dx < 0.0f);
    Hold(player.keys[RIGHT], !over && dx > 0.0f);
    Hold(player.keys[DOWN], over);
    Hold(player.keys[UP], !over && piece->GetPosition().y < target->GetPosition().y + 4.0f);
    if (over && piece->GetPosition().y < target->GetPosition().y + 2.5f)
        LetGo(game, player);
}

// Plays a versus match to its end on both players' keys; the clock keeps the display's
// beat with a millisecond of jitter now and then.
void PlayVersusMatch(uint32_t frameLimit)
{
    KeyPlayer players[2] = {{{'A', 'D', 'W', 'S', VK_SPACE}}, {{VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_RETURN}}};
    uint32_t random = 5;
    PlayScene game;
    game.Init(VersusMode);
    for (uint32_t frame = 1; frame <= frameLimit && !game.resultsShown; ++frame) {
        for (int32_t side = 0; side < 2; ++side) {
            ++players[side].pieceFrames;
            if (game.frame >= PlayStartFrame && game.frame >= players[side].nextLook)
                Look(game, side, players[side], random);
        }
        clockNow += (frame % 3 == 0 ? 16 : 17) + (StepRandom(random) % 20 == 0 ? 1 : 0);
        game.Update();
    }
    ClearKeyStates();
}

// VerifyReplay on one replay, beside the physics steps it made.
VerifyFigures TimeVerify(const std::string& name, const Replay& replay)
{
    ResetCallTimes();
    const double start = NowSeconds();
    const Verdict verdict = VerifyReplay(replay);
    const double seconds = NowSeconds() - start;
    VerifyFigures figures;
    figures.name = name;
    figures.frames = replay.frameCount;
    figures.agrees = verdict.agrees;
    figures.framesPerSecond = replay.frameCount / seconds;
    figures.overPhysics = seconds / StepTime.seconds;
    return figures;
}

// --verify's own function on the files, each four times, on one thread and then on
// one per core: how many times faster the second.
double VerifySpeedUp(const std::vector<std::string>& files, uint32_t workers)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
        paths.insert(paths.end(), files.begin(), files.end());
    FILE* out = std::fopen("/dev/null", "w");
    double seconds[2] = {0.0, 0.0};
    for (uint32_t run = 0; run < 2; ++run) {
        const double start = NowSeconds();
        VerifyReplayFiles(paths, out, run == 0 ? 1 : workers);
        seconds[run] = NowSeconds() - start;
    }
    std::fclose(out);
    return seconds[0] / seconds[1];
}

double HandOverSeconds(const MatchLog& log, const MatchResult& result)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "mirelune-bench-replays";
    FileFolders.data = folder.string() + "/";
    const double start = NowSeconds();
    SaveMatchReplay(log, result);
    const double seconds = NowSeconds() - start;
    FinishReplayWrites();
    std::filesystem::remove_all(folder);
    FileFolders.data.clear();
    return seconds;
}

}  // namespace

ReplayFigures MeasureReplays(uint32_t matches, const std::vector<std::string>& goldenReplays)
{
    ClockSource = BenchClock;
    MatchRecorded = Keep;
    SeedRandom(11);
    for (uint32_t match = 0; match < matches; ++match)
        PlayVersusMatch(MatchFrameLimit);
    ClockSource = nullptr;
    MatchRecorded = nullptr;
    ReplayFigures figures = {};
    size_t bytes = 0;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "mirelune-bench-verify";
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    for (size_t match = 0; match < logs.size(); ++match) {
        const MatchResult& result = results[match];
        figures.played.push_back(result);
        const std::vector<uint8_t> file = EncodeReplay(logs[match], result);
        files.push_back((folder / ("match-" + std::to_string(match) + ".replay")).string());
        WriteReplayFile(files.back(), file);
        bytes += file.size();
        figures.frames += result.frames;
        Replay replay;
        std::string error;
        if (DecodeReplay(file.data(), file.size(), replay, error))
            figures.verify.push_back(TimeVerify("match " + std::to_string(match + 1) + " above", replay));
    }
    figures.bytesPerMinute = double(bytes) / (figures.frames / 60.0 / 60.0);
    for (const std::string& path : goldenReplays) {
        const std::string name = std::filesystem::path(path).filename().string();
        Replay replay;
        std::string error;
        if (ReadReplayFile(path, replay, error))
            figures.verify.push_back(TimeVerify(name, replay));
        else
            figures.verify.push_back(VerifyFigures{name, error});
    }
    figures.workers = std::max(1u, std::thread::hardware_concurrency());
    figures.verifySpeedUp = VerifySpeedUp(files, figures.workers);
    std::filesystem::remove_all(folder);
    if (!logs.empty())
        figures.handOverSeconds = HandOverSeconds(logs.front(), results.front());
    logs.clear();
    results.clear();
    return figures;
}
