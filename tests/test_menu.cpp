// The title menu against its real physics world, and one rendered frame.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "Messages.h"
#include "ScratchDirectory.h"
#include "game/Game.h"
#include "play/Play.h"
#include "input/Input.h"
#include "menu/Menu.h"
#include "render/Render.h"
#include "shell/Shell.h"

namespace {

// EXIT, one up-move from the first entry.
constexpr int32_t LastEntry = MenuEntryCount - 1;

using Cells = std::set<std::pair<int, int>>;  // (row, column)

// Installed as PollPlatformMessage by SetUp. It never touches the message and always answers
// false, so the menu under test is driven only by the messages these tests hand it.
bool NoPlatformMessage(Message&)
{
    return false;
}

// Reads the integer stored in the user data of the body's first fixture. Kind 0 marks the title, 5
// a caption, and 6 the thrown pieces of a move. Every body must have at least one fixture.
int32_t KindOf(b2Body* body)
{
    return static_cast<int32_t>(body->GetFixtureList()->GetUserData().pointer);
}

// Keeps the order of menu.bodies. Kind and body type must both match, so a shown caption (static)
// and its shattered pieces (dynamic) of the same kind stay apart.
std::vector<b2Body*> BoxesOfKind(const Menu& menu, int32_t kind, b2BodyType type)
{
    std::vector<b2Body*> boxes;
    for (b2Body* body : menu.bodies)
        if (KindOf(body) == kind && body->GetType() == type)
            boxes.push_back(body);
    return boxes;
}

// The largest vertex x of a box centred on its body is its half width; for a half size of 0.25 the
// vertices sit at x = ±0.25, giving 0.25. It assumes the first fixture holds a polygon.
float HalfSizeOf(const b2Body* body)
{
    const auto* box = static_cast<const b2PolygonShape*>(body->GetFixtureList()->GetShape());
    float half = 0;
    for (int i = 0; i < box->m_count; ++i)
        half = std::max(half, box->m_vertices[i].x);
    return half;
}

// Reads BitmapRows rows, each with at least the given number of columns, and marks every 'X' as a
// filled (row, column) cell.
Cells FilledCells(const char* const* rows, int columns)
{
    Cells cells;
    for (int r = 0; r < BitmapRows; ++r)
        for (int c = 0; c < columns; ++c)
            if (rows[r][c] == 'X')
                cells.insert({r, c});
    return cells;
}

// The bitmap cells the boxes stand on, given the grid's spacing and origin;
// a box off the grid gives an impossible cell.
Cells CellsOfBoxes(const std::vector<b2Body*>& boxes, float spacing, float leftColumn, float top)
{
    // The cells form a set, so duplicate boxes on one cell and all off-grid boxes collapse to one
    // entry each; callers that care about counts check the number of boxes as well.
    Cells cells;
    for (const b2Body* box : boxes) {
        // Title example: spacing 1.125, leftColumn -21.5, box at x = -24.1875 gives -24.1875 /
        // 1.125 + 21.5 = 0, the first column.
        const float c = box->GetPosition().x / spacing - leftColumn;
        // Rows count downward from top: with top 20, a box at y = 14.375 gives 5.625 / 1.125 = row
        // 5.
        const float r = (top - box->GetPosition().y) / spacing;
        // A tolerance of 1e-4 in grid units absorbs float rounding of positions that land exactly
        // on a cell.
        const bool onGrid = std::fabs(c - std::round(c)) < 1e-4f && std::fabs(r - std::round(r)) < 1e-4f;
        cells.insert(onGrid ? std::make_pair(int(std::round(r)), int(std::round(c))) : std::make_pair(-1, -1));
    }
    return cells;
}

Cells CaptionCells(const Menu& menu, int32_t kind, b2BodyType type, float top)
{
    // Captions use a 0.75 grid whose column 0 is at x = -21 × 0.75 = -15.75. The top is 0 for the
    // caption that is shown and 3.75 for its shattered pieces.
    return CellsOfBoxes(BoxesOfKind(menu, kind, type), 0.75f, -21, top);
}

// Fixture that drives a real Menu as CurrentScene frame by frame, sending it window messages
// directly.
class MenuTest : public ::testing::Test {
protected:
    // Tests with several cases call SetUp again inside their loop, so every global this touches
    // starts fresh for each case as well as for each test.
    void SetUp() override
    {
        GameSettings = DefaultGameSettings();
        lastMoveFrame = 0;
        // lastMoveFrame and lastChosenEntry live outside the menu and outlast it, so they are
        // reset here rather than in Restart.
        lastChosenEntry = 0;
        PollPlatformMessage = NoPlatformMessage;
        Restart();
    }

    // Dropping the scene destroys the menu and its world before the next test. The settings are
    // restored because several tests change GameSettings directly.
    void TearDown() override
    {
        CurrentScene.reset();
        ClearMessageQueue();
        GameSettings = DefaultGameSettings();
    }

    // A fresh menu as the current scene, so that messages it sends itself come back to it.
    void Restart()
    {
        // Clears any scene request and queued messages left by a previous menu; lastMoveFrame is
        // deliberately kept.
        SceneRequest = {0, 0};
        ClearMessageQueue();
        CurrentScene = std::make_unique<Menu>();
        // Non-owning pointer into CurrentScene, valid until the scene is reset or replaced.
        menu = static_cast<Menu*>(CurrentScene.get());
        menu->Init(0);
    }

    // Does nothing if the menu is already at or past the frame; each Update must advance
    // menu->frame or this never returns.
    void RunUntil(uint32_t frame)
    {
        while (menu->frame < frame)
            menu->Update();
    }

