// Key-state table, mouse and the meaning of the bindings.
#include "input/Input.h"

#include <cmath>

#include "base/Base.h"

namespace {

struct KeyName {
    int32_t code;
    const char* name;
};

const KeyName KeyNames[] = {
    {VK_LEFT, "LEFT"},       {VK_RIGHT, "RIGHT"},   {VK_UP, "UP"},          {VK_DOWN, "DOWN"},
    {VK_SPACE, "SPACE"},     {VK_RETURN, "RETURN"}, {VK_TAB, "TAB"},        {VK_SHIFT, "SHIFT"},
    {VK_CONTROL, "CTRL"},    {VK_MENU, "ALT"},      {VK_INSERT, "INSERT"},  {VK_DELETE, "DELETE"},
    {VK_HOME, "HOME"},       {VK_END, "END"},       {VK_PRIOR, "PAGE UP"},  {VK_NEXT, "PAGE DOWN"},
};

// Indexed by virtual-key code. Every accessor checks the 0..255 range, so a code outside it is
// dropped on write and reads as up. The mouse buttons are kept here too, under VK_LBUTTON and
// VK_RBUTTON.
bool keyStates[256];
// Starts at the back buffer's centre, so before any mouse event CursorWorldPosition gives the
// point on the camera's axis.
ClientPoint cursor = {400, 300};


// The one table of bindings: a key code, or a joystick button number.
int32_t BoundCode(int32_t player, int32_t action, bool joystick)
{
    // The keyboard and joystick tables are indexed the same way, by player and then action. Only
    // the joystick flag decides which one is read.
    return joystick ? GameSettings.joyButtons[player][action] : GameSettings.keyCodes[player][action];
}
}  // namespace

void SetKeyDown(int32_t virtualKey, bool down)
{
    if (virtualKey >= 0 && virtualKey < 256)
        keyStates[virtualKey] = down;
}

void ClearKeyStates()
{
    for (bool& k : keyStates)
        k = false;
}

bool IsKeyDown(int32_t virtualKey)
{
    return virtualKey >= 0 && virtualKey < 256 && keyStates[virtualKey];
}

// The player's keys count in joystick mode as well, so a pad player can still use the keyboard.
bool IsActionDown(int32_t player, int32_t action)
{
    // The keyboard is checked first; a key held down answers without touching the joystick.
    if (IsKeyDown(BoundCode(player, action, false)))
        return true;
    const int32_t device = ControllerDevice(player);
    // JoystickButton answers 1 or 3 for a held button. Each call also updates ButtonMemory for
    // that button, so the answer 1 (newly pressed) comes once per press.
    return device >= 0 && JoystickButton(device, BoundCode(player, action, true)) != 0;
}

bool IsJoystickKey(intptr_t lParam)
{
    return (lParam & JoystickFlag) != 0;
}

int32_t JoystickKeyPlayer(intptr_t lParam)
{
    // With the flag cleared, lParam is the device index. A device nobody's controller mode names
    // gives -1.
    return IsJoystickKey(lParam) ? ControlledPlayer(static_cast<int32_t>(lParam & ~JoystickFlag)) : -1;
}

bool IsPadBack(uintptr_t code, intptr_t lParam)
{
    // Only pad indexes (2 and 3) have a back button, so a raw joystick's button 127 never means
    // back.
    return IsJoystickKey(lParam) && (lParam & ~JoystickFlag) >= FirstPad &&
           code == static_cast<uintptr_t>(PadBackButton);
}

int32_t PlayerOfKeyAction(uintptr_t code, intptr_t lParam, int32_t action)
{
    const auto bound = [&](int32_t player, bool joystick) {
        return code == static_cast<uintptr_t>(BoundCode(player, action, joystick));
    };
    // A joystick button is matched only against its owner's button bindings. A press from an
    // unowned device yields -1.
    if (IsJoystickKey(lParam)) {
        const int32_t player = JoystickKeyPlayer(lParam);
        return player >= 0 && bound(player, true) ? player : -1;
    }
    // Player 0 is asked first, so a key bound for both players belongs to player 0.
    for (int32_t player = 0; player < 2; ++player) {
        if (bound(player, false))
            return player;
    }
    return -1;
}

// Player 2 is asked first, so a joystick both players are bound to belongs to player 2.
int32_t ControlledPlayer(int32_t joystick)
{
    if (joystick < 0)
        return -1;
    for (int32_t player = 1; player >= 0; --player) {
        if (ControllerDevice(player) == joystick)
            return player;
    }
    return -1;
}

void SetCursorClientPosition(int32_t x, int32_t y)
{
    cursor = {x, y};
}

ClientPoint CursorClientPosition()
{
    return cursor;
}

// The back buffer's centre (400, 300) lies on the camera's axis, which meets the play plane at (0, 10).
b2Vec2 ScreenToPlayPlane(int32_t x, int32_t y)
{
    // y = 300 gives worldY = CameraTargetY and x = 400 gives worldX = 0. Each pixel away moves the
    // point by unitsPerPixel, and screen y grows downward, hence the flipped sign.
    const double unitsPerPixel = PlayPlaneHalfHeight() * 2.0 / BackBufferHeight;
    const double worldX = (x - BackBufferWidth / 2) * unitsPerPixel;
    const double worldY = (BackBufferHeight / 2 - y) * unitsPerPixel + CameraTargetY;
    return {static_cast<float>(worldX), static_cast<float>(worldY)};
}

