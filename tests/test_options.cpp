// The options screen driven through window messages: moving, binding, changing
// values, leaving with and without saving, and what reaches config.ini and the mixer.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_mixer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Messages.h"
#include "ScratchDirectory.h"
#include "UnprivilegedRights.h"
#include "input/Input.h"
#include "menu/Menu.h"
#include "render/Render.h"
#include "shell/Shell.h"
#include "sound/Sound.h"

namespace {

// Installed as PollPlatformMessage by SetUp. It leaves the message untouched and returns false on
// every call, so only the messages a test sends by hand reach the window procedure.
bool NoPlatformMessage(Message&)
{
    return false;
}

// Reads the whole file into one string so it can be compared byte for byte. When the file cannot
// be opened, the stream has nothing to copy and the result is an empty string.
std::string FileText(const char* path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The settings start from DefaultGameSettings rather than from zeroes, so any field
// ReadSettingsFile leaves untouched reads back as its default.
struct ReadBack {
    DisplaySettings display;
    GameSettingsRecord settings = DefaultGameSettings();
};

// The joystick count is passed on to ReadSettingsFile, so a test that saves a joystick controller
// reads it back with a count large enough for it. A file that cannot be opened records a test
// failure and returns the unread defaults.
ReadBack ReadFile(const char* path, uint32_t joystickCount)
{
    ReadBack read;
    FILE* file = std::fopen(path, "r");
    EXPECT_NE(file, nullptr);
    if (file) {
        ReadSettingsFile(file, joystickCount, read.display, read.settings);
        std::fclose(file);
    }
    return read;
}

// The line of a setting; -1 when the screen has none.
int32_t LineOf(OptionKind kind, int32_t player = -1, int32_t action = -1)
{
    // Returns the first line whose kind, player and action all match. Lines that belong to no
    // player or action carry -1 there, which is why those are the defaults.
    // LineOf(OptionKind::Binding, 0, LEFT) finds player 1's LEFT key line.
    const std::vector<OptionLine> lines = OptionLines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == kind && lines[i].player == player && lines[i].action == action)
            return static_cast<int32_t>(i);
    return -1;
}

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GameSettings = DefaultGameSettings();
        DisplayConfig = DisplaySettings{};
        PollPlatformMessage = NoPlatformMessage;
        SoundLog = {};
        Open();
    }

    void TearDown() override
    {
        // The scene is destroyed before the queue is cleared and the globals are reset, and the
        // same globals SetUp sets are restored. A later test therefore inherits none of this one's
        // screen, queued messages or settings.
        CurrentScene.reset();
        ClearMessageQueue();
        SceneRequest = {NoScene, 0};
        GameSettings = DefaultGameSettings();
        DisplayConfig = DisplaySettings{};
        SoundLog = {};
    }

    // A fresh screen as the current scene, so that the window procedure hands it its messages.
    void Open()
    {
        SceneRequest = {NoScene, 0};
        ClearMessageQueue();
        // CurrentScene owns the screen. options is only a non-owning pointer into it, replaced
        // each time Open runs.
        CurrentScene = std::make_unique<Options>();
        options = static_cast<Options*>(CurrentScene.get());
        options->Init(0);
    }

    // A key press and release through the window procedure, as the loop delivers them.
    void Press(uintptr_t code, intptr_t lParam = 1)
    {
        // The key tests send lParam 1 for the keyboard. A joystick button is sent with code set to
        // the button number and lParam set to JoystickFlag combined with the joystick's index. The
        // release is sent as well because the binding wait treats a held key differently from a
        // fresh press.
        MainWindowProc(MainWindow, WM_KEYDOWN, code, lParam);
        MainWindowProc(MainWindow, WM_KEYUP, code, lParam);
    }

    // Player 1's DOWN key until the cursor is on the line; at most one round.
    void GoTo(int32_t line)
    {
        // Player 1's DOWN wraps from the last line to the first, so at most lines.size() presses
        // reach any line. A line of -1, or one past the end, is never reached and the assertion
        // fails. As in any gtest helper, ASSERT_EQ here returns only from GoTo, and the calling
        // test carries on.
        for (size_t i = 0; i < options->lines.size() && options->cursor != line; ++i)
            Press('S');
        ASSERT_EQ(options->cursor, line);
    }

    // Entry 0 of OptionTexts is not one of the lines, so line n is entry n + 1. The failed-save
    // message is read from the back of the same list.
    std::string Text(int32_t line) const { return OptionTexts(*options)[1 + line]; }

    ScratchDirectory scratch{"mirelune-options"};
    Options* options = nullptr;
};

