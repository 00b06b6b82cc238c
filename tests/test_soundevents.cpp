// Which effect the rules and the menus play, and on which frame, read from the
// recording of PlaySound calls; no audio device is needed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "game/Game.h"
#include "play/Play.h"
#include "DeliverNow.h"
#include "input/Input.h"
#include "menu/Menu.h"
#include "ScratchDirectory.h"
#include "shell/Shell.h"
#include "sound/Sound.h"

namespace {

// Slots of our own, so that the recording tells the three effects apart without loading them.
constexpr int32_t Bang = 11;
constexpr int32_t Select = 12;
constexpr int32_t Enter = 13;

// One effect taken from the recording: its slot and the frame tag it was played under. Equality
// needs both, so comparing two vectors checks slots, frames and order together.
struct Effect {
    int32_t slot;
    uint32_t frame;
    bool operator==(const Effect& other) const { return slot == other.slot && frame == other.frame; }
};

// gtest looks this overload up beside Effect and uses it to print each element when an EXPECT_EQ
// on vectors of effects fails.
void PrintTo(const Effect& e, std::ostream* out)
{
    *out << "{slot " << e.slot << ", frame " << e.frame << "}";
}

// The time the test clock reports. It only grows: by 100000 in each SetUp, and by 300 where a case
// waits out a cursor throttle. No test therefore sees an earlier test's time.
uint32_t testNow = 0;
uint32_t TestClock()
{
    return testNow;
}

// The middle value: no special block ever drops, every piece has colour 2.
int32_t MiddleRand()
{
    return 16383;
}

// Answers false to every poll, so no platform message reaches a scene while the tests drive it.
bool NoPlatformMessage(Message&)
{
    return false;
}

class SoundEventsTest : public ::testing::Test {
public:
    // The scenes read shared globals, so each is set before every test. These are the settings,
    // key states, clock, random source, message poll, scene request, lastMoveFrame,
    // lastChosenEntry and a fresh recording switched on.
    void SetUp() override
    {
        GameSettings = DefaultGameSettings();
        ClearKeyStates();
        testNow += 100000;  // far beyond the cursor throttles' last timestamps
        ClockSource = TestClock;
        RandomSource = MiddleRand;
        PollPlatformMessage = NoPlatformMessage;
        SceneRequest = {0, 0};
        lastMoveFrame = 0;
        lastChosenEntry = 0;
        SoundLog = SoundRecording{};
        SoundLog.enabled = true;
    }
    void TearDown() override
    {
        // The scenes go before the recording is emptied, so whatever they play while destroyed is
        // not left for the next test.
        game.reset();
        menu.reset();
        SoundLog = SoundRecording{};
        ClockSource = nullptr;
        RandomSource = nullptr;
        ClearKeyStates();
        GameSettings = DefaultGameSettings();
    }

    // The scene is set up first; what it played while loading is left out.
    void StartGame(GameMode mode)
    {
        game = std::make_unique<PlayScene>();
        game->Init(mode);
        // The slots are set after Init, and the clear below drops whatever Init played, so each
        // case starts with an empty recording.
        game->bombSound = Bang;
        game->selectSound = Select;
        game->enterSound = Enter;
        SoundLog.played.clear();
    }
    void StartMenu()
    {
        menu = std::make_unique<Menu>();
        menu->Init(0);
        menu->selectSound = Select;
        menu->enterSound = Enter;
        SoundLog.played.clear();
    }

