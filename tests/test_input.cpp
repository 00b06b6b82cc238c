// The input layer: key and mouse queries, the bindings' meaning, and the joysticks
// through SDL's virtual joysticks.
#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/Input.h"
#include "shell/Shell.h"

namespace {

// The settings and the key-state table are globals shared by every test, so they are reset both
// before and after each test; a test that rebinds controllerMode or joyButtons cannot leak into
// the next one.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GameSettings = DefaultGameSettings();
        ClearKeyStates();
    }
    void TearDown() override
    {
        ClearKeyStates();
        GameSettings = DefaultGameSettings();
    }
};

// One pixel moves the cursor the same world distance on both axes: 400 pixels right of centre
// gives 27.614237 and 300 pixels down gives 20.710678, both about 0.069 per pixel. Screen y grows
// downwards while world y falls, so (800,600) lands at y = 10 - 20.710678.
TEST_F(InputTest, CursorMapsTheBackBufferCentreOntoTheCameraAxis)
{
    struct Case {
        int32_t x, y;
        float worldX, worldY;
    };
    const Case cases[] = {
        {400, 300, 0.0f, 10.0f},
        {800, 600, 27.614237f, -10.710678f},
        {0, 0, -27.614237f, 30.710678f},
        {400, 0, 0.0f, 30.710678f},
    };
    for (const Case& c : cases) {
        // Only the stored cursor position is set here, and CursorWorldPosition reads it back, so
        // no window or event is needed.
        SetCursorClientPosition(c.x, c.y);
        const b2Vec2 world = CursorWorldPosition();
        EXPECT_NEAR(world.x, c.worldX, 1e-4) << c.x << "," << c.y;
        EXPECT_NEAR(world.y, c.worldY, 1e-4) << c.x << "," << c.y;
    }
}

// The mouse buttons share the key-state table, so SetKeyDown with a VK_ mouse code is all it takes
// to press one. ClearKeyStates in SetUp guarantees that the first check starts released.
TEST_F(InputTest, MouseButtonsComeFromTheKeyStateTable)
{
    EXPECT_FALSE(IsMouseButtonDown(VK_LBUTTON));
    SetKeyDown(VK_LBUTTON, true);
    EXPECT_TRUE(IsMouseButtonDown(VK_LBUTTON));
    EXPECT_FALSE(IsMouseButtonDown(VK_RBUTTON));
    SetKeyDown(VK_RBUTTON, true);
    EXPECT_TRUE(IsMouseButtonDown(VK_RBUTTON));
}

// Under the default bindings 'A' is player 0's LEFT and Return is player 1's NEXT, and neither key
// reaches the other player.
TEST_F(InputTest, ActionsReadThePlayersOwnKeysInEveryMode)
{
    SetKeyDown('A', true);
    EXPECT_TRUE(IsActionDown(0, LEFT));
    EXPECT_FALSE(IsActionDown(1, LEFT));
    EXPECT_FALSE(IsActionDown(0, RIGHT));
    // Mode 0 names joystick 0, which is never opened in this fixture, yet the keyboard keeps
    // working.
    GameSettings.controllerMode[0] = 0;  // a joystick that does not exist: the keys still count
    EXPECT_TRUE(IsActionDown(0, LEFT));
    SetKeyDown(VK_RETURN, true);
    EXPECT_TRUE(IsActionDown(1, NEXT));
}

// The table shows the rules. With no player on the joystick the answer is -1. When both players
// name it, player 1 wins ({0,0,0,1}). A negative mode matches no joystick, and neither does a
// joystick index of -1.
TEST_F(InputTest, AJoystickBelongsToThePlayerBoundToIt)
{
    struct Case {
        int32_t mode0, mode1, joystick, player;
    };
    const Case cases[] = {
        {-1, -1, 0, -1}, {0, -1, 0, 0}, {-1, 0, 0, 1}, {0, 0, 0, 1},
        {1, 0, 1, 0},    {0, 1, 1, 1},  {-2, -1, 0, -1}, {0, 1, -1, -1},
    };
    for (const Case& c : cases) {
        GameSettings.controllerMode[0] = c.mode0;
        GameSettings.controllerMode[1] = c.mode1;
        EXPECT_EQ(ControlledPlayer(c.joystick), c.player) << c.mode0 << " " << c.mode1 << " " << c.joystick;
    }
}

