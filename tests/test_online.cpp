// Online versus: the packets, the lockstep schedule over simulated links, and two
// sessions over ENet on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "LockstepRuns.h"
#include "Messages.h"
#include "RunningProgram.h"
#include "ScratchDirectory.h"
#include "ServerProcess.h"
#include "net/Net.h"
#include "play/Play.h"
#include "replay/Replay.h"
#include "shell/CommandLine.h"
#include "shell/Shell.h"

namespace {

// ---------------------------------------------------------------------------
// The input delay.

TEST(InputDelay, HalfTheRoundTripInFramesAndOneMoreAtLeastTwo)
{
    const struct {
        uint32_t roundTripMs;
        uint32_t delay;
    } cases[] = {{0, 2}, {16, 2}, {34, 3}, {50, 3}, {100, 4}, {200, 7}, {2000, MaxInputDelay}};
    for (const auto& c : cases)
        EXPECT_EQ(InputDelayFor(c.roundTripMs), c.delay) << c.roundTripMs << " ms";
}

TEST(OnlineOptions, TheCommandLineNamesTheSideAndTheAddress)
{
    const struct {
        std::vector<const char*> arguments;
        bool hosting;
        const char* host;
        uint16_t port;
    } cases[] = {
        {{"--host"}, true, "", DefaultPort},
        {{"--host", "9000"}, true, "", 9000},
        {{"--join", "192.168.1.20"}, false, "192.168.1.20", DefaultPort},
        {{"--join", "box.local:65535"}, false, "box.local", 65535},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"mirelune"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const CommandLineRecord options = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_TRUE(options.unknownOption.empty()) << c.arguments.back();
        EXPECT_EQ(options.hosting, c.hosting) << c.arguments.back();
        EXPECT_EQ(options.joinHost, c.host) << c.arguments.back();
        EXPECT_EQ(options.port, c.port) << c.arguments.back();
    }
    std::string host;
    uint16_t port;
    for (const char* bad : {"", ":7000", "host:", "host:0", "host:65536", "host:12a"})
        EXPECT_FALSE(ParseAddress(bad, host, port)) << bad;
}

// config.ini of the working folder as the game reads it; the defaults without one.
DisplaySettings SavedConfig()
{
    DisplaySettings read;
    GameSettingsRecord settings = DefaultGameSettings();
    FILE* file = std::fopen("config.ini", "r");
    EXPECT_NE(file, nullptr) << "no config.ini was written";
    if (file) {
        ReadSettingsFile(file, 0, read, settings);
        std::fclose(file);
    }
    return read;
}

// The ONLINE screen: the address is typed, checked, remembered in config.ini, joined.
TEST(OnlineSetup, TypedAddressIsCheckedRememberedAndJoined)
{
    ScratchDirectory scratch("mirelune-online");
    const DisplaySettings before = DisplayConfig;
    std::unique_ptr<Scene> screen = CreateOnlineSetupScene();
    screen->Init(0);
    EXPECT_TRUE(screen->escapeGoesBack);
    const auto press = [&](uintptr_t key) { screen->HandleMessage(nullptr, WM_KEYDOWN, key, 0); };
    press(VK_UP);      // from the first entry round to DIRECT
    press(VK_RETURN);  // HOST and JOIN
    press(VK_DOWN);
    press(VK_RETURN);  // editing the address
    for (size_t i = 0; i < 20; ++i)
        press(VK_BACK);
    for (uintptr_t key : {uintptr_t('B'), uintptr_t('O'), uintptr_t('X'), uintptr_t(0xBA)})
        press(key);
    SceneRequest = {NoScene, 0};
    press(VK_RETURN);
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene) << "a colon without a port";
    for (uintptr_t key : {uintptr_t('9'), uintptr_t(VK_NUMPAD0 + 1), uintptr_t(VK_RETURN)})
        press(key);
    EXPECT_EQ(SceneRequest.nextSceneId, OnlineScene);
    EXPECT_EQ(DisplayConfig.onlineAddress, "box:91");
    EXPECT_EQ(SavedConfig().onlineAddress, "box:91");
    SceneRequest = {NoScene, 0};
    press(VK_ESCAPE);
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene) << "Escape first stops editing";
    press(VK_ESCAPE);
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene) << "then goes back to the entries";
    EXPECT_EQ(OnlineSetupTexts(*screen)[9], "DIRECT");
    press(VK_ESCAPE);
    EXPECT_EQ(SceneRequest.nextSceneId, MenuScene);
    DisplayConfig = before;
    SceneRequest = {NoScene, 0};
}

// ---------------------------------------------------------------------------
// Packets.

Packet SampleInputs()
{
    Packet p;
    p.kind = PacketKind::Inputs;
    p.ack = 40;
    p.first = 37;
    p.hashFrame = 36;
    p.matchFrame = 36;
    p.hash = 0x1234567890abcdefull;
    for (uint32_t i = 0; i < 5; ++i) {
        SideInput side;
        side.player.held = i < 3 ? 5 : 9;
        p.frames.push_back(side);
    }
    InputEvent key;
    key.meaning = MeansPause;
    key.repeat = true;
    key.clock = FrameClock(39);
    p.frames[2].events.push_back(key);
    InputEvent stick;
    stick.kind = InputEventKind::Stick;
    stick.player = 1;
    stick.stickX = -1000;
    stick.stickY = 250;
    stick.clock = FrameClock(41);
    p.frames[4].events.push_back(stick);
    p.frames[4].player.steering = Steering::Mouse;
    p.frames[4].player.mouseTarget = {3.5f, -2.0f};
    return p;
}

bool SameSide(const SideInput& a, const SideInput& b)
{
    if (!SamePlayerInput(a.player, b.player) || a.events.size() != b.events.size())
        return false;
    for (size_t i = 0; i < a.events.size(); ++i) {
        const InputEvent& x = a.events[i];
        const InputEvent& y = b.events[i];
        if (x.kind != y.kind || x.meaning != y.meaning || x.repeat != y.repeat || x.player != y.player ||
            x.stickX != y.stickX || x.stickY != y.stickY || x.clock != y.clock)
            return false;
    }
    return true;
}

TEST(Packets, EveryKindComesBackAsItWent)
{
    Packet hello = ThisHello();
    Packet ping;
    ping.kind = PacketKind::Pong;
    ping.stamp = 0xdeadbeef;
    Packet start;
    start.kind = PacketKind::Start;
    start.seed = 77;
    start.delay = 5;
    for (const Packet& sent : {hello, ping, start, SampleInputs()}) {
        const std::vector<uint8_t> bytes = EncodePacket(sent);
        Packet got;
        ASSERT_TRUE(DecodePacket(bytes.data(), bytes.size(), got)) << static_cast<int>(sent.kind);
        EXPECT_EQ(EncodePacket(got), bytes);
        EXPECT_EQ(got.kind, sent.kind);
        EXPECT_EQ(got.buildId, sent.buildId);
        EXPECT_EQ(got.stamp, sent.stamp);
        EXPECT_EQ(got.seed, sent.seed);
        EXPECT_EQ(got.delay, sent.delay);
        EXPECT_EQ(got.hash, sent.hash);
        ASSERT_EQ(got.frames.size(), sent.frames.size());
        for (size_t i = 0; i < got.frames.size(); ++i)
            EXPECT_TRUE(SameSide(got.frames[i], sent.frames[i])) << i;
    }
}

TEST(Packets, RepeatedFramesCostOneByteEach)
{
    Packet p = SampleInputs();
    const size_t before = EncodePacket(p).size();
    p.frames.insert(p.frames.begin() + 1, p.frames[0]);
    EXPECT_EQ(EncodePacket(p).size(), before + 1);
}

TEST(Packets, TruncatedOrExtendedBytesAreRefused)
{
    const std::vector<uint8_t> bytes = EncodePacket(SampleInputs());
    for (size_t size = 0; size < bytes.size(); ++size) {
        Packet got;
        EXPECT_FALSE(DecodePacket(bytes.data(), size, got)) << size;
    }
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    Packet got;
    EXPECT_FALSE(DecodePacket(longer.data(), longer.size(), got));
}

TEST(Packets, FieldsOutOfRangeAreRefused)
{
    const std::vector<uint8_t> good = EncodePacket(SampleInputs());
    // Offsets into the Inputs packet: kind 0, ack 1, first 2, count 3, frame 0's coding 4, its held byte 5.
    const struct {
        const char* name;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"kind zero", 0, 0},
        {"kind unknown", 0, PacketKindCount + 1},
        {"more frames than the window", 3, InputWindow + 1},
        {"a frame coding unknown", 4, 2},
        {"the first frame repeating nothing", 4, 0},
        {"a steering unknown", 5, 3 << 5},
        {"a frame count past the end", 3, 200},
        {"a varint that never ends", 1, 0xFF},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = good;
        bytes[c.at] = c.value;
        Packet got;
        EXPECT_FALSE(DecodePacket(bytes.data(), bytes.size(), got)) << c.name;
    }
    Packet start;
    start.kind = PacketKind::Start;
    for (uint32_t delay : {0u, MinInputDelay - 1, MaxInputDelay + 1}) {
        start.delay = delay;
        const std::vector<uint8_t> bytes = EncodePacket(start);
        Packet got;
        EXPECT_FALSE(DecodePacket(bytes.data(), bytes.size(), got)) << delay;
    }
    std::vector<uint8_t> huge(MaxPacketSize + 1, 1);
    Packet got;
    EXPECT_FALSE(DecodePacket(huge.data(), huge.size(), got));
}

TEST(Packets, AHelloOfAnotherBuildProtocolOrRulesIsRefused)
{
    EXPECT_EQ(CheckHello(ThisHello()), Refusal::None);
    Packet hello = ThisHello();
    hello.protocol += 1;
    EXPECT_EQ(CheckHello(hello), Refusal::Protocol);
    hello = ThisHello();
    hello.buildId ^= 1;
    EXPECT_EQ(CheckHello(hello), Refusal::Build);
    hello = ThisHello();
    hello.iterations += 1;
    EXPECT_EQ(CheckHello(hello), Refusal::Rules);
}

// ---------------------------------------------------------------------------
// The lockstep schedule.

void ExpectSameFrames(const LockstepRun& run)
{
    const size_t common = std::min(run.frames[0].size(), run.frames[1].size());
    ASSERT_GT(common, 0u);
    for (size_t f = 0; f < common; ++f) {
        const FrameInput& a = run.frames[0][f];
        const FrameInput& b = run.frames[1][f];
        ASSERT_EQ(a.clock, b.clock) << f;
        ASSERT_EQ(a.clock, FrameClock(static_cast<uint32_t>(f)));
        for (int32_t p = 0; p < 2; ++p)
            ASSERT_TRUE(SamePlayerInput(a.players[p], b.players[p])) << f;
        ASSERT_EQ(a.events.size(), b.events.size()) << f;
        for (size_t e = 0; e < a.events.size(); ++e)
            ASSERT_EQ(a.events[e].meaning, b.events[e].meaning) << f;
    }
}

