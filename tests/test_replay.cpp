// Replays: matches played from live inputs are recorded, written, read back and
// run again to the same world; damaged files are refused or found out; the golden
// replays of tests/fixtures/replays still come out as recorded.
//
// To record the golden replays again after an intended change of the rules:
//   MIRELUNE_RECORD_GOLDEN=1 build/test_replay --gtest_filter='GoldenReplays.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ScratchDirectory.h"
#include "game/Game.h"
#include "play/Play.h"
#include "Messages.h"
#include "input/Input.h"
#include "replay/Replay.h"
#include "shell/Shell.h"

namespace {

constexpr uintptr_t KeyM = 0x4D;

// The clock: 60 frames a second with a millisecond of jitter now and then, as a
// real display gives.
uint32_t testNow = 0;
uint32_t TestClock()
{
    return testNow;
}

struct Recorded {
    MatchLog log;
    MatchResult result;
};
std::vector<Recorded> recordings;

void KeepRecording(const MatchLog& log, const MatchResult& result)
{
    recordings.push_back({log, result});
}

// What a scenario does before a frame: keys held or let go, messages sent.
using Script = std::function<void(PlayScene& game, uint32_t frame)>;

struct Scenario {
    const char* name;
    GameMode mode;
    uint32_t frames;  // at most; a scenario may end earlier by leaving
    Script script;
};

void Key(PlayScene& game, uintptr_t code)
{
    game.HandleMessage(nullptr, WM_KEYDOWN, code, 1);
}

void Hold(int32_t key, bool down)
{
    SetKeyDown(key, down);
}

void Stick(PlayScene& game, int32_t joystick, int32_t x, int32_t y)
{
    game.HandleMessage(nullptr, WM_USER, joystick, StickParam(x, y));
}

// Player 1 on the keys, diving left and right and taking pieces; player 2 on the
// mouse, aiming across its field; a stick for player 2 as well.
void TwoPlayerScript(PlayScene& game, uint32_t frame)
{
    const uint32_t phase = frame % 240;
    Hold('A', phase < 60);
    Hold('D', phase >= 120 && phase < 180);
    Hold('S', phase % 90 < 30);
    Hold(VK_SPACE, phase == 200);
    SetCursorClientPosition(420 + static_cast<int32_t>(frame * 7 % 300), 200 + static_cast<int32_t>(frame * 3 % 350));
    Hold(VK_LBUTTON, frame % 150 < 100);
    Hold(VK_RBUTTON, frame % 300 == 299);
    if (frame % 150 == 0)
        game.HandleMessage(nullptr, WM_LBUTTONDOWN, 0, 0);
    if (frame % 5 == 0)
        Stick(game, 0, static_cast<int32_t>(frame % 2000) - 1000, 300);
    if (frame == 700)
        game.HandleMessage(nullptr, WM_KEYDOWN, 4, JoystickFlag | 0);  // the stick's NEXT button
}

// Pauses, moves through the pause menu, continues, then restarts with F1.
void CommandsScript(PlayScene& game, uint32_t frame)
{
    Hold('D', frame % 100 < 50);
    if (frame == 400)
        Key(game, VK_F2);
    if (frame == 450)
        Key(game, 'S');  // the menu's DOWN: "RETRY"
    if (frame == 480)
        Key(game, 'W');  // back up to "CONTINUE"
    if (frame == 500)
        Key(game, VK_SPACE);  // confirm: continue
    if (frame == 600)
        Key(game, VK_F1);
}

// Plays the first pieces quickly, then lets the field fill up.
void SurvivalScript(PlayScene& game, uint32_t frame)
{
    Hold('A', frame % 200 < 40);
    Hold('S', frame % 50 < 25);
    Hold(VK_SPACE, frame % 40 == 0);
    (void)game;
}

void Idle(PlayScene&, uint32_t) {}

const Scenario Scenarios[] = {
    {"demonstration", DemoMode, 30000, Idle},
    {"two-players", VersusMode, 1500, TwoPlayerScript},
    {"survival", SurvivalMode, 20000, SurvivalScript},
    {"commands", VersusMode, 900, CommandsScript},
};

class ReplayTest : public testing::Test {
protected:
    void SetUp() override
    {
        GameSettings = DefaultGameSettings();
        GameSettings.controllerMode[1] = -2;  // player 2 on the mouse ...
        ClearKeyStates();
        ClockSource = TestClock;
        MatchRecorded = KeepRecording;
        recordings.clear();
        SeedRandom(20261212);
    }
    void TearDown() override
    {
        MatchRecorded = nullptr;
        ClockSource = nullptr;
        ClearKeyStates();
        GameSettings = DefaultGameSettings();
    }

