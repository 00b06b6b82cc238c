// Key-state table, mouse and the meaning of the bindings.
#include "input/Input.h"

#include <cmath>

#include "shell/Common.h"

namespace {
bool keyStates[256];
ClientPoint cursor = {400, 300};

// Half the height of the play camera's view at the play plane (50 units away, 45 degrees).
const double ViewHalfHeight = 50.0 * std::tan(3.14159265358979323846 / 8.0);

// The one table of bindings: a key code, or a joystick button number.
int32_t BoundCode(int32_t player, int32_t action, bool joystick)
{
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
    if (IsKeyDown(BoundCode(player, action, false)))
        return true;
    const int32_t mode = GameSettings.controllerMode[player];
    return mode >= 0 && JoystickButton(mode, BoundCode(player, action, true)) != 0;
}

bool IsJoystickKey(intptr_t lParam)
{
    return (lParam & JoystickFlag) != 0;
}

int32_t JoystickKeyPlayer(intptr_t lParam)
{
    return IsJoystickKey(lParam) ? ControlledPlayer(static_cast<int32_t>(lParam & ~JoystickFlag)) : -1;
}

int32_t PlayerOfKeyAction(uintptr_t code, intptr_t lParam, int32_t action)
{
    const auto bound = [&](int32_t player, bool joystick) {
        return code == static_cast<uintptr_t>(BoundCode(player, action, joystick));
    };
    if (IsJoystickKey(lParam)) {
        const int32_t player = JoystickKeyPlayer(lParam);
        return player >= 0 && bound(player, true) ? player : -1;
    }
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
        if (GameSettings.controllerMode[player] == joystick)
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
b2Vec2 CursorWorldPosition()
{
    const ClientPoint c = CursorClientPosition();
    const double x = (c.x - 400) * 2.0 / 800.0 * (ViewHalfHeight * 800.0 / 600.0);
    const double y = ViewHalfHeight * (300 - c.y) * 2.0 / 600.0 + 10.0;
    return {static_cast<float>(x), static_cast<float>(y)};
}

bool IsMouseButtonDown(int32_t button)
{
    return (button == VK_LBUTTON || button == VK_RBUTTON) && IsKeyDown(button);
}
