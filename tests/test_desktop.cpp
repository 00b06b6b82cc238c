// The game as an installed desktop program: the command line, where the player's
// files live, the window that scales and switches to full screen, and the
// install tree and Debian package checked with the desktop's own validators.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Messages.h"
#include "game/Game.h"
#include "play/Play.h"
#include "input/Input.h"
#include "render/Render.h"
#include "shell/CommandLine.h"
#include "base/Base.h"
#include "shell/Shell.h"

namespace fs = std::filesystem;

namespace {

const std::string Version = MIRELUNE_VERSION;
const char* const AppId = "io.mirelune.Mirelune";

// Reads the whole file in binary, so line endings compare byte for byte; a file that cannot be
// opened yields an empty string rather than an error, so a missing file shows up as a mismatch in
// the comparison that follows.
std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Makes the parent folders first, so a fresh tree can be written at deep paths such as
// usr/share/mirelune/config.ini; an existing file is truncated.
void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder under the system's temporary folder, removed with the object.
struct TemporaryFolder {
    fs::path path;
    // mkdtemp rewrites the XXXXXX in place with a unique suffix and creates the folder, which is
    // why the name is a writable array and not a pointer to a literal.
    TemporaryFolder()
    {
        char name[] = "/tmp/mirelune-desktop-XXXXXX";
        path = mkdtemp(name);
    }
    // remove_all takes the whole tree, including everything an install, a package build or a
    // started game wrote into it.
    ~TemporaryFolder() { fs::remove_all(path); }
};

struct CommandResult {
    // The command's exit code, or -1 when popen failed or the shell did not exit normally, for
    // instance when a signal ended it.
    int status;
    std::string output;  // stdout and stderr together
};

// Runs the command through the shell with stderr joined to stdout, so output holds both in the
// order they were written. It reads 512-byte pieces until end of file, and a longer line arrives
// in several pieces that are appended unchanged. pclose waits for the command and returns its wait
// status, which is then decoded.
CommandResult RunCommand(const std::string& command)
{
    CommandResult result = {-1, ""};
    // The appended 2>&1 binds only to the last command of a list, so in "cd x && program" only the
    // program's stderr is captured.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        result.output += buffer;
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quoted(const fs::path& path)
{
    // Single quotes keep spaces and the shell's special characters in paths literal.
    return "'" + path.string() + "'";
}

// ---------------------------------------------------------------------------
// The command line

std::string WrittenTo(FILE* file)
{
    // The stream sits at its end after writing; rewind moves it back to the start and clears the
    // end-of-file flag, so the same stream can be read again, as each case does several times.
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text += static_cast<char>(c);
    return text;
}

// Each case gets "mirelune" prepended as argv[0]. A status of -1 with nothing written marks the
// argument lists that AnswerCommandLine leaves for the game to run instead of answering them
// itself.
TEST(CommandLineTest, AnswersOrStartsTheGame)
{
    struct Case {
        std::vector<const char*> arguments;
        int status;
        std::string out;  // what stdout starts with
        std::string err;  // what stderr starts with
    } const cases[] = {
        {{}, -1, "", ""},
        {{"--version"}, 0, "mirelune " + Version + "\n", ""},
        {{"--help"}, 0, "usage: mirelune", ""},
        {{"--fullscreen"}, 2, "", "mirelune: unknown option '--fullscreen'\nusage: mirelune"},
        {{"--version", "extra"}, 2, "", "mirelune: unknown option 'extra'\n"},
        {{"-version"}, 2, "", "mirelune: unknown option '-version'\n"},
        {{"--replay"}, 2, "", "mirelune: needs a file '--replay'\n"},
        {{"--verify"}, 2, "", "mirelune: needs a file '--verify'\n"},
        {{"--replay", "a.replay", "b.replay"}, 2, "", "mirelune: unknown option 'b.replay'\n"},
        {{"--verify", "missing.replay"}, 2, "missing.replay: cannot be opened", ""},
        {{"--host"}, -1, "", ""},
        {{"--host", "7000"}, -1, "", ""},
        {{"--host", "0"}, 2, "", "mirelune: unknown option '0'\n"},
        {{"--join", "example.org:7000"}, -1, "", ""},
        {{"--join"}, 2, "", "mirelune: needs HOST or HOST:PORT '--join'\n"},
        {{"--join", "example.org:70000"}, 2, "", "mirelune: needs HOST or HOST:PORT '--join'\n"},
        {{"--cpu-duel", "1", "3", "--matches", "2", "--seed", "5"}, 0, "strength 1 against 3: 2 matches, ", ""},
        {{"--cpu-duel", "2", "2", "--seed", "9", "--matches", "1"}, 0, "strength 2 against 2: 1 matches, ", ""},
        {{"--cpu-duel", "0", "3"}, 2, "", "mirelune: needs two strengths from 1 to 5"},
        {{"--cpu-duel", "3", "6"}, 2, "", "mirelune: needs two strengths from 1 to 5"},
        {{"--cpu-duel", "3"}, 2, "", "mirelune: needs two strengths from 1 to 5"},
        {{"--cpu-duel", "3", "3", "--matches", "0"}, 2, "", "mirelune: needs two strengths from 1 to 5"},
        {{"--cpu-duel", "3", "3", "--seed", "x"}, 2, "", "mirelune: needs two strengths from 1 to 5"},
        {{"--cpu-duel", "3", "3", "extra"}, 2, "", "mirelune: unknown option 'extra'\n"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"mirelune"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Anonymous temporary streams, deleted on close, stand in for stdout and stderr, so
        // everything written to them can be read back.
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        const int status = AnswerCommandLine(ParseCommandLine(int(argv.size()), argv.data()), out, err);
        // Names the first argument in failure messages, or "(none)" for the empty list.
        const std::string said = argv.size() > 1 ? argv[1] : "(none)";
        EXPECT_EQ(status, c.status) << said;
        // rfind(prefix, 0) == 0 is a starts-with test; for an empty expected prefix it always
        // passes, which is why the two emptiness checks below make an empty expectation mean that
        // nothing at all was written.
        EXPECT_EQ(WrittenTo(out).rfind(c.out, 0), 0u) << said << ": " << WrittenTo(out);
        EXPECT_EQ(WrittenTo(err).rfind(c.err, 0), 0u) << said << ": " << WrittenTo(err);
        EXPECT_EQ(WrittenTo(out).empty(), c.out.empty()) << said;
        EXPECT_EQ(WrittenTo(err).empty(), c.err.empty()) << said;
        std::fclose(out);
        std::fclose(err);
    }
}

// ---------------------------------------------------------------------------
// The player's files

// A fake installation (bin/mirelune beside share/mirelune/config.ini) and a home folder.
class FileFoldersTest : public testing::Test {
protected:
    // Builds a fake installation: an executable in usr/bin with the default config.ini in
    // usr/share/mirelune beside it, an empty home, a working folder named elsewhere, and a plain
    // file that later tests try to create folders beneath.
    void SetUp() override
    {
        WriteText(root.path / "usr/bin/mirelune", "");
        WriteText(root.path / "usr/share/mirelune/config.ini", "[VIEW_MODE]\nWINDOWED=1\n");
        fs::create_directories(root.path / "home");
        fs::create_directories(root.path / "elsewhere");
        WriteText(root.path / "a-file", "");
    }
    // FileFolders is global state read by ResolvePath; resetting it keeps one test's choice from
    // leaking into the next.
    void TearDown() override { FileFolders = {}; }

    std::string At(const char* relative) const { return (root.path / relative).string(); }
    bool Choose(const char* executable, const char* working, UserEnvironment user, std::string& error)
    {
        // Both the executable and the working folder are handed over as absolute paths inside the
        // temporary root.
        return ChooseFileFolders(At(executable), At(working), user, error);
    }

    TemporaryFolder root;
};

TEST_F(FileFoldersTest, InstalledTheFilesGoToTheXdgFoldersOrTheirFallbacks)
{
    const std::string home = At("home");
    // Neither folder exists beforehand, so the xdg case also checks that they are created.
    const std::string config = At("cfg"), data = At("dat");
    struct Case {
        const char* name;
        UserEnvironment user;
        std::string configFolder, dataFolder;  // empty: the working folder is kept
    } const cases[] = {
        {"xdg", {config.c_str(), data.c_str(), home.c_str()}, config + "/mirelune/", data + "/mirelune/"},
        {"home", {nullptr, nullptr, home.c_str()}, home + "/.config/mirelune/", home + "/.local/share/mirelune/"},
        {"relative xdg", {"cfg", "", home.c_str()}, home + "/.config/mirelune/", home + "/.local/share/mirelune/"},
    };
    // Expected results: the XDG variables give their own folders; unset variables fall back to
    // .config and .local/share under home; a relative or empty value counts as unset and falls
    // back the same way.
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(Choose("usr/bin/mirelune", "elsewhere", c.user, error)) << c.name << ": " << error;
        EXPECT_EQ(FileFolders.assets, At("usr/share/mirelune/")) << c.name;
        EXPECT_EQ(FileFolders.config, c.configFolder) << c.name;
        EXPECT_EQ(FileFolders.data, c.dataFolder) << c.name;
        // The data folder must exist once the choice is made.
        EXPECT_TRUE(fs::is_directory(c.dataFolder)) << c.name;
        // The default config.ini is copied from the installation into the chosen config folder.
        EXPECT_EQ(ReadText(c.configFolder + "config.ini"), "[VIEW_MODE]\nWINDOWED=1\n") << c.name;
        // Home is emptied between cases so each case starts with no config; otherwise the
        // relative-xdg case would find the one the home case had just copied there.
        fs::remove_all(At("home"));
        fs::create_directories(At("home"));
    }
}

TEST_F(FileFoldersTest, TheWorkingFolderStaysWhenItHoldsConfigOrNothingIsInstalled)
{
    WriteText(At("run/config.ini"), "");
    WriteText(At("build/mirelune"), "");
    const std::string home = At("home");
    const UserEnvironment user = {nullptr, nullptr, home.c_str()};
    // Two starts keep the working folder: an installed binary run from a folder that already holds
    // config.ini, and a binary in build/ with no share/mirelune beside it.
    const char* const starts[][2] = {{"usr/bin/mirelune", "run"}, {"build/mirelune", "elsewhere"}};
    for (const auto& start : starts) {
        std::string error;
        // Non-empty values beforehand show that the choice actively clears the folders instead of
        // leaving earlier ones in place.
        FileFolders = {"x/", "y/", "z/"};
        ASSERT_TRUE(Choose(start[0], start[1], user, error)) << error;
        EXPECT_EQ(FileFolders.assets + FileFolders.config + FileFolders.data, "") << start[0];
        // Nothing may be created in home when the working folder is kept.
        EXPECT_TRUE(fs::is_empty(home)) << start[0];
    }
}

TEST_F(FileFoldersTest, ThePlayersOwnConfigIsNeverReplaced)
{
    const std::string home = At("home");
    WriteText(home + "/.config/mirelune/config.ini", "mine");
    std::string error;
    ASSERT_TRUE(Choose("usr/bin/mirelune", "elsewhere", {nullptr, nullptr, home.c_str()}, error)) << error;
    EXPECT_EQ(ReadText(home + "/.config/mirelune/config.ini"), "mine");
    // Besides keeping the player's own content, no config.ini.tmp may be left beside it.
    EXPECT_FALSE(fs::exists(home + "/.config/mirelune/config.ini.tmp"));
}

TEST_F(FileFoldersTest, AFolderThatCannotBeMadeIsOneSentence)
{
    const std::string home = At("home"), file = At("a-file");
    // A path below a plain file, so creating a folder there must fail.
    const std::string underFile = file + "/below";
    struct Case {
        UserEnvironment user;
        const char* says;
    } const cases[] = {
        {{nullptr, underFile.c_str(), home.c_str()}, "cannot create the data folder "},
        {{underFile.c_str(), nullptr, home.c_str()}, "cannot create the config folder "},
        {{nullptr, nullptr, nullptr}, "cannot place the config folder"},
        {{nullptr, nullptr, "relative"}, "cannot place the config folder"},
    };
    for (const Case& c : cases) {
        std::string error;
        FileFolders = {};
        EXPECT_FALSE(Choose("usr/bin/mirelune", "elsewhere", c.user, error)) << c.says;
        // The error must start with the expected phrase and be a single line with no newline, as
        // the next check requires.
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // On failure the assets folder stays empty, so no partial choice is left in place.
        EXPECT_EQ(FileFolders.assets, "") << c.says;
    }
}

TEST(ResolvePathTest, EachNameGoesToItsFolder)
{
    FileFolders = {"/a/", "/c/", "/d/"};
    // config.ini goes to the config folder. score.dat, lessons.dat, replays and anything under
    // replays/ go to the data folder. Every other name, including the near misses replays.txt and
    // score.dat.tmp, goes to the assets folder, and an absolute path comes back unchanged.
    const char* const cases[][2] = {
        {"config.ini", "/c/config.ini"},       {"score.dat", "/d/score.dat"},
        {"lessons.dat", "/d/lessons.dat"},
        {"replays/1.rep", "/d/replays/1.rep"}, {"replays", "/d/replays"},
        {"bubble.dds", "/a/bubble.dds"},       {"replays.txt", "/a/replays.txt"},
        {"Inorganic substance.mp3", "/a/Inorganic substance.mp3"},
        {"/tmp/score.dat", "/tmp/score.dat"},  {"score.dat.tmp", "/a/score.dat.tmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolvePath(c[0]), c[1]) << c[0];
    // With no folders chosen, a name resolves to itself and so stays in the working folder.
    FileFolders = {};
    EXPECT_EQ(ResolvePath("score.dat"), "score.dat");
}

// ---------------------------------------------------------------------------
// The window

// A real window and device through SDL's offscreen driver, whose display is its own.
class WindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The driver is chosen before the window exists, and overwriting means an inherited
        // SDL_VIDEODRIVER cannot apply. The outcome is stored so each test's SetUp reports a
        // failed start.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ready = CreateMainWindow() && InitGraphics(true);
    }
    void SetUp() override
    {
        ASSERT_TRUE(ready);
        // MainWindow is kept untyped by the shell; the tests need it as an SDL window.
        window = static_cast<SDL_Window*>(MainWindow);
        // Messages left over from earlier tests would otherwise be the ones PeekMessage returns.
        ClearMessageQueue();
    }
    void TearDown() override
    {
        // Each test starts from a windowed 800 x 600 window, the size the cursor cases and the
        // full-screen return are measured against.
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN)
            ToggleFullScreen();
        SDL_SetWindowSize(window, 800, 600);
    }
    // The message the binding makes of one event; false when none reaches the scene.
    // The queue is emptied first: SDL's poll stops at the end mark an earlier poll left.
    static bool Deliver(SDL_Event event, Message& message)
    {
        // Pumping first moves pending system events into the queue, so the flush removes them too
        // and the pushed event is the only one left.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_PushEvent(&event);
        return PeekMessage(message);
    }

    static bool ready;
    SDL_Window* window = nullptr;
};

bool WindowTest::ready = false;

SDL_Event KeyDown(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod)
{
    // Zeroing the event first leaves every field that is not set, such as the window id, at 0. The
    // keysym fields are the scancode, the key symbol, the modifiers and an unused word.
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym = {scancode, sym, mod, 0};
    return event;
}

// The cursor aims at the same point of the field however large the window: the
// picture keeps its aspect, with bars where the window is wider.
TEST_F(WindowTest, TheCursorAimsThroughTheScaledPicture)
{
    // Worked cases: at 1600 x 1200 the scale is 2 with no bars, so (401, 1) maps to (200, 0). At
    // 1280 x 720 the scale is 1.2, so the picture is 960 wide with 160-pixel bars on each side,
    // and (640, 360) maps to ((640 - 160) / 1.2, 360 / 1.2) = (400, 300). A point on a bar such as
    // (100, 360) gives x = -50, which is not clamped.
    struct Case {
        int32_t windowWidth, windowHeight, x, y;
        int32_t pictureX, pictureY;
    } const cases[] = {
        {1600, 1200, 800, 600, 400, 300},  {1600, 1200, 0, 0, 0, 0},         {1600, 1200, 1599, 1199, 799, 599},
        {1600, 1200, 401, 1, 200, 0},      {1280, 720, 640, 360, 400, 300},  {1280, 720, 160, 0, 0, 0},
        {1280, 720, 1119, 719, 799, 599},  {1280, 720, 100, 360, -50, 300},  {1280, 720, 1180, 720, 850, 600},
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight);
        SDL_SetWindowSize(window, c.windowWidth, c.windowHeight);
        Message message = {};
        ASSERT_TRUE(Deliver(MotionEvent(c.x, c.y), message)) << size;
        // lParam packs x into its low 16 bits and y into its high 16; reading them as signed is
        // what lets -50 come back negative.
        EXPECT_EQ(static_cast<int16_t>(message.lParam & 0xFFFF), c.pictureX) << size << " " << c.x;
        EXPECT_EQ(static_cast<int16_t>(message.lParam >> 16), c.pictureY) << size << " " << c.y;
        // The world point is the one the 800 x 600 window gives for the same picture point.
        const b2Vec2 world = CursorWorldPosition();
        // Placing the cursor at the picture point must give the same world position, so the world
        // mapping depends only on picture coordinates and not on the window's size.
        SetCursorClientPosition(c.pictureX, c.pictureY);
        EXPECT_EQ(world.x, CursorWorldPosition().x) << size;
        EXPECT_EQ(world.y, CursorWorldPosition().y) << size;
    }
}

