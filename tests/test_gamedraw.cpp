// The Game scene's picture, rendered into real frames and read back. Most checks
// compare a region of the Game's frame with a reference frame drawn from the
// expected primitives alone: the label, icon or boxes that should be there, at the
// expected place, in the expected colour.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>

#include "game/Game.h"
#include "play/Play.h"
#include "render/Render.h"
#include "shell/Shell.h"

extern bool FramePacing;

namespace {

// The frame size shared by the hidden window, the read-back buffer and every pixel index; PixelAt
// assumes each image is exactly Width by Height by four bytes.
constexpr int32_t Width = 800;
constexpr int32_t Height = 600;
// Colours are packed with alpha in the top byte, as the fade check builds its label colour with
// alpha << 24 | 0xFFFFFF, so this is opaque white.
constexpr uint32_t White = 0xFFFFFFFF;
// Centres a label both across and down its rectangle; most labels and icons here are placed this
// way.
constexpr uint32_t Centred = DT_CENTER | DT_VCENTER;

using Image = std::vector<uint8_t>;

// Ids of the three textures the suite loads once; -1 marks an id that was never set, and SetUp
// asserts each one is at least 0.
struct Textures {
    int32_t bubble = -1;
    int32_t special = -1;
    int32_t mask = -1;
};
// Filled once by the environment and then read by every fixture, reference drawing and the Init
// check, so all of them share the same ids.
Textures LoadedTextures;

// One hidden window and GL context for the whole suite, as the game has.
class GraphicsEnvironment : public ::testing::Environment {
public:
    // The order matters: the video driver is chosen through the environment before SDL_Init reads
    // it, and the GL attributes are set before the window is created, since SDL applies them when
    // the window and its context are made. Graphics start only once the window exists, and fonts
    // and textures load only after that.
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        // Same size as Width and Height, so a read of the back buffer fills an Image exactly.
        MainWindow = SDL_CreateWindow("MIRELUNE", 0, 0, Width, Height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(MainWindow, nullptr) << SDL_GetError();
        ASSERT_TRUE(InitGraphics(true));
        // Cleared before any frame is drawn.
        FramePacing = false;
        GameSettings = DefaultGameSettings();
        // The camera sits 50 units in front of the point (0, 10, 0) and looks at it, so that world
        // point lands at the screen centre (400, 300); the spark and countdown checks rely on
        // this.
        SetViewCamera({0, 10, -50}, {0, 10, 0}, {0, 1, 0});
        // The Game draws with these three font globals, and the reference drawings use the same
        // ones, so both sides render text the same way.
        MiddleFont = CreateFont("Small Fonts", 32);
        SmallFont = CreateFont("Small Fonts", 16);
        LargeFont = CreateFont("Small Fonts", 40);
        ASSERT_TRUE(MiddleFont && SmallFont && LargeFont);
        LoadRunDirectoryTextures();
    }

private:
    // Loaded by the names the Game asks for, so a Game's Init finds them in the table.
    static void LoadRunDirectoryTextures()
    {
        // LoadTexture finds files by name in the current directory, so the run directory is
        // entered only for the loads and then left; the asserts come after the restore, so a
        // failed load cannot leave later tests in the wrong directory.
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(MIRELUNE_RUN_DIR);
        LoadedTextures = {LoadTexture("bubble.dds"), LoadTexture("special.png"), LoadTexture("mask.bmp")};
        std::filesystem::current_path(previous);
        ASSERT_GE(LoadedTextures.bubble, 0);
        ASSERT_GE(LoadedTextures.special, 0);
        ASSERT_GE(LoadedTextures.mask, 0);
    }
};
// Registered during static initialisation, so its SetUp runs once before the first test; gtest
// takes ownership of the object.
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new GraphicsEnvironment);

// ---------------------------------------------------------------------------
// Reading frames.

Image ReadFrame()
{
    // Four bytes per pixel, rows of Width pixels, Height rows.
    Image rgba(Width * Height * 4);
    // EXPECT rather than ASSERT, since gtest's fatal assertions cannot return from a function that
    // returns a value; a failed read is reported and the buffer still goes back to the caller.
    EXPECT_TRUE(ReadBackBuffer(rgba.data()));
    return rgba;
}

// Nothing here clears or presents around Draw, so the Game's own Draw must bracket the frame; Draw
// also moves game state on (sparks age), which is why tests set the frame number again before each
// call.
Image DrawnFrame(PlayScene& game)
{
    game.Draw();
    return ReadFrame();
}

// A frame holding only what draw puts there, in the game's frame bracket.
Image ReferenceFrame(const std::function<void()>& draw)
{
    // Cleared to black with zero alpha, so any lit pixel in the result came from the draw
    // callback.
    ClearFrame(0x00000000);
    draw();
    EndScene();
    PresentFrame();
    return ReadFrame();
}

// No bounds check: callers keep x in [0, Width) and y in [0, Height), and SeenAround relies on its
// square lying on screen.
const uint8_t* PixelAt(const Image& image, int32_t x, int32_t y)
{
    return &image[(y * Width + x) * 4];
}

// Alpha, the fourth byte, is ignored; a pixel counts by its strongest colour channel.
uint8_t Brightest(const uint8_t* p)
{
    return std::max({p[0], p[1], p[2]});
}

// Regions are half-open, with left and top included and right and bottom excluded, so {398, 0,
// 403, 600} covers five columns; an empty or inverted region yields 0. BrightestIn and BoundingBox
// also use it just to visit every pixel.
template <typename Test>
int32_t CountPixels(RectI region, Test test)
{
    int32_t count = 0;
    for (int32_t y = region.top; y < region.bottom; ++y)
        for (int32_t x = region.left; x < region.right; ++x)
            count += test(x, y) ? 1 : 0;
    return count;
}

// The test is strictly greater than, so the default 24 ignores faint blending; a threshold of 0
// counts any pixel that is not pure black, and 8 is used for the dim centre line.
int32_t LitPixels(const Image& image, RectI region, uint8_t threshold = 24)
{
    return CountPixels(region, [&](int32_t x, int32_t y) { return Brightest(PixelAt(image, x, y)) > threshold; });
}

// A pixel differs only when some colour channel is off by more than 2, which absorbs rounding
// between two renders of the same primitives; alpha is not compared.
int32_t DifferentPixels(const Image& a, const Image& b, RectI region)
{
    return CountPixels(region, [&](int32_t x, int32_t y) {
        const uint8_t* p = PixelAt(a, x, y);
        const uint8_t* q = PixelAt(b, x, y);
        for (int32_t c = 0; c < 3; ++c)
            if (std::abs(p[c] - q[c]) > 2) return true;
        return false;
    });
}

// Returns 0 for an empty region; the callback always returns false because only the running
// maximum matters, not the count.
uint8_t BrightestIn(const Image& image, RectI region)
{
    uint8_t brightest = 0;
    CountPixels(region, [&](int32_t x, int32_t y) {
        brightest = std::max(brightest, Brightest(PixelAt(image, x, y)));
        return false;
    });
    return brightest;
}

// The smallest rectangle holding every pixel that passes the test; empty when none does.
template <typename Test>
RectI BoundingBox(Test test)
{
    // Starts inverted, left at Width and right at 0, so the first passing pixel sets all four
    // edges; if nothing passes the box stays inverted, which callers detect with left < right. For
    // example, a lone pixel at (5, 7) gives {5, 7, 6, 8}.
    RectI box = {Width, Height, 0, 0};
    CountPixels({0, 0, Width, Height}, [&](int32_t x, int32_t y) {
        if (!test(x, y)) return false;
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
        return true;
    });
    return box;
}