// This fixture never opens the joystick subsystem, so any joystick index and any button index, in
// range or not, reads 0 and touches no state array.
TEST_F(InputTest, WithoutJoysticksNothingIsPressedAndNothingIsRead)
{
    for (int32_t button : {-1, 0, 127, 128, 100000})
        EXPECT_EQ(JoystickButton(0, button), 0);
    EXPECT_EQ(JoystickButton(-1, 0), 0);
    EXPECT_EQ(JoystickButton(2, 0), 0);
}

// ---------------------------------------------------------------------------
// Joysticks.

struct Received {
    // message, wParam and lParam are stored as HandleMessage received them. lX and lY are filled
    // only for WM_USER, by decoding lParam with StickX and StickY, and stay 0 for every other
    // message.
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    int32_t lX, lY;
};

// Stands in for the current scene and keeps what the poll sends.
class RecordingScene : public Scene {
public:
    // Every message the poll sent, in arrival order. Poll clears it first, so a check sees a
    // single poll's output.
    std::vector<Received> messages;
    void Init(int32_t) override {}
    void Draw() override {}
    void Update() override {}
    void HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        Received r = {message, wParam, lParam, 0, 0};
        if (message == WM_USER) {
            r.lX = StickX(lParam);
            r.lY = StickY(lParam);
        }
        messages.push_back(r);
    }
    // Keeps only key-down and key-up messages, in their original order, and drops the WM_USER
    // state messages.
    std::vector<Received> Keys() const
    {
        std::vector<Received> keys;
        for (const Received& r : messages) {
            if (r.message == WM_KEYDOWN || r.message == WM_KEYUP)
                keys.push_back(r);
        }
        return keys;
    }
};

// SetUp installs a RecordingScene as CurrentScene, so whatever DeliverDeviceMessages sends ends up
// in scene->messages. CurrentScene owns the scene; the scene field only points at it.
class JoystickTest : public InputTest {
protected:
    RecordingScene* scene = nullptr;
    std::vector<SDL_Joystick*> handles;  // the test's own handles, to move the virtual controls

    void SetUp() override
    {
        InputTest::SetUp();
        // Selects SDL's dummy video driver before SDL is initialised, matching a run without a
        // display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        auto recording = std::make_unique<RecordingScene>();
        scene = recording.get();
        CurrentScene = std::move(recording);
    }
    void TearDown() override
    {
        // The game's own handles are closed first, then the test's. Virtual devices are detached
        // from the highest index down, so removing one does not shift the indices still to be
        // visited. The base TearDown runs last.
        CloseInputDevices();
        for (SDL_Joystick* handle : handles)
            SDL_JoystickClose(handle);
        for (int32_t device = SDL_NumJoysticks() - 1; device >= 0; --device) {
            if (SDL_JoystickIsVirtual(device))
                SDL_JoystickDetachVirtual(device);
        }
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        CurrentScene.reset();
        InputTest::TearDown();
    }
    // Attaches a virtual joystick with two axes, 16 buttons and 2 hats; returns its handle.
    SDL_Joystick* Attach()
    {
        // Declares 2 axes, 16 buttons and 2 hats. The device index returned here is what
        // SDL_JoystickOpen needs.
        const int32_t device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 16, 2);
        EXPECT_GE(device, 0) << SDL_GetError();
        SDL_Joystick* handle = SDL_JoystickOpen(device);
        EXPECT_NE(handle, nullptr) << SDL_GetError();
        handles.push_back(handle);
        return handle;
    }
    void Poll()
    {
        scene->messages.clear();
        DeliverDeviceMessages();
    }
};

// Three devices are present but only the first two are opened.
TEST_F(JoystickTest, AtMostTwoJoysticksAreOpened)
{
    Attach();
    Attach();
    Attach();
    ASSERT_TRUE(OpenInputDevices());
    EXPECT_EQ(JoystickCount, 2u);
}

