// The archive's screens of the ONLINE screen: LEADERBOARD (the best 100 standings,
// the player's own line marked, its rank and rating, its last matches) and TOP
// MATCHES (the best players' newest matches), a page of rows at a time. UP and
// DOWN move, LEFT and RIGHT (Page Up and Down, a click on the page line) turn the
// page, NEXT or a click on a chosen match downloads its replay into the cache
// folder and opens it in the viewer, whose Escape comes back to the list as it
// was. Escape (a pad's B) goes back to the ONLINE screen.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "net/Net.h"
#include "render/Render.h"

namespace {

constexpr uint32_t TextColour = 0xFFC0C0C0;
constexpr uint32_t CursorColour = 0xFFFFFF00;
constexpr uint32_t OwnColour = 0xFF60FF60;
constexpr uint32_t WarningColour = 0xFFFF6060;
constexpr RectI TitleRect = {0, 10, 800, 60};
constexpr RectI OwnRect = {20, 62, 780, 86};
constexpr RectI StatusRect = {20, 88, 780, 112};
constexpr int32_t PageRows = 12;
constexpr int32_t FirstRowTop = 120;
constexpr int32_t RowHeight = 30;
constexpr RectI PageRect = {20, 490, 780, 520};
constexpr RectI HintRect = {0, 555, 800, 585};
// The cells of a row from the left: the cursor's mark, then the page's columns.
constexpr int32_t MarkLeft = 20;
constexpr int32_t StandingColumns[] = {50, 110, 330, 430, 560, 780};
constexpr int32_t MatchColumns[] = {50, 250, 290, 490, 620, 690, 780};
const char* const Hint = "UP/DOWN MOVE  LEFT/RIGHT PAGE  NEXT WATCHES A MATCH  ESCAPE GOES BACK";
constexpr uint32_t AskAgainMs = 1000;
// Downloaded replays the cache folder keeps: the newest ids.
constexpr size_t CachedReplays = 20;

struct Row {
    std::vector<std::string> cells;
    uint64_t matchId = 0;  // 0: a line that is not a match
    bool own = false;
};

// What the screen shows, kept while the viewer plays one of its matches.
struct BoardView {
    int32_t page = LeaderboardPage;
    LobbyArchive lists;
    int32_t cursor = 0;
};
std::optional<BoardView> kept;

std::string Capitals(std::string line)
{
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return line;
}

std::string Record(uint32_t wins, uint32_t losses, uint32_t draws)
{
    return std::to_string(wins) + "-" + std::to_string(losses) + "-" + std::to_string(draws);
}

std::string RatingText(const BoardStanding& s)
{
    return std::to_string(s.rating) + (s.provisional ? "?" : "");
}

std::string DateOf(int64_t seconds)
{
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[16];
    if (gmtime_r(&when, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &parts) == 0)
        return "";
    return text;
}

Row StandingRow(const BoardStanding& s, const std::optional<BoardStanding>& ownStanding)
{
    const bool own = ownStanding && s.rank == ownStanding->rank && s.name == ownStanding->name;
    return {{std::to_string(s.rank), s.name, RatingText(s), Record(s.wins, s.losses, s.draws), own ? "YOU" : ""},
            0,
            own};
}

Row MatchRow(const BoardMatch& m)
{
    const std::string winner = m.winner == 2 ? "DRAW" : m.names[m.winner] + " WON";
    return {{m.names[0] + " " + std::to_string(m.ratings[0]), "VS", m.names[1] + " " + std::to_string(m.ratings[1]),
             winner, PlayingTime(m.frames), DateOf(m.playedAt)},
            m.id};
}

}  // namespace

std::string BoardCacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache != nullptr && cache[0] == '/')
        return std::string(cache) + "/mirelune/archive";
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache/mirelune/archive";
    return "";
}