// Shared edges count as inside.
bool Inside(RectI inner, RectI outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// The region shows what the reference shows, and the reference shows something.
void ExpectRegionMatches(const Image& frame, const Image& reference, RectI region)
{
    // Without this check, a region the reference leaves empty would pass whenever the Game also
    // drew nothing there.
    EXPECT_GT(LitPixels(reference, region), 0) << "the reference draws nothing here";
    // Up to two stray pixels are tolerated along antialiased edges.
    EXPECT_LE(DifferentPixels(frame, reference, region), 2);
}

// Where two frames differ lies inside what the reference label lights.
void ExpectDifferenceIsLabel(const Image& shown, const Image& hidden, const Image& label)
{
    // Here the three channel differences are summed and must exceed 24, a looser test than
    // DifferentPixels, so faint blending around a label does not stretch the box.
    const RectI changed = BoundingBox([&](int32_t x, int32_t y) {
        const uint8_t* p = PixelAt(shown, x, y);
        const uint8_t* q = PixelAt(hidden, x, y);
        return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 24;
    });
    const RectI lit = BoundingBox([&](int32_t x, int32_t y) { return Brightest(PixelAt(label, x, y)) > 24; });
    // An inverted box would make Inside meaningless, so identical frames stop the check here.
    ASSERT_LT(changed.left, changed.right) << "the two frames are the same";
    ASSERT_LT(lit.left, lit.right);
    // One pixel of slack on each side for antialiasing at the label's edges.
    const RectI grown = {lit.left - 1, lit.top - 1, lit.right + 1, lit.bottom + 1};
    EXPECT_TRUE(Inside(changed, grown)) << changed.left << "," << changed.top << "-" << changed.right << ","
                                        << changed.bottom << " outside " << lit.left << "," << lit.top << "-"
                                        << lit.right << "," << lit.bottom;
}

// The boxes of the overlays, drawn as the overlays draw them.
void ReferenceBox(float x, float y, float s, uint32_t colour)
{
    // Four edges of a square of side 2s, centred on (x, y) in the z = 0 play plane, drawn as line
    // segments in the same way the overlays draw their boxes.
    DrawLine3D(colour, {x - s, y - s, 0}, {x + s, y - s, 0});
    DrawLine3D(colour, {x + s, y - s, 0}, {x + s, y + s, 0});
    DrawLine3D(colour, {x + s, y + s, 0}, {x - s, y + s, 0});
    DrawLine3D(colour, {x - s, y + s, 0}, {x - s, y - s, 0});
}

void ReferenceSprite(int32_t texture, uint32_t colour, RectI destination, RectI source)
{
    DrawTexture(texture, colour, destination, source);
}

// Without a device for the duration of one scope, as a run without graphics has.
struct NoDevice {
    // Toggles the global DeviceReady; the destructor restores true even when a fatal assertion
    // leaves the scope early, and it assumes the device was ready before.
    NoDevice() { DeviceReady = false; }
    ~NoDevice() { DeviceReady = true; }
};

// ---------------------------------------------------------------------------
// A Game with an empty field of its own: the container bodies have no shapes, so
// each test puts into the picture exactly what it looks at.

class GameDrawTest : public ::testing::Test {
protected:
    // Gives each test a fresh world with gravity of 40 downward, fixture-less container bodies
    // that put nothing in the picture, and the shared texture ids that the Game's Init would
    // otherwise set; blinkVisible starts off, and the flicker checks set it themselves.
    void SetUp() override
    {
        NewWorld(game.world, b2Vec2(0.0f, -40.0f));
        game.floorBody = EmptyBody();
        game.wallBody = EmptyBody();
        game.dividerBody = EmptyBody();
        game.bubbleTexture = LoadedTextures.bubble;
        game.specialTexture = LoadedTextures.special;
        game.maskTexture = LoadedTextures.mask;
        game.run.blinkVisible = false;
    }

    // A static body with no fixtures: the Game's pointers are valid but it has no shape to draw.
    b2Body* EmptyBody()
    {
        b2BodyDef definition;
        return game.world->CreateBody(&definition);
    }

    // A dynamic 2 x 2 box (half extents 1) whose kind, flags included such as PaintFlag | 2,
    // travels in the fixture's user-data pointer; it is also appended to game.blocks. At (5, 12)
    // its centre lands on screen at about (472, 271).
    b2Body* AddBlock(int64_t kind, float x, float y)
    {
        b2BodyDef definition;
        definition.type = b2_dynamicBody;
        definition.position.Set(x, y);
        b2Body* body = game.world->CreateBody(&definition);
        b2PolygonShape box;
        box.SetAsBox(1.0f, 1.0f);
        b2FixtureDef fixture;
        fixture.shape = &box;
        fixture.density = 2.0f;
        fixture.userData.pointer = static_cast<uintptr_t>(kind);
        body->CreateFixture(&fixture);
        game.blocks.push_back(body);
        return body;
    }

    // gtest builds a new fixture for each test, so every test starts from an unplayed PlayScene.
    PlayScene game;
};

// ---------------------------------------------------------------------------
// Sparks.

TEST_F(GameDrawTest, SparkIsDrawnAtItsOldPlaceThenMovesWithDragAndGravity)
{
    // Position, velocity, life and colour; at (0, 10, 0) the spark sits at the screen centre, so a
    // 16-pixel sprite covers 392..408 on both axes.
    game.particles.push_back({{0.0f, 10.0f, 0.0f}, {0.5f, 1.0f, 0.25f}, 16, 0xFFFF8000});
    const Image frame = DrawnFrame(game);

    const Image reference = ReferenceFrame(
        [] { ReferenceSprite(LoadedTextures.bubble, 0xFFFF8000, {392, 292, 408, 308}, {0, 0, 32, 32}); });
    ExpectRegionMatches(frame, reference, {388, 288, 412, 312});
    // Equal counts in the wider square and the 16 x 16 one show the reference sprite lights
    // nothing outside its own square.
    EXPECT_EQ(LitPixels(reference, {388, 288, 412, 312}), LitPixels(reference, {392, 292, 408, 308}));

    // One Draw has moved the spark by its old velocity, (0, 10, 0) + (0.5, 1, 0.25) = (0.5, 11,
    // 0.25), then scaled that velocity by 0.99 and taken 0.05 off y, and cut life from 16 to 15.
    ASSERT_EQ(game.particles.size(), 1u);
    const Particle& spark = game.particles[0];
    EXPECT_FLOAT_EQ(spark.position.x, 0.5f);
    EXPECT_FLOAT_EQ(spark.position.y, 11.0f);
    EXPECT_FLOAT_EQ(spark.position.z, 0.25f);
    EXPECT_FLOAT_EQ(spark.velocity.x, 0.5f * 0.99f);
    EXPECT_FLOAT_EQ(spark.velocity.y, 1.0f * 0.99f - 0.05f);
    EXPECT_FLOAT_EQ(spark.velocity.z, 0.25f * 0.99f);
    EXPECT_EQ(spark.life, 15u);
}

TEST_F(GameDrawTest, WithoutDeviceSparksStillAgeAndNothingIsDrawn)
{
    // A first draw with the device leaves a lit frame in the back buffer, and later reads are
    // compared with it.
    game.particles.push_back({{0.0f, 10.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 16, White});
    const Image before = DrawnFrame(game);
    ASSERT_GT(LitPixels(before, {390, 290, 410, 310}), 0);

    const glm::vec3 still(0.0f);
    // The two sparks with life 1 expire and the third drops from 5 to 4; with zero velocity it
    // stays at x 3, which tells it apart from the others.
    game.particles = {{{-5, 5, 0}, still, 1, White}, {{-3, 5, 0}, still, 1, White}, {{3, 5, 0}, still, 5, White}};
    // A block and a late frame number give a full picture something to draw, so an unchanged
    // buffer shows that nothing was drawn.
    AddBlock(1, -10.0f, 5.0f);
    game.frame = 400;
    {
        NoDevice headless;
        game.Draw();
    }
    ASSERT_EQ(game.particles.size(), 1u);
    EXPECT_EQ(game.particles[0].life, 4u);
    EXPECT_FLOAT_EQ(game.particles[0].position.x, 3.0f);
    // ReadFrame reads whatever the buffer still holds; matching the earlier frame means the
    // headless Draw rendered nothing at all.
    EXPECT_EQ(DifferentPixels(ReadFrame(), before, {0, 0, Width, Height}), 0);
}

// ---------------------------------------------------------------------------
// Special blocks: icon or bomb seconds on the body's origin, in a 24 x 24 square.

struct SpecialCase {
    const char* name;
    int64_t kind;
    // Used as the first element of the bomb record pushed for the block.
    int32_t framesLeft;  // a burning bomb record when not negative
    // Draws what should fill the icon square; a null function means the square must stay dark.
    std::function<void()> reference;
};

// gtest prints parameters with this in failure output, so only the case name appears.
void PrintTo(const SpecialCase& special, std::ostream* out) { *out << special.name; }

// Each case gets a fresh GameDrawTest fixture plus its SpecialCase parameter.
class SpecialBlockTest : public GameDrawTest, public ::testing::WithParamInterface<SpecialCase> {};

// A 24 x 24 square centred on (472, 271), where a block placed at world (5, 12) has its origin.
constexpr RectI IconAtFiveTwelve = {460, 259, 484, 283};

TEST_P(SpecialBlockTest, MarkSitsInItsSquare)
{
    const SpecialCase& special = GetParam();
    b2Body* block = AddBlock(special.kind, 5.0f, 12.0f);
    // The record pairs the frames left with the block, so the seconds are drawn at that body's
    // position.
    if (special.framesLeft >= 0) game.bombs.push_back({special.framesLeft, block});
    const Image frame = DrawnFrame(game);
    if (!special.reference) {
        EXPECT_EQ(LitPixels(frame, IconAtFiveTwelve), 0);
        return;
    }
    ExpectRegionMatches(frame, ReferenceFrame(special.reference), IconAtFiveTwelve);
}

// Draws the seconds centred in the icon square with the given font and colour.
void SecondsLabel(const Font* font, const char* text, uint32_t colour)
{
    DrawLabel(font, text, IconAtFiveTwelve, Centred, colour);
}

// The timer cases fit seconds = framesLeft / 60 + 1 with integer division: 1140 shows 20, 540
// shows 10, 539 shows 9, 179 shows 3 and 0 shows 1. Ten and more are small, fewer are in the
// middle font, and 3 and below turn red. Paint and colour-bomb icons come from different cells of
// the special texture.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialBlockTest,
    ::testing::Values(
        SpecialCase{"PaintTakesItsColoursCell", PaintFlag | 2, -1,
                    [] { ReferenceSprite(LoadedTextures.special, White, IconAtFiveTwelve, {64, 64, 127, 127}); }},
        SpecialCase{"ColourBombIsTinted", BombFlag | 3, -1,
                    [] {
                        ReferenceSprite(LoadedTextures.special, BlockColours[3], IconAtFiveTwelve, {64, 0, 127, 63});
                    }},
        SpecialCase{"UnlitTimedBombHasNoNumber", TimerFlag, -1, nullptr},
        SpecialCase{"TwentySecondsSmallWhite", TimerFlag, 1140, [] { SecondsLabel(SmallFont, "20", White); }},
        SpecialCase{"TenSecondsSmallWhite", TimerFlag, 540, [] { SecondsLabel(SmallFont, "10", White); }},
        SpecialCase{"NineSecondsMiddleWhite", TimerFlag, 539, [] { SecondsLabel(MiddleFont, "9", White); }},
        SpecialCase{"ThreeSecondsRed", TimerFlag, 179, [] { SecondsLabel(MiddleFont, "3", 0xFFFF0000); }},
        SpecialCase{"LastSecondRed", TimerFlag, 0, [] { SecondsLabel(MiddleFont, "1", 0xFFFF0000); }}),
    [](const ::testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.name); });

