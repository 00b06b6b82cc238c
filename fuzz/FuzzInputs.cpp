// The readers of config.ini, score.dat and the image files on arbitrary bytes,
// with the properties the rest of the game relies on checked afterwards.
#include "FuzzInputs.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>

#include "game/Game.h"
#include "play/Play.h"
#include "input/Input.h"
#include "learn/Learn.h"
#include "net/Net.h"
#include "render/Render.h"
#include "replay/Replay.h"
#include "server/Server.h"
#include "shell/Shell.h"

namespace {

// fmemopen refuses an empty buffer; an empty temporary file stands in.
FILE* OpenText(std::vector<char>& text)
{
    return text.empty() ? std::tmpfile() : fmemopen(text.data(), text.size(), "r");
}

// The text read as config.ini from the defaults on; false when it cannot be opened.
bool ReadText(std::vector<char>& text, uint32_t joysticks, DisplaySettings& display, GameSettingsRecord& settings)
{
    FILE* file = OpenText(text);
    if (!file)
        return false;
    ReadSettingsFile(file, joysticks, display, settings);
    std::fclose(file);
    return true;
}

// Mouse, keyboard, a connected joystick, a joystick awaited because it is not
// connected (-3, -4), or a pad.
bool KnownMode(int32_t mode, uint32_t joysticks)
{
    if (mode >= -2 && mode < static_cast<int32_t>(joysticks))
        return true;
    if (mode == -3 || mode == -4)
        return -3 - mode >= static_cast<int32_t>(joysticks);
    return mode >= FirstPad && mode < DeviceCount;
}

int32_t StepIterationsOf(const GameSettingsRecord& settings)
{
    const GameSettingsRecord saved = GameSettings;
    GameSettings = settings;
    const int32_t iterations = StepIterations(GameSettings.iterations);
    GameSettings = saved;
    return iterations;
}

// The items whose reading bounds them keep to their table range: a controller mode
// names a connected joystick or one awaited, a text keeps to its length, and the
// solver steps with the clamped iterations.
const char* CheckRanges(DisplaySettings display, GameSettingsRecord settings, uint32_t joysticks)
{
    for (const ConfigItem& item : ConfigItems) {
        const ConfigValue value = ValueOf(item, display, settings);
        int64_t used = 0;
        if (item.field == ConfigField::ControllerMode) {
            if (!KnownMode(*value.number, joysticks))
                return "a controller mode names a joystick that is not connected";
            used = *value.number;
        } else if (value.text) {
            used = static_cast<int64_t>(value.text->size());
        } else if (item.field == ConfigField::Iterations) {
            used = StepIterationsOf(settings);
        } else {
            continue;
        }
        if (used < item.low || used > item.high)
            return "an item that its reading bounds is outside its range";
    }
    return nullptr;
}

// What the game writes for the settings it read has to read back as the same settings.
const char* CheckRoundTrip(const DisplaySettings& display, const GameSettingsRecord& settings, uint32_t joysticks)
{
    const std::string written = ConfigFileText(display, settings);
    std::vector<char> text(written.begin(), written.end());
    DisplaySettings readDisplay;
    GameSettingsRecord readSettings = DefaultGameSettings();
    if (!ReadText(text, joysticks, readDisplay, readSettings))
        return "the written text cannot be opened as a file";
    for (const ConfigItem& item : ConfigItems) {
        if (ConfigValueText(item, display, settings) != ConfigValueText(item, readDisplay, readSettings))
            return "a written config.ini does not read back as the settings it was written from";
    }
    return nullptr;
}

const char* CheckSettings(const DisplaySettings& display, const GameSettingsRecord& settings, uint32_t joysticks)
{
    if (const char* problem = CheckRanges(display, settings, joysticks))
        return problem;
    return CheckRoundTrip(display, settings, joysticks);
}

// The bytes as the whole content of the memory file behind fd.
bool Replace(int fd, const void* data, size_t size)
{
    return ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
}

// score.dat lives in memory: ReadHighScore opens it by its /proc path like any file.
struct MemoryFile {
    int fd;
    std::string path;
};

const MemoryFile& ScoreFile()
{
    static const int fd = memfd_create("score.dat", 0);
    static const MemoryFile file = {fd, "/proc/self/fd/" + std::to_string(fd)};
    return file;
}

// Keeps the copied pixels from being optimised away.
volatile uint8_t pixelSink = 0;

// SDL_image's surface as the texture table copies it: RGBA rows, top first.
const char* CopyRgbaRows(SDL_Surface* rgba)
{
    if (rgba->w <= 0 || rgba->h <= 0 || rgba->pitch < rgba->w * 4)
        return "a converted image has no rows of RGBA pixels";
    std::vector<uint8_t> pixels(size_t(rgba->w) * rgba->h * 4);
    for (int32_t row = 0; row < rgba->h; ++row)
        std::memcpy(pixels.data() + size_t(row) * rgba->w * 4,
                    static_cast<const uint8_t*>(rgba->pixels) + size_t(row) * rgba->pitch, size_t(rgba->w) * 4);
    pixelSink = pixels.back();
    return nullptr;
}

}  // namespace