TEST(Lockstep, BothSidesRunTheSameFramesOverAnyLink)
{
    const LinkConditions links[] = {
        {0, 0, 0, 0, 1, -1},     {100, 0, 0, 0, 2, -1},  {60, 40, 10, 10, 3, -1},
        {120, 80, 20, 20, 4, -1}, {200, 30, 5, 0, 5, -1},
    };
    for (const LinkConditions& link : links) {
        SCOPED_TRACE(testing::Message() << link.roundTripMs << " ms, " << link.lossPercent << " % lost");
        const LockstepRun run = RunLockstep(link, 1200);
        ExpectSameFrames(run);
        EXPECT_GT(run.frames[0].size(), 600u);
        EXPECT_EQ(run.malformed[0] + run.malformed[1], 0u);
    }
}

TEST(Lockstep, EachSideSteersItsOwnSlot)
{
    const LockstepRun run = RunLockstep({}, 200);
    const FrameInput& frame = run.frames[0][150];
    EXPECT_EQ(frame.players[0].held, (150 - run.delay) / 7 % 32);
    EXPECT_EQ(frame.players[1].held, (150 - run.delay) / 12 % 32);
}

TEST(Lockstep, OneLostPacketCostsNoStall)
{
    LinkConditions link;
    link.roundTripMs = 50;
    link.dropOnly = 100;
    const LockstepRun run = RunLockstep(link, 300);
    EXPECT_EQ(run.stalledTicks[0] + run.stalledTicks[1], 0u);
    ExpectSameFrames(run);
}

TEST(Lockstep, TheFirstFramesAreEmptyAndTheNextWaitsForThePeer)
{
    Lockstep host = StartLockstep(0, 3);
    FrameInput frame;
    for (uint32_t f = 0; f < 3; ++f) {
        ASSERT_TRUE(TakeFrame(host, frame)) << f;
        EXPECT_EQ(frame.players[0].held, 0);
    }
    EXPECT_TRUE(Waiting(host));
    EXPECT_FALSE(TakeFrame(host, frame));
}

// A new match may take another delay on either side without the other knowing:
// the frames are numbered, so both still run the same ones.
TEST(Lockstep, EachSideMayChangeItsDelayBetweenMatches)
{
    Lockstep sides[2] = {StartLockstep(0, 3), StartLockstep(1, 3)};
    std::vector<FrameInput> ran[2];
    std::vector<uint8_t> inFlight[2];
    for (uint32_t tick = 0; tick < 400; ++tick) {
        if (tick == 100)
            sides[0].delay = 7;
        if (tick == 200)
            sides[1].delay = 2;
        if (tick == 300)
            sides[0].delay = 2;
        for (int32_t s = 0; s < 2; ++s) {
            Packet packet;
            if (!inFlight[s].empty() && DecodePacket(inFlight[s].data(), inFlight[s].size(), packet))
                EXPECT_TRUE(ReceiveInputs(sides[s], packet));
            PlayerInput input;
            input.held = static_cast<uint8_t>((tick * 7 + s) % 32);
            while (ScheduleLocal(sides[s], input)) {
            }
            FrameInput frame;
            if (TakeFrame(sides[s], frame))
                ran[s].push_back(frame);
            inFlight[1 - s] = EncodePacket(OutgoingInputs(sides[s]));
        }
    }
    const size_t common = std::min(ran[0].size(), ran[1].size());
    ASSERT_GT(common, 350u);
    for (size_t f = 0; f < common; ++f) {
        for (int32_t p = 0; p < 2; ++p)
            ASSERT_TRUE(SamePlayerInput(ran[0][f].players[p], ran[1][f].players[p])) << f;
    }
}

TEST(Lockstep, HostilePacketsAreCountedAndChangeNothing)
{
    Lockstep step = StartLockstep(0, 2);
    Lockstep peer = StartLockstep(1, 2);
    PlayerInput held;
    held.held = 3;
    ScheduleLocal(peer, held);
    const Packet honest = OutgoingInputs(peer);
    Packet aheadOfTheWindow = honest;
    aheadOfTheWindow.first = InputWindow;
    Packet acksTheUnsent = honest;
    acksTheUnsent.ack = 50;
    Packet speaksForUs = honest;
    InputEvent stick;
    stick.kind = InputEventKind::Stick;
    stick.player = 0;
    speaksForUs.frames.back().events.push_back(stick);
    Packet hashesTheFuture = honest;
    hashesTheFuture.hashFrame = 500;
    for (const Packet& p : {aheadOfTheWindow, acksTheUnsent, speaksForUs, hashesTheFuture})
        EXPECT_FALSE(ReceiveInputs(step, p));
    EXPECT_EQ(step.malformed, 4u);
    EXPECT_EQ(step.remote.size(), 2u);
    EXPECT_TRUE(ReceiveInputs(step, honest));
    EXPECT_TRUE(ReceiveInputs(step, honest));  // a duplicate adds nothing
    EXPECT_EQ(step.remote.size(), 3u);
}

// A peer whose packets each go on where the last stopped runs ahead of the frame in
// play: it is held to the window, what lies beyond is dropped and counted, and the
// queue stays within the window however long it goes on.
TEST(Lockstep, APeerRunningAheadOfTheWindowIsDroppedAndCounted)
{
    Lockstep step = StartLockstep(0, 2);
    Packet ahead;
    ahead.kind = PacketKind::Inputs;
    ahead.frames.resize(InputWindow / 2);
    uint32_t refused = 0;
    for (uint32_t i = 0; i < 1000; ++i) {
        ahead.first = step.nextFrame + static_cast<uint32_t>(step.remote.size());
        refused += ReceiveInputs(step, ahead) ? 0 : 1;
    }
    EXPECT_LE(step.remote.size(), InputWindow);
    EXPECT_EQ(step.malformed, refused);
    EXPECT_EQ(refused, 999u);
}

// The colour marks are each machine's own: a peer's F3 is taken out of the frames
// both run, as our own is, and the rest of its key stays.
TEST(Lockstep, APeersF3IsNoPartOfTheSharedFrames)
{
    Lockstep step = StartLockstep(0, 2);
    Lockstep peer = StartLockstep(1, 2);
    for (uint8_t meaning : {uint8_t(MeansMarks), uint8_t(MeansMarks | MeansUp)}) {
        InputEvent key;
        key.meaning = meaning;
        AddLocalEvent(peer, key);
    }
    ScheduleLocal(peer, {});
    ScheduleLocal(step, {});
    ASSERT_TRUE(ReceiveInputs(step, OutgoingInputs(peer)));
    FrameInput frame;
    for (int f = 0; f < 3; ++f)
        ASSERT_TRUE(TakeFrame(step, frame)) << f;
    ASSERT_EQ(frame.events.size(), 1u);
    EXPECT_EQ(frame.events[0].meaning, MeansUp);
}

// A side pressing F1 in every frame restarts the match once in a while on both
// machines, not every frame: its restarts cannot flood the other player's files.
TEST(Lockstep, RestartsTakeEffectOnceInAWhile)
{
    Lockstep sides[2] = {StartLockstep(0, 2), StartLockstep(1, 2)};
    std::vector<uint8_t> inFlight[2];
    uint32_t restarts[2] = {0, 0};
    uint32_t frames[2] = {0, 0};
    for (uint32_t tick = 0; tick < 600; ++tick) {
        for (int32_t s = 0; s < 2; ++s) {
            Packet packet;
            if (!inFlight[s].empty() && DecodePacket(inFlight[s].data(), inFlight[s].size(), packet))
                ReceiveInputs(sides[s], packet);
            InputEvent restart;
            restart.meaning = MeansRestart;
            if (s == 1)
                AddLocalEvent(sides[s], restart);
            ScheduleLocal(sides[s], {});
            FrameInput frame;
            if (!TakeFrame(sides[s], frame))
                continue;
            ++frames[s];
            for (const InputEvent& e : frame.events)
                restarts[s] += (e.meaning & MeansRestart) ? 1 : 0;
            inFlight[1 - s] = EncodePacket(OutgoingInputs(sides[s]));
        }
    }
    for (int32_t s = 0; s < 2; ++s) {
        EXPECT_GT(frames[s], 500u) << s;
        EXPECT_EQ(restarts[s], (frames[s] - 3) / 60 + 1) << s << ": one a second from the first";
    }
}

TEST(Lockstep, ADifferentHashIsFoundWhicheverSideHashesFirst)
{
    for (bool oursFirst : {true, false}) {
        Lockstep step = StartLockstep(0, 2);
        Lockstep peer = StartLockstep(1, 2);
        FrameInput frame;
        TakeFrame(step, frame);
        TakeFrame(peer, frame);
        ScheduleLocal(step, {});
        NoteHash(peer, 1, 0xBAD);
        if (oursFirst)
            NoteHash(step, 1, 0x600D);
        ASSERT_TRUE(ReceiveInputs(step, OutgoingInputs(peer)));
        if (!oursFirst)
            NoteHash(step, 1, 0x600D);
        EXPECT_TRUE(step.desynced);
        EXPECT_EQ(step.desyncMatchFrame, 1u);
    }
}

// ---------------------------------------------------------------------------
// Two sessions over ENet on 127.0.0.1, in one process, the real clock.

uint32_t NowMs()
{
    static const auto origin = std::chrono::steady_clock::now();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin).count());
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A UDP socket on 127.0.0.1 that never blocks.
struct UdpSocket {
    int fd = -1;
    UdpSocket()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        const sockaddr_in any = Loopback(0);
        bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    }
    ~UdpSocket() { close(fd); }
    uint16_t Port() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    void SendTo(const sockaddr_in& to, const std::vector<uint8_t>& bytes) const
    {
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

// Between the joiner and the host: each datagram is delayed (half the round trip
// and a jitter, so that some overtake others), lost or sent twice as the link says.
class Relay {
public:
    Relay(uint16_t hostPort, const LinkConditions& link) : host(Loopback(hostPort)), link(link), random(link.seed) {}
    uint16_t Port() const { return socket.Port(); }

    void Pump()
    {
        const double now = NowMs();
        uint8_t buffer[65536];
        for (int i = 0; i < 256; ++i) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = recvfrom(socket.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 0)
                break;
            const bool fromHost = from.sin_port == host.sin_port;
            if (!fromHost)
                joiner = from;
            if (random() % 100 < link.lossPercent)
                continue;
            const int copies = random() % 100 < link.duplicatePercent ? 2 : 1;
            for (int c = 0; c < copies; ++c) {
                const double delay = link.roundTripMs / 2.0 + (link.jitterMs ? random() % (link.jitterMs + 1) : 0);
                wire.emplace(now + delay, std::make_pair(fromHost ? joiner : host, std::vector<uint8_t>(buffer, buffer + n)));
            }
        }
        for (auto due = wire.begin(); due != wire.end() && due->first <= now; due = wire.erase(due))
            socket.SendTo(due->second.first, due->second.second);
    }

private:
    UdpSocket socket;
    sockaddr_in host;
    sockaddr_in joiner{};
    LinkConditions link;
    std::mt19937 random;
    std::multimap<double, std::pair<sockaddr_in, std::vector<uint8_t>>> wire;
};