// Pieces at x -10 and 10, y 5, land near (255, 372) and (544, 372); each label is centred in a 20
// x 20 square there.
TEST_F(GameDrawTest, PiecesCarryTheirPlayersMark)
{
    game.currentPiece[0] = AddBlock(1, -10.0f, 5.0f);
    game.currentPiece[1] = AddBlock(2, 10.0f, 5.0f);
    const Image frame = DrawnFrame(game);
    const RectI left = {245, 362, 265, 382};
    const RectI right = {534, 362, 554, 382};
    const Image reference = ReferenceFrame([&] {
        DrawLabel(SmallFont, "1P", left, Centred, White);
        DrawLabel(SmallFont, "2P", right, Centred, White);
    });
    ExpectRegionMatches(frame, reference, left);
    ExpectRegionMatches(frame, reference, right);
}

// ---------------------------------------------------------------------------
// The leave flicker and the centre line.

TEST_F(GameDrawTest, LeaveFlickerSpeedsUpThenStaysBlack)
{
    // Inclusive shown spans of 15, 9, 6 and 4 frames, separated by hidden runs of 12, 8 and 5, so
    // the flicker quickens; from frame 1059 on nothing is shown.
    const std::vector<std::pair<uint32_t, uint32_t>> shown = {{1000, 1014}, {1027, 1035}, {1044, 1049}, {1055, 1058}};
    game.quitFrame = 1000;
    // The flicker is stepped directly for 100 frames with no device, so only StepLeaveBlink's
    // return value is checked, never a picture.
    NoDevice headless;
    for (game.frame = 1000; game.frame < 1100; ++game.frame) {
        const bool expected = std::any_of(shown.begin(), shown.end(), [&](const auto& range) {
            return game.frame >= range.first && game.frame <= range.second;
        });
        EXPECT_EQ(StepLeaveBlink(game), expected) << "frame " << game.frame;
    }
}

// A block makes the unhidden picture non-black, so a black frame is the flicker's doing.
TEST_F(GameDrawTest, LeaveFlickerPresentsBlackFrames)
{
    AddBlock(1, -10.0f, 5.0f);
    game.quitFrame = 1000;
    game.blinkFrame = 1000;
    game.run.blinkVisible = true;
    game.frame = 1014;
    // Frame 1014 is the last of the first shown span, so the picture is still there.
    EXPECT_GT(LitPixels(DrawnFrame(game), {0, 0, Width, Height}), 0);
    game.frame = 1015;
    // A threshold of 0 demands every pixel be pure black; the flip to hidden is also recorded in
    // blinkVisible and blinkFrame.
    EXPECT_EQ(LitPixels(DrawnFrame(game), {0, 0, Width, Height}, 0), 0);
    EXPECT_FALSE(game.run.blinkVisible);
    EXPECT_EQ(game.blinkFrame, 1015u);

    // A second after leaving began the flicker still toggles, but only black is shown.
    game.blinkFrame = 1059;
    // Three frames after the last toggle at 1059 the flag flips back on, yet the frame stays
    // black.
    game.frame = 1062;
    EXPECT_EQ(LitPixels(DrawnFrame(game), {0, 0, Width, Height}, 0), 0);
    EXPECT_TRUE(game.run.blinkVisible);
}

struct CentreLineCase {
    uint32_t frame;
    // Measured up from the screen's centre height, world y 10.
    float length;  // half length in world units; 0 draws nothing
};

