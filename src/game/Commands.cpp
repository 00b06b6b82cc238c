// The match's commands: pause, menus, restart, leaving, skipping.
#include "game/GameLocal.h"

namespace {
constexpr uint32_t CursorRepeatMs = 300;

bool MenuOpen(const Game& game)
{
    return game.paused || (game.resultsShown && (game.fill[0] >= FillLimit || game.fill[1] >= FillLimit));
}

// A press of its own always moves; a held key's repeats and the stick at most
// every CursorRepeatMs.
bool CursorMayMove(uint32_t& lastMove, uint32_t now, bool limited)
{
    if (limited && now - lastMove < CursorRepeatMs)
        return false;
    lastMove = now;
    return true;
}

// The pause menu's top entry is CONTINUE, the results menu's RETRY.
void RaiseCursor(Game& game, uint32_t& lastMove, uint32_t now, bool limited)
{
    if (!CursorMayMove(lastMove, now, limited))
        return;
    const int32_t top = game.paused ? ContinueEntry : RetryEntry;
    if (game.menuCursor < top) {
        ++game.menuCursor;
        game.report.sounds.push_back(MatchSound::Select);
    }
}

void LowerCursor(Game& game, uint32_t& lastMove, uint32_t now, bool limited)
{
    if (!CursorMayMove(lastMove, now, limited))
        return;
    if (game.menuCursor > ReturnToMainMenuEntry) {
        --game.menuCursor;
        game.report.sounds.push_back(MatchSound::Select);
    }
}

// A pad's back leaves the pause menu as its "CONTINUE" does; the results menu has no back.
void ContinueFromPause(Game& game)
{
    game.menuCursor = ContinueEntry;
    ConfirmMenuChoice(game);
}

// True when the menu took the key; UP is tried first, then DOWN, then NEXT.
bool WorkMenu(Game& game, const InputEvent& key)
{
    if (key.meaning & MeansUp)
        RaiseCursor(game, game.run.lastKeyMove, key.clock, key.repeat);
    else if (key.meaning & MeansDown)
        LowerCursor(game, game.run.lastKeyMove, key.clock, key.repeat);
    else if (key.meaning & MeansNext)
        ConfirmMenuChoice(game);
    else if ((key.meaning & MeansBack) && game.paused)
        ContinueFromPause(game);
    else
        return false;
    return true;
}

void RestartMatch(Game& game)
{
    StartNewMatch(game);
    game.level = 1;
    game.score = 0;
    NoteMatchStart(game);
}

void StartLeaving(Game& game)
{
    if (game.quitFrame == 0)
        game.quitFrame = game.frame;
}

// The results offer RETRY and RETURN TO MAIN MENU themselves: F2 opens no pause
// menu over them. M comes before NEXT and NEXT before F1 where one key means several.
void OnKey(Game& game, uint8_t meaning)
{
    // The colour marks can be wanted at any moment, over a menu as well.
    if (meaning & MeansMarks) {
        game.report.colourMarksToggled = true;
        return;
    }
    if ((meaning & MeansPause) && !game.resultsShown) {
        game.paused = !game.paused;
        if (game.paused)
            game.menuCursor = ContinueEntry;
    }
    if (game.paused)
        return;
    if (meaning & MeansLeave)
        StartLeaving(game);
    else if (meaning & MeansNext)
        SkipAction(game);
    else if (meaning & MeansRestart)
        RestartMatch(game);
}

// Where the mode says so any key or button leaves; a joystick without a player is ignored otherwise.
void OnKeyDown(Game& game, const InputEvent& key)
{
    if (RulesOf(game.mode).anyKeyLeaves) {
        StartLeaving(game);
        return;
    }
    if (key.fromJoystick && key.player < 0)
        return;
    if (MenuOpen(game) && WorkMenu(game, key))
        return;
    if (!key.fromJoystick)
        OnKey(game, key.meaning);
    else if (key.meaning & MeansNext)
        SkipAction(game);
}

void OnStick(Game& game, const InputEvent& stick)
{
    if (MenuOpen(game)) {
        if (stick.stickY > MatchMenuStickThreshold)
            LowerCursor(game, game.run.lastStickMove, stick.clock, true);
        else if (stick.stickY < -MatchMenuStickThreshold)
            RaiseCursor(game, game.run.lastStickMove, stick.clock, true);
    }
    if (stick.stickSteers)
        SteerByStick(game, stick.player, stick.stickX, stick.stickY);
}
}  // namespace

void ApplyInputEvent(Game& game, const InputEvent& event)
{
    if (event.kind == InputEventKind::Key)
        OnKeyDown(game, event);
    else if (event.kind == InputEventKind::Click)
        SkipAction(game);
    else
        OnStick(game, event);
}

void ConfirmMenuChoice(Game& game)
{
    if (game.quitFrame != 0)
        return;
    if (game.menuCursor == ReturnToMainMenuEntry)
        game.quitFrame = game.frame;
    else if (game.menuCursor == RetryEntry)
        RestartMatch(game);
    game.report.sounds.push_back(MatchSound::Enter);
    game.paused = false;  // CONTINUE, and whatever else was chosen
}

// Ends the opening at once, and cuts the leaving delay short so the next frame leaves.
void SkipAction(Game& game)
{
    if (game.frame < OpeningFrames)
        game.frame = OpeningFrames - game.frameStep;
    if (game.quitFrame != 0)
        game.frame = game.quitFrame + LeavingFrames;
}
