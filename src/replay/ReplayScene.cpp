// Watching a replay in the window: the recorded match with its picture and sound,
// a timeline along the bottom, jumps and steps through the kept copies, speeds from
// a quarter to eight times. Escape (a pad's B) goes back where the viewer was opened
// from: the replay browser, or the end of a `--replay` run.
#include <algorithm>
#include <memory>
#include <optional>

#include "replay/Replay.h"
#include "render/Render.h"

namespace {

// Quarter frames per shown frame: 1/4x to 8x.
constexpr uint32_t SpeedQuarters[] = {1, 2, 4, 8, 16, 32};
constexpr uint32_t NormalSpeed = 2;
constexpr uint32_t JumpFrames = 5 * FramesPerSecond;
// A jump ahead runs this long per shown frame, and shows its progress after ProgressDelayMs.
constexpr uint32_t SeekSliceMs = 25;
constexpr uint32_t SeekSliceFrames = 60;
constexpr uint32_t MaxSlicesPerFrame = 2000;
constexpr uint32_t ProgressDelayMs = 500;
// The timeline: a bar along the bottom; a click over it (a little above and below) jumps.
constexpr RectI TimelineBar = {20, 544, 780, 552};
constexpr int32_t ClickReach = 12;
constexpr RectI TakeOverRect = {580, 490, 780, 514};
constexpr uintptr_t TakeOverKey = 'T';
constexpr uint32_t BarColour = 0xFF606060;
constexpr uint32_t PlayedColour = 0xFFE0E0E0;

void ScriptFrames(PlayScene& scene, FrameReader& reader)
{
    scene.scriptedInput = [&reader](FrameInput& input) { return NextFrame(reader, input); };
}

std::string SpeedText(uint32_t speed)
{
    const uint32_t quarters = SpeedQuarters[speed];
    return quarters >= 4 ? std::to_string(quarters / 4) + "x" : "1/" + std::to_string(4 / quarters) + "x";
}

}  // namespace

void ScriptGame(PlayScene& scene, const Replay& replay, FrameReader& reader)
{
    reader = ReadFrames(replay);
    scene.scriptedStart = replay.start;
    ScriptFrames(scene, reader);
}

namespace {

// Loaded by PrepareReplayScene, taken by the scene it prepares.
std::optional<Replay> preparedReplay;

class ReplayViewer : public Scene {
public:
    friend const PlayScene& ::GameOfReplayScene(const Scene& viewer);
    friend uint32_t(::FramesTakenInReplayScene)(const Scene& viewer);

    void Init(int32_t openedFrom) override
    {
        escapeGoesBack = true;
        backTo = openedFrom;
        replay = std::move(*preparedReplay);
        preparedReplay.reset();
        game = std::make_unique<PlayScene>();
        ScriptGame(*game, replay, reader);
        game->Init(replay.start.mode);
        game->drawOver = [this] { DrawTimeline(); };
        KeepCopyIfDue(timeline, *game, reader);
        ShowState();
    }

    // A jump runs first, in slices, the picture standing still; then the speed's
    // frames, the extra ones of a faster speed run but not drawn.
    void Update() override
    {
        if (takenOver)
            return game->Update();
        if (seekTarget) {
            RunSeek();
        } else if (!paused) {
            credit += SpeedQuarters[speed];
            for (; credit >= 4; credit -= 4)
                PlayFrame();
        }
        ShowState();
    }

    void Draw() override { game->Draw(); }

    void HandleMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        const bool back = message == WM_KEYDOWN && (IsPadBack(wParam, lParam) ||
                                                    (wParam == VK_ESCAPE && !IsJoystickKey(lParam)));
        if (back)
            return GoBack();
        if (takenOver)
            return game->HandleMessage(window, message, wParam, lParam);
        if (message == WM_LBUTTONDOWN)
            return ClickAt(static_cast<int32_t>(lParam & 0xFFFF), static_cast<int32_t>((lParam >> 16) & 0xFFFF));
        if (message != WM_KEYDOWN)
            return;
        const auto means = [&](int32_t action) { return PlayerOfKeyAction(wParam, lParam, action) >= 0; };
        if (means(NEXT))
            paused = !paused;
        else if (means(LEFT))
            JumpTo(paused ? Back(1) : Back(JumpFrames));
        else if (means(RIGHT) && paused)
            PlayFrame();
        else if (means(RIGHT))
            JumpTo(reader.index + JumpFrames);
        else if (means(UP))
            speed = std::min<uint32_t>(speed + 1, std::size(SpeedQuarters) - 1);
        else if (means(DOWN))
            speed = speed > 0 ? speed - 1 : 0;
        else if (wParam == TakeOverKey && !IsJoystickKey(lParam))
            return TakeOver();
        ShowState();
    }

private:
    // One frame as it was played: its sounds and sparks, though not its leave,
    // which is the recording's end, not the viewer's.
    void PlayFrame()
    {
        FrameInput input;
        if (!NextFrame(reader, input))
            return;
        StepGame(*game, std::move(input));
        game->report.leave = false;
        ActOnReport(*game);
        KeepCopyIfDue(timeline, *game, reader);
    }