// F11 and Alt+Enter switch desktop full screen and back; neither reaches the scenes.
TEST_F(WindowTest, FullScreenKeysSwitchAndComeBack)
{
    struct Case {
        const char* name;
        SDL_Event key;
    } const cases[] = {
        {"F11", KeyDown(SDL_SCANCODE_F11, SDLK_F11, KMOD_NONE)},
        {"Alt+Enter", KeyDown(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT)},
        {"Alt+keypad Enter", KeyDown(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_RALT)},
    };
    SDL_Rect display = {};
    // The display of the offscreen driver; desktop full screen must take exactly its size.
    ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &display), 0) << SDL_GetError();
    for (const Case& c : cases) {
        // Each key is pressed twice: the first press must switch to full screen and the second
        // must bring back 800 x 600.
        for (const bool full : {true, false}) {
            Message message = {};
            // The switch keys are consumed, so no message reaches the scenes.
            EXPECT_FALSE(Deliver(c.key, message)) << c.name << " gave message " << message.message;
            int32_t width = 0, height = 0;
            SDL_GetWindowSize(window, &width, &height);
            EXPECT_EQ(bool(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP), full) << c.name;
            EXPECT_EQ(width, full ? display.w : 800) << c.name;
            EXPECT_EQ(height, full ? display.h : 600) << c.name;
        }
    }
    Message message = {};
    // Plain Enter without Alt still reaches the scenes as a key-down for Return, so only the Alt
    // combination is taken.
    ASSERT_TRUE(Deliver(KeyDown(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE), message));
    EXPECT_EQ(message.message, WM_KEYDOWN);
    EXPECT_EQ(message.wParam, uintptr_t(VK_RETURN));
}

