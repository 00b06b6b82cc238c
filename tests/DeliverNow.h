// A device's message reaching a Game scene, acting at once the way it will as the
// first event of the scene's next frame: for tests of what one event does to a match.
#pragma once

#include <cstdint>

#include "play/Play.h"

inline void DeliverNow(PlayScene& scene, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    scene.HandleMessage(nullptr, message, wParam, lParam);
    WorldScope scope(scene.world);
    for (const InputEvent& event : scene.arrivedEvents)
        ApplyInputEvent(scene, event);
    scene.arrivedEvents.clear();
    ActOnReport(scene);
}
