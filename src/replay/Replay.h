// Replays: a recorded match as a file (written whole or not at all, read
// defensively), checked by running it again headless, or watched in the window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "game/Game.h"
#include "play/Play.h"

// ---------------------------------------------------------------------------
// Bytes out and in, little-endian: the replay file and the network's packets.

struct ByteWriter {
    std::vector<uint8_t> bytes;

    void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            U8(v >> (8 * i));
    }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void F32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        U32(bits);
    }
    void Varint(uint32_t v)
    {
        for (; v >= 0x80; v >>= 7)
            U8((v & 0x7F) | 0x80);
        U8(v);
    }
    void Signed(int32_t v) { Varint((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31)); }
    void Text(const std::string& s)
    {
        U8(static_cast<uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
};

// The text with every byte that is not printable ASCII replaced by '?': what a
// file or a packet says is shown so, never with its control sequences.
std::string PrintableText(std::string text);

// Every read past the end gives 0 and leaves ok false for good; texts come out printable.
struct ByteReader {
    const uint8_t* bytes;
    size_t size;
    size_t at = 0;
    bool ok = true;

    uint32_t U8()
    {
        if (at >= size) {
            ok = false;
            return 0;
        }
        return bytes[at++];
    }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= U8() << (8 * i);
        return v;
    }
    uint64_t U64()
    {
        const uint64_t low = U32();
        return low | uint64_t{U32()} << 32;
    }
    float F32()
    {
        const uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    uint32_t Varint()
    {
        uint32_t v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const uint32_t b = U8();
            v |= (b & 0x7F) << shift;
            if ((b & 0x80) == 0)
                return v;
        }
        ok = false;
        return 0;
    }
    int32_t Signed()
    {
        const uint32_t v = Varint();
        return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1)));
    }
    std::string Text()
    {
        const uint32_t length = U8();
        if (size - at < length) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(bytes + at), length);
        at += length;
        return PrintableText(std::move(s));
    }
};

bool SamePlayerInput(const PlayerInput& a, const PlayerInput& b);
// One player's input and the events of one frame, coded as a replay codes them
// whole; the network's packets carry the same. The events' clocks go against frameClock.
void PutSideInput(ByteWriter& w, const PlayerInput& player, const std::vector<InputEvent>& events, uint32_t frameClock);
// False for bytes that do not hold one whole and valid, or for more than maxEvents events.
bool GetSideInput(ByteReader& r, PlayerInput& player, std::vector<InputEvent>& events, uint32_t frameClock,
                  uint32_t maxEvents);

// ---------------------------------------------------------------------------

// Version 2 adds the computer players' strengths to the start; a version 1 replay is
// read as one of the plain computer players. Version 3 adds the players' names after
// the start and each side's longest chain to the result; an older replay has no names
// and its longest chains are not known (0).
constexpr uint16_t ReplayFormatVersion = 3;
constexpr uint16_t FirstVersionWithNames = 3;
constexpr uint16_t OldestReplayFormatVersion = 1;
// A longer recording is cut there: about four and a half hours at 60 frames a second.
constexpr uint32_t MaxReplayFrames = 1000000;
// Files beyond this many in the replays folder go, oldest first.
constexpr size_t KeptReplays = 100;
// A match shorter than this (two seconds) is not worth a file.
constexpr size_t MinReplayFrames = 120;

// A chain counts blocks removed from one field: a result or an index claiming a longer one lies.
constexpr uint32_t MaxChainBlocks = 1000000;
// A player's name as a replay or the index keeps it: at most this many printable characters.
constexpr size_t MaxPlayerNameLength = 12;
// The name as it is written: its bytes that are not printable as '?', cut at the longest.
void PutPlayerName(ByteWriter& w, const std::string& name);
// False for a name longer than MaxPlayerNameLength or with a byte that is not printable.
bool GetPlayerName(ByteReader& r, std::string& name);

struct Replay {
    uint16_t formatVersion = ReplayFormatVersion;  // as the file said
    std::string programVersion;
    uint32_t buildId = 0;
    MatchStart start;
    uint32_t frameCount = 0;
    std::vector<uint8_t> inputs;  // the frames, encoded; FrameReader takes them apart
    std::vector<uint64_t> hashes; // the world after frames 60, 120, ...
    MatchResult result;
    std::array<std::string, 2> names;  // left field, right field; empty when not known
};

// This build: a replay recorded by another (another compiler, version, rules
// revision or physics may compute another world) is refused, and so is a peer.
uint32_t ThisBuildId();
// The physics this build computes: a short fixed simulation of blocks in a box,
// run by the physics library as loaded and by our own arithmetic, hashed.
uint64_t PhysicsFingerprint();
// The id of a build like this one whose physics gave that fingerprint.
uint32_t BuildIdWith(uint64_t physics);
const char* ProgramVersion();

