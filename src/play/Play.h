// The Game scene: a match on the screen. It chooses where the match's frames come
// from (the devices, or a script: a replay, the network, a lesson), steps it, plays
// what the rules report and draws it with its decoration.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "game/Game.h"
#include "input/Input.h"
#include "base/Base.h"

// One spark: moves and ages once per drawn frame (StepSparks).
struct Particle {
    glm::vec3 position;
    glm::vec3 velocity;  // world units per frame
    uint32_t life;       // frames left, 20 at birth
    uint32_t colour;     // ARGB
};

class PlayScene : public Scene, public Game {
public:
    // The mode; a script set before starts the match it recorded.
    void Init(int32_t mode) override;
    void Draw() override;
    void Update() override;
    // Collects the devices' events for the next frame; a scripted match takes none.
    void HandleMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Set before Init to replay a match (with scriptedStart): every frame's input.
    // It answers false while a frame's input is not known yet (the network), and
    // the frame waits. Unset: the devices, and the match is recorded.
    std::function<bool(FrameInput& input)> scriptedInput;
    bool recordsScript = false;  // a scripted match recorded all the same (the network's)
    // The assets, loaded by Init.
    int32_t bubbleTexture = -1;
    int32_t specialTexture = -1;
    int32_t maskTexture = -1;
    int32_t bombSound = -1;
    int32_t music = -1;
    int32_t selectSound = -1;
    int32_t enterSound = -1;
    // Decoration: sparks fly on across matches, the leave flicker's last toggle.
    std::vector<Particle> particles;
    uint32_t blinkFrame = 0;
    std::string cornerMark;  // a small text in the bottom right corner ("REPLAY 2x")
    // Drawn over the picture by the scene that holds the Game (the lessons' texts); may be empty.
    std::function<void()> drawOver;
    // The devices' events since the last frame, for the next one.
    std::vector<InputEvent> arrivedEvents;
};

// Carries out what the rules reported (leaving, the colour marks, sounds, sparks)
// and clears the report. Update does after every frame.
void ActOnReport(PlayScene& scene);

// ---------------------------------------------------------------------------
// Decoration: what changes with each drawn frame rather than each update, so it
// goes on while the game is paused. Draw runs these around the picture.

// Adds effectNum sparks of BlockColours[burst.kind] at the burst's point.
void SpawnSparks(PlayScene& scene, const SparkBurst& burst);
// Advances the leave flicker; true when this frame shows the picture.
bool StepLeaveBlink(PlayScene& scene);
// Moves and ages every spark once and drops the spent ones.
void StepSparks(PlayScene& scene);

// The whole frame: the field, sparks, marks and overlays when pictureShown, black
// otherwise, then PresentFrame. Places the opening's camera; reads the scene only.
void DrawGame(const PlayScene& scene, bool pictureShown);
