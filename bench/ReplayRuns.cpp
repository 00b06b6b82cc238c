// Replays: the size of a recorded two-player minute, how fast --verify runs, and
// how long the frame takes that hands a finished match to the disk.
#include <filesystem>

#include "Measure.h"
#include "Runs.h"
#include "game/Game.h"
#include "input/Input.h"
#include "replay/Replay.h"
#include "shell/Files.h"
#include "shell/Shell.h"

namespace {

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

// Two players on the keys as people play: a key changes every fifth of a second or
// so, a piece is taken about once a second, and the clock keeps the display's beat
// with a millisecond of jitter now and then.
void PlayLikePeople(Game& game, uint32_t frame, uint32_t& random)
{
    static const int32_t keys[2][5] = {{'A', 'D', 'W', 'S', VK_SPACE}, {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_RETURN}};
    for (int32_t p = 0; p < 2; ++p) {
        if (StepRandom(random) % 12 == 0) {
            const int32_t key = keys[p][StepRandom(random) % 4];
            SetKeyDown(key, !IsKeyDown(key));
        }
        if (StepRandom(random) % 60 == 0)
            game.HandleMessage(nullptr, WM_KEYDOWN, static_cast<uintptr_t>(keys[p][NEXT]), 1);
    }
    clockNow += frame % 3 == 0 ? 16 : 17;
    if (StepRandom(random) % 20 == 0)
        clockNow += 1;
}

}  // namespace

// A recorded match: the file's size, its verification, and the hand-over to disk.
ReplayFigures MeasureReplays(uint32_t minutes)
{
    ClockSource = BenchClock;
    MatchRecorded = Keep;
    SeedRandom(11);
    uint32_t random = 5;
    {
        Game game;
        game.Init(VersusMode);
        for (uint32_t frame = 1; frame <= minutes * 3600; ++frame) {
            PlayLikePeople(game, frame, random);
            game.Update();
        }
    }
    ClearKeyStates();
    ClockSource = nullptr;
    MatchRecorded = nullptr;
    ReplayFigures figures = {};
    const std::vector<uint8_t> bytes = EncodeReplay(logs.back(), results.back());
    figures.bytesPerMinute = double(bytes.size()) / minutes;

    Replay replay;
    std::string error;
    DecodeReplay(bytes.data(), bytes.size(), replay, error);
    double start = NowSeconds();
    figures.verifyAgrees = VerifyReplay(replay).agrees;
    figures.verifyRealTime = replay.frameCount / 60.0 / (NowSeconds() - start);

    // The frame that finishes a match codes it and starts the thread that writes it.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "mirelune-bench-replays";
    FileFolders.data = folder.string() + "/";
    start = NowSeconds();
    SaveMatchReplay(logs.back(), results.back());
    figures.handOverSeconds = NowSeconds() - start;
    FinishReplayWrites();
    std::filesystem::remove_all(folder);
    FileFolders.data.clear();
    logs.clear();
    results.clear();
    return figures;
}