    // Each Update is tagged with the frame it shows; what happens between two updates
    // with the frame shown last.
    void GameTo(uint32_t frame)
    {
        // Each Update is tagged with the frame it reaches, frame + frameStep: from frame 99 with a
        // step of 1, its sounds are tagged 100. The cap of 10000 updates keeps a scene that stops
        // advancing from hanging the test.
        for (int i = 0; i < 10000 && game->frame < frame; ++i) {
            SoundLog.frameTag = game->frame + game->frameStep;
            game->Update();
        }
        // Fails when a step overshoots the target or the cap ran out. ASSERT here only leaves the
        // helper, so the case runs on.
        ASSERT_EQ(game->frame, frame);
    }
    void MenuTo(uint32_t frame)
    {
        for (int i = 0; i < 10000 && menu->frame < frame; ++i) {
            // Tagged frame + 1, the frame this Update shows when the menu advances by one.
            SoundLog.frameTag = menu->frame + 1;
            menu->Update();
        }
        ASSERT_EQ(menu->frame, frame);
    }
    void GameKey(uintptr_t code)
    {
        // A key arrives between two updates, so its sounds carry the frame already shown.
        SoundLog.frameTag = game->frame;
        DeliverNow(*game, WM_KEYDOWN, code, 1);
    }
    void MenuMessage(uint32_t message, uintptr_t code, intptr_t lParam = 1)
    {
        SoundLog.frameTag = menu->frame;
        menu->HandleMessage(nullptr, message, code, lParam);
    }
    // A new contact point between two blocks, as the physics step reports it.
    void Touch(b2Body* a, b2Body* b)
    {
        SoundLog.frameTag = game->frame;
        // The contact point is the midpoint of the two bodies: blocks at (-10, -9) and (-10, -7)
        // touch at (-10, -8).
        OnContactAdded(*game, a->GetFixtureList(), b->GetFixtureList(), 0.5f * (a->GetPosition() + b->GetPosition()));
        ActOnReport(*game);  // as the frame of the physics step ends
    }
    b2Body* Block(int64_t kind, float x, float y, float fallSpeed = 0.0f)
    {
        b2Body* block = CreateBlock(*game, {.kind = kind, .at = {x, y}});
        // fallSpeed is negated into the y velocity, so 45 gives (0, -45) and the default leaves
        // the block at rest.
        block->SetLinearVelocity(b2Vec2(0.0f, -fallSpeed));
        return block;
    }

    std::vector<Effect> Effects() const
    {
        std::vector<Effect> effects;
        // Music is skipped, so only effects are compared, in the order they were recorded.
        for (const PlayedSound& p : SoundLog.played) {
            if (!p.isMusic)
                effects.push_back({p.slot, p.frame});
        }
        return effects;
    }