// Axes scale from SDL's -32768..32767 to -1000..1000, rounded to the nearest integer. 16384 gives
// 500, and 360 gives about 10.99 and is reported as 11. A centred stick still produces a message,
// because every poll sends the state as one WM_USER with wParam set to the joystick index.
TEST_F(JoystickTest, EveryPollSendsTheStateWithScaledAxes)
{
    SDL_Joystick* stick = Attach();
    ASSERT_TRUE(OpenInputDevices());
    ASSERT_EQ(JoystickCount, 1u);
    struct Case {
        int16_t x, y;
        int32_t lX, lY;
    };
    const Case cases[] = {{0, 0, 0, 0}, {32767, -32768, 1000, -1000}, {-32768, 32767, -1000, 1000}, {16384, 360, 500, 11}};
    for (const Case& c : cases) {
        SDL_JoystickSetVirtualAxis(stick, 0, c.x);
        SDL_JoystickSetVirtualAxis(stick, 1, c.y);
        Poll();
        ASSERT_EQ(scene->messages.size(), 1u);
        const Received& r = scene->messages[0];
        EXPECT_EQ(r.message, WM_USER);
        EXPECT_EQ(r.wParam, 0u);
        EXPECT_EQ(r.lX, c.lX) << c.x;
        EXPECT_EQ(r.lY, c.lY) << c.y;
    }
}

// Hat angles come in hundredths of a degree clockwise from up, and a centred hat is 0xFFFFFFFF.
// Each hat also drives four buttons in the order up, right, down, left, and a diagonal presses two
// of them.
TEST_F(JoystickTest, HatsBecomeButtonsAndAngles)
{
    struct Case {
        uint8_t hat;
        uint32_t angle;
        bool up, right, down, left;
    };
    const Case cases[] = {
        {SDL_HAT_UP, 0, true, false, false, false},
        {SDL_HAT_RIGHTUP, 4500, true, true, false, false},
        {SDL_HAT_RIGHT, 9000, false, true, false, false},
        {SDL_HAT_RIGHTDOWN, 13500, false, true, true, false},
        {SDL_HAT_DOWN, 18000, false, false, true, false},
        {SDL_HAT_LEFTDOWN, 22500, false, false, true, true},
        {SDL_HAT_LEFT, 27000, false, false, false, true},
        {SDL_HAT_LEFTUP, 31500, true, false, false, true},
        {SDL_HAT_CENTERED, 0xFFFFFFFF, false, false, false, false},
    };
    SDL_Joystick* stick = Attach();
    ASSERT_TRUE(OpenInputDevices());
    for (int32_t hat = 0; hat < 2; ++hat) {
        for (const Case& c : cases) {
            SDL_JoystickSetVirtualHat(stick, hat, c.hat);
            Poll();
            const JoystickStateRecord& state = JoystickState[0];
            EXPECT_EQ(state.rgdwPOV[hat], c.angle);
            // Hat 0 uses buttons 65..68 and hat 1 uses 69..72. For example, hat 1 pointing left is
            // 69 + 3 = 72. A pressed button reads 0x80.
            const int32_t base = 65 + 4 * hat;
            const bool expected[4] = {c.up, c.right, c.down, c.left};
            for (int32_t d = 0; d < 4; ++d)
                EXPECT_EQ(state.rgbButtons[base + d], expected[d] ? 0x80 : 0) << "hat " << hat << " angle " << c.angle << " button " << base + d;
            EXPECT_EQ(state.rgdwPOV[2], 0xFFFFFFFFu);  // hats the joystick does not have are centred
        }
        SDL_JoystickSetVirtualHat(stick, hat, SDL_HAT_CENTERED);
    }
}

// Messages come only on a change: one key-down on the press, nothing for the three polls while
// held, one key-up on the release. wParam is the button index and lParam is JoystickFlag ORed with
// the joystick index.
TEST_F(JoystickTest, AHeldButtonGivesOneKeyDownAndOneKeyUp)
{
    SDL_Joystick* stick = Attach();
    ASSERT_TRUE(OpenInputDevices());
    SDL_JoystickSetVirtualButton(stick, 3, SDL_PRESSED);
    Poll();
    std::vector<Received> keys = scene->Keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].message, WM_KEYDOWN);
    EXPECT_EQ(keys[0].wParam, 3u);
    EXPECT_EQ(keys[0].lParam, JoystickFlag | 0);
    EXPECT_EQ(scene->messages[0].message, WM_USER);  // the state comes before the buttons
    for (int32_t frame = 0; frame < 3; ++frame) {
        Poll();
        EXPECT_TRUE(scene->Keys().empty());
    }
    SDL_JoystickSetVirtualButton(stick, 3, SDL_RELEASED);
    Poll();
    keys = scene->Keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].message, WM_KEYUP);
    EXPECT_EQ(keys[0].wParam, 3u);
    Poll();
    EXPECT_TRUE(scene->Keys().empty());
}