// Names each case by its frame in failure output.
void PrintTo(const CentreLineCase& line, std::ostream* out) { *out << "frame " << line.frame; }

class CentreLineTest : public GameDrawTest, public ::testing::WithParamInterface<CentreLineCase> {};

// The line lies at z = 1, one unit behind the play plane, so its top is seen from 51 units.
TEST_P(CentreLineTest, GrowsWithTheOpening)
{
    game.frame = GetParam().frame;
    const Image frame = DrawnFrame(game);
    const RectI column = {398, 0, 403, Height};
    if (GetParam().length == 0.0f) {
        EXPECT_EQ(LitPixels(frame, column, 8), 0);
        return;
    }
    // Half the visible height at 51 units with a half field of view of 0.39269908 radians is about
    // 21.12 world units; the top pixel is 300 less the line's reach above y 10 in those units
    // times 300. For length 21.2132 that is 300 - 11.2132 / 21.12 * 300, about 141; a length of
    // 100 reaches past the top, so 0.
    const double halfHeight = 51.0 * std::tan(0.39269908);
    const double expectedTop = std::max(0.0, 300.0 - (GetParam().length - 10.0) / halfHeight * 300.0);
    int32_t top = 0;
    while (top < Height && LitPixels(frame, {398, top, 403, top + 1}, 8) == 0) ++top;
    EXPECT_NEAR(top, expectedTop, 2.0);
    // The bottom row is lit, so the line reaches down past the screen.
    EXPECT_GT(LitPixels(frame, {398, Height - 1, 403, Height}, 8), 0);
    // The line is half-strength white, as the countdown reference draws it with colour 0x80FFFFFF,
    // so no pixel exceeds 128.
    EXPECT_LE(BrightestIn(frame, column), 128);
}

// The line is absent at frame 0, grows through frames 60 and 119, and has its full length of 100
// from frame 120.
INSTANTIATE_TEST_SUITE_P(OpeningFrames, CentreLineTest,
                         ::testing::Values(CentreLineCase{0, 0.0f}, CentreLineCase{60, 21.2132f},
                                           CentreLineCase{119, 29.9974f}, CentreLineCase{120, 100.0f}));

// ---------------------------------------------------------------------------
// Chain counters and their bars.

struct ComboCase {
    const char* name;
    int32_t player;
    uint32_t running;      // chainCleared
    int32_t settled;       // lastChainSize
    uint32_t sinceClear;   // frames since the last clear
    const char* text;
    // Alpha in the top byte; 0xAA gives a faded red.
    uint32_t colour;
};

void PrintTo(const ComboCase& combo, std::ostream* out) { *out << combo.name; }

class ComboCounterTest : public GameDrawTest, public ::testing::WithParamInterface<ComboCase> {};

// The Game draws the count twice and the reference does too, because two blended passes of
// antialiased text are brighter at the edges than one, so a single reference pass would not match.
TEST_P(ComboCounterTest, CountIsDrawnTwiceInItsColour)
{
    const ComboCase& combo = GetParam();
    game.chainCleared[combo.player] = combo.running;
    game.lastChainSize[combo.player] = combo.settled;
    // Only the distance from the last clear to the current frame matters here.
    game.lastClearFrame[combo.player] = 10;
    game.frame = 10 + combo.sinceClear;
    const Image frame = DrawnFrame(game);
    // Player 0's count sits flush left and player 1's flush right in the same rectangle.
    const uint32_t format = combo.player == 0 ? DT_LEFT : DT_RIGHT;
    const Image reference = ReferenceFrame([&] {
        DrawLabel(MiddleFont, combo.text, {5, 5, 795, 200}, format, combo.colour);
        DrawLabel(MiddleFont, combo.text, {5, 5, 795, 200}, format, combo.colour);
    });
    // Only the top 39 rows are compared, above the chain bars that start at row 40.
    ExpectRegionMatches(frame, reference, {0, 0, Width, 39});
}

// A running count of 20 is white and 21 turns red; a settled count of 25 for player 1, 80 frames
// after its clear, is drawn in faded red.
INSTANTIATE_TEST_SUITE_P(
    Chains, ComboCounterTest,
    ::testing::Values(ComboCase{"TwentyIsWhite", 0, 20, 0, 5, "20 COMBO!!", 0xFFFFFFFF},
                      ComboCase{"TwentyOneIsRed", 0, 21, 0, 5, "21 COMBO!!", 0xFFFF0000},
                      ComboCase{"SettledChainFades", 1, 0, 25, 80, "25 COMBO!!", 0xAAFF0000}),
    [](const ::testing::TestParamInfo<ComboCase>& info) { return std::string(info.param.name); });

// A chain settled 20 frames after its last clear, when its player took a new
// piece, fades from full strength to nothing over the 100 frames left.
TEST_F(GameDrawTest, EarlySettledCounterFadesSmoothlyOverTheFramesLeft)
{
    // Player 0's counter fades from the frame it settled, not from its clear.
    game.lastChainSize[0] = 7;
    game.lastClearFrame[0] = 0;  // in the opening, so that no percentage stands beside it
    game.lastSettleFrame[0] = 20;
    // Player 0's half of the top band, up to the middle.
    const RectI corner = {0, 0, 395, 39};
    // 255 less a hundredth of 255 for each frame since the settling, cut to whole steps.
    const struct {
        uint32_t frame;
        uint32_t alpha;
    } shown[] = {{20, 255}, {21, 253}, {45, 192}, {70, 128}, {95, 64}, {119, 3}};
    for (const auto& s : shown) {
        game.frame = s.frame;
        const Image reference = ReferenceFrame([&s] {
            for (int32_t twice = 0; twice < 2; ++twice)
                DrawLabel(MiddleFont, "7 COMBO!!", {5, 5, 795, 200}, DT_LEFT, s.alpha << 24 | 0xFFFFFF);
        });
        // The tag "e" names the frame being drawn.
        EXPECT_LE(DifferentPixels(DrawnFrame(game), reference, corner), 2) << "e " << s.frame;
    }
    // Starts above any byte value, so the first frame always passes; every frame from 20 to 119
    // must be no brighter than the last and still visible.
    int32_t previous = 256;
    for (uint32_t e = 20; e < 120; ++e) {
        game.frame = e;
        const int32_t brightness = BrightestIn(DrawnFrame(game), corner);
        EXPECT_LE(brightness, previous) << "e " << e;
        EXPECT_GT(brightness, 0) << "e " << e;
        previous = brightness;
    }
}

// Player 1's settled count lives on the right; cleared at frame 0, it is still faintly there at
// 119.
TEST_F(GameDrawTest, SettledCounterIsGoneAfterTwoSeconds)
{
    game.lastChainSize[1] = 25;
    game.lastClearFrame[1] = 0;
    game.frame = 119;
    EXPECT_GT(LitPixels(DrawnFrame(game), {405, 0, Width, 39}, 2), 0);
    game.frame = 120;
    const Image frame = DrawnFrame(game);
    // At frame 120 both corners are pure black.
    EXPECT_EQ(LitPixels(frame, {0, 0, 395, 39}, 0) + LitPixels(frame, {405, 0, Width, 39}, 0), 0);
}