// ---------------------------------------------------------------------------
// The install tree and the package

const char* const InstalledFiles[] = {
    "usr/bin/mirelune",
    "usr/share/mirelune/config.ini",
    "usr/share/mirelune/icon.png",
    "usr/share/mirelune/bubble.dds",
    "usr/share/mirelune/special.png",
    "usr/share/mirelune/mask.bmp",
    "usr/share/mirelune/Inorganic substance.mp3",
    "usr/share/mirelune/selSnd.wav",
    "usr/share/mirelune/entSnd.wav",
    "usr/share/mirelune/bomb.wav",
    "usr/share/applications/io.mirelune.Mirelune.desktop",
    "usr/share/metainfo/io.mirelune.Mirelune.metainfo.xml",
    "usr/share/man/man6/mirelune.6.gz",
    "usr/share/doc/mirelune/copyright",
    "usr/share/doc/mirelune/changelog.gz",
};
// Each size must exist under the hicolor theme at its own path and decode to an image of exactly
// that many pixels per side.
const int IconSizes[] = {16, 32, 48, 64, 128, 256};

std::string IconPath(int size)
{
    const std::string side = std::to_string(size);
    // For example, size 48 gives usr/share/icons/hicolor/48x48/apps/ followed by the AppId and
    // .png. The path is relative, so it can be joined to the staging root or matched in a package
    // listing.
    return "usr/share/icons/hicolor/" + side + "x" + side + "/apps/" + AppId + ".png";
}

