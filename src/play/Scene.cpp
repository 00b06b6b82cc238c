// The Game scene's frame: where the match's input comes from, and what the scene
// does with the rules' report.
#include <utility>

#include "play/Play.h"
#include "render/Render.h"
#include "sound/Sound.h"

namespace {

void LoadAssets(PlayScene& scene)
{
    scene.bubbleTexture = LoadTexture("bubble.dds");
    scene.specialTexture = LoadTexture("special.png");
    scene.maskTexture = LoadTexture("mask.bmp");
    scene.music = LoadSound("Inorganic substance.mp3");
    scene.bombSound = LoadSound("bomb.wav");
    scene.selectSound = LoadSound("selSnd.wav");
    scene.enterSound = LoadSound("entSnd.wav");
    PlaySound(true, scene.music);
}

int32_t EffectOf(const PlayScene& scene, MatchSound sound)
{
    switch (sound) {
    case MatchSound::Bang:
        return scene.bombSound;
    case MatchSound::Select:
        return scene.selectSound;
    case MatchSound::Enter:
        return scene.enterSound;
    }
    return -1;
}

// The next frame's input: the script's, or the devices' as they are now with the
// events that arrived since the last frame. False while a scripted frame is not known yet.
bool TakeNextInput(PlayScene& scene, FrameInput& input)
{
    if (scene.scriptedInput)
        return scene.scriptedInput(input);
    SampleDevices(input);
    input.events = std::move(scene.arrivedEvents);
    scene.arrivedEvents.clear();
    return true;
}

}  // namespace

void PlayScene::Init(int32_t mode)
{
    recordsFrames = !scriptedInput || recordsScript;
    LoadAssets(*this);
    const LiveStart live = {GameSettings.iterations, scriptedStart ? uint8_t{0} : HeldStartUpKeys(),
                            GameSettings.cpuStrength};
    StartGame(*this, static_cast<GameMode>(mode), live);
    if (RulesOf(this->mode).anyKeyLeaves)
        cornerMark = "DEMO, ANY KEY RETURNS";
}

void PlayScene::Update()
{
    FrameInput input;
    if (!TakeNextInput(*this, input))
        return;
    StepGame(*this, std::move(input));
    ActOnReport(*this);
}

// The devices' events wait for the next frame, which they start; a key that does
// nothing in a match is not worth a place in the recording.
void PlayScene::HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    InputEvent event;
    if (scriptedInput || !EventOfMessage(message, wParam, lParam, event))
        return;
    if (event.kind == InputEventKind::Key && event.meaning == 0 && !RulesOf(mode).anyKeyLeaves)
        return;
    arrivedEvents.push_back(event);
}

// The colour marks are the player's own setting: a recorded F3 (a replay's, a
// network's) leaves them as they are.
void ActOnReport(PlayScene& scene)
{
    MatchReport& report = scene.report;
    if (report.leave)
        RequestScene(MenuScene, 0);
    if (report.colourMarksToggled && !scene.scriptedInput)
        GameSettings.colorMarks = !GameSettings.colorMarks;
    for (MatchSound sound : report.sounds)
        PlaySound(false, EffectOf(scene, sound));
    for (const SparkBurst& burst : report.sparks)
        SpawnSparks(scene, burst);
    report = {};
}
