// The ground every folder stands on, including nothing of ours: window messages
// and key codes, the scene interface, the scene switch request and the message
// queue, the clock and random seams, the settings record and the table of
// config.ini items, where the files live, and the frame-pacing decision. No
// platform call is made here.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Window messages and key codes. config.ini stores Windows virtual-key codes and
// the scenes speak Windows message numbers, so both keep their Windows values.

using WindowHandle = void*;  // the SDL window behind MainWindow, opaque to the scenes

constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_USER = 0x0400;          // a joystick's stick: wParam index, lParam StickParam(lX, lY)
constexpr uint32_t WM_MUSICEVENT = 0x8001;    // the music stream reached its end

// A key message's lParam has this bit (Windows' previous-key-state bit) when the key
// was already down: a held key's repeat rather than a press of its own.
constexpr intptr_t KeyRepeatFlag = intptr_t(1) << 30;

constexpr int32_t VK_LBUTTON = 0x01;
constexpr int32_t VK_RBUTTON = 0x02;
constexpr int32_t VK_BACK = 0x08;
constexpr int32_t VK_TAB = 0x09;
constexpr int32_t VK_RETURN = 0x0D;
constexpr int32_t VK_SHIFT = 0x10;
constexpr int32_t VK_CONTROL = 0x11;
constexpr int32_t VK_MENU = 0x12;
constexpr int32_t VK_ESCAPE = 0x1B;
constexpr int32_t VK_SPACE = 0x20;
constexpr int32_t VK_PRIOR = 0x21;
constexpr int32_t VK_NEXT = 0x22;
constexpr int32_t VK_END = 0x23;
constexpr int32_t VK_HOME = 0x24;
constexpr int32_t VK_LEFT = 0x25;
constexpr int32_t VK_UP = 0x26;
constexpr int32_t VK_RIGHT = 0x27;
constexpr int32_t VK_DOWN = 0x28;
constexpr int32_t VK_INSERT = 0x2D;
constexpr int32_t VK_DELETE = 0x2E;
constexpr int32_t VK_NUMPAD0 = 0x60;
constexpr int32_t VK_F1 = 0x70;
constexpr int32_t VK_F2 = 0x71;

// ---------------------------------------------------------------------------
// The picture's geometry: 800 x 600 back-buffer pixels, seen through one camera
// that looks at the middle of the play area, (0, CameraTargetY), from
// CameraDistance in front of it once pulled all the way back, with a vertical
// field of view of CameraFieldOfView. The matches and the title menu share it.

constexpr int32_t BackBufferWidth = 800;
constexpr int32_t BackBufferHeight = 600;
constexpr float CameraDistance = 50.0f;
constexpr float CameraTargetY = 10.0f;
constexpr float CameraFieldOfView = static_cast<float>(3.14159265358979323846 / 4.0);

// Half the height of the camera's view where it meets the play plane, in world units.
inline double PlayPlaneHalfHeight()
{
    return double(CameraDistance) * std::tan(double(CameraFieldOfView) / 2.0);
}

// ---------------------------------------------------------------------------
// Scenes. Exactly one scene is current; a scene asks for a switch with
// RequestScene and the loop performs it at the start of the next frame.

class Scene {
public:
    virtual ~Scene() = default;
    virtual void Init(int32_t argument) = 0;  // enter the scene, right after creation
    virtual void Draw() = 0;                  // one frame, frame bracket included
    virtual void Update() = 0;                // advance the scene by one frame
    // Sees every window message before the window procedure's own handling.
    virtual void HandleMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

    // Set by a scene that has a way back: its HandleMessage takes Escape as that way,
    // and the window procedure then does not end the program.
    bool escapeGoesBack = false;
};

enum SceneId : int32_t {
    NoScene = 0,
    MenuScene = 1,
    GameScene = 2,
    ReplayScene = 3,
    OptionsScene = 4,
    OnlineScene = 5,
    OnlineSetupScene = 6,
    LessonScene = 7,
    ReplayBrowserScene = 8,
    WatchScene = 9,
    BoardScene = 10,
};

struct SceneRequestRecord {
    int32_t nextSceneId;   // a SceneId; NoScene while nothing is pending
    int32_t initArgument;  // passed to the new scene's Init
};

// Program-wide shell state; set at start-up, lives until exit.
extern SceneRequestRecord SceneRequest;
extern WindowHandle MainWindow;              // null when running without a window (tests)

// Files a scene switch; a later request in the same frame replaces an earlier one.
void RequestScene(int32_t sceneId, int32_t argument);