struct Recorded {
    MatchLog log;
    MatchResult result;
};

// One machine: its match, and its ITERATIONS.
struct Machine {
    OnlineMatch match;
    int32_t iterations = DefaultGameSettings().iterations;
    std::vector<Recorded> recorded;
    uint32_t nextRestart = 0;
    bool restartsEveryFrame = false;
};

Machine* recordingMachine = nullptr;

void KeepRecording(const MatchLog& log, const MatchResult& result)
{
    recordingMachine->recorded.push_back({log, result});
}

// The computer chooses the keys held: a new choice every few frames, its own per side.
PlayerInput ChosenInput(int32_t slot, uint32_t frame)
{
    std::mt19937 choice(frame / 6 * 2 + static_cast<uint32_t>(slot));
    PlayerInput input;
    input.held = static_cast<uint8_t>(choice() % 32);
    return input;
}

// Both Games live in one process: the settings the handshake sends and the recording
// hook are each machine's own while it steps.
void Step(Machine& machine, uint32_t matchFrames)
{
    Session& session = machine.match.session;
    GameSettings.iterations = machine.iterations;
    recordingMachine = &machine;
    if (session.phase == SessionPhase::Playing && matchFrames > 0 && session.step.nextFrame >= machine.nextRestart) {
        InputEvent event;
        event.meaning = machine.nextRestart == 0 ? MeansNext : MeansRestart;  // skips the opening, then restarts
        if (session.hosting || machine.nextRestart == 0)
            AddLocalEvent(session.step, event);
        machine.nextRestart += matchFrames;
    }
    if (session.phase == SessionPhase::Playing && machine.restartsEveryFrame) {
        InputEvent restart;
        restart.meaning = MeansRestart;
        AddLocalEvent(session.step, restart);
    }
    const uint32_t frame = session.phase == SessionPhase::Playing ? session.step.nextFrame : 0;
    StepOnlineMatch(machine.match, ChosenInput(session.hosting ? 0 : 1, frame), NowMs());
    GameSettings.iterations = DefaultGameSettings().iterations;
}

// ---------------------------------------------------------------------------
// A player on the ONLINE screen, through the real loop and scenes, joining
// sessions on 127.0.0.1.

class OnlineScreens : public testing::Test {
protected:
    void SetUp() override
    {
        GameSettings = DefaultGameSettings();
        saved = DisplayConfig;
    }
    void TearDown() override
    {
        DisplayConfig = saved;
        GameSettings = DefaultGameSettings();
    }

    // The ONLINE screen's texts while it is the current scene.
    static std::vector<std::string> ShownTexts() { return OnlineSetupTexts(*CurrentScene); }

    ScratchDirectory scratch{"mirelune-online-screens"};  // where a joined address is remembered
    DisplaySettings saved;
};

// The players' UP and DOWN choose and NEXT starts editing: W and S type only then.
TEST_F(OnlineScreens, KeysTypeOnlyWhileEditingTheAddress)
{
    DisplayConfig.onlineAddress = "127.0.0.1:7999";
    std::vector<std::vector<std::string>> shown;
    const auto note = Look([&] { shown.push_back(ShownTexts()); });
    const ScriptRun& run = RunScript(OnlineSetupScene, 0, {Frames(1), Press('W'), Press(VK_SPACE), Press('S'),
                                                          Press('W'), Press('S'), note,
                                                          Press(VK_SPACE), Press('W'), Press('S'), note,
                                                          Press(VK_ESCAPE), note});
    EXPECT_TRUE(run.ranOut);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0][2], "JOIN  127.0.0.1:7999");
    EXPECT_EQ(shown[0][4], "UP AND DOWN CHOOSE, NEXT CONFIRMS, ESCAPE GOES BACK");
    EXPECT_EQ(shown[1][2], "JOIN  127.0.0.1:7999ws_");
    EXPECT_EQ(shown[1][4], "TYPE THE ADDRESS, ENTER JOINS, ESCAPE STOPS EDITING");
    EXPECT_EQ(shown[2][2], "JOIN  127.0.0.1:7999ws");
    EXPECT_EQ(run.scenes, std::vector<int32_t>{OnlineSetupScene}) << "Escape while editing stays on the screen";
}

// Escape, or a pad's B, while connecting cancels and goes back to the ONLINE screen.
TEST_F(OnlineScreens, EscapeOrPadBackWhileConnectingGoesBackToTheOnlineScreen)
{
    UdpSocket silent;  // a host that never answers
    DisplayConfig.onlineAddress = "127.0.0.1:" + std::to_string(silent.Port());
    for (const ScriptStep back : {Press(VK_ESCAPE), PadPress(PadBackButton, FirstPad)}) {
        GameSettings.controllerMode[0] = FirstPad;
        const ScriptRun& run = RunScript(OnlineSetupScene, 0, {Frames(1), Press('W'), Press(VK_SPACE), Press('S'),
                                                              Press(VK_SPACE), Press(VK_RETURN), Frames(5), back,
                                                              Frames(2)});
        EXPECT_TRUE(run.ranOut) << "the program went on";
        EXPECT_EQ(run.scenes, (std::vector<int32_t>{OnlineSetupScene, OnlineScene, OnlineSetupScene}));
    }
}

// Whether a datagram socket could take the port on every interface now.
bool PortFree(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
    close(fd);
    return bound;
}

// Escape, or a pad's B, while waiting for an opponent stops hosting and goes back to
// the ONLINE screen. HOST listens on the game's own port, so the case needs it free.
TEST_F(OnlineScreens, EscapeOrPadBackWhileWaitingGoesBackToTheOnlineScreen)
{
    if (!PortFree(DefaultPort))
        GTEST_SKIP() << "port " << DefaultPort << " is taken on this machine; HOST cannot listen";
    for (const ScriptStep back : {Press(VK_ESCAPE), PadPress(PadBackButton, FirstPad)}) {
        GameSettings.controllerMode[0] = FirstPad;
        bool hosting = false;
        const auto look = Look([&] { hosting = !PortFree(DefaultPort); });
        const ScriptRun& run =
            RunScript(OnlineSetupScene, 0,
                      {Frames(1), Press('W'), Press(VK_SPACE), Press(VK_SPACE), Frames(5), look, back, Frames(2)});
        EXPECT_TRUE(hosting) << "the host was not listening while it waited";
        EXPECT_TRUE(run.ranOut) << "the program went on";
        EXPECT_EQ(run.scenes, (std::vector<int32_t>{OnlineSetupScene, OnlineScene, OnlineSetupScene}));
        EXPECT_TRUE(PortFree(DefaultPort)) << "hosting was not stopped";
    }
}

// A join the host refuses comes back to the ONLINE screen with the reason.
TEST_F(OnlineScreens, AFailedJoinReturnsToTheOnlineScreenWithItsReason)
{
    Session host;
    std::string error;
    ASSERT_TRUE(OpenSession(host, true, "", 0, error, NowMs())) << error;
    DisplayConfig.onlineAddress = "127.0.0.1:" + std::to_string(LinkPort(*host.link));
    const int32_t iterations = GameSettings.iterations;
    std::vector<std::string> shown;
    // The host answers with other rules, a millisecond between frames, for at most five seconds.
    const auto pumpHost = Look([&] {
        GameSettings.iterations = iterations + 1;
        PumpSession(host, NowMs());
        GameSettings.iterations = iterations;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (CurrentScript().scenes.size() == 3) {
            shown = ShownTexts();
            CurrentScript().steps.clear();
        }
    });
    std::vector<ScriptStep> steps = {Frames(1), Press('W'), Press(VK_SPACE), Press('S'), Press(VK_SPACE),
                                     Press(VK_RETURN)};
    for (int i = 0; i < 5000; ++i) {
        steps.push_back(Frames(1));
        steps.push_back(pumpHost);
    }
    const ScriptRun& run = RunScript(OnlineSetupScene, 0, steps);
    EXPECT_EQ(run.scenes, (std::vector<int32_t>{OnlineSetupScene, OnlineScene, OnlineSetupScene}));
    ASSERT_EQ(shown.size(), 5u);
    std::string reason = RefusalText(Refusal::Rules);
    for (char& c : reason)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(shown[3], reason);
}

// ---------------------------------------------------------------------------
// The ONLINE screen's entries, the NAME it asks for, the player's key, the lobby's
// command line and LAN games.

// One datagram for the socket within two seconds; false when none came.
bool ReceiveWithin(int fd, std::vector<uint8_t>& bytes, sockaddr_in& from)
{
    pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, 2000) != 1)
        return false;
    bytes.resize(1024);
    socklen_t size = sizeof from;
    const ssize_t n = recvfrom(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n >= 0;
}

// A UDP port free on 127.0.0.1 a moment ago.
uint16_t FreePort()
{
    return UdpSocket().Port();
}

class LobbyScreens : public testing::Test {
protected:
    void SetUp() override
    {
        saved = DisplayConfig;
        GameSettings = DefaultGameSettings();
        SceneRequest = {NoScene, 0};
        PrepareOnline({});
    }
    void TearDown() override
    {
        DisplayConfig = saved;
        ServerOfRun.clear();
        LanScreenSearch = {};
        SceneRequest = {NoScene, 0};
    }

    // A new ONLINE screen and the keys pressed on it (player 2's arrows and Return).
    std::unique_ptr<Scene> Screen(const std::vector<uintptr_t>& keys)
    {
        std::unique_ptr<Scene> screen = CreateOnlineSetupScene();
        screen->Init(0);
        for (const uintptr_t key : keys)
            screen->HandleMessage(nullptr, WM_KEYDOWN, key, 0);
        return screen;
    }

    ScratchDirectory scratch{"mirelune-lobby-screens"};  // config.ini and player.key
    DisplaySettings saved;
};