// One install into a staging folder with the prefix /usr, shared by the suite.
class InstallTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Installs once for the whole suite, into staging via DESTDIR with the prefix /usr. The
        // result is kept so that every test's SetUp fails with the install output when the install
        // failed.
        staging = new TemporaryFolder;
        installed = RunCommand("DESTDIR=" + Quoted(Root()) + " " + MIRELUNE_CMAKE + " --install " + MIRELUNE_BUILD_DIR +
                               " --prefix /usr");
    }
    static void TearDownTestSuite()
    {
        delete staging;
        staging = nullptr;
    }
    void SetUp() override { ASSERT_EQ(installed.status, 0) << installed.output; }
    void TearDown() override { FileFolders = {}; }

    // The installed tree lives in a root subfolder, so the homes, scripts and packages the tests
    // make stay beside it rather than inside it.
    static fs::path Root() { return staging->path / "root"; }
    static fs::path Binary() { return Root() / "usr/bin/mirelune"; }

    static TemporaryFolder* staging;
    static CommandResult installed;
};

TemporaryFolder* InstallTest::staging = nullptr;
CommandResult InstallTest::installed = {};

TEST_F(InstallTest, LaysOutTheGameItsFilesAndIconsOfEverySize)
{
    for (const char* file : InstalledFiles)
        EXPECT_TRUE(fs::is_regular_file(Root() / file)) << file;
    // The installed default config must equal the one the build runs with.
    EXPECT_EQ(ReadText(Root() / "usr/share/mirelune/config.ini"), ReadText(MIRELUNE_RUN_DIR "/config.ini"));
    for (const int size : IconSizes) {
        // Loading the icons through SDL_image checks their real pixel sizes, not only that the
        // files exist.
        SDL_Surface* icon = IMG_Load((Root() / IconPath(size)).c_str());
        ASSERT_NE(icon, nullptr) << size << ": " << IMG_GetError();
        EXPECT_EQ(icon->w, size);
        EXPECT_EQ(icon->h, size);
        SDL_FreeSurface(icon);
    }
    // The installed binary itself must answer --version with the build's version.
    const CommandResult version = RunCommand(Quoted(Binary()) + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "mirelune " + Version + "\n");
}

