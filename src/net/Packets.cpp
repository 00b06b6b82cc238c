// The packets of the online match: a kind byte, then its fields; the frames'
// inputs are coded as a replay codes them, frame numbers as varints, and the last
// hash only for a while after it was taken. Every field is checked on the way in.
#include <cmath>

#include "net/Net.h"
#include "replay/Replay.h"

namespace {

// A frame that repeats the one before it without events is one byte: most are.
constexpr uint32_t RepeatFrame = 0, WholeFrame = 1;

// A frame is sent as a single repeat byte only when it is not the first, carries no events, and
// its player input equals the previous frame's; the first frame is always written whole.
bool Repeats(const Packet& p, size_t i)
{
    return i > 0 && p.frames[i].events.empty() && SamePlayerInput(p.frames[i].player, p.frames[i - 1].player);
}

// GetInputs reads fields in exactly this order: ack and first as varints, one count byte, then a
// coding byte per frame, and finally the hash fields.
void PutInputs(ByteWriter& w, const Packet& p)
{
    w.Varint(p.ack);
    w.Varint(p.first);
    w.U8(static_cast<uint32_t>(p.frames.size()));
    for (size_t i = 0; i < p.frames.size(); ++i) {
        w.U8(Repeats(p, i) ? RepeatFrame : WholeFrame);
        if (!Repeats(p, i))
            PutSideInput(w, p.frames[i].player, p.frames[i].events, FrameClock(p.first + static_cast<uint32_t>(i)));
    }
    w.Varint(p.hashFrame);
    // A hashFrame of 0 means no hash is carried, so matchFrame and hash are written, and read
    // back, only when it is nonzero.
    if (p.hashFrame == 0)
        return;
    w.Varint(p.matchFrame);
    w.U64(p.hash);
}

bool GetInputs(ByteReader& r, Packet& p)
{
    p.ack = r.Varint();
    p.first = r.Varint();
    const uint32_t count = r.U8();
    // Each frame costs at least its coding byte, so a count larger than the bytes left cannot be
    // genuine. For example, count 5 with 3 bytes left fails here, before the resize allocates
    // anything.
    if (!r.ok || count > InputWindow || count > r.size - r.at)
        return false;
    p.frames.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        SideInput& side = p.frames[i];
        const uint32_t coding = r.U8();
        // A repeat copies only the player input; events stay empty from the resize. A repeat byte
        // on frame 0 has nothing to copy, so it falls through to the check below and fails.
        if (coding == RepeatFrame && i > 0) {
            side.player = p.frames[i - 1].player;
            continue;
        }
        if (coding != WholeFrame || !GetSideInput(r, side.player, side.events, FrameClock(p.first + i), MaxEventsPerSide))
            return false;
    }
    p.hashFrame = r.Varint();
    if (p.hashFrame != 0) {
        p.matchFrame = r.Varint();
        p.hash = r.U64();
    }
    // This bound keeps p.first plus any frame index below InputWindow from wrapping past
    // UINT32_MAX.
    return p.first <= UINT32_MAX - InputWindow;
}

}  // namespace

std::vector<uint8_t> EncodePacket(const Packet& p)
{
    ByteWriter w;
    w.U8(static_cast<uint32_t>(p.kind));
    switch (p.kind) {
    case PacketKind::Hello:
        // The protocol goes low byte first; the decoder reassembles it in the same order.
        w.U8(p.protocol & 0xFF);
        w.U8(p.protocol >> 8);
        w.U32(p.buildId);
        w.U32(static_cast<uint32_t>(p.iterations));
        break;
    case PacketKind::Ping:
    case PacketKind::Pong:
        w.U32(p.stamp);
        break;
    case PacketKind::Start:
        w.U32(p.seed);
        w.U8(p.delay);
        break;
    case PacketKind::Inputs:
        PutInputs(w, p);
        break;
    }
    return w.bytes;
}

bool DecodePacket(const uint8_t* bytes, size_t size, Packet& p)
{
    if (size == 0 || size > MaxPacketSize)
        return false;
    ByteReader r{bytes, size};
    const uint32_t kind = r.U8();
    // Kind 0 is refused, so valid kinds run from 1 through PacketKindCount.
    if (kind == 0 || kind > PacketKindCount)
        return false;
    // Resetting p keeps fields from an earlier decoded packet from showing through.
    p = Packet{};
    p.kind = static_cast<PacketKind>(kind);
    bool valid = true;
    switch (p.kind) {
    case PacketKind::Hello:
        p.protocol = static_cast<uint16_t>(r.U8() | r.U8() << 8);
        p.buildId = r.U32();
        p.iterations = static_cast<int32_t>(r.U32());
        break;
    case PacketKind::Ping:
    case PacketKind::Pong:
        p.stamp = r.U32();
        break;
    case PacketKind::Start:
        p.seed = r.U32();
        p.delay = r.U8();
        valid = p.delay >= MinInputDelay && p.delay <= MaxInputDelay;
        break;
    case PacketKind::Inputs:
        valid = GetInputs(r, p);
        break;
    }
    // r.ok turns false on any read past the end, and r.at == size rejects trailing bytes.
    return valid && r.ok && r.at == size;
}

const char* RefusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::Protocol:
        return "THE OPPONENT'S GAME SPEAKS ANOTHER PROTOCOL";
    case Refusal::Build:
        return "THE OPPONENT RUNS ANOTHER BUILD OF THE GAME";
    case Refusal::Rules:
        return "THE OPPONENT PLAYS WITH OTHER ITERATIONS";
    case Refusal::Busy:
        return "THE HOST IS PLAYING ALREADY";
    case Refusal::None:
        break;
    }
    return "";
}

Packet ThisHello()
{
    Packet hello;
    hello.kind = PacketKind::Hello;
    hello.protocol = ProtocolVersion;
    hello.buildId = ThisBuildId();
    hello.iterations = GameSettings.iterations;
    return hello;
}

// The checks run in order (protocol, then build, then iterations), so only the first mismatch is
// reported.
Refusal CheckHello(const Packet& hello)
{
    const Packet ours = ThisHello();
    if (hello.protocol != ours.protocol)
        return Refusal::Protocol;
    if (hello.buildId != ours.buildId)
        return Refusal::Build;
    if (hello.iterations != ours.iterations)
        return Refusal::Rules;
    return Refusal::None;
}
