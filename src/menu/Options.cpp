// The options screen: one line per setting, changed with either player's keys,
// the mouse or a joystick, applied at once and saved to config.ini.
#include <algorithm>
#include <string>

#include "input/Input.h"
#include "menu/Menu.h"
#include "render/Render.h"
#include "sound/Sound.h"

namespace {

// One step on a volume line moves it ten points; Stepped clamps the result, so a right step from
// 95 gives 100 and a left step from 5 gives 0.
constexpr int32_t VolumeStep = 10;
// The highest SPARKS PER BURST value; a stored value above it is first lowered to it before it is
// stepped.
constexpr int32_t MaxSparks = 1000;
// Line i is drawn from y = 80 + 20i to 100 + 20i, with the label from x 120 and the value from x
// 440; LineAt inverts the same numbers, so they must change together.
constexpr int32_t FirstLineTop = 80;
constexpr int32_t LineHeight = 20;
constexpr int32_t LabelLeft = 120;
constexpr int32_t ValueLeft = 440;
constexpr int32_t TextRight = 780;
constexpr RectI TitleRect = {0, 10, 800, 70};
constexpr RectI FooterRect = {0, 550, 800, 580};
constexpr uint32_t TextColour = 0xFFC0C0C0;
constexpr uint32_t CursorColour = 0xFFFFFF00;
constexpr uint32_t WarningColour = 0xFFFF6060;
// A held stick moves the cursor or a value once per quarter second.
constexpr uint32_t StickInterval = 15;
// Marks a joystick action that has no button: it shows as NO BUTTON, and Backspace sets it while a
// joystick line is being bound.
constexpr int32_t NoButton = -1;

const char* const SettingsFile = "config.ini";  // where LoadSettings reads it
const char* const HintText = "ESCAPE: BACK WITHOUT SAVING    BACKSPACE: NO KEY";
const char* const SaveFailedText = "config.ini could not be written: nothing was saved";

std::string OnOff(bool on)
{
    return on ? "ON" : "OFF";
}

std::string PlayerText(int32_t player)
{
    return "PLAYER " + std::to_string(player + 1);
}

// A controller mode of zero or more counts as a joystick, which decides whether binding lines show
// buttons and whether Backspace clears a button or a key.
bool OnJoystick(int32_t player)
{
    return GameSettings.controllerMode[player] >= 0;
}

struct LineText {
    std::string label;
    std::string value;
};

LineText BindingText(const Options& options, const OptionLine& line)
{
    const std::string action = ActionWords[line.action];
    // The line being bound is found by address, so line must be a reference into options.lines: a
    // copy of the cursor's line would never show the prompt.
    if (options.binding && &line == &options.lines[options.cursor])
        return {PlayerText(line.player), "PRESS A KEY FOR " + action};
    // Always the player's key, with the button (or NO BUTTON) added after a comma when the player
    // is on a joystick.
    std::string value = KeyText(GameSettings.keyCodes[line.player][line.action]);
    if (OnJoystick(line.player)) {
        const int32_t button = GameSettings.joyButtons[line.player][line.action];
        value += button == NoButton ? ", NO BUTTON" : ", BUTTON " + std::to_string(button);
    }
    return {PlayerText(line.player) + " " + action, value};
}

LineText TextOf(const Options& options, const OptionLine& line)
{
    const GameSettingsRecord& s = GameSettings;
    switch (line.kind) {
    case OptionKind::Controller:
        return {PlayerText(line.player) + " CONTROLLER", ControllerWord(s.controllerMode[line.player])};
    case OptionKind::Binding: return BindingText(options, line);
    case OptionKind::UseAxis: return {PlayerText(line.player) + " USE STICK", OnOff(s.useAxis[line.player])};
    case OptionKind::MusicVolume: return {"MUSIC VOLUME", std::to_string(s.musicVolume) + "%"};
    case OptionKind::EffectsVolume: return {"EFFECTS VOLUME", std::to_string(s.effectsVolume) + "%"};
    // FULL SCREEN reads the screen's working display copy, not DisplayConfig, so it shows the
    // unsaved choice.
    case OptionKind::FullScreen: return {"FULL SCREEN", OnOff(options.display.windowed == 0)};
    case OptionKind::BoldOutlines: return {"BOLD OUTLINES", OnOff(s.boidLine)};
    case OptionKind::Sparks: return {"SPARKS PER BURST", std::to_string(s.effectNum)};
    case OptionKind::ColourMarks: return {"COLOUR MARKS", OnOff(s.colorMarks)};
    case OptionKind::Save: return {"SAVE", ""};
    }
    // Reached only with a kind outside the enum: an empty label and value.
    return {};
}

// The sounds and the window follow the settings at once.
void ApplyAtOnce(Options& options, int32_t windowed)
{
    SetMusicVolume(GameSettings.musicVolume);
    SetEffectsVolume(GameSettings.effectsVolume);
    // Compared as true or false, so the window switches only when full screen really changes.
    // display.windowed must still hold the old value here, which is why it is assigned only after
    // the comparison.
    if ((windowed != 0) != (options.display.windowed != 0))
        SetFullScreen(windowed == 0);
    options.display.windowed = windowed;
}

int32_t Stepped(int32_t value, int32_t step, int32_t low, int32_t high)
{
    // For example, Stepped(95, 10, 0, 100) gives 100.
    return std::clamp(value + step, low, high);
}

// The next controller in the order of the config.ini words, round the end.
int32_t NextController(int32_t mode, int32_t step)
{
    const std::vector<int32_t> modes = ControllerModes();
    const auto at = std::find(modes.begin(), modes.end(), mode);
    const int32_t count = static_cast<int32_t>(modes.size());
    // A mode missing from the list counts as the first one, so a step from it lands next to the
    // start.
    const int32_t i = at == modes.end() ? 0 : static_cast<int32_t>(at - modes.begin());
    // The double modulo keeps a negative step in range: with three modes, index 0 and step -1 give
    // (-1 % 3 + 3) % 3 = 2, the last mode.
    return modes[((i + step) % count + count) % count];
}

// step is -1 (left) or +1 (right); an on/off line flips either way.
void ChangeValue(Options& options, const OptionLine& line, int32_t step)
{
    GameSettingsRecord& s = GameSettings;
    // A local copy, so ApplyAtOnce can compare the new window setting with the old one still held
    // in options.display.
    int32_t windowed = options.display.windowed;
    switch (line.kind) {
    case OptionKind::Controller:
        s.controllerMode[line.player] = NextController(s.controllerMode[line.player], step);
        break;
    case OptionKind::UseAxis: s.useAxis[line.player] = !s.useAxis[line.player]; break;
    case OptionKind::MusicVolume: s.musicVolume = Stepped(s.musicVolume, step * VolumeStep, 0, 100); break;
    case OptionKind::EffectsVolume:
        s.effectsVolume = Stepped(s.effectsVolume, step * VolumeStep, 0, 100);
        break;
    case OptionKind::FullScreen: windowed = windowed != 0 ? 0 : 1; break;
    case OptionKind::BoldOutlines: s.boidLine = !s.boidLine; break;
    case OptionKind::Sparks:
        // effectNum is unsigned; capping it at 1000 before the cast keeps a huge stored value from
        // turning negative, then it moves by one within 0 to 1000.
        s.effectNum = static_cast<uint32_t>(Stepped(static_cast<int32_t>(std::min<uint32_t>(s.effectNum, MaxSparks)),
                                                    step, 0, MaxSparks));
        break;
    case OptionKind::ColourMarks: s.colorMarks = !s.colorMarks; break;
    case OptionKind::Binding:
    // These lines have no value to step: returning skips ApplyAtOnce and the preview sound.
    case OptionKind::Save: return;
    }
    ApplyAtOnce(options, windowed);
    if (line.kind == OptionKind::EffectsVolume)
        PlaySound(false, options.previewSound);
}

// Escape: everything as it was when the screen opened.
void LeaveWithoutSaving(Options& options)
{
    // The whole record comes back, bindings included; ApplyAtOnce then restores the volumes and
    // switches the window back only if FULL SCREEN was changed. DisplayConfig was never altered,
    // so nothing else needs undoing.
    GameSettings = options.openedWith;
    ApplyAtOnce(options, options.openedDisplay.windowed);
    RequestScene(MenuScene, 0);
}

void Save(Options& options)
{
    // On failure the screen stays open and the footer turns into the warning; DisplayConfig takes
    // the new display only after the file was written.
    options.saveFailed = !WriteSettingsFile(ResolvePath(SettingsFile).c_str(), options.display, GameSettings);
    if (options.saveFailed)
        return;
    DisplayConfig = options.display;
    RequestScene(MenuScene, 0);
}

// NEXT, or a left click on the line.
void Activate(Options& options, uintptr_t key)
{
    const OptionLine& line = options.lines[options.cursor];
    if (line.kind == OptionKind::Save) {
        Save(options);
    } else if (line.kind == OptionKind::Binding) {
        options.binding = true;
        // The key that began the wait, so its auto-repeat is ignored; a mouse click or a joystick
        // passes -1, which matches no key.
        options.heldKey = static_cast<int32_t>(key);
    } else {
        ChangeValue(options, line, +1);
    }
}

void MoveCursor(Options& options, int32_t step)
{
    const int32_t count = static_cast<int32_t>(options.lines.size());
    options.cursor = ((options.cursor + step) % count + count) % count;
    PlaySound(false, options.selectSound);
}

// The code takes the action; an action of the same player that had it gets the
// action's old code, so no two actions share one.
void Bind(int32_t (&codes)[ActionCount], int32_t action, int32_t code)
{
    // For example, codes {A, B, C} with action 0 bound to C: the loop turns codes[2] into A, then
    // codes[0] becomes C, giving {C, B, A}.
    for (int32_t& other : codes) {
        if (other == code)
            other = codes[action];
    }
    codes[action] = code;
}

// While waiting: a joystick button binds the button, Escape or a pad's B cancels, Backspace
// leaves the action without the player's key (or button, on a joystick), any
// other key binds the key. The key that started the wait repeats until let go
// and binds nothing.
void BindPressed(Options& options, uintptr_t code, intptr_t lParam)
{
    const OptionLine& line = options.lines[options.cursor];
    GameSettingsRecord& s = GameSettings;
    const auto value = static_cast<int32_t>(code);
    // Tested first, so a pad's B cancels instead of being bound as a button.
    if (IsPadBack(code, lParam)) {
        // B cancels, as Escape does
    } else if (IsJoystickKey(lParam)) {
        Bind(s.joyButtons[line.player], line.action, value);
    } else if (value == options.heldKey) {
        // Returns without clearing binding: the wait goes on until a different key or a button
        // comes.
        return;
    } else if (value == VK_BACK) {
        if (OnJoystick(line.player))
            s.joyButtons[line.player][line.action] = NoButton;
        else
            s.keyCodes[line.player][line.action] = NoKey;
    } else if (value != VK_ESCAPE) {
        Bind(s.keyCodes[line.player], line.action, value);
    }
    // Every path but the held key ends the wait, Escape and B included.
    options.binding = false;
}

bool IsAction(uintptr_t code, intptr_t lParam, int32_t action)
{
    return PlayerOfKeyAction(code, lParam, action) >= 0;
}

void HandleKeyDown(Options& options, uintptr_t code, intptr_t lParam)
{
    if (options.binding) {
        BindPressed(options, code, lParam);
        return;
    }
    // Only a keyboard Escape leaves, so a joystick button whose code equals VK_ESCAPE does not.
    // The first matching action wins, in this order.
    if ((code == static_cast<uintptr_t>(VK_ESCAPE) && !IsJoystickKey(lParam)) || IsPadBack(code, lParam))
        LeaveWithoutSaving(options);
    else if (IsAction(code, lParam, UP))
        MoveCursor(options, -1);
    else if (IsAction(code, lParam, DOWN))
        MoveCursor(options, +1);
    else if (IsAction(code, lParam, LEFT))
        ChangeValue(options, options.lines[options.cursor], -1);
    else if (IsAction(code, lParam, RIGHT))
        ChangeValue(options, options.lines[options.cursor], +1);
    else if (IsAction(code, lParam, NEXT))
        Activate(options, IsJoystickKey(lParam) ? -1 : code);
}

// The line under a point of the picture, or -1.
int32_t LineAt(const Options& options, intptr_t lParam)
{
    // lParam packs x in its low 16 bits and y in the next 16.
    const int32_t x = static_cast<int32_t>(lParam & 0xFFFF);
    const int32_t y = static_cast<int32_t>((lParam >> 16) & 0xFFFF);
    // For example, y = 125 gives (125 - 80) / 20 = 2, the third line; anything above y 80 gives
    // -1.
    const int32_t line = y >= FirstLineTop ? (y - FirstLineTop) / LineHeight : -1;
    const bool inside = x >= LabelLeft && x < TextRight && line < static_cast<int32_t>(options.lines.size());
    return inside ? line : -1;
}

void HandleMouse(Options& options, uint32_t message, intptr_t lParam)
{
    const int32_t line = LineAt(options, lParam);
    // A mouse move also moves the cursor, so hovering selects a line; the mouse does nothing while
    // a key is awaited.
    if (options.binding || line < 0)
        return;
    options.cursor = line;
    if (message == WM_LBUTTONDOWN)
        Activate(options, -1);
    else if (message == WM_RBUTTONDOWN)
        ChangeValue(options, options.lines[line], -1);
}

// The stick of a joystick a player uses: up and down move the cursor, left and
// right change the value.
void FollowStick(Options& options, uintptr_t joystick, intptr_t stick)
{
    // Only a joystick that controls a player counts, and only once StickInterval frames have
    // passed since the last move; frame is advanced by Update.
    if (options.binding || ControlledPlayer(static_cast<int32_t>(joystick)) < 0 ||
        options.frame - options.lastStickFrame < StickInterval)
        return;
    const auto beyond = [](int32_t axis) { return axis > OptionsStickThreshold ? 1 : (axis < -OptionsStickThreshold ? -1 : 0); };
    const int32_t vertical = beyond(StickY(stick));
    const int32_t horizontal = beyond(StickX(stick));
    // Up or down wins over sideways when the stick is held diagonally.
    if (vertical != 0)
        MoveCursor(options, vertical);
    else if (horizontal != 0)
        ChangeValue(options, options.lines[options.cursor], horizontal);
    // The interval counts only from a move that acted, so a stick at rest does not delay the next
    // push.
    if (vertical != 0 || horizontal != 0)
        options.lastStickFrame = options.frame;
}

void AddPlayerLines(std::vector<OptionLine>& lines, int32_t player)
{
    // Each player gets ActionCount + 2 lines: the controller, one binding per action, then the
    // stick switch.
    lines.push_back({OptionKind::Controller, player, -1});
    for (int32_t a = 0; a < ActionCount; ++a)
        lines.push_back({OptionKind::Binding, player, a});
    lines.push_back({OptionKind::UseAxis, player, -1});
}

}  // namespace