namespace {

class Board : public Scene {
public:
    void Init(int32_t argument) override
    {
        escapeGoesBack = true;
        page = argument == TopMatchesPage ? TopMatchesPage : LeaderboardPage;
        std::optional<LobbyArchive> lists;
        if (kept) {  // back from the viewer: the lists came before it opened
            page = kept->page;
            lists = std::move(kept->lists);
            cursor = kept->cursor;
            asked = true;
            kept.reset();
        }
        std::string problem;
        if (!LobbyPlan(OnlineWay::Archive, "", DisplayConfig, plan, problem))
            return GoBack(problem);
        target = plan.host + ":" + std::to_string(plan.port);
        if (!OpenLobby(lobby, plan.host, plan.port, LobbyHello(plan.key, plan.name, {}), problem))
            return GoBack(Capitals(problem));
        if (lists)
            lobby.archive = std::move(*lists);
    }

    void Update() override
    {
        if (goingBack || !lobby.link)
            return;
        PumpLobby(lobby);
        LobbyArchive& a = lobby.archive;
        const uint32_t now = timeGetTime();
        if (lobby.refusal != LobbyRefusal::None)
            Refused(now);
        if (lobby.phase == LobbyPhase::Ready && !asked && (!askAgainAt || static_cast<int32_t>(now - *askAgainAt) >= 0))
            AskForLists();
        if (lobby.phase == LobbyPhase::Ready && wanted != 0 && a.downloading == 0 && a.trouble.empty())
            RequestArchivedReplay(lobby, wanted);
        if (wanted != 0 && a.replayDone && a.downloading == wanted)
            Watch();
        if (!a.trouble.empty())
            wanted = 0;
    }

    void Draw() override
    {
        ClearFrame(0x00000000);
        DrawLabel(LargeFont, Title(), TitleRect, DT_CENTER | DT_VCENTER, TextColour);
        DrawLabel(SmallFont, OwnLine().c_str(), OwnRect, DT_CENTER | DT_VCENTER, OwnColour);
        const std::string status = Status();
        DrawLabel(SmallFont, status.c_str(), StatusRect, DT_CENTER | DT_VCENTER,
                  Troubled() ? WarningColour : TextColour);
        const std::vector<Row> rows = Rows();
        for (int32_t i = 0; i < PageRows && PageStart() + i < static_cast<int32_t>(rows.size()); ++i)
            DrawRow(rows[PageStart() + i], i, PageStart() + i == cursor);
        DrawLabel(SmallFont, PageLine(rows).c_str(), PageRect, DT_CENTER | DT_VCENTER, TextColour);
        DrawLabel(SmallFont, Hint, HintRect, DT_CENTER | DT_VCENTER, TextColour);
        EndScene();
        PresentFrame();
    }

    void HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        const int32_t x = static_cast<int32_t>(lParam & 0xFFFF);
        const int32_t y = static_cast<int32_t>((lParam >> 16) & 0xFFFF);
        if (message == WM_KEYDOWN)
            OnKey(wParam, lParam);
        else if (message == WM_MOUSEMOVE)
            PointAt(x, y);
        else if (message == WM_LBUTTONDOWN)
            ClickAt(x, y);
    }

    // The title, the player's own line, the state, the page line, the hint, then the page's rows.
    std::vector<std::string> Texts() const
    {
        const std::vector<Row> rows = Rows();
        std::vector<std::string> texts = {Title(), OwnLine(), Status(), PageLine(rows), Hint};
        for (int32_t i = PageStart(); i < PageStart() + PageRows && i < static_cast<int32_t>(rows.size()); ++i) {
            std::string line;
            for (const std::string& cell : rows[i].cells) {
                if (!cell.empty())
                    line += (line.empty() ? "" : " ") + cell;
            }
            texts.push_back((i == cursor ? ">" : "") + line);
        }
        return texts;
    }

private:
    const char* Title() const { return page == LeaderboardPage ? "LEADERBOARD" : "TOP MATCHES"; }

    std::string OwnLine() const
    {
        const std::optional<BoardStanding>& own = lobby.archive.own;
        if (page != LeaderboardPage || !own)
            return "";
        if (own->rank == 0)
            return "YOU: " + own->name + ", NOT RANKED BEFORE A RATED MATCH";
        return "YOU: RANK " + std::to_string(own->rank) + "  " + own->name + "  " + RatingText(*own) + "  " +
               Record(own->wins, own->losses, own->draws);
    }

    bool Troubled() const { return !lobby.archive.trouble.empty() || lobby.phase == LobbyPhase::Ended; }