    uint32_t Back(uint32_t frames) const { return reader.index > frames ? reader.index - frames : 0; }

    void JumpTo(uint32_t frame)
    {
        seekTarget = std::min(frame, replay.frameCount);
        seekStarted = timeGetTime();
        game->particles.clear();
        RunSeek();
    }

    void RunSeek()
    {
        const uint32_t sliceStart = timeGetTime();
        uint32_t left = 1;
        for (uint32_t slice = 0; slice < MaxSlicesPerFrame && left > 0; ++slice) {
            left = SeekReplay(timeline, *game, reader, *seekTarget, SeekSliceFrames);
            if (timeGetTime() - sliceStart >= SeekSliceMs)
                break;
        }
        if (left == 0)
            seekTarget.reset();
    }

    // The players have the controls from this frame on: the match goes on live as
    // the Game scene's, recorded as a new replay that begins as this one.
    void TakeOver()
    {
        if (!CanTakeOver(replay.start.mode) || seekTarget)
            return;
        TakeOverReplay(*game, replay, reader.index);
        game->scriptedInput = nullptr;
        game->arrivedEvents.clear();
        game->drawOver = nullptr;
        game->cornerMark.clear();
        takenOver = true;
    }

    void ClickAt(int32_t x, int32_t y)
    {
        if (RectContains(TakeOverRect, x, y))
            return TakeOver();
        if (y < TimelineBar.top - ClickReach || y > TimelineBar.bottom + ClickReach || x < TimelineBar.left ||
            x > TimelineBar.right)
            return;
        const uint64_t along = static_cast<uint64_t>(x - TimelineBar.left) * replay.frameCount;
        JumpTo(static_cast<uint32_t>(along / (TimelineBar.right - TimelineBar.left)));
    }

    void GoBack()
    {
        if (backTo == ViewerFromBrowser)
            RequestScene(ReplayBrowserScene, 0);
        else if (backTo == ViewerFromBoard)
            RequestScene(BoardScene, 0);
        else
            PostQuitMessage(0);
    }

    void ShowState()
    {
        game->cornerMark = "REPLAY " + SpeedText(speed) + (paused ? " PAUSED" : "");
    }

    // The bar's played part, the time played and the length, and a jump's progress
    // once it has run for half a second.
    void DrawTimeline() const
    {
        const uint32_t shown = seekTarget ? *seekTarget : reader.index;
        const int32_t width = TimelineBar.right - TimelineBar.left;
        const int32_t played =
            replay.frameCount == 0 ? 0 : static_cast<int32_t>(uint64_t{shown} * width / replay.frameCount);
        DrawTexture(game->maskTexture, BarColour, TimelineBar, {0, 0, 1, 1});
        DrawTexture(game->maskTexture, PlayedColour,
                    {TimelineBar.left, TimelineBar.top, TimelineBar.left + played, TimelineBar.bottom}, {0, 0, 1, 1});
        const std::string clock = PlayingTime(reader.index) + " / " + PlayingTime(replay.frameCount);
        DrawLabel(SmallFont, clock.c_str(), {TimelineBar.left, 518, 400, 542}, DT_LEFT, PlayedColour);
        if (CanTakeOver(replay.start.mode))
            DrawLabel(SmallFont, "T: TAKE OVER", TakeOverRect, DT_RIGHT, PlayedColour);
        if (seekTarget && timeGetTime() - seekStarted >= ProgressDelayMs) {
            const uint32_t from = std::min(reader.index, *seekTarget);
            const int32_t done = static_cast<int32_t>(uint64_t{from} * 400 / std::max(1u, *seekTarget));
            DrawTexture(game->maskTexture, BarColour, {200, 290, 600, 310}, {0, 0, 1, 1});
            DrawTexture(game->maskTexture, PlayedColour, {200, 290, 200 + done, 310}, {0, 0, 1, 1});
            DrawLabel(SmallFont, "RUNNING AHEAD", {200, 262, 600, 288}, DT_CENTER, PlayedColour);
        }
    }

    Replay replay;
    FrameReader reader;
    std::unique_ptr<PlayScene> game;
    ReplayTimeline timeline;
    int32_t backTo = 0;  // ViewerFromBrowser, ViewerFromBoard, or 0 for a --replay run
    uint32_t speed = NormalSpeed;
    uint32_t credit = 0;  // quarter frames owed
    bool paused = false;
    bool takenOver = false;
    std::optional<uint32_t> seekTarget;
    uint32_t seekStarted = 0;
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

uint32_t FramesTakenInReplayScene(const Scene& viewer)
{
    return static_cast<const ReplayViewer&>(viewer).reader.index;
}