std::vector<OptionLine> OptionLines()
{
    std::vector<OptionLine> lines;
    AddPlayerLines(lines, 0);
    AddPlayerLines(lines, 1);
    // The order of lines is what Draw and LineAt index by, so the settings come after both
    // players' lines.
    for (OptionKind kind : {OptionKind::MusicVolume, OptionKind::EffectsVolume, OptionKind::FullScreen,
                            OptionKind::BoldOutlines, OptionKind::Sparks, OptionKind::ColourMarks, OptionKind::Save})
        lines.push_back({kind, -1, -1});
    return lines;
}

std::vector<std::string> OptionTexts(const Options& options)
{
    std::vector<std::string> texts = {"OPTIONS"};
    for (const OptionLine& line : options.lines) {
        const LineText text = TextOf(options, line);
        // SAVE has no value, so its text is the label alone, without the two spaces.
        texts.push_back(text.value.empty() ? text.label : text.label + "  " + text.value);
    }
    if (options.saveFailed)
        texts.push_back(SaveFailedText);
    return texts;
}

void Options::Init(int32_t)
{
    escapeGoesBack = true;
    lines = OptionLines();
    // Both snapshots are what Escape puts back.
    openedWith = GameSettings;
    openedDisplay = DisplayConfig;
    // The working copy that FULL SCREEN edits and SAVE writes; DisplayConfig changes only on a
    // successful save.
    display = DisplayConfig;
    selectSound = LoadSound("selSnd.wav");
    previewSound = LoadSound("entSnd.wav");
}

