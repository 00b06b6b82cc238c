// Watching the saved matches: jumps through a replay from its kept copies come out
// as playing straight through does, on every golden replay and across a restart;
// the REPLAYS screen's list, its index, keeping and deleting, and the statistics.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GoldenReplays.h"
#include "ScratchDirectory.h"
#include "input/Input.h"
#include "game/Game.h"
#include "play/Play.h"
#include "replay/Replay.h"

namespace {

Replay ReadReplay(const std::string& path)
{
    Replay replay;
    std::string error;
    EXPECT_TRUE(ReadReplayFile(path, replay, error)) << path << ": " << error;
    return replay;
}

// A replay's start and frames as the match recorded them.
MatchLog LogOf(const Replay& replay)
{
    MatchLog log;
    log.start = replay.start;
    FrameReader reader = ReadFrames(replay);
    FrameInput frame;
    while (NextFrame(reader, frame))
        log.frames.push_back(frame);
    return log;
}

// The golden commands replay ends as F1 is pressed; this one goes on through the
// restart (the next match's seed comes from the scripted start's chain) and plays
// the new match for a while.
Replay ReplayAcrossARestart()
{
    const Replay commands = ReadReplay(MIRELUNE_FIXTURES "/replays/commands.replay");
    MatchLog log = LogOf(commands);
    FrameInput frame = log.frames.back();
    frame.events.clear();
    for (uint32_t i = 0; i < 900; ++i) {
        frame.clock += 17;
        frame.players[0].held = i % 100 < 50 ? 1u << RIGHT : 1u << LEFT;
        log.frames.push_back(frame);
        log.frames.back().events.clear();
        if (i == 0)
            log.frames.back().events.push_back({InputEventKind::Key, MeansRestart, false, false, -1, false, 0, 0,
                                                frame.clock});
    }
    // Jumps are checked against playing straight through, not against the recorded hashes.
    log.hashes.resize(log.frames.size() / HashInterval);
    std::vector<uint8_t> bytes = EncodeReplay(log, commands.result);
    Replay replay;
    std::string error;
    EXPECT_TRUE(DecodeReplay(bytes.data(), bytes.size(), replay, error)) << error;
    return replay;
}

// A Game playing a replay's frames, with the copies its timeline keeps.
struct Watched {
    explicit Watched(const Replay& replay)
    {
        ScriptGame(game, replay, reader);
        game.Init(replay.start.mode);
        KeepCopyIfDue(timeline, game, reader);
    }
    void PlayTo(uint32_t frame)
    {
        while (reader.index < frame && StepRecordedFrame(game, reader))
            KeepCopyIfDue(timeline, game, reader);
    }
    FrameReader reader;
    PlayScene game;
    ReplayTimeline timeline;
};

// The world after every frame, played straight through from the start.
std::vector<uint64_t> StraightHashes(const Replay& replay)
{
    Watched straight(replay);
    std::vector<uint64_t> hashes = {WorldHash(straight.game)};
    while (StepRecordedFrame(straight.game, straight.reader))
        hashes.push_back(WorldHash(straight.game));
    return hashes;
}

struct JumpCase {
    const char* what;
    double playedTo;  // of the replay's length, before the jumps
    std::vector<double> jumps;
};

const JumpCase JumpCases[] = {
    {"back to the start from the end", 1.0, {0.0}},
    {"back between two copies", 1.0, {0.37}},
    {"back onto a copy's own frame", 0.9, {-1.0}},
    {"ahead past every frame played", 0.2, {0.85}},
    {"ahead within the frames played", 0.8, {0.1, 0.6}},
    {"back, ahead, back again one frame at a time", 0.7, {0.3, 0.5, 0.499, 0.498}},
};

// -1 names the copy frame CopyInterval itself.
uint32_t FrameOf(const Replay& replay, double along)
{
    return along < 0 ? CopyInterval : static_cast<uint32_t>(along * replay.frameCount);
}

TEST(Jumps, PlayingOnAfterAJumpGivesTheWorldsOfPlayingStraightThrough)
{
    std::vector<std::string> paths = GoldenReplayPaths();
    std::vector<Replay> replays;
    for (const std::string& path : paths)
        replays.push_back(ReadReplay(path));
    paths.push_back("commands replay played on through F1");
    replays.push_back(ReplayAcrossARestart());
    for (size_t r = 0; r < replays.size(); ++r) {
        const Replay& replay = replays[r];
        const std::vector<uint64_t> straight = StraightHashes(replay);
        ASSERT_EQ(straight.size(), replay.frameCount + 1u) << paths[r];
        for (const JumpCase& jump : JumpCases) {
            SCOPED_TRACE(paths[r] + ": " + jump.what);
            Watched watched(replay);
            watched.PlayTo(FrameOf(replay, jump.playedTo));
            for (double along : jump.jumps) {
                const uint32_t target = FrameOf(replay, along);
                EXPECT_EQ(SeekReplay(watched.timeline, watched.game, watched.reader, target, UINT32_MAX), 0u);
                ASSERT_EQ(watched.reader.index, target);
                ASSERT_EQ(WorldHash(watched.game), straight[target]) << "at frame " << target;
            }
            for (uint32_t frame = watched.reader.index + 1; frame <= replay.frameCount; ++frame) {
                ASSERT_TRUE(StepRecordedFrame(watched.game, watched.reader));
                ASSERT_EQ(WorldHash(watched.game), straight[frame]) << "playing on, frame " << frame;
            }
        }
    }
}

// The restart inside the replay really happened: the match's clock began again at
// the F1 frame, the new match's first.
TEST(Jumps, TheReplayAcrossARestartHoldsTwoMatches)
{
    const Replay replay = ReplayAcrossARestart();
    Watched watched(replay);
    watched.PlayTo(replay.frameCount);
    EXPECT_EQ(watched.game.frame, 900u);
}

// A long jump ahead runs in slices of the frames allowed, keeping copies on its way.
TEST(Jumps, AJumpAheadRunsInSlicesAndKeepsCopiesOnItsWay)
{
    const Replay replay = ReadReplay(MIRELUNE_FIXTURES "/replays/survival.replay");
    Watched watched(replay);
    const uint32_t target = 5 * CopyInterval + 7;
    uint32_t slices = 0;
    for (uint32_t left = 1; left > 0 && slices < 1000; ++slices)
        left = SeekReplay(watched.timeline, watched.game, watched.reader, target, 100);
    EXPECT_EQ(slices, (target + 99) / 100);
    EXPECT_EQ(watched.reader.index, target);
    ASSERT_EQ(watched.timeline.copies.size(), 6u);
    for (size_t i = 0; i < watched.timeline.copies.size(); ++i)
        EXPECT_EQ(watched.timeline.copies[i].at, i * CopyInterval);
}

// The copies of a long replay keep to their budget: every other one goes and the
// interval doubles, and jumps still come out as playing straight through.
TEST(Jumps, CopiesBeyondTheirBudgetAreThinnedOut)
{
    const Replay replay = ReadReplay(MIRELUNE_FIXTURES "/replays/survival.replay");
    const std::vector<uint64_t> straight = StraightHashes(replay);
    Watched watched(replay);
    watched.timeline.byteBudget = 4 * KeptCopyBytes(watched.timeline);
    watched.PlayTo(replay.frameCount);
    EXPECT_LE(KeptCopyBytes(watched.timeline), watched.timeline.byteBudget);
    EXPECT_GT(watched.timeline.interval, CopyInterval);
    EXPECT_EQ(watched.timeline.copies.front().at, 0u);
    for (const KeptCopy& copy : watched.timeline.copies)
        EXPECT_EQ(copy.at % watched.timeline.interval, 0u) << copy.at;
    for (uint32_t target : {replay.frameCount / 3, replay.frameCount - 1, 1u}) {
        SeekReplay(watched.timeline, watched.game, watched.reader, target, UINT32_MAX);
        EXPECT_EQ(WorldHash(watched.game), straight[target]) << target;
    }
}

// ---------------------------------------------------------------------------
// The list

namespace fs = std::filesystem;

std::vector<uint8_t> BytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A folder as players' folders come: replays of each mode, a kept one, a damaged
// one, one of another build, a file that is no replay at all, and what is not listed.
class ReplayFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string golden = MIRELUNE_FIXTURES "/replays/";
        fs::copy_file(golden + "survival.replay", "20261210-101010-000-00-survival.replay");
        fs::copy_file(golden + "two-players.replay", "20261211-111111-000-00-versus.replay");
        fs::copy_file(golden + "commands.replay", "20261212-121212-000-00-versus-kept.replay");
        std::vector<uint8_t> bytes = BytesOf(golden + "survival.replay");
        bytes.resize(bytes.size() / 2);
        WriteBytes("20261209-090909-000-00-survival.replay", bytes);
        bytes = BytesOf(golden + "two-players.replay");
        SealReplay(bytes, ThisBuildId() ^ 1);
        WriteBytes("20261208-080808-000-00-versus.replay", bytes);
        std::ofstream("notes.replay") << "not a replay";
        std::ofstream("20261213-000000-000-00-versus.replay.tmp") << "a write cut off";
        fs::create_directory("demo");
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> files;
        for (const ReplayEntry& entry : ListReplays("."))
            files.push_back(entry.file);
        return files;
    }
    ScratchDirectory scratch{"mirelune-folder"};
};

