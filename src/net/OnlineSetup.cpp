// The ONLINE screen of the title menu. Its entries: RANKED (a rated match, the
// player's rating beside it once the server told it), CASUAL (the next player
// waiting) and INVITE A FRIEND ask the lobby server; JOIN A FRIEND first takes the friend's code, typed;
// LAN GAMES lists the games waiting on the local networks; WATCH lists the lobby's
// live matches to watch (WatchScene.cpp); LEADERBOARD and TOP MATCHES open the
// server's archive (BoardScene.cpp); DIRECT has HOST, which
// waits for an opponent on the default port, and JOIN, which connects to the
// address typed (config.ini remembers it). The first use of the lobby asks for the
// player's NAME, which config.ini keeps. The players' UP and DOWN choose and NEXT
// confirms; while a text is typed every key that can be in it types, Return (a
// pad's A) goes on and Escape (a pad's B) stops typing. Escape goes back a page,
// and from the entries to the title menu.
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "net/Net.h"
#include "render/Render.h"

LanSearchPlace LanScreenSearch;

namespace {

constexpr uint32_t TextColour = 0xFFC0C0C0;
constexpr uint32_t CursorColour = 0xFFFFFF00;
constexpr uint32_t WarningColour = 0xFFFF6060;
constexpr RectI TitleRect = {0, 10, 800, 70};
constexpr int32_t FirstLineTop = 140;
constexpr int32_t LineHeight = 40;
constexpr int32_t FirstNoteTop = 400;
constexpr int32_t NoteHeight = 30;
constexpr RectI FooterRect = {0, 550, 800, 580};
constexpr size_t MaxAddressLength = 255;
const char* const SettingsFile = "config.ini";  // where LoadSettings reads it
const char* const ChoosingHint = "UP AND DOWN CHOOSE, NEXT CONFIRMS, ESCAPE GOES BACK";
const char* const EditingHint = "TYPE THE ADDRESS, ENTER JOINS, ESCAPE STOPS EDITING";
const char* const CodeHint = "TYPE YOUR FRIEND'S CODE, ENTER JOINS, ESCAPE STOPS TYPING";
const char* const NameHint = "TYPE YOUR NAME, ENTER KEEPS IT, ESCAPE GOES BACK";

enum class Page { Entries, Direct, Name, Lan };
enum Entry : int32_t {
    RankedEntry,
    CasualEntry,
    InviteEntry,
    FriendEntry,
    LanEntry,
    WatchEntry,
    LeaderboardEntry,
    TopMatchesEntry,
    DirectEntry,
    EntryCount
};
enum DirectLine : int32_t { HostLine, JoinLine };

// Where the screen went to the online scene from, for its return.
struct Place {
    Page page = Page::Entries;
    int32_t line = 0;
};
Place left;
bool returning = false;
std::string returnedProblem;  // why the last session could not start

bool IsKey(uintptr_t code, intptr_t lParam, int32_t virtualKey)
{
    return !IsJoystickKey(lParam) && code == static_cast<uintptr_t>(virtualKey);
}

bool IsAction(uintptr_t code, intptr_t lParam, int32_t action)
{
    return PlayerOfKeyAction(code, lParam, action) >= 0;
}

bool IsBack(uintptr_t code, intptr_t lParam)
{
    return IsKey(code, lParam, VK_ESCAPE) || IsPadBack(code, lParam);
}

// A letter or a digit typed, as a capital; with '-' too for a NAME. 0 for none.
char SignOf(uintptr_t key, bool dash)
{
    const char c = AddressCharOf(key);
    const bool taken = std::isalnum(static_cast<unsigned char>(c)) || (dash && c == '-');
    return taken ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : 0;
}

std::string Capitals(std::string line)
{
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return line;
}

// A page as shown: its lines, the one chosen (-1 none), the notes under them.
struct Shown {
    std::string title;
    std::vector<std::string> lines;
    int32_t chosen = -1;
    std::vector<std::string> notes;
    std::string hint;
};

class OnlineSetup : public Scene {
public:
    void Init(int32_t) override
    {
        escapeGoesBack = true;
        address = DisplayConfig.onlineAddress;
        const Place back = returning ? left : Place{};
        returning = false;
        Open(back.page, back.line);
        if (!returnedProblem.empty())  // else a search that cannot start says why
            problem = returnedProblem;
        returnedProblem.clear();
    }

