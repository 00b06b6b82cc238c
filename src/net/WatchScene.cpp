// The WATCH screen of the ONLINE screen: the live matches the lobby server lists
// (their players, ratings and minutes played), chosen with the players' UP, DOWN
// and NEXT, Return, a pad or a click. The match chosen comes from its start: it
// runs ahead headless to a few seconds behind the players, then plays on as its
// frames arrive, with the replay viewer's look, "WATCHING" in its corner and the
// players' names above their fields. Its recording is kept as the players keep
// theirs once it ends. Escape (a pad's B) goes back to the list, and from the list
// to the ONLINE screen.
#include <algorithm>
#include <optional>

#include "net/Net.h"
#include "play/Play.h"
#include "render/Render.h"

namespace {

constexpr uint32_t TextColour = 0xFFC0C0C0;
constexpr uint32_t CursorColour = 0xFFFFFF00;
constexpr uint32_t WarningColour = 0xFFFF6060;
constexpr uint32_t NameColour = 0xFFE0E0E0;
constexpr RectI TitleRect = {0, 10, 800, 70};
constexpr int32_t FirstLineTop = 120;
constexpr int32_t LineHeight = 36;
constexpr RectI NoteRect = {0, 500, 800, 530};
constexpr RectI FooterRect = {0, 550, 800, 580};
constexpr RectI LeftNameRect = {0, 4, 400, 28};
constexpr RectI RightNameRect = {400, 4, 800, 28};
constexpr RectI EndRect = {0, 280, 800, 320};
// The list is asked for again this often while shown.
constexpr uint32_t ListEveryMs = 2000;
// Frames caught up per tick at most: the window stays responsive while a long match runs ahead.
constexpr uint32_t CatchUpPerTick = 1200;
const char* const ListHint = "UP AND DOWN CHOOSE, NEXT OR A CLICK WATCHES, ESCAPE GOES BACK";
const char* const WatchHint = "ESCAPE GOES BACK TO THE LIST";

std::optional<OnlinePlan> preparedWatching;

std::string RatingText(uint16_t rating)
{
    return rating == 0 ? "" : " (" + std::to_string(rating) + ")";
}

class WatchScreen : public Scene {
public:
    void Init(int32_t) override
    {
        escapeGoesBack = true;
        plan = preparedWatching.value_or(OnlinePlan{});
        preparedWatching.reset();
        std::string error;
        if (!OpenLobby(lobby, plan.host, plan.port, LobbyHello(plan.key, plan.name, {}), error))
            problem = error;
    }

    void Update() override
    {
        if (!lobby.link)
            return;
        const uint32_t now = timeGetTime();
        PumpLobby(lobby);
        if (lobby.phase == LobbyPhase::Ended)
            problem = lobby.endLine;
        // A match that cannot be watched (ended, full), or a request declined, is said on the list.
        if (!lobby.watched.started && lobby.watched.end) {
            problem = WatchEndText(*lobby.watched.end);
            lobby.watched = WatchedMatch{};
        }
        if (lobby.refusal != LobbyRefusal::None) {
            problem = LobbyRefusalText(lobby.refusal);
            lobby.refusal = LobbyRefusal::None;
            lobby.watched = WatchedMatch{};
        }
        if (lobby.watched.id == 0) {
            if (lobby.phase == LobbyPhase::Ready && now - listedAt >= ListEveryMs) {
                RequestWatchList(lobby);
                listedAt = now;
            }
            chosen = std::min(chosen, std::max<int32_t>(0, static_cast<int32_t>(lobby.live.size()) - 1));
            return;
        }
        StepMatch();
    }

    void Draw() override
    {
        if (scene)
            return scene->Draw();
        ClearFrame(0x00000000);
        const std::vector<std::string> texts = Texts();
        DrawLabel(LargeFont, texts[0].c_str(), TitleRect, DT_CENTER | DT_VCENTER, TextColour);
        for (size_t i = 1; i + 2 < texts.size(); ++i)
            DrawLabel(MiddleFont, texts[i].c_str(), LineRect(static_cast<int32_t>(i - 1)), DT_VCENTER,
                      static_cast<int32_t>(i - 1) == chosen && !lobby.live.empty() ? CursorColour : TextColour);
        DrawLabel(SmallFont, texts[texts.size() - 2].c_str(), NoteRect, DT_CENTER | DT_VCENTER, WarningColour);
        DrawLabel(SmallFont, texts.back().c_str(), FooterRect, DT_CENTER | DT_VCENTER, TextColour);
        EndScene();
        PresentFrame();
    }

