// Online versus: the packets, the lockstep schedule over simulated links, and two
// sessions over ENet on 127.0.0.1.
#include <gtest/gtest.h>

#include "LockstepRuns.h"
#include "net/Net.h"
#include "replay/Replay.h"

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
        if (x.kind != y.kind || x.meaning != y.meaning || x.player != y.player || x.stickX != y.stickX ||
            x.stickY != y.stickY || x.clock != y.clock)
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
    // Offsets into the Inputs packet: kind 0, ack 1, first 5, count 9, frame 0's coding 10, its held byte 11.
    const struct {
        const char* name;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"kind zero", 0, 0},
        {"kind unknown", 0, PacketKindCount + 1},
        {"more frames than the window", 9, InputWindow + 1},
        {"a frame coding unknown", 10, 2},
        {"the first frame repeating nothing", 10, 0},
        {"a steering unknown", 11, 3 << 5},
        {"a frame count past the end", 9, 200},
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

}  // namespace
