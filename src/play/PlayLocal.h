// What the Game scene's picture files share: the overlays and the colour marks.
#pragma once

#include <cstdint>

#include <glm/glm.hpp>

#include "play/Play.h"

// Chain counters and bars, fill percentages, attack columns, next pieces, countdown,
// the single-player texts and the results and pause screens, in that order.
// Called by DrawGame inside the frame; reads the scene only.
void DrawOverlays(const PlayScene& game);

// Colour-blind marks (ColourMarks.cpp), drawn while GameSettings.colorMarks is set.
// How far a mark reaches from the middle of a shape, as a part of the distance
// from the middle to the nearest edge.
constexpr float MarkReach = 0.45f;
// The mark of a block colour (1 to 4; the others have none), in that colour's
// lines, centred on the origin of world and turning with it, radius in world units.
void DrawColourMark(int32_t colour, const glm::mat4& world, float radius);
