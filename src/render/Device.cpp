// The OpenGL device, the camera and the frame bracket. The picture is drawn at
// 800 x 600 into a framebuffer of its own and shown scaled in the window, so a
// window or a full-screen desktop of any size shows the same picture, with bars
// at the sides or at the top and bottom.
#include <algorithm>
#include <cmath>

#include <SDL.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "render/RenderLocal.h"
#include "base/Base.h"

const uint32_t BlockColours[7] = {0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF00FFFF, 0xFFFFFF00, 0xFFFFFFFF, 0x80FFFFFF};
bool DeviceReady = false;
glm::mat4 Projection(1.0f);
CameraRecord Camera = {};
bool FramePacing = true;

namespace {

// The picture target, made by InitGraphics.
struct PictureTarget {
    GLuint framebuffer;
    GLuint colour;
    GLuint depth;
};

SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;
PictureTarget picture = {};
// The pacing of the frames (see FrameWait in base/Base.h); the context's swap interval,
// -1 unknown; whether the context accepts vsync at all.
SDL_Rect windowedArea = {SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, BackBufferWidth, BackBufferHeight};
PacingRecord pacing;
int32_t swapInterval = -1;
bool vsyncOffered = false;
FrameStats lastFrameStats = {};

bool CreatePictureTarget()
{
    glGenRenderbuffers(1, &picture.colour);
    glBindRenderbuffer(GL_RENDERBUFFER, picture.colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, BackBufferWidth, BackBufferHeight);
    glGenRenderbuffers(1, &picture.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, picture.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, BackBufferWidth, BackBufferHeight);
    glGenFramebuffers(1, &picture.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, picture.framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, picture.colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, picture.depth);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// The picture is opaque, as a back buffer is: blending leaves its alpha at 1. An
// equal depth passes, so a line drawn again over itself blends again.
void SetFixedStates()
{
    glViewport(0, 0, BackBufferWidth, BackBufferHeight);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
}

// The window area the 800 x 600 picture fills: scaled to fit, aspect kept.
SDL_Rect FittedPicture(int32_t width, int32_t height)
{
    const double scale = std::min(width / double(BackBufferWidth), height / double(BackBufferHeight));
    const auto fittedWidth = static_cast<int32_t>(BackBufferWidth * scale + 0.5);
    const auto fittedHeight = static_cast<int32_t>(BackBufferHeight * scale + 0.5);
    return {(width - fittedWidth) / 2, (height - fittedHeight) / 2, fittedWidth, fittedHeight};
}

// The display the window is on now, with its current rate.
DisplayRecord CurrentDisplay()
{
    const int32_t index = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode = {};
    const int32_t refreshHz = SDL_GetCurrentDisplayMode(index, &mode) == 0 ? mode.refresh_rate : 0;
    return {index, refreshHz, vsyncOffered};
}

void ApplySwapInterval(int32_t interval)
{
    if (swapInterval == interval)
        return;
    SDL_GL_SetSwapInterval(interval);
    swapInterval = interval;
}

double Seconds()
{
    return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency());
}

void WaitUntil(double deadline)
{
    for (double now = Seconds(); now < deadline; now = Seconds()) {
        const double milliseconds = (deadline - now) * 1000.0;
        if (milliseconds >= 2.0)
            SDL_Delay(static_cast<uint32_t>(milliseconds - 1.0));
    }
}

// Unpaced frames leave no count behind, so pacing starts afresh when switched on.
void PaceFrame()
{
    if (!FramePacing) {
        pacing.nextFrame = -1.0;
        return;
    }
    const double now = Seconds();
    WaitUntil(now + FrameWait(pacing, CurrentDisplay(), now));
}

// The picture scaled into the window's back buffer, in the display's own pixels
// on a HiDPI screen. At a whole scale every picture pixel becomes a sharp square.
void BlitPicture()
{
    int32_t width = 0;
    int32_t height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    const SDL_Rect area = FittedPicture(width, height);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.framebuffer);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const bool wholeScale = area.w % BackBufferWidth == 0 && area.h == area.w / BackBufferWidth * BackBufferHeight;
    glBlitFramebuffer(0, 0, BackBufferWidth, BackBufferHeight, area.x, height - area.y - area.h, area.x + area.w,
                      height - area.y, GL_COLOR_BUFFER_BIT, wholeScale ? GL_NEAREST : GL_LINEAR);
}

// Vsync stays on wherever the display offers it: on a 60 Hz display it paces,
// elsewhere it keeps the timer's frames from tearing.
void SwapPicture()
{
    ApplySwapInterval(FramePacing && vsyncOffered ? 1 : 0);
    SDL_GL_SwapWindow(window);
    glBindFramebuffer(GL_FRAMEBUFFER, picture.framebuffer);
    glViewport(0, 0, BackBufferWidth, BackBufferHeight);
}