    // Plays the scenario from live inputs until its first recording is finished.
    Recorded Play(const Scenario& scenario)
    {
        {
            PlayScene game;
            game.Init(scenario.mode);
            for (uint32_t frame = 1; frame <= scenario.frames && recordings.empty(); ++frame) {
                testNow += frame % 3 == 0 ? 16 : (frame % 97 == 0 ? 18 : 17);
                scenario.script(game, frame);
                game.Update();
            }
        }
        EXPECT_FALSE(recordings.empty());
        return recordings.empty() ? Recorded{} : recordings.front();
    }

    ScratchDirectory scratch{"mirelune-replay"};
};

Replay Decoded(const Recorded& recorded)
{
    const std::vector<uint8_t> bytes = EncodeReplay(recorded.log, recorded.result);
    Replay replay;
    std::string error;
    EXPECT_TRUE(DecodeReplay(bytes.data(), bytes.size(), replay, error)) << error;
    return replay;
}

// ---------------------------------------------------------------------------
// Round trips.

TEST_F(ReplayTest, EveryScenarioRecordsAndVerifies)
{
    for (const Scenario& scenario : Scenarios) {
        SCOPED_TRACE(scenario.name);
        recordings.clear();
        const Recorded recorded = Play(scenario);
        ASSERT_GT(recorded.log.frames.size(), 2 * HashInterval);
        EXPECT_EQ(recorded.log.hashes.size(), recorded.log.frames.size() / HashInterval);
        const Verdict verdict = VerifyReplay(Decoded(recorded));
        EXPECT_TRUE(verdict.agrees) << "diverged at frame " << verdict.divergedAt;
        EXPECT_EQ(DescribeResult(verdict.result), DescribeResult(recorded.result));
    }
}

TEST_F(ReplayTest, TheDecodedFramesAreTheRecordedOnes)
{
    const Recorded recorded = Play(Scenarios[1]);
    const Replay replay = Decoded(recorded);
    FrameReader reader = ReadFrames(replay);
    FrameInput frame;
    for (const FrameInput& expected : recorded.log.frames) {
        ASSERT_TRUE(NextFrame(reader, frame));
        ASSERT_EQ(frame.clock, expected.clock);
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(frame.players[p].held, expected.players[p].held);
            EXPECT_EQ(frame.players[p].steering, expected.players[p].steering);
            EXPECT_EQ(frame.players[p].mouseLeft, expected.players[p].mouseLeft);
            EXPECT_EQ(frame.players[p].mouseTarget.x, expected.players[p].mouseTarget.x);
        }
        ASSERT_EQ(frame.events.size(), expected.events.size());
        for (size_t e = 0; e < frame.events.size(); ++e) {
            EXPECT_EQ(frame.events[e].kind, expected.events[e].kind);
            EXPECT_EQ(frame.events[e].meaning, expected.events[e].meaning);
            EXPECT_EQ(frame.events[e].clock, expected.events[e].clock);
            EXPECT_EQ(frame.events[e].stickX, expected.events[e].stickX);
        }
    }
    EXPECT_FALSE(NextFrame(reader, frame));
}

// The demonstration's next match starts by itself in the middle of a frame; it
// replays on its own as well.
TEST_F(ReplayTest, TheDemonstrationsSecondMatchVerifiesOnItsOwn)
{
    PlayScene game;
    game.Init(DemoMode);
    for (uint32_t frame = 1; frame <= 60000 && recordings.size() < 2; ++frame) {
        testNow += 17;
        game.Update();
    }
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_TRUE(VerifyReplay(Decoded(recordings[1])).agrees);
}

// A display setting must not change what a match deals.
TEST_F(ReplayTest, SparksDoNotChangeThePieces)
{
    std::vector<uint64_t> hashes;
    for (uint32_t sparks : {0u, 8u, 1000u}) {
        GameSettings.effectNum = sparks;
        SeedRandom(7);
        recordings.clear();
        Play({"sparks", DemoMode, 3000, Idle});
        hashes.push_back(recordings.empty() ? 0 : recordings.front().log.hashes.back());
    }
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(hashes[0], hashes[2]);
}

// ---------------------------------------------------------------------------
// Damage.

TEST_F(ReplayTest, ADamagedFileIsRefused)
{
    const Recorded recorded = Play(Scenarios[1]);
    const std::vector<uint8_t> good = EncodeReplay(recorded.log, recorded.result);
    Replay replay;
    std::string error;
    ASSERT_TRUE(DecodeReplay(good.data(), good.size(), replay, error)) << error;
    for (size_t length : {size_t{0}, size_t{7}, size_t{20}, good.size() / 2, good.size() - 1}) {
        EXPECT_FALSE(DecodeReplay(good.data(), length, replay, error)) << "truncated to " << length;
    }
    for (size_t at = 0; at < good.size(); at += good.size() / 97 + 1) {
        std::vector<uint8_t> flipped = good;
        flipped[at] ^= 0x10;
        EXPECT_FALSE(DecodeReplay(flipped.data(), flipped.size(), replay, error)) << "byte " << at;
    }
    std::vector<uint8_t> later = good;
    later[8] = ReplayFormatVersion + 1;  // a format this program does not know yet
    EXPECT_FALSE(DecodeReplay(later.data(), later.size(), replay, error));
    EXPECT_NE(error.find("format version " + std::to_string(ReplayFormatVersion + 1)), std::string::npos) << error;
}