// Button 9 is pressed before button 2, yet 2 arrives first. The hat's LEFT, button 65 + 3 = 68,
// comes last. Every message carries the second joystick's index 1.
TEST_F(JoystickTest, ButtonChangesArriveInAscendingOrderWithTheJoystickIndex)
{
    Attach();
    SDL_Joystick* second = Attach();
    ASSERT_TRUE(OpenInputDevices());
    SDL_JoystickSetVirtualButton(second, 9, SDL_PRESSED);
    SDL_JoystickSetVirtualButton(second, 2, SDL_PRESSED);
    SDL_JoystickSetVirtualHat(second, 0, SDL_HAT_LEFT);
    Poll();
    const std::vector<Received> keys = scene->Keys();
    ASSERT_EQ(keys.size(), 3u);
    const uintptr_t order[] = {2, 9, 68};
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].message, WM_KEYDOWN);
        EXPECT_EQ(keys[i].wParam, order[i]);
        EXPECT_EQ(keys[i].lParam, JoystickFlag | 1);
    }
}

// The first query after a press returns 1, and later queries return 3 while the button stays held,
// even across polls; the value is kept in ButtonMemory. A release returns 0 and clears that
// memory, so the next press starts again at 1.
TEST_F(JoystickTest, ButtonQueryRemembersTheLastAnswer)
{
    SDL_Joystick* stick = Attach();
    ASSERT_TRUE(OpenInputDevices());
    SDL_JoystickSetVirtualButton(stick, 4, SDL_PRESSED);
    Poll();
    EXPECT_EQ(JoystickButton(0, 4), 1);
    EXPECT_EQ(JoystickButton(0, 4), 3);
    Poll();
    EXPECT_EQ(JoystickButton(0, 4), 3);
    SDL_JoystickSetVirtualButton(stick, 4, SDL_RELEASED);
    Poll();
    EXPECT_EQ(JoystickButton(0, 4), 0);
    EXPECT_EQ(ButtonMemory[0][4], 0);
    SDL_JoystickSetVirtualButton(stick, 4, SDL_PRESSED);
    Poll();
    EXPECT_EQ(JoystickButton(0, 4), 1);
    EXPECT_EQ(JoystickButton(1, 4), 0);  // no second joystick
}

// A binding outside the 128 buttons reads as never pressed, also when every button is held.
TEST_F(JoystickTest, BindingsOutsideTheButtonsAreNeverPressed)
{
    SDL_Joystick* stick = Attach();
    ASSERT_TRUE(OpenInputDevices());
    for (int32_t b = 0; b < 16; ++b)
        SDL_JoystickSetVirtualButton(stick, b, SDL_PRESSED);
    Poll();
    GameSettings.controllerMode[0] = 0;
    // All 16 buttons are held here, so a true result could only come from the range check failing.
    // The values cover a negative index, 128 just past the last button, and far-out numbers of
    // both signs.
    for (int32_t button : {-1, 128, 255, 65536, -100000}) {
        GameSettings.joyButtons[0][NEXT] = button;
        EXPECT_FALSE(IsActionDown(0, NEXT)) << button;
        EXPECT_EQ(JoystickButton(0, button), 0) << button;
    }
    // Button 15 is in range and held, which shows that the presses were delivered and that the
    // false results above come from the range alone.
    GameSettings.joyButtons[0][NEXT] = 15;
    EXPECT_TRUE(IsActionDown(0, NEXT));
}

