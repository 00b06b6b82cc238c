// The lessons: their rows, their goals read from the match, the scene that runs
// them one after another, and lessons.dat.
#include "learn/Learn.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "input/Input.h"
#include "render/Render.h"
#include "base/Base.h"

// The left field runs from x -20 to -3.5 above its floor at y -10; the piece comes
// at x -10, so a block placed there is under it. Blocks stand on the floor at y -9.
const Lesson Lessons[LessonCount] = {
    {"FLY YOUR PIECE",
     {"{LEFT} {RIGHT} {UP} {DOWN} FLY YOUR PIECE", "{NEXT} LETS IT GO: DROP THREE PIECES"},
     LessonGoal::DropPieces, 3, 0, 0, {}},
    {"A CLEAR NEEDS SPEED",
     {"TWO BLOCKS OF ONE COLOUR CLEAR WHEN THEY MEET AT FULL SPEED",
      "HOLD {DOWN} TO FLY INTO THE RED BLOCK: A SLOW TOUCH DOES NOTHING"},
     LessonGoal::ClearBlocks, 2, 1, 1, {{1, -10.0f, -9.0f}}},
    {"BLASTS AND CHAINS",
     {"A CLEAR BY YOUR PIECE BLASTS THE PILE AROUND IT",
      "HOLD {DOWN}: THE BLAST THROWS THE OTHER PAIR TOGETHER FOR A CHAIN OF TWO"},
     LessonGoal::ChainBlocks, 4, 1, 3, {{1, -10.0f, -9.0f}, {2, -7.0f, -9.0f}, {2, -4.5f, -9.0f}}},
    {"GARBAGE",
     {"A CHAIN SENDS GREY BLOCKS TO THE OTHER SIDE",
      "GREY BREAKS ONLY IN A BLAST: HOLD {DOWN} TO BLAST THE GREY ONES"},
     LessonGoal::BreakGrey, 1, 1, 3, {{1, -10.0f, -9.0f}, {GreyKind, -13.0f, -9.0f}, {GreyKind, -7.0f, -9.0f}}},
    {"SPECIAL BLOCKS",
     {"PAINT TURNS GREY BLOCKS ITS COLOUR, A COLOUR BOMB CLEARS ITS COLOUR",
      "HOLD {DOWN} INTO THE PAINT, FLY INTO THE BOMB, WAIT FOR THE TIMED BOMB"},
     LessonGoal::UseSpecials, 3, 1, 5,
     {{1 + PaintFlag, -10.0f, -9.0f}, {GreyKind, -7.0f, -9.0f}, {GreyKind, -5.0f, -9.0f},
      {TimerFlag, -14.0f, -9.0f}, {1 + BombFlag, -18.5f, -9.0f}}},
    {"PRACTICE",
     {"YOUR FIELD: NO GARBAGE, NO RISING FLOOR", "{NEXT} LETS GO, ESCAPE LEAVES"},
     LessonGoal::Practice, 0, 0, 0, {}},
};

