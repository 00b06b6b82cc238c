// HOW TO PLAY: each lesson's goal reached by what a player would do and missed by
// what falls short, the first start's offer, lessons.dat and the bound keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "game/Game.h"
#include "play/Play.h"
#include "input/Input.h"
#include "learn/Learn.h"
#include "menu/Menu.h"
#include "ScratchDirectory.h"
#include "shell/Shell.h"

namespace {

// The actions held at a frame of the lesson, counted from its start.
using HeldAt = std::function<uint8_t(uint32_t frame)>;

constexpr uint8_t Bit(int32_t action)
{
    return static_cast<uint8_t>(1u << action);
}

// Flying the piece down at full speed onto what lies under it.
uint8_t HoldDown(uint32_t)
{
    return Bit(DOWN);
}
// Letting every piece go as soon as it may: it falls on its own, too slowly to clear.
uint8_t LetGoAtOnce(uint32_t)
{
    return Bit(NEXT);
}
// A piece let go now and then, well before it would go by itself.
uint8_t LetGoNowAndThen(uint32_t frame)
{
    return frame % 50 == 0 ? Bit(NEXT) : 0;
}
// The first piece straight down into the paint under it, the next one left over the
// colour bomb by the wall and down into it; the timed bomb bursts when its time is up.
uint8_t IntoThePaintThenTheBomb(uint32_t frame)
{
    const uint32_t secondPiece = AutoNextFrames + 2;  // the first, cleared, is followed on time
    if (frame >= secondPiece && frame < secondPiece + 13)
        return Bit(LEFT);
    return Bit(DOWN);
}
// Nothing: every piece goes by itself when its time runs out.
uint8_t Idle(uint32_t)
{
    return 0;
}

constexpr uint32_t LessonFrames = 1500;  // 25 seconds: a timed bomb's fuse burns 19, the other goals take a few

class LearnTest : public ::testing::Test {
protected:
    ScratchDirectory scratch{"mirelune-learn"};  // lessons.dat and score.dat land here

    void SetUp() override
    {
        GameSettings = DefaultGameSettings();
        ClearKeyStates();
        SceneRequest = {NoScene, 0};
    }
    void TearDown() override
    {
        ClearKeyStates();
        GameSettings = DefaultGameSettings();
        SceneRequest = {NoScene, 0};
    }

    // Runs the lesson until its goal is reached or LessonFrames have passed.
    static bool Reached(LessonRunner& runner, int32_t lesson)
    {
        runner.Init(lesson);
        for (uint32_t n = 0; n < LessonFrames && runner.doneFrame == 0; ++n)
            runner.Update();
        return runner.doneFrame != 0 && runner.lesson == lesson;
    }
    // Every frame's input as a replay gives it: player 1 holding what held says.
    static std::function<bool(FrameInput&)> Script(const HeldAt& held)
    {
        return [frame = uint32_t{0}, held](FrameInput& input) mutable {
            input = {};
            input.players[0].held = held(frame++);
            return true;
        };
    }
    static bool ReachedByScript(int32_t lesson, const HeldAt& held)
    {
        LessonRunner runner;
        runner.script = Script(held);
        return Reached(runner, lesson);
    }
};

struct GoalCase {
    const char* name;
    int32_t lesson;
    HeldAt held;
    bool reached;
};

TEST_F(LearnTest, EachGoalIsReachedByPlayingItAndMissedByFallingShort)
{
    const GoalCase cases[] = {
        {"pieces let go with NEXT", 0, LetGoNowAndThen, true},
        {"pieces that go by themselves", 0, Idle, false},
        {"a pair met at full speed", 1, HoldDown, true},
        {"a slow touch", 1, LetGoAtOnce, false},
        {"a clear whose blast throws a pair together", 2, HoldDown, true},
        {"a slow touch sets off no blast", 2, LetGoAtOnce, false},
        {"a blast beside grey blocks", 3, HoldDown, true},
        {"grey blocks touched slowly", 3, LetGoAtOnce, false},
        {"paint, colour bomb and a timed bomb's burst", 4, IntoThePaintThenTheBomb, true},
        {"paint and colour bomb touched slowly", 4, LetGoAtOnce, false},
    };
    for (const GoalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReachedByScript(c.lesson, c.held), c.reached);
    }
}

// Each kind of special block counts once, as it goes off, and the lesson names what is left.
TEST_F(LearnTest, TheSpecialBlocksLessonNamesWhatIsLeft)
{
    const int32_t lesson = 4;
    ASSERT_EQ(Lessons[lesson].goal, LessonGoal::UseSpecials);
    LessonRunner runner;
    runner.script = Script(IntoThePaintThenTheBomb);
    runner.Init(lesson);
    std::vector<std::string> shown = {ProgressText(Lessons[lesson], runner.progress)};
    for (uint32_t n = 0; n < LessonFrames && runner.doneFrame == 0; ++n) {
        runner.Update();
        const std::string text = ProgressText(Lessons[lesson], runner.progress);
        if (text != shown.back())
            shown.push_back(text);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"0 / 3: PAINT, COLOUR BOMB, TIMED BOMB", "1 / 3: COLOUR BOMB, TIMED BOMB",
                                               "2 / 3: TIMED BOMB", "3 / 3"}));
}

