// Watching a replay in the window: the recorded match with its picture and sound
// at 60 frames a second, paused with Space, sped up with the right arrow. Escape
// (a pad's B) goes back to the title menu, and so does any key once the recorded
// match is over, its results menu being the recording's, not the viewer's.
#include <memory>
#include <optional>

#include "replay/Replay.h"

namespace {

constexpr uint32_t Speeds[] = {1, 2, 4, 8};
constexpr uintptr_t KeySpace = 0x20;
constexpr uintptr_t KeyRight = 0x27;

}  // namespace

void ScriptGame(PlayScene& scene, const Replay& replay, FrameReader& reader)
{
    reader = ReadFrames(replay);
    scene.scriptedStart = replay.start;
    scene.scriptedInput = [&reader](FrameInput& input) { return NextFrame(reader, input); };
}

namespace {

// Loaded by PrepareReplayScene, taken by the scene it prepares.
std::optional<Replay> preparedReplay;

class ReplayViewer : public Scene {
public:
    friend const PlayScene& ::GameOfReplayScene(const Scene& viewer);

    void Init(int32_t) override
    {
        escapeGoesBack = true;
        replay = std::move(*preparedReplay);
        preparedReplay.reset();
        game = std::make_unique<PlayScene>();
        ScriptGame(*game, replay, reader);
        game->Init(replay.start.mode);
        ShowSpeed();
    }

    // The extra frames of a faster speed are run, not drawn. After the last
    // recorded frame the title menu comes back.
    void Update() override
    {
        for (uint32_t i = 0; i < Speeds[speed] && !paused; ++i) {
            if (reader.index >= replay.frameCount) {
                RequestScene(MenuScene, 0);
                return;
            }
            game->Update();
        }
        if (game->resultsShown)
            game->cornerMark = "REPLAY OVER, ANY KEY RETURNS";
    }

    void Draw() override { game->Draw(); }

    void HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message != WM_KEYDOWN)
            return;
        const bool back = IsPadBack(wParam, lParam) || (wParam == VK_ESCAPE && !IsJoystickKey(lParam));
        if (back || game->resultsShown)
            return RequestScene(MenuScene, 0);
        if (IsJoystickKey(lParam))
            return;
        if (wParam == KeySpace)
            paused = !paused;
        else if (wParam == KeyRight)
            speed = (speed + 1) % (sizeof Speeds / sizeof Speeds[0]);
        ShowSpeed();
    }

private:
    void ShowSpeed()
    {
        game->cornerMark = "REPLAY " + std::to_string(Speeds[speed]) + "x" + (paused ? " PAUSED" : "");
    }

    Replay replay;
    FrameReader reader;
    std::unique_ptr<PlayScene> game;
    uint32_t speed = 0;
    bool paused = false;
};

}  // namespace

bool PrepareReplayScene(const std::string& path, std::string& error)
{
    Replay replay;
    if (!ReadReplayFile(path, replay, error))
        return false;
    preparedReplay = std::move(replay);
    return true;
}

std::unique_ptr<Scene> CreateReplayScene()
{
    if (!preparedReplay)
        return nullptr;
    return std::make_unique<ReplayViewer>();
}

const PlayScene& GameOfReplayScene(const Scene& viewer)
{
    return *static_cast<const ReplayViewer&>(viewer).game;
}
