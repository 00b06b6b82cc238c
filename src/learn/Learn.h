// HOW TO PLAY: lessons, each a prepared field of a match in the game's own rules
// with one goal, then a practice field; and the offer of them on the first start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/Game.h"
#include "play/Play.h"
#include "base/Base.h"

// What a lesson asks of the player; its progress counts towards the lesson's target.
enum class LessonGoal : int32_t {
    DropPieces,   // pieces let go with NEXT before they would go by themselves
    ClearBlocks,  // blocks cleared on the player's side
    ChainBlocks,  // blocks cleared in one chain
    BreakGrey,    // grey blocks broken on the player's side
    UseSpecials,  // kinds of special block used: paint and colour bomb in the player's chain, a timed bomb's burst
    Practice,     // none: the field is the player's until Escape
};

struct PlacedBlock {
    int64_t kind;
    float x;
    float y;
};

constexpr int32_t MaxPlacedBlocks = 6;

// One row of the lessons. Texts name actions as {LEFT} {RIGHT} {UP} {DOWN} {NEXT},
// which become the keys player 1 has bound to them.
struct Lesson {
    const char* title;
    const char* lines[2];
    LessonGoal goal;
    int32_t target;
    int64_t pieceKind;  // the kind of every piece dealt; 0 for the match's own
    int32_t blockCount;
    PlacedBlock blocks[MaxPlacedBlocks];
};

constexpr int32_t LessonCount = 6;  // the practice field is the last row
extern const Lesson Lessons[LessonCount];

// A lesson's line with the actions' words replaced by player 1's keys.
std::string LessonLine(const char* line);

// How far a lesson's match has come towards its goal, read from the match after each frame.
struct LessonProgress {
    int32_t count = 0;
    bool hadPiece = false;        // a piece was in hand at the last look
    uint32_t lastNextFrame = 0;   // when it came
    uint32_t chainCleared = 0;    // the side's running chain at the last look
    int32_t greyBlocks = 0;       // on the player's side at the last look
    int64_t specialsInPlay = 0;   // the special flags of the blocks in play at the last look
    int64_t specialsUsed = 0;     // ... and of those that have gone since the lesson began
};
void FollowProgress(const Lesson& lesson, const Game& game, LessonProgress& progress);
bool GoalReached(const Lesson& lesson, const LessonProgress& progress);
// The progress as the lesson shows it: "1 / 3", and for the special blocks what is left.
std::string ProgressText(const Lesson& lesson, const LessonProgress& progress);

constexpr uint32_t WellDoneFrames = 120;  // "WELL DONE" shows this long before the next lesson

class LessonRunner : public Scene {
public:
    void Init(int32_t lesson) override;  // the lesson to start with
    void Draw() override;
    void Update() override;
    void HandleMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Set before Init to play lessons by script (tests): every frame's input, as a
    // replay gives it. Unset: the devices.
    std::function<bool(FrameInput& input)> script;
    int32_t lesson = 0;
    std::unique_ptr<PlayScene> game;
    LessonProgress progress;
    uint32_t doneFrame = 0;   // the lesson's frame its goal was reached, 0 before
    uint32_t finished = 0;    // bit per lesson finished, as lessons.dat keeps it
};

// Puts the lesson's prepared field in a fresh match.
void StartLesson(LessonRunner& runner, int32_t lesson);

// The list of the lessons beside the field, from the top.
struct LessonListRow {
    const char* title;
    bool ticked;   // finished, now or on an earlier day
    bool current;  // the lesson in play
};
std::vector<LessonListRow> LessonList(const LessonRunner& runner);

// lessons.dat in the data folder: the lessons finished, and by being there that the
// first start's offer was made.
uint32_t ReadFinishedLessons();
// The same from a file of that form anywhere (the fuzzer's); any bytes give lessons
// that exist, none past the last.
uint32_t ReadFinishedLessons(const std::string& path);
bool WriteFinishedLessons(uint32_t finished);
// True once: on the first start, when lessons.dat is not there yet; it is written then.
bool TakeFirstStartOffer();