TEST_F(InstallTest, TheDesktopsValidatorsAcceptTheEntryAndTheMetadata)
{
    const fs::path desktop = Root() / "usr/share/applications" / (std::string(AppId) + ".desktop");
    const fs::path metainfo = Root() / "usr/share/metainfo" / (std::string(AppId) + ".metainfo.xml");
    const CommandResult entry = RunCommand("desktop-file-validate " + Quoted(desktop));
    EXPECT_EQ(entry.status, 0) << entry.output;
    // desktop-file-validate must print nothing at all, warnings included.
    EXPECT_EQ(entry.output, "");
    // --no-net keeps the metadata check offline; only its exit status has to be clean.
    const CommandResult appstream = RunCommand("appstreamcli validate --no-net " + Quoted(metainfo));
    EXPECT_EQ(appstream.status, 0) << appstream.output;
    EXPECT_NE(ReadText(metainfo).find("<release version=\"" + Version + "\""), std::string::npos);
    EXPECT_NE(ReadText(desktop).find("Categories=Game;ArcadeGame;"), std::string::npos);
}

// The installed program started from another folder with an empty home: assets from
// the installation, config.ini made in the XDG folder, and F11 and Alt+Enter on the
// real window. It has an X server of its own, where its full screen covers no other
// test's window.
TEST_F(InstallTest, StartedFromAnotherFolderItKeepsThePlayersFilesAtHome)
{
    const fs::path home = staging->path / "home", elsewhere = staging->path / "elsewhere";
    fs::create_directories(home);
    fs::create_directories(elsewhere);
    // The game starts in an empty folder with both XDG variables unset, so its files must fall
    // back to the fresh home. Video goes to the X server the script runs under, sound goes to a
    // dummy driver, and all output goes to game.log for failure messages.
    const std::string start = "cd " + Quoted(elsewhere) + " || exit 1; env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME=" +
                              Quoted(home) + " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy " + Quoted(Binary()) +
                              " >" + Quoted(staging->path / "game.log") + " 2>&1";
    // The shell script finds the window, checks its icon and sizes, presses the keys and ends the game.
    const std::string script =
        start + " & game=$!; trap 'kill -KILL $game 2>/dev/null' EXIT; "
        "w=$(timeout 30 xdotool search --sync --onlyvisible --pid $game --name '^MIRELUNE$' | head -n 1); "
        "size() { xwininfo -id $w | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w \"x\" h}'; }; "
        "wait_size() { for i in $(seq 50); do [ \"$(size)\" = \"$1\" ] && break; sleep 0.1; done; size; }; "
        "echo window=$w; xprop -id $w _NET_WM_ICON | head -n 1 | cut -c1-40; wait_size 800x600; "
        "xdotool key --window $w F11; wait_size $(xdpyinfo | awk '/dimensions:/{print $2}'); "
        "xdotool key --window $w alt+Return; wait_size 800x600; "
        "kill -TERM $game; wait $game; echo status=$?";
    WriteText(staging->path / "run.sh", script);
    // The whole run under its own X server is bounded at 90 s.
    const CommandResult run =
        RunCommand("timeout 90 " MIRELUNE_TOOLS "/with-xvfb.sh bash " + Quoted(staging->path / "run.sh"));
    std::istringstream lines(run.output);
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);)
        said.push_back(line);
    // Exactly six lines are expected: window id, icon, windowed size, full-screen size, windowed
    // size again, and exit status.
    ASSERT_EQ(said.size(), 6u) << run.output << ReadText(staging->path / "game.log");
    // The second line is the first 40 characters of the window's icon property.
    EXPECT_NE(said[1].find("Icon (64 x 64)"), std::string::npos) << "the installed icon.png was not found";
    EXPECT_EQ(said[2], "800x600");
    EXPECT_EQ(said[3], "1280x1024") << "F11: the screen of with-xvfb.sh";
    EXPECT_EQ(said[4], "800x600") << "Alt+Enter";
    // The game must exit with status 0 when ended by SIGTERM.
    EXPECT_EQ(said[5], "status=0");
    EXPECT_EQ(ReadText(home / ".config/mirelune/config.ini"), ReadText(Root() / "usr/share/mirelune/config.ini"));
    EXPECT_TRUE(fs::is_directory(home / ".local/share/mirelune"));
    // Nothing may be written into the working folder.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The game's own high-score code writes into the data folder the installed layout chose.
