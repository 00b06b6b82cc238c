// A rated match as its two machines would record it, played by the rules alone:
// the lobby's seed, both names, each side's keys changing every few frames. The
// ladder's tests upload it, the benchmark has the server verify it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/Game.h"

struct RatedRecording {
    std::vector<uint8_t> replay;  // sealed, as the game uploads it; empty when nothing was recorded
    MatchResult result;
};
// At most frames frames, or until the match shows its results; keysSeed chooses the keys.
RatedRecording PlayRatedMatch(uint32_t seed, const std::array<std::string, 2>& names, uint32_t frames,
                              uint32_t keysSeed);