// Both players cleared five at frame 100, and frame 105 is five frames later.
TEST_F(GameDrawTest, ChainBarsShrinkTowardTheScreenEdges)
{
    for (int32_t p = 0; p < 2; ++p) {
        game.chainCleared[p] = 5;
        game.lastClearFrame[p] = 100;
    }
    game.frame = 105;
    const Image frame = DrawnFrame(game);
    const Image reference = ReferenceFrame([] {
        // A single texel of the mask stretched into a bar: the left bar runs from x 5 and the
        // right bar ends at x 795, each anchored at its screen edge.
        DrawTexture(LoadedTextures.mask, White, {5, 40, 137, 45}, {0, 0, 1, 1});
        DrawTexture(LoadedTextures.mask, White, {658, 40, 795, 45}, {0, 0, 1, 1});
    });
    ExpectRegionMatches(frame, reference, {0, 39, 395, 47});
    ExpectRegionMatches(frame, reference, {405, 39, Width, 47});
    // One pixel in from the left bar's edges it is full white, so the bar is drawn opaque.
    EXPECT_EQ(BrightestIn(frame, {6, 41, 136, 44}), 255);
}

// ---------------------------------------------------------------------------
// Fill percentages.

TEST_F(GameDrawTest, FillPercentagesAppearAfterTheOpening)
{
    game.fill[0] = 12.5f;
    game.fill[1] = 33.25f;
    const RectI left = {0, 0, 395, 45};
    const RectI right = {405, 0, Width, 45};
    // Frame 120 is still the opening, so neither corner shows a percentage; from 121 both do.
    game.frame = 120;
    const Image opening = DrawnFrame(game);
    EXPECT_EQ(LitPixels(opening, left) + LitPixels(opening, right), 0);

    game.frame = 121;
    const Image frame = DrawnFrame(game);
    const Image reference = ReferenceFrame([] {
        // Two decimals and a percent sign, so 12.5 reads "12.50%", each centred in its half from y
        // 5.
        DrawLabel(MiddleFont, "12.50%", {0, 5, 400, 600}, DT_CENTER, White);
        DrawLabel(MiddleFont, "33.25%", {400, 5, 800, 600}, DT_CENTER, White);
    });
    ExpectRegionMatches(frame, reference, left);
    ExpectRegionMatches(frame, reference, right);
}

// A left field whose capacity shrank below its blocks (survival) is full, not fuller.
TEST_F(GameDrawTest, AFillPastTheCapacityReadsOneHundredPercent)
{
    const RectI left = {0, 0, 395, 45};
    game.frame = 400;
    // Fills above 100 are clamped, so 124.17 and 100 both read "100.00%", while 84.85 passes
    // through unchanged.
    for (const auto& [fill, text] : {std::pair<float, const char*>{124.17f, "100.00%"}, {100.0f, "100.00%"},
                                     {84.85f, "84.85%"}}) {
        SCOPED_TRACE(text);
        game.fill[0] = fill;
        // A copy the capture can point into for as long as the reference is drawn.
        const std::string shown = text;
        const Image reference =
            ReferenceFrame([&] { DrawLabel(MiddleFont, shown.c_str(), {0, 5, 400, 600}, DT_CENTER, White); });
        ExpectRegionMatches(DrawnFrame(game), reference, left);
    }
}

// The counter stands in its corner beside the percentage and never runs into it,
// whatever the count and the fill. The percentages are drawn alone first; where
// the frame with the counters differs from that is the counters' ink.
TEST_F(GameDrawTest, ChainCounterAndFillPercentageNeverOverlap)
{
    // Bounds the lit ink in the top 39 rows of one half; the halves stop at 398 and start at 403,
    // leaving the centre-line columns to neither side.
    const auto litBox = [](const Image& image, int32_t left, int32_t right) {
        return BoundingBox([&](int32_t x, int32_t y) {
            return x >= left && x < right && y < 39 && Brightest(PixelAt(image, x, y)) > 24;
        });
    };
    // Uses the same summed-channel test as ExpectDifferenceIsLabel, so only ink added by the
    // counters is boxed.
    const auto changedBox = [](const Image& shown, const Image& hidden, int32_t left, int32_t right) {
        return BoundingBox([&](int32_t x, int32_t y) {
            const uint8_t* p = PixelAt(shown, x, y);
            const uint8_t* q = PixelAt(hidden, x, y);
            const int32_t change = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
            return x >= left && x < right && y < 39 && change > 24;
        });
    };
    game.frame = 500;
    // Six fills by nine counts make 54 layouts, from the narrowest count and percentage to the
    // widest; 20 and 21 cross the colour change.
    for (const float fill : {0.0f, 7.76f, 23.93f, 55.55f, 99.99f, 100.0f}) {
        for (const uint32_t count : {1u, 4u, 20u, 21u, 38u, 99u, 100u, 777u, 999u}) {
            SCOPED_TRACE(testing::Message() << count << " COMBO!! beside " << fill);
            game.fill[0] = game.fill[1] = fill;
            // Drawn once with no running chain, so the first frame holds the percentages alone.
            game.chainCleared[0] = game.chainCleared[1] = 0;
            const Image percentages = DrawnFrame(game);
            game.chainCleared[0] = game.chainCleared[1] = count;
            const Image both = DrawnFrame(game);
            const RectI leftFill = litBox(percentages, 0, 398);
            const RectI rightFill = litBox(percentages, 403, Width);
            const RectI leftCount = changedBox(both, percentages, 0, 398);
            const RectI rightCount = changedBox(both, percentages, 403, Width);
            ASSERT_LT(leftFill.left, leftFill.right) << "no percentage on the left";
            ASSERT_LT(rightFill.left, rightFill.right) << "no percentage on the right";
            ASSERT_LT(leftCount.left, leftCount.right);
            ASSERT_LT(rightCount.left, rightCount.right);
            // The left counter must end before the left percentage starts, and the right counter
            // must begin after the right one ends.
            EXPECT_LT(leftCount.right, leftFill.left);
            EXPECT_GT(rightCount.left, rightFill.right);
            // Still in the corners, at full height.
            EXPECT_LE(leftCount.left, 8);
            EXPECT_GE(rightCount.right, 792);
            // At least 20 rows tall, so no layout shrinks the counter to make room.
            EXPECT_GE(leftCount.bottom - leftCount.top, 20);
        }
    }
}

// ---------------------------------------------------------------------------
// Attack columns and next pieces: line boxes in the play plane.

struct Stack {
    // One column of boxes: screen-independent x, the topmost box's centre, the half side and how
    // many boxes stand below it.
    float x;
    float firstCentre;
    float halfSize;
    int32_t boxes;
};

// In the cases, 3 or 32 owed show as that many small boxes and 33 as 8 big ones, four to a big box
// rounded down; a left chain previewing 4 cancels 4 of 40 owed, leaving 36 shown as 9 big boxes.
struct ColumnCase {
    const char* name;
    int32_t pending[2];
    uint32_t leftChainCleared;
    uint32_t leftChainColours;
    uint32_t frame;
    // The columns the reference draws; an empty list means both columns stay dark.
    std::vector<Stack> stacks;
};

void PrintTo(const ColumnCase& column, std::ostream* out) { *out << column.name; }

class AttackColumnTest : public GameDrawTest, public ::testing::WithParamInterface<ColumnCase> {};

// Player 0's owed attack stands at x 25 and lands in the right region; player 1's at x -25 lands
// in the left.
TEST_P(AttackColumnTest, BoxesStandWhereTheyShould)
{
    const ColumnCase& column = GetParam();
    game.pendingAttack[0] = column.pending[0];
    game.pendingAttack[1] = column.pending[1];
    game.chainCleared[0] = column.leftChainCleared;
    // The running chain's previewed boxes depend on both its count and the colours it holds.
    game.chainColours[0] = column.leftChainColours;
    game.lastClearFrame[0] = column.frame;
    // The clear and the drawn frame coincide; in the cases, frame 15 shows the running chain's
    // boxes and 14 hides them.
    game.frame = column.frame;
    const Image frame = DrawnFrame(game);
    const Image reference = ReferenceFrame([&] {
        for (const Stack& stack : column.stacks)
            for (int32_t i = 0; i < stack.boxes; ++i)
                ReferenceBox(stack.x, stack.firstCentre - 2.0f * (stack.halfSize + 0.1f) * i, stack.halfSize, White);
    });
    const RectI right = {730, 47, Width, Height};
    const RectI left = {0, 47, 70, Height};
    for (const RectI region : {left, right}) {
        // Up to four pixels may differ along line edges.
        EXPECT_LE(DifferentPixels(frame, reference, region), 4);
        // Lit in the frame exactly when lit in the reference, so a column expected empty must be
        // dark.
        EXPECT_EQ(LitPixels(frame, region) > 0, LitPixels(reference, region) > 0);
    }
}