// Each entry with the keys that reach it: the lines shown and the plan it starts.
TEST_F(LobbyScreens, EachEntryShowsItsLinesAndStartsItsPlan)
{
    const std::string noServer = NoServerLine;
    const struct {
        const char* what;
        const char* server;
        const char* name;
        std::vector<uintptr_t> keys;
        std::vector<std::pair<size_t, std::string>> shown;  // index in the texts, text
        std::optional<OnlineWay> way;                       // none: no online scene
        const char* host;
        uint16_t port;
        const char* code;
    } cases[] = {
        {"entries", "lobby.lan", "ANA", {},
         {{0, "ONLINE"}, {1, "RANKED"}, {2, "CASUAL"}, {3, "INVITE A FRIEND"}, {4, "JOIN A FRIEND"},
          {5, "LAN GAMES"}, {6, "WATCH"}, {7, "LEADERBOARD"}, {8, "TOP MATCHES"}, {9, "DIRECT"},
          {10, ""}, {11, ""}, {12, "UP AND DOWN CHOOSE, NEXT CONFIRMS, ESCAPE GOES BACK"}},
         std::nullopt, "", 0, ""},
        {"no server: the line says how to set one", "", "ANA", {VK_RETURN}, {{10, noServer}, {11, ""}},
         std::nullopt, "", 0, ""},
        {"no server for a friend's code either", "", "ANA", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN},
         {{4, "JOIN A FRIEND"}, {10, noServer}}, std::nullopt, "", 0, ""},
        {"ranked", "lobby.lan", "ana", {VK_RETURN}, {}, OnlineWay::Ranked, "lobby.lan", DefaultLobbyPort, ""},
        {"casual", "lobby.lan", "ana", {VK_DOWN, VK_RETURN}, {}, OnlineWay::QuickMatch, "lobby.lan",
         DefaultLobbyPort, ""},
        {"invite, the server's own port", "lobby.lan:7400", "ANA", {VK_DOWN, VK_DOWN, VK_RETURN}, {},
         OnlineWay::Invite, "lobby.lan", 7400, ""},
        {"a bad server", "lobby.lan:0", "ANA", {VK_DOWN, VK_RETURN},
         {{11, "THE SERVER IS NOT HOST OR HOST:PORT WITH A PORT FROM 1 TO 65535"}}, std::nullopt, "", 0, ""},
        {"a friend's code being typed", "lobby.lan", "ANA",
         {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN, 'A', 'B', VK_NUMPAD0 + 7},
         {{4, "JOIN A FRIEND  AB7_"}, {12, "TYPE YOUR FRIEND'S CODE, ENTER JOINS, ESCAPE STOPS TYPING"}},
         std::nullopt, "", 0, ""},
        {"a friend's code, O, I and L read as 0, 1 and 1", "lobby.lan", "ANA",
         {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN, 'A', 'B', 'C', 'O', 'I', '9', VK_BACK, 'L', '7', VK_RETURN}, {},
         OnlineWay::JoinInvite, "lobby.lan", DefaultLobbyPort, "ABC011"},
        {"a code too short", "lobby.lan", "ANA", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN, 'A', 'B', VK_RETURN},
         {{11, "A CODE IS 6 LETTERS AND DIGITS, AS YOUR FRIEND'S SCREEN SHOWS IT"}}, std::nullopt, "", 0, ""},
        {"Escape stops typing the code", "lobby.lan", "ANA", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN, 'A', VK_ESCAPE},
         {{4, "JOIN A FRIEND"}}, std::nullopt, "", 0, ""},
        {"LAN GAMES", "", "", {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN},
         {{0, "LAN GAMES"}, {1, "SEARCHING THE LOCAL NETWORK..."}}, std::nullopt, "", 0, ""},
        {"DIRECT, up from the top", "", "", {VK_UP, VK_RETURN}, {{0, "DIRECT"}, {1, "HOST"}}, std::nullopt, "", 0,
         ""},
        {"DIRECT's HOST", "", "", {VK_UP, VK_RETURN, VK_RETURN}, {}, OnlineWay::Host, "", DefaultPort, ""},
        {"Escape from DIRECT back to its entry", "", "", {VK_UP, VK_RETURN, VK_ESCAPE}, {{0, "ONLINE"}},
         std::nullopt, "", 0, ""},
        {"a problem stays on its page", "lobby.lan", "ANA", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN, VK_RETURN,
                                                              VK_ESCAPE, VK_DOWN, VK_RETURN},
         {{0, "LAN GAMES"}, {2, ""}}, std::nullopt, "", 0, ""},
    };
    LanScreenSearch = {FreePort(), true};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DisplayConfig.onlineServer = c.server;
        DisplayConfig.playerName = c.name;
        PrepareOnline({});
        SceneRequest = {NoScene, 0};
        const std::unique_ptr<Scene> screen = Screen(c.keys);
        const std::vector<std::string> texts = OnlineSetupTexts(*screen);
        for (const auto& [at, text] : c.shown) {
            ASSERT_LT(at, texts.size());
            EXPECT_EQ(texts[at], text) << "text " << at;
        }
        EXPECT_EQ(SceneRequest.nextSceneId, c.way ? OnlineScene : NoScene);
        if (!c.way)
            continue;
        const OnlinePlan plan = PreparedOnline().value_or(OnlinePlan{});
        EXPECT_EQ(plan.way, *c.way);
        EXPECT_EQ(plan.host, c.host);
        EXPECT_EQ(plan.port, c.port);
        EXPECT_EQ(plan.code, c.code);
        if (*c.way != OnlineWay::Host)
            EXPECT_EQ(plan.name, "ANA");
    }
    ServerOfRun = "run.lan:7500";  // --server's, before config.ini's
    DisplayConfig.onlineServer = "lobby.lan";
    DisplayConfig.playerName = "ANA";
    Screen({VK_RETURN});
    EXPECT_EQ(PreparedOnline().value_or(OnlinePlan{}).host, "run.lan");
    EXPECT_EQ(PreparedOnline().value_or(OnlinePlan{}).port, 7500);
}

