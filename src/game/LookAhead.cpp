// The look-ahead of the strong computer players: before it commits a piece, the
// computer tries the dives it could make in copies of the match and takes the one
// that came out best. What it chooses depends only on the match as it was when the
// piece came, so a match against it replays exactly, on any thread.
#include "game/GameLocal.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The highest blocks of the piece's colour tried by strength 4; 5 tries twice as many.
constexpr size_t CandidatesTried = 4;
// Each way is followed this long after the choice is due: past the moment a piece still
// in hand is let go by itself, when the garbage owed comes.
constexpr uint32_t TrialFrames = AutoNextFrames - LookAheadFrames + 10;
constexpr float FullFieldPenalty = 1000.0f;

struct LookAheadJob {
    MatchCopy copy;  // the match as the piece came
    int32_t player = 0;
    uint8_t strength = 0;
    std::vector<uintptr_t> candidates;  // offsets of the target blocks in the world's arena
};

// What a trial left behind, against what it started from.
struct Outcome {
    int32_t cleared = 0;   // blocks the player's clears and blasts took, its own piece's included
    int32_t removed = 0;   // coloured blocks gone from the player's side, the piece aside
    int32_t balance = 0;   // grey blocks the player sends less those it owes, the running chain's included
    int32_t grey = 0;      // grey blocks that came into the player's field, less those broken
    float fill = 0.0f;     // the player's field afterwards
    bool full = false;
};

// What a side holds, the piece in hand aside.
struct SideCount {
    int32_t coloured = 0;
    int32_t grey = 0;
    uint32_t frame = 0;     // when counted
    uint32_t chain = 0;     // the running chain's cleared blocks then
};

uintptr_t OffsetOf(const Game& game, const b2Body* body)
{
    return reinterpret_cast<uintptr_t>(body) - reinterpret_cast<uintptr_t>(game.world.arena);
}

bool IsTarget(const Game& game, int32_t player, const b2Body* block)
{
    const b2Body* piece = game.currentPiece[player];
    return block != piece && !IsOutOfPlay(block) && ColourOf(KindOf(block)) == ColourOf(KindOf(piece)) &&
           SideOf(game, block) == player;
}

// The highest blocks of the piece's colour on the player's side, highest first (the
// order of blocks breaks ties).
std::vector<uintptr_t> Candidates(const Game& game, int32_t player, size_t count)
{
    std::vector<const b2Body*> targets;
    for (const b2Body* block : game.blocks) {
        if (IsTarget(game, player, block))
            targets.push_back(block);
    }
    std::stable_sort(targets.begin(), targets.end(), [](const b2Body* a, const b2Body* b) {
        return a->GetPosition().y > b->GetPosition().y;
    });
    targets.resize(std::min(targets.size(), count));
    std::vector<uintptr_t> offsets;
    for (const b2Body* target : targets)
        offsets.push_back(OffsetOf(game, target));
    return offsets;
}

SideCount CountSide(const Game& game, int32_t player)
{
    SideCount count;
    count.frame = game.frame;
    count.chain = game.chainCleared[player];
    for (const b2Body* block : game.blocks) {
        if (block == game.currentPiece[player] || IsOutOfPlay(block) || SideOf(game, block) != player)
            continue;
        if (ColourOf(KindOf(block)) == GreyKind)
            ++count.grey;
        else
            ++count.coloured;
    }
    return count;
}

// What the player sends less what it owes; a settled chain cancels what is owed, and
// garbage delivered into the field leaves what is owed too.
int32_t BalanceOf(const Game& game, int32_t player)
{
    return game.pendingAttack[player] + static_cast<int32_t>(AttackPreview(game, player)) -
           game.pendingAttack[1 - player];
}

// The trial match: silent, without sparks, the opponent's field emptied and its piece
// held still (its garbage owed still comes when the player lets a piece go).
void PrepareTrial(Game& trial, int32_t player)
{
    const int32_t other = 1 - player;
    trial.cpuControlled[other] = false;
    trial.input.players[other] = PlayerInput{};
    trial.input.events.clear();
    trial.lastNextFrame[other] = trial.frame;  // no piece is dealt to it during a trial
    trial.quitFrame = 0;
    trial.paused = false;
    trial.fragmentSpawns[other].clear();
    WorldScope scope(trial.world);
    for (b2Body* block : trial.blocks) {
        if (block != trial.currentPiece[player] && SideOf(trial, block) == other)
            TakeOutOfPlay(trial, block);
    }
    DropOutOfPlay(trial);
    FlushDoomedBodies(trial);
}

// Runs the trial on for frames, or until a field is full (the match would end there).
void RunTrial(Game& trial, uint32_t frames)
{
    for (uint32_t i = 0; i < frames && !FieldFull(trial); ++i)
        StepRules(trial);
}

