// Two lockstep schedules joined by a simulated link (delay, jitter, loss,
// duplicates, reordering), one tick a frame: the tests check that both sides run
// the same frames, the benchmark prints the stalls and the bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "net/Net.h"

struct LinkConditions {
    uint32_t roundTripMs = 0;
    uint32_t jitterMs = 0;      // each packet's delay grows by up to this much
    uint32_t lossPercent = 0;
    uint32_t duplicatePercent = 0;
    uint32_t seed = 1;
    int32_t dropOnly = -1;      // >= 0: no random loss, only the host's packet of this tick is lost
};

struct LockstepRun {
    std::vector<FrameInput> frames[2];  // as each side ran them
    uint32_t stalledTicks[2] = {0, 0};  // ticks after the first frame in which a side could not run one
    uint64_t bytesSent[2] = {0, 0};      // the packets' own bytes
    uint64_t datagramsSent[2] = {0, 0};  // one for each packet sent, lost ones included
    uint32_t malformed[2] = {0, 0};
    uint32_t delay = 0;
};

// Runs ticks ticks; each side's input is a function of the frame (held keys, and a
// pause event now and then).
LockstepRun RunLockstep(const LinkConditions& link, uint32_t ticks);