void Options::Update()
{
    frame += 1;
}

void Options::Draw()
{
    ClearFrame(0x00000000);
    DrawLabel(LargeFont, "OPTIONS", TitleRect, DT_CENTER | DT_VCENTER, TextColour);
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineText text = TextOf(*this, lines[i]);
        const uint32_t colour = static_cast<int32_t>(i) == cursor ? CursorColour : TextColour;
        const int32_t top = FirstLineTop + static_cast<int32_t>(i) * LineHeight;
        DrawLabel(SmallFont, text.label.c_str(), {LabelLeft, top, ValueLeft, top + LineHeight}, DT_VCENTER, colour);
        DrawLabel(SmallFont, text.value.c_str(), {ValueLeft, top, TextRight, top + LineHeight}, DT_VCENTER, colour);
    }
    // After a failed SAVE the warning replaces the hint, in the warning colour.
    DrawLabel(SmallFont, saveFailed ? SaveFailedText : HintText, FooterRect, DT_CENTER | DT_VCENTER,
              saveFailed ? WarningColour : TextColour);
    EndScene();
    PresentFrame();
}

void Options::HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_KEYDOWN:
        HandleKeyDown(*this, wParam, lParam);
        break;
    case WM_KEYUP:
        // Only a keyboard key-up clears the held key; after that, pressing the same key again
        // binds it.
        if (static_cast<int32_t>(wParam) == heldKey && !IsJoystickKey(lParam))
            heldKey = -1;
        break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        HandleMouse(*this, message, lParam);
        break;
    case WM_USER:
        // wParam carries the joystick and lParam its stick position.
        FollowStick(*this, wParam, lParam);
        break;
    default:
        break;
    }
}
