// The REPLAYS screen: the saved matches newest first, page by page, with keys, a
// pad or the mouse; watching, keeping, deleting, and the statistics.
#include <algorithm>
#include <memory>

#include "input/Input.h"
#include "render/Render.h"
#include "replay/Replay.h"

namespace {

// Runs the replay browser scene. Init loads the list with ListReplays and puts the cursor back on
// the replay last opened, and Draw paints either the paged list with its command bar or the
// per-mode statistics. HandleMessage sends keys to OnKey, mouse moves to PointAt, clicks to
// ClickAt and stick reports to FollowStick; each of these moves the cursor or the chosen command,
// or runs Do. While askingToDelete or showingStatistics is set, the next key or click answers the
// question or closes the statistics before anything else is handled.
constexpr int32_t PageRows = 12;
constexpr int32_t FirstRowTop = 80;
// Twelve rows of 34 pixels from y 80 end at 488, just above PageRect at 490.
constexpr int32_t RowHeight = 34;
constexpr int32_t RowLeft = 20;
constexpr int32_t RowRight = 780;
constexpr RectI TitleRect = {0, 10, 800, 70};
// The page line also shows the delete question and is the click target that confirms it.
constexpr RectI PageRect = {20, 490, 780, 515};
constexpr RectI HintRect = {0, 565, 800, 595};
constexpr uint32_t TextColour = 0xFFFFFFFF;
constexpr uint32_t CursorColour = 0xFFFFD040;
constexpr uint32_t TroubleColour = 0xFFFF6060;
const char* const HintText = "UP/DOWN MOVE   LEFT/RIGHT CHOOSE   NEXT DOES IT   K KEEP   DEL DELETE   TAB STATISTICS";
const char* const AskText = "DELETE THIS REPLAY? NEXT OR A CLICK HERE: YES, ANY OTHER KEY: NO";

// What NEXT (or a click) does to the chosen replay, chosen with LEFT and RIGHT.
enum Command : int32_t { WatchCommand, KeepCommand, DeleteCommand, StatisticsCommand, CommandCount };
const char* const CommandTexts[CommandCount] = {"WATCH", "KEEP", "DELETE", "STATISTICS"};
constexpr int32_t CommandTop = 520;
constexpr int32_t CommandBottom = 555;
// Four commands of 190 pixels from x 20 span 20 to 780, the same width as the rows.
constexpr int32_t CommandWidth = 190;
// A stick held over the threshold moves once, then again after this many frames.
constexpr uint32_t StickInterval = 15;

// Example: DELETE, command 2, spans x 400 to 590.
RectI CommandRect(int32_t command)
{
    return {RowLeft + command * CommandWidth, CommandTop, RowLeft + (command + 1) * CommandWidth, CommandBottom};
}

// Row 5 spans y 250 to 284; DrawList puts its empty-list message there.
RectI RowRect(int32_t row)
{
    const int32_t top = FirstRowTop + row * RowHeight;
    return {RowLeft, top, RowRight, top + RowHeight};
}

// Two long names do not fit the column on one line: the left player's then goes above the right one's.
void DrawPlayers(const ReplayEntry& entry, RectI column, uint32_t colour)
{
    const std::string players = PlayersCaption(entry);
    // One line is used when the caption fits the column or the left name is empty; otherwise the
    // column is split at half its height into two lines.
    if (entry.names[0].empty() || LabelWidth(SmallFont, players.c_str()) <= column.right - column.left)
        return DrawLabel(SmallFont, players.c_str(), column, DT_VCENTER, colour);
    const int32_t middle = (column.top + column.bottom) / 2;
    DrawLabel(SmallFont, (entry.names[0] + " VS").c_str(), {column.left, column.top, column.right, middle},
              DT_VCENTER, colour);
    DrawLabel(SmallFont, entry.names[1].c_str(), {column.left, middle, column.right, column.bottom}, DT_VCENTER,
              colour);
}

// The replay the screen was on when it opened the viewer: coming back, it stands there again.
std::string lastBrowsed;

class ReplayBrowser : public Scene {
public:
    explicit ReplayBrowser(std::string replayFolder) : folder(std::move(replayFolder)) {}

    void Init(int32_t) override
    {
        escapeGoesBack = true;
        entries = ListReplays(folder);
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [](const ReplayEntry& e) { return e.file == lastBrowsed; });
        // lastBrowsed lives at file scope, so it outlasts this scene; if that file is no longer
        // listed, the cursor starts at the top.
        cursor = at == entries.end() ? 0 : static_cast<int32_t>(at - entries.begin());
    }

