// SDL2 joysticks and game controllers behind the joystick messages and queries.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "input/Input.h"
#include "base/Base.h"

uint32_t JoystickCount = 0;
JoystickStateRecord JoystickState[DeviceCount];
uint8_t ButtonMemory[DeviceCount][128];

namespace {
SDL_Joystick* joysticks[FirstPad];
SDL_GameController* pads[DeviceCount - FirstPad];
int32_t enumerationAttempts = 0;  // devices offered so far, opened or not
bool subsystemStarted = false;

constexpr int32_t PadStickPress = 500;  // of 1000: a pad's stick this far presses its direction

constexpr uint32_t HatCentred = 0xFFFFFFFF;
constexpr int32_t ButtonCount = 128;
constexpr int32_t HatButtons = 65;  // hat h presses up, right, down, left as 65 + 4h ...
constexpr uint8_t Pressed = 0x80;

// The attempt rule: once two devices have been offered, the next success ends the search.
void OpenJoysticks()
{
    const int32_t devices = SDL_NumJoysticks();
    for (int32_t device = 0; device < devices; ++device) {
        joysticks[JoystickCount] = SDL_JoystickOpen(device);
        ++enumerationAttempts;
        if (joysticks[JoystickCount] == nullptr)
            continue;
        ++JoystickCount;
        if (enumerationAttempts >= 2)
            break;
    }
}

SDL_Joystick* JoystickOfPad(int32_t pad)
{
    return pads[pad] ? SDL_GameControllerGetJoystick(pads[pad]) : nullptr;
}

bool Attached(SDL_Joystick* stick)
{
    return stick != nullptr && SDL_JoystickGetAttached(stick);
}

SDL_Joystick* Handle(int32_t index)
{
    return index < FirstPad ? joysticks[index] : JoystickOfPad(index - FirstPad);
}

// Whether one of the device indexes from `from` on reads the device already.
bool InUse(int32_t device, int32_t from)
{
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device);
    for (int32_t index = from; index < DeviceCount; ++index) {
        if (Attached(Handle(index)) && SDL_JoystickInstanceID(Handle(index)) == id)
            return true;
    }
    return false;
}

// The first device that qualifies and that no index from `from` on reads, -1 for none.
int32_t NewDevice(int32_t from, bool padsOnly)
{
    for (int32_t device = 0; device < SDL_NumJoysticks(); ++device) {
        if ((!padsOnly || SDL_IsGameController(device)) && !InUse(device, from))
            return device;
    }
    return -1;
}

void ForgetState(int32_t index)
{
    std::memset(&JoystickState[index], 0, sizeof JoystickState[index]);
    std::memset(ButtonMemory[index], 0, sizeof ButtonMemory[index]);
}

// A joystick plugged in after start takes the first joystick index that is free or
// whose joystick was unplugged; a device already read as a pad is not taken.
void TakeNewJoysticks()
{
    for (int32_t index = 0; index < FirstPad; ++index) {
        if (index < static_cast<int32_t>(JoystickCount) && Attached(joysticks[index]))
            continue;
        const int32_t device = NewDevice(0, false);
        SDL_Joystick* stick = device >= 0 ? SDL_JoystickOpen(device) : nullptr;
        if (stick == nullptr)
            return;
        if (joysticks[index] != nullptr)
            SDL_JoystickClose(joysticks[index]);
        joysticks[index] = stick;
        ForgetState(index);
        JoystickCount = std::max<uint32_t>(JoystickCount, index + 1);
    }
}

bool PadNamed()
{
    for (int32_t mode : GameSettings.controllerMode) {
        if (mode >= FirstPad)
            return true;
    }
    return false;
}

// Pads are taken only while a player names one, in the order they come.
void TakeNewPads()
{
    if (!PadNamed())
        return;
    for (int32_t pad = 0; pad < DeviceCount - FirstPad; ++pad) {
        if (Attached(JoystickOfPad(pad)))
            continue;
        const int32_t device = NewDevice(FirstPad, true);
        SDL_GameController* controller = device >= 0 ? SDL_GameControllerOpen(device) : nullptr;
        if (controller == nullptr)
            return;
        if (pads[pad] != nullptr)
            SDL_GameControllerClose(pads[pad]);
        pads[pad] = controller;
        ForgetState(FirstPad + pad);
    }
}

int32_t ScaledRaw(int32_t raw)
{
    return raw >= 0 ? (raw * 1000 + 16383) / 32767 : -((-raw * 1000 + 16384) / 32768);
}