// The start carries each side's computer strength; a strength that is none is refused.
// A result's fill may be well past full: the losing field takes a big attack at once
// (a quarter of the plain computer's matches against itself end over 100 %).
TEST_F(ReplayTest, TheStartsStrengthsAndTheResultsFillReadBackOrAreRefused)
{
    struct Case {
        const char* name;
        uint8_t strengths[2];
        float fill;
        bool read;
    } const cases[] = {
        {"the plain pair", {3, 3}, 84.7f, true},
        {"the weakest against the strongest", {1, 5}, 50.0f, true},
        {"a field well past full", {4, 5}, 144.22f, true},
        {"strength 0", {0, 3}, 50.0f, false},
        {"strength 6", {3, 6}, 50.0f, false},
    };
    Recorded recorded = Play(Scenarios[1]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded.log.start.cpuStrength[0] = c.strengths[0];
        recorded.log.start.cpuStrength[1] = c.strengths[1];
        recorded.result.fill[1] = c.fill;
        const std::vector<uint8_t> bytes = EncodeReplay(recorded.log, recorded.result);
        Replay replay;
        std::string error;
        ASSERT_EQ(DecodeReplay(bytes.data(), bytes.size(), replay, error), c.read) << error;
        if (c.read) {
            EXPECT_EQ(replay.start.cpuStrength[0], c.strengths[0]);
            EXPECT_EQ(replay.start.cpuStrength[1], c.strengths[1]);
            EXPECT_EQ(replay.result.fill[1], c.fill);
        }
    }
}

// The golden replays were written in the first format, before the strengths: they read
// as the plain computer on both sides.
TEST_F(ReplayTest, AReplayOfTheFirstFormatPlaysThePlainComputer)
{
    Replay replay;
    std::string error;
    const std::string path = std::string(MIRELUNE_FIXTURES) + "/replays/demonstration.replay";
    ASSERT_TRUE(ReadReplayFile(path, replay, error)) << error;
    EXPECT_EQ(replay.start.cpuStrength[0], PlainCpuStrength);
    EXPECT_EQ(replay.start.cpuStrength[1], PlainCpuStrength);
}

// Where the names begin in a file of this format: the magic, the version, the
// program's version as a text, the build's id and the start's 56 bytes.
size_t NamesAt()
{
    return 8 + 2 + 1 + std::strlen(ProgramVersion()) + 4 + 56;
}

