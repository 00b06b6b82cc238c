// The message loop and the scene switch with recording scenes and scripted
// window events; then the real program under the Xvfb of the test run.
#include <gtest/gtest.h>

#include <SDL.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Messages.h"
#include "PacingRuns.h"
#include "input/Input.h"
#include "shell/Shell.h"

// Googletest prints a failing parameter through this overload, so a pacing case shows as its name
// rather than as raw bytes.
void PrintTo(const PacingCase& c, std::ostream* os)
{
    *os << c.name;
}

namespace {

// One log shared by the recording scenes, the scripted poll and the music handler. Each loop test
// compares the whole sequence of lines, so SetUp clears it.
std::vector<std::string> Log;

// Formats a message number the way the expected lines write it, for example 16 as "0x10". Sixteen
// chars hold "0x", eight hex digits and the terminator.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Records every call as "<scene id>.<instance> <call>".
class RecordingScene : public Scene {
public:
    // A name like "2.2" is scene id 2 in the second scene made since SetUp. The id is kept so that
    // OnUpdate can tell scenes apart.
    RecordingScene(int32_t id, int32_t instance) : name(std::to_string(id) + "." + std::to_string(instance)), id(id) {}
    // Logging the destruction lets a test see exactly when the loop drops a scene, before or after
    // the next one is made.
    ~RecordingScene() override { Log.push_back(name + " destroyed"); }
    void Init(int32_t argument) override { Log.push_back(name + " Init " + std::to_string(argument)); }
    void Draw() override { Log.push_back(name + " Draw"); }
    void Update() override;
    // Only the message and wParam are logged. lParam is dropped, so mouse coordinates and key
    // flags never change the expected lines.
    void HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) override
    {
        Log.push_back(name + " Msg " + Hex(message) + " " + std::to_string(wParam));
    }

    const std::string name;
    const int32_t id;
    // Counts this instance's Update calls; OnUpdate receives 1 on the first.
    int32_t updates = 0;
};

// What a scene does in its Update, by scene id and update count; none by default.
std::function<void(int32_t id, int32_t updates)> OnUpdate;

// The line is logged before the count is raised and the hook runs. So a request made in the hook
// appears after this Update in the log.
void RecordingScene::Update()
{
    Log.push_back(name + " Update");
    ++updates;
    if (OnUpdate)
        OnUpdate(id, updates);
}

// Raised for every scene made, across scene ids. SetUp resets it to 0, so the first scene of each
// test is instance 1.
int32_t instances = 0;

// Installed as CreateSceneForId. The tests expect MenuScene to give id 1 and GameScene id 2. The
// pre-increment numbers the first instance 1.
std::unique_ptr<Scene> CreateRecordingScene(int32_t sceneId)
{
    return std::make_unique<RecordingScene>(sceneId, ++instances);
}

// The window's events, one per poll; an empty step is a pass with an empty queue.
using Step = std::optional<Message>;
// A gap makes the poll report an empty queue, which is when the loop runs a frame.
const Step Gap = std::nullopt;
// The window's close request, with both parameters zero.
const Step Close = Message{WM_CLOSE, 0, 0};
// Consumed from the front by ScriptedPoll. Tests check how many steps are left to prove the loop
// stopped polling.
std::deque<Step> Script;

// Stands in for PollPlatformMessage. It returns true with a message, or false for a gap without
// touching message.
bool ScriptedPoll(Message& message)
{
    if (Script.empty()) {
        Log.push_back("script ran out");  // closes the window so that a faulty loop still ends
        message = {WM_CLOSE, 0, 0};
        return true;
    }
    // Copied before pop_front, which destroys the front element.
    const Step step = Script.front();
    Script.pop_front();
    if (step)
        message = *step;
    return step.has_value();
}

// Installed as MusicEventHandler. Its line shows where the handler ran relative to the scene's own
// message.
void RecordMusicEvent()
{
    Log.push_back("OnMusicEvent");
}

using Lines = std::vector<std::string>;

// The window closing on scene "1.1": the close chain the scene sees, then its end.
Lines Closing(const std::string& scene)
{
    // The chain begins with the close message 0x10 that Close sends. Then come two further
    // messages, and last the scene's destruction.
    return {scene + " Msg 0x10 0", scene + " Msg 0x2 0", scene + " Msg 0x12 0", scene + " destroyed"};
}