// A left chain of 35 with colour 4 in it previews 48; one of 47 without colours previews 4.
INSTANTIATE_TEST_SUITE_P(
    Attacks, AttackColumnTest,
    ::testing::Values(ColumnCase{"OwedAttackAsSmallBoxes", {3, 0}, 0, 0, 15, {{25.0f, 26.8f, 0.5f, 3}}},
                      ColumnCase{"ThirtyTwoOwedStaySmall", {32, 0}, 0, 0, 15, {{25.0f, 26.8f, 0.5f, 32}}},
                      ColumnCase{"ThirtyThreeOwedAreBig", {0, 33}, 0, 0, 15, {{-25.0f, 25.8f, 1.0f, 8}}},
                      ColumnCase{"RunningChainBlinksOnAsBigBoxes",
                                 {3, 0},
                                 35,
                                 1u << 4,
                                 15,
                                 {{25.0f, 26.8f, 0.5f, 3}, {25.0f, 22.2f, 1.0f, 12}}},
                      ColumnCase{"RunningChainBlinksOff", {3, 0}, 35, 1u << 4, 14, {{25.0f, 26.8f, 0.5f, 3}}},
                      ColumnCase{"OpponentsChainCancelsPartOfTheOwed", {0, 40}, 47, 0, 15,
                                 {{-25.0f, 25.8f, 1.0f, 9}}}),
    [](const ::testing::TestParamInfo<ColumnCase>& info) { return std::string(info.param.name); });

TEST_F(GameDrawTest, NextPiecesStandInsideThePillar)
{
    // Eight kinds are copied flat, so nextKinds must be two rows of four.
    const int64_t kinds[2][4] = {{1, 2, 3, 4}, {4, 3, 2, 5}};
    std::copy(&kinds[0][0], &kinds[0][0] + 8, &game.nextKinds[0][0]);
    const RectI pillar = {340, 140, 460, 360};
    for (const GameMode mode : {VersusMode, SurvivalMode}) {
        game.mode = mode;
        const Image frame = DrawnFrame(game);
        const Image reference = ReferenceFrame([&] {
            // Only the mode's players get a column, player 0 at x -1.75 and player 1 at 1.75. The
            // first box is centred at 15 and the rest at 11.3, 9.6 and 7.9, each drawn in its
            // kind's colour.
            for (int32_t p = 0; p < RulesOf(mode).playerCount; ++p)
                for (int32_t k = 0; k < 4; ++k)
                    ReferenceBox(p == 0 ? -1.75f : 1.75f, k == 0 ? 15.0f : 13.0f - 1.7f * k, 0.75f,
                                 BlockColours[kinds[p][k]]);
        });
        ExpectRegionMatches(frame, reference, pillar);
    }
}

// ---------------------------------------------------------------------------
// The countdown: a single digit over the centre line, between the pillar's boxes.

TEST_F(GameDrawTest, CountdownCountsThreeTwoOneBeforePlay)
{
    // Each digit lasts 60 frames: 3 from 121, 2 from 181, 1 from 241 through 299; frame 120 and
    // play from 300 show none.
    const std::vector<std::pair<uint32_t, const char*>> cases = {
        {120, nullptr}, {121, "3"}, {180, "3"}, {181, "2"}, {241, "1"}, {299, "1"}, {300, nullptr}};
    const RectI middle = {388, 270, 412, 330};
    for (const auto& [frameNumber, digit] : cases) {
        game.frame = frameNumber;
        const Image frame = DrawnFrame(game);
        // The digit sits on the half-strength centre line at z 1, so the reference draws that too;
        // the binding is copied so the lambda can use it.
        const Image reference = ReferenceFrame([digit = digit] {
            DrawLine3D(0x80FFFFFF, {0, -100, 1}, {0, 100, 1});
            if (digit) DrawLabel(MiddleFont, digit, {0, 0, 800, 600}, Centred, White);
        });
        EXPECT_LE(DifferentPixels(frame, reference, middle), 2) << "frame " << frameNumber;
    }
}

// ---------------------------------------------------------------------------
// Single-player texts.

class SinglePlayerTest : public GameDrawTest {
protected:
    // Survival at level 3 with the score above the stored record, so the record counts as beaten.
    void SetUp() override
    {
        GameDrawTest::SetUp();
        game.mode = SurvivalMode;
        game.level = 3;
        game.score = 1234;
        game.highScore = 1000;
    }
};

// The record above the running score, each named in small letters right of its digits.
TEST_F(SinglePlayerTest, ScoreLinesShowRecordAboveScoreEachNamed)
{
    // Frame 490 is past the level caption, and the measured rows stay above where the blinking
    // HIGH SCORE!! sits.
    game.frame = 490;
    const RectI lines = {500, 95, Width, 170};
    const Image reference = ReferenceFrame([] {
        // Nine digits with leading zeros, the stored record on the first line and the running
        // score on the second.
        const char* digits = "000001000\n000001234\n";
        DrawLabel(MiddleFont, digits, {500, 100, 800, 600}, DT_LEFT, White);
        // The names start 8 pixels past the digits' width, each centred down one font line beside
        // its row.
        const int32_t left = 500 + LabelWidth(MiddleFont, digits) + 8;
        const int32_t line = FontLineHeight(MiddleFont);
        DrawLabel(SmallFont, "HIGH SCORE", {left, 100, 800, 100 + line}, DT_LEFT | DT_VCENTER, 0x80FFFFFF);
        DrawLabel(SmallFont, "SCORE", {left, 100 + line, 800, 100 + 2 * line}, DT_LEFT | DT_VCENTER, 0x80FFFFFF);
    });
    ExpectRegionMatches(DrawnFrame(game), reference, lines);
    // Ink past x 680 shows the names stand to the right rather than over the digits.
    EXPECT_GT(LitPixels(reference, {680, 95, Width, 170}), 0) << "the names stand right of the digits";
}

// The level and the rule that clears it stay up, steady, for the first three seconds of play.
TEST_F(SinglePlayerTest, LevelAndItsRuleShowForThreeSecondsAtTheStartOfPlay)
{
    // A zero score cannot beat the record, so HIGH SCORE!! stays away and only the level caption
    // changes the picture.
    game.score = 0;
    game.frame = 480;
    const Image hidden = DrawnFrame(game);
    const Image label = ReferenceFrame([] {
        DrawLabel(MiddleFont, "LEVEL 3", {0, 0, 800, 600}, Centred, White);
        DrawLabel(SmallFont, "FILL THE RIGHT FIELD TO CLEAR THE LEVEL", {0, 250, 800, 278}, Centred, White);
    });
    // Play starts at frame 300; these frames cover the 180 frames up to 479, and each must show
    // the caption and nothing else new.
    for (const uint32_t frame : {300u, 330u, 390u, 479u}) {
        SCOPED_TRACE(frame);
        game.frame = frame;
        const Image shown = DrawnFrame(game);
        ExpectDifferenceIsLabel(shown, hidden, label);
        EXPECT_GT(DifferentPixels(shown, hidden, {0, 250, Width, 278}), 0) << "the rule is shown";
    }
    // By frame 540 the caption is gone and the picture matches the one at 480.
    game.frame = 540;
    EXPECT_EQ(DifferentPixels(DrawnFrame(game), hidden, {0, 0, Width, Height}), 0);
}

