// The Game scene's picture: the field's outlines, special icons, bomb seconds,
// sparks and the piece marks, with the overlays on top.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "play/PlayLocal.h"
#include "render/Render.h"
#include "base/Base.h"

namespace {

constexpr uint32_t White = 0xFFFFFFFF;
constexpr uint32_t Red = 0xFFFF0000;
constexpr uint32_t NoticeColour = 0xFFFF6060;
// A steered piece's mark stands this many inner radii above its centre, plus its own
// reach: past the corners of the piece however it has turned.
constexpr float PieceMarkLift = 1.6f;
constexpr uint32_t Dimmed = 0xC0FFFFFF;
constexpr uint32_t Centred = DT_CENTER | DT_VCENTER;

// A screen square around a play-plane point; each bound is truncated on its own,
// so a square may come out a pixel wider on one side.
RectI RectAround(float x, float y, double half)
{
    const ScreenPoint p = WorldToScreen(x, y);
    return {static_cast<int32_t>(p.x - half), static_cast<int32_t>(p.y - half),
            static_cast<int32_t>(p.x + half), static_cast<int32_t>(p.y + half)};
}

// The middle marker grows with the opening camera move, then reaches past the screen.
void DrawCentreLine(uint32_t frame)
{
    float length = 100.0f;
    if (frame < OpeningFrames)
        length = 30.0f * std::sin(static_cast<float>(frame) / static_cast<float>(OpeningFrames) * glm::pi<float>() * 0.5f);
    DrawLine3D(0x80FFFFFF, {0.0f, -length, 1.0f}, {0.0f, length, 1.0f});
}

// Every icon is a batch of its own, so it lands between the outlines drawn around it.
void DrawIcon(int32_t texture, uint32_t colour, RectI destination, RectI source)
{
    DrawTexture(texture, colour, destination, source);
}

// A bomb whose fuse has not been lit yet carries no number.
void DrawBombSeconds(const PlayScene& game, const b2Body* body, RectI rectangle)
{
    const TimedBomb* bomb = FindBomb(game, body);
    if (!bomb) return;
    const uint32_t seconds = static_cast<uint32_t>(bomb->framesLeft) / FramesPerSecond + 1;
    char text[16];
    std::snprintf(text, sizeof text, "%u", seconds);
    DrawLabel(seconds >= 10 ? SmallFont : MiddleFont, text, rectangle, Centred, seconds < 4 ? Red : White);
}

// Icons sit upright on the body's origin while the outline turns with the body.
void DrawSpecialMark(const PlayScene& game, const b2Body* body, int64_t kind)
{
    const b2Vec2 position = body->GetPosition();
    const RectI icon = RectAround(position.x, position.y, 12.0);
    const int32_t colour = ColourOf(kind);
    if (kind & PaintFlag)
        DrawIcon(game.specialTexture, White, icon, {64 * colour - 64, 64, 64 * colour - 1, 127});
    else if (kind & BombFlag)
        DrawIcon(game.specialTexture, BlockColours[colour], icon, {64, 0, 127, 63});
    else if (kind & TimerFlag)
        DrawBombSeconds(game, body, icon);
}

// The distance from the body's origin to the nearest edge of the polygon.
float InnerRadius(const b2Fixture* fixture)
{
    if (fixture->GetType() != b2Shape::e_polygon) return 0.0f;
    const auto* polygon = static_cast<const b2PolygonShape*>(fixture->GetShape());
    float inner = b2_maxFloat;
    for (int32 i = 0; i < polygon->m_count; ++i)
        inner = std::min(inner, b2Dot(polygon->m_normals[i], polygon->m_vertices[i]));
    return std::max(inner, 0.0f);
}

// On a special block the mark lies over the icon, which is painted in the same
// colour, so a dark patch behind it keeps it readable. Grey, white and the timed
// bomb's seconds carry no mark and get no patch.
void DrawColourMarkOn(const PlayScene& game, const b2Fixture* fixture, const glm::mat4& world, int64_t kind)
{
    const int32_t colour = ColourOf(kind);
    if (colour < 1 || colour > 4) return;
    const float radius = MarkReach * InnerRadius(fixture);
    if (kind >= 0x100) {
        const glm::vec4 at = world[3];  // where the mark stands
        const ScreenPoint centre = WorldToScreen(at.x, at.y);
        const double reach = WorldToScreen(at.x + radius, at.y).x - centre.x;
        DrawIcon(game.maskTexture, 0xC0000000, RectAround(at.x, at.y, reach + 2.0), {0, 0, 1, 1});
    }
    DrawColourMark(colour, world, radius);
}

// A steered piece carries its player's label in the middle, so its colour mark
// stands upright just above the piece, clear of the label; a block's lies inside it.
glm::mat4 ColourMarkPlace(const PlayScene& game, const b2Fixture* fixture, const glm::mat4& world)
{
    const b2Body* body = fixture->GetBody();
    if (body != game.currentPiece[0] && body != game.currentPiece[1]) return world;
    const float inner = InnerRadius(fixture);
    const b2Vec2 position = body->GetPosition();
    const float lift = PieceMarkLift * inner + MarkReach * inner;
    return glm::translate(glm::mat4(1.0f), glm::vec3(position.x, position.y + lift, 0.0f));
}

void DrawBody(const PlayScene& game, b2Body* body)
{
    const glm::mat4 world = BodyWorldMatrix(body);
    for (b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext()) {
        const int64_t kind = static_cast<int64_t>(fixture->GetUserData().pointer);
        DrawShapeOutline(fixture, world, BlockColours[ColourOf(kind)]);
        if (kind >= 0x100) DrawSpecialMark(game, body, kind);
        if (GameSettings.colorMarks) DrawColourMarkOn(game, fixture, ColourMarkPlace(game, fixture, world), kind);
    }
}

void DrawField(const PlayScene& game)
{
    for (b2Body* block : game.blocks) DrawBody(game, block);
    DrawBody(game, game.floorBody);
    DrawBody(game, game.wallBody);
    DrawBody(game, game.dividerBody);
}

// Each spark is drawn where it stands before this frame's move (StepSparks).
void DrawSparks(const PlayScene& game)
{
    for (const Particle& spark : game.particles) {
        const RectI destination = RectAround(spark.position.x, spark.position.y, spark.life * 0.5);
        DrawTexture(game.bubbleTexture, spark.colour, destination, {0, 0, 32, 32});
    }
}

// The computer's pieces are marked too, so a watcher of the demo knows the sides.
void DrawPieceMarks(const PlayScene& game)
{
    for (int32_t p = 0; p < 2; ++p) {
        if (!game.currentPiece[p]) continue;
        const b2Vec2 position = game.currentPiece[p]->GetPosition();
        char text[8];
        std::snprintf(text, sizeof text, "%dP", p + 1);
        DrawLabel(SmallFont, text, RectAround(position.x, position.y, 10.0), Centred, White);
    }
}


// The camera pulls back from the target to 50 units away through the opening, fast at
// first and easing out; before the match's first frame it stays where it was.
void PlaceOpeningCamera(const PlayScene& game)
{
    if (game.openingFrame == 0)
        return;
    const float s =
        std::sin(static_cast<float>(game.openingFrame) / static_cast<float>(OpeningFrames) * 3.1415927f / 2.0f);
    SetPulledBackCamera(s);
}

}  // namespace

void DrawGame(const PlayScene& game, bool pictureShown)
{
    PlaceOpeningCamera(game);
    ClearFrame(0x00000000);
    if (pictureShown) {
        DrawCentreLine(game.frame);
        DrawField(game);
        DrawSparks(game);
        DrawPieceMarks(game);
        DrawOverlays(game);
        if (!game.cornerMark.empty())
            DrawLabel(SmallFont, game.cornerMark.c_str(), {600, 570, 795, 595}, DT_RIGHT, Dimmed);
        const std::string notice = CurrentNotice();
        if (!notice.empty())
            DrawLabel(SmallFont, notice.c_str(), {5, 570, 595, 595}, DT_LEFT, NoticeColour);
        if (game.drawOver)
            game.drawOver();
        EndScene();
    }
    PresentFrame();
}
