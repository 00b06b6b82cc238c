// Helpers shared by the match rules of the game folder; not for other folders.
#pragma once

#include "game/Game.h"

// A block taken out of play goes to doomed at once and carries a mark in its
// body's user data, but stays in blocks until DropOutOfPlay: scans that run
// while blocks are being taken out skip marked entries instead of erasing one
// element at a time, so a blast that breaks many blocks stays linear.
void TakeOutOfPlay(Game& game, b2Body* body);
bool IsOutOfPlay(const b2Body* body);
// Removes the marked blocks from blocks, the others keeping their order.
void DropOutOfPlay(Game& game);

// A burst of sparks in the kind's colour at (x, y), for the scene to show.
inline void ReportSparks(Game& game, int32_t kind, float x, float y)
{
    game.report.sparks.push_back({kind, x, y});
}

// r / 32767 for a fresh draw r of the match's stream: both 0 and 1 occur.
double RandomFraction(Game& game);
// A fresh angle from 0 to 2 pi, formed in double precision and stored as single.
float RandomAngle(Game& game);

// The rules of one frame (the steps after the frame's input), in the world's scope.
void StepRules(Game& game);
// A field at the limit: the match ends.
bool FieldFull(const Game& game);

// The plain computer dives only when its field is filling, it owes a big attack or its
// chain runs.
bool UnderPressure(const Game& game, int32_t player);
// The look-ahead of a computer player of strength 4 or 5 for the piece it was just
// dealt: the target and the way there that came out best in copies of the match,
// computed as the Game's lookAheadLaunch says. Ready at once, with no target, when
// there is nothing to try.
std::shared_future<CpuChoice> StartLookAhead(Game& game, int32_t player);
// The body a choice names in this match, or null when it is no longer a block of the
// piece's colour on the player's side.
b2Body* TargetOf(const Game& game, int32_t player, const CpuChoice& choice);
// The computer waits this long after a new piece before it acts on its look-ahead.
constexpr uint32_t LookAheadFrames = 12;

// A fresh physics world with the container; the old world's bodies go with it.
void CreateWorld(Game& game);
// Step 1 of a frame: its input becomes the match's, its events act, and it is recorded.
void TakeFrameInput(Game& game, FrameInput input);
// After every HashInterval recorded frames, the world's hash joins the recording.
void LogWorldHash(Game& game);
// Seeds the match's stream: a new seed, or the scripted start's.
void BeginMatchStream(Game& game);
// What the scripted start carries over, after Init.
void TakeScriptedStart(Game& game);