// The players' names follow the start and the sides' longest chains end the result:
// what the writer gives reads back, and a file saying otherwise is refused as damaged.
TEST_F(ReplayTest, NamesAndLongestChainsReadBackOrAreRefused)
{
    using Patch = std::function<void(std::vector<uint8_t>& bytes, size_t namesAt)>;
    struct Case {
        const char* name;
        std::array<std::string, 2> names;   // as the log gives them
        uint32_t longestChain;              // the right side's
        Patch patch;                        // on the bytes written, then sealed again
        bool read;
        std::array<std::string, 2> readNames;
    } const cases[] = {
        {"an online match's two names", {"ANNA", "BO-2"}, 17, nullptr, true, {"ANNA", "BO-2"}},
        {"a name of twelve", {"ABCDEFGHIJKL", "X12"}, 0, nullptr, true, {"ABCDEFGHIJKL", "X12"}},
        {"a match on one machine names no one", {"", ""}, 3, nullptr, true, {"", ""}},
        {"a longer name is cut by the writer", {"ABCDEFGHIJKLMNOP", "Z"}, 3, nullptr, true, {"ABCDEFGHIJKL", "Z"}},
        {"a name of thirteen", {"ABCDEFGHIJKL", "Z"}, 3,
         [](std::vector<uint8_t>& b, size_t at) {
             b[at] = 13;
             b.insert(b.begin() + static_cast<std::ptrdiff_t>(at + 1), 'Q');
         },
         false, {}},
        {"an escape in a name", {"ANNA", "BO"}, 3, [](std::vector<uint8_t>& b, size_t at) { b[at + 2] = 0x1B; },
         false, {}},
        {"a byte past ASCII in a name", {"ANNA", "BO"}, 3, [](std::vector<uint8_t>& b, size_t at) { b[at + 7] = 0xC3; },
         false, {}},
        {"a name claiming 255 characters", {"ANNA", "BO"}, 3, [](std::vector<uint8_t>& b, size_t at) { b[at] = 255; },
         false, {}},
        {"a longest chain past any field", {"ANNA", "BO"}, MaxChainBlocks + 1, nullptr, false, {}},
    };
    Recorded recorded = Play(Scenarios[1]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded.log.names = c.names;
        recorded.result.longestChain[1] = c.longestChain;
        std::vector<uint8_t> bytes = EncodeReplay(recorded.log, recorded.result);
        if (c.patch) {
            c.patch(bytes, NamesAt());
            SealReplay(bytes);
        }
        Replay replay;
        std::string error;
        ASSERT_EQ(DecodeReplay(bytes.data(), bytes.size(), replay, error), c.read) << error;
        if (!c.read) {
            EXPECT_EQ(error.rfind("damaged", 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(replay.names, c.readNames);
        EXPECT_EQ(replay.result.longestChain[1], c.longestChain);
        EXPECT_EQ(replay.formatVersion, ReplayFormatVersion);
    }
}

// The bytes of the second format for a recording: this format's without the names
// and the longest chains (one zero byte each when empty).
std::vector<uint8_t> SecondFormatBytes(Recorded recorded)
{
    recorded.log.names = {};
    std::fill(std::begin(recorded.result.longestChain), std::end(recorded.result.longestChain), 0u);
    std::vector<uint8_t> bytes = EncodeReplay(recorded.log, recorded.result);
    bytes.erase(bytes.end() - 6, bytes.end() - 4);
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(NamesAt()),
                bytes.begin() + static_cast<std::ptrdiff_t>(NamesAt() + 2));
    bytes[8] = 2;
    SealReplay(bytes);
    return bytes;
}

// Files of the formats before the names still read, name no one, know no longest
// chain and verify; one of this format must hold the chains the match had.
TEST_F(ReplayTest, OlderFormatsReadWithoutNamesAndVerifyWhileThisOneChecksItsChains)
{
    const Recorded recorded = Play(Scenarios[0]);  // the demonstration: chains on both sides
    Recorded wrongChain = recorded;
    wrongChain.result.longestChain[0] += 1;
    const std::string golden = std::string(MIRELUNE_FIXTURES) + "/replays/demonstration.replay";
    std::ifstream in(golden, std::ios::binary);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t version;
        bool agrees;
    } cases[] = {
        {"the first format (a golden replay)", {std::istreambuf_iterator<char>(in), {}}, 1, true},
        {"the second format", SecondFormatBytes(recorded), 2, true},
        {"this format", EncodeReplay(recorded.log, recorded.result), ReplayFormatVersion, true},
        {"this format, a longest chain the match did not have", EncodeReplay(wrongChain.log, wrongChain.result),
         ReplayFormatVersion, false},
    };
    ASSERT_GT(recorded.result.longestChain[0], 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Replay replay;
        std::string error;
        ASSERT_TRUE(DecodeReplay(c.bytes.data(), c.bytes.size(), replay, error)) << error;
        EXPECT_EQ(replay.formatVersion, c.version);
        if (c.version < FirstVersionWithNames) {
            EXPECT_EQ(replay.names, (std::array<std::string, 2>{}));
            EXPECT_EQ(replay.result.longestChain[0] + replay.result.longestChain[1], 0u);
        }
        const Verdict verdict = VerifyReplay(replay);
        EXPECT_EQ(verdict.agrees, c.agrees) << "diverged at frame " << verdict.divergedAt;
    }
}

// An input changed where the checksum cannot see it is found out by the hashes.
TEST_F(ReplayTest, AChangedInputIsReportedAsDiverged)
{
    Recorded recorded = Play(Scenarios[1]);
    recorded.log.frames[400].players[0].held ^= 1 << RIGHT;
    const Verdict verdict = VerifyReplay(Decoded(recorded));
    EXPECT_FALSE(verdict.agrees);
    EXPECT_GE(verdict.divergedAt, 420u);
}

// ---------------------------------------------------------------------------
// Files.

TEST_F(ReplayTest, FinishedMatchesAreSavedAndTheNewestHundredKept)
{
    MatchRecorded = [](const MatchLog& log, const MatchResult& result) {
        KeepRecording(log, result);
        SaveMatchReplay(log, result);
    };
    Play(Scenarios[3]);  // F1 finishes the first match, leaving the scene the second
    FinishReplayWrites();
    ASSERT_EQ(recordings.size(), 1u) << "the second match, left in its opening, is not recorded";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(ReplayFolder()))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(VerifyReplayFiles({files[0].string()}, stdout, 1), 0);

    for (int i = 0; i < 103; ++i)
        std::ofstream(ReplayFolder() + "/19990101-000" + std::to_string(100 + i) + "-000-00-demo.replay") << "old";
    std::ofstream(ReplayFolder() + "/cut-off.replay.tmp") << "x";
    PruneReplays(ReplayFolder(), KeptReplays);
    size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ReplayFolder())) {
        ++kept;
        EXPECT_NE(entry.path().extension(), ".tmp");
    }
    EXPECT_EQ(kept, KeptReplays);
    for (const auto& file : files)
        EXPECT_TRUE(std::filesystem::exists(file)) << "the newest are kept";
}