// ---------------------------------------------------------------------------
// Moving the cursor

TEST_F(OptionsTest, EitherPlayersKeysMoveTheCursorRoundTheEnds)
{
    const int32_t last = static_cast<int32_t>(options->lines.size()) - 1;
    EXPECT_EQ(options->lines[last].kind, OptionKind::Save);
    struct Case {
        const char* name;
        uintptr_t code;
        intptr_t lParam;
        int32_t cursor;
    } cases[] = {
        {"player 1 up from the top", 'W', 1, last},
        {"player 2 up", VK_UP, 1, last},
        {"player 1 down", 'S', 1, 1},
        {"player 2 down", VK_DOWN, 1, 1},
        {"joystick owner's down button", 3, JoystickFlag | 0, 1},
        {"button of a joystick nobody uses", 3, JoystickFlag | 1, 0},
        {"unbound key", 'Q', 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        GameSettings.controllerMode[0] = 0;
        Press(c.code, c.lParam);
        EXPECT_EQ(options->cursor, c.cursor);
        EXPECT_FALSE(QuitPosted());
    }
}

TEST_F(OptionsTest, TheMouseChoosesAndActivatesTheLineUnderIt)
{
    const int32_t marks = LineOf(OptionKind::ColourMarks);
    const int32_t y = 80 + marks * 20 + 10;
    MainWindowProc(MainWindow, WM_MOUSEMOVE, 0, PointAt(200, y));
    EXPECT_EQ(options->cursor, marks);
    MainWindowProc(MainWindow, WM_MOUSEMOVE, 0, PointAt(200, 590));  // below the lines: nothing
    EXPECT_EQ(options->cursor, marks);
    MainWindowProc(MainWindow, WM_LBUTTONDOWN, 0, PointAt(500, y));
    EXPECT_TRUE(GameSettings.colorMarks);
    MainWindowProc(MainWindow, WM_RBUTTONDOWN, 0, PointAt(500, y));
    EXPECT_FALSE(GameSettings.colorMarks);
}

// The stick of a joystick a player uses moves the cursor and values, once per quarter second.
TEST_F(OptionsTest, TheStickMovesAtMostEveryFifteenFrames)
{
    // Player 2 takes joystick 0. Fifteen updates first let the stick act at all. The second stick
    // message in the same frame is ignored, so the cursor moves one line, and it moves again only
    // after fifteen more updates. Once controllerMode[1] is -1 no player uses joystick 0, and its
    // stick moves nothing even after the wait.
    GameSettings.controllerMode[1] = 0;
    const intptr_t down = StickParam(0, 800);
    auto stick = [&](intptr_t state) { MainWindowProc(MainWindow, WM_USER, 0, state); };
    for (int i = 0; i < 15; ++i)
        options->Update();
    stick(down);
    stick(down);
    EXPECT_EQ(options->cursor, 1);
    for (int i = 0; i < 15; ++i)
        options->Update();
    stick(down);
    EXPECT_EQ(options->cursor, 2);

    GameSettings.controllerMode[1] = -1;  // nobody's joystick now
    for (int i = 0; i < 15; ++i)
        options->Update();
    stick(down);
    EXPECT_EQ(options->cursor, 2);
}

// ---------------------------------------------------------------------------
// Binding

struct BindCase {
    // As the Escape case shows, player 1's defaults are A, D, W, S and SPACE for the actions in
    // array order (LEFT first), with buttons 0 to 4.
    const char* name;
    std::vector<std::pair<uintptr_t, intptr_t>> presses;  // after NEXT on player 1's LEFT line
    int32_t keys[ActionCount];                           // player 1's keys after them
    int32_t buttons[ActionCount];                        // player 1's buttons after them
};

TEST_F(OptionsTest, BindingByPressingAKey)
{
    // Binding a key that another of the same player's actions holds swaps the two: pressing D for
    // LEFT leaves RIGHT with A. Player 2's key is taken without a swap, and player 2 keeps it too.
    // A joystick button goes to the button list even though player 1's controller was not changed:
    // button 3 goes to LEFT, DOWN (which held 3) gets LEFT's old 0, and the keys stay as they
    // were.
    const BindCase cases[] = {
        {"a new key", {{'Q', 1}}, {'Q', 'D', 'W', 'S', VK_SPACE}, {0, 1, 2, 3, 4}},
        {"another action's key swaps", {{'D', 1}}, {'D', 'A', 'W', 'S', VK_SPACE}, {0, 1, 2, 3, 4}},
        {"the other player's key is not swapped", {{VK_LEFT, 1}}, {VK_LEFT, 'D', 'W', 'S', VK_SPACE}, {0, 1, 2, 3, 4}},
        {"Escape cancels", {{VK_ESCAPE, 1}}, {'A', 'D', 'W', 'S', VK_SPACE}, {0, 1, 2, 3, 4}},
        {"Backspace clears", {{VK_BACK, 1}}, {0, 'D', 'W', 'S', VK_SPACE}, {0, 1, 2, 3, 4}},
        {"a joystick button binds the button and swaps", {{3, JoystickFlag | 1}}, {'A', 'D', 'W', 'S', VK_SPACE},
         {3, 1, 2, 0, 4}},
    };
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        GoTo(LineOf(OptionKind::Binding, 0, LEFT));
        // SPACE is player 1's NEXT, and on a binding line it opens the wait for a key.
        Press(VK_SPACE);
        ASSERT_TRUE(options->binding);
        EXPECT_EQ(Text(options->cursor), "PLAYER 1  PRESS A KEY FOR LEFT");
        for (const auto& [code, lParam] : c.presses)
            Press(code, lParam);
        EXPECT_FALSE(options->binding);
        for (int32_t a = 0; a < ActionCount; ++a) {
            EXPECT_EQ(GameSettings.keyCodes[0][a], c.keys[a]) << ActionWords[a];
            EXPECT_EQ(GameSettings.joyButtons[0][a], c.buttons[a]) << ActionWords[a];
            EXPECT_EQ(GameSettings.keyCodes[1][a], DefaultGameSettings().keyCodes[1][a]) << ActionWords[a];
        }
        EXPECT_FALSE(QuitPosted());
        EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
    }
}

