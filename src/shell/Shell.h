// The application shell's top: the scene switch, the message loop, reading
// config.ini with the devices, and the program. Only main, the tests and the tools
// include it; the other folders stand on base/Base.h.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/Base.h"

// ---------------------------------------------------------------------------
// The scene switch.

extern std::unique_ptr<Scene> CurrentScene;  // none until the first frame
// Applies a pending request (destroy, create, Init), hands the scene the devices'
// messages (DeliverDeviceMessages) and then updates it.
void StepScene();
// Polls the joysticks and hands their messages to the window procedure in order.
void DeliverDeviceMessages();
// Builds the scene of an id; tests may replace it to watch the switch.
extern std::unique_ptr<Scene> (*CreateSceneForId)(int32_t sceneId);
// What WM_MUSICEVENT runs after the scene has seen it: OnMusicEvent; tests may replace it.
extern void (*MusicEventHandler)();

// ---------------------------------------------------------------------------
// The window procedure and the loop.

// The current scene's HandleMessage first, then the message table. Escape (a key,
// not a joystick button) and closing the window end the program; Escape only goes
// back where the current scene has a way back.
intptr_t MainWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void DestroyWindow(WindowHandle window);  // sends WM_DESTROY to the window procedure

// The loop: one pending message per pass, or one frame (StepScene, Draw) when the
// queue is empty, until WM_QUIT. Destroys the current scene at the end.
void RunMessageLoop();

// ---------------------------------------------------------------------------
// Settings, read once from config.ini at start-up.

// The three reading stages of config.ini, applied to an open file with the C
// library's formatted-input rules. LoadSettings runs them with the devices in
// between; tests run them on their own.
void ReadViewModeSection(FILE* file, DisplaySettings& display, GameSettingsRecord& settings);
void ReadKeyConfigSection(FILE* file, int32_t player, uint32_t joystickCount, GameSettingsRecord& settings);
void ReadPhysicsSection(FILE* file, GameSettingsRecord& settings);
// The whole file, read without any device.
void ReadSettingsFile(FILE* file, uint32_t joystickCount, DisplaySettings& display, GameSettingsRecord& settings);

// Reads config.ini and brings up graphics, camera, fonts, input and sound in their order.
bool LoadSettings();

// ---------------------------------------------------------------------------
// The program: window, settings, first scene, loop. Returns the exit status.

// Creates the SDL window (false with one line on stderr when it cannot be shown).
bool CreateMainWindow();

// Plays, or watches the replay the options name, in the window; the exit status.
struct CommandLineRecord;
int RunProgram(const CommandLineRecord& options);