// The demonstration, left running on an idle title menu, saves its matches apart:
// the player's replay outlives many more of them than the folder keeps.
TEST_F(ReplayTest, ADemonstrationLeftRunningKeepsThePlayersReplays)
{
    const Recorded played = Play(Scenarios[1]);
    SaveMatchReplay(played.log, played.result);
    MatchLog demo;
    demo.start.mode = DemoMode;
    demo.frames.resize(MinReplayFrames);
    for (size_t i = 0; i < KeptReplays + 5; ++i)
        SaveMatchReplay(demo, MatchResult{});
    FinishReplayWrites();
    size_t players = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ReplayFolder()))
        players += entry.path().extension() == ".replay" ? 1 : 0;
    EXPECT_EQ(players, 1u);
    size_t demonstrations = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ReplayFolder() + "/demo"))
        demonstrations += entry.path().extension() == ".replay" ? 1 : 0;
    EXPECT_EQ(demonstrations, KeptReplays);
}

// A replay that cannot be written is said on the screen for a while, not only on stderr.
TEST_F(ReplayTest, AReplayThatCannotBeSavedIsSaidOnScreen)
{
    const Recorded played = Play(Scenarios[1]);
    std::ofstream(ReplayFolder()) << "a file where the folder should be";
    SaveMatchReplay(played.log, played.result);
    FinishReplayWrites();
    EXPECT_EQ(CurrentNotice(), "THE REPLAY COULD NOT BE SAVED IN " + ReplayFolder());
    testNow += NoticeShownMs;
    EXPECT_EQ(CurrentNotice(), "");
}

// A match left during the opening or the countdown is not recorded; one left once
// the pieces came is.
TEST_F(ReplayTest, AMatchLeftBeforePlayBeginsIsNotRecorded)
{
    struct Case {
        uint32_t leftAt;
        size_t recorded;
    };
    for (const Case c : {Case{100, 0}, Case{299, 0}, Case{300, 1}}) {
        SCOPED_TRACE(c.leftAt);
        recordings.clear();
        {
            PlayScene game;
            game.Init(VersusMode);
            while (game.frame < c.leftAt)
                game.Update();
            game.HandleMessage(nullptr, WM_KEYDOWN, KeyM, 1);
        }
        EXPECT_EQ(recordings.size(), c.recorded);
    }
}

// An online session's saves leave the replays it did not write alone, however many it makes.
TEST_F(ReplayTest, ASessionPrunesOnlyTheReplaysItSaved)
{
    const Recorded recorded = Play(Scenarios[3]);
    std::filesystem::create_directories(ReplayFolder());
    std::vector<std::string> earlier;
    for (int i = 0; i < static_cast<int>(KeptReplays); ++i) {
        earlier.push_back(ReplayFolder() + "/19990101-000" + std::to_string(100 + i) + "-000-00-versus.replay");
        std::ofstream(earlier.back()) << "old";
    }
    {
        SessionReplays session;
        for (size_t i = 0; i < KeptReplays + 5; ++i)
            SaveMatchReplay(recorded.log, recorded.result);
        FinishReplayWrites();
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ReplayFolder()))
        files += entry.path().extension() == ".replay";
    EXPECT_EQ(files, 2 * KeptReplays) << "the session's own newest, and every earlier one";
    for (const std::string& file : earlier)
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
}


// What --verify says of the files, and how it exits; two threads run them.
std::string VerifySays(const std::vector<std::string>& paths, int& status)
{
    FILE* out = std::tmpfile();
    status = VerifyReplayFiles(paths, out, 2);
    std::rewind(out);
    std::string said;
    char line[512];
    while (std::fgets(line, sizeof line, out))
        said += line;
    std::fclose(out);
    return said;
}