// The key that opened the wait repeats while held and binds nothing; pressed again it binds.
TEST_F(OptionsTest, TheHeldNextKeyBindsOnlyWhenPressedAgain)
{
    GoTo(LineOf(OptionKind::Binding, 0, LEFT));
    // The second KEYDOWN with no KEYUP in between stands for the key's auto-repeat. Only a new
    // SPACE press after the release binds: SPACE goes to LEFT, and NEXT, which held SPACE, gets
    // LEFT's old A by the swap rule.
    MainWindowProc(MainWindow, WM_KEYDOWN, VK_SPACE, 1);
    MainWindowProc(MainWindow, WM_KEYDOWN, VK_SPACE, 1);  // the key's repeat
    EXPECT_TRUE(options->binding);
    EXPECT_EQ(GameSettings.keyCodes[0][LEFT], 'A');
    MainWindowProc(MainWindow, WM_KEYUP, VK_SPACE, 1);
    Press(VK_SPACE);
    EXPECT_FALSE(options->binding);
    EXPECT_EQ(GameSettings.keyCodes[0][LEFT], VK_SPACE);
    EXPECT_EQ(GameSettings.keyCodes[0][NEXT], 'A');
    EXPECT_EQ(Text(options->cursor), "PLAYER 1 LEFT  SPACE");
}