// With both players on joystick 0, its messages go to player 2, but player 1's action queries
// still read that joystick. Button 1 counts as RIGHT for both players under the default bindings.
TEST_F(JoystickTest, BothPlayersOnTheFirstJoystick)
{
    SDL_Joystick* stick = Attach();
    Attach();
    ASSERT_TRUE(OpenInputDevices());
    GameSettings.controllerMode[0] = 0;
    GameSettings.controllerMode[1] = 0;
    SDL_JoystickSetVirtualButton(stick, 1, SDL_PRESSED);
    Poll();
    EXPECT_EQ(ControlledPlayer(0), 1);   // its messages go to player 2
    EXPECT_EQ(ControlledPlayer(1), -1);  // the second joystick is nobody's
    EXPECT_TRUE(IsActionDown(0, RIGHT)); // player 1's buttons still steer
    EXPECT_TRUE(IsActionDown(1, RIGHT));
    EXPECT_FALSE(IsActionDown(0, LEFT));
}

TEST_F(JoystickTest, AnUnpluggedJoystickLetsGoAndTheOtherGoesOn)
{
    Attach();
    SDL_Joystick* second = Attach();
    ASSERT_TRUE(OpenInputDevices());
    GameSettings.controllerMode[0] = 0;
    SDL_JoystickSetVirtualButton(handles[0], GameSettings.joyButtons[0][NEXT], SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(handles[0], 0, 32767);
    Poll();
    ASSERT_TRUE(IsActionDown(0, NEXT));
    // This checks that index 0 is still the first virtual device before it is detached.
    ASSERT_TRUE(SDL_JoystickIsVirtual(0));
    SDL_JoystickDetachVirtual(0);
    SDL_JoystickSetVirtualButton(second, 6, SDL_PRESSED);
    Poll();
    // After the detach, only the second joystick is reported: its state with wParam 1, then its
    // button 6. Player 1's NEXT is released and the first slot's stick falls back to 0 rather than
    // holding 1000.
    ASSERT_EQ(scene->messages.size(), 2u);  // only the second joystick's state and button
    EXPECT_EQ(scene->messages[0].message, WM_USER);
    EXPECT_EQ(scene->messages[0].wParam, 1u);
    EXPECT_EQ(scene->messages[1].lParam, JoystickFlag | 1);
    EXPECT_FALSE(IsActionDown(0, NEXT));
    EXPECT_EQ(JoystickState[0].lX, 0);
    SetKeyDown(VK_SPACE, true);  // the keyboard still plays
    EXPECT_TRUE(IsActionDown(0, NEXT));
}

// The button is pressed before the devices are opened, and SDL_JoystickUpdate lets SDL see it. The
// first poll still reports a key-down, so the remembered state starts released instead of copying
// the state at open.
TEST_F(JoystickTest, AButtonHeldAtTheFirstPollReportsAtOnce)
{
    SDL_Joystick* stick = Attach();
    SDL_JoystickSetVirtualButton(stick, 0, SDL_PRESSED);
    SDL_JoystickUpdate();
    ASSERT_TRUE(OpenInputDevices());
    Poll();
    const std::vector<Received> keys = scene->Keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].wParam, 0u);
}

// ---------------------------------------------------------------------------
// Game pads and devices plugged in after start.

// A virtual device of SDL's own controller layout: buttons A, B, ... and the D-pad
// at 11..14, the left stick on axes 0 and 1.
int32_t AttachPad()
{
    // Zero hats, because the D-pad comes as buttons in SDL's controller layout.
    const int32_t device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 16, 0);
    EXPECT_GE(device, 0) << SDL_GetError();
    return device;
}

// The newest virtual device: the test's handle to move its controls.
SDL_Joystick* Controls(std::vector<SDL_Joystick*>& handles)
{
    // The handle is added to the fixture's list so TearDown closes it.
    SDL_Joystick* handle = SDL_JoystickOpen(SDL_NumJoysticks() - 1);
    handles.push_back(handle);
    return handle;
}

void DetachNewest()
{
    SDL_JoystickDetachVirtual(SDL_NumJoysticks() - 1);
}

struct PadCase {
    const char* name;
    int32_t button;  // an SDL controller button, or -1 for the stick
    int16_t x, y;    // the left stick
    int32_t action;  // the action it presses, or -1 for the back button
};

const PadCase PadCases[] = {
    {"DpadLeft", SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, 0, LEFT},
    {"DpadDown", SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0, 0, DOWN},
    {"StickRight", -1, 32767, 0, RIGHT},
    {"StickUp", -1, 0, -32768, UP},
    {"A", SDL_CONTROLLER_BUTTON_A, 0, 0, NEXT},
    {"B", SDL_CONTROLLER_BUTTON_B, 0, 0, -1},
};