TEST_F(SinglePlayerTest, HighScoreBlinksWhileBeaten)
{
    const RectI quarter = {405, 295, 750, 350};
    const Image reference =
        ReferenceFrame([] { DrawLabel(LargeFont, "HIGH SCORE!!", {400, 300, 750, 600}, DT_CENTER, White); });
    // Shown at frame 480 and hidden at 510.
    game.frame = 480;
    ExpectRegionMatches(DrawnFrame(game), reference, quarter);
    game.frame = 510;
    EXPECT_EQ(LitPixels(DrawnFrame(game), quarter), 0);
    game.frame = 480;
    // A score equal to the record does not count as beaten.
    game.score = 1000;
    EXPECT_EQ(LitPixels(DrawnFrame(game), quarter), 0);
}

// ---------------------------------------------------------------------------
// Results and pause screens.

class EndScreensTest : public GameDrawTest {
protected:
    void SetUp() override
    {
        GameDrawTest::SetUp();
        // Every end-screen case starts from a finished game at frame 700.
        game.gameOverFrame = 700;
    }

    // The next-piece boxes stand in the middle; the dim halves their brightness.
    static uint8_t MiddleBrightness(const Image& frame) { return BrightestIn(frame, {340, 140, 460, 360}); }
};

TEST_F(EndScreensTest, ResultsDimThePictureAndDecideEachHalf)
{
    // The higher fill loses: the left player at 85 gets LOSE... and the right at 40 gets WIN!!.
    game.fill[0] = 85.0f;
    game.fill[1] = 40.0f;
    // Cursor 1 picks RETRY, drawn white, while the other item is half-strength.
    game.menuCursor = 1;
    const uint8_t undimmed = MiddleBrightness(DrawnFrame(game));
    game.resultsShown = true;
    const Image frame = DrawnFrame(game);
    // Within 3 of half the undimmed peak.
    EXPECT_NEAR(MiddleBrightness(frame), undimmed / 2.0, 3.0);

    const Image reference = ReferenceFrame([] {
        DrawLabel(LargeFont, "LOSE...", {0, 5, 400, 600}, Centred, 0xFF0000FF);
        DrawLabel(LargeFont, "WIN!!", {400, 5, 800, 600}, Centred, 0xFFFF0000);
        DrawLabel(MiddleFont, "RETURN TO MAIN MENU", {0, 405, 800, 435}, Centred, 0x80FFFFFF);
        DrawLabel(MiddleFont, "RETRY", {0, 375, 800, 405}, Centred, White);
    });
    ExpectRegionMatches(frame, reference, {0, 200, 340, 370});
    ExpectRegionMatches(frame, reference, {460, 200, Width, 370});
    ExpectRegionMatches(frame, reference, {0, 370, Width, 440});
}

TEST_F(EndScreensTest, SinglePlayerResultsSayGameOverOnlyForAFullField)
{
    game.mode = SurvivalMode;
    game.resultsShown = true;
    game.fill[0] = 79.0f;
    const Image menuOnly = DrawnFrame(game);
    game.fill[0] = 80.0f;
    const Image over = DrawnFrame(game);
    const Image label =
        ReferenceFrame([] { DrawLabel(LargeFont, "GAME OVER...", {0, 0, 800, 600}, Centred, White); });
    ExpectDifferenceIsLabel(over, menuOnly, label);
}

// The blink follows the clock rather than the frame counter; a static lets the captureless lambda
// read it, and 10250 shows PAUSE while 10750 hides it. The clock is restored right after drawing.
TEST_F(EndScreensTest, PauseShowsThreeItemsAndBlinksByTheClock)
{
    static uint32_t now = 0;
    ClockSource = [] { return now; };
    game.paused = true;
    // Cursor 2 picks CONTINUE, the top item, drawn white.
    game.menuCursor = 2;
    now = 10250;
    const Image shown = DrawnFrame(game);
    now = 10750;
    const Image hidden = DrawnFrame(game);
    ClockSource = nullptr;

    const Image items = ReferenceFrame([] {
        DrawLabel(MiddleFont, "RETURN TO MAIN MENU", {0, 435, 800, 465}, Centred, 0x80FFFFFF);
        DrawLabel(MiddleFont, "RETRY", {0, 405, 800, 435}, Centred, 0x80FFFFFF);
        DrawLabel(MiddleFont, "CONTINUE", {0, 375, 800, 405}, Centred, White);
    });
    ExpectRegionMatches(shown, items, {0, 370, Width, 470});
    const Image title = ReferenceFrame([] { DrawLabel(LargeFont, "PAUSE", {0, 0, 800, 600}, Centred, White); });
    ExpectDifferenceIsLabel(shown, hidden, title);
}

// ---------------------------------------------------------------------------
// Colour-blind marks: one shape per colour inside the outline.

// How an sRGB pixel looks to a viewer: plain luminance for greyscale, and the
// full-severity protanopia and deuteranopia matrices of Machado, Oliveira and
// Fernandes (2009).
using Vision = std::array<std::array<double, 3>, 3>;
// All three rows are equal, so the largest row result is just the pixel's luminance.
const Vision Greyscale = {{{0.299, 0.587, 0.114}, {0.299, 0.587, 0.114}, {0.299, 0.587, 0.114}}};
const Vision Protanopia = {{{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216},
                            {-0.003882, -0.048116, 1.051998}}};
const Vision Deuteranopia = {{{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413},
                              {-0.011820, 0.042940, 0.968881}}};

// The pixels a viewer sees lit in the square of the given half size around a
// play-plane point, row by row.
std::vector<bool> SeenAround(const Image& frame, float x, float y, int32_t half, const Vision& vision)
{
    // Truncated to whole pixels; the square then runs half pixels each way, so half 10 gives 21 x
    // 21 = 441 entries.
    const ScreenPoint centre = WorldToScreen(x, y);
    const int32_t cx = static_cast<int32_t>(centre.x);
    const int32_t cy = static_cast<int32_t>(centre.y);
    std::vector<bool> seen;
    for (int32_t py = cy - half; py <= cy + half; ++py) {
        for (int32_t px = cx - half; px <= cx + half; ++px) {
            const uint8_t* p = PixelAt(frame, px, py);
            double brightest = 0.0;
            for (const auto& row : vision)
                brightest = std::max(brightest, row[0] * p[0] + row[1] * p[1] + row[2] * p[2]);
            seen.push_back(brightest > 8.0);
        }
    }
    return seen;
}

int32_t Count(const std::vector<bool>& seen)
{
    return static_cast<int32_t>(std::count(seen.begin(), seen.end(), true));
}

// Compares position by position, so two marks differ by their layout, not just their pixel counts;
// both vectors must be the same size.
int32_t Differences(const std::vector<bool>& a, const std::vector<bool>& b)
{
    int32_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i] ? 1 : 0;
    return n;
}

// The four marks are present to every viewer and no two of them alike.
void ExpectFourDistinctMarks(const std::vector<std::vector<bool>>& marks, const char* viewer)
{
    for (size_t i = 0; i < marks.size(); ++i) {
        // At least four pixels seen in each square, and every pair differing in at least 12
        // positions.
        EXPECT_GE(Count(marks[i]), 4) << viewer << ": colour " << i + 1 << " shows no mark";
        for (size_t j = i + 1; j < marks.size(); ++j)
            EXPECT_GE(Differences(marks[i], marks[j]), 12) << viewer << ": colours " << i + 1 << " and " << j + 1;
    }
}