// The whole file for a finished recording.
std::vector<uint8_t> EncodeReplay(const MatchLog& log, const MatchResult& result);
// Stamps a build's id and a fresh checksum on a replay's bytes, as if that build
// had written them (the fuzzer's inputs reach past the checks so).
void SealReplay(std::vector<uint8_t>& bytes, uint32_t buildId = ThisBuildId());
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

// Sets a Game scene up to replay (before its Init): its start, its frames, no records.
void ScriptGame(PlayScene& scene, const Replay& replay, FrameReader& reader);
// Runs the replay headless, without a window or audio device, and compares.
Verdict VerifyReplay(const Replay& replay);
// `--verify`: one line per file on out, in the order given; 0 when all agree, 1 when
// one diverged, 2 when one could not be read. The files are run on this many threads.
int VerifyReplayFiles(const std::vector<std::string>& paths, FILE* out, uint32_t workers);
// One line for a result: frames, outcome, score.
std::string DescribeResult(const MatchResult& result);

// ---------------------------------------------------------------------------
// Moving through a replay: a Game playing its frames, taken to any frame. Copies
// of the match are kept as it passes every CopyInterval frames, so a jump to a frame
// already passed restores the nearest copy before it and runs on from there headless.

constexpr uint32_t CopyInterval = 5 * FramesPerSecond;
// The copies of a long replay take at most this much: beyond it, every other one goes
// and the interval doubles (a ten-minute busy match takes about 50 MB at the start's).
constexpr size_t MaxKeptCopyBytes = size_t{96} << 20;

// The match after `at` frames, with the reader that gives the frames after it. A
// restart inside the replay draws the next match's seed from the match's own stream
// (StartNewMatch), which the copy holds.
struct KeptCopy {
    uint32_t at = 0;
    MatchCopy match;
    FrameReader reader;
};

// The copies kept of one replay's match, in frame order. A world that outgrew its
// arena is not copied: a jump then runs on from an earlier copy.
struct ReplayTimeline {
    std::vector<KeptCopy> copies;
    uint32_t interval = CopyInterval;
    size_t byteBudget = MaxKeptCopyBytes;
};

// Keeps a copy when the reader stands on a multiple of the interval not kept yet
// (frame 0 included: the scene that starts a timeline keeps its start so).
void KeepCopyIfDue(ReplayTimeline& timeline, const Game& game, const FrameReader& reader);
// One recorded frame, headless: the rules' report is dropped. False after the last frame.
bool StepRecordedFrame(Game& game, FrameReader& reader);
// Takes the match towards frame target (frames taken): first back to the nearest
// kept copy when the target lies behind or a copy lies nearer, then at most
// maxFrames frames forward, keeping copies on the way. Returns the frames still to
// run; 0 when the match stands at the target (or at the replay's end before it).
uint32_t SeekReplay(ReplayTimeline& timeline, Game& game, FrameReader& reader, uint32_t target, uint32_t maxFrames);
// The bytes the kept copies hold.
size_t KeptCopyBytes(const ReplayTimeline& timeline);
// Whether the players may take a replay of the mode over: a match played on one machine.
bool CanTakeOver(GameMode mode);
// Makes the Game, standing after framesTaken of the replay's frames, a live match whose
// recording is the replay's start and those frames and hashes: from the next frame on
// it records what it is given, and a RETRY deals from a fresh seed. The Game scene's
// own source of frames is its holder's to change.
void TakeOverReplay(Game& game, const Replay& replay, uint32_t framesTaken);

// ---------------------------------------------------------------------------
// Saving live matches.

// Where the replays go: replays/ beside score.dat (the player's data folder when installed).
std::string ReplayFolder();
// The MatchRecorded hook of the real program: the file is written on a thread of its
// own (temporary file, then rename), and the folder keeps the newest KeptReplays.
// The demonstration's go to the folder's demo/, which keeps its own newest KeptReplays.
void SaveMatchReplay(const MatchLog& log, const MatchResult& result);
// Waits for the files still being written (at exit, and for tests).
void FinishReplayWrites();
// Writes the bytes whole or not at all; false when the file could not be written.
bool WriteReplayFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Keeps the newest files of the folder besides the kept ones, which never go;
// leftovers of interrupted writes go too.
void PruneReplays(const std::string& folder, size_t keep);
// While an online session lives, what it saves is pruned among its own files only,
// the newest KeptReplays kept: a peer's restarts cannot erase the player's other
// replays. Sessions may overlap (the tests run both sides in one process).
struct SessionReplays {
    SessionReplays();
    SessionReplays(const SessionReplays&);
    SessionReplays& operator=(const SessionReplays&) = default;
    ~SessionReplays();
};