    ScratchDirectory scratch{"mirelune-sounds"};  // Init reads score.dat from here
    std::unique_ptr<PlayScene> game;
    std::unique_ptr<Menu> menu;
};

struct SoundCase {
    const char* name;
    std::function<void(SoundEventsTest&)> run;
    std::vector<Effect> expected;
};

void RunCases(SoundEventsTest& t, const std::vector<SoundCase>& cases)
{
    for (const SoundCase& c : cases) {
        // SCOPED_TRACE puts the case's name in each failure below it. The recording is cleared
        // first, and each case starts its own scene, replacing the last one.
        SCOPED_TRACE(c.name);
        SoundLog.played.clear();
        c.run(t);
        EXPECT_EQ(t.Effects(), c.expected);
    }
}

TEST_F(SoundEventsTest, TheMatchRules)
{
    RunCases(*this, {
        {"a clear plays the bang",
         [](SoundEventsTest& t) {
             t.StartGame(VersusMode);
             t.GameTo(100);
             // Both blocks are colour 1, the upper falling at 45. The touch comes after
             // GameTo(100), so the bang is tagged 100.
             t.Touch(t.Block(1, -10, -9), t.Block(1, -10, -7, 45));
         },
         {{Bang, 100}}},
        {"a second contact point of the same collision plays it again",
         [](SoundEventsTest& t) {
             t.StartGame(VersusMode);
             t.GameTo(100);
             b2Body* resting = t.Block(1, -10, -9);
             b2Body* falling = t.Block(1, -10, -7, 45);
             t.Touch(resting, falling);
             // The same two bodies are reported twice: each report bangs, and none is merged.
             t.Touch(resting, falling);
         },
         {{Bang, 100}, {Bang, 100}}},
        {"a hit that matches nothing is silent",
         [](SoundEventsTest& t) {
             t.StartGame(VersusMode);
             t.GameTo(100);
             t.Touch(t.Block(1, -10, -9), t.Block(2, -10, -7, 45));                // other colours
             t.Touch(t.Block(GreyKind, 10, -9), t.Block(GreyKind, 10, -7, 45));    // grey
             t.Touch(t.Block(3, -15, -9), t.Block(3, -15, -7));                    // too slow
         },
         {}},
        {"a timed bomb bangs on the frame its fuse ends",
         [](SoundEventsTest& t) {
             t.StartGame(VersusMode);
             t.GameTo(300);
             // A timer block with 2 in its bomb entry, added at frame 300. The bang is expected on
             // 302, and GameTo(305) runs past it.
             t.game->bombs.push_back({2, t.Block(TimerFlag, -17, -9)});
             t.GameTo(305);
         },
         {{Bang, 302}}},
        {"the closing sequence bangs once per frame while it takes blocks",
         [](SoundEventsTest& t) {
             t.StartGame(VersusMode);
             t.GameTo(10);
             t.Block(1, -15, -9);  // the winner's two blocks go on frames 41 and 42
             t.Block(2, -5, -9);
             t.Block(3, 10, -9);   // the loser's one greys on frame 41
             // Filling the second side to FillLimit ends the match on the next update, which the
             // gameOverFrame of 11 checks. The bangs come 30 and 31 frames later, and the loser's
             // greying is silent.
             t.game->fill[1] = FillLimit;
             t.GameTo(45);
             EXPECT_EQ(t.game->gameOverFrame, 11u);
             EXPECT_TRUE(t.game->resultsShown);
         },
         {{Bang, 41}, {Bang, 42}}},
    });
}

TEST_F(SoundEventsTest, TheMatchMenus)
{
    RunCases(*this, {
        {"the pause menu's cursor plays the select sound when it moves",
         [](SoundEventsTest& t) {
             t.StartGame(VersusMode);
             t.GameTo(10);
             // F2 opens the pause menu. All keys here fall between updates, so both select sounds
             // carry frame 10.
             t.GameKey(VK_F2);  // "CONTINUE"
             t.GameKey('S');
             t.GameKey('S');    // too soon after the last move
             // Moves the test clock past the throttle that silenced the press above.
             testNow += 300;
             t.GameKey('S');    // "RETURN TO MAIN MENU"
             testNow += 300;
             t.GameKey('S');    // the bottom entry already
         },
         {{Select, 10}, {Select, 10}}},
        {"confirming in the pause menu plays the enter sound",
         [](SoundEventsTest& t) {
             t.StartGame(VersusMode);
             t.GameTo(10);
             t.GameKey(VK_F2);
             // Space on CONTINUE closes the menu, and the scene runs again.
             t.GameKey(VK_SPACE);
             EXPECT_FALSE(t.game->paused);
         },
         {{Enter, 10}}},
        {"the results menu selects and enters",
         [](SoundEventsTest& t) {
             t.StartGame(VersusMode);
             t.GameTo(10);
             t.game->fill[1] = FillLimit;
             // The results menu is forced open directly, with its cursor at 0, rather than waiting
             // for the closing sequence.
             t.game->resultsShown = true;
             t.game->menuCursor = 0;
             t.GameKey('W');  // "RETRY"
             testNow += 300;
             t.GameKey('W');  // its top entry already
             t.GameKey(VK_SPACE);
         },
         {{Select, 10}, {Enter, 10}}},
        {"F2 twice is silent",
         [](SoundEventsTest& t) {
             t.StartGame(VersusMode);
             t.GameTo(10);
             t.GameKey(VK_F2);
             t.GameKey(VK_F2);
             EXPECT_FALSE(t.game->paused);
         },
         {}},
        {"once leaving, the pause menu confirms nothing and plays nothing",
         [](SoundEventsTest& t) {
             t.StartGame(VersusMode);
             t.GameTo(10);
             // 'M' starts the leaving, after which the pause menu's keys play nothing.
             t.GameKey('M');
             t.GameKey(VK_F2);
             t.GameKey(VK_SPACE);
         },
         {}},
    });
}

TEST_F(SoundEventsTest, TheTitleMenu)
{
    RunCases(*this, {
        {"every press plays the select sound, a held key's repeats at most one per 30 frames",
         [](SoundEventsTest& t) {
             t.StartMenu();
             t.MenuTo(150);
             // Counted from the last sound: 150 plays, and the repeat at 160 is 10 frames on and
             // silent. The fresh press at 170 plays, the repeat at 199 is 29 frames on and silent,
             // and the one at 200 is 30 on and plays.
             t.MenuMessage(WM_KEYDOWN, 'S');
             t.MenuTo(160);
             t.MenuMessage(WM_KEYDOWN, 'S', 1 | KeyRepeatFlag);
             t.MenuTo(170);
             t.MenuMessage(WM_KEYDOWN, 'W');
             t.MenuTo(199);
             t.MenuMessage(WM_KEYDOWN, 'W', 1 | KeyRepeatFlag);
             t.MenuTo(200);
             t.MenuMessage(WM_KEYDOWN, 'W', 1 | KeyRepeatFlag);
         },
         {{Select, 150}, {Select, 170}, {Select, 200}}},
        {"a confirmation plays the enter sound once",
         [](SoundEventsTest& t) {
             t.StartMenu();
             t.MenuTo(150);
             t.MenuMessage(WM_KEYDOWN, VK_SPACE);
             t.MenuTo(151);
             // A click in the wait after a confirmation is silent, so only one enter sound is
             // recorded.
             t.MenuMessage(WM_LBUTTONDOWN, 0);  // cuts the wait short, silently
         },
         {{Enter, 150}}},
        {"a click confirms with the enter sound",
         [](SoundEventsTest& t) {
             t.StartMenu();
             t.MenuTo(150);
             t.MenuMessage(WM_LBUTTONDOWN, 0);
         },
         {{Enter, 150}}},
        {"confirming during the opening only ends the opening",
         [](SoundEventsTest& t) {
             t.StartMenu();
             t.MenuTo(50);
             // Space at frame 50 jumps the opening to its end, frame 119, and plays nothing.
             t.MenuMessage(WM_KEYDOWN, VK_SPACE);
             EXPECT_EQ(t.menu->frame, 119u);
         },
         {}},
        {"the idle timeout starts the demonstration silently",
         [](SoundEventsTest& t) {
             t.StartMenu();
             // With no input until frame 650, the selection goes past the last entry, to
             // MenuEntryCount, and the confirmation is dated frame 600.
             t.MenuTo(650);
             EXPECT_EQ(t.menu->selection, MenuEntryCount);
             EXPECT_EQ(t.menu->confirmFrame, 600u);
         },
         {}},
    });
}

// The recording stays empty unless asked for, so a long run of the game does not grow it.
TEST_F(SoundEventsTest, NothingIsRecordedWhileTheRecordingIsOff)
{
    SoundLog.enabled = false;
    StartGame(VersusMode);
    GameTo(10);
    GameKey(VK_F2);
    GameKey(VK_SPACE);
    EXPECT_TRUE(SoundLog.played.empty());
}

// A block that lands flat on a resting block of its colour touches it at two points at once.
TEST_F(SoundEventsTest, AFlatLandingBangsForEachContactPointOnTheFrameOfTheClear)
{
    StartGame(VersusMode);
    GameTo(100);
    Block(1, -10, -9);
    // Dropped from 4 above the resting block, the scene's own physics makes the contact here, not
    // Touch. Up to 30 frames are run until the first chain clears.
    Block(1, -10, -5, 45);
    for (int i = 0; i < 30 && game->chainCleared[0] == 0; ++i)
        GameTo(game->frame + 1);
    ASSERT_EQ(game->chainCleared[0], 2u);
    // Both bangs carry the frame on which the two blocks cleared.
    const std::vector<Effect> expected = {{Bang, game->frame}, {Bang, game->frame}};
    EXPECT_EQ(Effects(), expected);
}

}  // namespace