TEST_F(ReplayFolderTest, ListsNewestFirstWithTheUnreadableOnesSaidSo)
{
    const std::vector<ReplayEntry> entries = ListReplays(".");
    ASSERT_EQ(entries.size(), 6u);
    const struct {
        const char* file;
        const char* result;  // ResultCaption
        const char* when;
    } expected[] = {
        {"notes.replay", "UNREADABLE: not a replay", ""},
        {"20261212-121212-000-00-versus-kept.replay", "UNFINISHED", "2026-12-12 12:12:12"},
        {"20261211-111111-000-00-versus.replay", "UNFINISHED", "2026-12-11 11:11:11"},
        {"20261210-101010-000-00-survival.replay", "SCORE ", "2026-12-10 10:10:10"},
        {"20261209-090909-000-00-survival.replay", "UNREADABLE: damaged", "2026-12-09 09:09:09"},
        {"20261208-080808-000-00-versus.replay", "UNREADABLE: recorded by another build", "2026-12-08 08:08:08"},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(entries[i].file, expected[i].file);
        EXPECT_EQ(ResultCaption(entries[i]).substr(0, std::string(expected[i].result).size()), expected[i].result);
        EXPECT_EQ(WhenOfReplay(entries[i].file), expected[i].when);
    }
    EXPECT_EQ(entries[3].mode, SurvivalMode);
    EXPECT_TRUE(IsKeptReplay(entries[1].file));
    EXPECT_FALSE(IsKeptReplay(entries[2].file));
}

