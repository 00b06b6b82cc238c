// Fill levels, the closing sequence of a match and the high score file.
#include "game/GameLocal.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/Base.h"

namespace {

constexpr uint32_t ClosingDelay = 30;  // frames of physics between the end and the closing sequence
// The room is counted as lost two seconds before the finale's floor takes it.
constexpr uint32_t ShrinkStartFrame = FinaleFrame - 120;

// The room left in a field: the single player's left field shrinks from the
// start, the faster the higher the level; the others shrink late in a match.
float ShrinkingCapacity(const Game& game)
{
    double height = FieldHeight;
    if (RulesOf(game.mode).floorRisesByLevel) {
        const auto t = static_cast<uint32_t>(std::sqrt(static_cast<double>(game.level)) * game.frame);
        height -= t * double(FieldHeight) / double(LevelRiseFrames);
    } else if (game.frame > ShrinkStartFrame) {
        height -= (game.frame - ShrinkStartFrame) * double(FieldHeight) / double(FinaleShrinkFrames);
    }
    return static_cast<float>(height * 33.0 * 0.5) - 25.0f;
}

// A big block covers as much as four small ones.
void CountBlocks(const Game& game, uint32_t counts[2])
{
    counts[0] = counts[1] = 0;
    for (const b2Body* block : game.blocks)
        counts[SideOf(game, block)] += SweepRadius(block) > 2.0f ? 4 : 1;
}

// The highest block of each side; a losing side's blocks that are grey already are passed over.
void FindTopBlocks(const Game& game, b2Body* top[2])
{
    float bestY[2] = {-100.0f, -100.0f};
    top[0] = top[1] = nullptr;
    for (b2Body* block : game.blocks) {
        const int32_t side = SideOf(game, block);
        if (game.fill[side] >= FillLimit && KindOf(block) == GreyKind)
            continue;
        const float y = block->GetPosition().y;
        if (y > bestY[side]) {
            bestY[side] = y;
            top[side] = block;
        }
    }
}

// The losing side greys out from the top, the other side empties from the top.
bool CloseOneStep(Game& game)
{
    b2Body* top[2];
    FindTopBlocks(game, top);
    for (int32_t side = 0; side < 2; ++side) {
        if (!top[side])
            continue;
        const b2Vec2 position = top[side]->GetPosition();
        if (game.fill[side] >= FillLimit) {
            SetKind(top[side], GreyKind);
            ReportSparks(game, GreyKind, position.x, position.y);
        } else {
            TakeOutOfPlay(game, top[side]);
            ReportSparks(game, ColourOf(KindOf(top[side])), position.x, position.y);
        }
    }
    DropOutOfPlay(game);
    return top[0] || top[1];
}

void ApplyOutcome(Game& game)
{
    if (!game.resultsShown)
        return;
    const FullField rule = RulesOf(game.mode).fullField;
    if (rule == FullField::LevelOrGameOver && game.fill[0] < FillLimit) {
        ResetMatch(game);  // level cleared; the score carries over
        game.level += 1;
        game.frame = PlayStartFrame - 1;
    } else if (rule == FullField::LevelOrGameOver) {
        if (game.highScore < game.score) {
            if (game.writesHighScore)
                WriteHighScore("score.dat", game.score);
            game.highScore = game.score;  // even when the file cannot be written
        }
    } else if (rule == FullField::NextMatch) {
        StartNewMatch(game);
        NoteMatchStart(game);
    }
}

// "%d" rules: white space, an optional sign, digits up to the first non-digit.
// Any 32-bit reading of the digits is kept; a number past 32 bits means no record.
uint32_t ParseHighScore(FILE* file)
{
    int c = std::fgetc(file);
    while (c != EOF && std::isspace(c))
        c = std::fgetc(file);
    const bool negative = c == '-';
    if (c == '-' || c == '+')
        c = std::fgetc(file);
    if (c == EOF || !std::isdigit(c))
        return 0;
    const uint64_t tooBig = 0x100000000ull;
    uint64_t value = 0;
    for (; c != EOF && std::isdigit(c); c = std::fgetc(file)) {
        if (value <= tooBig)
            value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (negative)
        return value <= 0x80000000ull ? static_cast<uint32_t>(0 - value) : 0;
    return value < tooBig ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

void UpdateFill(Game& game)
{
    const float shrinking = ShrinkingCapacity(game);
    // The right field of a lone player only takes garbage and keeps its room.
    const float capacity[2] = {shrinking, RulesOf(game.mode).playerCount == 1 ? LoneRightFieldCapacity : shrinking};
    uint32_t counts[2];
    CountBlocks(game, counts);
    for (int32_t side = 0; side < 2; ++side)
        game.fill[side] = static_cast<float>(counts[side]) * 4.0f / capacity[side] * 100.0f;
}

void StepMatchEnd(Game& game)
{
    if (game.gameOverFrame == 0)
        game.gameOverFrame = game.frame;
    if (game.frame - game.gameOverFrame < ClosingDelay)
        return;
    if (CloseOneStep(game)) {
        game.report.sounds.push_back(MatchSound::Bang);
    } else if (!game.resultsShown) {
        game.resultsShown = true;
        game.menuCursor = RetryEntry;
    }
    ApplyOutcome(game);
}

uint32_t ReadHighScore(const char* path)
{
    FILE* file = std::fopen(ResolvePath(path).c_str(), "r");
    if (!file)
        return 0;
    const uint32_t score = ParseHighScore(file);
    std::fclose(file);
    return score;
}

// The new record goes to a file of its own first, so the old one is replaced
// whole or not at all.
bool WriteHighScore(const char* path, uint32_t score)
{
    const std::string text = std::to_string(static_cast<int32_t>(score));  // as "%d" wrote it
    return WriteFileWhole(ResolvePath(path), text.data(), text.size());
}