int32_t ScaledAxis(SDL_Joystick* stick, int32_t axis)
{
    if (axis >= SDL_JoystickNumAxes(stick))
        return 0;
    return ScaledRaw(SDL_JoystickGetAxis(stick, axis));
}

// Hundredths of a degree clockwise from up; a pair of opposite directions reads as centred.
uint32_t HatAngle(uint8_t hat)
{
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return HatCentred;
    }
}

void ReadState(SDL_Joystick* stick, JoystickStateRecord& state)
{
    state.lX = ScaledAxis(stick, 0);
    state.lY = ScaledAxis(stick, 1);
    const int32_t hats = SDL_JoystickNumHats(stick);
    for (int32_t h = 0; h < 4; ++h)
        state.rgdwPOV[h] = h < hats ? HatAngle(SDL_JoystickGetHat(stick, h)) : HatCentred;
    const int32_t buttons = SDL_JoystickNumButtons(stick);
    for (int32_t b = 0; b < ButtonCount; ++b)
        state.rgbButtons[b] = b < buttons && SDL_JoystickGetButton(stick, b) ? Pressed : 0;
}

// A joystick that is gone reads as let go, so nothing it held keeps steering or pressing.
void RestState(JoystickStateRecord& state)
{
    std::memset(&state, 0, sizeof state);
    for (uint32_t& pov : state.rgdwPOV)
        pov = HatCentred;
}

void SetHatButton(JoystickStateRecord& state, int32_t button, bool pressed)
{
    state.rgbButtons[button] = pressed ? state.rgbButtons[button] | Pressed : 0;
}

// A centred hat leaves its four buttons as the device reported them.
void PressHatButtons(JoystickStateRecord& state)
{
    for (int32_t h = 0; h < 4; ++h) {
        const uint32_t v = state.rgdwPOV[h];
        if (v == HatCentred)
            continue;
        const int32_t up = HatButtons + 4 * h;
        SetHatButton(state, up, v <= 4500 || v >= 31500);
        SetHatButton(state, up + 1, v >= 4500 && v <= 13500);
        SetHatButton(state, up + 2, v >= 13500 && v <= 22500);
        SetHatButton(state, up + 3, v >= 22500 && v <= 31500);
    }
}

void AddButtonChanges(uint32_t index, const JoystickStateRecord& before, const JoystickStateRecord& now,
                      std::vector<Message>& messages)
{
    for (int32_t b = 0; b < ButtonCount; ++b) {
        if (now.rgbButtons[b] == before.rgbButtons[b])
            continue;
        const uint32_t message = (now.rgbButtons[b] & Pressed) ? WM_KEYDOWN : WM_KEYUP;
        messages.push_back({message, static_cast<uintptr_t>(b), JoystickFlag | index});
    }
}

// An unplugged joystick gives no input; the other one is still read.
void PollJoystick(uint32_t index, std::vector<Message>& messages)
{
    JoystickStateRecord& state = JoystickState[index];
    if (!SDL_JoystickGetAttached(joysticks[index])) {
        RestState(state);
        return;
    }
    const JoystickStateRecord previous = state;
    ReadState(joysticks[index], state);
    messages.push_back({WM_USER, index, StickParam(state.lX, state.lY)});
    PressHatButtons(state);
    AddButtonChanges(index, previous, state, messages);
}

void PressBound(JoystickStateRecord& state, int32_t button, bool pressed)
{
    if (pressed && button >= 0 && button < ButtonCount)
        state.rgbButtons[button] = Pressed;
}

bool PadButton(SDL_GameController* pad, SDL_GameControllerButton button)
{
    return SDL_GameControllerGetButton(pad, button) != 0;
}

// The pad's controls as the buttons its player binds; without a player only the stick.
void ReadPadState(SDL_GameController* pad, int32_t player, JoystickStateRecord& state)
{
    RestState(state);
    state.lX = ScaledRaw(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX));
    state.lY = ScaledRaw(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY));
    if (player < 0)
        return;
    const int32_t* bound = GameSettings.joyButtons[player];
    PressBound(state, bound[LEFT], PadButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) || state.lX <= -PadStickPress);
    PressBound(state, bound[RIGHT], PadButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || state.lX >= PadStickPress);
    PressBound(state, bound[UP], PadButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP) || state.lY <= -PadStickPress);
    PressBound(state, bound[DOWN], PadButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN) || state.lY >= PadStickPress);
    PressBound(state, bound[NEXT], PadButton(pad, SDL_CONTROLLER_BUTTON_A));
    PressBound(state, PadBackButton, PadButton(pad, SDL_CONTROLLER_BUTTON_B));
}

