// Input: the key-state table, the mouse, up to two joysticks and what the key
// bindings of GameSettings mean.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <box2d/box2d.h>

#include "base/Base.h"

// A joystick key message has this bit in lParam, with the joystick index in the others.
constexpr intptr_t JoystickFlag = 0x40;

// One joystick's state as the poll reads it: axes -1000..1000, hats in hundredths
// of a degree (0xFFFFFFFF centred), 128 button bytes with 0x80 for pressed.
struct JoystickStateRecord {
    int32_t lX;
    int32_t lY;
    uint32_t rgdwPOV[4];
    uint8_t rgbButtons[128];
};

// The devices by index, as controller modes name them: 0 and 1 the joysticks
// (JOYSTICK1, JOYSTICK2), read raw; 2 and 3 the game pads (GAMEPAD1, GAMEPAD2),
// devices SDL knows as game controllers. A pad presses the buttons its player's
// JOY_ items name: the D-pad or the left stick the four directions, A / Cross
// NEXT; B / Circle presses PadBackButton. Its stick is lX and lY as well.
constexpr int32_t DeviceCount = 4;
constexpr int32_t FirstPad = 2;
constexpr int32_t PadBackButton = 127;

// Input state: zero at program start, set by OpenInputDevices and PollJoysticks.
extern uint32_t JoystickCount;                            // joysticks opened, 0..2
extern JoystickStateRecord JoystickState[DeviceCount];    // last state read from each device
extern uint8_t ButtonMemory[DeviceCount][128];            // last JoystickButton answer per button

// Opens at most two joysticks, and reads gamecontrollerdb.txt of the working
// directory when there is one; false only when the joystick subsystem cannot start.
bool OpenInputDevices();
// Takes devices plugged in since (a joystick for a free or unplugged joystick
// index, a pad for a pad index a player names), reads the devices and adds what
// changed as messages: each device's WM_USER with its stick, then its buttons'
// WM_KEYDOWN and WM_KEYUP. The shell calls it once before each frame and hands the
// messages to the scene as it does the window's.
void PollJoysticks(std::vector<Message>& messages);
// A stick (-1000 to 1000 each way) as a WM_USER message's lParam, and back.
intptr_t StickParam(int32_t lX, int32_t lY);
int32_t StickX(intptr_t lParam);
int32_t StickY(intptr_t lParam);
// True for an opened joystick that has been unplugged since, and for a pad index
// without a pad.
bool JoystickUnplugged(int32_t joystick);
// The device index the player's controller mode steers with now, -1 for none: a
// JOYSTICK word whose joystick was missing at start takes that joystick once plugged in.
int32_t ControllerDevice(int32_t player);
// 0 not pressed, 1 newly pressed, 3 held; 0 for a joystick or button out of range.
uint8_t JoystickButton(int32_t joystick, int32_t button);
// The first exit hook: releases the joysticks.
void CloseInputDevices();

// The key-state table, indexed by virtual-key code, fed by the shell as it takes
// key and mouse-button events from the queue (tests set it directly).
void SetKeyDown(int32_t virtualKey, bool down);
void ClearKeyStates();
bool IsKeyDown(int32_t virtualKey);

// The player's key for the action, or, in joystick mode, the player's button.
bool IsActionDown(int32_t player, int32_t action);
// config.ini's code for an action without a key.
constexpr int32_t NoKey = 0;
// A virtual-key code as a player knows the key ("LEFT", "A", "F1", "NONE").
std::string KeyText(int32_t code);
// What a key message (WM_KEYDOWN's wParam and lParam) means for the action: the
// player whose binding it matches, or -1. A real key is looked up in player 1's
// keys, then player 2's; a joystick button only in the buttons of the player who
// owns that joystick.
int32_t PlayerOfKeyAction(uintptr_t code, intptr_t lParam, int32_t action);
// True for a key message that came from a joystick button.
bool IsJoystickKey(intptr_t lParam);
// The player owning the joystick a button's key message came from, else -1.
int32_t JoystickKeyPlayer(intptr_t lParam);
// True for a game pad's B / Circle, which goes back where a screen has a back.
bool IsPadBack(uintptr_t code, intptr_t lParam);
// The player whose controller device is this one (player 2 when both are), else -1.
int32_t ControlledPlayer(int32_t joystick);

struct ClientPoint {
    int32_t x;
    int32_t y;
};
// The cursor in back-buffer pixels, fed by the shell from mouse events.
void SetCursorClientPosition(int32_t x, int32_t y);
ClientPoint CursorClientPosition();
// A back-buffer pixel as the play plane point the camera shows there: the
// picture's centre (400, 300) gives (0, 10).
b2Vec2 ScreenToPlayPlane(int32_t x, int32_t y);
// The cursor in the play plane.
b2Vec2 CursorWorldPosition();
bool IsMouseButtonDown(int32_t button);

// ---------------------------------------------------------------------------
// The per-frame input record: everything a match reads from outside. The devices
// fill it as the frame starts (SampleDevices) and as messages arrive
// (EventOfMessage); a replay or the network supply the same records instead.

// What a key or button press means; a key may mean several things at once.
enum KeyMeaning : uint8_t {
    MeansUp = 1,       // either player's UP (a joystick button: its owner's)
    MeansDown = 2,
    MeansNext = 4,
    MeansRestart = 8,  // F1
    MeansPause = 16,   // F2
    MeansLeave = 32,   // M
    MeansMarks = 64,   // F3, the colour marks
    MeansBack = 128,   // a game pad's B / Circle
};

enum class InputEventKind : uint8_t {
    Key,    // a key or a joystick button went down
    Click,  // the left mouse button went down
    Stick,  // a joystick's stick, once a frame for each joystick a player owns
};

// How far a stick (-1000 to 1000) must be pushed to count: to steer a piece at all,
// and to move each screen's cursor, as each screen was made to feel.
constexpr int32_t SteeringDeadZone = 10;
constexpr int32_t TitleMenuStickThreshold = 100;
constexpr int32_t MatchMenuStickThreshold = 200;
constexpr int32_t OptionsStickThreshold = 500;

struct InputEvent {
    InputEventKind kind = InputEventKind::Key;
    uint8_t meaning = 0;      // Key: KeyMeaning bits
    bool fromJoystick = false;  // Key: a joystick button rather than a key
    bool repeat = false;      // Key: a held key's repeat, not a press of its own
    int8_t player = -1;       // Key from a joystick, Stick: the joystick's owner (-1 none)
    bool stickSteers = false; // Stick: its owner steers by stick (USE_AXIS)
    int16_t stickX = 0;       // Stick: -1000 to 1000
    int16_t stickY = 0;
    uint32_t clock = 0;       // the millisecond clock as it arrived
};

// How a player's piece is steered this frame.
enum class Steering : uint8_t { Keys, Mouse, KeysAndStick };

struct PlayerInput {
    uint8_t held = 0;               // bit per Action held down
    Steering steering = Steering::Keys;
    bool mouseLeft = false;         // Mouse steering only
    bool mouseRight = false;
    b2Vec2 mouseTarget = {0, 0};    // the cursor in the play plane
};

struct FrameInput {
    uint32_t clock = 0;             // the millisecond clock as the frame starts
    PlayerInput players[2];
    std::vector<InputEvent> events; // in the order they arrived
};

// The event a window message means to a match; false for a message it ignores.
bool EventOfMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, InputEvent& event);
// The clock, the held actions, the steering and the mouse as the devices show them now.
void SampleDevices(FrameInput& input);
// The digit keys 1 to 5 held now: bit k for key k + 1.
uint8_t HeldStartUpKeys();