namespace {

const char* const LessonsFile = "lessons.dat";
constexpr uint32_t White = 0xFFFFFFFF;
constexpr uint32_t Dimmed = 0x80FFFFFF;
constexpr uint32_t Ticked = 0xFF60FF60;
constexpr int32_t TextWidest = 780;  // the lesson's lines and count, within the window's 800

// The special blocks by their flags, in the order the lesson names what is left.
const struct {
    int64_t flag;
    const char* name;
} Specials[] = {{PaintFlag, "PAINT"}, {BombFlag, "COLOUR BOMB"}, {TimerFlag, "TIMED BOMB"}};

// In both fields, wherever a blast threw them. A special block leaves play when it goes
// off; paint also when a colour bomb of its colour takes it, which counts as its use.
int64_t SpecialsInPlay(const Game& game)
{
    int64_t flags = 0;
    for (const b2Body* block : game.blocks)
        flags |= KindOf(block) & (PaintFlag | BombFlag | TimerFlag);
    return flags;
}

// Of the special blocks gone since the last look, those the player used: a timed bomb
// bursts by itself, paint and a colour bomb count in a chain the player's piece began
// (not in one a timed bomb's burst set off).
int64_t SpecialsUsedNow(const Game& game, int64_t gone)
{
    return game.chainHits[0] > 0 ? gone : gone & TimerFlag;
}

int32_t GreyBlocksOnSide(const Game& game, int32_t side)
{
    int32_t count = 0;
    for (const b2Body* block : game.blocks) {
        if (ColourOf(KindOf(block)) == GreyKind && SideOf(game, block) == side)
            ++count;
    }
    return count;
}

// A piece that went before its time ran out was let go by its player.
void CountDrop(const Game& game, LessonProgress& progress)
{
    // A new piece is told by when it came: Box2D may build it where the one before was.
    const bool newPiece = game.lastNextFrame[0] != progress.lastNextFrame;
    if (newPiece && progress.hadPiece && game.lastNextFrame[0] - progress.lastNextFrame < AutoNextFrames)
        progress.count += 1;
}

// The running chain grows by every block cleared and starts again from 0 when settled.
uint32_t NewlyCleared(const Game& game, const LessonProgress& progress)
{
    const uint32_t now = game.chainCleared[0];
    return now > progress.chainCleared ? now - progress.chainCleared : 0;
}

void DealLessonKinds(const Lesson& lesson, Game& game)
{
    if (lesson.pieceKind == 0)
        return;
    for (int64_t& kind : game.nextKinds[0])
        kind = lesson.pieceKind;
}

void PlaceBlocks(const Lesson& lesson, Game& game)
{
    for (int32_t i = 0; i < lesson.blockCount; ++i)
        PlaceBlock(game, lesson.blocks[i].kind, lesson.blocks[i].x, lesson.blocks[i].y);
}

std::unique_ptr<PlayScene> NewLessonGame(const LessonRunner& runner)
{
    auto game = std::make_unique<PlayScene>();
    if (runner.script) {
        MatchStart start;
        start.mode = LessonMode;
        start.iterations = GameSettings.iterations;
        start.seed = 1;
        game->scriptedStart = start;
        game->scriptedInput = runner.script;
    }
    game->Init(LessonMode);
    game->specialDrops = false;
    // A lesson starts in play: the camera in place, the first piece at the next frame.
    game->frame = PlayStartFrame - game->frameStep;
    game->openingFrame = OpeningFrames;
    return game;
}

// How fast the piece in hand flies, as a share of the speed a clear needs, beside it.
void DrawSpeedGauge(const Game& game)
{
    const b2Body* piece = game.currentPiece[0];
    if (piece == nullptr)
        return;
    const float share = std::min(piece->GetLinearVelocity().Length() / PieceSpeed, 1.0f);
    const ScreenPoint at = WorldToScreen(piece->GetPosition().x, piece->GetPosition().y);
    const int32_t x = static_cast<int32_t>(at.x);
    const int32_t y = static_cast<int32_t>(at.y);
    const std::string text = "SPEED " + std::to_string(static_cast<int32_t>(share * 100.0f)) + "%";
    DrawLabel(SmallFont, text.c_str(), {x + 20, y - 10, x + 160, y + 10}, DT_LEFT, share >= 1.0f ? Ticked : Dimmed);
}

void DrawLessonList(const LessonRunner& runner)
{
    const std::vector<LessonListRow> rows = LessonList(runner);
    for (int32_t i = 0; i < static_cast<int32_t>(rows.size()); ++i) {
        const LessonListRow& row = rows[i];
        const std::string text = std::string(row.ticked ? "+ " : "  ") + row.title;
        const uint32_t colour = row.current ? White : (row.ticked ? Ticked : Dimmed);
        DrawLabel(SmallFont, text.c_str(), {560, 40 + 20 * i, 795, 60 + 20 * i}, DT_LEFT, colour);
    }
}

void DrawLessonTexts(const LessonRunner& runner)
{
    const Lesson& lesson = Lessons[runner.lesson];
    DrawLabel(MiddleFont, lesson.title, {0, 415, 800, 450}, DT_CENTER, White);  // the fill figures hold the top
    // Long key names or a large font squeeze a line rather than cut it at the window's edges.
    for (int32_t i = 0; i < 2; ++i)
        DrawCondensedLabel(SmallFont, LessonLine(lesson.lines[i]).c_str(), {0, 455 + 22 * i, 800, 477 + 22 * i},
                           DT_CENTER, White, TextWidest);
    DrawCondensedLabel(MiddleFont, ProgressText(lesson, runner.progress).c_str(), {0, 502, 800, 537}, DT_CENTER, White,
                       TextWidest);
    DrawLabel(SmallFont, "R: START AGAIN    ESCAPE: MENU", {0, 543, 800, 566}, DT_CENTER, Dimmed);
    DrawLessonList(runner);
    DrawSpeedGauge(*runner.game);
    if (runner.doneFrame != 0)
        DrawLabel(LargeFont, "WELL DONE", {0, 250, 800, 300}, DT_CENTER, Ticked);
}

// R starts the lesson again, once a press, whatever the bindings: in a lesson it is a
// command key, as F1, F2 and M are in a match.
bool IsRestartKey(uintptr_t wParam, intptr_t lParam)
{
    return wParam == 'R' && !IsJoystickKey(lParam) && (lParam & KeyRepeatFlag) == 0;
}

}  // namespace

std::string LessonLine(const char* line)
{
    std::string text = line;
    for (int32_t action = 0; action < ActionCount; ++action) {
        const std::string word = std::string("{") + ActionWords[action] + "}";
        const std::string key = KeyText(GameSettings.keyCodes[0][action]);
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + key.size()))
            text.replace(at, word.size(), key);
    }
    return text;
}

