// Frame pacing: how long each frame waits before its buffer swap. The decision
// is kept apart from the clock and the display, so that it runs as well on a
// simulated display as on the real one.
#pragma once

#include <cstdint>

// The game counts time in frames of a sixtieth of a second.
constexpr double FramePeriod = 1.0 / 60.0;

// The display as the window sees it, read again before every frame.
struct DisplayRecord {
    int32_t index;      // the display the window is on
    int32_t refreshHz;  // 0 when unknown
    bool vsyncOffered;  // the context accepts a swap interval of 1; then vsync stays on
};

// The pacing of one window: made with the first frame, kept until exit.
struct PacingRecord {
    bool vsyncPaces = false;                  // the swaps wait for a 60 Hz display; the timer only watches
    DisplayRecord display = {-1, -1, false};  // what the choice was made for
    double nextFrame = -1.0;                  // earliest swap of the next frame, seconds; below 0 none yet
    uint32_t judgedFrames = 0;                // frames watched since vsync was trusted
    double judgedWait = 0.0;                  // the timer's waits among them, seconds
    uint32_t timerFrames = 0;                 // frames on the timer since vsync was last tried
};

// Called right before each swap with the clock in seconds: how long to wait
// before swapping. The timer bounds the frames to 60 per second in every case;
// where vsync paces a 60 Hz display it only watches. The choice is made again
// when the display or its rate changes, when the swaps stop waiting for the
// display, and now and then on the timer to see whether vsync paces again.
double FrameWait(PacingRecord& pacing, const DisplayRecord& display, double now);
