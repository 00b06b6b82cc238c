// The online scene: waiting for an opponent, connecting, or asking the lobby server
// for one, then the match with this machine's player 1 controls steering its own
// side, then one line when the session ends before the title menu comes back.
// Escape (a pad's B) before the match cancels, and a session that could not start
// goes back to the ONLINE screen with its reason. A lobby server that cannot be
// reached is tried again, each wait twice the last.
#include <algorithm>
#include <cctype>
#include <optional>

#include "net/Net.h"
#include "play/Play.h"
#include "render/Render.h"

namespace {

constexpr uint32_t TextColour = 0xFFC0C0C0;
constexpr uint32_t WarningColour = 0xFFFF6060;
constexpr RectI TitleRect = {0, 200, 800, 260};
constexpr RectI DetailRect = {0, 280, 800, 400};
constexpr RectI FooterRect = {0, 550, 800, 580};
const char* const BackHint = "ESCAPE GOES BACK";
constexpr uint32_t FirstRetryMs = 1000;
constexpr uint32_t LastRetryMs = 30000;

std::optional<OnlinePlan> prepared;

bool ViaLobby(OnlineWay way)
{
    return way == OnlineWay::QuickMatch || way == OnlineWay::Invite || way == OnlineWay::JoinInvite ||
           way == OnlineWay::Ranked;
}

// While a rated match's scene lives, the first match it records is kept for the
// server as well as saved as any other.
void (*savedRecorded)(const MatchLog&, const MatchResult&) = nullptr;
std::vector<uint8_t> ratedRecording;
ClaimedWinner ratedWinner = ClaimedWinner::Draw;

void KeepRatedRecording(const MatchLog& log, const MatchResult& result)
{
    if (ratedRecording.empty()) {
        ratedRecording = EncodeReplay(log, result);
        SealReplay(ratedRecording);
        ratedWinner = WinnerOf(result);
    }
    if (savedRecorded)
        savedRecorded(log, result);
}

class OnlineScreen : public Scene {
public:
    ~OnlineScreen() override
    {
        LeaveSession(match.session);
        if (plan.way != OnlineWay::Ranked)
            return;
        if (match.game)
            FinishMatch(*match.game);  // a match still running is recorded as it stands
        MatchRecorded = savedRecorded;
        if (match.session.seed)  // the match began: the server awaits its replay
            ReportRatedMatch(plan, ratedRecording, ratedWinner);
    }

    void Init(int32_t) override
    {
        escapeGoesBack = true;
        plan = prepared.value_or(OnlinePlan{});
        prepared.reset();
        match.makeGame = [this](const MatchStart& start) { return MakeScene(start); };
        match.actOnReport = [](Game& game) { ActOnReport(static_cast<PlayScene&>(game)); };
        if (plan.way == OnlineWay::Ranked) {
            savedRecorded = MatchRecorded;
            MatchRecorded = KeepRatedRecording;
            ratedRecording.clear();
        }
        if (ViaLobby(plan.way))
            return ConnectLobby();
        const bool hosting = plan.way == OnlineWay::Host;
        std::string error;
        if (!OpenSession(match.session, hosting, plan.host, plan.port, error, timeGetTime()))
            return GoBack(Capitals(error));
        target = hosting ? "PORT " + std::to_string(LinkPort(*match.session.link))
                         : plan.host + ":" + std::to_string(plan.port);
        if (hosting)
            addresses = AddressLines();
        if (hosting)  // without the answerer the game is still joined by its address
            lan = StartLanAnswerer(LanSearchPort, DisplayConfig.playerName, LinkPort(*match.session.link), error);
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
        if (!match.session.link)
            return StepLobby(now);
        FrameInput devices;
        SampleDevices(devices);
        StepOnlineMatch(match, devices.players[0], now);
        Session& session = match.session;
        if (lan && !session.connected)
            PumpLanAnswerer(*lan, now);
        // In the match Escape is the match's own again.
        escapeGoesBack = !match.game;
        if (scene)
            scene->cornerMark = ShowsWaiting(match, now) ? "WAITING..." : LinkMark();
        if (session.phase != SessionPhase::Ended)
            return;
        if (!match.game)
            return GoBack(Capitals(session.endLine));
        // Both leaving the match together is no fault.
        if (session.peerLeft && match.game->quitFrame != 0)
            RequestScene(MenuScene, 0);
        EndWith(session.endLine);
    }