// The list comes from the index while it knows every file as it is; a file changed,
// added or gone, or an index missing or damaged, and the files are read again.
TEST_F(ReplayFolderTest, TheIndexIsTrustedWhileFreshAndRebuiltWhenStaleMissingOrDamaged)
{
    const std::vector<std::string> first = Files();
    ASSERT_TRUE(fs::exists(ReplayIndexName));
    // The same size and time: a listing that reads the file would find it damaged.
    const std::string survival = "20261210-101010-000-00-survival.replay";
    const fs::file_time_type written = fs::last_write_time(survival);
    std::vector<uint8_t> bytes = BytesOf(survival);
    bytes[bytes.size() / 2] ^= 0xFF;
    WriteBytes(survival, bytes);
    fs::last_write_time(survival, written);
    EXPECT_TRUE(ListReplays(".")[3].readable) << "read from the index";
    fs::last_write_time(survival, written + std::chrono::seconds(1));
    EXPECT_FALSE(ListReplays(".")[3].readable) << "a changed file is read again";

    for (const char* damage : {"gone", "garbage", "truncated"}) {
        SCOPED_TRACE(damage);
        bytes = BytesOf(ReplayIndexName);
        fs::remove(ReplayIndexName);
        if (std::string(damage) == "garbage")
            WriteBytes(ReplayIndexName, std::vector<uint8_t>(bytes.size(), 0xA5));
        if (std::string(damage) == "truncated")
            WriteBytes(ReplayIndexName, std::vector<uint8_t>(bytes.begin(), bytes.end() - 3));
        EXPECT_EQ(Files(), first);
        EXPECT_EQ(BytesOf(ReplayIndexName), bytes) << "written again";
    }
    fs::remove("notes.replay");
    EXPECT_EQ(Files().size(), first.size() - 1);
    std::vector<ReplayEntry> indexed;
    bytes = BytesOf(ReplayIndexName);
    ASSERT_TRUE(DecodeReplayIndex(bytes.data(), bytes.size(), indexed));
    EXPECT_EQ(indexed.size(), first.size() - 1) << "a file gone leaves the index";
}