TEST_F(OptionsTest, BackspaceOnAJoystickClearsTheButton)
{
    // Mode 1 puts player 2 on a joystick, so the line shows the button as well as the key. On a
    // joystick controller, Backspace clears the button to -1 and keeps the key. In
    // BindingByPressingAKey, on player 1's default controller, it clears the key to 0 instead.
    GameSettings.controllerMode[1] = 1;
    const int32_t line = LineOf(OptionKind::Binding, 1, UP);
    GoTo(line);
    EXPECT_EQ(Text(line), "PLAYER 2 UP  UP, BUTTON 2");
    Press(VK_RETURN);
    Press(VK_BACK);
    EXPECT_EQ(GameSettings.joyButtons[1][UP], -1);
    EXPECT_EQ(GameSettings.keyCodes[1][UP], VK_UP);
    EXPECT_EQ(Text(line), "PLAYER 2 UP  UP, NO BUTTON");
}

// ---------------------------------------------------------------------------
// Values

TEST_F(OptionsTest, LeftAndRightChangeTheValues)
{
    // Player 1's A and D change whichever line the cursor is on, player 2's lines included. Music
    // starts at 100, so three steps of 10 give 70, and D at 100 stays at 100. Twelve steps down
    // from 100 stop at 0 after ten. Sparks start at 8, so three steps down give 5. MOUSE is
    // reached from KEYBOARD by going left, so it is the last word of the round.
    struct Case {
        const char* name;
        int32_t line;
        uintptr_t key;
        int32_t presses;
        std::string text;
    } cases[] = {
        {"controllers in the order of their words", LineOf(OptionKind::Controller, 0), 'D', 1,
         "PLAYER 1 CONTROLLER  JOYSTICK1"},
        {"round the end of the words", LineOf(OptionKind::Controller, 0), 'A', 1, "PLAYER 1 CONTROLLER  MOUSE"},
        {"further round", LineOf(OptionKind::Controller, 1), 'A', 2, "PLAYER 2 CONTROLLER  GAMEPAD2"},
        {"stick", LineOf(OptionKind::UseAxis, 1), 'D', 1, "PLAYER 2 USE STICK  ON"},
        {"music down in tens", LineOf(OptionKind::MusicVolume), 'A', 3, "MUSIC VOLUME  70%"},
        {"music stops at 100", LineOf(OptionKind::MusicVolume), 'D', 1, "MUSIC VOLUME  100%"},
        {"effects stop at 0", LineOf(OptionKind::EffectsVolume), 'A', 12, "EFFECTS VOLUME  0%"},
        {"full screen", LineOf(OptionKind::FullScreen), 'D', 1, "FULL SCREEN  ON"},
        {"bold outlines", LineOf(OptionKind::BoldOutlines), 'A', 1, "BOLD OUTLINES  OFF"},
        {"sparks", LineOf(OptionKind::Sparks), 'A', 3, "SPARKS PER BURST  5"},
        {"colour marks", LineOf(OptionKind::ColourMarks), 'D', 1, "COLOUR MARKS  ON"},
        {"SAVE has no value", LineOf(OptionKind::Save), 'D', 1, "SAVE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        GoTo(c.line);
        for (int32_t i = 0; i < c.presses; ++i)
            Press(c.key);
        EXPECT_EQ(Text(c.line), c.text);
    }
}

// Every controller word of config.ini is offered, each once.
TEST_F(OptionsTest, TheControllerGoesThroughEveryWord)
{
    GoTo(LineOf(OptionKind::Controller, 0));
    std::vector<std::string> seen;
    // The word is recorded before each press, so one full round of presses sees each offered word
    // once and ends where it started, on KEYBOARD. Sorting both lists compares them as multisets,
    // so a repeated word or a skipped mode fails the check.
    for (size_t i = 0; i < ControllerModes().size(); ++i) {
        seen.push_back(ControllerWord(GameSettings.controllerMode[0]));
        Press('D');
    }
    EXPECT_EQ(ControllerWord(GameSettings.controllerMode[0]), std::string("KEYBOARD"));
    std::vector<std::string> words;
    for (int32_t mode : ControllerModes())
        words.push_back(ControllerWord(mode));
    std::sort(seen.begin(), seen.end());
    std::sort(words.begin(), words.end());
    EXPECT_EQ(seen, words);
}

// ---------------------------------------------------------------------------
// Leaving

TEST_F(OptionsTest, EscapeLeavesWithoutSavingAndPutsEverythingBack)
{
    // Music goes from 100 to 90 and full screen is turned on. Escape must undo both, request the
    // menu without quitting, and write no file. options is still readable after Escape because
    // only a scene request has been made.
    GoTo(LineOf(OptionKind::MusicVolume));
    Press('A');
    GoTo(LineOf(OptionKind::FullScreen));
    Press('D');
    ASSERT_EQ(GameSettings.musicVolume, 90);
    Press(VK_ESCAPE);
    EXPECT_FALSE(QuitPosted());
    EXPECT_EQ(SceneRequest.nextSceneId, MenuScene);
    EXPECT_EQ(GameSettings.musicVolume, 100);
    EXPECT_EQ(options->display.windowed, 1);
    EXPECT_FALSE(std::filesystem::exists("config.ini"));
}

// A joystick button numbered like the Escape key is not Escape.
TEST_F(OptionsTest, AJoystickButtonTwentySevenIsNotEscape)
{
    // The code sent is VK_ESCAPE's number, but the JoystickFlag in lParam marks it as a joystick
    // button, so it neither leaves the screen nor quits.
    GameSettings.controllerMode[0] = 0;
    Press(VK_ESCAPE, JoystickFlag | 0);
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
    EXPECT_FALSE(QuitPosted());
}

// A pad's B goes back as Escape does; the same button number on a raw joystick does not.
TEST_F(OptionsTest, APadsBackLeavesWithoutSaving)
{
    // PadBackButton from player 1's raw joystick 0 does nothing. The same button from the pad
    // player 2 uses leaves the screen, and, as Escape does, it puts the music volume back to 100
    // without writing config.ini.
    GameSettings.controllerMode[0] = 0;
    GameSettings.controllerMode[1] = FirstPad;
    GoTo(LineOf(OptionKind::MusicVolume));
    Press('A');
    Press(PadBackButton, JoystickFlag | 0);
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
    Press(PadBackButton, JoystickFlag | FirstPad);
    EXPECT_EQ(SceneRequest.nextSceneId, MenuScene);
    EXPECT_EQ(GameSettings.musicVolume, 100);
    EXPECT_FALSE(std::filesystem::exists("config.ini"));
}

TEST_F(OptionsTest, TheShellBuildsTheScreenForItsId)
{
    // dynamic_cast gives null unless the scene made for OptionsScene is an Options.
    const std::unique_ptr<Scene> scene = CreateSceneForId(OptionsScene);
    EXPECT_NE(dynamic_cast<Options*>(scene.get()), nullptr);
}

// Only a scene with a way back keeps Escape from ending the program.
TEST_F(OptionsTest, EscapeStillEndsTheProgramOnTheTitleMenu)
{
    // The current scene is replaced by the title menu, where Escape posts a quit. In every Options
    // test, QuitPosted stays false.
    CurrentScene = std::make_unique<Menu>();
    CurrentScene->Init(0);
    Press(VK_ESCAPE);
    EXPECT_TRUE(QuitPosted());
}

TEST_F(OptionsTest, SaveWritesWhatWasSetAndWhatTheScreenDoesNotShow)
{
    // These display fields and iterations have no line on the screen. Open runs again after they
    // are set because the screen made in SetUp was built from the defaults, and the save must
    // carry these values through unchanged.
    DisplayConfig.fontName = "DejaVu Sans";
    DisplayConfig.largeFont = 48;
    DisplayConfig.onlineServer = "lobby.lan:7400";
    DisplayConfig.playerName = "ANA";
    GameSettings.iterations = 7;
    Open();
    // The steps that follow bind player 2's NEXT to M and move player 2's controller one step
    // left, which is written as -2. They lower effects twice from 100 to 80, flip full screen with
    // SPACE on its line (windowed 0), and raise sparks from 8 to 9.
    GoTo(LineOf(OptionKind::Binding, 1, NEXT));
    Press(VK_SPACE);
    Press('M');
    GoTo(LineOf(OptionKind::Controller, 1));
    Press('A');
    GoTo(LineOf(OptionKind::EffectsVolume));
    Press('A');
    Press('A');
    GoTo(LineOf(OptionKind::FullScreen));
    Press(VK_SPACE);
    GoTo(LineOf(OptionKind::Sparks));
    Press('D');
    GoTo(LineOf(OptionKind::Save));
    // The copy is taken just before SAVE is pressed, so the whole file can be compared with
    // ConfigFileText of exactly the settings saved.
    const GameSettingsRecord set = GameSettings;
    Press(VK_SPACE);

    EXPECT_EQ(SceneRequest.nextSceneId, MenuScene);
    EXPECT_FALSE(options->saveFailed);
    const ReadBack read = ReadFile("config.ini", 0);
    EXPECT_EQ(read.settings.keyCodes[1][NEXT], 'M');
    EXPECT_EQ(read.settings.controllerMode[1], -2);
    EXPECT_EQ(read.settings.effectsVolume, 80);
    EXPECT_EQ(read.settings.effectNum, 9u);
    EXPECT_EQ(read.settings.iterations, 7);
    EXPECT_EQ(read.display.windowed, 0);
    EXPECT_EQ(read.display.fontName, "DejaVu Sans");
    EXPECT_EQ(read.display.largeFont, 48);
    EXPECT_EQ(read.display.onlineServer, "lobby.lan:7400");
    EXPECT_EQ(read.display.playerName, "ANA");
    EXPECT_EQ(DisplayConfig.windowed, 0);
    // Beyond the single fields, the whole file must be the text ConfigFileText makes from what was
    // read back and what was set.
    EXPECT_EQ(FileText("config.ini"), ConfigFileText(read.display, set));
}

// Installed, config.ini lives in the player's config folder, where the next start reads it.
TEST_F(OptionsTest, SaveWritesWhereTheGameReadsItsSettings)
{
    // The folder path ends in a slash, and the save puts config.ini inside it. FileFolders is
    // restored right after SAVE and before the checks, so a failing check cannot leave it pointing
    // at the subfolder for later tests.
    const FileFoldersRecord working = FileFolders;
    std::filesystem::create_directories("player-config");
    FileFolders.config = (std::filesystem::current_path() / "player-config").string() + "/";
    Open();
    GoTo(LineOf(OptionKind::Save));
    Press(VK_SPACE);
    FileFolders = working;
    EXPECT_FALSE(options->saveFailed);
    EXPECT_TRUE(std::filesystem::exists("player-config/config.ini"));
    EXPECT_FALSE(std::filesystem::exists("config.ini"));
}

// A controller whose joystick is not connected is written as chosen.
TEST_F(OptionsTest, AJoystickNotConnectedCanBeChosenAndSaved)
{
    // Two steps right from KEYBOARD reach JOYSTICK2, which is chosen even though no joystick is
    // connected. The file holds the word, and read back with two joysticks counted it becomes mode
    // 1.
    GoTo(LineOf(OptionKind::Controller, 0));
    Press('D');
    Press('D');
    GoTo(LineOf(OptionKind::Save));
    Press(VK_SPACE);
    EXPECT_NE(FileText("config.ini").find("[KEYCONFIG_P1]\nCONTROLER_MODE=JOYSTICK2\n"), std::string::npos);
    EXPECT_EQ(ReadFile("config.ini", 2).settings.controllerMode[0], 1);
}

TEST_F(OptionsTest, AFailedSaveSaysSoAndLeavesTheOldFile)
{
    // The old file is written from the defaults and kept as text. Each case spoils the folder only
    // after moving to SAVE, then presses SAVE, then mends the folder. The spoiling is either a
    // directory named config.ini.tmp taking the temporary name, or a read-only folder.
    ASSERT_TRUE(WriteSettingsFile("config.ini", DisplaySettings{}, DefaultGameSettings()));
    const std::string old = FileText("config.ini");
    struct Case {
        const char* name;
        void (*spoil)();
        void (*mend)();
        bool asPlainUser;  // the superuser writes into any folder
    };
    const Case cases[] = {{"the temporary name is taken",
                           [] { std::filesystem::create_directory("config.ini.tmp"); },
                           [] { std::filesystem::remove("config.ini.tmp"); }, false},
                          {"the folder is not writable", [] { chmod(".", 0555); }, [] { chmod(".", 0755); }, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // each case from the defaults: the one before saved its change
        GoTo(LineOf(OptionKind::ColourMarks));
        Press('D');
        GoTo(LineOf(OptionKind::Save));
        c.spoil();
        {
            // The optional holds UnprivilegedRights only while SAVE is pressed, and only in the
            // read-only-folder case. Its lifetime ends with the block, before mend runs.
            std::optional<UnprivilegedRights> rights;
            if (c.asPlainUser)
                rights.emplace();
            Press(VK_SPACE);
        }
        c.mend();
        // A failed save sets saveFailed, shows the message as the last text, stays on the screen
        // and leaves the old file unchanged byte for byte.
        EXPECT_TRUE(options->saveFailed);
        EXPECT_EQ(OptionTexts(*options).back(), "config.ini could not be written: nothing was saved");
        EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
        EXPECT_EQ(FileText("config.ini"), old);

        Press(VK_SPACE);  // once it can be written, the same SAVE goes through
        EXPECT_FALSE(options->saveFailed);
        EXPECT_EQ(SceneRequest.nextSceneId, MenuScene);
        EXPECT_TRUE(ReadFile("config.ini", 0).settings.colorMarks);
        // Writing the defaults again gives back the same text as old, which the next case compares
        // against.
        ASSERT_TRUE(WriteSettingsFile("config.ini", DisplaySettings{}, DefaultGameSettings()));
    }
}

// ---------------------------------------------------------------------------
// The mixer

class OptionsSoundTest : public OptionsTest {
protected:
    void SetUp() override
    {
        // Both wave files are copied from the run folder into the current folder before the mixer
        // is opened. SoundLog.enabled is set after the base SetUp because that SetUp resets
        // SoundLog.
        for (const char* name : {"selSnd.wav", "entSnd.wav"})
            std::filesystem::copy_file(std::string(MIRELUNE_RUN_DIR "/") + name, name);
        setenv("SDL_AUDIODRIVER", "dummy", 1);  // a mixer whatever the machine has
        ASSERT_EQ(InitSound(), 0);
        OptionsTest::SetUp();
        SoundLog.enabled = true;
    }

    // The volumes are set back to 100 after the mixer is shut. As the last sound test shows,
    // volumes set while the mixer is closed apply when it next opens, so a later test's mixer
    // opens at full volume.
    void TearDown() override
    {
        OptionsTest::TearDown();
        ShutdownSound();
        SetMusicVolume(100);
        SetEffectsVolume(100);
    }
};

TEST_F(OptionsSoundTest, VolumesReachTheMixerAtOnceAndEscapePutsThemBack)
{
    GoTo(LineOf(OptionKind::MusicVolume));
    Press('A');
    // Percentages scale MixerFullVolume with integer division, so 90% is 90 * MixerFullVolume /
    // 100. The music change reaches channel 0 too, while channel 1 keeps full volume.
    EXPECT_EQ(Mix_VolumeMusic(-1), 90 * MixerFullVolume / 100);
    EXPECT_EQ(Mix_Volume(0, -1), 90 * MixerFullVolume / 100);  // a wave playing as the track
    EXPECT_EQ(Mix_Volume(1, -1), MixerFullVolume);

    GoTo(LineOf(OptionKind::EffectsVolume));
    SoundLog.played.clear();
    // Seven steps down take effects from 100 to 30, on channel 1 and channel 31 alike. Each step
    // plays one preview in the screen's previewSound slot, and clearing the log first leaves only
    // those seven.
    for (int i = 0; i < 7; ++i)
        Press('A');
    EXPECT_EQ(Mix_Volume(1, -1), 30 * MixerFullVolume / 100);
    EXPECT_EQ(Mix_Volume(31, -1), 30 * MixerFullVolume / 100);
    ASSERT_EQ(SoundLog.played.size(), 7u);  // one preview per step
    EXPECT_EQ(SoundLog.played.back().slot, options->previewSound);
    EXPECT_GE(options->previewSound, 0);
    EXPECT_FALSE(SoundLog.played.back().isMusic);

    // Escape restores both mixer volumes to full.
    Press(VK_ESCAPE);
    EXPECT_EQ(Mix_VolumeMusic(-1), MixerFullVolume);
    EXPECT_EQ(Mix_Volume(1, -1), MixerFullVolume);
}

// The volumes of config.ini reach a mixer opened after them, as at start-up.
TEST_F(OptionsSoundTest, VolumesSetBeforeTheMixerOpensApplyWhenItDoes)
{
    // With the mixer shut, 40% is held for music and 250 is clamped to 100. The reopened mixer
    // therefore plays music at 40% and channel 5 at full volume.
    ShutdownSound();
    SetMusicVolume(40);
    SetEffectsVolume(250);  // clamped
    ASSERT_EQ(InitSound(), 0);
    EXPECT_EQ(Mix_VolumeMusic(-1), 40 * MixerFullVolume / 100);
    EXPECT_EQ(Mix_Volume(5, -1), MixerFullVolume);
}

// ---------------------------------------------------------------------------
// The window and the picture

class OptionsWindowTest : public OptionsTest {
protected:
    // The hidden window and both fonts are made once for the whole suite, and its tests share them
    // through static members.
    static void SetUpTestSuite()
    {
        window = OpenHiddenWindow();
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SmallFont = CreateFont("Small Fonts", 16);
        LargeFont = CreateFont("Small Fonts", 40);
    }

    // Pixels of the last frame between two rows whose colour passes the test.
    static int PixelsBetween(int top, int bottom, bool (*colour)(const uint8_t* rgba))
    {
        // Reads the 800 by 600 frame as RGBA, four bytes per pixel, row by row, so the pixel at
        // (x, y) starts at (y * 800 + x) * 4. The bottom row given is excluded from the count.
        std::vector<uint8_t> rgba(800 * 600 * 4);
        EXPECT_TRUE(ReadBackBuffer(rgba.data()));
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 800; ++x)
                count += colour(&rgba[(size_t(y) * 800 + x) * 4]);
        return count;
    }

    // Yellow is strong red and green with little blue, and red is strong red alone. Grey needs all
    // three channels equal and above 100, so black does not count as grey.
    static bool Yellow(const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] < 60; }
    static bool Red(const uint8_t* p) { return p[0] > 150 && p[1] < 120 && p[2] < 120; }
    static bool Grey(const uint8_t* p) { return p[0] > 100 && p[0] == p[1] && p[1] == p[2]; }

    static SDL_Window* window;
};

