/*
 * Two lockstep sides are joined by a simulated wire: a multimap of encoded packets keyed by
 * arrival time. On each tick, packets that have arrived are delivered first. Then each side
 * schedules its scripted input, takes a frame or counts a stall, and sends its outgoing inputs
 * InputsCopies times. Each copy may be lost, duplicated or delayed. The run gathers both sides'
 * frames, stalls, byte and datagram counts, and malformed counts.
 */
#include "LockstepRuns.h"

#include <map>
#include <random>

namespace {

// Tick n happens at n * TickMs milliseconds, the clock that arrival times are compared with.
constexpr double TickMs = 1000.0 / FramesPerSecond;

struct InFlight {
    int32_t to;
    std::vector<uint8_t> bytes;
};

PlayerInput ScriptedPlayer(int32_t side, uint32_t tick)
{
    PlayerInput player;
    // Held keys change every 7 ticks for side 0 and every 12 ticks for side 1. At tick 20, side 0
    // holds 20/7 = 2 and side 1 holds 20/12 = 1.
    player.held = static_cast<uint8_t>((tick / (7 + side * 5)) % 32);
    return player;
}

}  // namespace

LockstepRun RunLockstep(const LinkConditions& link, uint32_t ticks)
{
    LockstepRun run;
    run.delay = InputDelayFor(link.roundTripMs);
    Lockstep sides[2] = {StartLockstep(0, run.delay), StartLockstep(1, run.delay)};
    std::mt19937 random(link.seed);
    std::multimap<double, InFlight> wire;  // by arrival, in milliseconds
    for (uint32_t tick = 0; tick < ticks; ++tick) {
        const double now = tick * TickMs;
        // Delivers every packet due by now, earliest first; erase returns the next entry. Packets
        // that do not decode are dropped.
        for (auto due = wire.begin(); due != wire.end() && due->first <= now; due = wire.erase(due)) {
            Packet packet;
            if (DecodePacket(due->second.bytes.data(), due->second.bytes.size(), packet))
                ReceiveInputs(sides[due->second.to], packet);
        }
        for (int32_t s = 0; s < 2; ++s) {
            Lockstep& step = sides[s];
            // Side 0 pauses at ticks 13, 110, 207 and so on; side 1 pauses at 53, 150 and so on.
            if (tick % 97 == 13 + static_cast<uint32_t>(s) * 40) {
                InputEvent pause;
                pause.meaning = MeansPause;
                AddLocalEvent(step, pause);
            }
            ScheduleLocal(step, ScriptedPlayer(s, tick));
            FrameInput frame;
            if (TakeFrame(step, frame))
                run.frames[s].push_back(frame);
            else if (tick > 0)
                ++run.stalledTicks[s];
            const std::vector<uint8_t> bytes = EncodePacket(OutgoingInputs(step));
            for (uint32_t sent = 0; sent < InputsCopies; ++sent) {
                run.bytesSent[s] += bytes.size();
                ++run.datagramsSent[s];
                // With dropOnly set, every copy side 0 sends on that one tick is lost, and nothing
                // else is.
                const bool lost = link.dropOnly >= 0
                                      ? (s == 0 && tick == static_cast<uint32_t>(link.dropOnly))
                                      : random() % 100 < link.lossPercent;
                if (lost)
                    continue;
                const uint32_t copies = random() % 100 < link.duplicatePercent ? 2 : 1;
                for (uint32_t c = 0; c < copies; ++c) {
                    // The delay is half the round trip plus up to jitterMs, so uneven delays
                    // reorder packets. With a 100 ms round trip and 20 ms of jitter, a packet
                    // takes 50 to 70 ms.
                    const double delay =
                        link.roundTripMs / 2.0 + (link.jitterMs ? random() % (link.jitterMs + 1) : 0);
                    wire.emplace(now + delay, InFlight{1 - s, bytes});
                }
            }
        }
    }
    run.malformed[0] = sides[0].malformed;
    run.malformed[1] = sides[1].malformed;
    return run;
}