    void Update() override
    {
        if (!search)
            return;
        PumpLanSearch(*search, timeGetTime());
        games = LanGamesFound(*search);
        line = std::min(line, std::max<int32_t>(0, static_cast<int32_t>(games.size()) - 1));
    }

    std::vector<std::string> Texts() const
    {
        const Shown shown = Show();
        std::vector<std::string> texts = {shown.title};
        texts.insert(texts.end(), shown.lines.begin(), shown.lines.end());
        texts.insert(texts.end(), shown.notes.begin(), shown.notes.end());
        texts.push_back(shown.hint);
        return texts;
    }

    void Draw() override
    {
        const Shown shown = Show();
        ClearFrame(0x00000000);
        DrawLabel(LargeFont, shown.title.c_str(), TitleRect, DT_CENTER | DT_VCENTER, TextColour);
        for (int32_t i = 0; i < static_cast<int32_t>(shown.lines.size()); ++i) {
            const RectI rect = {200, FirstLineTop + i * LineHeight, 760, FirstLineTop + i * LineHeight + 30};
            DrawLabel(MiddleFont, shown.lines[i].c_str(), rect, DT_VCENTER,
                      i == shown.chosen ? CursorColour : TextColour);
        }
        for (int32_t i = 0; i < static_cast<int32_t>(shown.notes.size()); ++i) {
            const RectI rect = {0, FirstNoteTop + i * NoteHeight, 800, FirstNoteTop + (i + 1) * NoteHeight};
            DrawLabel(SmallFont, shown.notes[i].c_str(), rect, DT_CENTER | DT_VCENTER, WarningColour);
        }
        DrawLabel(SmallFont, shown.hint.c_str(), FooterRect, DT_CENTER | DT_VCENTER, TextColour);
        EndScene();
        PresentFrame();
    }

    void HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message != WM_KEYDOWN)
            return;
        if (editing || page == Page::Name)
            Edit(wParam, lParam);
        else
            Choose(wParam, lParam);
    }