// Takes lines by value and returns it extended. Expectations can then be built in one expression
// without changing shared constants such as FirstFrame.
Lines Joined(Lines lines, const Lines& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// The first gap makes the menu that Run requested with argument 0. It inits, updates and draws it
// once.
const Lines FirstFrame = {"1.1 Init 0", "1.1 Update", "1.1 Draw"};

// Swaps the loop's three global hooks for the recording ones, and puts the saved originals back
// after each test.
class LoopTest : public testing::Test {
protected:
    // The current scene is reset before the log is cleared. Any destruction line a leftover scene
    // writes is then discarded rather than counted in this test.
    void SetUp() override
    {
        CreateSceneForId = CreateRecordingScene;
        PollPlatformMessage = ScriptedPoll;
        MusicEventHandler = RecordMusicEvent;
        ClearMessageQueue();
        CurrentScene.reset();
        Log.clear();
        OnUpdate = nullptr;
        instances = 0;
    }

    // Also clears any pending scene request, so a request left by a test does not carry into later
    // tests.
    void TearDown() override
    {
        CreateSceneForId = savedFactory;
        PollPlatformMessage = savedPoll;
        MusicEventHandler = savedMusicHandler;
        ClearMessageQueue();
        SceneRequest = {NoScene, 0};
    }

    // As the program starts: the Menu requested, then the loop until it ends.
    void Run(std::initializer_list<Step> steps)
    {
        // The script is loaded before the request. The request is only acted on when the loop
        // reaches its first gap.
        Script.assign(steps);
        RequestScene(MenuScene, 0);
        RunMessageLoop();
    }

    // These initialisers run when the fixture is constructed, before SetUp replaces the hooks. So
    // they hold the program's own functions.
    decltype(CreateSceneForId) savedFactory = CreateSceneForId;
    decltype(PollPlatformMessage) savedPoll = PollPlatformMessage;
    decltype(MusicEventHandler) savedMusicHandler = MusicEventHandler;
};

TEST_F(LoopTest, FirstFrameInitsUpdatesAndDrawsTheMenu)
{
    Run({Gap, Close});
    EXPECT_EQ(Log, Joined(FirstFrame, Closing("1.1")));
}

TEST_F(LoopTest, CloseChainEndsTheLoopAndDestroysTheScene)
{
    // The trailing gap must stay unconsumed: after the close chain the loop polls no more.
    Run({Gap, Close, Gap});
    EXPECT_EQ(Log, Joined(FirstFrame, Closing("1.1")));
    EXPECT_EQ(CurrentScene, nullptr);
    EXPECT_EQ(Script.size(), 1u) << "no pass after the quit";
}

TEST_F(LoopTest, RequestDuringUpdateSwitchesAtTheNextFrame)
{
    // Requested in the first Update, the switch happens at the next gap. 1.1 is destroyed before
    // 2.2 is made and given argument 3.
    OnUpdate = [](int32_t id, int32_t updates) {
        if (id == 1 && updates == 1)
            RequestScene(GameScene, 3);
    };
    Run({Gap, Gap, Close});
    EXPECT_EQ(Log, Joined(Joined(FirstFrame, {"1.1 destroyed", "2.2 Init 3", "2.2 Update", "2.2 Draw"}),
                          Closing("2.2")));
}

TEST_F(LoopTest, LastOfTwoRequestsWins)
{
    // Both requests come in one Update. Only the menu with 7 is made, as instance 2, and no game
    // scene is ever created.
    OnUpdate = [](int32_t id, int32_t updates) {
        if (id == 1 && updates == 1) {
            RequestScene(GameScene, 1);
            RequestScene(MenuScene, 7);
        }
    };
    Run({Gap, Gap, Close});
    EXPECT_EQ(Log, Joined(Joined(FirstFrame, {"1.1 destroyed", "1.2 Init 7", "1.2 Update", "1.2 Draw"}),
                          Closing("1.2")));
}

TEST_F(LoopTest, EscapeReachesTheSceneThenQuits)
{
    // The scene gets the key (0x100, wParam 27), then only the last message of the close chain,
    // then is destroyed. Both trailing gaps are left unpolled.
    Run({Gap, Message{WM_KEYDOWN, VK_ESCAPE, 1}, Gap, Gap});
    EXPECT_EQ(Log, Joined(FirstFrame, {"1.1 Msg 0x100 27", "1.1 Msg 0x12 0", "1.1 destroyed"}));
    EXPECT_EQ(Script.size(), 2u) << "no frame after Escape";
}

// Joystick buttons come as WM_KEYDOWN too; button 27 is not the Escape key.
TEST_F(LoopTest, JoystickButton27DoesNotQuit)
{
    // The JoystickFlag bit in lParam marks a joystick button. Here wParam 27 reaches the scene,
    // but frames go on until Close.
    Run({Gap, Message{WM_KEYDOWN, 27, JoystickFlag | 1}, Gap, Close});
    EXPECT_EQ(Log, Joined(Joined(FirstFrame, {"1.1 Msg 0x100 27", "1.1 Update", "1.1 Draw"}), Closing("1.1")));
}

TEST_F(LoopTest, MusicEventReachesTheSceneBeforeItsHandler)
{
    Run({Gap, Message{WM_MUSICEVENT, 0, 0}, Close});
    // The scene sees the music message (0x8001) before the handler runs.
    EXPECT_EQ(Log, Joined(Joined(FirstFrame, {"1.1 Msg 0x8001 0", "OnMusicEvent"}), Closing("1.1")));
}

// Posted messages come before the window's events, and frames only run in the gaps.
TEST_F(LoopTest, NoFrameWhileMessagesArePending)
{
    // Posting from the first Update puts WM_USER 5 ahead of the two scripted moves. Only after all
    // three does the next gap run a frame.
    OnUpdate = [](int32_t, int32_t updates) {
        if (updates == 1)
            PostMessage(WM_USER, 5, 0);
    };
    const Message move = {WM_MOUSEMOVE, 0, 0};
    Run({Gap, move, move, Gap, Close});
    EXPECT_EQ(Log, Joined(Lines{"1.1 Init 0", "1.1 Update", "1.1 Draw", "1.1 Msg 0x400 5", "1.1 Msg 0x200 0",
                                "1.1 Msg 0x200 0", "1.1 Update", "1.1 Draw"},
                          Closing("1.1")));
}

// ---------------------------------------------------------------------------
// Frame pacing on a simulated clock and display: 3 ms of work per frame, 20 s.

constexpr double PacedSeconds = 20.0;

// One run per display case from PacingRuns.h.
class PacingTest : public testing::TestWithParam<PacingCase> {};

// 60 frames a second however the display behaves, no burst after a late frame
// or a stall, and vsync trusted only where its swaps pace a 60 Hz display;
// whatever the phase of the retraces at start-up.
TEST_P(PacingTest, HoldsSixtyFramesPerSecond)
{
    const PacingCase& c = GetParam();
    // The start offsets shift the phase of the simulated retraces against the loop's clock. Each
    // case must pass at every phase.
    for (double start : {0.0, 0.0031, 0.0077, 0.0129, 0.0163}) {
        const PacingRun run = RunPacing(c, PacedSeconds, start);
        // Frames counted over the 20 s must average 60 per second, within half a frame.
        EXPECT_NEAR(LogicalRate(run, PacedSeconds), 60.0, 0.5) << start;
        // Caps the frames in any one second, so catching up after a stall cannot come as a burst
        // above the case's limit.
        EXPECT_LE(BusiestSecond(run), c.busiestSecond) << start;
        // Checked only for cases that state whether vsync should be trusted.
        if (c.vsyncPaces)
            EXPECT_EQ(run.pacing.vsyncPaces, *c.vsyncPaces) << start;
    }
}

// Test names may hold only letters, digits and underscores, so every other char becomes '_'. For
// example "60 Hz, vsync" would give "60_Hz__vsync".
INSTANTIATE_TEST_SUITE_P(Displays, PacingTest, testing::ValuesIn(PacingCases()),
                         [](const testing::TestParamInfo<PacingCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// The SDL binding: events pushed into SDL's queue against the messages they give.

SDL_Event KeyEvent(uint32_t type, SDL_Scancode scancode, SDL_Keycode keycode, uint8_t repeat = 0)
{
    // Zero-initialised, so fields left unset read as 0. The type is written through both the
    // union's common field and the key view.
    SDL_Event event = {};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = keycode;
    return event;
}

// The button's press state is left 0, since only type, button and position are set.
SDL_Event ButtonEvent(uint32_t type, uint8_t button, int32_t x, int32_t y)
{
    SDL_Event event = {};
    event.type = type;
    event.button.type = type;
    event.button.button = button;
    event.button.x = x;
    event.button.y = y;
    return event;
}

// Used for quit, window and user events. Only a user event gets a code, and the window sub-event
// defaults to 0.
SDL_Event OtherEvent(uint32_t type, uint8_t windowEvent = 0, int32_t userCode = 0)
{
    SDL_Event event = {};
    event.type = type;
    event.window.event = windowEvent;
    if (type == SDL_USEREVENT)
        event.user.code = userCode;
    return event;
}

// One SDL event, the message the binding should turn it into, and the key-state entry it should
// leave set or cleared.
struct EventCase {
    const char* name;
    SDL_Event event;
    std::optional<Message> expected;  // none: the event gives no message
    // May differ from the message's key. LeftControlBySide sends VK_CONTROL but sets the side's
    // own entry 0xA2.
    int32_t key;                      // key-state entry the event sets, 0 for none
    bool keyDown;
};

// Letters follow the layout's keycode while it is Latin. Scancode Q carrying 'a' gives 'A', but a
// non-Latin keycode (0x444) falls back to the position. Digits and punctuation go by position:
// scancode 1 with '&' still gives '1'.
const EventCase EventCases[] = {
    {"LetterKey", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a), Message{WM_KEYDOWN, 'A', 1}, 'A', true},
    {"LetterByLayout", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_Q, SDLK_a), Message{WM_KEYDOWN, 'A', 1}, 'A', true},
    {"NonLatinLetterByPosition", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_A, 0x444), Message{WM_KEYDOWN, 'A', 1}, 'A',
     true},
    {"DigitByPosition", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_1, '&'), Message{WM_KEYDOWN, '1', 1}, '1', true},
    {"AutoRepeat", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_SPACE, SDLK_SPACE, 1),
     Message{WM_KEYDOWN, VK_SPACE, 1 | KeyRepeatFlag},
     VK_SPACE, true},
    {"KeyUp", KeyEvent(SDL_KEYUP, SDL_SCANCODE_RETURN, SDLK_RETURN), Message{WM_KEYUP, VK_RETURN, 1}, VK_RETURN,
     false},
    {"Arrow", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_LEFT, SDLK_LEFT), Message{WM_KEYDOWN, VK_LEFT, 1}, VK_LEFT, true},
    {"RightShift", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT), Message{WM_KEYDOWN, VK_SHIFT, 1},
     VK_SHIFT, true},
    {"F2", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_F2, SDLK_F2), Message{WM_KEYDOWN, VK_F2, 1}, VK_F2, true},
    {"Numpad3", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_KP_3, SDLK_KP_3), Message{WM_KEYDOWN, VK_NUMPAD0 + 3, 1},
     VK_NUMPAD0 + 3, true},
    {"Escape", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE), Message{WM_KEYDOWN, VK_ESCAPE, 1},
     VK_ESCAPE, true},
    {"CapsLock", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK), Message{WM_KEYDOWN, 0x14, 1}, 0x14,
     true},
    {"CommaByPosition", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_COMMA, ';'), Message{WM_KEYDOWN, 0xBC, 1}, 0xBC, true},
    {"NumpadMultiply", KeyEvent(SDL_KEYUP, SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY), Message{WM_KEYUP, 0x6A, 1},
     0x6A, false},
    {"IsoKeyBesideShift", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_NONUSBACKSLASH, '<'), Message{WM_KEYDOWN, 0xE2, 1},
     0xE2, true},
    {"LeftControlBySide", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_LCTRL, SDLK_LCTRL), Message{WM_KEYDOWN, VK_CONTROL, 1},
     0xA2, true},
    {"KeyOffTheStandardKeyboard", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_MUTE, SDLK_MUTE), std::nullopt, 0, false},
    {"EscapeRepeatIsNoNewPress", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 1), std::nullopt, 0, false},
    {"LeftButton", ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20),
     Message{WM_LBUTTONDOWN, 0, 10 | (20 << 16)}, VK_LBUTTON, true},
    {"RightButtonUp", ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 799, 599),
     Message{WM_RBUTTONUP, 0, 799 | (599 << 16)}, VK_RBUTTON, false},
    {"MiddleButton", ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 1, 1), std::nullopt, 0, false},
    {"Motion", MotionEvent(400, 300), Message{WM_MOUSEMOVE, 0, 400 | (300 << 16)}, 0, false},
    {"Quit", OtherEvent(SDL_QUIT), Message{WM_CLOSE, 0, 0}, 0, false},
    {"WindowClose", OtherEvent(SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE), Message{WM_CLOSE, 0, 0}, 0, false},
    {"WindowMoved", OtherEvent(SDL_WINDOWEVENT, SDL_WINDOWEVENT_MOVED), std::nullopt, 0, false},
    {"MusicFinished", OtherEvent(SDL_USEREVENT, 0, 0x8001), Message{WM_MUSICEVENT, 0, 0}, 0, false},
    {"OtherUserEvent", OtherEvent(SDL_USEREVENT, 0, 7), std::nullopt, 0, false},
};

