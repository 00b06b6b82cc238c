// Scene switch, window procedure, message queue and loop. No SDL here: the
// window's events come in through PollPlatformMessage.
#include "play/Play.h"
#include "input/Input.h"
#include "learn/Learn.h"
#include "menu/Menu.h"
#include "net/Net.h"
#include "replay/Replay.h"
#include "shell/Shell.h"
#include "sound/Sound.h"

std::unique_ptr<Scene> CurrentScene;
void (*MusicEventHandler)() = OnMusicEvent;

namespace {

std::unique_ptr<Scene> CreateGameScene(int32_t sceneId)
{
    switch (sceneId) {
    case MenuScene:
        return std::make_unique<Menu>();
    case GameScene:
        return std::make_unique<PlayScene>();
    case ReplayScene:
        return CreateReplayScene();
    case OptionsScene:
        return std::make_unique<Options>();
    case OnlineScene:
        return CreateOnlineScene();
    case OnlineSetupScene:
        return CreateOnlineSetupScene();
    case LessonScene:
        return std::make_unique<LessonRunner>();
    case ReplayBrowserScene:
        return CreateReplayBrowser(ReplayFolder());
    case WatchScene:
        return CreateWatchScene();
    case BoardScene:
        return CreateBoardScene();
    default:
        return nullptr;
    }
}

// A joystick button shares WM_KEYDOWN with the keyboard; only a real key is Escape.
bool IsEscapeKey(uintptr_t wParam, intptr_t lParam)
{
    return wParam == static_cast<uintptr_t>(VK_ESCAPE) && (lParam & JoystickFlag) == 0;
}

void RunFrame()
{
    StepScene();
    if (CurrentScene)
        CurrentScene->Draw();
}

}  // namespace

std::unique_ptr<Scene> (*CreateSceneForId)(int32_t sceneId) = CreateGameScene;

void StepScene()
{
    if (SceneRequest.nextSceneId != NoScene) {
        const SceneRequestRecord request = SceneRequest;
        // Cleared before Init, so that a request filed by Init itself is kept for the next frame.
        SceneRequest.nextSceneId = NoScene;
        CurrentScene.reset();  // the old scene goes before the new one is built
        CurrentScene = CreateSceneForId(request.nextSceneId);
        if (CurrentScene)
            CurrentScene->Init(request.initArgument);
    }
    DeliverDeviceMessages();
    if (CurrentScene)
        CurrentScene->Update();
}

// The joysticks' changes reach the scene as the window's events do, just before
// the frame they start: the one door every device's input comes through.
void DeliverDeviceMessages()
{
    std::vector<Message> messages;
    PollJoysticks(messages);
    for (const Message& message : messages)
        MainWindowProc(MainWindow, message.message, message.wParam, message.lParam);
}

intptr_t MainWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (CurrentScene)
        CurrentScene->HandleMessage(window, message, wParam, lParam);
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_KEYDOWN:
        if (IsEscapeKey(wParam, lParam) && !(CurrentScene && CurrentScene->escapeGoesBack))
            PostQuitMessage(0);
        return 0;
    case WM_MUSICEVENT:
        MusicEventHandler();
        return 0;
    default:
        return 0;
    }
}

void DestroyWindow(WindowHandle window)
{
    MainWindowProc(window, WM_DESTROY, 0, 0);
}

void RunMessageLoop()
{
    Message message = {};
    for (;;) {
        if (!PeekMessage(message)) {
            RunFrame();
            continue;
        }
        MainWindowProc(MainWindow, message.message, message.wParam, message.lParam);
        if (message.message == WM_QUIT)
            break;
    }
    CurrentScene.reset();
}