b2Vec2 CursorWorldPosition()
{
    const ClientPoint c = CursorClientPosition();
    return ScreenToPlayPlane(c.x, c.y);
}

bool IsMouseButtonDown(int32_t button)
{
    // Codes other than the two mouse buttons answer false even when their key state is set.
    return (button == VK_LBUTTON || button == VK_RBUTTON) && IsKeyDown(button);
}

namespace {

constexpr uintptr_t KeyM = 0x4D;
constexpr uintptr_t KeyF3 = 0x72;

uint8_t KeyMeaningOf(uintptr_t code, intptr_t lParam)
{
    // The bits are independent: a key that is one player's UP and the other's DOWN sets both.
    uint8_t meaning = 0;
    if (PlayerOfKeyAction(code, lParam, UP) >= 0)
        meaning |= MeansUp;
    if (PlayerOfKeyAction(code, lParam, DOWN) >= 0)
        meaning |= MeansDown;
    if (PlayerOfKeyAction(code, lParam, NEXT) >= 0)
        meaning |= MeansNext;
    // A joystick message returns here, so a button whose number equals VK_F1 or 'M' never triggers
    // restart or leave.
    if (IsJoystickKey(lParam))
        return meaning | (IsPadBack(code, lParam) ? MeansBack : 0);  // the command keys are the keyboard's
    if (code == static_cast<uintptr_t>(VK_F1))
        meaning |= MeansRestart;
    if (code == static_cast<uintptr_t>(VK_F2))
        meaning |= MeansPause;
    if (code == KeyM)
        meaning |= MeansLeave;
    if (code == KeyF3)
        meaning |= MeansMarks;
    return meaning;
}

// A joystick nobody owns gives no stick event.
bool StickEventOf(uintptr_t joystick, intptr_t stick, InputEvent& event)
{
    const int32_t player = ControlledPlayer(static_cast<int32_t>(joystick));
    if (player < 0)
        return false;
    event.kind = InputEventKind::Stick;
    event.player = static_cast<int8_t>(player);
    // Copies the owner's USE_AXIS setting, so the match can ignore stick events from a player who
    // steers by buttons.
    event.stickSteers = GameSettings.useAxis[player];
    event.stickX = static_cast<int16_t>(StickX(stick));
    event.stickY = static_cast<int16_t>(StickY(stick));
    return true;
}

Steering SteeringOf(int32_t player)
{
    // Controller mode -2 is mouse steering, whatever devices are attached.
    if (GameSettings.controllerMode[player] == -2)
        return Steering::Mouse;
    // A stick that has been unplugged steers no more: its player falls back to the keys.
    const int32_t device = ControllerDevice(player);
    return device >= 0 && GameSettings.useAxis[player] && !JoystickUnplugged(device) ? Steering::KeysAndStick
                                                                                    : Steering::Keys;
}

}  // namespace

bool EventOfMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, InputEvent& event)
{
    // Reset first, so any field a branch does not set keeps its default, such as player -1 for a
    // click.
    event = InputEvent{};
    if (message == WM_KEYDOWN) {
        event.meaning = KeyMeaningOf(wParam, lParam);
        event.fromJoystick = IsJoystickKey(lParam);
        // Joystick key messages never count as repeats; only a keyboard message's KeyRepeatFlag
        // does.
        event.repeat = !event.fromJoystick && (lParam & KeyRepeatFlag) != 0;
        event.player = static_cast<int8_t>(JoystickKeyPlayer(lParam));
    } else if (message == WM_LBUTTONDOWN) {
        event.kind = InputEventKind::Click;
    } else if (message != WM_USER || !StickEventOf(wParam, lParam, event)) {
        return false;
    }
    // Only accepted messages are stamped with the clock.
    event.clock = timeGetTime();
    return true;
}

void SampleDevices(FrameInput& input)
{
    input.clock = timeGetTime();
    for (int32_t p = 0; p < 2; ++p) {
        PlayerInput& player = input.players[p];
        player = PlayerInput{};
        for (int32_t a = 0; a < ActionCount; ++a)
            player.held |= IsActionDown(p, a) ? 1 << a : 0;
        player.steering = SteeringOf(p);
        // For keys or stick steering, the mouse fields keep their defaults.
        if (player.steering != Steering::Mouse)
            continue;
        player.mouseLeft = IsMouseButtonDown(VK_LBUTTON);
        player.mouseRight = IsMouseButtonDown(VK_RBUTTON);
        player.mouseTarget = CursorWorldPosition();
    }
}

uint8_t HeldStartUpKeys()
{
    uint8_t keys = 0;
    for (int32_t k = 0; k < 5; ++k)
        keys |= IsKeyDown('1' + k) ? 1 << k : 0;
    return keys;
}

std::string KeyText(int32_t code)
{
    // Letter and digit virtual-key codes equal their ASCII characters, so the character is the
    // name.
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'))
        return std::string(1, static_cast<char>(code));
    if (code >= VK_NUMPAD0 && code <= VK_NUMPAD0 + 9)
        return "NUMPAD " + std::to_string(code - VK_NUMPAD0);
    // F-keys run from F1 to F12; for example, VK_F1 + 4 gives "F5".
    if (code >= VK_F1 && code < VK_F1 + 12)
        return "F" + std::to_string(code - VK_F1 + 1);
    for (const KeyName& key : KeyNames) {
        if (key.code == code)
            return key.name;
    }
    // Unnamed codes print as a number, for example "KEY 186"; NoKey prints as "NONE".
    return code == NoKey ? "NONE" : "KEY " + std::to_string(code);
}
