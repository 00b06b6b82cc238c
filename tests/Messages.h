// Window messages, SDL events and the hidden window, as the tests of the scenes and
// the shell make them.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstdlib>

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