const char* ReadConfigInput(const uint8_t* data, size_t size)
{
    for (uint32_t joysticks = 0; joysticks <= 2; ++joysticks) {
        std::vector<char> text(data, data + size);
        DisplaySettings display;
        GameSettingsRecord settings = DefaultGameSettings();
        if (!ReadText(text, joysticks, display, settings))
            return "the text cannot be opened as a file";
        if (const char* problem = CheckSettings(display, settings, joysticks))
            return problem;
    }
    return nullptr;
}

const char* ReadLessonsInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("lessons.dat", 0);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || !Replace(fd, data, size))
        return "the memory file cannot be written";
    const uint32_t finished = ReadFinishedLessons(path);
    if (finished >> LessonCount != 0)
        return "a lesson past the last is finished";
    const std::string text = std::to_string(finished) + "\n";  // as the game writes it
    if (!Replace(fd, text.data(), text.size()))
        return "the memory file cannot be written";
    if (ReadFinishedLessons(path) != finished)
        return "the lessons do not read back as themselves";
    return nullptr;
}

const char* ReadScoreInput(const uint8_t* data, size_t size)
{
    const MemoryFile& file = ScoreFile();
    if (file.fd < 0 || !Replace(file.fd, data, size))
        return "the memory file cannot be written";
    const uint32_t score = ReadHighScore(file.path.c_str());
    // What the game would write for that record has to read back as the same record.
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(score));
    if (!Replace(file.fd, text, static_cast<size_t>(length)))
        return "the memory file cannot be written";
    if (ReadHighScore(file.path.c_str()) != score)
        return "a record does not read back as itself";
    return nullptr;
}

const char* ReadDdsInput(const uint8_t* data, size_t size)
{
    DdsImage image;
    const bool parsed = ParseDds(data, size, image);
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> first;
    if (DecodeDds(data, size, width, height, first) != parsed)
        return "ParseDds and DecodeDds disagree";
    if (!parsed)
        return nullptr;
    if (image.width < 1 || image.height < 1 || image.width > 8192 || image.height > 8192 || image.levels.empty())
        return "an accepted image has no size or no level";
    for (uint32_t level = 0; level <= image.levels.size(); ++level) {
        const size_t expected = level < image.levels.size()
                                    ? size_t(DdsLevelWidth(image, level)) * DdsLevelHeight(image, level) * 4
                                    : 0;
        if (DdsLevelRgba(image, level).size() != expected)
            return "a level decodes to the wrong number of pixels";
    }
    if (width != image.width || height != image.height || first != DdsLevelRgba(image, 0))
        return "DecodeDds differs from the first level";
    return nullptr;
}

bool AcceptsDds(const uint8_t* data, size_t size)
{
    DdsImage image;
    return ParseDds(data, size, image);
}