    bool ListsDone() const
    {
        const LobbyArchive& a = lobby.archive;
        return page == LeaderboardPage ? a.topDone && a.ownMatchesDone : a.topMatchesDone;
    }

    std::string Status() const
    {
        const LobbyArchive& a = lobby.archive;
        if (lobby.phase == LobbyPhase::Ended)
            return Capitals(lobby.endLine);
        if (!a.trouble.empty())
            return a.trouble;
        if (wanted != 0 && a.downloading == wanted && a.replayTotal > 0)
            return "DOWNLOADING THE REPLAY " + std::to_string(uint64_t{a.replay.size()} * 100 / a.replayTotal) + "%";
        if (wanted != 0)
            return "ASKING FOR THE REPLAY";
        if (lobby.phase < LobbyPhase::Ready && !asked)
            return "CONNECTING TO THE SERVER " + target;
        if (!ListsDone())
            return "ASKING THE SERVER";
        if (Rows().empty())
            return "NO RATED MATCHES YET";
        return "";
    }

    // LEADERBOARD: the standings, then the player's last matches under a line of
    // their own; TOP MATCHES: the matches.
    std::vector<Row> Rows() const
    {
        const LobbyArchive& a = lobby.archive;
        std::vector<Row> rows;
        if (page == TopMatchesPage) {
            for (const BoardMatch& m : a.topMatches)
                rows.push_back(MatchRow(m));
            return rows;
        }
        for (const BoardStanding& s : a.top)
            rows.push_back(StandingRow(s, a.own));
        if (!a.ownMatches.empty())
            rows.push_back({{"", "YOUR LAST MATCHES"}});
        for (const BoardMatch& m : a.ownMatches)
            rows.push_back(MatchRow(m));
        return rows;
    }

    int32_t PageStart() const { return cursor / PageRows * PageRows; }

    std::string PageLine(const std::vector<Row>& rows) const
    {
        const int32_t pages = std::max<int32_t>(1, (static_cast<int32_t>(rows.size()) + PageRows - 1) / PageRows);
        return "<  PAGE " + std::to_string(PageStart() / PageRows + 1) + " / " + std::to_string(pages) + "  >";
    }

    static RectI RowRect(int32_t row)
    {
        const int32_t top = FirstRowTop + row * RowHeight;
        return {MarkLeft, top, 780, top + RowHeight};
    }

    void DrawRow(const Row& row, int32_t at, bool chosen) const
    {
        const RectI r = RowRect(at);
        const uint32_t colour = chosen ? CursorColour : row.own ? OwnColour : TextColour;
        if (chosen)
            DrawLabel(SmallFont, ">", {MarkLeft, r.top, MarkLeft + 20, r.bottom}, DT_VCENTER, colour);
        const bool match = row.matchId != 0;
        const int32_t* columns = match ? MatchColumns : StandingColumns;
        const size_t count = match ? std::size(MatchColumns) : std::size(StandingColumns);
        for (size_t c = 0; c < row.cells.size() && c + 1 < count; ++c)
            DrawLabel(SmallFont, row.cells[c].c_str(), {columns[c], r.top, columns[c + 1] - 8, r.bottom}, DT_VCENTER,
                      colour);
    }

    void OnKey(uintptr_t key, intptr_t lParam)
    {
        const bool real = !IsJoystickKey(lParam);
        const auto means = [&](int32_t action) { return PlayerOfKeyAction(key, lParam, action) >= 0; };
        if (IsPadBack(key, lParam) || (real && key == VK_ESCAPE))
            GoBack("");
        else if (means(UP))
            MoveTo(cursor - 1);
        else if (means(DOWN))
            MoveTo(cursor + 1);
        else if (means(LEFT) || (real && key == VK_PRIOR))
            MoveTo(cursor - PageRows);
        else if (means(RIGHT) || (real && key == VK_NEXT))
            MoveTo(cursor + PageRows);
        else if (real && key == VK_HOME)
            MoveTo(0);
        else if (real && key == VK_END)
            MoveTo(INT32_MAX);
        else if (means(NEXT) || (real && key == VK_RETURN))
            Choose();
    }

