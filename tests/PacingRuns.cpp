// A display with retraces on a fixed grid and a swap that blocks, queues or
// returns at once; the frame's work takes fixed time.
#include "PacingRuns.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double WorkSeconds = 0.003;
constexpr double StallSeconds = 0.1;

const DisplayPhase& PhaseAt(const PacingCase& c, double t)
{
    const DisplayPhase* phase = &c.phases.front();
    for (const DisplayPhase& p : c.phases) {
        if (p.from <= t)
            phase = &p;
    }
    return *phase;
}

// The first retrace at or after t, and the first strictly after it.
double RetraceFrom(double t, int32_t hz)
{
    return std::ceil(t * hz - 1e-9) / hz;
}

double RetraceAfter(double t, int32_t hz)
{
    return (std::floor(t * hz + 1e-9) + 1) / hz;
}

// When the swap made at t returns; shown is when the last queued frame reaches the screen.
double Swap(const DisplayPhase& display, double t, double& shown)
{
    if (!display.vsyncOffered || display.swap == SwapKind::ReturnsAtOnce)
        return t;
    if (display.swap == SwapKind::Blocks)
        return RetraceFrom(t, display.refreshHz);
    if (shown > t)
        t = shown;
    shown = RetraceAfter(t, display.refreshHz);
    return t;
}

DisplayPhase Steady(int32_t hz, SwapKind swap)
{
    return {0.0, 0, hz, swap, true};
}

}  // namespace

// Vsync is trusted only where its swaps pace a 60 Hz display. At most one late
// frame's worth is made up, never a stall. Trusted swaps may run two frames ahead
// of the timer, so up to three slip through when they stop waiting, and two each
// time vsync is tried again on swaps that never wait.
const std::vector<PacingCase>& PacingCases()
{
    static const std::vector<PacingCase> cases = {
        {"blocking at 60 Hz", {Steady(60, SwapKind::Blocks)}, -1, true, 61},
        {"blocking at 75 Hz", {Steady(75, SwapKind::Blocks)}, -1, false, 61},
        {"blocking at 144 Hz", {Steady(144, SwapKind::Blocks)}, -1, false, 61},
        {"swap not blocking", {Steady(60, SwapKind::ReturnsAtOnce)}, -1, std::nullopt, 62},
        {"driver queues one frame", {Steady(60, SwapKind::QueuesOne)}, -1, true, 61},
        {"100 ms stall at 60 Hz", {Steady(60, SwapKind::Blocks)}, 5.0, true, 61},
        {"60 Hz, then 144 Hz", {Steady(60, SwapKind::Blocks), {5.0, 1, 144, SwapKind::Blocks, true}}, -1, false, 61},
        {"60 Hz, then swaps stop blocking",
         {Steady(60, SwapKind::Blocks), {5.0, 0, 60, SwapKind::ReturnsAtOnce, true}}, -1, false, 63},
        {"vsync refused", {{0.0, 0, 60, SwapKind::Blocks, false}}, -1, false, 61},
        {"100 ms stall, vsync refused", {{0.0, 0, 60, SwapKind::Blocks, false}}, 5.0, false, 61},
    };
    return cases;
}

PacingRun RunPacing(const PacingCase& c, double seconds, double start)
{
    PacingRun run;
    double t = start;
    double shown = 0.0;
    bool stalled = c.stallAt < 0;
    while (t < start + seconds) {
        const bool stall = !stalled && t - start >= c.stallAt;
        stalled = stalled || stall;
        t += stall ? StallSeconds : WorkSeconds;
        const DisplayPhase& display = PhaseAt(c, t - start);
        t += FrameWait(run.pacing, {display.index, display.refreshHz, display.vsyncOffered}, t);
        t = Swap(display, t, shown);
        run.swaps.push_back(t);
    }
    return run;
}

double LogicalRate(const PacingRun& run, double seconds)
{
    return run.swaps.size() / seconds;
}

uint32_t BusiestSecond(const PacingRun& run)
{
    size_t most = 0;
    size_t first = 0;
    for (size_t last = 0; last < run.swaps.size(); ++last) {
        while (run.swaps[last] - run.swaps[first] > 1.0 - 1e-6)  // 61 swaps a frame apart span a second
            ++first;
        most = std::max(most, last - first + 1);
    }
    return static_cast<uint32_t>(most);
}

double ShortestInterval(const PacingRun& run, double from)
{
    double shortest = 1.0;
    for (size_t i = 1; i < run.swaps.size(); ++i) {
        if (run.swaps[i - 1] >= from)
            shortest = std::min(shortest, run.swaps[i] - run.swaps[i - 1]);
    }
    return shortest;
}