void PollPad(int32_t pad, std::vector<Message>& messages)
{
    const int32_t index = FirstPad + pad;
    JoystickStateRecord& state = JoystickState[index];
    if (!Attached(JoystickOfPad(pad))) {
        RestState(state);
        return;
    }
    const JoystickStateRecord previous = state;
    ReadPadState(pads[pad], ControlledPlayer(index), state);
    messages.push_back({WM_USER, static_cast<uintptr_t>(index), StickParam(state.lX, state.lY)});
    AddButtonChanges(index, previous, state, messages);
}

bool Opened(int32_t index)
{
    if (index < FirstPad)
        return index >= 0 && index < static_cast<int32_t>(JoystickCount);
    return index < DeviceCount && pads[index - FirstPad] != nullptr;
}
}  // namespace

bool OpenInputDevices()
{
    JoystickCount = 0;
    enumerationAttempts = 0;
    std::memset(JoystickState, 0, sizeof JoystickState);
    std::memset(ButtonMemory, 0, sizeof ButtonMemory);
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        return false;
    subsystemStarted = true;
    // The poll reads the state directly; queued joystick events would only crowd the message loop.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_GameControllerAddMappingsFromFile("gamecontrollerdb.txt");  // a missing file adds nothing
    OpenJoysticks();
    return true;
}

void PollJoysticks(std::vector<Message>& messages)
{
    if (!subsystemStarted)
        return;
    SDL_JoystickUpdate();
    TakeNewPads();  // first: a pad a player names is not taken as a joystick as well
    TakeNewJoysticks();
    for (uint32_t i = 0; i < JoystickCount; ++i)
        PollJoystick(i, messages);
    for (int32_t pad = 0; pad < DeviceCount - FirstPad; ++pad) {
        if (pads[pad] != nullptr)
            PollPad(pad, messages);
    }
}

// Each axis in 16 bits: -1000 to 1000 fits with room to spare.
intptr_t StickParam(int32_t lX, int32_t lY)
{
    return static_cast<intptr_t>(static_cast<uint16_t>(lX) | static_cast<uint32_t>(static_cast<uint16_t>(lY)) << 16);
}

int32_t StickX(intptr_t lParam)
{
    return static_cast<int16_t>(lParam & 0xFFFF);
}

int32_t StickY(intptr_t lParam)
{
    return static_cast<int16_t>((lParam >> 16) & 0xFFFF);
}

bool JoystickUnplugged(int32_t joystick)
{
    if (joystick >= FirstPad)
        return joystick < DeviceCount && !Attached(JoystickOfPad(joystick - FirstPad));
    return joystick >= 0 && joystick < static_cast<int32_t>(JoystickCount) && !SDL_JoystickGetAttached(joysticks[joystick]);
}

// JOYSTICK1 and JOYSTICK2 missing at start are -3 and -4.
int32_t ControllerDevice(int32_t player)
{
    const int32_t mode = GameSettings.controllerMode[player];
    if (mode >= 0)
        return mode;
    const int32_t awaited = -3 - mode;
    if (awaited < 0 || awaited >= FirstPad || awaited >= static_cast<int32_t>(JoystickCount))
        return -1;
    return Attached(joysticks[awaited]) ? awaited : -1;
}

uint8_t JoystickButton(int32_t joystick, int32_t button)
{
    if (!Opened(joystick) || button < 0 || button >= ButtonCount)
        return 0;
    uint8_t& memory = ButtonMemory[joystick][button];
    if (JoystickState[joystick].rgbButtons[button] == 0)
        memory = 0;
    else
        memory = memory != 0 ? 3 : 1;
    return memory;
}

void CloseInputDevices()
{
    for (SDL_Joystick*& stick : joysticks) {
        if (stick != nullptr)
            SDL_JoystickClose(stick);
        stick = nullptr;
    }
    for (SDL_GameController*& pad : pads) {
        if (pad != nullptr)
            SDL_GameControllerClose(pad);
        pad = nullptr;
    }
    JoystickCount = 0;
    if (subsystemStarted)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    subsystemStarted = false;
}
