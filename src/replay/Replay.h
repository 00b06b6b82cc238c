// Replays: a recorded match as a file (written whole or not at all, read
// defensively), checked by running it again headless, or watched in the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/Game.h"

constexpr uint16_t ReplayFormatVersion = 1;
// A longer recording is cut there: about four and a half hours at 60 frames a second.
constexpr uint32_t MaxReplayFrames = 1000000;
// Files beyond this many in the replays folder go, oldest first.
constexpr size_t KeptReplays = 100;

struct Replay {
    std::string programVersion;
    uint32_t buildId = 0;
    MatchStart start;
    uint32_t frameCount = 0;
    std::vector<uint8_t> inputs;  // the frames, encoded; FrameReader takes them apart
    std::vector<uint64_t> hashes; // the world after frames 60, 120, ...
    MatchResult result;
};

// This build: a replay recorded by another (another compiler, version or rules
// revision may compute another world) is refused.
uint32_t ThisBuildId();
const char* ProgramVersion();

// The whole file for a finished recording.
std::vector<uint8_t> EncodeReplay(const MatchLog& log, const MatchResult& result);
// Stamps this build's id and a fresh checksum on a replay's bytes, as if this build
// had written them (the fuzzer's inputs reach past the checks so).
void SealReplay(std::vector<uint8_t>& bytes);
// False, with a one-line reason, for anything but a whole, undamaged replay of this
// format and build; every frame is checked, nothing is allocated beyond the input's size.
bool DecodeReplay(const uint8_t* bytes, size_t size, Replay& replay, std::string& error);
bool ReadReplayFile(const std::string& path, Replay& replay, std::string& error);

// The recorded frames one after another.
struct FrameReader {
    const Replay* replay = nullptr;
    size_t offset = 0;      // into replay->inputs
    uint32_t index = 0;     // frames taken so far
    uint32_t runLeft = 0;   // frames still to repeat unchanged
    uint32_t clockSteps[3] = {0, 0, 0};  // the last three clock steps, oldest first
    FrameInput previous;
};
FrameReader ReadFrames(const Replay& replay);
// The next frame; false after the last one, or at a damaged one.
bool NextFrame(FrameReader& reader, FrameInput& frame);

// ---------------------------------------------------------------------------
// Running a replay again.

struct Verdict {
    bool agrees = false;
    uint32_t divergedAt = 0;  // the first frame whose hash or result differs
    MatchResult result;       // as the run came out
};

// Sets a Game up to replay (before its Init): its start, its frames, no records.
void ScriptGame(Game& game, const Replay& replay, FrameReader& reader);
// Runs the replay headless, without a window or audio device, and compares.
Verdict VerifyReplay(const Replay& replay);
// `--verify`: one line per file on out; 0 when all agree, 1 when one diverged, 2
// when one could not be read.
int VerifyReplayFiles(const std::vector<std::string>& paths, FILE* out);
// One line for a result: frames, outcome, score.
std::string DescribeResult(const MatchResult& result);

// ---------------------------------------------------------------------------
// Saving live matches.

// Where the replays go: replays/ beside score.dat (the player's data folder when installed).
std::string ReplayFolder();
// The MatchRecorded hook of the real program: the file is written on a thread of its
// own (temporary file, then rename), and the folder keeps the newest KeptReplays.
void SaveMatchReplay(const MatchLog& log, const MatchResult& result);
// Waits for the files still being written (at exit, and for tests).
void FinishReplayWrites();
// Writes the bytes whole or not at all; false when the file could not be written.
bool WriteReplayFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Keeps the newest files of the folder; leftovers of interrupted writes go too.
void PruneReplays(const std::string& folder, size_t keep);

// ---------------------------------------------------------------------------
// Watching a replay: a scene of its own.

// Loads the file for the next ReplayScene; false with the reason.
bool PrepareReplayScene(const std::string& path, std::string& error);
// The scene the factory builds for ReplayScene.
std::unique_ptr<Scene> CreateReplayScene();