TEST_F(InstallTest, TheHighScoreIsKeptInTheDataFolder)
{
    const fs::path home = staging->path / "score-home";
    const std::string homeText = home.string();
    std::string error;
    // The working folder given here holds no config.ini, so the installed layout is chosen, with
    // its data folder under the new home.
    ASSERT_TRUE(ChooseFileFolders(Binary().string(), staging->path.string(), {nullptr, nullptr, homeText.c_str()},
                                  error))
        << error;
    // Assets resolve into the installation.
    EXPECT_TRUE(fs::is_regular_file(ResolvePath("bubble.dds")));
    // The score is stored as plain text and must read back as the same number.
    ASSERT_TRUE(WriteHighScore("score.dat", 4321));
    EXPECT_EQ(ReadText(home / ".local/share/mirelune/score.dat"), "4321");
    EXPECT_EQ(ReadHighScore("score.dat"), 4321u);
}

TEST_F(InstallTest, AMissingDataFolderEndsTheStartWithOneLine)
{
    WriteText(staging->path / "plain-file", "");
    // XDG_DATA_HOME points below a plain file, so the data folder cannot be created and the start
    // must fail.
    const CommandResult run = RunCommand("cd " + Quoted(staging->path) + " && XDG_DATA_HOME=" +
                                         Quoted(staging->path / "plain-file/data") + " " + Quoted(Binary()));
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.output.rfind("mirelune: cannot create the data folder ", 0), 0u) << run.output;
    // The first newline must be the last character, so the output is exactly one line.
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
}