TEST_F(LearnTest, TheLessonsCoverTheirGoalsAndEndInThePracticeField)
{
    for (int32_t i = 0; i + 1 < LessonCount; ++i) {
        SCOPED_TRACE(Lessons[i].title);
        EXPECT_NE(Lessons[i].goal, LessonGoal::Practice);
        EXPECT_GT(Lessons[i].target, 0);
    }
    EXPECT_EQ(Lessons[LessonCount - 1].goal, LessonGoal::Practice);
    // The practice field has no goal to reach, whatever the player does.
    EXPECT_FALSE(ReachedByScript(LessonCount - 1, LetGoNowAndThen));
}

TEST_F(LearnTest, AFinishedLessonIsTickedInLessonsDatAndTheNextOneFollows)
{
    LessonRunner runner;
    runner.script = Script(LetGoNowAndThen);
    ASSERT_TRUE(Reached(runner, 0));
    EXPECT_EQ(ReadFinishedLessons(), 1u);
    for (uint32_t n = 0; n <= WellDoneFrames && runner.lesson == 0; ++n)
        runner.Update();
    EXPECT_EQ(runner.lesson, 1);
    EXPECT_EQ(runner.doneFrame, 0u);
    // Started again, a scene remembers what was finished before.
    LessonRunner later;
    later.script = runner.script;
    later.Init(0);
    EXPECT_EQ(later.finished, 1u);
}

