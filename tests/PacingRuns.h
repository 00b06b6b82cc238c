// The frame pacing on a simulated clock and display: the tests hold it to 60
// frames per second and the benchmark prints the same runs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/Base.h"

// How a swap with vsync on behaves.
enum class SwapKind {
    Blocks,         // returns at the next retrace
    QueuesOne,      // returns at once while no frame waits to be shown, else when it is shown
    ReturnsAtOnce,  // never waits (a minimised window, a virtual display)
};

// From `from` seconds on, the window's display is this one.
struct DisplayPhase {
    double from;
    int32_t index;
    int32_t refreshHz;
    SwapKind swap;
    bool vsyncOffered;
};

struct PacingCase {
    const char* name;
    std::vector<DisplayPhase> phases;  // by time, the first from 0
    double stallAt;                    // the frame that starts after this takes 100 ms; below 0 none
    // What the tests hold the run to:
    std::optional<bool> vsyncPaces;    // the choice at the end, where the case settles on one
    uint32_t busiestSecond;            // the most frames within any one second
};

// The cases of the tests and the benchmark.
const std::vector<PacingCase>& PacingCases();

struct PacingRun {
    std::vector<double> swaps;  // when each frame's swap returned, seconds
    PacingRecord pacing;        // as the run left it
};

// Frames of 3 ms of work each, paced by FrameWait, for the given seconds; the run
// starts `start` seconds into the display's retraces (the phases and the switches
// of the case count from 0).
PacingRun RunPacing(const PacingCase& c, double seconds, double start = 0.0);
// Frames per second over the whole run.
double LogicalRate(const PacingRun& run, double seconds);
// The shortest time between two swaps from the given second on.
double ShortestInterval(const PacingRun& run, double from);
// The most frames within any one second of the run.
uint32_t BusiestSecond(const PacingRun& run);