Outcome Measure(const Game& trial, int32_t player, SideCount before, int32_t balanceBefore)
{
    const SideCount after = CountSide(trial, player);
    Outcome outcome;
    const bool settled = trial.lastSettleFrame[player] - before.frame - 1 < trial.frame - before.frame;
    outcome.cleared = static_cast<int32_t>(after.chain + (settled ? trial.lastChainSize[player] : 0) - before.chain);
    outcome.removed = before.coloured - after.coloured;
    outcome.grey = after.grey - before.grey;
    outcome.balance = BalanceOf(trial, player) - balanceBefore;
    outcome.fill = trial.fill[player];
    outcome.full = trial.fill[player] >= FillLimit;
    return outcome;
}

// What a trial is worth: what it clears and sends against what it lets into the field
// (garbage delivered counts twice: it no longer waits to be cancelled, and it is in the
// way). Strength 5 sends more gladly the fuller the opponent's field, and keeps its own
// emptier the more garbage it owes.
float ValueOf(const Outcome& outcome, const LookAheadJob& job)
{
    float attackWeight = 30.0f;
    float fillWeight = 1.0f;
    if (job.strength >= MaxCpuStrength) {
        attackWeight *= 1.0f + job.copy.record.fill[1 - job.player] / FillLimit;
        fillWeight += static_cast<float>(job.copy.record.pendingAttack[1 - job.player]) / 32.0f;
    }
    return 10.0f * static_cast<float>(outcome.cleared) + 4.0f * static_cast<float>(outcome.removed) +
           attackWeight * static_cast<float>(outcome.balance - 2 * outcome.grey) - fillWeight * outcome.fill -
           (outcome.full ? FullFieldPenalty : 0.0f);
}

float TryChoice(Game& trial, const MatchCopy& due, const CpuChoice& choice, const LookAheadJob& job)
{
    RestoreMatch(trial, due);
    const SideCount before = CountSide(trial, job.player);
    const int32_t balanceBefore = BalanceOf(trial, job.player);
    trial.cpuPlans[job.player].choice = choice;
    RunTrial(trial, TrialFrames);
    return ValueOf(Measure(trial, job.player, before, balanceBefore), job);
}

// The plain computer's play, then each candidate target each way, from the frame the
// choice is due; the first of the best dives wins if it beats the plain play. In calm
// play the plain play stands untried: the trials cannot see the chains a pile grows
// into, and in duels every calm dive they chose lost more than it won.
CpuChoice RunLookAhead(const LookAheadJob& job)
{
    Game trial;
    trial.plansAhead = false;
    trial.contactListener = std::make_unique<MyContactListener>(trial);
    RestoreMatch(trial, job.copy);
    PrepareTrial(trial, job.player);
    CpuPlan& plan = trial.cpuPlans[job.player];
    plan = CpuPlan{};
    plan.pieceFrame = trial.lastNextFrame[job.player];
    plan.decided = true;  // with no target: the plain computer plays until the choice is due
    while (trial.frame + trial.frameStep - plan.pieceFrame < LookAheadFrames && !FieldFull(trial))
        StepRules(trial);
    MatchCopy due;
    if (trial.currentPiece[job.player] == nullptr || !SaveMatch(trial, due))
        return {};
    CpuChoice best;
    if (!UnderPressure(trial, job.player))
        return best;
    float bestValue = TryChoice(trial, due, best, job);
    for (uintptr_t target : job.candidates) {
        for (int32_t way = 0; way < ApproachCount; ++way) {
            const CpuChoice choice{target, static_cast<Approach>(way)};
            const float value = TryChoice(trial, due, choice, job);
            if (value > bestValue) {
                best = choice;
                bestValue = value;
            }
        }
    }
    return best;
}

}  // namespace

std::shared_future<CpuChoice> StartLookAhead(Game& game, int32_t player)
{
    auto job = std::make_shared<LookAheadJob>();
    job->player = player;
    job->strength = game.cpuStrength[player];
    job->candidates = Candidates(game, player, job->strength >= MaxCpuStrength ? 2 * CandidatesTried : CandidatesTried);
    if (job->candidates.empty() || !SaveMatch(game, job->copy)) {
        std::promise<CpuChoice> none;
        none.set_value(CpuChoice{});
        return none.get_future().share();
    }
    for (CpuPlan& plan : job->copy.record.cpuPlans)
        plan = CpuPlan{};  // a trial chooses nothing ahead, and holds no look-ahead of its own
    PrepareWorldsForThreads();
    return std::async(game.lookAheadLaunch, [job] { return RunLookAhead(*job); }).share();
}

b2Body* TargetOf(const Game& game, int32_t player, const CpuChoice& choice)
{
    if (choice.targetOffset == 0)
        return nullptr;
    for (b2Body* block : game.blocks) {
        if (OffsetOf(game, block) == choice.targetOffset)
            return IsTarget(game, player, block) ? block : nullptr;
    }
    return nullptr;
}
