// Watching the saved matches: jumps through a replay from its kept copies come out
// as playing straight through does, on every golden replay and across a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GoldenReplays.h"
#include "game/Game.h"
#include "play/Play.h"
#include "replay/Replay.h"

namespace {

Replay ReadReplay(const std::string& path)
{
    Replay replay;
    std::string error;
    EXPECT_TRUE(ReadReplayFile(path, replay, error)) << path << ": " << error;
    return replay;
}

// The golden commands replay ends as F1 is pressed; this one goes on through the
// restart (the next match's seed comes from the scripted start's chain) and plays
// the new match for a while.
Replay ReplayAcrossARestart()
{
    const Replay commands = ReadReplay(MIRELUNE_FIXTURES "/replays/commands.replay");
    MatchLog log;
    log.start = commands.start;
    FrameReader reader = ReadFrames(commands);
    FrameInput frame;
    while (NextFrame(reader, frame))
        log.frames.push_back(frame);
    frame.events.clear();
    for (uint32_t i = 0; i < 900; ++i) {
        frame.clock += 17;
        frame.players[0].held = i % 100 < 50 ? 1u << RIGHT : 1u << LEFT;
        log.frames.push_back(frame);
        log.frames.back().events.clear();
        if (i == 0)
            log.frames.back().events.push_back({InputEventKind::Key, MeansRestart, false, false, -1, false, 0, 0,
                                                frame.clock});
    }
    // Jumps are checked against playing straight through, not against the recorded hashes.
    log.hashes.resize(log.frames.size() / HashInterval);
    std::vector<uint8_t> bytes = EncodeReplay(log, commands.result);
    Replay replay;
    std::string error;
    EXPECT_TRUE(DecodeReplay(bytes.data(), bytes.size(), replay, error)) << error;
    return replay;
}

// A Game playing a replay's frames, with the copies its timeline keeps.
struct Watched {
    explicit Watched(const Replay& replay)
    {
        ScriptGame(game, replay, reader);
        game.Init(replay.start.mode);
        KeepCopyIfDue(timeline, game, reader);
    }
    void PlayTo(uint32_t frame)
    {
        while (reader.index < frame && StepRecordedFrame(game, reader))
            KeepCopyIfDue(timeline, game, reader);
    }
    FrameReader reader;
    PlayScene game;
    ReplayTimeline timeline;
};

// The world after every frame, played straight through from the start.
std::vector<uint64_t> StraightHashes(const Replay& replay)
{
    Watched straight(replay);
    std::vector<uint64_t> hashes = {WorldHash(straight.game)};
    while (StepRecordedFrame(straight.game, straight.reader))
        hashes.push_back(WorldHash(straight.game));
    return hashes;
}

struct JumpCase {
    const char* what;
    double playedTo;  // of the replay's length, before the jumps
    std::vector<double> jumps;
};

const JumpCase JumpCases[] = {
    {"back to the start from the end", 1.0, {0.0}},
    {"back between two copies", 1.0, {0.37}},
    {"back onto a copy's own frame", 0.9, {-1.0}},
    {"ahead past every frame played", 0.2, {0.85}},
    {"ahead within the frames played", 0.8, {0.1, 0.6}},
    {"back, ahead, back again one frame at a time", 0.7, {0.3, 0.5, 0.499, 0.498}},
};

// -1 names the copy frame CopyInterval itself.
uint32_t FrameOf(const Replay& replay, double along)
{
    return along < 0 ? CopyInterval : static_cast<uint32_t>(along * replay.frameCount);
}

TEST(Jumps, PlayingOnAfterAJumpGivesTheWorldsOfPlayingStraightThrough)
{
    std::vector<std::string> paths = GoldenReplayPaths();
    std::vector<Replay> replays;
    for (const std::string& path : paths)
        replays.push_back(ReadReplay(path));
    paths.push_back("commands replay played on through F1");
    replays.push_back(ReplayAcrossARestart());
    for (size_t r = 0; r < replays.size(); ++r) {
        const Replay& replay = replays[r];
        const std::vector<uint64_t> straight = StraightHashes(replay);
        ASSERT_EQ(straight.size(), replay.frameCount + 1u) << paths[r];
        for (const JumpCase& jump : JumpCases) {
            SCOPED_TRACE(paths[r] + ": " + jump.what);
            Watched watched(replay);
            watched.PlayTo(FrameOf(replay, jump.playedTo));
            for (double along : jump.jumps) {
                const uint32_t target = FrameOf(replay, along);
                EXPECT_EQ(SeekReplay(watched.timeline, watched.game, watched.reader, target, UINT32_MAX), 0u);
                ASSERT_EQ(watched.reader.index, target);
                ASSERT_EQ(WorldHash(watched.game), straight[target]) << "at frame " << target;
            }
            for (uint32_t frame = watched.reader.index + 1; frame <= replay.frameCount; ++frame) {
                ASSERT_TRUE(StepRecordedFrame(watched.game, watched.reader));
                ASSERT_EQ(WorldHash(watched.game), straight[frame]) << "playing on, frame " << frame;
            }
        }
    }
}

// The restart inside the replay really happened: the match's clock began again at
// the F1 frame, the new match's first.
TEST(Jumps, TheReplayAcrossARestartHoldsTwoMatches)
{
    const Replay replay = ReplayAcrossARestart();
    Watched watched(replay);
    watched.PlayTo(replay.frameCount);
    EXPECT_EQ(watched.game.frame, 900u);
}

// A long jump ahead runs in slices of the frames allowed, keeping copies on its way.
TEST(Jumps, AJumpAheadRunsInSlicesAndKeepsCopiesOnItsWay)
{
    const Replay replay = ReadReplay(MIRELUNE_FIXTURES "/replays/survival.replay");
    Watched watched(replay);
    const uint32_t target = 5 * CopyInterval + 7;
    uint32_t slices = 0;
    for (uint32_t left = 1; left > 0 && slices < 1000; ++slices)
        left = SeekReplay(watched.timeline, watched.game, watched.reader, target, 100);
    EXPECT_EQ(slices, (target + 99) / 100);
    EXPECT_EQ(watched.reader.index, target);
    ASSERT_EQ(watched.timeline.copies.size(), 6u);
    for (size_t i = 0; i < watched.timeline.copies.size(); ++i)
        EXPECT_EQ(watched.timeline.copies[i].at, i * CopyInterval);
}

}  // namespace
