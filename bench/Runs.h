// The benchmark's runs of the game: a peak-load match in the real window, a whole
// demo match without a device, and the real program started as a player starts it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/Game.h"
#include "play/Play.h"

// ---------------------------------------------------------------------------
// In this process, on the game's library.

// One frame of the peak-load match: wall-clock seconds of each part.
struct PeakFrame {
    double update;     // PlayScene::Update, the physics step included
    double step;       // the b2World::Step called inside that Update
    double callbacks;  // the game's contact callback inside that Step; timed on odd frames only
    double draw;       // PlayScene::Draw less the time spent in the buffer swap
    double driver;     // the GL draws, uploads, clears and blit inside that Draw
    double swap;       // SDL_GL_SwapWindow inside Draw
    bool callbacksTimed;
    uint32_t drawCalls;
    uint32_t lines;
    uint32_t sprites;
    uint32_t blocks;
    uint32_t sparks;   // drawn in this frame
    float fill[2];
    bool chainRunning;
    bool copied;         // every tenth frame, after its timed parts, the match is copied:
    double saveCopy;     // SaveMatch
    double restoreCopy;  // RestoreMatch into another Game
    size_t copyBytes;    // the world's bytes in the copy
};

// Both fields held near 80 %, both pieces steered by their keys into the piles,
// chains running; needs LoadSettings to have run in the run directory. The frames
// after a warm-up are returned.
std::vector<PeakFrame> RunPeakLoad(uint32_t frames);

struct HeadlessRun {
    uint32_t frames;
    double seconds;
};
// A whole demo match through the scene switch and the frame of the real loop
// (StepScene, Draw) with no device, no sound and no pacing; the clock seam
// advances one sixtieth of a second per frame, as the match would see it played.
HeadlessRun RunHeadlessDemoMatch(uint32_t frameLimit);

// VerifyReplay on one replay.
struct VerifyFigures {
    std::string name;
    std::string failure;      // why the file could not be read; empty when it ran
    uint32_t frames = 0;
    bool agrees = false;
    double framesPerSecond = 0.0;
    double overPhysics = 0.0;  // its time over the time of the b2World::Step calls it made
};

struct ReplayFigures {
    std::vector<MatchResult> played;    // each match as it ended
    uint32_t frames;                    // of all of them
    double bytesPerMinute;              // their replay files per minute of play
    std::vector<VerifyFigures> verify;  // each played match, then each golden replay
    uint32_t workers;                   // one per core
    double verifySpeedUp;               // --verify of several files on workers threads over one
    double handOverSeconds;             // the part of the first one's finishing frame that hands it to the disk
};
// Versus matches played to their ends on both players' keys, then VerifyReplay on
// each and on each of the given replay files.
ReplayFigures MeasureReplays(uint32_t matches, const std::vector<std::string>& goldenReplays);

// The lobby server's check of a rated match's replay (bench/RatedVerifyRuns.cpp).
struct RatedVerifyFigures {
    std::string failure;        // why nothing could be measured; empty when it ran
    uint32_t frames = 0;        // of the finished match checked
    bool verified = false;
    double overPhysics = 0.0;   // CheckUpload's time over the b2World::Step calls it made
    double overRules = 0.0;     // over the same frames through the rules alone
    uint32_t workers = 0;       // one per core
    double perCoreHour = 0.0;   // matches checked, copies on every core at once
};
RatedVerifyFigures MeasureRatedVerification(uint32_t copies);

// Duels of computer players (RunCpuDuel, as --cpu-duel plays them), seeds 1 to matches.
struct DuelFigures {
    uint8_t left = 0;
    uint8_t right = 0;
    uint32_t matches = 0;
    DuelTally tally;
    double seconds = 0.0;           // wall clock, on every core
    double cpuPerGameSecond = 0.0;  // the process's CPU over the game seconds played
};
std::vector<DuelFigures> MeasureDuels(uint32_t matches);

// Each frame of a demonstration match of strength 5 against 5 on this thread, the
// look-ahead on threads of its own: the match's own CPU and the wall clock of each.
struct LookAheadFrames {
    std::vector<double> cpu;
    std::vector<double> wall;
};
LookAheadFrames MeasureLookAheadFrames(uint32_t seed);

