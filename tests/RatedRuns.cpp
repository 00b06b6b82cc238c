/*
 * Plays one versus match from the lobby's seed with seeded random keys, catching what it records
 * through the MatchRecorded hook. PlayRatedMatch points the hook at Keep for the match and
 * restores it afterwards. Keep encodes and seals each replay and stores it with the result. The
 * first stored recording is returned.
 */
#include "RatedRuns.h"

#include <random>

#include "net/Net.h"

namespace {

// Cleared at the start of each match and filled only by Keep while the hook points at it.
std::vector<RatedRecording> recordings;

void Keep(const MatchLog& log, const MatchResult& result)
{
    std::vector<uint8_t> replay = EncodeReplay(log, result);
    SealReplay(replay);
    recordings.push_back({std::move(replay), result});
}

// The keys held: a new choice every six frames, each side its own.
FrameInput FrameOf(std::mt19937& keys, const Game& game, uint32_t frame)
{
    FrameInput input;
    input.clock = FrameClock(frame);
    for (int side = 0; side < 2; ++side) {
        // Drawn on every frame for both sides, even when unused, so the keys depend only on
        // keysSeed and the frame number.
        const uint8_t chosen = static_cast<uint8_t>(keys() % 32);
        const uint8_t held = game.log.frames.empty() ? 0 : game.log.frames.back().players[side].held;
        input.players[side].held = frame % 6 == 0 ? chosen : held;
    }
    if (frame == 1) {  // past the opening
        InputEvent next;
        next.meaning = MeansNext;
        input.events.push_back(next);
    }
    return input;
}

}  // namespace

RatedRecording PlayRatedMatch(uint32_t seed, const std::array<std::string, 2>& names, uint32_t frames,
                              uint32_t keysSeed)
{
    recordings.clear();
    auto* const before = MatchRecorded;
    MatchRecorded = Keep;
    {
        Game game;
        game.scriptedStart = OnlineMatchStart(seed, GameSettings.iterations);
        StartGame(game, VersusMode, LiveStart{});
        game.log.names = names;
        std::mt19937 keys(keysSeed);
        for (uint32_t frame = 0; frame < frames && !game.resultsShown; ++frame)
            StepGame(game, FrameOf(keys, game, frame));
        FinishMatch(game);
    }
    // Restored only after the block, so the Game is gone before the hook changes back.
    MatchRecorded = before;
    // An empty RatedRecording when the match recorded nothing.
    return recordings.empty() ? RatedRecording{} : recordings.front();
}