// gtest uses this to name the case in failure messages.
void PrintTo(const PadCase& c, std::ostream* os)
{
    *os << c.name;
}

class PadTest : public JoystickTest, public ::testing::WithParamInterface<PadCase> {};

// Each control presses the button the player binds to its action, with the pad's index.
TEST_P(PadTest, PressesThePlayersButtonForItsAction)
{
    // Player 1's bindings are 20 + action, so the button in the message shows which action was
    // pressed. The devices are opened before any pad exists, so both pads arrive as hot-plugged,
    // and the second, newest one is driven.
    const PadCase& c = GetParam();
    GameSettings.controllerMode[1] = 3;  // GAMEPAD2: the second pad
    for (int32_t b = 0; b < ActionCount; ++b)
        GameSettings.joyButtons[1][b] = 20 + b;
    ASSERT_TRUE(OpenInputDevices());
    AttachPad();
    AttachPad();
    SDL_Joystick* pad = Controls(handles);
    Poll();
    // Plugging a pad in must not by itself produce a key message.
    ASSERT_TRUE(scene->Keys().empty());
    if (c.button >= 0)
        SDL_JoystickSetVirtualButton(pad, c.button, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(pad, 0, c.x);
    SDL_JoystickSetVirtualAxis(pad, 1, c.y);
    Poll();
    std::vector<Received> keys;  // the pad's; the devices are read raw as joysticks too
    for (const Received& key : scene->Keys()) {
        // The pad messages carry index 3. The pads follow the two joystick slots, so GAMEPAD2 is
        // index 3, while the same device also appears as a raw joystick.
        if (key.lParam == (JoystickFlag | 3))
            keys.push_back(key);
    }
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].message, WM_KEYDOWN);
    // B sends PadBackButton rather than a bound button, and the loop below then expects no action
    // to be down.
    EXPECT_EQ(keys[0].wParam, static_cast<uintptr_t>(c.action >= 0 ? 20 + c.action : PadBackButton));
    for (int32_t action = 0; action < ActionCount; ++action)
        EXPECT_EQ(IsActionDown(1, action), action == c.action) << ActionWords[action];
    // Only the full-right stick case gives 1000; sticks pushed up or left of zero and centred
    // sticks give 0 on x.
    EXPECT_EQ(JoystickState[3].lX, c.x > 0 ? 1000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Controls, PadTest, ::testing::ValuesIn(PadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A player's device comes after start, goes, and comes back, without a restart.
struct PlugCase {
    const char* name;
    int32_t mode;    // the player's controller mode as config.ini left it
    int32_t device;  // the device index it steers with while plugged in
};

// As the expectations show, a mode of -3 steers device 0 only while a device is plugged in and
// reports -1 otherwise. Gamepad1 keeps reporting device 2 and flags it as unplugged instead.
const PlugCase PlugCases[] = {
    {"AwaitedJoystick1", -3, 0},
    {"Gamepad1", 2, 2},
};

void PrintTo(const PlugCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlugTest : public JoystickTest, public ::testing::WithParamInterface<PlugCase> {
protected:
    // Plugged in, the device's NEXT button is the player's; the keys count throughout.
    void ExpectSteering(bool plugged)
    {
        // When plugged, A on the newest device is pressed, and A is bound to NEXT.
        SDL_Joystick* controls = plugged ? Controls(handles) : nullptr;
        if (controls)
            SDL_JoystickSetVirtualButton(controls, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
        Poll();
        EXPECT_EQ(ControllerDevice(0), plugged ? GetParam().device : (GetParam().mode >= 0 ? GetParam().mode : -1));
        EXPECT_EQ(IsActionDown(0, NEXT), plugged);
        EXPECT_EQ(ControlledPlayer(GetParam().device), plugged || GetParam().mode >= 0 ? 0 : -1);
        if (GetParam().mode >= 0)
            EXPECT_EQ(JoystickUnplugged(GetParam().device), !plugged);
        // Space is released again, because the next call expects NEXT to follow the device alone.
        SetKeyDown(VK_SPACE, true);
        EXPECT_TRUE(IsActionDown(0, NEXT));
        SetKeyDown(VK_SPACE, false);
    }
};

TEST_P(PlugTest, AttachDetachAttachAgain)
{
    // The devices are opened before any pad exists, so every attach tests hot-plugging.
    GameSettings.controllerMode[0] = GetParam().mode;
    GameSettings.joyButtons[0][NEXT] = SDL_CONTROLLER_BUTTON_A;
    ASSERT_TRUE(OpenInputDevices());
    ExpectSteering(false);
    AttachPad();
    ExpectSteering(true);
    DetachNewest();
    ExpectSteering(false);
    AttachPad();
    ExpectSteering(true);
}

INSTANTIATE_TEST_SUITE_P(HotPlug, PlugTest, ::testing::ValuesIn(PlugCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A pad plugged in while one player names a pad and the other an absent joystick
// is the pad player's alone.
TEST_F(JoystickTest, APadIsNotTakenAsAJoystickAsWell)
{
    // Player 0's NEXT is bound to 7, yet pad A presses it, because a pad is read through its own
    // layout. Player 1's NEXT is bound to A, but it stays up because the pad is not also handed to
    // player 1's awaited joystick.
    GameSettings.controllerMode[0] = FirstPad;
    GameSettings.controllerMode[1] = -3;
    GameSettings.joyButtons[0][NEXT] = 7;
    GameSettings.joyButtons[1][NEXT] = SDL_CONTROLLER_BUTTON_A;
    ASSERT_TRUE(OpenInputDevices());
    AttachPad();
    SDL_JoystickSetVirtualButton(Controls(handles), SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    Poll();
    EXPECT_EQ(ControllerDevice(0), FirstPad);
    EXPECT_EQ(ControllerDevice(1), -1);
    EXPECT_TRUE(IsActionDown(0, NEXT));
    EXPECT_FALSE(IsActionDown(1, NEXT));
}

// A joystick opened at start, unplugged and plugged back, steers again.
TEST_F(JoystickTest, AJoystickPluggedBackSteersAgain)
{
    // The reattached stick takes back slot 0, so JoystickCount stays 1 rather than growing to 2.
    Attach();
    ASSERT_TRUE(OpenInputDevices());
    GameSettings.controllerMode[0] = 0;
    DetachNewest();
    Poll();
    EXPECT_TRUE(JoystickUnplugged(0));
    SDL_Joystick* stick = Attach();
    SDL_JoystickSetVirtualButton(stick, GameSettings.joyButtons[0][NEXT], SDL_PRESSED);
    Poll();
    EXPECT_FALSE(JoystickUnplugged(0));
    EXPECT_TRUE(IsActionDown(0, NEXT));
    EXPECT_EQ(JoystickCount, 1u);
}

// SDL learns the pads listed in gamecontrollerdb.txt in the working directory, the
// directory of config.ini. (A virtual device keeps SDL's own layout, so the list is
// checked by what SDL then knows.)
TEST_F(JoystickTest, ThePadListBesideTheSettingsIsRead)
{
    // A fresh directory named by the process id keeps parallel runs apart. The file maps this GUID
    // to a pad named "Listed Pad".
    const char* const guid = "03000000de2800000112000001000000";
    const std::string directory = ::testing::TempDir() + "mirelune_pads_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    const std::string list = directory + "/gamecontrollerdb.txt";
    FILE* file = std::fopen(list.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "%s,Listed Pad,a:b3,b:b2,dpleft:b0,dpright:b1,leftx:a0,lefty:a1,platform:Linux,\n", guid);
    std::fclose(file);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(directory.c_str()), 0);
    const bool opened = OpenInputDevices();
    // The working directory is restored and the files removed before any assertion, so a failure
    // cannot leave the process in a deleted directory.
    EXPECT_EQ(chdir(previous), 0);
    std::remove(list.c_str());
    rmdir(directory.c_str());
    ASSERT_TRUE(opened);
    // The mapping is read back from SDL by GUID. The name shows it came from the file, since the
    // virtual device keeps SDL's own layout.
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid));
    ASSERT_NE(mapping, nullptr);
    EXPECT_NE(std::string(mapping).find("Listed Pad"), std::string::npos);
    SDL_free(mapping);
}

}  // namespace
