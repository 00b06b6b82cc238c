// The online scene: waiting for an opponent or connecting, then the match with
// this machine's player 1 controls steering its own side, then one line when the
// session ends before the title menu comes back. Escape (a pad's B) while waiting
// or connecting cancels, and a session that could not start goes back to the
// ONLINE screen with its reason.
#include <algorithm>
#include <cctype>
#include <optional>

#include "net/Net.h"
#include "render/Render.h"

namespace {

constexpr uint32_t TextColour = 0xFFC0C0C0;
constexpr uint32_t WarningColour = 0xFFFF6060;
constexpr RectI TitleRect = {0, 200, 800, 260};
constexpr RectI DetailRect = {0, 280, 800, 400};
constexpr RectI FooterRect = {0, 550, 800, 580};
const char* const BackHint = "ESCAPE GOES BACK";

std::optional<OnlinePlan> prepared;

class OnlineScreen : public Scene {
public:
    ~OnlineScreen() override
    {
        LeaveSession(match.session);
    }

    void Init(int32_t) override
    {
        escapeGoesBack = true;
        const OnlinePlan what = prepared.value_or(OnlinePlan{});
        const bool hosting = what.way == OnlineWay::Host;
        prepared.reset();
        std::string error;
        if (!OpenSession(match.session, hosting, what.host, what.port, error, timeGetTime()))
            return GoBack(Capitals(error));
        target = hosting ? "PORT " + std::to_string(LinkPort(*match.session.link))
                              : what.host + ":" + std::to_string(what.port);
        if (hosting)
            addresses = AddressLines();
    }

    void Update() override
    {
        const uint32_t now = timeGetTime();
        if (goingBack)
            return;
        if (endedAt) {
            if (now - *endedAt > FaultShownMs)
                RequestScene(MenuScene, 0);
            return;
        }
        FrameInput devices;
        SampleDevices(devices);
        StepOnlineMatch(match, devices.players[0], now);
        Session& session = match.session;
        // In the match Escape is the match's own again.
        escapeGoesBack = !match.game;
        if (match.game)
            match.game->cornerMark = ShowsWaiting(match, now) ? "WAITING..." : "";
        if (session.phase != SessionPhase::Ended)
            return;
        if (!match.game)
            return GoBack(Capitals(session.endLine));
        // Both leaving the match together is no fault.
        if (session.peerLeft && match.game && match.game->quitFrame != 0)
            RequestScene(MenuScene, 0);
        EndWith(session.endLine);
    }

    void Draw() override
    {
        if (match.game && !endedAt) {
            match.game->Draw();
            return;
        }
        ClearFrame(0x00000000);
        if (endedAt) {
            DrawLabel(MiddleFont, endLine.c_str(), TitleRect, DT_CENTER | DT_VCENTER, WarningColour);
        } else if (match.session.hosting) {
            DrawLabel(MiddleFont, "WAITING FOR AN OPPONENT", TitleRect, DT_CENTER | DT_VCENTER, TextColour);
            DrawLabel(SmallFont, (target + "\n" + addresses).c_str(), DetailRect, DT_CENTER, TextColour);
        } else {
            DrawLabel(MiddleFont, ("CONNECTING TO " + target).c_str(), TitleRect, DT_CENTER | DT_VCENTER,
                      TextColour);
        }
        if (!endedAt)
            DrawLabel(SmallFont, BackHint, FooterRect, DT_CENTER | DT_VCENTER, TextColour);
        EndScene();
        PresentFrame();
    }

    // Our keys and buttons go to the match as events of our side: the directions
    // and NEXT as player 1's bindings mean them, sticks and buttons of player 1's device.
    void HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        const bool back = message == WM_KEYDOWN && (IsPadBack(wParam, lParam) ||
                                                     (wParam == VK_ESCAPE && !IsJoystickKey(lParam)));
        if (back && endedAt)
            return RequestScene(MenuScene, 0);
        if (back && !match.game)
            return GoBack("");
        InputEvent event;
        if (match.session.phase != SessionPhase::Playing || !EventOfMessage(message, wParam, lParam, event))
            return;
        if (event.player == 1)
            return;  // player 2's device has no side here
        const int32_t slot = match.session.step.localSlot;
        if (event.player == 0)
            event.player = static_cast<int8_t>(slot);
        if (event.kind == InputEventKind::Key && !event.fromJoystick)
            event.meaning = OwnMeaning(event.meaning, wParam, lParam);
        // The colour marks are this machine's own picture: F3 stays here.
        if (event.meaning & MeansMarks) {
            GameSettings.colorMarks = !GameSettings.colorMarks;
            event.meaning = static_cast<uint8_t>(event.meaning & ~MeansMarks);
        }
        if (event.kind == InputEventKind::Key && event.meaning == 0)
            return;
        if (LeaveStalledMatch(match, event, timeGetTime())) {
            RequestScene(MenuScene, 0);
            return;
        }
        AddLocalEvent(match.session.step, event);
    }

private:
    static uint8_t OwnMeaning(uint8_t meaning, uintptr_t wParam, intptr_t lParam)
    {
        const struct {
            uint8_t bit;
            int32_t action;
        } steering[] = {{MeansUp, UP}, {MeansDown, DOWN}, {MeansNext, NEXT}};
        for (const auto& s : steering) {
            if ((meaning & s.bit) && PlayerOfKeyAction(wParam, lParam, s.action) != 0)
                meaning = static_cast<uint8_t>(meaning & ~s.bit);
        }
        return meaning;
    }

    static std::string AddressLines()
    {
        std::string lines;
        for (const std::string& address : MachineAddresses())
            lines += address + "\n";
        return lines;
    }

    // The screen's texts are capitals, the link's reasons included.
    static std::string Capitals(std::string line)
    {
        std::transform(line.begin(), line.end(), line.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return line;
    }

    void EndWith(const std::string& line)
    {
        endLine = Capitals(line);
        endedAt = timeGetTime();
        escapeGoesBack = true;  // to the title menu at once
    }

    // The link closes with the scene.
    void GoBack(const std::string& problem)
    {
        goingBack = true;
        ReturnToOnlineSetup(problem);
    }

    OnlineMatch match;
    std::string target;
    std::string addresses;  // this machine's, one a line, while hosting
    std::string endLine;
    std::optional<uint32_t> endedAt;
    bool goingBack = false;
};

}  // namespace

void PrepareOnline(const OnlinePlan& plan)
{
    prepared = plan;
}

std::unique_ptr<Scene> CreateOnlineScene()
{
    return std::make_unique<OnlineScreen>();
}
