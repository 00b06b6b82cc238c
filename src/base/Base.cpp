// The ground's state and seams: the scene request, the message queue, the notice
// line, the clock and random streams, and the settings record's defaults.
#include "base/Base.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

SceneRequestRecord SceneRequest = {NoScene, 0};
WindowHandle MainWindow = nullptr;
bool (*PollPlatformMessage)(Message& message) = nullptr;
uint32_t (*ClockSource)() = nullptr;
int32_t (*RandomSource)() = nullptr;

namespace {

std::deque<Message> postedMessages;
bool quitPending = false;
int32_t quitCode = 0;

std::mutex noticeLock;
std::string notice;
uint32_t noticePostedAt = 0;

const auto ProgramStart = std::chrono::steady_clock::now();
uint32_t randomState = 1;

}  // namespace

void RequestScene(int32_t sceneId, int32_t argument)
{
    SceneRequest = {sceneId, argument};
}

void PostNotice(const std::string& line)
{
    std::lock_guard<std::mutex> hold(noticeLock);
    notice = line;
    noticePostedAt = timeGetTime();
}

std::string CurrentNotice()
{
    std::lock_guard<std::mutex> hold(noticeLock);
    return timeGetTime() - noticePostedAt < NoticeShownMs ? notice : std::string();
}

void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    postedMessages.push_back({message, wParam, lParam});
}

// Like Windows, the quit is a flag rather than a queued message: it comes out
// once the posted messages are gone, ahead of the window's events, so a stream
// of mouse movement cannot hold the program open.
void PostQuitMessage(int32_t exitCode)
{
    quitPending = true;
    quitCode = exitCode;
}

bool PeekMessage(Message& message)
{
    if (!postedMessages.empty()) {
        message = postedMessages.front();
        postedMessages.pop_front();
        return true;
    }
    if (quitPending) {
        quitPending = false;
        message = {WM_QUIT, static_cast<uintptr_t>(quitCode), 0};
        return true;
    }
    return PollPlatformMessage && PollPlatformMessage(message);
}

void ClearMessageQueue()
{
    postedMessages.clear();
    quitPending = false;
}

uint32_t timeGetTime()
{
    if (ClockSource)
        return ClockSource();
    const auto since = std::chrono::steady_clock::now() - ProgramStart;
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void Sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SeedRandom(uint32_t seed)
{
    randomState = seed;
}

int32_t Rand()
{
    return RandomSource ? RandomSource() : StepRandom(randomState);
}

uint32_t NewSeed()
{
    const auto high = static_cast<uint32_t>(StepRandom(randomState));
    return high << 16 ^ static_cast<uint32_t>(StepRandom(randomState));
}

int32_t DecorationRand()
{
    thread_local uint32_t decorationState = 1;  // each thread's matches draw their sparks apart
    return RandomSource ? RandomSource() : StepRandom(decorationState);
}

GameSettingsRecord DefaultGameSettings()
{
    GameSettingsRecord s = {};
    const int32_t keys[2][ActionCount] = {{65, 68, 87, 83, 32}, {37, 39, 38, 40, 13}};
    for (int p = 0; p < 2; ++p) {
        for (int a = 0; a < ActionCount; ++a) {
            s.keyCodes[p][a] = keys[p][a];
            s.joyButtons[p][a] = a;
        }
        s.controllerMode[p] = -1;
        s.useAxis[p] = false;
    }
    s.iterations = 10;
    s.effectNum = 8;
    s.boidLine = true;
    s.colorMarks = false;
    s.musicVolume = 100;
    s.effectsVolume = 100;
    s.cpuStrength = 3;
    return s;
}

GameSettingsRecord GameSettings = DefaultGameSettings();
DisplaySettings DisplayConfig;
const char* const ActionWords[ActionCount] = {"LEFT", "RIGHT", "UP", "DOWN", "NEXT"};

int32_t StepIterations(int32_t iterations)
{
    const int32_t asShort = static_cast<int16_t>(iterations);
    return asShort < 1 ? 1 : (asShort > 100 ? 100 : asShort);
}
