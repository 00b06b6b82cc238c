// The computer players' duels: each strength against its neighbours and the plain one,
// on every core, and what the look-ahead costs the match's own thread and the machine.
#include <time.h>

#include <algorithm>
#include <thread>

#include "Measure.h"
#include "Runs.h"

namespace {

// Reads the given POSIX clock and joins its seconds and nanoseconds into one double; if the read
// fails, `now` stays zeroed and 0 is returned.
double CpuSeconds(clockid_t clock)
{
    timespec now = {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The pairs the table shows, left strength first.
const uint8_t Pairs[][2] = {{1, 3}, {2, 1}, {3, 2}, {3, 3}, {4, 3}, {5, 4}, {5, 3}};

}  // namespace

std::vector<DuelFigures> MeasureDuels(uint32_t matches)
{
    std::vector<DuelFigures> duels;
    // hardware_concurrency may report 0 when the count is unknown, so at least one worker is used.
    const uint32_t workers = std::max(1u, std::thread::hardware_concurrency());
    for (const auto& pair : Pairs) {
        DuelFigures duel;
        duel.left = pair[0];
        duel.right = pair[1];
        duel.matches = matches;
        const double wall = NowSeconds();
        const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        duel.tally = RunCpuDuel(pair[0], pair[1], matches, 1, workers);
        duel.seconds = NowSeconds() - wall;
        // Process CPU seconds per second of play: 12 CPU seconds over 36000 frames at 60 frames a
        // second (600 game seconds) gives 0.02.
        duel.cpuPerGameSecond =
            (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) / (static_cast<double>(duel.tally.frames) / FramesPerSecond);
        duels.push_back(duel);
    }
    return duels;
}

LookAheadFrames MeasureLookAheadFrames(uint32_t seed)
{
    LookAheadFrames figures;
    Game game;
    MatchStart start;
    start.mode = DemoMode;
    start.iterations = DefaultGameSettings().iterations;
    start.cpuControlled[0] = start.cpuControlled[1] = true;
    start.cpuStrength[0] = start.cpuStrength[1] = MaxCpuStrength;
    start.seed = seed;
    start.level = 1;
    game.scriptedStart = start;
    uint32_t clock = 0;
    PrepareWorldsForThreads();
    StartGame(game, DemoMode, LiveStart{});
    // The match ends on its own result, or after 20000 frames if it does not finish.
    while (!game.finishedResult && figures.cpu.size() < 20000) {
        FrameInput input;
        // 17 ms a frame stands close to 1000/60 ms, so the match's clock runs near real pace.
        clock += 17;
        input.clock = clock;
        const double wall = NowSeconds();
        // The thread clock counts only this thread's CPU; the wall time beside it also includes
        // any waiting.
        const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        StepGame(game, std::move(input));
        figures.cpu.push_back(CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
        figures.wall.push_back(NowSeconds() - wall);
    }
    return figures;
}
