// The pacing decision, free of SDL: the render binding feeds it the clock and
// the display and waits as it says.
#include "base/Base.h"

#include <algorithm>

namespace {

// How late a frame may be and still be made up by the next ones. On the timer
// a frame's worth is made up, so that a busy machine keeps the count; anything
// later, a stall, is let go rather than owed. With trusted vsync the swaps
// cannot run ahead anyway, and a small allowance keeps the burst short when
// they suddenly stop waiting.
constexpr double TimerCatchUp = FramePeriod;
constexpr double VsyncCatchUp = FramePeriod / 4;
// Trusted vsync swaps may come up to two frames ahead of the timer's count, so
// that the timer does not hold swaps that wait for the display anyway, whatever
// the phase of the two, also where a driver queues a frame and the first swap
// returns at once; the count still allows 60 frames a second.
constexpr double VsyncLead = 2 * FramePeriod;
// Trusted vsync is judged over this many frames: swaps that wait for the
// display leave the timer (almost) nothing to wait for.
constexpr uint32_t JudgedFrames = 30;
constexpr double MostWaitPerFrame = 0.002;
// Ten seconds on the timer, and vsync is tried again where it may pace.
constexpr uint32_t RetryFrames = 600;

bool MayPace(const DisplayRecord& display)
{
    return display.vsyncOffered && display.refreshHz >= 59 && display.refreshHz <= 61;
}

bool SameDisplay(const DisplayRecord& a, const DisplayRecord& b)
{
    return a.index == b.index && a.refreshHz == b.refreshHz && a.vsyncOffered == b.vsyncOffered;
}

void Choose(PacingRecord& pacing, const DisplayRecord& display)
{
    pacing.display = display;
    pacing.vsyncPaces = MayPace(display);
    pacing.judgedFrames = 0;
    pacing.judgedWait = 0.0;
    pacing.timerFrames = 0;
}

void Judge(PacingRecord& pacing, double wait)
{
    if (!pacing.vsyncPaces) {
        if (++pacing.timerFrames >= RetryFrames)
            Choose(pacing, pacing.display);
        return;
    }
    pacing.judgedWait += wait;
    if (++pacing.judgedFrames < JudgedFrames)
        return;
    if (pacing.judgedWait > MostWaitPerFrame * JudgedFrames)
        pacing.vsyncPaces = false;
    pacing.judgedFrames = 0;
    pacing.judgedWait = 0.0;
}

}  // namespace

double FrameWait(PacingRecord& pacing, const DisplayRecord& display, double now)
{
    if (!SameDisplay(pacing.display, display))
        Choose(pacing, display);
    if (pacing.nextFrame < 0)
        pacing.nextFrame = now;
    pacing.nextFrame = std::max(pacing.nextFrame, now - (pacing.vsyncPaces ? VsyncCatchUp : TimerCatchUp));
    const double lead = pacing.vsyncPaces ? VsyncLead : 0.0;
    const double wait = std::max(0.0, pacing.nextFrame - lead - now);
    pacing.nextFrame += FramePeriod;
    Judge(pacing, wait);
    return wait;
}