// Kept replays are named so, survive pruning however old, and can be let go again;
// a deleted one is gone from the folder and the list.
TEST_F(ReplayFolderTest, AKeptReplayIsNeverPrunedAndADeletedOneIsGone)
{
    std::vector<ReplayEntry> entries = ListReplays(".");
    ReplayEntry oldest = entries.back();
    ASSERT_TRUE(SetReplayKept(".", oldest, true));
    EXPECT_EQ(oldest.file, "20261208-080808-000-00-versus-kept.replay");
    PruneReplays(".", 1);
    EXPECT_EQ(Files(), (std::vector<std::string>{"notes.replay", "20261212-121212-000-00-versus-kept.replay",
                                                 "20261208-080808-000-00-versus-kept.replay"}));
    ASSERT_TRUE(SetReplayKept(".", oldest, false));
    EXPECT_EQ(oldest.file, "20261208-080808-000-00-versus.replay");
    EXPECT_TRUE(DeleteReplay(".", oldest));
    EXPECT_FALSE(DeleteReplay(".", oldest)) << "gone already";
    EXPECT_EQ(Files().size(), 2u);
}

// An index's bytes cut anywhere, or claiming more than they hold, are refused whole.
TEST_F(ReplayFolderTest, AnIndexCutAnywhereIsRefusedWhole)
{
    ListReplays(".");
    const std::vector<uint8_t> bytes = BytesOf(ReplayIndexName);
    std::vector<ReplayEntry> entries;
    ASSERT_TRUE(DecodeReplayIndex(bytes.data(), bytes.size(), entries));
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_FALSE(DecodeReplayIndex(bytes.data(), cut, entries)) << cut;
        EXPECT_TRUE(entries.empty());
    }
    std::vector<uint8_t> lying = bytes;
    lying[8] = lying[9] = lying[10] = 0xFF;  // the count
    EXPECT_FALSE(DecodeReplayIndex(lying.data(), lying.size(), entries));
}

// The golden two-players match saved as an online match would save it: named, and
// with the longest chains the match had.
void WriteNamedReplay(const std::string& file, const std::array<std::string, 2>& names)
{
    const Replay golden = ReadReplay(MIRELUNE_FIXTURES "/replays/two-players.replay");
    MatchLog log = LogOf(golden);
    log.hashes = golden.hashes;
    log.names = names;
    WriteBytes(file, EncodeReplay(log, VerifyReplay(golden).result));
}

