// Window messages and SDL events as the tests of the scenes and the shell make them.
#pragma once

#include <SDL.h>

#include <cstdint>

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