// Posting: a message waits in the shell's queue until the loop takes it.
struct Message {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
// Takes one message: a posted one first, else the next platform event. False when none waits.
bool PeekMessage(Message& message);
// Where PeekMessage gets platform events from; the SDL binding sets it, tests may set their own.
extern bool (*PollPlatformMessage)(Message& message);
// Drops every posted message (tests; a new run of the loop).
void ClearMessageQueue();

// A line the title menu and the match show at the foot of the screen for
// NoticeShownMs: a failure the player should know of (a replay not saved). Any
// thread may post one.
constexpr uint32_t NoticeShownMs = 5000;
void PostNotice(const std::string& line);
// The line posted within the last NoticeShownMs, else empty.
std::string CurrentNotice();
void PostQuitMessage(int32_t exitCode);

// ---------------------------------------------------------------------------
// Platform seams: the millisecond clock, the random source and sleeping.

uint32_t timeGetTime();              // milliseconds since start
void Sleep(uint32_t milliseconds);
int32_t Rand();                      // 0 to 32767, like the C library's rand on Windows
void SeedRandom(uint32_t seed);      // srand
// A seed for a match's own stream, from the program's generator (never RandomSource,
// so a test's scripted draws stay in order).
uint32_t NewSeed();
// The stream of decoration (sparks): apart from every match's, so that a display
// setting cannot change what a match deals. RandomSource when set, like Rand.
int32_t DecorationRand();
// One step of the Windows C library's generator on a stream's state: 0 to 32767.
inline int32_t StepRandom(uint32_t& state)
{
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFF);
}
extern uint32_t (*ClockSource)();    // null: the real clock; tests set their own
extern int32_t (*RandomSource)();    // null: the generator seeded by SeedRandom

// ---------------------------------------------------------------------------
// Settings, read once from config.ini at start-up.

enum Action : int32_t { LEFT = 0, RIGHT = 1, UP = 2, DOWN = 3, NEXT = 4 };
constexpr int32_t ActionCount = 5;
// The action words of config.ini's KEY_ and JOY_ items, by action.
extern const char* const ActionWords[ActionCount];

struct GameSettingsRecord {
    int32_t keyCodes[2][ActionCount];    // virtual-key code per player and action
    int32_t joyButtons[2][ActionCount];  // joystick button per player and action
    int32_t controllerMode[2];           // -2 mouse, -1 keyboard, 0/1 a joystick index, 2/3 a game pad,
                                         // -3/-4 joystick 1/2 missing at start (keys until plugged in)
    bool useAxis[2];                     // the player's stick steers as well
    int32_t iterations;                  // solver iterations per physics step
    uint32_t effectNum;                  // sparks per burst
    bool boidLine;                       // outlines drawn as three parallel strokes
    bool colorMarks;                     // a mark per colour inside coloured blocks; F3 toggles it in a match
    int32_t musicVolume;                 // percent, 0 to 100
    int32_t effectsVolume;               // percent, 0 to 100
    int32_t cpuStrength;                 // VS COM's computer player, 1 to 5 (3 for any other value)
};

// The defaults, also what a missing config.ini leaves in place.
GameSettingsRecord DefaultGameSettings();
extern GameSettingsRecord GameSettings;  // read by every subsystem, written by LoadSettings and the options screen

// The solver iteration count both worlds step with for an ITERATIONS value: as a
// signed 16-bit value, kept within 1 to 100 so that a typing error cannot stall every
// frame or switch the solver off.
int32_t StepIterations(int32_t iterations);

// Values that take effect while loading: full screen and the fonts.
struct DisplaySettings {
    int32_t windowed = 1;
    std::string fontName = "Small Fonts";
    int32_t smallFont = 16;
    int32_t middleFont = 32;
    int32_t largeFont = 40;
    std::string onlineAddress = "127.0.0.1";  // the ONLINE screen's last JOIN (kept here with the other texts)
    std::string onlineServer;                 // the lobby server, HOST[:PORT]; empty for none
    std::string playerName;                   // the NAME the lobby and LAN games know the player by; empty until asked
};
// As config.ini gave them, set by LoadSettings: the options screen writes them back.
extern DisplaySettings DisplayConfig;

// ---------------------------------------------------------------------------
// config.ini: one table of its items, in the order the file holds them. The game
// reads them positionally, one fixed pattern after another, so a new item goes at
// the end of the table, in a section after [PHYSICS], where a file without it
// keeps the default. The defaults are those of DefaultGameSettings and DisplaySettings.

enum class ConfigField : int32_t {
    Windowed, BoidLine, EffectNum, FontName, SmallFont, MiddleFont, LargeFont,
    ControllerMode, KeyCode, JoyButton, UseAxis, Iterations, ColorMarks, MusicVolume, EffectsVolume, OnlineAddress,
    CpuStrength, OnlineServer, PlayerName,
};

struct ConfigItem {
    const char* section;   // its [SECTION] line
    std::string key;       // the word before '='
    ConfigField field;     // the value it sets
    int32_t player;        // of a KEYCONFIG item, else -1
    int32_t action;        // of a KEY_ or JOY_ item, else -1
    int32_t low, high;     // the values the game acts on (a text's length); others are clamped or ignored
    std::string meaning;   // one line for the settings list
};
extern const std::vector<ConfigItem> ConfigItems;

