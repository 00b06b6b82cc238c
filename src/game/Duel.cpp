// Computer players against each other without a window: one match at a time per
// thread, frames fed at the display's beat with no one at the keys.
#include "game/GameLocal.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Long enough for any match: the finale takes the fields' room a minute after it starts.
constexpr uint32_t MaxDuelFrames = FinaleFrame + FinaleShrinkFrames + 60 * FramesPerSecond;

// The clock's steps at 60 frames a second: 16, 17, 17 milliseconds.
uint32_t ClockStep(uint32_t frame)
{
    return frame % 3 == 0 ? 16 : 17;
}

MatchStart DuelStart(uint8_t left, uint8_t right, uint32_t seed)
{
    MatchStart start;
    start.mode = DemoMode;
    start.iterations = DefaultGameSettings().iterations;
    start.cpuControlled[0] = start.cpuControlled[1] = true;
    start.cpuStrength[0] = ValidCpuStrength(left);
    start.cpuStrength[1] = ValidCpuStrength(right);
    start.seed = seed;
    start.level = 1;
    return start;
}

}  // namespace

MatchResult PlayCpuMatch(uint8_t left, uint8_t right, uint32_t seed, std::launch lookAhead, bool recorded)
{
    Game game;
    game.scriptedStart = DuelStart(left, right, seed);
    game.recordsFrames = recorded;
    game.lookAheadLaunch = lookAhead;
    StartGame(game, DemoMode, LiveStart{});
    uint32_t frames = 0;
    uint32_t clock = 0;
    while (!game.finishedResult && frames < MaxDuelFrames) {
        FrameInput input;
        clock += ClockStep(++frames);
        input.clock = clock;
        StepGame(game, std::move(input));
    }
    // The demonstration's next match started in the frame the first one ended.
    MatchResult result = game.finishedResult.value_or(ResultOf(game, frames));
    result.frames = frames;
    return result;
}

DuelTally RunCpuDuel(uint8_t left, uint8_t right, uint32_t matches, uint32_t seed, uint32_t workers)
{
    PrepareWorldsForThreads();
    std::atomic<uint32_t> next{0};
    std::mutex tallyLock;
    DuelTally tally;
    const auto work = [&] {
        for (uint32_t i = next++; i < matches; i = next++) {
            const MatchResult result = PlayCpuMatch(left, right, seed + i, std::launch::async);
            std::lock_guard<std::mutex> hold(tallyLock);
            tally.frames += result.frames;
            if (result.outcome == MatchOutcome::RightLost)
                ++tally.wins;
            else if (result.outcome == MatchOutcome::LeftLost)
                ++tally.losses;
            else
                ++tally.draws;
        }
    };
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < std::max(1u, workers); ++w)
        threads.emplace_back(work);
    for (std::thread& thread : threads)
        thread.join();
    return tally;
}