struct WatchFigures {
    uint32_t frames = 0;              // of the busy match played through
    double playThroughSeconds = 0.0;  // headless, keeping its copies
    size_t copies = 0;
    size_t copyBytes = 0;             // what the kept copies take
    std::vector<double> jumpSeconds;  // each jump to a random frame
    size_t listed = 0;                // replays in the folder listed
    double indexingSeconds = 0.0;     // the first listing, which reads every file and writes the index
    std::vector<double> listingSeconds;  // each listing after, from the index
};
// A ten-minute demonstration replay played through as the viewer plays it, then
// jumps to random frames; then a folder of 1000 copies of the golden replays listed.
WatchFigures MeasureWatching(const std::vector<std::string>& goldenReplays);

// ---------------------------------------------------------------------------
// The real program, started as its own process with the present probe preloaded.

struct ProgramRun {
    bool started;
    std::string failure;
    std::vector<int64_t> presents;  // monotonic nanoseconds after each buffer swap returned
    int64_t spawned;                // monotonic nanoseconds just before the process was made
    uint64_t peakResidentKb;        // VmHWM when the last wanted present came
};

// Runs a program in the run directory until it has presented the given number of
// frames, then closes it as the window manager would. Without an argument it is
// the game's own binary; "--first-frame" runs this benchmark's floor below.
ProgramRun RunRealProgram(uint32_t presents, const char* argument = nullptr);

// The floor of the start-up, run as its own process by --first-frame: the
// library's window and graphics device and one frame of lines, without the
// game's fonts, input, sound or menu. What is left is SDL, X and Mesa.
int PresentFirstFrame();

// A line of /proc/PID/status in kB ("VmHWM", "VmRSS"); 0 when it cannot be read.
uint64_t ProcessStatusKb(pid_t pid, const char* field);

// Idle lobby clients on the real mirelune-server (bench/LobbyRuns.cpp).
struct LobbyFigures {
    uint32_t clients = 0;
    uint32_t greeted = 0;     // welcomed by the server
    double seconds = 0.0;     // from the first connect to the last welcome
    uint64_t residentKb = 0;  // the server's VmRSS with all of them idle
    std::string failure;
};
LobbyFigures RunIdleLobbyClients(uint32_t count);

// Matched pairs in this process feeding their matches to the real server as the
// game's players do, and spectators watching them; measured for the given seconds.
struct SpectatorFigures {
    uint32_t matches = 0;
    uint32_t spectators = 0;
    uint32_t started = 0;            // spectators sent their match's start
    double serverUser = 0.0;         // the server's CPU time over the wall clock (1.0: one core)
    double serverSystem = 0.0;
    double framesPerSecond = 0.0;    // frames the spectators received, all together
    double wantedPerSecond = 0.0;    // what the matches played, times their spectators
    std::string failure;
};
SpectatorFigures RunSpectators(uint32_t matches, uint32_t spectators, double seconds);

// Pairs of headless players matched through home routers in network namespaces
// (bench/RouterRuns.cpp): from each pair's match to its first frame, ms.
struct RouterFigures {
    uint32_t pairs = 0;
    std::vector<uint32_t> directMs;   // behind routers that keep ports: one for each pair that went direct
    uint32_t relayedTried = 0;
    std::vector<uint32_t> relayedMs;  // one behind a router with a new port per destination
    std::string failure;              // why nothing could be measured
};
RouterFigures RunRouterMeetings(uint32_t pairs);
// Matched pairs of players in this process playing through the real server,
// each sending what a relayed player sends; measured for the given seconds.
struct RelayFigures {
    uint32_t pairs = 0;
    uint32_t matched = 0;           // players told of their opponent
    double seconds = 0.0;           // measured
    double serverUser = 0.0;        // the server's CPU time in user mode over the wall clock (1.0: one core)
    double serverSystem = 0.0;      // and in the kernel
    double sentPerSecond = 0.0;     // unsequenced packets the players sent
    double wantedPerSecond = 0.0;   // what as many relayed players send: two a tick at 60 ticks a second
    double relayedPerSecond = 0.0;  // relayed packets the players received
    std::string failure;
};
RelayFigures RunRelayedMatches(uint32_t pairs, double seconds);

// The lobby server's store under one ladder's mix of requests (bench/StoreRuns.cpp),
// on SQLite and on PostgreSQL, each for the given seconds.
struct StoreFigures {
    std::string database;
    std::string failure;  // why it could not be measured
    uint64_t requests = 0;
    uint64_t failed = 0;  // of them
    double seconds = 0.0;
};
std::vector<StoreFigures> MeasureStores(double seconds);
