// Colour-blind marks: a shape per block colour inside the outline, in the
// outline's colour, so that the four colours differ by more than their hue.
#include <cmath>

#include <glm/gtc/constants.hpp>

#include "play/PlayLocal.h"
#include "render/Render.h"

namespace {

struct MarkPen {
    const glm::mat4& world;
    uint32_t colour;
    float radius;

    // A line between two points of the mark, given as fractions of its radius.
    void Line(float x0, float y0, float x1, float y1) const
    {
        const glm::vec4 a = world * glm::vec4(x0 * radius, y0 * radius, 0.0f, 1.0f);
        const glm::vec4 b = world * glm::vec4(x1 * radius, y1 * radius, 0.0f, 1.0f);
        DrawLine3D(colour, glm::vec3(a), glm::vec3(b));
    }

    // A closed polygon of the given corners on a circle of the given fraction.
    void Polygon(float fraction, int32_t corners) const
    {
        const float step = 2.0f * glm::pi<float>() / static_cast<float>(corners);
        for (int32_t i = 0; i < corners; ++i) {
            const float a = step * static_cast<float>(i);
            const float b = step * static_cast<float>(i + 1);
            Line(fraction * std::cos(a), fraction * std::sin(a), fraction * std::cos(b), fraction * std::sin(b));
        }
    }
};

// Red: a filled dot in the middle.
void Dot(const MarkPen& pen)
{
    pen.Polygon(0.4f, 4);
    pen.Line(-0.4f, 0.0f, 0.4f, 0.0f);
    pen.Line(0.0f, -0.4f, 0.0f, 0.4f);
}

// Green: a bar across.
void Bar(const MarkPen& pen)
{
    pen.Line(-1.0f, 0.0f, 1.0f, 0.0f);
}

// Cyan: a diagonal cross.
void Cross(const MarkPen& pen)
{
    pen.Line(-0.75f, -0.75f, 0.75f, 0.75f);
    pen.Line(-0.75f, 0.75f, 0.75f, -0.75f);
}

// Yellow: a ring.
void Ring(const MarkPen& pen)
{
    pen.Polygon(1.0f, 12);
}

}  // namespace

void DrawColourMark(int32_t colour, const glm::mat4& world, float radius)
{
    static void (*const marks[4])(const MarkPen&) = {Dot, Bar, Cross, Ring};
    if (colour < 1 || colour > 4)
        return;
    marks[colour - 1](MarkPen{world, BlockColours[colour], radius});
}