// SDL_Event is a union, so without this a case would print as bytes.
void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

// The offscreen driver is set in the environment before the window is created, so SDL needs no
// display. The window is made once for all cases of the suite.
class EventBindingTest : public testing::TestWithParam<EventCase> {
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        windowMade = CreateMainWindow();
    }
    // Each case asserts it, so a failed window fails every case at once.
    static bool windowMade;
};

bool EventBindingTest::windowMade = false;

TEST_P(EventBindingTest, GivesItsMessage)
{
    ASSERT_TRUE(windowMade);
    const EventCase& c = GetParam();
    // Empties the program's queue, then SDL's. The pump gathers pending events first, so the flush
    // catches them too.
    ClearMessageQueue();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // Starts the key opposite to what the event should leave. The later IsKeyDown check then
    // proves the event changed it: KeyUp begins with Return held.
    SetKeyDown(c.key, !c.keyDown);
    // -1, -1 is outside any real position, so a matching cursor proves the event moved it.
    SetCursorClientPosition(-1, -1);
    SDL_Event event = c.event;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    Message message = {};
    // PeekMessage returning false must match cases that expect no message.
    ASSERT_EQ(PeekMessage(message), c.expected.has_value());
    if (!c.expected)
        return;
    // Compared as hex strings so that a failure shows readable codes.
    EXPECT_EQ(Hex(message.message), Hex(c.expected->message));
    EXPECT_EQ(message.wParam, c.expected->wParam);
    EXPECT_EQ(message.lParam, c.expected->lParam);
    if (c.key != 0)
        EXPECT_EQ(IsKeyDown(c.key), c.keyDown);
    // lParam packs x in the low 16 bits and y above them. 10 | (20 << 16) must leave the cursor at
    // x 10, y 20.
    if (c.event.type == SDL_MOUSEMOTION || c.event.type == SDL_MOUSEBUTTONDOWN || c.event.type == SDL_MOUSEBUTTONUP) {
        EXPECT_EQ(CursorClientPosition().x, c.expected->lParam & 0xFFFF);
        EXPECT_EQ(CursorClientPosition().y, c.expected->lParam >> 16);
    }
}