// A desktop full-screen window. It is first made as large as the display
// itself, since without a window manager (a bare X server) the full-screen
// request alone leaves the window at its old size. The windowed place and size
// are kept for the way back.
void CoverDesktop()
{
    SDL_GetWindowPosition(window, &windowedArea.x, &windowedArea.y);
    SDL_GetWindowSize(window, &windowedArea.w, &windowedArea.h);
    SDL_Rect bounds = {};
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &bounds) == 0) {
        SDL_SetWindowBordered(window, SDL_FALSE);
        SDL_SetWindowPosition(window, bounds.x, bounds.y);
        SDL_SetWindowSize(window, bounds.w, bounds.h);
    }
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void LeaveFullScreen()
{
    SDL_SetWindowFullscreen(window, 0);
    SDL_SetWindowBordered(window, SDL_TRUE);
    SDL_SetWindowSize(window, windowedArea.w, windowedArea.h);
    SDL_SetWindowPosition(window, windowedArea.x, windowedArea.y);
}

bool CreateContext(bool windowed)
{
    window = static_cast<SDL_Window*>(MainWindow);
    if (!window)
        return false;
    if (!windowed)
        CoverDesktop();
    context = SDL_GL_CreateContext(window);
    if (!context)
        return false;
    if (epoxy_is_desktop_gl() && epoxy_gl_version() >= 33)
        return true;
    SDL_GL_DeleteContext(context);
    context = nullptr;
    return false;
}

}  // namespace

bool InitGraphics(bool windowed)
{
    if (DeviceReady || !CreateContext(windowed))
        return DeviceReady;
    if (!CreatePictureTarget() || !CreateBatchPipeline())
        return false;
    SetFixedStates();
    Projection = glm::perspectiveLH_NO(CameraFieldOfView, 4.0f / 3.0f, 1.0f, 1000.0f);
    vsyncOffered = SDL_GL_SetSwapInterval(1) == 0;
    swapInterval = vsyncOffered ? 1 : -1;
    DeviceReady = true;
    return true;
}

// Asking for the state the window is in already changes nothing.
void SetFullScreen(bool fullScreen)
{
    if (!DeviceReady || fullScreen == ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0))
        return;
    if (fullScreen)
        CoverDesktop();
    else
        LeaveFullScreen();
}

void WindowToBackBuffer(int32_t& x, int32_t& y)
{
    if (!DeviceReady)
        return;
    int32_t width = 0;
    int32_t height = 0;
    SDL_GetWindowSize(window, &width, &height);
    const SDL_Rect area = FittedPicture(width, height);
    if (area.w <= 0 || area.h <= 0)
        return;
    x = static_cast<int32_t>(std::floor((x - area.x) * double(BackBufferWidth) / area.w));
    y = static_cast<int32_t>(std::floor((y - area.y) * double(BackBufferHeight) / area.h));
}

void ToggleFullScreen()
{
    if (DeviceReady)
        SetFullScreen((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) == 0);
}

bool SetViewCamera(glm::vec3 eye, glm::vec3 target, glm::vec3 up)
{
    Camera.eye = eye;
    Camera.target = target;
    Camera.up = up;
    Camera.view = glm::lookAtLH(eye, target, up);
    CameraChanged();
    return true;
}

void SetPulledBackCamera(float pullBack)
{
    SetViewCamera(glm::vec3(0.0f, CameraTargetY, -CameraDistance * pullBack),
                         glm::vec3(0.0f, CameraTargetY, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
}

void ClearFrame(uint32_t colour)
{
    if (!DeviceReady)
        return;
    FlushBatches();
    glClearColor(((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, (colour & 0xFF) / 255.0f, 1.0f);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}


void EndScene()
{
    if (DeviceReady)
        FlushBatches();
}

void PresentFrame()
{
    if (!DeviceReady)
        return;
    FlushBatches();
    BlitPicture();
    // The wait comes before the swap, so that the frames reach the screen a
    // sixtieth of a second apart however long each took.
    PaceFrame();
    SwapPicture();
    lastFrameStats = CurrentFrameStats;
    CurrentFrameStats = {};
}

FrameStats LastFrameStats()
{
    return lastFrameStats;
}

bool ReadBackBuffer(uint8_t* rgba)
{
    if (!DeviceReady)
        return false;
    FlushBatches();
    glBindFramebuffer(GL_FRAMEBUFFER, picture.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, BackBufferWidth, BackBufferHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    const size_t rowBytes = BackBufferWidth * 4;
    for (int32_t row = 0; row < BackBufferHeight / 2; ++row)
        std::swap_ranges(rgba + row * rowBytes, rgba + (row + 1) * rowBytes,
                         rgba + (BackBufferHeight - 1 - row) * rowBytes);
    return true;
}