// The names and chains come from the file once and from the index after; an index
// of the first version is rebuilt from the files.
TEST_F(ReplayFolderTest, AnOnlineMatchIsListedByItsNamesFromTheFileAndTheIndex)
{
    const std::string file = "20261214-141414-000-00-versus.replay";
    WriteNamedReplay(file, {"ANNA", "BO-2"});
    const ReplayEntry expected = ListReplays(".")[1];
    ASSERT_EQ(expected.file, file);
    EXPECT_EQ(expected.names, (std::array<std::string, 2>{"ANNA", "BO-2"}));
    EXPECT_EQ(PlayersCaption(expected), "ANNA VS BO-2");
    const std::vector<uint8_t> index = BytesOf(ReplayIndexName);
    std::vector<ReplayEntry> indexed;
    ASSERT_TRUE(DecodeReplayIndex(index.data(), index.size(), indexed));
    ASSERT_EQ(indexed[1].file, file);
    EXPECT_EQ(indexed[1].names, expected.names);
    EXPECT_EQ(indexed[1].result.longestChain[0], expected.result.longestChain[0]);
    EXPECT_EQ(indexed[1].result.longestChain[1], expected.result.longestChain[1]);
    EXPECT_GT(expected.result.longestChain[0] + expected.result.longestChain[1], 0u) << "the match had chains";

    std::vector<uint8_t> firstVersion = index;
    firstVersion[7] = '1';
    WriteBytes(ReplayIndexName, firstVersion);
    EXPECT_EQ(ListReplays(".")[1].names, expected.names);
    EXPECT_EQ(BytesOf(ReplayIndexName), index) << "written again in this version";
}

// An entry's names and chains read back as written; a name the game would not
// write, a chain no field holds, or an index of the first version are refused whole.
TEST(ReplayIndex, NamesAndChainsReadBackAndBadOnesAreRefused)
{
    using Patch = std::function<void(std::vector<uint8_t>& bytes, size_t nameAt)>;
    const struct {
        const char* name;
        uint32_t longestChain;
        Patch patch;  // nameAt: the left player's name's first letter
        bool read;
    } cases[] = {
        {"as written", 9, nullptr, true},
        {"an escape in a name", 9, [](std::vector<uint8_t>& b, size_t at) { b[at + 1] = 0x1B; }, false},
        {"a byte past ASCII in a name", 9, [](std::vector<uint8_t>& b, size_t at) { b[at] = 0xE9; }, false},
        {"a name of thirteen", 9, [](std::vector<uint8_t>& b, size_t at) { b[at - 1] = 13; }, false},
        {"a chain past any field", MaxChainBlocks + 1, nullptr, false},
        {"the first version", 9, [](std::vector<uint8_t>& b, size_t) { b[7] = '1'; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayEntry entry;
        entry.file = "20261214-141414-000-00-versus.replay";
        entry.readable = true;
        entry.names = {"ANNA", "BO-2"};
        entry.result.longestChain[0] = 4;
        entry.result.longestChain[1] = c.longestChain;
        std::vector<uint8_t> bytes = EncodeReplayIndex({entry, entry});
        const std::string text(bytes.begin(), bytes.end());
        if (c.patch)
            c.patch(bytes, text.rfind("ANNA"));
        std::vector<ReplayEntry> entries;
        ASSERT_EQ(DecodeReplayIndex(bytes.data(), bytes.size(), entries), c.read);
        if (!c.read)
            continue;
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].names, entry.names);
        EXPECT_EQ(entries[1].result.longestChain[0], 4u);
        EXPECT_EQ(entries[1].result.longestChain[1], c.longestChain);
    }
}

// ---------------------------------------------------------------------------
// The statistics

ReplayEntry Result(GameMode mode, MatchOutcome outcome, uint32_t frames, uint32_t score = 0, int32_t level = 1)
{
    ReplayEntry entry;
    entry.readable = true;
    entry.mode = mode;
    entry.cpuControlled[1] = mode == VersusComputerMode;
    entry.result.outcome = outcome;
    entry.result.frames = frames;
    entry.result.score = score;
    entry.result.level = level;
    return entry;
}