// One key event through the binding: its virtual-key code, 0 when it gives no message.
// SDL's poll may stop once at a marker of its own before the event, so it is asked twice.
uintptr_t KeyCodeOf(uint32_t type, SDL_Scancode scancode)
{
    // The keycode comes from SDL's current layout for that scancode, as a real keyboard would
    // send. The second PeekMessage runs only if the first found nothing.
    SDL_Event event = KeyEvent(type, scancode, SDL_GetKeyFromScancode(scancode));
    SDL_PushEvent(&event);
    Message message = {};
    return PeekMessage(message) || PeekMessage(message) ? message.wParam : 0;
}

using KeyboardTest = EventBindingTest;

// Every key of a 105-key keyboard: letters to the keypad's point, the ISO key,
// the menu key, and the eight modifiers.
TEST_F(KeyboardTest, EveryStandardKeyHasAVirtualKeyCode)
{
    ASSERT_TRUE(windowMade);
    ClearMessageQueue();
    // Two contiguous scancode runs: the main block up to the menu key, then the eight modifiers.
    std::vector<SDL_Scancode> keys;
    for (int32_t code = SDL_SCANCODE_A; code <= SDL_SCANCODE_APPLICATION; ++code)
        keys.push_back(static_cast<SDL_Scancode>(code));
    for (int32_t code = SDL_SCANCODE_LCTRL; code <= SDL_SCANCODE_RGUI; ++code)
        keys.push_back(static_cast<SDL_Scancode>(code));
    EXPECT_EQ(keys.size(), 106u);  // 105 keys, the ANSI backslash and the ISO hash sharing one
    for (SDL_Scancode key : keys) {
        const uintptr_t code = KeyCodeOf(SDL_KEYDOWN, key);
        // Every press is released again, so no key stays held for later keys or tests.
        KeyCodeOf(SDL_KEYUP, key);
        if (key == SDL_SCANCODE_F11) {
            EXPECT_EQ(code, 0u) << "F11 switches full screen and reaches no scene";
            KeyCodeOf(SDL_KEYDOWN, key);  // back to the window
            KeyCodeOf(SDL_KEYUP, key);
            continue;
        }
        // Every other key must give a nonzero code that fits in a byte.
        EXPECT_TRUE(code > 0 && code < 256) << SDL_GetScancodeName(key);
    }
}