// The first lobby entry asks for a NAME, keeps it in config.ini and goes on where
// it was asked; Escape goes back without one.
TEST_F(LobbyScreens, TheFirstLobbyUseAsksForANameAndKeepsIt)
{
    DisplayConfig.onlineServer = "lobby.lan";
    DisplayConfig.playerName = "";
    std::unique_ptr<Scene> screen = Screen({VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN, 'A', 'B'});
    EXPECT_EQ(OnlineSetupTexts(*screen),
              (std::vector<std::string>{"YOUR NAME", "NAME  AB_", "", "TYPE YOUR NAME, ENTER KEEPS IT, ESCAPE GOES BACK"}));
    screen->HandleMessage(nullptr, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(OnlineSetupTexts(*screen)[2], "A NAME IS 3 TO 12 LETTERS, DIGITS OR -");
    for (const uintptr_t key : {uintptr_t(0xBD), uintptr_t('7'), uintptr_t(0xBA), uintptr_t(VK_RETURN)})
        screen->HandleMessage(nullptr, WM_KEYDOWN, key, 0);
    EXPECT_EQ(DisplayConfig.playerName, "AB-7");
    EXPECT_EQ(OnlineSetupTexts(*screen)[4], "JOIN A FRIEND  _") << "back on its entry, typing the code";
    const DisplaySettings read = SavedConfig();
    EXPECT_EQ(read.playerName, "AB-7");
    EXPECT_EQ(read.onlineServer, "lobby.lan");

    DisplayConfig.playerName = "";
    screen = Screen({VK_RETURN, 'A', 'B', 'C', VK_ESCAPE});
    EXPECT_EQ(OnlineSetupTexts(*screen)[0], "ONLINE");
    EXPECT_EQ(DisplayConfig.playerName, "");
    EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
}

// The key is made once, readable by the player alone, and reused; a damaged file
// is a line on the screen and stays as it was.
TEST_F(LobbyScreens, ThePlayerKeyIsMadeOnceAndADamagedOneIsNeverReplaced)
{
    std::array<uint8_t, PlayerKeySize> first{}, again{};
    std::string problem;
    {
        std::ofstream leftover("player.key.tmp");  // a crash's leftover, readable by all
        leftover << "x";
    }
    ASSERT_TRUE(PlayerKey(first, problem)) << problem;
    struct stat made {};
    ASSERT_EQ(stat("player.key", &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);
    EXPECT_EQ(made.st_size, static_cast<off_t>(PlayerKeySize));
    EXPECT_NE(first, (std::array<uint8_t, PlayerKeySize>{}));
    ASSERT_TRUE(PlayerKey(again, problem));
    EXPECT_EQ(again, first);
    for (const size_t size : {size_t(0), PlayerKeySize - 1, PlayerKeySize + 1}) {
        SCOPED_TRACE(size);
        const std::string damaged(size, 'k');
        std::ofstream("player.key", std::ios::binary | std::ios::trunc) << damaged;
        problem.clear();
        EXPECT_FALSE(PlayerKey(again, problem));
        EXPECT_NE(problem.find("PLAYER KEY"), std::string::npos) << problem;
        EXPECT_NE(problem.find("DAMAGED"), std::string::npos) << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos);
        std::ifstream kept("player.key", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
        DisplayConfig.onlineServer = "lobby.lan";
        DisplayConfig.playerName = "ANA";
        SceneRequest = {NoScene, 0};
        const std::unique_ptr<Scene> screen = Screen({VK_RETURN});
        EXPECT_EQ(OnlineSetupTexts(*screen)[11], problem);
        EXPECT_EQ(SceneRequest.nextSceneId, NoScene);
    }
}

std::optional<MatchLog> watchedRecording;

void KeepWatchedRecording(const MatchLog& log, const MatchResult&)
{
    watchedRecording = log;
}

// WATCH with the real server: the live match two lobby clients feed is listed with
// its players and ratings, a click watches it, its frames run as they come, its
// recording is kept with the players' names as it ends, and Escape goes back to the
// list, then to the ONLINE screen.
TEST_F(LobbyScreens, WatchListsTheLiveMatchesAndShowsTheChosenOne)
{
    ServerProcess server(scratch.path / "server");
    ASSERT_NE(server.port, 0) << server.Log();
    LobbyClient players[2];
    const char* const names[2] = {"ANNA", "BO-2"};
    std::string error;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(OpenLobby(players[i], "127.0.0.1", server.port, LobbyHello({uint8_t(i + 1)}, names[i], {}), error));
    const auto pumpUntil = [&](const std::function<bool()>& done, Scene* screen = nullptr) {
        using namespace std::chrono;
        for (const auto until = steady_clock::now() + seconds(10); steady_clock::now() < until;
             std::this_thread::sleep_for(milliseconds(5))) {
            for (LobbyClient& player : players)
                PumpLobby(player);
            if (screen)
                screen->Update();
            if (done())
                return true;
        }
        return false;
    };
    ASSERT_TRUE(pumpUntil([&] { return players[1].phase == LobbyPhase::Ready && players[0].phase == LobbyPhase::Ready; }));
    RequestQuickMatch(players[0]);
    ASSERT_TRUE(pumpUntil([&] { return players[0].phase == LobbyPhase::Waiting; }));
    RequestQuickMatch(players[1]);
    ASSERT_TRUE(pumpUntil([&] { return players[1].phase == LobbyPhase::Matched; }));
    for (LobbyClient& player : players) {
        LobbyMessage start;
        start.kind = LobbyKind::WatchStart;
        start.seed = 77;
        start.slot = player.match->slot;
        SendToLobby(*player.link, EncodeLobbyMessage(start));
    }
    std::vector<FrameInput> frames(900);
    for (uint32_t n = 0; n < frames.size(); ++n) {
        frames[n].clock = FrameClock(n);
        frames[n].players[0].held = static_cast<uint8_t>(n / 9 % 32);
        frames[n].players[1].held = static_cast<uint8_t>(n / 4 % 32);
    }
    const auto feed = [&](uint32_t from, uint32_t to) {
        const std::vector<FrameInput> part(frames.begin() + from, frames.begin() + to);
        for (LobbyClient& player : players) {
            for (const std::vector<uint8_t>& message : EncodeWatchFrames(from, part))
                SendToLobby(*player.link, message);
        }
    };
    feed(0, 300);

    DisplayConfig.onlineServer = "127.0.0.1:" + std::to_string(server.port);
    DisplayConfig.playerName = "EYE";
    Screen({VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
    ASSERT_EQ(SceneRequest.nextSceneId, WatchScene);
    SceneRequest = {NoScene, 0};
    std::unique_ptr<Scene> screen = CreateWatchScene();
    screen->Init(0);
    const std::string listed = "ANNA (1500)  VS  BO-2 (1500)   0 MIN";
    ASSERT_TRUE(pumpUntil([&] { return WatchSceneTexts(*screen)[1] == listed; }, screen.get()))
        << WatchSceneTexts(*screen)[1];
    EXPECT_EQ(WatchSceneTexts(*screen)[0], "WATCH");
    screen->HandleMessage(nullptr, WM_LBUTTONDOWN, 0, 200 | (130 << 16));  // the first line
    ASSERT_TRUE(pumpUntil([&] { return MatchOfWatchScene(*screen) != nullptr; }, screen.get()));
    EXPECT_EQ(WatchSceneTexts(*screen)[1], "ANNA VS BO-2");
    EXPECT_EQ(MatchOfWatchScene(*screen)->cornerMark, "WATCHING");
    feed(300, 900);
    LobbyMessage ended;
    ended.kind = LobbyKind::WatchEnded;
    SendToLobby(*players[0].link, EncodeLobbyMessage(ended));
    watchedRecording.reset();
    const auto kept = MatchRecorded;
    MatchRecorded = KeepWatchedRecording;
    const bool over = pumpUntil([&] { return WatchSceneTexts(*screen)[2] == "THE MATCH IS OVER"; }, screen.get());
    MatchRecorded = kept;
    ASSERT_TRUE(over) << WatchSceneTexts(*screen)[2];
    ASSERT_TRUE(watchedRecording);
    EXPECT_EQ(watchedRecording->names, (std::array<std::string, 2>{"ANNA", "BO-2"}));
    EXPECT_EQ(watchedRecording->frames.size(), frames.size());
    std::unique_ptr<Game> alone = MakeWatchedGame({.id = 1, .started = true, .start = OnlineMatchStart(77, GameSettings.iterations)});
    for (const FrameInput& frame : frames)
        StepGame(*alone, frame);
    EXPECT_EQ(watchedRecording->hashes, alone->log.hashes);
    screen->HandleMessage(nullptr, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(MatchOfWatchScene(*screen), nullptr);
    screen->HandleMessage(nullptr, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(SceneRequest.nextSceneId, OnlineSetupScene);
    // Back on the ONLINE screen at WATCH: NEXT lists again.
    Screen({VK_RETURN});
    EXPECT_EQ(SceneRequest.nextSceneId, WatchScene);
}

// --server, --quick, --invite and --code: parsed, refused when bad, and a plan
// that needs a server and a NAME, one line on stderr and status 2 without them.
TEST_F(LobbyScreens, TheLobbyOptionsNeedAServerAndAName)
{
    const struct {
        std::vector<const char*> arguments;
        const char* configServer;
        const char* configName;
        int status;
        const char* line;  // on stderr; empty for none
        std::optional<OnlineWay> way;
        const char* host;
        uint16_t port;
        const char* code;
    } cases[] = {
        {{"--quick"}, "", "ANA", 2, NoServerLine, std::nullopt, "", 0, ""},
        {{"--quick", "--server", "lobby.lan"}, "", "", 2,
         "NO NAME SET: NAME= IN [ONLINE] OF CONFIG.INI, 3 TO 12 LETTERS, DIGITS OR -", std::nullopt, "", 0, ""},
        {{"--quick"}, "lobby.lan", "ana", -1, "", OnlineWay::QuickMatch, "lobby.lan", DefaultLobbyPort, ""},
        {{"--server", "other.lan:9000", "--invite"}, "lobby.lan", "ANA", -1, "", OnlineWay::Invite, "other.lan", 9000,
         ""},
        {{"--code", "abc0il"}, "lobby.lan:7000", "ANA", -1, "", OnlineWay::JoinInvite, "lobby.lan", 7000, "ABC011"},
        {{"--server", "other.lan"}, "", "", -1, "", std::nullopt, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        std::vector<const char*> argv = {"mirelune"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const CommandLineRecord options = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(options.unknownOption.empty()) << options.unknownOption;
        DisplaySettings config;
        config.onlineServer = c.configServer;
        config.playerName = c.configName;
        PrepareOnline({});
        FILE* err = std::tmpfile();
        EXPECT_EQ(PrepareLobbyOptions(options, config, err), c.status);
        std::rewind(err);
        char text[512] = "";
        const size_t length = std::fread(text, 1, sizeof text - 1, err);
        std::fclose(err);
        EXPECT_EQ(std::string(text, length), *c.line ? std::string("mirelune: ") + c.line + "\n" : "");
        EXPECT_EQ(ServerOfRun, options.server);
        const OnlinePlan plan = PreparedOnline().value_or(OnlinePlan{});
        EXPECT_EQ(plan.way, c.way.value_or(OnlineWay::Host));
        EXPECT_EQ(plan.host, c.host);
        EXPECT_EQ(plan.code, c.code);
        if (c.way)
            EXPECT_EQ(plan.port, c.port);
    }
    const struct {
        std::vector<const char*> arguments;
        const char* problem;
    } refused[] = {
        {{"--code", "ABC"}, "needs the 6 letters and digits of an invite code"},
        {{"--code", "ABCDEU"}, "needs the 6 letters and digits of an invite code"},
        {{"--code"}, "needs the 6 letters and digits of an invite code"},
        {{"--server", "lobby.lan:0"}, "needs HOST or HOST:PORT"},
        {{"--server", ":7374"}, "needs HOST or HOST:PORT"},
    };
    for (const auto& r : refused) {
        std::vector<const char*> argv = {"mirelune"};
        argv.insert(argv.end(), r.arguments.begin(), r.arguments.end());
        const CommandLineRecord options = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        FILE* err = std::tmpfile();
        EXPECT_EQ(AnswerCommandLine(options, stdout, err), 2) << r.arguments.back();
        std::rewind(err);
        char line[256] = "";
        std::fgets(line, sizeof line, err);
        std::fclose(err);
        EXPECT_NE(std::string(line).find(r.problem), std::string::npos) << line;
    }
    FILE* out = std::tmpfile();
    const char* help[] = {"mirelune", "--help"};
    EXPECT_EQ(AnswerCommandLine(ParseCommandLine(2, help), out, stderr), 0);
    std::rewind(out);
    std::string usage(4096, '\0');
    usage.resize(std::fread(usage.data(), 1, usage.size(), out));
    std::fclose(out);
    for (const char* option : {"--server", "--quick", "--invite", "--code"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// The real program, with the default config.ini (no SERVER, no NAME): --quick is one
// line on stderr and status 2, before any window.
TEST(LobbyProgram, QuickWithoutAServerEndsWithOneLineAndStatusTwo)
{
    // stderr's lines and the status, each ended by '|'.
    const std::string command = std::string("(cd '") + MIRELUNE_RUN_DIR + "' && SDL_VIDEODRIVER=dummy timeout 20 '" +
                                MIRELUNE_BINARY + "' --quick 2>&1 >/dev/null; echo \"status $?\") | tr '\\n' '|'";
    EXPECT_EQ(running_program::FirstLineOf(command), std::string("mirelune: ") + NoServerLine + "|status 2|");
}

// A query and an answer as they go out, and what a decoder refuses.
TEST(LanMessages, AnswersReadBackAndNeverOutgrowAQuery)
{
    const std::vector<uint8_t> query = EncodeLanQuery();
    EXPECT_EQ(query.size(), LanQuerySize);
    EXPECT_TRUE(DecodeLanQuery(query.data(), query.size()));
    const struct {
        std::string name;
        std::string read;
    } names[] = {{"ANA", "ANA"}, {"box-7.local", "box-7.local"}, {std::string(100, 'N'), std::string(32, 'N')},
                 {"a\tb\xC3\xA9", "a?b??"}};
    for (const auto& n : names) {
        const std::vector<uint8_t> answer = EncodeLanAnswer(n.name, 7373);
        EXPECT_LE(answer.size(), LanQuerySize);
        std::string name;
        uint16_t port = 0;
        ASSERT_TRUE(DecodeLanAnswer(answer.data(), answer.size(), name, port)) << n.read;
        EXPECT_EQ(name, n.read);
        EXPECT_EQ(port, 7373);
        EXPECT_FALSE(DecodeLanQuery(answer.data(), answer.size()));
    }
    const std::vector<uint8_t> answer = EncodeLanAnswer("ANA", 9000);
    const auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } junk[] = {
        {"a query cut short", std::vector<uint8_t>(query.begin(), query.end() - 1)},
        {"a query too long", [&] { auto b = query; b.push_back(0); return b; }()},
        {"another game's query", with(query, 0, 'X')},
        {"another protocol's query", with(query, 10, 99)},
        {"an answer cut short", std::vector<uint8_t>(answer.begin(), answer.end() - 1)},
        {"an answer with more", [&] { auto b = answer; b.push_back('A'); return b; }()},
        {"an answer without a name", with(answer, 13, 0)},
        {"an answer's port 0", with(with(answer, 11, 0), 12, 0)},
        {"an unprintable name", with(answer, 14, 7)},
        {"a query's kind", with(answer, 8, 'Q')},
        {"nothing", {}},
    };
    for (const auto& j : junk) {
        std::string name;
        uint16_t port = 0;
        EXPECT_FALSE(DecodeLanAnswer(j.bytes.data(), j.bytes.size(), name, port)) << j.what;
        EXPECT_FALSE(j.bytes.size() == query.size() && j.bytes != query && DecodeLanQuery(j.bytes.data(), j.bytes.size()))
            << j.what;
    }
}

// A search on 127.0.0.1 finds the games that wait there, forgets one that is gone,
// and two games of one machine can both answer on the same port.
TEST(LanSearch, FindsTheGamesOnLoopbackAndForgetsTheGone)
{
    const uint16_t port = FreePort();
    std::string error;
    LanAnswererPtr ana = StartLanAnswerer(port, "ANA", 7400, error);
    ASSERT_TRUE(ana) << error;
    LanAnswererPtr second = StartLanAnswerer(port, "", 7401, error);
    EXPECT_TRUE(second) << "a second game of the machine could not listen beside the first: " << error;
    second.reset();
    LanSearchPtr search = StartLanSearch(port, {INADDR_LOOPBACK}, error);
    ASSERT_TRUE(search) << error;
    uint32_t now = 0;
    for (int i = 0; i < 2000 && LanGamesFound(*search).empty(); ++i, now += 10) {
        PumpLanSearch(*search, now);
        PumpLanAnswerer(*ana, now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<LanGame> found = LanGamesFound(*search);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "ANA");
    EXPECT_EQ(found[0].host, "127.0.0.1");
    EXPECT_EQ(found[0].port, 7400);
    ana.reset();
    PumpLanSearch(*search, now + LanForgetMs + 1);
    EXPECT_TRUE(LanGamesFound(*search).empty()) << "a game not heard for a while stays listed";
}

// A search lists only whole answers; an answerer answers only queries, at most a
// few a second, never with more bytes than it was sent.
TEST(LanSearch, JunkIsIgnoredAndAnswersAreFewAndSmall)
{
    UdpSocket fake;  // an answerer of our own on the search's port
    std::string error;
    LanSearchPtr search = StartLanSearch(fake.Port(), {INADDR_LOOPBACK}, error);
    ASSERT_TRUE(search) << error;
    PumpLanSearch(*search, 0);
    std::vector<uint8_t> query;
    sockaddr_in searcher{};
    ASSERT_TRUE(ReceiveWithin(fake.fd, query, searcher));
    EXPECT_TRUE(DecodeLanQuery(query.data(), query.size()));
    std::vector<uint8_t> cut = EncodeLanAnswer("CUT", 7000);
    cut.pop_back();
    for (const std::vector<uint8_t>& junk : {query, cut, std::vector<uint8_t>(2000, 'M'), EncodeLanAnswer("BO", 0)})
        fake.SendTo(searcher, junk);
    // More games than a search lists, each answering twice: the first few are kept, once each.
    for (uint16_t game = 0; game < 2 * (MaxLanGames + 3); ++game)
        fake.SendTo(searcher, EncodeLanAnswer("ANA" + std::to_string(game % (MaxLanGames + 3)),
                                              static_cast<uint16_t>(7400 + game % (MaxLanGames + 3))));
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PumpLanSearch(*search, 1);
    }
    const std::vector<LanGame> found = LanGamesFound(*search);
    ASSERT_EQ(found.size(), MaxLanGames);
    EXPECT_EQ(found[0].name, "ANA0");
    EXPECT_EQ(found[0].port, 7400);
    EXPECT_EQ(found.back().port, 7400 + MaxLanGames - 1);

    const uint16_t port = FreePort();
    LanAnswererPtr answerer = StartLanAnswerer(port, "ANA", 7400, error);
    ASSERT_TRUE(answerer) << error;
    UdpSocket asker;
    for (int i = 0; i < 10; ++i) {
        asker.SendTo(Loopback(port), std::vector<uint8_t>(LanQuerySize, 'Q'));
        asker.SendTo(Loopback(port), EncodeLanQuery());
    }
    // All within one second of the answerer's clock, however the datagrams arrive.
    for (int i = 0; i < 200; ++i) {
        PumpLanAnswerer(*answerer, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto answersWaiting = [&] {
        uint32_t answers = 0;
        std::vector<uint8_t> bytes;
        sockaddr_in from{};
        for (pollfd more = {asker.fd, POLLIN, 0}; answers < 100 && poll(&more, 1, 100) == 1; ++answers) {
            if (!ReceiveWithin(asker.fd, bytes, from))
                break;
            EXPECT_LE(bytes.size(), LanQuerySize);
            std::string name;
            uint16_t gamePort = 0;
            EXPECT_TRUE(DecodeLanAnswer(bytes.data(), bytes.size(), name, gamePort));
            EXPECT_EQ(gamePort, 7400);
        }
        return answers;
    };
    EXPECT_EQ(answersWaiting(), LanAnswersPerSecond);
    asker.SendTo(Loopback(port), EncodeLanQuery());
    for (int i = 0; i < 200; ++i) {
        PumpLanAnswerer(*answerer, 6000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(answersWaiting(), 1u) << "the next second answers again";
}

// The LAN GAMES page lists the games answering on 127.0.0.1, joins the one chosen,
// and searches again when the player comes back to it.
TEST_F(LobbyScreens, LanGamesListsTheGamesFoundAndJoinsTheChosen)
{
    const uint16_t port = FreePort();
    LanScreenSearch = {port, true};
    std::string error;
    LanAnswererPtr ana = StartLanAnswerer(port, "ANA", 7400, error);
    ASSERT_TRUE(ana) << error;
    std::unique_ptr<Scene> screen = Screen({VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
    for (int i = 0; i < 2000 && OnlineSetupTexts(*screen)[1] != "ANA  127.0.0.1:7400"; ++i) {
        screen->Update();
        PumpLanAnswerer(*ana, NowMs());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(OnlineSetupTexts(*screen), (std::vector<std::string>{"LAN GAMES", "ANA  127.0.0.1:7400", "",
                                                                   "UP AND DOWN CHOOSE, NEXT CONFIRMS, ESCAPE GOES BACK"}));
    screen->HandleMessage(nullptr, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(SceneRequest.nextSceneId, OnlineScene);
    const OnlinePlan plan = PreparedOnline().value_or(OnlinePlan{});
    EXPECT_EQ(plan.way, OnlineWay::Join);
    EXPECT_EQ(plan.host, "127.0.0.1");
    EXPECT_EQ(plan.port, 7400);
    ReturnToOnlineSetup("");
    screen = Screen({});
    EXPECT_EQ(OnlineSetupTexts(*screen)[1], "SEARCHING THE LOCAL NETWORK...");
    screen->HandleMessage(nullptr, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(OnlineSetupTexts(*screen)[0], "ONLINE");
}

// A game waiting for an opponent answers the searches on the search port, with
// the player's NAME and the port it listens on.
TEST_F(LobbyScreens, AHostWaitingForAnOpponentAnswersTheSearch)
{
    std::string error;
    if (!StartLanAnswerer(LanSearchPort, "", 1, error))
        GTEST_SKIP() << "the LAN search port " << LanSearchPort << " cannot be shared here: " << error;
    DisplayConfig.playerName = "HOSTER";
    PrepareOnline({.way = OnlineWay::Host, .port = 0});
    std::unique_ptr<Scene> scene = CreateOnlineScene();
    scene->Init(0);
    LanSearchPtr search = StartLanSearch(LanSearchPort, {INADDR_LOOPBACK}, error);
    ASSERT_TRUE(search) << error;
    std::vector<LanGame> found;
    for (int i = 0; i < 3000 && found.empty(); ++i) {
        scene->Update();
        PumpLanSearch(*search, NowMs());
        found = LanGamesFound(*search);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "HOSTER");
    EXPECT_NE(found[0].port, 0);
    EXPECT_NE(found[0].port, 1) << "the answer came from another game than the one waiting";
}

// Both machines of a lobby's match name the fields alike: the host's player (slot 0) on the left.
TEST(LobbyNames, TheHostsPlayerIsTheLeftFieldsOnBothMachines)
{
    const struct {
        uint8_t slot;
        const char* ours;
        const char* opponents;
    } machines[] = {{0, "ANNA", "BO-2"}, {1, "BO-2", "ANNA"}};
    for (const auto& m : machines) {
        SCOPED_TRACE(m.slot);
        LobbyClient client;
        client.name = m.ours;
        client.match = LobbyMessage{};
        client.match->kind = LobbyKind::Matched;
        client.match->slot = m.slot;
        client.match->name = m.opponents;
        EXPECT_EQ(MatchedNames(client), (std::array<std::string, 2>{"ANNA", "BO-2"}));
    }
}

const std::array<std::string, 2> PlayerNames = {"HOST-1", "JOINER2"};

class OnlineLoopback : public testing::Test {
protected:
    void SetUp() override
    {
        GameSettings = DefaultGameSettings();
        MatchRecorded = KeepRecording;
    }
    void TearDown() override
    {
        MatchRecorded = nullptr;
        machines[0].match.game.reset();
        machines[1].match.game.reset();
        GameSettings = DefaultGameSettings();
    }

    // Both machines as new, for the next case of a table.
    void StartAfresh()
    {
        TearDown();
        machines[0] = Machine{};
        machines[1] = Machine{};
        SetUp();
    }

    // Both machines afresh and connected, the host's match in play: past its opening
    // (skipped) and its countdown, since a match left before is not saved.
    bool MatchUnderWay()
    {
        StartAfresh();
        Connect({});
        Run([&] { return machines[0].match.game && machines[0].match.game->frame > PlayStartFrame; }, 10, 100000);
        return machines[0].match.game != nullptr;
    }

    // The host on any free port; the joiner through a relay with these conditions.
    // Both know the players' names, as the lobby tells them.
    void Connect(const LinkConditions& link)
    {
        machines[0].match.names = machines[1].match.names = PlayerNames;
        std::string error;
        ASSERT_TRUE(OpenSession(machines[0].match.session, true, "", 0, error, NowMs())) << error;
        relay = std::make_unique<Relay>(LinkPort(*machines[0].match.session.link), link);
        ASSERT_TRUE(OpenSession(machines[1].match.session, false, "127.0.0.1", relay->Port(), error, NowMs()))
            << error;
    }

    // Steps both machines until done says so, both sessions end, or the seconds pass.
    template <typename Done>
    void Run(Done done, uint32_t seconds, uint32_t matchFrames, bool joinerAnswers = true)
    {
        const uint32_t until = NowMs() + seconds * 1000;
        for (uint32_t tick = 0; tick < seconds * 1000 && NowMs() < until && !done(); ++tick) {
            relay->Pump();
            Step(machines[0], matchFrames);
            if (joinerAnswers)
                Step(machines[1], matchFrames);
            relay->Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool Ended(int32_t side) const { return machines[side].match.session.phase == SessionPhase::Ended; }

    // Every match both machines finished: the same hashes, frames and result, and
    // the two replays verify to that result.
    void ExpectAgreement(size_t matches)
    {
        ASSERT_GE(machines[0].recorded.size(), matches);
        ASSERT_GE(machines[1].recorded.size(), matches);
        for (size_t m = 0; m < matches; ++m) {
            SCOPED_TRACE(testing::Message() << "match " << m);
            const Recorded& a = machines[0].recorded[m];
            const Recorded& b = machines[1].recorded[m];
            EXPECT_EQ(a.log.hashes, b.log.hashes);
            EXPECT_EQ(a.log.frames.size(), b.log.frames.size());
            EXPECT_EQ(a.log.names, PlayerNames) << "every match of the session names its players";
            EXPECT_EQ(b.log.names, PlayerNames);
            EXPECT_EQ(DescribeResult(a.result), DescribeResult(b.result));
            EXPECT_EQ(EncodeReplay(a.log, a.result), EncodeReplay(b.log, b.result));
            Replay replay;
            std::string error;
            const std::vector<uint8_t> bytes = EncodeReplay(a.log, a.result);
            ASSERT_TRUE(DecodeReplay(bytes.data(), bytes.size(), replay, error)) << error;
            const Verdict verdict = VerifyReplay(replay);
            EXPECT_TRUE(verdict.agrees) << verdict.divergedAt;
        }
    }

    Machine machines[2];
    std::unique_ptr<Relay> relay;
};

size_t SoakMatches()
{
    const char* count = std::getenv("MIRELUNE_ONLINE_MATCHES");
    return count ? std::strtoul(count, nullptr, 10) : 2;
}

TEST_F(OnlineLoopback, MatchesAgreeOverImpairedLinks)
{
    const LinkConditions links[] = {
        {0, 0, 0, 0, 11, -1},
        {60, 30, 10, 10, 12, -1},
        {30, 40, 20, 5, 13, -1},
    };
    const size_t matches = SoakMatches();
    for (const LinkConditions& link : links) {
        SCOPED_TRACE(testing::Message() << link.roundTripMs << " ms, " << link.lossPercent << " % lost");
        StartAfresh();
        Connect(link);
        Run([&] { return machines[0].recorded.size() >= matches && machines[1].recorded.size() >= matches; },
            static_cast<uint32_t>(30 * matches), 420);
        EXPECT_FALSE(Ended(0)) << machines[0].match.session.endLine;
        EXPECT_FALSE(Ended(1)) << machines[1].match.session.endLine;
        EXPECT_EQ(machines[0].match.session.step.malformed + machines[1].match.session.step.malformed, 0u);
        ExpectAgreement(matches);
    }
}

TEST_F(OnlineLoopback, APeerThatGoesIsReportedAndTheReplayIsSaved)
{
    const struct {
        bool leaves;  // gracefully, or it stops answering
        const char* line;
    } cases[] = {{true, "OPPONENT LEFT"}, {false, "CONNECTION LOST"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(MatchUnderWay());
        if (c.leaves)
            LeaveLink(*machines[1].match.session.link);
        const uint32_t from = NowMs();
        Run([&] { return Ended(0); }, 7, 0, false);
        EXPECT_EQ(machines[0].match.session.endLine, c.line);
        EXPECT_LE(NowMs() - from, 6000u);
        ASSERT_EQ(machines[0].recorded.size(), 1u);
        EXPECT_GT(machines[0].recorded[0].log.frames.size(), 100u);
    }
}

// M on the host: both machines leave the match at the same frame. The one there
// first leaves the link as its scene ends; the other, slower and frames behind,
// learns of the leave before it gets there, runs the frames the first ran all the
// same, and both save the same match.
TEST_F(OnlineLoopback, BothLeavingTogetherSaveTheSameMatchWhicheverIsAhead)
{
    for (const int32_t ahead : {0, 1}) {
        SCOPED_TRACE(ahead == 0 ? "the host ahead" : "the joiner ahead");
        StartAfresh();
        Connect({100, 0, 0, 0, 1, -1});  // an input delay of a few frames: the one behind may lag that far
        Run([&] { return machines[0].match.game && machines[0].match.game->frame > PlayStartFrame; }, 10, 100000);
        ASSERT_TRUE(machines[0].match.game && machines[1].match.game);
        InputEvent leave;
        leave.meaning = MeansLeave;
        AddLocalEvent(machines[0].match.session.step, leave);
        Machine& first = machines[ahead];
        Machine& behind = machines[1 - ahead];
        // The one behind runs only when the first waits and it is two frames back or
        // more: it stays as far back as the delay lets it.
        const auto lag = [&] {
            return static_cast<int32_t>(first.match.session.step.nextFrame - behind.match.session.step.nextFrame);
        };
        for (const uint32_t until = NowMs() + 20000; NowMs() < until && !LeavingDue(*first.match.game);) {
            relay->Pump();
            Step(first, 0);
            if (first.match.waiting && lag() >= 2)
                Step(behind, 0);
            relay->Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(LeavingDue(*first.match.game));
        ASSERT_GE(lag(), 2);
        // The first leaves while the other runs a frame every 120 ms: the leave, 50 ms a
        // way, reaches it at its second frame, before it has caught up.
        std::thread leaving([&first] { LeaveSession(first.match.session); });
        for (const uint32_t until = NowMs() + 7000;
             NowMs() < until && !Ended(1 - ahead) && !LeavingDue(*behind.match.game);) {
            for (const uint32_t tick = NowMs() + 120; NowMs() < tick;) {
                relay->Pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            Step(behind, 0);
        }
        leaving.join();
        EXPECT_TRUE(behind.match.session.peerLeft) << behind.match.session.endLine;
        // Every input the first scheduled came before its leave, its last tick's too.
        const Lockstep& left = first.match.session.step;
        const Lockstep& stayed = behind.match.session.step;
        EXPECT_EQ(stayed.nextFrame + stayed.remote.size(), left.localBase + left.local.size());
        for (Machine* machine : {&first, &behind}) {
            recordingMachine = machine;
            FinishMatch(*machine->match.game);  // as each scene ends
        }
        ExpectAgreement(1);
    }
}

// One machine's world made to part from the other's: both stop at the first hash
// that differs, with the same line, and both replays are saved; the parted one
// no longer verifies.
TEST_F(OnlineLoopback, AWorldThatPartsStopsBothMachinesAtTheSameFrame)
{
    Connect({});
    Run([&] { return machines[1].match.game != nullptr; }, 10, 0);
    ASSERT_TRUE(machines[1].match.game);
    machines[1].match.game->iterations = 1;  // from now on its physics steps differently
    Run([&] { return Ended(0) && Ended(1); }, 30, 1000);
    const std::string line = machines[0].match.session.endLine;
    EXPECT_EQ(line.rfind("OUT OF SYNC AT FRAME ", 0), 0u) << line;
    EXPECT_EQ(machines[1].match.session.endLine, line);
    ASSERT_EQ(machines[0].recorded.size(), 1u);
    ASSERT_EQ(machines[1].recorded.size(), 1u);
    const uint32_t parted = static_cast<uint32_t>(std::stoul(line.substr(std::strlen("OUT OF SYNC AT FRAME "))));
    EXPECT_EQ(parted % HashInterval, 0u);
    Replay replay;
    std::string error;
    const Recorded& joined = machines[1].recorded[0];
    const std::vector<uint8_t> bytes = EncodeReplay(joined.log, joined.result);
    ASSERT_TRUE(DecodeReplay(bytes.data(), bytes.size(), replay, error)) << error;
    EXPECT_FALSE(VerifyReplay(replay).agrees);
}

TEST_F(OnlineLoopback, OtherRulesAreRefusedOnBothScreens)
{
    machines[1].iterations = machines[0].iterations + 1;
    Connect({});
    Run([&] { return Ended(0) && Ended(1); }, 5, 0);
    EXPECT_EQ(machines[0].match.session.endLine, RefusalText(Refusal::Rules));
    EXPECT_EQ(machines[1].match.session.endLine, RefusalText(Refusal::Rules));
    EXPECT_FALSE(machines[0].match.game);
    EXPECT_FALSE(machines[1].match.game);
}

// A stranger's Hello of another protocol, or of a build whose physics differs, is
// refused on both sides with the line that says why.
TEST_F(OnlineLoopback, AnotherProtocolOrPhysicsIsRefusedOnBothSides)
{
    const struct {
        const char* name;
        void (*change)(Packet& hello);
        Refusal refusal;
    } cases[] = {
        {"another protocol", [](Packet& hello) { hello.protocol += 1; }, Refusal::Protocol},
        {"another physics", [](Packet& hello) { hello.buildId = BuildIdWith(PhysicsFingerprint() ^ 1); },
         Refusal::Build},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh();
        Connect({});
        std::string error;
        LinkPtr stranger = JoinLink("127.0.0.1", LinkPort(*machines[0].match.session.link), error);
        ASSERT_TRUE(stranger) << error;
        LinkEvent heard;
        for (uint32_t until = NowMs() + 5000; NowMs() < until && heard.kind != LinkEventKind::Disconnected;) {
            const LinkEvent event = PollLink(*stranger);
            if (event.kind == LinkEventKind::Connected) {
                Packet hello = ThisHello();
                c.change(hello);
                SendReliable(*stranger, EncodePacket(hello));
            }
            if (event.kind == LinkEventKind::Disconnected)
                heard = event;
            Step(machines[0], 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(heard.refusal, c.refusal);
        EXPECT_EQ(machines[0].match.session.endLine, RefusalText(c.refusal));
    }
}

// Strangers that connect and say nothing, send a probe instead of a Hello, or
// never finish connecting (more than the host has room for) do not take the
// host's place for its opponent: each is cut off after a short while, and a real
// joiner after them gets the match.
TEST_F(OnlineLoopback, StrangersDoNotKeepARealJoinerOut)
{
    std::string error;
    ASSERT_TRUE(OpenSession(machines[0].match.session, true, "", 0, error, NowMs())) << error;
    const uint16_t hostPort = LinkPort(*machines[0].match.session.link);
    LinkPtr silent = JoinLink("127.0.0.1", hostPort, error);
    LinkPtr prober = JoinLink("127.0.0.1", hostPort, error);
    ASSERT_TRUE(silent && prober) << error;
    std::vector<LinkPtr> halfOpen;
    for (int i = 0; i < 4; ++i) {
        halfOpen.push_back(JoinLink("127.0.0.1", hostPort, error));
        ASSERT_TRUE(halfOpen.back()) << error;
        PollLink(*halfOpen.back());  // its connect goes out; the host's answer is never taken
    }
    bool cutOff[2] = {false, false};
    const auto strangersAct = [&] {
        cutOff[0] = cutOff[0] || PollLink(*silent).kind == LinkEventKind::Disconnected;
        const LinkEvent event = PollLink(*prober);
        if (event.kind == LinkEventKind::Connected) {
            Packet ping;
            ping.kind = PacketKind::Ping;
            SendReliable(*prober, EncodePacket(ping));
        }
        cutOff[1] = cutOff[1] || event.kind == LinkEventKind::Disconnected;
    };
    for (const uint32_t until = NowMs() + 1000; NowMs() < until;) {
        strangersAct();
        Step(machines[0], 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    relay = std::make_unique<Relay>(hostPort, LinkConditions{});
    ASSERT_TRUE(OpenSession(machines[1].match.session, false, "127.0.0.1", relay->Port(), error, NowMs())) << error;
    for (const uint32_t until = NowMs() + 10000;
         NowMs() < until && !(machines[0].match.game && machines[1].match.game && cutOff[0] && cutOff[1]);) {
        relay->Pump();
        strangersAct();
        Step(machines[0], 0);
        Step(machines[1], 0);
        relay->Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(machines[0].match.game && machines[1].match.game)
        << machines[0].match.session.endLine << " / " << machines[1].match.session.endLine;
    EXPECT_FALSE(Ended(0)) << machines[0].match.session.endLine;
    EXPECT_FALSE(Ended(1)) << machines[1].match.session.endLine;
    EXPECT_TRUE(cutOff[0]) << "the silent stranger";
    EXPECT_TRUE(cutOff[1]) << "the stranger that probes";
}

// A peer that keeps its link alive (it answers probes and repeats its old inputs)
// but sends no new inputs: the match ends after the stall limit with its line, and
// M leaves such a match at once, its replay saved.
TEST_F(OnlineLoopback, AStalledPeerEndsTheMatchAndMLeavesItAtOnce)
{
    const struct {
        bool pressesM;
        const char* line;
    } cases[] = {{false, "OPPONENT NOT RESPONDING"}, {true, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(MatchUnderWay());
        bool left = false;
        for (const uint32_t until = NowMs() + StallLimitMs + 5000; NowMs() < until && !Ended(0);) {
            relay->Pump();
            PumpSession(machines[1].match.session, NowMs());  // its link, not its match
            Step(machines[0], 0);
            relay->Pump();
            InputEvent leave;
            leave.meaning = MeansLeave;
            if (c.pressesM && ShowsWaiting(machines[0].match, NowMs()))
                left = LeaveStalledMatch(machines[0].match, leave, NowMs());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(Ended(0));
        EXPECT_EQ(machines[0].match.session.endLine, c.line);
        EXPECT_EQ(left, c.pressesM);
        ASSERT_EQ(machines[0].recorded.size(), 1u);
        EXPECT_GT(machines[0].recorded[0].log.frames.size(), 100u);
    }
}

// A peer that says hello and then only sends probes of its own, never answering
// the host's: the handshake does not wait for it for ever.
TEST_F(OnlineLoopback, AHandshakeLeftUnfinishedIsNotResponding)
{
    Connect({});
    std::string error;
    LinkPtr stranger = JoinLink("127.0.0.1", LinkPort(*machines[0].match.session.link), error);
    ASSERT_TRUE(stranger) << error;
    bool greeted = false;
    uint32_t lastProbe = NowMs();
    for (const uint32_t until = NowMs() + StallLimitMs + 5000; NowMs() < until && !Ended(0);) {
        if (PollLink(*stranger).kind == LinkEventKind::Connected) {
            SendReliable(*stranger, EncodePacket(ThisHello()));
            greeted = true;
        }
        if (greeted && NowMs() - lastProbe > 500) {
            Packet ping;
            ping.kind = PacketKind::Ping;
            SendReliable(*stranger, EncodePacket(ping));
            lastProbe = NowMs();
        }
        Step(machines[0], 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(machines[0].match.session.endLine, "OPPONENT NOT RESPONDING");
    EXPECT_FALSE(machines[0].match.game);
}

// A joiner that presses F1 in every frame: the restarts take effect once in a
// while, the matches they cut short are not saved, and the host's earlier replays
// stay where they were.
TEST_F(OnlineLoopback, APeerRestartingEveryFrameLeavesTheEarlierReplaysInPlace)
{
    ScratchDirectory scratch("mirelune-online-replays");
    std::filesystem::create_directories(ReplayFolder());
    std::vector<std::string> earlier;
    for (size_t i = 0; i < KeptReplays; ++i) {
        earlier.push_back(ReplayFolder() + "/19990101-000" + std::to_string(100 + i) + "-000-00-versus.replay");
        std::ofstream(earlier.back()) << "old";
    }
    MatchRecorded = [](const MatchLog& log, const MatchResult& result) {
        KeepRecording(log, result);
        SaveMatchReplay(log, result);
    };
    machines[1].restartsEveryFrame = true;
    Connect({});
    // A restart starts the host's match again from frame 0.
    uint32_t restarts = 0;
    uint32_t lastFrame = 0;
    Run(
        [&] {
            const Game* game = machines[0].match.game.get();
            if (game) {
                restarts += game->frame < lastFrame ? 1 : 0;
                lastFrame = game->frame;
            }
            return game && machines[0].match.session.step.nextFrame > 1200;
        },
        30, 0);
    const uint32_t frames = machines[0].match.session.step.nextFrame;
    FinishReplayWrites();
    EXPECT_GT(frames, 1200u);
    EXPECT_GE(restarts, 5u) << "the restarts took effect";
    EXPECT_LE(restarts, frames / 60 + 1) << "once a second at most";
    EXPECT_TRUE(machines[0].recorded.empty()) << "matches left in their opening are not recorded";
    for (const std::string& file : earlier)
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ReplayFolder()))
        files += entry.path().extension() == ".replay";
    EXPECT_EQ(files, KeptReplays) << "no match cut short is saved";
}

TEST_F(OnlineLoopback, GarbageAndAThirdPeerChangeNothing)
{
    Connect({});
    const uint16_t hostPort = LinkPort(*machines[0].match.session.link);
    Run([&] { return machines[0].match.game && machines[1].match.game; }, 10, 0);
    ASSERT_TRUE(machines[0].match.game && machines[1].match.game);
    std::string error;
    LinkPtr third = JoinLink("127.0.0.1", hostPort, error);
    ASSERT_TRUE(third) << error;
    UdpSocket raw;
    std::mt19937 random(7);
    LinkEvent heard;
    for (uint32_t i = 0; i < 400 && heard.kind != LinkEventKind::Disconnected; ++i) {
        std::vector<uint8_t> garbage(1 + random() % 200);
        for (uint8_t& b : garbage)
            b = static_cast<uint8_t>(random());
        raw.SendTo(Loopback(hostPort), garbage);
        const LinkEvent event = PollLink(*third);
        if (event.kind == LinkEventKind::Disconnected)
            heard = event;
        relay->Pump();
        Step(machines[0], 300);
        Step(machines[1], 300);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(heard.kind, LinkEventKind::Disconnected);
    EXPECT_EQ(heard.refusal, Refusal::Busy);
    Run([&] { return machines[0].recorded.size() >= 2 && machines[1].recorded.size() >= 2; }, 30, 300);
    EXPECT_FALSE(Ended(0)) << machines[0].match.session.endLine;
    ExpectAgreement(2);
}

// A lobby server that cannot be reached is tried again, each wait longer, and the
// screen says so; once it is up, the quick match waits there.
TEST(OnlineLobby, AnUnreachableServerIsTriedAgainUntilItAnswers)
{
    ScratchDirectory scratch("mirelune-online-retry");
    const uint16_t port = UdpSocket().Port();  // free a moment ago, nobody there yet
    OnlinePlan plan;
    plan.way = OnlineWay::QuickMatch;
    plan.host = "127.0.0.1";
    plan.port = port;
    plan.name = "RETRIER";
    PrepareOnline(plan);
    const std::unique_ptr<Scene> scene = CreateOnlineScene();
    scene->Init(0);
    const auto shownWithin = [&](const std::string& title, std::chrono::seconds limit) {
        std::vector<std::string> seen;
        for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            scene->Update();
            const auto [shown, detail] = OnlineSceneTexts(*scene, timeGetTime());
            if (seen.empty() || seen.back() != shown + " / " + detail.substr(0, detail.find("IN ")))
                seen.push_back(shown + " / " + detail.substr(0, detail.find("IN ")));
            if (shown == title)
                return detail;
        }
        return "never shown; shown: " + testing::PrintToString(seen);
    };
    EXPECT_EQ(shownWithin("THE SERVER CANNOT BE REACHED", std::chrono::seconds(20)), "TRYING AGAIN IN 1 S");
    ServerProcess server(scratch.path / "server", {"--port", std::to_string(port)});
    ASSERT_EQ(server.port, port) << server.Log();
    EXPECT_EQ(shownWithin("LOOKING FOR AN OPPONENT", std::chrono::seconds(40)), "AS RETRIER");
}

// ---------------------------------------------------------------------------
// The real program twice under the display of the test run: they meet from the
// command line (by address, or through the lobby server), play, M leaves on both,
// and both replays verify to the same result.

// A copy of the run directory: each program keeps its own config.ini and replays.
std::filesystem::path RunDirectoryCopy(const std::filesystem::path& root, const char* name)
{
    const std::filesystem::path dir = root / name;
    std::filesystem::create_directories(dir);
    std::filesystem::copy(MIRELUNE_RUN_DIR, dir, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(dir / "replays");
    return dir;
}

std::vector<std::filesystem::path> ReplaysIn(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(dir / "replays")) {
        for (const auto& entry : std::filesystem::directory_iterator(dir / "replays"))
            files.push_back(entry.path());
    }
    return files;
}

// Each machine saved one replay of the match, naming the players so, and both verify to the same result.
void ExpectTheSameMatchSaved(const std::filesystem::path& hostDir, const std::filesystem::path& joinDir,
                             const std::array<std::string, 2>& names)
{
    const auto hostReplays = ReplaysIn(hostDir);
    const auto joinReplays = ReplaysIn(joinDir);
    ASSERT_EQ(hostReplays.size(), 1u);
    ASSERT_EQ(joinReplays.size(), 1u);
    Replay replays[2];
    std::string error;
    ASSERT_TRUE(ReadReplayFile(hostReplays[0].string(), replays[0], error)) << error;
    ASSERT_TRUE(ReadReplayFile(joinReplays[0].string(), replays[1], error)) << error;
    EXPECT_GT(replays[0].frameCount, 120u);
    for (const Replay& replay : replays) {
        const Verdict verdict = VerifyReplay(replay);
        EXPECT_TRUE(verdict.agrees) << verdict.divergedAt;
        EXPECT_EQ(DescribeResult(verdict.result), DescribeResult(replays[0].result));
    }
    EXPECT_EQ(replays[0].frameCount, replays[1].frameCount);
    EXPECT_EQ(replays[0].hashes, replays[1].hashes);
    EXPECT_EQ(replays[0].names, names);
    EXPECT_EQ(replays[1].names, names);
}

// The config.ini of a run directory with the player's NAME.
void SetPlayerName(const std::filesystem::path& dir, const std::string& name)
{
    std::ifstream in(dir / "config.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\nNAME=\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 7, "\nNAME=" + name + "\n");
    std::ofstream(dir / "config.ini") << text;
}

TEST(OnlineProgram, TwoPlayersMeetPlayLeaveTogetherAndSaveTheSameMatch)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs the X display of the test run";
    ScratchDirectory scratch("mirelune-online-pair");
    ServerProcess server(scratch.path / "server");
    ASSERT_NE(server.port, 0) << server.Log();
    const std::string port = std::to_string(UdpSocket().Port());  // free a moment ago
    const std::vector<std::string> quick = {"--server", "127.0.0.1:" + std::to_string(server.port), "--quick"};
    const struct {
        const char* how;
        std::vector<std::string> first;  // the host: waits first
        std::vector<std::string> second;
        std::array<std::string, 2> names;  // as both replays name the fields: the lobby's, the one who waited left
    } cases[] = {
        {"by address", {"--host", port}, {"--join", "127.0.0.1:" + port}, {"", ""}},
        {"by quick match", quick, quick, {"HOSTER", "JOINER"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::filesystem::path hostDir = RunDirectoryCopy(scratch.path / c.how, "host");
        const std::filesystem::path joinDir = RunDirectoryCopy(scratch.path / c.how, "join");
        SetPlayerName(hostDir, "HOSTER");
        SetPlayerName(joinDir, "JOINER");
        RunningProgram host(hostDir, WindowEnvironment, c.first);
        ASSERT_TRUE(host.WaitForWindow()) << host.Errors();
        RunningProgram joiner(joinDir, WindowEnvironment, c.second);
        ASSERT_TRUE(joiner.WaitForWindow()) << joiner.Errors();
        EXPECT_TRUE(host.RunsFor(std::chrono::seconds(8)));  // into the play: a match left before is not saved
        host.Press("m");  // both leave: the title menu comes back on both machines
        EXPECT_TRUE(joiner.RunsFor(std::chrono::seconds(4)));
        EXPECT_EQ(host.EndWithEscape(), 0) << host.Errors();
        EXPECT_EQ(joiner.EndWithEscape(), 0) << joiner.Errors();
        ExpectTheSameMatchSaved(hostDir, joinDir, c.names);
    }
    EXPECT_NE(server.Log().find("matched"), std::string::npos) << server.Log();
}

}  // namespace
