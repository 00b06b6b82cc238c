// The Game scene's overlays. The screen splits at x = 400: the left half is
// player 1's, the right half player 2's.
#include <algorithm>
#include <climits>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "play/PlayLocal.h"
#include "render/Render.h"
#include "base/Base.h"

namespace {

constexpr uint32_t White = 0xFFFFFFFF;
constexpr uint32_t Dimmed = 0x80FFFFFF;
constexpr uint32_t Centred = DT_CENTER | DT_VCENTER;
constexpr RectI WholeScreen = {0, 0, 800, 600};
constexpr RectI HalfScreen(int32_t p) { return {400 * p, 5, 400 * p + 400, 600}; }

// A settled chain's count stays up this long after its last clear, fading over the
// last QuietChainFrames of it.
constexpr uint32_t CounterShownFrames = 2 * QuietChainFrames;
// The level and the one-line rule stay up long enough to be read.
constexpr uint32_t LevelBannerFrames = 180;
const char* const LevelHint = "FILL THE RIGHT FIELD TO CLEAR THE LEVEL";

const char* const MenuItems[3] = {"RETURN TO MAIN MENU", "RETRY", "CONTINUE"};

// A line-drawn square in the play plane: bottom edge left to right, right edge up,
// top edge right to left, left edge down.
void DrawBox(float x, float y, float s, uint32_t colour)
{
    DrawLine3D(colour, {x - s, y - s, 0.0f}, {x + s, y - s, 0.0f});
    DrawLine3D(colour, {x + s, y - s, 0.0f}, {x + s, y + s, 0.0f});
    DrawLine3D(colour, {x + s, y + s, 0.0f}, {x - s, y + s, 0.0f});
    DrawLine3D(colour, {x - s, y + s, 0.0f}, {x - s, y - s, 0.0f});
}

void DrawFullScreenDim(const PlayScene& game)
{
    DrawTexture(game.maskTexture, 0x80000000, WholeScreen, {0, 0, 1, 1});
}

// Item 0 is the lowest line and each higher index one line up, so the UP action
// moves the highlight upwards.
void DrawMenuItems(int32_t count, int32_t bottom, int32_t cursor)
{
    for (int32_t i = 0; i < count; ++i) {
        const RectI line = {0, bottom - 30 - 30 * i, 800, bottom - 30 * i};
        DrawLabel(MiddleFont, MenuItems[i], line, Centred, cursor == i ? White : Dimmed);
    }
}

// A settled count stays up until CounterShownFrames after its last clear, e frames
// ago. After a chain that ran its full course it fades over the last QuietChainFrames; after
// one settled early, because its player took a new piece, it fades from full
// strength over all the frames left, with no wrap and no jump.
uint32_t SettledAlpha(const PlayScene& game, int32_t p, uint32_t e)
{
    const uint32_t settled = std::min({game.lastSettleFrame[p] - game.lastClearFrame[p], e, QuietChainFrames});
    return 255 - (e - settled) * 255 / (CounterShownFrames - settled);
}

// The fill percentage of a half, shown once the opening is over. A field whose
// capacity has shrunk below its blocks is full, and reads so.
bool FillText(const PlayScene& game, int32_t p, char (&text)[32])
{
    std::snprintf(text, sizeof text, "%02.2f%%", std::min(game.fill[p], 100.0f));
    return game.frame > OpeningFrames;
}

// The counter stands in the half's outer corner and the percentage in its middle.
// A long count, or a face wider than the one config.ini names (the system's
// substitute for a face it lacks), would run into the percentage, so the count is
// condensed to the room beside it.
int32_t RoomForCounter(const PlayScene& game, int32_t p)
{
    constexpr int32_t Gap = 12;  // pixels kept free: more than any glyph's overhang, and a clear break
    char fill[32];
    if (!FillText(game, p, fill)) return INT32_MAX;
    const int32_t percentageInset = (400 - LabelWidth(MiddleFont, fill)) / 2;
    return percentageInset - 5 - Gap;
}

// A running chain shows its count at full strength. The label is drawn twice so a
// fading count stays readable.
void DrawChainCounter(const PlayScene& game, int32_t p)
{
    uint32_t count = game.chainCleared[p];
    uint32_t alpha = 255;
    if (count == 0) {
        const uint32_t e = game.frame - game.lastClearFrame[p];
        if (e >= CounterShownFrames) return;
        count = static_cast<uint32_t>(game.lastChainSize[p]);
        alpha = SettledAlpha(game, p, e);
    }
    if (count == 0) return;
    const uint32_t colour = alpha << 24 | (count > 20 ? 0xFF0000 : 0xFFFFFF);
    char text[32];
    std::snprintf(text, sizeof text, "%u COMBO!!", count);
    const uint32_t format = p == 0 ? DT_LEFT : DT_RIGHT;
    const int32_t room = RoomForCounter(game, p);
    DrawCondensedLabel(MiddleFont, text, {5, 5, 795, 200}, format, colour, room);
    DrawCondensedLabel(MiddleFont, text, {5, 5, 795, 200}, format, colour, room);
}

// The bar under a running count empties after each clear; when it is gone, the chain ends.
void DrawChainBars(const PlayScene& game)
{
    for (int32_t p = 0; p < 2; ++p) {
        const uint32_t last = game.lastClearFrame[p];
        if (game.chainCleared[p] == 0 || !(last + QuietChainFrames > game.frame)) continue;
        const int32_t w = static_cast<int32_t>((last - game.frame + QuietChainFrames) * 150 / QuietChainFrames);
        const RectI bar = p == 0 ? RectI{5, 40, w, 45} : RectI{795 - w, 40, 795, 45};
        DrawTexture(game.maskTexture, White, bar, {0, 0, 1, 1});
    }
}

void DrawFillPercentages(const PlayScene& game)
{
    for (int32_t p = 0; p < 2; ++p) {
        char text[32];
        if (FillText(game, p, text)) DrawLabel(MiddleFont, text, HalfScreen(p), DT_CENTER, White);
    }
}

// Many owed blocks arrive as large blocks, one per four, and the column shows
// them that way. Returns the y reached, where the next stack goes on.
float DrawAttackStack(float x, float y, int64_t count)
{
    const bool big = count > BigAttackThreshold;
    const float s = big ? 1.0f : 0.5f;
    const int64_t boxes = big ? count / 4 : count;
    for (int64_t i = 0; i < boxes; ++i) {
        y -= 2.0f * (s + 0.1f);
        DrawBox(x, y, s, White);
    }
    return y;
}

// Column p stands beside the opponent's field and shows what p sends: the owed
// attack less what the opponent's running chain will cancel, then, blinking, what
// p's own running chain adds once it has cancelled the opponent's owed attack.
void DrawAttackColumn(const PlayScene& game, int32_t p)
{
    const float x = p == 0 ? 25.0f : -25.0f;
    int64_t solid = int64_t{game.pendingAttack[p]} - AttackPreview(game, 1 - p);
    int64_t live = std::max<int64_t>(0, int64_t{AttackPreview(game, p)} - game.pendingAttack[1 - p]);
    if (solid <= 0) {
        live += solid;
        solid = 0;
    }
    const float y = DrawAttackStack(x, 28.0f, solid);
    if (game.frame % 30 >= 15) DrawAttackStack(x, y, live);
}

// The four coming kinds stand inside the centre pillar, the next one on top.
void DrawNextPieces(const PlayScene& game, int32_t p)
{
    const float x = p == 0 ? -1.75f : 1.75f;
    for (int32_t k = 0; k < 4; ++k) {
        const float y = k == 0 ? 15.0f : 15.0f - 1.7f * k - 2.0f;
        const int32_t colour = ColourOf(game.nextKinds[p][k]);
        DrawBox(x, y, 0.75f, BlockColours[colour]);
        if (GameSettings.colorMarks)
            DrawColourMark(colour, glm::translate(glm::mat4(1.0f), glm::vec3(x, y, 0.0f)), MarkReach * 0.75f);
    }
}

void DrawCountdown(const PlayScene& game)
{
    if (game.frame <= OpeningFrames || game.frame >= PlayStartFrame) return;
    char text[16];
    std::snprintf(text, sizeof text, "%u", (PlayStartFrame - game.frame) / FramesPerSecond + 1);
    DrawLabel(MiddleFont, text, WholeScreen, Centred, White);
}

// Each score line is named in small letters just right of its digits, clear of
// the coming pieces in the centre pillar.
void DrawScoreLabels(const char* digits)
{
    const int32_t line = FontLineHeight(MiddleFont);
    const int32_t left = 500 + LabelWidth(MiddleFont, digits) + 8;
    const char* const labels[2] = {"HIGH SCORE", "SCORE"};
    for (int32_t i = 0; i < 2; ++i)
        DrawLabel(SmallFont, labels[i], {left, 100 + line * i, 800, 100 + line * (i + 1)}, DT_LEFT | DT_VCENTER,
                  Dimmed);
}

// The level and what clears it show as play starts; the record sits above the running score.
void DrawSinglePlayerTexts(const PlayScene& game)
{
    const bool blinkOn = game.frame % 60 < 30;
    char text[64];
    if (game.frame >= PlayStartFrame && game.frame < PlayStartFrame + LevelBannerFrames) {
        std::snprintf(text, sizeof text, "LEVEL %d", game.level);
        DrawLabel(MiddleFont, text, WholeScreen, Centred, White);
        DrawLabel(SmallFont, LevelHint, {0, 250, 800, 278}, Centred, White);
    }
    std::snprintf(text, sizeof text, "%09u\n%09u\n", game.highScore, game.score);
    DrawLabel(MiddleFont, text, {500, 100, 800, 600}, DT_LEFT, White);
    DrawScoreLabels(text);
    if (game.highScore < game.score && blinkOn)
        DrawLabel(LargeFont, "HIGH SCORE!!", {400, 300, 750, 600}, DT_CENTER, White);
}

// Each half is decided on its own fill.
void DrawOutcome(const PlayScene& game)
{
    if (RulesOf(game.mode).fullField == FullField::LevelOrGameOver) {
        if (game.fill[0] >= FillLimit) DrawLabel(LargeFont, "GAME OVER...", WholeScreen, Centred, White);
        return;
    }
    for (int32_t p = 0; p < 2; ++p) {
        const bool lost = game.fill[p] >= FillLimit;
        DrawLabel(LargeFont, lost ? "LOSE..." : "WIN!!", HalfScreen(p), Centred, lost ? 0xFF0000FF : 0xFFFF0000);
    }
}

void DrawResultsScreen(const PlayScene& game)
{
    if (game.gameOverFrame == 0 || !game.resultsShown) return;
    DrawFullScreenDim(game);
    DrawOutcome(game);
    DrawMenuItems(2, 435, game.menuCursor);
}

// The frame counter stands still while paused, so the title blinks by the wall clock.
void DrawPauseScreen(const PlayScene& game)
{
    if (!game.paused) return;
    DrawFullScreenDim(game);
    DrawMenuItems(3, 465, game.menuCursor);
    if (timeGetTime() % 1000 < 500) DrawLabel(LargeFont, "PAUSE", WholeScreen, Centred, White);
}

}  // namespace

void DrawOverlays(const PlayScene& game)
{
    DrawChainCounter(game, 0);
    DrawChainCounter(game, 1);
    DrawChainBars(game);
    DrawFillPercentages(game);
    DrawAttackColumn(game, 0);
    DrawAttackColumn(game, 1);
    for (int32_t p = 0; p < RulesOf(game.mode).playerCount; ++p) DrawNextPieces(game, p);
    DrawCountdown(game);
    if (RulesOf(game.mode).keepsHighScore) DrawSinglePlayerTexts(game);
    DrawResultsScreen(game);
    DrawPauseScreen(game);
}
