// The Menu scene: the title and the selected entry's caption built of physics
// boxes, captions shattering on a move, the fade on confirmation. The Options
// scene: controls, volumes, display and accessibility, saved to config.ini.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <box2d/box2d.h>

#include "base/Base.h"
#include "render/Render.h"

constexpr int32_t TitleColumns = 43;
constexpr int32_t CaptionColumns = 42;
constexpr int32_t BitmapRows = 6;
constexpr int32_t MenuEntryCount = 8;  // the entries of MenuEntries

// Rows of 'X' (a box) and '.' (empty), row 0 at the top.
extern const char* const TitleBitmap[BitmapRows];

// What confirming an entry does.
enum class MenuAction : int32_t { Play, Online, Replays, Learn, Options, Exit };
// The Menu's Init argument as the program starts: only then may the first start's offer show.
constexpr int32_t MenuOnStart = 1;
struct MenuEntry {
    const char* caption[BitmapRows];  // CaptionColumns wide
    MenuAction action;
    int32_t mode;                     // the GameMode a Play entry starts
};
// The entries from the top, one row each; moving past either end wraps.
extern const MenuEntry MenuEntries[MenuEntryCount];

class Menu : public Scene {
public:
    void Init(int32_t argument) override;
    void Draw() override;
    void Update() override;
    void HandleMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    std::unique_ptr<b2World> world;
    std::vector<b2Body*> bodies;  // every box, in creation order
    int32_t selectSound = -1;
    int32_t enterSound = -1;
    int32_t music = -1;
    int32_t selection = 0;        // an entry; MenuEntryCount after the idle timeout
    uint32_t confirmFrame = 0;    // 0 while not confirmed
    uint32_t frame = 0;
    uint32_t lastInputFrame = 0;
    bool offersLessons = false;   // the first start: HOW TO PLAY is offered
    bool strengthChanged = false; // the computer's strength was changed here: confirming VS COM saves it
};

// Frame of the last accepted selection move; survives from one Menu to the next.
extern uint32_t lastMoveFrame;
// The entry confirmed last (the demonstration aside): a new Menu opens on it.
extern int32_t lastChosenEntry;

b2Body* CreateMenuBox(Menu& menu, int32_t kind, float density, float halfSize, float angle, float x, float y);
void ShowCaption(Menu& menu, int32_t newSelection);
// The entry of HOW TO PLAY.
int32_t LessonsEntry();
void ConfirmSelection(Menu& menu);

// VS COM asks for the computer's strength on a line of its own: LEFT and RIGHT (either
// player's keys or a pad's buttons, a stick sideways) or a click on the line's left or
// right half change it, from 1 to 5; confirming VS COM keeps it in config.ini.
constexpr RectI CpuStrengthRect = {0, 395, 800, 435};
bool AsksCpuStrength(const Menu& menu);
// One step weaker (-1) or stronger (+1), within 1 to 5.
void ChangeCpuStrength(Menu& menu, int32_t step);
// The line: the strength and the keys that change it.
std::string CpuStrengthText();
void RemoveFallenBoxes(Menu& menu);

// ---------------------------------------------------------------------------
// The options screen: one line per setting, a cursor on one of them. Its
// settings change GameSettings at once; Escape puts back what was there when
// the screen opened, SAVE keeps them and writes config.ini.

// What a line of the screen sets; a player's lines come once per player.
enum class OptionKind : int32_t {
    Controller, Binding, UseAxis, MusicVolume, EffectsVolume, FullScreen, BoldOutlines, Sparks, ColourMarks, Save,
};
struct OptionLine {
    OptionKind kind;
    int32_t player;  // of a player's line, else -1
    int32_t action;  // of a Binding line, else -1
};
// Every line from the top.
std::vector<OptionLine> OptionLines();

class Options : public Scene {
public:
    void Init(int32_t argument) override;
    void Draw() override;
    void Update() override;
    void HandleMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    std::vector<OptionLine> lines;
    int32_t cursor = 0;            // a line
    bool binding = false;          // waiting for the key or button of the cursor's action
    int32_t heldKey = -1;          // the key that started the wait, until it is let go
    bool saveFailed = false;       // the last SAVE could not write the file
    GameSettingsRecord openedWith = {};  // put back by Escape
    DisplaySettings openedDisplay;
    DisplaySettings display;       // what SAVE writes besides GameSettings
    int32_t selectSound = -1;
    int32_t previewSound = -1;
    uint32_t frame = 0;
    uint32_t lastStickFrame = 0;
};

// The screen's texts from the top: the title, each line as "NAME  VALUE" (or the
// key prompt on the line being bound), the failed-save line when there is one.
std::vector<std::string> OptionTexts(const Options& options);