    // The frame count only paces the stick in FollowStick.
    void Update() override { ++frame; }

    void Draw() override
    {
        ClearFrame(0x00000000);
        DrawLabel(LargeFont, showingStatistics ? "STATISTICS" : "REPLAYS", TitleRect, DT_CENTER | DT_VCENTER,
                  TextColour);
        if (showingStatistics)
            DrawStatistics();
        else
            DrawList();
        EndScene();
        PresentFrame();
    }

    void HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        // The pointer sits in the low and high 16 bits of lParam; it is decoded for every message
        // but used only by the mouse handlers. WM_USER carries a stick report, with the joystick
        // in wParam and its axes in lParam.
        const int32_t x = static_cast<int32_t>(lParam & 0xFFFF);
        const int32_t y = static_cast<int32_t>((lParam >> 16) & 0xFFFF);
        if (message == WM_KEYDOWN)
            OnKey(wParam, lParam);
        else if (message == WM_MOUSEMOVE)
            PointAt(x, y);
        else if (message == WM_LBUTTONDOWN)
            ClickAt(x, y);
        else if (message == WM_USER)
            FollowStick(wParam, lParam);
    }

private:
    void OnKey(uintptr_t key, intptr_t lParam)
    {
        // Escape counts as back only when it comes from the keyboard, not when it is a key a
        // joystick is mapped to.
        const bool back = IsPadBack(key, lParam) || (key == VK_ESCAPE && !IsJoystickKey(lParam));
        const auto means = [&](int32_t action) { return PlayerOfKeyAction(key, lParam, action) >= 0; };
        // While the question is open, any key closes it: NEXT deletes and every other key answers
        // no.
        if (askingToDelete) {
            askingToDelete = false;
            if (means(NEXT))
                DeleteChosen();
            return;
        }
        if (showingStatistics) {
            // Back, NEXT or Tab closes the statistics; other keys are ignored.
            showingStatistics = !(back || means(NEXT) || key == VK_TAB);
            return;
        }
        // The page keys and the K, Delete and Tab shortcuts work only from the keyboard; joystick
        // keys get just the mapped actions.
        const bool real = !IsJoystickKey(lParam);
        // LEFT and RIGHT wrap around: from WATCH, LEFT gives (0 + 4 - 1) % 4 = 3, which is
        // STATISTICS.
        if (back)
            RequestScene(MenuScene, 0);
        else if (means(UP))
            MoveTo(cursor - 1);
        else if (means(DOWN))
            MoveTo(cursor + 1);
        else if (means(LEFT))
            command = (command + CommandCount - 1) % CommandCount;
        else if (means(RIGHT))
            command = (command + 1) % CommandCount;
        else if (means(NEXT))
            Do(static_cast<Command>(command));
        else if (real && key == VK_PRIOR)
            MoveTo(cursor - PageRows);
        else if (real && key == VK_NEXT)
            MoveTo(cursor + PageRows);
        else if (real && key == 'K')
            Do(KeepCommand);
        else if (real && key == VK_DELETE)
            Do(DeleteCommand);
        else if (real && key == VK_TAB)
            Do(StatisticsCommand);
    }

    // The stick of a player who steers with it moves as their UP, DOWN, LEFT and RIGHT,
    // paced; the list and its commands only, so that a stick cannot answer a question.
    void FollowStick(uintptr_t joystick, intptr_t stick)
    {
        const int32_t player = ControlledPlayer(static_cast<int32_t>(joystick));
        // A report is ignored while a question or the statistics are open, for a player whose
        // useAxis is off, or within StickInterval frames of the last move. Both counters start at
        // 0, so the stick does nothing in the screen's first 15 frames.
        if (player < 0 || !GameSettings.useAxis[player] || askingToDelete || showingStatistics || frame - lastStickFrame < StickInterval)
            return;
        // Each axis counts only beyond the threshold, giving -1, 0 or 1.
        const auto beyond = [](int32_t axis) {
            return axis > TitleMenuStickThreshold ? 1 : (axis < -TitleMenuStickThreshold ? -1 : 0);
        };
        const int32_t vertical = beyond(StickY(stick));
        const int32_t horizontal = beyond(StickX(stick));
        // Vertical wins, so a diagonal moves the cursor and leaves the command alone.
        if (vertical != 0)
            MoveTo(cursor + vertical);
        else if (horizontal != 0)
            command = (command + CommandCount + horizontal) % CommandCount;
        // The pacing clock restarts only on a move.
        if (vertical != 0 || horizontal != 0)
            lastStickFrame = frame;
    }

    // Example: with 30 entries, cursor 25 and PAGE DOWN give 37, which is clamped to 29. On an
    // empty list the cursor stays where it is.
    void MoveTo(int32_t entry)
    {
        if (!entries.empty())
            cursor = std::clamp(entry, 0, static_cast<int32_t>(entries.size()) - 1);
    }

    // Cursor 25 gives 24, so that page shows entries 24 to 35.
    int32_t PageStart() const { return cursor / PageRows * PageRows; }

    // Hovering picks a row only if it holds an entry, and picks the command under the pointer;
    // nothing is run.
    void PointAt(int32_t x, int32_t y)
    {
        for (int32_t row = 0; row < PageRows; ++row) {
            if (RectContains(RowRect(row), x, y) && PageStart() + row < static_cast<int32_t>(entries.size()))
                cursor = PageStart() + row;
        }
        for (int32_t c = 0; c < CommandCount; ++c) {
            if (RectContains(CommandRect(c), x, y))
                command = c;
        }
    }

    // A click on a row watches it once it is the chosen one; a click on a command does it.
    void ClickAt(int32_t x, int32_t y)
    {
        // The click answers an open question: inside the page line, where the question is drawn,
        // it deletes; anywhere else it answers no.
        if (askingToDelete) {
            askingToDelete = false;
            if (RectContains(PageRect, x, y))
                DeleteChosen();
            return;
        }
        if (showingStatistics) {
            showingStatistics = false;
            return;
        }
        // If PointAt has to move the cursor, a row click only chooses that row. If the row was
        // already chosen, usually by the hover before the click, the click watches it.
        const int32_t before = cursor;
        PointAt(x, y);
        for (int32_t c = 0; c < CommandCount; ++c) {
            if (RectContains(CommandRect(c), x, y))
                return Do(static_cast<Command>(c));
        }
        for (int32_t row = 0; row < PageRows; ++row) {
            if (RectContains(RowRect(row), x, y) && cursor == before && cursor == PageStart() + row)
                return Do(WatchCommand);
        }
    }

    void Do(Command what)
    {
        // The command bar returns to WATCH after every command. The statistics need no entry; the
        // other commands act on the entry at the cursor and do nothing on an empty list.
        command = WatchCommand;
        if (what == StatisticsCommand) {
            showingStatistics = true;
            return;
        }
        if (entries.empty())
            return;
        ReplayEntry& entry = entries[cursor];
        // Keep flips the kept state, and a failed rename leaves the row unchanged. Delete only
        // opens the question; DeleteChosen removes the file once the question is answered.
        if (what == KeepCommand)
            SetReplayKept(folder, entry, !IsKeptReplay(entry.file));
        else if (what == DeleteCommand)
            askingToDelete = true;
        else if (entry.readable)
            Watch(entry);
    }

    void Watch(const ReplayEntry& entry)
    {
        std::string error;
        // If the viewer cannot be prepared, the entry is marked unreadable in memory only, so the
        // row turns the trouble colour and shows the error.
        if (!PrepareReplayScene(folder + "/" + entry.file, error)) {
            entries[cursor].readable = false;
            entries[cursor].trouble = error;
            return;
        }
        // Set before leaving, so that Init puts the cursor back on this replay when the browser
        // opens again.
        lastBrowsed = entry.file;
        RequestScene(ReplayScene, ViewerFromBrowser);
    }

    void DeleteChosen()
    {
        // The row is removed only after the file is; MoveTo then pulls the cursor back one place
        // when the last entry was deleted.
        if (entries.empty() || !DeleteReplay(folder, entries[cursor]))
            return;
        entries.erase(entries.begin() + cursor);
        MoveTo(cursor);
    }

    void DrawList() const
    {
        if (entries.empty())
            DrawLabel(MiddleFont, "NO REPLAYS YET", RowRect(5), DT_CENTER | DT_VCENTER, TextColour);
        for (int32_t row = 0; row < PageRows && PageStart() + row < static_cast<int32_t>(entries.size()); ++row) {
            const ReplayEntry& e = entries[PageStart() + row];
            const RectI r = RowRect(row);
            // The cursor colour takes priority over the trouble colour of an unreadable row.
            const uint32_t colour = PageStart() + row == cursor ? CursorColour : e.readable ? TextColour : TroubleColour;
            const std::string when = WhenOfReplay(e.file);
            DrawLabel(SmallFont, (when.empty() ? PrintableText(e.file) : when).c_str(), {r.left, r.top, 230, r.bottom},
                      DT_VCENTER, colour);
            if (e.readable) {
                DrawLabel(SmallFont, ModeCaption(e.mode), {235, r.top, 345, r.bottom}, DT_VCENTER, colour);
                DrawPlayers(e, {350, r.top, 470, r.bottom}, colour);
                DrawLabel(SmallFont, PlayingTime(e.result.frames).c_str(), {650, r.top, 710, r.bottom},
                          DT_VCENTER | DT_RIGHT, colour);
            }
            // An unreadable row has no mode, players or time, so its trouble text starts at the
            // mode column, x 235.
            DrawLabel(SmallFont, ResultCaption(e).c_str(), {e.readable ? 475 : 235, r.top, 645, r.bottom},
                      DT_VCENTER, colour);
            if (IsKeptReplay(e.file))
                DrawLabel(SmallFont, "KEPT", {715, r.top, r.right, r.bottom}, DT_VCENTER | DT_RIGHT, colour);
        }
        // Pages round up and never drop below one: 25 entries give (25 + 11) / 12 = 3 pages, and
        // no entries give PAGE 1 / 1.
        const int32_t pages = std::max<int32_t>(1, (static_cast<int32_t>(entries.size()) + PageRows - 1) / PageRows);
        const std::string page = askingToDelete ? AskText
                                                : "PAGE " + std::to_string(PageStart() / PageRows + 1) + " / " +
                                                      std::to_string(pages) + "   (" +
                                                      std::to_string(entries.size()) + " REPLAYS)";
        DrawLabel(SmallFont, page.c_str(), PageRect, DT_CENTER | DT_VCENTER, askingToDelete ? TroubleColour : TextColour);
        for (int32_t c = 0; c < CommandCount; ++c)
            DrawLabel(MiddleFont, CommandTexts[c], CommandRect(c), DT_CENTER | DT_VCENTER,
                      c == command ? CursorColour : TextColour);
        DrawLabel(SmallFont, HintText, HintRect, DT_CENTER | DT_VCENTER, TextColour);
    }

    void DrawStatistics() const
    {
        // Recomputed from entries on every draw, so keeping, deleting or a failed watch shows at
        // once.
        const ReplayStatistics statistics = StatisticsOf(entries);
        int32_t row = 0;
        // Three of the modes are shown. Each takes a summary line, a chain line and a blank row,
        // so they start at rows 0, 3 and 6.
        for (GameMode mode : {VersusMode, VersusComputerMode, SurvivalMode}) {
            const ModeStatistics& m = statistics.modes[mode];
            std::string line = std::string(ModeCaption(mode)) + ": " + std::to_string(m.matches) + " MATCHES, " +
                               PlayingTime(m.framesPlayed) +
                               " PLAYED";
            // Versus wins count RightLost outcomes, so between two humans they read as left wins,
            // and the losses as right wins.
            if (mode == SurvivalMode)
                line += ", BEST SCORE " + std::to_string(m.bestScore) + ", BEST LEVEL " + std::to_string(m.bestLevel);
            else
                line += ", " + std::to_string(m.wins) + (mode == VersusMode ? " LEFT WINS, " : " WINS, ") +
                        std::to_string(m.losses) + (mode == VersusMode ? " RIGHT WINS" : " LOSSES");
            DrawLabel(SmallFont, line.c_str(), RowRect(row), DT_VCENTER, TextColour);
            const std::string chain = "    LONGEST CHAIN " + std::to_string(m.longestChain) + " BLOCKS";
            DrawLabel(SmallFont, chain.c_str(), RowRect(row + 1), DT_VCENTER, TextColour);
            row += 3;
        }
        DrawLabel(SmallFont, "NEXT, TAB OR ESCAPE: BACK TO THE LIST", HintRect, DT_CENTER | DT_VCENTER, TextColour);
    }

    std::string folder;
    std::vector<ReplayEntry> entries;
    // Index into entries, kept in range by MoveTo; it stays 0 on an empty list.
    int32_t cursor = 0;
    int32_t command = WatchCommand;
    bool askingToDelete = false;
    bool showingStatistics = false;
    uint32_t frame = 0;           // frames the screen has run
    uint32_t lastStickFrame = 0;  // the frame the stick last moved something
};

}  // namespace

// The scene keeps its own copy of the folder path.
std::unique_ptr<Scene> CreateReplayBrowser(const std::string& folder)
{
    return std::make_unique<ReplayBrowser>(folder);
}
