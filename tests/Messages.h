// Window messages, SDL events and the hidden window, as the tests of the scenes and
// the shell make them.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "input/Input.h"
#include "render/Render.h"
#include "shell/Shell.h"

// Drains the queue; true when a WM_QUIT was among the messages.
inline bool QuitPosted()
{
    Message m;
    while (PeekMessage(m))
        if (m.message == WM_QUIT)
            return true;
    return false;
}

// A mouse message's lParam for a point of the back buffer.
inline intptr_t PointAt(int x, int y)
{
    return static_cast<intptr_t>(x | y << 16);
}

inline SDL_Event MotionEvent(int32_t x, int32_t y)
{
    SDL_Event event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

// An offscreen 800 x 600 window as MainWindow, with the graphics device on it;
// null when either cannot be had.
inline SDL_Window* OpenHiddenWindow()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return nullptr;
    SDL_Window* window = SDL_CreateWindow("MIRELUNE", 0, 0, 800, 600, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    MainWindow = window;
    return window && InitGraphics(true) ? window : nullptr;
}

// ---------------------------------------------------------------------------
// A player's session as a script of the window's events, run by the real loop
// and the real scenes: a message, a run of frames with an empty queue, or a look
// at the program between two of them. When the script runs out the window closes.

struct ScriptStep {
    std::optional<Message> message;
    uint32_t frames = 0;
    std::function<void()> look;
};

inline ScriptStep Frames(uint32_t count)
{
    return {std::nullopt, count, nullptr};
}

// A key going down; repeat marks a held key's repeat.
inline ScriptStep Press(uintptr_t key, bool repeat = false)
{
    return {Message{WM_KEYDOWN, key, 1 | (repeat ? KeyRepeatFlag : 0)}, 0, nullptr};
}

// A game pad's button going down (lParam names the device).
inline ScriptStep PadPress(uintptr_t button, int32_t device)
{
    return {Message{WM_KEYDOWN, button, JoystickFlag | device}, 0, nullptr};
}

inline ScriptStep Look(std::function<void()> look)
{
    return {std::nullopt, 0, std::move(look)};
}

struct ScriptRun {
    std::deque<ScriptStep> steps;
    std::vector<int32_t> scenes;  // every scene the switch built, in order
    bool ranOut = false;          // the whole script was played: the program did not end early
};

inline ScriptRun& CurrentScript()
{
    static ScriptRun run;
    return run;
}

inline bool ScriptedPlatformMessage(Message& message)
{
    ScriptRun& run = CurrentScript();
    while (!run.steps.empty()) {
        ScriptStep& step = run.steps.front();
        if (step.look) {
            const std::function<void()> look = step.look;
            run.steps.pop_front();
            look();
        } else if (step.frames > 0) {
            --step.frames;
            return false;
        } else if (step.message) {
            message = *step.message;
            run.steps.pop_front();
            return true;
        } else {
            run.steps.pop_front();
        }
    }
    run.ranOut = true;
    message = {WM_CLOSE, 0, 0};
    return true;
}

// Runs the loop from the scene asked for until the script ends or the program quits;
// the real scene factory builds the scenes, and each one built is noted.
inline ScriptRun& RunScript(int32_t sceneId, int32_t argument, const std::vector<ScriptStep>& steps)
{
    static std::unique_ptr<Scene> (*const realFactory)(int32_t) = CreateSceneForId;
    ScriptRun& run = CurrentScript();
    run = ScriptRun{};
    run.steps.assign(steps.begin(), steps.end());
    const auto savedPoll = PollPlatformMessage;
    const auto savedFactory = CreateSceneForId;
    PollPlatformMessage = ScriptedPlatformMessage;
    CreateSceneForId = [](int32_t id) {
        CurrentScript().scenes.push_back(id);
        return realFactory(id);
    };
    ClearMessageQueue();
    RequestScene(sceneId, argument);
    RunMessageLoop();
    ClearMessageQueue();
    SceneRequest = {NoScene, 0};
    PollPlatformMessage = savedPoll;
    CreateSceneForId = savedFactory;
    return run;
}