namespace {

// The picture in RGBA as the texture table decodes it; null where the table refuses the bytes.
SDL_Surface* DecodedImage(const uint8_t* data, size_t size)
{
    // The texture table tells a DDS file by its magic; those never reach SDL_image.
    if (size >= 4 && std::memcmp(data, "DDS ", 4) == 0)
        return nullptr;
    const char* format = TextureImageFormat(data, size);
    if (!format)
        return nullptr;
    SDL_Surface* loaded = IMG_LoadTyped_RW(SDL_RWFromConstMem(data, static_cast<int>(size)), 1, format);
    if (!loaded)
        return nullptr;
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (rgba && !DecodedSizeFits(rgba->w, rgba->h)) {
        SDL_FreeSurface(rgba);
        return nullptr;
    }
    return rgba;
}

}  // namespace

const char* ReadImageInput(const uint8_t* data, size_t size)
{
    SDL_Surface* rgba = DecodedImage(data, size);
    if (!rgba)
        return nullptr;  // refused, as the texture table refuses it
    const char* problem = CopyRgbaRows(rgba);
    SDL_FreeSurface(rgba);
    return problem;
}

bool AcceptsImage(const uint8_t* data, size_t size)
{
    SDL_Surface* rgba = DecodedImage(data, size);
    SDL_FreeSurface(rgba);
    return rgba != nullptr;
}

namespace {

// Names as the game writes them: printable, and no longer than a name may be.
bool WritableNames(const std::array<std::string, 2>& names)
{
    return std::all_of(names.begin(), names.end(), [](const std::string& name) {
        return name.size() <= MaxPlayerNameLength && PrintableText(name) == name;
    });
}

}  // namespace

const char* ReadReplayInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    SealReplay(bytes);
    Replay replay;
    std::string error;
    if (!DecodeReplay(bytes.data(), bytes.size(), replay, error))
        return error.empty() ? "a refused replay says no reason" : nullptr;
    for (uint8_t strength : replay.start.cpuStrength) {
        if (strength < MinCpuStrength || strength > MaxCpuStrength)
            return "an accepted replay names a computer strength that is none";
    }
    if (!WritableNames(replay.names))
        return "an accepted replay names a player as the game would never write";
    FrameReader reader = ReadFrames(replay);
    FrameInput frame;
    while (NextFrame(reader, frame)) {
        if (frame.events.size() > 256)
            return "a frame of an accepted replay has more events than a frame can hold";
    }
    if (reader.index != replay.frameCount)
        return "an accepted replay does not give all its frames";
    return nullptr;
}

const char* ReadPacketInput(const uint8_t* data, size_t size)
{
    Packet packet;
    if (!DecodePacket(data, size, packet))
        return nullptr;
    const std::vector<uint8_t> coded = EncodePacket(packet);
    Packet again;
    if (!DecodePacket(coded.data(), coded.size(), again) || EncodePacket(again) != coded)
        return "a packet does not read back as it was coded";
    Lockstep step = StartLockstep(0, MinInputDelay);
    ReceiveInputs(step, packet);
    FrameInput frame;
    while (TakeFrame(step, frame)) {
    }
    return step.nextFrame <= InputWindow + MinInputDelay ? nullptr : "a packet ran frames beyond its window";
}