// ---------------------------------------------------------------------------
// The saved matches as the REPLAYS screen lists them: read from a small index
// beside them (replays/index.dat), each file read again only when the index is
// missing, damaged or does not know it as it is now.

// A kept replay's name ends so; pruning never takes one.
constexpr const char* KeptReplayEnding = "-kept.replay";
constexpr const char* ReplayIndexName = "index.dat";
// An index claiming more entries than this, or a folder holding more, is cut there.
constexpr uint32_t MaxListedReplays = 100000;

struct ReplayEntry {
    std::string file;       // its name in the folder
    uint64_t size = 0;      // size and time as the index last saw them: a change means read again
    int64_t modified = 0;
    bool readable = false;  // false: damaged, of another build or not a replay; listed all the same
    std::string trouble;    // why not, in one line
    GameMode mode = VersusMode;
    bool cpuControlled[2] = {false, false};
    MatchResult result;
    std::array<std::string, 2> names;  // an online match's players, left and right; empty when not known
};

bool IsKeptReplay(const std::string& file);
// The folder's replays, newest first (by their names, which begin with the date and
// time; others after them); the index is written again when it was not up to date.
std::vector<ReplayEntry> ListReplays(const std::string& folder);
std::vector<uint8_t> EncodeReplayIndex(const std::vector<ReplayEntry>& entries);
// False for anything but a whole index of this format; every count and text bounded.
bool DecodeReplayIndex(const uint8_t* bytes, size_t size, std::vector<ReplayEntry>& entries);
// Marks the replay kept (or no longer) by its name; false when it could not be renamed.
bool SetReplayKept(const std::string& folder, ReplayEntry& entry, bool kept);
bool DeleteReplay(const std::string& folder, const ReplayEntry& entry);
// "2026-12-12 16:15:30" from a replay's name, or "" for a name not made by the game.
std::string WhenOfReplay(const std::string& file);
// "VERSUS", "VS COM", "SURVIVAL", ...
const char* ModeCaption(GameMode mode);
// Frames as minutes and seconds: "2:05".
std::string PlayingTime(uint64_t frames);

// What the saved matches add up to, per mode.
struct ModeStatistics {
    uint32_t matches = 0;
    uint32_t wins = 0;    // the left player's: the human's against the computer
    uint32_t losses = 0;
    uint64_t framesPlayed = 0;
    uint32_t bestScore = 0;
    int32_t bestLevel = 0;
    uint32_t longestChain = 0;  // blocks, of the sides the players steered (both in a demonstration)
};
struct ReplayStatistics {
    ModeStatistics modes[GameModeCount];
};
// The readable replays' results; the unreadable ones count for nothing.
ReplayStatistics StatisticsOf(const std::vector<ReplayEntry>& entries);
// The players as a line of the list: an online match's names, left first ("ANNA VS BO"),
// else "1P VS 2P", "1P VS COM", "COM VS COM" or "1P".
std::string PlayersCaption(const ReplayEntry& entry);
// The result as a line of the list: "WON", "RIGHT WON", "SCORE 1200 LEVEL 3".
std::string ResultCaption(const ReplayEntry& entry);

// ---------------------------------------------------------------------------
// Watching a replay: a scene of its own.

// Loads the file for the next ReplayScene; false with the reason.
bool PrepareReplayScene(const std::string& path, std::string& error);
// ReplayScene's Init argument: where Escape goes back to. Opened otherwise (`--replay`),
// Escape ends the run.
constexpr int32_t ViewerFromBrowser = 1;
// Opened from the archive's screens: Escape goes back to their list.
constexpr int32_t ViewerFromBoard = 2;
// The REPLAYS screen the factory builds for ReplayBrowserScene: the folder's replays
// newest first, page by page; NEXT watches, K keeps, Delete deletes (asking once),
// Tab shows the statistics, Escape (a pad's B) goes back to the title menu.
std::unique_ptr<Scene> CreateReplayBrowser(const std::string& folder);
// The scene the factory builds for ReplayScene.
std::unique_ptr<Scene> CreateReplayScene();
// The match a scene made by CreateReplayScene plays, once it has run Init, and the
// recorded frames it has taken.
const PlayScene& GameOfReplayScene(const Scene& viewer);
uint32_t FramesTakenInReplayScene(const Scene& viewer);
