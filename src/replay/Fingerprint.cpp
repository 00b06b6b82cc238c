// The physics fingerprint: a short fixed simulation in the manner of a match (a
// walled box, a pile of blocks and triangles falling, blasts pushing them apart)
// and a few values of the maths library, hashed bit for bit. Two builds meet
// online and read each other's replays only when their fingerprints agree, so a
// physics library, C library or compiler setting that rounds otherwise (a
// multiply-add fused on one side only) is found at start-up instead of as a
// divergence thousands of frames into a match.
#include <box2d/box2d.h>

#include <cmath>
#include <cstring>

#include "replay/Replay.h"

namespace {

constexpr int32_t Steps = 240;
constexpr int32_t BlastEvery = 40;
constexpr float StepSeconds = 1.0f / 60.0f;
constexpr int32_t Iterations = 10;

void AddWall(b2Body* body, float hx, float hy, b2Vec2 centre)
{
    b2PolygonShape shape;
    shape.SetAsBox(hx, hy, centre, 0.0f);
    body->CreateFixture(&shape, 0.0f);
}

// Blocks of three sizes and triangles, each turned a little, some thrown.
void AddPile(b2World& world)
{
    for (int32_t i = 0; i < 36; ++i) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position.Set(-8.0f + static_cast<float>(i % 6) * 3.1f, 2.0f + static_cast<float>(i / 6) * 3.3f);
        def.angle = 0.37f * static_cast<float>(i);
        def.angularVelocity = static_cast<float>(i % 5) - 2.0f;
        b2Body* body = world.CreateBody(&def);
        b2FixtureDef fixture;
        b2PolygonShape shape;
        const float half = 0.6f + 0.35f * static_cast<float>(i % 3);
        if (i % 4 == 3) {
            const b2Vec2 corners[3] = {{-half, -half}, {half, -half}, {0.1f * half, half}};
            shape.Set(corners, 3);
        } else {
            shape.SetAsBox(half, half);
        }
        fixture.shape = &shape;
        fixture.density = 1.0f + 0.5f * static_cast<float>(i % 2);
        fixture.friction = 0.4f;
        fixture.restitution = 0.1f;
        body->CreateFixture(&fixture);
    }
}

// A blast as the rules make one: an impulse that fades with distance, reaching
// out along the line from the centre.
void Blast(b2World& world, b2Vec2 centre, float strength, float reach)
{
    for (b2Body* body = world.GetBodyList(); body; body = body->GetNext()) {
        if (body->GetType() != b2_dynamicBody)
            continue;
        const b2Vec2 d = body->GetWorldCenter() - centre;
        const float distance = std::sqrt(d.x * d.x + d.y * d.y) + 0.25f;
        const float power = strength * body->GetMass() * (1.0f - distance / reach);
        if (power > 0.0f)
            body->ApplyLinearImpulse(power / distance * d, body->GetWorldCenter(), true);
    }
}

struct Hash {
    uint64_t value = 1469598103934665603ull;
    template <typename T>
    void Add(T v)
    {
        unsigned char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        for (unsigned char b : bytes)
            value = (value ^ b) * 1099511628211ull;
    }
};

// The maths library's pow as the rules take it (the triangle pieces' size): a C
// library that rounds it otherwise is another physics too. Box2D's rotations
// already bring its sinf and cosf into the simulation.
void AddPowers(Hash& hash)
{
    for (double exponent = -1.0; exponent <= 1.0; exponent += 0.125)
        hash.Add(std::pow(3.0, exponent));
}

}  // namespace

uint64_t PhysicsFingerprint()
{
    b2World world(b2Vec2(0.0f, -40.0f));
    b2BodyDef boxDef;
    b2Body* box = world.CreateBody(&boxDef);
    AddWall(box, 20.0f, 1.0f, b2Vec2(0.0f, -11.0f));
    AddWall(box, 1.0f, 40.0f, b2Vec2(-13.0f, 20.0f));
    AddWall(box, 1.0f, 40.0f, b2Vec2(13.0f, 20.0f));
    AddPile(world);
    Hash hash;
    AddPowers(hash);
    for (int32_t step = 1; step <= Steps; ++step) {
        world.Step(StepSeconds, Iterations, Iterations);
        if (step % BlastEvery == 0)
            Blast(world, b2Vec2(0.3f * static_cast<float>(step % 7) - 1.0f, -8.0f), 30.0f, 14.0f);
    }
    for (const b2Body* body = world.GetBodyList(); body; body = body->GetNext()) {
        hash.Add(body->GetPosition().x);
        hash.Add(body->GetPosition().y);
        hash.Add(body->GetAngle());
        hash.Add(body->GetLinearVelocity().x);
        hash.Add(body->GetLinearVelocity().y);
        hash.Add(body->GetAngularVelocity());
    }
    return hash.value;
}
