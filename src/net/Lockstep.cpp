// The lockstep schedule: our inputs wait in a queue until the peer acknowledges
// them, the peer's until their frame runs; a frame runs only with both.
#include <algorithm>
#include <cmath>

#include "net/Net.h"

namespace {

constexpr size_t KeptHashes = 8;
// A hash rides on the packets of this many frames after it was taken: one of them
// arrives unless the link is lost.
constexpr uint32_t HashSentFrames = 30;
// A restart (F1) from either side takes effect at most once in this many frames: a
// peer's restarts cannot end matches, and save them, every frame.
constexpr uint32_t RestartGapFrames = 60;

uint32_t LocalEnd(const Lockstep& step)
{
    return step.localBase + static_cast<uint32_t>(step.local.size());
}

uint32_t RemoteEnd(const Lockstep& step)
{
    return step.nextFrame + static_cast<uint32_t>(step.remote.size());
}

// Ours go once the peer has them and their frame has run.
void DropSettled(Lockstep& step)
{
    const uint32_t settled = std::min(step.peerAcked, step.nextFrame);
    while (step.localBase < settled && !step.local.empty()) {
        step.local.pop_front();
        ++step.localBase;
    }
}

void DropEmptyKeys(std::vector<InputEvent>& events)
{
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const InputEvent& e) { return e.kind == InputEventKind::Key && e.meaning == 0; }),
                 events.end());
}

// Both sides run the same frames, so both hold back the same restarts.
void LimitRestarts(Lockstep& step, FrameInput& frame)
{
    for (InputEvent& e : frame.events) {
        if (e.kind != InputEventKind::Key || (e.meaning & MeansRestart) == 0)
            continue;
        if (step.nextFrame < step.restartsFrom)
            e.meaning = static_cast<uint8_t>(e.meaning & ~MeansRestart);
        else
            step.restartsFrom = step.nextFrame + RestartGapFrames;
    }
    DropEmptyKeys(frame.events);
}

// A peer's event names no player or the peer's own.
bool PeerEventValid(const InputEvent& event, int32_t peerSlot)
{
    if (event.kind == InputEventKind::Stick)
        return event.player == peerSlot;
    return event.player == -1 || event.player == peerSlot;
}

bool PeerFrameValid(const SideInput& side, int32_t peerSlot)
{
    return std::all_of(side.events.begin(), side.events.end(),
                       [peerSlot](const InputEvent& e) { return PeerEventValid(e, peerSlot); });
}

// The colour marks are each machine's own picture: a peer's F3 is no part of the
// shared match, as ours is not (the scene keeps it here).
SideInput SharedPart(const SideInput& side)
{
    SideInput shared = side;
    for (InputEvent& e : shared.events) {
        if (e.kind == InputEventKind::Key)
            e.meaning = static_cast<uint8_t>(e.meaning & ~MeansMarks);
    }
    DropEmptyKeys(shared.events);
    return shared;
}

void CompareHashes(Lockstep& step, uint32_t frame, uint64_t peerHash)
{
    for (const auto& [ourFrame, ourHash] : step.localHashes) {
        if (ourFrame != frame || ourHash == peerHash || step.desynced)
            continue;
        step.desynced = true;
        step.desyncMatchFrame = step.lastMatchFrame - (step.lastHashFrame - frame);
    }
}

}  // namespace

uint32_t InputDelayFor(uint32_t roundTripMs)
{
    const uint32_t frames = static_cast<uint32_t>(std::ceil(roundTripMs / 2.0 / (1000.0 / FramesPerSecond))) + 1;
    return std::clamp(frames, MinInputDelay, MaxInputDelay);
}

uint32_t FrameClock(uint32_t frame)
{
    return static_cast<uint32_t>(uint64_t{frame} * 1000 / FramesPerSecond);
}

MatchStart OnlineMatchStart(uint32_t seed, int32_t iterations)
{
    MatchStart start;
    start.mode = VersusMode;
    start.iterations = iterations;
    start.seed = seed;
    start.level = 1;
    return start;
}

Lockstep StartLockstep(int32_t localSlot, uint32_t delay)
{
    Lockstep step;
    step.localSlot = localSlot;
    step.delay = delay;
    step.local.resize(delay);
    step.remote.resize(delay);
    return step;
}