// A build whose physics rounds otherwise (its multiply-adds fused, as a build for a
// newer processor may have them) is another build: its replays are refused in one
// line before they run, never reported as diverged.
TEST_F(ReplayTest, AReplayOfAnotherPhysicsIsRefusedAsAnotherBuild)
{
#ifndef MIRELUNE_FUSED_FINGERPRINT
    GTEST_SKIP() << "the fused build's fingerprint is made on x86-64 only";
#else
    FILE* pipe = popen(MIRELUNE_FUSED_FINGERPRINT, "r");
    ASSERT_NE(pipe, nullptr);
    char text[64] = {};
    const bool printed = std::fgets(text, sizeof text, pipe) != nullptr;
    const int exit = WEXITSTATUS(pclose(pipe));
    if (exit == 3)
        GTEST_SKIP() << "this processor has no fused multiply-add to build the other physics with";
    ASSERT_TRUE(printed && exit == 0) << exit;
    const uint64_t fused = std::strtoull(text, nullptr, 16);
    EXPECT_NE(fused, PhysicsFingerprint());
    EXPECT_EQ(BuildIdWith(PhysicsFingerprint()), ThisBuildId());
    const uint32_t otherBuild = BuildIdWith(fused);
    ASSERT_NE(otherBuild, ThisBuildId());

    const Recorded recorded = Play(Scenarios[3]);
    std::vector<uint8_t> bytes = EncodeReplay(recorded.log, recorded.result);
    SealReplay(bytes, otherBuild);
    ASSERT_TRUE(WriteReplayFile("fused.replay", bytes));
    int status = 0;
    const std::string said = VerifySays({"fused.replay"}, status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(said.rfind("fused.replay: recorded by another build (", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.find("diverged"), std::string::npos) << said;
#endif
}

// Every field of the start is held to what a match can begin with, and the result
// to what one can end with: a level of 2^31 - 1 would overflow at the next level,
// a negative one takes a root of it for the floor's speed, huge iterations never end a step.
TEST_F(ReplayTest, AStartOrResultOutOfRangeIsRefused)
{
    const Recorded recorded = Play(Scenarios[3]);
    const struct {
        const char* name;
        std::function<void(Recorded&)> change;
    } cases[] = {
        {"level 2^31 - 1", [](Recorded& r) { r.log.start.level = INT32_MAX; }},
        {"level -5", [](Recorded& r) { r.log.start.level = -5; }},
        {"level 0", [](Recorded& r) { r.log.start.level = 0; }},
        {"a lesson, whose prepared field is not in its start", [](Recorded& r) { r.log.start.mode = LessonMode; }},
        {"a mode past the last", [](Recorded& r) { r.log.start.mode = static_cast<GameMode>(GameModeCount); }},
        {"no iterations", [](Recorded& r) { r.log.start.iterations = 0; }},
        {"a billion iterations", [](Recorded& r) { r.log.start.iterations = 1 << 30; }},
        {"a score of ten digits", [](Recorded& r) { r.log.start.score = 1000000000; }},
        {"a high score of ten digits", [](Recorded& r) { r.log.start.highScore = 4000000000u; }},
        {"a result of level -1", [](Recorded& r) { r.result.level = -1; }},
        {"a result's fill not a number", [](Recorded& r) { r.result.fill[0] = std::nanf(""); }},
        {"a result's fill past any container", [](Recorded& r) { r.result.fill[1] = 5000.0f; }},
        {"a result's score of ten digits", [](Recorded& r) { r.result.score = 1000000000; }},
    };
    Replay replay;
    std::string error;
    const std::vector<uint8_t> good = EncodeReplay(recorded.log, recorded.result);
    ASSERT_TRUE(DecodeReplay(good.data(), good.size(), replay, error)) << error;
    for (const auto& c : cases) {
        Recorded changed = recorded;
        c.change(changed);
        const std::vector<uint8_t> bytes = EncodeReplay(changed.log, changed.result);
        EXPECT_FALSE(DecodeReplay(bytes.data(), bytes.size(), replay, error)) << c.name;
        EXPECT_EQ(error.rfind("damaged", 0), 0u) << c.name << ": " << error;
    }
}

// The version a file claims and the file's own name reach the terminal with their
// control bytes replaced: a file cannot move the cursor, clear the screen or retitle the window.
TEST_F(ReplayTest, TextsOfAFileArePrintedWithoutControlBytes)
{
    const Recorded recorded = Play(Scenarios[3]);
    std::vector<uint8_t> bytes = EncodeReplay(recorded.log, recorded.result);
    // The version text follows the magic and the format: its length, then its bytes.
    const size_t at = 10;
    const std::string hostile = "9.9\x1b]0;owned\x07\x1b[2J\x9b";
    bytes.erase(bytes.begin() + at + 1, bytes.begin() + at + 1 + bytes[at]);
    bytes.insert(bytes.begin() + at + 1, hostile.begin(), hostile.end());
    bytes[at] = static_cast<uint8_t>(hostile.size());
    SealReplay(bytes, ThisBuildId() ^ 1);  // another build's: the refusal names its version
    const std::string name = "named\x1b[31m.replay";
    ASSERT_TRUE(WriteReplayFile(name, bytes));
    int status = 0;
    const std::string said = VerifySays({name}, status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(said.find("named?[31m.replay: recorded by another build (MIRELUNE 9.9?]0;owned??[2J?, build"),
              std::string::npos)
        << said;
    // The viewer refuses it in one line as well, before it opens a window.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=none ") +
                                MIRELUNE_BINARY + " --replay '" + name + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    std::string viewerSaid;
    while (std::fgets(line, sizeof line, pipe))
        viewerSaid += line;
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 2) << viewerSaid;
    EXPECT_NE(viewerSaid.find("named?[31m.replay: recorded by another build"), std::string::npos) << viewerSaid;
    for (const std::string& text : {said, viewerSaid}) {
        for (char c : text)
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << static_cast<int>(c);
    }
}

TEST_F(ReplayTest, VerifySaysOneLinePerFileAndExitsByTheWorst)
{
    const Recorded recorded = Play(Scenarios[1]);
    const std::vector<uint8_t> bytes = EncodeReplay(recorded.log, recorded.result);
    ASSERT_TRUE(WriteReplayFile("good.replay", bytes));
    Recorded changed = recorded;
    changed.log.frames[300].players[0].held ^= 1 << LEFT;
    ASSERT_TRUE(WriteReplayFile("diverged.replay", EncodeReplay(changed.log, changed.result)));
    std::ofstream("broken.replay") << "MLNRPLY";
    EXPECT_EQ(VerifyReplayFiles({"good.replay"}, stdout, 2), 0);
    EXPECT_EQ(VerifyReplayFiles({"good.replay", "diverged.replay"}, stdout, 2), 1);
    EXPECT_EQ(VerifyReplayFiles({"missing.replay"}, stdout, 2), 2);

    // Run on two threads, the lines still come in the order of the files.
    int status = 0;
    const std::string said = VerifySays({"diverged.replay", "broken.replay", "good.replay", "good.replay"}, status);
    EXPECT_EQ(status, 2);
    const char* const expected[] = {"diverged.replay: ", "broken.replay: ", "good.replay: ", "good.replay: "};
    size_t start = 0;
    for (const char* begins : expected) {
        EXPECT_EQ(said.compare(start, std::strlen(begins), begins), 0) << said;
        start = said.find('\n', start) + 1;
    }
    EXPECT_EQ(start, said.size()) << said;
}

// ---------------------------------------------------------------------------
// Watching.

// The viewer's keys are the players' (player 1's A D W S SPACE, player 2's arrows
// and RETURN here): what each does to the frames taken and the corner mark.
struct ViewerKeyCase {
    const char* what;
    std::vector<uintptr_t> keys;  // pressed after 600 frames at 1x
    uint32_t updates;             // then this many frames shown
    uint32_t framesTaken;
    const char* mark;
};

const ViewerKeyCase ViewerKeyCases[] = {
    {"NEXT pauses", {VK_SPACE}, 10, 600, "REPLAY 1x PAUSED"},
    {"either player's NEXT pauses and goes on", {VK_RETURN, VK_SPACE}, 10, 610, "REPLAY 1x"},
    {"LEFT jumps 5 s back", {'A'}, 1, 301, "REPLAY 1x"},
    {"RIGHT jumps 5 s ahead", {VK_RIGHT}, 1, 901, "REPLAY 1x"},
    {"UP speeds up", {'W', VK_UP}, 3, 612, "REPLAY 4x"},
    {"UP stops at 8x", {'W', 'W', 'W', 'W', 'W'}, 2, 616, "REPLAY 8x"},
    {"DOWN slows to a quarter", {'S', VK_DOWN, 'S'}, 8, 602, "REPLAY 1/4x"},
    {"paused, LEFT steps one frame back", {VK_SPACE, 'A', VK_LEFT}, 5, 598, "REPLAY 1x PAUSED"},
    {"paused, RIGHT steps one frame", {VK_SPACE, 'D'}, 5, 601, "REPLAY 1x PAUSED"},
    {"a key of no action does nothing", {'X', VK_F1}, 1, 601, "REPLAY 1x"},
};

class Viewer : public ReplayTest {
protected:
    void SetUp() override
    {
        ReplayTest::SetUp();
        std::string error;
        ASSERT_TRUE(PrepareReplayScene(MIRELUNE_FIXTURES "/replays/two-players.replay", error)) << error;
        viewer = CreateReplayScene();
        viewer->Init(ViewerFromBrowser);
        for (int i = 0; i < 600; ++i)
            viewer->Update();
    }
    void TearDown() override
    {
        SceneRequest = {NoScene, 0};
        ReplayTest::TearDown();
    }
    uint32_t Taken() const { return FramesTakenInReplayScene(*viewer); }
    const PlayScene& Match() const { return GameOfReplayScene(*viewer); }
    std::unique_ptr<Scene> viewer;
};

TEST_F(Viewer, EachKeyMovesThroughTheReplayAsItSays)
{
    for (const ViewerKeyCase& c : ViewerKeyCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_EQ(Taken(), 600u);
        for (uintptr_t key : c.keys)
            viewer->HandleMessage(nullptr, WM_KEYDOWN, key, 1);
        for (uint32_t i = 0; i < c.updates; ++i)
            viewer->Update();
        EXPECT_EQ(Taken(), c.framesTaken);
        EXPECT_EQ(Match().frame, c.framesTaken) << "the match stands where the viewer says";
        EXPECT_EQ(Match().cornerMark, c.mark);
        EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
    }
}

// A click on the bar jumps there; a click elsewhere is the picture's, and does nothing.
TEST_F(Viewer, AClickOnTheTimelineJumpsThere)
{
    const intptr_t middle = 400 | 548 << 16;
    viewer->HandleMessage(nullptr, WM_LBUTTONDOWN, 0, middle);
    Replay replay;
    std::string error;
    ASSERT_TRUE(ReadReplayFile(MIRELUNE_FIXTURES "/replays/two-players.replay", replay, error));
    EXPECT_EQ(Taken(), replay.frameCount / 2);
    viewer->HandleMessage(nullptr, WM_LBUTTONDOWN, 0, 100 | 300 << 16);
    EXPECT_EQ(Taken(), replay.frameCount / 2);
}

// After the last frame the viewer holds it, and still jumps back; it never leaves by itself.
TEST_F(Viewer, TheEndHoldsItsLastFrameAndJumpsBackFromIt)
{
    for (int i = 0; i < 2000; ++i)
        viewer->Update();
    const uint32_t end = Taken();
    EXPECT_GT(end, 1400u);
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
    viewer->HandleMessage(nullptr, WM_KEYDOWN, 'A', 1);
    EXPECT_EQ(Taken(), end - 5 * FramesPerSecond);
}

// T hands the players the controls: the match goes on from the devices and records
// from the replay's frames on; the viewer's keys are then the match's.
TEST_F(Viewer, TakingOverPlaysOnLiveFromTheFrameShown)
{
    viewer->HandleMessage(nullptr, WM_KEYDOWN, 'T', 1);
    EXPECT_FALSE(Match().scriptedInput) << "the devices, not the script";
    EXPECT_EQ(Match().log.frames.size(), 600u);
    viewer->HandleMessage(nullptr, WM_KEYDOWN, 'A', 1);  // LEFT: the match's now, not a jump
    for (int i = 0; i < 30; ++i)
        viewer->Update();
    EXPECT_EQ(Match().log.frames.size(), 630u);
    EXPECT_EQ(Match().frame, 630u);
}

// Escape (a pad's B as well) goes back to the browser the viewer was opened from; a
// viewer opened by `--replay` ends the run instead.
TEST_F(ReplayTest, TheViewerGoesBackWhereItWasOpenedFrom)
{
    const std::string path = std::string(MIRELUNE_FIXTURES) + "/replays/survival.replay";
    std::string error;
    ASSERT_TRUE(PrepareReplayScene(path, error)) << error;
    const ScriptRun& browsing = RunScript(ReplayScene, ViewerFromBrowser, {Frames(10), Press(VK_ESCAPE), Frames(2)});
    EXPECT_TRUE(browsing.ranOut) << "the program went on";
    EXPECT_EQ(browsing.scenes, (std::vector<int32_t>{ReplayScene, ReplayBrowserScene}));

    ASSERT_TRUE(PrepareReplayScene(path, error)) << error;
    const ScriptRun& alone = RunScript(ReplayScene, 0, {Frames(10), Press(VK_ESCAPE), Frames(2)});
    EXPECT_FALSE(alone.ranOut) << "the run ended";
    EXPECT_EQ(alone.scenes, (std::vector<int32_t>{ReplayScene}));
}

// The real program verifies without a display, one line per file.
TEST_F(ReplayTest, TheProgramVerifiesWithoutADisplay)
{
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=none ") +
                                MIRELUNE_BINARY + " --verify " + MIRELUNE_FIXTURES + "/replays/*.replay";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char line[512];
    while (std::fgets(line, sizeof line, pipe))
        said += line;
    const int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), std::size(Scenarios)) << said;
    EXPECT_EQ(said.find("diverged"), std::string::npos) << said;
}

// ---------------------------------------------------------------------------
// The golden replays: recorded once, they must keep coming out the same.

std::string GoldenPath(const Scenario& scenario)
{
    return std::string(MIRELUNE_FIXTURES) + "/replays/" + scenario.name + ".replay";
}

class GoldenReplays : public ReplayTest {};

TEST_F(GoldenReplays, StillComeOutAsRecorded)
{
    const bool record = std::getenv("MIRELUNE_RECORD_GOLDEN") != nullptr;
    for (const Scenario& scenario : Scenarios) {
        SCOPED_TRACE(scenario.name);
        if (record) {
            recordings.clear();
            const Recorded recorded = Play(scenario);
            std::filesystem::create_directories(std::string(MIRELUNE_FIXTURES) + "/replays");
            ASSERT_TRUE(WriteReplayFile(GoldenPath(scenario), EncodeReplay(recorded.log, recorded.result)));
        }
        Replay replay;
        std::string error;
        ASSERT_TRUE(ReadReplayFile(GoldenPath(scenario), replay, error)) << error;
        const Verdict verdict = VerifyReplay(replay);
        EXPECT_TRUE(verdict.agrees) << "diverged at frame " << verdict.divergedAt;
    }
}

}  // namespace