    // An lParam of 1 is a plain press. Tests OR in KeyRepeatFlag for a held key's repeat, or
    // JoystickFlag with a pad index for a pad button.
    void Key(uintptr_t code, intptr_t lParam = 1) { menu->HandleMessage(MainWindow, WM_KEYDOWN, code, lParam); }

    // Set by Restart; owned by CurrentScene.
    Menu* menu = nullptr;
};

// ---------------------------------------------------------------------------
// The title and the captions

TEST_F(MenuTest, TitleIsAWallOfStaticBoxesSpellingEightLetters)
{
    // Every row must have exactly TitleColumns characters, since FilledCells reads that many from
    // each.
    for (const char* row : TitleBitmap)
        EXPECT_EQ(std::strlen(row), size_t(TitleColumns));

    const std::vector<b2Body*> title = BoxesOfKind(*menu, 0, b2_staticBody);
    // Comparing cell sets shows that each box sits on an 'X' and that every 'X' has a box.
    EXPECT_EQ(CellsOfBoxes(title, 1.125f, -21.5f, 20), FilledCells(TitleBitmap, TitleColumns));
    float left = 1e9f, right = -1e9f, bottom = 1e9f, top = -1e9f;
    for (const b2Body* box : title) {
        // Boxes 0.75 wide on a 1.125 grid leave 0.375 of empty space between neighbours.
        EXPECT_FLOAT_EQ(HalfSizeOf(box), 0.375f);
        left = std::min(left, box->GetPosition().x);
        right = std::max(right, box->GetPosition().x);
        bottom = std::min(bottom, box->GetPosition().y);
        top = std::max(top, box->GetPosition().y);
    }
    // The extremes follow from the grid: -21.5 × 1.125 = -24.1875 for column 0, and 20 - 5 × 1.125
    // = 14.375 for row 5.
    EXPECT_FLOAT_EQ(left, -24.1875f);
    EXPECT_FLOAT_EQ(right, 23.0625f);
    EXPECT_FLOAT_EQ(bottom, 14.375f);
    EXPECT_FLOAT_EQ(top, 20.0f);

    // Letters are runs of used columns, each gap exactly one empty column.
    int letters = 0, gapWidth = 0;
    for (int c = 0; c < TitleColumns; ++c) {
        bool used = false;
        for (const char* row : TitleBitmap)
            used |= row[c] == 'X';
        if (used && (c == 0 || gapWidth > 0)) {
            ++letters;
            if (c > 0)
                EXPECT_EQ(gapWidth, 1) << "before column " << c;
        }
        gapWidth = used ? 0 : gapWidth + 1;
    }
    EXPECT_EQ(letters, 8);
    // A gap still open after the last column would mean the bitmap ends in empty columns.
    EXPECT_EQ(gapWidth, 0);
}

struct CaptionCase {
    int32_t entry;
    size_t boxes;
};

// Lets googletest show each case as its entry and box count in failure messages.
void PrintTo(const CaptionCase& c, std::ostream* out)
{
    *out << "entry " << c.entry << ", " << c.boxes << " boxes";
}

// Parameterised over MenuTest, so each case gets the fixture's fresh menu.
class CaptionTest : public MenuTest, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(CaptionTest, CaptionIsBuiltOfStaticBoxesOnItsCells)
{
    ShowCaption(*menu, GetParam().entry);