TEST_F(InstallTest, TheDebianPackageHoldsTheLayoutAndPassesLintian)
{
    const fs::path out = staging->path / "package";
    const CommandResult made =
        RunCommand(std::string(MIRELUNE_CPACK) + " --config " + MIRELUNE_BUILD_DIR "/CPackConfig.cmake -B " + Quoted(out));
    ASSERT_EQ(made.status, 0) << made.output;
    // The file name carries the build's version and the amd64 architecture.
    const fs::path deb = out / ("mirelune_" + Version + "_amd64.deb");
    ASSERT_TRUE(fs::exists(deb)) << made.output;
    // dpkg-deb -c lists each entry ending in its "./path"; searching for " ./file" followed by a
    // newline matches that whole path rather than a prefix of a longer one.
    const std::string contents = RunCommand("dpkg-deb -c " + Quoted(deb)).output;
    for (const char* file : InstalledFiles)
        EXPECT_NE(contents.find(std::string(" ./") + file + "\n"), std::string::npos) << file;
    for (const int size : IconSizes)
        EXPECT_NE(contents.find(" ./" + IconPath(size) + "\n"), std::string::npos) << size;
    const std::string depends = RunCommand("dpkg-deb -f " + Quoted(deb) + " Depends").output;
    for (const char* library : {"libsdl2-2.0-0", "libsdl2-mixer-2.0-0", "libbox2d2", "libepoxy0", "fonts-dejavu-core"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    // lintian exits non-zero when it finds errors; the output is also searched for "E: " lines.
    const CommandResult lint = RunCommand("lintian --fail-on error " + Quoted(deb));
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(lint.output.find("E: "), std::string::npos) << lint.output;

    // The lobby server comes as a package of its own, without anything of the window or sound.
    const fs::path server = out / ("mirelune-server_" + Version + "_amd64.deb");
    ASSERT_TRUE(fs::exists(server)) << made.output;
    const std::string serverContents = RunCommand("dpkg-deb -c " + Quoted(server)).output;
    for (const char* file : {"usr/bin/mirelune-server", "usr/lib/systemd/system/mirelune-server.service",
                             "usr/share/man/man6/mirelune-server.6.gz", "usr/share/doc/mirelune-server/copyright"})
        EXPECT_NE(serverContents.find(std::string(" ./") + file + "\n"), std::string::npos) << file;
    // The newline after the name keeps mirelune-server from matching, so this finds only the
    // game's own binary.
    EXPECT_EQ(serverContents.find("usr/bin/mirelune\n"), std::string::npos);
    // No entry of the game's package may mention the server at all.
    EXPECT_EQ(contents.find("mirelune-server"), std::string::npos) << "the game's package holds the server";
    const std::string serverDepends = RunCommand("dpkg-deb -f " + Quoted(server) + " Depends").output;
    for (const char* library : {"libsqlite3-0", "libenet7", "libbox2d2"})
        EXPECT_NE(serverDepends.find(library), std::string::npos) << library << " in " << serverDepends;
    // The server package must not depend on SDL.
    EXPECT_EQ(serverDepends.find("libsdl2"), std::string::npos) << serverDepends;
    const CommandResult serverLint = RunCommand("lintian --fail-on error " + Quoted(server));
    EXPECT_EQ(serverLint.status, 0) << serverLint.output;
}

}  // namespace