// Partner 3 leaves with the bytes' first as its reason, which must be checked;
// 5 and 6 play a rated match, whose upload 5's bytes may begin or break.
const char* ReadLobbyInput(const uint8_t* data, size_t size)
{
    LobbyMessage message;
    if (DecodeLobbyMessage(data, size, message)) {
        const std::vector<uint8_t> coded = EncodeLobbyMessage(message);
        LobbyMessage again;
        if (!DecodeLobbyMessage(coded.data(), coded.size(), again) || EncodeLobbyMessage(again) != coded)
            return "a lobby message does not read back as it was coded";
    }
    LobbyServer server = NewLobbyServer(ServerLimits{}, nullptr);
    const std::vector<uint8_t> hello = EncodeLobbyMessage(LobbyHello({}, "FUZZ", {}));
    const std::vector<uint8_t> quickMatch = EncodeLobbyMessage(LobbyMessage{.kind = LobbyKind::QuickMatch});
    for (uint32_t id = 1; id <= 4; ++id) {
        ClientConnected(server, id, {id, 1}, 0);
        if (id != 2)
            ClientMessage(server, id, hello.data(), hello.size(), ReliableChannel, 0);
        if (id >= 3)
            ClientMessage(server, id, quickMatch.data(), quickMatch.size(), ReliableChannel, 0);
    }
    // Partner 3 feeds a live match that client 1 watches: partner 4's bytes may feed it too.
    LobbyMessage feed;
    feed.kind = LobbyKind::WatchStart;
    const std::vector<uint8_t> start = EncodeLobbyMessage(feed);
    ClientMessage(server, 3, start.data(), start.size(), ReliableChannel, 0);
    feed.kind = LobbyKind::Watch;
    feed.matchId = server.live.empty() ? 0 : server.live.begin()->first;
    const std::vector<uint8_t> watch = EncodeLobbyMessage(feed);
    ClientMessage(server, 1, watch.data(), watch.size(), ReliableChannel, 0);
    ClientMessage(server, 2, data, size, ReliableChannel, 0);
    ClientMessage(server, 1, data, size, ReliableChannel, 0);
    ClientMessage(server, 3, data, size, UnsequencedChannel, 0);
    ClientMessage(server, 4, data, size, ReliableChannel, 0);
    TickSpectators(server, 1);
    const std::vector<uint8_t> ranked = EncodeLobbyMessage(LobbyMessage{.kind = LobbyKind::RankedMatch});
    for (uint32_t id = 5; id <= 6; ++id) {
        ClientConnected(server, id, {id, 1}, 0);
        ClientMessage(server, id, hello.data(), hello.size(), ReliableChannel, 0);
        ClientMessage(server, id, ranked.data(), ranked.size(), ReliableChannel, 0);
    }
    ClientMessage(server, 5, data, size, ReliableChannel, 0);
    RunUploadChecks(server, 0);
    ClientLeft(server, 3, size > 0 ? data[0] : 0);
    TickServer(server, InviteLifetimeMs);
    TickSpectators(server, InviteLifetimeMs);
    size_t kept = 0;
    for (const auto& [id, match] : server.live)
        kept += match.bytes;
    const bool bounded = server.clients.size() <= 6 && server.waiting.size() <= 4 && server.codes.size() <= 4 &&
                         server.relaying <= 1 && server.live.size() <= 3 && kept == server.watchBytes &&
                         server.ladder.matches.size() <= 3 && server.ladder.queue.size() <= 6;
    const bool toClients = std::all_of(server.out.begin(), server.out.end(),
                                       [](const Outgoing& out) { return out.client >= 1 && out.client <= 6; });
    if (!bounded)
        return "a lobby server's counts grew past its clients";
    return toClients ? nullptr : "a lobby server sent to a client it does not have";
}

// An answer is coded again byte for byte; a query and an answer are never the same bytes.
const char* ReadLanInput(const uint8_t* data, size_t size)
{
    std::string name;
    uint16_t port = 0;
    const bool answer = DecodeLanAnswer(data, size, name, port);
    if (answer && DecodeLanQuery(data, size))
        return "the same bytes read as a query and as an answer";
    if (answer && (EncodeLanAnswer(name, port) != std::vector<uint8_t>(data, data + size) || size > LanQuerySize))
        return "a LAN answer does not read back as it was coded, or outgrows a query";
    return nullptr;
}

const char* ReadReplayIndexInput(const uint8_t* data, size_t size)
{
    std::vector<ReplayEntry> entries;
    if (!DecodeReplayIndex(data, size, entries))
        return entries.empty() ? nullptr : "a refused index leaves entries behind";
    if (entries.size() > MaxListedReplays)
        return "an accepted index holds more entries than a folder is listed with";
    for (const ReplayEntry& entry : entries) {
        if (!WritableNames(entry.names))
            return "an accepted index names a player as the game would never write";
    }
    const std::vector<uint8_t> coded = EncodeReplayIndex(entries);
    std::vector<ReplayEntry> again;
    if (!DecodeReplayIndex(coded.data(), coded.size(), again) || EncodeReplayIndex(again) != coded)
        return "an index does not read back as it was coded";
    return nullptr;
}