TEST(Statistics, EachModeCountsItsMatchesResultsAndTime)
{
    std::vector<ReplayEntry> entries = {
        Result(VersusComputerMode, MatchOutcome::RightLost, 3600),
        Result(VersusComputerMode, MatchOutcome::RightLost, 600),
        Result(VersusComputerMode, MatchOutcome::LeftLost, 1200),
        Result(VersusComputerMode, MatchOutcome::Unfinished, 300),
        Result(VersusMode, MatchOutcome::LeftLost, 900),
        Result(VersusMode, MatchOutcome::BothLost, 100),
        Result(SurvivalMode, MatchOutcome::LeftLost, 5000, 4200, 3),
        Result(SurvivalMode, MatchOutcome::LeftLost, 7000, 3900, 4),
    };
    ReplayEntry unreadable = Result(VersusMode, MatchOutcome::LeftLost, 99999);
    unreadable.readable = false;
    entries.push_back(unreadable);
    const ReplayStatistics s = StatisticsOf(entries);
    const ModeStatistics& com = s.modes[VersusComputerMode];
    EXPECT_EQ(com.matches, 4u);
    EXPECT_EQ(com.wins, 2u);
    EXPECT_EQ(com.losses, 1u);
    EXPECT_EQ(com.framesPlayed, 5700u);
    const ModeStatistics& versus = s.modes[VersusMode];
    EXPECT_EQ(versus.matches, 2u);
    EXPECT_EQ(versus.wins, 0u);
    EXPECT_EQ(versus.losses, 1u);
    EXPECT_EQ(versus.framesPlayed, 1000u);
    const ModeStatistics& survival = s.modes[SurvivalMode];
    EXPECT_EQ(survival.bestScore, 4200u);
    EXPECT_EQ(survival.bestLevel, 4);
    EXPECT_EQ(survival.framesPlayed, 12000u);
    EXPECT_EQ(ResultCaption(entries[0]), "WON");
    EXPECT_EQ(ResultCaption(entries[2]), "LOST");
    EXPECT_EQ(ResultCaption(entries[4]), "RIGHT WON");
    EXPECT_EQ(ResultCaption(entries[5]), "DRAW");
}

// The longest chain per mode is of the sides the players steered: the human's against
// the computer, either human's in versus, either computer's in a demonstration, and
// never a lone player's right field, which only takes garbage.
TEST(Statistics, TheLongestChainPerModeIsOfTheSidesPlayed)
{
    const struct {
        GameMode mode;
        bool cpu[2];
        uint32_t chains[2];
    } matches[] = {
        {VersusComputerMode, {false, true}, {5, 30}},
        {VersusComputerMode, {false, true}, {7, 2}},
        {VersusMode, {false, false}, {3, 11}},
        {VersusMode, {false, false}, {9, 4}},
        {DemoMode, {true, true}, {6, 13}},
        {SurvivalMode, {false, false}, {8, 40}},
    };
    std::vector<ReplayEntry> entries;
    for (const auto& m : matches) {
        ReplayEntry entry = Result(m.mode, MatchOutcome::LeftLost, 600);
        entry.cpuControlled[0] = m.cpu[0];
        entry.cpuControlled[1] = m.cpu[1];
        entry.result.longestChain[0] = m.chains[0];
        entry.result.longestChain[1] = m.chains[1];
        entries.push_back(entry);
    }
    ReplayEntry unreadable = entries[2];
    unreadable.readable = false;
    unreadable.result.longestChain[0] = 99;
    entries.push_back(unreadable);
    const ReplayStatistics s = StatisticsOf(entries);
    EXPECT_EQ(s.modes[VersusComputerMode].longestChain, 7u);
    EXPECT_EQ(s.modes[VersusMode].longestChain, 11u);
    EXPECT_EQ(s.modes[DemoMode].longestChain, 13u);
    EXPECT_EQ(s.modes[SurvivalMode].longestChain, 8u);
}

// ---------------------------------------------------------------------------
// The REPLAYS screen

class BrowserTest : public ReplayFolderTest {
protected:
    void SetUp() override
    {
        ReplayFolderTest::SetUp();
        GameSettings = DefaultGameSettings();
        browser = CreateReplayBrowser(".");
        browser->Init(0);
        Key(VK_PRIOR);  // the screen opens on the replay last watched; these start at the top
        SceneRequest = {NoScene, 0};
    }
    void TearDown() override { SceneRequest = {NoScene, 0}; }
    void Key(uintptr_t key) { browser->HandleMessage(nullptr, WM_KEYDOWN, key, 1); }
    std::unique_ptr<Scene> browser;
};