    const std::vector<b2Body*> caption = BoxesOfKind(*menu, 5, b2_staticBody);
    // The count is checked on its own because the cell-set comparison would hide two boxes stacked
    // on one cell.
    EXPECT_EQ(caption.size(), GetParam().boxes);
    EXPECT_EQ(CaptionCells(*menu, 5, b2_staticBody, 0), FilledCells(MenuEntries[GetParam().entry].caption, CaptionColumns));
    for (const b2Body* box : caption)
        EXPECT_FLOAT_EQ(HalfSizeOf(box), 0.25f);
    // Showing a caption leaves no loose kind-5 boxes; those appear only when a caption is
    // confirmed.
    EXPECT_EQ(BoxesOfKind(*menu, 5, b2_dynamicBody).size(), 0u);
}

// Each box count equals the number of 'X' cells in that entry's caption.
INSTANTIATE_TEST_SUITE_P(Entries, CaptionTest,
                         ::testing::Values(CaptionCase{0, 44}, CaptionCase{1, 44}, CaptionCase{2, 92}, CaptionCase{3, 76},
                                           CaptionCase{4, 84}, CaptionCase{5, 93}, CaptionCase{6, 83},
                                           CaptionCase{7, 47}));

// The entries from the top: what each confirms to, and a caption of the full width.
TEST(MenuEntries, ReadVs2pVsComSurvivalOnlineReplaysHowToPlayOptionsExit)
{
    const std::pair<MenuAction, int32_t> expected[MenuEntryCount] = {
        {MenuAction::Play, VersusMode}, {MenuAction::Play, VersusComputerMode}, {MenuAction::Play, SurvivalMode},
        {MenuAction::Online, 0},        {MenuAction::Replays, 0},               {MenuAction::Learn, 0},
        {MenuAction::Options, 0},       {MenuAction::Exit, 0}};
    for (int32_t e = 0; e < MenuEntryCount; ++e) {
        EXPECT_EQ(MenuEntries[e].action, expected[e].first) << e;
        // The mode is only meaningful for Play entries, so it is not checked for the others.
        if (MenuEntries[e].action == MenuAction::Play)
            EXPECT_EQ(MenuEntries[e].mode, expected[e].second) << e;
        for (const char* row : MenuEntries[e].caption) {
            // ASSERT stops the test before strlen could read a null row.
            ASSERT_NE(row, nullptr) << e;
            EXPECT_EQ(std::strlen(row), size_t(CaptionColumns)) << e;
        }
    }
}

TEST_F(MenuTest, SelectionWrapsAroundTheEightEntries)
{
    // Asked values wrap modulo eight in both directions, for example -9 → 7 and 9 → 1.
    const std::pair<int32_t, int32_t> cases[] = {{-1, 7}, {-8, 0}, {-9, 7}, {8, 0}, {9, 1}, {2, 2}};
    for (const auto& [asked, shown] : cases) {
        // Each call moves from the previous case's selection on the same menu, and the caption
        // shown must be the wrapped entry's.
        ShowCaption(*menu, asked);
        EXPECT_EQ(menu->selection, shown) << "asked for " << asked;
        EXPECT_EQ(CaptionCells(*menu, 5, b2_staticBody, 0), FilledCells(MenuEntries[shown].caption, CaptionColumns));
    }
}

// ---------------------------------------------------------------------------
// Moving the selection and shattering the captions

struct ShatterCase {
    // Label used by SCOPED_TRACE.
    const char* name;
    // The action that shatters entry 0's caption.
    void (*act)(Menu&);
    // Kind of the resulting dynamic pieces: 6 when a move replaces the caption, 5 when a
    // confirmation breaks it.
    int32_t pieceKind;
    // A piece left of the middle gets the same impulse with x negated.
    b2Vec2 impulse;  // for a piece right of the middle
};

TEST_F(MenuTest, ShatteredCaptionsBecomeThrownPieces)
{
    const ShatterCase cases[] = {
        {"move", [](Menu& m) { ShowCaption(m, 1); }, 6, {4, 8}},
        {"confirmation", [](Menu& m) { ConfirmSelection(m); }, 5, {2, 10}},
    };
    for (const ShatterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh menu per case, so the second case does not see the first case's pieces.
        SetUp();
        // Frame 120 is past the opening, when moves and confirmations take effect.
        RunUntil(120);
        c.act(*menu);

        const std::vector<b2Body*> pieces = BoxesOfKind(*menu, c.pieceKind, b2_dynamicBody);
        // 44 is the box count of entry 0's caption, so every box became a piece.
        EXPECT_EQ(pieces.size(), 44u);
        // Pieces start on the caption's cells but five grid steps (3.75) higher than the shown
        // caption.
        EXPECT_EQ(CaptionCells(*menu, c.pieceKind, b2_dynamicBody, 3.75f), FilledCells(MenuEntries[0].caption, CaptionColumns));
        for (const b2Body* piece : pieces) {
            const float side = piece->GetPosition().x >= 0 ? 1.0f : -1.0f;
            const b2Vec2 v = piece->GetLinearVelocity();
            // No Update has run since the impulse, so velocity is exactly impulse divided by mass.
            EXPECT_FLOAT_EQ(v.x, side * c.impulse.x / piece->GetMass());
            EXPECT_FLOAT_EQ(v.y, c.impulse.y / piece->GetMass());
            EXPECT_FLOAT_EQ(HalfSizeOf(piece), 0.25f);
        }
        // Every body in the world is tracked in menu->bodies, and none is tracked twice.
        EXPECT_EQ(menu->world->GetBodyCount(), int32_t(menu->bodies.size()));
    }
}

TEST_F(MenuTest, EitherPlayersUpKeyFromTheFirstEntryShowsExit)
{
    // W and VK_UP must both move the selection.
    for (uintptr_t up : {uintptr_t('W'), uintptr_t(VK_UP)}) {
        SetUp();
        RunUntil(30);
        Key(up);
        // Up from entry 0 wraps to the last entry.
        EXPECT_EQ(menu->selection, LastEntry);
        EXPECT_EQ(lastMoveFrame, 30u);
        EXPECT_EQ(CaptionCells(*menu, 5, b2_staticBody, 0), FilledCells(MenuEntries[LastEntry].caption, CaptionColumns));
        // The old caption, entry 0's 44 boxes, is thrown as kind-6 pieces.
        EXPECT_EQ(BoxesOfKind(*menu, 6, b2_dynamicBody).size(), 44u);
    }
}

// A held key's repeats (and the stick, which sends them) move at most every thirty frames.
TEST_F(MenuTest, RepeatsComeAtMostEveryThirtyFrames)
{
    struct Case {
        uint32_t secondAt;
        int32_t selection;
    };
    // First move at frame 30. A repeat at 59 is 29 frames later and is dropped, so EXIT stays. A
    // repeat at 60 is 30 frames later, wraps down to entry 0 and sets the move mark to 60.
    for (const Case c : {Case{59, LastEntry}, Case{60, 0}}) {
        SetUp();
        RunUntil(30);
        Key('W');
        RunUntil(c.secondAt);
        Key('S', 1 | KeyRepeatFlag);
        EXPECT_EQ(menu->selection, c.selection) << "second move at " << c.secondAt;
        EXPECT_EQ(lastMoveFrame, c.selection == 0 ? c.secondAt : 30u);
    }
}

TEST_F(MenuTest, MoveMarkSurvivesAReturnToTheMenu)
{
    // The move at 200 leaves lastMoveFrame at 200 for the next menu.
    RunUntil(200);
    Key('W');
    ASSERT_EQ(lastMoveFrame, 200u);

    // The new menu counts frames from the start again while the mark stays 200. A repeat at 215 is
    // only 15 frames past it and is dropped; the one at 230 is 30 past and moves.
    Restart();
    RunUntil(215);
    Key('W', 1 | KeyRepeatFlag);
    EXPECT_EQ(menu->selection, 0);
    RunUntil(230);
    Key('W', 1 | KeyRepeatFlag);
    EXPECT_EQ(menu->selection, LastEntry);
}

// ---------------------------------------------------------------------------
// A player at the keyboard, through the real loop and scenes.

int32_t ShownEntry()
{
    // Valid only while the current scene is a Menu.
    return static_cast<const Menu*>(CurrentScene.get())->selection;
}

// Every press of a key or button moves the selection once, however quick the
// presses; a held key's repeats are what the move interval limits.
TEST_F(MenuTest, EveryPressMovesTheSelectionOnce)
{
    struct Case {
        const char* name;
        uint32_t gapFrames;
        int32_t repeats;   // after the first press, repeats of the held key
        int32_t presses;   // ... or presses of their own
        int32_t selection;
    } cases[] = {
        {"three presses 0.2 s apart", 12, 0, 3, 3},
        {"four presses 0.4 s apart", 24, 0, 4, 4},
        {"five presses in five frames", 1, 0, 5, 5},
        {"a key held for a second, repeating every 0.2 s", 12, 5, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // RunScript builds its own scenes, starting with MenuScene, so the fixture's menu is
        // dropped first.
        CurrentScene.reset();
        // The 130 frames wait out the 120-frame opening.
        std::vector<ScriptStep> steps = {Frames(130)};
        for (int32_t i = 0; i < c.presses + c.repeats; ++i) {
            // Steps with i >= presses are sent as repeats of the held key.
            steps.push_back(Press('S', i >= c.presses));
            steps.push_back(Frames(c.gapFrames));
        }
        int32_t shown = -1;
        steps.push_back(Look([&] { shown = ShownEntry(); }));
        // RunScript must report ranOut for the whole script.
        EXPECT_TRUE(RunScript(MenuScene, 0, steps).ranOut);
        // Held-key case: a press at 130 moves to 1. Repeats at 142 and 154 come sooner than 30
        // frames and are dropped. The one at 166 moves to 2. Repeats at 178 and 190 are again too
        // soon, leaving 2.
        EXPECT_EQ(shown, c.selection);
    }
}

// A player back from the options finds OPTIONS, not VS2P one step below EXIT.
TEST_F(MenuTest, TheMenuComesBackOnTheEntryLastChosen)
{
    CurrentScene.reset();
    std::vector<int32_t> shown;
    const auto note = Look([&] { shown.push_back(ShownEntry()); });
    // W twice goes from entry 0 to 7 and then to 6 (OPTIONS), and space confirms it. The 140
    // frames cover the fade before Options opens, escape returns, and W from 6 shows 5.
    const ScriptRun& run = RunScript(MenuScene, 0, {Frames(130), Press('W'), Press('W'), note, Press(VK_SPACE),
                                                   Frames(140), Press(VK_ESCAPE), Frames(2), note, Press('W'), note});
    EXPECT_TRUE(run.ranOut);
    EXPECT_EQ(run.scenes, (std::vector<int32_t>{MenuScene, OptionsScene, MenuScene}));
    EXPECT_EQ(shown, (std::vector<int32_t>{6, 6, 5}));
}

TEST_F(MenuTest, MovesAreIgnoredOnceConfirmed)
{
    RunUntil(120);
    // Confirms entry 0 at frame 120.
    Key(VK_SPACE);
    RunUntil(200);
    // A move at 200 is well past the 30-frame limit, so only the confirmation can be what blocks
    // it.
    Key('S');
    EXPECT_EQ(menu->selection, 0);
    // The confirmed caption is gone, and no kind-6 move pieces were thrown.
    EXPECT_EQ(BoxesOfKind(*menu, 5, b2_staticBody).size(), 0u);
    EXPECT_EQ(BoxesOfKind(*menu, 6, b2_dynamicBody).size(), 0u);
}

// Joystick buttons count for the player owning the joystick, real keys for
// both players whatever their devices.
TEST_F(MenuTest, KeyMessagesOfKeyboardsAndJoysticks)
{
    struct Case {
        const char* name;
        int32_t modes[2];
        uintptr_t wParam;
        intptr_t lParam;
        int32_t selection;
    } cases[] = {
        {"owner's up button", {0, -1}, 2, JoystickFlag | 0,  LastEntry},
        {"owner's down button", {0, -1}, 3, JoystickFlag | 0, 1},
        {"second player's joystick", {-1, 1}, 2, JoystickFlag | 1,  LastEntry},
        {"joystick nobody owns", {0, -1}, 2, JoystickFlag | 1, 0},
        {"key code sent as a button", {0, -1}, 'W', JoystickFlag | 0, 0},
        {"keyboard while on a joystick", {0, 1}, 'W', 1,  LastEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        GameSettings.controllerMode[0] = c.modes[0];
        GameSettings.controllerMode[1] = c.modes[1];
        RunUntil(30);
        Key(c.wParam, c.lParam);
        EXPECT_EQ(menu->selection, c.selection);
    }
}

TEST_F(MenuTest, StickSendsThePlayersUpAndDownKeys)
{
    struct Case {
        int32_t lY;
        bool useAxis;
        int32_t selection;
    } cases[] = {{500, true, 1}, {-500, true, LastEntry}, {100, true, 0}, {-100, true, 0}, {500, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lY);
        SetUp();
        GameSettings.controllerMode[1] = 0;
        GameSettings.useAxis[1] = c.useAxis;
        GameSettings.keyCodes[1][UP] = 'I';
        GameSettings.keyCodes[1][DOWN] = 'K';
        RunUntil(30);
        // The stick arrives as a WM_USER message whose lParam is packed by StickParam(x, y).
        menu->HandleMessage(MainWindow, WM_USER, 0, StickParam(0, c.lY));
        EXPECT_EQ(menu->selection, c.selection);
    }
}

// ---------------------------------------------------------------------------
// The computer's strength, asked by VS COM

constexpr int32_t VsComEntry = 1;

// Either player's LEFT and RIGHT, a pad's buttons, a stick held sideways or a click on
// either half of the strength line change it, one step at a time within 1 to 5.
TEST_F(MenuTest, VsComTakesTheStrengthFromKeysPadsSticksAndTheMouse)
{
    struct Case {
        const char* name;
        int32_t before;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        int32_t after;
    } const cases[] = {
        {"player 1's RIGHT", 3, WM_KEYDOWN, 'D', 1, 4},
        {"player 2's LEFT", 3, WM_KEYDOWN, VK_LEFT, 1, 2},
        {"past the strongest", 5, WM_KEYDOWN, 'D', 1, 5},
        {"past the weakest", 1, WM_KEYDOWN, VK_LEFT, 1, 1},
        {"a pad's LEFT button", 3, WM_KEYDOWN, 0, JoystickFlag | 0, 2},
        {"a pad's RIGHT button", 3, WM_KEYDOWN, 1, JoystickFlag | 0, 4},
        {"a click on the line's left half", 3, WM_LBUTTONDOWN, 0, PointAt(150, 415), 2},
        {"a click on the line's right half", 3, WM_LBUTTONDOWN, 0, PointAt(650, 415), 4},
        {"a value out of range counts as the plain one", 9, WM_KEYDOWN, 'D', 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Player 1 owns pad 0, so the pad-button cases count.
        GameSettings.controllerMode[0] = 0;  // player 1 on the first pad; its keys count as well
        GameSettings.cpuStrength = c.before;
        RunUntil(120);
        // Entering VS COM after the opening is what makes the menu ask for the strength.
        ShowCaption(*menu, VsComEntry);
        ASSERT_TRUE(AsksCpuStrength(*menu));
        menu->HandleMessage(MainWindow, c.message, c.wParam, c.lParam);
        EXPECT_EQ(GameSettings.cpuStrength, c.after);
        EXPECT_EQ(menu->confirmFrame, 0u) << "changing the strength confirms nothing";
        EXPECT_EQ(menu->selection, VsComEntry);
    }
}

TEST_F(MenuTest, AStickHeldSidewaysChangesTheStrengthEveryHalfSecond)
{
    GameSettings.controllerMode[0] = 0;
    GameSettings.useAxis[0] = true;
    RunUntil(120);
    ShowCaption(*menu, VsComEntry);
    // The stick is pushed left on each of 60 frames, 120 to 179. Steps at 120 and 150 take the
    // default 3 down to 1.
    for (uint32_t frame = 120; frame < 180; ++frame) {
        RunUntil(frame);
        menu->HandleMessage(MainWindow, WM_USER, 0, StickParam(-800, 0));
    }
    EXPECT_EQ(GameSettings.cpuStrength, 1) << "two steps in sixty frames";
}

// Every other entry leaves LEFT and RIGHT alone, and shows no strength line.
TEST_F(MenuTest, OnlyVsComAsksForTheStrength)
{
    RunUntil(120);
    for (int32_t entry = 0; entry < MenuEntryCount; ++entry) {
        SCOPED_TRACE(entry);
        ShowCaption(*menu, entry);
        // Resets the move mark before each key so that no earlier move can affect the check.
        lastMoveFrame = 0;
        Key('D');
        EXPECT_EQ(AsksCpuStrength(*menu), entry == VsComEntry);
        // Only VS COM applies RIGHT, taking the default 3 to 4.
        EXPECT_EQ(GameSettings.cpuStrength, entry == VsComEntry ? 4 : 3);
        // Restores the default so each entry starts from 3.
        GameSettings.cpuStrength = 3;
    }
}

// Confirming VS COM after a change keeps the strength in config.ini, written whole; the
// match then plays against it, and the demonstration stays the plain pair.
TEST_F(MenuTest, ConfirmingVsComKeepsTheStrengthForTheMatchAndConfigIni)
{
    // config.ini is looked for under the scratch directory's path.
    ScratchDirectory scratch("mirelune-menu");
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed);
        SetUp();
        RunUntil(120);
        ShowCaption(*menu, VsComEntry);
        if (changed) {
            Key('D');
            // Only the first D counts, so the stored strength is 4, not 5.
            Key('D', 1 | KeyRepeatFlag);  // too soon after the first: a held key's repeat waits
        }
        Key(VK_SPACE);
        EXPECT_NE(menu->confirmFrame, 0u);
        EXPECT_FALSE(AsksCpuStrength(*menu));
        std::ifstream file(scratch.path / "config.ini");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // With no change, nothing is written and the read text stays empty.
        EXPECT_EQ(text.empty(), !changed);
        if (changed)
            EXPECT_NE(text.find("[COMPUTER]\nSTRENGTH=4\n"), std::string::npos) << text;
    }
    // GameSettings still holds 4 from the changed case, which the match reads.
    PlayScene versus;
    versus.Init(VersusComputerMode);
    // Player 1 plays at the plain strength; only the computer opponent, player 2, takes the chosen
    // strength.
    EXPECT_EQ(versus.cpuStrength[0], PlainCpuStrength);
    EXPECT_EQ(versus.cpuStrength[1], 4);
    PlayScene demonstration;
    demonstration.Init(DemoMode);
    EXPECT_EQ(demonstration.cpuStrength[0], PlainCpuStrength);
    EXPECT_EQ(demonstration.cpuStrength[1], PlainCpuStrength);
}

// ---------------------------------------------------------------------------
// Confirming

TEST_F(MenuTest, NextDuringTheOpeningOnlyEndsIt)
{
    RunUntil(50);
    // Next during the opening jumps the frame to 119 instead of confirming, and the caption stays
    // whole.
    Key(VK_SPACE);
    EXPECT_EQ(menu->frame, 119u);
    EXPECT_EQ(menu->confirmFrame, 0u);
    EXPECT_EQ(BoxesOfKind(*menu, 5, b2_staticBody).size(), 44u);

    // The next Update reaches 120, where the camera is fully pulled back.
    menu->Update();
    EXPECT_EQ(menu->frame, 120u);
    EXPECT_FLOAT_EQ(Camera.eye.z, -50.0f);
    Key(VK_RETURN);
    // Past the opening, a confirmation is recorded at the current frame and breaks the caption.
    EXPECT_EQ(menu->confirmFrame, 120u);
    EXPECT_EQ(BoxesOfKind(*menu, 5, b2_staticBody).size(), 0u);
}

TEST_F(MenuTest, CameraPullsBackOverTheOpening)
{
    // The eye's z follows -50 × sin(frame / 120 × π / 2); at frame 60 that is -50 × sin(π / 4),
    // about -35.36.
    const std::pair<uint32_t, float> cases[] = {{1, -50 * std::sin(1 / 120.0f * b2_pi / 2)},
                                                 {60, -50 * std::sin(b2_pi / 4)},
                                                 {120, -50.0f}};
    // Each case runs on from the previous case's frame on the same menu.
    for (const auto& [frame, z] : cases) {
        RunUntil(frame);
        EXPECT_NEAR(Camera.eye.z, z, 1e-4f) << "frame " << frame;
        EXPECT_FLOAT_EQ(Camera.eye.y, 10.0f);
        EXPECT_FLOAT_EQ(Camera.target.z, 0.0f);
    }
}

TEST_F(MenuTest, ExitQuitsOneHundredAndThirtyOneFramesAfterTheConfirmation)
{
    struct Case {
        uint32_t secondConfirmAt;  // 0: none
        uint32_t updatesToQuit;
    };
    for (const Case c : {Case{0, 131}, Case{150, 31}}) {
        SCOPED_TRACE(c.secondConfirmAt);
        SetUp();
        RunUntil(120);
        // W from entry 0 selects EXIT, and a left click at the middle of the 800 × 600 view
        // confirms it.
        Key('W');
        menu->HandleMessage(MainWindow, WM_LBUTTONDOWN, 0, PointAt(400, 300));
        ASSERT_EQ(menu->confirmFrame, 120u);
        uint32_t updates = 0;
        // Stops at the quit or after 200 updates, so a missing quit fails instead of looping
        // forever.
        do {
            if (c.secondConfirmAt != 0 && menu->frame == c.secondConfirmAt)
                Key(VK_SPACE);
            menu->Update();
            ++updates;
        } while (!QuitPosted() && updates < 200);
        // Without a second confirmation the quit comes on the 131st update, at frame 251. Next at
        // frame 150, after 30 updates, skips to the end, so the quit follows on update 31, still
        // at frame 251.
        EXPECT_EQ(updates, c.updatesToQuit);
        EXPECT_EQ(menu->frame, 251u);
        // EXIT quits rather than requesting a scene.
        EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
    }
}

TEST_F(MenuTest, GameEntriesRequestTheirModeAfterTheFade)
{
    // Entries 0 to 2 are the three Play entries.
    for (int32_t entry = 0; entry < 3; ++entry) {
        SetUp();
        // Selected before the opening ends, so no move pieces are thrown.
        ShowCaption(*menu, entry);
        RunUntil(120);
        Key(VK_SPACE);
        // Confirmed at 120; the request must not appear by frame 250 but comes with the next
        // update, 131 updates after the confirmation.
        RunUntil(250);
        EXPECT_EQ(SceneRequest.nextSceneId, NoScene) << entry;
        menu->Update();
        EXPECT_EQ(SceneRequest.nextSceneId, GameScene) << entry;
        // For these entries the init argument equals the entry index.
        EXPECT_EQ(SceneRequest.initArgument, entry);
        EXPECT_FALSE(QuitPosted());
    }
}

// OPTIONS, just above EXIT, is two up-moves from the first entry, HOW TO PLAY three,
// REPLAYS four, ONLINE five.
TEST_F(MenuTest, OptionsHowToPlayReplaysAndOnlineOpenTheirScreensAfterTheFade)
{
    const struct {
        int32_t upMoves;
        int32_t entry;
        int32_t scene;
    } cases[] = {{2, 6, OptionsScene}, {3, 5, LessonScene}, {4, 4, ReplayBrowserScene}, {5, 3, OnlineSetupScene}};
    for (const auto& c : cases) {
        SetUp();
        for (int32_t m = 0; m < c.upMoves; ++m) {
            // The up moves come at frames 30, 60 and so on.
            RunUntil(30 * (m + 1));
            Key('W');
        }
        ASSERT_EQ(menu->selection, c.entry);
        EXPECT_EQ(CaptionCells(*menu, 5, b2_staticBody, 0), FilledCells(MenuEntries[c.entry].caption, CaptionColumns));
        RunUntil(150);
        // Confirmed at 150, so the scene request comes with the update after frame 280.
        Key(VK_SPACE);
        RunUntil(280);
        EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
        menu->Update();
        EXPECT_EQ(SceneRequest.nextSceneId, c.scene);
        EXPECT_FALSE(QuitPosted());
    }
}

TEST_F(MenuTest, IdleMenuStartsTheDemonstration)
{
    struct Case {
        const char* name;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        uint32_t at;
        uint32_t timeout;
    } cases[] = {
        {"untouched", 0, 0, 0, 0, 600},
        {"left click in the opening", WM_LBUTTONDOWN, 0, PointAt(10, 10), 50, 600},
        {"unbound key", WM_KEYDOWN, 'Q', 1, 300, 900},
        {"right click", WM_RBUTTONDOWN, 0, PointAt(10, 10), 300, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.message != 0) {
            RunUntil(c.at);
            menu->HandleMessage(MainWindow, c.message, c.wParam, c.lParam);
        }
        RunUntil(c.timeout - 1);
        EXPECT_EQ(menu->confirmFrame, 0u);
        menu->Update();
        EXPECT_EQ(menu->confirmFrame, c.timeout);
        // The idle confirmation sets the selection one past the last entry and breaks no caption.
        EXPECT_EQ(menu->selection, MenuEntryCount);
        EXPECT_EQ(BoxesOfKind(*menu, 5, b2_staticBody).size(), 44u);  // nothing shattered

        RunUntil(c.timeout + 130);
        EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
        menu->Update();
        EXPECT_EQ(SceneRequest.nextSceneId, GameScene);
        // The idle path requests GameScene with init argument 3.
        EXPECT_EQ(SceneRequest.initArgument, 3);
    }
}

// ---------------------------------------------------------------------------
// Loose pieces

TEST_F(MenuTest, BoxesBelowTheViewLeaveTheWorld)
{
    // The resting box lies above -20, the line below which boxes are removed; it is created with 0
    // where the others pass 1.
    b2Body* resting = CreateMenuBox(*menu, 6, 0, 0.25f, 0, 26, -19.9f);
    CreateMenuBox(*menu, 6, 1, 0.25f, 0, 26, -20.1f);
    CreateMenuBox(*menu, 6, 1, 0.25f, 0, -26, -10);
    // The count of bodies the menu had before the three test boxes.
    const size_t shown = menu->bodies.size() - 3;

    menu->Update();
    // The box below -20 is gone after one update.
    EXPECT_EQ(menu->bodies.size(), shown + 2);
    for (int i = 0; i < 60; ++i) {
        menu->Update();
        for (const b2Body* body : menu->bodies)
            EXPECT_GE(body->GetPosition().y, -20.0f);
    }
    ASSERT_EQ(menu->bodies.size(), shown + 1);
    // The two boxes created after the resting one were removed, so it is last.
    EXPECT_EQ(menu->bodies.back(), resting);
    // Removed boxes are also destroyed in the world, not just untracked.
    EXPECT_EQ(menu->world->GetBodyCount(), int32_t(menu->bodies.size()));
}

TEST_F(MenuTest, RightClickBlowsPiecesAwayWithTheDistanceClamped)
{
    // The blow comes from the play plane point the picture shows under the cursor.
    const b2Vec2 click = ScreenToPlayPlane(600, 350);
    // The point round-trips through WorldToScreen to the same pixel.
    const ScreenPoint shown = WorldToScreen(click.x, click.y);
    EXPECT_NEAR(shown.x, 600.0, 1e-3);
    EXPECT_NEAR(shown.y, 350.0, 1e-3);
    struct Case {
        b2Vec2 offset;
        b2Vec2 impulse;
    } cases[] = {
        {{0, 0}, {0, 0}},         // at the centre: clamped, no division by zero
        {{0.2f, 0.1f}, {200, 100}},  // r2 0.05 raised to 0.1
        {{3, 4}, {12, 16}},      // d * 100 / 25
    };
    // Past the opening, so the right click goes to the blow rather than ending the opening.
    RunUntil(120);
    std::vector<b2Body*> pieces;
    for (const Case& c : cases)
        pieces.push_back(CreateMenuBox(*menu, 6, 1, 0.25f, 0, click.x + c.offset.x, click.y + c.offset.y));
    const b2Vec2 titleBox = menu->bodies.front()->GetPosition();

    menu->HandleMessage(MainWindow, WM_RBUTTONDOWN, 0, PointAt(600, 350));

    for (size_t i = 0; i < pieces.size(); ++i) {
        const b2Vec2 v = pieces[i]->GetLinearVelocity();
        // Each impulse is the offset d times 100 divided by max(|d|², 0.1). For example (3, 4) has
        // |d|² 25 and gives (12, 16).
        EXPECT_NEAR(v.x, cases[i].impulse.x / pieces[i]->GetMass(), 1e-2f) << i;
        EXPECT_NEAR(v.y, cases[i].impulse.y / pieces[i]->GetMass(), 1e-2f) << i;
    }
    // A right click counts as input at frame 120.
    EXPECT_EQ(menu->lastInputFrame, 120u);
    menu->Update();
    // The first body is a static title box, and the blow does not move it.
    EXPECT_EQ(menu->bodies.front()->GetPosition(), titleBox);
}

// ---------------------------------------------------------------------------
// One rendered frame

class MenuPictureTest : public ::testing::Test {
protected:
    // One hidden window is shared by the whole suite.
    static void SetUpTestSuite()
    {
        window = OpenHiddenWindow();
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }

    void SetUp() override
    {
        // Drawing needs the device the window brings up.
        ASSERT_TRUE(DeviceReady);
        GameSettings = DefaultGameSettings();
        // The camera where the opening leaves it, so the picture matches a menu at rest.
        SetViewCamera(glm::vec3(0, 10, -50), glm::vec3(0, 10, 0), glm::vec3(0, 1, 0));
        // This menu is a plain member, not CurrentScene, and no Update runs on it.
        menu.Init(0);
    }

    std::vector<uint8_t> DrawAndRead()
    {
        menu.Draw();
        // The back buffer is read as 800 × 600 RGBA, four bytes per pixel.
        std::vector<uint8_t> rgba(800 * 600 * 4);
        EXPECT_TRUE(ReadBackBuffer(rgba.data()));
        return rgba;
    }

    static int Brightness(const std::vector<uint8_t>& rgba, int x, int y)
    {
        // Pixels off the view count as dark, so callers may probe past the edges.
        if (x < 0 || y < 0 || x >= 800 || y >= 600)
            return 0;
        const uint8_t* p = &rgba[(size_t(y) * 800 + x) * 4];
        // The brightest channel, so a lit pixel counts whatever its colour.
        return std::max({p[0], p[1], p[2]});
    }

    // The box's right edge is drawn somewhere within a pixel or two of where it projects.
    static bool EdgeShows(const std::vector<uint8_t>& rgba, const b2Body* box, float halfSize)
    {
        // The projected point halfway up the box's right edge.
        const ScreenPoint edge = WorldToScreen(box->GetPosition().x + halfSize, box->GetPosition().y);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (Brightness(rgba, int(edge.x) + dx, int(edge.y) + dy) >= 64)
                    return true;
        return false;
    }

    struct BandLight {
        double total;
        int lit;
        // The mean is over lit pixels only, so it measures stroke strength rather than how much of
        // the band is covered.
        double Mean() const { return lit ? total / lit : 0; }
    };

    // The light of the rows between two heights of the play plane.
    static BandLight LightBetween(const std::vector<uint8_t>& rgba, float topY, float bottomY)
    {
        BandLight light = {0, 0};
        // The higher world y maps to the smaller screen row, so topY must be above bottomY.
        for (int y = int(WorldToScreen(0, topY).y); y < int(WorldToScreen(0, bottomY).y); ++y)
            for (int x = 0; x < 800; ++x) {
                light.total += Brightness(rgba, x, y);
                // Any non-zero pixel counts as lit.
                light.lit += Brightness(rgba, x, y) > 0;
            }
        return light;
    }

    static int BrightPixelsBetween(const std::vector<uint8_t>& rgba, int top, int bottom)
    {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 800; ++x)
                count += Brightness(rgba, x, y) >= 64;
        return count;
    }

    static SDL_Window* window;
    Menu menu;
};

SDL_Window* MenuPictureTest::window = nullptr;

TEST_F(MenuPictureTest, TitleAndCaptionShowWhereTheirBoxesAre)
{
    const std::vector<uint8_t> rgba = DrawAndRead();
    for (const b2Body* box : BoxesOfKind(menu, 0, b2_staticBody))
        EXPECT_TRUE(EdgeShows(rgba, box, 0.375f)) << box->GetPosition().x << ", " << box->GetPosition().y;
    for (const b2Body* box : BoxesOfKind(menu, 5, b2_staticBody))
        EXPECT_TRUE(EdgeShows(rgba, box, 0.25f)) << box->GetPosition().x << ", " << box->GetPosition().y;

    // Nothing between the title's lowest row and the caption's top row.
    const int titleBottom = int(WorldToScreen(0, 14.375f - 0.375f).y) + 3;
    // The caption's top edge is at 0.25, the half size of row-0 boxes at y 0; three pixels are
    // left as a margin on each side.
    const int captionTop = int(WorldToScreen(0, 0.25f).y) - 3;
    ASSERT_LT(titleBottom, captionTop);
    // The gap between the two must be fully dark.
    EXPECT_EQ(BrightPixelsBetween(rgba, titleBottom, captionTop), 0);
    // Both the title and the caption must actually be drawn.
    EXPECT_GT(BrightPixelsBetween(rgba, 0, titleBottom), 1000);
    EXPECT_GT(BrightPixelsBetween(rgba, captionTop, 600), 400);
}

// Loose pieces of a move show at half the caption's strength, and both fade
// away over the 120 frames after the confirmation.
TEST_F(MenuPictureTest, PictureFadesOutAfterTheConfirmation)
{
    GameSettings.boidLine = false;  // single strokes, so that a pixel shows one line's alpha
    // Moving to entry 1 throws entry 0's caption as pieces 3.75 higher, in the upper band, while
    // entry 1's caption is drawn in the lower band.
    ShowCaption(menu, 1);
    const float piecesBand[2] = {4.1f, 0.4f};
    const float captionBand[2] = {-0.4f, -4.1f};
    std::vector<uint8_t> rgba = DrawAndRead();
    const BandLight pieces = LightBetween(rgba, piecesBand[0], piecesBand[1]);
    const BandLight caption = LightBetween(rgba, captionBand[0], captionBand[1]);
    ASSERT_GT(caption.lit, 0);
    // The pieces' mean stroke is about half the caption's.
    EXPECT_NEAR(pieces.Mean() / caption.Mean(), 0.5, 0.1);

    // No Update runs, so the pieces stay in their band; 60 of the 120 fade frames have passed, so
    // both bands show about half their light.
    menu.confirmFrame = 100;
    menu.frame = 160;
    rgba = DrawAndRead();
    EXPECT_NEAR(LightBetween(rgba, piecesBand[0], piecesBand[1]).total / pieces.total, 0.5, 0.1);
    EXPECT_NEAR(LightBetween(rgba, captionBand[0], captionBand[1]).total / caption.total, 0.5, 0.1);

    menu.frame = 220;
    // At 120 frames after the confirmation nothing is lit anywhere between y 30 and -10.
    EXPECT_EQ(LightBetween(DrawAndRead(), 30, -10).lit, 0);
}

}  // namespace
