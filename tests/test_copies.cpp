// Many matches in one process, and copies of a match: golden replays stepped side by
// side on one thread and on two, and copies taken at telling frames of each that run
// on exactly as the original does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GoldenReplays.h"
#include "game/Game.h"
#include "play/Play.h"
#include "replay/Replay.h"

namespace {

Replay ReadGolden(const std::string& path)
{
    Replay replay;
    std::string error;
    EXPECT_TRUE(ReadReplayFile(path, replay, error)) << path << ": " << error;
    return replay;
}

// A Game playing a replay's frames from its own reader.
struct Player {
    explicit Player(const Replay& replay)
    {
        ScriptGame(game, replay, reader);
        game.Init(replay.start.mode);
    }
    Player(const Replay& replay, const FrameReader& at, const MatchCopy& copy) : Player(replay)
    {
        reader = at;
        RestoreMatch(game, copy);
    }
    FrameReader reader;
    PlayScene game;
};

// Runs a replay to its end, checking every recorded hash and the result; a match that
// steps beside it on the same thread gets a turn after each of its frames.
void RunAndCheck(const Replay& replay, const std::function<void()>& between = {})
{
    Player player(replay);
    for (uint32_t frame = 1; frame <= replay.frameCount; ++frame) {
        player.game.finishedResult.reset();
        player.game.Update();
        if (frame % HashInterval == 0 && frame / HashInterval <= replay.hashes.size())
            ASSERT_EQ(WorldHash(player.game), replay.hashes[frame / HashInterval - 1]) << "frame " << frame;
        if (between)
            between();
    }
    MatchResult result = player.game.finishedResult.value_or(ResultOf(player.game, replay.frameCount));
    result.frames = replay.frameCount;
    EXPECT_EQ(DescribeResult(result), DescribeResult(replay.result));
}

// ---------------------------------------------------------------------------
// Many matches

// The survival replay and each other golden replay, one frame of each in turn.
TEST(ManyMatches, TwoReplaysSteppedInTurnOnOneThreadEachComeOutAsRecorded)
{
    const std::vector<std::string> paths = GoldenReplayPaths();
    ASSERT_GE(paths.size(), 2u);
    const Replay survival = ReadGolden(MIRELUNE_FIXTURES "/replays/survival.replay");
    for (const std::string& path : paths) {
        if (path.find("survival") != std::string::npos)
            continue;
        SCOPED_TRACE(path);
        const Replay other = ReadGolden(path);
        Player beside(survival);
        RunAndCheck(other, [&] { beside.game.Update(); });
        while (beside.game.frame < 1000)  // the other ran on far enough to check it too
            beside.game.Update();
        Player alone(survival);
        while (alone.game.frame < beside.game.frame)
            alone.game.Update();
        EXPECT_EQ(WorldHash(beside.game), WorldHash(alone.game));
    }
}

TEST(ManyMatches, EveryGoldenReplayOnItsOwnThreadAtOnceComesOutAsRecorded)
{
    std::vector<Replay> replays;
    for (const std::string& path : GoldenReplayPaths())
        replays.push_back(ReadGolden(path));
    PrepareWorldsForThreads();
    std::vector<std::thread> threads;
    for (const Replay& replay : replays)
        threads.emplace_back([&replay] { RunAndCheck(replay); });
    for (std::thread& thread : threads)
        thread.join();
}

// ---------------------------------------------------------------------------
// Copies

// Frames worth copying at: the start, the first frames of play, the frame a clear
// blasts the pile, a frame inside a running chain, and late in the match.
std::vector<uint32_t> CopyFrames(const Replay& replay)
{
    std::vector<uint32_t> frames = {1, PlayStartFrame + 1};
    Player probe(replay);
    uint32_t blast = 0;
    uint32_t chain = 0;
    for (uint32_t frame = 1; frame <= replay.frameCount && (blast == 0 || chain == 0); ++frame) {
        probe.game.Update();
        const Game& g = probe.game;
        for (int32_t side = 0; side < 2; ++side) {
            if (blast == 0 && g.chainCleared[side] > 0 && g.lastClearFrame[side] == g.frame)
                blast = frame;
            if (chain == 0 && g.chainHits[side] > 1 && g.frame - g.lastClearFrame[side] == QuietChainFrames / 2)
                chain = frame;
        }
    }
    for (uint32_t frame : {blast, chain, replay.frameCount > 700 ? replay.frameCount - 700 : 0u}) {
        if (frame > 0)
            frames.push_back(frame);
    }
    return frames;
}

constexpr uint32_t RunOnFrames = 600;

// The original and a copy restored into another Game, on this thread or another,
// run on side by side: equal worlds after every frame.
void ExpectCopiesRunOnAsTheOriginal(bool copyOnAnotherThread)
{
    for (const std::string& path : GoldenReplayPaths()) {
        const Replay replay = ReadGolden(path);
        for (uint32_t copyFrame : CopyFrames(replay)) {
            SCOPED_TRACE(path + " from frame " + std::to_string(copyFrame));
            Player original(replay);
            for (uint32_t frame = 1; frame <= copyFrame; ++frame)
                original.game.Update();
            MatchCopy copy;
            ASSERT_TRUE(SaveMatch(original.game, copy));
            const FrameReader at = original.reader;
            const uint32_t frames = std::min(RunOnFrames, replay.frameCount - copyFrame);
            std::vector<uint64_t> copyHashes;
            const auto runCopy = [&] {
                Player copied(replay, at, copy);
                for (uint32_t frame = 0; frame < frames; ++frame) {
                    copied.game.Update();
                    copyHashes.push_back(WorldHash(copied.game));
                }
            };
            std::thread other;
            if (copyOnAnotherThread)
                other = std::thread(runCopy);
            else
                runCopy();
            std::vector<uint64_t> originalHashes;
            for (uint32_t frame = 0; frame < frames; ++frame) {
                original.game.Update();
                originalHashes.push_back(WorldHash(original.game));
            }
            if (other.joinable())
                other.join();
            ASSERT_EQ(copyHashes.size(), originalHashes.size());
            for (size_t i = 0; i < frames; ++i)
                ASSERT_EQ(copyHashes[i], originalHashes[i]) << "frame " << copyFrame + 1 + i;
        }
    }
}

TEST(MatchCopies, ACopyRunsOnAsTheOriginal)
{
    ExpectCopiesRunOnAsTheOriginal(false);
}

TEST(MatchCopies, ACopyOnAnotherThreadRunsOnAsTheOriginalGoesOn)
{
    PrepareWorldsForThreads();
    ExpectCopiesRunOnAsTheOriginal(true);
}

// A copy is the match as it was: restored into the very Game it came from after that
// Game ran on, the match runs the same frames again to the same worlds.
TEST(MatchCopies, RestoringTakesAMatchBackToTheCopiedFrame)
{
    const Replay replay = ReadGolden(MIRELUNE_FIXTURES "/replays/two-players.replay");
    Player player(replay);
    for (uint32_t frame = 1; frame <= 700; ++frame)
        player.game.Update();
    MatchCopy copy;
    ASSERT_TRUE(SaveMatch(player.game, copy));
    const FrameReader at = player.reader;
    std::vector<uint64_t> first;
    for (int i = 0; i < 300; ++i) {
        player.game.Update();
        first.push_back(WorldHash(player.game));
    }
    RestoreMatch(player.game, copy);
    player.reader = at;
    EXPECT_EQ(player.game.frame, copy.record.frame);
    for (int i = 0; i < 300; ++i) {
        player.game.Update();
        ASSERT_EQ(WorldHash(player.game), first[i]) << "frame " << 701 + i;
    }
}

}  // namespace
