// The title menu.
#include "menu/Menu.h"

#include <algorithm>
#include <cmath>

#include "game/Game.h"
#include "input/Input.h"
#include "learn/Learn.h"
#include "render/Render.h"
#include "base/Base.h"
#include "sound/Sound.h"

// The menu frame of the last selection move or strength change; MoveAllowed measures held-key and
// stick repeats from it, so both kinds of move share one throttle.
uint32_t lastMoveFrame = 0;
// Lives outside any Menu, so a menu built later by Init opens on the caption last confirmed,
// unless the first start's offer chooses the lessons entry instead.
int32_t lastChosenEntry = 0;

// Letters of three to seven cells, one empty column between them.
const char* const TitleBitmap[BitmapRows] = {
    "X.....X.XXX.XXX..XXXX.X....X...X.X...X.XXXX",
    "XX...XX..X..X..X.X....X....X...X.XX..X.X...",
    "X.X.X.X..X..X..X.X....X....X...X.X.X.X.X...",
    "X..X..X..X..XXX..XXXX.X....X...X.X..XX.XXXX",
    "X.....X..X..X..X.X....X....X...X.X...X.X...",
    "X.....X.XXX.X..X.XXXX.XXXX..XXX..X...X.XXXX",
};

// Each entry holds a caption bitmap of BitmapRows rows, the action ActOnSelection switches on, and
// the mode a Play entry passes to the game scene; the other actions carry 0. The menu's selection
// indexes this table.
const MenuEntry MenuEntries[MenuEntryCount] = {
    {{
        "...........X...X..XX...XX..XXX............",
        "...........X...X.X..X.X..X.X..X...........",
        "............X.X...X......X.X..X...........",
        "............X.X....XX...X..XXX............",
        ".............X...X..X..X...X..............",
        ".............X....XX..XXXX.X..............",
     },
     MenuAction::Play, VersusMode},
    {{
        "...........X...X..XX...XX..XXX............",
        "...........X...X.X..X.X..X.X..X...........",
        "............X.X..XX...X....X..X...........",
        "............X.X....XX.X....XXX............",
        ".............X...X..X.X..X.X..............",
        ".............X....XX...XX..X..............",
     },
     MenuAction::Play, VersusComputerMode},
    {{
        ".XX..X...X.XXX..X...X.XXX.X...X...X...X...",
        "X..X.X...X.X..X.X...X..X..X...X..X.X..X...",
        "XX...X...X.X..X..X.X...X...X.X..X...X.X...",
        "..XX.X...X.XXX...X.X...X...X.X..XXXXX.X...",
        "X..X.X...X.X..X...X....X....X...X...X.X...",
        ".XX...XXX..X..X...X...XXX...X...X...X.XXXX",
     },
     MenuAction::Play, SurvivalMode},
    {{
        ".......XX..X...X.X....XXX.X...X.XXXX......",
        "......X..X.XX..X.X.....X..XX..X.X.........",
        "......X..X.X.X.X.X.....X..X.X.X.X.........",
        "......X..X.X..XX.X.....X..X..XX.XXXX......",
        "......X..X.X...X.X.....X..X...X.X.........",
        ".......XX..X...X.XXXX.XXX.X...X.XXXX......",
     },
     MenuAction::Online, 0},
    {{
        "....XXX..XXXX.XXX..X.....XX..X.X..XX......",
        "....X..X.X....X..X.X....X..X.X.X.X..X.....",
        "....X..X.X....X..X.X....X..X..X..XX.......",
        "....XXX..XXXX.XXX..X....XXXX..X....XX.....",
        "....X.X..X....X....X....X..X..X..X..X.....",
        "....X..X.XXXX.X....XXXX.X..X..X...XX......",
     },
     MenuAction::Replays, 0},
    {{
        ".X.X..X..X...X..XXX..X...XX..X....X..X.X..",
        ".X.X.X.X.X...X...X..X.X..X.X.X...X.X.X.X..",
        ".XXX.X.X.X...X...X..X.X..X.X.X...X.X..X...",
        ".X.X.X.X.X.X.X...X..X.X..XX..X...XXX..X...",
        ".X.X.X.X.X.X.X...X..X.X..X...X...X.X..X...",
        ".X.X..X...X.X....X...X...X...XXX.X.X..X...",
     },
     MenuAction::Learn, 0},
    {{
        "....XX..XXX..XXXXX.XXX..XX..X...X..XX.....",
        "...X..X.X..X...X....X..X..X.XX..X.X..X....",
        "...X..X.X..X...X....X..X..X.X.X.X.XX......",
        "...X..X.XXX....X....X..X..X.X..XX...XX....",
        "...X..X.X......X....X..X..X.X...X.X..X....",
        "....XX..X......X...XXX..XX..X...X..XX.....",
     },
     MenuAction::Options, 0},
    {{
        "...........XXXX.X..X.XXX.XXXXX............",
        "...........X....X..X..X....X..............",
        "...........X.....XX...X....X..............",
        "...........XXXX..XX...X....X..............",
        "...........X....X..X..X....X..............",
        "...........XXXX.X..X.XXX...X..............",
     },
     MenuAction::Exit, 0},
};