void FollowProgress(const Lesson& lesson, const Game& game, LessonProgress& progress)
{
    const uint32_t cleared = NewlyCleared(game, progress);
    const int32_t grey = GreyBlocksOnSide(game, 0);
    const int64_t specials = SpecialsInPlay(game);
    switch (lesson.goal) {
    case LessonGoal::DropPieces:
        CountDrop(game, progress);
        break;
    case LessonGoal::ClearBlocks:
        progress.count += static_cast<int32_t>(cleared);
        break;
    case LessonGoal::ChainBlocks:
        progress.count = std::max(progress.count, static_cast<int32_t>(game.chainCleared[0]));
        break;
    case LessonGoal::BreakGrey:
        progress.count += std::max(progress.greyBlocks - grey, 0);
        break;
    case LessonGoal::UseSpecials:
        progress.specialsUsed |= SpecialsUsedNow(game, progress.specialsInPlay & ~specials);
        progress.count = 0;
        for (const auto& special : Specials)
            progress.count += (progress.specialsUsed & special.flag) != 0 ? 1 : 0;
        break;
    case LessonGoal::Practice:
        break;
    }
    progress.hadPiece = game.currentPiece[0] != nullptr;
    progress.lastNextFrame = game.lastNextFrame[0];
    progress.chainCleared = game.chainCleared[0];
    progress.greyBlocks = grey;
    progress.specialsInPlay = specials;
}

bool GoalReached(const Lesson& lesson, const LessonProgress& progress)
{
    return lesson.goal != LessonGoal::Practice && progress.count >= lesson.target;
}

std::string ProgressText(const Lesson& lesson, const LessonProgress& progress)
{
    if (lesson.goal == LessonGoal::Practice)
        return "";
    std::string text = std::to_string(std::min(progress.count, lesson.target)) + " / " + std::to_string(lesson.target);
    if (lesson.goal != LessonGoal::UseSpecials)
        return text;
    const char* separator = ": ";
    for (const auto& special : Specials) {
        if ((progress.specialsUsed & special.flag) == 0) {
            text = text + separator + special.name;
            separator = ", ";
        }
    }
    return text;
}

void StartLesson(LessonRunner& runner, int32_t lesson)
{
    runner.lesson = lesson;
    runner.doneFrame = 0;
    runner.game.reset();  // the old match and its world go before the new one's
    runner.game = NewLessonGame(runner);
    PlaceBlocks(Lessons[lesson], *runner.game);
    runner.progress = {};
    runner.progress.greyBlocks = GreyBlocksOnSide(*runner.game, 0);
    runner.progress.specialsInPlay = SpecialsInPlay(*runner.game);
    runner.game->drawOver = [&runner] { DrawLessonTexts(runner); };
}

std::vector<LessonListRow> LessonList(const LessonRunner& runner)
{
    std::vector<LessonListRow> rows;
    for (int32_t i = 0; i < LessonCount; ++i)
        rows.push_back({Lessons[i].title, (runner.finished & 1u << i) != 0, i == runner.lesson});
    return rows;
}

void LessonRunner::Init(int32_t first)
{
    escapeGoesBack = true;
    finished = ReadFinishedLessons();
    StartLesson(*this, first >= 0 && first < LessonCount ? first : 0);
}

void LessonRunner::Update()
{
    const Lesson& row = Lessons[lesson];
    if (doneFrame != 0 && game->frame - doneFrame >= WellDoneFrames) {
        StartLesson(*this, std::min(lesson + 1, LessonCount - 1));
        return;
    }
    DealLessonKinds(row, *game);
    game->Update();
    // A full field ends the match and the rules start a plain one: the lesson starts again instead.
    if (game->frame < PlayStartFrame - game->frameStep) {
        StartLesson(*this, lesson);
        return;
    }
    FollowProgress(row, *game, progress);
    if (doneFrame == 0 && GoalReached(row, progress)) {
        doneFrame = game->frame;
        finished |= 1u << lesson;
        WriteFinishedLessons(finished);  // a lesson not remembered is only ticked again
    }
}

void LessonRunner::Draw()
{
    game->Draw();
}

void LessonRunner::HandleMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const bool back = (wParam == VK_ESCAPE && !IsJoystickKey(lParam)) || IsPadBack(wParam, lParam);
    if (message == WM_KEYDOWN && back) {
        RequestScene(MenuScene, 0);
        return;
    }
    if (message == WM_KEYDOWN && IsRestartKey(wParam, lParam)) {
        StartLesson(*this, lesson);
        return;
    }
    // F1 would start a plain match without the lesson's field.
    if (message == WM_KEYDOWN && wParam == VK_F1)
        return;
    game->HandleMessage(window, message, wParam, lParam);
}

uint32_t ReadFinishedLessons()
{
    return ReadFinishedLessons(ResolvePath(LessonsFile));
}

uint32_t ReadFinishedLessons(const std::string& path)
{
    std::ifstream file(path);
    uint32_t finished = 0;
    if (!(file >> finished))
        return 0;
    return finished & ((1u << LessonCount) - 1);
}

bool WriteFinishedLessons(uint32_t finished)
{
    const std::string text = std::to_string(finished) + "\n";
    return WriteFileWhole(ResolvePath(LessonsFile), text.data(), text.size());
}

bool TakeFirstStartOffer()
{
    if (std::ifstream(ResolvePath(LessonsFile)).is_open())
        return false;
    WriteFinishedLessons(0);
    return true;
}
