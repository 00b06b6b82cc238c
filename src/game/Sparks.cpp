// Decoration: spark bursts, their flight, and the leave flicker; the Game's frame
// as drawn.
#include "game/GameLocal.h"

#include <algorithm>
#include <cassert>

#include "render/Render.h"

namespace {

// EFFECT_NUM comes from a hand-edited file: a negative value read as unsigned
// must not eat the memory, so bursts and the list have a ceiling.
constexpr uint32_t MaxSparksPerBurst = 1000;
constexpr size_t MaxParticles = 20000;

// Both components between 0.5 and 1.5 in size, towards one of the four diagonals.
// Sparks only decorate: they draw from the decoration stream, never the match's.
glm::vec3 SparkVelocity()
{
    float vx = static_cast<float>(DecorationRand() / 32767.0 + 0.5);
    float vy = static_cast<float>(DecorationRand() / 32767.0 + 0.5);
    if (DecorationRand() % 2 == 0)
        vx = -vx;
    if (DecorationRand() % 2 == 0)
        vy = -vy;
    return glm::vec3(vx, vy, 0.0f);
}

// Gravity and drag per frame, in the spark's own single precision.
void MoveSpark(Particle& spark)
{
    spark.position += spark.velocity;
    spark.velocity *= 0.99f;
    spark.velocity.y -= 0.05f;
}

// The oldest sparks are the nearest to their end anyway.
void MakeRoom(Game& game, size_t count)
{
    std::vector<Particle>& particles = game.particles;
    if (particles.size() + count > MaxParticles)
        particles.erase(particles.begin(), particles.begin() + (particles.size() + count - MaxParticles));
}

}  // namespace

void SpawnSparks(Game& game, int32_t kind, float x, float y)
{
    assert(kind >= 0 && kind < 7);
    if (!game.decorates)
        return;
    const uint32_t count = std::min(GameSettings.effectNum, MaxSparksPerBurst);
    MakeRoom(game, count);
    for (uint32_t i = 0; i < count; ++i) {
        const glm::vec3 velocity = SparkVelocity();
        game.particles.push_back({glm::vec3(x, y, 0.0f), velocity, 20, BlockColours[kind]});
    }
}

// Sparks move once per drawn frame, so they keep flying while the game is paused;
// a spark leaves the list in the frame it was drawn for the last time.
void StepSparks(Game& game)
{
    for (Particle& spark : game.particles) {
        MoveSpark(spark);
        --spark.life;
    }
    auto& sparks = game.particles;
    sparks.erase(std::remove_if(sparks.begin(), sparks.end(), [](const Particle& p) { return p.life == 0; }),
                 sparks.end());
}

// The toggles come faster as leaving goes on; after a second only black is shown.
bool StepLeaveBlink(Game& game)
{
    if (game.quitFrame == 0)
        return true;
    const uint32_t e = game.frame - game.quitFrame;
    if (game.frame > game.blinkFrame + 17 - 15 * e / 60) {
        game.run.blinkVisible = !game.run.blinkVisible;
        game.blinkFrame = game.frame;
    }
    return game.run.blinkVisible && e <= 60;
}

// 1. decoration that decides the frame, 2. the picture, which only reads the game,
// 3. the sparks' move; a black frame of the flicker moves no sparks.
void Game::Draw()
{
    const bool shown = StepLeaveBlink(*this);  // 1.
    DrawGame(*this, shown);                    // 2.
    if (shown)
        StepSparks(*this);                     // 3.
}