namespace {

// Kinds are stored in each box's fixture user data: BoxKind reads them back so ShatterCaption can
// pick out caption boxes, and Draw turns them into colours.
constexpr int32_t TitleKind = 0;
constexpr int32_t CaptionKind = 5;
constexpr int32_t MovedPieceKind = 6;
constexpr float TitleHalfSize = 0.375f;
constexpr float CaptionHalfSize = 0.25f;
// Pieces appear this far above the box they replace.
constexpr float PieceLift = 3.75f;
// Length of the camera's pull-back; a confirm during it skips to its end instead of choosing.
constexpr uint32_t TitleOpeningFrames = 120;
// After a confirm, alpha falls linearly to 0 over this many frames.
constexpr uint32_t FadeFrames = 120;
// The action waits for the fade and a few dark frames after it.
constexpr uint32_t ActionDelay = 130;
// Frames without any key, click or stick input before the demo starts by itself.
constexpr uint32_t IdleFrames = 600;
constexpr uint32_t MoveInterval = 30;
// One past the last entry, so it is never a real entry's index; ActOnSelection checks for it
// before indexing MenuEntries, and AsksCpuStrength rejects it by range.
constexpr int32_t DemoSelection = MenuEntryCount;
// The push is PushStrength / r² along the offset d: a box 2 units away gets 25 × d, an impulse of
// 50.
constexpr float PushStrength = 100.0f;
// Keeps a push at the click point finite.
constexpr float MinimumPushDistance2 = 0.1f;
// Boxes below this height are destroyed by RemoveFallenBoxes.
constexpr float FallenBelow = -20.0f;
constexpr RectI NoticeRect = {0, 570, 800, 595};
constexpr uint32_t NoticeColour = 0xFFFF6060;

// Every menu box comes from CreateMenuBox with a single fixture, so the first fixture carries its
// kind.
int32_t BoxKind(b2Body* body)
{
    return static_cast<int32_t>(body->GetFixtureList()->GetUserData().pointer);
}

// Each 'X' becomes a static box (density 0): column c sits at x (c + left) × spacing and row r
// goes down from top. For the caption, left −21 and spacing 0.75 put column 21 at x 0.
void BuildBitmap(Menu& menu, const char* const* rows, int32_t columns, int32_t kind, float halfSize,
                 float spacing, float left, float top)
{
    for (int32_t r = 0; r < BitmapRows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            if (rows[r][c] == 'X')
                CreateMenuBox(menu, kind, 0, halfSize, 0, (c + left) * spacing, top - r * spacing);
}

// Replaces every shown caption box by a loose piece of pieceKind thrown away
// from the middle of the screen.
void ShatterCaption(Menu& menu, int32_t pieceKind, b2Vec2 impulse)
{
    // Caption boxes are split off and menu.bodies keeps only the rest, so nothing later reaches a
    // box destroyed below.
    std::vector<b2Body*> caption;
    std::vector<b2Body*> rest;
    for (b2Body* body : menu.bodies)
        (BoxKind(body) == CaptionKind ? caption : rest).push_back(body);
    menu.bodies = rest;
    for (b2Body* box : caption) {
        const b2Vec2 at = box->GetPosition();
        // Density 1 makes the piece dynamic, so it falls and can be pushed.
        b2Body* piece = CreateMenuBox(menu, pieceKind, 1, CaptionHalfSize, 0, at.x, at.y + PieceLift);
        // The x part of the impulse is mirrored for boxes left of the middle, so each half of the
        // caption flies outward.
        const float side = at.x >= 0 ? 1.0f : -1.0f;
        piece->ApplyLinearImpulse(b2Vec2(side * impulse.x, impulse.y), piece->GetPosition(), true);
        // The position was read first; the box is already out of menu.bodies.
        menu.world->DestroyBody(box);
    }
}

// ShowCaption wraps the index, so stepping past either end goes round.
void MoveSelection(Menu& menu, int32_t step)
{
    lastMoveFrame = menu.frame;
    ShowCaption(menu, menu.selection + step);
    PlaySound(false, menu.selectSound);
}

// A press of its own always moves; a held key's repeats and the stick at most
// every MoveInterval frames.
bool MoveAllowed(const Menu& menu, bool repeat)
{
    // Once an entry is confirmed, nothing moves the selection or strength any more.
    return menu.confirmFrame == 0 && (!repeat || menu.frame - lastMoveFrame >= MoveInterval);
}

// Eases the pull-back from 0 to 1 along a quarter sine: frame 60 gives about 0.71, frame 120 gives
// 1. Update calls it only while frame ≤ TitleOpeningFrames.
void PlaceOpeningCamera(uint32_t frame)
{
    const float pullBack = std::sin(frame / float(TitleOpeningFrames) * (b2_pi / 2));
    SetPulledBackCamera(pullBack);
}

void CheckIdleTimeout(Menu& menu)
{
    // Marks the demo as confirmed, so the same fade and ActionDelay run before ActOnSelection
    // starts it.
    if (menu.frame - menu.lastInputFrame >= IdleFrames && menu.confirmFrame == 0) {
        menu.confirmFrame = menu.frame;
        menu.selection = DemoSelection;
    }
}

// Update calls this on every frame past the delay; the demo is tested first because its index has
// no row in MenuEntries.
void ActOnSelection(const Menu& menu)
{
    if (menu.selection == DemoSelection) {
        RequestScene(GameScene, DemoMode);
        return;
    }
    const MenuEntry& entry = MenuEntries[menu.selection];
    switch (entry.action) {
    case MenuAction::Play:
        RequestScene(GameScene, entry.mode);
        break;
    case MenuAction::Learn:
        RequestScene(LessonScene, 0);
        break;
    case MenuAction::Options:
        RequestScene(OptionsScene, 0);
        break;
    case MenuAction::Online:
        RequestScene(OnlineSetupScene, 0);
        break;
    case MenuAction::Replays:
        RequestScene(ReplayBrowserScene, 0);
        break;
    case MenuAction::Exit:
        PostQuitMessage(0);
        break;
    }
}

// fadeFrames is clamped so alpha stops at 0. A moved piece starts at half alpha: 60 frames in it
// has 128 − 60 × 128 / 120 = 64. The colour's RGB is kept and alpha goes into the top byte.
uint32_t FadedColour(uint32_t colour, int32_t kind, uint32_t fadeFrames)
{
    const uint32_t e = std::min(fadeFrames, FadeFrames);
    const float full = kind == MovedPieceKind ? 128.0f : 255.0f;
    const uint32_t alpha = static_cast<uint32_t>(full - e * full / FadeFrames);
    return (colour & 0x00FFFFFF) | alpha << 24;
}

// One key may be bound to several actions across players, so every action is tested separately.
struct KeyActions {
    bool up;
    bool down;
    bool left;
    bool right;
    bool next;
};

// A key counts for an action when any player has it bound to that action.
KeyActions ActionsOfKey(uintptr_t wParam, intptr_t lParam)
{
    auto bound = [&](int32_t action) { return PlayerOfKeyAction(wParam, lParam, action) >= 0; };
    return {bound(UP), bound(DOWN), bound(LEFT), bound(RIGHT), bound(NEXT)};
}

void HandleKeyDown(Menu& menu, uintptr_t wParam, intptr_t lParam)
{
    // Any key down resets the idle count, even one bound to nothing.
    menu.lastInputFrame = menu.frame;
    const KeyActions key = ActionsOfKey(wParam, lParam);
    // Only keyboard keys carry the repeat flag that throttling looks at.
    const bool repeat = !IsJoystickKey(lParam) && (lParam & KeyRepeatFlag) != 0;
    if (key.up) {
        // A blocked move returns at once, so the same press cannot confirm either.
        if (!MoveAllowed(menu, repeat))
            return;
        MoveSelection(menu, -1);
    }
    if (key.down) {
        if (!MoveAllowed(menu, repeat))
            return;
        MoveSelection(menu, +1);
    }
    // Left and right change the strength only on the versus-computer entry and update
    // lastMoveFrame, so they are throttled together with up and down.
    if ((key.left || key.right) && AsksCpuStrength(menu) && MoveAllowed(menu, repeat)) {
        lastMoveFrame = menu.frame;
        ChangeCpuStrength(menu, key.left ? -1 : +1);
    }
    if (key.next)
        ConfirmSelection(menu);
}

// Half-open: the right and bottom edges are outside.
bool InRect(const RectI& rect, int32_t x, int32_t y)
{
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// A left click on the strength line changes the strength; anywhere else it confirms.
void HandleLeftClick(Menu& menu, intptr_t lParam)
{
    // The mouse position comes packed in lParam, x in the low 16 bits and y in the next 16.
    const int32_t x = static_cast<int32_t>(lParam & 0xFFFF);
    const int32_t y = static_cast<int32_t>((lParam >> 16) & 0xFFFF);
    if (!AsksCpuStrength(menu) || !InRect(CpuStrengthRect, x, y)) {
        ConfirmSelection(menu);
        return;
    }
    menu.lastInputFrame = menu.frame;
    // The left half of the strength line lowers the strength and the right half raises it.
    ChangeCpuStrength(menu, x < (CpuStrengthRect.left + CpuStrengthRect.right) / 2 ? -1 : +1);
}

// Blows the loose pieces away from the click, harder the closer they are.
void PushFromClick(Menu& menu, intptr_t lParam)
{
    // A right click counts as input for the idle timeout.
    menu.lastInputFrame = menu.frame;
    const auto x = static_cast<int32_t>(lParam & 0xFFFF);
    const auto y = static_cast<int32_t>((lParam >> 16) & 0xFFFF);
    const b2Vec2 click = ScreenToPlayPlane(x, y);
    for (b2Body* body : menu.bodies) {
        const b2Vec2 d = body->GetPosition() - click;
        // Clamping r² at 0.1 caps the factor at 1000, so a box under the cursor is not thrown
        // without limit.
        const float r2 = std::max(d.LengthSquared(), MinimumPushDistance2);
        body->ApplyLinearImpulse((PushStrength / r2) * d, body->GetPosition(), true);
    }
}

// A held stick repeats the player's up, down, left or right key every frame, as a held
// key repeats; the move interval turns that into one move per half second.
void FollowStick(Menu& menu, uintptr_t joystick, intptr_t stick)
{
    // Sticks of joysticks no player controls, or of players who do not use the axis, are ignored.
    const int32_t player = ControlledPlayer(static_cast<int32_t>(joystick));
    if (player < 0 || !GameSettings.useAxis[player])
        return;
    // Each axis is tested on its own, so a diagonal gives both of its moves in one message.
    if (StickY(stick) > TitleMenuStickThreshold)
        HandleKeyDown(menu, GameSettings.keyCodes[player][DOWN], KeyRepeatFlag);
    if (StickY(stick) < -TitleMenuStickThreshold)
        HandleKeyDown(menu, GameSettings.keyCodes[player][UP], KeyRepeatFlag);
    if (StickX(stick) > TitleMenuStickThreshold)
        HandleKeyDown(menu, GameSettings.keyCodes[player][RIGHT], KeyRepeatFlag);
    if (StickX(stick) < -TitleMenuStickThreshold)
        HandleKeyDown(menu, GameSettings.keyCodes[player][LEFT], KeyRepeatFlag);
}

// The first start's question, under the caption that answers it.
void DrawOffer()
{
    // Key names come from player 1's bindings, matching the keys the menu reacts to.
    const std::string next = KeyText(GameSettings.keyCodes[0][NEXT]);
    const std::string text = "NEW HERE?  " + next + ": HOW TO PLAY   /   " + KeyText(GameSettings.keyCodes[0][UP]) +
                             " " + KeyText(GameSettings.keyCodes[0][DOWN]) + ": PLAY";
    DrawLabel(MiddleFont, text.c_str(), {0, 525, 800, 560}, DT_CENTER, 0xFFFFFFFF);  // under the caption
}

}  // namespace

// Density 0 gives a static box and any other value a dynamic one; damping slows thrown pieces. The
// kind goes into the fixture's user data, and the body joins menu.bodies so Draw, pushes and
// RemoveFallenBoxes reach it.
b2Body* CreateMenuBox(Menu& menu, int32_t kind, float density, float halfSize, float angle, float x, float y)
{
    b2BodyDef bodyDef;
    bodyDef.type = density == 0 ? b2_staticBody : b2_dynamicBody;
    bodyDef.position.Set(x, y);
    bodyDef.linearDamping = 0.9f;
    bodyDef.angularDamping = 0.9f;
    b2Body* body = menu.world->CreateBody(&bodyDef);

    b2PolygonShape box;
    box.SetAsBox(halfSize, halfSize, b2Vec2(0, 0), angle);
    b2FixtureDef fixtureDef;
    fixtureDef.shape = &box;
    fixtureDef.density = density;
    fixtureDef.friction = 0.3f;
    fixtureDef.restitution = 0.3f;
    fixtureDef.userData.pointer = static_cast<uintptr_t>(kind);
    body->CreateFixture(&fixtureDef);

    menu.bodies.push_back(body);
    return body;
}

// The old caption shatters into pieces of MovedPieceKind before the new one is built. Negative
// steps wrap: from 0, a step of −1 gives −1 + MenuEntryCount, the last entry.
void ShowCaption(Menu& menu, int32_t newSelection)
{
    ShatterCaption(menu, MovedPieceKind, b2Vec2(4, 8));
    while (newSelection < 0)
        newSelection += MenuEntryCount;
    menu.selection = newSelection % MenuEntryCount;
    BuildBitmap(menu, MenuEntries[menu.selection].caption, CaptionColumns, CaptionKind, CaptionHalfSize, 0.75f, -21, 0);
}

void ConfirmSelection(Menu& menu)
{
    // The first press during the opening only ends it; setting frame to 119 lets the next Update
    // reach 120 and place the camera fully.
    if (menu.frame < TitleOpeningFrames) {
        menu.frame = TitleOpeningFrames - 1;
        return;
    }
    // A second confirm cuts the wait short: frame becomes confirmFrame + 130, and the next
    // Update's increment makes the gap 131, above ActionDelay, so the action runs.
    if (menu.confirmFrame != 0) {
        menu.frame = menu.confirmFrame + ActionDelay;
        return;
    }
    // The strength is written to the settings file only when it was changed, and only on
    // confirming the versus-computer entry.
    if (AsksCpuStrength(menu) && menu.strengthChanged)
        WriteSettingsFile(ResolvePath("config.ini").c_str(), DisplayConfig, GameSettings);
    PlaySound(false, menu.enterSound);
    // The confirmed caption breaks into pieces that keep the caption's kind, and so its colour.
    ShatterCaption(menu, CaptionKind, b2Vec2(2, 10));
    menu.confirmFrame = menu.frame;
    lastChosenEntry = menu.selection;
}

// False once anything is confirmed and for any selection outside the table, such as the demo.
bool AsksCpuStrength(const Menu& menu)
{
    if (menu.confirmFrame != 0 || menu.selection < 0 || menu.selection >= MenuEntryCount)
        return false;
    const MenuEntry& entry = MenuEntries[menu.selection];
    return entry.action == MenuAction::Play && entry.mode == VersusComputerMode;
}

void ChangeCpuStrength(Menu& menu, int32_t step)
{
    // A step that would leave the allowed range changes nothing and plays no sound.
    const int32_t strength = ValidCpuStrength(GameSettings.cpuStrength) + step;
    if (strength < MinCpuStrength || strength > MaxCpuStrength)
        return;
    GameSettings.cpuStrength = strength;
    menu.strengthChanged = true;
    PlaySound(false, menu.selectSound);
}

std::string CpuStrengthText()
{
    const int32_t strength = ValidCpuStrength(GameSettings.cpuStrength);
    // An arrow is shown only on a side where one more step is possible.
    return "COMPUTER STRENGTH  " + std::string(strength > MinCpuStrength ? "<  " : "   ") +
           std::to_string(strength) + (strength < MaxCpuStrength ? "  >" : "   ") + "    " +
           KeyText(GameSettings.keyCodes[0][LEFT]) + " " + KeyText(GameSettings.keyCodes[0][RIGHT]);
}

// Falls back to entry 0 if no entry leads to the lessons.
int32_t LessonsEntry()
{
    for (int32_t i = 0; i < MenuEntryCount; ++i) {
        if (MenuEntries[i].action == MenuAction::Learn)
            return i;
    }
    return 0;
}

// remove_if applies the predicate exactly once per element, so each fallen body is destroyed once
// and its pointer dropped from menu.bodies in the same pass.
void RemoveFallenBoxes(Menu& menu)
{
    auto fallen = [&menu](b2Body* body) {
        if (body->GetPosition().y >= FallenBelow)
            return false;
        menu.world->DestroyBody(body);
        return true;
    };
    menu.bodies.erase(std::remove_if(menu.bodies.begin(), menu.bodies.end(), fallen), menu.bodies.end());
}

void Menu::Init(int32_t argument)
{
    // A fresh world per Init; sleeping lets boxes at rest drop out of the simulation.
    world = std::make_unique<b2World>(b2Vec2(0, -40));
    world->SetAllowSleeping(true);
    // The title is built only here, as static boxes whose top row sits at y 20.
    BuildBitmap(*this, TitleBitmap, TitleColumns, TitleKind, TitleHalfSize, 1.125f, -21.5f, 20);
    music = LoadSound("Inorganic substance.mp3");
    selectSound = LoadSound("selSnd.wav");
    enterSound = LoadSound("entSnd.wav");
    confirmFrame = 0;
    frame = 0;
    lastInputFrame = 0;
    // TakeFirstStartOffer writes lessons.dat the first time it returns true, so the offer appears
    // only on the first start with this argument.
    offersLessons = argument == MenuOnStart && TakeFirstStartOffer();
    // While the offer shows, the lessons entry is the one selected.
    ShowCaption(*this, offersLessons ? LessonsEntry() : lastChosenEntry);
    Sleep(1);
    PlaySound(true, music);
}

void Menu::Update()
{
    // frame grows before the checks, so the camera is placed on frames 1 to 120.
    frame += 1;
    if (frame <= TitleOpeningFrames)
        PlaceOpeningCamera(frame);
    CheckIdleTimeout(*this);
    // The world steps 1/48 of a second per frame, whatever the real frame rate.
    world->Step(1.0f / 48, StepIterations(GameSettings.iterations), StepIterations(GameSettings.iterations));
    RemoveFallenBoxes(*this);
    // Strictly greater: the action runs from the frame after ActionDelay has fully passed.
    if (confirmFrame != 0 && frame - confirmFrame > ActionDelay)
        ActOnSelection(*this);
}

void Menu::Draw()
{
    ClearFrame(0x00000000);
    for (b2Body* body : bodies) {
        const glm::mat4 m = BodyWorldMatrix(body);
        for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
            // ColourOf maps the stored kind to an index into BlockColours.
            const int32_t kind = ColourOf(static_cast<int64_t>(f->GetUserData().pointer));
            uint32_t colour = BlockColours[kind];
            // After a confirm every box fades, the title included.
            if (confirmFrame != 0)
                colour = FadedColour(colour, kind, frame - confirmFrame);
            DrawShapeOutline(f, m, colour);
        }
    }
    // The offer disappears as soon as any entry is confirmed.
    if (offersLessons && confirmFrame == 0)
        DrawOffer();
    if (AsksCpuStrength(*this))
        DrawLabel(MiddleFont, CpuStrengthText().c_str(), CpuStrengthRect, DT_CENTER | DT_VCENTER, 0xFFFFFFFF);
    DrawLabel(SmallFont, CurrentNotice().c_str(), NoticeRect, DT_CENTER | DT_VCENTER, NoticeColour);
    EndScene();
    PresentFrame();
}

void Menu::HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_KEYDOWN:
        HandleKeyDown(*this, wParam, lParam);
        break;
    case WM_LBUTTONDOWN:
        HandleLeftClick(*this, lParam);
        break;
    case WM_RBUTTONDOWN:
        PushFromClick(*this, lParam);
        break;
    // Stick messages carry the joystick in wParam and the stick's position in lParam.
    case WM_USER:
        FollowStick(*this, wParam, lParam);
        break;
    default:
        break;
    }
}