private:
    Shown Show() const
    {
        switch (page) {
        case Page::Entries:
            return {"ONLINE",
                    {"RANKED" + RankedNote(), "CASUAL", "INVITE A FRIEND",
                     "JOIN A FRIEND" + (editing ? "  " + code + "_" : ""), "LAN GAMES", "WATCH", "LEADERBOARD",
                     "TOP MATCHES", "DIRECT"},
                    line,
                    {LobbyServerAddress(DisplayConfig).empty() ? NoServerLine : "", problem},
                    editing ? CodeHint : ChoosingHint};
        case Page::Direct:
            return {"DIRECT", {"HOST", "JOIN  " + address + (editing ? "_" : "")}, line, {problem},
                    editing ? EditingHint : ChoosingHint};
        case Page::Name:
            return {"YOUR NAME", {"NAME  " + name + "_"}, 0, {problem}, NameHint};
        case Page::Lan:
            return {"LAN GAMES", LanLines(), games.empty() ? -1 : line, {problem}, ChoosingHint};
        }
        return {};
    }

    // The rating the server told this run, its last rated match's change, or the report still waiting.
    static std::string RankedNote()
    {
        const RatedStatus status = RatedReportStatus();
        if (status.reporting)
            return "  SENDING YOUR LAST MATCH...";
        return status.standing ? "  " + StandingLine(*status.standing) : "";
    }

    std::vector<std::string> LanLines() const
    {
        if (!search)
            return {};
        std::vector<std::string> lines;
        for (const LanGame& game : games)
            lines.push_back(game.name + "  " + game.host + ":" + std::to_string(game.port));
        return games.empty() ? std::vector<std::string>{"SEARCHING THE LOCAL NETWORK..."} : lines;
    }

    int32_t LineCount() const
    {
        switch (page) {
        case Page::Entries: return EntryCount;
        case Page::Direct: return 2;
        case Page::Lan: return static_cast<int32_t>(games.size());
        default: return 1;
        }
    }

    // The LAN GAMES page searches for as long as it is shown.
    void Open(Page to, int32_t at)
    {
        page = to;
        line = at;
        editing = false;
        problem.clear();
        games.clear();
        search.reset();
        if (to == Page::Lan)
            StartSearch();
    }

    void StartSearch()
    {
        std::string error;
        const std::vector<uint32_t> targets =
            LanScreenSearch.loopbackOnly ? std::vector<uint32_t>{INADDR_LOOPBACK} : LanSearchTargets();
        search = StartLanSearch(LanScreenSearch.port, targets, error);
        if (!search)
            problem = Capitals(error);
    }

    void Choose(uintptr_t code, intptr_t lParam)
    {
        const int32_t count = std::max(1, LineCount());
        if (IsBack(code, lParam))
            GoBack();
        else if (IsAction(code, lParam, UP))
            line = (line + count - 1) % count;
        else if (IsAction(code, lParam, DOWN))
            line = (line + 1) % count;
        else if (IsAction(code, lParam, NEXT) || IsKey(code, lParam, VK_RETURN))
            Confirm();
    }

    void GoBack()
    {
        if (page == Page::Entries)
            RequestScene(MenuScene, 0);
        else
            Open(Page::Entries, page == Page::Lan ? LanEntry : DirectEntry);
    }

    // A pad's A goes on and its B stops typing, as Return and Escape do.
    void Edit(uintptr_t code, intptr_t lParam)
    {
        if (IsBack(code, lParam))
            StopTyping();
        else if (IsKey(code, lParam, VK_RETURN) || (IsJoystickKey(lParam) && IsAction(code, lParam, NEXT)))
            Finish();
        else if (!IsJoystickKey(lParam))
            Type(code);
    }

    void StopTyping()
    {
        editing = false;
        if (page == Page::Name)
            Open(Page::Entries, pending);
    }

    void Finish()
    {
        if (page == Page::Direct)
            Join();
        else if (page == Page::Name)
            KeepName();
        else
            JoinFriend();
    }

    void Type(uintptr_t key)
    {
        const bool direct = page == Page::Direct;
        std::string& text = direct ? address : page == Page::Name ? name : code;
        const size_t most = direct ? MaxAddressLength : page == Page::Name ? MaxNameLength : InviteCodeLength;
        if (key == static_cast<uintptr_t>(VK_BACK) && !text.empty())
            text.pop_back();
        else if (const char c = direct ? AddressCharOf(key) : SignOf(key, page == Page::Name);
                 c != 0 && text.size() < most)
            text += c;
        else
            return;
        problem.clear();
    }

    void Confirm()
    {
        if (page == Page::Direct && line == JoinLine) {
            editing = true;
        } else if (page == Page::Direct) {
            Start({.way = OnlineWay::Host});
        } else if (page == Page::Lan) {
            if (!games.empty())
                Start({.way = OnlineWay::Join, .host = games[line].host, .port = games[line].port});
        } else if (line == LanEntry || line == DirectEntry) {
            Open(line == LanEntry ? Page::Lan : Page::Direct, 0);
        } else if (ReadyForLobby()) {
            ConfirmLobby();
        }
    }

    // The lobby needs a server (without one its line is already shown), then a
    // NAME: without one the NAME page asks for it and comes back to the entry.
    bool ReadyForLobby()
    {
        if (LobbyServerAddress(DisplayConfig).empty())
            return false;
        if (ValidName(NormalName(DisplayConfig.playerName)))
            return true;
        pending = line;
        name.clear();
        Open(Page::Name, 0);
        return false;
    }

    void ConfirmLobby()
    {
        if (line == LeaderboardEntry || line == TopMatchesEntry) {
            left = {page, line};
            RequestScene(BoardScene, line == LeaderboardEntry ? LeaderboardPage : TopMatchesPage);
        } else if (line == FriendEntry) {
            editing = true;
        } else if (line == WatchEntry) {
            StartWatching();
        } else {
            StartLobby(line == RankedEntry   ? OnlineWay::Ranked
                       : line == CasualEntry ? OnlineWay::QuickMatch
                                             : OnlineWay::Invite,
                       "");
        }
    }

    void KeepName()
    {
        const std::string kept = NormalName(name);
        if (!ValidName(kept)) {
            problem = "A NAME IS 3 TO 12 LETTERS, DIGITS OR -";
            return;
        }
        DisplayConfig.playerName = kept;
        Save();
        Open(Page::Entries, pending);
        ConfirmLobby();
    }

    void JoinFriend()
    {
        const std::string normal = NormalInviteCode(code);
        if (!ValidInviteCode(normal)) {
            problem = "A CODE IS 6 LETTERS AND DIGITS, AS YOUR FRIEND'S SCREEN SHOWS IT";
            return;
        }
        StartLobby(OnlineWay::JoinInvite, normal);
    }

    void StartLobby(OnlineWay way, const std::string& typed)
    {
        OnlinePlan plan;
        if (LobbyPlan(way, typed, DisplayConfig, plan, problem))
            Start(plan);
    }

    void StartWatching()
    {
        OnlinePlan plan;
        if (!LobbyPlan(OnlineWay::QuickMatch, "", DisplayConfig, plan, problem))
            return;
        left = {page, line};
        PrepareWatching(plan);
        RequestScene(WatchScene, 0);
    }

    // The address joined is kept for next time, whether or not the host answers.
    void Join()
    {
        std::string host;
        uint16_t port;
        if (!ParseAddress(address, host, port)) {
            problem = "TYPE HOST OR HOST:PORT, A PORT FROM 1 TO 65535";
            return;
        }
        if (address != DisplayConfig.onlineAddress) {
            DisplayConfig.onlineAddress = address;
            Save();
        }
        Start({.way = OnlineWay::Join, .host = host, .port = port});
    }

    static void Save()
    {
        WriteSettingsFile(ResolvePath(SettingsFile).c_str(), DisplayConfig, GameSettings);
    }

    void Start(const OnlinePlan& plan)
    {
        left = {page, line};
        PrepareOnline(plan);
        RequestScene(OnlineScene, 0);
    }

    Page page = Page::Entries;
    int32_t line = 0;
    bool editing = false;
    int32_t pending = RankedEntry;  // the lobby's entry the NAME page comes back to
    std::string address;
    std::string code;
    std::string name;
    std::string problem;
    LanSearchPtr search;
    std::vector<LanGame> games;
};

}  // namespace

char AddressCharOf(uintptr_t key)
{
    if ((key >= '0' && key <= '9') || key == '.')
        return static_cast<char>(key);
    if (key >= 'A' && key <= 'Z')
        return static_cast<char>(key - 'A' + 'a');
    if (key >= static_cast<uintptr_t>(VK_NUMPAD0) && key <= static_cast<uintptr_t>(VK_NUMPAD0) + 9)
        return static_cast<char>('0' + (key - VK_NUMPAD0));
    switch (key) {
    case 0xBE:  // the full stop
    case 0x6E:  // the keypad's decimal point
        return '.';
    case 0xBA:  // the key of ';' and ':', only ever a colon in an address
        return ':';
    case 0xBD:  // the minus, in host names
        return '-';
    default:
        return 0;
    }
}

std::unique_ptr<Scene> CreateOnlineSetupScene()
{
    return std::make_unique<OnlineSetup>();
}

std::vector<std::string> OnlineSetupTexts(const Scene& screen)
{
    return static_cast<const OnlineSetup&>(screen).Texts();
}

void ReturnToOnlineSetup(const std::string& problem)
{
    returnedProblem = problem;
    returning = true;
    RequestScene(OnlineSetupScene, 0);
}
