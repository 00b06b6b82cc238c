// Watching replays: jumps through a ten-minute busy match already played through,
// the memory its kept copies take, and the REPLAYS screen's listing of a full folder.
#include <filesystem>

#include "Measure.h"
#include "Runs.h"
#include "game/Game.h"
#include "play/Play.h"
#include "replay/Replay.h"

namespace {

constexpr uint32_t TenMinutes = 10 * 60 * FramesPerSecond;
constexpr uint32_t Jumps = 200;
constexpr uint32_t ListedReplays = 1000;
constexpr int ListingRuns = 5;

// The computer against itself for ten minutes, one match after another as the
// demonstration plays them (each begun inside the replay, seeded from the one before):
// fields filling, chains and garbage all the way. Idle input, the display's beat.
Replay BusyReplay()
{
    MatchLog log;
    {
        Game demo;  // the start a demonstration records
        StartGame(demo, DemoMode, {.iterations = GameSettings.iterations});
        log.start = demo.log.start;
    }
    FrameInput frame;
    for (uint32_t i = 0; i < TenMinutes; ++i) {
        frame.clock += i % 3 == 0 ? 16 : 17;
        log.frames.push_back(frame);
    }
    log.hashes.resize(TenMinutes / HashInterval);  // jumps are timed, not checked
    MatchResult result;
    result.frames = TenMinutes;
    result.level = 1;
    const std::vector<uint8_t> bytes = EncodeReplay(log, result);
    Replay replay;
    std::string error;
    if (!DecodeReplay(bytes.data(), bytes.size(), replay, error))
        std::fprintf(stderr, "bench: the busy replay: %s\n", error.c_str());
    return replay;
}

void MeasureJumps(WatchFigures& figures)
{
    const Replay replay = BusyReplay();
    FrameReader reader;
    PlayScene game;
    ScriptGame(game, replay, reader);
    game.Init(replay.start.mode);
    ReplayTimeline timeline;
    KeepCopyIfDue(timeline, game, reader);
    const double start = NowSeconds();
    SeekReplay(timeline, game, reader, replay.frameCount, UINT32_MAX);
    figures.playThroughSeconds = NowSeconds() - start;
    figures.frames = reader.index;
    figures.copies = timeline.copies.size();
    figures.copyBytes = KeptCopyBytes(timeline);
    uint32_t random = 7;
    for (uint32_t jump = 0; jump < Jumps; ++jump) {
        const uint32_t target = StepRandom(random) % (replay.frameCount + 1);
        const double before = NowSeconds();
        SeekReplay(timeline, game, reader, target, UINT32_MAX);
        figures.jumpSeconds.push_back(NowSeconds() - before);
    }
}

void MeasureListing(WatchFigures& figures, const std::vector<std::string>& golden)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "mirelune-bench-listing";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (uint32_t i = 0; i < ListedReplays && !golden.empty(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2026%02u%02u-%06u-000-00-versus.replay", 1 + i / 100 % 12, 1 + i % 28, i);
        fs::copy_file(golden[i % golden.size()], folder / name);
    }
    double start = NowSeconds();
    figures.listed = ListReplays(folder.string()).size();
    figures.indexingSeconds = NowSeconds() - start;
    for (int run = 0; run < ListingRuns; ++run) {
        start = NowSeconds();
        ListReplays(folder.string());
        figures.listingSeconds.push_back(NowSeconds() - start);
    }
    fs::remove_all(folder);
}

}  // namespace

WatchFigures MeasureWatching(const std::vector<std::string>& goldenReplays)
{
    WatchFigures figures;
    MeasureJumps(figures);
    MeasureListing(figures, goldenReplays);
    return figures;
}