    void MoveTo(int32_t row)
    {
        const int32_t count = static_cast<int32_t>(Rows().size());
        cursor = count == 0 ? 0 : std::clamp(row, 0, count - 1);
    }

    void PointAt(int32_t x, int32_t y)
    {
        const int32_t count = static_cast<int32_t>(Rows().size());
        for (int32_t row = 0; row < PageRows; ++row) {
            if (RectContains(RowRect(row), x, y) && PageStart() + row < count)
                cursor = PageStart() + row;
        }
    }

    // A click on the chosen row chooses it; on the page line's left or right half turns the page.
    void ClickAt(int32_t x, int32_t y)
    {
        if (RectContains(PageRect, x, y))
            return MoveTo(cursor + (x < (PageRect.left + PageRect.right) / 2 ? -PageRows : PageRows));
        const int32_t before = cursor;
        PointAt(x, y);
        for (int32_t row = 0; row < PageRows; ++row) {
            if (RectContains(RowRect(row), x, y) && cursor == before && cursor == PageStart() + row)
                return Choose();
        }
    }

    void AskForLists()
    {
        asked = true;
        lobby.archive.trouble.clear();
        if (page == LeaderboardPage)
            RequestLeaderboard(lobby);
        else
            RequestTopMatches(lobby);
    }

    // A request the server declined (too many of them) is said; lists not had yet
    // are asked for again a moment later, a replay when it is chosen again.
    void Refused(uint32_t now)
    {
        LobbyArchive& a = lobby.archive;
        a.trouble = LobbyRefusalText(lobby.refusal);
        lobby.refusal = LobbyRefusal::None;
        a.downloading = 0;
        wanted = 0;
        if (!ListsDone()) {
            asked = false;
            askAgainAt = now + AskAgainMs;
        }
    }

    // A match's replay is asked for once the server has greeted us; one at a time.
    void Choose()
    {
        const std::vector<Row> rows = Rows();
        if (cursor >= static_cast<int32_t>(rows.size()) || rows[cursor].matchId == 0 || wanted != 0)
            return;
        wanted = rows[cursor].matchId;
        lobby.archive.trouble.clear();
    }

    // The replay goes to the cache folder whole or not at all, and the viewer reads
    // it back as any file, with every check of the replay's decoder.
    void Watch()
    {
        const uint64_t id = wanted;
        wanted = 0;
        LobbyArchive& a = lobby.archive;
        a.downloading = 0;
        const std::string folder = BoardCacheFolder();
        std::error_code code;
        std::filesystem::create_directories(folder, code);
        if (folder.empty() || !std::filesystem::is_directory(folder, code)) {
            a.trouble = "NO CACHE FOLDER FOR THE REPLAY: SET HOME OR XDG_CACHE_HOME";
            return;
        }
        PruneReplays(folder, CachedReplays - 1);
        char name[40];
        std::snprintf(name, sizeof name, "/match-%020llu.replay", static_cast<unsigned long long>(id));
        std::string error;
        if (!WriteReplayFile(folder + name, a.replay)) {
            a.trouble = "CANNOT WRITE THE REPLAY IN " + Capitals(folder);
        } else if (!PrepareReplayScene(folder + name, error)) {
            a.trouble = "THE REPLAY CANNOT BE WATCHED: " + Capitals(error);
        } else {
            a.replay.clear();
            kept = BoardView{page, a, cursor};
            RequestScene(ReplayScene, ViewerFromBoard);
        }
    }

    void GoBack(const std::string& problem)
    {
        goingBack = true;
        ReturnToOnlineSetup(problem);
    }

    int32_t page = LeaderboardPage;
    OnlinePlan plan;
    LobbyClient lobby;
    std::string target;
    bool asked = false;   // the page's lists were asked for (or kept)
    std::optional<uint32_t> askAgainAt;  // after a refusal
    uint64_t wanted = 0;  // the match whose replay was chosen
    int32_t cursor = 0;
    bool goingBack = false;
};

}  // namespace

std::unique_ptr<Scene> CreateBoardScene()
{
    return std::make_unique<Board>();
}

std::vector<std::string> BoardTexts(const Scene& board)
{
    return static_cast<const Board&>(board).Texts();
}