// The shared Shift stays down until both sides are up; each side has its own entry.
TEST_F(KeyboardTest, SharedModifierHeldWhileEitherSideIs)
{
    ASSERT_TRUE(windowMade);
    ClearMessageQueue();
    // Drops key states left by earlier tests, so only the presses here count.
    ClearKeyStates();
    KeyCodeOf(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
    KeyCodeOf(SDL_KEYDOWN, SDL_SCANCODE_RSHIFT);
    // Releasing the left side still sends a Shift key-up, yet the shared entry stays down while
    // the right side is held.
    EXPECT_EQ(KeyCodeOf(SDL_KEYUP, SDL_SCANCODE_LSHIFT), uintptr_t(VK_SHIFT));
    EXPECT_TRUE(IsKeyDown(VK_SHIFT));
    // 0xA0 and 0xA1 are the left and right entries, as this sequence shows.
    EXPECT_FALSE(IsKeyDown(0xA0));
    EXPECT_TRUE(IsKeyDown(0xA1));
    KeyCodeOf(SDL_KEYUP, SDL_SCANCODE_RSHIFT);
    EXPECT_FALSE(IsKeyDown(VK_SHIFT));
    EXPECT_FALSE(IsKeyDown(0xA1));
}

INSTANTIATE_TEST_SUITE_P(SdlEvents, EventBindingTest, testing::ValuesIn(EventCases),
                         [](const testing::TestParamInfo<EventCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The real program.

struct Exit {
    // False when the wait ran out with the child still running.
    bool ended;
    int status;  // exit status when it ended normally, else -1
};

// Starts the game in the run directory with the environment changed as given.
pid_t StartGame(const std::vector<std::pair<const char*, const char*>>& environment, int stderrFd)
{
    // The parent gets the child's pid, or fork's -1. Only the child goes on below.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // 127 marks a failure to start at all.
    if (chdir(MIRELUNE_RUN_DIR) != 0)
        _exit(127);
    for (const auto& [name, value] : environment)
        value ? setenv(name, value, 1) : unsetenv(name);
    // -1 leaves the child writing to the test's own stderr.
    if (stderrFd >= 0)
        dup2(stderrFd, STDERR_FILENO);
    execl(MIRELUNE_BINARY, MIRELUNE_BINARY, static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit skips the atexit handlers and stdio buffers the child
    // inherited from the test process.
    _exit(127);
}

// Polls every 20 ms without blocking until the limit. Death by signal gives status -1. On timeout
// the child is still running and the caller must kill it.
Exit WaitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return {true, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {false, -1};
}

// The waitpid reaps the killed child, so no zombie is left.
void Kill(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Runs the command through the shell and collects its stdout. If popen fails, the result is empty.
std::string CommandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    pclose(pipe);
    return output;
}

// Reads until end of file, which comes only once every write end of the pipe is closed.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// How the player ends a running game.
struct Ending {
    const char* name;
    // Given both the pid and the window id; each ending uses the one it needs.
    void (*send)(pid_t pid, const std::string& window);
};

// --sync waits for the focus before the key is sent, and xdotool's errors are discarded.
void PressEscape(pid_t, const std::string& window)
{
    CommandOutput("xdotool windowfocus --sync " + window + " key Escape 2>/dev/null");
}

// SDL turns the termination signal into its quit event, the same close request as the close box.
void Terminate(pid_t pid, const std::string&)
{
    kill(pid, SIGTERM);
}

void PrintTo(const Ending& ending, std::ostream* os)
{
    *os << ending.name;
}

class ProgramEndTest : public testing::TestWithParam<Ending> {};

TEST_P(ProgramEndTest, ShowsItsWindowThenEndsWithStatusZero)
{
    // Needs a real X server, so without DISPLAY the test is skipped.
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs the X display of the test run";
    // Forces the X11 driver so that xdotool can find the window. The dummy audio driver needs no
    // sound device.
    const pid_t pid = StartGame({{"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}}, -1);
    // Waits up to 30 s for a visible window of this pid titled exactly MIRELUNE. It keeps the
    // first id without its newline, for use in later commands.
    const std::string window =
        CommandOutput("timeout 30 xdotool search --sync --onlyvisible --all --pid " + std::to_string(pid) +
                      " --name '^MIRELUNE$' 2>/dev/null | head -n 1 | tr -d '\\n'");
    // The game is killed before the assertion, since a failed ASSERT returns and would leave it
    // running.
    if (window.empty())
        Kill(pid);
    ASSERT_FALSE(window.empty()) << "no visible window titled MIRELUNE";
    // It opens at 800 x 600 and may be resized, down to half that size.
    const std::string hints = CommandOutput("xprop -id " + window + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 400 by 300"), std::string::npos) << hints;
    EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
    const std::string geometry = CommandOutput("xwininfo -id " + window);
    // Matching the newline keeps a width such as 8000 from passing.
    EXPECT_NE(geometry.find("Width: 800\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Height: 600\n"), std::string::npos) << geometry;
    // A key pressed before the window has the focus may be lost: try again until it ends.
    Exit exit = {false, -1};
    // At most five tries, each waiting 3 s for the exit.
    for (int attempt = 0; attempt < 5 && !exit.ended; ++attempt) {
        GetParam().send(pid, window);
        exit = WaitForExit(pid, std::chrono::seconds(3));
    }
    if (!exit.ended)
        Kill(pid);
    EXPECT_TRUE(exit.ended) << "the program did not end";
    EXPECT_EQ(exit.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramEndTest,
                         testing::Values(Ending{"Escape", PressEscape}, Ending{"CloseRequest", Terminate}),
                         [](const testing::TestParamInfo<Ending>& info) { return info.param.name; });

struct FailedStart {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
};

void PrintTo(const FailedStart& start, std::ostream* os)
{
    *os << start.name;
}

class ProgramStartTest : public testing::TestWithParam<FailedStart> {};

// A start-up the user has to fix is one line on stderr and a failure status.
TEST_P(ProgramStartTest, FailsWithOneLine)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = StartGame(GetParam().environment, fds[1]);
    // The parent closes its write end, so ReadAll sees end of file once the child is gone.
    close(fds[1]);
    const Exit exit = WaitForExit(pid, std::chrono::seconds(20));
    if (!exit.ended)
        Kill(pid);
    // Read even after a kill, so the stderr it produced still shows.
    const std::string text = ReadAll(fds[0]);
    close(fds[0]);
    ASSERT_TRUE(exit.ended);
    EXPECT_NE(exit.status, 0);
    EXPECT_EQ(text.rfind("mirelune: ", 0), 0u) << text;
    // The only newline must be the last char. For empty text both sides equal npos, since size() -
    // 1 wraps, so emptiness is caught only by the check above.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

// No display variables at all; then SDL's dummy video driver; then offscreen with Mesa told to
// report OpenGL 3.1. Each start must fail with one line.
INSTANTIATE_TEST_SUITE_P(
    Environments, ProgramStartTest,
    testing::Values(FailedStart{"NoDisplay", {{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr},
                                              {"SDL_VIDEODRIVER", nullptr}, {"SDL_AUDIODRIVER", "dummy"}}},
                    FailedStart{"DriverWithoutOpenGl", {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}}},
                    FailedStart{"NoOpenGl33", {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"},
                                               {"MESA_GL_VERSION_OVERRIDE", "3.1"}}}),
    [](const testing::TestParamInfo<FailedStart>& info) { return info.param.name; });

}  // namespace