// A stick reports once a frame: only its latest position waits for the next frame.
void AddLocalEvent(Lockstep& step, const InputEvent& event)
{
    std::vector<InputEvent>& pending = step.pendingEvents;
    if (event.kind == InputEventKind::Stick) {
        for (InputEvent& e : pending) {
            if (e.kind == InputEventKind::Stick && e.player == event.player) {
                e = event;
                return;
            }
        }
    }
    pending.push_back(event);
}

bool ScheduleLocal(Lockstep& step, const PlayerInput& player)
{
    const uint32_t frame = LocalEnd(step);
    if (frame > step.nextFrame + step.delay)
        return false;
    SideInput side;
    side.player = player;
    std::vector<InputEvent>& pending = step.pendingEvents;
    const size_t taken = std::min<size_t>(pending.size(), MaxEventsPerSide);
    side.events.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
    for (InputEvent& e : side.events)
        e.clock = FrameClock(frame);
    step.local.push_back(std::move(side));
    return true;
}

Packet OutgoingInputs(const Lockstep& step)
{
    Packet packet;
    packet.kind = PacketKind::Inputs;
    packet.ack = RemoteEnd(step);
    packet.first = std::max(step.peerAcked, step.localBase);
    const uint32_t end = std::min(LocalEnd(step), packet.first + InputWindow);
    for (uint32_t f = packet.first; f < end; ++f)
        packet.frames.push_back(step.local[f - step.localBase]);
    if (step.lastHashFrame != 0 && step.nextFrame - step.lastHashFrame < HashSentFrames) {
        packet.hashFrame = step.lastHashFrame;
        packet.matchFrame = step.lastMatchFrame;
        packet.hash = step.lastHash;
    }
    return packet;
}

bool ReceiveInputs(Lockstep& step, const Packet& packet)
{
    const int32_t peerSlot = 1 - step.localSlot;
    const uint32_t count = static_cast<uint32_t>(packet.frames.size());
    const bool valid = packet.kind == PacketKind::Inputs && packet.ack <= LocalEnd(step) &&
                       packet.first <= RemoteEnd(step) && packet.first + count <= step.nextFrame + InputWindow &&
                       packet.hashFrame <= LocalEnd(step) &&
                       std::all_of(packet.frames.begin(), packet.frames.end(),
                                   [peerSlot](const SideInput& s) { return PeerFrameValid(s, peerSlot); });
    if (!valid) {
        ++step.malformed;
        return false;
    }
    step.peerAcked = std::max(step.peerAcked, packet.ack);
    DropSettled(step);
    for (uint32_t f = RemoteEnd(step); f < packet.first + count; ++f)
        step.remote.push_back(SharedPart(packet.frames[f - packet.first]));
    if (packet.hashFrame != 0 && packet.hashFrame > step.peerHashFrame) {
        step.peerHashFrame = packet.hashFrame;
        step.peerHash = packet.hash;
        CompareHashes(step, packet.hashFrame, packet.hash);
    }
    return true;
}

bool Waiting(const Lockstep& step)
{
    return step.remote.empty() || LocalEnd(step) <= step.nextFrame || step.nextFrame < step.localBase;
}

bool TakeFrame(Lockstep& step, FrameInput& frame)
{
    if (Waiting(step))
        return false;
    const SideInput& ours = step.local[step.nextFrame - step.localBase];
    const SideInput& theirs = step.remote.front();
    const SideInput& host = step.localSlot == 0 ? ours : theirs;
    const SideInput& joiner = step.localSlot == 0 ? theirs : ours;
    frame.clock = FrameClock(step.nextFrame);
    frame.players[0] = host.player;
    frame.players[1] = joiner.player;
    frame.events = host.events;
    frame.events.insert(frame.events.end(), joiner.events.begin(), joiner.events.end());
    LimitRestarts(step, frame);
    step.remote.pop_front();
    ++step.nextFrame;
    DropSettled(step);
    return true;
}

void NoteHash(Lockstep& step, uint32_t matchFrame, uint64_t hash)
{
    step.lastHashFrame = step.nextFrame;
    step.lastMatchFrame = matchFrame;
    step.lastHash = hash;
    step.localHashes.emplace_back(step.nextFrame, hash);
    if (step.localHashes.size() > KeptHashes)
        step.localHashes.pop_front();
    if (step.peerHashFrame == step.nextFrame)
        CompareHashes(step, step.peerHashFrame, step.peerHash);
}