class ColourMarkTest : public GameDrawTest {
protected:
    void SetUp() override
    {
        GameDrawTest::SetUp();
        GameSettings.colorMarks = true;
    }
    // The setting is global, so it is switched off after each test for the others.
    void TearDown() override { GameSettings.colorMarks = false; }
};

constexpr float MarkedX[4] = {-15.0f, -8.0f, 8.0f, 15.0f};

TEST_F(ColourMarkTest, FourColoursDifferByTheirMarksInGreyAndToRedGreenBlindEyes)
{
    // Colours 1 to 4 each at its own x on the y 5 row.
    for (int64_t colour = 1; colour <= 4; ++colour) AddBlock(colour, MarkedX[colour - 1], 5.0f);
    const Image marked = DrawnFrame(game);
    const std::pair<const char*, const Vision*> viewers[] = {
        {"greyscale", &Greyscale}, {"protanopia", &Protanopia}, {"deuteranopia", &Deuteranopia}};
    for (const auto& [name, vision] : viewers) {
        std::vector<std::vector<bool>> marks;
        for (const float x : MarkedX) marks.push_back(SeenAround(marked, x, 5.0f, 10, *vision));
        ExpectFourDistinctMarks(marks, name);
    }
    GameSettings.colorMarks = false;
    const Image plain = DrawnFrame(game);
    // With marks off, none of the four squares shows anything lit.
    for (const float x : MarkedX) EXPECT_EQ(Count(SeenAround(plain, x, 5.0f, 10, Greyscale)), 0);
}

// The bar lies across the block and stands upright when the block has turned a quarter.
TEST_F(ColourMarkTest, TheMarkTurnsWithTheBlock)
{
    b2Body* block = AddBlock(2, 0.0f, 5.0f);
    const auto barBox = [&] {
        const Image frame = DrawnFrame(game);
        return BoundingBox([&](int32_t x, int32_t y) {
            // Looks within 10 pixels of (400, 373), where a block at (0, 5) lands.
            return std::abs(x - 400) < 11 && std::abs(y - 373) < 11 && Brightest(PixelAt(frame, x, y)) > 8;
        });
    };
    const RectI lying = barBox();
    block->SetTransform(block->GetPosition(), glm::half_pi<float>());
    const RectI standing = barBox();
    // More than three times wider than tall when level, and more than three times taller than wide
    // after a quarter turn.
    EXPECT_GT(lying.right - lying.left, 3 * (lying.bottom - lying.top));
    EXPECT_GT(standing.bottom - standing.top, 3 * (standing.right - standing.left));
}

// A steered piece keeps its label readable: its mark stands upright above it.
TEST_F(ColourMarkTest, APiecesMarkStandsClearOfItsLabel)
{
    game.currentPiece[0] = AddBlock(2, -10.0f, 5.0f);
    // Turned by 0.5 radians, so a mark that turned with the body would not lie level.
    game.currentPiece[0]->SetTransform(game.currentPiece[0]->GetPosition(), 0.5f);
    const Image frame = DrawnFrame(game);
    const RectI label = {245, 362, 265, 382};
    const Image reference = ReferenceFrame([&] { DrawLabel(SmallFont, "1P", label, Centred, White); });
    // The label is compared 3 pixels in from each side, still matching the upright reference.
    ExpectRegionMatches(frame, reference, {label.left + 3, label.top + 3, label.right - 3, label.bottom - 3});
    const RectI above = BoundingBox([&](int32_t x, int32_t y) {
        return std::abs(x - 255) < 12 && y < 350 && y > 320 && Brightest(PixelAt(frame, x, y)) > 8;
    });
    // The mark is found 22 to 52 pixels above the piece's centre, near x 255, lying level despite
    // the turn.
    EXPECT_GT(above.right - above.left, 3 * (above.bottom - above.top)) << "the bar lies level above the piece";
}

TEST_F(ColourMarkTest, NextPieceSquaresCarryTheMarks)
{
    const int64_t kinds[4] = {1, 2, 3, 4};
    // Only player 0's four next kinds are set; their squares are sampled in the left column.
    std::copy(kinds, kinds + 4, game.nextKinds[0]);
    const Image frame = DrawnFrame(game);
    std::vector<std::vector<bool>> marks;
    for (int32_t k = 0; k < 4; ++k)
        marks.push_back(SeenAround(frame, -1.75f, k == 0 ? 15.0f : 13.0f - 1.7f * k, 7, Greyscale));
    ExpectFourDistinctMarks(marks, "next pieces");
}

// A paint block's drop is painted in its own colour: the mark lies on a dark patch
// over the middle of it, centred at (472, 271), and is all that stays bright there.
TEST_F(ColourMarkTest, ASpecialBlockShowsItsMarkOverTheIcon)
{
    AddBlock(PaintFlag | 2, 5.0f, 12.0f);
    const Image frame = DrawnFrame(game);
    const RectI bar = BoundingBox([&](int32_t x, int32_t y) {
        const uint8_t* p = PixelAt(frame, x, y);
        // Green-dominant pixels within 7 of the icon's centre: green at least 100, red and blue
        // under 60.
        return std::abs(x - 472) <= 7 && std::abs(y - 271) <= 7 && p[1] >= 100 && p[0] < 60 && p[2] < 60;
    });
    // At least 10 wide and at most 5 tall: a level bar.
    EXPECT_GE(bar.right - bar.left, 10);
    EXPECT_LE(bar.bottom - bar.top, 5);
}

// The seconds of a timed bomb and a grey paint block stay as they are.
TEST_F(ColourMarkTest, UncolouredSpecialBlocksStayUnmarked)
{
    // With 539 frames left the bomb shows 9 seconds.
    game.bombs.push_back({539, AddBlock(TimerFlag, 5.0f, 12.0f)});
    AddBlock(PaintFlag | GreyKind, -5.0f, 12.0f);
    const Image marked = DrawnFrame(game);
    GameSettings.colorMarks = false;
    const Image plain = DrawnFrame(game);
    // Turning marks on changes no pixel anywhere.
    EXPECT_EQ(DifferentPixels(marked, plain, {0, 0, Width, Height}), 0);
}

// ---------------------------------------------------------------------------
// A Game set up by its own Init draws the container it built.

TEST(GameDrawInitTest, InitialisedGameShowsItsContainer)
{
    const auto previous = std::filesystem::current_path();
    // A fresh, empty directory named by process id, so Init finds no texture files there; the ids
    // can only match by reusing those loaded at startup.
    const auto directory = std::filesystem::temp_directory_path() / ("gamedraw-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    std::filesystem::current_path(directory);
    {
        PlayScene game;
        game.Init(VersusMode);
        EXPECT_EQ(game.bubbleTexture, LoadedTextures.bubble);
        EXPECT_EQ(game.specialTexture, LoadedTextures.special);
        EXPECT_EQ(game.maskTexture, LoadedTextures.mask);
        const Image frame = DrawnFrame(game);
        // Each probe is a one-pixel strip across where a container face should be lit.
        EXPECT_GT(LitPixels(frame, {346, 400, 352, 401}), 0) << "divider's left face at x -3.5";
        EXPECT_GT(LitPixels(frame, {107, 400, 113, 401}), 0) << "left wall's inner face at x -20";
        EXPECT_GT(LitPixels(frame, {200, 586, 201, 593}), 0) << "floor's top at y -10";
        // Nothing lit inside the left field, since Init adds no blocks.
        EXPECT_EQ(LitPixels(frame, {200, 400, 300, 500}), 0) << "an empty left field";
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(directory);
}

}  // namespace