// Where an item's value lives: exactly one pointer is set.
struct ConfigValue {
    int32_t* number;     // also the controller mode, -2 mouse, -1 keyboard, 0/1 a joystick
    bool* flag;
    uint32_t* count;
    std::string* text;
};
ConfigValue ValueOf(const ConfigItem& item, DisplaySettings& display, GameSettingsRecord& settings);

// The CONTROLER_MODE words: an unknown word or a wrong case means the keyboard.
int32_t ControllerModeOfWord(const char* word, uint32_t joystickCount);
// Every controller mode, in the order of its CONTROLER_MODE word, and a mode's word
// (KEYBOARD for a mode without one).
std::vector<int32_t> ControllerModes();
const char* ControllerWord(int32_t mode);
// The item's value as config.ini writes it.
std::string ConfigValueText(const ConfigItem& item, DisplaySettings display, GameSettingsRecord settings);
// The whole file for these values, every item on its own line in table order.
std::string ConfigFileText(const DisplaySettings& display, const GameSettingsRecord& settings);
// Writes config.ini whole or not at all (a temporary file renamed over the old one);
// false, with the old file untouched, when it cannot.
bool WriteSettingsFile(const char* path, const DisplaySettings& display, const GameSettingsRecord& settings);
// The settings list of the README, a Markdown table: section, item, default, range, meaning.
std::string ConfigItemsList();

// ---------------------------------------------------------------------------
// Where the game's files live. The game names its files as if they sat in the
// working folder ("config.ini", "score.dat", "bubble.dds"); the code that opens
// them asks ResolvePath for the real path.
//
// Started in a folder that holds config.ini (the build's run folder), every file
// is in the working folder. Started as an installed program from elsewhere, the
// assets come from the installation's share/mirelune, config.ini from
// $XDG_CONFIG_HOME/mirelune and score.dat, lessons.dat and replays/ from $XDG_DATA_HOME/mirelune.


struct FileFoldersRecord {
    std::string assets;  // each empty for the working folder, else a folder path ending in '/'
    std::string config;
    std::string data;
};

// Writes the bytes to path whole or not at all: they go to a file of their own beside
// it (path.tmp), flushed to the disk, which is then renamed over path, so that a crash
// or a full disk leaves the old file as it was. The new file has the permissions
// given (less the umask). False when the file could not be written.
bool WriteFileWhole(const std::string& path, const void* bytes, size_t size, uint32_t permissions = 0666);

// Set once by ChooseFileFolders at start-up; all working folder until then (tests).
extern FileFoldersRecord FileFolders;

// The path to open for a file named as in the working folder: config.ini in the
// config folder; score.dat, lessons.dat, player.key, the replays folder and what it holds in the data
// folder; every other name in the assets folder. An absolute name is kept.
std::string ResolvePath(const std::string& name);

// The parts of the environment that place the player's folders; null when unset.
struct UserEnvironment {
    const char* xdgConfigHome;
    const char* xdgDataHome;
    const char* home;
};

// Chooses FileFolders for a program at `executable` started in `workingFolder`:
// the working folder when it holds config.ini or when the program is not installed
// (no share/mirelune/config.ini beside its bin folder). Installed, the player's
// folders are created and config.ini is copied there from the default on the first
// start. False, with one sentence in `error`, when a folder cannot be made.
bool ChooseFileFolders(const std::string& executable, const std::string& workingFolder, const UserEnvironment& user,
                       std::string& error);

// ChooseFileFolders for this process: /proc/self/exe, the current folder and the real environment.
bool ChooseOwnFileFolders(std::string& error);

// ---------------------------------------------------------------------------
// Frame pacing: how long each frame waits before its buffer swap. The decision
// is kept apart from the clock and the display, so that it runs as well on a
// simulated display as on the real one.


// The game counts time in frames of a sixtieth of a second.
constexpr double FramePeriod = 1.0 / 60.0;

// The display as the window sees it, read again before every frame.
struct DisplayRecord {
    int32_t index;      // the display the window is on
    int32_t refreshHz;  // 0 when unknown
    bool vsyncOffered;  // the context accepts a swap interval of 1; then vsync stays on
};

// The pacing of one window: made with the first frame, kept until exit.
struct PacingRecord {
    bool vsyncPaces = false;                  // the swaps wait for a 60 Hz display; the timer only watches
    DisplayRecord display = {-1, -1, false};  // what the choice was made for
    double nextFrame = -1.0;                  // earliest swap of the next frame, seconds; below 0 none yet
    uint32_t judgedFrames = 0;                // frames watched since vsync was trusted
    double judgedWait = 0.0;                  // the timer's waits among them, seconds
    uint32_t timerFrames = 0;                 // frames on the timer since vsync was last tried
};

// Called right before each swap with the clock in seconds: how long to wait
// before swapping. The timer bounds the frames to 60 per second in every case;
// where vsync paces a 60 Hz display it only watches. The choice is made again
// when the display or its rate changes, when the swaps stop waiting for the
// display, and now and then on the timer to see whether vsync paces again.
double FrameWait(PacingRecord& pacing, const DisplayRecord& display, double now);