SDL_Window* OptionsWindowTest::window = nullptr;

TEST_F(OptionsWindowTest, FullScreenSwitchesAtOnce)
{
    // The first D gives the window the desktop full-screen flag, and the second takes it away,
    // returning the window to 800 by 600.
    ASSERT_TRUE(DeviceReady);
    const uint32_t desktop = SDL_WINDOW_FULLSCREEN_DESKTOP;
    GoTo(LineOf(OptionKind::FullScreen));
    Press('D');
    EXPECT_EQ(SDL_GetWindowFlags(window) & desktop, desktop);
    Press('D');
    EXPECT_EQ(SDL_GetWindowFlags(window) & desktop, 0u);
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
}

// The highlighted line is yellow, the others grey; a failed save shows red at the bottom.
TEST_F(OptionsWindowTest, TheCursorsLineAndAFailedSaveShow)
{
    ASSERT_TRUE(DeviceReady);
    GoTo(2);
    options->Draw();
    EXPECT_GT(PixelsBetween(120, 140, Yellow), 50);
    EXPECT_EQ(PixelsBetween(80, 120, Yellow), 0);
    EXPECT_GT(PixelsBetween(80, 120, Grey), 50);
    EXPECT_EQ(PixelsBetween(550, 580, Red), 0);

    options->saveFailed = true;
    options->Draw();
    EXPECT_GT(PixelsBetween(550, 580, Red), 50);
}

}  // namespace