    void HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        const bool back = message == WM_KEYDOWN && (IsPadBack(wParam, lParam) ||
                                                     (wParam == VK_ESCAPE && !IsJoystickKey(lParam)));
        if (back)
            return scene ? BackToList() : ReturnToOnlineSetup("");
        if (scene)
            return;
        if (message == WM_LBUTTONDOWN)
            return ClickAt(static_cast<int32_t>(lParam & 0xFFFF), static_cast<int32_t>((lParam >> 16) & 0xFFFF));
        if (message != WM_KEYDOWN)
            return;
        const int32_t count = std::max<int32_t>(1, static_cast<int32_t>(lobby.live.size()));
        const auto means = [&](int32_t action) { return PlayerOfKeyAction(wParam, lParam, action) >= 0; };
        if (means(UP))
            chosen = (chosen + count - 1) % count;
        else if (means(DOWN))
            chosen = (chosen + 1) % count;
        else if (means(NEXT) || (wParam == VK_RETURN && !IsJoystickKey(lParam)))
            Watch(chosen);
    }

    // The list page: the title, a line per live match (or why there is none), the problem line, the hint.
    std::vector<std::string> Texts() const
    {
        if (scene)
            return {"WATCHING", lobby.watched.names[0] + " VS " + lobby.watched.names[1], EndLine(), WatchHint};
        std::vector<std::string> texts = {"WATCH"};
        for (const LiveMatchEntry& entry : lobby.live)
            texts.push_back(entry.names[0] + RatingText(entry.ratings[0]) + "  VS  " + entry.names[1] +
                            RatingText(entry.ratings[1]) + "   " + std::to_string(entry.minutes) + " MIN");
        if (lobby.live.empty())
            texts.push_back(lobby.phase < LobbyPhase::Ready ? "CONNECTING TO THE SERVER"
                            : lobby.listed                  ? "NO MATCH IS BEING PLAYED"
                                                            : "ASKING THE SERVER");
        texts.push_back(problem);
        texts.push_back(ListHint);
        return texts;
    }

    const PlayScene* Match() const { return scene.get(); }

private:
    static RectI LineRect(int32_t line)
    {
        return {100, FirstLineTop + line * LineHeight, 760, FirstLineTop + line * LineHeight + 30};
    }

    void ClickAt(int32_t x, int32_t y)
    {
        for (int32_t line = 0; line < static_cast<int32_t>(lobby.live.size()); ++line) {
            if (RectContains(LineRect(line), x, y))
                return Watch(chosen = line);
        }
    }

    void Watch(int32_t line)
    {
        if (line < 0 || line >= static_cast<int32_t>(lobby.live.size()) || lobby.phase != LobbyPhase::Ready)
            return;
        WatchMatch(lobby, lobby.live[line]);
        problem.clear();
        finished = false;
    }

    // The match as its frames come; made once its start has come.
    void StepMatch()
    {
        if (!scene && lobby.watched.started)
            MakeScene();
        if (!scene || finished)
            return;
        StepWatchedMatch(lobby.watched, *scene, CatchUpPerTick, [this](Game&) {
            scene->report.leave = false;  // the players' leave is the recording's end, not ours
            ActOnReport(*scene);
        });
        if (WatchedMatchDone(lobby.watched, *scene)) {
            FinishMatch(*scene);  // kept as the players keep theirs
            finished = true;
        }
    }

    void MakeScene()
    {
        scene = std::make_unique<PlayScene>();
        scene->scriptedStart = lobby.watched.start;
        scene->scriptedInput = [](FrameInput&) { return false; };  // the server hands it every frame
        scene->recordsScript = true;
        scene->Init(lobby.watched.start.mode);
        scene->log.names = lobby.watched.names;
        scene->cornerMark = "WATCHING";
        scene->drawOver = [this] { DrawOver(); };
    }

    // The server lost while watching leaves the match where it stands, saying so.
    std::string EndLine() const
    {
        if (!finished)
            return problem;
        return lobby.watched.end ? WatchEndText(*lobby.watched.end) : WatchEndText(WatchEnd::Over);
    }

    void DrawOver() const
    {
        DrawLabel(SmallFont, lobby.watched.names[0].c_str(), LeftNameRect, DT_CENTER | DT_VCENTER, NameColour);
        DrawLabel(SmallFont, lobby.watched.names[1].c_str(), RightNameRect, DT_CENTER | DT_VCENTER, NameColour);
        DrawLabel(MiddleFont, EndLine().c_str(), EndRect, DT_CENTER | DT_VCENTER, WarningColour);
    }

    // A match left before its end keeps no recording: the spectator saw part of it.
    void BackToList()
    {
        StopWatching(lobby);
        scene.reset();
        finished = false;
        listedAt = timeGetTime() - ListEveryMs;
    }

    OnlinePlan plan;
    LobbyClient lobby;
    uint32_t listedAt = 0;
    int32_t chosen = 0;
    std::string problem;
    std::unique_ptr<PlayScene> scene;
    bool finished = false;
};

}  // namespace

void PrepareWatching(const OnlinePlan& plan)
{
    preparedWatching = plan;
}

std::unique_ptr<Scene> CreateWatchScene()
{
    return std::make_unique<WatchScreen>();
}

std::vector<std::string> WatchSceneTexts(const Scene& screen)
{
    return static_cast<const WatchScreen&>(screen).Texts();
}

const PlayScene* MatchOfWatchScene(const Scene& screen)
{
    return static_cast<const WatchScreen&>(screen).Match();
}