// Player 1's keys here (W S A D SPACE): DOWN to the kept versus replay, NEXT watches it;
// an unreadable one is not opened; Escape goes back to the title menu.
TEST_F(BrowserTest, NextWatchesTheChosenReplayAndEscapeGoesBack)
{
    Key(VK_SPACE);
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene) << "notes.replay is no replay";
    Key('S');
    Key(VK_SPACE);
    EXPECT_EQ(SceneRequest.nextSceneId, ReplayScene);
    EXPECT_EQ(SceneRequest.initArgument, ViewerFromBrowser);
    std::unique_ptr<Scene> viewer = CreateReplayScene();
    ASSERT_NE(viewer, nullptr) << "the chosen replay was prepared";
    SceneRequest = {NoScene, 0};
    Key(VK_ESCAPE);
    EXPECT_EQ(SceneRequest.nextSceneId, MenuScene);
}

// K keeps and lets go; DEL asks once, and only NEXT then deletes.
TEST_F(BrowserTest, KeepAndDeleteAskingOnce)
{
    Key('S');
    Key('S');  // 20261211-...-versus.replay
    Key('K');
    EXPECT_TRUE(fs::exists("20261211-111111-000-00-versus-kept.replay"));
    Key('K');
    EXPECT_TRUE(fs::exists("20261211-111111-000-00-versus.replay"));
    Key(VK_DELETE);
    Key('X');
    EXPECT_TRUE(fs::exists("20261211-111111-000-00-versus.replay")) << "any other key says no";
    Key(VK_DELETE);
    Key(VK_SPACE);
    EXPECT_FALSE(fs::exists("20261211-111111-000-00-versus.replay"));
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
}

// The commands along the bottom do the same with LEFT, RIGHT and NEXT, or a click.
TEST_F(BrowserTest, TheCommandsWorkByPadKeysAndMouse)
{
    Key('S');
    Key('D');  // KEEP
    Key(VK_SPACE);
    EXPECT_TRUE(fs::exists("20261212-121212-000-00-versus.replay")) << "let go";
    browser->HandleMessage(nullptr, WM_LBUTTONDOWN, 0, (20 + 190 + 50) | 530 << 16);  // KEEP again
    EXPECT_TRUE(fs::exists("20261212-121212-000-00-versus-kept.replay"));
    browser->HandleMessage(nullptr, WM_LBUTTONDOWN, 0, 100 | (80 + 34 * 3 + 10) << 16);  // the fourth row
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene) << "the first click chooses";
    browser->HandleMessage(nullptr, WM_LBUTTONDOWN, 0, 100 | (80 + 34 * 3 + 10) << 16);
    EXPECT_EQ(SceneRequest.nextSceneId, ReplayScene) << "the second watches";
    CreateReplayScene();
}

// Player 1 on joystick 0 with its stick: down and up move through the list, right
// and left through the commands, once and again only after a pause; a stick at
// rest, one not used for steering, or a joystick no player holds moves nothing.
// K (keep) and NEXT tell where the cursor and the command stand.
TEST_F(BrowserTest, AStickMovesThroughTheListAndItsCommandsPaced)
{
    GameSettings.controllerMode[0] = 0;
    GameSettings.useAxis[0] = true;
    const auto stick = [&](uintptr_t joystick, int32_t x, int32_t y) {
        browser->HandleMessage(nullptr, WM_USER, joystick, StickParam(x, y));
    };
    const auto pause = [&] {
        for (int i = 0; i < 20; ++i)
            browser->Update();
    };
    pause();
    stick(0, 0, 800);
    stick(0, 0, 800);  // still held: not again yet
    Key('K');
    EXPECT_TRUE(fs::exists("20261212-121212-000-00-versus.replay")) << "one row down, the kept one let go";
    pause();
    stick(0, 0, -800);
    pause();
    stick(0, 0, 30);   // at rest
    stick(1, 0, 800);  // a joystick no player holds
    stick(0, 600, 0);  // WATCH to KEEP
    Key(VK_SPACE);
    EXPECT_TRUE(fs::exists("notes-kept.replay")) << "back on the first row, KEEP done";
    pause();
    GameSettings.useAxis[0] = false;
    stick(0, 0, 800);
    Key('K');
    EXPECT_TRUE(fs::exists("notes.replay")) << "a stick not used for steering leaves the cursor";
}