    void Draw() override
    {
        if (scene && !endedAt) {
            scene->Draw();
            return;
        }
        ClearFrame(0x00000000);
        if (endedAt) {
            DrawLabel(MiddleFont, endLine.c_str(), TitleRect, DT_CENTER | DT_VCENTER, WarningColour);
        } else {
            const auto [title, detail] = Texts(timeGetTime());
            DrawLabel(MiddleFont, title.c_str(), TitleRect, DT_CENTER | DT_VCENTER, TextColour);
            DrawLabel(SmallFont, detail.c_str(), DetailRect, DT_CENTER, TextColour);
            DrawLabel(SmallFont, BackHint, FooterRect, DT_CENTER | DT_VCENTER, TextColour);
        }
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

    // What the screen says before the match: a title and the lines under it.
    std::pair<std::string, std::string> Texts(uint32_t now) const
    {
        if (match.session.link && match.session.matchedByLobby)
            return {"MEETING " + opponentName, ""};
        if (match.session.link && match.session.hosting)
            return {"WAITING FOR AN OPPONENT", target + "\n" + addresses};
        if (match.session.link)
            return {"CONNECTING TO " + target, ""};
        if (!lobby.link) {
            const uint32_t seconds = (retryAt - now + 999) / 1000;
            return {"THE SERVER CANNOT BE REACHED", "TRYING AGAIN IN " + std::to_string(seconds) + " S"};
        }
        if (lobby.phase < LobbyPhase::Ready)
            return {"CONNECTING TO THE SERVER", target};
        if (plan.way == OnlineWay::Invite && !lobby.code.empty())
            return {"YOUR CODE  " + lobby.code,
                    "YOUR FRIEND CHOOSES JOIN A FRIEND AND TYPES IT\nIT WORKS ONCE, FOR 10 MINUTES"};
        if (plan.way == OnlineWay::Invite)
            return {"ASKING FOR A CODE", ""};
        if (plan.way == OnlineWay::JoinInvite)
            return {"JOINING YOUR FRIEND", ""};
        if (plan.way == OnlineWay::Ranked)
            return {"LOOKING FOR A RANKED OPPONENT",
                    "AS " + lobby.name + (lobby.standing ? "\n" + StandingLine(*lobby.standing) : "")};
        return {"LOOKING FOR AN OPPONENT",
                "AS " + lobby.name + (lobby.othersWaiting ? "\nTHE PLAYERS WAITING PLAY ANOTHER VERSION OF THE GAME" : "")};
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

    std::unique_ptr<Game> MakeScene(const MatchStart& start)
    {
        auto made = std::make_unique<PlayScene>();
        made->scriptedStart = start;
        made->scriptedInput = [](FrameInput&) { return false; };  // the session hands it every frame
        made->recordsScript = true;
        made->Init(start.mode);
        scene = made.get();
        return made;
    }

    // DIRECT or RELAYED, the latest round trip and how many watch, in the match's corner.
    std::string LinkMark() const
    {
        const Session& session = match.session;
        std::string mark = LinkRelayed(*session.link) ? "RELAYED" : "DIRECT";
        if (!session.roundTrips.empty())
            mark += " " + std::to_string(session.roundTrips.back()) + " MS";
        if (session.watchers > 0)
            mark += "  " + std::to_string(session.watchers) + " WATCHING";
        return mark;
    }

    void ConnectLobby()
    {
        std::string error;
        target = plan.host + ":" + std::to_string(plan.port);
        if (!OpenLobby(lobby, plan.host, plan.port, LobbyHello(plan.key, plan.name, {}), error))
            return GoBack(Capitals(error));
        asked = false;
    }

    // The conversation with the lobby server until it finds the opponent, whose
    // link then becomes the session's.
    void StepLobby(uint32_t now)
    {
        if (!lobby.link) {
            if (static_cast<int32_t>(now - retryAt) >= 0)
                ConnectLobby();
            return;
        }
        PumpLobby(lobby);
        if (lobby.standing)
            NoteStanding(*lobby.standing);
        if (lobby.phase == LobbyPhase::Ready && !asked) {
            retryMs = FirstRetryMs;
            asked = true;
            return RequestPlanned(lobby, plan);
        }
        // A request declined (a code unknown or used, the server full) ends here; a
        // server that went away is asked again after a wait.
        if (lobby.phase == LobbyPhase::Ready && lobby.refusal != LobbyRefusal::None)
            return GoBack(LobbyRefusalText(lobby.refusal));
        if (lobby.phase == LobbyPhase::Ended && lobby.refusal != LobbyRefusal::None)
            return GoBack(lobby.endLine);
        if (lobby.phase == LobbyPhase::Ended) {
            lobby.link.reset();
            retryAt = now + retryMs;
            retryMs = std::min(2 * retryMs, LastRetryMs);
        }
        if (lobby.phase == LobbyPhase::Matched) {
            // The match runs on the server that matched us (another of the ladder's,
            // when one sent us there), and a rated match's replay goes back there.
            plan.host = lobby.host;
            plan.port = lobby.port;
            opponentName = lobby.match->name;
            match.names = MatchedNames(lobby);
            OpenLobbySession(match.session, std::move(lobby.link), *lobby.match, now);
        }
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

    OnlinePlan plan;
    LobbyClient lobby;
    bool asked = false;  // the plan's request went to the server since it greeted us
    uint32_t retryAt = 0;
    uint32_t retryMs = FirstRetryMs;
    std::string opponentName;
    OnlineMatch match;
    PlayScene* scene = nullptr;  // the match's, once it started
    LanAnswererPtr lan;  // while hosting: answers the LAN GAMES screens' searches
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

std::pair<std::string, std::string> OnlineSceneTexts(const Scene& scene, uint32_t now)
{
    return static_cast<const OnlineScreen&>(scene).Texts(now);
}

std::optional<OnlinePlan> PreparedOnline()
{
    return prepared;
}
