// Special drops, timed bombs and the fragments of broken big grey blocks.
#include "game/GameLocal.h"


namespace {

constexpr int32_t BombFuse = 1140;  // 19 seconds; even, so a double-speed match still hits 0

// Paint or colour bomb of a random colour, a timed bomb, or (for the last draw
// only) a plain uncoloured block.
int64_t DrawSpecialKind(Game& game)
{
    const int32_t option = static_cast<int32_t>(RandomFraction(game) * 3.0);
    if (option >= 2)
        return option == 2 ? TimerFlag : 0;
    const int64_t colour = static_cast<int64_t>(RandomFraction(game) * 4.0 + 1.0);
    return colour + (option == 0 ? PaintFlag : BombFlag);
}

void Explode(Game& game, b2Body* bomb)
{
    const int32_t side = SideOf(game, bomb);
    const b2Vec2 position = bomb->GetPosition();
    game.chainCleared[side] += 1;
    TakeOutOfPlay(game, bomb);
    game.lastClearFrame[side] = game.frame;
    BlastAll(game, position.x, position.y, TimedBombBlast, BlastFalloff, 0);
    ReportSparks(game, 6, position.x, position.y);
    game.report.sounds.push_back(MatchSound::Bang);
}

}  // namespace

// Points are used from the last to the first.
void SpawnGreyFragments(Game& game)
{
    for (std::vector<b2Vec2>& spawns : game.fragmentSpawns) {
        while (!spawns.empty()) {
            const b2Vec2 point = spawns.back();
            CreateBlock(game, {.kind = GreyKind, .at = {point.x, point.y}, .angle = RandomAngle(game)});
            spawns.pop_back();
        }
    }
}

// About once in 596 frames a special block falls onto the divider's top.
void TrySpecialDrop(Game& game)
{
    if (RandomFraction(game) >= 0.0016666667)
        return;
    PlaceBlock(game, DrawSpecialKind(game), 0.0f, 28.0f);
}

b2Body* PlaceBlock(Game& game, int64_t kind, float x, float y)
{
    b2Body* block = CreateBlock(game, {.kind = kind, .at = {x, y}});
    if (kind == TimerFlag)
        game.bombs.push_back({BombFuse, block});
    return block;
}

const TimedBomb* FindBomb(const Game& game, const b2Body* body)
{
    for (const TimedBomb& bomb : game.bombs) {
        if (bomb.body == body)
            return &bomb;
    }
    return nullptr;
}

// The fuse already burns on the frame of the drop.
void BurnBombs(Game& game)
{
    for (TimedBomb& bomb : game.bombs) {
        bomb.framesLeft -= game.frameStep;
        if (bomb.framesLeft == 0)
            Explode(game, bomb.body);
    }
}