// ---------------------------------------------------------------------------
// Taking over

std::vector<std::pair<MatchLog, MatchResult>> taken;
void KeepTaken(const MatchLog& log, const MatchResult& result)
{
    taken.emplace_back(log, result);
}
uint32_t takenClock = 0;
uint32_t TakenClock()
{
    return takenClock;
}

bool SameFrame(const FrameInput& a, const FrameInput& b)
{
    if (a.clock != b.clock || !SamePlayerInput(a.players[0], b.players[0]) ||
        !SamePlayerInput(a.players[1], b.players[1]) || a.events.size() != b.events.size())
        return false;
    for (size_t i = 0; i < a.events.size(); ++i) {
        if (a.events[i].kind != b.events[i].kind || a.events[i].meaning != b.events[i].meaning ||
            a.events[i].clock != b.events[i].clock)
            return false;
    }
    return true;
}

std::vector<FrameInput> FramesOf(const Replay& replay)
{
    std::vector<FrameInput> frames;
    FrameReader reader = ReadFrames(replay);
    FrameInput frame;
    while (NextFrame(reader, frame))
        frames.push_back(frame);
    return frames;
}

// The players take a replay over at a frame that is no multiple of the hash interval,
// play on with the keys, and the match saved verifies and begins as the original.
TEST(TakeOver, TheNewReplayVerifiesAndBeginsWithTheOriginalsFrames)
{
    GameSettings = DefaultGameSettings();
    ClockSource = TakenClock;
    MatchRecorded = KeepTaken;
    for (const char* name : {"survival", "two-players"}) {
        SCOPED_TRACE(name);
        const Replay original = ReadReplay(std::string(MIRELUNE_FIXTURES "/replays/") + name + ".replay");
        ASSERT_TRUE(CanTakeOver(original.start.mode));
        constexpr uint32_t At = 700;
        taken.clear();
        {
            Watched watched(original);
            watched.PlayTo(At);
            TakeOverReplay(watched.game, original, At);
            watched.game.scriptedInput = nullptr;
            for (uint32_t frame = 0; frame < 600; ++frame) {
                takenClock += 17;
                SetKeyDown('A', frame % 120 < 60);
                SetKeyDown('S', frame % 50 < 20);
                watched.game.Update();
            }
            ClearKeyStates();
        }
        ASSERT_EQ(taken.size(), 1u) << "the match was recorded as it ended";
        const std::vector<uint8_t> bytes = EncodeReplay(taken[0].first, taken[0].second);
        Replay replay;
        std::string error;
        ASSERT_TRUE(DecodeReplay(bytes.data(), bytes.size(), replay, error)) << error;
        EXPECT_EQ(replay.frameCount, At + 600);
        const Verdict verdict = VerifyReplay(replay);
        EXPECT_TRUE(verdict.agrees) << "diverged at frame " << verdict.divergedAt;
        const std::vector<FrameInput> before = FramesOf(original);
        const std::vector<FrameInput> after = FramesOf(replay);
        for (uint32_t i = 0; i < At; ++i)
            ASSERT_TRUE(SameFrame(before[i], after[i])) << "frame " << i + 1;
        EXPECT_FALSE(SameFrame(before[At + 100], after[At + 100])) << "the players' own keys from then on";
        EXPECT_TRUE(std::equal(replay.hashes.begin(), replay.hashes.begin() + At / HashInterval, original.hashes.begin()));
    }
    MatchRecorded = nullptr;
    ClockSource = nullptr;
}

}  // namespace
