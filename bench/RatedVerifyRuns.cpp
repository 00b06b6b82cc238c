// The lobby server's verification of a rated match (CheckUpload): one replay of a
// finished match through it, beside the physics steps it made and beside the same
// frames run through the rules alone; then copies of it on one thread per core.
#include "Runs.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "Measure.h"
#include "RatedRuns.h"
#include "server/Server.h"

namespace {

const std::array<std::string, 2> Names = {"ANNA", "BO-7"};
constexpr uint32_t Seed = 20261213;
constexpr uint32_t FrameLimit = 30000;

// A finished match, from the first keys that finish one.
RatedRecording FinishedMatch()
{
    RatedRecording recorded;
    for (uint32_t keys = 1; keys <= 20 && recorded.result.outcome == MatchOutcome::Unfinished; ++keys)
        recorded = PlayRatedMatch(Seed, Names, FrameLimit, keys);
    return recorded;
}

// The replay's frames through the rules, nothing checked.
double RulesAlone(const Replay& replay)
{
    const double start = NowSeconds();
    Game game;
    game.scriptedStart = replay.start;
    game.recordsFrames = false;
    StartGame(game, replay.start.mode, LiveStart{});
    FrameReader reader = ReadFrames(replay);
    while (StepRecordedFrame(game, reader)) {
    }
    return NowSeconds() - start;
}

double CheckCopies(const UploadCheck& check, uint32_t copies, uint32_t workers)
{
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> verified{0};
    const auto work = [&] {
        while (next++ < copies)
            verified += CheckUpload(check).verified;
    };
    const double start = NowSeconds();
    std::vector<std::thread> threads;
    for (uint32_t w = 1; w < workers; ++w)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = NowSeconds() - start;
    return verified == copies ? seconds : 0.0;
}

}  // namespace

RatedVerifyFigures MeasureRatedVerification(uint32_t copies)
{
    RatedVerifyFigures figures;
    const RatedRecording recorded = FinishedMatch();
    Replay replay;
    if (recorded.result.outcome == MatchOutcome::Unfinished ||
        !DecodeReplay(recorded.replay.data(), recorded.replay.size(), replay, figures.failure))
        return figures.failure = figures.failure.empty() ? "no finished match recorded" : figures.failure, figures;
    const UploadCheck check = {1, 0, recorded.replay, Seed, GameSettings.iterations, Names, WinnerOf(recorded.result)};
    figures.frames = replay.frameCount;
    const double rules = RulesAlone(replay);
    ResetCallTimes();
    const double start = NowSeconds();
    figures.verified = CheckUpload(check).verified;
    const double seconds = NowSeconds() - start;
    figures.overPhysics = seconds / StepTime.seconds;
    figures.overRules = seconds / rules;
    PrepareWorldsForThreads();
    figures.workers = std::max(1u, std::thread::hardware_concurrency());
    const double all = CheckCopies(check, copies, figures.workers);
    figures.perCoreHour = all > 0.0 ? copies / (all * figures.workers) * 3600.0 : 0.0;
    return figures;
}