TEST_F(LearnTest, LessonsDatIsReadWithinTheLessons)
{
    const struct {
        const char* text;
        uint32_t finished;
    } cases[] = {
        {"5\n", 5u}, {"4294967295\n", (1u << LessonCount) - 1}, {"rubbish\n", 0u}, {"", 0u},
        // Written before SPECIAL BLOCKS came, just ahead of the practice field: the same four lessons.
        {"15\n", 15u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream("lessons.dat") << c.text;
        EXPECT_EQ(ReadFinishedLessons(), c.finished);
    }
}

TEST_F(LearnTest, TheFirstStartOffersTheLessonsOnce)
{
    Menu first;
    first.Init(MenuOnStart);
    EXPECT_TRUE(first.offersLessons);
    EXPECT_EQ(first.selection, LessonsEntry());
    EXPECT_EQ(MenuEntries[LessonsEntry()].action, MenuAction::Learn);
    Menu second;
    second.Init(MenuOnStart);
    EXPECT_FALSE(second.offersLessons);
    EXPECT_EQ(second.selection, 0);
}

TEST_F(LearnTest, OnlyTheProgramsStartOffersTheLessons)
{
    Menu back;  // the menu a match or a screen went back to
    back.Init(0);
    EXPECT_FALSE(back.offersLessons);
    EXPECT_FALSE(std::ifstream("lessons.dat").is_open());
    EXPECT_TRUE(TakeFirstStartOffer());
}

struct BindingCase {
    const char* name;
    int32_t keys[ActionCount];  // LEFT, RIGHT, UP, DOWN, NEXT
    const char* firstLine;      // of the first lesson
};

// config.ini as the options screen writes it, read back as the program starts.
void UseConfigIni(const int32_t keys[ActionCount])
{
    GameSettingsRecord written = DefaultGameSettings();
    for (int32_t action = 0; action < ActionCount; ++action)
        written.keyCodes[0][action] = keys[action];
    ASSERT_TRUE(WriteSettingsFile("config.ini", DisplaySettings(), written));
    FILE* file = std::fopen("config.ini", "r");
    ASSERT_NE(file, nullptr);
    DisplaySettings display;
    ReadSettingsFile(file, 0, display, GameSettings);
    std::fclose(file);
}

TEST_F(LearnTest, TheLessonsNameAndFollowTheKeysOfConfigIni)
{
    const BindingCase cases[] = {
        {"arrows and space", {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_SPACE}, "LEFT RIGHT UP DOWN FLY YOUR PIECE"},
        {"letters and return", {'A', 'D', 'W', 'S', VK_RETURN}, "A D W S FLY YOUR PIECE"},
        {"a number pad", {VK_NUMPAD0 + 4, VK_NUMPAD0 + 6, VK_NUMPAD0 + 8, VK_NUMPAD0 + 2, VK_NUMPAD0},
         "NUMPAD 4 NUMPAD 6 NUMPAD 8 NUMPAD 2 FLY YOUR PIECE"},
    };
    for (const BindingCase& c : cases) {
        SCOPED_TRACE(c.name);
        UseConfigIni(c.keys);
        EXPECT_EQ(LessonLine(Lessons[0].lines[0]), c.firstLine);
        EXPECT_EQ(LessonLine(Lessons[0].lines[1]), KeyText(c.keys[NEXT]) + " LETS IT GO: DROP THREE PIECES");
        // Played live, the bound NEXT key lets the pieces go; another key does nothing.
        ClearKeyStates();
        SetKeyDown(c.keys[NEXT], true);
        LessonRunner bound;
        EXPECT_TRUE(Reached(bound, 0));
        ClearKeyStates();
        SetKeyDown('Q', true);
        LessonRunner unbound;
        EXPECT_FALSE(Reached(unbound, 0));
        ClearKeyStates();
    }
}

// R and Escape are the lessons' command keys, as F1 and M are a match's: a player
// who bound them to actions in config.ini still starts again and leaves with them.
TEST_F(LearnTest, EscapeLeavesForTheMenuAndRStartsTheLessonAgainWhateverTheBindings)
{
    const BindingCase cases[] = {
        {"the default keys", {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_SPACE}, nullptr},
        {"R lets go", {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, 'R'}, nullptr},
        {"R and Escape steer", {'R', VK_ESCAPE, VK_UP, VK_DOWN, VK_SPACE}, nullptr},
    };
    for (const BindingCase& c : cases) {
        SCOPED_TRACE(c.name);
        UseConfigIni(c.keys);
        SceneRequest = {NoScene, 0};
        LessonRunner runner;
        runner.script = Script(HoldDown);
        runner.Init(1);
        EXPECT_TRUE(runner.escapeGoesBack);
        for (int32_t n = 0; n < 30; ++n)
            runner.Update();
        ASSERT_NE(runner.game->currentPiece[0], nullptr);
        // Held, R starts again once; a pad's button of R's number is no R.
        runner.HandleMessage(nullptr, WM_KEYDOWN, 'R', KeyRepeatFlag);
        runner.HandleMessage(nullptr, WM_KEYDOWN, 'R', JoystickFlag);
        EXPECT_NE(runner.game->currentPiece[0], nullptr);
        runner.HandleMessage(nullptr, WM_KEYDOWN, 'R', 0);
        EXPECT_EQ(runner.game->frame, PlayStartFrame - 1);  // the field as prepared, the first piece to come
        EXPECT_EQ(runner.game->currentPiece[0], nullptr);
        EXPECT_EQ(runner.game->blocks.size(), static_cast<size_t>(Lessons[1].blockCount));
        EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
        runner.HandleMessage(nullptr, WM_KEYDOWN, VK_ESCAPE, 0);
        EXPECT_EQ(SceneRequest.nextSceneId, MenuScene);
    }
}

// The list beside the field ticks the lessons lessons.dat keeps and those finished
// now; the practice field, having no goal, never.
TEST_F(LearnTest, TheListTicksTheLessonsFinishedBeforeAndNow)
{
    std::ofstream("lessons.dat") << (1u << 2) << "\n";  // BLASTS AND CHAINS, on an earlier day
    LessonRunner runner;
    runner.script = Script(LetGoNowAndThen);
    runner.Init(0);
    EXPECT_FALSE(LessonList(runner)[0].ticked);
    ASSERT_TRUE(Reached(runner, 0));
    for (uint32_t n = 0; n <= WellDoneFrames && runner.lesson == 0; ++n)
        runner.Update();
    const std::vector<LessonListRow> rows = LessonList(runner);
    ASSERT_EQ(rows.size(), static_cast<size_t>(LessonCount));
    for (int32_t i = 0; i < LessonCount; ++i) {
        SCOPED_TRACE(Lessons[i].title);
        EXPECT_STREQ(rows[i].title, Lessons[i].title);
        EXPECT_EQ(rows[i].ticked, i == 0 || i == 2);
        EXPECT_EQ(rows[i].current, i == 1);
    }
}

TEST_F(LearnTest, AFullFieldStartsTheLessonAgainInItsPreparedField)
{
    LessonRunner runner;
    runner.script = Script(Idle);
    runner.Init(1);
    runner.Update();
    runner.game->fill[0] = FillLimit;  // as a pile over the limit would leave it
    bool restarted = false;
    for (int32_t n = 0; n < 600 && !restarted; ++n) {
        runner.Update();
        ASSERT_GE(runner.game->frame, PlayStartFrame - 1) << "a plain match began at frame " << n;
        restarted = runner.game->fill[0] < FillLimit;
    }
    EXPECT_TRUE(restarted);
    EXPECT_EQ(runner.lesson, 1);
    EXPECT_EQ(runner.game->blocks.size(), static_cast<size_t>(Lessons[1].blockCount));
}

int32_t recordingsKept = 0;

// A lesson's field is prepared outside its start: kept as a replay, it could not come out as played.
TEST_F(LearnTest, LessonsAreNeverKeptAsReplays)
{
    recordingsKept = 0;
    MatchRecorded = [](const MatchLog&, const MatchResult&) { ++recordingsKept; };
    SetKeyDown(VK_SPACE, true);  // played live, so that the match records its frames
    {
        LessonRunner runner;
        runner.Init(1);
        for (int32_t n = 0; n < 200; ++n)
            runner.Update();
        ASSERT_FALSE(runner.game->log.frames.empty());
        runner.HandleMessage(nullptr, WM_KEYDOWN, 'R', 0);
        for (int32_t n = 0; n < 200; ++n)
            runner.Update();
    }
    MatchRecorded = nullptr;
    EXPECT_EQ(recordingsKept, 0);
}

}  // namespace
